#pragma once
// The tables one mailbox check has seen exist on its connection. Asking the
// catalogue for every submission costs about a quarter of an insert on
// SQLite and more than a whole insert on the server databases, and a busy
// mailbox names the same few tables again and again. A table is remembered
// when the catalogue lists it or when a definition of it has been committed,
// and forgotten when a statement built for it fails (it may have been dropped
// meanwhile); the whole memory is dropped at the start of every check, so a
// change made to the database between two checks is always seen.
#include "incoming/form_decoder.h"

// How many tables one check remembers; beyond this the oldest is replaced.
constexpr int KNOWN_TABLE_LIMIT = 32;
// A table name is a field value.
constexpr size_t KNOWN_TABLE_NAME_CAPACITY = FIELD_VALUE_CAPACITY;

// The processor's table-existence test: 1 for a remembered table without
// asking the catalogue; otherwise the catalogue's answer (tableExists).
int knownTableExists(const char* tableName);

// The processor's execute-and-commit (executeStatement with the parameters),
// which also keeps the memory right for the table the statement was built
// for: remembered after a committed definition, forgotten after a failure.
int executeForKnownTable(const char* statement, int parameterCount, const char* const* parameterValues);

// Forgets every table: at the start of a check and whenever the connection changes.
void forgetKnownTables();
