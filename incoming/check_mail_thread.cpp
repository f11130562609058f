#include "incoming/check_mail_thread.h"

#include "common/odbc_access.h"
#include "common/report.h"
#include "common/worker_state.h"
#include "incoming/incoming_settings.h"
#include "incoming/imap_session.h"
#include "incoming/incoming_window.h"
#include "incoming/known_tables.h"
#include "incoming/mailbox_settings.h"
#include "incoming/main_window.h"
#include "incoming/message_processor.h"
#include "incoming/pop3_session.h"
#include "platform/ui/ui.h"

#include <cstdio>
#include <cstring>

std::atomic<int> dataSourceConnected{0};
char connectedDsn[DSN_CAPACITY];
char connectedDsUserId[DS_USER_ID_CAPACITY];
char connectedDsPassword[DS_PASSWORD_CAPACITY];

namespace {

// The window whose check boxes the processor reads. A check box's state is
// read at once on the worker, under the window system's lock, without
// waiting for the window's thread.
HWND dispositionWindow = nullptr;

int deleteNonFormMessages()
{
    return IsDlgButtonChecked(dispositionWindow, IDC_DELETE_OTHER_MESSAGES) == BST_CHECKED;
}

int autoCheckOn()
{
    return IsDlgButtonChecked(dispositionWindow, IDC_AUTO_CHECK) == BST_CHECKED;
}

int deleteAfterProcessing()
{
    return IsDlgButtonChecked(dispositionWindow, IDC_DELETE_PROCESSED_MESSAGES) == BST_CHECKED;
}

void copySetting(char* target, const char* source, size_t capacity)
{
    snprintf(target, capacity, "%s", source);
}

bool settingsChanged()
{
    return strcmp(dsn, connectedDsn) != 0 || strcmp(dsUserId, connectedDsUserId) != 0 ||
           strcmp(dsPassword, connectedDsPassword) != 0;
}

void forgetConnectedSettings()
{
    connectedDsn[0] = '\0';
    connectedDsUserId[0] = '\0';
    // A copy of a secret is kept no longer than the connection it opened.
    memset(connectedDsPassword, 0, sizeof connectedDsPassword);
}

void closeConnection()
{
    closeDataSourceConnection();
    dataSourceConnected = 0;
    forgetConnectedSettings();
}

// Whichever session runs keeps the record; the other's call does nothing.
void rememberStoredMessage()
{
    rememberCurrentMessage();
    rememberCurrentImapMessage();
}

void runSession()
{
    forgetKnownTables();
    // The mailbox protocol: POP3 unless IMAP is chosen.
    if (currentMailProtocol() == MailProtocol::Imap) {
        imapSession(popServerName, &sessionSocket);
        return;
    }
    popSession(popServerName, &sessionSocket);
}

}

void bindProcessorToWindow(HWND mainWindow)
{
    dispositionWindow = mainWindow;
    bindMessageProcessor(
        noteStoredMessages({knownTableExists, executeForKnownTable, deleteNonFormMessages, deleteAfterProcessing}));
    bindStoredMessageDeletion(deleteAfterProcessing);
    // The commit of a message's row and the record that it is stored are one
    // step: nothing comes between them, so a crash can store that message
    // twice only in the moment of the record's own write.
    setAfterCommit(rememberStoredMessage);
    bindImapWaiting({autoCheckOn, autoCheckPeriodMs});
}

unsigned checkMailThread(void*)
{
    if (!dataSourceConnected || settingsChanged()) {
        showStatus("Connecting to dataset...");
        if (dataSourceConnected)
            closeConnection();
        if (connectDataSource(environmentHandle, dsn, dsUserId, dsPassword, &connectionHandle) != 0) {
            dataSourceConnected = 0;
            char text[CONNECT_FAILURE_TEXT_CAPACITY];
            snprintf(text, sizeof text, "Cant connect to dataset \"%s\"", dsn);
            showErrorBox(text);
            showStatus(text);
        } else {
            copySetting(connectedDsn, dsn, sizeof connectedDsn);
            copySetting(connectedDsUserId, dsUserId, sizeof connectedDsUserId);
            copySetting(connectedDsPassword, dsPassword, sizeof connectedDsPassword);
            runSession();
            dataSourceConnected = 1;
        }
    } else {
        runSession();
    }
    processRunning = 0;
    postToMainWindow(WM_CHECK_ENDED, 0, 0);
    return 0;
}

void closeCheckConnection()
{
    if (dataSourceConnected)
        closeConnection();
}
