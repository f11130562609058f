// The terminal input decoder: what each byte sequence a terminal sends
// becomes, that unknown sequences vanish whole, and that a sequence split
// across reads decodes the same as one read at once.
#include "platform/ui/terminal_keys.h"

#include <gtest/gtest.h>

namespace {

using terminal::decodeInput;
using terminal::describeInput;
using terminal::InputEvent;

InputEvent key(UINT vk, unsigned modifiers = 0)
{
    InputEvent e;
    e.type = InputEvent::Type::Key;
    e.virtualKey = vk;
    e.modifiers = modifiers;
    return e;
}

InputEvent ch(char c, unsigned modifiers = 0)
{
    InputEvent e;
    e.type = InputEvent::Type::Char;
    e.character = static_cast<unsigned char>(c);
    e.modifiers = modifiers;
    return e;
}

InputEvent text(const std::string& utf8)
{
    InputEvent e;
    e.type = InputEvent::Type::Text;
    e.text = utf8;
    return e;
}

InputEvent mouse(PointerAction action, int column, int row, unsigned modifiers = 0)
{
    InputEvent e;
    e.type = InputEvent::Type::Pointer;
    e.action = action;
    e.column = column;
    e.row = row;
    e.modifiers = modifiers;
    return e;
}

constexpr UINT F(int n)
{
    return VK_F1 + static_cast<UINT>(n - 1);
}

std::string describe(const std::vector<InputEvent>& events)
{
    std::string text;
    for (const InputEvent& e : events)
        text += (text.empty() ? "" : ", ") + describeInput(e);
    return "[" + text + "]";
}

std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char hex[8];
        if (c == 0x1B)
            out += "ESC";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

struct Case {
    std::string bytes;
    std::vector<InputEvent> expected;
};

const Case cases[] = {
    // Characters and control characters
    {"a", {ch('a')}},
    {"Z~ ", {ch('Z'), ch('~'), ch(' ')}},
    {"\t", {key(VK_TAB)}},
    {"\r", {key(VK_RETURN)}},
    {"\n", {key(VK_RETURN, MOD_CONTROL)}},
    {"\x7F", {key(VK_BACK)}},
    {"\x08", {key(VK_BACK)}},
    {"\x01", {ch('a', MOD_CONTROL)}},
    {"\x16", {ch('v', MOD_CONTROL)}},
    {std::string(1, '\0'), {}},
    {"\x1C", {}},
    // Escape alone, and Alt as Escape before a character
    {"\x1B", {key(VK_ESCAPE)}},
    {"\x1B\x1B", {key(VK_ESCAPE), key(VK_ESCAPE)}},
    {"\x1Bx", {ch('x', MOD_ALT)}},
    {"\x1B" "F", {ch('F', MOD_ALT)}},
    {"\x1B\x7F", {key(VK_BACK, MOD_ALT)}},
    {"\x1BO", {ch('O', MOD_ALT)}},
    {"\x1B[", {ch('[', MOD_ALT)}},
    // Cursor keys in both modes, with xterm's modifiers
    {"\x1B[A\x1B[B\x1B[C\x1B[D", {key(VK_UP), key(VK_DOWN), key(VK_RIGHT), key(VK_LEFT)}},
    {"\x1BOA\x1BOD", {key(VK_UP), key(VK_LEFT)}},
    {"\x1B[1;2C", {key(VK_RIGHT, MOD_SHIFT)}},
    {"\x1B[1;5D", {key(VK_LEFT, MOD_CONTROL)}},
    {"\x1B[1;3A", {key(VK_UP, MOD_ALT)}},
    {"\x1B[1;8B", {key(VK_DOWN, MOD_SHIFT | MOD_ALT | MOD_CONTROL)}},
    {"\x1B[1;9C", {key(VK_RIGHT, MOD_ALT)}},  // Meta, which no window tells from Alt
    {"\x1B[Z", {key(VK_TAB, MOD_SHIFT)}},
    // Home, End and the editing keys, in every form terminals use
    {"\x1B[H\x1BOH\x1B[1~\x1B[7~", {key(VK_HOME), key(VK_HOME), key(VK_HOME), key(VK_HOME)}},
    {"\x1B[F\x1BOF\x1B[4~\x1B[8~", {key(VK_END), key(VK_END), key(VK_END), key(VK_END)}},
    {"\x1B[1;2H", {key(VK_HOME, MOD_SHIFT)}},
    {"\x1B[2~\x1B[3~", {key(VK_INSERT), key(VK_DELETE)}},
    {"\x1B[5~\x1B[6~", {key(VK_PRIOR), key(VK_NEXT)}},
    {"\x1B[3;5~", {key(VK_DELETE, MOD_CONTROL)}},
    // Function keys: VT220 numbers with their gaps, SS3, the Linux console
    {"\x1BOP\x1BOS", {key(F(1)), key(F(4))}},
    {"\x1B[11~\x1B[15~\x1B[17~", {key(F(1)), key(F(5)), key(F(6))}},
    {"\x1B[21~", {key(VK_F10)}},
    {"\x1B[23~\x1B[24~", {key(F(11)), key(F(12))}},
    {"\x1B[1;2P", {key(F(1), MOD_SHIFT)}},
    {"\x1B[[A\x1B[[E", {key(F(1)), key(F(5))}},
    // rxvt
    {"\x1B[a", {key(VK_UP, MOD_SHIFT)}},
    {"\x1BOd", {key(VK_LEFT, MOD_CONTROL)}},
    {"\x1B[3^", {key(VK_DELETE, MOD_CONTROL)}},
    {"\x1B[2$", {key(VK_INSERT, MOD_SHIFT)}},
    // The keypad in application mode, and its Enter
    {"\x1BOM", {key(VK_RETURN)}},
    {"\x1BOq\x1BOk", {ch('1'), ch('+')}},
    // Keys by character code: xterm's modifyOtherKeys and "CSI u"
    {"\x1B[27;5;97~", {ch('a', MOD_CONTROL)}},
    {"\x1B[27;2;13~", {key(VK_RETURN, MOD_SHIFT)}},
    {"\x1B[97;3u", {ch('a', MOD_ALT)}},
    {"\x1B[27u", {key(VK_ESCAPE)}},
    // Unknown sequences vanish whole; what follows them still counts
    {"\x1B[99~x", {ch('x')}},
    {"\x1B[5y", {}},
    {"\x1B[?1;2c", {}},
    {"\x1B[>0;95;0c", {}},
    {"\x1B[I\x1B[O", {}},
    {"\x1B[200~ab\x1B[201~", {ch('a'), ch('b')}},
    {"\x1B[12\x1B[A", {key(VK_UP)}},
    {"\x1B[1;", {}},
    {"\x1BOz", {}},
    // Characters beyond ASCII come whole as UTF-8; stray bytes, broken or
    // overlong sequences and surrogates vanish
    {"\xC3\xA9", {text("\xC3\xA9")}},
    {"a\xE2\x82\xAC" "b", {ch('a'), text("\xE2\x82\xAC"), ch('b')}},
    {"\xE6\x97\xA5\xF0\x9F\x98\x80", {text("\xE6\x97\xA5"), text("\xF0\x9F\x98\x80")}},
    {"\xFF" "c", {ch('c')}},
    {"\xC3" "d", {ch('d')}},
    {"\x80\xBF" "e", {ch('e')}},
    {"\xC0\xAF" "f", {ch('f')}},
    {"\xED\xA0\x80" "g", {ch('g')}},
    {"\xF4\x90\x80\x80" "h", {ch('h')}},
    // The mouse in SGR form: the left button, the wheel, motion; others ignored
    {"\x1B[<0;5;3M", {mouse(PointerAction::Press, 4, 2)}},
    {"\x1B[<0;5;3m", {mouse(PointerAction::Release, 4, 2)}},
    {"\x1B[<4;1;1M", {mouse(PointerAction::Press, 0, 0, MOD_SHIFT)}},
    {"\x1B[<32;7;2M", {mouse(PointerAction::Move, 6, 1)}},
    {"\x1B[<64;10;20M\x1B[<65;10;20M",
     {mouse(PointerAction::WheelUp, 9, 19), mouse(PointerAction::WheelDown, 9, 19)}},
    {"\x1B[<2;5;3M\x1B[<1;5;3m", {}},
    {"\x1B[<0;0;3M", {}},
    {"\x1B[<0;200;100M", {mouse(PointerAction::Press, 199, 99)}},
    // The mouse in X10 form: three raw bytes, each plus 32
    {"\x1B[M !\"", {mouse(PointerAction::Press, 0, 1)}},
    {"\x1B[M#!\"", {mouse(PointerAction::Release, 0, 1)}},
    {"\x1B[M`++", {mouse(PointerAction::WheelUp, 10, 10)}},
};

TEST(TerminalKeys, SequencesDecodeToKeysCharactersAndPointerActions)
{
    for (const Case& c : cases) {
        std::vector<InputEvent> events;
        size_t used = decodeInput(c.bytes, true, &events);
        EXPECT_EQ(used, c.bytes.size()) << printable(c.bytes);
        EXPECT_EQ(events, c.expected) << printable(c.bytes) << " gave " << describe(events) << ", expected "
                                      << describe(c.expected);
    }
}

// Terminals write a sequence at once, but a read may still end in the
// middle of one: byte by byte, nothing may come out early or differently.
TEST(TerminalKeys, ASequenceSplitAcrossReadsDecodesAsAWhole)
{
    for (const Case& c : cases) {
        std::string pending;
        std::vector<InputEvent> events;
        for (char byte : c.bytes) {
            pending += byte;
            pending.erase(0, decodeInput(pending, false, &events));
        }
        // What waits at the end is only what a lone Escape or an open sequence leaves.
        pending.erase(0, decodeInput(pending, true, &events));
        EXPECT_TRUE(pending.empty()) << printable(c.bytes);
        EXPECT_EQ(events, c.expected) << printable(c.bytes) << " byte by byte gave " << describe(events);
    }
}

TEST(TerminalKeys, AnOpenSequenceWaitsForMoreUntilTheWaitIsOver)
{
    struct Open {
        std::string bytes;
        size_t decodedAtOnce;  // bytes taken before the open part
        std::vector<InputEvent> beforeWait;
        std::vector<InputEvent> afterWait;
    };
    const Open open[] = {
        {"\x1B", 0, {}, {key(VK_ESCAPE)}},
        {"ab\x1B", 2, {ch('a'), ch('b')}, {key(VK_ESCAPE)}},
        {"\x1B[1;5", 0, {}, {}},
        {"\x1B[<0;5", 0, {}, {}},
        {"\x1B[M !", 0, {}, {}},
        {"x\xE2\x82", 1, {ch('x')}, {}},
    };
    for (const Open& o : open) {
        std::vector<InputEvent> events;
        size_t used = decodeInput(o.bytes, false, &events);
        EXPECT_EQ(used, o.decodedAtOnce) << printable(o.bytes);
        EXPECT_EQ(events, o.beforeWait) << printable(o.bytes);
        std::vector<InputEvent> later;
        std::string rest = o.bytes.substr(used);
        EXPECT_EQ(decodeInput(rest, true, &later), rest.size()) << printable(o.bytes);
        EXPECT_EQ(later, o.afterWait) << printable(o.bytes) << " gave " << describe(later);
    }
}

}
