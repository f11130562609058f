#include "incoming/known_tables.h"

#include "common/odbc_access.h"

#include <cstring>

namespace {

char knownTables[KNOWN_TABLE_LIMIT][KNOWN_TABLE_NAME_CAPACITY];
int knownTableCount;
int nextReplaced;

// The table of the statement being built: the name the builder asked about
// last, and whether it existed (a definition follows when it did not).
char pendingTable[KNOWN_TABLE_NAME_CAPACITY];
int pendingTableExisted;

int findKnown(const char* tableName)
{
    for (int i = 0; i < knownTableCount; ++i) {
        if (strcmp(knownTables[i], tableName) == 0)
            return i;
    }
    return -1;
}

void remember(const char* tableName)
{
    if (tableName[0] == '\0' || findKnown(tableName) >= 0)
        return;
    int slot = knownTableCount;
    if (knownTableCount < KNOWN_TABLE_LIMIT) {
        ++knownTableCount;
    } else {
        slot = nextReplaced;
        nextReplaced = (nextReplaced + 1) % KNOWN_TABLE_LIMIT;
    }
    strncpy(knownTables[slot], tableName, KNOWN_TABLE_NAME_CAPACITY - 1);
    knownTables[slot][KNOWN_TABLE_NAME_CAPACITY - 1] = '\0';
}

void forget(const char* tableName)
{
    int i = findKnown(tableName);
    if (i < 0)
        return;
    // The last entry takes the freed place; the order does not matter.
    --knownTableCount;
    if (i != knownTableCount)
        memcpy(knownTables[i], knownTables[knownTableCount], KNOWN_TABLE_NAME_CAPACITY);
    if (nextReplaced >= knownTableCount)
        nextReplaced = 0;
}

}

int knownTableExists(const char* tableName)
{
    // A name too long to remember is asked about every time.
    bool rememberable = strlen(tableName) < KNOWN_TABLE_NAME_CAPACITY;
    pendingTable[0] = '\0';
    if (rememberable)
        strcpy(pendingTable, tableName);
    if (rememberable && findKnown(tableName) >= 0) {
        pendingTableExisted = 1;
        return 1;
    }
    pendingTableExisted = tableExists(tableName) == 1;
    if (pendingTableExisted && rememberable)
        remember(tableName);
    return pendingTableExisted;
}

int executeForKnownTable(const char* statement, int parameterCount, const char* const* parameterValues)
{
    int result = executeStatement(statement, parameterCount, parameterValues);
    if (result == 1 && !pendingTableExisted)
        remember(pendingTable);
    else if (result != 1)
        forget(pendingTable);
    pendingTable[0] = '\0';
    pendingTableExisted = 0;
    return result;
}

void forgetKnownTables()
{
    knownTableCount = 0;
    nextReplaced = 0;
    pendingTable[0] = '\0';
    pendingTableExisted = 0;
}
