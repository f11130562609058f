// The outgoing program: mailings to the addresses held in a database table.
#include "common/command_line.h"
#include "common/trace.h"
#include "outgoing/headless_mailing.h"
#include "outgoing/outgoing_window.h"

int main(int argc, char** argv)
{
    initTrace();
    return runFromCommandLine(outgoingFrame, argc, argv, &outgoingCommandLine);
}
