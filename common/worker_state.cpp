/*
 * Starts the worker thread and holds its handle with the running and stop flags.
 */
#include "common/worker_state.h"

#include "common/report.h"
#include "common/trace.h"

std::atomic<int> processRunning{0};
ThreadHandle workerThreadHandle = nullptr;
std::atomic<int> stopRequested{0};

bool startWorker(ThreadRoutine routine, const char* routineName)
{
    closeThreadHandle(workerThreadHandle);
    workerThreadHandle = nullptr;
    // Set before the thread exists, so the routine finds 1 from its first line; a failed start
    // sets 0 again.
    processRunning = 1;
    workerThreadHandle = startThread(routine, nullptr, WORKER_STACK_SIZE);
    if (workerThreadHandle)
        return true;
    showStatus("Unable to start thread.");
    if (routineName)
        trace("_beginthreadex(%s) failed\n", routineName);
    processRunning = 0;
    return false;
}
