// The reply reader against a server that sends the fuzzer's bytes: every
// line it gives, and every byte it echoes to the trace, must follow the line
// rules, however the bytes are cut into chunks.
//
// Input: one byte of chunk size (0: all at once), two bytes of buffer
// capacity (the reads alternate between them; 0: no buffer), then what the
// server sends.
#include "common/reply_reader.h"
#include "common/trace.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Larger scripts only repeat what smaller ones show, and must fit the socket's buffer.
constexpr size_t MAX_SCRIPT = 16384;

// What the trace echoes of the bytes, read with the capacities in turn: each
// line less its CRs, up to its capacity (REPLY_ECHO_MINIMUM at least), then
// the count of what was left out; of a line the bytes ended in, its start.
std::string expectedEcho(const uint8_t* bytes, size_t size, const int capacities[2])
{
    std::string out;
    size_t read = 0;
    std::string line;
    auto limit = [&] { return static_cast<size_t>(std::max(capacities[read % 2] - 1, REPLY_ECHO_MINIMUM)); };
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\r')
            continue;
        if (bytes[i] != '\n') {
            line += static_cast<char>(bytes[i]);
            continue;
        }
        if (line.size() > limit())
            out += line.substr(0, limit()) + "... (" + std::to_string(line.size() - limit()) + " more bytes not traced)\n";
        else
            out += line + "\n";
        line.clear();
        ++read;
    }
    return out + line.substr(0, std::min(line.size(), limit()));
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size - 3 > MAX_SCRIPT)
        return -1;
    const size_t chunkSize = data[0];
    const int capacities[2] = {data[1], data[2]};
    const uint8_t* script = data + 3;
    const size_t scriptSize = size - 3;

    // The store is process-wide; a new connection starts it empty.
    resetReplyReader();
    std::string echoed;
    setTraceCapture(&echoed);
    {
        fuzz::ScriptedServer server(script, scriptSize, chunkSize);
        fuzz::LineModel model(script, scriptSize);
        for (int read = 0;; ++read) {
            const int capacity = capacities[read % 2];
            char* buffer = capacity > 0 ? static_cast<char*>(malloc(static_cast<size_t>(capacity))) : nullptr;
            const int result = dataPendingOnSocket(server.connection(), buffer, capacity);
            std::optional<std::string> line = fuzz::expectLine(model, result, buffer, capacity, "reply line");
            if (line) {
                const std::string text = fuzz::LineModel::asText(*line);
                FUZZ_CHECK(isOkReply(buffer) == (buffer && text.rfind("+OK", 0) == 0), "isOkReply is wrong");
                FUZZ_CHECK(isContinuationLine(buffer) == (buffer && text.size() >= 4 && text[3] == '-'),
                           "isContinuationLine is wrong");
            }
            free(buffer);
            if (!line)
                break;
        }
    }
    setTraceCapture(nullptr);

    // Every byte was consumed by the end, and echoed as the line rules say,
    // before the failure was traced.
    const std::string expected = expectedEcho(script, scriptSize, capacities);
    FUZZ_CHECK(echoed.compare(0, expected.size(), expected) == 0 && echoed.size() > expected.size(),
               "the trace echo differs from the bytes received as the line rules echo them");
    return 0;
}
