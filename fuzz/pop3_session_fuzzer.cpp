// The POP3 steps against a server that sends the fuzzer's bytes: STAT, then
// RETR of the messages it counts (a few at most), each followed by DELE on
// request. The lines handed to the processor, each step's result, whether the
// step closed the connection, and the commands sent are checked against the
// line rules.
//
// Input: one byte of chunk size (0: all at once), one byte whose bit n asks
// for DELE after message n+1, then what the server sends.
#include "common/reply_reader.h"
#include "fuzz/fuzz_support.h"
#include "incoming/pop3_session.h"

#include <string>
#include <vector>

namespace {

constexpr int MAX_MESSAGES = 8;

std::vector<std::string> expectedLines;
size_t linesSeen;
int endCalls;

void checkingHandler(char* line)
{
    if (!line) {
        ++endCalls;
        return;
    }
    FUZZ_CHECK(linesSeen < expectedLines.size(), "the processor got a line after the last one");
    FUZZ_CHECK(expectedLines[linesSeen] == std::string(line, expectedLines[linesSeen].size()) &&
                   line[expectedLines[linesSeen].size()] == '\0',
               "message line %zu differs from the line rules", linesSeen);
    ++linesSeen;
}

bool isOk(const std::string& line)
{
    return fuzz::LineModel::asText(line).rfind("+OK", 0) == 0;
}

// The session's connection after a step: closed exactly when the step's contract says so.
void expectClosed(fuzz::ScriptedServer& server, bool closed, const char* step, int result)
{
    FUZZ_CHECK((sessionSocket == INVALID_SOCKET) == closed, "%s gave %d but left the connection %s", step, result,
               closed ? "open" : "closed");
    if (closed)
        server.connectionClosed();
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<fuzz::PlayedServer> played = fuzz::playServer(data, size);
    if (!played)
        return -1;
    const uint8_t deletions = played->option;
    fuzz::ScriptedServer& server = played->server;
    fuzz::LineModel& model = played->model;
    std::string commands = "STAT\r\n";
    // The session's variable, which the steps clear when they close the connection.
    sessionSocket = server.connection();

    int count = 0, mailboxSize = 0;
    int result = popStat(sessionSocket, &count, &mailboxSize);
    std::optional<std::string> reply = model.next(SHORT_REPLY_CAPACITY);
    FUZZ_CHECK(result == (!reply ? READ_SOCKET_ERROR : isOk(*reply) ? 1 : 0), "STAT gave %d", result);
    expectClosed(server, result < 0, "STAT", result);
    FUZZ_CHECK(result == 1 || (count == 0 && mailboxSize == 0), "a refused STAT gave numbers");

    for (int number = 1; result == 1 && number <= count && number <= MAX_MESSAGES; ++number) {
        commands += "RETR " + std::to_string(number) + "\r\n";
        expectedLines.clear();
        linesSeen = 0;
        endCalls = 0;
        int expected;
        reply = model.next(SHORT_REPLY_CAPACITY);
        if (!reply) {
            expected = READ_SOCKET_ERROR;
        } else if (!isOk(*reply)) {
            expected = 0;
        } else {
            for (;;) {
                std::optional<std::string> line = model.next(MESSAGE_LINE_READ_CAPACITY);
                if (!line) {
                    expected = READ_SOCKET_ERROR;
                    break;
                }
                if (*line == ".") {
                    expected = 1;
                    break;
                }
                expectedLines.push_back(*line);
            }
        }
        result = retrieveMessage(sessionSocket, number, checkingHandler);
        FUZZ_CHECK(result == expected, "RETR %d gave %d, the line rules %d", number, result, expected);
        FUZZ_CHECK(linesSeen == expectedLines.size(), "RETR %d handed on %zu lines of %zu", number, linesSeen,
                   expectedLines.size());
        FUZZ_CHECK(endCalls == (result >= 0 ? 1 : 0), "RETR %d ended the message %d times", number, endCalls);
        expectClosed(server, result != 1, "RETR", result);
        if (result != 1 || !(deletions >> (number - 1) & 1))
            continue;

        commands += "DELE " + std::to_string(number) + "\r\n";
        reply = model.next(SHORT_REPLY_CAPACITY);
        result = deleteMessage(sessionSocket, number);
        FUZZ_CHECK(result == (!reply ? READ_SOCKET_ERROR : isOk(*reply) ? 1 : 0), "DELE %d gave %d", number, result);
        expectClosed(server, result < 0, "DELE", result);
        if (result == 0)
            result = 1;
    }

    FUZZ_CHECK(server.received() == commands, "the commands sent differ from the steps taken");
    sessionSocket = INVALID_SOCKET;
    return 0;
}
