// The box F1 brings up: what the window system's keys do everywhere, then
// what the program says its own window adds.
#include "platform/ui/controls.h"
#include "platform/ui/ui.h"

#include <mutex>
#include <string>

namespace ui {

namespace {

constexpr const char* KEYS_HELP_CAPTION = "Keys";

constexpr const char* WINDOW_SYSTEM_KEYS =
    "F10          the menu bar; Alt+letter opens a menu\n"
    "Alt+letter   the field or button with that underlined\n"
    "             letter (again: the next one with it)\n"
    "Tab          the next field or button (Shift+Tab: back)\n"
    "Enter        the default button, marked [> <]\n"
    "Space        presses the button, ticks the box\n"
    "Escape       cancels the dialog or closes the menu\n"
    "Arrows       move in a list and in a group of options\n"
    "F1           these keys";

struct ProgramKeys {
    std::mutex lock;
    std::string text;
};

ProgramKeys& programKeys()
{
    static auto* instance = new ProgramKeys;
    return *instance;
}

thread_local bool showing = false;

}

void showKeysHelp(HWND window)
{
    if (showing)
        return;
    std::string text = WINDOW_SYSTEM_KEYS;
    {
        ProgramKeys& keys = programKeys();
        std::lock_guard<std::mutex> hold(keys.lock);
        if (!keys.text.empty())
            text += "\n\n" + keys.text;
    }
    // Owned by the window the key was pressed in, which is the one enabled.
    HWND owner = window;
    while (owner && (GetWindowLong(owner, GWL_STYLE) & WS_CHILD))
        owner = GetParent(owner);
    showing = true;
    MessageBox(owner, text.c_str(), KEYS_HELP_CAPTION, MB_OK);
    showing = false;
}

}

void SetKeysHelp(LPCSTR programKeys)
{
    ui::ProgramKeys& keys = ui::programKeys();
    std::lock_guard<std::mutex> hold(keys.lock);
    keys.text = programKeys ? programKeys : "";
}
