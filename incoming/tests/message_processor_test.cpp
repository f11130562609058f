// Messages line by line, as the session hands them over: recognising form
// submissions, base64 bodies, what gets executed, and which messages are deleted.
#include "incoming/message_processor.h"

#include "incoming/form_decoder.h"
#include "tests/support/recording_sink.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct Executed {
    std::string statement;
    std::vector<std::string> parameters;
    bool operator==(const Executed&) const = default;
};

std::set<std::string> existingTables;
std::vector<Executed> executed;
std::deque<int> executeAnswers;  // scripted answers; 1 once they run out
int deleteNonFormChecked;        // check box 1016
int deleteAfterChecked;          // check box 1017
int deleteRequests;

int fakeTableExists(const char* tableName)
{
    return existingTables.count(tableName) ? 1 : 0;
}

int fakeExecuteAndCommit(const char* statement, int parameterCount, const char* const* parameterValues)
{
    Executed e{statement, {}};
    for (int i = 0; i < parameterCount; ++i)
        e.parameters.emplace_back(parameterValues[i]);
    executed.push_back(e);
    if (executeAnswers.empty())
        return 1;
    int answer = executeAnswers.front();
    executeAnswers.pop_front();
    return answer;
}

int fakeDeleteNonForm() { return deleteNonFormChecked; }
int fakeDeleteAfter() { return deleteAfterChecked; }
int fakeDeleteRequest()
{
    ++deleteRequests;
    return 1;
}

