#pragma once
// Worker threads: a start with a requested stack size and a closable handle.
// Nothing ever waits for a worker; closing a handle lets the thread run on
// and end by itself.
#include <cstddef>

typedef struct ThreadRecord* ThreadHandle;
typedef unsigned (*ThreadRoutine)(void* argument);

// The stack a worker is asked for. Glibc, the ODBC drivers and the name
// resolver need far more than a few kilobytes, so every start is raised to
// at least this size.
constexpr size_t MINIMUM_THREAD_STACK = 1024 * 1024;

// Starts routine(argument) on a new thread. Returns nullptr when no thread could be started.
ThreadHandle startThread(ThreadRoutine routine, void* argument, size_t stackSize);

// Releases the handle; the thread itself is not affected. nullptr is ignored.
void closeThreadHandle(ThreadHandle handle);

// Tests: makes the next `count` starts fail as if the system had no thread to give.
void failNextThreadStarts(int count);
