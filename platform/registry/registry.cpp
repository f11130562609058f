/*
 * Stores a tree of keys and their values in a SQLite file and serves it through handle-based calls
 * that answer with result codes. Each open handle maps to a record in a mutex-guarded table, and
 * that record owns its own database connection, key id and granted rights. A call looks up the
 * record, checks the rights, takes the record's lock for value work and runs its SQL. Writes pass
 * through writeTransaction, which starts a transaction or joins the one a caller already began on
 * that handle. Creating and deleting keys use a fresh connection, so they stay outside such a
 * transaction.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Every right that changes the hive: setting values, creating, linking, deleting, changing security.
constexpr REGSAM WRITE_RIGHTS = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 | 0x00040000 | 0x00080000;

// "RCHV" in the database header marks the file as a hive, so that another
// SQLite file named by mistake is refused instead of being written into.
constexpr int HIVE_APPLICATION_ID = 0x52434856;
// The schema inserts the root row with this same literal id, and Parent starts from it, so the two
// must change together.
constexpr sqlite3_int64 ROOT_KEY_ID = 1;

// AUTOINCREMENT never reuses the id of a deleted key, so a handle on a deleted
// key cannot silently reach a newer key of the same name.
constexpr const char* HIVE_SCHEMA =
    "CREATE TABLE IF NOT EXISTS hive_keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES hive_keys(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS hive_values("
    " key INTEGER NOT NULL REFERENCES hive_keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, name));"
    "INSERT OR IGNORE INTO hive_keys(id, parent, name) VALUES(1, NULL, '');"
    "PRAGMA application_id = 1380141142;"
    "PRAGMA user_version = 1;";
// The schema is plain SQL text and cannot use the constant, so it repeats the id in decimal. This
// check stops the build if the two drift apart, which would make inspectHive refuse the files this
// code creates.
static_assert(HIVE_APPLICATION_ID == 1380141142);

// Test hooks shared by all threads. A countdown of 0 means off; setValue lowers a positive one by
// one per write that gets that far.
std::atomic<int> valueWriteCountdown{0};
std::atomic<LONG> valueWriteFailure{ERROR_SUCCESS};
std::atomic<int> valueWriteActionCountdown{0};
std::atomic<void (*)()> valueWriteAction{nullptr};

// Translates both primary and extended SQLite codes. The low byte of an extended code is its
// primary code: SQLITE_CONSTRAINT_FOREIGNKEY is 787, and 787 & 0xFF is 19, SQLITE_CONSTRAINT. A
// caller that cares about the finer code must therefore test it before coming here, as setValue
// does. db may be null; then no system error is available.
LONG fromSqlite(int rc, sqlite3* db)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ERROR_BADDB;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: {
        int error = db ? sqlite3_system_errno(db) : 0;
        LONG mapped = errorFromErrno(error);
        // errorFromErrno turns 0 into ERROR_SUCCESS, so without the test for 0 a failed read could
        // be reported as a success. ERROR_GEN_FAILURE says nothing useful either, and both cases
        // become the general registry I/O error.
        return error == 0 || mapped == ERROR_GEN_FAILURE ? ERROR_REGISTRY_IO_FAILED : mapped;
    }
    default:
        return ERROR_INTERNAL_ERROR;
    }
}

// One connection to a hive file.
struct Hive {
    Hive() = default;
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;
    ~Hive()
    {
        // SQLite can hand back a connection even when opening it failed, and that one must be
        // closed too. It stays null only if openHive never got that far or no memory was left for
        // it.
        if (db)
            sqlite3_close_v2(db);
    }

    sqlite3* db = nullptr;
    std::string path;
    bool empty = false; // a database without the hive's tables yet: every key is missing
    // Inside RegWriteTransaction each write joins the one transaction; a
    // failure that made SQLite roll it back is kept, so no later write of the
    // same save is committed on its own.
    bool inTransaction = false;
    // Holds the code of the write that lost the transaction. runTransaction clears it at the start
    // of each outermost transaction.
    LONG transactionLost = ERROR_SUCCESS;
};

// Owns one prepared statement for the length of a scope. Check prepared before binding or
// stepping: when it is not SQLITE_OK, statement is null, which finalizing accepts. Text and blobs
// bound with SQLITE_STATIC are not copied, so they must outlive the last step.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { prepared = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr); }
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepared;
    sqlite3_stmt* statement = nullptr;
};

// Works on the text alone, without touching the disk: "/a/b.db" gives "/a", "/b.db" gives "/", and
// a bare "b.db" gives ".", the current directory.
std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

LONG ensureDirectoryOf(const std::string& path)
{
    std::string directory = directoryOf(path);
    struct stat status;
    // An existing directory is enough here; whether it can be written is checked separately in
    // openHive. Something other than a directory at that path counts as a missing path.
    if (stat(directory.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    if (errno != ENOENT)
        return errorFromErrno(errno);
    // EEXIST is a success because another process may have made the directory between the stat
    // above and this call.
    if (mkdir(directory.c_str(), 0755) == 0 || errno == EEXIST)
        return ERROR_SUCCESS;
    // ENOENT from mkdir means that a directory further up is missing. It is reported as
    // ERROR_PATH_NOT_FOUND so that it is not mistaken for a hive that simply does not exist yet.
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(errno);
}

// Tells three kinds of database apart: one carrying the hive's application id is accepted, one
// without the id but with anything in its schema is refused as ERROR_BADDB, and one with nothing
// in it is accepted with empty set. The last is what a newly created file looks like before
// createKey commits the schema.
LONG inspectHive(Hive& hive)
{
    Statement identity(hive.db, "PRAGMA application_id");
    if (identity.prepared != SQLITE_OK)
        return fromSqlite(identity.prepared, hive.db);
    int rc = sqlite3_step(identity.statement);
    if (rc != SQLITE_ROW)
        return fromSqlite(rc, hive.db);
    if (sqlite3_column_int(identity.statement, 0) == HIVE_APPLICATION_ID)
        return ERROR_SUCCESS;

    Statement tables(hive.db, "SELECT count(*) FROM sqlite_master");
    if (tables.prepared != SQLITE_OK)
        return fromSqlite(tables.prepared, hive.db);
    rc = sqlite3_step(tables.statement);
    if (rc != SQLITE_ROW)
        return fromSqlite(rc, hive.db);
    if (sqlite3_column_int(tables.statement, 0) != 0)
        return ERROR_BADDB;
    hive.empty = true;
    return ERROR_SUCCESS;
}

// Opens the hive at path. Writing needs the file and its directory (where
// the rollback journal is made) to be writable by this user; this is
// checked here so that a key the caller may not change is refused when it is
// opened, not at its first write. Only create makes a missing file.
LONG openHive(const std::string& path, bool write, bool create, Hive& hive)
{
    // Kept for the life of the handle: keys opened below it use this path, even if the environment
    // variable has changed since.
    hive.path = path;
    if (create) {
        LONG made = ensureDirectoryOf(path);
        if (made != ERROR_SUCCESS)
            return made;
    } else if (access(path.c_str(), F_OK) != 0) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errorFromErrno(errno);
    }

    // AT_EACCESS checks with the effective user id, the one the kernel applies when SQLite opens
    // the files.
    if (write && faccessat(AT_FDCWD, directoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errorFromErrno(errno);

    int flags = write ? SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(path.c_str(), &hive.db, flags, nullptr);
    // SQLite leaves the connection null only when it could not allocate one, so no error can be
    // read from it in that case.
    if (rc != SQLITE_OK)
        return hive.db ? fromSqlite(rc, hive.db) : ERROR_NOT_ENOUGH_MEMORY;
    // SQLite quietly falls back to reading when the file is not writable.
    if (write && sqlite3_db_readonly(hive.db, "main") == 1)
        return ERROR_ACCESS_DENIED;
    // setValue compares against SQLITE_CONSTRAINT_FOREIGNKEY, which sqlite3_step returns only with
    // extended codes switched on.
    sqlite3_extended_result_codes(hive.db, 1);
    // Set before the first statements run, so that they too wait for a lock held by another
    // process instead of failing at once.
    sqlite3_busy_timeout(hive.db, HIVE_BUSY_TIMEOUT_MS);
    // A rollback journal, not WAL: readers then need nothing but read access
    // to the file, which lets users who may not change the machine's settings
    // still read them. FULL makes a committed value survive a power cut.
    // secure_delete overwrites what a value held before, so a password once
    // stored as plain text leaves nothing behind in the file when replaced.
    rc = sqlite3_exec(hive.db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA secure_delete = ON",
                      nullptr, nullptr, nullptr);
    LONG result = rc == SQLITE_OK ? inspectHive(hive) : fromSqlite(rc, hive.db);
    // A writer killed in the middle of a save leaves a hot journal, which
    // only a connection that may write can roll back: until some writer came
    // along, every reader would be refused. A reader allowed to write rolls
    // it back itself.
    if (result != ERROR_SUCCESS && !write && sqlite3_extended_errcode(hive.db) == SQLITE_READONLY_ROLLBACK &&
        faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 &&
        faccessat(AT_FDCWD, directoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
        sqlite3_close_v2(hive.db);
        hive.db = nullptr;
        // This repeats at most once, because write is now true and the condition above requires it
        // to be false. The old connection has to be closed first since the new open overwrites
        // hive.db. The handle gains no rights from the writable connection: they are checked
        // against the access the caller asked for.
        return openHive(path, true, false, hive);
    }
    return result;
}

// Runs body as one transaction. IMMEDIATE takes the write lock first, where
// waiting for another writer cannot deadlock; a transaction that read first
// could be refused at once instead of waiting its turn.
template <class Body>
LONG writeTransaction(Hive& hive, Body body)
{
    // SQLite does not nest BEGIN, so a write inside runTransaction runs its body directly and
    // leaves commit and rollback to the outer call.
    if (hive.inTransaction) {
        if (hive.transactionLost != ERROR_SUCCESS)
            return hive.transactionLost;
        LONG result = body();
        // Autocommit being on again means that SQLite has ended the whole transaction by itself,
        // as it may on a full disk or an I/O error. A failure that undoes only its own statement
        // leaves autocommit off, and the writes around it remain pending.
        if (result != ERROR_SUCCESS && sqlite3_get_autocommit(hive.db))
            hive.transactionLost = result;
        return result;
    }
    int rc = sqlite3_exec(hive.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fromSqlite(rc, hive.db);
    LONG result = body();
    if (result == ERROR_SUCCESS) {
        rc = sqlite3_exec(hive.db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            result = fromSqlite(rc, hive.db);
    }
    // Covers a body that failed and a COMMIT that failed while leaving the transaction open. When
    // SQLite has already rolled back, autocommit is on and another ROLLBACK would only be an
    // error. result was fixed earlier, so the caller sees the original cause.
    if (result != ERROR_SUCCESS && !sqlite3_get_autocommit(hive.db))
        sqlite3_exec(hive.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
}

// Splits at backslashes: "A\B" gives "A" and "B", while null and "" give no parts and so mean the
// parent itself. Empty components are refused wherever they stand, so "\A", "A\" and "A\\B" are
// all invalid. parts may already hold some components when an error is returned.
LONG splitKeyPath(const char* subKey, std::vector<std::string>& parts)
{
    if (!subKey)
        return ERROR_SUCCESS;
    const char* start = subKey;
    for (;;) {
        const char* end = strchr(start, '\\');
        size_t length = end ? static_cast<size_t>(end - start) : strlen(start);
        if (length == 0 && (end || !parts.empty() || start != subKey))
            return ERROR_INVALID_PARAMETER;
        if (length > REGISTRY_MAX_KEY_NAME)
            return ERROR_INVALID_PARAMETER;
        if (length > 0)
            parts.emplace_back(start, length);
        if (!end)
            return ERROR_SUCCESS;
        start = end + 1;
    }
}

LONG checkValueName(const char* valueName)
{
    if (valueName && strlen(valueName) > REGISTRY_MAX_VALUE_NAME)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// The name column's NOCASE collation applies to this comparison, so "Software" finds "SOFTWARE".
// child is written only when a row is found.
LONG findChild(Hive& hive, sqlite3_int64 parent, const std::string& name, sqlite3_int64& child)
{
    Statement find(hive.db, "SELECT id FROM hive_keys WHERE parent = ?1 AND name = ?2");
    if (find.prepared != SQLITE_OK)
        return fromSqlite(find.prepared, hive.db);
    sqlite3_bind_int64(find.statement, 1, parent);
    sqlite3_bind_text(find.statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    int rc = sqlite3_step(find.statement);
    if (rc == SQLITE_ROW) {
        child = sqlite3_column_int64(find.statement, 0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : fromSqlite(rc, hive.db);
}

// ERROR_SUCCESS when the key still exists, ERROR_KEY_DELETED when it does not.
LONG keyStillExists(Hive& hive, sqlite3_int64 id)
{
    Statement find(hive.db, "SELECT 1 FROM hive_keys WHERE id = ?1");
    if (find.prepared != SQLITE_OK)
        return fromSqlite(find.prepared, hive.db);
    sqlite3_bind_int64(find.statement, 1, id);
    int rc = sqlite3_step(find.statement);
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : fromSqlite(rc, hive.db);
}

// With no parts the result is from itself, without any query, so a caller that needs to know
// whether from still exists must ask keyStillExists. On failure id holds the last key that was
// reached, not a usable result.
LONG findPath(Hive& hive, sqlite3_int64 from, const std::vector<std::string>& parts, sqlite3_int64& id)
{
    id = from;
    for (const std::string& part : parts) {
        // Passing id twice is fine: the parent goes in by value, and the child is written only
        // after the lookup has used it.
        LONG rc = findChild(hive, id, part, id);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

// The state behind one handle. path, id and access are filled in before registerKey publishes the
// record and do not change afterwards, so they are read without taking lock.
struct KeyRecord {
    // One call at a time on the connection; recursive, so the value calls
    // inside a transaction's body pass the lock it holds.
    std::recursive_mutex lock;
    Hive hive;
    sqlite3_int64 id = 0;
    REGSAM access = 0;
};

// Guards openKeys and nextHandle. It is held only for table operations, never during database
// work, so a slow write on one key does not hold up calls on others.
std::mutex tableLock;
std::map<uintptr_t, std::shared_ptr<KeyRecord>> openKeys;
// Starts at 1 so that a null HKEY never matches an open key.
uintptr_t nextHandle = 1;

HKEY registerKey(std::shared_ptr<KeyRecord> record)
{
    std::lock_guard<std::mutex> guard(tableLock);
    uintptr_t handle = nextHandle++;
    // Handles are never reused, so a stale handle stays invalid.
    if (handle == reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE))
        handle = nextHandle++;
    openKeys.emplace(handle, std::move(record));
    return reinterpret_cast<HKEY>(handle);
}

// A parent key: either the machine root or an open handle.
struct Parent {
    std::shared_ptr<KeyRecord> record; // null for HKEY_LOCAL_MACHINE
    std::string hivePath;
    sqlite3_int64 id = ROOT_KEY_ID;
};

LONG findOpenKey(HKEY key, std::shared_ptr<KeyRecord>& record)
{
    std::lock_guard<std::mutex> guard(tableLock);
    auto found = openKeys.find(reinterpret_cast<uintptr_t>(key));
    if (found == openKeys.end())
        return ERROR_INVALID_HANDLE;
    // Taking a shared reference keeps the connection alive for the whole call, even if another
    // thread closes the handle meanwhile.
    record = found->second;
    return ERROR_SUCCESS;
}

// For the machine root, the path is worked out anew and the id stays at ROOT_KEY_ID. For a handle,
// both come from its record, which is also kept in parent so the caller can check its rights and
// whether its key still exists.
LONG resolveParent(HKEY key, Parent& parent)
{
    if (key == HKEY_LOCAL_MACHINE) {
        parent.hivePath = hiveFilePath();
        return ERROR_SUCCESS;
    }
    LONG rc = findOpenKey(key, parent.record);
    if (rc != ERROR_SUCCESS)
        return rc;
    parent.hivePath = parent.record->hive.path;
    parent.id = parent.record->id;
    return ERROR_SUCCESS;
}

// A value call on a key: the root holds no values.
LONG resolveValueKey(HKEY key, REGSAM needed, std::shared_ptr<KeyRecord>& record)
{
    if (key == HKEY_LOCAL_MACHINE)
        return ERROR_ACCESS_DENIED;
    LONG rc = findOpenKey(key, record);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Every needed bit must be present. KEY_READ is 0x20019, and 0x20019 & KEY_SET_VALUE (0x0002)
    // is 0, so a handle opened for reading cannot set a value.
    return (record->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Public calls report failures as result codes; nothing thrown inside (an
// allocation that fails) crosses into the caller.
template <class Call>
LONG guarded(Call call)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_INTERNAL_ERROR;
    }
}

// Walks the path from the parent, inserting what is missing, in one transaction, so a failure
// halfway leaves none of the new keys behind. The handle is registered only after the commit. This
// uses a connection of its own: called from inside a RegWriteTransaction on the same hive, it
// waits for the lock that transaction holds and ends in ERROR_BUSY.
LONG createKey(HKEY parentKey, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM desired,
               const SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (reserved != 0 || options != REG_OPTION_NON_VOLATILE || (keyClass && *keyClass) || security)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    LONG rc = splitKeyPath(subKey, parts);
    if (rc != ERROR_SUCCESS)
        return rc;
    Parent parent;
    rc = resolveParent(parentKey, parent);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (parent.record && !(parent.record->access & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    // The root needs no record, and asking for it neither opens nor creates the hive file.
    if (!parent.record && parts.empty()) {
        *result = HKEY_LOCAL_MACHINE;
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }

    auto record = std::make_shared<KeyRecord>();
    rc = openHive(parent.hivePath, true, true, record->hive);
    if (rc != ERROR_SUCCESS)
        return rc;
    Hive& hive = record->hive;
    bool created = false;
    rc = writeTransaction(hive, [&]() -> LONG {
        // empty was determined before the write lock was held, so another process may have created
        // the tables since. IF NOT EXISTS and INSERT OR IGNORE make running the schema again
        // harmless.
        if (hive.empty) {
            int init = sqlite3_exec(hive.db, HIVE_SCHEMA, nullptr, nullptr, nullptr);
            if (init != SQLITE_OK)
                return fromSqlite(init, hive.db);
        }
        // Needed above all when subKey is empty: the loop below would then do nothing, and a
        // handle to a deleted key would be given out as if it existed.
        if (parent.record) {
            LONG exists = keyStillExists(hive, parent.id);
            if (exists != ERROR_SUCCESS)
                return exists;
        }
        sqlite3_int64 id = parent.id;
        for (const std::string& part : parts) {
            sqlite3_int64 child = 0;
            LONG found = findChild(hive, id, part, child);
            // No other process can insert the same name between the lookup and this insert,
            // because the write lock was taken before the lookup. That is why exactly one of
            // several creators sees created as true.
            if (found == ERROR_FILE_NOT_FOUND) {
                Statement insert(hive.db, "INSERT INTO hive_keys(parent, name) VALUES(?1, ?2)");
                if (insert.prepared != SQLITE_OK)
                    return fromSqlite(insert.prepared, hive.db);
                sqlite3_bind_int64(insert.statement, 1, id);
                sqlite3_bind_text(insert.statement, 2, part.data(), static_cast<int>(part.size()), SQLITE_STATIC);
                int step = sqlite3_step(insert.statement);
                if (step != SQLITE_DONE)
                    return fromSqlite(step, hive.db);
                child = sqlite3_last_insert_rowid(hive.db);
                created = true;
            } else if (found != ERROR_SUCCESS) {
                return found;
            } else {
                // The last component decides. For "A\B" with only A present, created is false
                // after A and true after B. Once a component is new, those below it must be new as
                // well.
                created = false;
            }
            id = child;
        }
        record->id = id;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    // Cleared only after the commit, since a rollback would have taken the new tables away again.
    hive.empty = false;
    record->access = desired;
    *result = registerKey(std::move(record));
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG openKey(HKEY parentKey, const char* subKey, DWORD options, REGSAM desired, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != 0)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    LONG rc = splitKeyPath(subKey, parts);
    if (rc != ERROR_SUCCESS)
        return rc;
    Parent parent;
    rc = resolveParent(parentKey, parent);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!parent.record && parts.empty()) {
        *result = HKEY_LOCAL_MACHINE;
        return ERROR_SUCCESS;
    }

    auto record = std::make_shared<KeyRecord>();
    // The connection is writable only if a changing right is asked for. WRITE_RIGHTS is 0xD0026:
    // KEY_READ (0x20019) shares no bit with it and opens read-only, while KEY_WRITE (0x20006)
    // shares 0x6 and needs a writable file.
    rc = openHive(parent.hivePath, (desired & WRITE_RIGHTS) != 0, false, record->hive);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Without its tables the database would fail the queries below with an SQL error, which would
    // come out as ERROR_INTERNAL_ERROR instead of a missing key.
    if (record->hive.empty)
        return ERROR_FILE_NOT_FOUND;
    // Separates a parent that was deleted, ERROR_KEY_DELETED, from a subkey that was never there.
    // With an empty subKey it is the only check that the key exists.
    if (parent.record) {
        rc = keyStillExists(record->hive, parent.id);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    rc = findPath(record->hive, parent.id, parts, record->id);
    if (rc != ERROR_SUCCESS)
        return rc;
    record->access = desired;
    *result = registerKey(std::move(record));
    return ERROR_SUCCESS;
}

// With both data and dataSize null, this only tests whether the value exists and, if asked,
// reports its type.
LONG queryValue(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize)
{
    if (reserved || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    LONG rc = checkValueName(valueName);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::shared_ptr<KeyRecord> record;
    rc = resolveValueKey(key, KEY_QUERY_VALUE, record);
    if (rc != ERROR_SUCCESS)
        return rc;

    std::lock_guard<std::recursive_mutex> guard(record->lock);
    Hive& hive = record->hive;
    Statement read(hive.db, "SELECT type, data FROM hive_values WHERE key = ?1 AND name = ?2");
    if (read.prepared != SQLITE_OK)
        return fromSqlite(read.prepared, hive.db);
    sqlite3_bind_int64(read.statement, 1, record->id);
    // A null name and "" reach the same row, the unnamed value. Writing and deleting do the same,
    // so the three agree.
    sqlite3_bind_text(read.statement, 2, valueName ? valueName : "", -1, SQLITE_STATIC);
    int step = sqlite3_step(read.statement);
    // Deleting a key removes its values too, so a missing row can mean either a missing value or a
    // missing key. The second lookup tells which.
    if (step == SQLITE_DONE) {
        rc = keyStillExists(hive, record->id);
        return rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : rc;
    }
    if (step != SQLITE_ROW)
        return fromSqlite(step, hive.db);

    // Set before the buffer size is checked, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (type)
        *type = static_cast<DWORD>(sqlite3_column_int64(read.statement, 0));
    const void* stored = sqlite3_column_blob(read.statement, 1);
    DWORD size = static_cast<DWORD>(sqlite3_column_bytes(read.statement, 1));
    if (!data) {
        if (dataSize)
            *dataSize = size;
        return ERROR_SUCCESS;
    }
    // A 12-byte value read into an 8-byte buffer sets *dataSize to 12 and copies nothing; the
    // caller can then try again with 12 bytes.
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    // SQLite returns a null pointer for an empty blob, which must not be passed to memcpy.
    if (size > 0)
        memcpy(data, stored, size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

// Counts one write down; true for the write the countdown was set for.
bool countdownReached(std::atomic<int>& countdown)
{
    // Set to 3, successive calls see n as 3, 2 and 1, and only the third returns true; at 0 the
    // counter stays put. A failed exchange reloads n, while a successful one leaves the old value
    // in it, so just one thread can see 1.
    int n = countdown.load();
    while (n > 0 && !countdown.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

// Leaves code alone unless this write is the chosen one.
bool injectedWriteFailure(LONG& code)
{
    if (!countdownReached(valueWriteCountdown))
        return false;
    code = valueWriteFailure.load();
    return true;
}

void runInjectedAction()
{
    if (countdownReached(valueWriteActionCountdown))
        if (void (*action)() = valueWriteAction.load())
            action();
}

// Inserts the value or replaces the one with the same name. Arguments, handle and rights are
// checked before the test hooks, so calls refused for those reasons are not counted.
LONG setValue(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    if (reserved != 0 || (!data && dataSize > 0))
        return ERROR_INVALID_PARAMETER;
    LONG rc = checkValueName(valueName);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::shared_ptr<KeyRecord> record;
    rc = resolveValueKey(key, KEY_SET_VALUE, record);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (injectedWriteFailure(rc))
        return rc;
    // Runs before this call takes the record's lock or begins a transaction. Inside
    // RegWriteTransaction both are already held by this thread, so earlier writes of the same save
    // are pending at that moment.
    runInjectedAction();

    std::lock_guard<std::recursive_mutex> guard(record->lock);
    Hive& hive = record->hive;
    // The conflict test ignores ASCII case, and the update touches only type and data. Setting
    // "Size" and then "SIZE" leaves one row, still named "Size", with the second call's contents.
    return writeTransaction(hive, [&]() -> LONG {
        Statement write(hive.db,
                        "INSERT INTO hive_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                        " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
        if (write.prepared != SQLITE_OK)
            return fromSqlite(write.prepared, hive.db);
        sqlite3_bind_int64(write.statement, 1, record->id);
        sqlite3_bind_text(write.statement, 2, valueName ? valueName : "", -1, SQLITE_STATIC);
        sqlite3_bind_int64(write.statement, 3, static_cast<sqlite3_int64>(type));
        // An empty blob must still be a blob: binding no bytes at all would store NULL.
        if (dataSize == 0)
            sqlite3_bind_zeroblob(write.statement, 4, 0);
        else
            sqlite3_bind_blob64(write.statement, 4, data, dataSize, SQLITE_STATIC);
        int step = sqlite3_step(write.statement);
        // The key column refers to hive_keys, so writing through a handle whose key has been
        // deleted breaks the foreign key. This depends on the foreign_keys setting made in
        // openHive, which SQLite applies per connection.
        if (step == SQLITE_CONSTRAINT_FOREIGNKEY)
            return ERROR_KEY_DELETED;
        return step == SQLITE_DONE ? ERROR_SUCCESS : fromSqlite(step, hive.db);
    });
}

LONG deleteValue(HKEY key, const char* valueName)
{
    LONG rc = checkValueName(valueName);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::shared_ptr<KeyRecord> record;
    rc = resolveValueKey(key, KEY_SET_VALUE, record);
    if (rc != ERROR_SUCCESS)
        return rc;

    std::lock_guard<std::recursive_mutex> guard(record->lock);
    Hive& hive = record->hive;
    return writeTransaction(hive, [&]() -> LONG {
        Statement remove(hive.db, "DELETE FROM hive_values WHERE key = ?1 AND name = ?2");
        if (remove.prepared != SQLITE_OK)
            return fromSqlite(remove.prepared, hive.db);
        sqlite3_bind_int64(remove.statement, 1, record->id);
        sqlite3_bind_text(remove.statement, 2, valueName ? valueName : "", -1, SQLITE_STATIC);
        int step = sqlite3_step(remove.statement);
        if (step != SQLITE_DONE)
            return fromSqlite(step, hive.db);
        // The count belongs to the DELETE just run. Zero rows means that the value was missing or
        // that the whole key is gone, and the lookup below decides which.
        if (sqlite3_changes(hive.db) > 0)
            return ERROR_SUCCESS;
        LONG exists = keyStillExists(hive, record->id);
        return exists == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : exists;
    });
}

// Removes one key, the last component of the path, and refuses an empty path, so it cannot be used
// to delete the parent or the root itself.
LONG deleteKey(HKEY parentKey, const char* subKey)
{
    std::vector<std::string> parts;
    LONG rc = splitKeyPath(subKey, parts);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (parts.empty())
        return ERROR_INVALID_PARAMETER;
    Parent parent;
    rc = resolveParent(parentKey, parent);
    if (rc != ERROR_SUCCESS)
        return rc;

    // A temporary connection, closed on return. Like createKey, this cannot join a
    // RegWriteTransaction in progress on the same hive and would wait for its lock.
    Hive hive;
    rc = openHive(parent.hivePath, true, false, hive);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (hive.empty)
        return ERROR_FILE_NOT_FOUND;
    return writeTransaction(hive, [&]() -> LONG {
        sqlite3_int64 id = 0;
        LONG found = findPath(hive, parent.id, parts, id);
        // A deleted parent has no children, so the search alone would report a missing subkey.
        // Asking about the parent turns that into ERROR_KEY_DELETED for a stale handle.
        if (found != ERROR_SUCCESS)
            return found == ERROR_FILE_NOT_FOUND && parent.record && keyStillExists(hive, parent.id) != ERROR_SUCCESS
                       ? ERROR_KEY_DELETED
                       : found;
        // Looked up first to give a clear ERROR_ACCESS_DENIED: deleting a key that others name as
        // their parent would break the foreign key and surface as ERROR_INTERNAL_ERROR. Both steps
        // share the write lock, so no subkey can appear between them.
        Statement children(hive.db, "SELECT 1 FROM hive_keys WHERE parent = ?1 LIMIT 1");
        if (children.prepared != SQLITE_OK)
            return fromSqlite(children.prepared, hive.db);
        sqlite3_bind_int64(children.statement, 1, id);
        int step = sqlite3_step(children.statement);
        if (step == SQLITE_ROW)
            return ERROR_ACCESS_DENIED;
        if (step != SQLITE_DONE)
            return fromSqlite(step, hive.db);
        // The key's values go with it through ON DELETE CASCADE, which works only because openHive
        // turns foreign_keys on.
        Statement remove(hive.db, "DELETE FROM hive_keys WHERE id = ?1");
        if (remove.prepared != SQLITE_OK)
            return fromSqlite(remove.prepared, hive.db);
        sqlite3_bind_int64(remove.statement, 1, id);
        step = sqlite3_step(remove.statement);
        return step == SQLITE_DONE ? ERROR_SUCCESS : fromSqlite(step, hive.db);
    });
}

LONG runTransaction(HKEY key, const std::function<LONG()>& body)
{
    if (!body)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<KeyRecord> record;
    LONG rc = resolveValueKey(key, KEY_SET_VALUE, record);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Held until the transaction ends, so another thread using this handle cannot slip its writes
    // into it. The lock is recursive, which lets the body's own value calls take it again.
    std::lock_guard<std::recursive_mutex> guard(record->lock);
    Hive& hive = record->hive;
    // A nested call has no savepoint of its own: its failure undoes nothing by itself, and the
    // outer body must return an error for the whole to be rolled back.
    if (hive.inTransaction)
        return body();
    rc = writeTransaction(hive, [&]() -> LONG {
        // Set inside the body, after BEGIN has succeeded. Set any earlier, writeTransaction would
        // take this outer call for a nested write and never begin a transaction.
        hive.inTransaction = true;
        hive.transactionLost = ERROR_SUCCESS;
        LONG result = body();
        hive.inTransaction = false;
        // The body may have ignored a failed write and returned ERROR_SUCCESS. If that failure
        // lost the transaction, its code must still come back, or writeTransaction would try to
        // commit something that no longer exists.
        return result != ERROR_SUCCESS ? result : hive.transactionLost;
    });
    hive.inTransaction = false;
    return rc;
}

// A second close of the same handle finds no entry and returns ERROR_INVALID_HANDLE; it cannot hit
// a newer key, because handle numbers are not reused.
LONG closeKey(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    std::shared_ptr<KeyRecord> record;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        auto found = openKeys.find(reinterpret_cast<uintptr_t>(key));
        if (found == openKeys.end())
            return ERROR_INVALID_HANDLE;
        record = std::move(found->second);
        openKeys.erase(found);
    }
    // The connection closes here, outside the table's lock, or later when a
    // call still running on another thread lets go of it.
    return ERROR_SUCCESS;
}

}

LONG RegCreateKeyEx(HKEY parent, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM desired,
                    const SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition)
{
    return guarded([&] {
        return createKey(parent, subKey, reserved, keyClass, options, desired, security, result, disposition);
    });
}

LONG RegOpenKeyEx(HKEY parent, const char* subKey, DWORD options, REGSAM desired, HKEY* result)
{
    return guarded([&] { return openKey(parent, subKey, options, desired, result); });
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize)
{
    return guarded([&] { return queryValue(key, valueName, reserved, type, data, dataSize); });
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    return guarded([&] { return setValue(key, valueName, reserved, type, data, dataSize); });
}

LONG RegDeleteValue(HKEY key, const char* valueName)
{
    return guarded([&] { return deleteValue(key, valueName); });
}

LONG RegDeleteKey(HKEY parent, const char* subKey)
{
    return guarded([&] { return deleteKey(parent, subKey); });
}

LONG RegWriteTransaction(HKEY key, const std::function<LONG()>& body)
{
    return guarded([&] { return runTransaction(key, body); });
}

LONG RegCloseKey(HKEY key)
{
    return guarded([&] { return closeKey(key); });
}

// The environment is read on every call and nothing is cached, so a change affects keys opened
// from the root afterwards but not handles already open.
std::string hiveFilePath()
{
    const char* moved = getenv(HIVE_PATH_VARIABLE);
    return moved && *moved ? moved : DEFAULT_HIVE_PATH;
}

std::string hiveDirectory()
{
    return directoryOf(hiveFilePath());
}

// Guarded like the calls above because building the path strings can run out of memory.
LONG ensureHiveDirectory()
{
    return guarded([] { return ensureDirectoryOf(hiveFilePath()); });
}

// Reads 0 as success, so code that already knows something failed must handle 0 itself, as
// fromSqlite does. ERROR_GEN_FAILURE marks a value with no closer match; fromSqlite relies on that
// to choose its own fallback.
LONG errorFromErrno(int error)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EIO:
        return ERROR_REGISTRY_IO_FAILED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The code is stored before the countdown is armed, so a write on another thread that reaches the
// count finds the new code and not an earlier one. A negative n counts as 0.
void failNthValueWrite(int n, LONG code)
{
    valueWriteFailure = code;
    valueWriteCountdown = n > 0 ? n : 0;
}

// As above, the action is in place before the countdown starts. A null action leaves the countdown
// at 0, so writes are not counted for nothing.
void runAtNthValueWrite(int n, void (*action)())
{
    valueWriteAction = action;
    valueWriteActionCountdown = n > 0 && action ? n : 0;
}