std::string base64(const std::string& data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        unsigned long group = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            group |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            group |= static_cast<unsigned char>(data[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

// Body lines of 76 characters, as mail programs wrap them.
std::vector<std::string> wrapped(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < text.size(); i += 76)
        lines.push_back(text.substr(i, 76));
    return lines;
}

// The two shapes a statement may have, with nothing but plain identifiers,
// widths and parameter markers in it.
bool plainIdentifier(const std::string& s, size_t& i)
{
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(s[i]))
        return false;
    while (letter(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '_')
        ++i;
    return true;
}

bool literal(const std::string& s, size_t& i, const std::string& text)
{
    if (s.compare(i, text.size(), text) != 0)
        return false;
    i += text.size();
    return true;
}

bool isPlainStatement(const std::string& s)
{
    size_t i = 0;
    const bool row = literal(s, i, "INSERT INTO ");
    if (!row && !literal(s, i, "CREATE TABLE "))
        return false;
    if (!plainIdentifier(s, i) || !literal(s, i, " ("))
        return false;
    for (bool first = true; s[i] != ')'; first = false) {
        if (!first && !literal(s, i, ","))
            return false;
        if (!plainIdentifier(s, i))
            return false;
        if (!row) {
            if (!literal(s, i, " VARCHAR(") || !(s[i] >= '0' && s[i] <= '9'))
                return false;
            while (s[i] >= '0' && s[i] <= '9')
                ++i;
            if (!literal(s, i, ")"))
                return false;
        }
    }
    ++i;
    if (row) {
        if (!literal(s, i, " VALUES("))
            return false;
        for (bool first = true; s[i] != ')'; first = false) {
            if ((!first && !literal(s, i, ",")) || !literal(s, i, "?"))
                return false;
        }
        ++i;
    }
    return i == s.size();
}

const char ANNOUNCE[] = "Content-Transfer-Encoding: base64";
const std::string FORM = "ROWCASTERFORM=1&TABLENAME=guests&name=Ann+Smith&email=a%40b.c&NTFsubmit=Send";
const Executed FORM_ROW{"INSERT INTO guests (name,email) VALUES(?,?)", {"Ann Smith", "a@b.c"}};

class MessageProcessor : public ::testing::Test {
protected:
    void SetUp() override
    {
        existingTables = {"guests"};
        executed.clear();
        executeAnswers.clear();
        deleteNonFormChecked = 0;
        deleteAfterChecked = 0;
        deleteRequests = 0;
        bindMessageProcessor({fakeTableExists, fakeExecuteAndCommit, fakeDeleteNonForm, fakeDeleteAfter});
        beginMessage(7, fakeDeleteRequest);
    }
    void TearDown() override
    {
        failNthFormAllocation(0);
        beginMessage(0, nullptr);
    }

    // Each line in its own buffer of exactly the promised size, so the
    // sanitizer sees any write beyond it.
    static void lines(const std::vector<std::string>& message)
    {
        for (const std::string& line : message) {
            std::vector<char> buffer(MESSAGE_LINE_CAPACITY, '\0');
            // At most one character more than a line may have, as the session reads.
            ASSERT_LE(line.size(), static_cast<size_t>(MAX_MESSAGE_LINE_LENGTH + 1));
            memcpy(buffer.data(), line.data(), line.size());
            processMessageLine(buffer.data());
        }
    }
    static void message(const std::vector<std::string>& message)
    {
        lines(message);
        processMessageLine(nullptr);
    }
    static std::vector<std::string> base64Message(const std::string& form)
    {
        std::vector<std::string> m = {"From: web@example.com", "Subject: form", ANNOUNCE, ""};
        for (const std::string& line : wrapped(base64(form)))
            m.push_back(line);
        m.push_back("");
        return m;
    }
};

}

TEST_F(MessageProcessor, APlainFormLineIsMergedBuiltAndExecuted)
{
    TraceCapture capture;
    message({"Subject: form", "", "ROWCASTERFORM=1&TABLENAME=guests&name=Ann&name=Bob&email=a%40b.c", "-- "});
    std::vector<Executed> expected = {{"INSERT INTO guests (name,email) VALUES(?,?)", {"Ann,Bob", "a@b.c"}}};
    EXPECT_EQ(executed, expected);
    EXPECT_TRUE(capture.contains("at this point (1) p is ROWCASTERFORM=1&TABLENAME=guests&name=Ann,Bob&email=a%40b.c\n"));

    executed.clear();
    existingTables.clear();
    beginMessage(8, fakeDeleteRequest);
    message({FORM});
    expected = {{"CREATE TABLE guests (name VARCHAR(9),email VARCHAR(5))", {}}};
    EXPECT_EQ(executed, expected);
}

TEST_F(MessageProcessor, DispositionAtTheEndOfTheMessage)
{
    enum Kind { Stored, NotStored, NotForm };
    struct Case {
        Kind kind;
        int box1017, box1016;
        const char* trace;  // nullptr: kept
    } cases[] = {
        {Stored, 1, 0, "1>DELE(,7)\n"},    {Stored, 1, 1, "1>DELE(,7)\n"},
        {Stored, 0, 0, nullptr},           {Stored, 0, 1, nullptr},
        {NotStored, 1, 1, nullptr},        {NotStored, 1, 0, nullptr},
        {NotStored, 0, 1, nullptr},        {NotStored, 0, 0, nullptr},
        {NotForm, 1, 1, "2>DELE(,7)\n"},   {NotForm, 0, 1, "2>DELE(,7)\n"},
        {NotForm, 1, 0, nullptr},          {NotForm, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " 1017=" << c.box1017 << " 1016=" << c.box1016);
        beginMessage(7, fakeDeleteRequest);
        deleteRequests = 0;
        deleteAfterChecked = c.box1017;
        deleteNonFormChecked = c.box1016;
        executeAnswers = {c.kind == Stored ? 1 : 0};
        lines({"Subject: x", "", c.kind == NotForm ? "just some text" : FORM});
        TraceCapture capture;
        processMessageLine(nullptr);
        EXPECT_EQ(deleteRequests, c.trace ? 1 : 0);
        EXPECT_EQ(capture.text(), c.trace ? c.trace : "");
    }
}

TEST_F(MessageProcessor, WhatMakesAMessageAFormSubmission)
{
    deleteNonFormChecked = 1;
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<Executed> executed;
        bool deleted;
    } cases[] = {
        // The marker in a header line: form data without a table, so nothing runs.
        {"marker in a subject", {"Subject: ROWCASTERFORM test", "", "hello"}, {}, false},
        {"marker in a value", {"note=ROWCASTERFORM"}, {}, false},
        {"marker in another case", {"rowcasterform=1&TABLENAME=guests&name=x"}, {}, true},
        {"no lines at all", {}, {}, true},
        // The announcing line itself is never tested for the marker.
        {"marker on the announcing line", {std::string(ANNOUNCE) + " ROWCASTERFORM"}, {}, true},
        // Field name and mechanism in any letter case, blanks around the
        // value (RFC 5322, RFC 2045).
        {"announcement in another letter case",
         {"Content-Transfer-Encoding: Base64", "", base64(FORM), ""}, {FORM_ROW}, false},
        {"announcement with two spaces",
         {"Content-Transfer-Encoding:  base64", "", base64(FORM), ""}, {FORM_ROW}, false},
        {"field name in lower case", {"Content-transfer-encoding: base64", "", base64(FORM), ""}, {FORM_ROW}, false},
        {"no blank, a tab", {"CONTENT-TRANSFER-ENCODING:\tBASE64", "", base64(FORM), ""}, {FORM_ROW}, false},
        {"another encoding", {"Content-Transfer-Encoding: base32", "", base64(FORM), ""}, {}, true},
        // The body ends with the message.
        {"body without its closing empty line", {ANNOUNCE, "", base64(FORM)}, {FORM_ROW}, false},
        {"wrapped body without its closing empty line", {ANNOUNCE, "", base64(FORM).substr(0, 40), base64(FORM).substr(40)},
         {FORM_ROW}, false},
        {"announcement at the very end", {"Subject: x", ANNOUNCE}, {}, true},
        // A NUL byte is cleaned like any control character and hides nothing.
        {"NUL before the marker", {"NTFnote=x\0y&"s + FORM}, {FORM_ROW}, false},
        // Lines being collected are not tested, plain or not.
        {"plain form inside a collection", {ANNOUNCE, "", FORM}, {}, true},
        {"two marker lines", {FORM, "Subject: x", FORM}, {FORM_ROW, FORM_ROW}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        executed.clear();
        deleteRequests = 0;
        beginMessage(7, fakeDeleteRequest);
        message(c.lines);
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(deleteRequests, c.deleted ? 1 : 0);
    }
}

// A line of the greatest length the session delivers, packed with fields.
TEST_F(MessageProcessor, TheLongestLineWithTheMostFields)
{
    std::string line = "ROWCASTERFORM=1&TABLENAME=guests";
    std::vector<std::string> values;
    for (int i = 0;; ++i) {
        std::string pair = "&c" + std::to_string(i) + "=" + std::string(1, static_cast<char>('a' + i % 26));
        if (line.size() + pair.size() > 32767)
            break;
        line += pair;
        values.push_back(pair.substr(pair.size() - 1));
    }
    // The last value takes up the rest, and is cut to 512 characters.
    line += std::string(32767 - line.size(), 'z');
    values.back() = line.substr(line.find_last_of('=') + 1, 512);
    message({line});
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].parameters, values);
    EXPECT_EQ(static_cast<size_t>(std::count(executed[0].statement.begin(), executed[0].statement.end(), '?')), values.size());
}

