// The mailing's options: read from the command line, checked together, and
// the message file and a dry run's listing prepared before the window opens.
#include "outgoing/mailing_options.h"

#include "common/command_line.h"
#include "common/trace.h"
#include "outgoing/dry_run.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/more_fields_dialog.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/query_builder.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Turns the mailing's command line into checked settings and files that are ready before the
// window opens. takeMailingOption stores raw values in mailingOptions through the OPTIONS table;
// prepareMailing must run after the last of them, since it checks the options against each other.
// It then resolves the message file into messagePath, copying standard input to a temporary file
// when asked, and for a dry run moves the listing and the trace to separate streams. Only a full
// success sets mailingRequested, which mailingPrepared reports. A failure comes back as false, or
// -1 while options are taken, with its reason in the problem string.
MailingOptions mailingOptions;

namespace {

// The message file's full path as the open-file dialog is given it.
char messagePath[FILE_NAME_CAPACITY];
// The copy of standard input that stands in for "-", removed at the end.
char inputCopyPath[PATH_MAX];

// The mailing's options: where a value goes, or the flag an option without one sets.
struct MailingOption {
    const char* name;
    // Each row sets exactly one of value and flag. takeMailingOption tests value alone and then
    // writes through flag without a check, so a row with neither would crash.
    const char** value;
    bool* flag;
};

// The rows hold addresses of mailingOptions' fields, so a match writes straight into them. A new
// text option also needs a row in prepareMailing's texts, or its length and control characters go
// unchecked, and a new option of another kind must be added to the test there that decides whether
// a mailing was asked for.
const MailingOption OPTIONS[] = {
    {"--table", &mailingOptions.table, nullptr},
    {"--column", &mailingOptions.column, nullptr},
    {"--subject", &mailingOptions.subject, nullptr},
    {"--return-address", &mailingOptions.returnAddress, nullptr},
    {"--message-file", &mailingOptions.messageFile, nullptr},
    {"--date", &mailingOptions.date, nullptr},
    {"--sender-name", &mailingOptions.senderName, nullptr},
    {"--group", &mailingOptions.group, nullptr},
    {"--refused-file", &mailingOptions.refusedFile, nullptr},
    {"--max-recipients", &mailingOptions.maxRecipients, nullptr},
    {"--format", &mailingOptions.format, nullptr},
    {"--dry-run", nullptr, &mailingOptions.dryRun},
};

// Set once the options ask for a mailing and it is prepared.
bool mailingRequested = false;

// A one-line field takes what a person can type into it: no control characters.
bool typeable(const char* text)
{
    // Read as unsigned so that UTF-8 bytes pass: 0xC3 is 195 here, but as a signed char it would
    // be -61 and be refused as below 32. Refusing CR and LF also matters for the header, where a
    // line break inside a subject would begin another header line.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 32 || *p == 127)
            return false;
    return true;
}

// One command line text with its limit; value is null when the option was not given.
struct TextOption {
    const char* name;
    const char* value;
    int capacity;  // of the holder the dialog stores it in, terminator included
};

// Copies standard input to a new temporary file until end of input, so that a pipe can be handled
// like any named file. Empty input gives an empty file and true. When reading or writing fails,
// inputCopyPath keeps its name so that cleanUpMailing still removes the partial copy.
bool copyStandardInput()
{
    const char* directory = getenv("TMPDIR");
    snprintf(inputCopyPath, sizeof inputCopyPath, "%s/outgoing-message-XXXXXX",
             directory && *directory ? directory : "/tmp");
    // mkstemp writes the name it chose over the X's, so from here inputCopyPath names the real
    // file.
    int file = mkstemp(inputCopyPath);
    if (file < 0) {
        // No file was made, so the name is emptied to keep cleanUpMailing from unlinking a bare
        // template.
        inputCopyPath[0] = '\0';
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 || write(file, buffer, static_cast<size_t>(got)) != got) {
            ok = false;
            break;
        }
    }
    close(file);
    return ok;
}

