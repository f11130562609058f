#pragma once
// The trace: diagnostic lines on standard output, worded by each caller,
// with no prefix or time stamp.
#include <cstddef>
#include <functional>
#include <string>

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes bytes as they stand; for callers that echo raw data (a reply line)
// and would otherwise pay one formatted print per byte.
void traceWrite(const char* data, size_t length);

// Writes out everything traced so far (and standard output's own buffer).
void traceFlush();

// From here on the trace is collected and written out within a few tens of
// milliseconds, at traceFlush(), at exit and on a fatal signal, so that a
// crash loses nothing and a busy protocol step pays no write per line. Each
// program's entry routine calls this first; until then every text goes
// straight to standard output.
void initTrace();

// Tests: while a capture target is set, every trace text is also appended to it.
// The target is guarded by a lock, so any thread may trace during a capture.
void setTraceCapture(std::string* target);
// Tests: runs `use` while no text is appended to the capture target, so that
// it can be read or emptied whole. Texts traced meanwhile wait; none is lost.
void holdTraceCapture(const std::function<void()>& use);
