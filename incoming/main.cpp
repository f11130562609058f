// The incoming program: web-form submissions that arrive by mail become database rows.
#include "common/command_line.h"
#include "common/trace.h"
#include "incoming/headless_run.h"
#include "incoming/incoming_window.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv)
{
    initTrace();
    SetKeysHelp("Enter        Start: checks the mailbox now\nAlt+F        File: Save Configuration, About, Exit");
    return runFromCommandLine(incomingFrame, argc, argv, &incomingCommandLine);
}
