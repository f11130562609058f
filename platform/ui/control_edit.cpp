// Edit controls: single line (scrolling sideways as the caret moves) and
// multi-line (lines end in CR LF, which Enter types; scroll bars; no word
// wrap), with a text limit for what the user types, a masked password style
// and a read-only style. The parent gets EN_CHANGE after every change of the
// text, whether the user or the program made it; EN_MAXTEXT when typing hit
// the limit. A multi-line edit keeps Enter only with ES_WANTRETURN (or with
// Ctrl held); otherwise Enter is the dialog's.
//
// Unlike the classic control, a single-line edit without ES_AUTOHSCROLL still
// scrolls rather than refusing text wider than itself, and a multi-line edit
// never wraps words.
//
// The text is UTF-8. The program's messages (the limit, EM_GETSEL and
// EM_SETSEL, the line messages, the text's length) count bytes, as its
// buffers do; the caret only ever stands between whole characters, and what
// the user does (arrows, Backspace, Delete, a click) moves by characters. A
// cut to the limit or to a buffer keeps whole characters. Columns are cells
// of the grid, a wide character two of them; a password edit shows one mask
// character per character.
//
// The clipboard: WM_COPY, WM_CUT, WM_PASTE, WM_CLEAR, and the keys Ctrl+C,
// Ctrl+X, Ctrl+V, Ctrl+Ins, Shift+Del, Shift+Ins. A password edit never copies.
// A single-line edit takes only the first line of what is pasted; a
// multi-line one gets every line end as CR LF.
#include "platform/ui/controls.h"
#include "platform/ui/ui.h"
#include "platform/ui/utf8.h"

#include <algorithm>
#include <optional>

