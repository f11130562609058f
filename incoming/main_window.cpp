/*
 * Carries a mailbox check through the main window, from Start to the return of the controls. An
 * IDOK command makes start copy the fields into the process-wide settings, disable them, arm the
 * timer if AutoCheck is ticked and launch the worker; WM_CHECK_ENDED then runs checkEnded, which
 * gives the controls back unless AutoCheck is still ticked. A timer tick that finds no check
 * running posts the same IDOK command, marked as not coming from the user. processRunning and
 * stopRequested decide whether a tick or a click on the box is acted on.
 */
#include "incoming/main_window.h"

#include "common/report.h"
#include "common/test_hooks.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "incoming/check_mail_thread.h"
#include "incoming/incoming_settings.h"
#include "incoming/incoming_window.h"
#include "platform/ui/ui.h"

#include <cstdlib>
#include <cstring>
#include <string>

int timerSet = 0;
int hasFocus = 0;
char intervalText[INTERVAL_TEXT_CAPACITY + 1];

namespace {

constexpr UINT MILLISECONDS_PER_MINUTE = 60000;
UINT minuteMilliseconds()
{
    return autoCheckMinuteForTests() ? autoCheckMinuteForTests() : MILLISECONDS_PER_MINUTE;
}

// The setting fields and the disposition boxes, which no check may see change.
constexpr int CHECK_INPUTS[] = {IDC_POP_SERVER,  IDC_POP_USER_ID,           IDC_POP_PASSWORD,
                                IDC_DSN,         IDC_DS_USER_ID,            IDC_DS_PASSWORD,
                                IDC_DELETE_OTHER_MESSAGES, IDC_DELETE_PROCESSED_MESSAGES};

void enable(HWND window, int id, bool on)
{
    EnableWindow(GetDlgItem(window, id), on ? TRUE : FALSE);
}

void enableCheckInputs(HWND window, bool on)
{
    for (int id : CHECK_INPUTS)
        enable(window, id, on);
}

void enableInterval(HWND window, bool on)
{
    enable(window, IDC_INTERVAL_LABEL, on);
    enable(window, IDC_INTERVAL, on);
}

bool autoCheckTicked(HWND window)
{
    return IsDlgButtonChecked(window, IDC_AUTO_CHECK) == BST_CHECKED;
}

// A refused Start: a beep, the focus on the field, Start given back, and why
// on the status line, since a beep alone does not say which field it wants.
void refuseStart(HWND window, int id, const std::string& why)
{
    MessageBeep(MB_OK);
    SetFocus(GetDlgItem(window, id));
    // start disables the button before it validates, so a refusal must enable it again or the user
    // could not retry.
    enable(window, IDOK, true);
    showStatus((START_REFUSED + why).c_str());
}

// Reads a field into its setting; an empty one refuses Start.
bool readRequired(HWND window, int id, char* setting, int capacity)
{
    GetDlgItemText(window, id, setting, capacity);
    if (setting[0] != '\0')
        return true;
    refuseStart(window, id, std::string("the ") + requiredField(id).name + " field is empty.");
    return false;
}

// The interval as typed, when it is a whole number of minutes from 1 to
// 999: anything else would arm the shortest timer and check without pause.
bool intervalMinutes(long* minutes)
{
    size_t length = strlen(intervalText);
    // strtol would take a sign or leading blanks, so only digits are let through: " 5" and "+5"
    // are refused, "005" counts as 5, and "0" fails the range test below. Three digits cannot
    // overflow a long.
    if (length == 0 || strspn(intervalText, "0123456789") != length)
        return false;
    *minutes = strtol(intervalText, nullptr, 10);
    return *minutes >= 1 && *minutes <= MAX_INTERVAL_MINUTES;
}

// Step 9 on: the worker, or the way back to idle when there is none.
void startCheck(HWND window)
{
    // On success the controls stay disabled until checkEnded runs.
    if (startWorker(checkMailThread, nullptr))
        return;
    enable(window, IDOK, true);
    enable(window, IDC_AUTO_CHECK, true);
    enableCheckInputs(window, true);
    enableInterval(window, autoCheckTicked(window));
}

void start(HWND window, bool byUser)
{
    // The program is ending: no check starts after the one it waits for.
    if (stopRequested)
        return;
    enable(window, IDOK, false);
    // The chain stops at the first empty field, so the user gets one beep and one reason, and the
    // fields after it are not read.
    if (!readRequired(window, IDC_POP_SERVER, popServerName, sizeof popServerName) ||
        !readRequired(window, IDC_POP_USER_ID, popServerUserId, sizeof popServerUserId) ||
        !readRequired(window, IDC_POP_PASSWORD, popServerPassword, sizeof popServerPassword) ||
        !readRequired(window, IDC_DSN, dsn, sizeof dsn))
        return;
    GetDlgItemText(window, IDC_DS_USER_ID, dsUserId, sizeof dsUserId);
    GetDlgItemText(window, IDC_DS_PASSWORD, dsPassword, sizeof dsPassword);
    GetDlgItemText(window, IDC_INTERVAL, intervalText, INTERVAL_TEXT_CAPACITY + 1);

    bool autoCheck = autoCheckTicked(window);
    long minutes = 0;
    if (autoCheck && !intervalMinutes(&minutes)) {
        refuseStart(window, IDC_INTERVAL, INTERVAL_REFUSED_STATUS + strlen(START_REFUSED));
        return;
    }

    // A single check locks the box until checkEnded. With AutoCheck ticked it stays usable, so the
    // user can untick it during a check to end the series.
    if (byUser && !autoCheck)
        enable(window, IDC_AUTO_CHECK, false);
    enable(window, IDC_INTERVAL, false);
    enableCheckInputs(window, false);

    // Only a user's Start arms the timer; a tick keeps the running one and its period. An interval
    // of "15" gives 15 * 60000 = 900,000 ms, and the largest, 999 minutes, gives 59,940,000, which
    // a UINT holds.
    if (byUser && autoCheck) {
        if (timerSet && !KillTimer(window, AUTO_CHECK_TIMER_ID)) {
            showStatus("Cant kill current timer.");
            trace("Cant kill current timer.\n");
            return;
        }
        UINT period = static_cast<UINT>(minutes) * minuteMilliseconds();
        timerSet = SetTimer(window, AUTO_CHECK_TIMER_ID, period, nullptr) != 0;
        if (!timerSet) {
            showStatus("Unable to set timer.");
            return;
        }
        showStatus("Timer set.");
    }
    startCheck(window);
}

void tick(HWND window)
{
    trace("Got a WM_TIMER...\n");
    // A tick during a check is dropped, not kept for later: the next chance comes one period after
    // it.
    if (processRunning || stopRequested)
        return;
    trace("Posting a WM_COMMAND...\n");
    // Disabled before posting, so no click can slip in ahead of the queued command.
    enable(window, IDOK, false);
    PostMessage(window, WM_COMMAND, IDOK, 0);
}

void autoCheckChanged(HWND window)
{
    if (!autoCheckTicked(window)) {
        if (timerSet) {
            if (!KillTimer(window, AUTO_CHECK_TIMER_ID)) {
                showStatus("Unable to kill timer.");
                trace("1:Unable to kill timer.\n");
                return;
            }
            timerSet = 0;
            trace("1:Killed timer\n");
        }
        enableInterval(window, false);
    } else {
        enableInterval(window, true);
    }
    enable(window, IDOK, true);
    enable(window, IDC_AUTO_CHECK, true);
    enableCheckInputs(window, true);
}

void checkEnded(HWND window, WPARAM wParam)
{
    trace("Got WM_USER+2 with WPARAM of %d\n", static_cast<int>(wParam));
    // The box is read as it stands now: one unticked during the check ends the series here, while
    // a ticked one leaves the timer armed and the controls locked for the next tick.
    if (!processRunning && !autoCheckTicked(window)) {
        if (timerSet) {
            if (!KillTimer(window, AUTO_CHECK_TIMER_ID)) {
                showStatus("Unable to kill timer.");
                trace("0:Unable to kill timer.\n");
                return;
            }
            timerSet = 0;
            trace("0:Killed timer\n");
        }
        enable(window, IDOK, true);
        enable(window, IDC_AUTO_CHECK, true);
        enableInterval(window, false);
        enableCheckInputs(window, true);
    }
    if (hasFocus) {
        // Start may have disabled the control that had the focus, so the keyboard goes to the
        // first control that can take it.
        if (HWND first = GetNextDlgTabItem(window, nullptr, FALSE))
            SetFocus(first);
    }
    showStatus("Process Complete.");
}

}

