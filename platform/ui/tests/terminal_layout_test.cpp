// The terminal layout: snapshots built by hand, laid out into cells, and
// the cells compared with what a person should see where.
#include "platform/ui/terminal_cells.h"
#include "platform/ui/terminal_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace terminal;

RECT rect(int x, int y, int width, int height)
{
    return RECT{x, y, x + width, y + height};
}

HWND handle(int n)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000 + n));
}

// A top-level window at the screen's top left, with a caption, and its client
// area from the second row down.
WindowView window(int width, int height, bool modal = false)
{
    WindowView w;
    w.hwnd = handle(0);
    w.caption = "Main";
    w.frame = rect(0, 0, width, height + CAPTION_HEIGHT);
    w.client = rect(0, CAPTION_HEIGHT, width, height);
    w.captionRect = rect(0, 0, width, CAPTION_HEIGHT);
    w.active = true;
    w.modal = modal;
    return w;
}

int nextId = 1;

// A control placed by its template numbers in a window made by window().
ControlView control(ControlKind kind, int x, int y, int width, int height, const std::string& text = "",
                    DWORD style = 0)
{
    ControlView c;
    c.hwnd = handle(nextId++);
    c.parent = handle(0);
    c.kind = kind;
    c.rect = rect(x, y + CAPTION_HEIGHT, width, height);
    c.text = text;
    c.style = style;
    return c;
}

Snapshot snapshotOf(std::vector<WindowView> windows)
{
    Snapshot s;
    s.windows = std::move(windows);
    return s;
}

std::string dump(const Screen& screen)
{
    std::string out;
    for (int r = 0; r < screen.rows; ++r)
        out += screen.rowText(r) + "\n";
    return out;
}

// The row's text from column c, `length` cells long.
std::string textAt(const Screen& screen, int c, int r, size_t length)
{
    return screen.rowText(r).substr(static_cast<size_t>(c), length);
}

TEST(TerminalLayout, AUnitCoordinateMapsToTheCellWhoseCentreFollowsIt)
{
    // Whatever a control's origin, its n-th column (or line) of units is the
    // n-th cell from the one drawn first, and that cell's centre, which the
    // front-end reports for a click, falls inside the same column of units.
    for (int origin = -9; origin < 40; ++origin)
        for (int n = 0; n < 6; ++n) {
            int x = origin + n * CELL_WIDTH;
            EXPECT_EQ(columnOf(x), columnOf(origin) + n) << origin << " " << n;
            int centre = unitsOfColumn(columnOf(x));
            EXPECT_GE(centre, x) << x;
            EXPECT_LT(centre, x + CELL_WIDTH) << x;
            int y = origin + n * CELL_HEIGHT;
            EXPECT_EQ(rowOf(y), rowOf(origin) + n) << origin << " " << n;
            int middle = unitsOfRow(rowOf(y));
            EXPECT_GE(middle, y) << y;
            EXPECT_LT(middle, y + CELL_HEIGHT) << y;
        }
}

TEST(TerminalLayout, CaptionCloseBoxAndMenuBarWithItsMnemonics)
{
    WindowView w = window(160, 40);
    w.closeBox = rect(148, 0, 12, CAPTION_HEIGHT);
    w.client = rect(0, 16, 160, 32);
    w.menuBarRect = rect(0, 8, 160, 8);
    MenuItemView file;
    file.text = "&File";
    file.rect = rect(4, 8, 24, 8);
    MenuItemView help;
    help.text = "&Help";
    help.rect = rect(28, 8, 24, 8);
    help.highlighted = true;
    w.menuBar = {file, help};
    Screen screen = layoutScreen(snapshotOf({w}), 40, 10);
    EXPECT_EQ(screen.rowText(0), " Main                                [x]");
    EXPECT_EQ(screen.at(1, 0).role, Role::Caption);
    EXPECT_EQ(textAt(screen, 1, 1, 14), " File  Help   ");
    EXPECT_TRUE(screen.at(2, 1).underline);
    EXPECT_FALSE(screen.at(3, 1).underline);
    EXPECT_EQ(screen.at(2, 1).role, Role::Menu);
    EXPECT_EQ(screen.at(7, 1).role, Role::MenuHighlight);
    EXPECT_EQ(screen.at(12, 1).role, Role::MenuHighlight);
    EXPECT_EQ(screen.at(13, 1).role, Role::Menu);
    EXPECT_TRUE(screen.at(8, 1).underline);
}

