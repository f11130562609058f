#include "outgoing/outgoing_window.h"

#include "common/odbc_access.h"
#include "outgoing/headless_mailing.h"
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
    "outgoing",
    41,
    IDM_SAVE_OUTGOING,
    "A Background Process Is Currently Running.\nIf you exit now, data could be lost\nor corrupted.\n\n"
    "Are you SURE you really want to exit?",
    &outgoingSettingTable,
    IDC_SMTP_SERVER,
    0,
    0,
    IDC_DSN,
    IDC_DS_USER_ID,
    IDC_DS_PASSWORD,
    nullptr,
    outgoingWindowMessage,
    closeDataSource,
    closeMailConnection,
    &outgoingCommandLine,
};
