// The status bar: a row of panes along the bottom (or, with CCS_TOP, the
// top) of its parent, which it fits itself to whenever it gets WM_SIZE. A
// pane's text is copied when it is set, so the caller may reuse its buffer.
#include "platform/ui/controls.h"
#include "platform/ui/ui.h"

#include <algorithm>

namespace ui {

namespace {

// Keeps the panes of a status bar in a StatusData attached to the window, and answers the messages
// that set, read and lay them out. WM_CREATE attaches that data before the other messages need it;
// a pane message that finds none returns 0 or FALSE. Handlers change the data under the model's
// lock and call markChanged(), and describe() turns it into the view that gets shown. Placement is
// separate: fit() works from the parent's client area and leaves the panes alone.
constexpr int STATUS_MAXIMUM_PARTS = 256;
constexpr int STATUS_SIMPLE_PART = 255;

struct StatusData final : ControlData {
    // Never empty: it starts with one pane and SB_SETPARTS refuses a count below 1, so front() is
    // valid in describe().
    std::vector<StatusPartView> parts{StatusPartView{}};
    bool simple = false;
    StatusPartView simplePart;

    void describe(ControlView& view) const override
    {
        // Simple mode swaps in the single simple pane for the view only; the ordinary panes keep
        // their texts and return when the mode ends.
        view.parts = simple ? std::vector<StatusPartView>{simplePart} : parts;
        view.text = view.parts.front().text;
    }
};

void fit(HWND hwnd)
{
    HWND parent = nullptr;
    bool top = false;
    {
        ModelLock hold(model().lock);
        Window* window = windowLocked(hwnd);
        if (!window)
            return;
        parent = window->parent;
        // CCS_BOTTOM (3) includes the bit of CCS_TOP (1), so the masked value is compared; testing
        // the bit alone would take a bottom bar for a top one.
        top = (window->style & CCS_BOTTOM) == CCS_TOP;
    }
    RECT client{};
    if (!GetClientRect(parent, &client))
        return;
    // A parent lower than the bar would give a negative y; the bar then stays at 0.
    int y = top ? 0 : std::max(0, static_cast<int>(client.bottom) - STATUS_BAR_HEIGHT);
    MoveWindow(hwnd, 0, y, client.right, STATUS_BAR_HEIGHT, TRUE);
}

}

LRESULT statusBarProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        {
            ModelLock hold(model().lock);
            Window* window = windowLocked(hwnd);
            auto data = std::make_unique<StatusData>();
            data->parts.front().text = window->text;
            window->control = std::move(data);
        }
        // Runs after the block above has released the lock, since fit() takes it itself.
        fit(hwnd);
        return 0;
    }
    case WM_SIZE:
        fit(hwnd);
        return 0;
    case SB_SETTEXT:
    case WM_SETTEXT: {
        // The low byte of wParam picks the pane and the next byte holds its drawing flags: 0x0201
        // means pane 1 with SBT_POPOUT. WM_SETTEXT means pane 0 with no flags, so it also clears
        // that pane's earlier ones.
        int part = message == WM_SETTEXT ? 0 : static_cast<int>(wParam & 0xFF);
        WPARAM flags = message == WM_SETTEXT ? 0 : wParam & 0xFF00;
        std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        {
            ModelLock hold(model().lock);
            StatusData* data = controlDataLocked<StatusData>(hwnd);
            if (!data)
                return FALSE;
            StatusPartView* target = nullptr;
            // Index 255 is tested before the range, so the simple pane can be set whether or not
            // simple mode is on.
            if (part == STATUS_SIMPLE_PART)
                target = &data->simplePart;
            else if (part < static_cast<int>(data->parts.size()))
                target = &data->parts[static_cast<size_t>(part)];
            if (!target)
                return FALSE;
            target->text = text;
            target->popOut = (flags & SBT_POPOUT) != 0;
            target->noBorders = (flags & SBT_NOBORDERS) != 0;
            // Pane 0 doubles as the window's text, so both copies must change together.
            if (part == 0)
                windowLocked(hwnd)->text = text;
            markChanged();
        }
        // Called with the lock released, on the local copy of the text, which a later change to
        // the pane cannot touch.
        notifyStatusText(hwnd, part, text.c_str());
        return TRUE;
    }
    case SB_GETTEXT:
    case SB_GETTEXTLENGTH:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        bool partMessage = message == SB_GETTEXT || message == SB_GETTEXTLENGTH;
        int part = partMessage ? static_cast<int>(wParam & 0xFF) : 0;
        ModelLock hold(model().lock);
        StatusData* data = controlDataLocked<StatusData>(hwnd);
        if (!data)
            return 0;
        const StatusPartView* source = part == STATUS_SIMPLE_PART ? &data->simplePart
                                       : part < static_cast<int>(data->parts.size()) ? &data->parts[static_cast<size_t>(part)]
                                                                                     : nullptr;
        if (!source)
            return 0;
        // The length must fit the low word of the result: 70000 bytes are reported as 65535, where
        // a bare cast would wrap to 4464.
        auto length = static_cast<WORD>(std::min<size_t>(source->text.size(), 0xFFFF));
        WORD flags = static_cast<WORD>((source->popOut ? SBT_POPOUT : 0) | (source->noBorders ? SBT_NOBORDERS : 0));
        switch (message) {
        case SB_GETTEXT:
            if (lParam)
                copyText(source->text, source->text.size() + 1, lParam);
            return MAKELONG(length, flags);
        case SB_GETTEXTLENGTH:
            return MAKELONG(length, flags);
        case WM_GETTEXT:
            return copyText(source->text, wParam, lParam);
        default:
            return length;
        }
    }
    case SB_SETPARTS: {
        int count = static_cast<int>(wParam);
        if (count <= 0 || count > STATUS_MAXIMUM_PARTS || !lParam)
            return FALSE;
        const int* rights = reinterpret_cast<const int*>(lParam);
        ModelLock hold(model().lock);
        StatusData* data = controlDataLocked<StatusData>(hwnd);
        if (!data)
            return FALSE;
        // Panes that remain keep their text and flags, and only their right edges are replaced.
        // Going from 3 panes to 2 discards the third one's text; added panes start empty.
        data->parts.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            data->parts[static_cast<size_t>(i)].right = rights[i];
        markChanged();
        return TRUE;
    }
    case SB_GETPARTS: {
        ModelLock hold(model().lock);
        StatusData* data = controlDataLocked<StatusData>(hwnd);
        if (!data)
            return 0;
        int count = static_cast<int>(data->parts.size());
        int* out = reinterpret_cast<int*>(lParam);
        // Writes no more edges than the caller has room for, yet returns the full count: with 4
        // panes and wParam 2, two are written and 4 is returned. A null lParam just asks for the
        // count.
        for (int i = 0; out && i < std::min(count, static_cast<int>(wParam)); ++i)
            out[i] = data->parts[static_cast<size_t>(i)].right;
        return count;
    }
    case SB_SIMPLE: {
        ModelLock hold(model().lock);
        if (StatusData* data = controlDataLocked<StatusData>(hwnd)) {
            data->simple = wParam != 0;
            markChanged();
        }
        return 0;
    }
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}