TEST(TerminalLayout, AnInactiveWindowHasAnInactiveCaption)
{
    WindowView w = window(80, 24);
    w.active = false;
    Screen screen = layoutScreen(snapshotOf({w}), 20, 5);
    EXPECT_EQ(screen.at(0, 0).role, Role::CaptionInactive);
}

// Labels whose numbers put them a row apart from their fields in cells, and
// texts wider than their controls in cells, from the programs' main windows.
TEST(TerminalLayout, LabelsShareTheirFieldsRowAndSpillIntoFreeCells)
{
    struct Row {
        const char* label;
        DWORD align;
        RECT labelAt;  // template numbers
        RECT fieldAt;
        int expectedColumn;  // where the label's text starts
        bool fieldFirst;     // the field comes first in the template
    };
    const Row rows[] = {
        // Right-aligned, one cell wider than its control: grows to the left.
        {"&SMTP Server:", SS_RIGHT, rect(39, 19, 46, 8), rect(90, 15, 132, 14), 9, false},
        // Its row in cells differs from the field's; it moves to the field's.
        {"&Data Set Name (DSN):", SS_RIGHT, rect(12, 45, 73, 8), rect(90, 40, 132, 14), 1, false},
        // Left-aligned and too long, with the field one cell to its right:
        // leaves that cell blank and moves left.
        {"Us&er Id:", SS_LEFT, rect(47, 34, 25, 8), rect(76, 29, 110, 14), 10, false},
        // The field comes first in the template here; the label keeps a
        // blank cell before the field and grows to the left instead.
        {"&Interval (min):", SS_LEFT, rect(206, 49, 45, 8), rect(256, 45, 46, 14), 48, true},
    };
    for (const Row& row : rows) {
        WindowView w = window(320, 160);
        ControlView label = control(ControlKind::Static, row.labelAt.left, row.labelAt.top,
                                    row.labelAt.right - row.labelAt.left, row.labelAt.bottom - row.labelAt.top,
                                    row.label, row.align);
        ControlView field = control(ControlKind::Edit, row.fieldAt.left, row.fieldAt.top,
                                    row.fieldAt.right - row.fieldAt.left, row.fieldAt.bottom - row.fieldAt.top);
        field.lines = {"value"};
        field.visibleColumns = (row.fieldAt.right - row.fieldAt.left) / CELL_WIDTH;
        if (row.fieldFirst)
            w.controls = {field, label};
        else
            w.controls = {label, field};
        Screen screen = layoutScreen(snapshotOf({w}), 80, 24);
        int plainLength = static_cast<int>(std::string(row.label).size()) - 1;
        int fieldColumn = columnOf(row.fieldAt.left);
        int fieldRow = -1;
        for (int r = 0; r < screen.rows; ++r)
            if (textAt(screen, fieldColumn, r, 5) == "value")
                fieldRow = r;
        ASSERT_GE(fieldRow, 0) << row.label << "\n" << dump(screen);
        std::string plain = splitMnemonic(row.label, nullptr);
        EXPECT_EQ(textAt(screen, row.expectedColumn, fieldRow, static_cast<size_t>(plainLength)), plain)
            << row.label << "\n" << dump(screen);
        int mnemonic = -1;
        splitMnemonic(row.label, &mnemonic);
        EXPECT_TRUE(screen.at(row.expectedColumn + mnemonic, fieldRow).underline) << row.label;
    }
}

TEST(TerminalLayout, AOneLineEditShowsItsViewTheCaretAndTheSelection)
{
    WindowView w = window(160, 40);
    ControlView edit = control(ControlKind::Edit, 20, 8, 40, 12, "hello world");
    edit.lines = {"hello world"};
    edit.firstColumn = 6;
    edit.visibleColumns = 10;
    edit.caretColumn = 8;
    edit.selectionStart = 6;
    edit.selectionEnd = 8;
    edit.focused = true;
    w.controls = {edit};
    Screen screen = layoutScreen(snapshotOf({w}), 40, 10);
    int c = columnOf(20), r = 2;
    EXPECT_EQ(textAt(screen, c, r, 10), "world     ") << dump(screen);
    EXPECT_EQ(screen.at(c, r).role, Role::Selection);
    EXPECT_EQ(screen.at(c + 1, r).role, Role::Selection);
    EXPECT_EQ(screen.at(c + 2, r).role, Role::Field);
    ASSERT_TRUE(screen.cursorVisible);
    EXPECT_EQ(screen.cursorColumn, c + 2);
    EXPECT_EQ(screen.cursorRow, r);

    // Without the focus the selection does not show, nor the cursor.
    w.controls[0].focused = false;
    screen = layoutScreen(snapshotOf({w}), 40, 10);
    EXPECT_EQ(screen.at(c, r).role, Role::Field);
    EXPECT_FALSE(screen.cursorVisible);

    w.controls[0].enabled = false;
    screen = layoutScreen(snapshotOf({w}), 40, 10);
    EXPECT_EQ(screen.at(c, r).role, Role::FieldDisabled);
}

