// A tiny ODBC 2 driver for the tests, loaded by the real driver manager: its
// catalogue holds tables of the types the real drivers here never report
// (SYSTEM TABLE among them), and every table has the same few columns. It
// answers only what the query builder asks: connect, SQLTables, SQLColumns,
// bind, fetch, commit and the frees.
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers the catalogue calls of the ODBC API from fixed lists in memory. SQLAllocStmt creates a
// Statement; SQLTables or SQLColumns fills it with rows, SQLBindCol records where the caller wants
// a column, and SQLFetch copies the next row there until none is left. The state of a query lives
// in its Statement; the environment and connection handles are just addresses of two static
// integers, so nothing has to be freed for them.
struct Row {
    const char* name;
    const char* type;
};

// In no particular order; the list box sorts.
const Row TABLES[] = {
    {"zeta_table", "TABLE"},     {"hidden_system", "SYSTEM TABLE"}, {"alpha_view", "VIEW"},
    {"sys_view", "SYSTEM VIEW"}, {"lower_case", "system table"},     {"synonym_one", "SYNONYM"},
};
const char* const COLUMNS[] = {"zz_last", "email", "aa_first"};

struct Binding {
    char* buffer = nullptr;
    SQLLEN capacity = 0;
};

// The slots are indexed by ODBC's column numbers, which start at 1, so slot 0 stays unused and
// columns 1 to 7 can be bound.
struct Statement {
    std::vector<std::vector<std::string>> rows;  // every column of each row, 1-based below
    size_t next = 0;
    Binding bound[8];
};

int environmentToken;
int connectionToken;

// An unbound column has a null buffer and is skipped. A value too long is cut so that the
// terminator still fits: with capacity 4, "email" arrives as "ema".
void copyOut(const Binding& binding, const std::string& value)
{
    if (!binding.buffer || binding.capacity <= 0)
        return;
    size_t room = static_cast<size_t>(binding.capacity) - 1;
    size_t length = value.size() < room ? value.size() : room;
    memcpy(binding.buffer, value.data(), length);
    binding.buffer[length] = '\0';
}

}

extern "C" {

SQLRETURN SQL_API SQLAllocEnv(SQLHENV* environment)
{
    *environment = &environmentToken;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV, SQLHDBC* connection)
{
    *connection = &connectionToken;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT)
{
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC, SQLHSTMT* statement)
{
    *statement = new Statement;
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLTables(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                            SQLCHAR*, SQLSMALLINT)
{
    auto* statement = static_cast<Statement*>(handle);
    statement->rows.clear();
    statement->next = 0;
    // ODBC fixes the column order, so the table's name must stay third and its type fourth, where
    // callers look for them.
    for (const Row& row : TABLES)
        statement->rows.push_back({"", "", row.name, row.type, ""});
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                             SQLSMALLINT, SQLCHAR*, SQLSMALLINT)
{
    auto* statement = static_cast<Statement*>(handle);
    statement->rows.clear();
    statement->next = 0;
    // The table asked for is echoed as the third column and the column name comes fourth. The name
    // is not looked up, so an unknown table gets the same three columns.
    for (const char* column : COLUMNS)
        statement->rows.push_back({"", "", reinterpret_cast<const char*>(table), column});
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT, SQLPOINTER buffer, SQLLEN capacity,
                             SQLLEN*)
{
    auto* statement = static_cast<Statement*>(handle);
    if (column < 1 || column >= sizeof statement->bound / sizeof statement->bound[0])
        return SQL_ERROR;
    statement->bound[column] = Binding{static_cast<char*>(buffer), capacity};
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT handle)
{
    auto* statement = static_cast<Statement*>(handle);
    if (statement->next >= statement->rows.size())
        return SQL_NO_DATA_FOUND;
    const std::vector<std::string>& row = statement->rows[statement->next++];
    // Rows here have at most five columns, so the index stays within the eight slots.
    for (size_t column = 1; column <= row.size(); ++column)
        copyOut(statement->bound[column], row[column - 1]);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option)
{
    // Other options leave the rows and bindings as they were; after SQL_DROP the handle must not
    // be used again.
    if (option == SQL_DROP)
        delete static_cast<Statement*>(handle);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLTransact(SQLHENV, SQLHDBC, SQLUSMALLINT)
{
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLError(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*)
{
    return SQL_NO_DATA_FOUND;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC)
{
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC)
{
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV)
{
    return SQL_SUCCESS;
}
}
