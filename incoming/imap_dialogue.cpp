/*
 * Keeps one IMAP conversation going over a connection that the caller owns. A session calls
 * beginImapDialogue first; from then on the held socket pointer and the tag counter are shared by
 * the functions that send and read. A single command goes through runImapCommand, which sends and
 * then reads until its tagged reply. A batch goes out through sendImapCommands and is collected by
 * one readImapAnswer per tag, in sending order. Failures are reported where they are found, so
 * callers only pass the result on.
 */
#include "incoming/imap_dialogue.h"

#include "common/report.h"
#include "common/reply_reader.h"
#include "common/secure_channel.h"
#include "common/trace.h"

#include <algorithm>
#include <cctype>

namespace {

// Points at the caller's own socket variable, so closing through it acts on that variable. The
// senders and readers dereference it unchecked, hence beginImapDialogue must come first.
SOCKET* heldConnection = nullptr;
unsigned tagNumber = 0;

std::string upper(std::string text)
{
    // toupper is undefined for negative values, which a plain char above 0x7F may be, so each byte
    // passes through unsigned char.
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

}

void beginImapDialogue(SOCKET* connection)
{
    heldConnection = connection;
    tagNumber = 0;
}

SOCKET* imapDialogueConnection()
{
    return heldConnection;
}

std::string nextImapTag()
{
    return "A" + std::to_string(++tagNumber);
}

int imapFailure(const std::string& text)
{
    trace("error: IMAP: %s\n", text.c_str());
    closeServerConnection(heldConnection);
    showStatus(text.c_str());
    showErrorBox(text.c_str());
    return 0;
}

int imapReadFailure(int code)
{
    closeServerConnection(heldConnection);
    showStatus(imapReadFailureText(code));
    showErrorBox(imapReadFailureText(code));
    return code;
}

// Consumes `line`: afterwards it holds only zeros, so a caller that still needs the tag or text
// must keep a copy. `traced` is separate so that the trace can show something other than what is
// sent.
bool sendImapLine(std::string& line, const std::string& traced)
{
    // Each command waits for its answer: one more exchange for the session's deadline.
    allowSessionWork(1, 0);
    trace("%s\n", traced.c_str());
    line += "\r\n";
    // A short write counts as a failure too, since the server would hold half a command.
    bool sent = sendToServer(*heldConnection, line.data(), static_cast<int>(line.size())) ==
                static_cast<int>(line.size());
    // Wiped before the result is looked at, so a failed send leaves no command text behind either.
    std::fill(line.begin(), line.end(), '\0');
    if (!sent)
        imapFailure("send(): " + std::to_string(WSAGetLastError()));
    return sent;
}

// After tag A4, two commands leave as "A5 ...", "A6 ..." in one buffer. Their answers must be read
// in that order, because readImapAnswer takes any tag but its own for a failure.
bool sendImapCommands(const std::vector<std::string>& commands, std::vector<std::string>* tags)
{
    tags->clear();
    std::string lines;
    for (const std::string& command : commands) {
        tags->push_back(nextImapTag());
        trace("%s %s\n", tags->back().c_str(), command.c_str());
        lines += tags->back() + " " + command + "\r\n";
    }
    // Each command waits for its answer: one more exchange each for the session's deadline.
    allowSessionWork(static_cast<long long>(commands.size()), 0);
    if (sendToServer(*heldConnection, lines.data(), static_cast<int>(lines.size())) == static_cast<int>(lines.size()))
        return true;
    imapFailure("send(): " + std::to_string(WSAGetLastError()));
    return false;
}

ImapOutcome readImapAnswer(const std::string& tag, const std::string& what,
                           const std::function<void(const std::string&)>& untagged, LiteralReceiver* receiver,
                           bool keepOpen)
{
    ImapOutcome outcome;
    std::string response;
    for (;;) {
        int result = readImapResponse(*heldConnection, response, receiver);
        if (result < 0) {
            outcome.result = imapReadFailure(result);
            return outcome;
        }
        if (response.compare(0, 2, "* ") == 0) {
            if (untagged)
                untagged(response.substr(2));
            continue;
        }
        // The blank is part of the comparison, so waiting for "A1" does not accept "A12 OK".
        if (response.size() > tag.size() && response.compare(0, tag.size() + 1, tag + " ") == 0)
            break;
        // A continuation request or another tag: not an answer to this command.
        outcome.text = response;
        // This closes the connection even under keepOpen: replies can no longer be matched to
        // commands.
        imapFailure(what + " failed: unexpected response \"" + response + "\"");
        return outcome;
    }
    outcome.text = response.substr(tag.size() + 1);
    if (upper(outcome.text.substr(0, 3)) == "OK " || upper(outcome.text) == "OK") {
        outcome.result = 1;
        return outcome;
    }
    // The result is 0 with or without keepOpen; with it, the caller finds the refusal in
    // outcome.text and decides what to report.
    if (!keepOpen)
        imapFailure(what + " failed: " + outcome.text);
    return outcome;
}

ImapOutcome runImapCommand(const std::string& command, const std::string& what,
                           const std::function<void(const std::string&)>& untagged, LiteralReceiver* receiver,
                           const std::string& traced, bool keepOpen)
{
    std::string tag = nextImapTag();
    std::string line = tag + " " + command;
    if (!sendImapLine(line, tag + " " + (traced.empty() ? command : traced)))
        return {};
    return readImapAnswer(tag, what, untagged, receiver, keepOpen);
}

std::set<std::string> parseCapabilities(const std::string& text)
{
    std::set<std::string> capabilities;
    std::string words = text;
    if (upper(words.substr(0, 11)) == "CAPABILITY ")
        words = words.substr(11);
    // Inside a response code the list stops at the bracket: "CAPABILITY IMAP4rev1 IDLE] ready"
    // gives IMAP4REV1 and IDLE, without "ready".
    size_t end = words.find(']');
    if (end != std::string::npos)
        words = words.substr(0, end);
    size_t start = 0;
    while (start < words.size()) {
        size_t blank = words.find(' ', start);
        if (blank == std::string::npos)
            blank = words.size();
        if (blank > start)
            capabilities.insert(upper(words.substr(start, blank - start)));
        start = blank + 1;
    }
    return capabilities;
}
