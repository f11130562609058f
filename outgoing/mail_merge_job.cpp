// The mail merge job. It reads the address column with one SELECT, hands the
// server every address as an envelope recipient, and then sends one message
// text: a few header lines, an empty line and the body with the transparency
// rule of RFC 821 applied.
//
// Servers cap the recipients of one transaction (RFC 5321, 4.5.3.1.10: a 452
// to RCPT TO). The message then goes out to the recipients accepted so far,
// and a new transaction on the same session goes on with the address that
// met the cap; a stored limit splits the same way up front. Every address is
// offered until it is accepted or refused for good or for now.
//
// The SMTP steps only fail on a broken connection; whether the server agreed
// is read here from the reply code each step leaves behind. A refused
// recipient is passed over and counted; a refused sender, DATA or message
// ends the job with the server's reply on the status line and in a box.
#include "outgoing/mail_merge_job.h"

#include "common/mail_security.h"
#include "common/odbc_access.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "outgoing/internet_message.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/smtp_client.h"
#include "outgoing/smtp_opening.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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
constexpr const char* TRANSACTIONS_STATUS = "The message went out in %d transactions.";
constexpr const char* UNKNOWN_OUTCOME_TEXT =
    "The connection ended after the whole message was sent and before the server's reply: "
    "the message may have been delivered. Check before sending it again.";
// What a refused-addresses list says of an address the server never saw.
constexpr const char* TOO_LONG_REPLY = "not offered: longer than RCPT TO can carry";
constexpr const char* CUT_REPLY = "not offered: longer than the address column is fetched (shown cut)";

// The reply a 452 carries when the transaction holds all the recipients the server takes.
constexpr int SMTP_TOO_MANY_RECIPIENTS = 452;
constexpr const char* SERVER_FULL_TRACE =
    "the server takes no more recipients in this transaction: the message goes out, a new transaction follows\n";

// The running job's counts (its thread alone), and the last ended job's for others.
MailOutcome jobOutcome;
std::mutex outcomeLock;
MailOutcome endedOutcome;


bool succeeded(SQLRETURN code)
{
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

// How the driver lets a name with a blank be written. Brackets are the
// classic form, kept where the database takes them; the others get the
// driver's own identifier quote, doubled inside the name.
struct NameQuoting {
    bool brackets = true;
    char quote = '"';
};

// Databases known to take "[name]".
const char* const BRACKET_DBMS[] = {"SQLite", "Microsoft SQL Server", "ACCESS"};

NameQuoting driverNameQuoting()
{
    NameQuoting quoting;
    char text[64] = "";
    SQLSMALLINT length = 0;
    if (succeeded(SQLGetInfo(connectionHandle, SQL_DBMS_NAME, text, sizeof text, &length)))
        for (const char* name : BRACKET_DBMS)
            if (strcmp(text, name) == 0)
                return quoting;
    text[0] = '\0';
    // A blank means the driver has no quote for names: brackets are all there is.
    if (succeeded(SQLGetInfo(connectionHandle, SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length)) &&
        text[0] && text[0] != ' ' && !text[1]) {
        quoting.brackets = false;
        quoting.quote = text[0];
    }
    return quoting;
}

// The name quoted when it holds a blank, the name itself otherwise.
size_t appendName(char* to, const char* name, const NameQuoting& quoting)
{
    if (!strchr(name, ' '))
        return static_cast<size_t>(sprintf(to, "%s", name));
    if (quoting.brackets)
        return static_cast<size_t>(sprintf(to, "[%s]", name));
    char* at = to;
    *at++ = quoting.quote;
    for (const char* p = name; *p; ++p) {
        if (*p == quoting.quote)
            *at++ = quoting.quote;
        *at++ = *p;
    }
    *at++ = quoting.quote;
    *at = '\0';
    return static_cast<size_t>(at - to);
}

char* buildSelectStatement()
{
    NameQuoting quoting = driverNameQuoting();
    // "SELECT " + column + " FROM " + table, each name with room for its
    // quotes and every character doubled.
    size_t size = strlen("SELECT  FROM ") + 2 * (strlen(outgoingQuery.addressColumn) + strlen(outgoingQuery.tableName)) + 5;
    char* text = static_cast<char*>(malloc(size));
    if (!text)
        return nullptr;
    char* at = text + sprintf(text, "SELECT ");
    at += appendName(at, outgoingQuery.addressColumn, quoting);
    at += sprintf(at, " FROM ");
    appendName(at, outgoingQuery.tableName, quoting);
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

// Sends bytes with the transparency rule (a period that opens a line is
// doubled) and traces them with LF line ends.
void sendTransparent(const std::string& text, bool lineStart)
{
    static Outbox outbox;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && lineStart)
            outbox.send(".", 1);
        outbox.send(&c, 1);
        lineStart = false;
        if (c == '\n') {
            lineStart = true;
            outbox.trace('\n');
        } else if (c != '\r') {
            outbox.trace(c);
        }
    }
    outbox.flush();
}

