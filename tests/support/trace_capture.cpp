#include "tests/support/trace_capture.h"

#include "common/trace.h"

TraceCapture::TraceCapture()
{
    setTraceCapture(&collected);
}

TraceCapture::~TraceCapture()
{
    setTraceCapture(nullptr);
}

// Read and emptied under the capture's lock: a text traced meanwhile waits
// for its turn instead of missing the capture.
std::string TraceCapture::text() const
{
    std::string copy;
    holdTraceCapture([&] { copy = collected; });
    return copy;
}

void TraceCapture::clear()
{
    holdTraceCapture([&] { collected.clear(); });
}
