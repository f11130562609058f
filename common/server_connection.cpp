// Opens the TCP connection to the program's mail server, given as a host name
// or a dotted address. Every program runs the same steps; its rules give the
// texts, the port and what a failed bind means.
#include "common/server_connection.h"

#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/trace.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LOCAL_HOST_NAME_CAPACITY = 81;
constexpr int CONNECTION_TEXT_CAPACITY = 128;

// Process-wide, like the platform's own host entry: only one connection
// attempt runs at a time in each program.
char localHostName[LOCAL_HOST_NAME_CAPACITY];
char connectionText[CONNECTION_TEXT_CAPACITY];

// The parts of one hostent that lookupNumericHost hands out when an address has no name. The
// address list points at fallbackAddress, so storing a new address there changes the record in
// place, and an earlier caller's pointer then shows the new address.
in_addr_t fallbackAddress;
char* fallbackAddressList[2] = {reinterpret_cast<char*>(&fallbackAddress), nullptr};
char* fallbackAliases[1] = {nullptr};
char fallbackName[] = "(unknown)";
hostent fallbackHost = {fallbackName, fallbackAliases, AF_INET, 4, fallbackAddressList};

bool isNumericAddress(const char* name)
{
    for (const char* p = name; *p; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p)) && *p != '.')
            return false;
    }
    return true;
}

hostent* lookUpServer(const char* serverName, bool numeric)
{
    return numeric ? lookupNumericHost(serverName) : lookupHostByName(serverName);
}

// Status line first, then the error box, both with the same text.
void reportOnStatusAndBox()
{
    showStatus(connectionText);
    showErrorBox(connectionText);
}

// The program's text for a failure, with its one value; nothing when the
// program only traces that failure.
template <typename Value>
void reportFailure(const char* format, Value value)
{
    // The format must hold exactly one conversion that fits Value: %d for an error code, %s for a
    // server name.
    if (!format)
        return;
    snprintf(connectionText, sizeof connectionText, format, value);
    reportOnStatusAndBox();
}

}

hostent* lookupNumericHost(const char* address)
{
    in_addr_t numeric = inet_addr(address);
    if (numeric == 0)
        return nullptr;
    if (hostent* host = lookupHostByAddress(&numeric, 4, AF_INET))
        return host;
    // These two codes mean only that no name was found for the address, which can still be
    // connected to, so the fallback record carries it. With other codes the lookup counts as
    // failed.
    int code = WSAGetLastError();
    if (code != WSANO_DATA && code != WSATRY_AGAIN)
        return nullptr;
    fallbackAddress = numeric;
    return &fallbackHost;
}

// An override above 0 wins. Otherwise, with defaultPort 25 and implicitTlsPort 0, both arguments
// to currentServerPort are 25.
int serverPortFor(const ServerConnectionRules& rules)
{
    int implicitTls = rules.implicitTlsPort ? rules.implicitTlsPort : rules.defaultPort;
    return serverPortOverride() > 0 ? serverPortOverride() : currentServerPort(rules.defaultPort, implicitTls);
}

int connectToServer(const ServerConnectionRules& rules, const char* serverName, SOCKET* connection)
{
    if (rules.contactingStatus)
        showStatus(rules.contactingStatus);

    bool numeric = isNumericAddress(serverName);
    // This lookup only tests that the server can be found, before a socket exists; its result is
    // dropped. On failure *connection is left as the caller set it.
    if (!lookUpServer(serverName, numeric)) {
        if (numeric && rules.unknownAddressText)
            snprintf(connectionText, sizeof connectionText, rules.unknownAddressText, serverName);
        else
            snprintf(connectionText, sizeof connectionText, "No DNS Entry for %s server %s.", rules.protocol,
                     serverName);
        // The box blocks until answered, so here the status line changes only afterwards, the
        // reverse of reportOnStatusAndBox.
        showErrorBox(connectionText);
        showStatus(connectionText);
        return 0;
    }

    *connection = socket(AF_INET, SOCK_STREAM, 0);
    if (*connection == INVALID_SOCKET) {
        // The code is fetched first, since the tracing and reporting calls below could replace it.
        int code = WSAGetLastError();
        trace(rules.socketFailureTrace, code);
        reportFailure(rules.socketFailureText, code);
        return 0;
    }

    memset(localHostName, 0, sizeof localHostName);
    gethostname(localHostName, sizeof localHostName);
    // gethostname need not terminate a name it had to cut, and the lookup below needs a terminated
    // string.
    localHostName[sizeof localHostName - 1] = '\0';
    hostent* localHost = lookupHostByName(localHostName);
    if (!localHost) {
        int code = WSAGetLastError();
        trace("error! cant get local host \"%s\"\n", localHostName);
        reportFailure(rules.localHostFailureText, code);
        closeServerConnection(connection);
        return 0;
    }

    sockaddr_in local{};
    local.sin_family = static_cast<sa_family_t>(localHost->h_addrtype);
    // Address 0 and port 0 leave the choice of interface and local port to the system.
    local.sin_addr.s_addr = htonl(0);
    local.sin_port = 0;
    if (bind(*connection, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        int code = WSAGetLastError();
        trace("bind error %d\n", code);
        if (rules.bindFailureText) {
            // The socket is closed before the blocking box opens; code was saved above, so closing
            // cannot change what is reported.
            closeServerConnection(connection);
            reportFailure(rules.bindFailureText, code);
            return 0;
        }
    }

    // The local lookup has overwritten this thread's host entry: look again.
    hostent* server = lookUpServer(serverName, numeric);
    if (!server) {
        snprintf(connectionText, sizeof connectionText, "%s",
                 numeric ? "Unable to resolve remote numeric IP (2nd)" : "Unable to resolve remote host name (2nd)");
        reportOnStatusAndBox();
        trace("%s\n", connectionText);
        closeServerConnection(connection);
        return 0;
    }

    int port = serverPortFor(rules);
    sockaddr_in remote{};
    remote.sin_family = static_cast<sa_family_t>(server->h_addrtype);
    remote.sin_port = htons(static_cast<uint16_t>(port));
    size_t addressLength = static_cast<size_t>(server->h_length);
    // An IPv4 address has 4 bytes, the size of sin_addr; the limit keeps a longer one from
    // overrunning it.
    if (addressLength > sizeof remote.sin_addr)
        addressLength = sizeof remote.sin_addr;
    memcpy(&remote.sin_addr, server->h_addr_list[0], addressLength);
    if (connect(*connection, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        int code = WSAGetLastError();
        trace("error: connect() %d\n", code);
        if (rules.connectReasonTrace)
            trace(rules.connectReasonTrace, serverName, port, strerror(code));
        reportFailure(rules.connectFailureText, serverName);
        closeServerConnection(connection);
        return 0;
    }

    // Nothing an earlier, broken connection left unread belongs to this server.
    resetReplyReader();
    setReplyTimeoutTrace(rules.readTimeoutTrace);
    showStatus(rules.contactedStatus);

    int keepAlive = 1;
    if (setsockopt(*connection, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive) == 0)
        trace("keep-alive enabled\n");
    // This must follow resetReplyReader: secureConnection refuses when the reply reader still
    // holds bytes, and leftovers of an earlier connection would look like an early reply. When it
    // returns 0 it has already reported the failure and closed the socket.
    if (currentConnectionSecurity() == ConnectionSecurity::Tls)
        return secureConnection(connection, serverName);
    return 1;
}
