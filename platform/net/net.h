#pragma once
// BSD sockets under the names the programs use. Sends never raise SIGPIPE:
// a send on a connection the peer has closed returns SOCKET_ERROR.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Resolver failures, as the programs name them.
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct WSADATA {
    unsigned short wVersion;
};

// Start-up and clean-up of the socket layer; 0 on success.
int WSAStartup(unsigned short requestedVersion, WSADATA* data);
int WSACleanup();

// The calling thread's last socket or resolver error: errno values for socket
// calls, the WSA* codes above for name lookups. A reverse lookup that finds
// no name for the address reports WSANO_DATA (the address is valid, it just
// has no name), a forward lookup of an unknown name WSAHOST_NOT_FOUND.
int WSAGetLastError();

int closesocket(SOCKET s);

// FIONREAD only: the number of bytes waiting to be received.
int ioctlsocket(SOCKET s, long command, unsigned long* argument);

// send() without SIGPIPE.
int sendSocket(SOCKET s, const char* data, int length);

// Name lookups with one host entry per thread, as the programs expect: each
// call overwrites the calling thread's previous result.
struct hostent* lookupHostByName(const char* name);
struct hostent* lookupHostByAddress(const void* address, int length, int family);

// Tests: replaces the port a program connects to, stored or default (0
// restores the program's own).
void setServerPortOverride(int port);
int serverPortOverride();
