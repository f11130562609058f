// Lays a snapshot of the windows out in character cells: where each control
// goes, the windows' captions and menu bars, open menus, the cursor, and the
// hint shown while a window does not fit.
//
// A dialog's numbers were made for a proportional font whose letters are
// narrower than a cell, so the layout bends a little where a cell grid needs
// it: a one-line text longer than its control spills into the free cells
// beside it (the way it is aligned first) instead of being cut, a label sits
// on the row of the field it names, and a text that wraps into more lines
// than its control has rows tries the free width to its right.
#include "platform/ui/terminal_layout.h"
#include "platform/ui/terminal_cells.h"
#include "platform/ui/terminal_controls.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace terminal {

namespace {

class Layout : Cells {
public:
    Layout(const Snapshot& snapshot, int columns, int rows) : Cells(columns, rows), snapshot(snapshot) {}

    Screen run()
    {
        for (size_t i = 0; i < snapshot.windows.size(); ++i)
            drawWindow(snapshot.windows[i], static_cast<int>(i));
        current = static_cast<int>(snapshot.windows.size());
        for (const PopupView& popup : snapshot.popups)
            drawPopup(popup);
        placeCursor();
        drawHint();
        return std::move(screen);
    }

private:
    const Snapshot& snapshot;

    static bool wraps(const ControlView& c)
    {
        switch (c.kind) {
        case ControlKind::Static: {
            DWORD type = c.style & SS_TYPEMASK;
            return type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP;
        }
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            return (c.style & BS_MULTILINE) != 0;
        default:
            return false;
        }
    }

    static int textWidth(const ControlView& c, const Box& b)
    {
        switch (c.kind) {
        case ControlKind::PushButton:
            return b.width() - 4;  // brackets and the default button's marks
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            return b.width() - 4;  // "[X] "
        default:
            return b.width();
        }
    }

    Placement place(const ControlView& c) const
    {
        Placement p;
        p.box = cellsOf(c.rect);
        if (p.box.bottom <= p.box.top)
            p.box.bottom = p.box.top + 1;
        int centre = floorDiv(c.rect.top + c.rect.bottom, 2);
        p.row = std::clamp(floorDiv(centre, CELL_HEIGHT), p.box.top, p.box.bottom - 1);
        switch (c.kind) {
        case ControlKind::Edit:
            p.single = !c.multiLine;
            break;
        case ControlKind::ComboBox:
            p.single = true;
            break;
        case ControlKind::GroupBox:
            // Its frame lies along its edges: the rows holding its first and
            // its last unit, so what sits just inside stays inside.
            p.box.top = floorDiv(c.rect.top, CELL_HEIGHT);
            p.box.bottom = std::max(p.box.top + 1, floorDiv(c.rect.bottom - 1, CELL_HEIGHT) + 1);
            p.single = false;
            break;
        case ControlKind::Static:
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            int mnemonic = -1;
            std::string plain = plainText(c, &mnemonic);
            bool breaks = plain.find_first_of("\r\n") != std::string::npos;
            bool tooLong = static_cast<int>(plain.size()) > textWidth(c, p.box);
            p.single = p.box.height() < 2 || !wraps(c) || (!breaks && !tooLong);
            break;
        }
        default:
            p.single = false;
            break;
        }
        return p;
    }

    static bool isField(const ControlView& c)
    {
        return (c.kind == ControlKind::Edit && !c.multiLine) || c.kind == ControlKind::ComboBox;
    }

