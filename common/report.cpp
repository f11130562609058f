#include "common/report.h"

#include <atomic>
#include <cstdio>

namespace {

class StandardErrorSink final : public ReportSink {
public:
    void status(const char* text) override
    {
        fprintf(stderr, "status: %s\n", text);
    }
    int box(const char* text, const char* title, UINT style) override
    {
        fprintf(stderr, "box \"%s\": %s\n", title, text);
        return defaultBoxAnswer(style);
    }
    void post(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        fprintf(stderr, "posted: %u (%lu, %ld)\n", message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
    }
};

StandardErrorSink standardErrorSink;
std::atomic<ReportSink*> currentSink{&standardErrorSink};

}

int defaultBoxAnswer(UINT style)
{
    if ((style & MB_TYPEMASK) == MB_YESNO)
        return (style & MB_DEFMASK) == MB_DEFBUTTON2 ? IDNO : IDYES;
    return IDOK;
}

void setReportSink(ReportSink* sink)
{
    currentSink = sink ? sink : &standardErrorSink;
}

void showStatus(const char* text)
{
    currentSink.load()->status(text ? text : "");
}

int messageBox(const char* text, const char* title, UINT style)
{
    return currentSink.load()->box(text ? text : "", title ? title : "", style);
}

void showErrorBox(const char* text, const char* title)
{
    messageBox(text, title, MB_OK | MB_ICONERROR);
}

void postToMainWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    currentSink.load()->post(message, wParam, lParam);
}
