#pragma once
// Which mailbox the incoming program reads and what becomes of a message
// once it is stored: the protocol (POP3 or IMAP), the IMAP folder, and the
// IMAP "after processing" choice. Stored in the program's key after its
// first-release values ("Mail Protocol", "IMAP Folder", "After
// Processing"); empty in an older hive, which means POP3, INBOX and leave.
#include "common/settings_store.h"

#include <string>

// Capacities count the terminator.
constexpr int MAIL_PROTOCOL_CAPACITY = 5;      // "POP3", "IMAP"
constexpr int IMAP_FOLDER_CAPACITY = 256;
constexpr int AFTER_PROCESSING_CAPACITY = 5 + IMAP_FOLDER_CAPACITY;  // "move:" and a folder

extern char mailProtocol[MAIL_PROTOCOL_CAPACITY];
extern char imapFolder[IMAP_FOLDER_CAPACITY];
extern char afterProcessing[AFTER_PROCESSING_CAPACITY];

enum class MailProtocol { Pop3, Imap };

// What is done with a stored message that the delete options leave in the
// mailbox: nothing, the \Seen flag set, or moved to a folder.
struct AfterProcessing {
    enum Kind { Leave, MarkSeen, Move } kind = Leave;
    std::string folder;  // Move: the folder, as typed (UTF-8)
};

// "pop3", "imap" in any case; the stored names are "POP3" and "IMAP".
bool parseMailProtocol(const char* text, MailProtocol* protocol);
const char* mailProtocolName(MailProtocol protocol);

// "leave", "seen", "move:FOLDER" (the word in any case, the folder not
// empty and a valid folder name); the stored text is the lower-case word,
// with the folder as given.
bool parseAfterProcessing(const char* text, AfterProcessing* choice);

// The meaning of the stored texts; an unknown or empty text reads as the default.
MailProtocol currentMailProtocol();
std::string currentImapFolder();  // "INBOX" when empty
AfterProcessing currentAfterProcessing();

// The three values, chained before the mail security record's.
extern const SettingTable mailboxSettingTable;
