// SMTP client steps (RFC 821). Each step is a plain sequence: format the
// command into the one buffer, trace it, send it, read the reply to its end.
#include "outgoing/smtp_client.h"

#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/trace.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/smtp_opening.h"
#include "outgoing/smtp_steps.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

const ServerConnectionRules smtpConnection = {
    .protocol = "SMTP",
    .defaultPort = 25,
    .implicitTlsPort = 465,
    .contactingStatus = nullptr,
    .unknownAddressText = nullptr,
    .socketFailureTrace = "error: socket() %d\n",
    .socketFailureText = nullptr,
    .localHostFailureText = nullptr,
    // Without it a refused port looked like a slow one: "Contacting host..." stayed.
    .connectFailureText = "Unable to connect to host \"%s\"",
    .bindFailureText = nullptr,
    .contactedStatus = "Host contacted.",
    .readTimeoutTrace = "error in dataPendingOnSocket()\n",
    .connectReasonTrace = "cannot connect to %s port %d: %s\n",
};

namespace {

constexpr int ERROR_TEXT_CAPACITY = 256;

char smtpBuffer[SMTP_BUFFER_CAPACITY];
char errorText[ERROR_TEXT_CAPACITY];
int replyCode = 0;
bool commandSent = false;
bool eightBitBody = false;

using StepTexts = SmtpStepTexts;

constexpr StepTexts GREETING = {"Error %s in SEND_SMTP_MSG_HDR()", nullptr, nullptr};
constexpr StepTexts HELO = {"Error %s in SEND_SMTP_MSG_HDR(HELO)", "error: SEND_SMTP_MSG_HDR: send(): %d\n",
                            "error: SMTP_MSG_HDR: send(): \"HELO: \": ec=%d\n"};
constexpr StepTexts MAIL_FROM = {"Error %s in SEND_SMTP_MSG_HDR(MAIL FROM:)", "error: SEND_SMTP_MSG_HDR: send(): %d\n",
                                 "error: SMTP_MSG_HDR: send(): \"MAIL FROM: \": ec=%d\n"};
constexpr StepTexts RCPT_TO = {"Error %s in ADD_SMTP_RCPNT()", "error: ADD_SMTP_RCPNT: send(): %d\n",
                               "error: ADD_SMTP_RCPNT: send(): \"RCPT TO\": ec=%d\n"};
constexpr StepTexts DATA = {"Error %s in START_SMTP_MSG()", "error: START_SMTP_MSG: send(): %d\n",
                            "error: START_SMTP_MSG: send(): \"DATA\": ec=%d\n"};
constexpr StepTexts END_OF_DATA = {"Error %s in END_SMTP_MSG()", "error: END_SMTP_MSG: send(): %d\n",
                                   "error: END_SMTP_MSG: send(): \".\": ec=%d\n"};
constexpr StepTexts QUIT = {"Error %s in SEND_SMTP_QUIT()", "error: SEND_SMTP_QUIT: send(): %d\n",
                            "error: SEND_SMTP_QUIT: send(): \"QUIT\": ec=%d\n"};

int codeOf(const char* line)
{
    if (!isdigit(static_cast<unsigned char>(line[0])) || !isdigit(static_cast<unsigned char>(line[1])) ||
        !isdigit(static_cast<unsigned char>(line[2])))
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The step's read failed (`code`, a reader's failure code): closes the
// connection and says so on the status line, in the trace and in a box.
int readFailed(SOCKET connection, const StepTexts& step, int code)
{
    closeServerConnection(&connection);
    const char* text = readFailureText(code);
    snprintf(errorText, sizeof errorText, step.readFailureTitle, text);
    trace("%s\n", errorText);
    showStatus(errorText);
    showErrorBox(text, errorText);
    return code;
}

// Reads one reply, continuation lines included, into the buffer.
int readReply(SOCKET connection, const StepTexts& step, SmtpReplyLineSink sink = nullptr, void* context = nullptr)
{
    replyCode = 0;
    for (int continued = 0;; ++continued) {
        int result = dataPendingOnSocket(connection, smtpBuffer, SMTP_BUFFER_CAPACITY);
        if (result < 0)
            return readFailed(connection, step, result);
        trace("\"%s\"\n", smtpBuffer);
        if (sink)
            sink(smtpBuffer, context);
        if (!isContinuationLine(smtpBuffer))
            break;
        // A server that never ends its reply would hold the step for ever;
        // what is left of the reply cannot be told from the next one, so
        // the connection goes.
        if (continued == SMTP_CONTINUATION_LINE_LIMIT) {
            trace("error: reply goes on past %d continuation lines\n", SMTP_CONTINUATION_LINE_LIMIT);
            return readFailed(connection, step, READ_SOCKET_ERROR);
        }
    }
    replyCode = codeOf(smtpBuffer);
    return 0;
}

// Sends the command already formatted into the buffer.
int sendCommand(SOCKET connection, const StepTexts& step)
{
    return sendSmtpLine(connection, smtpBuffer, smtpBuffer, step);
}

int exchange(SOCKET connection, const StepTexts& step)
{
    int result = sendCommand(connection, step);
    return result != 0 ? result : readReply(connection, step);
}

}

