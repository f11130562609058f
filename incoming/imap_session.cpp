#include "incoming/imap_session.h"

#include "common/mail_security.h"
#include "common/reply_reader.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/trace.h"
#include "incoming/imap_dialogue.h"
#include "incoming/imap_folder_name.h"
#include "incoming/imap_sign_on.h"
#include "incoming/incoming_settings.h"
#include "incoming/mailbox_settings.h"
#include "incoming/pop3_session.h"
#include "incoming/stored_messages.h"
#include "common/worker_state.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// POP3's texts, IMAP's name and ports.
ServerConnectionRules imapRules()
{
    ServerConnectionRules rules = pop3Connection;
    rules.protocol = "IMAP";
    rules.defaultPort = 143;
    rules.implicitTlsPort = 993;
    return rules;
}

}

// pop3Connection is constant-initialised, so it is complete before this copy.
const ServerConnectionRules imapConnection = imapRules();

namespace {

char messageLineBuffer[MESSAGE_LINE_CAPACITY];
// As the POP3 session reads them: one character less than the buffer
// holds, so the processor may lengthen a line, and one for the terminator.
constexpr size_t MESSAGE_LINE_KEPT = MESSAGE_LINE_CAPACITY - 2;

// What the processor asked for or achieved with the current message.
bool deleteRequested = false;
int statementsStored = 0;
bool statementFailed = false;
int (*boundExecute)(const char*, int, const char* const*) = nullptr;
int (*boundDeleteAfterProcessing)() = nullptr;

// The running session's record of stored messages (null while none is kept)
// and the record's id of the message being read.
StoredMessages* sessionRecord = nullptr;
std::string currentRecordId;

int requestDelete()
{
    deleteRequested = true;
    return 1;
}

int executeNotingOutcome(const char* statement, int parameterCount, const char* const* parameterValues)
{
    int result = boundExecute ? boundExecute(statement, parameterCount, parameterValues) : 0;
    if (result == 1)
        ++statementsStored;
    else
        statementFailed = true;
    return result;
}

bool endsWithNoCase(const std::string& text, const char* suffix)
{
    size_t length = strlen(suffix);
    return text.size() >= length && strncasecmp(text.c_str() + text.size() - length, suffix, length) == 0;
}

// The leading number of a response line: "12 EXISTS" gives 12.
long long leadingNumber(const std::string& text)
{
    return strtoll(text.c_str(), nullptr, 10);
}

// A greeting of "* PREAUTH": the server has signed the client on already.
constexpr int GREETED_PREAUTH = 2;

// 1 for "* OK"; GREETED_PREAUTH; 0 or a read failure code after a reported failure.
int readGreeting(const char* serverName)
{
    std::string greeting;
    int result = readImapResponse(*imapDialogueConnection(), greeting, nullptr);
    if (result < 0)
        return imapReadFailure(result);
    if (greeting.compare(0, 5, "* OK ") == 0 || greeting == "* OK")
        return 1;
    if (strncasecmp(greeting.c_str(), "* PREAUTH", 9) == 0 && (greeting.size() == 9 || greeting[9] == ' ')) {
        // After PREAUTH the session is in the authenticated state, where
        // STARTTLS is not allowed: the connection can no longer be secured as
        // the settings ask, and going on in clear text would undo that choice.
        if (currentConnectionSecurity() == ConnectionSecurity::StartTls) {
            refuseSecureConnection(imapDialogueConnection(), serverName,
                                   "the server greeted with PREAUTH, so STARTTLS cannot secure the connection");
            return 0;
        }
        // Under implicit TLS (already secured) or with no security chosen:
        // signed on without a credential going out.
        trace("IMAP: signed on by the server (PREAUTH); no credentials sent\n");
        return GREETED_PREAUTH;
    }
    closeServerConnection(imapDialogueConnection());
    showStatus("Unable to sign on to host.");
    showErrorBox(greeting.c_str(), "Unable to sign on to host.");
    return 0;
}

struct Folder {
    std::string wireName;
    long long exists = 0;
    unsigned long long uidValidity = 0;
    // The highest UID this session has handled: a check that follows news
    // in the same session looks only above it.
    unsigned long handledUpTo = 0;
};

int selectFolder(Folder* folder)
{
    std::string name = currentImapFolder();
    std::optional<std::string> encoded = modifiedUtf7(name);
    if (!encoded)
        return imapFailure("The folder name \"" + name + "\" cannot be sent to the server.");
    folder->wireName = *quotedImapString(*encoded);
    ImapOutcome outcome = runImapCommand("SELECT " + folder->wireName, "SELECT " + name, [&](const std::string& line) {
        if (endsWithNoCase(line, " EXISTS"))
            folder->exists = leadingNumber(line);
        size_t code = line.find("[UIDVALIDITY ");
        if (code != std::string::npos)
            folder->uidValidity = strtoull(line.c_str() + code + 13, nullptr, 10);
    });
    return outcome.result;
}

int searchMessages(const Folder& folder, std::vector<unsigned long>* uids)
{
    std::string criteria = "UID SEARCH ";
    if (folder.handledUpTo > 0)
        criteria += "UID " + std::to_string(folder.handledUpTo + 1) + ":* ";
    criteria += currentAfterProcessing().kind == AfterProcessing::MarkSeen ? "UNSEEN UNDELETED" : "UNDELETED";
    ImapOutcome outcome = runImapCommand(criteria, "UID SEARCH", [&](const std::string& line) {
        if (line.compare(0, 6, "SEARCH") != 0)
            return;
        const char* cursor = line.c_str() + 6;
        char* end = nullptr;
        for (unsigned long uid = strtoul(cursor, &end, 10); end != cursor; uid = strtoul(cursor, &end, 10)) {
            // "n:*" also names the highest UID when it is below n.
            if (uid > folder.handledUpTo)
                uids->push_back(uid);
            cursor = end;
        }
    });
    return outcome.result;
}

std::string uidText(unsigned long uid)
{
    return std::to_string(uid);
}

// A folder's record: its key names the user, server, port and folder; each
// id is "UIDVALIDITY.UID", so a folder whose UIDVALIDITY changed (its UIDs
// now name other messages) keeps none of its old ids once listed again.
std::string imapMailboxKey(const char* serverName, const std::string& folder)
{
    return "imap:" + std::string(popServerUserId) + "@" + serverName + ":" +
           std::to_string(serverPortFor(imapConnection)) + "/" + folder;
}

std::string recordId(const Folder& folder, unsigned long uid)
{
    return std::to_string(folder.uidValidity) + "." + uidText(uid);
}

// Opens the folder's record and forgets what the folder no longer holds
// under its UIDVALIDITY; the number of listed messages it holds.
int openRecord(StoredMessages* record, const char* serverName, const Folder& folder,
               const std::vector<unsigned long>& uids, bool wholeFolder)
{
    if (!record->open(storedMessagesPath(), imapMailboxKey(serverName, currentImapFolder())))
        return 0;
    // A search above the UIDs handled lists only part of the folder.
    if (!wholeFolder)
        return static_cast<int>(record->size());
    std::vector<std::string> listed;
    for (unsigned long uid : uids)
        listed.push_back(recordId(folder, uid));
    record->keepOnly(listed);
    return static_cast<int>(record->size());
}

// Points sessionRecord at the session's own for as long as it runs.
struct ActiveRecord {
    explicit ActiveRecord(StoredMessages* record) { sessionRecord = record; }
    ~ActiveRecord() { sessionRecord = nullptr; }
};

// The UID a FETCH response names before the point reached ("* 3 FETCH (UID
// 9 BODY[] {n}" names 9); nothing when it names none there.
std::optional<unsigned long> namedUid(const std::string& before)
{
    size_t items = before.find('(');
    for (size_t at = items; at != std::string::npos && at + 4 < before.size(); at = before.find(' ', at + 1)) {
        if (strncasecmp(before.c_str() + at + 1, "UID ", 4) == 0)
            return strtoul(before.c_str() + at + 5, nullptr, 10);
    }
    return std::nullopt;
}

// What reading one message came to.
struct Fetched {
    unsigned long uid = 0;
    bool received = false;
    bool deleteRequested = false;
    bool stored = false;  // rows committed, none failed
    bool passedOver = false;  // larger than the largest taken
};

// The message texts of the answers to a run of UID FETCH BODY.PEEK[], cut
// into lines for the processor as the POP3 reader cuts them: LF ends a
// line, CR is dropped, and a line longer than the processor takes is cut
// there. A server may answer fetches sent together in any grouping (dovecot
// sends several texts before their tagged answers), so each text is known
// by the UID its response names before it; a text that names none is taken
// only when a single message was asked for, else passed over (and that
// message asked for again on its own).
class MessageLines : public LiteralReceiver {
public:
    MessageLines(const Folder& folder, std::vector<Fetched>* run) : folder(folder), run(run) {}
    void begin(const std::string& before) override
    {
        current = nullptr;
        // The program is ending: the answers to fetches already sent are
        // read, but no more messages are stored; they wait for the next check.
        if (stopRequested)
            return;
        size_t brace = before.rfind('{');
        if (brace == std::string::npos || !endsWithNoCase(before.substr(0, brace), "BODY[] "))
            return;
        std::optional<unsigned long> named = namedUid(before);
        for (Fetched& message : *run)
            if (!message.received && (named ? *named == message.uid : run->size() == 1))
                current = &message;
        if (!current)
            return;
        int number = current->uid > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(current->uid);
        // A message past the largest is read to its end (the check goes on
        // after it) but none of it reaches the processor: it stays as it is.
        if (announcedLiteral(before) > largestMessageBytes()) {
            passOverLargeMessage(number, largestMessageBytes());
            *current = {current->uid, true, false, false, true};
            current = nullptr;
            return;
        }
        deleteRequested = false;
        statementsStored = 0;
        statementFailed = false;
        currentRecordId = recordId(folder, current->uid);
        beginMessage(number, requestDelete);
        memset(messageLineBuffer, 0, sizeof messageLineBuffer);
        stored = 0;
        pending = false;
    }
    void bytes(const char* data, int count) override
    {
        if (!current)
            return;
        for (int i = 0; i < count; ++i) {
            char c = data[i];
            if (c == '\r')
                continue;
            if (c == '\n') {
                handLine();
                continue;
            }
            if (stored < MESSAGE_LINE_KEPT)
                messageLineBuffer[stored++] = c;
            pending = true;
        }
    }
    void end() override
    {
        if (!current)
            return;
        if (pending)
            handLine();
        processMessageLine(nullptr);
        *current = {current->uid, true, deleteRequested, statementsStored > 0 && !statementFailed};
        current = nullptr;
    }

private:
    void handLine()
    {
        processMessageLine(messageLineBuffer);
        // The processor may have lengthened the line by one character; the
        // rest of the buffer is still zero.
        memset(messageLineBuffer, 0, std::min(stored + 2, sizeof messageLineBuffer));
        stored = 0;
        pending = false;
    }
    const Folder& folder;
    std::vector<Fetched>* run;
    Fetched* current = nullptr;
    bool pending = false;
    size_t stored = 0;
};

enum class Disposal { Delete, Seen, Move };

// A refused delete, mark or move of one message is reported as POP3 reports
// a refused DELE, and the check goes on with the next message. The message
// stays recorded as stored, so a later check does not store it again but
// tries once more what was refused.
void reportRefusal(Disposal kind, unsigned long uid, const std::string& answer)
{
    static const struct {
        const char* command;
        const char* text;
        const char* status;
    } refusals[] = {
        {"UID STORE", "Delete of message %s failed:\n\"%s\"", "Message NOT deleted."},
        {"UID STORE", "Marking message %s \\Seen failed:\n\"%s\"", "Message NOT marked \\Seen."},
        {"UID MOVE", "Move of message %s failed:\n\"%s\"", "Message NOT moved."},
    };
    const auto& refusal = refusals[static_cast<int>(kind)];
    trace("%s %lu: Server responded \"%s\"\n", refusal.command, uid, answer.c_str());
    std::vector<char> text(strlen(refusal.text) + answer.size() + 32);
    snprintf(text.data(), text.size(), refusal.text, uidText(uid).c_str(), answer.c_str());
    showErrorBox(text.data());
    showStatus(refusal.status);
}

// One command of a disposition. 1 when it was carried out, or refused and
// reported (*accepted tells which); 0 or a read failure code when the
// connection ended.
int dispositionCommand(const std::string& command, const std::string& what, Disposal kind, unsigned long uid,
                       bool* accepted)
{
    ImapOutcome outcome = runImapCommand(command, what, nullptr, nullptr, "", true);
    *accepted = outcome.result == 1;
    if (outcome.result == 1)
        return 1;
    if (outcome.result < 0 || *imapDialogueConnection() == INVALID_SOCKET)
        return outcome.result;
    reportRefusal(kind, uid, outcome.text);
    return 1;
}

// What the processor and the settings ask for a message once its rows are
// committed: deleted (flagged now, expunged at the end), marked \Seen,
// moved, or left as it is when it was not stored. 1 to go on with the next
// message (also after a reported refusal); 0 or a read failure code when
// the connection ended.
int disposeOf(const Fetched& message, const std::set<std::string>& capabilities, const std::string& moveTarget,
              std::vector<unsigned long>* expungeSet)
{
    const std::string uid = uidText(message.uid);
    bool accepted = false;
    auto markDeleted = [&]() {
        int result = dispositionCommand("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)", "UID STORE",
                                        Disposal::Delete, message.uid, &accepted);
        if (accepted)
            expungeSet->push_back(message.uid);
        return result;
    };
    if (message.deleteRequested)
        return markDeleted();
    if (!message.stored)
        return 1;
    AfterProcessing choice = currentAfterProcessing();
    if (choice.kind == AfterProcessing::MarkSeen)
        return dispositionCommand("UID STORE " + uid + " +FLAGS.SILENT (\\Seen)", "UID STORE", Disposal::Seen,
                                  message.uid, &accepted);
    if (choice.kind != AfterProcessing::Move)
        return 1;
    if (capabilities.count("MOVE"))
        return dispositionCommand("UID MOVE " + uid + " " + moveTarget, "UID MOVE", Disposal::Move, message.uid,
                                  &accepted);
    int result = dispositionCommand("UID COPY " + uid + " " + moveTarget, "UID COPY", Disposal::Move, message.uid,
                                    &accepted);
    return result == 1 && accepted ? markDeleted() : result;
}

// Fetches that go out together: the server reads the next messages while
// the rows of the first are committed.
constexpr size_t FETCH_RUN_LENGTH = 16;

// Fetches a run of messages with one write of their commands, each
// message's text handed to the processor as it comes; what each came to,
// in the order of *run. 1, also when a fetch was refused (the first
// refusal's words into *refusal); 0 or a read failure code when the
// connection ended.
int fetchRun(const Folder& folder, std::vector<Fetched>* run, std::string* refusal)
{
    std::vector<std::string> commands, tags;
    for (const Fetched& message : *run)
        commands.push_back("UID FETCH " + uidText(message.uid) + " BODY.PEEK[]");
    if (!sendImapCommands(commands, &tags))
        return 0;
    MessageLines lines(folder, run);
    for (size_t k = 0; k < run->size(); ++k) {
        const std::string what = "UID FETCH " + uidText((*run)[k].uid);
        ImapOutcome outcome = readImapAnswer(tags[k], what, nullptr, &lines, true);
        if (outcome.result < 0)
            return outcome.result;
        if (outcome.result == 0) {
            if (*imapDialogueConnection() == INVALID_SOCKET)
                return 0;
            if (refusal->empty())
                *refusal = what + " failed: " + outcome.text;
        }
    }
    return 1;
}

// The longest UID set one UID EXPUNGE carries: servers cap a command line
// (dovecot at 64 KB), and a check may have deleted many thousand messages.
constexpr size_t EXPUNGE_SET_LIMIT = 4000;

// The UIDs as IMAP sets ("3:7,9"), ascending runs as ranges, each set at
// most about EXPUNGE_SET_LIMIT characters.
std::vector<std::string> uidSets(std::vector<unsigned long> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::vector<std::string> sets(1);
    for (size_t i = 0; i < uids.size();) {
        size_t last = i;
        while (last + 1 < uids.size() && uids[last + 1] == uids[last] + 1)
            ++last;
        std::string range = uidText(uids[i]) + (last > i ? ":" + uidText(uids[last]) : "");
        if (!sets.back().empty() && sets.back().size() + range.size() >= EXPUNGE_SET_LIMIT)
            sets.emplace_back();
        sets.back() += (sets.back().empty() ? "" : ",") + range;
        i = last + 1;
    }
    return sets;
}

int expunge(const std::set<std::string>& capabilities, const std::vector<unsigned long>& expungeSet)
{
    if (expungeSet.empty())
        return 1;
    // Without UIDPLUS only a plain EXPUNGE exists, which also removes what
    // another client flagged \Deleted.
    if (!capabilities.count("UIDPLUS"))
        return runImapCommand("EXPUNGE", "EXPUNGE").result;
    for (const std::string& set : uidSets(expungeSet)) {
        int result = runImapCommand("UID EXPUNGE " + set, "UID EXPUNGE").result;
        if (result != 1)
            return result;
    }
    return 1;
}

// One check of the selected folder: the messages to handle searched,
// each read and disposed of, the deletions expunged. 1 when done; 0 or a
// read failure code after a reported failure.
int checkFolder(const char* serverName, const std::set<std::string>& capabilities, Folder& folder)
{
    std::vector<unsigned long> uids;
    const bool wholeFolder = folder.handledUpTo == 0;
    int result = searchMessages(folder, &uids);
    if (result != 1)
        return result;
    // In UID order, and each once, whatever the server listed: a UID listed
    // twice would be fetched twice in one run and stored twice.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

    std::string moveTarget;
    AfterProcessing choice = currentAfterProcessing();
    if (choice.kind == AfterProcessing::Move) {
        std::optional<std::string> encoded = modifiedUtf7(choice.folder);
        if (!encoded)
            return imapFailure("The folder name \"" + choice.folder + "\" cannot be sent to the server.");
        moveTarget = *quotedImapString(*encoded);
    }

    // UIDVALIDITY 0 is no promise that UIDs stay, so nothing is passed over then.
    StoredMessages record;
    if (skipStoredMessages() && folder.uidValidity != 0) {
        int known = openRecord(&record, serverName, folder, uids, wholeFolder);
        trace("UIDVALIDITY %llu: %d messages already stored\n", folder.uidValidity, known);
        if (known > 0 && wholeFolder) {
            std::string stored = std::to_string(known) + " of them already stored.";
            showStatus(stored.c_str());
        }
    }
    ActiveRecord active(record.isOpen() ? &record : nullptr);

    std::vector<unsigned long> expungeSet;
    for (size_t next = 0; next < uids.size();) {
        // The program is ending: what was done so far is expunged and signed
        // off, and the rest waits for the next check.
        if (stopRequested)
            break;
        // A message stored by an earlier check is not read again; what that
        // check may not have done to it is done now.
        if (sessionRecord && sessionRecord->contains(recordId(folder, uids[next]))) {
            Fetched stored{uids[next], true, boundDeleteAfterProcessing && boundDeleteAfterProcessing() == 1, true};
            folder.handledUpTo = std::max(folder.handledUpTo, uids[next++]);
            result = disposeOf(stored, capabilities, moveTarget, &expungeSet);
            if (result != 1)
                return result;
            continue;
        }
        std::vector<Fetched> run;
        while (next < uids.size() && run.size() < FETCH_RUN_LENGTH &&
               !(sessionRecord && sessionRecord->contains(recordId(folder, uids[next]))))
            run.push_back({uids[next++]});
        folder.handledUpTo = std::max(folder.handledUpTo, run.back().uid);
        std::string refusal;
        result = fetchRun(folder, &run, &refusal);
        if (result != 1)
            return result;
        for (Fetched& message : run) {
            // A text passed over among several is asked for alone; a message
            // another client expunged meanwhile has none to give.
            if (!message.received && run.size() > 1 && refusal.empty() && !stopRequested) {
                std::vector<Fetched> alone = {{message.uid}};
                result = fetchRun(folder, &alone, &refusal);
                if (result != 1)
                    return result;
                message = alone[0];
            }
            if (!message.received || message.passedOver)
                continue;
            // Each message is disposed of only once its rows are committed,
            // also those fetched before a refused fetch.
            result = disposeOf(message, capabilities, moveTarget, &expungeSet);
            if (result != 1)
                return result;
            std::string processed = "Message " + uidText(message.uid) + " processed.";
            showStatus(processed.c_str());
        }
        if (!refusal.empty()) {
            result = expunge(capabilities, expungeSet);
            return result == 1 ? imapFailure(refusal) : result;
        }
    }
    return expunge(capabilities, expungeSet);

}

// ---- Waiting for new mail (IDLE, RFC 2177) ----

// How often the wait looks whether it is still wanted (the program ending,
// the AutoCheck box unticked): the longest a stop waits for IDLE to end.
constexpr int IDLE_SLICE_MS = 200;
// A server may drop an IDLE after 30 minutes without a word from the
// client; it is renewed, with a check, well before that.
constexpr unsigned IDLE_RENEWAL_MS = 28 * 60 * 1000;
constexpr int IDLE_CONNECTION_LOST = -10;

ImapWaiting waiting{};

bool waitingForNews(const std::set<std::string>& capabilities)
{
    return capabilities.count("IDLE") && waiting.autoCheckOn && waiting.autoCheckOn() && waiting.periodMs &&
           waiting.periodMs() > 0 && !stopRequested;
}

bool stillWaiting()
{
    return !stopRequested && waiting.autoCheckOn();
}

bool isNews(const std::string& untagged)
{
    return endsWithNoCase(untagged, " EXISTS") || endsWithNoCase(untagged, " RECENT");
}

// The connection broke while the program only waited: nothing was lost,
// so no box; the AutoCheck timer's next tick connects again.
int idleConnectionLost()
{
    trace("IDLE: the connection was lost; the next AutoCheck connects again\n");
    closeServerConnection(imapDialogueConnection());
    showStatus("Connection lost while waiting for new mail; the next check reconnects.");
    return IDLE_CONNECTION_LOST;
}

// IDLE until the server tells of new mail, the AutoCheck period (at most
// the renewal time) has passed, or the wait is no longer wanted; then DONE
// and its answer. 1 for a check now; 0 when the wait is over (the session
// signs off); IDLE_CONNECTION_LOST after the connection broke.
int idleUntilNews()
{
    SOCKET* connection = imapDialogueConnection();
    std::string tag = nextImapTag();
    std::string command = tag + " IDLE";
    const std::string traced = command;
    if (!sendImapLine(command, traced))
        return IDLE_CONNECTION_LOST;
    std::string response;
    int result = readImapResponse(*connection, response, nullptr);
    if (result < 0)
        return idleConnectionLost();
    if (response.compare(0, 1, "+") != 0) {
        // Refused: the session signs off and the timer serves.
        trace("IDLE: not accepted: %s\n", response.c_str());
        return response.compare(0, tag.size() + 1, tag + " ") == 0 ? 0 : idleConnectionLost();
    }
    showStatus("Waiting for new mail...");
    unsigned period = std::min(waiting.periodMs(), IDLE_RENEWAL_MS);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
    // Waiting for news is the user's choice, not the server's slowness: the
    // session's deadline grows by the time this wait may take.
    allowSessionWork(period / (SESSION_SECONDS_PER_EXCHANGE * 1000) + 1, 0);
    bool check = false;
    for (;;) {
        if (!stillWaiting())
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            check = true;
            break;
        }
        if (!serverDataWithin(*connection, IDLE_SLICE_MS))
            continue;
        result = readImapResponse(*connection, response, nullptr);
        if (result < 0 || response.compare(0, 5, "* BYE") == 0)
            return idleConnectionLost();
        if (response.compare(0, 2, "* ") == 0 && isNews(response.substr(2))) {
            check = true;
            break;
        }
    }
    std::string done = "DONE";
    if (!sendImapLine(done, "DONE"))
        return IDLE_CONNECTION_LOST;
    for (;;) {
        result = readImapResponse(*connection, response, nullptr);
        if (result < 0)
            return idleConnectionLost();
        if (response.compare(0, tag.size() + 1, tag + " ") == 0)
            break;
    }
    return check ? 1 : 0;
}

}

