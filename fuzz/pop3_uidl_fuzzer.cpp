// The UIDL exchange against a server that sends the fuzzer's bytes: the
// first reply line and the multi-line listing that follows it. The result,
// whether the connection was closed, the command sent and every id taken are
// checked against the listing rules written out plainly below, on the lines
// the reply reader's rules cut from the bytes.
//
// Input: one byte of chunk size (0: all at once), one byte of STAT's message
// count, then what the server sends.
#include "common/reply_reader.h"
#include "fuzz/fuzz_support.h"
#include "incoming/pop3_session.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t UNIQUE_ID_LIMIT = 70;

std::vector<std::string> blankSeparated(const std::string& line)
{
    std::vector<std::string> tokens;
    size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            return tokens;
        size_t end = line.find(' ', at);
        tokens.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return tokens;
        at = end;
    }
}

// The message a whole listing line names and its id, or 0 when it names none.
int listing(const std::string& line, int messageCount, std::string* id)
{
    if (line.size() > static_cast<size_t>(MESSAGE_LINE_READ_CAPACITY - 1) || line.find('\0') != std::string::npos)
        return 0;
    std::vector<std::string> tokens = blankSeparated(line);
    if (tokens.size() < 2 || tokens[0].find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const std::string& number = tokens[0];
    size_t significant = number.find_first_not_of('0');
    if (significant == std::string::npos || number.size() - significant > 3 || std::stoi(number) > messageCount)
        return 0;
    if (tokens[1].size() > UNIQUE_ID_LIMIT)
        return 0;
    for (char c : tokens[1])
        if (c < '!' || c > '~')
            return 0;
    *id = tokens[1];
    return std::stoi(number);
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
    const int messageCount = played->option;
    fuzz::ScriptedServer& server = played->server;
    fuzz::LineModel& model = played->model;
    sessionSocket = server.connection();

    // What the rules expect: the first line's verdict, then each listing.
    int expected;
    std::map<int, std::string> expectedIds;
    std::optional<std::string> reply = model.next(SHORT_REPLY_CAPACITY);
    if (!reply) {
        expected = READ_SOCKET_ERROR;
    } else if (fuzz::LineModel::asText(*reply).rfind("+OK", 0) != 0) {
        expected = 0;
    } else {
        std::map<int, std::string> first;
        std::set<int> listedAgain;
        for (;;) {
            // The whole line: the script is shorter than the reader's buffer.
            std::optional<std::string> line = model.next(static_cast<int>(fuzz::PLAYED_SCRIPT_LIMIT) + 2);
            if (!line) {
                expected = READ_SOCKET_ERROR;
                break;
            }
            if (*line == ".") {
                expected = 1;
                break;
            }
            std::string id;
            if (int number = listing(*line, messageCount, &id); number > 0 && !first.emplace(number, id).second)
                listedAgain.insert(number);
        }
        std::map<std::string, int> messagesOfId;
        for (const auto& [number, id] : first)
            ++messagesOfId[id];
        for (const auto& [number, id] : first)
            if (!listedAgain.count(number) && messagesOfId[id] == 1)
                expectedIds[number] = id;
    }

    UniqueIds ids{{1, "left from before"}};
    int result = listUniqueIds(sessionSocket, messageCount, &ids);
    FUZZ_CHECK(result == expected, "UIDL gave %d, the rules %d", result, expected);
    FUZZ_CHECK((sessionSocket == INVALID_SOCKET) == (result < 0), "UIDL gave %d but left the connection %s", result,
               result < 0 ? "open" : "closed");
    if (result < 0)
        server.connectionClosed();
    if (result != 1)
        expectedIds.clear();
    const std::map<int, std::string> taken(ids.begin(), ids.end());
    FUZZ_CHECK(taken == expectedIds, "UIDL took %zu ids, the rules %zu (or others)", taken.size(), expectedIds.size());
    FUZZ_CHECK(server.received() == "UIDL\r\n", "the command sent is not UIDL");
    sessionSocket = INVALID_SOCKET;
    return 0;
}
