/*
 * Runs the dialog that edits the mail server security record. Opening it copies the record's texts
 * into the controls and keeps the program's description with the window, where the other helpers
 * find it again. While it is open, a new choice of security or protocol refreshes the default port
 * shown. The checks read the controls and leave the record alone; only storing writes to it, so
 * until then the rest of the program sees the old settings.
 */
#include "common/mail_security_dialog.h"

#include "common/mail_security.h"
#include "common/report.h"
#include "common/server_connection.h"
#include "platform/ui/ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The drop-down lists hold their choices in the order of the enumerations.
const char* const securityLabels[] = {"None", "STARTTLS", "TLS"};
// The first entry is null because the classic label differs between programs; open() fills it in a
// copy. Code that indexes this table directly must not do so with Classic.
const char* const methodLabels[] = {nullptr,  "Automatic", "PLAIN",   "LOGIN",
                                    "CRAM-MD5", "SCRAM-SHA-256", "XOAUTH2", "OAUTHBEARER"};

// Ties a control to its help line for explain(); a control without a row leaves the status line as
// it is.
struct FieldHelp {
    int id;
    const char* text;
};

// The port's own help depends on the chosen security, see portHelp().
const FieldHelp fieldHelp[] = {
    {IDC_CONNECTION_SECURITY, "None: plain text; STARTTLS: TLS after the greeting; TLS: TLS from the start"},
    {IDC_CA_FILE, "A file of CA certificates that verify the server; empty: the system's"},
    {IDC_SIGN_ON_METHOD, "How to sign on; Automatic: the strongest mechanism the server offers"},
    {IDC_TOKEN_COMMAND, "A command whose first output line is the OAuth 2 access token"},
    {IDC_SIGN_ON_USER, "The SMTP user id, for the password and OAuth 2 mechanisms"},
    {IDC_SIGN_ON_PASSWORD, "The SMTP password (it will not display)"},
    {IDC_MAIL_PROTOCOL, "The protocol the mailbox is read with; it sets the default ports"},
    {IDOK, "Keep these settings; Save configuration stores them"},
    {IDCANCEL, "Leave the settings as they were"},
};

// Valid only after open() has put the pointer there. The window keeps just the address, so the
// FrameProgram must outlive the dialog.
const FrameProgram* programOf(HWND dialog)
{
    return reinterpret_cast<const FrameProgram*>(GetWindowLongPtr(dialog, DWLP_USER));
}

// CB_GETCURSEL answers with a negative value when nothing is selected. That becomes 0, the first
// entry: None, the classic sign-on or the first protocol.
int chosen(HWND dialog, int id)
{
    LRESULT index = SendDlgItemMessage(dialog, id, CB_GETCURSEL, 0, 0);
    return index < 0 ? 0 : static_cast<int>(index);
}

// The cast holds only while securityLabels follows the order of ConnectionSecurity; index 2, for
// example, is Tls in both.
ConnectionSecurity chosenSecurity(HWND dialog)
{
    return static_cast<ConnectionSecurity>(chosen(dialog, IDC_CONNECTION_SECURITY));
}

SignOnMethod chosenMethod(HWND dialog)
{
    return static_cast<SignOnMethod>(chosen(dialog, IDC_SIGN_ON_METHOD));
}

// The port an empty field stands for under the chosen protocol and security.
int defaultPort(HWND dialog)
{
    const FrameProgram& program = *programOf(dialog);
    const MailProtocolChoice* protocols = program.mailSecurity->protocols;
    // With a protocol choice the ports come from the protocol selected in the list, which may not
    // be stored yet; otherwise from the program's one server.
    const ServerConnectionRules& server =
        protocols ? *protocols->servers[chosen(dialog, IDC_MAIL_PROTOCOL)] : *program.mailServer;
    // An implicitTlsPort of 0 means there is none, and the ordinary default port is used even
    // under TLS.
    if (chosenSecurity(dialog) == ConnectionSecurity::Tls && server.implicitTlsPort)
        return server.implicitTlsPort;
    return server.defaultPort;
}

