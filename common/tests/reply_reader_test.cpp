// Reply lines out of whatever chunks the network delivers, against a scripted
// server: splitting, CR handling, cut lines, time-outs, end of stream.
#include "common/reply_reader.h"
#include "common/test_hooks.h"
#include "tests/fixtures/fake_server.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

// A message line's capacity, as the POP3 session reads them.
constexpr int MESSAGE_CAPACITY_FOR_TEST = 32768;

// One expected read: result is what dataPendingOnSocket returns, either the number of characters
// stored or a negative READ_ code, and text is what the caller's buffer must then hold.
struct Line {
    int result;
    std::string text;
};

// Builds the trace expected of a line that is echoed whole: the reader drops each CR, wherever it
// stands, but keeps the LF, so "a\rb\r\n" becomes "ab\n".
std::string withoutCarriageReturns(const std::string& bytes)
{
    std::string out;
    for (char c : bytes)
        if (c != '\r')
            out += c;
    return out;
}

class ReplyReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Bytes read but not yet handed out outlive a call, so without this reset a line left by
        // one test would be the first reply of the next.
        resetReplyReader();
        // A wait of 1 s keeps the time-out tests short, yet leaves room for the pauses the
        // scripted servers make on purpose.
        setReplyTimeoutForTests(1);
        // Null means that a time-out adds no line of the program's own to the trace.
        setReplyTimeoutTrace(nullptr);
    }
    void TearDown() override { resetTestHooks(); }
};

}

// Each case is one server script and the reads it must yield. The number returned is the stored
// length without CR, LF or terminator, so it can be smaller than the line the server sent.
TEST_F(ReplyReader, AssemblesLinesOutOfAnyChunking)
{
    std::string longLine(300, 'L');
    std::string hugeLine(40000, 'H');
    // The length is given because the fourth byte is NUL: without it the string would end after
    // three bytes.
    std::string binary("\x01\xff\x80\x00z\x7f", 6);
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        // Counts the terminator, so 256 stores at most 255 characters and 1 stores none. With 0
        // the test passes a null buffer; the line is still consumed and traced, and the result is
        // 0.
        int capacity;
        // One read is made for each entry. In the case of 300 characters, the 45 that don't fit
        // are dropped with their line, so the second read starts at "250 next".
        std::vector<Line> lines;
        std::string traced = {};  // empty: every byte but the CRs
    } cases[] = {
        {"three chunks", {"22", "0 ready", " to go\r\n"}, 256, {{15, "220 ready to go"}}},
        {"two lines in one chunk", {"+OK first\r\n+OK second\r\n"}, 256, {{9, "+OK first"}, {10, "+OK second"}}},
        {"CR LF", {"abc\r\n"}, 256, {{3, "abc"}}},
        {"CR inside the line", {"a\rb\r\n"}, 256, {{2, "ab"}}},
        {"lone LF", {"\n"}, 256, {{0, ""}}},
        {"LF without CR", {"abc\n"}, 256, {{3, "abc"}}},
        {"line end split from its line", {"250 ok\r", "\n"}, 256, {{6, "250 ok"}}},
        {"300 characters into 256", {longLine + "\r\n250 next\r\n"}, 256,
         {{255, longLine.substr(0, 255)}, {8, "250 next"}}},
        {"no buffer", {"+OK dropped\r\n", "+OK kept\r\n"}, 0, {{0, ""}, {0, ""}}},
        {"40,000 characters over many receives", {hugeLine.substr(0, 20000), hugeLine.substr(20000) + "\r\n250 after\r\n"},
         256, {{255, hugeLine.substr(0, 255)}, {9, "250 after"}},
         // The trace shows a line of standard length and counts the rest.
         hugeLine.substr(0, REPLY_ECHO_MINIMUM) + "... (39488 more bytes not traced)\n250 after\n"},
        {"binary bytes pass through", {binary + "\r\n"}, 256, {{6, binary}}},
        {"capacity of one", {"abc\r\n"}, 1, {{0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetReplyReader();
        FakeServer server(script({chunks(c.chunks, 100), {silence()}}));
        SOCKET s = server.connectClient();
        TraceCapture trace;
        for (const Line& expected : c.lines) {
            // Filled with '#' so that the terminator checked below can only come from the reader.
            // One byte is the least, because data() of an empty vector need not be usable.
            std::vector<char> buffer(c.capacity > 0 ? c.capacity : 1, '#');
            int result = dataPendingOnSocket(s, c.capacity > 0 ? buffer.data() : nullptr, c.capacity);
            EXPECT_EQ(result, expected.result);
            if (c.capacity > 0) {
                // Compares by length and not as a C string, or the NUL among the binary bytes
                // would end the comparison early. A negative result counts as 0 here, since as a
                // size_t it would become huge.
                EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(result > 0 ? result : 0)), expected.text);
                // The terminator stands right behind the stored characters, at index 255 for a
                // full buffer of 256.
                EXPECT_EQ(buffer[static_cast<size_t>(result > 0 ? result : 0)], '\0');
            }
        }
        std::string all;
        for (const std::string& chunk : c.chunks)
            all += chunk;
        // The echo has a bound of its own: 40000 - 39488 leaves 512 characters shown, so the line
        // of 300 is traced whole although its buffer took only 255.
        EXPECT_EQ(trace.text(), c.traced.empty() ? withoutCarriageReturns(all) : c.traced);
        closesocket(s);
    }
}

