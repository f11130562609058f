#pragma once
// A blocking TLS client (OpenSSL 3) over a socket that is already connected:
// for implicit TLS from the first byte, or after a STARTTLS/STLS reply. TLS
// 1.2 at least; the server's chain is verified and its certificate must name
// the host. Every wait is bounded by the caller's time-out. One session per
// connection; sessions of different threads share nothing.
//
// The socket stays the caller's: its blocking mode is never changed (the
// layer receives and sends without waiting and waits with poll itself),
// sends never raise SIGPIPE, and tlsClose does not close it.

struct TlsSession;

struct TlsOptions {
    const char* host;    // the name or address literal (IPv4, IPv6 without brackets) the certificate must carry
    const char* caFile;  // PEM file of the only CAs to trust; null or "" for the system's default store
    int timeoutSeconds;  // bound on the whole handshake
};

constexpr int TLS_TIMED_OUT = -1;
constexpr int TLS_FAILED = -2;

// Room enough for every reason the layer gives (longer CA paths are cut).
constexpr int TLS_ERROR_CAPACITY = 512;

// Runs the handshake. Returns the session, or nullptr with the reason in words
// in error (always terminated, cut to errorCapacity), e.g. "certificate verify
// failed: hostname mismatch" or "TLS handshake timed out". On failure nothing
// is left to free; the socket is then in no state for clear text.
TlsSession* tlsStart(int socket, const TlsOptions& options, char* error, int errorCapacity);

// Decrypted bytes already held inside the layer: a read of that many returns
// at once. The socket may well not be readable then, so callers check this
// before they wait on the socket themselves (FIONREAD counts encrypted bytes).
// Records the layer has received but not yet opened are opened first, which
// never waits on the socket.
int tlsPending(TlsSession* session);

// Up to capacity bytes, waiting at most timeoutSeconds for the first of them.
// Returns the count (> 0); 0 when the server ended TLS in order (close_notify);
// TLS_TIMED_OUT; or TLS_FAILED (reason in tlsLastError), which also covers a
// connection closed without close_notify, since that may be a cut stream.
int tlsRead(TlsSession* session, char* buffer, int capacity, int timeoutSeconds);

// Sends all length bytes within timeoutSeconds: returns length, TLS_TIMED_OUT
// or TLS_FAILED. After either failure the session can only be closed.
int tlsWrite(TlsSession* session, const char* data, int length, int timeoutSeconds);

// Sends close_notify when the session is still sound (without waiting for the
// server's), then frees the session. Null is allowed. The socket stays open.
void tlsClose(TlsSession* session);

// The reason of the session's last failure in words; "" when there was none.
const char* tlsLastError(const TlsSession* session);
