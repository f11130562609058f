// Menus: menu objects made from templates or by calls, the menu bar's layout
// and the menu loop. The loop runs on the window's thread, like a modal
// dialog, and reports every highlight with WM_MENUSELECT: the item's id (a
// popup's position) and flags in wParam, the menu holding it in lParam, and
// the closing form (0xFFFF flags, no menu) when the menu goes away. A chosen
// item reaches the window as WM_COMMAND after the menu has closed.
#include "platform/ui/menu.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

#include <algorithm>

namespace ui {

namespace {

// One row of a popup or one entry of a bar. An entry with a `popup` opens that menu; one without
// is a command known by `id`.
struct MenuItem {
    std::string text;
    UINT id = 0;
    UINT flags = 0;
    HMENU popup = nullptr;
};

struct Menu {
    bool popup = false;
    std::vector<MenuItem> items;
};

// What the screen shows of the menu now in use. There is a single one, guarded by the model's
// lock: a null owner means no menu is in use, and -1 in barIndex or item means nothing is
// highlighted there.
struct Tracking {
    HWND owner = nullptr;
    HMENU bar = nullptr;
    int barIndex = -1;
    bool open = false;
    int item = -1;
    // A context menu: its one popup hangs at `at` and no bar shows.
    bool context = false;
    POINT at{};
};

// Functions ending in Locked expect the caller to hold the model's lock, which guards this table.
// Pointers to its menus survive the insertion of others, but not the erasure of their own entry.
std::unordered_map<HMENU, Menu>& menus()
{
    static auto* table = new std::unordered_map<HMENU, Menu>;
    return *table;
}

// Advanced under the model's lock in steps of 4 and not wound back, so the handle of a destroyed
// menu isn't given to a new one.
uintptr_t nextMenuHandle = 0x20000;
Tracking tracking;

Menu* menuLocked(HMENU handle)
{
    auto it = menus().find(handle);
    return it == menus().end() ? nullptr : &it->second;
}

HMENU newMenuLocked(bool popup)
{
    auto handle = reinterpret_cast<HMENU>(nextMenuHandle);
    nextMenuHandle += 4;
    menus()[handle].popup = popup;
    return handle;
}

// Makes one menu and, by recursion, a menu for each popup in it. The outer menu takes its handle
// first: for a bar with one popup built on a fresh table, the bar is 0x20000 and the popup
// 0x20004.
HMENU buildLocked(const std::vector<MenuTemplateItem>& items, bool popup)
{
    HMENU handle = newMenuLocked(popup);
    for (const MenuTemplateItem& source : items) {
        MenuItem item;
        item.text = source.text;
        item.id = source.id;
        item.flags = source.flags;
        if (source.flags & MF_POPUP)
            item.popup = buildLocked(source.items, true);
        menuLocked(handle)->items.push_back(item);
    }
    return handle;
}

// The width in cells that a text needs. A tab counts as two, leaving a gap before the shortcut:
// "Open\tCtrl+O" has 11 characters and takes 12 cells.
int visibleLength(const std::string& text)
{
    int index = 0;
    std::string plain = splitMnemonic(text, &index);
    size_t tab = plain.find('\t');
    return static_cast<int>(tab == std::string::npos ? plain.size() : plain.size() + 1);
}

// Grayed items pass too: a letter may highlight them, and choose() then answers with a beep.
template <class Item>
bool selectable(const Item& item)
{
    return !(item.flags & MF_SEPARATOR);
}

// The letter comes back in lower case, so callers must compare it with a lower-case one. 0 means
// the text has no mnemonic.
char mnemonicOf(const std::string& text)
{
    int index = -1;
    std::string plain = splitMnemonic(text, &index);
    return index >= 0 ? static_cast<char>(tolower(static_cast<unsigned char>(plain[static_cast<size_t>(index)]))) : 0;
}

// `index` must be valid. The bar lies directly above the client area and starts one cell in; each
// item is its text plus two cells wide. After a first text of 4 cells, the second item starts 1 +
// 6 = 7 cells from the left.
RECT barItemRectLocked(const Window* top, const Menu& bar, int index)
{
    RECT client = clientOnScreenLocked(top);
    int x = client.left + CELL_WIDTH;
    for (int i = 0; i < index; ++i)
        x += (visibleLength(bar.items[static_cast<size_t>(i)].text) + 2) * CELL_WIDTH;
    int width = (visibleLength(bar.items[static_cast<size_t>(index)].text) + 2) * CELL_WIDTH;
    return RECT{x, client.top - MENU_BAR_HEIGHT, x + width, client.top};
}

// A popup hangs below its bar item (a context menu's at its point), one cell
// of border around its rows, inside the screen.
RECT popupRectLocked(const Window* top, const Menu& bar, int barIndex, const Menu& popup)
{
    // A context menu's point is made a rectangle of no width whose left and bottom are the point,
    // so the placing below serves both kinds.
    RECT item = tracking.context ? RECT{tracking.at.x, 0, tracking.at.x, tracking.at.y}
                                 : barItemRectLocked(top, bar, barIndex);
    // The starting value of 4 sets a least width, so even a popup of very short texts is 4 + 4 = 8
    // cells wide.
    int longest = 4;
    for (const MenuItem& entry : popup.items)
        longest = std::max(longest, visibleLength(entry.text));
    int width = (longest + 4) * CELL_WIDTH;
    int height = (static_cast<int>(popup.items.size()) + 2) * CELL_HEIGHT;
    Model& m = model();
    // The outer max comes last, so a popup wider than the screen keeps its left edge in view and
    // loses its right.
    int x = std::max(0, std::min(static_cast<int>(item.left), m.screenWidth - width));
    int y = static_cast<int>(item.bottom);
    // Only a context menu is moved up to fit the height. A bar's popup stays attached to the
    // bottom of its bar item.
    if (tracking.context)
        y = std::max(0, std::min(y, m.screenHeight - height));
    return RECT{x, y, x + width, y + height};
}

// The extra row skips the top border: item 0 starts one cell below the popup's top, item 2 three
// cells below. One column is left free at each side.
RECT popupItemRect(const RECT& popup, int index)
{
    int top = popup.top + (index + 1) * CELL_HEIGHT;
    return RECT{popup.left + CELL_WIDTH, top, popup.right - CELL_WIDTH, top + CELL_HEIGHT};
}

// The right and bottom edges are outside, so a point on the border between two neighbouring items
// belongs to just one of them.
bool inside(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The menu loop's state machine; every change of highlight tells the window.
class MenuLoop {
public:
    // `notify` hears of the highlight; `top` is the window the menu belongs to.
    MenuLoop(HWND top, HWND notify, HMENU bar, bool context) : top(top), notify(notify), bar(bar), context(context) {}

    // 0 stands for no choice, so an item whose id is 0 closes the menu without a command.
    UINT chosen = 0;
    // Set by the handlers to end the menu; trackMenu tests it as the condition for leaving the
    // nested loop.
    bool done = false;

    // Sets the first highlight according to how the menu was called up. WM_INITMENU goes out
    // before anything else, so the program can gray or check items before they are read.
    void start(unsigned char character, bool pointer, POINT at)
    {
        SendMessage(notify, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
        if (context) {
            // The index is set directly and not through selectBar, which would report the hidden
            // bar to the window with a WM_MENUSELECT.
            update([](Tracking& t) { t.barIndex = 0; });
            openPopup(false);
        } else if (character) {
            int index = barMnemonic(static_cast<char>(tolower(character)));
            // runMenuLoop has already matched the letter, but the window's WM_INITMENU handler has
            // run since and may have destroyed the menu.
            if (index < 0) {
                MessageBeep(0);
                done = true;
                return;
            }
            selectBar(index, false);
            openPopup(true);
        } else if (pointer) {
            int index = barItemAt(at);
            if (index < 0) {
                done = true;
                return;
            }
            selectBar(index, true);
            openPopup(false);
            pressedOnBar = true;
        } else {
            // Called up by key without a letter: the first bar item is highlighted and its popup
            // stays closed until a key or the pointer opens it.
            selectBar(0, false);
        }
    }

    // Takes the key and character messages and the two menu messages, so none of them reaches the
    // focused control while the menu is up. False leaves a message to the nested loop.
    bool handle(const MSG& message)
    {
        switch (message.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // Keys with a character become WM_CHAR / WM_SYSCHAR: the mnemonics.
            if (!key(static_cast<UINT>(message.wParam)))
                TranslateMessage(&message);
            return true;
        case WM_CHAR:
        case WM_SYSCHAR:
            // Characters from 0x80 up are swallowed without a beep, since mnemonics are compared
            // as single ASCII letters.
            if (message.wParam < 0x80)
                character(static_cast<char>(tolower(static_cast<unsigned char>(message.wParam))));
            return true;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            return true;
        case MENU_CANCEL_MESSAGE:
            done = true;
            return true;
        case MENU_POINTER_MESSAGE:
            // The halves are cast to short before widening, so that places left of or above the
            // screen's origin stay negative: 0xFFFF becomes -1, not 65535.
            pointer(static_cast<PointerAction>(message.wParam),
                    POINT{static_cast<LONG>(static_cast<short>(LOWORD(static_cast<uintptr_t>(message.lParam)))),
                          static_cast<LONG>(static_cast<short>(HIWORD(static_cast<uintptr_t>(message.lParam))))});
            return true;
        default:
            return false;
        }
    }

private:
    HWND top;
    // `top` gives the geometry and `notify` gets the messages. They are the same window for a menu
    // bar, but a context menu may report to a child of `top`.
    HWND notify;
    HMENU bar;
    bool context;
    bool pressedOnBar = false;

    // A copy of a MenuItem. The loop works on copies because each SendMessage runs program code
    // that may change or destroy the menu, which would leave pointers into the table dangling.
    struct Entry {
        std::string text;
        UINT id = 0;
        UINT flags = 0;
        HMENU popup = nullptr;
    };

    // A null or unknown handle gives an empty list, so callers check an index against the size
    // before using it.
    std::vector<Entry> entries(HMENU handle) const
    {
        ModelLock hold(model().lock);
        std::vector<Entry> result;
        if (Menu* menu = menuLocked(handle))
            for (const MenuItem& item : menu->items)
                result.push_back(Entry{item.text, item.id, item.flags, item.popup});
        return result;
    }

    Tracking state() const
    {
        ModelLock hold(model().lock);
        return tracking;
    }

    // `change` runs with the model's lock held, so it must only alter the state; messages are sent
    // after update() has returned.
    void update(const std::function<void(Tracking&)>& change)
    {
        ModelLock hold(model().lock);
        change(tracking);
        markChanged();
    }

    // The popup belonging to the highlighted bar item, whether or not it is open at the moment.
    // Null when that item is a plain command or nothing is highlighted.
    HMENU openMenu() const
    {
        Tracking t = state();
        std::vector<Entry> items = entries(bar);
        if (t.barIndex < 0 || t.barIndex >= static_cast<int>(items.size()))
            return nullptr;
        return items[static_cast<size_t>(t.barIndex)].popup;
    }

    // Moving along the bar also closes the open popup and drops its highlight; a caller that wants
    // the next popup open calls openPopup afterwards. An index out of range changes nothing and
    // sends nothing.
    void selectBar(int index, bool byPointer)
    {
        std::vector<Entry> items = entries(bar);
        if (index < 0 || index >= static_cast<int>(items.size()))
            return;
        update([&](Tracking& t) {
            t.barIndex = index;
            t.open = false;
            t.item = -1;
        });
        const Entry& item = items[static_cast<size_t>(index)];
        UINT flags = (item.flags & (MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED)) | MF_HILITE |
                     (byPointer ? MF_MOUSESELECT : 0);
        // A popup is reported by its position and a command by its id: a popup in third place
        // gives 2.
        WORD low = item.popup ? static_cast<WORD>(index) : static_cast<WORD>(item.id);
        SendMessage(notify, WM_MENUSELECT, MAKEWPARAM(low, static_cast<WORD>(flags)), reinterpret_cast<LPARAM>(bar));
    }

    void openPopup(bool selectFirst)
    {
        HMENU popup = openMenu();
        if (!popup)
            return;
        Tracking t = state();
        // Sent before the popup is marked open, so the program can enable or check its items
        // before they show. The items are read again afterwards, by step().
        SendMessage(notify, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(static_cast<WORD>(t.barIndex), 0));
        update([](Tracking& s) { s.open = true; });
        // Starting from -1 makes item 0 the first candidate, and a separator there is passed over.
        if (selectFirst)
            step(+1, -1);
    }

    // Selecting the same bar item again clears the popup and its highlight, and tells the window
    // that the highlight is back on the bar.
    void closePopup()
    {
        Tracking t = state();
        selectBar(t.barIndex, false);
    }

    // Highlights any row, grayed ones and separators included, as the pointer may rest on them. A
    // separator is reported with id 0, a nested popup by its position, a command by its id.
    void selectItem(int index, bool byPointer)
    {
        HMENU popup = openMenu();
        std::vector<Entry> items = entries(popup);
        if (index < 0 || index >= static_cast<int>(items.size()))
            return;
        update([&](Tracking& t) { t.item = index; });
        const Entry& item = items[static_cast<size_t>(index)];
        UINT mouse = byPointer ? MF_MOUSESELECT : 0;
        WPARAM wParam = 0;
        if (item.flags & MF_SEPARATOR)
            wParam = MAKEWPARAM(0, static_cast<WORD>(MF_SEPARATOR | MF_HILITE | mouse));
        else if (item.popup)
            wParam = MAKEWPARAM(static_cast<WORD>(index), static_cast<WORD>(MF_POPUP | MF_HILITE | mouse | (item.flags & (MF_GRAYED | MF_DISABLED))));
        else
            wParam = MAKEWPARAM(static_cast<WORD>(item.id), static_cast<WORD>((item.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) | MF_HILITE | mouse));
        SendMessage(notify, WM_MENUSELECT, wParam, reinterpret_cast<LPARAM>(popup));
    }

    // Moves the highlight in the open popup, over separators, wrapping round.
    void step(int direction, int from)
    {
        std::vector<Entry> items = entries(openMenu());
        int count = static_cast<int>(items.size());
        if (count == 0)
            return;
        int index = from;
        // At most one round, so a popup holding nothing but separators ends the search without a
        // highlight.
        for (int tries = 0; tries < count; ++tries) {
            // The second addition and remainder handle the step below 0: with 3 items, going up
            // from 0 gives -1, then 2, the last item.
            index = ((index + direction) % count + count) % count;
            if (!(items[static_cast<size_t>(index)].flags & MF_SEPARATOR)) {
                selectItem(index, false);
                return;
            }
        }
    }

    // The first match in bar order wins when two items share a letter. Testing `c` keeps a 0 from
    // matching the items that have no mnemonic.
    int barMnemonic(char c) const
    {
        std::vector<Entry> items = entries(bar);
        for (size_t i = 0; i < items.size(); ++i)
            if (c && mnemonicOf(items[i].text) == c)
                return static_cast<int>(i);
        return -1;
    }

    // A grayed item beeps and the menu stays up; an item with a popup of its own does nothing. Any
    // other item ends the loop, and its id is acted on once trackMenu has closed the menu.
    void choose(const Entry& item)
    {
        if (item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) {
            MessageBeep(0);
            return;
        }
        if (item.popup)
            return;
        chosen = item.id;
        done = true;
    }

    // Returns false for a key the menu does not move by.
    bool key(UINT vk)
    {
        Tracking t = state();
        int barCount = static_cast<int>(entries(bar).size());
        // The bar of a context menu is hidden and has one entry, so moving along it would only
        // close and reopen the popup. The keys are swallowed.
        if (context && (vk == VK_LEFT || vk == VK_RIGHT))
            return true;
        // Without this case Escape would only close the popup and leave the loop running on a bar
        // nobody can see.
        if (context && vk == VK_ESCAPE) {
            done = true;
            return true;
        }
        switch (vk) {
        case VK_LEFT:
        case VK_RIGHT: {
            int index = ((t.barIndex + (vk == VK_RIGHT ? 1 : -1)) % barCount + barCount) % barCount;
            selectBar(index, false);
            // `t` was taken before selectBar closed the popup, so it still tells whether one was
            // open. An open popup is thus followed by its neighbour's, a closed one by a highlight
            // alone.
            if (t.open)
                openPopup(true);
            break;
        }
        case VK_DOWN:
            if (!t.open)
                openPopup(true);
            else
                step(+1, t.item);
            break;
        case VK_UP:
            if (!t.open) {
                // Opened without a highlight, then stepped back from 0, which wraps to the last
                // item that is not a separator.
                openPopup(false);
                step(-1, 0);
            } else {
                // With no highlight the step starts from 0, so it wraps to the last item. Starting
                // from -1 among 5 items would land on index 3 instead of 4.
                step(-1, t.item < 0 ? 0 : t.item);
            }
            break;
        case VK_RETURN: {
            // On the bar, Enter opens the item's popup or, for a plain command, chooses it. In an
            // open popup without a highlight it does nothing.
            if (!t.open) {
                std::vector<Entry> items = entries(bar);
                const Entry& item = items[static_cast<size_t>(t.barIndex)];
                if (item.popup)
                    openPopup(true);
                else
                    choose(item);
                break;
            }
            std::vector<Entry> items = entries(openMenu());
            if (t.item >= 0 && t.item < static_cast<int>(items.size()))
                choose(items[static_cast<size_t>(t.item)]);
            break;
        }
        case VK_ESCAPE:
            if (t.open)
                closePopup();
            else
                done = true;
            break;
        case VK_F10:
        case VK_MENU:
            done = true;
            break;
        default:
            // The caller then translates the key, and a resulting character comes back through
            // handle() as a mnemonic.
            return false;
        }
        return true;
    }

    // With no popup open the letter picks from the bar; otherwise it picks from the open popup
    // only, and bar letters are not tried. `c` must be in lower case.
    void character(char c)
    {
        Tracking t = state();
        if (!t.open) {
            int index = barMnemonic(c);
            if (index < 0) {
                MessageBeep(0);
                return;
            }
            selectBar(index, false);
            openPopup(true);
            return;
        }
        std::vector<Entry> items = entries(openMenu());
        for (size_t i = 0; i < items.size(); ++i) {
            // The first match is highlighted and chosen at once, even when a later item has the
            // same letter. If it is grayed, choose() beeps and the highlight stays on it.
            if (c && selectable(items[i]) && mnemonicOf(items[i].text) == c) {
                selectItem(static_cast<int>(i), false);
                choose(items[i]);
                return;
            }
        }
        MessageBeep(0);
    }

    int barItemAt(POINT at) const
    {
        // The window may have a real menu bar as well, and its items must not be taken for entries
        // of the hidden bar.
        if (context)
            return -1;
        ModelLock hold(model().lock);
        Window* window = windowLocked(top);
        return window ? menuBarItemAtLocked(window, at) : -1;
    }

    // `inPopup` tells the popup's border from the area outside. Both return -1, but a press on the
    // border leaves the menu up while one outside closes it.
    int popupItemAt(POINT at, bool* inPopup) const
    {
        ModelLock hold(model().lock);
        *inPopup = false;
        Window* window = windowLocked(top);
        Menu* barMenu = menuLocked(bar);
        if (!window || !barMenu || !tracking.open || tracking.barIndex < 0)
            return -1;
        Menu* popup = menuLocked(barMenu->items[static_cast<size_t>(tracking.barIndex)].popup);
        if (!popup)
            return -1;
        RECT r = popupRectLocked(window, *barMenu, tracking.barIndex, *popup);
        if (!inside(r, at))
            return -1;
        *inPopup = true;
        for (size_t i = 0; i < popup->items.size(); ++i)
            if (inside(popupItemRect(r, static_cast<int>(i)), at))
                return static_cast<int>(i);
        return -1;
    }

    void pointer(PointerAction action, POINT at)
    {
        // The state is taken once, before any handler moves the highlight, so the tests below
        // compare with what was shown when the event arrived.
        Tracking t = state();
        bool inPopup = false;
        int item = popupItemAt(at, &inPopup);
        int barItem = barItemAt(at);
        if (action == PointerAction::Move) {
            // Only a change of item is reported, so moving within one row sends nothing. Leaving
            // the menu keeps the last highlight, and reaching another bar item opens its popup
            // without a press.
            if (item >= 0 && item != t.item)
                selectItem(item, true);
            else if (barItem >= 0 && barItem != t.barIndex) {
                selectBar(barItem, true);
                openPopup(false);
            }
            return;
        }
        // The other buttons choose nothing; pressed away from the menu they close it.
        if (action == PointerAction::RightPress || action == PointerAction::MiddlePress) {
            if (item < 0 && barItem < 0 && !inPopup)
                done = true;
            return;
        }
        if (action == PointerAction::Press) {
            pressedOnBar = false;
            if (item >= 0) {
                // The press only highlights; the item is chosen on release, so the button can be
                // held and dragged to another item first.
                if (item != t.item)
                    selectItem(item, true);
            } else if (barItem >= 0) {
                // A second press on the bar item whose popup is open closes the whole menu.
                if (barItem == t.barIndex && t.open) {
                    done = true;
                } else {
                    selectBar(barItem, true);
                    openPopup(false);
                    pressedOnBar = true;
                }
            } else if (!inPopup) {
                done = true;
            }
            return;
        }
        // A context menu opened by the right button takes its release as well.
        if (action == PointerAction::Release || (context && action == PointerAction::RightRelease)) {
            // A release away from the items does nothing. A click on the bar therefore leaves the
            // popup open, while press, drag and release on an item chooses it.
            if (item >= 0) {
                std::vector<Entry> items = entries(openMenu());
                choose(items[static_cast<size_t>(item)]);
            }
            pressedOnBar = false;
        }
    }
};

}

// Posts to the owner's queue instead of changing the state here, since the menu loop runs on the
// owner's thread and ends itself when it reads the message. A menu owned by `keep` is left alone.
void cancelMenuLocked(HWND keep)
{
    Window* owner = windowLocked(model().menuOwner);
    if (owner && owner->handle != keep)
        postLocked(owner->queue, MSG{owner->handle, MENU_CANCEL_MESSAGE, 0, 0, GetTickCount(), {0, 0}, 0});
}

// Works from the window's own menu and not from the tracked state, so it also answers while no
// menu is in use.
int menuBarItemAtLocked(const Window* top, POINT at)
{
    Menu* bar = menuLocked(top->menu);
    if (!bar)
        return -1;
    for (size_t i = 0; i < bar->items.size(); ++i)
        if (inside(barItemRectLocked(top, *bar, static_cast<int>(i)), at))
            return static_cast<int>(i);
    return -1;
}

void describeMenuBarLocked(const Window* top, WindowView& view)
{
    Menu* bar = menuLocked(top->menu);
    if (!bar)
        return;
    for (size_t i = 0; i < bar->items.size(); ++i) {
        const MenuItem& item = bar->items[i];
        MenuItemView entry;
        entry.text = item.text;
        entry.id = item.id;
        entry.popup = item.popup != nullptr;
        entry.grayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        entry.checked = (item.flags & MF_CHECKED) != 0;
        // While a context menu is up, barIndex 0 means its hidden bar; without the context test
        // the first item of the window's real bar would show as highlighted.
        entry.highlighted = tracking.owner == top->handle && !tracking.context && tracking.barIndex == static_cast<int>(i);
        entry.rect = barItemRectLocked(top, *bar, static_cast<int>(i));
        view.menuBar.push_back(entry);
    }
}

void describePopupsLocked(Snapshot& snapshot)
{
    // Menu mode holds from the moment a window owns the menu, so it is also true while only the
    // bar is highlighted and no popup is open.
    snapshot.menuMode = tracking.owner != nullptr;
    if (!tracking.owner || !tracking.open)
        return;
    Window* top = windowLocked(tracking.owner);
    Menu* bar = menuLocked(tracking.bar);
    // The menu may have been destroyed while it was in use, so the handles and the index are
    // checked again for each snapshot.
    if (!top || !bar || tracking.barIndex < 0 || tracking.barIndex >= static_cast<int>(bar->items.size()))
        return;
    Menu* popup = menuLocked(bar->items[static_cast<size_t>(tracking.barIndex)].popup);
    if (!popup)
        return;
    PopupView view;
    view.owner = tracking.owner;
    view.barIndex = tracking.barIndex;
    view.rect = popupRectLocked(top, *bar, tracking.barIndex, *popup);
    for (size_t i = 0; i < popup->items.size(); ++i) {
        const MenuItem& item = popup->items[i];
        MenuItemView entry;
        entry.text = item.text;
        entry.id = item.id;
        entry.separator = (item.flags & MF_SEPARATOR) != 0;
        entry.popup = item.popup != nullptr;
        entry.grayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        entry.checked = (item.flags & MF_CHECKED) != 0;
        entry.highlighted = tracking.item == static_cast<int>(i);
        entry.rect = popupItemRect(view.rect, static_cast<int>(i));
        view.items.push_back(entry);
    }
    snapshot.popups.push_back(view);
}

namespace {

// Runs the loop that runMenuLoop and runContextMenu have set up; the chosen item's id, or 0.
UINT trackMenu(HWND top, HWND notify, HMENU bar, bool context, unsigned char character, bool pointer, POINT at)
{
    MenuLoop loop(top, notify, bar, context);
    loop.start(character, pointer, at);
    // The loop also ends when the window is destroyed, for instance by a handler of one of the
    // menu's messages.
    runNestedLoop([&] { return loop.done || !IsWindow(top); }, [&](MSG& message) { return loop.handle(message); });
    {
        // The state is cleared before the closing WM_MENUSELECT goes out, so a handler of that
        // message finds no menu in use and could start another.
        ModelLock hold(model().lock);
        model().menuOwner = nullptr;
        tracking = Tracking{};
        markChanged();
    }
    SendMessage(notify, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    return loop.chosen;
}

}

void runMenuLoop(HWND top, unsigned char character, bool pointer, POINT at)
{
    HMENU bar = nullptr;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        Window* window = windowLocked(top);
        // Does nothing for a child window, a window without menu items, one that takes no input,
        // one of another thread, or while another menu is in use.
        if (!window || window->isChild() || !menuLocked(window->menu) || menuLocked(window->menu)->items.empty() ||
            !acceptsInputLocked(window) || m.menuOwner || window->queue != currentQueueLocked())
            return;
        bar = window->menu;
        if (character) {
            // A letter that opens no popup only beeps; the menu never opens.
            bool found = false;
            for (const MenuItem& item : menuLocked(bar)->items)
                found = found || (mnemonicOf(item.text) && mnemonicOf(item.text) == tolower(character));
            if (!found) {
                // The early return needs the lock released by hand so that the beep is made
                // without it.
                hold.unlock();
                MessageBeep(0);
                return;
            }
        }
        // Claimed under the same lock as the test of menuOwner above, so two threads can't both
        // start a menu. The bar index stays -1 until start() sets it.
        m.menuOwner = top;
        tracking = Tracking{top, bar, -1, false, -1};
        markChanged();
    }
    // Posted and not sent, so the command is handled after this call has unwound and may open
    // dialogs or menus of its own.
    if (UINT chosen = trackMenu(top, top, bar, false, character, pointer, at))
        PostMessage(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
}

// Returns the chosen id to the caller and posts no WM_COMMAND. 0 means the menu was dismissed or
// could not start, so an item with id 0 can't be told from no choice.
UINT runContextMenu(HWND notify, const std::vector<ContextMenuItem>& items, POINT at)
{
    HWND top = notify;
    HMENU bar = nullptr;
    {
        ModelLock hold(model().lock);
        Model& m = model();
        Window* window = windowLocked(notify);
        // `notify` may be a control, but the menu belongs to the top-level window above it, whose
        // ability to take input decides whether it opens.
        while (window && window->isChild())
            window = windowLocked(window->parent);
        if (!window || !acceptsInputLocked(window) || m.menuOwner || window->queue != currentQueueLocked())
            return 0;
        top = window->handle;
        // A bar of one popup that never shows, so the loop runs as for a menu bar.
        bar = newMenuLocked(false);
        HMENU popup = newMenuLocked(true);
        // An entry with an empty text becomes a separator whatever its other fields say; a
        // disabled one is grayed.
        for (const ContextMenuItem& entry : items)
            menuLocked(popup)->items.push_back(
                MenuItem{entry.text, entry.id, entry.text.empty() ? MF_SEPARATOR : (entry.enabled ? 0u : MF_GRAYED), nullptr});
        menuLocked(bar)->items.push_back(MenuItem{"", 0, MF_POPUP, popup});
        m.menuOwner = top;
        tracking = Tracking{top, bar, -1, false, -1, true, at};
        markChanged();
    }
    UINT chosen = trackMenu(top, notify, bar, true, 0, false, at);
    // Destroys the popup along with the bar. It comes after trackMenu, which has by then dropped
    // its references to both handles.
    DestroyMenu(bar);
    return chosen;
}

}

using namespace ui;

// Builds a new menu on each call, so graying or checking an item in one copy does not show in
// another.
HMENU LoadMenu(HINSTANCE, LPCSTR name)
{
    const MenuTemplate* source = findMenuTemplate(name);
    if (!source)
        return nullptr;
    ModelLock hold(model().lock);
    return buildLocked(source->items, false);
}

// Destroys the popups below the menu as well. A second call for the same handle finds nothing and
// returns FALSE.
BOOL DestroyMenu(HMENU handle)
{
    std::vector<HMENU> popups;
    {
        ModelLock hold(model().lock);
        Menu* menu = menuLocked(handle);
        if (!menu)
            return FALSE;
        for (const MenuItem& item : menu->items)
            if (item.popup)
                popups.push_back(item.popup);
        menus().erase(handle);
        // Windows showing this menu lose it here, so none keeps a handle that is gone. Child
        // windows are passed over, as their `menu` field is not treated as a menu elsewhere
        // either.
        for (auto& [hwnd, window] : model().windows)
            if (window->menu == handle && !window->isChild())
                window->menu = nullptr;
        markChanged();
    }
    // The popups were collected first because the erasure took the items with it. Each recursive
    // call takes the lock itself, so this runs outside the block above.
    for (HMENU popup : popups)
        DestroyMenu(popup);
    return TRUE;
}

HMENU GetMenu(HWND hwnd)
{
    ModelLock hold(model().lock);
    Window* window = windowLocked(hwnd);
    return window && !window->isChild() ? window->menu : nullptr;
}

// Null both for a position out of range and for an item that is a plain command.
HMENU GetSubMenu(HMENU handle, int position)
{
    ModelLock hold(model().lock);
    Menu* menu = menuLocked(handle);
    if (!menu || position < 0 || position >= static_cast<int>(menu->items.size()))
        return nullptr;
    return menu->items[static_cast<size_t>(position)].popup;
}

// Separators count as items, as they do in the positions the other calls take. An unknown menu
// gives -1, an empty one 0.
int GetMenuItemCount(HMENU handle)
{
    ModelLock hold(model().lock);
    Menu* menu = menuLocked(handle);
    return menu ? static_cast<int>(menu->items.size()) : -1;
}

// Returns -1 as an unsigned value for an item that opens a popup, as well as for an unknown menu
// or position.
UINT GetMenuItemID(HMENU handle, int position)
{
    ModelLock hold(model().lock);
    Menu* menu = menuLocked(handle);
    if (!menu || position < 0 || position >= static_cast<int>(menu->items.size()))
        return static_cast<UINT>(-1);
    const MenuItem& item = menu->items[static_cast<size_t>(position)];
    return item.popup ? static_cast<UINT>(-1) : item.id;
}

namespace {

// By position it looks only in this menu. By id it searches depth first and the first match wins;
// popups and separators don't match by id. The pointer is good only while the lock is held and the
// menu is unchanged.
MenuItem* findItemLocked(HMENU handle, UINT item, UINT flags)
{
    Menu* menu = menuLocked(handle);
    if (!menu)
        return nullptr;
    if (flags & MF_BYPOSITION)
        return item < menu->items.size() ? &menu->items[item] : nullptr;
    for (MenuItem& entry : menu->items) {
        if (!entry.popup && !(entry.flags & MF_SEPARATOR) && entry.id == item)
            return &entry;
        if (entry.popup)
            if (MenuItem* inner = findItemLocked(entry.popup, item, flags))
                return inner;
    }
    return nullptr;
}

}

// Returns the old gray and disabled bits, or -1 when there is no such item. An item with a popup
// can be reached only with MF_BYPOSITION.
BOOL EnableMenuItem(HMENU handle, UINT item, UINT flags)
{
    ModelLock hold(model().lock);
    MenuItem* entry = findItemLocked(handle, item, flags);
    if (!entry)
        return -1;
    BOOL previous = static_cast<BOOL>(entry->flags & (MF_GRAYED | MF_DISABLED));
    // Both bits are cleared before the new ones are set, so flags without either of them enable
    // the item whichever bit it had.
    entry->flags = (entry->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    markChanged();
    return previous;
}

// Sets or clears the check mark on this item alone and returns the old state: 0, MF_CHECKED, or
// all bits set when the item isn't found.
DWORD CheckMenuItem(HMENU handle, UINT item, UINT flags)
{
    ModelLock hold(model().lock);
    MenuItem* entry = findItemLocked(handle, item, flags);
    if (!entry)
        return static_cast<DWORD>(-1);
    DWORD previous = entry->flags & MF_CHECKED;
    entry->flags = (entry->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    markChanged();
    return previous;
}

