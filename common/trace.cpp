#include "common/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex captureLock;
std::atomic<std::string*> captureTarget{nullptr};

void captured(const char* data, size_t length)
{
    std::lock_guard<std::mutex> hold(captureLock);
    if (std::string* target = captureTarget.load())
        target->append(data, length);
}
}

void initTrace()
{
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (captureTarget) {
        va_list copy;
        va_copy(copy, args);
        char small[512];
        int n = vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            captured(small, static_cast<size_t>(n));
        } else if (n >= 0) {
            std::string big(static_cast<size_t>(n) + 1, '\0');
            va_copy(copy, args);
            vsnprintf(big.data(), big.size(), format, copy);
            va_end(copy);
            captured(big.data(), static_cast<size_t>(n));
        }
    }
    vfprintf(stdout, format, args);
    va_end(args);
}

void traceWrite(const char* data, size_t length)
{
    if (length == 0)
        return;
    if (captureTarget)
        captured(data, length);
    fwrite(data, 1, length, stdout);
}

void traceFlush()
{
    fflush(stdout);
}

void setTraceCapture(std::string* target)
{
    std::lock_guard<std::mutex> hold(captureLock);
    captureTarget = target;
}
