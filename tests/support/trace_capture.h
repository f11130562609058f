#pragma once
// Collects the trace written while it lives (the trace still reaches standard output).
#include <string>

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string text() const;
    void clear();
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    std::string collected;
};
