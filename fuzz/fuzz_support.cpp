/*
 * Ends the run on a finding, silences reports, and plays input bytes to a reader over a socket
 * pair while a model works out the lines those bytes hold. playServer checks the input's length
 * and builds a PlayedServer, which gives the same script to the sending thread and to the model. A
 * target then reads from the near end and hands each result to expectLine, which moves the model
 * on by one line, so reads and checks must go in step.
 */
#include "fuzz/fuzz_support.h"

#include "common/reply_reader.h"
#include "common/report.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "fuzz finding: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    abort();
}

namespace {

class SilentSink final : public ReportSink {
public:
    void status(const char*) override {}
    int box(const char*, const char*, UINT style) override { return defaultBoxAnswer(style); }
    void post(UINT, WPARAM, LPARAM) override {}
};

}

void silenceReports()
{
    static SilentSink sink;
    setReportSink(&sink);
}

ScriptedServer::ScriptedServer(const uint8_t* script, size_t size, size_t chunkSize)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        fail("socketpair failed");
    near = ends[0];
    far = ends[1];
    // The thread reads the caller's bytes in place, so they must outlive this object.
    player = std::thread([this, script, size, chunkSize] { play(script, size, chunkSize); });
}

ScriptedServer::~ScriptedServer()
{
    // Set before the join: a reader that stopped early leaves bytes queued, and the player would
    // wait on them forever.
    stopping = true;
    player.join();
    if (near >= 0)
        close(near);
    close(far);
}

void ScriptedServer::play(const uint8_t* script, size_t size, size_t chunkSize)
{
    if (chunkSize == 0)
        chunkSize = size;
    for (size_t sent = 0; sent < size && !stopping;) {
        // Nothing is sent while the last chunk still waits at the near end
        // (or the reader has closed it, which empties the queue as well).
        unsigned long queued = 0;
        while (!stopping && ioctl(far, SIOCOUTQ, &queued) == 0 && queued > 0)
            std::this_thread::yield();
        // The last chunk may be short: 10 bytes in chunks of 4 go out as 4, 4 and 2.
        size_t length = size - sent < chunkSize ? size - sent : chunkSize;
        // With MSG_NOSIGNAL a closed near end gives an error here instead of a SIGPIPE that would
        // end the process.
        ssize_t written = send(far, script + sent, length, MSG_NOSIGNAL);
        if (written != static_cast<ssize_t>(length))
            return;
        sent += length;
    }
    // Only the sending side shuts, so received() can still read what the client wrote.
    shutdown(far, SHUT_WR);
}

std::string ScriptedServer::received()
{
    std::string bytes;
    char chunk[4096];
    ssize_t got;
    // Stops when nothing is queued instead of blocking; bytes returned once are gone from the
    // socket.
    while ((got = recv(far, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
        bytes.append(chunk, static_cast<size_t>(got));
    return bytes;
}

std::optional<std::string> LineModel::next(int capacity)
{
    std::string stored;
    while (position < bytes.size()) {
        char c = bytes[position++];
        if (c == '\r')
            continue;
        if (c == '\n')
            return stored;
        // Compared as int, so capacity 0 gives -1 and stores nothing; capacity 4 keeps "abc" of
        // "abcdef".
        if (static_cast<int>(stored.size()) < capacity - 1)
            stored += c;
    }
    return std::nullopt;
}

PlayedServer::PlayedServer(const uint8_t* data, size_t size)
    : option(data[1]), server(data + 2, size - 2, data[0]), model(data + 2, size - 2)
{
    resetReplyReader();
}

std::unique_ptr<PlayedServer> playServer(const uint8_t* data, size_t size)
{
    // The first test keeps size - 2 from wrapping round.
    if (size < 2 || size - 2 > PLAYED_SCRIPT_LIMIT)
        return nullptr;
    return std::make_unique<PlayedServer>(data, size);
}

std::optional<std::string> expectLine(LineModel& model, int result, const char* buffer, int capacity,
                                      const char* where)
{
    std::optional<std::string> line = model.next(capacity);
    if (!line) {
        FUZZ_CHECK(result == READ_SOCKET_ERROR, "%s: the bytes ended before a line feed, yet the read gave %d",
                   where, result);
        FUZZ_CHECK(!buffer || capacity <= 0 || buffer[0] == '\0', "%s: a failed read left text in the buffer",
                   where);
        return std::nullopt;
    }
    FUZZ_CHECK(result == static_cast<int>(line->size()), "%s: read gave %d, the line rules %zu characters", where,
               result, line->size());
    if (buffer && capacity > 0) {
        // Covers the whole buffer: after "+OK" in 8 bytes, bytes 3 to 7 must all be zero.
        for (int i = 0; i < capacity; ++i) {
            char expected = i < static_cast<int>(line->size()) ? (*line)[static_cast<size_t>(i)] : '\0';
            FUZZ_CHECK(buffer[i] == expected, "%s: byte %d of the buffer is 0x%02x, the line rules 0x%02x", where, i,
                       static_cast<unsigned char>(buffer[i]), static_cast<unsigned char>(expected));
        }
    }
    return line;
}

}