TEST_F(MessageProcessor, OneSuccessfulStatementOfSeveralIsEnough)
{
    deleteAfterChecked = 1;
    executeAnswers = {0, 1};
    TraceCapture capture;
    message({FORM, FORM});
    EXPECT_EQ(executed.size(), 2u);
    EXPECT_EQ(deleteRequests, 1);
    EXPECT_TRUE(capture.contains("1>DELE(,7)\n"));
}

TEST_F(MessageProcessor, Base64BodiesAreCollectedAndDecoded)
{
    const std::string body = base64(FORM);
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<Executed> executed;
    } cases[] = {
        {"wrapped body", base64Message(FORM), {FORM_ROW}},
        {"body in one line with stray spaces",
         {ANNOUNCE, "", " " + body.substr(0, 10) + " \t" + body.substr(10) + " ", ""}, {FORM_ROW}},
        {"restarted by a second announcement",
         {ANNOUNCE, "", "QUJD", ANNOUNCE, "", body, ""}, {FORM_ROW}},
        // Header lines after the announcement are collected with the body; an
        // "=" among them ends the decoding there.
        // Header lines after the announcement belong to its header block,
        // folded ones too; they are not body.
        {"header line after the announcement", {ANNOUNCE, "Content-Type: text/plain; charset=utf-8", "", body, ""},
         {FORM_ROW}},
        {"folded header line after the announcement",
         {ANNOUNCE, "Content-Disposition: inline;", "\tfilename=form.txt", "", body, ""}, {FORM_ROW}},
        // Before the body, a line that is no header field is body.
        {"body right after the announcement", {ANNOUNCE, body, "", ""}, {FORM_ROW}},
        {"anything may follow the word", {std::string(ANNOUNCE) + "; x", "", body, ""}, {FORM_ROW}},
        // A decoded body's raw line break ends in two spaces.
        {"body ending with a line break",
         {ANNOUNCE, "", base64("ROWCASTERFORM=1&TABLENAME=guests&name=Ann+Smith&email=a%40b.c\r\n"), ""},
         {{"INSERT INTO guests (name,email) VALUES(?,?)", {"Ann Smith", "a@b.c  "}}}},
        {"form line after the decoded body", {ANNOUNCE, "", base64("no form here"), "", FORM}, {FORM_ROW}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        executed.clear();
        beginMessage(7, fakeDeleteRequest);
        message(c.lines);
        EXPECT_EQ(executed, c.executed);
    }
}

