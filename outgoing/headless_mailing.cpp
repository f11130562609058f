#include "outgoing/headless_mailing.h"

#include "common/app_frame.h"
#include "common/trace.h"
#include "outgoing/dry_run.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/more_fields_dialog.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"
#include "outgoing/query_builder.h"
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

MailingOptions mailingOptions;

namespace {

constexpr const char* QUERY_CAPTION = "Build Outgoing E-Mail Query";
constexpr const char* FIELDS_CAPTION = "Additional Mail Message Fields";
constexpr const char* OPEN_CAPTION = "Open";
// How long a dialog may take to open or close after the click that asks for it.
constexpr int DIALOG_TIMEOUT_MS = 30000;
// The longest the run goes without looking at the screen while it waits.
constexpr int LOOK_INTERVAL_MS = 100;
// How often the run looks whether the job has ended. Each look is a lock and
// a flag, off the job's thread; a short interval keeps the run from idling
// after the job, as a longer one did for half of it on average.
constexpr int JOB_LOOK_INTERVAL_MS = 1;
constexpr const char* COMPLETED_STATUS = "Recipients accepted by the server: %d; refused: %d.";

// The message file's full path as the open-file dialog is given it.
char messagePath[FILE_NAME_CAPACITY];
// The copy of standard input that stands in for "-", removed at the end.
char inputCopyPath[PATH_MAX];

// The mailing's options: where a value goes, or the flag an option without one sets.
struct MailingOption {
    const char* name;
    const char** value;
    bool* flag;
};

const MailingOption OPTIONS[] = {
    {"--table", &mailingOptions.table, nullptr},
    {"--column", &mailingOptions.column, nullptr},
    {"--subject", &mailingOptions.subject, nullptr},
    {"--return-address", &mailingOptions.returnAddress, nullptr},
    {"--message-file", &mailingOptions.messageFile, nullptr},
    {"--date", &mailingOptions.date, nullptr},
    {"--sender-name", &mailingOptions.senderName, nullptr},
    {"--group", &mailingOptions.group, nullptr},
    {"--dry-run", nullptr, &mailingOptions.dryRun},
};

// Set once the options ask for a mailing and it is prepared.
bool mailingRequested = false;

const char HELP[] =
    "  A mailing, with --headless: Connect, then in the query builder the table,\n"
    "  the address column, the subject, the return address and the message file;\n"
    "  the optional fields go through More message fields...; then Ok. It exits 0\n"
    "  only when the server accepted the message for every recipient, 3 when it\n"
    "  accepted it but refused some recipients, 1 when no message went out.\n"
    "  --table NAME           the table that holds the addresses\n"
    "  --column NAME          the column that holds them\n"
    "  --subject TEXT         the Subject line (empty: \"(no subject)\")\n"
    "  --return-address ADDR  the envelope sender and the From address\n"
    "  --message-file FILE    the message body, loaded with Choose...; - reads\n"
    "                         standard input\n"
    "  --date TEXT            the Date value (default: the time of sending)\n"
    "  --sender-name TEXT     the sender's name on the From line\n"
    "  --group TEXT           the recipient group name on the To line\n"
    "  --dry-run              connect to the data source but not to the SMTP\n"
    "                         server: standard output gets exactly the bytes the\n"
    "                         client would send (HELO, MAIL FROM, one RCPT TO per\n"
    "                         recipient, DATA, the message, QUIT), and the trace\n"
    "                         goes to standard error\n";

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    headless::flushEcho();
    fprintf(stderr, "outgoing: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
}

// A one-line field takes what a person can type into it: no control characters.
bool typeable(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 32 || *p == 127)
            return false;
    return true;
}

struct TextOption {
    const char* name;
    const char* value;
    int capacity;  // of the holder the dialog stores it in, terminator included
};

