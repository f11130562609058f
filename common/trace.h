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

// A trace file is moved aside (to its name with ".1", replacing the one
// there) once it holds this much, so two files of at most this size are kept.
constexpr size_t TRACE_FILE_ROTATE_BYTES = 1024 * 1024;

// Sends standard output, and so the trace, to the file `path` (its folders
// made, mode 0700, as needed): appended to, so the traces of earlier runs and
// of the other program stay, moved aside first when it holds rotateAtBytes or
// more, and again whenever it reaches that size during the run. `header`
// (without a line feed) is the run's first line in each file it writes.
// False, with the reason in *why, when the file cannot be written; standard
// output is then left as it was. Call it after initTrace().
bool traceToFile(const std::string& path, const std::string& header, std::string* why,
                 size_t rotateAtBytes = TRACE_FILE_ROTATE_BYTES);

// Tests: while a capture target is set, every trace text is also appended to it.
// The target is guarded by a lock, so any thread may trace during a capture.
void setTraceCapture(std::string* target);
// Tests: runs `use` while no text is appended to the capture target, so that
// it can be read or emptied whole. Texts traced meanwhile wait; none is lost.
void holdTraceCapture(const std::function<void()>& use);
