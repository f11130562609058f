// Reads server reply lines (SMTP, RFC 821; POP3, RFC 1939) from the program's
// one server connection. Bytes are received into a read-ahead store and then
// consumed one by one, so a line may arrive split over any number of chunks
// and one chunk may carry several lines. Every wait for more data is bounded;
// a receive only ever asks for what is already pending, so it never blocks.
// Over TLS the store is filled from the session instead: first what the
// layer already holds decrypted, and only when it holds nothing a read that
// waits for the socket, since FIONREAD counts encrypted bytes, not lines.
#include "common/reply_reader.h"

#include "common/secure_channel.h"
#include "common/test_hooks.h"
#include "common/trace.h"
#include "platform/tls/tls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Process-wide: each program holds at most one server connection, read by
// one thread at a time.
char readAhead[REPLY_READ_AHEAD];
int readPosition = 0;
int fillCount = 0;

std::atomic<const char*> timeoutTrace{nullptr};

// The session's deadline in steady-clock milliseconds; 0 before the first
// connection, when nothing bounds the session.
std::atomic<long long> deadlineMs{0};
long long lastLineLength = 0;

long long steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int allowanceSeconds(int productSeconds)
{
    return sessionAllowanceForTests() > 0 ? sessionAllowanceForTests() : productSeconds;
}

// What is left of the session's time; LLONG_MAX without a deadline.
long long remainingMs()
{
    long long deadline = deadlineMs.load();
    return deadline == 0 ? LLONG_MAX : deadline - steadyNowMs();
}

int deadlinePassed()
{
    trace("error: the session went on past its deadline\n");
    return READ_DEADLINE_PASSED;
}

// The wait for the next bytes in milliseconds: the read time-out, or what
// is left of the session when that is less.
long long nextWaitMs()
{
    return std::min(static_cast<long long>(replyTimeoutSeconds()) * 1000, remainingMs());
}

int readFailed(int code, int result, const char* call, char* buffer)
{
    if (code == READ_TIMED_OUT) {
        if (const char* line = timeoutTrace.load())
            trace("%s", line);
    } else {
        trace("error: (%d) %s() %d\n", result, call, WSAGetLastError());
    }
    if (buffer)
        buffer[0] = '\0';
    return code;
}

// Fills the store from the TLS session: the count received, or the
// reader's failure code after its trace (the time-out traced as select's).
int receiveOverTls(TlsSession* session)
{
    int held = tlsPending(session);
    int wanted = held > 0 && held < REPLY_READ_AHEAD ? held : REPLY_READ_AHEAD;
    long long waitMs = nextWaitMs();
    int received = tlsRead(session, readAhead, wanted, static_cast<int>((waitMs + 999) / 1000));
    if (received > 0)
        return received;
    if (received == TLS_TIMED_OUT && remainingMs() <= 0)
        return deadlinePassed();
    if (received == TLS_TIMED_OUT) {
        trace("select(): timeout.\n");
        return readFailed(READ_TIMED_OUT, 0, nullptr, nullptr);
    }
    trace("error: (%d) tlsRead() %s\n", received,
          received == 0 ? "the server ended TLS" : tlsLastError(session));
    return READ_SOCKET_ERROR;
}

}

int replyTimeoutSeconds()
{
    return replyTimeoutForTests() > 0 ? replyTimeoutForTests() : REPLY_TIMEOUT_SECONDS;
}

int replyBytesHeld()
{
    return fillCount - readPosition;
}

const char* readFailureText(int code)
{
    switch (code) {
    case READ_TIMED_OUT:
        return TIMEOUT_TEXT;
    case READ_LINE_TOO_LONG:
        return LINE_TOO_LONG_TEXT;
    case READ_DEADLINE_PASSED:
        return DEADLINE_TEXT;
    default:
        return SOCKET_ERROR_TEXT;
    }
}

void allowSessionWork(long long exchanges, long long bytes)
{
    long long ms = exchanges * allowanceSeconds(SESSION_SECONDS_PER_EXCHANGE) * 1000LL +
                   bytes * 1000 / SESSION_BYTES_PER_SECOND;
    long long deadline = deadlineMs.load();
    while (deadline != 0 && !deadlineMs.compare_exchange_weak(deadline, deadline + ms)) {
    }
}

