// The driver of a mailing from the command line: it plays the person at the
// keyboard, through the headless front-end's kit, from Connect to the end of
// the mail merge job.
#include "outgoing/headless_mailing.h"

#include "common/app_frame.h"
#include "outgoing/dry_run.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/main_window.h"
#include "outgoing/more_fields_dialog.h"
#include "outgoing/outgoing_window.h"
#include "outgoing/query_builder.h"
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The dialogs are looked up by these captions, so each must equal the title its dialog carries.
constexpr const char* QUERY_CAPTION = "Build Outgoing E-Mail Query";
constexpr const char* FIELDS_CAPTION = "Additional Mail Message Fields";
constexpr const char* OPEN_CAPTION = "Open";
// How long a dialog may take to open or close after the click that asks for it.
constexpr int DIALOG_TIMEOUT_MS = 30000;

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

bool shown(HWND window)
{
    return window && IsWindow(window) && IsWindowVisible(window);
}

// A window that was destroyed and one that is merely hidden both count as closed; false means it
// was still visible after the 30 seconds.
bool closes(HWND window)
{
    return headless::waitFor([window] { return !shown(window); }, DIALOG_TIMEOUT_MS);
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
    // An exact match returns at once, wherever it stands. With items "Name" and "NAME", asking for
    // "NAME" gives 1, but "name" matches both without regard to case, so foldedCount is 2 and the
    // result is -1 rather than a guess.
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

// Connect refuses an empty field with a beep and leaves the focus there.
const char* refusedField()
{
    // With no focus, or focus on some other control, the switch falls to the default, which names
    // both fields.
    HWND focus = headless::focusWindow();
    switch (focus ? GetDlgCtrlID(focus) : 0) {
    case IDC_SMTP_SERVER:
        return "the SMTP server (--server)";
    case IDC_DSN:
        return "the data source (--dsn)";
    default:
        return "the SMTP server (--server) and the data source (--dsn)";
    }
}

bool connectEnabled(HWND mainWindow)
{
    return headless::isEnabled(GetDlgItem(mainWindow, IDOK));
}

// One mailing, played step by step on a thread that is not the window's, so each click is followed
// by a wait before the next control is read. The steps share query, the query builder's window: it
// is set once Connect has led there, and item() looks controls up in it, so the choose, fill and
// load steps may run only between that moment and the builder's closing.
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
        // Closed last, because outcome() still reads the status bar for its messages.
        headless::closeWindow(mainWindow);
        return status;
    }

