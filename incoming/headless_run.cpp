#include "incoming/headless_run.h"

#include "common/command_line.h"

#include "incoming/incoming_settings.h"
#include "incoming/incoming_window.h"
#include "incoming/imap_folder_name.h"
#include "incoming/mailbox_settings.h"
#include "incoming/main_window.h"
#include "platform/ui/frontend.h"
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool checkOnce = false;
int autoCheckMinutes = -1;  // -1: no AutoCheck
bool deleteProcessed = false;
bool deleteOther = false;
std::string maxMessageSize;  // bytes, as digits; empty: not given
// ---- The mailbox options: the texts to store, null when not given ----
const char* protocolOption = nullptr;
std::string folderOption;
bool folderGiven = false;
std::string afterProcessingOption;
bool afterProcessingGiven = false;
// ---- end of the mailbox options ----
int skipStoredOption = -1;  // -1: as stored; 0 or 1: --no-skip-stored, --skip-stored

// How often a waiting run looks at the signals and forgets what the screen
// showed: a run that goes on for months must not keep every status text.
constexpr int WAIT_SLICE_MS = 20;
// Settling after a click, before the screen is read.
constexpr int SETTLE_TIMEOUT_MS = 10000;

const char OPTIONS_HELP[] =
    "  --check         headless: check the mailbox once, then end\n"
    "  --auto-check MINUTES\n"
    "                  headless: check at once, then every MINUTES minutes (1 to\n"
    "                  999), until SIGTERM, SIGINT or SIGHUP\n"
    "                  with either, a stop signal ends the running check after the\n"
    "                  message it is on, signed off, and then the program; a\n"
    "                  second signal ends it at once\n"
    "  --delete-processed\n"
    "                  tick Delete Messages After Processing\n"
    "  --delete-other  tick Delete Non-Rowcaster Messages\n"
    "  --max-message-size SIZE\n"
    "                  the largest message read into the database, in bytes or\n"
    "                  with K, M or G (default 50M); a larger one is passed over\n"
    "                  and stays in the mailbox\n"
    "  --skip-stored, --no-skip-stored\n"
    "                  pass over the messages an earlier check stored (the\n"
    "                  default, when the server offers UIDL), or store every\n"
    "                  message found; stored with --save\n"
    "  --protocol pop3|imap\n"
    "                  how the mailbox is read (default pop3); with imap the port\n"
    "                  defaults to 143, 993 with TLS\n"
    "  --folder NAME   the IMAP folder to read (default INBOX)\n"
    "  --after-processing leave|seen|move:FOLDER\n"
    "                  IMAP: what becomes of a stored message the delete options\n"
    "                  leave: nothing (the default), flagged \\Seen (and not read\n"
    "                  again), or moved to FOLDER\n";

// The stop signals a run has received. The second ends the program at once,
// from the handler itself, so it works even when the run is stuck.
std::atomic<int> stopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler counts without a lock");

// Set by the run once it has passed the first stop signal on.
bool stopAsked = false;

void onStopSignal(int number)
{
    if (stopSignals.fetch_add(1) + 1 >= 2)
        _exit(128 + number);
}

void takeStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool parseMinutes(const char* text, int* minutes)
{
    size_t length = strlen(text);
    if (length == 0 || length > 3 || strspn(text, "0123456789") != length)
        return false;
    *minutes = atoi(text);
    return *minutes >= 1 && *minutes <= MAX_INTERVAL_MINUTES;
}

int takeMaxMessageSize(const char* inlineValue, int argc, char** argv, int* index, std::string* problem)
{
    const char* value = optionValue("--max-message-size", inlineValue, argc, argv, index, problem);
    if (!value)
        return -1;
    long long bytes = 0;
    if (!parseMessageSize(value, &bytes)) {
        *problem = "option '--max-message-size' needs a size from 1 byte to 4G, not '" + std::string(value) + "'";
        return -1;
    }
    maxMessageSize = std::to_string(bytes);
    return 1;
}

