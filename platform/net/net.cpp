// The socket layer on Linux: the BSD calls themselves, plus the few names the
// programs know from Windows Sockets. Errors stay in errno, which is already
// per thread, so WSAGetLastError only has to read it; resolver failures are
// translated into the WSA* codes and stored there too.
#include "platform/net/net.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace {

std::atomic<int> portOverride{0};

// Each thread owns one host entry and the storage its pointers lead into, so a
// lookup overwrites only that thread's previous result.
struct HostEntryStore {
    hostent entry{};
    std::vector<char> storage = std::vector<char>(2048);
};
thread_local HostEntryStore hostStore;

int resolverCode(int hostError, bool reverse)
{
    switch (hostError) {
    case HOST_NOT_FOUND:
        return reverse ? WSANO_DATA : WSAHOST_NOT_FOUND;
    case TRY_AGAIN:
        return WSATRY_AGAIN;
    case NO_DATA:
        return WSANO_DATA;
    default:
        return WSANO_RECOVERY;
    }
}

// Runs one reentrant lookup into the thread's store, growing the storage until
// the entry fits. Returns the entry, or nullptr with errno set to a WSA* code.
template <typename Lookup>
hostent* lookUp(Lookup lookup, bool reverse)
{
    HostEntryStore& store = hostStore;
    for (;;) {
        hostent* result = nullptr;
        int hostError = 0;
        int status = lookup(&store.entry, store.storage.data(), store.storage.size(), &result, &hostError);
        if (status == ERANGE && store.storage.size() < 1024 * 1024) {
            store.storage.resize(store.storage.size() * 2);
            continue;
        }
        if (status == 0 && result)
            return result;
        errno = resolverCode(status == 0 || hostError != NETDB_INTERNAL ? hostError : NO_RECOVERY, reverse);
        return nullptr;
    }
}

}

int WSAStartup(unsigned short requestedVersion, WSADATA* data)
{
    if (data)
        data->wVersion = requestedVersion;
    return 0;
}

int WSACleanup()
{
    return 0;
}

int WSAGetLastError()
{
    return errno;
}

int closesocket(SOCKET s)
{
    return close(s);
}

int ioctlsocket(SOCKET s, long command, unsigned long* argument)
{
    if (command != FIONREAD || !argument) {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    int pending = 0;
    if (ioctl(s, FIONREAD, &pending) != 0)
        return SOCKET_ERROR;
    *argument = static_cast<unsigned long>(pending);
    return 0;
}

int sendSocket(SOCKET s, const char* data, int length)
{
    // A blocking send can still stop early when a signal arrives; finish the
    // job here so callers see all or nothing, as with one send on Windows.
    int sent = 0;
    while (sent < length) {
        ssize_t n = send(s, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SOCKET_ERROR;
        }
        sent += static_cast<int>(n);
    }
    return sent;
}

hostent* lookupHostByName(const char* name)
{
    return lookUp(
        [name](hostent* entry, char* buffer, size_t size, hostent** result, int* hostError) {
            return gethostbyname_r(name, entry, buffer, size, result, hostError);
        },
        false);
}

hostent* lookupHostByAddress(const void* address, int length, int family)
{
    return lookUp(
        [=](hostent* entry, char* buffer, size_t size, hostent** result, int* hostError) {
            return gethostbyaddr_r(address, static_cast<socklen_t>(length), family, entry, buffer, size, result,
                                   hostError);
        },
        true);
}

void setServerPortOverride(int port)
{
    portOverride = port;
}

int serverPortOverride()
{
    return portOverride;
}
