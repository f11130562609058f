#include "incoming/pop3_session.h"

#include "common/reply_reader.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/server_connection.h"
#include "common/trace.h"
#include "common/worker_state.h"
#include "common/mail_security.h"
#include "common/secure_channel.h"
#include "incoming/incoming_settings.h"
#include "incoming/pop3_sign_on.h"
#include "incoming/stored_messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

SOCKET sessionSocket = INVALID_SOCKET;
int currentMessageNumber = 0;

const ServerConnectionRules pop3Connection = {
    .protocol = "POP3",
    .defaultPort = 110,
    .implicitTlsPort = 995,
    .contactingStatus = "Trying to contact host...",
    .unknownAddressText = "Host %s not found.",
    .socketFailureTrace = "error: socket() [establish] %d\n",
    .socketFailureText = "Socket layer error: socket(): %d",
    .localHostFailureText = "Error %d getting local host record.",
    .connectFailureText = "Unable to connect to host \"%s\"",
    .bindFailureText = "Socket layer error: bind(): %d",
    .contactedStatus = "Host contacted; signing on...",
    .readTimeoutTrace = "error 0 in dataPendingOnSocket()\n",
};

namespace {

char sessionLineBuffer[SESSION_LINE_CAPACITY];
char messageLineBuffer[MESSAGE_LINE_CAPACITY];

// Room for the texts that quote a short reply line.
constexpr int REPORT_TEXT_CAPACITY = SHORT_REPLY_CAPACITY + 64;

// The variable the running session keeps its connection in; the worker gives
// &sessionSocket.
SOCKET* heldConnection = &sessionSocket;

// What the last delete request ended with, for a session whose connection a
// failed DELE has closed.
int lastDeleteResult = 1;

// Closes the connection once and marks the session as holding none.
void closeConnection(SOCKET connection)
{
    if (connection == INVALID_SOCKET)
        return;
    SOCKET closing = connection;
    closeServerConnection(&closing);
    if (*heldConnection == connection)
        *heldConnection = INVALID_SOCKET;
}

int readFailure(SOCKET connection, int code)
{
    closeConnection(connection);
    showStatus(readFailureText(code));
    showErrorBox(readFailureText(code));
    return code;
}

// Sends a whole command; false when the connection took less than all of it.
bool sendCommand(SOCKET connection, const char* command, int length)
{
    return sendToServer(connection, command, length) == length;
}

// A numbered command ("RETR %d\r\n"); 0 when the number does not fit the
// command buffer, so a cut command is never sent.
int formatNumberedCommand(char* command, const char* verb, int number)
{
    int length = snprintf(command, POP3_COMMAND_CAPACITY, "%s %d\r\n", verb, number);
    return length > 0 && length < POP3_COMMAND_CAPACITY ? length : 0;
}

// A decimal integer from an optional sign and the leading digits; a token
// without leading digits gives 0, and a value past the integer range stops at
// its end.
int leadingInteger(const char* token)
{
    bool negative = false;
    if (*token == '+' || *token == '-')
        negative = *token++ == '-';
    long long value = 0;
    for (; *token >= '0' && *token <= '9'; ++token) {
        value = value * 10 + (*token - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The next token of a reply split at blanks (runs of blanks are one
// separator; a tab is part of a token). nullptr when the line has no more.
const char* nextToken(const char*& cursor)
{
    while (*cursor == ' ')
        ++cursor;
    if (!*cursor)
        return nullptr;
    const char* token = cursor;
    while (*cursor && *cursor != ' ')
        ++cursor;
    return token;
}

// Points heldConnection at the session's variable for as long as the session
// runs, so no later call reaches a variable that has gone.
struct HeldConnection {
    explicit HeldConnection(SOCKET* connection) { heldConnection = connection; }
    ~HeldConnection() { heldConnection = &sessionSocket; }
};

// The longest unique id a server may give (RFC 1939: 1 to 70 characters).
constexpr size_t UNIQUE_ID_LIMIT = 70;

int (*deleteStoredMessage)() = nullptr;

// The running session's record of stored messages and the ids the server
// listed; null while no session keeps one.
StoredMessages* sessionRecord = nullptr;
const UniqueIds* sessionIds = nullptr;

// Points the two above at the session's own for as long as it runs.
struct ActiveRecord {
    ActiveRecord(StoredMessages* record, const UniqueIds* ids)
    {
        sessionRecord = record;
        sessionIds = ids;
    }
    ~ActiveRecord()
    {
        sessionRecord = nullptr;
        sessionIds = nullptr;
    }
};

const std::string* uniqueIdOf(int messageNumber)
{
    if (!sessionIds)
        return nullptr;
    auto found = sessionIds->find(messageNumber);
    return found == sessionIds->end() ? nullptr : &found->second;
}

bool alreadyStored(int messageNumber)
{
    const std::string* id = uniqueIdOf(messageNumber);
    return id && sessionRecord && sessionRecord->contains(*id);
}

bool isUniqueId(const char* id, size_t length)
{
    if (length == 0 || length > UNIQUE_ID_LIMIT)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (id[i] < 0x21 || id[i] > 0x7E)
            return false;
    return true;
}

// The message processor's delete request for the message being retrieved.
int deleteCurrentMessage()
{
    int result = deleteMessage(*heldConnection, currentMessageNumber);
    if (result < 0)
        lastDeleteResult = result;
    return result;
}

}

void passOverLargeMessage(int messageNumber, long long largest)
{
    trace("message %d is larger than %lld bytes; passed over, left in the mailbox\n", messageNumber, largest);
    char text[REPORT_TEXT_CAPACITY];
    snprintf(text, sizeof text, "Message %d passed over: larger than %lld bytes.", messageNumber, largest);
    showStatus(text);
}

static bool sendNumberedCommand(SOCKET connection, const char* verb, int messageNumber);
static int listMessageSize(SOCKET connection, int messageNumber, long long* size);

// One sign-on command and its reply: 1 when accepted; 0 when refused (the
// connection closed, "<refusal>." on the status line and "<refusal>" in the
// box); the reader's code when the reply could not be read. The read that
// follows the send empties the buffer again, so a password does not stay in it.
static int signOnStep(SOCKET server, const char* format, const char* value, const char* refusal)
{
    snprintf(sessionLineBuffer, SESSION_LINE_CAPACITY, format, value);
    sendCommand(server, sessionLineBuffer, static_cast<int>(strlen(sessionLineBuffer)));
    int result = dataPendingOnSocket(server, sessionLineBuffer, SESSION_LINE_CAPACITY);
    if (result < 0)
        return readFailure(server, result);
    if (isOkReply(sessionLineBuffer))
        return 1;
    closeConnection(server);
    char status[REPORT_TEXT_CAPACITY];
    if (classicDialogue()) {
        snprintf(status, sizeof status, "%s.", refusal);
        showStatus(status);
        showErrorBox(refusal);
        return 0;
    }
    // Beyond the classic dialogue the server's own words say why.
    char quoted[SESSION_LINE_CAPACITY + 64];
    snprintf(quoted, sizeof quoted, "%s: %s", refusal, sessionLineBuffer);
    showStatus(quoted);
    showErrorBox(quoted);
    return 0;
}

// The sign-on after the greeting: the classic USER and PASS, or what the mail
// security record chooses (STLS, then USER/PASS or AUTH).
static int signOn(SOCKET* connection, const char* serverName, bool* offersUidl)
{
    // The classic dialogue asks no CAPA: the reply to UIDL itself says.
    *offersUidl = true;
    if (!classicDialogue()) {
        Pop3Capabilities capabilities;
        int result = securePop3Connection(connection, serverName, &capabilities);
        if (result != 1)
            return result;
        *offersUidl = !capabilities.listed || capabilities.uidl;
        if (currentSignOnMethod() != SignOnMethod::Classic)
            return authenticatePop3(connection, serverName, capabilities);
    }
    // Neither command is traced: the password goes over the wire only.
    int result = signOnStep(*connection, "USER %s\r\n", popServerUserId, "User Id Rejected");
    if (result != 1)
        return result;
    return signOnStep(*connection, "PASS %s\r\n", popServerPassword, "Password Rejected");
}

// A command without arguments and the first line of its reply, read into
// reply (SHORT_REPLY_CAPACITY bytes). A failed send is reported as
// "<verb>: send(): <error>" and closes the connection (-1); a failed read
// gives the reader's code.
static int shortExchange(SOCKET connection, const char* verb, char* reply)
{
    char command[POP3_COMMAND_CAPACITY];
    int length = snprintf(command, sizeof command, "%s\r\n", verb);
    if (!sendCommand(connection, command, length)) {
        int error = WSAGetLastError();
        trace("error: %s: send(): %d\n", verb, error);
        char text[REPORT_TEXT_CAPACITY];
        snprintf(text, sizeof text, "%s: send(): %d", verb, error);
        showErrorBox(text);
        showStatus(text);
        closeConnection(connection);
        return -1;
    }
    int result = dataPendingOnSocket(connection, reply, SHORT_REPLY_CAPACITY);
    if (result < 0)
        return readFailure(connection, result);
    return 1;
}

// The message number of a listing line: digits only, 1 to messageCount;
// 0 for anything else.
static int listedNumber(const char* token, size_t length, int messageCount)
{
    long long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (token[i] < '0' || token[i] > '9')
            return 0;
        value = value * 10 + (token[i] - '0');
        if (value > messageCount)
            return 0;
    }
    return static_cast<int>(value);
}

int listUniqueIds(SOCKET server, int messageCount, UniqueIds* ids)
{
    ids->clear();
    char reply[SHORT_REPLY_CAPACITY];
    int result = shortExchange(server, "UIDL", reply);
    if (result < 0)
        return result;
    if (!isOkReply(reply)) {
        trace("UIDL: Server responded \"%s\"\n", reply);
        return 0;
    }
    // A message listed twice, or sharing its id with another, keeps no id:
    // a record of either could pass over a message that was never stored.
    // Each table holds at most one entry a message, whatever the server sends.
    std::unordered_set<int> listedAgain;
    std::unordered_map<std::string, int> messagesOfId;
    for (;;) {
        result = dataPendingOnSocket(server, messageLineBuffer, MESSAGE_LINE_READ_CAPACITY);
        if (result < 0) {
            ids->clear();
            return readFailure(server, result);
        }
        if (result == 1 && messageLineBuffer[0] == '.')
            break;
        // "n id"; a line that is not is passed over, and its message is
        // retrieved as if the server had no ids. So is a line the buffer could
        // not hold whole or that holds a zero byte: its id might be cut short.
        if (lastReplyLineLength() != result || strlen(messageLineBuffer) != static_cast<size_t>(result))
            continue;
        const char* cursor = messageLineBuffer;
        const char* numberToken = nextToken(cursor);
        const char* id = nextToken(cursor);
        if (!numberToken || !id)
            continue;
        int number = listedNumber(numberToken, strcspn(numberToken, " "), messageCount);
        size_t length = strcspn(id, " ");
        if (number < 1 || !isUniqueId(id, length))
            continue;
        auto [entry, first] = ids->try_emplace(number, id, length);
        if (first)
            ++messagesOfId[entry->second];
        else
            listedAgain.insert(number);
    }
    std::erase_if(*ids, [&](const auto& entry) {
        return listedAgain.count(entry.first) > 0 || messagesOfId[entry.second] > 1;
    });
    return 1;
}

// Opens the mailbox's record and forgets what the server no longer lists;
// the number of listed messages it holds.
static int openRecord(StoredMessages* record, const UniqueIds& ids, const char* serverName)
{
    std::string key = pop3MailboxKey(popServerUserId, serverName, serverPortFor(pop3Connection));
    if (!record->open(storedMessagesPath(), key))
        return 0;
    std::vector<std::string> listed;
    for (const auto& [number, id] : ids)
        listed.push_back(id);
    record->keepOnly(listed);
    return static_cast<int>(record->size());
}

void bindStoredMessageDeletion(int (*deleteAfterProcessing)())
{
    deleteStoredMessage = deleteAfterProcessing;
}

void rememberCurrentMessage()
{
    if (const std::string* id = uniqueIdOf(currentMessageNumber); id && sessionRecord)
        sessionRecord->remember(*id);
}

int popSession(const char* serverName, SOCKET* connection)
{
    HeldConnection held(connection);
    lastDeleteResult = 1;
    *connection = INVALID_SOCKET;
    if (!connectToServer(pop3Connection, serverName, connection)) {
        // The connection routine has closed whatever it created.
        *connection = INVALID_SOCKET;
        return 0;
    }
    // Bytes left behind by an earlier, broken connection are not this server's.
    resetReplyReader();
    SOCKET server = *connection;

    int result = dataPendingOnSocket(server, sessionLineBuffer, SESSION_LINE_CAPACITY);
    if (result < 0)
        return readFailure(server, result);
    if (!isOkReply(sessionLineBuffer)) {
        closeConnection(server);
        showStatus("Unable to sign on to host.");
        showErrorBox(sessionLineBuffer, "Unable to sign on to host.");
        return 0;
    }

    bool offersUidl = true;
    result = signOn(connection, serverName, &offersUidl);
    if (result != 1)
        return result;
    server = *connection;

    int messageCount = 0;
    int mailboxSize = 0;
    result = popStat(server, &messageCount, &mailboxSize);
    if (result < 0)
        return result;
    // The session's deadline: a RETR and a DELE for each message, the QUIT,
    // and the bytes announced, as much as the largest message lets them count.
    if (messageCount > 0)
        allowSessionWork(2LL * messageCount + 1,
                         std::min(static_cast<long long>(mailboxSize), messageCount * largestMessageBytes()));
    snprintf(sessionLineBuffer, SESSION_LINE_CAPACITY, "%s's mailbox has %d messages (%d bytes).\n", popServerUserId,
             messageCount, mailboxSize);
    showStatus(sessionLineBuffer);

    StoredMessages record;
    UniqueIds uniqueIds;
    if (skipStoredMessages() && offersUidl) {
        result = listUniqueIds(server, messageCount, &uniqueIds);
        if (result < 0)
            return result;
        if (result == 1) {
            int known = openRecord(&record, uniqueIds, serverName);
            trace("UIDL: %d messages already stored\n", known);
            if (known > 0) {
                snprintf(sessionLineBuffer, SESSION_LINE_CAPACITY, "%d of them already stored.", known);
                showStatus(sessionLineBuffer);
            }
        }
    }
    ActiveRecord active(record.isOpen() ? &record : nullptr, &uniqueIds);

    // A negative count retrieves nothing; the wide counter cannot overflow at
    // the largest count a server may claim.
    for (long long number = 1; number <= messageCount; ++number) {
        // The program is ending: the messages done so far are signed off, so
        // their deletions take effect, and the rest wait for the next check.
        if (stopRequested)
            break;
        currentMessageNumber = static_cast<int>(number);
        if (alreadyStored(currentMessageNumber)) {
            if (deleteStoredMessage && deleteStoredMessage()) {
                result = deleteMessage(server, currentMessageNumber);
                if (result < 0)
                    return result;
            }
            continue;
        }
        // A mailbox that may hold a message past the largest: LIST tells
        // before RETR would hand its lines to the processor.
        if (mailboxSize > largestMessageBytes()) {
            long long size = 0;
            result = listMessageSize(server, currentMessageNumber, &size);
            if (result < 0)
                return result;
            if (result == 1 && size > largestMessageBytes()) {
                passOverLargeMessage(currentMessageNumber, largestMessageBytes());
                continue;
            }
        }
        beginMessage(currentMessageNumber, deleteCurrentMessage);
        result = retrieveMessage(server, currentMessageNumber, processMessageLine);
        if (result != 1)
            return result;
        // A failed DELE has closed the connection and reported why.
        if (*connection == INVALID_SOCKET)
            return lastDeleteResult;
        snprintf(sessionLineBuffer, SESSION_LINE_CAPACITY, "Message %d processed.", currentMessageNumber);
        showStatus(sessionLineBuffer);
    }

    showStatus("Signing off...");
    sendCommand(server, "QUIT\r\n", 6);
    // The reply to QUIT is read but not judged.
    result = dataPendingOnSocket(server, nullptr, 0);
    if (result < 0)
        return readFailure(server, result);
    closeConnection(server);
    return 1;
}

int popStat(SOCKET connection, int* messageCount, int* mailboxSize)
{
    *messageCount = 0;
    *mailboxSize = 0;
    char reply[SHORT_REPLY_CAPACITY];
    int result = shortExchange(connection, "STAT", reply);
    if (result < 0)
        return result;
    if (!isOkReply(reply)) {
        showErrorBox(reply, "Error retrieving mailbox size!");
        showStatus("Error retrieving mailbox size!");
        return 0;
    }

    // "+OK count size": the first token is the "+OK" itself.
    const char* cursor = reply;
    nextToken(cursor);
    if (const char* count = nextToken(cursor)) {
        *messageCount = leadingInteger(count);
        if (const char* size = nextToken(cursor))
            *mailboxSize = leadingInteger(size);
    }
    return 1;
}

// Sends "RETR n" or "DELE n". A failed send (or a number too long for the
// command) closes the connection and puts "error: <verb>: send(): %d\n" on
// the status line; false then.
static bool sendNumberedCommand(SOCKET connection, const char* verb, int messageNumber)
{
    char command[POP3_COMMAND_CAPACITY];
    int length = formatNumberedCommand(command, verb, messageNumber);
    if (length && sendCommand(connection, command, length))
        return true;
    int error = length ? WSAGetLastError() : EMSGSIZE;
    closeConnection(connection);
    char text[REPORT_TEXT_CAPACITY];
    snprintf(text, sizeof text, "error: %s: send(): %d\n", verb, error);
    showStatus(text);
    return false;
}

// Sends "<verb> n" and reads the reply's line into reply (SHORT_REPLY_CAPACITY):
// 0, or -1 for a failed send, -1 or -2 for a failed read.
static int numberedExchange(SOCKET connection, const char* verb, int messageNumber, char* reply)
{
    if (!sendNumberedCommand(connection, verb, messageNumber))
        return -1;
    int result = dataPendingOnSocket(connection, reply, SHORT_REPLY_CAPACITY);
    return result < 0 ? readFailure(connection, result) : 0;
}

// LIST n: 1 with the message's size; 0 when the server does not say (the
// connection stays open); -1 for a failed send; -1 or -2 for a failed read.
static int listMessageSize(SOCKET connection, int messageNumber, long long* size)
{
    char reply[SHORT_REPLY_CAPACITY];
    int result = numberedExchange(connection, "LIST", messageNumber, reply);
    if (result < 0)
        return result;
    // "+OK n size"
    const char* cursor = reply;
    const char* ok = nextToken(cursor);
    const char* number = nextToken(cursor);
    const char* octets = nextToken(cursor);
    if (!isOkReply(reply) || !ok || !number || !octets || !isdigit(static_cast<unsigned char>(*octets)))
        return 0;
    *size = leadingInteger(octets);
    return 1;
}

int retrieveMessage(SOCKET connection, int messageNumber, MessageLineHandler handler)
{
    char reply[SHORT_REPLY_CAPACITY];
    int result = numberedExchange(connection, "RETR", messageNumber, reply);
    if (result < 0)
        return result;
    if (!isOkReply(reply)) {
        // Closed before the end call, so a delete request made from it finds
        // no connection and sends nothing.
        closeConnection(connection);
        char text[REPORT_TEXT_CAPACITY];
        snprintf(text, sizeof text, "Retrieve message failed:\n\"%s\"", reply);
        showErrorBox(text);
        showStatus(text);
        handler(nullptr);
        return 0;
    }

    // A message past the largest is read to its end (the session goes on
    // after it) but no more of it reaches the handler, and it gets no end
    // call: nothing of it is stored, and it stays in the mailbox.
    long long largest = largestMessageBytes();
    long long received = 0;
    for (;;) {
        result = dataPendingOnSocket(connection, messageLineBuffer, MESSAGE_LINE_READ_CAPACITY);
        if (result < 0)
            return readFailure(connection, result);
        // Only the one-character line "." ends the message; "..", a dot
        // followed by a NUL byte, or a cut long line starting with a dot do not.
        if (result == 1 && messageLineBuffer[0] == '.') {
            if (received > largest) {
                passOverLargeMessage(messageNumber, largest);
                return 1;
            }
            handler(nullptr);
            return 1;
        }
        // The line as it came, CR LF included, however much of it the buffer took.
        received += lastReplyLineLength() + 2;
        if (received <= largest)
            handler(messageLineBuffer);
    }
}

int deleteMessage(SOCKET connection, int messageNumber)
{
    if (connection == INVALID_SOCKET)
        return -1;

    if (!sendNumberedCommand(connection, "DELE", messageNumber))
        return -1;

    char reply[SHORT_REPLY_CAPACITY];
    int result = dataPendingOnSocket(connection, reply, SHORT_REPLY_CAPACITY);
    if (result < 0)
        return readFailure(connection, result);
    trace("DELE: Server responded \"%s\"", reply);

    char text[REPORT_TEXT_CAPACITY];
    if (isOkReply(reply)) {
        snprintf(text, sizeof text, "Message %d deleted.", messageNumber);
        showStatus(text);
        return 1;
    }
    snprintf(text, sizeof text, "Delete of message %d failed:\n\"%s\"", messageNumber, reply);
    showErrorBox(text);
    showStatus("Message NOT deleted.");
    return 0;
}