    // A label beside a field shares the field's row, even where the two
    // templates' rows fall on either side of a cell boundary.
    static void alignLabels(const std::vector<ControlView>& controls, std::vector<Placement>& placements)
    {
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlView& label = controls[i];
            if (label.kind != ControlKind::Static || !placements[i].single)
                continue;
            int centre = floorDiv(label.rect.top + label.rect.bottom, 2);
            for (size_t j : {i + 1, i - 1}) {
                if (j >= controls.size())
                    continue;
                const ControlView& field = controls[j];
                if (field.parent != label.parent || !isField(field))
                    continue;
                if (centre >= field.rect.top && centre < field.rect.bottom) {
                    placements[i].row = placements[j].row;
                    break;
                }
            }
        }
    }

    void claimControl(const ControlView& c, const Placement& p, int id)
    {
        Box b = p.box;
        switch (c.kind) {
        case ControlKind::GroupBox:
            claim(Box{b.left, b.top, b.right, b.top + 1}, id);
            claim(Box{b.left, b.bottom - 1, b.right, b.bottom}, id);
            claim(Box{b.left, b.top, b.left + 1, b.bottom}, id);
            claim(Box{b.right - 1, b.top, b.right, b.bottom}, id);
            return;
        case ControlKind::Bitmap:
        case ControlKind::Icon: {
            int width = 0;
            for (const std::string& row : c.picture)
                width = std::max(width, static_cast<int>(row.size()));
            if (!c.picture.empty())
                b = Box{b.left, b.top, b.left + width, b.top + static_cast<int>(c.picture.size())};
            claim(b, id);
            return;
        }
        default:
            if (p.single)
                claim(Box{b.left, p.row, b.right, p.row + 1}, id);
            else
                claim(b, id);
            return;
        }
    }

    void drawWindow(const WindowView& w, int windowIndex)
    {
        current = windowIndex;
        Box frameBox = cellsOf(w.frame);
        clip = intersect(frameBox, whole);
        fill(frameBox, Role::Face);
        if (!(w.captionRect.right <= w.captionRect.left)) {
            Box bar = cellsOf(w.captionRect);
            Role role = w.active ? Role::Caption : Role::CaptionInactive;
            fill(Box{bar.left, bar.top, bar.right, bar.top + 1}, role);
            Box close = cellsOf(w.closeBox);
            int end = close.empty() ? bar.right : close.left;
            text(bar.left + 1, bar.top, w.caption, role, -1, end - 1);
            if (!close.empty())
                text(close.left, close.top, "[x]", role, -1, close.right);
        }
        if (!(w.menuBarRect.right <= w.menuBarRect.left)) {
            Box bar = cellsOf(w.menuBarRect);
            fill(Box{bar.left, bar.top, bar.right, bar.top + 1}, Role::Menu);
            for (const MenuItemView& item : w.menuBar) {
                Box at = cellsOf(item.rect);
                Role role = item.highlighted ? Role::MenuHighlight : item.grayed ? Role::MenuDisabled : Role::Menu;
                fill(Box{at.left, bar.top, at.right, bar.top + 1}, role);
                int mnemonic = -1;
                std::string plain = splitMnemonic(item.text, &mnemonic);
                text(at.left + 1, bar.top, plain, role, mnemonic, at.right);
            }
        }

        Box client = intersect(cellsOf(w.client), clip);
        const std::vector<ControlView>& controls = w.controls;
        std::vector<Placement> placements;
        placements.reserve(controls.size());
        for (const ControlView& c : controls)
            placements.push_back(place(c));
        alignLabels(controls, placements);

        owner.assign(screen.cells.size(), -1);
        // Statics first, so a field's cells are the field's where the two overlap.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < controls.size(); ++i)
                if ((controls[i].kind == ControlKind::Static) == (pass == 0))
                    claimControl(controls[i], placements[i], static_cast<int>(i));

        std::unordered_map<HWND, Box> clips;
        clips[w.hwnd] = client;
        for (size_t i = 0; i < controls.size(); ++i) {
            const ControlView& c = controls[i];
            auto parent = clips.find(c.parent);
            Box parentClip = parent == clips.end() ? client : parent->second;
            clips[c.hwnd] = intersect(placements[i].box, parentClip);
            clip = parentClip;
            drawControl(*this, c, placements[i], static_cast<int>(i));
        }
        // Open drop-down lists lie over everything else of the window, and may reach past it.
        for (const ControlView& c : controls)
            if (c.kind == ControlKind::ComboBox && c.dropped)
                drawDroppedList(*this, c);
        clip = whole;
        if (w.modal)
            shadow(frameBox);
    }

    void drawPopup(const PopupView& popup)
    {
        clip = whole;
        Box b = cellsOf(popup.rect);
        fill(b, Role::Menu);
        frame(b, Role::Menu);
        for (const MenuItemView& item : popup.items) {
            Box at = cellsOf(item.rect);
            if (item.separator) {
                line(b.left, at.top, Glyph::LeftTee, Role::Menu);
                for (int c = b.left + 1; c < b.right - 1; ++c)
                    line(c, at.top, Glyph::HorizontalLine, Role::Menu);
                line(b.right - 1, at.top, Glyph::RightTee, Role::Menu);
                continue;
            }
            Role role = item.highlighted ? Role::MenuHighlight : item.grayed ? Role::MenuDisabled : Role::Menu;
            fill(Box{at.left, at.top, at.right, at.top + 1}, role);
            if (item.checked)
                put(at.left, at.top, '*', role);
            int mnemonic = -1;
            std::string plain = splitMnemonic(item.text, &mnemonic);
            // A tab parts the item from its shortcut text, which goes right.
            size_t tab = plain.find('\t');
            std::string shortcut;
            if (tab != std::string::npos) {
                shortcut = plain.substr(tab + 1);
                plain.resize(tab);
            }
            text(at.left + 1, at.top, plain, role, mnemonic, at.right);
            if (!shortcut.empty())
                text(at.right - 1 - static_cast<int>(shortcut.size()), at.top, shortcut, role, -1, at.right);
            if (item.popup)
                put(at.right - 1, at.top, '>', role);
        }
        shadow(b);
    }

    void placeCursor()
    {
        if (!cursor.set || snapshot.menuMode)
            return;
        if (cursor.column < 0 || cursor.column >= screen.columns || cursor.row < 0 || cursor.row >= screen.rows)
            return;
        if (windowAt[index(cursor.column, cursor.row)] != cursor.window)
            return;  // something lies over it
        screen.cursorVisible = true;
        screen.cursorColumn = cursor.column;
        screen.cursorRow = cursor.row;
    }

    // The cells a window shows something in: its caption's text and close
    // box, its menu, its controls. A blank margin beyond them may be cut
    // without a word; the About box, one cell wider than a standard
    // terminal, is such a case.
    static Box contentOf(const WindowView& w)
    {
        Box frame = cellsOf(w.frame);
        Box content{frame.left, frame.top, frame.left, frame.top};
        auto add = [&](const Box& b) {
            if (b.empty())
                return;
            content.right = std::max(content.right, b.right);
            content.bottom = std::max(content.bottom, b.bottom);
        };
        if (!(w.captionRect.right <= w.captionRect.left)) {
            Box bar = cellsOf(w.captionRect);
            add(Box{bar.left, bar.top, bar.left + 2 + static_cast<int>(w.caption.size()), bar.top + 1});
        }
        add(cellsOf(w.closeBox));
        for (const MenuItemView& item : w.menuBar)
            add(cellsOf(item.rect));
        for (const ControlView& c : w.controls)
            add(cellsOf(c.rect));
        return content;
    }

    void drawHint()
    {
        bool cut = false;
        int neededColumns = 0, neededRows = 0;
        for (const WindowView& w : snapshot.windows) {
            Box content = contentOf(w);
            cut = cut || content.right > screen.columns || content.bottom > screen.rows;
            Box frame = cellsOf(w.frame);
            neededColumns = std::max(neededColumns, frame.right);
            neededRows = std::max(neededRows, frame.bottom);
        }
        if (!cut)
            return;
        screen.clipped = true;
        clip = whole;
        current = INT_MAX;
        int r = screen.rows - 1;
        fill(Box{0, r, screen.columns, r + 1}, Role::Hint);
        text(0, r, clippedHint(screen.columns, screen.rows, neededColumns, neededRows), Role::Hint);
        if (screen.cursorVisible && screen.cursorRow == r)
            screen.cursorVisible = false;
    }
};

}

Screen layoutScreen(const Snapshot& snapshot, int columns, int rows)
{
    if (columns < 1 || rows < 1) {
        Screen empty;
        return empty;
    }
    return Layout(snapshot, columns, rows).run();
}

std::string clippedHint(int columns, int rows, int neededColumns, int neededRows)
{
    char texts[3][160];
    snprintf(texts[0], sizeof texts[0], " Terminal %dx%d is too small: the window needs %dx%d. Enlarge it to see all. ",
             columns, rows, neededColumns, neededRows);
    snprintf(texts[1], sizeof texts[1], " Window needs %dx%d, terminal is %dx%d ", neededColumns, neededRows, columns, rows);
    snprintf(texts[2], sizeof texts[2], " Needs %dx%d ", neededColumns, neededRows);
    for (const char* text : texts)
        if (static_cast<int>(strlen(text)) <= columns)
            return text;
    return texts[2];
}

}