int readSmtpReply(SOCKET connection, const SmtpStepTexts& step, SmtpReplyLineSink sink, void* context)
{
    return readReply(connection, step, sink, context);
}

namespace {

// Sends the bytes as they are, tracing nothing; 0, or -1 after reporting.
int sendQuietly(SOCKET connection, std::string_view line, const SmtpStepTexts& step)
{
    replyCode = 0;
    // Each command waits for its reply: one more exchange for the session's deadline.
    allowSessionWork(1, 0);
    commandSent = false;
    if (sendToServer(connection, line.data(), static_cast<int>(line.size())) < 0) {
        int code = WSAGetLastError();
        snprintf(errorText, sizeof errorText, step.sendFailureStatus, code);
        showStatus(errorText);
        trace(step.sendFailureTrace, code);
        closeServerConnection(&connection);
        return -1;
    }
    commandSent = true;
    return 0;
}

}

int sendSmtpLine(SOCKET connection, std::string_view line, std::string_view shown, const SmtpStepTexts& step)
{
    trace("%.*s\n", static_cast<int>(shown.size()), shown.data());
    return sendQuietly(connection, line, step);
}

int SEND_SMTP_MSG_HDR(SOCKET connection)
{
    int result = readReply(connection, GREETING);
    if (result != 0)
        return result;
    if (extendedSmtpSession()) {
        // RFC 5321: EHLO and the extensions chosen, then the sender without a blank.
        result = openExtendedSmtpSession(connection);
        if (result != 0)
            return result;
        return SEND_SMTP_MAIL_FROM(connection);
    }
    snprintf(smtpBuffer, sizeof smtpBuffer, "HELO %s\r\n", SMTP_HELO_ARGUMENT);
    result = exchange(connection, HELO);
    if (result != 0)
        return result;
    return SEND_SMTP_MAIL_FROM(connection);
}

int SEND_SMTP_MAIL_FROM(SOCKET connection)
{
    // RFC 5321 writes the sender without a blank; the classic dialogue keeps its own.
    if (!extendedSmtpSession())
        snprintf(smtpBuffer, sizeof smtpBuffer, "MAIL FROM: <%s>\r\n", returnAddress);
    else if (eightBitBody && smtpCapabilities().eightBitMime)
        snprintf(smtpBuffer, sizeof smtpBuffer, "MAIL FROM:<%s> BODY=8BITMIME\r\n", returnAddress);
    else
        snprintf(smtpBuffer, sizeof smtpBuffer, "MAIL FROM:<%s>\r\n", returnAddress);
    return exchange(connection, MAIL_FROM);
}

int ADD_SMTP_RCPNT(SOCKET connection, const char* recipient)
{
    size_t length = strlen(recipient);
    if (length > static_cast<size_t>(SMTP_RECIPIENT_MAX_LENGTH)) {
        // Cut to fit, it would name somebody else; the server never sees it.
        replyCode = 0;
        smtpBuffer[0] = '\0';
        trace("ADD_SMTP_RCPNT: address of %zu characters does not fit RCPT TO; not sent\n", length);
        return 0;
    }
    snprintf(smtpBuffer, sizeof smtpBuffer, "RCPT TO:<%s>\r\n", recipient);
    return exchange(connection, RCPT_TO);
}

int SEND_SMTP_RCPNT_WINDOW(SOCKET connection, const char* const* recipients, int count)
{
    std::string window;
    for (int i = 0; i < count; ++i)
        window += std::string("RCPT TO:<") + recipients[i] + ">\r\n";
    int result = sendQuietly(connection, window, RCPT_TO);
    if (result != 0)
        trace("%s", window.c_str());
    return result;
}

int READ_SMTP_RCPNT_REPLY(SOCKET connection, const char* recipient)
{
    snprintf(smtpBuffer, sizeof smtpBuffer, "RCPT TO:<%s>", recipient);
    trace("%s\n", smtpBuffer);
    return readReply(connection, RCPT_TO);
}

int START_SMTP_MSG(SOCKET connection)
{
    snprintf(smtpBuffer, sizeof smtpBuffer, "DATA\r\n");
    return exchange(connection, DATA);
}

int END_SMTP_MSG(SOCKET connection)
{
    snprintf(smtpBuffer, sizeof smtpBuffer, "\r\n.\r\n");
    return exchange(connection, END_OF_DATA);
}

int SEND_SMTP_QUIT(SOCKET connection)
{
    snprintf(smtpBuffer, sizeof smtpBuffer, "QUIT\r\n");
    return exchange(connection, QUIT);
}

int lastSmtpReplyCode()
{
    return replyCode;
}

const char* lastSmtpReply()
{
    return smtpBuffer;
}

bool lastSmtpCommandSent()
{
    return commandSent;
}

void declareEightBitBody(bool eightBit)
{
    eightBitBody = eightBit;
}