// An id without an entry gets a placeholder, so callers can use the name unchecked; filledBy may
// be null.
const RequiredField& requiredField(int id)
{
    static const RequiredField fields[] = {
        {IDC_POP_SERVER, "POP3 Server", "--server"},
        {IDC_POP_USER_ID, "POP3 User Id", "--user"},
        {IDC_POP_PASSWORD, "POP3 Password", "ROWCASTER_POP3_PASSWORD"},
        {IDC_DSN, "Data Source Name", "--dsn"},
        {IDC_INTERVAL, "Interval", "--auto-check"},
    };
    for (const RequiredField& field : fields)
        if (field.id == id)
            return field;
    static const RequiredField unknown = {0, "a required field", nullptr};
    return unknown;
}

// A nonzero result does not mean the timer is armed: Start reads the interval field with AutoCheck
// off too.
unsigned autoCheckPeriodMs()
{
    long minutes = 0;
    return intervalMinutes(&minutes) ? static_cast<unsigned>(minutes) * minuteMilliseconds() : 0;
}

bool incomingMainWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    switch (message) {
    case WM_CHECK_ENDED:
        checkEnded(window, wParam);
        return true;
    case WM_TIMER:
        if (wParam != AUTO_CHECK_TIMER_ID)
            return false;
        tick(window);
        return true;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // A button click carries the button's handle in lParam, while tick posts 0.
            start(window, lParam != 0);
            return true;
        }
        if (LOWORD(wParam) == IDC_AUTO_CHECK && HIWORD(wParam) == BN_CLICKED) {
            // During a check the box keeps its new tick, which counts when the check ends.
            if (!processRunning)
                autoCheckChanged(window);
            return true;
        }
        return false;
    case WM_SETFOCUS:
        hasFocus = 1;
        return false;
    case WM_KILLFOCUS:
        // Focus passing to a child control still counts as this window's.
        hasFocus = IsChild(window, reinterpret_cast<HWND>(wParam)) ? 1 : 0;
        return false;
    default:
        return false;
    }
}