private:
    HWND mainWindow;
    HWND query = nullptr;

    HWND item(int id) const { return GetDlgItem(query, id); }

    // The main window gives Connect back once it has heard of the job's end.
    void waitForTheJob()
    {
        headless::waitFor([this] { return connectEnabled(mainWindow); }, -1);
    }

    int connectAndBuild()
    {
        headless::waitForIdle();
        // Counted before the click, so that a beep from earlier in the session is not taken for a
        // refused field.
        int beeps = headless::beepCount();
        headless::click(GetDlgItem(mainWindow, IDOK));
        headless::waitForIdle();
        if (headless::beepCount() > beeps) {
            say("Connect needs %s", refusedField());
            return EXIT_ERROR_SHOWN;
        }
        // Connecting ends in the query builder, or with Connect usable again.
        headless::waitFor([this] { return shown(headless::findWindow(QUERY_CAPTION)) || connectEnabled(mainWindow); }, -1);
        // The wait ends for either of two reasons, so the window is looked up again. None here
        // means that Connect came back without a builder, and the status line then holds the
        // reason, such as a data source that could not be reached.
        query = headless::findWindow(QUERY_CAPTION);
        if (!query) {
            say("no connection: %s", headless::statusLine(statusBarHandle).c_str());
            return EXIT_ERROR_SHOWN;
        }
        headless::waitForIdle();
        // The order matters: the columns are read after the table was selected, and the first step
        // that fails stops the chain. Each step has already said why it failed, so nothing more is
        // printed here.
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
        // The builder is gone, so its handle must not be used by a later item() call.
        query = nullptr;
        return EXIT_RUN_OK;
    }

    bool chooseTable()
    {
        HWND list = item(IDC_TABLE_LIST);
        std::vector<std::string> tables = headless::viewOf(list).items;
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
        ControlView view = headless::viewOf(combo);
        int index = findItem(view.items, mailingOptions.column);
        if (index < 0) {
            say("the table '%s' lists no column '%s' (columns: %s)", mailingOptions.table, mailingOptions.column,
                listed(view.items).c_str());
            return false;
        }
        // The combo box may already stand on the wanted column, and then no selection is made.
        if (view.selection != index) {
            headless::selectComboItem(combo, index);
            headless::waitForIdle();
        }
        // Read afresh, because view still holds the state from before the selection.
        if (headless::viewOf(combo).selection != index) {
            say("the column '%s' could not be selected", mailingOptions.column);
            return false;
        }
        return true;
    }

    bool fillFields()
    {
        if (!headless::replaceText(item(IDC_SUBJECT), mailingOptions.subject) ||
            !headless::replaceText(item(IDC_RETURN_ADDRESS), mailingOptions.returnAddress)) {
            say("the subject or the return address could not be typed");
            return false;
        }
        return true;
    }

    bool loadMessage()
    {
        // Choose a file is a step of the file mode, so its radio button is switched on first
        // unless it is on already.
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
        bool typed = headless::replaceText(GetDlgItem(open, edt1), mailingMessagePath());
        if (typed)
            headless::pressKey(VK_RETURN);
        // When typing failed, the wait is skipped and the dialog stays open; abandon() finds it by
        // its caption and cancels it.
        if (!typed || !closes(open)) {
            say("the open-file dialog did not take '%s'", mailingMessagePath());
            return false;
        }
        headless::waitForIdle();
        // The dialog closing does not prove that the file was read. The radio button's text is the
        // evidence: it has to equal the path that was typed, and any other text counts as a failed
        // load.
        if (textOf(item(IDC_FILE_RADIO)) != mailingMessagePath()) {
            say("the message file '%s' could not be loaded", mailingMessagePath());
            return false;
        }
        return true;
    }

    bool fillMoreFields()
    {
        // A null pointer means that the option is absent, and with all three absent the dialog is
        // not opened. An empty string is not null: it is typed like any other text and so replaces
        // what the field held.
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
        // Once one field fails, typed stays false and the short circuit leaves the remaining
        // fields untouched. Cancel is then clicked instead of Ok, so a half-filled set is not
        // accepted.
        for (const Field& field : wanted)
            if (field.text)
                typed = typed && headless::replaceText(GetDlgItem(fields, field.id), field.text);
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
        // The open-file and additional fields dialogs are opened from the query builder, so they
        // are closed before it. Cancelling the builder makes the connection thread release both
        // connections and enable Connect again, which the wait below looks for.
        for (const char* caption : {OPEN_CAPTION, FIELDS_CAPTION, QUERY_CAPTION}) {
            HWND dialog = headless::findWindow(caption);
            if (!shown(dialog))
                continue;
            headless::click(GetDlgItem(dialog, IDCANCEL));
            closes(dialog);
        }
        // Limited in time and its result ignored: after a failure the run goes on to close the
        // main window even if Connect never comes back.
        headless::waitFor([this] { return connectEnabled(mainWindow); }, DIALOG_TIMEOUT_MS);
    }

    // What the job says of its end.
    int outcome()
    {
        // The refused addresses are written before the outcome is judged, so a job that broke off
        // part way still leaves its list. The unknown outcome is tested ahead of completed,
        // because "no message went out" would be a false claim about a message that may have been
        // delivered.
        MailOutcome job = lastMailOutcome();
        if (!writeRefusedFile(job))
            return EXIT_ERROR_SHOWN;
        if (job.outcomeUnknown) {
            say("outcome unknown: the connection ended after the whole message was sent, before the server's "
                "reply; the message may have been delivered (recipients accepted: %d, refused: %d)",
                job.accepted, job.refused);
            return EXIT_OUTCOME_UNKNOWN;
        }
        if (!job.completed) {
            // A mailing can take several transactions. If the third fails after two went through,
            // some recipients already have the message, and the text has to say so to whoever
            // thinks of repeating the run.
            if (job.transactions > 0)
                say("the message went out in %d transactions, then: %s", job.transactions,
                    headless::statusLine(statusBarHandle).c_str());
            else
                say("no message went out: %s", headless::statusLine(statusBarHandle).c_str());
            return EXIT_ERROR_SHOWN;
        }
        if (dryRunListing)
            say("dry run: %d recipients listed; nothing was sent to an SMTP server", job.accepted);
        else if (job.transactions > 1)
            say("recipients accepted by the server: %d, refused: %d, in %d transactions", job.accepted, job.refused,
                job.transactions);
        else
            say("recipients accepted by the server: %d, refused: %d", job.accepted, job.refused);
        // With 5 accepted and 2 refused the status is EXIT_SOME_REFUSED; with 7 accepted and none
        // refused it is EXIT_RUN_OK.
        return job.refused > 0 ? EXIT_SOME_REFUSED : EXIT_RUN_OK;
    }

    // Each refused address with the server's reply, one a line.
    bool writeRefusedFile(const MailOutcome& job)
    {
        if (!mailingOptions.refusedFile)
            return true;
        bool written = writeRefusedAddresses(job, mailingOptions.refusedFile);
        if (!written)
            say("the refused addresses could not be written to '%s': %s", mailingOptions.refusedFile, strerror(errno));
        return written;
    }
};

}

