#include "incoming/imap_session.h"

#include "common/reply_reader.h"
#include "common/report.h"
#include "common/secure_channel.h"
#include "common/trace.h"
#include "incoming/imap_dialogue.h"
#include "incoming/imap_folder_name.h"
#include "incoming/imap_sign_on.h"
#include "incoming/incoming_settings.h"
#include "incoming/mailbox_settings.h"
#include "incoming/stored_messages.h"
#include "common/worker_state.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

const ServerConnectionRules imapConnection = {
    .protocol = "IMAP",
    .defaultPort = 143,
    .implicitTlsPort = 993,
    .contactingStatus = "Trying to contact host...",
    .unknownAddressText = "Host %s not found.",
    .socketFailureTrace = "error: socket() [establish] %d\n",
    .socketFailureText = "Socket layer error: socket(): %d",
    .localHostFailureText = "Error %d getting local host record.",
    .connectFailureText = "Unable to connect to host \"%s\"",
    .bindFailureText = "Socket layer error: bind(): %d",
    .contactedStatus = "Host contacted; signing on...",
    .readTimeoutTrace = "error 0 in dataPendingOnSocket()\n",
};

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
    if (result == 1) {
        ++statementsStored;
        // The commit and its record are one step, so a crash stores at most this message twice.
        if (sessionRecord)
            sessionRecord->remember(currentRecordId);
    } else
        statementFailed = true;
    return result;
}

bool endsWithNoCase(const std::string& text, const char* suffix)
{
    size_t length = strlen(suffix);
    return text.size() >= length && strncasecmp(text.c_str() + text.size() - length, suffix, length) == 0;
}

// The message text of a UID FETCH BODY.PEEK[] answer, cut into lines for the
// processor as the POP3 reader cuts them: LF ends a line, CR is dropped,
// and a line longer than the processor takes is cut there.
class MessageLines : public LiteralReceiver {
public:
    void begin(const std::string& before) override
    {
        size_t brace = before.rfind('{');
        active = brace != std::string::npos && endsWithNoCase(before.substr(0, brace), "BODY[] ");
        if (active)
            clear();
    }
    void bytes(const char* data, int count) override
    {
        if (!active)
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
        if (!active)
            return;
        if (pending)
            handLine();
        processMessageLine(nullptr);
        active = false;
        received = true;
    }
    bool received = false;

private:
    void clear()
    {
        memset(messageLineBuffer, 0, sizeof messageLineBuffer);
        stored = 0;
        pending = false;
    }
    void handLine()
    {
        processMessageLine(messageLineBuffer);
        clear();
    }
    bool active = false;
    bool pending = false;
    size_t stored = 0;
};

// The leading number of a response line: "12 EXISTS" gives 12.
long long leadingNumber(const std::string& text)
{
    return strtoll(text.c_str(), nullptr, 10);
}

int readGreeting()
{
    std::string greeting;
    int result = readImapResponse(*imapDialogueConnection(), greeting, nullptr);
    if (result < 0)
        return imapReadFailure(result);
    if (greeting.compare(0, 5, "* OK ") == 0 || greeting == "* OK")
        return 1;
    closeServerConnection(imapDialogueConnection());
    showStatus("Unable to sign on to host.");
    showErrorBox(greeting.c_str(), "Unable to sign on to host.");
    return 0;
}

