#pragma once
// The thin ODBC layer both programs compile in: the process-wide environment
// and connection handles, opening and closing them, the one error report,
// the table-existence test, and execute-and-commit.
#include <sql.h>
#include <sqlext.h>

extern SQLHENV environmentHandle;
extern SQLHDBC connectionHandle;  // SQL_NULL_HDBC while no connection exists

constexpr int ODBC_REPORT_CAPACITY = 1024;

// Each returns 0, or the failing step's return code after reporting it.
SQLRETURN openOdbcEnvironment(SQLHENV* environment);
SQLRETURN closeOdbcEnvironment(SQLHENV environment);
SQLRETURN connectDataSource(SQLHENV environment, const char* dataSourceName, const char* userId,
                            const char* password, SQLHDBC* connection);
SQLRETURN disconnectDataSource(SQLHENV environment, SQLHDBC connection);

// 1 when the database would resolve the unquoted name to an existing table;
// 0 when it would not, or the check failed (and was reported).
int tableExists(const char* tableName);

// Prepares, executes and commits one statement on connectionHandle. The
// parameter values, when given, are bound in order to the statement's
// parameter markers as character data. 1 on success, 0 on any failure (reported).
int executeStatement(const char* statement);
int executeStatement(const char* statement, int parameterCount, const char* const* parameterValues);

// The one way an ODBC failure is reported: first diagnostic of the handles given
// (each may be null), status line and an "Error (ODBC)" box.
void reportOdbcError(SQLRETURN returnCode, SQLHENV environment, SQLHDBC connection, SQLHSTMT statement,
                     const char* label);