// A broken or hostile server cannot fill the disk through the trace, nor
// hold the session: each line echoes at most its capacity (a standard line
// at least) and a count of the rest, a line without end ends the session
// once past REPLY_LINE_LIMIT, and a server that keeps each wait short but
// never finishes meets the session's deadline.
TEST_F(ReplyReader, EndlessLinesAndSlowServersMeetTheirLimits)
{
    {
        // 32867 characters: the 32767 that fit beside the terminator and 100 more that can only be
        // counted.
        std::string cut(MESSAGE_CAPACITY_FOR_TEST - 1 + 100, 'm');
        FakeServer server({sendBytes(cut + "\r\n"), silence()});
        SOCKET s = server.connectClient();
        TraceCapture trace;
        std::vector<char> buffer(MESSAGE_CAPACITY_FOR_TEST);
        EXPECT_EQ(dataPendingOnSocket(s, buffer.data(), MESSAGE_CAPACITY_FOR_TEST), MESSAGE_CAPACITY_FOR_TEST - 1);
        EXPECT_EQ(trace.text(), cut.substr(0, MESSAGE_CAPACITY_FOR_TEST - 1) + "... (100 more bytes not traced)\n")
            << "a large buffer echoes what it took";
        // Gives the full length of the line, 32867, not the 32767 stored, so a caller can tell
        // that a line was cut.
        EXPECT_EQ(lastReplyLineLength(), static_cast<long long>(cut.size()));
        closesocket(s);
    }
    {
        resetReplyReader();
        // 64 KiB past the limit and no line end, so only the limit can stop the read; the silence
        // behind it would otherwise turn into a time-out.
        std::string endless(REPLY_LINE_LIMIT + 64 * 1024, 'x');
        FakeServer server({sendBytes("+OK " + endless), silence()});
        SOCKET s = server.connectClient();
        TraceCapture trace;
        char buffer[80];
        EXPECT_EQ(dataPendingOnSocket(s, buffer, sizeof buffer), READ_LINE_TOO_LONG);
        // A failed read leaves an empty string, even though far more than 79 characters had
        // arrived by then.
        EXPECT_STREQ(buffer, "");
        std::string text = trace.text();
        EXPECT_LT(text.size(), 1000u) << "the trace stays bounded";
        EXPECT_EQ(text.substr(0, REPLY_ECHO_MINIMUM), ("+OK " + endless).substr(0, REPLY_ECHO_MINIMUM));
        // The count of untraced bytes closes the echoed line before the error starts its own. Its
        // number is left open here; only the two lines' order and wording are fixed.
        EXPECT_NE(text.find("more bytes not traced)\nerror: reply line longer than 1048576 bytes\n"), std::string::npos)
            << text.substr(REPLY_ECHO_MINIMUM);
        EXPECT_STREQ(readFailureText(READ_LINE_TOO_LONG),
                     "The server sent a reply line of more than 1 MiB; connection closed.");
        closesocket(s);
    }
    {
        // Each byte well within the 1 s wait, the whole past a 2 s session.
        setSessionAllowanceForTests(2);
        // In this block and the next the allowance is set before the reset, and extra work is
        // announced after it.
        resetReplyReader();
        // 100 bytes at 300 ms each would take about 30 s. No single wait reaches 1 s, so the
        // time-out for a wait can't end this read.
        FakeServer server({trickle(std::string(100, 'z'), 300), silence()});
        SOCKET s = server.connectClient();
        TraceCapture trace;
        char buffer[80];
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dataPendingOnSocket(s, buffer, sizeof buffer), READ_DEADLINE_PASSED);
        auto took = std::chrono::steady_clock::now() - start;
        // The bounds leave slack around the allowance of 2 s: the clock here starts only after the
        // connect, and a loaded machine may finish late. Both stay far from the 30 s of the whole
        // script.
        EXPECT_GE(took, std::chrono::milliseconds(1900));
        EXPECT_LT(took, std::chrono::milliseconds(3500));
        EXPECT_NE(trace.text().find("error: the session went on past its deadline\n"), std::string::npos);
        EXPECT_STREQ(readFailureText(READ_DEADLINE_PASSED),
                     "The server took longer than the session allows; connection closed.");
        closesocket(s);
    }
    {
        // Announced work extends it: two more exchanges of 2 s each.
        setSessionAllowanceForTests(2);
        resetReplyReader();
        allowSessionWork(2, 0);
        // Eleven bytes at 300 ms take about 3 s: too long for the bare allowance of 2 s, but
        // within the 6 s that the two announced exchanges make of it.
        FakeServer server({trickle("+OK 12345\r\n", 300), silence()});
        SOCKET s = server.connectClient();
        char buffer[80];
        EXPECT_EQ(dataPendingOnSocket(s, buffer, sizeof buffer), 9);
        closesocket(s);
    }
}

