// The incoming program: web-form submissions that arrive by mail become database rows.
#include "common/command_line.h"
#include "common/trace.h"
#include "incoming/headless_run.h"
#include "incoming/incoming_window.h"

int main(int argc, char** argv)
{
    initTrace();
    return runFromCommandLine(incomingFrame, argc, argv, &incomingCommandLine);
}