// A wide character takes two cells; one cut by either edge of the view shows
// blank, so the cells beside it stay the field's. Without UTF-8 every cell
// of a character beyond ASCII reads '?'.
TEST(TerminalLayout, AFieldLaysWideCharactersOnTheCellGrid)
{
    const struct {
        int firstColumn;
        std::string shown;
    } cases[] = {
        {0, "日本 "}, {1, " 本語"}, {2, "本語a"}, {3, " 語ab"}, {6, "ab   "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.firstColumn);
        WindowView w = window(160, 40);
        ControlView edit = control(ControlKind::Edit, 20, 8, 40, 12, "日本語ab");
        edit.lines = {"日本語ab"};
        edit.firstColumn = k.firstColumn;
        edit.visibleColumns = 5;
        edit.caretColumn = 4;
        edit.selectionStart = 1;  // 本, in characters
        edit.selectionEnd = 2;
        edit.focused = true;
        w.controls = {edit};
        Screen screen = layoutScreen(snapshotOf({w}), 40, 10);
        int c = columnOf(20), r = 2;
        EXPECT_EQ(screen.rowText(r, c, 5), k.shown) << dump(screen);
        if (k.firstColumn == 0) {
            EXPECT_EQ(screen.at(c + 1, r).role, Role::Field);
            EXPECT_EQ(screen.at(c + 2, r).role, Role::Selection);
            EXPECT_EQ(screen.at(c + 3, r).role, Role::Selection);
            EXPECT_EQ(screen.at(c + 4, r).role, Role::Field);
            EXPECT_EQ(screen.cursorColumn, c + 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(screen.at(c + i, r).text, '?') << "as a terminal without UTF-8 shows it";
        }
    }

    // Labels and list items too.
    WindowView w = window(160, 40);
    w.controls = {control(ControlKind::Static, 20, 8, 40, 8, "Grüße")};
    Screen screen = layoutScreen(snapshotOf({w}), 40, 10);
    EXPECT_EQ(screen.rowText(2, columnOf(20), 5), "Grüße") << dump(screen);
}

// Wrapping counts cells, and a word too long for its line breaks between
// characters, never inside one; the window system's wrap and the terminal's agree.
TEST(TerminalLayout, TextsWrapAtCellsBetweenWholeCharacters)
{
    const struct {
        std::string text;
        int columns;
        std::vector<std::string> lines;
    } cases[] = {
        {"hello world", 5, {"hello", "world"}},
        {"Gr\xC3\xBC\xC3\x9F" "e aus dem Garten", 10, {"Gr\xC3\xBC\xC3\x9F" "e aus", "dem Garten"}},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 4, {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "\xC3\xA4\xC3\xA4"}},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5", 5, {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E\xE6\x97\xA5"}},
        {"\xE6\x97\xA5x", 1, {"\xE6\x97\xA5", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrapText(c.text, c.columns), c.lines);
        std::vector<std::string> spanned;
        for (const Span& span : wrapSpans(c.text, c.columns))
            spanned.push_back(c.text.substr(span.start, span.length));
        EXPECT_EQ(spanned, c.lines);
    }
}

