#pragma once
// The one worker a program runs at a time: the flag that one is running, set
// by the thread that starts it and cleared by the worker as its last act, and
// the handle of the most recent one.
#include "platform/thread/thread.h"

#include <atomic>

// Written by the worker, read by the window's thread.
extern std::atomic<int> processRunning;
extern ThreadHandle workerThreadHandle;

// Set once the program is ending: the running worker stops at its next safe
// point (incoming: the end of the message it is on) and no new one starts.
// Cleared only when the frame starts again.
extern std::atomic<int> stopRequested;

// The stack a worker is started with (raised to MINIMUM_THREAD_STACK by the thread layer).
constexpr size_t WORKER_STACK_SIZE = 12000;

// Starts routine as the worker, with processRunning set and the previous
// worker's handle released. When no thread starts: false, processRunning
// cleared again, "Unable to start thread." on the status line, and, when
// routineName is given, the failed start traced under that name.
bool startWorker(ThreadRoutine routine, const char* routineName);