// A message whose form text cannot be taken whole stores nothing from that
// text, stays whatever the options say, and says why with its number.
TEST_F(MessageProcessor, WhatCannotBeTakenWholeFailsTheMessage)
{
    const std::string head = "ROWCASTERFORM=1&TABLENAME=guests&name=";
    std::string longBody = base64(FORM + "&NTFpad=" + std::string(25000, 'p'));
    longBody.resize(MAX_MESSAGE_LINE_LENGTH + 1);
    const std::string kept = "Message 7 stays in the mailbox.\n";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<Executed> executed;
        const char* why;  // nullptr: stored and deleted
    } cases[] = {
        {"NUL byte in a value", {"ROWCASTERFORM=1&TABLENAME=guests&name=Ann\0Smith&email=a%40b.c"s},
         {FORM_ROW}, nullptr},
        // The session reads one character more than a line may have.
        {"plain line one character too long", {head + std::string(MAX_MESSAGE_LINE_LENGTH + 1 - head.size(), 'v')}, {},
         "a line is longer than 32,767 characters"},
        {"base64 line one character too long", {ANNOUNCE, "", longBody, ""}, {},
         "its base64 body is longer than 32,767 characters"},
        {"value too long", {FORM + "&note=" + std::string(513, 'v')}, {},
         "the value of field \"note\" is longer than 512 characters"},
        {"merged value too long", {FORM + "&note=" + std::string(300, 'v') + "&Note=" + std::string(300, 'v')}, {},
         "the value of field \"note\" is longer than 512 characters"},
        {"no storable field in a definition", {"ROWCASTERFORM=1&TABLENAME=G&NTFsubmit=Send&name="}, {},
         "table G would have no column: no field to store"},
        // Its other form text is stored, but the message stays for the one
        // that was not.
        {"one whole and one too long", {FORM, FORM + "&note=" + std::string(513, 'v')}, {FORM_ROW},
         "the value of field \"note\" is longer than 512 characters"},
    };
    deleteAfterChecked = 1;
    deleteNonFormChecked = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        executed.clear();
        deleteRequests = 0;
        RecordingSink sink;
        TraceCapture capture;
        beginMessage(7, fakeDeleteRequest);
        message(c.lines);
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(deleteRequests, c.why ? 0 : 1);
        if (!c.why) {
            EXPECT_TRUE(sink.statuses().empty());
            continue;
        }
        const std::string text = std::string("Message 7 not stored: ") + c.why + ".";
        EXPECT_EQ(sink.statuses(), std::vector<std::string>{text});
        EXPECT_TRUE(capture.contains(text + "\n" ));
        EXPECT_TRUE(capture.contains(kept));
    }

    // A cut line without the marker in sight is no submission, as before.
    deleteRequests = 0;
    beginMessage(7, fakeDeleteRequest);
    message({"Subject: x", "", std::string(MAX_MESSAGE_LINE_LENGTH + 1, 'x')});
    EXPECT_EQ(deleteRequests, 1);
}