TEST(TerminalLayout, AMultiLineEditWithBothScrollBars)
{
    WindowView w = window(160, 80);
    ControlView edit = control(ControlKind::Edit, 4, 8, 100, 48, "", WS_BORDER | WS_VSCROLL | WS_HSCROLL);
    edit.multiLine = true;
    for (int i = 0; i < 10; ++i)
        edit.lines.push_back("line " + std::to_string(i) + " of the text that is wide");
    edit.text = "";
    for (size_t i = 0; i < edit.lines.size(); ++i)
        edit.text += edit.lines[i] + (i + 1 < edit.lines.size() ? "\r\n" : "");
    edit.firstLine = 7;  // the last lines: the thumb sits at the end of its track
    edit.visibleLines = 3;
    edit.visibleColumns = 22;
    edit.verticalScrollBar = edit.horizontalScrollBar = true;
    w.controls = {edit};
    Screen screen = layoutScreen(snapshotOf({w}), 40, 12);
    // 25 cells by 6 rows: border, three lines, the horizontal bar, border.
    EXPECT_EQ(screen.rowText(2).substr(1, 25), "+-----------------------+") << dump(screen);
    EXPECT_EQ(screen.rowText(3).substr(1, 25), "|line 7 of the text tha^|");
    EXPECT_EQ(screen.rowText(4).substr(1, 25), "|line 8 of the text tha#|");
    EXPECT_EQ(screen.rowText(5).substr(1, 25), "|line 9 of the text thav|");
    EXPECT_EQ(screen.rowText(6).substr(1, 25), "|<#" + std::string(19, ':') + "> |");
    EXPECT_EQ(screen.rowText(7).substr(1, 25), "+-----------------------+");
    EXPECT_EQ(screen.at(2, 3).role, Role::Field);
    EXPECT_EQ(screen.at(23, 3).role, Role::Field);
    EXPECT_EQ(screen.at(24, 3).role, Role::ScrollBar);
}

TEST(TerminalLayout, AListShowsItsItemsFromTheTopIndexWithTheSelection)
{
    WindowView w = window(160, 80);
    ControlView list = control(ControlKind::ListBox, 4, 8, 60, 48, "", WS_BORDER | WS_VSCROLL);
    for (int i = 1; i <= 12; ++i)
        list.items.push_back("Item " + std::to_string(i));
    list.topIndex = 4;
    list.visibleItems = 4;
    list.selection = 5;
    list.verticalScrollBar = true;
    list.focused = true;
    w.controls = {list};
    Screen screen = layoutScreen(snapshotOf({w}), 40, 12);
    EXPECT_EQ(screen.rowText(3).substr(1, 15), "|Item 5      ^|") << dump(screen);
    EXPECT_EQ(screen.rowText(4).substr(1, 15), "|Item 6      #|");
    EXPECT_EQ(screen.rowText(6).substr(1, 15), "|Item 8      v|");
    EXPECT_EQ(screen.at(2, 3).role, Role::Field);
    EXPECT_EQ(screen.at(2, 4).role, Role::Selection);
    EXPECT_EQ(screen.at(13, 4).role, Role::Selection);  // the whole row
    EXPECT_TRUE(screen.cursorVisible);
    EXPECT_EQ(screen.cursorRow, 4);

    w.controls[0].focused = false;
    screen = layoutScreen(snapshotOf({w}), 40, 12);
    EXPECT_EQ(screen.at(2, 4).role, Role::SelectionUnfocused);
}

TEST(TerminalLayout, ADropDownListClosedAndOpen)
{
    WindowView w = window(160, 40);
    ControlView combo = control(ControlKind::ComboBox, 8, 4, 60, 12);
    combo.items = {"Alpha", "Beta", "Delta", "Gamma"};
    combo.selection = 1;
    combo.text = "Beta";
    combo.visibleItems = 3;
    w.controls = {combo};
    Screen screen = layoutScreen(snapshotOf({w}), 40, 12);
    int c = columnOf(8);
    EXPECT_EQ(textAt(screen, c, 2, 15), "Beta          v") << dump(screen);
    EXPECT_EQ(screen.at(c, 2).role, Role::Field);

    // Open, its list hangs below it and may reach past the window.
    w.controls[0].dropped = true;
    w.controls[0].focused = true;
    w.controls[0].dropRect = RECT{8, w.controls[0].rect.bottom, 68, w.controls[0].rect.bottom + 40};
    screen = layoutScreen(snapshotOf({w}), 40, 12);
    EXPECT_EQ(textAt(screen, c, 3, 15), "+-------------+") << dump(screen);
    EXPECT_EQ(textAt(screen, c, 4, 15), "|Alpha       ^|");
    EXPECT_EQ(textAt(screen, c, 5, 15), "|Beta        #|");
    EXPECT_EQ(textAt(screen, c, 6, 15), "|Delta       v|");
    EXPECT_EQ(textAt(screen, c, 7, 15), "+-------------+");
    EXPECT_EQ(screen.at(c + 1, 5).role, Role::Selection);
}

