#pragma once
// The record of the messages whose rows were committed, so that a check
// passes over what an earlier check stored even when nothing was deleted,
// or a crash came between the commit and QUIT. One SQLite file beside the
// hive (stored-messages.db) holds, for every mailbox, the server's unique ids
// of the stored messages. A mailbox is a key string and an id is the
// server's own text, so other ways of numbering fit beside POP3's
// ("pop3:USER@HOST:PORT" with UIDL ids; an IMAP mailbox would add its name
// and UIDVALIDITY to the key and use UIDs).
//
// Each id is written the moment its commit has succeeded, in its own
// transaction, so a crash can at worst store one message twice, never lose one.
#include <string>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The file beside the hive that holds the record.
std::string storedMessagesPath();

// The key of a POP3 mailbox: its user, server and port.
std::string pop3MailboxKey(const char* user, const char* server, int port);

class StoredMessages {
public:
    StoredMessages() = default;
    ~StoredMessages();
    StoredMessages(const StoredMessages&) = delete;
    StoredMessages& operator=(const StoredMessages&) = delete;

    // Opens (creating) the record at `path` for one mailbox and reads its ids.
    // False, traced, when it cannot: the caller then skips nothing.
    bool open(const std::string& path, const std::string& mailbox);
    bool isOpen() const { return database != nullptr; }

    bool contains(const std::string& id) const { return ids.count(id) != 0; }
    size_t size() const { return ids.size(); }

    // Records one id at once; false, traced, when it could not be written.
    bool remember(const std::string& id);

    // Forgets the ids of this mailbox that are not in `listed` (messages the
    // server no longer has), in one transaction.
    void keepOnly(const std::vector<std::string>& listed);

private:
    bool execute(const char* statement);
    void close();

    sqlite3* database = nullptr;
    sqlite3_stmt* insertId = nullptr;
    std::string mailboxKey;
    std::unordered_set<std::string> ids;
};
