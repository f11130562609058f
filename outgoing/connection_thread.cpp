#include "outgoing/connection_thread.h"

#include "common/app_frame.h"
#include "common/odbc_access.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/server_connection.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "outgoing/dry_run.h"
#include "outgoing/main_window.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/query_builder.h"
#include "outgoing/smtp_client.h"
#include "platform/ui/ui.h"

#include <netinet/tcp.h>

#include <cstdio>
#include <cstdlib>

int mailJobHandedOver = 0;

namespace {

// "Cant connect to dataset \"%s\"" with a data source name of up to 47 characters.
constexpr int CONNECT_TEXT_CAPACITY = 96;
char connectText[CONNECT_TEXT_CAPACITY];

void closeSmtpConnection()
{
    closeServerConnection(&smtpSocket);
    smtpConnected = 0;
}

int contactHost()
{
    if (dryRunListing)
        return openDryRunConnection(&smtpSocket);
    if (!connectToServer(smtpConnection, smtpServerName, &smtpSocket))
        return 0;
    // The job sends the message in several small pieces and then waits for
    // the server, which acknowledges nothing before the end of the data:
    // with Nagle's algorithm each piece after the first would wait out the
    // server's delayed acknowledgement.
    int on = 1;
    setsockopt(smtpSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return 1;
}

}

unsigned startConnectionsThread(void*)
{
    smtpConnected = 0;
    INT_PTR queryResult = 0;
    if (connectDataSource(environmentHandle, dsn, dsUserId, dsPassword, &connectionHandle) != 0) {
        snprintf(connectText, sizeof connectText, "Cant connect to dataset \"%s\"", dsn);
        showErrorBox(connectText);
        showStatus(connectText);
    } else {
        showStatus("Connected to dataset.");
        showStatus("Contacting host...");
        if (!contactHost()) {
            closeDataSourceConnection();
        } else {
            smtpConnected = 1;
            queryResult = DialogBox(instanceHandle, "BUILDQUERY", mainWindowHandle, QueryProc);
            if (queryResult != 1) {
                // Released before the controls come back, so that a new
                // Connect cannot meet connections still being closed.
                closeSmtpConnection();
                closeDataSourceConnection();
                processRunning = 0;
                enableConnectControls(mainWindowHandle, true);
            } else if (!workerThreadHandle) {
                // Ok could not start the job: nobody else will release the
                // connections or the message, and no WM_USER+3 will come.
                closeSmtpConnection();
                closeDataSourceConnection();
                free(outgoingQuery.messageText);
                outgoingQuery.messageText = nullptr;
            } else {
                mailJobHandedOver = 1;
            }
        }
    }
    if (queryResult != 1)
        processRunning = 0;
    postToMainWindow(WM_CONNECTIONS_ENDED, 0, 0);
    return 0;
}
