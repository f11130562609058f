// Message boxes: a modal dialog made on the spot from the layer's own
// controls, with an icon, the text and a row of buttons. Enter presses the
// focused (at first the default) button; Escape and the close box answer
// Cancel where there is one and OK in a box with only OK, and do nothing in a
// box without either.
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"
#include "platform/ui/utf8.h"

#include <algorithm>

namespace ui {

namespace {

// Lines longer than this are broken at spaces.
constexpr int MESSAGE_BOX_TEXT_COLUMNS = 60;
// Button and margin sizes are multiples of the cell width, so the whole box stays on the same grid
// as its text.
constexpr int MESSAGE_BOX_BUTTON_WIDTH = 10 * CELL_WIDTH;
constexpr int MESSAGE_BOX_BUTTON_HEIGHT = 14;
constexpr int MESSAGE_BOX_MARGIN = 2 * CELL_WIDTH;
// The ids of the text and the icon must stay clear of the button ids, because `boxProcedure`
// recognises an answer by comparing command ids with the button list.
constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;
constexpr int MESSAGE_BOX_ICON_ID = 0xFFFE;

// `id` is at once the control id, the command id and the value `MessageBox` returns. `text` points
// at a string literal, so nothing has to be freed.
struct Button {
    int id;
    const char* text;
};

// Buttons come in the order they are shown, left to right, which is also the order the
// default-button number counts in. A type not listed gets a lone OK.
std::vector<Button> buttonsFor(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
        return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default:
        return {{IDOK, "OK"}};
    }
}

// Null means no icon; `MessageBox` relies on that to decide whether to leave room for one.
LPCSTR iconFor(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return IDI_HAND;
    case MB_ICONQUESTION:
        return IDI_QUESTION;
    case MB_ICONWARNING:
        return IDI_EXCLAMATION;
    case MB_ICONINFORMATION:
        return IDI_ASTERISK;
    default:
        return nullptr;
    }
}

// Lives on the stack of `MessageBox`, which stays there until the modal loop ends, so the dialog
// may keep a bare pointer to it.
struct BoxState {
    UINT type = 0;
    std::vector<Button> buttons;
    int defaultIndex = 0;
};

INT_PTR boxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<BoxState*>(lParam);
        // Stored before anything else, since the WM_COMMAND case reads the state back from this
        // slot.
        SetWindowLongPtr(box, DWLP_USER, lParam);
        if (LPCSTR icon = iconFor(state->type))
            SendDlgItemMessage(box, MESSAGE_BOX_ICON_ID, STM_SETICON, reinterpret_cast<WPARAM>(LoadIcon(nullptr, icon)), 0);
        SetFocus(GetDlgItem(box, state->buttons[static_cast<size_t>(state->defaultIndex)].id));
        // FALSE tells the dialog code that the focus has been set here and must not be moved to
        // the first control.
        return FALSE;
    }
    case WM_COMMAND: {
        auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtr(box, DWLP_USER));
        int id = LOWORD(wParam);
        for (const Button& button : state->buttons)
            if (button.id == id) {
                EndDialog(box, id);
                return TRUE;
            }
        // Reached when Cancel was asked for but is not among the buttons. A plain OK box answers
        // IDOK; a Yes/No box falls through and stays open.
        if (id == IDCANCEL && (state->type & MB_TYPEMASK) == MB_OK)
            EndDialog(box, IDOK);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

}

}

