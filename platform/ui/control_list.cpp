// List boxes and drop-down list combo boxes. Both keep their items in
// insertion order or, when sorted, in case-insensitive order (an item equal
// to others goes after them). LBN_SELCHANGE and CBN_SELCHANGE come only when
// the user changed the selection; the program's own LB_SETCURSEL and
// CB_SETCURSEL notify nobody.
#include "platform/ui/controls.h"
#include "platform/ui/ui.h"

#include <algorithm>

namespace ui {

namespace {

// A closed combo box is this tall; the rest of its template height is the
// list that drops below it.
constexpr int COMBO_CLOSED_HEIGHT = 12;

struct Item {
    std::string text;
    LPARAM data = 0;
};

// The item state that the list box and the combo box share. `selection` is an index or -1 for
// none, `top` is the first item in view, and `visible` is how many rows the owning control can
// show. The methods take no lock and send no notifications; the callers hold the model lock and
// decide what the parent hears.
struct Items {
    std::vector<Item> items;
    bool sorted = false;
    int selection = -1;
    int top = 0;
    int caret = 0;
    int visible = 1;

    int count() const { return static_cast<int>(items.size()); }
    // Takes the full pointer width so that a message's wParam can be tested before it is narrowed
    // to int; a wParam of -1 arrives here as a negative index and fails.
    bool valid(intptr_t index) const { return index >= 0 && index < count(); }

    int add(const std::string& text)
    {
        size_t at = items.size();
        if (sorted) {
            at = 0;
            // Passing over equal items is what puts a new one after them: adding "b" to "a", "B"
            // stops at index 2, the end. The scan relies on the items already being in order.
            while (at < items.size() && compareNoCase(items[at].text, text) <= 0)
                ++at;
        }
        return insert(static_cast<int>(at), text);
    }

    int insert(int at, const std::string& text)
    {
        // A position out of range means the end, which is how an insert at -1 appends. The sort
        // order is not consulted here, so an explicit position wins even in a sorted list.
        if (at < 0 || at > count())
            at = count();
        items.insert(items.begin() + at, Item{text, 0});
        // Keeps the same item selected when one goes in at or before it: with selection 2, an
        // insert at 2 makes it 3. With no selection, -1 is below every position and stays.
        if (selection >= at)
            ++selection;
        return at;
    }

    // Returns the count that is left. The index must be valid, since erase does not check it; the
    // delete message tests it first.
    int remove(int at)
    {
        items.erase(items.begin() + at);
        if (selection == at)
            selection = -1;
        else if (selection > at)
            --selection;
        // The inner max keeps the upper bound at 0 when the last item has gone, because std::clamp
        // needs a lower bound that is not above the upper one.
        top = std::clamp(top, 0, std::max(0, count() - 1));
        caret = std::clamp(caret, 0, std::max(0, count() - 1));
        return count();
    }

    void clear()
    {
        items.clear();
        selection = -1;
        top = 0;
        caret = 0;
    }

    // Case-insensitive search from the item after `after`, round the end.
    int find(intptr_t after, const std::string& wanted, bool exact) const
    {
        int n = count();
        // An invalid `after`, such as -1, starts the search at the first item. Otherwise the item
        // itself is tried last: with 3 items and `after` 1 the order is 2, 0, 1. An empty list
        // skips the loop, so the modulo does not divide by zero.
        int start = valid(after) ? static_cast<int>(after) + 1 : 0;
        for (int i = 0; i < n; ++i) {
            const std::string& text = items[static_cast<size_t>((start + i) % n)].text;
            // Without `exact` this is a prefix test, so an empty `wanted` matches the first item
            // tried.
            bool match = exact ? compareNoCase(text, wanted) == 0
                               : text.size() >= wanted.size() && compareNoCase(text.substr(0, wanted.size()), wanted) == 0;
            if (match)
                return (start + i) % n;
        }
        return -1;
    }

    // Scrolls by the least amount that brings the item into view, and leaves `top` alone if it is
    // in view already. With 5 visible rows and top 0, index 7 gives top 3, so rows 3 to 7 show. An
    // index of -1 is ignored, so callers can pass the selection unchecked.
    void show(int index)
    {
        if (index < 0)
            return;
        if (index < top)
            top = index;
        if (index >= top + visible)
            top = index - visible + 1;
        top = std::max(0, top);
    }