// 32,767 collected characters are the most: stray characters first, the
// encoded form at the end.
TEST_F(MessageProcessor, CollectionLimitAndTheMessageAfterAnOverflow)
{
    const std::string body = base64(FORM);
    auto collectedOf = [&](size_t total) {
        std::string collected = std::string(total - body.size(), '.') + body;
        std::vector<std::string> m = {ANNOUNCE, ""};
        m.push_back(collected.substr(0, 32000));
        m.push_back(collected.substr(32000));
        m.push_back("");
        return m;
    };
    deleteNonFormChecked = 1;

    TraceCapture capture;
    message(collectedOf(32767));
    EXPECT_EQ(executed, std::vector<Executed>{FORM_ROW});
    EXPECT_FALSE(capture.contains("base64 data too long for message buffer.\n"));

    executed.clear();
    capture.clear();
    beginMessage(8, fakeDeleteRequest);
    std::vector<std::string> overflowing = collectedOf(32768);
    // After the overflow the rest are plain lines, announcements included.
    overflowing.push_back(ANNOUNCE);
    overflowing.push_back("");
    overflowing.push_back(body);
    overflowing.push_back("");
    RecordingSink sink;
    message(overflowing);
    EXPECT_TRUE(executed.empty());
    EXPECT_TRUE(capture.contains("base64 data too long for message buffer.\n"));
    // The part seen holds the marker: a submission that cannot be stored,
    // kept and reported, never deleted as something else.
    EXPECT_EQ(deleteRequests, 0);
    const std::string why = "Message 8 not stored: its base64 body is longer than 32,767 characters.";
    EXPECT_TRUE(capture.contains(why + "\n"));
    EXPECT_EQ(sink.statuses(), std::vector<std::string>{why});

    // A long body without the marker is something else, as before.
    capture.clear();
    beginMessage(11, fakeDeleteRequest);
    message({ANNOUNCE, "", std::string(32000, 'A'), std::string(1000, 'A'), ""});
    EXPECT_TRUE(capture.contains("2>DELE(,11)\n"));

    beginMessage(9, fakeDeleteRequest);
    message(base64Message(FORM));
    EXPECT_EQ(executed, std::vector<Executed>{FORM_ROW});

    // A plain form line after an overflow is still stored.
    executed.clear();
    beginMessage(10, fakeDeleteRequest);
    overflowing = collectedOf(32768);
    overflowing.push_back(FORM);
    message(overflowing);
    EXPECT_EQ(executed, std::vector<Executed>{FORM_ROW});
}

