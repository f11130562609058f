// The mail merge job. It reads the address column with one SELECT, hands the
// server every address as an envelope recipient of one transaction, and then
// sends one message text: a few header lines, an empty line and the body with
// the transparency rule of RFC 821 applied.
//
// The SMTP steps only fail on a broken connection; whether the server agreed
// is read here from the reply code each step leaves behind. A refused
// recipient is passed over and counted; a refused sender, DATA or message
// ends the job with the server's reply on the status line and in a box.
#include "outgoing/mail_merge_job.h"

#include "common/odbc_access.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/smtp_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

OutgoingQuery outgoingQuery;
SOCKET smtpSocket = INVALID_SOCKET;
std::atomic<int> smtpConnected{0};
int sentCount = 0;

namespace {

constexpr int SENT_STATUS_CAPACITY = 64;
// A refusal names the step and carries the server's reply line (up to 255).
constexpr int JOB_TEXT_CAPACITY = 320;
// The message text goes out in pieces of this size.
constexpr int SEND_CHUNK_CAPACITY = 4096;

char addressBuffer[ADDRESS_BUFFER_CAPACITY];
SQLLEN addressLength;
char sentStatus[SENT_STATUS_CAPACITY];
char jobText[JOB_TEXT_CAPACITY];

// The texts the job shows for its counts.
constexpr const char* SENT_STATUS = "Message %d sent.\n";
constexpr const char* NONE_ACCEPTED_STATUS = "No recipient was accepted (%d refused); no message sent.";
constexpr const char* COMPLETED_STATUS = "Recipients accepted by the server: %d; refused: %d.";

// The running job's counts (its thread alone), and the last ended job's for others.
MailOutcome jobOutcome;
std::mutex outcomeLock;
MailOutcome endedOutcome;

const char* const WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool succeeded(SQLRETURN code)
{
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

// "[name]" when the name holds a blank, the name itself otherwise.
size_t appendName(char* to, const char* name)
{
    bool bracket = strchr(name, ' ') != nullptr;
    return static_cast<size_t>(sprintf(to, bracket ? "[%s]" : "%s", name));
}

char* buildSelectStatement()
{
    // "SELECT " + column + " FROM " + table, each name with room for brackets.
    size_t size = strlen("SELECT  FROM ") + strlen(outgoingQuery.addressColumn) + strlen(outgoingQuery.tableName) + 5;
    char* text = static_cast<char*>(malloc(size));
    if (!text)
        return nullptr;
    char* at = text + sprintf(text, "SELECT ");
    at += appendName(at, outgoingQuery.addressColumn);
    at += sprintf(at, " FROM ");
    appendName(at, outgoingQuery.tableName);
    return text;
}

// Collects bytes for the wire and for the trace, and hands each on in bulk.
struct Outbox {
    char wire[SEND_CHUNK_CAPACITY];
    size_t wireLength = 0;
    char echo[SEND_CHUNK_CAPACITY];
    size_t echoLength = 0;

    void send(const char* bytes, size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            if (wireLength == sizeof wire)
                flushWire();
            wire[wireLength++] = bytes[i];
        }
    }
    void trace(char c)
    {
        if (echoLength == sizeof echo)
            flushEcho();
        echo[echoLength++] = c;
    }
    void flushWire()
    {
        // The result is not looked at: a broken connection shows at the end of data.
        sendToServer(smtpSocket, wire, static_cast<int>(wireLength));
        wireLength = 0;
    }
    void flushEcho()
    {
        traceWrite(echo, echoLength);
        echoLength = 0;
    }
    void flush()
    {
        flushEcho();
        flushWire();
    }
};

void sendHeaderLine(const char* format, const char* value)
{
    char line[SEND_CHUNK_CAPACITY];
    int length = snprintf(line, sizeof line, format, value);
    if (length > 0)
        sendToServer(smtpSocket, line, length < static_cast<int>(sizeof line) ? length : static_cast<int>(sizeof line) - 1);
}

void sendMessageText()
{
    if (!outgoingQuery.subjectText[0])
        snprintf(outgoingQuery.subjectText, sizeof outgoingQuery.subjectText, "(no subject)");
    if (!outgoingQuery.dateText[0])
        formatDefaultDate(outgoingQuery.dateText);

    trace("Subject: %s\n", outgoingQuery.subjectText);
    sendHeaderLine("Subject: %s\r\n", outgoingQuery.subjectText);
    trace("Date: %s\n", outgoingQuery.dateText);
    sendHeaderLine("Date: %s\r\n", outgoingQuery.dateText);
    trace("From: ");
    sendHeaderLine("%s", "From: ");
    if (sendersName[0]) {
        trace("%s ", sendersName);
        sendHeaderLine("%s ", sendersName);
    }
    trace("<%s>\n", returnAddress);
    sendHeaderLine("<%s>\r\n", returnAddress);
    if (outgoingQuery.recipientGroup[0]) {
        trace("To: %s\n", outgoingQuery.recipientGroup);
        sendHeaderLine("To: %s\r\n", outgoingQuery.recipientGroup);
    }
    sendHeaderLine("%s", "\r\n");

    // Lines end in CR LF on the wire: a CR becomes CR LF and a LF is dropped,
    // and a period that opens a line is doubled so it cannot end the data.
    static Outbox outbox;
    bool lineStart = true;
    for (const char* p = outgoingQuery.messageText ? outgoingQuery.messageText : ""; *p; ++p) {
        char c = *p;
        if (c == '\n')
            continue;
        if (c == '\r') {
            outbox.send("\r\n", 2);
            outbox.trace('\n');
            lineStart = true;
            continue;
        }
        if (c == '.' && lineStart)
            outbox.send(".", 1);
        outbox.send(&c, 1);
        outbox.trace(c);
        lineStart = false;
    }
    outbox.flush();
}

void releaseMessageText()
{
    free(outgoingQuery.messageText);
    outgoingQuery.messageText = nullptr;
}

void dropStatement(SQLHSTMT& statement)
{
    if (statement != SQL_NULL_HSTMT)
        SQLFreeStmt(statement, SQL_DROP);
    statement = SQL_NULL_HSTMT;
}

unsigned commonEnd()
{
    {
        // Recorded before the main window hears of the end, so whoever sees
        // the window come back reads this job's outcome.
        std::lock_guard<std::mutex> hold(outcomeLock);
        endedOutcome = jobOutcome;
    }
    smtpConnected = 0;
    closeDataSourceConnection();
    // Cleared once the connections are released: a closing program frees
    // the ODBC environment as soon as it sees the job end.
    processRunning = 0;
    postToMainWindow(WM_MAIL_JOB_ENDED, 0, 0);
    return 0;
}

// The endings return false, for the step that ends the job with one.

// An SMTP step failed on the connection; it has closed it and reported.
bool endingS(SQLHSTMT& statement)
{
    smtpSocket = INVALID_SOCKET;
    dropStatement(statement);
    releaseMessageText();
    commonEnd();
    return false;
}

// A set-up failure, no data, or a step the server refused.
bool endingE(SQLHSTMT& statement, const char* statusText)
{
    if (statusText)
        showStatus(statusText);
    dropStatement(statement);
    releaseMessageText();
    closeServerConnection(&smtpSocket);
    commonEnd();
    return false;
}

// The server answered a step with a refusal: say which, with its reply line.
bool refused(SQLHSTMT& statement, const char* format)
{
    snprintf(jobText, sizeof jobText, format, lastSmtpReply());
    trace("%s\n", jobText);
    showErrorBox(jobText);
    return endingE(statement, jobText);
}

}