bool copyStandardInput()
{
    const char* directory = getenv("TMPDIR");
    snprintf(inputCopyPath, sizeof inputCopyPath, "%s/outgoing-message-XXXXXX",
             directory && *directory ? directory : "/tmp");
    int file = mkstemp(inputCopyPath);
    if (file < 0) {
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
    traceFlush();
    int listing = dup(STDOUT_FILENO);
    if (listing < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return false;
    dryRunListing = fdopen(listing, "wb");
    return dryRunListing != nullptr;
}

// ---- Acting on the screen ----

// Looks again whenever the screen changes, and at least every LOOK_INTERVAL_MS;
// a negative time-out waits for as long as it takes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint64_t seen = changeCount();
        if (condition())
            return true;
        int wait = LOOK_INTERVAL_MS;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            wait = static_cast<int>(std::min<long long>(wait, left.count()));
        }
        waitForChange(seen, wait);
    }
}

bool shown(HWND window)
{
    return window && IsWindow(window) && IsWindowVisible(window);
}

bool closes(HWND window)
{
    return waitFor([window] { return !shown(window); }, DIALOG_TIMEOUT_MS);
}

ControlView viewOf(HWND control)
{
    Snapshot snapshot = takeSnapshot();
    const ControlView* view = snapshot.control(control);
    return view ? *view : ControlView{};
}

std::string textOf(HWND control)
{
    char buffer[FILE_NAME_CAPACITY * 2];
    GetWindowText(control, buffer, sizeof buffer);
    return buffer;
}

// The item a person would pick: the name as given, or else the one item
// that differs from it only in case.
int findItem(const std::vector<std::string>& items, const char* name)
{
    int folded = -1;
    int foldedCount = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == name)
            return static_cast<int>(i);
        if (strcasecmp(items[i].c_str(), name) == 0) {
            folded = static_cast<int>(i);
            ++foldedCount;
        }
    }
    return foldedCount == 1 ? folded : -1;
}

std::string listed(const std::vector<std::string>& items)
{
    std::string all;
    for (const std::string& item : items)
        all += (all.empty() ? "" : ", ") + item;
    return all.empty() ? "none" : all;
}

// Types over whatever the field holds.
bool replaceText(HWND field, const char* text)
{
    if (!headless::click(field))
        return false;
    headless::pressChar('a', MOD_CONTROL);
    headless::pressKey(VK_DELETE);
    headless::typeText(text);
    headless::waitForIdle();
    return textOf(field) == text;
}

bool connectEnabled(HWND mainWindow)
{
    return IsWindowEnabled(GetDlgItem(mainWindow, IDOK)) != FALSE;
}

std::string statusLine()
{
    ControlView bar = viewOf(statusBarHandle);
    return bar.parts.empty() ? "" : bar.parts[0].text;
}

class Mailing {
public:
    explicit Mailing(HWND mainWindow) : mainWindow(mainWindow) {}

    int run()
    {
        int status = connectAndBuild();
        if (status != EXIT_RUN_OK) {
            abandon();
        } else {
            waitForTheJob();
            status = outcome();
        }
        if (dryRunListing) {
            finishDryRun();
            fflush(dryRunListing);
        }
        headless::closeWindow(mainWindow);
        return status;
    }

private:
    HWND mainWindow;
    HWND query = nullptr;

    HWND item(int id) const { return GetDlgItem(query, id); }

    // The job changes the screen with every recipient; a person glances at
    // it now and then instead of at every change, and so leaves the job and
    // the window alone while it runs.
    void waitForTheJob()
    {
        while (!connectEnabled(mainWindow))
            std::this_thread::sleep_for(std::chrono::milliseconds(JOB_LOOK_INTERVAL_MS));
    }