// A retrieval that broke off sends no end of message; the next message must
// not inherit its collection, its overflow or its form flags.
TEST_F(MessageProcessor, TheNextMessageStartsClean)
{
    deleteNonFormChecked = 1;
    deleteAfterChecked = 1;
    struct Case {
        const char* what;
        std::vector<std::string> broken, next;
        std::vector<Executed> executed;
        const char* disposition;
    } cases[] = {
        {"collecting", {ANNOUNCE, ""}, {FORM}, {FORM_ROW}, "1>DELE(,1)\n"},
        {"overflowed", {ANNOUNCE, "", std::string(32767, 'A'), "A"}, base64Message(FORM), {FORM_ROW}, "1>DELE(,1)\n"},
        {"stored form submission", {FORM}, {"just text"}, {}, "2>DELE(,1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        beginMessage(3, fakeDeleteRequest);
        lines(c.broken);
        executed.clear();
        deleteRequests = 0;

        TraceCapture capture;
        beginMessage(1, fakeDeleteRequest);
        message(c.next);
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(deleteRequests, 1);
        EXPECT_TRUE(capture.contains(c.disposition));
    }
}

TEST_F(MessageProcessor, OutOfMemory)
{
    RecordingSink sink;
    deleteNonFormChecked = 1;
    deleteAfterChecked = 1;

    // The merge fails: reported by the merge, nothing runs, and the message
    // counts as a form submission that stays.
    failNthFormAllocation(1);
    message({FORM});
    EXPECT_TRUE(executed.empty());
    EXPECT_EQ(sink.boxes().size(), 1u);
    EXPECT_EQ(deleteRequests, 0);

    // No collection buffer: the body lines are plain lines.
    TraceCapture capture;
    beginMessage(8, fakeDeleteRequest);
    lines({ANNOUNCE});
    failNthFormAllocation(1);
    lines({ANNOUNCE});
    failNthFormAllocation(0);
    message({"", base64(FORM), "", FORM});
    EXPECT_TRUE(capture.contains("Cant alloc enough memory to decode base64 message.\n"));
    EXPECT_EQ(executed, std::vector<Executed>{FORM_ROW});
    EXPECT_EQ(deleteRequests, 1);
}

// Random and hostile lines in random messages. Nothing may crash or touch
// memory outside its buffer (the sanitizer run checks that), and whatever is
// executed holds no submitted text other than plain identifiers, its values
// all bound.
TEST_F(MessageProcessor, HostileMessages)
{
    std::mt19937 random(77);
    auto pick = [&](int n) { return static_cast<int>(random() % n); };
    const char* pieces[] = {"ROWCASTERFORM", "TABLENAME", "=", "&", "%", "%2", "%00", "%27", "%5C", "%0D%0A",
                            "+", "'", "guests", "name", "NTF", "x", "#12", "#99999999999", "a-b", "%C3%A9",
                            "\xC3\xA9", "\x01", "\t", ";", "--", ")", ","};
    auto formish = [&](size_t length, bool splits = true) {
        std::string s;
        while (s.size() < length) {
            std::string piece = pick(8) == 0 ? std::string(1, static_cast<char>(pick(255) + 1)) : pieces[pick(std::size(pieces))];
            if (splits || piece.find_first_of("&") == std::string::npos)
                s += piece;
        }
        return s.substr(0, length);
    };
    // Mostly usable column names with hostile values, now and then a hostile name.
    auto pairs = [&](size_t length) {
        const char* names[] = {"name", "email", "note", "NTFx", "TABLENAME", "a%5Fb", "n%41me", "c1"};
        std::string s;
        while (s.size() < length) {
            s += "&";
            s += pick(20) == 0 ? formish(pick(20)) : names[pick(std::size(names))];
            s += "=" + formish(pick(pick(10) == 0 ? 700 : 40), pick(10) == 0);
        }
        return s.substr(0, length);
    };
    auto line = [&]() -> std::string {
        switch (pick(10)) {
        case 0: return "";
        case 1: return ANNOUNCE;
        case 2: return base64("ROWCASTERFORM=1&TABLENAME=guests" + pairs(pick(600)));
        case 3: return std::string(32767, "A=&%"[pick(4)]);
        case 4: return "ROWCASTERFORM=&TABLENAME=guests" + (pick(2) ? pairs(32767 - 31) : formish(32767 - 31));
        case 5: return "ROWCASTERFORM=&TABLENAME=guests&v=" + std::string(pick(2) ? 600 : 511, '\'');
        default: return "ROWCASTERFORM=1&TABLENAME=guests" + pairs(pick(300));
        }
    };

    RecordingSink sink;
    std::set<size_t> underFailure;  // executions whose cleaning may have lacked memory
    for (int m = 0; m < 300; ++m) {
        existingTables = pick(2) ? std::set<std::string>{"guests"} : std::set<std::string>{};
        deleteNonFormChecked = pick(2);
        deleteAfterChecked = pick(2);
        beginMessage(m + 1, fakeDeleteRequest);
        int count = pick(8);
        std::vector<std::string> msg;
        for (int i = 0; i < count; ++i)
            msg.push_back(line());
        const size_t before = executed.size();
        const bool failing = pick(10) == 0;
        if (failing)
            failNthFormAllocation(pick(50) + 1);
        if (pick(8) == 0)
            lines(msg);  // broken off: no end of message
        else
            message(msg);
        failNthFormAllocation(0);
        for (size_t i = before; failing && i < executed.size(); ++i)
            underFailure.insert(i);
    }
    ASSERT_FALSE(executed.empty());
    bool quoteOrBackslashBound = false;
    for (size_t i = 0; i < executed.size(); ++i) {
        const Executed& e = executed[i];
        SCOPED_TRACE(e.statement.substr(0, 200));
        EXPECT_TRUE(isPlainStatement(e.statement));
        EXPECT_EQ(static_cast<size_t>(std::count(e.statement.begin(), e.statement.end(), '?')), e.parameters.size());
        for (const std::string& value : e.parameters) {
            EXPECT_LE(value.size(), 512u);
            EXPECT_FALSE(value.empty());
            const bool printable = std::all_of(value.begin(), value.end(), [](char ch) { return ch >= 32 && ch <= 126; });
            EXPECT_TRUE(printable || underFailure.count(i)) << value;
            quoteOrBackslashBound |= value.find_first_of("'\\") != std::string::npos;
        }
    }
    EXPECT_TRUE(quoteOrBackslashBound);
}
