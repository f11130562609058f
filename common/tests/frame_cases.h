#pragma once
// The program a frame test runs (frame_cases.cpp): its FrameProgram, and
// what a person sees of it, as the program's own test states it.
#include "common/app_frame.h"
#include "platform/ui/tests/ui_test_support.h"

#include <string>
#include <utility>
#include <vector>

struct ProgramUnderTest {
    const FrameProgram& frame;
    const char* caption;
    const char* keyPath;
    const char* serverValue;
    const char* version;
    UINT saveCommand;
    const char* warning;
    const char* traceBeforeLoad;
    // How many characters each field takes when typed into.
    std::vector<std::pair<int, int>> limits;
    // The limits of fields that start disabled, so cannot be typed into.
    std::vector<std::pair<int, int>> disabledLimits;
    // The status texts of the default button pressed with every field empty.
    std::vector<std::string> emptyDefaultStatuses = {};
};

// Defined by each frame test.
extern const ProgramUnderTest programUnderTest;
