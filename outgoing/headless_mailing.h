#pragma once
// A mailing from the command line: `outgoing --headless --table NAME --column
// NAME --subject TEXT --return-address ADDR --message-file FILE` goes through
// the main window and the mailing dialogs exactly as a person would, through
// the headless front-end: Connect, the table and the column in the query
// builder, the message loaded with Choose... and the open-file dialog, the
// additional fields through More message fields..., and Ok. It waits for the
// main window to come back after the mail merge job and takes the job's outcome.
#include "common/command_line.h"
#include "outgoing/mailing_options.h"

// Exit statuses of a mailing run besides the shared ones.
constexpr int EXIT_SOME_REFUSED = 3;  // the message went out, but the server refused some recipients
// The connection ended after a whole message was sent, before the server's
// reply: it may have been delivered, and sending it again may deliver it twice.
constexpr int EXIT_OUTCOME_UNKNOWN = 4;

extern const ProgramCommandLine outgoingCommandLine;

// The run itself, on a thread of its own while the main window runs: the
// person at the keyboard. Closes the main window at its end and returns the
// exit status: 0 when the server accepted the message for every recipient,
// EXIT_SOME_REFUSED when it accepted it for some, EXIT_OUTCOME_UNKNOWN when
// the server's answer to a whole message never came, EXIT_ERROR_SHOWN
// otherwise. With --refused-file the refused addresses are written there.
int runMailing(HWND mainWindow);
