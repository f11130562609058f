#pragma once
// A mailing from the command line: `outgoing --headless --table NAME --column
// NAME --subject TEXT --return-address ADDR --message-file FILE` goes through
// the main window and the mailing dialogs exactly as a person would, through
// the headless front-end: Connect, the table and the column in the query
// builder, the message loaded with Choose... and the open-file dialog, the
// additional fields through More message fields..., and Ok. It waits for the
// mail merge job and reads the outcome from the status line.
#include "common/command_line.h"

#include <string>

// Exit statuses of a mailing run besides the shared ones.
constexpr int EXIT_SOME_REFUSED = 3;  // the message went out, but the server refused some recipients

extern const ProgramCommandLine outgoingCommandLine;

// The mailing's options, as parsed; tests fill them to drive a run in-process.
struct MailingOptions {
    const char* table = nullptr;
    const char* column = nullptr;
    const char* subject = nullptr;
    const char* returnAddress = nullptr;
    const char* messageFile = nullptr;  // "-": standard input
    const char* date = nullptr;
    const char* senderName = nullptr;
    const char* group = nullptr;
    bool dryRun = false;
};
extern MailingOptions mailingOptions;

// Checks the options together and prepares the run (reads standard input
// for "-", moves the trace aside for a dry run); false, with the reason, when
// they do not make a mailing. Without any mailing option there is nothing to do.
bool prepareMailing(bool headless, std::string* problem);

// The run itself, on a thread of its own while the main window runs: the
// person at the keyboard. Closes the main window at its end and returns the
// exit status: 0 when the server accepted the message for every recipient,
// EXIT_SOME_REFUSED when it accepted it for some, EXIT_ERROR_SHOWN otherwise.
int runMailing(HWND mainWindow);

// Removes what prepareMailing made (the copy of standard input).
void cleanUpMailing();
