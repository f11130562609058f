/*
 * Describes the outgoing program to the shared frame as one constant record: its settings, its
 * main window fields, its message handler and the steps that end connections and work. The frame
 * reaches this program's code through those pointers.
 */
#include "outgoing/outgoing_window.h"

#include "common/mail_security.h"
#include "common/odbc_access.h"
#include "common/secure_channel.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/main_window.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/query_builder.h"
#include "outgoing/smtp_client.h"
#include "platform/net/net.h"

namespace {

// Clearing smtpConnected after the close makes a second call do nothing.
void closeMailConnection()
{
    if (!smtpConnected)
        return;
    closeServerConnection(&smtpSocket);
    smtpConnected = 0;
}

const MailSecurityRules mailSecurity = {
    .classicMethodName = "none",
    .classicMethodLabel = "None",
    .ownCredentials = true,
    .userOption = "--smtp-user",
    .passwordVariable = "ROWCASTER_SMTP_PASSWORD",
};

}

// The mail user and password fields are 0 because the main window has no controls for the sign-on.
// stopWorker posts a Cancel to a query builder that is open and does nothing otherwise.
const FrameProgram outgoingFrame = {
    .name = "outgoing",
    .minorVersion = 41,
    .saveCommand = IDM_SAVE_OUTGOING,
    .runningWarning = "A Background Process Is Currently Running.\nIf you exit now, data could be lost\nor corrupted.\n\n"
                      "Are you SURE you really want to exit?",
    .settings = &outgoingSettingTable,
    .mailServer = &smtpConnection,
    .tracesOdbcErrors = true,
    .serverField = IDC_SMTP_SERVER,
    .mailUserField = 0,
    .mailPasswordField = 0,
    .mailPasswordVariable = nullptr,
    .dataSourceField = IDC_DSN,
    .dataSourceUserField = IDC_DS_USER_ID,
    .dataSourcePasswordField = IDC_DS_PASSWORD,
    .prepareSettingFields = nullptr,
    .windowMessage = outgoingWindowMessage,
    .closeDataSource = [] { closeDataSourceConnection(); },
    .closeMailConnection = closeMailConnection,
    .mailSecurity = &mailSecurity,
    .stoppingStatus = "Exiting when the mailing has ended...",
    .stopWorker = cancelOpenQuery,
};
