#pragma once
// The mail merge job: one message, in as few SMTP transactions as the
// server's and the stored recipient limits allow, to every address held in
// one column of one table.
#include "platform/net/net.h"
#include "platform/ui/ui_types.h"

#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

// Posted by the mail merge job to the main window as its last act.
constexpr UINT WM_MAIL_JOB_ENDED = WM_USER + 3;

// Capacities count the terminator.
constexpr int TABLE_NAME_CAPACITY = 64;
constexpr int ADDRESS_COLUMN_CAPACITY = 48;
constexpr int SUBJECT_TEXT_CAPACITY = 80;
constexpr int DATE_TEXT_CAPACITY = 32;
constexpr int RECIPIENT_GROUP_CAPACITY = 64;
// The address column is fetched into this many bytes: addresses of up to 255 characters.
constexpr int ADDRESS_BUFFER_CAPACITY = 256;

// What the dialogs put together before the job starts; the job only reads it,
// except that it fills an empty subject and date and releases the message text.
struct OutgoingQuery {
    char tableName[TABLE_NAME_CAPACITY];
    char addressColumn[ADDRESS_COLUMN_CAPACITY];
    char subjectText[SUBJECT_TEXT_CAPACITY];
    // Allocated with malloc to the text's length by whoever fills it; once the
    // job has started it is the job's, which frees it exactly once and empties it.
    char* messageText;
    char dateText[DATE_TEXT_CAPACITY];
    char recipientGroup[RECIPIENT_GROUP_CAPACITY];
};
extern OutgoingQuery outgoingQuery;

// The SMTP connection, opened with its greeting unread, and the flag that it
// is held by the connection thread or the job.
extern SOCKET smtpSocket;
extern std::atomic<int> smtpConnected;  // also read by the window's thread

// Recipients the server accepted, over every job of the run.
extern int sentCount;

// How a job ended, for whoever started it.
struct MailOutcome {
    bool completed = false;  // the server took the message, and QUIT went out
    int accepted = 0;        // recipients the server accepted
    int refused = 0;         // recipients it refused, or addresses too long to offer
    int transactions = 0;    // mail transactions the message went out in
    // The connection ended after a whole message was sent and before the
    // server's reply: the server may have taken it.
    bool outcomeUnknown = false;
    // Each refused address, a blank and the server's reply (or why it was not offered).
    std::vector<std::string> refusedAddresses;
};

// The thread routine; takes no argument it uses, and ends with exit code 0
// after posting WM_USER+3 to the main window.
unsigned doMailThread(void* unused);

// The outcome of the job that ended last (an empty one before any), recorded
// before the job posts WM_USER+3: once the main window has handled that, it
// is this job's.
MailOutcome lastMailOutcome();

// Writes each refused address of the job with the server's reply, one a
// line, to `path`, replacing what it held. False, with errno saying why,
// when it could not be written whole.
bool writeRefusedAddresses(const MailOutcome& job, const char* path);

// The current time, in UTC, as "Wed Jul 29 08:28:19 1998 UCT"; `text` holds
// at least DATE_TEXT_CAPACITY bytes.
void formatDefaultDate(char* text);
// The same layout for a given time.
void formatDate(time_t when, char* text, size_t capacity);
