// The outgoing program: mailings to the addresses held in a database table.
#include "common/command_line.h"
#include "common/trace.h"
#include "outgoing/headless_mailing.h"
#include "outgoing/outgoing_window.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv)
{
    initTrace();
    SetKeysHelp("Enter        Connect: builds the query and sends the mailing\nAlt+F        File: Save configuration, About, Exit");
    return runFromCommandLine(outgoingFrame, argc, argv, &outgoingCommandLine);
}
