#pragma once
// The message processor: consumes the lines of each retrieved message,
// recognises form submissions, has them stored, and decides at the end of the
// message whether it is deleted.

// The operations the processor needs from its surroundings, bound once by the
// main window: the database operations and the two disposition options.
struct ProcessorBindings {
    // 1 when the table exists; a failed check answers 0 and has reported itself.
    int (*tableExists)(const char* tableName);
    // Executes and commits one statement, its parameter values bound in order;
    // 1 on success, 0 after the failure has been reported.
    int (*executeAndCommit)(const char* statement, int parameterCount, const char* const* parameterValues);
    // State of check box IDC_DELETE_OTHER_MESSAGES, Delete Non-Rowcaster Messages.
    int (*deleteNonFormMessages)();
    // State of check box IDC_DELETE_PROCESSED_MESSAGES, Delete Messages After Processing.
    int (*deleteAfterProcessing)();
};

void bindMessageProcessor(const ProcessorBindings& bindings);

// Set by the session before the first line of every message: the message's
// number in the mailbox and its delete request. Clears all per-message state,
// so nothing from a broken retrieval carries over.
void beginMessage(int messageNumber, int (*deleteRequest)());

// One line of the current message in a writable buffer of MESSAGE_LINE_CAPACITY
// bytes (it may be overwritten and lengthened by one character); nullptr when
// the message has ended. The bytes after the line are zero up to the end of
// the buffer, as the session's reader leaves them, so a zero byte that more
// characters follow is a NUL byte of the line. A line of more than
// MAX_MESSAGE_LINE_LENGTH characters is one the session had to cut.
void processMessageLine(char* line);

// The longest line a message may have. The session reads one character more,
// so a longer line shows as cut instead of passing for a whole one; one more
// byte is the merge's room to lengthen a line, and one the terminator.
constexpr int MAX_MESSAGE_LINE_LENGTH = 32767;
constexpr int MESSAGE_LINE_CAPACITY = MAX_MESSAGE_LINE_LENGTH + 3;