    int connectAndBuild()
    {
        headless::waitForIdle();
        int beeps = headless::beepCount();
        headless::click(GetDlgItem(mainWindow, IDOK));
        headless::waitForIdle();
        if (headless::beepCount() > beeps) {
            say("Connect needs the SMTP server (--server) and the data source (--dsn)");
            return EXIT_ERROR_SHOWN;
        }
        // Connecting ends in the query builder, or with Connect usable again.
        waitFor([this] { return shown(headless::findWindow(QUERY_CAPTION)) || connectEnabled(mainWindow); }, -1);
        query = headless::findWindow(QUERY_CAPTION);
        if (!query) {
            say("no connection: %s", statusLine().c_str());
            return EXIT_ERROR_SHOWN;
        }
        headless::waitForIdle();
        if (!chooseTable() || !chooseColumn() || !fillFields() || !loadMessage() || !fillMoreFields())
            return EXIT_ERROR_SHOWN;
        if (!IsWindowEnabled(item(IDOK))) {
            say("Ok is not available: the message is empty");
            return EXIT_ERROR_SHOWN;
        }
        headless::click(item(IDOK));
        if (!closes(query)) {
            say("the query builder stayed open after Ok");
            return EXIT_ERROR_SHOWN;
        }
        query = nullptr;
        return EXIT_RUN_OK;
    }

    bool chooseTable()
    {
        HWND list = item(IDC_TABLE_LIST);
        std::vector<std::string> tables = viewOf(list).items;
        int index = findItem(tables, mailingOptions.table);
        if (index < 0) {
            say("the data source lists no table '%s' (tables: %s)", mailingOptions.table, listed(tables).c_str());
            return false;
        }
        headless::selectListItem(list, index);
        headless::waitForIdle();
        return true;
    }

    bool chooseColumn()
    {
        HWND combo = item(IDC_ADDRESS_COLUMN);
        ControlView view = viewOf(combo);
        int index = findItem(view.items, mailingOptions.column);
        if (index < 0) {
            say("the table '%s' lists no column '%s' (columns: %s)", mailingOptions.table, mailingOptions.column,
                listed(view.items).c_str());
            return false;
        }
        if (view.selection != index) {
            headless::selectComboItem(combo, index);
            headless::waitForIdle();
        }
        if (viewOf(combo).selection != index) {
            say("the column '%s' could not be selected", mailingOptions.column);
            return false;
        }
        return true;
    }

    bool fillFields()
    {
        if (!replaceText(item(IDC_SUBJECT), mailingOptions.subject) ||
            !replaceText(item(IDC_RETURN_ADDRESS), mailingOptions.returnAddress)) {
            say("the subject or the return address could not be typed");
            return false;
        }
        return true;
    }

    bool loadMessage()
    {
        if (IsDlgButtonChecked(query, IDC_FILE_RADIO) != BST_CHECKED) {
            headless::click(item(IDC_FILE_RADIO));
            headless::waitForIdle();
        }
        headless::click(item(IDC_CHOOSE_FILE));
        HWND open = headless::findWindow(OPEN_CAPTION, DIALOG_TIMEOUT_MS);
        if (!open) {
            say("the open-file dialog did not open");
            return false;
        }
        headless::waitForIdle();
        bool typed = replaceText(GetDlgItem(open, edt1), messagePath);
        if (typed)
            headless::pressKey(VK_RETURN);
        if (!typed || !closes(open)) {
            say("the open-file dialog did not take '%s'", messagePath);
            return false;
        }
        headless::waitForIdle();
        if (textOf(item(IDC_FILE_RADIO)) != messagePath) {
            say("the message file '%s' could not be loaded", messagePath);
            return false;
        }
        return true;
    }

    bool fillMoreFields()
    {
        if (!mailingOptions.date && !mailingOptions.senderName && !mailingOptions.group)
            return true;
        headless::click(item(IDC_MORE_FIELDS));
        HWND fields = headless::findWindow(FIELDS_CAPTION, DIALOG_TIMEOUT_MS);
        if (!fields) {
            say("the additional fields dialog did not open");
            return false;
        }
        headless::waitForIdle();
        struct Field {
            int id;
            const char* text;
        };
        const Field wanted[] = {{IDC_DATE_FIELD, mailingOptions.date},
                                {IDC_SENDERS_NAME_FIELD, mailingOptions.senderName},
                                {IDC_RECIPIENT_GROUP_FIELD, mailingOptions.group}};
        bool typed = true;
        for (const Field& field : wanted)
            if (field.text)
                typed = typed && replaceText(GetDlgItem(fields, field.id), field.text);
        headless::click(GetDlgItem(fields, typed ? IDOK : IDCANCEL));
        if (!typed || !closes(fields)) {
            say("the additional fields could not be filled");
            return false;
        }
        headless::waitForIdle();
        return true;
    }

