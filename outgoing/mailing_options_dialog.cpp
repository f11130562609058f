/*
 * Edits two mailing settings, the recipient limit and the message format, in one modal dialog.
 * Opening shows the values in force, which the command line may have set, rather than the stored
 * text. On OK both values go to two places: the strings that Save configuration stores, and the
 * run's own values, which take precedence over them. The message procedure leaves the buttons and
 * the focus help to settingsDialogCommand, which works through three callbacks.
 */
#include "outgoing/mailing_options_dialog.h"

#include "common/app_frame.h"
#include "common/report.h"
#include "outgoing/outgoing_settings.h"
#include "platform/ui/ui.h"

#include <cstdio>
#include <string>

namespace {

// In the order of MessageFormat.
const char* const formatLabels[] = {"Classic", "Internet"};

struct ControlHelp {
    int id;
    const char* text;
};

const ControlHelp controlHelp[] = {
    {IDC_RECIPIENT_LIMIT, "The most recipients one message goes to before the next begins; empty or 0: no limit"},
    {IDC_MESSAGE_FORMAT, "Classic: the program's own layout; Internet: RFC 5322 with MIME, for mail that leaves "
                         "your network"},
    {IDOK, "Keep these settings; Save configuration stores them"},
    {IDCANCEL, "Leave the settings as they were"},
};

void explain(HWND, int id)
{
    for (const ControlHelp& help : controlHelp)
        if (help.id == id)
            showStatus(help.text);
}

void open(HWND dialog)
{
    // What is typed is what is stored: the terminator takes the last byte.
    SendDlgItemMessage(dialog, IDC_RECIPIENT_LIMIT, EM_LIMITTEXT, RECIPIENT_LIMIT_CAPACITY - 1, 0);
    // A limit of 0 is shown as an empty field, which typedLimit reads back as 0.
    int limit = currentRecipientLimit();
    SetDlgItemText(dialog, IDC_RECIPIENT_LIMIT, limit > 0 ? std::to_string(limit).c_str() : "");
    for (const char* label : formatLabels)
        SendDlgItemMessage(dialog, IDC_MESSAGE_FORMAT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
    SendDlgItemMessage(dialog, IDC_MESSAGE_FORMAT, CB_SETCURSEL, static_cast<WPARAM>(currentMessageFormat()), 0);
}

// The limit typed: empty is no limit, 0; -1 when it is not one the field takes.
int typedLimit(HWND dialog)
{
    char text[RECIPIENT_LIMIT_CAPACITY];
    GetDlgItemText(dialog, IDC_RECIPIENT_LIMIT, text, RECIPIENT_LIMIT_CAPACITY);
    int limit = 0;
    if (!text[0])
        return 0;
    // With eight bytes of text at most seven digits arrive: "250" gives 250, while "12a" does not
    // parse and "100001" is above the maximum, so both of these give -1.
    return parseRecipientLimit(text, &limit) && limit <= RECIPIENT_LIMIT_MAXIMUM ? limit : -1;
}

int refusedControl(HWND dialog, std::string* why)
{
    if (typedLimit(dialog) >= 0)
        return 0;
    *why = "Recipients per message is a number from 0 to " + std::to_string(RECIPIENT_LIMIT_MAXIMUM) +
           "; empty or 0: no limit.";
    return IDC_RECIPIENT_LIMIT;
}

// Needs a limit that refusedControl accepts: -1 passed to setRecipientLimitForRun would mean that
// no limit is set for the run.
void store(HWND dialog)
{
    GetDlgItemText(dialog, IDC_RECIPIENT_LIMIT, recipientLimitText, RECIPIENT_LIMIT_CAPACITY);
    // Without a selection the index is CB_ERR, which falls to Classic. The position in the list
    // has to match the enum value, 1 for Internet.
    LRESULT index = SendDlgItemMessage(dialog, IDC_MESSAGE_FORMAT, CB_GETCURSEL, 0, 0);
    auto format = index == 1 ? MessageFormat::Internet : MessageFormat::Classic;
    snprintf(messageFormatText, sizeof messageFormatText, "%s", formatLabels[static_cast<int>(format)]);
    // What the dialog kept is what this run uses, whatever the command line said.
    setRecipientLimitForRun(typedLimit(dialog));
    setMessageFormatForRun(format);
}

}

INT_PTR MailingOptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        open(dialog);
        return TRUE;
    case WM_COMMAND:
        return settingsDialogCommand(dialog, wParam, {explain, refusedControl, store}) ? TRUE : FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
        return lightGreyColours(message, wParam);
    default:
        return FALSE;
    }
}