TEST(TerminalLayout, ButtonsChecksAndRadios)
{
    struct Case {
        ControlKind kind;
        int check;
        bool isDefault, focused, enabled;
        std::string shown;
        Role role;  // of the text
    };
    const Case cases[] = {
        {ControlKind::PushButton, 0, false, false, true, "[    OK    ]", Role::Button},
        {ControlKind::PushButton, 0, true, false, true, "[>   OK   <]", Role::ButtonDefault},
        {ControlKind::PushButton, 0, true, true, true, "[>   OK   <]", Role::ButtonFocused},
        {ControlKind::PushButton, 0, false, false, false, "[    OK    ]", Role::ButtonDisabled},
        {ControlKind::CheckBox, 0, false, false, true, "[ ] OK      ", Role::Face},
        {ControlKind::CheckBox, 1, false, false, true, "[X] OK      ", Role::Face},
        {ControlKind::CheckBox, 2, false, false, true, "[-] OK      ", Role::Face},
        {ControlKind::CheckBox, 1, false, true, true, "[X] OK      ", Role::Selection},
        {ControlKind::CheckBox, 1, false, false, false, "[X] OK      ", Role::FaceDisabled},
        {ControlKind::RadioButton, 0, false, false, true, "( ) OK      ", Role::Face},
        {ControlKind::RadioButton, 1, false, false, true, "(*) OK      ", Role::Face},
    };
    for (const Case& c : cases) {
        WindowView w = window(160, 40);
        ControlView button = control(c.kind, 8, 4, 48, 14, "&OK");
        button.check = c.check;
        button.isDefault = c.isDefault;
        button.focused = c.focused;
        button.enabled = c.enabled;
        w.controls = {button};
        Screen screen = layoutScreen(snapshotOf({w}), 40, 8);
        int column = columnOf(8);
        int r = 2;
        int textColumn = static_cast<int>(c.shown.find("OK"));
        EXPECT_EQ(textAt(screen, column, r, 12), c.shown) << controlKindName(c.kind) << "\n" << dump(screen);
        EXPECT_EQ(screen.at(column + textColumn, r).role, c.role) << c.shown;
        EXPECT_TRUE(screen.at(column + textColumn, r).underline) << c.shown;
        EXPECT_EQ(screen.cursorVisible, c.focused) << c.shown;
    }
}

