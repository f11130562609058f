#pragma once
// The tagged command and response exchange every IMAP step runs on (RFC
// 3501 section 2.2): a command goes out with a fresh tag, untagged
// responses are handed to the step, and the tagged one ends it with OK, NO
// or BAD. Process-wide like the connection it runs on.
#include "incoming/imap_reader.h"
#include "platform/net/net.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

// The connection the dialogue runs on; tags start again from the first.
void beginImapDialogue(SOCKET* connection);
SOCKET* imapDialogueConnection();

// Ends the session after a failure: the connection closed, text on the
// status line, in an error box and in the trace. Returns 0.
int imapFailure(const std::string& text);

// The same for a failed read: its words for the code; returns the code.
int imapReadFailure(int code);

struct ImapOutcome {
    int result = 0;    // 1 for OK; 0 for NO or BAD (reported, connection closed); a read failure code
    std::string text;  // the tagged response after its tag
};

// Runs one command: `command` without tag and CR LF, traced as `traced`
// (empty: as sent). Each untagged response (the line after "* ") goes to
// `untagged`, literals to `receiver`. A refusal is reported as "<what>
// failed: <server's response>" unless keepOpen, which leaves the
// connection open and reports nothing.
ImapOutcome runImapCommand(const std::string& command, const std::string& what,
                           const std::function<void(const std::string&)>& untagged = nullptr,
                           LiteralReceiver* receiver = nullptr, const std::string& traced = "",
                           bool keepOpen = false);

// Sends several commands (without tags and CR LF, traced as they are) in
// one write, each with a fresh tag, before any answer is read: the tags in
// order into *tags. false after a failed send was reported.
bool sendImapCommands(const std::vector<std::string>& commands, std::vector<std::string>* tags);

// Reads the answer to the command sent with `tag`, as runImapCommand does.
ImapOutcome readImapAnswer(const std::string& tag, const std::string& what,
                           const std::function<void(const std::string&)>& untagged = nullptr,
                           LiteralReceiver* receiver = nullptr, bool keepOpen = false);

// Sends one line (CR LF added), traced as traced; wiped once sent. false
// after a failed send was reported.
bool sendImapLine(std::string& line, const std::string& traced);
// The next tag ("A1", "A2", ...).
std::string nextImapTag();

// The capabilities of a "CAPABILITY ..." response (also the text of a
// "[CAPABILITY ...]" response code), upper case.
std::set<std::string> parseCapabilities(const std::string& text);
