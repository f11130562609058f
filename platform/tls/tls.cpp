// The TLS client (RFC 8446, RFC 5246) on OpenSSL 3. The server identity is
// checked as RFC 6125 asks: chain to a trusted CA, then the host name or
// address in the certificate's subject alternative names (SSL_set1_host
// recognises an address literal itself). SNI carries names only: RFC 6066
// does not allow an address in it.
//
// OpenSSL talks to the socket through a small BIO of our own instead of its
// socket BIO: that one uses write(), which raises SIGPIPE on a connection the
// server has closed, and it would make us switch the caller's socket to
// non-blocking mode for every call. Ours receives and sends with MSG_DONTWAIT
// (and MSG_NOSIGNAL), and when OpenSSL wants more the session waits with
// poll (which, unlike select, takes any descriptor number), bounded by the
// caller's time-out. Decrypted bytes can sit inside OpenSSL while the
// socket shows nothing, so a read waits on the socket before it asks OpenSSL
// only when OpenSSL holds nothing at all, and otherwise only when it says it
// needs the socket.
//
// OpenSSL reads ahead: one receive takes whatever the socket holds, instead
// of a record's five-byte header and then its body, and a read that finds
// OpenSSL empty polls first instead of trying a receive that can only fail.
// A reply over TLS then costs one poll and one receive, as many calls as
// in clear text.
#include "platform/tls/tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The socket under a session, as our BIO sees it.
struct SocketLink {
    int socket;
    bool atEnd = false;  // the server closed its side; OpenSSL asks with BIO_CTRL_EOF
};

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int linkWrite(BIO* bio, const char* data, int length)
{
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    ssize_t sent = send(link->socket, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && wouldBlock(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int linkRead(BIO* bio, char* data, int length)
{
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    ssize_t received = recv(link->socket, data, static_cast<size_t>(length), MSG_DONTWAIT);
    if (received == 0)
        link->atEnd = true;
    else if (received < 0 && wouldBlock(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

long linkControl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;  // nothing is buffered here
    case BIO_CTRL_EOF:
        return static_cast<SocketLink*>(BIO_get_data(bio))->atEnd ? 1 : 0;
    default:
        return 0;
    }
}

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct MethodFree {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

// What one OpenSSL call ended with, once the socket waits are over.
struct Outcome {
    int code;         // SSL_get_error's answer; SSL_ERROR_NONE for success
    bool timedOut;    // the deadline passed while waiting on the socket
    int systemError;  // errno right after the call
};

std::string reasonOf(unsigned long error)
{
    const char* reason = ERR_reason_error_string(error);
    return reason ? reason : "unknown error";
}

bool isAddressLiteral(const char* host)
{
    in6_addr address;
    return inet_pton(AF_INET, host, &address) == 1 || inet_pton(AF_INET6, host, &address) == 1;
}

void copyText(const std::string& text, char* target, int capacity)
{
    if (target && capacity > 0)
        snprintf(target, static_cast<size_t>(capacity), "%s", text.c_str());
}

}

struct TlsSession {
    // Declared so that they are freed in the right order: the SSL (which owns
    // the BIO) before the context and the BIO method it uses.
    std::unique_ptr<BIO_METHOD, MethodFree> method;
    std::unique_ptr<SSL_CTX, ContextFree> context;
    std::unique_ptr<SSL, SslFree> ssl;
    SocketLink link;
    bool sound = true;  // no fatal error yet: close_notify may still be sent
    std::string lastError;

    explicit TlsSession(int socket) : link{socket} {}

    Outcome run(Clock::time_point deadline, auto operation);
    int waitForSocket(short events, Clock::time_point deadline) const;
    std::string prepare(const TlsOptions& options);
    std::string handshakeFailure(const Outcome& outcome) const;
    int fail(std::string reason);
    std::string transferFailure(const Outcome& outcome, const char* what) const;
};

// Waits until the socket is ready for `events`: 1, or 0 once the deadline
// has passed, or -1 with errno when poll fails. EINTR waits again for the
// time still left.
int TlsSession::waitForSocket(short events, Clock::time_point deadline) const
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd entry{link.socket, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0)
            return 1;
        if (ready < 0 && errno != EINTR)
            return -1;
    }
}

// Calls operation (an OpenSSL call returning 1 on success) until it succeeds
// or fails for good, waiting on the socket each time OpenSSL asks.
Outcome TlsSession::run(Clock::time_point deadline, auto operation)
{
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int result = operation();
        int systemError = errno;
        if (result == 1)
            return {SSL_ERROR_NONE, false, 0};
        int code = SSL_get_error(ssl.get(), result);
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)
            return {code, false, systemError};
        int ready = waitForSocket(code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (ready == 0)
            return {code, true, 0};
        if (ready < 0)
            return {SSL_ERROR_SYSCALL, false, errno};
    }
}

int TlsSession::fail(std::string reason)
{
    sound = false;
    lastError = std::move(reason);
    return TLS_FAILED;
}

// Makes the context and the SSL object; returns the reason when it cannot.
std::string TlsSession::prepare(const TlsOptions& options)
{
    if (!options.host || !*options.host)
        return "no host name to check the server's certificate against";
    method.reset(BIO_meth_new(BIO_TYPE_SOURCE_SINK, "rowcaster socket"));
    context.reset(SSL_CTX_new(TLS_client_method()));
    if (!method || !context)
        return "TLS cannot be set up: " + reasonOf(ERR_peek_last_error());
    BIO_meth_set_write(method.get(), linkWrite);
    BIO_meth_set_read(method.get(), linkRead);
    BIO_meth_set_ctrl(method.get(), linkControl);

    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (options.caFile && *options.caFile) {
        // Open it ourselves first: the system's reason ("No such file or
        // directory", "Permission denied") says more than OpenSSL's.
        FILE* probe = fopen(options.caFile, "r");
        if (!probe)
            return std::string("the CA file cannot be read: ") + options.caFile + ": " + strerror(errno);
        fclose(probe);
        if (!SSL_CTX_load_verify_file(context.get(), options.caFile))
            return std::string("the CA file cannot be read: ") + options.caFile + ": " +
                   reasonOf(ERR_peek_last_error());
    } else if (!SSL_CTX_set_default_verify_paths(context.get())) {
        return "the system's CA certificates cannot be read: " + reasonOf(ERR_peek_last_error());
    }

    ssl.reset(SSL_new(context.get()));
    BIO* bio = ssl ? BIO_new(method.get()) : nullptr;
    if (!bio)
        return "TLS cannot be set up: " + reasonOf(ERR_peek_last_error());
    SSL_set_read_ahead(ssl.get(), 1);
    BIO_set_data(bio, &link);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl.get(), bio, bio);

    if (!SSL_set1_host(ssl.get(), options.host))
        return std::string("the host name cannot be checked: ") + options.host;
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!isAddressLiteral(options.host) && !SSL_set_tlsext_host_name(ssl.get(), options.host))
        return std::string("the host name cannot be sent: ") + options.host;
    return "";
}

