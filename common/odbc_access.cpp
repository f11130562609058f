/*
 * Opens and closes ODBC environments and connections, asks the catalog whether a table exists, and
 * prepares, executes and commits statements. The lookup and the statements work on the two global
 * handles, so an environment and then a connection must have been stored there first. Failures go
 * to reportOdbcError(), which reads the diagnostic from the handles it is given and therefore has
 * to run before the failing handle is freed. Table lookup combines the driver's answers with a
 * small table of exceptions to decide how names are folded and compared.
 */
#include "common/odbc_access.h"

#include "common/report.h"
#include "common/trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The open and connect functions write to the address they are passed, so these two are filled
// only when a caller passes theirs.
SQLHENV environmentHandle = SQL_NULL_HENV;
SQLHDBC connectionHandle = SQL_NULL_HDBC;

namespace {

// The five characters of an SQLSTATE and the terminator.
constexpr int SQLSTATE_CAPACITY = 6;
constexpr int DIAGNOSTIC_MESSAGE_CAPACITY = 1024;
// TABLE_NAME values longer than this cannot be a name any caller passes.
constexpr int CATALOG_NAME_CAPACITY = 1024;
// A longer product name is cut with SQL_SUCCESS_WITH_INFO, which succeeded() accepts;
// effectiveRule() looks only at the first few characters.
constexpr int DBMS_NAME_CAPACITY = 64;
constexpr int PATTERN_ESCAPE_CAPACITY = 8;
// SQLColumns() returns catalog, schema and table name as its first three columns.
constexpr SQLUSMALLINT TABLE_NAME_COLUMN = 3;

std::atomic<int> reportBufferFailures{0};
std::atomic<bool> errorsTraced{false};

// Returns memory the caller releases with free(), or null when allocation fails or a test has
// asked for a failure.
char* obtainReportBuffer()
{
    int pending = reportBufferFailures.load();
    while (pending > 0) {
        // A failed exchange reloads pending, so two threads reporting at once each use up their
        // own count and the counter stops at zero. With a count of 2, two calls return null and
        // the third allocates.
        if (reportBufferFailures.compare_exchange_weak(pending, pending - 1))
            return nullptr;
    }
    return static_cast<char*>(malloc(ODBC_REPORT_CAPACITY));
}

// SQL_NO_DATA_FOUND is not a success here, so a fetch loop has to test for it separately.
bool succeeded(SQLRETURN code)
{
    return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

// SQL_DROP releases the handle itself along with its cursor and bindings, so the statement must
// not be used afterwards.
void dropStatement(SQLHSTMT statement)
{
    SQLFreeStmt(statement, SQL_DROP);
}

// How a database resolves an unquoted table name: the case it stores the name
// in, and whether it then compares stored names with or without case.
struct NameRule {
    // Applied to the wanted name before the catalog is searched.
    enum Fold { AsGiven, ToLower, ToUpper } fold;
    // Applied afterwards, when sameName() compares the names the catalog returned.
    bool ignoreCase;
};

// Under SQL_IC_UPPER the name Orders is looked up as ORDERS and must then match exactly; under
// SQL_IC_MIXED it stays Orders and also matches ORDERS.
NameRule ruleFromIdentifierCase(SQLUSMALLINT identifierCase)
{
    switch (identifierCase) {
    case SQL_IC_UPPER:
        return {NameRule::ToUpper, false};
    case SQL_IC_LOWER:
        return {NameRule::ToLower, false};
    case SQL_IC_MIXED:
        return {NameRule::AsGiven, true};
    // SQL_IC_SENSITIVE and any unknown value get the strictest rule, an exact match.
    default:
        return {NameRule::AsGiven, false};
    }
}

// Databases whose driver reports SQL_IDENTIFIER_CASE unlike the database
// behaves. SQLite says SENSITIVE but matches table names without case;
// MySQL and MariaDB say MIXED, yet on Linux (lower_case_table_names=0) a
// table name is a file name and matches only in its exact case.
struct KnownRule {
    const char* dbmsName;
    NameRule rule;
};
constexpr KnownRule KNOWN_RULES[] = {
    {"SQLite", {NameRule::AsGiven, true}},
    {"MySQL", {NameRule::AsGiven, false}},
    {"MariaDB", {NameRule::AsGiven, false}},
};

NameRule effectiveRule(const char* dbmsName, SQLUSMALLINT identifierCase)
{
    for (const KnownRule& known : KNOWN_RULES) {
        // Only the beginning has to match, so a product name with more text after it is still
        // recognised. A match here overrides what the driver reported.
        if (strncmp(dbmsName, known.dbmsName, strlen(known.dbmsName)) == 0)
            return known.rule;
    }
    return ruleFromIdentifierCase(identifierCase);
}

// Folds ASCII letters only, whatever the locale; other bytes, such as those of accented letters,
// pass through unchanged.
char foldCharacter(char c, NameRule::Fold fold)
{
    if (fold == NameRule::ToLower && c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    if (fold == NameRule::ToUpper && c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return c;
}

bool sameName(const char* stored, size_t storedLength, const std::string& wanted, bool ignoreCase)
{
    // The length is compared first, which also keeps the index into wanted within range.
    if (storedLength != wanted.size())
        return false;
    for (size_t i = 0; i < storedLength; ++i) {
        char a = stored[i];
        char b = wanted[i];
        if (ignoreCase) {
            a = foldCharacter(a, NameRule::ToLower);
            b = foldCharacter(b, NameRule::ToLower);
        }
        if (a != b)
            return false;
    }
    return true;
}

// The catalog argument matching only `name`: every pattern character and the
// escape itself preceded by the escape. A driver without an escape gets the
// name as it is; the comparison of the names returned still rules out the
// tables it matched by pattern.
std::string searchPatternFor(const std::string& name, const char* escape)
{
    if (!*escape)
        return name;
    std::string pattern;
    for (char c : name) {
        // With a backslash as the escape, MAIL_LOG becomes MAIL\_LOG; unescaped, the underscore
        // would match any one character and list MAILXLOG too.
        if (c == '_' || c == '%' || c == escape[0])
            pattern += escape;
        pattern += c;
    }
    return pattern;
}

}

void traceOdbcErrors(bool traced)
{
    errorsTraced = traced;
}

void failNextOdbcReportBuffers(int count)
{
    reportBufferFailures = count;
}

void reportOdbcError(SQLRETURN returnCode, SQLHENV environment, SQLHDBC connection, SQLHSTMT statement,
                     const char* label)
{
    char* text = obtainReportBuffer();
    // Without the buffer only fixed texts are shown: no diagnostic is fetched, and neither the
    // trace nor the status line is written.
    if (!text) {
        messageBox("Out of memory!\nClose program and restart.", "Error (ODBC)", MB_OK | MB_ICONERROR);
        return;
    }

    SQLCHAR state[SQLSTATE_CAPACITY] = "";
    SQLINTEGER nativeError = 0;
    SQLCHAR message[DIAGNOSTIC_MESSAGE_CAPACITY] = "";
    SQLSMALLINT messageLength = 0;
    // SQLError() takes the diagnostic from the innermost handle that is not null: the statement,
    // else the connection, else the environment.
    SQLRETURN found = SQLError(environment, connection, statement, state, &nativeError, message,
                               DIAGNOSTIC_MESSAGE_CAPACITY, &messageLength);
    // There may be no diagnostic to fetch, as when no handle was ever allocated. Blank fields
    // still leave a report with the label and the return code.
    if (!succeeded(found)) {
        state[0] = '\0';
        message[0] = '\0';
        nativeError = 0;
    }

    // A longer text is cut at the size of the report buffer.
    int code = returnCode;
    // The code appears in decimal and as its 32-bit pattern: -1 prints as -1 / FFFFFFFF.
    if (snprintf(text, ODBC_REPORT_CAPACITY, "%s: %s, Error %d / %8.8X (native = %d / %8.8X)\n%s\n", label,
                 reinterpret_cast<const char*>(state), code, static_cast<unsigned>(code),
                 static_cast<int>(nativeError), static_cast<unsigned>(nativeError),
                 reinterpret_cast<const char*>(message)) < 0)
        text[0] = '\0';

    if (errorsTraced)
        trace("ODBC Error: %s\n", text);
    messageBox(text, "Error (ODBC)", MB_OK | MB_ICONERROR);
    showStatus(text);
    free(text);
}

SQLRETURN openOdbcEnvironment(SQLHENV* environment)
{
    *environment = SQL_NULL_HENV;
    SQLRETURN code = SQLAllocEnv(environment);
    // SQL_SUCCESS_WITH_INFO is also turned into 0, so callers can treat any other value as a
    // failure.
    if (succeeded(code))
        return 0;
    reportOdbcError(code, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLAllocEnv()");
    return code;
}

SQLRETURN closeOdbcEnvironment(SQLHENV environment)
{
    // The driver manager refuses to free an environment that still has connections, so they must
    // be closed first.
    SQLRETURN code = SQLFreeEnv(environment);
    if (succeeded(code))
        return 0;
    reportOdbcError(code, environment, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLFreeEnv()");
    return code;
}

SQLRETURN connectDataSource(SQLHENV environment, const char* dataSourceName, const char* userId,
                            const char* password, SQLHDBC* connection)
{
    *connection = SQL_NULL_HDBC;
    // The new handle stays local until the connection stands, so the caller sees either a
    // connected handle or SQL_NULL_HDBC.
    SQLHDBC made = SQL_NULL_HDBC;
    SQLRETURN code = SQLAllocConnect(environment, &made);
    if (!succeeded(code)) {
        reportOdbcError(code, environment, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLAllocConnect()");
        return code;
    }

    // The driver manager only reads the texts.
    code = SQLConnect(made, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dataSourceName)), SQL_NTS,
                      reinterpret_cast<SQLCHAR*>(const_cast<char*>(userId)), SQL_NTS,
                      reinterpret_cast<SQLCHAR*>(const_cast<char*>(password)), SQL_NTS);
    if (succeeded(code)) {
        *connection = made;
        return 0;
    }
    // The diagnostic belongs to this handle, so it is reported before the handle is freed.
    reportOdbcError(code, environment, made, SQL_NULL_HSTMT, "SQLConnect()");
    SQLFreeConnect(made);
    return code;
}

SQLRETURN disconnectDataSource(SQLHENV environment, SQLHDBC connection)
{
    SQLRETURN code = SQLDisconnect(connection);
    if (!succeeded(code)) {
        reportOdbcError(code, environment, connection, SQL_NULL_HSTMT, "SQLDisconnect()");
        return code;
    }
    // A handle that is still connected cannot be freed, hence the disconnect before it.
    code = SQLFreeConnect(connection);
    if (!succeeded(code)) {
        reportOdbcError(code, environment, connection, SQL_NULL_HSTMT, "SQLFreeConnect()");
        return code;
    }
    return 0;
}

SQLRETURN closeDataSourceConnection()
{
    // Makes a repeated call harmless: it returns 0 without touching ODBC.
    if (connectionHandle == SQL_NULL_HDBC)
        return 0;
    SQLRETURN code = disconnectDataSource(environmentHandle, connectionHandle);
    connectionHandle = SQL_NULL_HDBC;
    return code;
}

// The catalog treats the name as a search pattern and matches it with the
// case rule of its own, which is not always the database's. So the name is
// escaped, folded the way the database stores unquoted names, and every
// TABLE_NAME listed is compared with the rule the database really applies.
int tableExists(const char* tableName)
{
    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLRETURN code = SQLAllocStmt(connectionHandle, &statement);
    if (!succeeded(code)) {
        reportOdbcError(code, environmentHandle, connectionHandle, SQL_NULL_HSTMT, "SQLAllocStmt()");
        return 0;
    }

    char dbmsName[DBMS_NAME_CAPACITY] = "";
    SQLUSMALLINT identifierCase = SQL_IC_SENSITIVE;
    char escape[PATTERN_ESCAPE_CAPACITY] = "";
    code = SQLGetInfo(connectionHandle, SQL_DBMS_NAME, dbmsName, sizeof dbmsName, nullptr);
    if (succeeded(code))
        code = SQLGetInfo(connectionHandle, SQL_IDENTIFIER_CASE, &identifierCase, sizeof identifierCase, nullptr);
    // Each query runs only if the one before succeeded, so code holds the result of the first that
    // failed.
    if (succeeded(code))
        code = SQLGetInfo(connectionHandle, SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, nullptr);
    if (!succeeded(code)) {
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLGetInfo()");
        dropStatement(statement);
        return 0;
    }

    NameRule rule = effectiveRule(dbmsName, identifierCase);
    std::string wanted;
    for (const char* c = tableName; *c; ++c)
        wanted += foldCharacter(*c, rule.fold);
    std::string pattern = searchPatternFor(wanted, escape);

    int exists = 0;
    // Null catalog, schema and column arguments set no restriction, so a table in any schema
    // counts. The result has one row per column of each matching table, so names repeat.
    code = SQLColumns(statement, nullptr, 0, nullptr, 0,
                      reinterpret_cast<SQLCHAR*>(pattern.data()), SQL_NTS, nullptr, 0);
    if (code != SQL_SUCCESS) {
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLColumns()");
    } else {
        char listed[CATALOG_NAME_CAPACITY];
        SQLLEN listedLength = 0;
        code = SQLBindCol(statement, TABLE_NAME_COLUMN, SQL_C_CHAR, listed, sizeof listed, &listedLength);
        if (!succeeded(code))
            reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLBindCol()");
        // Ends at the first match, at the end of the rows or at a failed fetch; a fetch with a
        // warning is reported, but its row is still compared.
        while (succeeded(code) && !exists) {
            code = SQLFetch(statement);
            if (code == SQL_NO_DATA_FOUND)
                break;
            if (code != SQL_SUCCESS)
                reportOdbcError(code, environmentHandle, connectionHandle, statement, "tableExists()::SQLFetch()");
            // The length is negative for a null name and 1024 or more for one cut to fit the
            // buffer; neither holds a complete name to compare.
            if (succeeded(code) && listedLength >= 0 && listedLength < static_cast<SQLLEN>(sizeof listed))
                exists = sameName(listed, static_cast<size_t>(listedLength), wanted, rule.ignoreCase);
        }
    }

    // Ends the transaction the catalog query may have opened. The answer is already known, so the
    // result is not examined.
    SQLTransact(environmentHandle, connectionHandle, SQL_COMMIT);
    dropStatement(statement);
    return exists;
}

namespace {

// A plain pointer, so it should be set while no other thread is executing a statement.
void (*afterCommitHook)() = nullptr;

}

void setAfterCommit(void (*afterCommit)())
{
    afterCommitHook = afterCommit;
}

int executeStatement(const char* statement)
{
    return executeStatement(statement, 0, nullptr);
}

int executeStatement(const char* statementText, int parameterCount, const char* const* parameterValues)
{
    trace("about to process:\n%s\n", statementText);
    // Traced before any ODBC call, so the text is on record even when the statement fails.
    // Numbering starts at 1, like the parameter markers.
    for (int i = 0; i < parameterCount; ++i)
        trace("parameter %d: [%s]\n", i + 1, parameterValues[i]);

    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLRETURN code = SQLAllocStmt(connectionHandle, &statement);
    if (!succeeded(code)) {
        reportOdbcError(code, environmentHandle, connectionHandle, SQL_NULL_HSTMT, "SQLAllocStmt()");
        return 0;
    }

    code = SQLPrepare(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statementText)), SQL_NTS);
    if (!succeeded(code)) {
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLPrepare()");
        dropStatement(statement);
        return 0;
    }

    // Values go as single-byte character data: wide characters are refused
    // by some drivers and counted in the wrong unit by others. The lengths
    // must outlive the execution.
    std::vector<SQLLEN> lengths(static_cast<size_t>(parameterCount > 0 ? parameterCount : 0));
    // The vector already has its full size, so the addresses bound below do not move. A negative
    // count is treated as none.
    for (int i = 0; i < parameterCount; ++i) {
        lengths[i] = static_cast<SQLLEN>(strlen(parameterValues[i]));
        // A column size of 0 can be refused as an invalid precision, so an empty value declares 1
        // while its length stays 0; "abc" declares 3.
        SQLULEN columnSize = lengths[i] > 0 ? static_cast<SQLULEN>(lengths[i]) : 1;
        // Binding stores only the addresses; the values are read during SQLExecute(), so the
        // caller's strings must stay unchanged until then.
        code = SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                SQL_VARCHAR, columnSize, 0, const_cast<char*>(parameterValues[i]), lengths[i],
                                &lengths[i]);
        if (!succeeded(code)) {
            reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLBindParameter()");
            dropStatement(statement);
            return 0;
        }
    }

    code = SQLExecute(statement);
    if (!succeeded(code)) {
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLExecute()");
        dropStatement(statement);
        return 0;
    }

    code = SQLTransact(environmentHandle, connectionHandle, SQL_COMMIT);
    if (!succeeded(code)) {
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLTransact()");
        dropStatement(statement);
        return 0;
    }
    // Runs before the statement is freed, because a failure there returns early and would skip it
    // although the commit has succeeded.
    if (afterCommitHook)
        afterCommitHook();

    // Not dropStatement(), since the result is checked here.
    code = SQLFreeStmt(statement, SQL_DROP);
    if (!succeeded(code)) {
        reportOdbcError(code, environmentHandle, connectionHandle, statement, "SQLFreeStmt()");
        return 0;
    }

    showStatus("1 SQL statement processed.");
    return 1;
}
