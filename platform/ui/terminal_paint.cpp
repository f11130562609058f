// How each part of the screen looks. Windows are light grey (the terminal's
// colour 7, RGB 192,192,192 on the classic palette) with black text, fields
// white where the terminal has the bright colours and cyan where it has only
// eight, highlights navy. A terminal without colours gets attributes instead:
// reverse for captions and highlights, underline for fields, dim for what is
// disabled, bold for the default button.
#include "platform/ui/terminal_paint.h"

#include <curses.h>

#include <algorithm>
#include <map>
#include <utility>

namespace terminal {

namespace {

enum class Depth { Monochrome, Eight, Sixteen };

struct Look {
    short foreground = -1;
    short background = -1;
    attr_t attributes = A_NORMAL;
};

struct LookRow {
    Role role;
    Look sixteen;
    Look eight;
    attr_t monochrome;
};

// Colour numbers of the classic sixteen-colour palette.
constexpr short BLACK = 0, NAVY = 4, CYAN = 6, GREY = 7, DARK_GREY = 8, YELLOW = 11, WHITE = 15;
constexpr short OLIVE = 3;
constexpr short DEFAULT = -1;

const LookRow looks[] = {
    {Role::Desktop, {DEFAULT, DEFAULT, A_NORMAL}, {DEFAULT, DEFAULT, A_NORMAL}, A_NORMAL},
    {Role::Face, {BLACK, GREY, A_NORMAL}, {BLACK, GREY, A_NORMAL}, A_NORMAL},
    {Role::FaceDisabled, {DARK_GREY, GREY, A_NORMAL}, {BLACK, GREY, A_DIM}, A_DIM},
    {Role::Caption, {WHITE, NAVY, A_BOLD}, {GREY, NAVY, A_BOLD}, A_REVERSE | A_BOLD},
    {Role::CaptionInactive, {GREY, DARK_GREY, A_NORMAL}, {GREY, BLACK, A_NORMAL}, A_REVERSE},
    {Role::Menu, {BLACK, GREY, A_NORMAL}, {BLACK, GREY, A_NORMAL}, A_NORMAL},
    {Role::MenuHighlight, {WHITE, NAVY, A_NORMAL}, {GREY, NAVY, A_BOLD}, A_REVERSE},
    {Role::MenuDisabled, {DARK_GREY, GREY, A_NORMAL}, {BLACK, GREY, A_DIM}, A_DIM},
    {Role::Button, {BLACK, GREY, A_NORMAL}, {BLACK, GREY, A_NORMAL}, A_NORMAL},
    {Role::ButtonFocused, {WHITE, NAVY, A_BOLD}, {GREY, NAVY, A_BOLD}, A_REVERSE},
    {Role::ButtonDefault, {BLACK, GREY, A_BOLD}, {BLACK, GREY, A_BOLD}, A_BOLD},
    {Role::ButtonDisabled, {DARK_GREY, GREY, A_NORMAL}, {BLACK, GREY, A_DIM}, A_DIM},
    {Role::Field, {BLACK, WHITE, A_NORMAL}, {BLACK, CYAN, A_NORMAL}, A_UNDERLINE},
    {Role::FieldDisabled, {DARK_GREY, GREY, A_NORMAL}, {BLACK, GREY, A_DIM}, A_DIM},
    {Role::Selection, {WHITE, NAVY, A_NORMAL}, {GREY, NAVY, A_BOLD}, A_REVERSE},
    {Role::SelectionUnfocused, {BLACK, GREY, A_NORMAL}, {BLACK, GREY, A_NORMAL}, A_BOLD},
    {Role::ScrollBar, {BLACK, GREY, A_NORMAL}, {BLACK, GREY, A_NORMAL}, A_NORMAL},
    {Role::Picture, {NAVY, GREY, A_NORMAL}, {NAVY, GREY, A_NORMAL}, A_BOLD},
    {Role::Shadow, {DARK_GREY, BLACK, A_NORMAL}, {GREY, BLACK, A_DIM}, A_DIM},
    {Role::Hint, {BLACK, YELLOW, A_BOLD}, {BLACK, OLIVE, A_BOLD}, A_REVERSE | A_BOLD},
};

Depth depth = Depth::Monochrome;
bool defaultColours = false;
// Whether the terminal can show dim text; a monochrome one that cannot shows
// what is disabled plain, without the underlines of fields and mnemonics.
bool dimmable = false;
std::map<std::pair<short, short>, short> pairs;

short pairFor(short foreground, short background)
{
    if (!defaultColours) {
        // Without the terminal's own default colours, the desktop is white on black.
        if (foreground < 0)
            foreground = GREY;
        if (background < 0)
            background = BLACK;
    }
    auto key = std::make_pair(foreground, background);
    auto found = pairs.find(key);
    if (found != pairs.end())
        return found->second;
    auto next = static_cast<short>(pairs.size() + 1);
    if (next >= COLOR_PAIRS)
        return 0;
    init_pair(next, foreground, background);
    pairs[key] = next;
    return next;
}

chtype attributesFor(Role role)
{
    for (const LookRow& row : looks) {
        if (row.role != role)
            continue;
        if (depth == Depth::Monochrome)
            return row.monochrome;
        const Look& look = depth == Depth::Sixteen ? row.sixteen : row.eight;
        return look.attributes | COLOR_PAIR(pairFor(look.foreground, look.background));
    }
    return A_NORMAL;
}

chtype glyphFor(const Cell& cell)
{
    switch (cell.glyph) {
    case Glyph::Text:
        return static_cast<unsigned char>(cell.text);
    case Glyph::HorizontalLine:
        return ACS_HLINE;
    case Glyph::VerticalLine:
        return ACS_VLINE;
    case Glyph::TopLeft:
        return ACS_ULCORNER;
    case Glyph::TopRight:
        return ACS_URCORNER;
    case Glyph::BottomLeft:
        return ACS_LLCORNER;
    case Glyph::BottomRight:
        return ACS_LRCORNER;
    case Glyph::LeftTee:
        return ACS_LTEE;
    case Glyph::RightTee:
        return ACS_RTEE;
    case Glyph::Block:
        // A picture's blocks need colour to read as a picture; without it the
        // resource's own characters show.
        return depth == Depth::Monochrome ? static_cast<unsigned char>(cell.text) : ACS_BLOCK;
    case Glyph::Shade:
        return ACS_CKBOARD;
    case Glyph::ArrowUp:
        return ACS_UARROW;
    case Glyph::ArrowDown:
        return ACS_DARROW;
    case Glyph::ArrowLeft:
        return ACS_LARROW;
    case Glyph::ArrowRight:
        return ACS_RARROW;
    }
    return ' ';
}

bool disabled(Role role)
{
    return role == Role::FaceDisabled || role == Role::MenuDisabled || role == Role::ButtonDisabled ||
           role == Role::FieldDisabled;
}

}

void setupLooks()
{
    pairs.clear();
    depth = Depth::Monochrome;
    dimmable = (termattrs() & A_DIM) != 0;
    if (!has_colors() || start_color() == ERR)
        return;
    defaultColours = use_default_colors() == OK;
    if (COLORS >= 16 && COLOR_PAIRS >= 32)
        depth = Depth::Sixteen;
    else if (COLORS >= 8 && COLOR_PAIRS >= 16)
        depth = Depth::Eight;
}

// A character beyond ASCII in its cell (and the next, when wide).
void addCharacter(int r, int c, const std::string& character, chtype attributes)
{
    wchar_t wide[4] = {};
    size_t n = 0;
    for (size_t at = 0; at < character.size() && n < 3; at = utf8::nextBoundary(character, at))
        wide[n++] = static_cast<wchar_t>(utf8::decode(character, at));
    cchar_t shown;
    setcchar(&shown, wide, attributes & A_ATTRIBUTES & ~A_COLOR, static_cast<short>(PAIR_NUMBER(attributes)), nullptr);
    mvadd_wch(r, c, &shown);
}

void paintScreen(const Screen& screen, bool unicode)
{
    int rows = std::min(screen.rows, LINES);
    int columns = std::min(screen.columns, COLS);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const Cell& cell = screen.at(c, r);
            chtype attributes = attributesFor(cell.role);
            if (cell.underline && (depth != Depth::Monochrome || dimmable || !disabled(cell.role)))
                attributes |= A_UNDERLINE;
            Shows shows = unicode ? screen.shows(c, r) : Shows::Text;
            if (shows == Shows::Nothing)
                continue;
            if (shows == Shows::Character && (c + 1 < columns || utf8::cellWidth(cell.character, 0) == 1)) {
                addCharacter(r, c, cell.character, attributes);
                continue;
            }
            chtype ch = (shows == Shows::Text ? glyphFor(cell) : ' ') | attributes;
            // The bottom right cell cannot be written without scrolling on some
            // terminals; curses reports that, and the cell is still drawn where it can be.
            mvaddch(r, c, ch);
        }
    if (screen.cursorVisible && screen.cursorRow < rows && screen.cursorColumn < columns) {
        curs_set(1);
        leaveok(stdscr, FALSE);
        move(screen.cursorRow, screen.cursorColumn);
    } else {
        curs_set(0);
        leaveok(stdscr, TRUE);
    }
}

}