    // A selection step from the keyboard; returns the new index or -1.
    int step(UINT vk) const
    {
        if (items.empty())
            return -1;
        // With nothing selected the base is -1, so Down lands on item 0, and Up is held at 0 as
        // well.
        int base = selection >= 0 ? selection : -1;
        int last = count() - 1;
        switch (vk) {
        case VK_DOWN:
            return std::min(base + 1, last);
        case VK_UP:
            return std::max(base - 1, 0);
        case VK_HOME:
            return 0;
        case VK_END:
            return last;
        case VK_NEXT:
            // A page is one row less than the view, so one row of context remains: with 5 visible
            // rows, selection 2 moves to 6. The inner max makes a one-row view still move by one.
            return std::min(std::max(base, 0) + std::max(1, visible - 1), last);
        case VK_PRIOR:
            return std::max(std::max(base, 0) - std::max(1, visible - 1), 0);
        default:
            return -1;
        }
    }

    // `first` is where the row of the top item is on the screen (view.rect is
    // already there when a control describes itself), `rows` how many rows show.
    void describe(ControlView& view, const RECT& first, int rows) const
    {
        // All item texts go into the view, but rectangles are added just for rows that are on the
        // screen and hold an item. The first rectangle therefore belongs to item `top`, not to
        // item 0.
        for (const Item& item : items)
            view.items.push_back(item.text);
        view.selection = selection;
        view.topIndex = top;
        view.visibleItems = visible;
        for (int row = 0; row < rows && valid(top + row); ++row)
            view.itemRects.push_back(RECT{first.left, first.top + row * CELL_HEIGHT, first.right, first.bottom + row * CELL_HEIGHT});
    }
};

struct ListData final : ControlData {
    Items list;
    bool notify = false;
    bool noSelection = false;
    bool verticalBar = false;
    // The area inside the frame, in the control's own coordinates. updateListInterior refreshes it
    // on creation and on resizing; hit testing and describe both rely on it.
    Interior inside;

    void describe(ControlView& view) const override
    {
        int left = view.rect.left + inside.left;
        int top = view.rect.top + inside.top;
        list.describe(view, RECT{left, top, left + inside.columns * CELL_WIDTH, top + CELL_HEIGHT}, list.visible);
        view.verticalScrollBar = verticalBar;
    }
};

struct ComboData final : ControlData {
    Items list;
    bool dropped = false;
    // Height of the whole drop-down part, including its two border rows, so it is larger than the
    // items in view need.
    int dropHeight = 0;
    size_t limit = 0;
    // The selection at the moment the list opened. setDropped compares it on closing to tell
    // whether the user changed anything in between.
    int selectionWhenDropped = -1;

