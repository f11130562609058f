// IMAP responses as a server sends the fuzzer's bytes: each response read
// whole, its literals handed on by their announced byte count. The text and
// the literals' bytes are checked against a plain model of the grammar: a
// line part ends at LF (a CR before it dropped), and a part that ends with
// "{n}" is followed by exactly n bytes, whatever they are.
//
// Input: one byte of chunk size (0: all at once), then what the server sends.
#include "common/reply_reader.h"
#include "fuzz/fuzz_support.h"
#include "incoming/imap_reader.h"

#include <string>
#include <vector>

namespace {

constexpr size_t MAX_SCRIPT = 16384;

struct Recorder : LiteralReceiver {
    std::vector<std::string> literals;
    bool open = false;
    void begin(const std::string& before) override
    {
        FUZZ_CHECK(!open, "a literal began inside another");
        FUZZ_CHECK(announcedLiteral(before) >= 0, "a literal began after text that announces none");
        literals.emplace_back();
        open = true;
    }
    void bytes(const char* data, int count) override
    {
        FUZZ_CHECK(open && count > 0, "literal bytes outside a literal");
        literals.back().append(data, static_cast<size_t>(count));
    }
    void end() override
    {
        FUZZ_CHECK(open, "a literal ended that had not begun");
        open = false;
    }
};

// The model: the next response's text and literals; false when the bytes
// run out first.
bool nextResponse(const std::string& bytes, size_t* position, std::string* text, std::vector<std::string>* literals,
                  bool* tooLarge)
{
    text->clear();
    literals->clear();
    for (;;) {
        size_t lineEnd = bytes.find('\n', *position);
        if (lineEnd == std::string::npos)
            return false;
        std::string part = bytes.substr(*position, lineEnd - *position);
        if (!part.empty() && part.back() == '\r')
            part.pop_back();
        *text += part;
        *position = lineEnd + 1;
        long long size = announcedLiteral(*text);
        if (size < 0)
            return true;
        if (size > IMAP_LITERAL_LIMIT) {
            *tooLarge = true;
            return false;
        }
        if (bytes.size() - *position < static_cast<size_t>(size))
            return false;
        literals->push_back(bytes.substr(*position, static_cast<size_t>(size)));
        *position += static_cast<size_t>(size);
    }
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceReports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > MAX_SCRIPT)
        return -1;
    resetReplyReader();
    fuzz::ScriptedServer server(data + 1, size - 1, data[0]);
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t position = 0;
    for (;;) {
        std::string expectedText;
        std::vector<std::string> expectedLiterals;
        bool tooLarge = false;
        bool whole = nextResponse(bytes, &position, &expectedText, &expectedLiterals, &tooLarge);
        Recorder recorder;
        std::string text;
        int result = readImapResponse(server.connection(), text, &recorder);
        if (!whole) {
            FUZZ_CHECK(result == (tooLarge ? IMAP_LITERAL_TOO_LARGE : READ_SOCKET_ERROR),
                       "a response cut short gave %d", result);
            break;
        }
        FUZZ_CHECK(result == 1, "a whole response gave %d", result);
        FUZZ_CHECK(text == expectedText, "the response text differs from the grammar's");
        FUZZ_CHECK(!recorder.open, "a literal was left open");
        // The last literal the model counts may be the one the reader was
        // handed in pieces: compare them all, whole.
        FUZZ_CHECK(recorder.literals == expectedLiterals, "the literals differ from their announced bytes");
    }
    return 0;
}
