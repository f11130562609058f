#pragma once
// Resources: dialog templates, menus, icons and bitmaps, written as a small
// resource script (a .rc text file) that the build checks and compiles into
// the program (rowcaster_add_resources in platform/ui/CMakeLists.txt).
//
// The script, one statement after another; "//" starts a comment, commas
// between values are optional, names are words or quoted strings and match
// regardless of case, numbers are decimal or 0x hex and may be negative:
//
//   DIALOG name x y width height          position and client size in dialog units
//     STYLE WS_POPUP | WS_CAPTION | ...   constant names or numbers joined by '|'
//     EXSTYLE ...                         (optional)
//     CAPTION "text"                      (optional)
//     FONT points "face"                  (optional)
//     MENU name                           (optional) the menu bar
//     CLASS name                          (optional) a registered class drives it
//   BEGIN
//     CONTROL "text" id class style x y width height [exstyle]
//     ...                                 every control is WS_CHILD | WS_VISIBLE
//   END                                   unless its style says NOT WS_VISIBLE
//
//   MENU name
//   BEGIN
//     POPUP "&File"
//     BEGIN
//       MENUITEM "&Save" 40005 [GRAYED | INACTIVE | CHECKED]
//       MENUITEM SEPARATOR
//     END
//   END
//
//   ICON name    BEGIN "row of characters" ... END     a picture drawn in characters
//   BITMAP name  BEGIN "row of characters" ... END
//
// Text strings take \" \\ \n \r \t escapes. A style may remove a bit with
// NOT, as in "NOT WS_VISIBLE".
#include "platform/ui/ui_types.h"

#include <string>
#include <vector>

namespace ui {

struct ControlTemplate {
    std::string text;
    int id = 0;
    std::string className;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
    std::string name;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    std::string menu;
    std::string className;
    std::string fontFace;
    int fontPoints = 0;
    std::vector<ControlTemplate> controls;
};

struct MenuTemplateItem {
    std::string text;
    UINT id = 0;
    UINT flags = 0;  // MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED
    std::vector<MenuTemplateItem> items;
};

struct MenuTemplate {
    std::string name;
    std::vector<MenuTemplateItem> items;
};

struct PictureTemplate {
    std::string name;
    bool icon = false;
    std::vector<std::string> rows;
};

struct ResourceSet {
    std::vector<DialogTemplate> dialogs;
    std::vector<MenuTemplate> menus;
    std::vector<PictureTemplate> pictures;
};

// How deep popups may nest in a menu script; real menus use two or three
// levels, and the parser and every walk over a menu recurse once a level.
constexpr int MAX_MENU_DEPTH = 32;

// Parses a script; on failure `error` says where ("line 12: ...").
bool parseResourceScript(const std::string& text, ResourceSet* out, std::string* error);

// Adds a compiled-in script to the process's resources. Names must not repeat.
// `origin` names the script in messages.
bool registerResourceScript(const char* origin, const char* text);

// Lookups by name regardless of case; an integer resource name n is "#n".
const DialogTemplate* findDialogTemplate(LPCSTR name);
const MenuTemplate* findMenuTemplate(LPCSTR name);
const PictureTemplate* findPicture(LPCSTR name, bool icon);

// A resource name as text.
std::string resourceName(LPCSTR name);

}