    void describe(ControlView& view) const override
    {
        // The open list has a border row above its items.
        int top = view.rect.bottom + CELL_HEIGHT;
        list.describe(view, RECT{view.rect.left + CELL_WIDTH, top, view.rect.right - CELL_WIDTH, top + CELL_HEIGHT},
                      dropped ? list.visible : 0);
        view.dropped = dropped;
        view.dropRect = RECT{0, 0, 0, dropHeight};  // the snapshot places it below the box
        view.text = list.valid(list.selection) ? list.items[static_cast<size_t>(list.selection)].text : "";
    }
};

// Common to both: the messages that read and change the items.
template <class Data>
LRESULT itemMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool combo, bool* handled)
{
    *handled = false;
    // Handles the item messages for both controls. `handled` tells the window procedure whether to
    // stop: it stays false for messages outside the item set and while the control has no data
    // yet, and it is true for an item message that fails. Queries return straight from their case,
    // while changes break out of the switch to reach markChanged.
    UINT m = message;
    // Combo box messages map onto the list box ones.
    if (combo) {
        switch (message) {
        case CB_ADDSTRING: m = LB_ADDSTRING; break;
        case CB_INSERTSTRING: m = LB_INSERTSTRING; break;
        case CB_DELETESTRING: m = LB_DELETESTRING; break;
        case CB_RESETCONTENT: m = LB_RESETCONTENT; break;
        case CB_GETCOUNT: m = LB_GETCOUNT; break;
        case CB_GETCURSEL: m = LB_GETCURSEL; break;
        case CB_SETCURSEL: m = LB_SETCURSEL; break;
        case CB_GETLBTEXT: m = LB_GETTEXT; break;
        case CB_GETLBTEXTLEN: m = LB_GETTEXTLEN; break;
        case CB_FINDSTRING: m = LB_FINDSTRING; break;
        case CB_FINDSTRINGEXACT: m = LB_FINDSTRINGEXACT; break;
        case CB_SELECTSTRING: m = LB_SELECTSTRING; break;
        case CB_GETITEMDATA: m = LB_GETITEMDATA; break;
        case CB_SETITEMDATA: m = LB_SETITEMDATA; break;
        default: return 0;
        }
    } else if (message < LB_ADDSTRING || message > LB_FINDSTRINGEXACT) {
        return 0;
    }
    ModelLock hold(model().lock);
    Data* data = controlDataLocked<Data>(hwnd);
    const LRESULT error = combo ? CB_ERR : LB_ERR;
    if (!data)
        return 0;
    *handled = true;
    Items& list = data->list;
    // The text is read on demand because lParam is a string pointer in some of these messages and
    // plain data in others, such as LB_SETITEMDATA.
    auto text = [&] { return std::string(lParam ? reinterpret_cast<const char*>(lParam) : ""); };
    auto index = static_cast<intptr_t>(wParam);
    LRESULT result = 0;
    switch (m) {
    case LB_ADDSTRING:
        result = list.add(text());
        break;
    case LB_INSERTSTRING:
        // Only positions past the end are refused. An index of -1 passes, and insert turns it into
        // an append.
        if (index > list.count())
            return error;
        result = list.insert(static_cast<int>(index), text());
        break;
    case LB_DELETESTRING:
        if (!list.valid(index))
            return error;
        result = list.remove(static_cast<int>(index));
        break;
    case LB_RESETCONTENT:
        list.clear();
        result = combo ? CB_OKAY : LB_OKAY;
        break;
    case LB_GETCOUNT:
        return list.count();
    case LB_GETCURSEL:
        return list.selection >= 0 ? list.selection : error;
    case LB_SETCURSEL:
        // Clearing the selection succeeds but still returns the error value, as the Windows
        // message does, so a caller cannot tell it from a bad index by the result.
        if (index == -1) {
            list.selection = -1;
            result = error;
        } else if (!list.valid(index)) {
            return error;
        } else {
            list.selection = static_cast<int>(index);
            list.caret = list.selection;
            list.show(list.selection);
            result = list.selection;
        }
        break;
    case LB_GETSEL:
        return list.valid(index) ? (list.selection == index ? 1 : 0) : error;
    case LB_GETTEXT:
        if (!list.valid(index) || !lParam)
            return error;
        // The message carries no buffer size, so the caller's buffer must have room for the text
        // and its terminating null. LB_GETTEXTLEN gives the length without that null.
        return copyText(list.items[static_cast<size_t>(index)].text, list.items[static_cast<size_t>(index)].text.size() + 1, lParam);
    case LB_GETTEXTLEN:
        return list.valid(index) ? static_cast<LRESULT>(list.items[static_cast<size_t>(index)].text.size()) : error;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
        int found = list.find(index, text(), m == LB_FINDSTRINGEXACT);
        return found >= 0 ? found : error;
    }
    case LB_SELECTSTRING: {
        int found = list.find(index, text(), false);
        if (found < 0)
            return error;
        list.selection = found;
        list.show(found);
        result = found;
        break;
    }
    case LB_GETITEMDATA:
        return list.valid(index) ? list.items[static_cast<size_t>(index)].data : error;
    case LB_SETITEMDATA:
        if (!list.valid(index))
            return error;
        // Item data is not part of what describe reports, so this returns without marking a
        // change.
        list.items[static_cast<size_t>(index)].data = lParam;
        return 0;
    case LB_GETTOPINDEX:
        return list.top;
    case LB_SETTOPINDEX:
        if (!list.valid(index))
            return error;
        list.top = static_cast<int>(index);
        break;
    case LB_GETCARETINDEX:
        return list.caret;
    case LB_SETCARETINDEX:
        if (!list.valid(index))
            return error;
        list.caret = static_cast<int>(index);
        list.show(list.caret);
        break;
    default:
        *handled = false;
        return 0;
    }
    // Reached after a change to items, selection, scroll position or caret; the failing cases have
    // returned before this.
    markChanged();
    return result;
}

