#include "common/worker_state.h"

int processRunning = 0;
ThreadHandle workerThreadHandle = nullptr;
