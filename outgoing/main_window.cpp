#include "outgoing/main_window.h"

#include "common/report.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "outgoing/connection_thread.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"
#include "platform/ui/ui.h"

namespace {

const int CONNECT_CONTROLS[] = {IDOK, IDC_SMTP_SERVER, IDC_DSN, IDC_DS_USER_ID, IDC_DS_PASSWORD};

// An empty required field: everything usable again, a beep, the focus there.
void refuseEmptyField(HWND window, int field)
{
    enableConnectControls(window, true);
    MessageBeep(MB_OK);
    SetFocus(GetDlgItem(window, field));
}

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

    mailJobHandedOver = 0;
    // Shown before the thread starts, which shows the next step's text.
    showStatus("Connecting to database...");
    if (!startWorker(startConnectionsThread, "startConnectionsThread"))
        enableConnectControls(window, true);
}

}

void enableConnectControls(HWND window, bool enable)
{
    for (int id : CONNECT_CONTROLS)
        EnableWindow(GetDlgItem(window, id), enable ? TRUE : FALSE);
}

bool outgoingWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT* result)
{
    *result = 0;
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        connect(window);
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
        enableConnectControls(window, true);
        return true;
    }
    return false;
}
