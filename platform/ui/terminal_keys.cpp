// The terminal's input bytes as keys. Sequences follow what xterm, the Linux
// console, rxvt and tmux send (ECMA-48 control sequences, with xterm's
// modifier parameter and its SGR mouse report); anything else is dropped
// whole, so an unknown key never turns into typed text.
#include "platform/ui/terminal_keys.h"

#include <cstdio>

namespace terminal {

namespace {

constexpr unsigned char ESC = 0x1B;

// Function keys carry consecutive numbers in the classic key numbering.
constexpr UINT functionKey(int n)
{
    return VK_F1 + static_cast<UINT>(n - 1);
}

InputEvent key(UINT vk, unsigned modifiers = 0)
{
    InputEvent e;
    e.type = InputEvent::Type::Key;
    e.virtualKey = vk;
    e.modifiers = modifiers;
    return e;
}

InputEvent character(unsigned char c, unsigned modifiers = 0)
{
    InputEvent e;
    e.type = InputEvent::Type::Char;
    e.character = c;
    e.modifiers = modifiers;
    return e;
}

InputEvent pointer(PointerAction action, int column, int row, unsigned modifiers)
{
    InputEvent e;
    e.type = InputEvent::Type::Pointer;
    e.action = action;
    e.column = column;
    e.row = row;
    e.modifiers = modifiers;
    return e;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Control, 8 Meta).
unsigned modifiersOf(int parameter)
{
    if (parameter < 2)
        return 0;
    int bits = parameter - 1;
    unsigned m = 0;
    if (bits & 1)
        m |= MOD_SHIFT;
    if (bits & (2 | 8))
        m |= MOD_ALT;
    if (bits & 4)
        m |= MOD_CONTROL;
    return m;
}

// A control character typed on its own (or after Escape, with Alt).
bool controlCharacter(unsigned char c, unsigned modifiers, std::vector<InputEvent>* out)
{
    switch (c) {
    case '\t':
        out->push_back(key(VK_TAB, modifiers));
        return true;
    case '\r':
        out->push_back(key(VK_RETURN, modifiers));
        return true;
    case '\n':
        // Ctrl+J, and Ctrl+Enter on the terminals that tell it apart.
        out->push_back(key(VK_RETURN, modifiers | MOD_CONTROL));
        return true;
    case 0x08:
    case 0x7F:
        out->push_back(key(VK_BACK, modifiers));
        return true;
    default:
        break;
    }
    if (c >= 1 && c <= 26) {
        out->push_back(character(static_cast<unsigned char>('a' + c - 1), modifiers | MOD_CONTROL));
        return true;
    }
    return false;  // NUL and the four after Escape mean nothing here
}

// A key given by its character code, as xterm's modifyOtherKeys and the
// "CSI u" form send it.
void codedKey(int code, unsigned modifiers, std::vector<InputEvent>* out)
{
    if (code == 27) {
        out->push_back(key(VK_ESCAPE, modifiers));
    } else if (code < 0x20 || code == 0x7F) {
        controlCharacter(static_cast<unsigned char>(code), modifiers, out);
    } else if (code < 0x7F) {
        unsigned char c = static_cast<unsigned char>(code);
        // Shift is already in the character itself.
        if ((modifiers & MOD_CONTROL) && c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        out->push_back(character(c, modifiers & ~MOD_SHIFT));
    }
}

// The "CSI n ~" keys of the VT220 and xterm.
bool tildeKey(int code, UINT* vk)
{
    switch (code) {
    case 1:
    case 7:
        *vk = VK_HOME;
        return true;
    case 2:
        *vk = VK_INSERT;
        return true;
    case 3:
        *vk = VK_DELETE;
        return true;
    case 4:
    case 8:
        *vk = VK_END;
        return true;
    case 5:
        *vk = VK_PRIOR;
        return true;
    case 6:
        *vk = VK_NEXT;
        return true;
    default:
        break;
    }
    // F1-F5 are 11-15, F6-F10 17-21, F11-F12 23-24: the gaps are historical.
    static const int functionCodes[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    for (int i = 0; i < 12; ++i)
        if (functionCodes[i] == code) {
            *vk = functionKey(i + 1);
            return true;
        }
    return false;
}

// Letters that end an arrow-like sequence, in CSI and SS3 form alike.
bool letterKey(unsigned char final, UINT* vk)
{
    switch (final) {
    case 'A':
        *vk = VK_UP;
        return true;
    case 'B':
        *vk = VK_DOWN;
        return true;
    case 'C':
        *vk = VK_RIGHT;
        return true;
    case 'D':
        *vk = VK_LEFT;
        return true;
    case 'H':
        *vk = VK_HOME;
        return true;
    case 'F':
        *vk = VK_END;
        return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        *vk = functionKey(final - 'P' + 1);
        return true;
    default:
        return false;
    }
}

std::vector<int> parameters(const std::string& text)
{
    std::vector<int> values;
    int value = -1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 100000)
                value = 100000;
        } else if (c == ';') {
            values.push_back(value);
            value = -1;
        } else if (c == ':') {
            // Sub-parameters (kitty's key events) carry nothing we use.
            values.push_back(value);
            return values;
        }
    }
    values.push_back(value);
    return values;
}

int parameter(const std::vector<int>& values, size_t index, int fallback)
{
    return index < values.size() && values[index] >= 0 ? values[index] : fallback;
}

// A mouse report: the button code (xterm's numbering: 0-2 the buttons,
// +4 Shift, +8 Alt, +16 Control, +32 motion, +64 the wheel) at a cell from 1.
void mouse(int b, int x, int y, bool released, std::vector<InputEvent>* out)
{
    if (b < 0 || x < 1 || y < 1)
        return;
    unsigned modifiers = ((b & 4) ? MOD_SHIFT : 0) | ((b & 8) ? MOD_ALT : 0) | ((b & 16) ? MOD_CONTROL : 0);
    int button = b & 3;
    if (b & 64) {
        if (!released && button < 2)
            out->push_back(pointer(button == 0 ? PointerAction::WheelUp : PointerAction::WheelDown, x - 1, y - 1, modifiers));
        return;
    }
    if (b & 32) {
        // Motion with the left button held, or with none (any-motion tracking).
        if (button == 0 || button == 3)
            out->push_back(pointer(PointerAction::Move, x - 1, y - 1, modifiers));
        return;
    }
    // Only the left button means anything to the windows.
    if (button == 0)
        out->push_back(pointer(released ? PointerAction::Release : PointerAction::Press, x - 1, y - 1, modifiers));
}

// The X10 report: three bytes after "CSI M", each value plus 32; a release
// does not say which button it was.
void x10Mouse(unsigned char cb, unsigned char cx, unsigned char cy, std::vector<InputEvent>* out)
{
    if (cb < 32 || cx < 33 || cy < 33)
        return;
    int b = cb - 32;
    bool released = (b & 3) == 3 && !(b & (32 | 64));
    if (released)
        b &= ~3;
    mouse(b, cx - 32, cy - 32, released, out);
}

// A complete control sequence: its parameter bytes and its final byte.
void controlSequence(const std::string& params, unsigned char final, std::vector<InputEvent>* out)
{
    if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '='))
        return;  // a report from the terminal, not a key
    if (!params.empty() && params[0] == '<') {
        std::vector<int> values = parameters(params.substr(1));
        if ((final == 'M' || final == 'm') && values.size() >= 3)
            mouse(values[0], values[1], values[2], final == 'm', out);
        return;
    }
    std::vector<int> values = parameters(params);
    unsigned modifiers = modifiersOf(parameter(values, 1, 1));
    UINT vk = 0;
    switch (final) {
    case '~':
    case '^':
    case '$':
    case '@': {
        int code = parameter(values, 0, 0);
        if (code == 27) {
            // modifyOtherKeys: CSI 27 ; modifiers ; code ~
            codedKey(parameter(values, 2, 0), modifiers, out);
            return;
        }
        // rxvt marks the modifiers with the final byte instead.
        if (final == '^')
            modifiers |= MOD_CONTROL;
        else if (final == '$')
            modifiers |= MOD_SHIFT;
        else if (final == '@')
            modifiers |= MOD_CONTROL | MOD_SHIFT;
        if (tildeKey(code, &vk))
            out->push_back(key(vk, modifiers));
        return;
    }
    case 'u':
        codedKey(parameter(values, 0, 0), modifiers, out);
        return;
    case 'Z':
        out->push_back(key(VK_TAB, modifiers | MOD_SHIFT));
        return;
    case 'a':
    case 'b':
    case 'c':
    case 'd':
        // rxvt's shifted arrows
        letterKey(static_cast<unsigned char>(final - 'a' + 'A'), &vk);
        out->push_back(key(vk, MOD_SHIFT));
        return;
    default:
        if (letterKey(final, &vk))
            out->push_back(key(vk, modifiers));
        return;
    }
}