void formatDate(time_t when, char* text, size_t capacity)
{
    tm parts{};
    gmtime_r(&when, &parts);
    snprintf(text, capacity, "%s %s %02d %02d:%02d:%02d %04d UCT", WEEKDAYS[parts.tm_wday % 7], MONTHS[parts.tm_mon % 12],
             parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, parts.tm_year + 1900);
}

void formatDefaultDate(char* text)
{
    formatDate(time(nullptr), text, DATE_TEXT_CAPACITY);
}

namespace {

// ---- The job's three steps ----
// Each returns true to go on, or false once it has ended the job.

// The SELECT of the address column, executed, with the column bound to addressBuffer.
bool openAddressCursor(SQLHSTMT& statement)
{
    char* selectText = buildSelectStatement();
    if (!selectText)
        return endingE(statement, "Insufficient for mail process to run.");
    trace("%s\n", selectText);

    SQLRETURN code = SQLAllocStmt(connectionHandle, &statement);
    if (!succeeded(code)) {
        statement = SQL_NULL_HSTMT;
        reportOdbcError(code, environmentHandle, connectionHandle, SQL_NULL_HSTMT, "SQLAllocStmt()");
        free(selectText);
        return endingE(statement, nullptr);
    }
    const char* failedCall = nullptr;
    code = SQLPrepare(statement, reinterpret_cast<SQLCHAR*>(selectText), SQL_NTS);
    if (!succeeded(code)) {
        failedCall = "SQLPrepare()";
    } else if (code = SQLExecute(statement); !succeeded(code)) {
        failedCall = "SQLExecute()";
    } else if (code = SQLBindCol(statement, 1, SQL_C_CHAR, addressBuffer, sizeof addressBuffer, &addressLength);
               !succeeded(code)) {
        failedCall = "SQLBindCol()";
    }
    free(selectText);
    if (failedCall) {
        reportOdbcError(code, environmentHandle, connectionHandle, statement, failedCall);
        return endingE(statement, nullptr);
    }
    return true;
}

// Greeting, HELO and MAIL FROM, then every address of the cursor as a
// recipient; true when the server accepted at least one.
bool offerRecipients(SQLHSTMT& statement)
{
    if (SEND_SMTP_MSG_HDR(smtpSocket) != 0)
        return endingS(statement);
    if (!isPositiveCompletion(lastSmtpReplyCode()))
        return refused(statement, "The server refused MAIL FROM: %s");

    int offered = 0;
    addressBuffer[0] = '\0';
    // Any result but SQL_SUCCESS ends the list: the end of the table, an
    // address longer than the buffer (cut, so not sent), or a failed fetch.
    while (SQLFetch(statement) == SQL_SUCCESS) {
        // NULL: the buffer still holds the previous row's address.
        if (addressLength == SQL_NULL_DATA)
            continue;
        if (strpbrk(addressBuffer, "\r\n"))
            continue;
        ++offered;
        if (strlen(addressBuffer) > static_cast<size_t>(SMTP_RECIPIENT_MAX_LENGTH)) {
            trace("recipient passed over: address of %zu characters does not fit RCPT TO\n", strlen(addressBuffer));
            ++jobOutcome.refused;
            continue;
        }
        if (ADD_SMTP_RCPNT(smtpSocket, addressBuffer) != 0)
            return endingS(statement);
        if (!isPositiveCompletion(lastSmtpReplyCode())) {
            trace("recipient refused: <%s>\n", addressBuffer);
            ++jobOutcome.refused;
            continue;
        }
        ++jobOutcome.accepted;
        ++sentCount;
        snprintf(sentStatus, sizeof sentStatus, SENT_STATUS, sentCount);
        showStatus(sentStatus);
    }

    if (offered == 0) {
        messageBox("No data found in specified recipient (send-to) field.", "Error (Table Contents)",
                   MB_OK | MB_ICONERROR);
        return endingE(statement, nullptr);
    }
    if (jobOutcome.accepted == 0) {
        snprintf(jobText, sizeof jobText, NONE_ACCEPTED_STATUS, offered);
        trace("%s\n", jobText);
        showErrorBox(jobText);
        return endingE(statement, jobText);
    }
    return true;
}

// DATA, the message text and its end, then QUIT.
bool sendMessage(SQLHSTMT& statement)
{
    if (START_SMTP_MSG(smtpSocket) != 0)
        return endingS(statement);
    if (lastSmtpReplyCode() != SMTP_START_MAIL_INPUT)
        return refused(statement, "The server refused DATA: %s");

    sendMessageText();
    releaseMessageText();

    if (END_SMTP_MSG(smtpSocket) != 0)
        return endingS(statement);
    if (!isPositiveCompletion(lastSmtpReplyCode()))
        return refused(statement, "The server refused the message: %s");
    jobOutcome.transactions = 1;
    if (SEND_SMTP_QUIT(smtpSocket) != 0)
        return endingS(statement);
    jobOutcome.completed = true;
    return true;
}

}

unsigned doMailThread(void*)
{
    SQLHSTMT statement = SQL_NULL_HSTMT;
    jobOutcome = MailOutcome{};
    showStatus("Mail process running...");
    if (!openAddressCursor(statement) || !offerRecipients(statement) || !sendMessage(statement))
        return 0;

    SQLRETURN code = SQLTransact(environmentHandle, connectionHandle, SQL_COMMIT);
    if (code != SQL_SUCCESS)
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "mail thread: SQLTransact()");
    code = SQLFreeStmt(statement, SQL_DROP);
    if (code != SQL_SUCCESS)
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "mail thread: SQLFreeStmt()");
    statement = SQL_NULL_HSTMT;

    if (jobOutcome.refused == 0)
        showStatus("Mail process complete!");
    snprintf(jobText, sizeof jobText, COMPLETED_STATUS, jobOutcome.accepted, jobOutcome.refused);
    showStatus(jobText);
    closeServerConnection(&smtpSocket);
    return commonEnd();
}

MailOutcome lastMailOutcome()
{
    std::lock_guard<std::mutex> hold(outcomeLock);
    return endedOutcome;
}