// A user's selection: tells the parent only when it really changed.
template <class Data>
bool userSelect(HWND hwnd, int index)
{
    ModelLock hold(model().lock);
    Data* data = controlDataLocked<Data>(hwnd);
    if (!data || !data->list.valid(index))
        return false;
    // Caret and scroll position follow even when the item was selected already, for instance after
    // the wheel moved it out of view. The result is true just for a new selection, and the lock is
    // gone by the time the caller notifies the parent.
    data->list.caret = index;
    data->list.show(index);
    markChanged();
    if (data->list.selection == index)
        return false;
    data->list.selection = index;
    return true;
}

int typeAhead(const Items& list, unsigned char c)
{
    std::string wanted(1, static_cast<char>(c));
    // Starting after the selection makes a repeated letter cycle: in "Apple", "Avocado", "Banana"
    // with "Apple" selected, "a" goes to "Avocado" and the next "a" wraps back to "Apple".
    return list.find(list.selection, wanted, false);
}

// ---- List box ----

bool listNotifies(HWND hwnd)
{
    ModelLock hold(model().lock);
    ListData* data = controlDataLocked<ListData>(hwnd);
    return data && data->notify;
}

void listUserSelect(HWND hwnd, int index)
{
    // userSelect must come first, since it does the selecting; the style flag decides just whether
    // the parent hears of it.
    if (userSelect<ListData>(hwnd, index) && listNotifies(hwnd))
        notifyParent(hwnd, LBN_SELCHANGE);
}

void updateListInterior(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    ListData* data = controlDataLocked<ListData>(hwnd);
    if (!window || !data)
        return;
    RECT r = window->rect;
    // The window rectangle is moved to origin 0, 0 because mouse points and describe use offsets
    // from the control's own corner.
    data->inside = interiorOf(RECT{0, 0, r.right - r.left, r.bottom - r.top}, window->style, true);
    data->list.visible = data->inside.rows;
    // A smaller control may have pushed the selected item out of view, so it is scrolled back once
    // the new row count is known.
    data->list.show(data->list.selection);
    markChanged();
}

// ---- Combo box ----

HWND parentOf(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window ? window->parent : nullptr;
}

// The drop-down area in the combo box's own coordinates, directly below the closed box: a box 12
// high with a dropHeight of 40 gives 12 to 52. It is returned whether or not the list is open, so
// callers check that themselves. A missing control gives an empty rectangle, which contains no
// point.
RECT dropRectangle(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    ComboData* data = controlDataLocked<ComboData>(hwnd);
    if (!window || !data)
        return RECT{};
    int width = window->rect.right - window->rect.left;
    int height = window->rect.bottom - window->rect.top;
    return RECT{0, height, width, height + data->dropHeight};
}

bool comboDropped(HWND hwnd)
{
    ModelLock hold(model().lock);
    ComboData* data = controlDataLocked<ComboData>(hwnd);
    return data && data->dropped;
}