void rememberCurrentImapMessage()
{
    if (sessionRecord)
        sessionRecord->remember(currentRecordId);
}

void bindImapWaiting(const ImapWaiting& bindings)
{
    waiting = bindings;
}

ProcessorBindings noteStoredMessages(const ProcessorBindings& bindings)
{
    ProcessorBindings noted = bindings;
    boundExecute = bindings.executeAndCommit;
    boundDeleteAfterProcessing = bindings.deleteAfterProcessing;
    noted.executeAndCommit = executeNotingOutcome;
    return noted;
}

int imapSession(const char* serverName, SOCKET* connection)
{
    *connection = INVALID_SOCKET;
    if (!connectToServer(imapConnection, serverName, connection)) {
        *connection = INVALID_SOCKET;
        return 0;
    }
    resetReplyReader();
    beginImapDialogue(connection);

    int result = readGreeting(serverName);
    if (result != 1 && result != GREETED_PREAUTH)
        return result;
    std::set<std::string> capabilities;
    if (result == 1) {
        result = secureImapConnection(serverName, &capabilities);
        if (result != 1)
            return result;
        result = signOnImap(serverName, capabilities);
        if (result != 1)
            return result;
    }
    // A server may offer more once it knows who signed on (and after
    // PREAUTH, this is the first look).
    ImapOutcome listed = runImapCommand("CAPABILITY", "CAPABILITY", [&](const std::string& line) {
        if (line.compare(0, 11, "CAPABILITY ") == 0)
            capabilities = parseCapabilities(line);
    });
    if (listed.result != 1)
        return listed.result;

    Folder folder;
    result = selectFolder(&folder);
    if (result != 1)
        return result;
    std::string status = std::string(popServerUserId) + "'s folder " + currentImapFolder() + " has " +
                         std::to_string(folder.exists) + " messages.\n";
    showStatus(status.c_str());

    result = checkFolder(serverName, capabilities, folder);
    if (result != 1)
        return result;
    // With the AutoCheck on, new mail is waited for on this connection, and
    // each piece of news (or the end of the interval) is another check.
    while (waitingForNews(capabilities)) {
        result = idleUntilNews();
        if (result == IDLE_CONNECTION_LOST)
            return 1;
        if (result != 1)
            break;
        result = checkFolder(serverName, capabilities, folder);
        if (result != 1)
            return result;
    }

    showStatus("Signing off...");
    // The answer to LOGOUT is read but not judged.
    std::string logout = nextImapTag() + " LOGOUT";
    const std::string traced = logout;
    if (!sendImapLine(logout, traced))
        return 0;
    std::string response;
    for (;;) {
        result = readImapResponse(*connection, response, nullptr);
        if (result < 0 || response.compare(0, 2, "* ") != 0)
            break;
    }
    closeServerConnection(connection);
    return 1;
}