void sendInternetMessage()
{
    InternetMessageFields fields = {outgoingQuery.subjectText, outgoingQuery.dateText, sendersName, returnAddress,
                                    outgoingQuery.recipientGroup, outgoingQuery.messageText,
                                    smtpCapabilities().eightBitMime};
    InternetMessage message = composeInternetMessage(fields);
    sendTransparent(message.header, true);
    sendTransparent(message.body, true);
}

void sendMessageText()
{
    if (currentMessageFormat() == MessageFormat::Internet) {
        // The date the user typed goes as typed; else the sending time in RFC 5322 form.
        if (!outgoingQuery.subjectText[0])
            snprintf(outgoingQuery.subjectText, sizeof outgoingQuery.subjectText, "(no subject)");
        sendInternetMessage();
        return;
    }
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
    snprintf(text, capacity, "%s %s %02d %02d:%02d:%02d %04d UCT", WEEKDAY_NAMES[parts.tm_wday % 7], MONTH_NAMES[parts.tm_mon % 12],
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

// The transaction under way: how many recipients it holds, and whether the
// next address needs a MAIL FROM first (after a message went out).
int inTransaction = 0;
bool transactionClosed = false;

void recordRefusal(const char* address, const char* reply)
{
    ++jobOutcome.refused;
    jobOutcome.refusedAddresses.push_back(std::string(address) + " " + reply);
}

// Greeting, HELO and MAIL FROM.
bool openSession(SQLHSTMT& statement)
{
    inTransaction = 0;
    transactionClosed = false;
    if (SEND_SMTP_MSG_HDR(smtpSocket) != 0)
        return endingS(statement);
    if (!isPositiveCompletion(lastSmtpReplyCode()))
        return refused(statement, "The server refused MAIL FROM: %s");
    return true;
}

// DATA, the message text and its end, for the recipients of the transaction.
bool sendTransaction(SQLHSTMT& statement)
{
    if (START_SMTP_MSG(smtpSocket) != 0)
        return endingS(statement);
    if (lastSmtpReplyCode() != SMTP_START_MAIL_INPUT)
        return refused(statement, "The server refused DATA: %s");

    sendMessageText();

    if (END_SMTP_MSG(smtpSocket) != 0) {
        // The server may have taken the message and lost the connection before
        // saying so; sending again could mail every recipient twice.
        if (lastSmtpCommandSent()) {
            jobOutcome.outcomeUnknown = true;
            trace("%s\n", UNKNOWN_OUTCOME_TEXT);
            showStatus(UNKNOWN_OUTCOME_TEXT);
            showErrorBox(UNKNOWN_OUTCOME_TEXT);
        }
        return endingS(statement);
    }
    if (!isPositiveCompletion(lastSmtpReplyCode()))
        return refused(statement, "The server refused the message: %s");
    ++jobOutcome.transactions;
    inTransaction = 0;
    transactionClosed = true;
    return true;
}

// MAIL FROM again, once the message went out to the transaction before.
bool reopenTransaction(SQLHSTMT& statement)
{
    if (!transactionClosed)
        return true;
    transactionClosed = false;
    if (SEND_SMTP_MAIL_FROM(smtpSocket) != 0)
        return endingS(statement);
    if (!isPositiveCompletion(lastSmtpReplyCode()))
        return refused(statement, "The server refused MAIL FROM: %s");
    return true;
}

// Takes the reply to RCPT TO for an address: counted accepted or refused.
void takeRecipientReply(const char* address)
{
    if (!isPositiveCompletion(lastSmtpReplyCode())) {
        trace("recipient refused: <%s>\n", address);
        recordRefusal(address, lastSmtpReply());
        return;
    }
    ++inTransaction;
    ++jobOutcome.accepted;
    ++sentCount;
    snprintf(sentStatus, sizeof sentStatus, SENT_STATUS, sentCount);
    showStatus(sentStatus);
}

// The transaction under way, open and with room for one more recipient:
// when the limit is reached the message goes out to it and a new one begins.
bool transactionWithRoom(SQLHSTMT& statement, int limit)
{
    if (limit > 0 && inTransaction == limit) {
        trace("%d recipients in this transaction: the message goes out, a new transaction follows\n", limit);
        if (!sendTransaction(statement))
            return false;
    }
    return reopenTransaction(statement);
}

// RCPT TO for one address, in a new transaction when the limit or the
// server says the one under way is full; false once the job has ended.
bool offerRecipient(SQLHSTMT& statement, const char* address, int limit)
{
    if (!transactionWithRoom(statement, limit))
        return false;
    if (ADD_SMTP_RCPNT(smtpSocket, address) != 0)
        return endingS(statement);
    // A server with its own cap: the transaction goes out as it is and this
    // address opens the next. A 452 to the first recipient is no cap.
    if (lastSmtpReplyCode() == SMTP_TOO_MANY_RECIPIENTS && inTransaction > 0) {
        trace("%s", SERVER_FULL_TRACE);
        if (!sendTransaction(statement) || !reopenTransaction(statement))
            return false;
        if (ADD_SMTP_RCPNT(smtpSocket, address) != 0)
            return endingS(statement);
    }
    takeRecipientReply(address);
    return true;
}

// The addresses waiting to go out in one pipelined window (RFC 2920).
std::vector<std::string> pendingRecipients;

// Sends the waiting addresses in windows and takes their replies in order,
// with the same limits as one at a time: a window never holds more than the
// transaction has room for, and the addresses a full transaction answered
// with 452 open the next one. False once the job has ended.
bool flushRecipientWindow(SQLHSTMT& statement, int limit)
{
    while (!pendingRecipients.empty()) {
        if (!transactionWithRoom(statement, limit))
            return false;
        size_t count = pendingRecipients.size();
        if (limit > 0 && count > static_cast<size_t>(limit - inTransaction))
            count = static_cast<size_t>(limit - inTransaction);
        std::vector<const char*> window;
        for (size_t i = 0; i < count; ++i)
            window.push_back(pendingRecipients[i].c_str());
        if (SEND_SMTP_RCPNT_WINDOW(smtpSocket, window.data(), static_cast<int>(count)) != 0)
            return endingS(statement);
        std::vector<std::string> carried;
        for (size_t i = 0; i < count; ++i) {
            if (READ_SMTP_RCPNT_REPLY(smtpSocket, window[i]) != 0)
                return endingS(statement);
            // A 452 to the first recipient of a transaction is no cap.
            if (lastSmtpReplyCode() == SMTP_TOO_MANY_RECIPIENTS && (inTransaction > 0 || !carried.empty())) {
                carried.push_back(window[i]);
                continue;
            }
            takeRecipientReply(window[i]);
        }
        pendingRecipients.erase(pendingRecipients.begin(), pendingRecipients.begin() + static_cast<long>(count));
        if (!carried.empty()) {
            trace("%s", SERVER_FULL_TRACE);
            if (!sendTransaction(statement))
                return false;
            pendingRecipients.insert(pendingRecipients.begin(), carried.begin(), carried.end());
        }
    }
    return true;
}

// Every address of the cursor as a recipient, in table order; true when the
// server accepted at least one.
bool offerRecipients(SQLHSTMT& statement)
{
    int limit = currentRecipientLimit();
    bool pipelining = extendedSmtpSession() && smtpCapabilities().pipelining;
    pendingRecipients.clear();
    int offered = 0;
    addressBuffer[0] = '\0';
    for (;;) {
        SQLRETURN code = SQLFetch(statement);
        if (code == SQL_NO_DATA)
            break;
        if (!succeeded(code)) {
            // The rows after it cannot be had; those before still get the message.
            reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLFetch()");
            break;
        }
        // NULL: the buffer still holds the previous row's address.
        if (addressLength == SQL_NULL_DATA)
            continue;
        // A value the buffer cut (some drivers leave it unterminated) would
        // name somebody else: this row is passed over, the next ones go on.
        bool cut = addressLength == SQL_NO_TOTAL || addressLength >= static_cast<SQLLEN>(sizeof addressBuffer);
        bool tooLong = !cut && strlen(addressBuffer) > static_cast<size_t>(SMTP_RECIPIENT_MAX_LENGTH);
        // The refusals are listed in table order.
        if ((cut || tooLong) && !flushRecipientWindow(statement, limit))
            return false;
        if (cut) {
            ++offered;
            if (addressLength == SQL_NO_TOTAL)
                trace("recipient passed over: address of more than %d characters does not fit RCPT TO\n",
                      ADDRESS_BUFFER_CAPACITY - 1);
            else
                trace("recipient passed over: address of %ld characters does not fit RCPT TO\n",
                      static_cast<long>(addressLength));
            addressBuffer[sizeof addressBuffer - 1] = '\0';
            recordRefusal(addressBuffer, CUT_REPLY);
            continue;
        }
        if (strpbrk(addressBuffer, "\r\n"))
            continue;
        ++offered;
        if (tooLong) {
            trace("recipient passed over: address of %zu characters does not fit RCPT TO\n", strlen(addressBuffer));
            recordRefusal(addressBuffer, TOO_LONG_REPLY);
            continue;
        }
        if (!pipelining) {
            if (!offerRecipient(statement, addressBuffer, limit))
                return false;
            continue;
        }
        pendingRecipients.push_back(addressBuffer);
        if (pendingRecipients.size() == static_cast<size_t>(SMTP_PIPELINE_WINDOW) &&
            !flushRecipientWindow(statement, limit))
            return false;
    }
    if (!flushRecipientWindow(statement, limit))
        return false;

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

// The message to the last transaction's recipients, then QUIT.
bool finishMailing(SQLHSTMT& statement)
{
    if (inTransaction > 0 && !sendTransaction(statement))
        return false;
    releaseMessageText();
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
    const char* text = outgoingQuery.messageText ? outgoingQuery.messageText : "";
    declareEightBitBody(currentMessageFormat() == MessageFormat::Internet &&
                        std::any_of(text, text + strlen(text), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    if (!openAddressCursor(statement) || !openSession(statement) || !offerRecipients(statement) ||
        !finishMailing(statement))
        return 0;

    SQLRETURN code = SQLTransact(environmentHandle, connectionHandle, SQL_COMMIT);
    if (code != SQL_SUCCESS)
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "mail thread: SQLTransact()");
    code = SQLFreeStmt(statement, SQL_DROP);
    if (code != SQL_SUCCESS)
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "mail thread: SQLFreeStmt()");
    statement = SQL_NULL_HSTMT;

    // The server took the message, refusals or not.
    showStatus("Mail process complete!");
    snprintf(jobText, sizeof jobText, COMPLETED_STATUS, jobOutcome.accepted, jobOutcome.refused);
    showStatus(jobText);
    if (jobOutcome.transactions > 1) {
        snprintf(jobText, sizeof jobText, TRANSACTIONS_STATUS, jobOutcome.transactions);
        showStatus(jobText);
    }
    closeServerConnection(&smtpSocket);
    return commonEnd();
}

bool writeRefusedAddresses(const MailOutcome& job, const char* path)
{
    FILE* file = fopen(path, "w");
    bool written = file != nullptr;
    for (const std::string& line : job.refusedAddresses)
        written = written && fprintf(file, "%s\n", line.c_str()) >= 0;
    if (file && fclose(file) != 0)
        written = false;
    return written;
}

MailOutcome lastMailOutcome()
{
    std::lock_guard<std::mutex> hold(outcomeLock);
    return endedOutcome;
}
