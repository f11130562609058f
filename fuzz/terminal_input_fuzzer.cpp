// What a terminal sends, and text from another program's clipboard, on any
// bytes: the decoder must give the same inputs whole and a byte at a time,
// every character beyond ASCII it passes on must be one well-formed UTF-8
// character, and what the window system keeps of a text is valid UTF-8 whose
// characters lie on the cell grid without a gap.
#include "fuzz/fuzz_support.h"
#include "platform/ui/terminal_keys.h"

#include <string>
#include <vector>

namespace {

void checkText(const std::string& bytes)
{
    std::string kept = utf8::valid(bytes);
    FUZZ_CHECK(utf8::isValid(kept), "a checked text is not valid UTF-8");
    FUZZ_CHECK(utf8::valid(kept) == kept, "checking a checked text changed it");
    FUZZ_CHECK(kept.size() <= bytes.size(), "checking made a text longer");
    // On any bytes, the grid covers each byte once and the boundaries agree with it.
    int column = 0;
    size_t at = 0;
    for (const utf8::Placed& p : utf8::place(bytes)) {
        FUZZ_CHECK(p.byte == at && p.length > 0 && p.column == column, "a gap in the grid at byte %zu", at);
        FUZZ_CHECK(utf8::nextBoundary(bytes, at) == at + p.length, "boundaries disagree at byte %zu", at);
        FUZZ_CHECK(utf8::previousBoundary(bytes, at + p.length) == at, "stepping back misses byte %zu", at);
        at += p.length;
        column += p.width;
    }
    FUZZ_CHECK(at == bytes.size() && column == utf8::columns(bytes), "the grid does not end with the text");
    for (size_t cut = 0; cut <= bytes.size(); ++cut)
        FUZZ_CHECK(utf8::boundaryAtOrBefore(bytes, cut) <= cut && utf8::isBoundary(bytes, utf8::boundaryAtOrBefore(bytes, cut)),
                   "a cut at %zu does not land on a boundary", cut);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkText(bytes);

    std::vector<terminal::InputEvent> whole;
    FUZZ_CHECK(terminal::decodeInput(bytes, true, &whole) == bytes.size(), "the final decode left bytes");
    std::vector<terminal::InputEvent> split;
    std::string pending;
    for (char byte : bytes) {
        pending += byte;
        pending.erase(0, terminal::decodeInput(pending, false, &split));
    }
    terminal::decodeInput(pending, true, &split);
    FUZZ_CHECK(whole == split, "a byte at a time decoded differently");
    for (const terminal::InputEvent& e : whole)
        if (e.type == terminal::InputEvent::Type::Text)
            FUZZ_CHECK(utf8::isValid(e.text) && utf8::characters(e.text) == 1 &&
                           static_cast<unsigned char>(e.text[0]) >= 0x80,
                       "a typed text that is not one character beyond ASCII");
    return 0;
}