using namespace ui;

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    BoxState state;
    state.type = type;
    state.buttons = buttonsFor(type);
    // The default button is a zero-based number in bits 8 to 11: MB_DEFBUTTON2 is 0x100 and gives
    // 1. MB_DEFBUTTON3 on a two-button box gives 2, which is out of range, so the first button is
    // used.
    int wanted = static_cast<int>((type & MB_DEFMASK) >> 8);
    state.defaultIndex = wanted < static_cast<int>(state.buttons.size()) ? wanted : 0;
    bool closable = (type & MB_TYPEMASK) == MB_OK || std::any_of(state.buttons.begin(), state.buttons.end(),
                                                                 [](const Button& b) { return b.id == IDCANCEL; });

    std::string message = text ? text : "";
    std::string title = caption ? caption : "Error";
    std::vector<std::string> lines = wrapText(message, MESSAGE_BOX_TEXT_COLUMNS);
    // Starts at 1 so that an empty message still leaves a text control one cell wide.
    int longest = 1;
    for (const std::string& line : lines)
        longest = std::max(longest, utf8::columns(line));
    bool icon = iconFor(type) != nullptr;
    int textX = MESSAGE_BOX_MARGIN + (icon ? 5 * CELL_WIDTH : 0);
    int textWidth = longest * CELL_WIDTH;
    int textHeight = static_cast<int>(lines.size()) * CELL_HEIGHT;
    int count = static_cast<int>(state.buttons.size());
    int gap = 2 * CELL_WIDTH;
    int rowWidth = count * MESSAGE_BOX_BUTTON_WIDTH + (count - 1) * gap;
    // The widest of text, button row and title wins. In cells, a Yes/No box with an icon and a
    // five-column text needs 7 + 5 + 2 = 14 for the text, but 22 + 4 = 26 for the buttons, so it
    // is 26 wide.
    int width = std::max({textX + textWidth + MESSAGE_BOX_MARGIN, rowWidth + 2 * MESSAGE_BOX_MARGIN,
                          (utf8::columns(title) + 8) * CELL_WIDTH});
    int textY = CELL_HEIGHT;
    int buttonsY = textY + textHeight + CELL_HEIGHT;

    DialogTemplate box;
    box.name = "message box";
    box.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | (closable ? WS_SYSMENU : 0);
    box.caption = title;
    box.cx = width;
    box.cy = buttonsY + 2 * CELL_HEIGHT;
    if (icon)
        box.controls.push_back(ControlTemplate{"", MESSAGE_BOX_ICON_ID, "Static", WS_CHILD | WS_VISIBLE | SS_ICON, 0,
                                               MESSAGE_BOX_MARGIN, textY, 3 * CELL_WIDTH, CELL_HEIGHT});
    // SS_NOPREFIX shows an '&' in the message as it is instead of taking it for a mnemonic.
    box.controls.push_back(ControlTemplate{message, MESSAGE_BOX_TEXT_ID, "Static",
                                           WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, textX, textY, textWidth,
                                           textHeight});
    // Centres the row: 26 cells of box and 22 of buttons put the first button at cell 2 and the
    // second at 2 + 10 + 2 = 14.
    int x = (width - rowWidth) / 2;
    for (int i = 0; i < count; ++i) {
        const Button& button = state.buttons[static_cast<size_t>(i)];
        // WS_GROUP on the first button alone makes the whole row one group for the arrow keys.
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                      (i == state.defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        box.controls.push_back(ControlTemplate{button.text, button.id, "Button", style, 0, x, buttonsY,
                                               MESSAGE_BOX_BUTTON_WIDTH, MESSAGE_BOX_BUTTON_HEIGHT});
        x += MESSAGE_BOX_BUTTON_WIDTH + gap;
    }

    HWND hwnd = createDialogFromTemplate(box, owner, boxProcedure, reinterpret_cast<LPARAM>(&state), true);
    // Nobody has been told of the box yet, so a failed creation needs no closing notice.
    if (!hwnd)
        return 0;
    BoxInfo info;
    info.box = hwnd;
    // Asked of the created window, because the owner it records can be the top-level window above
    // the one passed in.
    info.owner = GetWindow(hwnd, GW_OWNER);
    info.text = message;
    info.caption = title;
    info.style = type;
    for (const Button& button : state.buttons)
        info.buttons.push_back(button.id);
    info.defaultButton = state.buttons[static_cast<size_t>(state.defaultIndex)].id;
    {
        // The lock covers just this mark; it has to be released before the modal loop, whose
        // message handling takes it again.
        ModelLock hold(model().lock);
        if (Window* window = windowLocked(hwnd))
            window->dialog->messageBox = true;
    }
    INT_PTR answer = runModalDialog(hwnd, owner, [&] {
        if (type & MB_ICONMASK)
            MessageBeep(type & MB_ICONMASK);
        notifyBoxShown(info);
    });
    notifyBoxClosed(hwnd, static_cast<int>(answer));
    return static_cast<int>(answer);
}