// Built anew on each call, since the default in it follows the current selections.
std::string portHelp(HWND dialog)
{
    return "The server's port, 1 to 65535; empty: the default, " + std::to_string(defaultPort(dialog));
}

void showDefaultPort(HWND dialog)
{
    std::string text = "Empty: " + std::to_string(defaultPort(dialog));
    SetDlgItemText(dialog, IDC_DEFAULT_PORT, text.c_str());
}

void explain(HWND dialog, int id)
{
    if (id == IDC_SERVER_PORT) {
        showStatus(portHelp(dialog).c_str());
        return;
    }
    for (const FieldHelp& help : fieldHelp)
        if (help.id == id)
            showStatus(help.text);
}

// The capacity counts the terminator, so the port field with its capacity of 6 takes five
// characters.
void fillEdit(HWND dialog, int id, const char* text, int capacity)
{
    // What is typed is what is stored: the terminator takes the last byte.
    SendDlgItemMessage(dialog, id, EM_LIMITTEXT, static_cast<WPARAM>(capacity - 1), 0);
    SetDlgItemText(dialog, id, text);
}

// The selection is set after the strings are added, because the index has to name an existing
// entry.
void fillList(HWND dialog, int id, const char* const* labels, int count, int current)
{
    for (int i = 0; i < count; ++i)
        SendDlgItemMessage(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(labels[i]));
    SendDlgItemMessage(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(current), 0);
}

void open(HWND dialog, const FrameProgram& program)
{
    // This comes first: showDefaultPort() below reaches the program through programOf().
    SetWindowLongPtr(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&program));
    const MailSecurityRules& rules = *program.mailSecurity;
    fillEdit(dialog, IDC_SERVER_PORT, serverPort, SERVER_PORT_CAPACITY);
    fillList(dialog, IDC_CONNECTION_SECURITY, securityLabels, 3, static_cast<int>(currentConnectionSecurity()));
    fillEdit(dialog, IDC_CA_FILE, caFile, CA_FILE_CAPACITY);
    // A local copy takes the program's own label, so the shared table stays constant. Its size and
    // the count passed to fillList() must grow with SignOnMethod.
    const char* methods[8];
    std::copy(std::begin(methodLabels), std::end(methodLabels), methods);
    methods[0] = rules.classicMethodLabel;
    fillList(dialog, IDC_SIGN_ON_METHOD, methods, 8, static_cast<int>(currentSignOnMethod()));
    fillEdit(dialog, IDC_TOKEN_COMMAND, oauthTokenCommand, TOKEN_COMMAND_CAPACITY);
    if (rules.ownCredentials) {
        fillEdit(dialog, IDC_SIGN_ON_USER, signOnUser, SIGN_ON_USER_CAPACITY);
        fillEdit(dialog, IDC_SIGN_ON_PASSWORD, signOnPassword, SIGN_ON_PASSWORD_CAPACITY);
    }
    if (const MailProtocolChoice* protocols = rules.protocols)
        fillList(dialog, IDC_MAIL_PROTOCOL, protocols->labels, protocols->count, protocols->current());
    // Last, because it reads the selections just made in the security and protocol lists.
    showDefaultPort(dialog);
}

// Reads with the capacity of the record's own buffer, so refusedField() judges the same text that
// store() would keep.
std::string fieldText(HWND dialog, int id, int capacity)
{
    std::vector<char> text(static_cast<size_t>(capacity));
    GetDlgItemText(dialog, id, text.data(), capacity);
    std::string result = text.data();
    explicit_bzero(text.data(), text.size());
    return result;
}