// Fills messagePath with the absolute path, links resolved, once the file has passed each check;
// on failure messagePath is left as it was.
bool prepareMessageFile(std::string* problem)
{
    const char* given = mailingOptions.messageFile;
    if (strcmp(given, "-") == 0) {
        if (!copyStandardInput()) {
            *problem = "cannot keep standard input for the message: " + std::string(strerror(errno));
            return false;
        }
        given = inputCopyPath;
    }
    char full[PATH_MAX];
    struct stat info {};
    if (!realpath(given, full) || stat(full, &info) != 0) {
        *problem = "cannot read the message file '" + std::string(given) + "': " + strerror(errno);
        return false;
    }
    // Directories, pipes and devices are turned away here; piped text gets through as "-" because
    // its copy is a regular file.
    if (!S_ISREG(info.st_mode) || access(full, R_OK) != 0) {
        *problem = "the message file '" + std::string(given) + "' is not a readable file";
        return false;
    }
    // The dialog's name field takes these as a pattern to list by, not as a name.
    if (strpbrk(full, "*?")) {
        *problem = "the open-file dialog takes '*' and '?' as a pattern; '" + std::string(full) +
                   "' cannot be chosen by its name";
        return false;
    }
    // The terminator is counted, so a path of exactly sizeof messagePath - 1 characters still
    // fits.
    if (strlen(full) + 1 > sizeof messagePath) {
        *problem = "the open-file dialog takes paths of at most " + std::to_string(sizeof messagePath - 1) +
                   " characters; '" + full + "' is longer";
        return false;
    }
    memcpy(messagePath, full, strlen(full) + 1);
    return true;
}

// The listing takes standard output; the trace, which writes there, goes
// to standard error for the run.
bool prepareDryRun()
{
    // Trace collected so far has to leave before descriptor 1 is pointed at standard error, or it
    // would come out on the other stream.
    traceFlush();
    // The duplicate comes first: dup2 closes the old descriptor 1, and without this copy the
    // original standard output could no longer be reached for the listing.
    int listing = dup(STDOUT_FILENO);
    if (listing < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return false;
    dryRunListing = fdopen(listing, "wb");
    return dryRunListing != nullptr;
}

}

// Nothing ties this text to OPTIONS, so a change to one has to be repeated in the other.
const char MAILING_HELP[] =
    "  A mailing, with --headless: Connect, then in the query builder the table,\n"
    "  the address column, the subject, the return address and the message file;\n"
    "  the optional fields go through More message fields...; then Ok.\n"
    "  --table NAME           the table that holds the addresses\n"
    "  --column NAME          the column that holds them\n"
    "  --subject TEXT         the Subject line (empty: \"(no subject)\")\n"
    "  --return-address ADDR  the envelope sender and the From address\n"
    "  --message-file FILE    the message body, loaded with Choose...; - reads\n"
    "                         standard input\n"
    "  --date TEXT            the Date value (default: the time of sending)\n"
    "  --sender-name TEXT     the sender's name on the From line\n"
    "  --group TEXT           the recipient group name on the To line\n"
    "  --max-recipients N     at most N recipients in one mail transaction (0: no\n"
    "                         limit; default: the stored Recipients Per Message);\n"
    "                         the server's own limit (452) is followed either way;\n"
    "                         --save stores it\n"
    "  --refused-file FILE    write each refused address and the server's reply,\n"
    "                         one a line\n"
    "  --format classic|internet  the message's layout (default: the stored\n"
    "                         Message Format, else classic); internet is RFC 5322\n"
    "                         with MIME, UTF-8 text and a Message-ID, and greets\n"
    "                         with EHLO; --save stores it\n"
    "  --dry-run              connect to the data source but not to the SMTP\n"
    "                         server: standard output gets exactly the bytes the\n"
    "                         client would send (HELO, MAIL FROM, one RCPT TO per\n"
    "                         recipient, DATA, the message, QUIT), and the trace\n"
    "                         goes to standard error\n";

// Returns 1 when the option was taken, 0 when the name is not in OPTIONS and the caller may try it
// elsewhere, and -1 when it is a mailing option used wrongly. An option given twice keeps its last
// value.
int takeMailingOption(const std::string& name, const char* inlineValue, int argc, char** argv, int* index,
                      std::string* problem)
{
    for (const MailingOption& option : OPTIONS) {
        if (name != option.name)
            continue;
        if (!option.value) {
            if (inlineValue) {
                *problem = "option '" + name + "' takes no value";
                return -1;
            }
            *option.flag = true;
            return 1;
        }
        // The pointer is stored without copying the text, so the argument strings must outlive
        // every use of mailingOptions.
        const char* value = optionValue(name, inlineValue, argc, argv, index, problem);
        if (!value)
            return -1;
        *option.value = value;
        return 1;
    }
    return 0;
}

bool mailingPrepared()
{
    return mailingRequested;
}

// Meaningful only after prepareMailing has succeeded; for "-" it is the path of the temporary
// copy.
const char* mailingMessagePath()
{
    return messagePath;
}

