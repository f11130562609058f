#pragma once
// Turns one merged form data text into one SQL statement: a table definition
// when the named table does not exist yet, otherwise a one-row insert whose
// values are bound to parameter markers. Every name and value is cleaned
// (decoded, control characters and non-ASCII bytes removed, quotes doubled)
// before it is tested or used.
#include "incoming/form_decoder.h"

#include <cstddef>

// The statement, with its terminator.
constexpr size_t STATEMENT_CAPACITY = 1048576;

// Values bound to one row statement. A message line or a decoded body holds
// at most 32,767 characters and a stored pair takes at least four of them
// ("a=b&"), so no text from a message reaches this; longer texts given to the
// builder directly fail as too long.
constexpr int MAX_STATEMENT_PARAMETERS = 16384;

extern char nameBuffer[FIELD_NAME_CAPACITY];
extern char valueBuffer[FIELD_VALUE_CAPACITY];
extern char statementBuffer[STATEMENT_CAPACITY];

// The values of the last row statement, in the order of its markers, as they
// are stored (O'Neil stays O'Neil). They point into a process-wide buffer that
// the next build reuses. The count is 0 after a definition or a failed build.
extern int statementParameterCount;
extern const char* statementParameters[MAX_STATEMENT_PARAMETERS];

// The table-existence test the builder asks: 1 when the table exists; a
// failed check answers 0. With none set every table counts as missing.
void setTableExistenceTest(int (*test)(const char* tableName));

// Builds the statement for a merged form data text into statementBuffer and
// returns it, or returns nullptr when the text yields none (no usable
// TABLENAME, a column name that is not a plain identifier, a stored name or
// value too long for its buffer, a definition without a column, a row value
// too long to have its quotes doubled, or a statement too long).
char* buildFormStatement(char* text);

// Why the last build yielded no statement when the submission itself cannot
// be stored as sent: a name or value longer than its buffer (read whole, never
// cut), or a definition with no field to store. Empty after a build that made
// a statement or failed otherwise.
const char* buildFailureReason();

// Keeps printable ASCII, turns each carriage return into a space and drops
// every other byte, in place. 1, or 0 when memory ran out (text unchanged).
int stripOutControlChars(char* text);

// Doubles every single quote in place. Fails (0, text unchanged) when the
// length plus twice the number of quotes plus 1 is above the capacity, which
// is the value buffer's unless a smaller buffer is named, or memory ran out.
int expandSingleQuotes(char* text, size_t capacity = FIELD_VALUE_CAPACITY);

// Appends text to statement when the result and its terminator fit in
// capacity; otherwise changes nothing. 1 or 0.
int appendBounded(char* statement, const char* text, size_t capacity);
