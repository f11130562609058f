// The socket shim: no SIGPIPE, the pending-byte query, and lookups that keep
// one host entry per thread with the programs' error codes.
#include "platform/net/net.h"
#include "tests/fixtures/resolver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Initialising this constant runs useHostsFileOnly() during static initialisation, before main
// starts a test, so the call comes ahead of the first lookup here.
const bool hostsFileOnly = (useHostsFileOnly(), true);

std::string localName()
{
    // gethostname may leave a truncated name without a terminator; the zeroed array and the byte
    // held back keep the string ended.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

}

TEST(Net, SendToAClosedPeerFailsWithoutSignal)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    closesocket(pair[1]);
    // Without the no-signal flag SIGPIPE would end this test program here.
    EXPECT_EQ(sendSocket(pair[0], "QUIT\r\n", 6), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), EPIPE);
    closesocket(pair[0]);
}

TEST(Net, PendingByteCountAndSendOfAllBytes)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string big(100000, 'x');
    // The reader has to run beside the send: 100000 bytes may not fit the socket buffers, and
    // sendSocket blocks until all of them are taken.
    std::thread reader([&] {
        std::string got;
        char chunk[8192];
        while (got.size() < big.size()) {
            ssize_t n = recv(pair[1], chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, big);
        // Ten bytes, eight characters plus CR and LF, sent only after the big block is drained;
        // after join() they are already queued for the FIONREAD query.
        send(pair[1], "+OK 2 10\r\n", 10, 0);
    });
    EXPECT_EQ(sendSocket(pair[0], big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    reader.join();

    unsigned long pending = 0;
    EXPECT_EQ(ioctlsocket(pair[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 10u);
    closesocket(pair[0]);
    closesocket(pair[1]);
    EXPECT_EQ(ioctlsocket(pair[0], FIONREAD, &pending), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), EBADF);
}

TEST(Net, EachThreadKeepsItsOwnHostEntry)
{
    hostent* mine = lookupHostByName("localhost");
    ASSERT_NE(mine, nullptr);
    std::thread other([] {
        hostent* theirs = lookupHostByName(localName().c_str());
        ASSERT_NE(theirs, nullptr);
        EXPECT_EQ(std::string(theirs->h_name), localName());
    });
    other.join();
    EXPECT_STREQ(mine->h_name, "localhost");

    // On the same thread the next lookup overwrites the entry.
    hostent* again = lookupHostByName(localName().c_str());
    // The pointers are equal because both results are the address of this thread's one stored
    // entry, so mine now shows the new name.
    EXPECT_EQ(again, mine);
    EXPECT_EQ(std::string(mine->h_name), localName());
    EXPECT_EQ(mine->h_addrtype, AF_INET);
    EXPECT_EQ(mine->h_length, 4);
}

TEST(Net, LookupFailuresCarryTheResolverCodes)
{
    EXPECT_EQ(lookupHostByName("no-such-host.invalid"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);

    // A reverse lookup turns HOST_NOT_FOUND into WSANO_DATA. The test relies on the resolver
    // having no name for 127.0.0.2.
    in_addr_t unnamed = inet_addr("127.0.0.2");
    EXPECT_EQ(lookupHostByAddress(&unnamed, 4, AF_INET), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSANO_DATA);

    in_addr_t loopback = inet_addr("127.0.0.1");
    hostent* named = lookupHostByAddress(&loopback, 4, AF_INET);
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->h_name, "localhost");
}