// ---- The mailbox options ----
// --protocol, --folder and --after-processing: 1 when taken, 0 when the
// option is another, -1 with the reason.
int mailboxOption(const std::string& name, const char* inlineValue, int argc, char** argv, int* index,
                  std::string* problem)
{
    if (name != "--protocol" && name != "--folder" && name != "--after-processing")
        return 0;
    const char* value = optionValue(name, inlineValue, argc, argv, index, problem);
    if (!value)
        return -1;
    if (name == "--protocol") {
        MailProtocol protocol;
        if (!parseMailProtocol(value, &protocol)) {
            *problem = "option '--protocol' takes pop3 or imap, not '" + std::string(value) + "'";
            return -1;
        }
        protocolOption = mailProtocolName(protocol);
    } else if (name == "--folder") {
        if (!*value || strlen(value) >= static_cast<size_t>(IMAP_FOLDER_CAPACITY) || !modifiedUtf7(value)) {
            *problem = "option '--folder' needs a folder name of 1 to " + std::to_string(IMAP_FOLDER_CAPACITY - 1) +
                       " characters of UTF-8 without control characters, not '" + value + "'";
            return -1;
        }
        folderOption = value;
        folderGiven = true;
    } else {
        AfterProcessing choice;
        if (!parseAfterProcessing(value, &choice)) {
            *problem = "option '--after-processing' takes leave, seen or move:FOLDER, not '" + std::string(value) + "'";
            return -1;
        }
        afterProcessingOption = choice.kind == AfterProcessing::Move ? "move:" + choice.folder
                                : choice.kind == AfterProcessing::MarkSeen ? "seen"
                                                                           : "leave";
        afterProcessingGiven = true;
    }
    return 1;
}

void fillMailboxSettings()
{
    if (protocolOption)
        snprintf(mailProtocol, sizeof mailProtocol, "%s", protocolOption);
    if (folderGiven)
        snprintf(imapFolder, sizeof imapFolder, "%s", folderOption.c_str());
    if (afterProcessingGiven)
        snprintf(afterProcessing, sizeof afterProcessing, "%s", afterProcessingOption.c_str());
}
// ---- end of the mailbox options ----

void applyOptions()
{
    if (!maxMessageSize.empty())
        snprintf(largestMessage, sizeof largestMessage, "%s", maxMessageSize.c_str());
    if (skipStoredOption >= 0)
        setSkipStoredMessages(skipStoredOption == 1);
    fillMailboxSettings();
}

int option(const std::string& name, const char* inlineValue, int argc, char** argv, int* index, std::string* problem)
{
    if (int taken = mailboxOption(name, inlineValue, argc, argv, index, problem))
        return taken;
    bool flag = name == "--check" || name == "--delete-processed" || name == "--delete-other" ||
                name == "--skip-stored" || name == "--no-skip-stored";
    if (flag && inlineValue) {
        *problem = "option '" + name + "' takes no value";
        return -1;
    }
    if (name == "--skip-stored" || name == "--no-skip-stored") {
        skipStoredOption = name == "--skip-stored" ? 1 : 0;
        return 1;
    }
    if (name == "--check") {
        checkOnce = true;
        return 1;
    }
    if (name == "--delete-processed") {
        deleteProcessed = true;
        return 1;
    }
    if (name == "--delete-other") {
        deleteOther = true;
        return 1;
    }
    if (name == "--max-message-size")
        return takeMaxMessageSize(inlineValue, argc, argv, index, problem);
    if (name != "--auto-check")
        return 0;
    const char* value = optionValue(name, inlineValue, argc, argv, index, problem);
    if (!value)
        return -1;
    if (!parseMinutes(value, &autoCheckMinutes)) {
        *problem = "option '--auto-check' needs a number of minutes from 1 to " +
                   std::to_string(MAX_INTERVAL_MINUTES) + ", not '" + value + "'";
        return -1;
    }
    return 1;
}

bool optionsFit(bool headless, std::string* problem)
{
    bool checking = checkOnce || autoCheckMinutes >= 0;
    if (checkOnce && autoCheckMinutes >= 0) {
        *problem = "options '--check' and '--auto-check' exclude each other";
        return false;
    }
    if ((checking || deleteProcessed || deleteOther) && !headless) {
        *problem = "options '--check', '--auto-check', '--delete-processed' and '--delete-other' need '--headless'";
        return false;
    }
    if ((deleteProcessed || deleteOther) && !checking) {
        *problem = "options '--delete-processed' and '--delete-other' need '--check' or '--auto-check'";
        return false;
    }
    return true;
}

bool hasHeadlessWork()
{
    return checkOnce || autoCheckMinutes >= 0;
}

// ---- Reading the screen ----

HWND controlOf(HWND window, int id)
{
    return headless::findControl(window, id);
}

bool enabled(HWND window, int id)
{
    return headless::isEnabled(controlOf(window, id));
}

bool ticked(HWND window, int id)
{
    return headless::isTicked(controlOf(window, id));
}

