#pragma once
// What the SMTP client's steps share inside outgoing: the one command/reply
// buffer, its reply reader and its sender, for the steps of the extended
// opening (smtp_opening.cpp). Every function here reports its own failure
// (trace, status line, and for a failed read an error box) and closes the
// connection before it returns non-zero.
#include "platform/net/net.h"

#include <string_view>

// What a step shows when its send or its read fails.
struct SmtpStepTexts {
    const char* readFailureTitle;  // %s: the reader's text
    const char* sendFailureStatus; // %d: the socket error code
    const char* sendFailureTrace;  // %d: the socket error code
};

// Called with each line of a reply as it is read, continuation lines included.
using SmtpReplyLineSink = void (*)(const char* line, void* context);

// Reads one whole reply into the buffer (lastSmtpReplyCode(), lastSmtpReply()
// then tell it); each line also goes to sink when one is given. 0, or the
// reader's code.
int readSmtpReply(SOCKET connection, const SmtpStepTexts& step, SmtpReplyLineSink sink = nullptr,
                  void* context = nullptr);

// Sends line as it is (CR LF included), tracing shown ("%s\n") in its place,
// so a line that carries credentials can be traced without them. 0, or -1.
int sendSmtpLine(SOCKET connection, std::string_view line, std::string_view shown, const SmtpStepTexts& step);