// select() for the socket becoming readable within limit: its count (0 on
// time-out, negative on failure), EINTR retried.
static int readableWithin(SOCKET s, timeval limit, fd_set* readable)
{
    int ready;
    do {
        // Linux leaves the time still to wait in `limit`, so a signal that
        // interrupts the wait does not extend it.
        FD_ZERO(readable);
        FD_SET(s, readable);
        ready = select(s + 1, readable, nullptr, nullptr, &limit);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// 1 when the socket becomes readable, 0 after waitMs (traced as select's
// time-out when traceTimeout).
static int waitReadable(SOCKET s, long long waitMs, bool traceTimeout)
{
    fd_set readable;
    timeval limit{static_cast<time_t>(waitMs / 1000), static_cast<suseconds_t>(waitMs % 1000 * 1000)};
    int ready = readableWithin(s, limit, &readable);
    if (ready < 0) {
        trace("select failed - %d\n", WSAGetLastError());
        WSACleanup();
        exit(0);
    }
    if (ready == 0 && traceTimeout)
        trace("select(): timeout.\n");
    return ready > 0 && FD_ISSET(s, &readable) ? 1 : 0;
}

int waitForData(SOCKET s)
{
    return waitReadable(s, static_cast<long long>(replyTimeoutSeconds()) * 1000, true);
}

// Fills the store with what the connection has for it: the count received,
// or the reader's failure code after its trace.
static int receive(SOCKET s)
{
    if (remainingMs() <= 0)
        return deadlinePassed();
    if (TlsSession* session = secureSessionOf(s))
        return receiveOverTls(session);
    long long waitMs = nextWaitMs();
    bool untilDeadline = waitMs < static_cast<long long>(replyTimeoutSeconds()) * 1000;
    if (!waitReadable(s, waitMs, !untilDeadline))
        return untilDeadline ? deadlinePassed() : readFailed(READ_TIMED_OUT, 0, nullptr, nullptr);
    unsigned long pending = 0;
    if (ioctlsocket(s, FIONREAD, &pending) != 0)
        return readFailed(READ_SOCKET_ERROR, SOCKET_ERROR, "ioctlsocket", nullptr);
    // Readable with nothing pending means the peer has closed (or reset)
    // the connection: ask for one byte, so the receive reports which.
    size_t wanted = pending == 0 ? 1 : pending > REPLY_READ_AHEAD ? REPLY_READ_AHEAD : pending;
    errno = 0;
    ssize_t received = recv(s, readAhead, wanted, 0);
    if (received <= 0)
        return readFailed(READ_SOCKET_ERROR, static_cast<int>(received), "recv", nullptr);
    return static_cast<int>(received);
}

int dataPendingOnSocket(SOCKET s, char* buffer, int capacity)
{
    if (!buffer || capacity <= 0) {
        buffer = nullptr;
        capacity = 0;
    } else {
        memset(buffer, 0, static_cast<size_t>(capacity));
    }
    int stored = 0;
    // What the trace shows of the line: the caller's part, and at least a
    // line of standard length; the rest is only counted.
    long long echoLimit = std::max(capacity - 1, REPLY_ECHO_MINIMUM);
    long long lineLength = 0;
    auto echo = [&](int from, int to) {
        long long shown = std::clamp(echoLimit - (lineLength - (to - from)), 0LL, static_cast<long long>(to - from));
        traceWrite(readAhead + from, static_cast<size_t>(shown));
    };
    auto traceLeftOut = [&] {
        if (lineLength > echoLimit)
            trace("... (%lld more bytes not traced)\n", lineLength - echoLimit);
    };

    for (;;) {
        if (readPosition >= fillCount) {
            int received = receive(s);
            if (received < 0) {
                if (buffer)
                    buffer[0] = '\0';
                return received;
            }
            fillCount = received;
            readPosition = 0;
        }

        // Consume from the store up to the end of the line or of the store,
        // echoing each run of bytes between carriage returns in one write.
        int echoFrom = readPosition;
        bool lineEnded = false;
        while (readPosition < fillCount) {
            char c = readAhead[readPosition++];
            if (c == '\r') {
                echo(echoFrom, readPosition - 1);
                echoFrom = readPosition;
                continue;
            }
            if (c == '\n') {
                lineEnded = true;
                break;
            }
            ++lineLength;
            if (buffer && stored < capacity - 1)
                buffer[stored++] = c;
        }
        echo(echoFrom, lineEnded ? readPosition - 1 : readPosition);
        if (lineEnded) {
            lastLineLength = lineLength;
            if (lineLength > echoLimit)
                traceLeftOut();
            else
                traceWrite("\n", 1);
            return stored;
        }
        if (lineLength > REPLY_LINE_LIMIT) {
            traceLeftOut();
            trace("error: reply line longer than %lld bytes\n", REPLY_LINE_LIMIT);
            // The rest of the line cannot be told from a next reply.
            readPosition = 0;
            fillCount = 0;
            if (buffer)
                buffer[0] = '\0';
            return READ_LINE_TOO_LONG;
        }
    }
}

long long lastReplyLineLength()
{
    return lastLineLength;
}

int readServerBytes(SOCKET s, char* buffer, int capacity, bool toLineEnd)
{
    if (readPosition >= fillCount) {
        int received = receive(s);
        if (received < 0)
            return received;
        fillCount = received;
        readPosition = 0;
    }
    int taken = fillCount - readPosition < capacity ? fillCount - readPosition : capacity;
    if (toLineEnd) {
        const void* lineEnd = memchr(readAhead + readPosition, '\n', static_cast<size_t>(taken));
        if (lineEnd)
            taken = static_cast<int>(static_cast<const char*>(lineEnd) - (readAhead + readPosition)) + 1;
    }
    memcpy(buffer, readAhead + readPosition, static_cast<size_t>(taken));
    int echoFrom = readPosition;
    for (int i = readPosition; i < readPosition + taken; ++i) {
        if (readAhead[i] == '\r') {
            traceWrite(readAhead + echoFrom, static_cast<size_t>(i - echoFrom));
            echoFrom = i + 1;
        }
    }
    readPosition += taken;
    traceWrite(readAhead + echoFrom, static_cast<size_t>(readPosition - echoFrom));
    return taken;
}

bool serverDataWithin(SOCKET s, int ms)
{
    if (readPosition < fillCount)
        return true;
    if (TlsSession* session = secureSessionOf(s); session && tlsPending(session) > 0)
        return true;
    fd_set readable;
    // A failed select counts as data, so the read that follows reports it.
    return readableWithin(s, timeval{ms / 1000, (ms % 1000) * 1000}, &readable) != 0;
}

bool isOkReply(const char* line)
{
    return line && strncmp(line, "+OK", 3) == 0;
}

bool isContinuationLine(const char* line)
{
    return line && strnlen(line, 4) == 4 && line[3] == '-';
}

void setReplyTimeoutTrace(const char* line)
{
    timeoutTrace = line;
}

void resetReplyReader()
{
    readPosition = 0;
    fillCount = 0;
    deadlineMs = steadyNowMs() + allowanceSeconds(SESSION_OPENING_SECONDS) * 1000LL;
}
