#pragma once
// The options of a mailing from the command line (see headless_mailing.h):
// read, checked together and prepared before the main window opens.
#include <string>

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
    const char* refusedFile = nullptr;    // each refused address and its reply, written at the end
    const char* maxRecipients = nullptr;  // recipients per transaction for the run; 0: no limit
    const char* format = nullptr;         // "classic" or "internet", for the run
    bool dryRun = false;
};
extern MailingOptions mailingOptions;

// The lines --help shows for them.
extern const char MAILING_HELP[];

// One option of the command line, as ProgramCommandLine::option takes it.
int takeMailingOption(const std::string& name, const char* inlineValue, int argc, char** argv, int* index,
                      std::string* problem);

// Checks the options together and prepares the run (reads standard input
// for "-", moves the trace aside for a dry run); false, with the reason, when
// they do not make a mailing. Without any mailing option there is nothing to do.
bool prepareMailing(bool headless, std::string* problem);

// Whether the options asked for a mailing and it is prepared.
bool mailingPrepared();

// The message file's full path, as the open-file dialog is to be given it.
const char* mailingMessagePath();

// Puts the run's --max-recipients and --format into the settings record,
// once it was loaded, so that --save stores them with the rest.
void recordMailingSettings();

// Removes what prepareMailing made (the copy of standard input).
void cleanUpMailing();