    // Closes whatever dialog of the mailing is still open, Cancel last, and
    // waits for the main window to be usable again.
    void abandon()
    {
        for (const char* caption : {OPEN_CAPTION, FIELDS_CAPTION, QUERY_CAPTION}) {
            HWND dialog = headless::findWindow(caption);
            if (!shown(dialog))
                continue;
            headless::click(GetDlgItem(dialog, IDCANCEL));
            closes(dialog);
        }
        waitFor([this] { return connectEnabled(mainWindow); }, DIALOG_TIMEOUT_MS);
    }

    // The status line after the job: its last text says how it ended.
    int outcome()
    {
        std::string last = statusLine();
        int accepted = 0;
        int refused = 0;
        if (sscanf(last.c_str(), COMPLETED_STATUS, &accepted, &refused) != 2) {
            say("no message went out: %s", last.c_str());
            return EXIT_ERROR_SHOWN;
        }
        if (dryRunListing)
            say("dry run: %d recipients listed; nothing was sent to an SMTP server", accepted);
        else
            say("recipients accepted by the server: %d, refused: %d", accepted, refused);
        return refused > 0 ? EXIT_SOME_REFUSED : EXIT_RUN_OK;
    }
};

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
        if (!inlineValue) {
            if (*index + 1 >= argc) {
                *problem = "option '" + name + "' needs a value";
                return -1;
            }
            inlineValue = argv[++*index];
        }
        *option.value = inlineValue;
        return 1;
    }
    return 0;
}

bool hasMailing()
{
    return mailingRequested;
}

}

const ProgramCommandLine outgoingCommandLine = {
    HELP, takeMailingOption, prepareMailing, hasMailing, runMailing,
};

bool prepareMailing(bool headless, std::string* problem)
{
    const MailingOptions& o = mailingOptions;
    const TextOption texts[] = {
        {"--table", o.table, TABLE_NAME_CAPACITY},
        {"--column", o.column, ADDRESS_COLUMN_CAPACITY},
        {"--subject", o.subject, SUBJECT_TEXT_CAPACITY},
        {"--return-address", o.returnAddress, RETURN_ADDRESS_CAPACITY},
        {"--date", o.date, DATE_TEXT_CAPACITY},
        {"--sender-name", o.senderName, SENDERS_NAME_CAPACITY},
        {"--group", o.group, RECIPIENT_GROUP_CAPACITY},
    };
    bool any = o.messageFile || o.dryRun;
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
    for (const TextOption& text : required)
        if (!text.value) {
            *problem = std::string("a mailing needs ") + text.name;
            return false;
        }
    for (const TextOption& text : texts) {
        if (!text.value)
            continue;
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
    // The copy of standard input goes however the program ends.
    static bool cleanUpAtExit = (atexit(cleanUpMailing), true);
    (void)cleanUpAtExit;
    if (!prepareMessageFile(problem))
        return false;
    if (o.dryRun && !prepareDryRun()) {
        *problem = "the dry run cannot take standard output: " + std::string(strerror(errno));
        return false;
    }
    mailingRequested = true;
    return true;
}

int runMailing(HWND mainWindow)
{
    Mailing mailing(mainWindow);
    int status = mailing.run();
    cleanUpMailing();
    return status;
}

void cleanUpMailing()
{
    if (inputCopyPath[0]) {
        unlink(inputCopyPath);
        inputCopyPath[0] = '\0';
    }
}