namespace {

const ExitStatusRow MAILING_EXIT_STATUSES[] = {
    {EXIT_RUN_OK, "(after a mailing: the server accepted it for every recipient)"},
    {EXIT_ERROR_SHOWN, "or no message went out (a connection that failed or dropped, a\n"
                       "table or column that is not there, an empty message)"},
    {EXIT_BAD_OPTIONS, "or options that make no mailing (one missing, a control\n"
                       "character, a message file that cannot be read)"},
    {EXIT_SOME_REFUSED, "the server accepted the message but refused some recipients"},
    {EXIT_OUTCOME_UNKNOWN, "the connection ended after the whole message was sent and before\n"
                           "the server's reply: the outcome is unknown, it may have been\n"
                           "delivered, so check before sending it again"},
};

// A mailing in the window ends the run as one from the command line would.
int mailingRunStatus()
{
    // Refusals count here only for a completed job, and an unknown outcome takes precedence over
    // them, as in Mailing::outcome().
    MailOutcome job = lastMailOutcome();
    if (job.outcomeUnknown)
        return EXIT_OUTCOME_UNKNOWN;
    return job.completed && job.refused > 0 ? EXIT_SOME_REFUSED : EXIT_RUN_OK;
}

}

// Filled by position, so the entries must keep the order of ProgramCommandLine's members. The row
// count is computed from the table, and a new status row needs no change here.
const ProgramCommandLine outgoingCommandLine = {
    MAILING_HELP,
    takeMailingOption,
    prepareMailing,
    mailingPrepared,
    runMailing,
    nullptr,
    mailingRunStatus,
    MAILING_EXIT_STATUSES,
    static_cast<int>(sizeof MAILING_EXIT_STATUSES / sizeof MAILING_EXIT_STATUSES[0]),
    EXIT_OUTCOME_UNKNOWN,
};

// The settings are recorded before the first click. cleanUpMailing() comes after run(), which
// reads mailingOptions and the message path up to its end. The offer of refused addresses is
// switched off before the job can end and back on once the run is over, whatever its status.
int runMailing(HWND mainWindow)
{
    recordMailingSettings();
    // The run has --refused-file for the refused addresses: nobody to ask.
    offerRefusedAddresses(false);
    Mailing mailing(mainWindow);
    int status = mailing.run();
    cleanUpMailing();
    offerRefusedAddresses(true);
    return status;
}
