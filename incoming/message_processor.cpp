#include "incoming/message_processor.h"

#include "common/trace.h"
#include "incoming/form_decoder.h"
#include "incoming/statement_builder.h"

#include <cstdlib>
#include <cstring>

namespace {

// The longest line the session delivers, and the longest base64 body that is
// collected; one byte of the line buffer is left for the merge's extra "=".
constexpr size_t MAX_MESSAGE_LINE_LENGTH = MESSAGE_LINE_CAPACITY - 2;
constexpr size_t BASE64_TEXT_CAPACITY = 32768;

// Case-sensitive, one space after the colon; anything may follow.
constexpr char BASE64_ANNOUNCEMENT[] = "Content-Transfer-Encoding: base64";
constexpr char FORM_MARKER[] = "ROWCASTERFORM";

ProcessorBindings bound{};
int messageNumber;
int (*deleteRequest)();

// Per-message state.
int remainingEmptyLines;
char* base64Text;
size_t base64Length;
int base64Overflowed;
int isFormSubmission;
int statementSucceeded;

void releaseBase64Text()
{
    free(base64Text);
    base64Text = nullptr;
    base64Length = 0;
}

void resetMessageState()
{
    releaseBase64Text();
    remainingEmptyLines = 0;
    base64Overflowed = 0;
    isFormSubmission = 0;
    statementSucceeded = 0;
}

bool optionChecked(int (*option)())
{
    return option && option() != 0;
}

void requestDelete(const char* traceFormat)
{
    if (deleteRequest)
        deleteRequest();
    trace(traceFormat, messageNumber);
}

void endMessage()
{
    if (optionChecked(bound.deleteAfterProcessing) && isFormSubmission && statementSucceeded)
        requestDelete("1>DELE(,%d)\n");
    else if (optionChecked(bound.deleteNonFormMessages) && !isFormSubmission)
        requestDelete("2>DELE(,%d)\n");
    resetMessageState();
}

// Returns true when the line was taken into the base64 collection and is done with.
bool collectBase64(char* line, size_t length)
{
    if (remainingEmptyLines == 0 || base64Overflowed || !base64Text)
        return false;
    if (length > 0) {
        if (base64Length + length > BASE64_TEXT_CAPACITY - 1) {
            trace("base64 data too long for message buffer.\n");
            releaseBase64Text();
            base64Overflowed = 1;
            return true;
        }
        memcpy(base64Text + base64Length, line, length + 1);
        base64Length += length;
        return true;
    }
    // The decoded body takes the place of the empty line that completed it;
    // at most 3 bytes for every 4 collected characters, so it fits the line.
    if (--remainingEmptyLines == 0) {
        decodeBase64(base64Text, line);
        releaseBase64Text();
    }
    return false;
}

void processFormText(char* text)
{
    isFormSubmission = 1;
    if (!consolidateDupValuesForName(text))
        return;
    trace("at this point (1) p is %s\n", text);
    traceFlush();
    char* statement = buildFormStatement(text);
    if (!statement)
        return;
    if (bound.executeAndCommit && bound.executeAndCommit(statement, statementParameterCount, statementParameters) == 1)
        statementSucceeded = 1;
}

}

void bindMessageProcessor(const ProcessorBindings& bindings)
{
    bound = bindings;
    setTableExistenceTest(bindings.tableExists);
}

void beginMessage(int number, int (*request)())
{
    messageNumber = number;
    deleteRequest = request;
    resetMessageState();
}

void processMessageLine(char* line)
{
    if (!line) {
        endMessage();
        return;
    }
    // The session never delivers more; a longer line is cut so that the merge
    // still has its byte of room.
    size_t length = strnlen(line, MAX_MESSAGE_LINE_LENGTH + 1);
    if (length > MAX_MESSAGE_LINE_LENGTH) {
        line[MAX_MESSAGE_LINE_LENGTH] = '\0';
        length = MAX_MESSAGE_LINE_LENGTH;
    }

    if (strncmp(line, BASE64_ANNOUNCEMENT, sizeof BASE64_ANNOUNCEMENT - 1) == 0) {
        remainingEmptyLines = 2;
        releaseBase64Text();
        // After an overflow the rest of the message is plain lines, so nothing
        // is collected and no buffer is held.
        if (!base64Overflowed) {
            base64Text = static_cast<char*>(obtainFormMemory(BASE64_TEXT_CAPACITY));
            if (base64Text) {
                base64Text[0] = '\0';
            } else {
                trace("Cant alloc enough memory to decode base64 message.\n");
                traceFlush();
                remainingEmptyLines = 0;
            }
        }
        return;
    }

    if (collectBase64(line, length))
        return;
    if (!strstr(line, FORM_MARKER))
        return;
    processFormText(line);
}
