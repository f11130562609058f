/*
 * Logs the status texts, boxes and posted messages that reach the installed report sink, so a test
 * can compare them or wait for one. Each report is appended under one mutex and wakes the waiters,
 * which scan the whole log again. The getters work on copies taken under that mutex, and a
 * replaceable policy answers the boxes.
 */
#include "tests/support/recording_sink.h"

#include <chrono>

std::string describe(const ReportEvent& event)
{
    if (event.kind == ReportEvent::Status)
        return "status \"" + event.text + "\"";
    if (event.kind == ReportEvent::Posted)
        return "posted " + std::to_string(event.style);
    return "box \"" + event.title + "\" (style " + std::to_string(event.style) + "): \"" + event.text + "\"";
}

RecordingSink::RecordingSink()
{
    setReportSink(this);
}

RecordingSink::~RecordingSink()
{
    setReportSink(nullptr);
}

void RecordingSink::status(const char* text)
{
    std::lock_guard<std::mutex> hold(lock);
    log.push_back(statusEvent(text));
    changed.notify_all();
}

int RecordingSink::box(const char* text, const char* title, UINT style)
{
    ReportEvent event = boxEvent(text, title, style);
    std::function<int(const ReportEvent&)> answer;
    {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back(event);
        // Copied here and called after the lock is released, so a policy may itself call events()
        // or answerWith() without deadlocking.
        answer = policy;
        changed.notify_all();
    }
    return answer ? answer(event) : defaultBoxAnswer(style);
}

void RecordingSink::post(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Workers post only parameterless messages; anything else is worth seeing in a failure.
    std::string text = wParam || lParam ? std::to_string(wParam) + "," + std::to_string(lParam) : "";
    std::lock_guard<std::mutex> hold(lock);
    // The message number goes into style. With both parameters zero the text is empty and the
    // entry equals postedEvent(message); 5 and 0 give "5,0", which does not.
    log.push_back({ReportEvent::Posted, text, "", message});
    changed.notify_all();
}

void RecordingSink::answerWith(std::function<int(const ReportEvent&)> newPolicy)
{
    std::lock_guard<std::mutex> hold(lock);
    policy = std::move(newPolicy);
}

std::vector<ReportEvent> RecordingSink::events() const
{
    std::lock_guard<std::mutex> hold(lock);
    return log;
}

std::vector<std::string> RecordingSink::statuses() const
{
    std::vector<std::string> result;
    // events() takes the lock itself, so holding it here as well would deadlock.
    for (const ReportEvent& event : events())
        if (event.kind == ReportEvent::Status)
            result.push_back(event.text);
    return result;
}

std::vector<ReportEvent> RecordingSink::boxes() const
{
    std::vector<ReportEvent> result;
    for (const ReportEvent& event : events())
        if (event.kind == ReportEvent::Box)
            result.push_back(event);
    return result;
}

void RecordingSink::clear()
{
    std::lock_guard<std::mutex> hold(lock);
    log.clear();
}

bool RecordingSink::waitForStatus(const std::string& text, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(lock);
    // The predicate is also checked before the first wait, so a status already in the log returns
    // true at once; call clear() beforehand to wait for a new one.
    return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        for (const ReportEvent& event : log)
            if (event.kind == ReportEvent::Status && event.text == text)
                return true;
        return false;
    });
}

bool RecordingSink::waitForPost(UINT message, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        for (const ReportEvent& event : log)
            if (event.kind == ReportEvent::Posted && event.style == message)
                return true;
        return false;
    });
}