// Looks at the screen a slice at a time until `done` sees what it waits for,
// or a stop signal has come while `untilSignal` is set; false when the window
// is gone. Looking only now and then keeps the run from copying the screen at
// every status text of a long check. When `awaitedStatus` is given, that
// status text ends the slice at once, and from then on every change of the
// screen is looked at, so the run ends as soon as the window says it is done.
bool watch(HWND window, const std::function<bool()>& done, bool untilSignal, const char* awaitedStatus = nullptr)
{
    for (;;) {
        if (!IsWindow(window))
            return false;
        // The first stop signal ends the running check at its next message
        // boundary, signed off, as closing the window does.
        if (stopSignals > 0 && !stopAsked) {
            stopAsked = true;
            stopBackgroundProcess();
        }
        if (untilSignal && stopSignals > 0)
            return true;
        if (done())
            return true;
        if (awaitedStatus) {
            if (headless::waitForStatus(awaitedStatus, WAIT_SLICE_MS) && headless::waitFor(done, WAIT_SLICE_MS))
                return true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_SLICE_MS));
        }
        headless::clearHistory();
    }
}

void settle()
{
    headless::waitForIdle(SETTLE_TIMEOUT_MS);
}

void tick(HWND window, int id)
{
    if (!ticked(window, id)) {
        headless::click(controlOf(window, id));
        settle();
    }
}

int headlessWork(HWND window)
{
    takeStopSignals();
    settle();
    headless::clearHistory();
    if (deleteOther)
        tick(window, IDC_DELETE_OTHER_MESSAGES);
    if (deleteProcessed)
        tick(window, IDC_DELETE_PROCESSED_MESSAGES);
    bool autoCheck = autoCheckMinutes >= 0;
    if (autoCheck) {
        tick(window, IDC_AUTO_CHECK);
        headless::typeInto(controlOf(window, IDC_INTERVAL), std::to_string(autoCheckMinutes));
        settle();
    } else if (ticked(window, IDC_AUTO_CHECK)) {
        // AutoCheck stored ticked: --check checks once, so a person clears it first.
        headless::click(controlOf(window, IDC_AUTO_CHECK));
        settle();
    }

    // A Start that is refused (a required field empty: a beep, the focus on
    // the field, the reason on the status line) or that has no thread to run
    // on gives Start back at once with its own status text.
    headless::click(controlOf(window, IDOK));
    settle();
    std::string statusAfter = headless::statusLine(window);
    bool refused = statusAfter.rfind(START_REFUSED, 0) == 0;
    int status = EXIT_RUN_OK;
    if (enabled(window, IDOK) && (refused || statusAfter == "Unable to start thread.")) {
        HWND focus = headless::focusWindow();
        const RequiredField& field = requiredField(focus ? GetDlgCtrlID(focus) : 0);
        if (statusAfter == INTERVAL_REFUSED_STATUS)
            fprintf(stderr, "incoming: %s\n", statusAfter.c_str());
        else if (refused && field.filledBy)
            fprintf(stderr, "incoming: Start refused: %s (%s) is empty\n", field.name, field.filledBy);
        else if (refused)
            fprintf(stderr, "incoming: Start refused: %s is empty\n", field.name);
        else
            fprintf(stderr, "incoming: no check started: %s\n", statusAfter.c_str());
        status = EXIT_ERROR_SHOWN;
    } else if (autoCheck) {
        // Until a stop signal, then as a person stopping it: clear AutoCheck,
        // which ends AutoCheck mode once the running check has finished.
        watch(
            window, [] { return false; }, true);
        if (ticked(window, IDC_AUTO_CHECK)) {
            headless::click(controlOf(window, IDC_AUTO_CHECK));
            settle();
        }
        watch(window, [window] { return enabled(window, IDOK) && !ticked(window, IDC_AUTO_CHECK); }, false);
    } else {
        watch(window, [window] {
            return enabled(window, IDOK) && headless::statusLine(window) == "Process Complete.";
        }, false, "Process Complete.");
    }
    // The window's thread ends its loop once the window is gone; nothing
    // more to wait for here.
    if (IsWindow(window))
        headless::closeWindow(window);
    return status;
}

}

void resetIncomingOptionsForTests()
{
    checkOnce = false;
    stopAsked = false;
    stopSignals = 0;
    autoCheckMinutes = -1;
    deleteProcessed = false;
    deleteOther = false;
    maxMessageSize.clear();
    skipStoredOption = -1;
    protocolOption = nullptr;
    folderGiven = false;
    afterProcessingGiven = false;
}

namespace {

const ExitStatusRow CHECK_EXIT_STATUSES[] = {
    {EXIT_ERROR_SHOWN, "or, with --check or --auto-check, Start was refused (a required\n"
                       "field empty)"},
};

}

const ProgramCommandLine incomingCommandLine = {
    OPTIONS_HELP,
    option,
    optionsFit,
    hasHeadlessWork,
    headlessWork,
    applyOptions,
    nullptr,
    CHECK_EXIT_STATUSES,
    static_cast<int>(sizeof CHECK_EXIT_STATUSES / sizeof CHECK_EXIT_STATUSES[0]),
};