// Texts beyond ASCII are measured in cells, not bytes: one that fits keeps
// what a longer one would give up (the default button's marks, the spaces
// round a group's title).
TEST(TerminalLayout, NonAsciiTextsAreMeasuredInCells)
{
    const struct {
        ControlKind kind;
        std::string text;  // 7 or 9 cells, more bytes
        int width;         // units
        std::string shown;
    } cases[] = {
        {ControlKind::PushButton, "&\xC3\x96" "ffnen\xE2\x80\xA6", 48, "[>\xC3\x96" "ffnen\xE2\x80\xA6 <]"},
        {ControlKind::PushButton, "&Open...", 48, "[>Open... <]"},
        {ControlKind::GroupBox, "\xC3\x9C" "bersicht", 52, "+ \xC3\x9C" "bersicht +"},
        {ControlKind::GroupBox, "Overviews", 52, "+ Overviews +"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WindowView w = window(160, 40);
        ControlView shown = control(c.kind, 8, 4, c.width, c.kind == ControlKind::GroupBox ? 24 : 14, c.text);
        shown.isDefault = c.kind == ControlKind::PushButton;
        w.controls = {shown};
        Screen screen = layoutScreen(snapshotOf({w}), 40, 8);
        int r = c.kind == ControlKind::GroupBox ? 1 : 2;
        EXPECT_EQ(screen.rowText(r, columnOf(8), c.width / CELL_WIDTH), c.shown) << dump(screen);
    }
}

TEST(TerminalLayout, AMultiLineCheckBoxWrapsIntoTheFreeWidthBesideIt)
{
    // The disposition options of the incoming main window: narrower in cells
    // than their words, inside a group box with room to the right.
    WindowView w = window(320, 160);
    ControlView group = control(ControlKind::GroupBox, 193, 75, 115, 54, "&Message Disposition Options");
    ControlView first = control(ControlKind::CheckBox, 197, 86, 106, 18, "Delete Non-Rowcaster Messages", BS_MULTILINE);
    ControlView second =
        control(ControlKind::CheckBox, 197, 106, 88, 17, "Delete Messages After\rProcessing", BS_MULTILINE);
    second.check = 1;
    w.controls = {group, first, second};
    Screen screen = layoutScreen(snapshotOf({w}), 80, 24);
    int c = columnOf(193);
    // The group's title is wider in cells than in its own numbers: it takes
    // the frame up to the corners rather than lose its end.
    EXPECT_EQ(textAt(screen, c, 10, 29), "+Message Disposition Options+") << dump(screen);
    EXPECT_TRUE(screen.at(c + 1, 10).underline);
    EXPECT_EQ(textAt(screen, c, 12, 29), "|[ ] Delete Non-Rowcaster   |");
    EXPECT_EQ(textAt(screen, c, 13, 29), "|    Messages               |");
    EXPECT_EQ(textAt(screen, c, 14, 29), "|[X] Delete Messages After  |");
    EXPECT_EQ(textAt(screen, c, 15, 29), "|    Processing             |");
    EXPECT_EQ(textAt(screen, c, 16, 29), "|                           |");
    // The frame's bottom line lies on the row that holds the group's last unit.
    EXPECT_EQ(screen.rowText(17).substr(static_cast<size_t>(c), 2), "+-");
}

TEST(TerminalLayout, AStatusBarsPartsAndAPicture)
{
    WindowView w = window(160, 48);
    ControlView bar = control(ControlKind::StatusBar, 0, 40, 160, 8);
    StatusPartView one, two;
    one.text = "Ready";
    one.right = 60;
    two.text = "Second";
    bar.parts = {one, two};
    ControlView logo = control(ControlKind::Bitmap, 8, 0, 40, 24);
    logo.picture = {"# #", " x "};
    w.controls = {bar, logo};
    Screen screen = layoutScreen(snapshotOf({w}), 40, 8);
    EXPECT_EQ(screen.rowText(6).substr(0, 24), " Ready" + std::string(9, ' ') + "| Second ") << dump(screen);
    EXPECT_EQ(screen.at(2, 1).glyph, Glyph::Block);
    EXPECT_EQ(screen.at(2, 1).role, Role::Picture);
    EXPECT_EQ(screen.at(3, 1).role, Role::Face);
    EXPECT_EQ(screen.at(3, 2).text, 'x');
}

TEST(TerminalLayout, AModalWindowCastsAShadowOnWhatIsBelow)
{
    WindowView owner = window(160, 64);
    WindowView box = window(40, 16, true);
    box.hwnd = handle(900);
    box.frame = rect(40, 16, 40, 24);
    box.client = rect(40, 24, 40, 16);
    box.captionRect = rect(40, 16, 40, 8);
    owner.active = false;
    Screen screen = layoutScreen(snapshotOf({owner, box}), 40, 10);
    // The box covers columns 10-19 and rows 2-4, its frame columns 9 and 20
    // and row 5 (the caption bar is its top edge); the shadow is two columns
    // to the frame's right from row 3 and the row below it from column 11.
    EXPECT_EQ(screen.at(19, 2).role, Role::Caption);
    EXPECT_EQ(screen.at(20, 2).glyph, Glyph::TopRight);
    EXPECT_EQ(screen.at(9, 3).glyph, Glyph::VerticalLine);
    EXPECT_EQ(screen.at(20, 3).glyph, Glyph::VerticalLine);
    EXPECT_EQ(screen.at(15, 5).glyph, Glyph::HorizontalLine);
    EXPECT_EQ(screen.at(20, 3).role, Role::Face);
    EXPECT_EQ(screen.at(21, 3).role, Role::Shadow);
    EXPECT_EQ(screen.at(22, 5).role, Role::Shadow);
    EXPECT_EQ(screen.at(23, 5).role, Role::Face);
    EXPECT_EQ(screen.at(10, 6).role, Role::Face);
    EXPECT_EQ(screen.at(11, 6).role, Role::Shadow);
    EXPECT_EQ(screen.at(22, 6).role, Role::Shadow);

    box.modal = false;
    screen = layoutScreen(snapshotOf({owner, box}), 40, 10);
    EXPECT_EQ(screen.at(20, 3).role, Role::Face);
    EXPECT_EQ(screen.at(21, 3).role, Role::Face);
    EXPECT_EQ(screen.at(20, 3).glyph, Glyph::Text);
}

TEST(TerminalLayout, TheCursorHidesUnderAnotherWindowAndWhileAMenuIsOpen)
{
    WindowView below = window(160, 40);
    ControlView edit = control(ControlKind::Edit, 8, 4, 40, 12);
    edit.lines = {""};
    edit.visibleColumns = 10;
    edit.focused = true;
    below.controls = {edit};
    Screen screen = layoutScreen(snapshotOf({below}), 40, 10);
    EXPECT_TRUE(screen.cursorVisible);

    WindowView above = window(40, 24);
    above.hwnd = handle(901);
    screen = layoutScreen(snapshotOf({below, above}), 40, 10);
    EXPECT_FALSE(screen.cursorVisible);

    Snapshot menu = snapshotOf({below});
    menu.menuMode = true;
    screen = layoutScreen(menu, 40, 10);
    EXPECT_FALSE(screen.cursorVisible);
}

TEST(TerminalLayout, AnOpenMenuWithASeparatorAndAHighlight)
{
    Snapshot s = snapshotOf({window(160, 64)});
    PopupView popup;
    popup.rect = rect(4, 16, 48, 40);
    auto item = [&](const char* text, int index, bool separator = false) {
        MenuItemView entry;
        entry.text = text;
        entry.separator = separator;
        entry.rect = RECT{8, 16 + (index + 1) * 8, 48, 16 + (index + 2) * 8};
        return entry;
    };
    popup.items = {item("&About...", 0), item("", 1, true), item("E&xit", 2)};
    popup.items[2].highlighted = true;
    s.popups = {popup};
    Screen screen = layoutScreen(s, 40, 10);
    EXPECT_EQ(screen.rowText(2).substr(1, 12), "+----------+") << dump(screen);
    EXPECT_EQ(screen.rowText(3).substr(1, 12), "| About... |");
    EXPECT_EQ(screen.rowText(4).substr(1, 12), "+----------+");
    EXPECT_EQ(screen.at(1, 4).glyph, Glyph::LeftTee);
    EXPECT_EQ(screen.rowText(5).substr(1, 12), "| Exit     |");
    EXPECT_EQ(screen.at(3, 5).role, Role::MenuHighlight);
    EXPECT_TRUE(screen.at(4, 5).underline);
    EXPECT_EQ(screen.at(3, 3).role, Role::Menu);
    EXPECT_EQ(screen.at(13, 3).role, Role::Shadow);
}

TEST(TerminalLayout, ATerminalSmallerThanAWindowShowsItClippedWithAHint)
{
    struct Case {
        int columns, rows;
        bool clipped;
    };
    // The window is 80 by 23 cells, its status bar on the last row.
    const Case cases[] = {{80, 24, false}, {80, 23, false}, {79, 24, true}, {80, 22, true}, {30, 6, true}, {1, 1, true}};
    for (const Case& c : cases) {
        WindowView w = window(320, 176);
        ControlView edit = control(ControlKind::Edit, 8, 152, 40, 12);
        edit.lines = {"x"};
        edit.visibleColumns = 10;
        edit.focused = true;
        ControlView bar = control(ControlKind::StatusBar, 0, 168, 320, 8);
        w.controls = {edit, bar};
        Screen screen = layoutScreen(snapshotOf({w}), c.columns, c.rows);
        EXPECT_EQ(screen.clipped, c.clipped) << c.columns << "x" << c.rows;
        std::string last = screen.rowText(c.rows - 1);
        if (c.clipped) {
            EXPECT_EQ(screen.at(0, c.rows - 1).role, Role::Hint);
            if (c.columns >= 14) {  // room for the shortest hint
                EXPECT_NE(last.find("80x23"), std::string::npos) << last;
            }
        } else {
            EXPECT_EQ(last.find("80x23"), std::string::npos) << last;
        }
        if (c.rows > 1) {
            size_t n = static_cast<size_t>(std::min(5, c.columns));
            EXPECT_EQ(screen.rowText(0).substr(0, n), std::string(" Main").substr(0, n)) << c.columns << "x" << c.rows;
        }
    }
}

TEST(TerminalLayout, OnlyABlankMarginBeyondTheTerminalNeedsNoHint)
{
    // 81 cells wide, its last column empty face.
    WindowView w = window(324, 40);
    ControlView button = control(ControlKind::PushButton, 260, 8, 56, 14, "&Ok");
    w.controls = {button};
    EXPECT_FALSE(layoutScreen(snapshotOf({w}), 80, 24).clipped);
    // With a control in that last column, the hint comes.
    w.controls[0].rect.right = w.controls[0].rect.left + 64;
    EXPECT_TRUE(layoutScreen(snapshotOf({w}), 80, 24).clipped);
    // A close box sits at the window's very edge.
    w.controls.clear();
    w.closeBox = rect(312, 0, 12, CAPTION_HEIGHT);
    EXPECT_TRUE(layoutScreen(snapshotOf({w}), 80, 24).clipped);
}

}