TEST_F(ReplyReader, HalfALineThenSilenceTimesOutWithAnEmptyBuffer)
{
    // The program words the line the time-out adds, or adds none.
    struct Case {
        const char* traceLine;
    } cases[] = {
        {"the program's time-out line\n"},
        {nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traceLine ? c.traceLine : "no line");
        setReplyTimeoutTrace(c.traceLine);
        FakeServer server({sendBytes("+OK half"), silence()});
        SOCKET s = server.connectClient();
        TraceCapture trace;
        char buffer[80];
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dataPendingOnSocket(s, buffer, sizeof buffer), READ_TIMED_OUT);
        // A little under the wait of 1 s, to allow for clock rounding.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        // The half line is not handed out, so a caller can't mistake it for a complete reply.
        EXPECT_STREQ(buffer, "");
        // Bytes are echoed as they arrive, so "+OK half" is already in the trace without a line
        // end and the time-out's text follows on the same line.
        EXPECT_EQ(trace.text(), std::string("+OK halfselect(): timeout.\n") + (c.traceLine ? c.traceLine : ""));
        EXPECT_STREQ(readFailureText(READ_TIMED_OUT), "Read timed out; connection closed.");
        closesocket(s);
    }
}

TEST_F(ReplyReader, TheTimeOutAppliesToEachWaitNotToTheWholeLine)
{
    // Five bytes 600 ms apart take 2.4 s against a 1 s limit per wait.
    FakeServer server({pause(600), trickle("+OK\r\n", 600), silence()});
    SOCKET s = server.connectClient();
    char buffer[80];
    // If the limit covered the line as a whole, this would be READ_TIMED_OUT after 1 s.
    EXPECT_EQ(dataPendingOnSocket(s, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "+OK");
    closesocket(s);
}

TEST_F(ReplyReader, EndOfStreamAndResetAreSocketErrors)
{
    struct Case {
        const char* name;
        std::vector<FakeStep> steps;
        std::vector<Line> lines;
        // The number in brackets is the result of recv(): 0 when the server closed the stream, -1
        // for a failure, with errno at the end of the line.
        std::string trace;
    } cases[] = {
        {"closed after a line", {sendBytes("221 bye\r\n"), closeConnection()}, {{7, "221 bye"}, {READ_SOCKET_ERROR, ""}},
         "221 bye\nerror: (0) recv() 0\n"},
        {"closed in the middle of a line", {sendBytes("+OK 2 3"), closeConnection()}, {{READ_SOCKET_ERROR, ""}},
         "+OK 2 3error: (0) recv() 0\n"},
        {"reset", {expectLine(), resetConnection()}, {{READ_SOCKET_ERROR, ""}},
         "error: (-1) recv() " + std::to_string(ECONNRESET) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetReplyReader();
        FakeServer server(c.steps);
        SOCKET s = server.connectClient();
        // The reset case waits for this line before it resets. In the other cases the server may
        // have closed already, and MSG_NOSIGNAL keeps such a send from killing the test with
        // SIGPIPE.
        send(s, "STAT\r\n", 6, MSG_NOSIGNAL);
        TraceCapture trace;
        for (const Line& expected : c.lines) {
            char buffer[80];
            EXPECT_EQ(dataPendingOnSocket(s, buffer, sizeof buffer), expected.result);
            // Read as a C string also after a failure, so the reader has to terminate the buffer
            // on its error paths too.
            EXPECT_EQ(std::string(buffer), expected.text);
        }
        EXPECT_EQ(trace.text(), c.trace);
        closesocket(s);
    }
    EXPECT_STREQ(readFailureText(READ_SOCKET_ERROR), "Socket I/O error; connection closed.");
}

TEST_F(ReplyReader, BytesBehindALineWaitForTheNextCallAcrossConnections)
{
    // Nothing clears the store between calls: the second reply is already here.
    FakeServer server({sendBytes("250-first\r\n250 second\r\n"), silence()});
    SOCKET s = server.connectClient();
    char buffer[256];
    EXPECT_EQ(dataPendingOnSocket(s, buffer, sizeof buffer), 9);
    closesocket(s);
    // Never connected, so no reply can come from it: the ten characters of "250 second" must be
    // out of the store, whichever socket is passed.
    SOCKET unused = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(dataPendingOnSocket(unused, buffer, sizeof buffer), 10);
    EXPECT_STREQ(buffer, "250 second");
    // ...unless a new connection resets it.
    resetReplyReader();
    setReplyTimeoutForTests(1);
    int pair[2];
    // Both ends stay open and nobody writes, so the read can end only by its time-out, not by an
    // end of stream.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(dataPendingOnSocket(pair[0], buffer, sizeof buffer), READ_TIMED_OUT);
    closesocket(pair[0]);
    closesocket(pair[1]);
    closesocket(unused);
}

// waitForData does not report a failed select() to its caller: it ends the process itself, with
// exit code 0. If it returned, the death test would fail.
TEST(ReplyReaderDeathTest, AFailedWaitEndsTheProcessNormally)
{
    // In this style the child runs the test binary afresh up to the EXPECT_EXIT below, so it makes
    // its own closed descriptor instead of continuing a forked copy of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Opened and closed at once to get a descriptor number that select() rejects with EBADF.
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    closesocket(closed);
    // The trace goes to standard output; send it where the death test looks.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            waitForData(closed);
        },
        ::testing::ExitedWithCode(0), "select failed - " + std::to_string(EBADF));
}

// A positive reply starts with "+OK" in capitals. A continuation has its dash in fourth place, so
// "220-" continues though nothing follows, while "25-" does not.
TEST(ReplyTests, PositiveReplyAndContinuationRules)
{
    struct Case {
        const char* line;
        bool ok;
        bool continues;
    } cases[] = {
        {"+OK 2 320", true, false},
        {"+OK", true, false},
        {"+ok 2 320", false, false},
        {"-ERR no such message", false, false},
        {"", false, false},
        {"+O", false, false},
        {"250-SIZE 1000", false, true},
        {"250 OK", false, false},
        {"250", false, false},
        {"25-", false, false},
        {"220-", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(isOkReply(c.line), c.ok);
        EXPECT_EQ(isContinuationLine(c.line), c.continues);
    }
}