// Opens or closes the list and tells the parent. `accept` matters on closing, where it chooses
// between CBN_SELENDOK and CBN_SELENDCANCEL. A call that asks for the present state returns
// without notifying, so callers may close a list that is closed already.
void setDropped(HWND hwnd, bool dropped, bool accept)
{
    bool changed = false;
    bool selectionChanged = false;
    // The pointer belongs to the open list before the screen shows it open.
    if (dropped && !comboDropped(hwnd))
        SetCapture(hwnd);
    {
        ModelLock hold(model().lock);
        ComboData* data = controlDataLocked<ComboData>(hwnd);
        if (!data || data->dropped == dropped)
            return;
        if (dropped) {
            data->selectionWhenDropped = data->list.selection;
            data->list.show(data->list.selection);
        } else {
            selectionChanged = data->list.selection != data->selectionWhenDropped;
        }
        data->dropped = dropped;
        changed = true;
        markChanged();
    }
    if (!changed)
        return;
    if (dropped) {
        notifyParent(hwnd, CBN_DROPDOWN);
        return;
    }
    // `dropped` is false by now, so a nested request to close while the capture is released finds
    // nothing to do. The notifications follow after the lock has ended.
    if (GetCapture() == hwnd)
        ReleaseCapture();
    // Accepting reports CBN_SELENDOK even for an unchanged selection. A cancel is reported just
    // when the selection moved while the list was open; otherwise the parent gets CBN_CLOSEUP
    // alone.
    if (selectionChanged || accept)
        notifyParent(hwnd, accept ? CBN_SELENDOK : CBN_SELENDCANCEL);
    notifyParent(hwnd, CBN_CLOSEUP);
}


void comboUserSelect(HWND hwnd, int index)
{
    if (userSelect<ComboData>(hwnd, index))
        notifyParent(hwnd, CBN_SELCHANGE);
}

// Returns -1 for keys that do not navigate, for an empty list and for a missing control, so
// callers need one test. It computes the index without selecting it.
int comboStep(HWND hwnd, UINT vk)
{
    ModelLock hold(model().lock);
    ComboData* data = controlDataLocked<ComboData>(hwnd);
    return data ? data->list.step(vk) : -1;
}

