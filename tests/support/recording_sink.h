#pragma once
// Records what reached the status line and the boxes, in order, from any thread.
#include "common/report.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct ReportEvent {
    enum Kind { Status, Box, Posted } kind;
    std::string text;
    std::string title;  // boxes only
    UINT style = 0;     // boxes: the style; posted messages: the message number

    bool operator==(const ReportEvent&) const = default;
};

std::string describe(const ReportEvent& event);
// How GoogleTest prints an event in a failed comparison.
inline void PrintTo(const ReportEvent& event, std::ostream* out) { *out << describe(event); }

class RecordingSink final : public ReportSink {
public:
    // Installs itself for its lifetime.
    RecordingSink();
    ~RecordingSink() override;

    void status(const char* text) override;
    int box(const char* text, const char* title, UINT style) override;
    void post(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Answers boxes; by default each box gets its default button.
    void answerWith(std::function<int(const ReportEvent&)> policy);

    std::vector<ReportEvent> events() const;
    std::vector<std::string> statuses() const;
    std::vector<ReportEvent> boxes() const;
    void clear();

    // Waits until a status text equal to `text` has been shown; false on time-out.
    bool waitForStatus(const std::string& text, int timeoutMs = 10000) const;
    // Waits until the message has been posted to the main window; false on time-out.
    bool waitForPost(UINT message, int timeoutMs = 10000) const;

private:
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<ReportEvent> log;
    std::function<int(const ReportEvent&)> policy;
};

inline ReportEvent statusEvent(const std::string& text) { return {ReportEvent::Status, text, "", 0}; }
inline ReportEvent boxEvent(const std::string& text, const std::string& title, UINT style) { return {ReportEvent::Box, text, title, style}; }
inline ReportEvent errorBoxEvent(const std::string& text, const std::string& title = "Error") { return boxEvent(text, title, MB_OK | MB_ICONERROR); }
inline ReportEvent postedEvent(UINT message) { return {ReportEvent::Posted, "", "", message}; }
