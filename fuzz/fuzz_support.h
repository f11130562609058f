#pragma once
// What the fuzz targets share: a finding that stops the run, a report sink
// that shows nothing, a "server" that plays the fuzzer's bytes over a socket
// pair, and a reference model of how the reply reader cuts bytes into lines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <atomic>

namespace fuzz {

// A finding: says what broke and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)      \
    do {                                \
        if (!(condition))               \
            ::fuzz::fail(__VA_ARGS__);  \
    } while (0)

// Installs a sink that drops status texts and posts and answers every box
// with its default button: the targets check results, not what a person sees.
void silenceReports();

// The fuzzer's bytes as the far end of a socket pair sends them. The script
// goes out in chunks of chunkSize bytes (0: all in one send), each only once
// the one before has been received, so the reader meets the same chunk
// boundaries in every run; after the last, the far end stops sending. The
// near end is the connection the code under test reads.
class ScriptedServer {
public:
    ScriptedServer(const uint8_t* script, size_t size, size_t chunkSize);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int connection() const { return near; }
    // The code under test has closed the connection itself.
    void connectionClosed() { near = -1; }
    // Everything the client has sent so far.
    std::string received();

private:
    void play(const uint8_t* script, size_t size, size_t chunkSize);

    int near = -1;
    int far = -1;
    std::atomic<bool> stopping{false};
    std::thread player;
};

// The reply reader's line rules, written plainly: a CR is dropped wherever it
// stands, an LF ends the line, and a buffer of `capacity` bytes keeps the
// first capacity-1 other bytes (none without a buffer). A line whose bytes
// run out before its LF is a failed read: no line.
class LineModel {
public:
    LineModel(const uint8_t* bytes, size_t size) : bytes(reinterpret_cast<const char*>(bytes), size) {}
    std::optional<std::string> next(int capacity);
    // The stored part as C code sees it: up to the first zero byte.
    static std::string asText(const std::string& stored) { return std::string(stored.c_str()); }

private:
    std::string bytes;
    size_t position = 0;
};

// The input of a target that plays a POP3 server: a byte of chunk size (0:
// all at once), a byte of the target's own, then at most PLAYED_SCRIPT_LIMIT
// bytes the server sends. The reply reader starts afresh.
constexpr size_t PLAYED_SCRIPT_LIMIT = 16384;
struct PlayedServer {
    PlayedServer(const uint8_t* data, size_t size);
    uint8_t option;
    ScriptedServer server;
    LineModel model;
};
// The played server, or nullptr when the input does not have that form.
std::unique_ptr<PlayedServer> playServer(const uint8_t* data, size_t size);

// Checks one dataPendingOnSocket result and its buffer against the model's
// next line; returns that line (nullopt: the read had to fail).
std::optional<std::string> expectLine(LineModel& model, int result, const char* buffer, int capacity,
                                      const char* where);

}
