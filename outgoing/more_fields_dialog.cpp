/*
 * Fills and reads the dialog for the date, the sender's name and the recipient group. Opening
 * writes a fresh date into outgoingQuery at once, while the name and the group change here only
 * when OK copies the fields back. The sender's name belongs to the stored settings, the date and
 * the group to the query of the next mailing.
 */
#include "outgoing/more_fields_dialog.h"

#include "common/app_frame.h"
#include "platform/ui/ui.h"

namespace {

void openFields(HWND dialog)
{
    // The time of opening replaces any earlier date, whatever the user then does.
    formatDefaultDate(outgoingQuery.dateText);
    SendDlgItemMessage(dialog, IDC_DATE_FIELD, EM_LIMITTEXT, DATE_FIELD_LIMIT, 0);
    SetDlgItemText(dialog, IDC_DATE_FIELD, outgoingQuery.dateText);
    SendDlgItemMessage(dialog, IDC_SENDERS_NAME_FIELD, EM_LIMITTEXT, SENDERS_NAME_FIELD_LIMIT, 0);
    SendDlgItemMessage(dialog, IDC_RECIPIENT_GROUP_FIELD, EM_LIMITTEXT, RECIPIENT_GROUP_FIELD_LIMIT, 0);
    SetDlgItemText(dialog, IDC_SENDERS_NAME_FIELD, sendersName);
}

// An untouched group field is empty and replaces the group of an earlier OK. Text longer than its
// holder is cut to the capacity less one.
void storeFields(HWND dialog)
{
    GetDlgItemText(dialog, IDC_DATE_FIELD, outgoingQuery.dateText, DATE_TEXT_CAPACITY);
    GetDlgItemText(dialog, IDC_SENDERS_NAME_FIELD, sendersName, SENDERS_NAME_CAPACITY);
    GetDlgItemText(dialog, IDC_RECIPIENT_GROUP_FIELD, outgoingQuery.recipientGroup, RECIPIENT_GROUP_CAPACITY);
}

}

extern "C" INT_PTR MoreInfoProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        openFields(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            storeFields(dialog);
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
        return lightGreyColours(message, wParam);
    default:
        return FALSE;
    }
}