// The first field OK refuses, with what it takes; 0 when every field fits.
int refusedField(HWND dialog, std::string* why)
{
    const MailSecurityRules& rules = *programOf(dialog)->mailSecurity;
    std::string port = fieldText(dialog, IDC_SERVER_PORT, SERVER_PORT_CAPACITY);
    int number = 0;
    // An empty port is fine and means the default; "0" or "70000" is refused.
    if (!port.empty() && !parseServerPort(port.c_str(), &number)) {
        *why = "The port is a number from 1 to 65535, or empty for " + std::to_string(defaultPort(dialog)) + ".";
        return IDC_SERVER_PORT;
    }
    std::string caPath = fieldText(dialog, IDC_CA_FILE, CA_FILE_CAPACITY);
    // Only a path that was typed is tried; an empty one stands for the system's certificates.
    if (!caPath.empty()) {
        std::string problem = caFileProblem(caPath.c_str());
        if (!problem.empty()) {
            *why = "The CA file cannot be read (" + problem + "); leave it empty for the system's certificates.";
            return IDC_CA_FILE;
        }
    }
    SignOnMethod method = chosenMethod(dialog);
    // Indexing methodLabels is safe from the null entry here and below, as neither group of
    // methods includes Classic.
    if (signOnUsesToken(method) && fieldText(dialog, IDC_TOKEN_COMMAND, TOKEN_COMMAND_CAPACITY).empty()) {
        *why = std::string(methodLabels[static_cast<int>(method)]) + " needs an OAuth token command.";
        return IDC_TOKEN_COMMAND;
    }
    // A program without credentials of its own signs on with its mailbox user id, so there is no
    // SMTP user id to ask for.
    if (rules.ownCredentials && signOnUsesPassword(method) &&
        fieldText(dialog, IDC_SIGN_ON_USER, SIGN_ON_USER_CAPACITY).empty()) {
        *why = std::string(methodLabels[static_cast<int>(method)]) + " needs an SMTP user id.";
        return IDC_SIGN_ON_USER;
    }
    return 0;
}

// Writes straight into the process-wide record and checks nothing itself, so refusedField() has to
// have passed first.
void store(HWND dialog)
{
    const MailSecurityRules& rules = *programOf(dialog)->mailSecurity;
    GetDlgItemText(dialog, IDC_SERVER_PORT, serverPort, SERVER_PORT_CAPACITY);
    // "STARTTLS" with its terminator fills the nine bytes exactly; a longer name would be cut and
    // no longer parse.
    snprintf(connectionSecurity, sizeof connectionSecurity, "%s", connectionSecurityName(chosenSecurity(dialog)));
    GetDlgItemText(dialog, IDC_CA_FILE, caFile, CA_FILE_CAPACITY);
    // The classic choice is stored under the program's own word, "user" or "none", not under the
    // label the list shows.
    snprintf(signOnMethod, sizeof signOnMethod, "%s", signOnMethodName(chosenMethod(dialog), rules.classicMethodName));
    GetDlgItemText(dialog, IDC_TOKEN_COMMAND, oauthTokenCommand, TOKEN_COMMAND_CAPACITY);
    if (rules.ownCredentials) {
        GetDlgItemText(dialog, IDC_SIGN_ON_USER, signOnUser, SIGN_ON_USER_CAPACITY);
        GetDlgItemText(dialog, IDC_SIGN_ON_PASSWORD, signOnPassword, SIGN_ON_PASSWORD_CAPACITY);
    }
    if (rules.protocols)
        rules.protocols->store(chosen(dialog, IDC_MAIL_PROTOCOL));
}

}

// The creator must pass the FrameProgram as the dialog's init parameter, with mailSecurity set,
// since open() dereferences both without a check.
extern "C" INT_PTR MailSecurityProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        open(dialog, *reinterpret_cast<const FrameProgram*>(lParam));
        return TRUE;
    case WM_COMMAND:
        // These two lists are the only inputs of defaultPort(), so no other control needs the
        // refresh.
        if ((LOWORD(wParam) == IDC_CONNECTION_SECURITY || LOWORD(wParam) == IDC_MAIL_PROTOCOL) &&
            HIWORD(wParam) == CBN_SELCHANGE) {
            showDefaultPort(dialog);
            return TRUE;
        }
        // Every other command goes to the shared handler, which gets this dialog's help, check and
        // store steps as callbacks.
        return settingsDialogCommand(dialog, wParam, {explain, refusedField, store}) ? TRUE : FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG:
        return lightGreyColours(message, wParam);
    default:
        return FALSE;
    }
}
