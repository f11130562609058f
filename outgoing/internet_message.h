#pragma once
// The message in Internet form (RFC 5322 with MIME, RFC 2045 to 2047): what
// a receiver beyond one's own network expects, where the classic layout's
// Date and bare To line are refused or marked as spam. The classic layout
// stays the mail merge job's own.
#include <ctime>
#include <string>

struct InternetMessageFields {
    const char* subject;
    const char* date;          // used as given when not empty; else the sending time
    const char* senderName;    // may be empty
    const char* returnAddress;
    const char* group;         // may be empty: no To line
    const char* body;          // lines end in CR; a LF is dropped, as in the classic layout
    bool eightBitMime;         // the server offers 8BITMIME (RFC 6152)
};

struct InternetMessage {
    std::string header;        // header lines and the empty line, CR LF line ends
    std::string body;          // CR LF line ends, before the transparency rule
    bool eightBit = false;     // the body goes as 8bit: MAIL FROM needs BODY=8BITMIME
};

// The English day and month abbreviations both layouts' dates use.
extern const char* const WEEKDAY_NAMES[7];
extern const char* const MONTH_NAMES[12];

// The Date value for a time: "Tue, 22 Dec 2026 13:40:00 +0100", local offset.
std::string internetDate(time_t when);

// A header value as an RFC 2047 word sequence ("=?UTF-8?B?...?=", folded
// between words) when it holds 8-bit text, the text itself otherwise.
// A phrase (a display or group name) also goes as a quoted string when it
// holds one of RFC 5322's specials.
std::string encodedText(const std::string& text);
std::string encodedPhrase(const std::string& text);

// The whole message; the Message-ID takes 16 random bytes and the return
// address's domain.
InternetMessage composeInternetMessage(const InternetMessageFields& fields);