bool inRect(const RECT& r, POINT p)
{
    // Right and bottom edges are outside, so a point on the line between the box and its list
    // belongs to just one of them.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}

LRESULT listBoxProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool handled = false;
    LRESULT result = itemMessage<ListData>(hwnd, message, wParam, lParam, false, &handled);
    if (handled)
        return result;
    switch (message) {
    case WM_CREATE: {
        {
            ModelLock hold(model().lock);
            Window* window = windowLocked(hwnd);
            auto data = std::make_unique<ListData>();
            data->list.sorted = (window->style & LBS_SORT) != 0;
            data->notify = (window->style & LBS_NOTIFY) != 0;
            data->noSelection = (window->style & LBS_NOSEL) != 0;
            data->verticalBar = (window->style & WS_VSCROLL) != 0;
            window->control = std::move(data);
        }
        // Must follow the attachment of the data above, since updateListInterior gives up when it
        // finds none. Until it runs, `visible` is still its default of 1.
        updateListInterior(hwnd);
        return 0;
    }
    case WM_SIZE:
        updateListInterior(hwnd);
        return 0;
    case WM_GETDLGCODE:
        // Asks the dialog to pass arrows and characters on, which would otherwise serve for moving
        // between controls and for mnemonics.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
        int index = -1;
        {
            ModelLock hold(model().lock);
            ListData* data = controlDataLocked<ListData>(hwnd);
            if (data && !data->noSelection)
                index = data->list.step(static_cast<UINT>(wParam));
        }
        if (index >= 0)
            listUserSelect(hwnd, index);
        return 0;
    }
    case WM_CHAR: {
        int index = -1;
        {
            ModelLock hold(model().lock);
            ListData* data = controlDataLocked<ListData>(hwnd);
            // Spaces, control characters and codes from 0x80 up do not search.
            if (data && !data->noSelection && wParam > ' ' && wParam < 0x80)
                index = typeAhead(data->list, static_cast<unsigned char>(wParam));
        }
        if (index >= 0)
            listUserSelect(hwnd, index);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        POINT p = pointOf(lParam);
        int index = -1;
        {
            ModelLock hold(model().lock);
            ListData* data = controlDataLocked<ListData>(hwnd);
            if (!data)
                return 0;
            const Interior& in = data->inside;
            int row = (p.y - in.top) / CELL_HEIGHT;
            // The bar scrolls the items in view; the selection stays. A list
            // draws no bar across.
            ScrollRange down{data->list.top, data->list.visible, data->list.count()};
            ScrollRange across;
            if (scrollBarPress(in, data->verticalBar ? WS_VSCROLL : 0, p, down, across)) {
                data->list.top = down.first;
                // scrollBarPress has put the new top row in `down.first`; it has to be copied back
                // because `down` is a local copy of the scroll state.
                markChanged();
            } else if (p.y >= in.top && row < in.rows && !data->noSelection) {
                index = data->list.top + row;
                if (!data->list.valid(index))
                    index = -1;
            }
        }
        if (index >= 0) {
            listUserSelect(hwnd, index);
            // Sent after the selection is in place, so the parent can read the chosen item, and
            // also when the double click fell on the item already selected.
            if (message == WM_LBUTTONDBLCLK && listNotifies(hwnd))
                notifyParent(hwnd, LBN_DBLCLK);
        }
        return 0;
    }
    case WM_MOUSEWHEEL: {
        ModelLock hold(model().lock);
        if (ListData* data = controlDataLocked<ListData>(hwnd)) {
            // The last position that still fills the view: 10 items with 4 visible give 6, so a
            // step of 3 from top 5 stops at 6. A list shorter than its view stays at 0.
            int maxTop = std::max(0, data->list.count() - data->list.visible);
            int step = static_cast<short>(HIWORD(wParam)) > 0 ? -3 : 3;
            data->list.top = std::clamp(data->list.top + step, 0, maxTop);
            markChanged();
        }
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        {
            ModelLock hold(model().lock);
            markChanged();
        }
        if (listNotifies(hwnd))
            notifyParent(hwnd, message == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
        return 0;
    }
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

LRESULT comboBoxProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    bool handled = false;
    LRESULT result = itemMessage<ComboData>(hwnd, message, wParam, lParam, true, &handled);
    if (handled) {
        // The open list has lost its items, so it is closed too. This runs here because
        // itemMessage has released the lock by now.
        if (message == CB_RESETCONTENT)
            setDropped(hwnd, false, false);
        return result;
    }
    switch (message) {
    case WM_CREATE: {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        auto data = std::make_unique<ComboData>();
        data->list.sorted = (window->style & CBS_SORT) != 0;
        int height = window->rect.bottom - window->rect.top;
        int closed = std::min(height, COMBO_CLOSED_HEIGHT);
        // At least three rows, so that two borders and one item fit even when the template height
        // leaves nothing for the list.
        data->dropHeight = std::max(3 * CELL_HEIGHT, height - closed);
        // Two rows go to the borders: a dropHeight of 6 cells shows 4 items.
        data->list.visible = std::max(1, data->dropHeight / CELL_HEIGHT - 2);
        // From here on the window is just the closed box, which is why the client area and
        // dropRectangle do not overlap.
        window->rect.bottom = window->rect.top + closed;
        window->control = std::move(data);
        markChanged();
        return 0;
    }
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
        // While the list is open, Enter, Escape and Tab must come here to close it instead of
        // working the dialog.
        if (comboDropped(hwnd))
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case CB_LIMITTEXT: {
        ModelLock hold(model().lock);
        if (ComboData* data = controlDataLocked<ComboData>(hwnd))
            data->limit = wParam;
        return TRUE;
    }
    case CB_SHOWDROPDOWN:
        setDropped(hwnd, wParam != 0, false);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return comboDropped(hwnd) ? TRUE : FALSE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        ModelLock hold(model().lock);
        ComboData* data = controlDataLocked<ComboData>(hwnd);
        std::string text;
        // The text is that of the selected item, not the window's own text, and is empty when
        // nothing is selected.
        if (data && data->list.valid(data->list.selection))
            text = data->list.items[static_cast<size_t>(data->list.selection)].text;
        if (message == WM_GETTEXTLENGTH)
            return static_cast<LRESULT>(text.size());
        return copyText(text, wParam, lParam);
    }
    case WM_SETTEXT: {
        // A drop-down list shows only its items: setting a text selects the item that matches.
        ModelLock hold(model().lock);
        ComboData* data = controlDataLocked<ComboData>(hwnd);
        if (!data)
            return CB_ERR;
        int found = data->list.find(-1, lParam ? reinterpret_cast<const char*>(lParam) : "", true);
        if (found < 0)
            return CB_ERR;
        // Like CB_SETCURSEL, this does not notify the parent. Scrolling can wait, because
        // setDropped brings the selection into view when the list opens.
        data->list.selection = found;
        markChanged();
        return TRUE;
    }
    case WM_CANCELMODE:
        setDropped(hwnd, false, false);
        return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_SYSKEYDOWN:
        // These arrows come as system keys while Alt is held; they toggle the list instead of
        // moving the selection.
        if (wParam == VK_DOWN || wParam == VK_UP) {
            setDropped(hwnd, !comboDropped(hwnd), true);
            return 0;
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_KEYDOWN: {
        bool dropped = comboDropped(hwnd);
        switch (wParam) {
        case VK_F4:
            setDropped(hwnd, !dropped, true);
            return 0;
        case VK_RETURN:
            setDropped(hwnd, false, true);
            return 0;
        case VK_ESCAPE:
            setDropped(hwnd, false, false);
            return 0;
        case VK_TAB:
            setDropped(hwnd, false, true);
            // The open list claims all keys, so the dialog does not move the focus by itself and
            // it is asked to here. A wParam of 1 goes to the previous control, for Shift+Tab.
            SendMessage(parentOf(hwnd), WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
            return 0;
        default: {
            int index = comboStep(hwnd, static_cast<UINT>(wParam));
            if (index >= 0)
                comboUserSelect(hwnd, index);
            return 0;
        }
        }
    }
    case WM_CHAR: {
        int index = -1;
        {
            ModelLock hold(model().lock);
            ComboData* data = controlDataLocked<ComboData>(hwnd);
            if (data && wParam > ' ' && wParam < 0x80)
                index = typeAhead(data->list, static_cast<unsigned char>(wParam));
        }
        if (index >= 0)
            comboUserSelect(hwnd, index);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        POINT p = pointOf(lParam);
        RECT client{};
        GetClientRect(hwnd, &client);
        // A press on the box toggles the list, and one outside both box and list closes it; such
        // presses arrive because the open list holds the capture. A press inside the list does
        // nothing yet, as the choice is made on release.
        if (inRect(client, p)) {
            if (GetFocus() != hwnd)
                SetFocus(hwnd);
            setDropped(hwnd, !comboDropped(hwnd), false);
        } else if (!inRect(dropRectangle(hwnd), p)) {
            setDropped(hwnd, false, false);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        POINT p = pointOf(lParam);
        RECT drop = dropRectangle(hwnd);
        // Releasing the button over the box itself ends here, so the click that opened the list
        // does not close it again.
        if (!comboDropped(hwnd) || !inRect(drop, p))
            return 0;
        int index = -1;
        {
            ModelLock hold(model().lock);
            ComboData* data = controlDataLocked<ComboData>(hwnd);
            int row = (p.y - drop.top) / CELL_HEIGHT - 1;  // a border row above the items
            // The top border gives row -1 and the bottom border gives a row equal to `visible`;
            // both are refused, as are blank rows after the last item.
            if (data && row >= 0 && row < data->list.visible && data->list.valid(data->list.top + row))
                index = data->list.top + row;
        }
        if (index >= 0) {
            // Selecting before closing gives the parent CBN_SELCHANGE, then CBN_SELENDOK, then
            // CBN_CLOSEUP. Choosing the item already selected leaves out the first.
            comboUserSelect(hwnd, index);
            setDropped(hwnd, false, true);
        }
        return 0;
    }
    case WM_MOUSEWHEEL: {
        // The wheel moves the selection by one item, open or closed, and so notifies the parent.
        // At either end the step returns the same index, which userSelect does not count as a
        // change.
        int index = comboStep(hwnd, static_cast<short>(HIWORD(wParam)) > 0 ? VK_UP : VK_DOWN);
        if (index >= 0)
            comboUserSelect(hwnd, index);
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Closing first means the parent gets CBN_CLOSEUP before CBN_KILLFOCUS, and the capture is
        // given up with the focus.
        if (message == WM_KILLFOCUS)
            setDropped(hwnd, false, false);
        {
            ModelLock hold(model().lock);
            markChanged();
        }
        notifyParent(hwnd, message == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}
