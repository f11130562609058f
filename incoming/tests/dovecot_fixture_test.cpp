// The dovecot fixture itself, checked with a bare socket so that its promises
// (numbering in seeding order, deletions only after QUIT, an empty mailbox
// between tests) hold before any program code relies on them.
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns one socket; -1 means none, which lets the destructor follow an explicit hangUp() without
// closing the descriptor twice.
class RawPop3 {
public:
    explicit RawPop3(int port)
    {
        fd = connectToLoopback(port);
    }
    ~RawPop3() { hangUp(); }
    void hangUp()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    bool connected() const { return fd >= 0; }

    // One line, CR LF removed; "" when the connection ended.
    std::string line()
    {
        std::string text;
        char c;
        // Reading single bytes takes nothing beyond the line feed, so the next call starts exactly
        // at the following line and no buffer has to be kept between calls.
        while (recv(fd, &c, 1, 0) == 1) {
            if (c == '\n')
                break;
            if (c != '\r')
                text += c;
        }
        return text;
    }
    std::string command(const std::string& text)
    {
        std::string wire = text + "\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program.
        if (send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
            return "";
        return line();
    }
    // The lines of a multi-line reply after its first line, up to the "." line.
    std::string body()
    {
        std::string all;
        // Lines are rejoined with a bare LF, so a body sent with CR LF compares equal to the text
        // it was seeded from.
        for (std::string l = line(); l != "."; l = line())
            all += l + "\n";
        return all;
    }

private:
    int fd = -1;
};

class DovecotFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        server = DovecotServer::shared(&why);
        if (!server)
            ROWCASTER_SKIP_OR_FAIL(why);
        server->emptyMailbox();
    }

    void signOn(RawPop3& pop)
    {
        ASSERT_TRUE(pop.connected());
        // The greeting has to be read first, or each later command would be given the reply to the
        // one before it.
        ASSERT_EQ(pop.line().substr(0, 3), "+OK");
        ASSERT_EQ(pop.command(std::string("USER ") + server->user()).substr(0, 3), "+OK");
        ASSERT_EQ(pop.command(std::string("PASS ") + server->password()).substr(0, 3), "+OK") << server->log();
    }

    DovecotServer* server = nullptr;
};

TEST_F(DovecotFixture, NumbersMessagesInSeedingOrderAndDeletesOnlyAtQuit)
{
    std::string first = server->seedMessage("Subject: one\n\nfirst\n");
    std::string second = server->seedMessage("Subject: two\n\nsecond\n");
    std::string third = server->seedMessage("Subject: three\n\nthird\n");

    {
        RawPop3 pop(server->port());
        signOn(pop);
        // Only the count is compared; the mailbox size that follows it in the reply is left out.
        EXPECT_EQ(pop.command("STAT").substr(0, 5), "+OK 3");
        // This must stop the test on a refusal: an error reply is a single line, and body() would
        // wait for a "." that does not come.
        ASSERT_EQ(pop.command("RETR 2").substr(0, 3), "+OK");
        EXPECT_EQ(pop.body(), "Subject: two\n\nsecond\n");
        EXPECT_EQ(pop.command("DELE 2").substr(0, 3), "+OK");
        // Hanging up without QUIT: the deletion is forgotten.
        pop.hangUp();
    }
    EXPECT_EQ(server->remainingMessages(), (std::vector<std::string>{first, second, third}));

    RawPop3 pop(server->port());
    signOn(pop);
    EXPECT_EQ(pop.command("DELE 1").substr(0, 3), "+OK");
    // Message numbers stay fixed within a session, so 3 still means the third message after 1 was
    // marked, and the second is the one left.
    EXPECT_EQ(pop.command("DELE 3").substr(0, 3), "+OK");
    EXPECT_EQ(pop.command("QUIT").substr(0, 3), "+OK");
    EXPECT_EQ(server->remainingMessages(), (std::vector<std::string>{second}));
}

TEST_F(DovecotFixture, EmptiedMailboxStartsAfreshAndRefusesAWrongPassword)
{
    server->seedMessage("Subject: left over\n\nx\n");
    server->emptyMailbox();
    EXPECT_TRUE(server->remainingMessages().empty());
    std::string fresh = server->seedMessage("Subject: fresh\n\ny\n");

    RawPop3 refused(server->port());
    ASSERT_TRUE(refused.connected());
    // Takes the greeting off the stream, so that the reply checked below is the one to PASS.
    refused.line();
    refused.command(std::string("USER ") + server->user());
    EXPECT_EQ(refused.command("PASS not-the-password").substr(0, 4), "-ERR");

    RawPop3 pop(server->port());
    signOn(pop);
    // A count of 1 shows that the message seeded before the emptying is gone, and RETR 1 that
    // numbering began again with the fresh one.
    EXPECT_EQ(pop.command("STAT").substr(0, 5), "+OK 1");
    ASSERT_EQ(pop.command("RETR 1").substr(0, 3), "+OK");
    EXPECT_EQ(pop.body(), "Subject: fresh\n\ny\n");
    pop.command("QUIT");
    // QUIT without a DELE removes nothing, even though the message was retrieved.
    EXPECT_EQ(server->remainingMessages(), (std::vector<std::string>{fresh}));
}

}
