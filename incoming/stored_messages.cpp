/*
 * Keeps the ids of one mailbox at a time in an SQLite table and mirrors them in a memory set, so
 * that lookups need no query. Opening loads the set and prepares the insert that every later
 * recording reuses; until then recording and forgetting do nothing. A change goes to the table
 * first and reaches the set only once SQLite reports the step done.
 */
#include "incoming/stored_messages.h"

#include "common/trace.h"
#include "platform/registry/registry.h"

#include <sqlite3.h>

#include <memory>

namespace {

constexpr const char* STORED_MESSAGES_FILE = "stored-messages.db";
// Another program's check of the same record waits rather than fails.
constexpr int BUSY_TIMEOUT_MS = 5000;

// WAL with NORMAL synchronisation: a committed id survives the process's
// crash; only the loss of power may forget the last ones, which stores
// those messages again rather than losing them.
constexpr const char* SCHEMA =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS stored_messages ("
    " mailbox TEXT NOT NULL, id TEXT NOT NULL, PRIMARY KEY (mailbox, id)) WITHOUT ROWID;";

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Gives an empty handle when the text does not compile; the reason then stays readable through
// sqlite3_errmsg.
Statement prepare(sqlite3* database, const char* text)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, text, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

void bindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive this call.
    // Parameter indexes start at 1.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}

std::string storedMessagesPath()
{
    return hiveDirectory() + "/" + STORED_MESSAGES_FILE;
}

std::string pop3MailboxKey(const char* user, const char* server, int port)
{
    // This text is the lookup key of rows already written: with another format, earlier ids would
    // no longer be found and their messages would count as new.
    return "pop3:" + std::string(user) + "@" + server + ":" + std::to_string(port);
}

StoredMessages::~StoredMessages()
{
    close();
}

void StoredMessages::close()
{
    // The statement goes before the connection, because sqlite3_close refuses while a statement on
    // it is unfinalized. Finalizing null does nothing, so closing twice or after a half-finished
    // open works.
    sqlite3_finalize(insertId);
    insertId = nullptr;
    if (database)
        sqlite3_close(database);
    database = nullptr;
    ids.clear();
}

bool StoredMessages::execute(const char* statement)
{
    char* error = nullptr;
    if (sqlite3_exec(database, statement, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    trace("stored messages: %s\n", error ? error : sqlite3_errmsg(database));
    sqlite3_free(error);
    return false;
}

bool StoredMessages::open(const std::string& path, const std::string& mailbox)
{
    close();
    mailboxKey = mailbox;
    // The record is as private as the hive beside it.
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed; it is null only when SQLite had no memory for it.
        trace("stored messages: cannot open %s: %s\n", path.c_str(), database ? sqlite3_errmsg(database) : "");
        close();
        return false;
    }
    // Set before the schema runs, since that too can meet another program's lock.
    sqlite3_busy_timeout(database, BUSY_TIMEOUT_MS);
    if (!execute(SCHEMA)) {
        close();
        return false;
    }
    Statement select = prepare(database, "SELECT id FROM stored_messages WHERE mailbox = ?");
    if (sqlite3_prepare_v2(database, "INSERT OR IGNORE INTO stored_messages (mailbox, id) VALUES (?, ?)", -1,
                           &insertId, nullptr) != SQLITE_OK ||
        !select) {
        trace("stored messages: %s\n", sqlite3_errmsg(database));
        close();
        return false;
    }
    bindText(select.get(), 1, mailboxKey);
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        const unsigned char* id = sqlite3_column_text(select.get(), 0);
        // The byte count is asked after the text, so it measures the same UTF-8 form the pointer
        // refers to.
        ids.emplace(reinterpret_cast<const char*>(id), static_cast<size_t>(sqlite3_column_bytes(select.get(), 0)));
    }
    return true;
}

bool StoredMessages::remember(const std::string& id)
{
    if (!database)
        return false;
    // A statement that has been stepped accepts new bindings only after a reset.
    sqlite3_reset(insertId);
    bindText(insertId, 1, mailboxKey);
    bindText(insertId, 2, id);
    // OR IGNORE ends in SQLITE_DONE for an id already present too, so remembering one twice
    // succeeds. Outside a BEGIN, the insert commits by itself within this step.
    if (sqlite3_step(insertId) != SQLITE_DONE) {
        trace("stored messages: cannot record %s: %s\n", id.c_str(), sqlite3_errmsg(database));
        return false;
    }
    ids.insert(id);
    return true;
}

void StoredMessages::keepOnly(const std::vector<std::string>& listed)
{
    if (!database)
        return;
    // With A, B, C known and B, C, D listed, only A is forgotten; D is not added. An empty list
    // forgets every id of the mailbox. The ids to drop are gathered first, because erasing from
    // the set while looping over it would invalidate the iterator.
    std::unordered_set<std::string> still(listed.begin(), listed.end());
    std::vector<std::string> gone;
    for (const std::string& id : ids)
        if (!still.count(id))
            gone.push_back(id);
    if (gone.empty())
        return;
    Statement forget = prepare(database, "DELETE FROM stored_messages WHERE mailbox = ? AND id = ?");
    if (!forget || !execute("BEGIN"))
        return;
    for (const std::string& id : gone) {
        sqlite3_reset(forget.get());
        bindText(forget.get(), 1, mailboxKey);
        bindText(forget.get(), 2, id);
        if (sqlite3_step(forget.get()) == SQLITE_DONE)
            ids.erase(id);
    }
    execute("COMMIT");
}
