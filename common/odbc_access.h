#pragma once
// The thin ODBC layer both programs compile in: the process-wide environment
// and connection handles, opening and closing them, the one error report,
// the table-existence test, and execute-and-commit.
//
// Include the ODBC headers only through this one: they declare a Windows
// vocabulary of their own (HWND, HINSTANCE, DWORD, BOOL) that clashes with the window
// system's, so theirs is kept under other names here.
#include "platform/ui/ui_types.h"
#define HWND ODBC_HWND
#define HINSTANCE ODBC_HINSTANCE
#define DWORD ODBC_DWORD
#include <sql.h>
#include <sqlext.h>
#undef HWND
#undef HINSTANCE
#undef DWORD
#undef BOOL

extern SQLHENV environmentHandle;
extern SQLHDBC connectionHandle;  // SQL_NULL_HDBC while no connection exists

constexpr int ODBC_REPORT_CAPACITY = 1024;

// Each returns 0, or the failing step's return code after reporting it.
SQLRETURN openOdbcEnvironment(SQLHENV* environment);
SQLRETURN closeOdbcEnvironment(SQLHENV environment);
SQLRETURN connectDataSource(SQLHENV environment, const char* dataSourceName, const char* userId,
                            const char* password, SQLHDBC* connection);
SQLRETURN disconnectDataSource(SQLHENV environment, SQLHDBC connection);
// Disconnects and frees connectionHandle, when it holds a connection, and
// leaves it SQL_NULL_HDBC whatever the outcome.
SQLRETURN closeDataSourceConnection();

// 1 when the database would resolve the unquoted name to an existing table;
// 0 when it would not, or the check failed (and was reported).
int tableExists(const char* tableName);

// Prepares, executes and commits one statement on connectionHandle. The
// parameter values, when given, are bound in order to the statement's
// parameter markers as character data, and traced after the statement, one
// "parameter N: [value]" line each. 1 on success, 0 on any failure (reported).
int executeStatement(const char* statement);
int executeStatement(const char* statement, int parameterCount, const char* const* parameterValues);

// Called on the executing thread the moment a statement's commit has
// succeeded, before anything else happens: a record kept beside the data
// source is written there, so a crash falls between the two as seldom as can
// be. Null: nothing.
void setAfterCommit(void (*afterCommit)());

// The one way an ODBC failure is reported: first diagnostic of the handles given
// (each may be null), status line and an "Error (ODBC)" box.
void reportOdbcError(SQLRETURN returnCode, SQLHENV environment, SQLHDBC connection, SQLHSTMT statement,
                     const char* label);

// Whether each report is also written to the trace ("ODBC Error: ..."); the
// program says so once at start (the frame does, from its FrameProgram).
void traceOdbcErrors(bool traced);

// Tests: makes the next `count` reports find no memory for their text.
void failNextOdbcReportBuffers(int count);
