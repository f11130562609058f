#pragma once
// Bindings for the message processor that stand in for the database and the
// two disposition check boxes: they record every statement the processor has
// executed and answer as the test says.
#include "common/report.h"
#include "incoming/incoming_settings.h"
#include "incoming/message_processor.h"

#include <functional>
#include <string>
#include <vector>

namespace recording {

struct Executed {
    std::string statement;
    std::vector<std::string> values;
};

inline int tableExistsAnswer = 1;
inline int executeAnswer = 1;
inline int deleteNonForm = 0;
inline int deleteAfter = 0;
inline std::vector<std::string> tablesChecked;
inline std::vector<Executed> executed;
// Runs inside the table check, in the middle of a message: where a test breaks
// the connection on purpose.
inline std::function<void()> duringTableCheck;

inline int tableExists(const char* tableName)
{
    tablesChecked.push_back(tableName);
    if (duringTableCheck)
        duringTableCheck();
    return tableExistsAnswer;
}

inline int executeAndCommit(const char* statement, int parameterCount, const char* const* parameterValues)
{
    executed.push_back({statement, std::vector<std::string>(parameterValues, parameterValues + parameterCount)});
    if (executeAnswer)
        showStatus("1 SQL statement processed.");
    return executeAnswer;
}

inline int deleteNonFormMessages() { return deleteNonForm; }
inline int deleteAfterProcessing() { return deleteAfter; }

// Fresh answers and an empty record, bound into the processor.
inline void install()
{
    tableExistsAnswer = 1;
    executeAnswer = 1;
    deleteNonForm = 0;
    deleteAfter = 0;
    tablesChecked.clear();
    executed.clear();
    duringTableCheck = nullptr;
    bindMessageProcessor({tableExists, executeAndCommit, deleteNonFormMessages, deleteAfterProcessing});
    // The sessions these bindings serve speak the classic dialogue, without UIDL.
    setSkipStoredMessages(false);
}

}
