#include "common/report.h"

#include <atomic>
#include <cstdio>
#include <string>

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

// Texts shown to the user quote what servers sent; a control character
// among them would reach the terminal the box or status line is drawn on (or
// standard error echoes them to) and could move its cursor, clear it or set
// its title. Each is shown as \xHH instead, C1 controls in UTF-8 as well;
// a line break stays, as boxes span lines. The trace keeps the bytes as
// they came.
std::string shownText(const char* text)
{
    std::string shown;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; bytes[i]; ++i) {
        unsigned char c = bytes[i];
        bool c1 = c == 0xC2 && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9F;
        if ((c < 0x20 && c != '\n') || c == 0x7F || c1) {
            char escaped[9];
            if (c1)
                snprintf(escaped, sizeof escaped, "\\x%02x\\x%02x", c, bytes[++i]);
            else
                snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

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
    currentSink.load()->status(shownText(text ? text : "").c_str());
}

int messageBox(const char* text, const char* title, UINT style)
{
    return currentSink.load()->box(shownText(text ? text : "").c_str(), shownText(title ? title : "").c_str(), style);
}

void showErrorBox(const char* text, const char* title)
{
    messageBox(text, title, MB_OK | MB_ICONERROR);
}

void postToMainWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    currentSink.load()->post(message, wParam, lParam);
}
