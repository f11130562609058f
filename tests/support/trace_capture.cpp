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

std::string TraceCapture::text() const
{
    // Pause the capture while copying, so no writer appends mid-copy.
    setTraceCapture(nullptr);
    std::string copy = collected;
    setTraceCapture(const_cast<std::string*>(&collected));
    return copy;
}

void TraceCapture::clear()
{
    setTraceCapture(nullptr);
    collected.clear();
    setTraceCapture(&collected);
}
