#include "outgoing/outgoing_window.h"

#include "common/odbc_access.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/main_window.h"
#include "outgoing/outgoing_settings.h"
#include "platform/net/net.h"

namespace {

void closeDataSource()
{
    if (connectionHandle == SQL_NULL_HDBC)
        return;
    disconnectDataSource(environmentHandle, connectionHandle);
    connectionHandle = SQL_NULL_HDBC;
}

void closeMailConnection()
{
    if (!smtpConnected)
        return;
    closesocket(smtpSocket);
    smtpSocket = INVALID_SOCKET;
    smtpConnected = 0;
}

}

const FrameProgram outgoingFrame = {
    .name = "outgoing",
    .minorVersion = 41,
    .saveCommand = IDM_SAVE_OUTGOING,
    .runningWarning = "A Background Process Is Currently Running.\nIf you exit now, data could be lost\nor corrupted.\n\n"
                      "Are you SURE you really want to exit?",
    .settings = &outgoingSettingTable,
    .serverField = IDC_SMTP_SERVER,
    .mailUserField = 0,
    .mailPasswordField = 0,
    .dataSourceField = IDC_DSN,
    .dataSourceUserField = IDC_DS_USER_ID,
    .dataSourcePasswordField = IDC_DS_PASSWORD,
    .prepareSettingFields = nullptr,
    .windowMessage = outgoingWindowMessage,
    .closeDataSource = closeDataSource,
    .closeMailConnection = closeMailConnection,
};