// "ESC O x": the application-mode cursor keys, F1-F4 and the keypad.
void singleShift(const std::string& params, unsigned char final, std::vector<InputEvent>* out)
{
    unsigned modifiers = modifiersOf(parameter(parameters(params), 0, 1));
    UINT vk = 0;
    if (letterKey(final, &vk)) {
        out->push_back(key(vk, modifiers));
        return;
    }
    if (final == 'M') {
        out->push_back(key(VK_RETURN, modifiers));
        return;
    }
    if (final >= 'a' && final <= 'd') {
        // rxvt's Ctrl+arrows
        letterKey(static_cast<unsigned char>(final - 'a' + 'A'), &vk);
        out->push_back(key(vk, MOD_CONTROL));
        return;
    }
    // The keypad in application mode sends the characters' own codes shifted.
    static const char keypad[] = "*+,-./0123456789";
    if (final >= 'j' && final <= 'y') {
        char c = keypad[final - 'j'];
        out->push_back(character(static_cast<unsigned char>(c), modifiers));
    }
}

size_t utf8Length(unsigned char lead)
{
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    return 1;
}

// Decodes one input at `at`; 0 when it is incomplete and more may come.
size_t decodeOne(const std::string& b, size_t at, bool final, std::vector<InputEvent>* out)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    size_t size = b.size();
    unsigned char c = byte(at);

    if (c >= 0x80) {
        size_t length = utf8Length(c);
        size_t n = 1;
        while (n < length && at + n < size && (byte(at + n) & 0xC0) == 0x80)
            ++n;
        if (n < length && at + n >= size && !final)
            return 0;
        std::string sequence = b.substr(at, n);
        if (n == length && length > 1 && utf8::isValid(sequence)) {
            InputEvent e;
            e.type = InputEvent::Type::Text;
            e.text = sequence;
            out->push_back(e);
        }
        return n;
    }
    if (c != ESC) {
        if (c >= 0x20 && c < 0x7F)
            out->push_back(character(c));
        else
            controlCharacter(c, 0, out);
        return 1;
    }

    // Escape: on its own the key, before a character Alt, else a sequence.
    if (at + 1 >= size) {
        if (!final)
            return 0;
        out->push_back(key(VK_ESCAPE));
        return 1;
    }
    unsigned char next = byte(at + 1);
    if (next == '[' || next == 'O') {
        size_t i = at + 2;
        if (i >= size) {
            if (!final)
                return 0;
            out->push_back(character(next, MOD_ALT));
            return 2;
        }
        if (next == '[' && byte(i) == 'M') {
            // X10 mouse report: exactly three raw bytes follow.
            if (i + 3 >= size) {
                if (!final)
                    return 0;
                return size - at;
            }
            x10Mouse(byte(i + 1), byte(i + 2), byte(i + 3), out);
            return i + 4 - at;
        }
        if (next == '[' && byte(i) == '[') {
            // The Linux console's F1-F5: ESC [ [ A .. E
            if (i + 1 >= size) {
                if (!final)
                    return 0;
                return size - at;
            }
            unsigned char f = byte(i + 1);
            if (f >= 'A' && f <= 'E')
                out->push_back(key(functionKey(f - 'A' + 1)));
            return i + 2 - at;
        }
        size_t start = i;
        while (i < size && byte(i) >= 0x30 && byte(i) <= 0x3F)
            ++i;
        // rxvt ends some keys with '$', which is otherwise an intermediate byte.
        while (i < size && byte(i) >= 0x20 && byte(i) <= 0x2F && byte(i) != '$')
            ++i;
        if (i >= size) {
            if (!final)
                return 0;
            return size - at;
        }
        unsigned char f = byte(i);
        if (f != '$' && (f < 0x40 || f > 0x7E))
            return i - at;  // broken off by another byte: drop what came so far
        std::string params = b.substr(start, i - start);
        if (next == '[')
            controlSequence(params, f, out);
        else
            singleShift(params, f, out);
        return i + 1 - at;
    }
    if (next == ESC || next >= 0x80) {
        out->push_back(key(VK_ESCAPE));
        return 1;
    }
    if (next >= 0x20 && next < 0x7F) {
        out->push_back(character(next, MOD_ALT));
        return 2;
    }
    controlCharacter(next, MOD_ALT, out);
    return 2;
}

}