namespace terminal_scrolling {

using namespace terminal;

// A dialog the size of the query builder (108 by 42 cells) with a field at
// each corner, on a standard terminal.
WindowView bigDialog(int focused)
{
    WindowView w = window(430, 322);
    const RECT at[] = {rect(20, 20, 60, 12), rect(360, 20, 60, 12), rect(20, 300, 60, 12), rect(360, 300, 60, 12)};
    for (int i = 0; i < 4; ++i) {
        ControlView label = control(ControlKind::Static, at[i].left - 16, at[i].top + 2, 14, 8, "&" + std::to_string(i) + ":",
                                    SS_RIGHT);
        ControlView field = control(ControlKind::Edit, at[i].left, at[i].top, 60, 12);
        field.lines = {"field" + std::to_string(i)};
        field.visibleColumns = 15;
        field.focused = i == focused;
        w.controls.push_back(label);
        w.controls.push_back(field);
    }
    return w;
}

int rowShowing(const Screen& screen, const std::string& text, int* column)
{
    for (int r = 0; r < screen.rows; ++r) {
        size_t at = screen.rowText(r).find(text);
        if (at != std::string::npos) {
            *column = static_cast<int>(at);
            return r;
        }
    }
    return -1;
}

TEST(TerminalLayout, AWindowLargerThanTheTerminalScrollsToShowTheFocusWithItsLabel)
{
    Viewport viewport;
    std::string last;
    // Tab order round the corners and back: each field in view, with its
    // label before it and the cursor in it; the caption stays on top and the
    // hint on the bottom row.
    for (int focused : {0, 1, 3, 2, 0}) {
        SCOPED_TRACE(focused);
        Screen screen = layoutScreen(snapshotOf({bigDialog(focused)}), 80, 24, &viewport);
        last = dump(screen);
        std::string name = "field" + std::to_string(focused);
        int column = -1;
        int row = rowShowing(screen, std::to_string(focused) + ": " + name, &column);
        ASSERT_GE(row, 1) << dump(screen);
        EXPECT_LT(row, 23) << dump(screen);
        EXPECT_TRUE(screen.cursorVisible);
        EXPECT_EQ(screen.cursorRow, row);
        EXPECT_EQ(screen.rowText(0).substr(0, 5), " Main") << dump(screen);
        EXPECT_TRUE(screen.clipped);
        EXPECT_EQ(screen.at(0, 23).role, Role::Hint);
        // A pointer on the field reaches the field where the model has it.
        Shift shift = screen.shifts[static_cast<size_t>(row * 80 + column + 3)];
        const WindowView dialog = bigDialog(focused);
        const ControlView& field = dialog.controls[static_cast<size_t>(focused * 2 + 1)];
        int x = unitsOfColumn(column + 3 - shift.columns), y = unitsOfRow(row - shift.rows);
        EXPECT_TRUE(x >= field.rect.left && x < field.rect.right && y >= field.rect.top && y < field.rect.bottom)
            << x << "," << y;
    }
    // Where the focus is already in view, the window stays where it was.
    EXPECT_EQ(dump(layoutScreen(snapshotOf({bigDialog(0)}), 80, 24, &viewport)), last);
}

TEST(TerminalLayout, TheMainWindowIsCentredOnALargerTerminalWithItsDialogs)
{
    WindowView main = window(320, 176);  // 80 by 23 cells
    WindowView box = window(40, 16, true);
    box.hwnd = handle(900);
    box.owner = main.hwnd;
    box.frame = rect(40, 16, 40, 24);
    box.client = rect(40, 24, 40, 16);
    box.captionRect = rect(40, 16, 40, 8);
    box.caption = "Box";
    Viewport viewport;
    Screen screen = layoutScreen(snapshotOf({main, box}), 120, 45, &viewport);
    EXPECT_EQ(screen.rowText(11).substr(20, 5), " Main");
    EXPECT_EQ(screen.rowText(10).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(screen.rowText(13).substr(30, 4), " Box") << dump(screen);
    EXPECT_FALSE(screen.clipped);
    EXPECT_EQ(screen.shifts[static_cast<size_t>(13 * 120 + 31)], (Shift{20, 11}));
    // At the window's own size nothing moves.
    screen = layoutScreen(snapshotOf({main}), 80, 23, &viewport);
    EXPECT_EQ(screen.rowText(0).substr(0, 5), " Main");
}

}
