// The trace. Before initTrace() every text goes straight to standard output
// (tests, tools). After it, texts are collected in a buffer that goes out
// when it fills, at most TRACE_FLUSH_INTERVAL_MS after a text was added, at
// every traceFlush(), at exit, and when the process dies of a fatal signal.
// A protocol step writes several lines per command; one write per line on
// the thread that talks to the server costs more than the server's own
// answer on a busy connection, and this way nothing reaches the screen late
// enough for a person to notice, nor is lost in a crash.
#include "common/trace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int TRACE_FLUSH_INTERVAL_MS = 50;
constexpr size_t TRACE_BUFFER_CAPACITY = 64 * 1024;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::mutex captureLock;
std::atomic<std::string*> captureTarget{nullptr};

// Never destroyed: the flusher and late tracers may run during exit.
struct Pending {
    std::mutex lock;
    std::condition_variable added;
    char bytes[TRACE_BUFFER_CAPACITY];
    size_t length = 0;
    // The flusher waits for a first line only when nothing is pending; while
    // it counts out its interval, new lines need not wake it.
    bool flusherWaiting = false;
};
Pending& pending = *new Pending;
std::atomic<bool> buffered{false};

// The file standard output goes to after traceToFile(); under pending.lock.
struct TraceFile {
    std::string path;
    std::string header;
    size_t rotateAt = 0;  // 0: standard output is no file of ours
};
TraceFile& traceFile = *new TraceFile;
struct sigaction previousActions[sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0]];

void captured(const char* data, size_t length)
{
    std::lock_guard<std::mutex> hold(captureLock);
    if (std::string* target = captureTarget.load())
        target->append(data, length);
}

void writeAll(const char* data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

bool makeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Opens the trace file for appending, after moving it aside when it is full
// enough, and puts it on standard output with the header as its next line.
bool openTraceFileLocked(const char* continued, std::string* why)
{
    struct stat status {};
    if (stat(traceFile.path.c_str(), &status) == 0 && static_cast<size_t>(status.st_size) >= traceFile.rotateAt &&
        rename(traceFile.path.c_str(), (traceFile.path + ".1").c_str()) != 0) {
        *why = "cannot move the trace file " + traceFile.path + " aside: " + strerror(errno);
        return false;
    }
    int fd = open(traceFile.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = "cannot write the trace file " + traceFile.path + ": " + strerror(errno);
        return false;
    }
    fflush(stdout);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    std::string line = traceFile.header + continued + "\n";
    writeAll(line.data(), line.size());
    return true;
}

// Another program may append to the same file, so its size is asked, not counted.
void rotateWhenFullLocked(size_t adding)
{
    if (traceFile.rotateAt == 0)
        return;
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0 || static_cast<size_t>(status.st_size) + adding <= traceFile.rotateAt)
        return;
    std::string ignored;
    // When the file cannot be moved aside, the trace goes on where it was.
    openTraceFileLocked(" (continued)", &ignored);
}

void writeOutLocked(const char* data, size_t length)
{
    rotateWhenFullLocked(length);
    writeAll(data, length);
}

void flushLocked()
{
    if (pending.length > 0)
        writeOutLocked(pending.bytes, pending.length);
    pending.length = 0;
}

void emit(const char* data, size_t length)
{
    if (captureTarget)
        captured(data, length);
    if (!buffered) {
        fwrite(data, 1, length, stdout);
        return;
    }
    std::lock_guard<std::mutex> hold(pending.lock);
    if (pending.length + length > sizeof pending.bytes)
        flushLocked();
    if (length > sizeof pending.bytes) {
        writeOutLocked(data, length);
        return;
    }
    memcpy(pending.bytes + pending.length, data, length);
    pending.length += length;
    if (pending.flusherWaiting) {
        pending.flusherWaiting = false;
        pending.added.notify_one();
    }
}

void flusher()
{
    std::unique_lock<std::mutex> hold(pending.lock);
    for (;;) {
        while (pending.length == 0) {
            pending.flusherWaiting = true;
            pending.added.wait(hold);
        }
        pending.flusherWaiting = false;
        // Nobody wakes this wait: a traceFlush() meanwhile leaves less to write.
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(TRACE_FLUSH_INTERVAL_MS);
        while (pending.added.wait_until(hold, due) != std::cv_status::timeout) {
        }
        flushLocked();
    }
}

// Writes what is pending, without the lock the crashed thread may hold, and
// lets the signal go on to whoever handled it before.
void flushOnFatalSignal(int signal)
{
    writeAll(pending.bytes, pending.length);
    pending.length = 0;
    for (size_t i = 0; i < sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0]; ++i)
        if (FATAL_SIGNALS[i] == signal)
            sigaction(signal, &previousActions[i], nullptr);
    raise(signal);
}

void flushAtExit()
{
    traceFlush();
}

}

void initTrace()
{
    if (buffered.exchange(true))
        return;
    fflush(stdout);
    atexit(flushAtExit);
    for (size_t i = 0; i < sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = flushOnFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_NODEFER;
        sigaction(FATAL_SIGNALS[i], &action, &previousActions[i]);
    }
    std::thread(flusher).detach();
}

bool traceToFile(const std::string& path, const std::string& header, std::string* why, size_t rotateAtBytes)
{
    std::lock_guard<std::mutex> hold(pending.lock);
    flushLocked();
    if (!makeFolders(path)) {
        *why = "cannot make the folder of the trace file " + path + ": " + strerror(errno);
        return false;
    }
    TraceFile before = traceFile;
    traceFile = {path, header, rotateAtBytes};
    if (!openTraceFileLocked("", why)) {
        traceFile = before;
        return false;
    }
    return true;
}

void trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        emit(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(big.data(), big.size(), format, args);
        emit(big.data(), static_cast<size_t>(n));
    }
    va_end(args);
}

void traceWrite(const char* data, size_t length)
{
    if (length > 0)
        emit(data, length);
}

void traceFlush()
{
    {
        std::lock_guard<std::mutex> hold(pending.lock);
        flushLocked();
    }
    fflush(stdout);
}

void setTraceCapture(std::string* target)
{
    std::lock_guard<std::mutex> hold(captureLock);
    captureTarget = target;
}

void holdTraceCapture(const std::function<void()>& use)
{
    std::lock_guard<std::mutex> hold(captureLock);
    use();
}
