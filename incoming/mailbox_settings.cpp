/*
 * Keeps the three mailbox settings as text and turns them into typed choices. The parse functions
 * report bad text by returning false and leave the caller's result untouched; the functions for
 * the current protocol and after-processing choice rely on that, starting from a default and
 * ignoring the return value. The folder needs no parsing, only a replacement when it is empty.
 */
#include "incoming/mailbox_settings.h"

#include "common/mail_security.h"
#include "incoming/imap_folder_name.h"

#include <strings.h>

char mailProtocol[MAIL_PROTOCOL_CAPACITY];
char imapFolder[IMAP_FOLDER_CAPACITY];
char afterProcessing[AFTER_PROCESSING_CAPACITY];

namespace {

const SettingValue mailboxValues[] = {
    {"Mail Protocol", mailProtocol, MAIL_PROTOCOL_CAPACITY, 0, false},
    {"IMAP Folder", imapFolder, IMAP_FOLDER_CAPACITY, 0, false},
    {"After Processing", afterProcessing, AFTER_PROCESSING_CAPACITY, 0, false},
};

// Its five characters are counted by hand in parseAfterProcessing and in
// AFTER_PROCESSING_CAPACITY; a change of the prefix must change both.
constexpr const char* MOVE_PREFIX = "move:";

}

const SettingTable mailboxSettingTable = {nullptr, mailboxValues,
                                          static_cast<int>(sizeof mailboxValues / sizeof mailboxValues[0]),
                                          &mailSecurityTable, true};

bool parseMailProtocol(const char* text, MailProtocol* protocol)
{
    if (strcasecmp(text, "pop3") == 0)
        *protocol = MailProtocol::Pop3;
    else if (strcasecmp(text, "imap") == 0)
        *protocol = MailProtocol::Imap;
    else
        return false;
    return true;
}

const char* mailProtocolName(MailProtocol protocol)
{
    return protocol == MailProtocol::Imap ? "IMAP" : "POP3";
}

bool parseAfterProcessing(const char* text, AfterProcessing* choice)
{
    if (strcasecmp(text, "leave") == 0) {
        *choice = {AfterProcessing::Leave, ""};
        return true;
    }
    if (strcasecmp(text, "seen") == 0) {
        *choice = {AfterProcessing::MarkSeen, ""};
        return true;
    }
    if (strncasecmp(text, MOVE_PREFIX, 5) != 0)
        return false;
    std::string folder = text + 5;
    // A folder of 255 bytes is the longest that fits with its terminator. "MOVE:Done" gives Move
    // with "Done", its case kept, while "move:" alone is refused.
    if (folder.empty() || folder.size() >= IMAP_FOLDER_CAPACITY || !modifiedUtf7(folder))
        return false;
    *choice = {AfterProcessing::Move, folder};
    return true;
}

MailProtocol currentMailProtocol()
{
    MailProtocol protocol = MailProtocol::Pop3;
    parseMailProtocol(mailProtocol, &protocol);
    return protocol;
}

std::string currentImapFolder()
{
    return imapFolder[0] ? imapFolder : "INBOX";
}

AfterProcessing currentAfterProcessing()
{
    AfterProcessing choice;
    parseAfterProcessing(afterProcessing, &choice);
    return choice;
}
