#pragma once
// Text in the window system is UTF-8. The programs' own messages count bytes
// (their buffers are bytes), while what a person does (typing, the caret,
// the selection, Backspace) counts characters, so these helpers turn one into
// the other. A character here is one code point.
//
// The cell grid: a character takes one cell, or two when it is wide (East
// Asian wide and full-width forms, most emoji), so a field's columns are the
// same in the model, the terminal and the desktop. A combining mark takes a
// cell of its own, drawn over a space, rather than joining the one before:
// every character then has a cell the caret can stand before.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace utf8 {

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// dropped (broken or overlong sequences, surrogates, beyond U+10FFFF), and NUL
// too: texts are C strings.
std::string valid(std::string_view text);
bool isValid(std::string_view text);

// The UTF-8 form of a code point; empty for a surrogate or one beyond U+10FFFF.
std::string encode(char32_t codePoint);

// The code point at `at`; U+FFFD where the bytes are not one.
char32_t decode(std::string_view text, size_t at);

// Character boundaries. A boundary is the start, the end, or any position
// that is not inside a sequence (a continuation byte). On text that is not valid UTF-8 these still
// step over every byte, a stray byte counting as a character.
bool isBoundary(std::string_view text, size_t at);
size_t nextBoundary(std::string_view text, size_t at);
size_t previousBoundary(std::string_view text, size_t at);
// The nearest boundary at or before `at`: where a cut in bytes keeps whole characters.
size_t boundaryAtOrBefore(std::string_view text, size_t at);

// Characters in text[0, bytes).
size_t characters(std::string_view text, size_t bytes = std::string_view::npos);
// The byte offset of the n-th character (the end if there are fewer).
size_t byteOfCharacter(std::string_view text, size_t n);

// Cells of the character at `at` (1 or 2).
int cellWidth(std::string_view text, size_t at);
// Cells of text[0, bytes).
int columns(std::string_view text, size_t bytes = std::string_view::npos);
// The byte offset of the character in whose cells `column` lies; the end
// when the text is narrower.
size_t byteAtColumn(std::string_view text, int column);

// One character of a line placed on the cell grid.
struct Placed {
    size_t byte = 0;       // where it starts in the line
    size_t length = 0;     // its bytes
    int column = 0;        // its first cell
    int width = 1;         // 1 or 2 cells
    std::string shown;     // what to draw: the character, a mark over a space,
                           // ' ' for a control character, '?' for a stray byte
};
std::vector<Placed> place(std::string_view line);

}
