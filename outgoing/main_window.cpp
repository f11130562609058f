/*
 * Reacts to the main window's commands and to the messages that report the end of background work.
 * Connect locks its controls, copies the four fields into the shared settings strings and starts a
 * worker thread. The controls come back on one of several paths: an empty required field, a thread
 * that did not start, connections that ended without a mail job, or the end of the job. After a
 * job with refused recipients the user may save their addresses to a file.
 */
#include "outgoing/main_window.h"

#include "common/report.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "outgoing/connection_thread.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/mailing_options_dialog.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"
#include "platform/ui/ui.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int CONNECT_CONTROLS[] = {IDOK, IDC_SMTP_SERVER, IDC_DSN, IDC_DS_USER_ID, IDC_DS_PASSWORD};

// Set by the command-line run's thread, read by the window's.
std::atomic<bool> refusedAddressesOffered{true};

// An empty required field: everything usable again, a beep, the focus there.
void refuseEmptyField(HWND window, int field)
{
    // Enabling comes first because a disabled control cannot take the focus.
    enableConnectControls(window, true);
    MessageBeep(MB_OK);
    SetFocus(GetDlgItem(window, field));
}

// Each early return goes through refuseEmptyField, so the controls do not stay disabled when no
// thread was started. Only the server and the data source are required; an empty user id or
// password is kept as it is.
void connect(HWND window)
{
    enableConnectControls(window, false);
    GetDlgItemText(window, IDC_SMTP_SERVER, smtpServerName, SMTP_SERVER_NAME_CAPACITY);
    if (!smtpServerName[0]) {
        refuseEmptyField(window, IDC_SMTP_SERVER);
        return;
    }
    GetDlgItemText(window, IDC_DSN, dsn, DSN_CAPACITY);
    if (!dsn[0]) {
        refuseEmptyField(window, IDC_DSN);
        return;
    }
    GetDlgItemText(window, IDC_DS_USER_ID, dsUserId, DS_USER_ID_CAPACITY);
    GetDlgItemText(window, IDC_DS_PASSWORD, dsPassword, DS_PASSWORD_CAPACITY);

    // Cleared before the thread exists: WM_CONNECTIONS_ENDED tests this flag, and one left set by
    // an earlier mailing would keep the controls disabled.
    mailJobHandedOver = 0;
    // Shown before the thread starts, which shows the next step's text.
    showStatus("Connecting to database...");
    if (!startWorker(startConnectionsThread, "startConnectionsThread"))
        enableConnectControls(window, true);
}

// After a mailing with refusals: asks, and on Yes writes the file
// --refused-file writes, wherever the user chooses.
void saveRefusedAddresses(HWND window)
{
    MailOutcome job = lastMailOutcome();
    if (job.refusedAddresses.empty())
        return;
    char question[128];
    int count = static_cast<int>(job.refusedAddresses.size());
    snprintf(question, sizeof question, "%s", REFUSED_QUESTION_ONE);
    // One refused address keeps the singular text; with 3 this second snprintf overwrites it with
    // "3 recipients were refused." and the plural question.
    if (count > 1)
        snprintf(question, sizeof question, REFUSED_QUESTION, count);
    if (MessageBox(window, question, REFUSED_QUESTION_TITLE, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s", REFUSED_DEFAULT_FILE);
    OPENFILENAME request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = window;
    request.lpstrFilter = "Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0\0";
    request.nFilterIndex = 1;
    // The buffer serves both ways: it offers the default name and comes back with the chosen path.
    request.lpstrFile = path;
    request.nMaxFile = sizeof path;
    request.lpstrTitle = REFUSED_SAVE_CAPTION;
    request.lpstrDefExt = "txt";
    request.Flags = OFN_LONGNAMES | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    if (!GetSaveFileName(&request))
        return;
    if (!writeRefusedAddresses(job, path)) {
        std::string text = std::string("The refused addresses could not be written to \"") + path + "\":\n" +
                           strerror(errno);
        MessageBox(window, text.c_str(), REFUSED_SAVE_CAPTION, MB_OK | MB_ICONERROR);
    }
}

}

void offerRefusedAddresses(bool offer)
{
    refusedAddressesOffered = offer;
}

void enableConnectControls(HWND window, bool enable)
{
    for (int id : CONNECT_CONTROLS)
        EnableWindow(GetDlgItem(window, id), enable ? TRUE : FALSE);
}

// False leaves the message to the caller; the handled ones answer 0 in *result.
bool outgoingWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT* result)
{
    *result = 0;
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        connect(window);
        return true;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDM_MAILING_OPTIONS) {
        DialogBox(instanceHandle, MAILING_OPTIONS_DIALOG, window, MailingOptionsProc);
        return true;
    }
    if (message == WM_MENUSELECT && LOWORD(wParam) == IDM_MAILING_OPTIONS) {
        showStatus(MAILING_OPTIONS_HELP);
        return true;
    }
    if (message == WM_CONNECTIONS_ENDED) {
        // A job holding the connections gives the controls back when it ends.
        if (!smtpConnected && !mailJobHandedOver)
            enableConnectControls(window, true);
        return true;
    }
    if (message == WM_MAIL_JOB_ENDED) {
        trace("Received mail-thread-completed message\n");
        // The controls come back before the question, so they are usable whatever the user answers
        // and also when the save fails.
        enableConnectControls(window, true);
        // A program that is ending (the user chose Exit during the mailing) asks nothing more.
        if (refusedAddressesOffered && !stopRequested)
            saveRefusedAddresses(window);
        return true;
    }
    return false;
}