bool InputEvent::operator==(const InputEvent& other) const
{
    if (type != other.type || modifiers != other.modifiers)
        return false;
    switch (type) {
    case Type::Key:
        return virtualKey == other.virtualKey;
    case Type::Char:
        return character == other.character;
    case Type::Text:
        return text == other.text;
    case Type::Pointer:
        return action == other.action && column == other.column && row == other.row;
    }
    return false;
}

size_t decodeInput(const std::string& bytes, bool final, std::vector<InputEvent>* out)
{
    size_t at = 0;
    while (at < bytes.size()) {
        size_t used = decodeOne(bytes, at, final, out);
        if (used == 0)
            break;
        at += used;
    }
    return at;
}

std::string describeInput(const InputEvent& event)
{
    std::string mods;
    if (event.modifiers & MOD_CONTROL)
        mods += "Ctrl+";
    if (event.modifiers & MOD_ALT)
        mods += "Alt+";
    if (event.modifiers & MOD_SHIFT)
        mods += "Shift+";
    char text[64];
    switch (event.type) {
    case InputEvent::Type::Key:
        snprintf(text, sizeof text, "key %s0x%02X", mods.c_str(), event.virtualKey);
        break;
    case InputEvent::Type::Char:
        snprintf(text, sizeof text, "char %s'%c'", mods.c_str(), event.character);
        break;
    case InputEvent::Type::Text:
        snprintf(text, sizeof text, "text %s'%s'", mods.c_str(), event.text.c_str());
        break;
    case InputEvent::Type::Pointer: {
        static const char* const names[] = {"move", "press", "release", "wheel up", "wheel down"};
        snprintf(text, sizeof text, "pointer %s%s at %d,%d", mods.c_str(), names[static_cast<int>(event.action)],
                 event.column, event.row);
        break;
    }
    }
    return text;
}

}
