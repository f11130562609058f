#pragma once
// What incoming adds to the shared command line: a headless run that checks
// the mailbox once (--check) or in AutoCheck mode until it is told to stop
// (--auto-check MINUTES), with the two disposition boxes ticked on request.
// The run acts on the main window exactly as a person would: it ticks the
// boxes, types the interval, presses Start and watches the screen.
#include "common/command_line.h"

extern const ProgramCommandLine incomingCommandLine;

// Tests: forgets the options a parse has read, so the next parse starts afresh.
void resetIncomingOptionsForTests();
