#include "incoming/message_processor.h"

#include "common/report.h"
#include "common/trace.h"
#include "incoming/form_decoder.h"
#include "incoming/statement_builder.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The longest base64 body that is collected, with its terminator.
constexpr size_t BASE64_TEXT_CAPACITY = 32768;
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
// Something of the message could not be stored as it was sent: the message
// stays whatever the options say, and has been reported.
int messageFailed;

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
    messageFailed = 0;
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

// A submission that cannot be stored as sent: on the trace and the status
// line with the message's number, and kept for the user to see to.
void reportNotStored(const char* reason)
{
    const std::string text = "Message " + std::to_string(messageNumber) + " not stored: " + reason + ".";
    trace("%s\n", text.c_str());
    traceFlush();
    showStatus(text.c_str());
    isFormSubmission = 1;
    messageFailed = 1;
}

bool equalNoCase(const char* text, const char* word, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0' || tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    }
    return true;
}

// "Content-Transfer-Encoding: base64" as RFC 5322 and RFC 2045 let it be
// written: field name and mechanism in any letter case, blanks around the
// value. Anything may follow the word.
bool isBase64Announcement(const char* line)
{
    static const char name[] = "content-transfer-encoding:";
    if (!equalNoCase(line, name, sizeof name - 1))
        return false;
    const char* value = line + sizeof name - 1;
    while (*value == ' ' || *value == '\t')
        ++value;
    return equalNoCase(value, "base64", 6);
}

// A header field ("Name: value", RFC 5322) or the folded continuation of
// one; base64 text has neither a colon nor a leading blank.
bool isHeaderLine(const char* line)
{
    if (line[0] == ' ' || line[0] == '\t')
        return true;
    const char* p = line;
    while (*p > ' ' && *p < 127 && *p != ':')
        ++p;
    return *p == ':' && p > line;
}

// Decodes the collected body into `text` (a line buffer) and releases it. A
// decoded zero byte becomes a space, as every raw control character of a form
// text becomes one, so the rest of the body is not lost behind it.
void decodeCollection(char* text)
{
    const size_t length = decodeBase64(base64Text, text);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0')
            text[i] = ' ';
    }
    releaseBase64Text();
}

// Whether a body too long to collect carries the marker in the part already
// seen: then it is a submission that cannot be stored, not something else.
bool overflowingBodyHoldsMarker(const char* line, size_t length)
{
    std::string collected(base64Text, base64Length);
    collected.append(line, length);
    std::vector<char> decoded(collected.size() + 1);
    const size_t decodedLength = decodeBase64Quietly(collected.c_str(), decoded.data());
    return std::string_view(decoded.data(), decodedLength).find(FORM_MARKER) != std::string_view::npos;
}

void processFormText(char* text)
{
    isFormSubmission = 1;
    if (!consolidateDupValuesForName(text))
        return;
    trace("at this point (1) p is %s\n", text);
    traceFlush();
    char* statement = buildFormStatement(text);
    if (!statement) {
        if (buildFailureReason()[0] != '\0')
            reportNotStored(buildFailureReason());
        return;
    }
    if (bound.executeAndCommit && bound.executeAndCommit(statement, statementParameterCount, statementParameters) == 1)
        statementSucceeded = 1;
}

void endMessage()
{
    // A body that runs to the end of the message without its closing empty
    // line ends there.
    if (remainingEmptyLines > 0 && base64Text && base64Length > 0) {
        static char body[MESSAGE_LINE_CAPACITY];
        decodeCollection(body);
        if (strstr(body, FORM_MARKER))
            processFormText(body);
    }
    if (messageFailed)
        trace("Message %d stays in the mailbox.\n", messageNumber);
    else if (optionChecked(bound.deleteAfterProcessing) && isFormSubmission && statementSucceeded)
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
        // The rest of the announcement's header block is not body.
        if (remainingEmptyLines == 2 && isHeaderLine(line))
            return false;
        if (base64Length + length > BASE64_TEXT_CAPACITY - 1) {
            trace("base64 data too long for message buffer.\n");
            if (overflowingBodyHoldsMarker(line, length))
                reportNotStored("its base64 body is longer than 32,767 characters");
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
    if (--remainingEmptyLines == 0)
        decodeCollection(line);
    return false;
}

// The line's length, NUL bytes included: the buffer after the line is zero.
// Nearly every line has nothing after its terminator; blocks of 64 bytes
// OR-ed together show that at about the cost of the reader's own clearing
// (1.3 us a line, where a loop over single bytes took 26 us).
size_t lineLength(const char* line)
{
    constexpr size_t BLOCK = 64;
    const size_t length = strlen(line);
    size_t end = static_cast<size_t>(MAX_MESSAGE_LINE_LENGTH) + 1;
    while (end - length >= BLOCK) {
        unsigned char any = 0;
        for (size_t i = end - BLOCK; i < end; ++i)
            any |= static_cast<unsigned char>(line[i]);
        if (any != 0)
            break;
        end -= BLOCK;
    }
    while (end > length && line[end - 1] == '\0')
        --end;
    return end;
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
    // A NUL byte is cleaned as the decoding cleans every raw control
    // character, instead of ending the line there.
    const size_t length = lineLength(line);
    for (size_t i = 0; i < length; ++i) {
        if (line[i] == '\0')
            line[i] = ' ';
    }

    if (isBase64Announcement(line)) {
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

    // A cut line being collected overflows the collection.
    if (collectBase64(line, length))
        return;
    if (!strstr(line, FORM_MARKER))
        return;
    // Part of a form text would store part of a row.
    if (length > static_cast<size_t>(MAX_MESSAGE_LINE_LENGTH)) {
        reportNotStored("a line is longer than 32,767 characters");
        return;
    }
    processFormText(line);
}