struct Folder {
    std::string wireName;
    long long exists = 0;
    unsigned long long uidValidity = 0;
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

int searchMessages(std::vector<unsigned long>* uids)
{
    const char* criteria =
        currentAfterProcessing().kind == AfterProcessing::MarkSeen ? "UID SEARCH UNSEEN UNDELETED" : "UID SEARCH UNDELETED";
    ImapOutcome outcome = runImapCommand(criteria, "UID SEARCH", [&](const std::string& line) {
        if (line.compare(0, 6, "SEARCH") != 0)
            return;
        const char* cursor = line.c_str() + 6;
        char* end = nullptr;
        for (unsigned long uid = strtoul(cursor, &end, 10); end != cursor; uid = strtoul(cursor, &end, 10)) {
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
               const std::vector<unsigned long>& uids)
{
    if (!record->open(storedMessagesPath(), imapMailboxKey(serverName, currentImapFolder())))
        return 0;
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

// What the processor and the settings ask for a message once it has been
// read: deleted (flagged now, expunged at the end), marked \Seen, moved, or
// left as it is when it was not stored.
int disposeOf(unsigned long uid, const std::set<std::string>& capabilities, const std::string& moveTarget,
              std::string* expungeSet)
{
    auto flag = [&](const char* flagName) {
        return runImapCommand("UID STORE " + uidText(uid) + " +FLAGS.SILENT (" + flagName + ")", "UID STORE").result;
    };
    auto markDeleted = [&]() {
        int result = flag("\\Deleted");
        if (result == 1)
            *expungeSet += (expungeSet->empty() ? "" : ",") + uidText(uid);
        return result;
    };
    if (deleteRequested)
        return markDeleted();
    if (statementsStored == 0 || statementFailed)
        return 1;
    AfterProcessing choice = currentAfterProcessing();
    if (choice.kind == AfterProcessing::MarkSeen)
        return flag("\\Seen");
    if (choice.kind != AfterProcessing::Move)
        return 1;
    if (capabilities.count("MOVE"))
        return runImapCommand("UID MOVE " + uidText(uid) + " " + moveTarget, "UID MOVE").result;
    int result = runImapCommand("UID COPY " + uidText(uid) + " " + moveTarget, "UID COPY").result;
    return result == 1 ? markDeleted() : result;
}

int expunge(const std::set<std::string>& capabilities, const std::string& expungeSet)
{
    if (expungeSet.empty())
        return 1;
    // Without UIDPLUS only a plain EXPUNGE exists, which also removes what
    // another client flagged \Deleted.
    if (capabilities.count("UIDPLUS"))
        return runImapCommand("UID EXPUNGE " + expungeSet, "UID EXPUNGE").result;
    return runImapCommand("EXPUNGE", "EXPUNGE").result;
}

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

    int result = readGreeting();
    if (result != 1)
        return result;
    std::set<std::string> capabilities;
    result = secureImapConnection(serverName, &capabilities);
    if (result != 1)
        return result;
    result = signOnImap(serverName, capabilities);
    if (result != 1)
        return result;
    // A server may offer more once it knows who signed on.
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

    std::vector<unsigned long> uids;
    result = searchMessages(&uids);
    if (result != 1)
        return result;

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
        int known = openRecord(&record, serverName, folder, uids);
        trace("UIDVALIDITY %llu: %d messages already stored\n", folder.uidValidity, known);
        if (known > 0) {
            std::string stored = std::to_string(known) + " of them already stored.";
            showStatus(stored.c_str());
        }
    }
    ActiveRecord active(record.isOpen() ? &record : nullptr);

    std::string expungeSet;
    for (unsigned long uid : uids) {
        // The program is ending: what was done so far is expunged and signed
        // off, and the rest waits for the next check.
        if (stopRequested)
            break;
        deleteRequested = false;
        statementsStored = 0;
        statementFailed = false;
        currentRecordId = recordId(folder, uid);
        // A message stored by an earlier check is not read again; what that
        // check may not have done to it is done now.
        if (sessionRecord && sessionRecord->contains(currentRecordId)) {
            deleteRequested = boundDeleteAfterProcessing && boundDeleteAfterProcessing() == 1;
            statementsStored = 1;
            result = disposeOf(uid, capabilities, moveTarget, &expungeSet);
            if (result != 1)
                return result;
            continue;
        }
        int number = uid > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(uid);
        beginMessage(number, requestDelete);
        MessageLines lines;
        result = runImapCommand("UID FETCH " + uidText(uid) + " BODY.PEEK[]", "UID FETCH " + uidText(uid), nullptr,
                                &lines)
                     .result;
        if (result != 1)
            return result;
        // A message another client expunged meanwhile has no text to give.
        if (!lines.received)
            continue;
        result = disposeOf(uid, capabilities, moveTarget, &expungeSet);
        if (result != 1)
            return result;
        std::string processed = "Message " + uidText(uid) + " processed.";
        showStatus(processed.c_str());
    }
    result = expunge(capabilities, expungeSet);
    if (result != 1)
        return result;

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
