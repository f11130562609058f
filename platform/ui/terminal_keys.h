#pragma once
// The terminal front-end's input decoder: turns the bytes a terminal sends
// (characters, control characters, escape sequences for keys and the mouse)
// into the keys, characters and pointer actions the window system takes.
//
// The front-end reads the terminal itself rather than through the curses key
// reader, because it must tell Escape from Alt+letter, drop sequences it does
// not know whole (the curses reader hands their bytes on as typed text), and
// report the mouse with the button released as well as pressed.
#include "platform/ui/frontend.h"

#include <string>
#include <vector>

namespace terminal {

struct InputEvent {
    enum class Type { Key, Char, Text, Pointer };
    Type type = Type::Key;
    UINT virtualKey = 0;          // Key
    unsigned char character = 0;  // Char: printable ASCII
    std::string text;             // Text: one character beyond ASCII, well-formed UTF-8
    unsigned modifiers = 0;       // MOD_SHIFT, MOD_CONTROL, MOD_ALT
    PointerAction action = PointerAction::Move;  // Pointer
    int column = 0, row = 0;      // Pointer: the cell, from 0

    bool operator==(const InputEvent& other) const;
};

// How long a lone Escape byte waits for the rest of a sequence before it
// counts as the Escape key. Terminals send a whole sequence in one write, so
// a short wait is enough and Escape stays quick.
constexpr int ESCAPE_WAIT_MILLISECONDS = 25;

// Decodes the complete inputs at the start of `bytes` into `out` and returns
// how many bytes they took. What is left is the start of a sequence that
// further bytes may complete; with `final` (nothing more came in time) it is
// decoded as far as it goes and the rest dropped, so everything is taken.
// Unknown sequences are dropped whole, and so are bytes that are not UTF-8:
// a character beyond ASCII must come as one well-formed sequence.
size_t decodeInput(const std::string& bytes, bool final, std::vector<InputEvent>* out);

// Readable text of an event, for test failures and the trace of a probe.
std::string describeInput(const InputEvent& event);

}