// True also means that no mailing option was given, so a caller has to ask mailingPrepared to tell
// the two apart.
bool prepareMailing(bool headless, std::string* problem)
{
    const MailingOptions& o = mailingOptions;
    // The first four rows are picked by index for the required list below, so their order matters.
    const TextOption texts[] = {
        {"--table", o.table, TABLE_NAME_CAPACITY},
        {"--column", o.column, ADDRESS_COLUMN_CAPACITY},
        {"--subject", o.subject, SUBJECT_TEXT_CAPACITY},
        {"--return-address", o.returnAddress, RETURN_ADDRESS_CAPACITY},
        {"--date", o.date, DATE_TEXT_CAPACITY},
        {"--sender-name", o.senderName, SENDERS_NAME_CAPACITY},
        {"--group", o.group, RECIPIENT_GROUP_CAPACITY},
    };
    // Any single option counts as asking for a mailing: --format internet alone is refused because
    // --table is missing.
    bool any = o.messageFile || o.dryRun || o.refusedFile || o.maxRecipients || o.format;
    for (const TextOption& text : texts)
        any = any || text.value;
    mailingRequested = false;
    if (!any)
        return true;
    if (!headless) {
        *problem = "a mailing from the command line needs --headless";
        return false;
    }
    const TextOption required[] = {texts[0], texts[1], texts[2], texts[3], {"--message-file", o.messageFile, 0}};
    // Only absence is tested. An empty subject passes, and sendMessageText replaces it with "(no
    // subject)".
    for (const TextOption& text : required)
        if (!text.value) {
            *problem = std::string("a mailing needs ") + text.name;
            return false;
        }
    for (const TextOption& text : texts) {
        if (!text.value)
            continue;
        // One byte is kept for the terminator: a date holder of 32 takes 31, just enough for "Tue,
        // 22 Dec 2026 13:40:00 +0100".
        if (strlen(text.value) > static_cast<size_t>(text.capacity - 1)) {
            *problem = std::string("option '") + text.name + "' takes at most " + std::to_string(text.capacity - 1) +
                       " characters";
            return false;
        }
        if (!typeable(text.value)) {
            *problem = std::string("option '") + text.name + "' holds a control character";
            return false;
        }
    }
    // This tests the pointer, not the number, so --max-recipients 0 is parsed and applied rather
    // than taken as not given.
    if (o.maxRecipients) {
        int limit = 0;
        // The upper bound in the message is one nine for each digit the stored text can hold; a
        // capacity of 6 would show 99999.
        if (!parseRecipientLimit(o.maxRecipients, &limit)) {
            *problem = "option '--max-recipients' takes a number from 0 to " +
                       std::string(RECIPIENT_LIMIT_CAPACITY - 1, '9');
            return false;
        }
        setRecipientLimitForRun(limit);
    }
    if (o.format) {
        MessageFormat format = MessageFormat::Classic;
        if (!parseMessageFormat(o.format, &format)) {
            *problem = "option '--format' takes classic or internet";
            return false;
        }
        setMessageFormatForRun(format);
    }
    // The copy of standard input goes however the program ends.
    static bool cleanUpAtExit = (atexit(cleanUpMailing), true);
    (void)cleanUpAtExit;
    // Runs after the clean-up is registered, because it may create the temporary copy.
    if (!prepareMessageFile(problem))
        return false;
    // Left to the end because it redirects standard output for the whole process; a command line
    // refused earlier leaves the streams alone.
    if (o.dryRun && !prepareDryRun()) {
        *problem = "the dry run cannot take standard output: " + std::string(strerror(errno));
        return false;
    }
    mailingRequested = true;
    return true;
}

// Writes only the settings whose options were given, so the others keep their stored text. The
// values come from the settings in force, not from the option's own spelling.
void recordMailingSettings()
{
    if (mailingOptions.maxRecipients)
        snprintf(recipientLimitText, sizeof recipientLimitText, "%d", currentRecipientLimit());
    if (mailingOptions.format)
        snprintf(messageFormatText, sizeof messageFormatText, "%s",
                 currentMessageFormat() == MessageFormat::Internet ? "Internet" : "Classic");
}

// May run more than once: emptying the path makes a second call do nothing, as does a run that
// never read standard input.
void cleanUpMailing()
{
    if (inputCopyPath[0]) {
        unlink(inputCopyPath);
        inputCopyPath[0] = '\0';
    }
}