std::string TlsSession::handshakeFailure(const Outcome& outcome) const
{
    if (outcome.timedOut)
        return "TLS handshake timed out";
    const std::string closed = "the server closed the connection during the TLS handshake";
    if (outcome.code == SSL_ERROR_SYSCALL || outcome.code == SSL_ERROR_ZERO_RETURN) {
        if (outcome.systemError == 0 || outcome.code == SSL_ERROR_ZERO_RETURN)
            return closed;
        return std::string("the connection failed during the TLS handshake: ") + strerror(outcome.systemError);
    }
    unsigned long error = ERR_peek_error();
    int reason = ERR_GET_REASON(error);
    long verified = SSL_get_verify_result(ssl.get());
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED && verified != X509_V_OK)
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified);
    switch (reason) {
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return closed;
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
        return "the server does not offer TLS 1.2 or later (" + reasonOf(error) + ")";
    case SSL_R_WRONG_VERSION_NUMBER:
        return "the server did not answer in TLS (" + reasonOf(error) + ")";
    default:
        return "TLS handshake failed: " + reasonOf(error);
    }
}

std::string TlsSession::transferFailure(const Outcome& outcome, const char* what) const
{
    if (outcome.code == SSL_ERROR_SYSCALL && outcome.systemError != 0)
        return std::string("the connection failed during a TLS ") + what + ": " + strerror(outcome.systemError);
    if (outcome.code == SSL_ERROR_SYSCALL || ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return "the server closed the connection without ending TLS";
    return std::string("TLS ") + what + " failed: " + reasonOf(ERR_peek_error());
}

TlsSession* tlsStart(int socket, const TlsOptions& options, char* error, int errorCapacity)
{
    copyText("", error, errorCapacity);
    auto session = std::make_unique<TlsSession>(socket);
    std::string problem = session->prepare(options);
    if (problem.empty()) {
        auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
        SSL* ssl = session->ssl.get();
        Outcome outcome = session->run(deadline, [ssl] { return SSL_connect(ssl); });
        if (outcome.code == SSL_ERROR_NONE)
            return session.release();
        problem = session->handshakeFailure(outcome);
    }
    ERR_clear_error();
    copyText(problem, error, errorCapacity);
    return nullptr;
}

int tlsPending(TlsSession* session)
{
    if (!session)
        return 0;
    SSL* ssl = session->ssl.get();
    // Records read ahead wait undecrypted, where neither SSL_pending nor the
    // socket shows them: have OpenSSL open what it holds. The peek never
    // waits (our BIO does not); a failure it meets is the next read's to report.
    if (session->sound && SSL_pending(ssl) == 0 && SSL_has_pending(ssl)) {
        char byte;
        size_t peeked = 0;
        SSL_peek_ex(ssl, &byte, 1, &peeked);
        ERR_clear_error();
    }
    return SSL_pending(ssl);
}

int tlsRead(TlsSession* session, char* buffer, int capacity, int timeoutSeconds)
{
    if (!session || !session->sound || !buffer || capacity <= 0)
        return TLS_FAILED;
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    size_t received = 0;
    SSL* ssl = session->ssl.get();
    Outcome outcome{SSL_ERROR_NONE, false, 0};
    // A close_notify that tlsPending's peek has already opened ends the read at once.
    if (!SSL_has_pending(ssl) && !(SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN)) {
        int ready = session->waitForSocket(POLLIN, deadline);
        if (ready == 0)
            outcome = {SSL_ERROR_WANT_READ, true, 0};
        else if (ready < 0)
            outcome = {SSL_ERROR_SYSCALL, false, errno};
    }
    if (outcome.code == SSL_ERROR_NONE)
        outcome = session->run(deadline, [&] {
            return SSL_read_ex(ssl, buffer, static_cast<size_t>(capacity), &received);
        });
    if (outcome.code == SSL_ERROR_NONE) {
        session->lastError.clear();
        return static_cast<int>(received);
    }
    if (outcome.timedOut) {
        session->lastError = "TLS read timed out";
        return TLS_TIMED_OUT;  // nothing was lost: a later read may still succeed
    }
    if (outcome.code == SSL_ERROR_ZERO_RETURN) {
        session->lastError.clear();
        return 0;
    }
    int code = session->fail(session->transferFailure(outcome, "read"));
    ERR_clear_error();
    return code;
}

int tlsWrite(TlsSession* session, const char* data, int length, int timeoutSeconds)
{
    if (!session || !session->sound || (!data && length > 0) || length < 0)
        return TLS_FAILED;
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    SSL* ssl = session->ssl.get();
    size_t sent = 0;
    while (sent < static_cast<size_t>(length)) {
        size_t written = 0;
        // OpenSSL wants a write it asked to retry repeated with the same
        // arguments; run does exactly that.
        Outcome outcome = session->run(deadline, [&] {
            return SSL_write_ex(ssl, data + sent, static_cast<size_t>(length) - sent, &written);
        });
        if (outcome.timedOut) {
            session->fail("TLS write timed out");
            return TLS_TIMED_OUT;
        }
        if (outcome.code != SSL_ERROR_NONE) {
            int code = session->fail(session->transferFailure(outcome, "write"));
            ERR_clear_error();
            return code;
        }
        sent += written;
    }
    session->lastError.clear();
    return length;
}

void tlsClose(TlsSession* session)
{
    if (!session)
        return;
    // One attempt: close_notify fits in the socket's send buffer, and the
    // server's own close_notify is of no interest to a client that leaves.
    if (session->sound)
        SSL_shutdown(session->ssl.get());
    ERR_clear_error();
    delete session;
}

const char* tlsLastError(const TlsSession* session)
{
    return session ? session->lastError.c_str() : "";
}