namespace ui {

namespace {

// What the user may type before the program sets a limit.
constexpr size_t EDIT_DEFAULT_LIMIT = 32767;
// EM_LIMITTEXT with 0 lifts the limit to this.
constexpr size_t EDIT_MAXIMUM_LIMIT = 0x7FFFFFFE;

// What a paste puts into an edit: the first line for a single-line one, CR LF
// line ends for a multi-line one.
std::string pasteable(const std::string& clipboard, bool multiLine)
{
    if (!multiLine)
        return clipboard.substr(0, clipboard.find_first_of("\r\n"));
    std::string out;
    for (size_t i = 0; i < clipboard.size(); ++i) {
        char c = clipboard[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < clipboard.size() && clipboard[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

struct Line {
    size_t start = 0;
    size_t length = 0;
    size_t end = 0;  // bytes of the line end: 0, 1 or 2
};

std::vector<Line> splitLines(const std::string& text)
{
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\r' || text[i] == '\n') {
            size_t end = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            lines.push_back(Line{start, i - start, end});
            i += end;
            start = i;
        } else {
            ++i;
        }
    }
    lines.push_back(Line{start, text.size() - start, 0});
    return lines;
}

struct EditData final : ControlData {
    std::string text;
    size_t caret = 0;
    size_t anchor = 0;
    size_t limit = EDIT_DEFAULT_LIMIT;
    bool multiLine = false;
    bool readOnly = false;
    bool modified = false;
    bool dragging = false;
    char passwordChar = 0;
    DWORD style = 0;
    int firstLine = 0;
    int firstColumn = 0;
    Interior inside;

    std::vector<Line> lines() const
    {
        if (multiLine)
            return splitLines(text);
        return {Line{0, text.size(), 0}};
    }

    size_t lineIndexOf(const std::vector<Line>& all, size_t position) const
    {
        for (size_t i = 0; i + 1 < all.size(); ++i)
            if (position < all[i + 1].start)
                return i;
        return all.size() - 1;
    }

    size_t selectionStart() const { return std::min(caret, anchor); }
    size_t selectionEnd() const { return std::max(caret, anchor); }
    bool hasSelection() const { return caret != anchor; }

    // A position never falls between the CR and the LF of a line end, nor
    // inside a character.
    size_t normalise(size_t position) const
    {
        position = utf8::boundaryAtOrBefore(text, std::min(position, text.size()));
        if (multiLine && position > 0 && position < text.size() && text[position - 1] == '\r' && text[position] == '\n')
            --position;
        return position;
    }

    void moveTo(size_t position, bool extend)
    {
        caret = normalise(position);
        if (!extend)
            anchor = caret;
    }

    // The cell column of `position` on `line`, and the position at a column.
    int columnOf(const Line& line, size_t position) const
    {
        std::string_view shown(text.data() + line.start, position - line.start);
        return passwordChar ? static_cast<int>(utf8::characters(shown)) : utf8::columns(shown);
    }

    size_t positionAtColumn(const Line& line, int column) const
    {
        std::string_view shown(text.data() + line.start, line.length);
        size_t at = passwordChar ? utf8::byteOfCharacter(shown, static_cast<size_t>(std::max(0, column)))
                                 : utf8::byteAtColumn(shown, column);
        return line.start + at;
    }

    std::string selected() const
    {
        return utf8::valid(text.substr(selectionStart(), selectionEnd() - selectionStart()));
    }

    void scrollToCaret()
    {
        std::vector<Line> all = lines();
        size_t index = lineIndexOf(all, caret);
        int line = static_cast<int>(index);
        int column = columnOf(all[index], caret);
        if (line < firstLine)
            firstLine = line;
        if (line >= firstLine + inside.rows)
            firstLine = line - inside.rows + 1;
        if (column < firstColumn)
            firstColumn = column;
        if (column >= firstColumn + inside.columns)
            firstColumn = column - inside.columns + 1;
        // Never scrolled further than the longest line needs (its end and the
        // caret after it): a short text that replaced a long one starts at 0.
        int longest = 0;
        for (const Line& l : all)
            longest = std::max(longest, columnOf(l, l.start + l.length));
        firstColumn = std::min(firstColumn, longest + 1 - inside.columns);
        firstLine = std::max(0, firstLine);
        firstColumn = std::max(0, firstColumn);
    }

    struct Outcome {
        bool changed = false;
        bool cut = false;  // typing met the limit
        std::optional<std::string> copied;  // for the clipboard
    };

    Outcome replaceSelection(std::string insert, bool limited)
    {
        Outcome outcome;
        size_t start = selectionStart();
        size_t end = selectionEnd();
        size_t remaining = text.size() - (end - start);
        if (limited) {
            size_t room = limit > remaining ? limit - remaining : 0;
            if (insert.size() > room) {
                outcome.cut = true;
                insert.resize(utf8::boundaryAtOrBefore(insert, room));
                if (!insert.empty() && insert.back() == '\r')
                    insert.pop_back();
            }
        }
        if (end > start || !insert.empty()) {
            text.replace(start, end - start, insert);
            outcome.changed = true;
            modified = true;
        }
        caret = anchor = start + insert.size();
        scrollToCaret();
        return outcome;
    }

    // The clipboard's messages. Cutting copies, but deletes nothing from a
    // read-only edit; a password edit neither copies nor cuts.
    Outcome copy() const
    {
        Outcome outcome;
        if (!passwordChar && hasSelection())
            outcome.copied = selected();
        return outcome;
    }

    Outcome cut()
    {
        Outcome copying = copy();
        if (passwordChar || readOnly)
            return copying;
        Outcome outcome = replaceSelection("", false);
        outcome.copied = copying.copied;
        return outcome;
    }

    Outcome paste()
    {
        if (readOnly)
            return Outcome{};
        return replaceSelection(pasteable(model().clipboard, multiLine), true);
    }

    Outcome clear()
    {
        if (readOnly)
            return Outcome{};
        return replaceSelection("", false);
    }

    void describe(ControlView& view) const override
    {
        view.multiLine = multiLine;
        view.password = passwordChar != 0;
        view.readOnly = readOnly;
        std::vector<Line> all = lines();
        view.text = passwordChar ? std::string(utf8::characters(text), passwordChar) : text;
        for (const Line& line : all) {
            std::string shown = text.substr(line.start, line.length);
            view.lines.push_back(passwordChar ? std::string(utf8::characters(shown), passwordChar) : shown);
        }
        size_t index = lineIndexOf(all, caret);
        view.caretLine = static_cast<int>(index);
        view.caretColumn = columnOf(all[index], caret);
        view.selectionStart = static_cast<int>(utf8::characters(text, selectionStart()));
        view.selectionEnd = static_cast<int>(utf8::characters(text, selectionEnd()));
        view.firstLine = firstLine;
        view.firstColumn = firstColumn;
        view.visibleLines = inside.rows;
        view.visibleColumns = inside.columns;
        view.verticalScrollBar = (style & WS_VSCROLL) != 0;
        view.horizontalScrollBar = (style & WS_HSCROLL) != 0;
    }
};

// Bytes beyond ASCII belong to letters as far as words go, so a word walk
// never stops inside a character.
bool isWordCharacter(char c)
{
    auto u = static_cast<unsigned char>(c);
    return isalnum(u) || c == '_' || u >= 0x80;
}

// Runs a change under the lock, then tells the parent what happened.
void edit(HWND hwnd, const std::function<EditData::Outcome(EditData&)>& change)
{
    EditData::Outcome outcome;
    {
        ModelLock hold(model().lock);
        EditData* data = controlDataLocked<EditData>(hwnd);
        if (!data)
            return;
        outcome = change(*data);
        markChanged();
    }
    if (outcome.copied)
        notifyClipboardCopied(*outcome.copied);
    if (outcome.changed)
        notifyParent(hwnd, EN_CHANGE);
    if (outcome.cut)
        notifyParent(hwnd, EN_MAXTEXT);
}

void updateInterior(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    EditData* data = controlDataLocked<EditData>(hwnd);
    if (!window || !data)
        return;
    RECT r = window->rect;
    data->inside = interiorOf(RECT{0, 0, r.right - r.left, r.bottom - r.top}, window->style, data->multiLine);
    if (!data->multiLine)
        data->inside.rows = 1;
    data->scrollToCaret();
    markChanged();
}

void key(HWND hwnd, UINT vk)
{
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool control = GetKeyState(VK_CONTROL) < 0;
    if (vk == VK_DELETE || vk == VK_INSERT) {
        edit(hwnd, [&](EditData& d) {
            EditData::Outcome none;
            if (vk == VK_INSERT && control)
                return d.copy();
            if (d.readOnly)
                return none;
            if (vk == VK_INSERT && shift)
                return d.paste();
            if (vk == VK_INSERT)
                return none;
            // Shift+Del cuts; from a password edit it only deletes.
            EditData::Outcome copying = shift ? d.copy() : none;
            if (!d.hasSelection()) {
                std::vector<Line> all = d.lines();
                const Line& line = all[d.lineIndexOf(all, d.caret)];
                if (d.caret >= d.text.size())
                    return none;
                d.anchor = d.caret == line.start + line.length ? d.caret + line.end : utf8::nextBoundary(d.text, d.caret);
            }
            EditData::Outcome outcome = d.replaceSelection("", false);
            outcome.copied = copying.copied;
            return outcome;
        });
        return;
    }
    edit(hwnd, [&](EditData& d) {
        EditData::Outcome none;
        std::vector<Line> all = d.lines();
        size_t index = d.lineIndexOf(all, d.caret);
        const Line& line = all[index];
        int column = d.columnOf(line, d.caret);
        UINT effective = vk;
        if (!d.multiLine && vk == VK_UP)
            effective = VK_LEFT;
        if (!d.multiLine && vk == VK_DOWN)
            effective = VK_RIGHT;
        switch (effective) {
        case VK_LEFT:
            if (d.hasSelection() && !shift) {
                d.moveTo(d.selectionStart(), false);
            } else if (control) {
                size_t p = d.caret;
                while (p > 0 && !isWordCharacter(d.text[p - 1]))
                    --p;
                while (p > 0 && isWordCharacter(d.text[p - 1]))
                    --p;
                d.moveTo(p, shift);
            } else if (d.caret == line.start && index > 0) {
                d.moveTo(all[index - 1].start + all[index - 1].length, shift);
            } else if (d.caret > 0) {
                d.moveTo(utf8::previousBoundary(d.text, d.caret), shift);
            }
            break;
        case VK_RIGHT:
            if (d.hasSelection() && !shift) {
                d.moveTo(d.selectionEnd(), false);
            } else if (control) {
                size_t p = d.caret;
                while (p < d.text.size() && isWordCharacter(d.text[p]))
                    ++p;
                while (p < d.text.size() && !isWordCharacter(d.text[p]))
                    ++p;
                d.moveTo(p, shift);
            } else if (d.caret == line.start + line.length && index + 1 < all.size()) {
                d.moveTo(all[index + 1].start, shift);
            } else if (d.caret < d.text.size()) {
                d.moveTo(utf8::nextBoundary(d.text, d.caret), shift);
            }
            break;
        case VK_HOME:
            d.moveTo(control ? 0 : line.start, shift);
            break;
        case VK_END:
            d.moveTo(control ? d.text.size() : line.start + line.length, shift);
            break;
        case VK_UP:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT: {
            int step = effective == VK_UP ? -1 : effective == VK_DOWN ? 1 : effective == VK_PRIOR ? -d.inside.rows : d.inside.rows;
            long target = std::clamp(static_cast<long>(index) + step, 0L, static_cast<long>(all.size()) - 1);
            const Line& to = all[static_cast<size_t>(target)];
            d.moveTo(d.positionAtColumn(to, column), shift);
            break;
        }
        default:
            return none;
        }
        d.scrollToCaret();
        return none;
    });
}

// `c`: an ASCII character or control code, or a code point beyond ASCII.
void character(HWND hwnd, WPARAM c)
{
    if (c == 1) {  // Ctrl+A
        edit(hwnd, [](EditData& d) {
            d.anchor = 0;
            d.caret = d.text.size();
            d.scrollToCaret();
            return EditData::Outcome{};
        });
        return;
    }
    bool refused = false;
    edit(hwnd, [&](EditData& d) {
        EditData::Outcome none;
        if (c == 3)  // Ctrl+C
            return d.copy();
        if (c == 24)  // Ctrl+X
            return d.cut();
        if (d.readOnly) {
            refused = c >= 32 || c == 8 || c == 22;
            return none;
        }
        if (c == 22)  // Ctrl+V
            return d.paste();
        if (c >= 0x80) {
            std::string typed = utf8::encode(static_cast<char32_t>(c));
            if (typed.empty())
                return none;
            if (d.style & ES_NUMBER) {
                refused = true;
                return none;
            }
            return d.replaceSelection(typed, true);
        }
        if (c == 8) {
            if (!d.hasSelection()) {
                if (d.caret == 0)
                    return none;
                std::vector<Line> all = d.lines();
                size_t index = d.lineIndexOf(all, d.caret);
                if (d.caret == all[index].start && index > 0)
                    d.anchor = d.caret - all[index - 1].end;
                else
                    d.anchor = utf8::previousBoundary(d.text, d.caret);
            }
            return d.replaceSelection("", false);
        }
        if (c == '\r' || c == '\n')
            return d.multiLine ? d.replaceSelection("\r\n", true) : none;
        if (c == '\t')
            return d.multiLine ? d.replaceSelection("\t", true) : none;
        if (c < 32 || c == 127)
            return none;
        if ((d.style & ES_NUMBER) && !isdigit(static_cast<int>(c))) {
            refused = true;
            return none;
        }
        char typed = static_cast<char>(c);
        if (d.style & ES_UPPERCASE)
            typed = static_cast<char>(toupper(static_cast<int>(c)));
        else if (d.style & ES_LOWERCASE)
            typed = static_cast<char>(tolower(static_cast<int>(c)));
        return d.replaceSelection(std::string(1, typed), true);
    });
    if (refused)
        MessageBeep(0);
}

size_t positionAt(EditData& d, POINT p)
{
    std::vector<Line> all = d.lines();
    int row = d.multiLine ? (p.y - d.inside.top) / CELL_HEIGHT + d.firstLine : 0;
    int column = (p.x - d.inside.left) / CELL_WIDTH + d.firstColumn;
    row = std::clamp(row, 0, static_cast<int>(all.size()) - 1);
    return d.positionAtColumn(all[static_cast<size_t>(row)], std::max(0, column));
}

// A press on a multi-line edit's scroll bar scrolls the view a line or a
// page and leaves the caret and the selection where they are; holding the
// button does not repeat it.
bool pressScrollBar(EditData& d, POINT point)
{
    if (!d.multiLine)
        return false;
    std::vector<Line> all = d.lines();
    int longest = 0;
    for (const Line& l : all)
        longest = std::max(longest, d.columnOf(l, l.start + l.length));
    // Across, as far as the longest line reaches with the caret after it.
    ScrollRange down{d.firstLine, d.inside.rows, static_cast<int>(all.size())};
    ScrollRange across{d.firstColumn, d.inside.columns, longest + 1};
    if (!scrollBarPress(d.inside, d.style, point, down, across))
        return false;
    d.firstLine = down.first;
    d.firstColumn = across.first;
    return true;
}

// A click puts the caret where it lands (Shift extends the selection) and
// starts a drag; a double click selects the word there.
void press(HWND hwnd, POINT point, bool extend, bool word)
{
    if (GetFocus() != hwnd)
        SetFocus(hwnd);
    bool onBar = false;
    edit(hwnd, [&](EditData& d) {
        onBar = pressScrollBar(d, point);
        if (onBar)
            return EditData::Outcome{};
        size_t p = positionAt(d, point);
        if (word) {
            size_t start = p, end = p;
            while (start > 0 && isWordCharacter(d.text[start - 1]))
                --start;
            while (end < d.text.size() && isWordCharacter(d.text[end]))
                ++end;
            d.anchor = start;
            d.caret = end;
        } else {
            d.moveTo(p, extend);
            d.dragging = true;
        }
        d.scrollToCaret();
        return EditData::Outcome{};
    });
    if (!onBar)
        SetCapture(hwnd);
}

void drag(HWND hwnd, POINT point)
{
    edit(hwnd, [&](EditData& d) {
        if (d.dragging) {
            d.moveTo(positionAt(d, point), true);
            d.scrollToCaret();
        }
        return EditData::Outcome{};
    });
}

void release(HWND hwnd)
{
    edit(hwnd, [](EditData& d) {
        d.dragging = false;
        return EditData::Outcome{};
    });
    if (GetCapture() == hwnd)
        ReleaseCapture();
}

// The wheel scrolls a multi-line edit three lines at a time; the caret stays.
void wheel(HWND hwnd, bool up)
{
    edit(hwnd, [&](EditData& d) {
        if (d.multiLine) {
            int lines = static_cast<int>(d.lines().size());
            int step = up ? -3 : 3;
            d.firstLine = std::clamp(d.firstLine + step, 0, std::max(0, lines - d.inside.rows));
        }
        return EditData::Outcome{};
    });
}

// The line messages: counts, starts, lengths and copies of the text's lines.
LRESULT lineQuery(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    ModelLock hold(model().lock);
    EditData* data = controlDataLocked<EditData>(hwnd);
    if (!data)
        return 0;
    std::vector<Line> all = data->lines();
    auto which = static_cast<intptr_t>(wParam);
    switch (message) {
    case EM_GETLINECOUNT:
        return static_cast<LRESULT>(all.size());
    case EM_LINEINDEX: {
        size_t index = which < 0 ? data->lineIndexOf(all, data->caret) : static_cast<size_t>(which);
        return index < all.size() ? static_cast<LRESULT>(all[index].start) : -1;
    }
    case EM_LINELENGTH: {
        size_t position = which < 0 ? data->caret : static_cast<size_t>(which);
        return static_cast<LRESULT>(all[data->lineIndexOf(all, std::min(position, data->text.size()))].length);
    }
    case EM_LINEFROMCHAR: {
        size_t position = which < 0 ? data->caret : static_cast<size_t>(which);
        return static_cast<LRESULT>(data->lineIndexOf(all, std::min(position, data->text.size())));
    }
    case EM_GETLINE: {
        if (which < 0 || static_cast<size_t>(which) >= all.size() || !lParam)
            return 0;
        WORD size = *reinterpret_cast<WORD*>(lParam);
        const Line& line = all[static_cast<size_t>(which)];
        std::string_view whole(data->text.data() + line.start, line.length);
        size_t n = utf8::boundaryAtOrBefore(whole, std::min(static_cast<size_t>(size), line.length));
        data->text.copy(reinterpret_cast<char*>(lParam), n, line.start);
        return static_cast<LRESULT>(n);
    }
    default:
        return data->firstLine;
    }
}

}

LRESULT editProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        {
            ModelLock hold(model().lock);
            Window* window = windowLocked(hwnd);
            auto data = std::make_unique<EditData>();
            data->style = window->style;
            data->multiLine = (window->style & ES_MULTILINE) != 0;
            data->readOnly = (window->style & ES_READONLY) != 0;
            data->passwordChar = (window->style & ES_PASSWORD) && !data->multiLine ? '*' : 0;
            data->text = window->text;
            window->control = std::move(data);
        }
        updateInterior(hwnd);
        return 0;
    }
    case WM_SIZE:
        updateInterior(hwnd);
        return 0;
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        const MSG* pending = reinterpret_cast<const MSG*>(lParam);
        DWORD style = static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE));
        if ((style & ES_MULTILINE) && pending && pending->message == WM_KEYDOWN && pending->wParam == VK_RETURN &&
            ((style & ES_WANTRETURN) || (pending->lPrivate & MOD_CONTROL)))
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_SETTEXT:
        edit(hwnd, [&](EditData& d) {
            d.text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            d.caret = d.anchor = 0;
            d.firstLine = d.firstColumn = 0;
            d.modified = false;
            return EditData::Outcome{true, false, std::nullopt};
        });
        return TRUE;
    case WM_GETTEXT: {
        ModelLock hold(model().lock);
        EditData* data = controlDataLocked<EditData>(hwnd);
        return data ? copyText(data->text, wParam, lParam) : 0;
    }
    case WM_GETTEXTLENGTH: {
        ModelLock hold(model().lock);
        EditData* data = controlDataLocked<EditData>(hwnd);
        return data ? static_cast<LRESULT>(data->text.size()) : 0;
    }
    case WM_CHAR:
        character(hwnd, wParam);
        return 0;
    case WM_COPY:
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR:
        edit(hwnd, [&](EditData& d) {
            return message == WM_COPY ? d.copy() : message == WM_CUT ? d.cut() : message == WM_PASTE ? d.paste() : d.clear();
        });
        return 0;
    case WM_KEYDOWN:
        key(hwnd, static_cast<UINT>(wParam));
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        press(hwnd, pointOf(lParam), (wParam & MK_SHIFT) != 0, message == WM_LBUTTONDBLCLK);
        return 0;
    case WM_MOUSEMOVE:
        if (wParam & MK_LBUTTON)
            drag(hwnd, pointOf(lParam));
        return 0;
    case WM_LBUTTONUP:
        release(hwnd);
        return 0;
    case WM_CONTEXTMENU:
        showEditContextMenu(hwnd, pointOf(lParam));
        return 0;
    case WM_MOUSEWHEEL:
        wheel(hwnd, static_cast<short>(HIWORD(wParam)) > 0);
        return 0;
    case WM_SETFOCUS: {
        ModelLock hold(model().lock);
        markChanged();
        hold.unlock();
        notifyParent(hwnd, EN_SETFOCUS);
        return 0;
    }
    case WM_KILLFOCUS: {
        ModelLock hold(model().lock);
        markChanged();
        hold.unlock();
        notifyParent(hwnd, EN_KILLFOCUS);
        return 0;
    }
    case EM_LIMITTEXT:
        edit(hwnd, [&](EditData& d) {
            d.limit = wParam ? static_cast<size_t>(wParam) : EDIT_MAXIMUM_LIMIT;
            return EditData::Outcome{};
        });
        return 0;
    case EM_GETLIMITTEXT: {
        ModelLock hold(model().lock);
        EditData* data = controlDataLocked<EditData>(hwnd);
        return data ? static_cast<LRESULT>(data->limit) : 0;
    }
    case EM_GETSEL: {
        ModelLock hold(model().lock);
        EditData* data = controlDataLocked<EditData>(hwnd);
        if (!data)
            return 0;
        auto start = static_cast<DWORD>(data->selectionStart());
        auto end = static_cast<DWORD>(data->selectionEnd());
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = end;
        return MAKELONG(static_cast<WORD>(std::min<DWORD>(start, 0xFFFF)), static_cast<WORD>(std::min<DWORD>(end, 0xFFFF)));
    }
    case EM_SETSEL:
        edit(hwnd, [&](EditData& d) {
            auto start = static_cast<long>(static_cast<intptr_t>(wParam));
            auto end = static_cast<long>(lParam);
            if (start == -1) {
                d.anchor = d.caret;
            } else {
                size_t size = d.text.size();
                d.anchor = d.normalise(start < 0 ? size : static_cast<size_t>(start));
                d.caret = d.normalise(end < 0 ? size : static_cast<size_t>(end));
            }
            d.scrollToCaret();
            return EditData::Outcome{};
        });
        return 0;
    case EM_REPLACESEL:
        edit(hwnd, [&](EditData& d) {
            std::string insert = lParam ? reinterpret_cast<const char*>(lParam) : "";
            return d.replaceSelection(insert, true);
        });
        return 0;
    case EM_SCROLLCARET:
        edit(hwnd, [](EditData& d) {
            d.scrollToCaret();
            return EditData::Outcome{};
        });
        return TRUE;
    case EM_GETMODIFY: {
        ModelLock hold(model().lock);
        EditData* data = controlDataLocked<EditData>(hwnd);
        return data && data->modified ? TRUE : FALSE;
    }
    case EM_SETMODIFY: {
        ModelLock hold(model().lock);
        if (EditData* data = controlDataLocked<EditData>(hwnd))
            data->modified = wParam != 0;
        return 0;
    }
    case EM_GETLINECOUNT:
    case EM_LINEINDEX:
    case EM_LINELENGTH:
    case EM_LINEFROMCHAR:
    case EM_GETLINE:
    case EM_GETFIRSTVISIBLELINE:
        return lineQuery(hwnd, message, wParam, lParam);
    case EM_SETPASSWORDCHAR: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        EditData* data = controlDataLocked<EditData>(hwnd);
        if (window && data && !data->multiLine) {
            data->passwordChar = static_cast<char>(wParam);
            if (wParam)
                window->style |= ES_PASSWORD;
            else
                window->style &= ~ES_PASSWORD;
            data->style = window->style;
            markChanged();
        }
        return 0;
    }
    case EM_GETPASSWORDCHAR: {
        ModelLock hold(model().lock);
        EditData* data = controlDataLocked<EditData>(hwnd);
        return data ? static_cast<unsigned char>(data->passwordChar) : 0;
    }
    case EM_SETREADONLY: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        EditData* data = controlDataLocked<EditData>(hwnd);
        if (window && data) {
            data->readOnly = wParam != 0;
            if (wParam)
                window->style |= ES_READONLY;
            else
                window->style &= ~ES_READONLY;
            data->style = window->style;
            markChanged();
        }
        return TRUE;
    }
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}
