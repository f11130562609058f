/*
 * Starts detached pthreads and lets tests make starts fail. The routine and its argument travel in
 * a heap block, because startThread may return before the new thread reads them; trampoline copies
 * the block and frees it. The ThreadRecord belongs to the caller alone, so the handle may be
 * closed while the thread still runs.
 */
#include "platform/thread/thread.h"

#include <pthread.h>

#include <atomic>
#include <new>

struct ThreadRecord {
    pthread_t thread;
};

namespace {

std::atomic<int> failuresPending{0};

struct StartBlock {
    ThreadRoutine routine;
    void* argument;
};

void* trampoline(void* raw)
{
    StartBlock block = *static_cast<StartBlock*>(raw);
    delete static_cast<StartBlock*>(raw);
    block.routine(block.argument);
    return nullptr;
}

}

ThreadHandle startThread(ThreadRoutine routine, void* argument, size_t stackSize)
{
    // The load keeps ordinary starts from lowering the counter. If two threads race for the last
    // failure, fetch_sub gives one of them 1 and the other 0, and the second goes on to start its
    // thread.
    if (failuresPending.load() > 0 && failuresPending.fetch_sub(1) > 0)
        return nullptr;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return nullptr;
    pthread_attr_setstacksize(&attributes, stackSize < MINIMUM_THREAD_STACK ? MINIMUM_THREAD_STACK : stackSize);
    // Detached: the thread releases itself when it ends, whether or not its handle was closed.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);

    auto* block = new (std::nothrow) StartBlock{routine, argument};
    auto* record = new (std::nothrow) ThreadRecord{};
    ThreadHandle result = nullptr;
    if (block && record && pthread_create(&record->thread, &attributes, trampoline, block) == 0) {
        result = record;
    } else {
        // No thread has taken over the block on this path, so both objects are freed here; either
        // may be null.
        delete block;
        delete record;
    }
    pthread_attr_destroy(&attributes);
    return result;
}

void closeThreadHandle(ThreadHandle handle)
{
    delete handle;
}

void failNextThreadStarts(int count)
{
    failuresPending = count;
}
