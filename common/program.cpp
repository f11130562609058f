/*
 * Holds the process-wide program choice, which is Incoming until set.
 */
#include "common/program.h"

#include <atomic>

namespace {
std::atomic<Program> current{Program::Incoming};
}

Program activeProgram()
{
    return current;
}

void setActiveProgram(Program program)
{
    current = program;
}
