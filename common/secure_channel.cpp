// TLS under the mail server connection (implicit TLS, RFC 8314; STARTTLS,
// RFC 3207; STLS, RFC 2595), on the platform's TLS layer.
#include "common/secure_channel.h"

#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/report.h"
#include "common/trace.h"
#include "platform/tls/tls.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

// Room for the longest reason the layer gives, the server's name and the words around them.
constexpr int CHANNEL_TEXT_CAPACITY = TLS_ERROR_CAPACITY + 384;

constexpr const char* INJECTED_TEXT = "the server sent data before the TLS handshake; connection refused";

// The one secured connection of the program. A worker thread uses it while
// the main thread may close it at the program's end: the pair is swapped
// under the lock.
std::mutex channelLock;
TlsSession* channelSession = nullptr;
SOCKET channelSocket = INVALID_SOCKET;

char channelText[CHANNEL_TEXT_CAPACITY];

// Bytes the server sent that nobody has read yet: what the reply reader
// holds and what still waits in the socket. A TLS server never speaks
// before the client's hello, so either is a reply the handshake must not follow.
bool serverSpokeFirst(SOCKET connection)
{
    unsigned long waiting = 0;
    return replyBytesHeld() > 0 || (ioctlsocket(connection, FIONREAD, &waiting) == 0 && waiting > 0);
}

}

void refuseSecureConnection(SOCKET* connection, const char* serverName, const char* reason)
{
    trace("error: TLS with %s: %s\n", serverName, reason);
    snprintf(channelText, sizeof channelText, "Secure connection to %s failed: %s", serverName, reason);
    showStatus(channelText);
    showErrorBox(channelText);
    closeServerConnection(connection);
}

int secureConnection(SOCKET* connection, const char* serverName)
{
    if (serverSpokeFirst(*connection)) {
        refuseSecureConnection(connection, serverName, INJECTED_TEXT);
        return 0;
    }
    char error[TLS_ERROR_CAPACITY];
    TlsOptions options{serverName, caFile, replyTimeoutSeconds()};
    TlsSession* session = tlsStart(*connection, options, error, sizeof error);
    if (!session) {
        refuseSecureConnection(connection, serverName, error);
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(channelLock);
        tlsClose(channelSession);
        channelSession = session;
        channelSocket = *connection;
    }
    trace("TLS with %s established\n", serverName);
    return 1;
}

bool connectionIsSecure(SOCKET connection)
{
    return secureSessionOf(connection) != nullptr;
}

TlsSession* secureSessionOf(SOCKET connection)
{
    std::lock_guard<std::mutex> hold(channelLock);
    return connection != INVALID_SOCKET && connection == channelSocket ? channelSession : nullptr;
}

int sendToServer(SOCKET connection, const char* data, int length)
{
    // What goes out is work the session's deadline allows time for.
    allowSessionWork(0, length);
    TlsSession* session = secureSessionOf(connection);
    if (!session)
        return sendSocket(connection, data, length);
    if (tlsWrite(session, data, length, replyTimeoutSeconds()) == length)
        return length;
    trace("error: TLS write: %s\n", tlsLastError(session));
    errno = EIO;
    return SOCKET_ERROR;
}

void closeServerConnection(SOCKET* connection)
{
    if (*connection == INVALID_SOCKET)
        return;
    TlsSession* session = nullptr;
    {
        std::lock_guard<std::mutex> hold(channelLock);
        if (channelSocket == *connection) {
            session = channelSession;
            channelSession = nullptr;
            channelSocket = INVALID_SOCKET;
        }
    }
    tlsClose(session);
    closesocket(*connection);
    // A stale number would name whatever the system opens next under it.
    *connection = INVALID_SOCKET;
}
