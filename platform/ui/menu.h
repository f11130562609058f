#pragma once
// Inside the window system: menu objects, the menu bar's layout and the loop
// that runs while a menu is open.
#include "platform/ui/model.h"

namespace ui {

// Pointer input for a window in menu mode travels as this message, posted to
// the menu's window, with the action in wParam and the screen point in lParam.
constexpr UINT MENU_POINTER_MESSAGE = 0x03A0;
// Closes the open menu: its window stopped being the active one.
constexpr UINT MENU_CANCEL_MESSAGE = 0x03A1;

// Closes the menu of any window but `keep`, the lock held.
void cancelMenuLocked(HWND keep);

// Runs the menu of `top` on the calling thread (which owns it) until an item
// is chosen or the menu is closed. `character` opens the popup with that
// mnemonic; `pointer` starts from a press at `at`; neither starts on the bar.
void runMenuLoop(HWND top, unsigned char character, bool pointer, POINT at);

struct ContextMenuItem {
    std::string text;  // '&' marks the mnemonic; empty for a separator
    UINT id = 0;
    bool enabled = true;
};
// Runs a context menu of `items` at the screen point `at` for `notify` (a
// control or a window, on the calling thread), which hears of the highlight
// as with a menu bar's; returns the chosen item's id, or 0 when it closed
// without a choice.
UINT runContextMenu(HWND notify, const std::vector<ContextMenuItem>& items, POINT at);

// Where a point falls on a window's menu bar; -1 off it. The lock held.
int menuBarItemAtLocked(const Window* top, POINT at);

// Fills the snapshot's menu bars and open popups; the lock held.
void describeMenuBarLocked(const Window* top, WindowView& view);
void describePopupsLocked(Snapshot& snapshot);

}
