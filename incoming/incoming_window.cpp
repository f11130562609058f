/*
 * Describes the incoming program to the shared frame in one constant record: its name, settings
 * table, field ids, texts and callbacks. main hands that record to runFromCommandLine, and the
 * callbacks lead back to the window and check code. The protocol choice nested in the mail
 * security rules works on the same mailProtocol text that mailbox_settings.cpp interprets.
 */
#include "incoming/incoming_window.h"

#include "common/mail_security.h"
#include "common/trace.h"
#include "incoming/check_mail_thread.h"
#include "incoming/imap_session.h"
#include "incoming/incoming_settings.h"
#include "incoming/mailbox_settings.h"
#include "incoming/main_window.h"
#include "incoming/pop3_session.h"
#include "platform/ui/ui.h"

#include <cstdio>

namespace {

// Each field takes as many characters as its setting has bytes. WM_USER+1 is
// the window's first message after its creation, when the processor is bound.
void prepareSettingFields(HWND window, WPARAM wParam)
{
    trace("Got WM_USER+1 with WPARAM of %d\n", static_cast<int>(wParam));
    bindProcessorToWindow(window);
    SendDlgItemMessage(window, IDC_POP_SERVER, EM_LIMITTEXT, POP_SERVER_NAME_CAPACITY, 0);
    SendDlgItemMessage(window, IDC_POP_USER_ID, EM_LIMITTEXT, POP_SERVER_USER_ID_CAPACITY, 0);
    SendDlgItemMessage(window, IDC_POP_PASSWORD, EM_LIMITTEXT, POP_SERVER_PASSWORD_CAPACITY, 0);
    SendDlgItemMessage(window, IDC_DSN, EM_LIMITTEXT, DSN_CAPACITY, 0);
    SendDlgItemMessage(window, IDC_DS_USER_ID, EM_LIMITTEXT, DS_USER_ID_CAPACITY, 0);
    SendDlgItemMessage(window, IDC_DS_PASSWORD, EM_LIMITTEXT, DS_PASSWORD_CAPACITY, 0);
    // Here the limit is the exact number of characters kept: intervalText has one byte more than
    // this capacity, so "999" and its terminator both fit.
    SendDlgItemMessage(window, IDC_INTERVAL, EM_LIMITTEXT, INTERVAL_TEXT_CAPACITY, 0);
}

// The mailbox is read over POP3 or IMAP, in the order of MailProtocol.
const char* const protocolLabels[] = {"POP3", "IMAP"};
// The MailProtocol value is the index into both arrays: 0 is POP3 with pop3Connection, 1 is IMAP
// with imapConnection. A new protocol needs its entry at the same position in each, and a higher
// count below.
const ServerConnectionRules* const protocolServers[] = {&pop3Connection, &imapConnection};

const MailProtocolChoice protocolChoice = {
    .labels = protocolLabels,
    .servers = protocolServers,
    .count = 2,
    .current = [] { return static_cast<int>(currentMailProtocol()); },
    .store = [](int choice) {
        // Four letters and the terminator fill the five bytes exactly. A longer name would be cut
        // here, and currentMailProtocol would then read the cut text as unknown, meaning POP3.
        snprintf(mailProtocol, sizeof mailProtocol, "%s", mailProtocolName(static_cast<MailProtocol>(choice)));
    },
};

// incoming signs on with its POP3 user id and password whatever the mechanism.
const MailSecurityRules mailSecurity = {
    .classicMethodName = "user",
    .classicMethodLabel = "USER/PASS",
    .ownCredentials = false,
    .userOption = nullptr,
    .passwordVariable = nullptr,
    .protocols = &protocolChoice,
};

}

const FrameProgram incomingFrame = {
    .name = "incoming",
    .minorVersion = 42,
    .saveCommand = IDM_SAVE_INCOMING,
    .runningWarning = "Process Is Currently Running.\nIf you exit now, data could be lost\nor corrupted.\n\n"
                      "Are you SURE you really want to exit?",
    .settings = &incomingSettingTable,
    .mailServer = &pop3Connection,
    .tracesOdbcErrors = false,
    .serverField = IDC_POP_SERVER,
    .mailUserField = IDC_POP_USER_ID,
    .mailPasswordField = IDC_POP_PASSWORD,
    .mailPasswordVariable = "ROWCASTER_POP3_PASSWORD",
    .dataSourceField = IDC_DSN,
    .dataSourceUserField = IDC_DS_USER_ID,
    .dataSourcePasswordField = IDC_DS_PASSWORD,
    .prepareSettingFields = prepareSettingFields,
    .windowMessage = incomingMainWindowMessage,
    .closeDataSource = closeCheckConnection,
    .closeMailConnection = nullptr,
    .mailSecurity = &mailSecurity,
    .stoppingStatus = "Exiting after the current message: signing off first...",
    .stopWorker = nullptr,
};
