// Statics: text (whose '&' marks the mnemonic that moves the focus on to the
// next control), icons and bitmaps. A static takes neither focus nor pointer.
#include "platform/ui/controls.h"
#include "platform/ui/ui.h"

namespace ui {

namespace {

// Keeps the handle for the program to read back, and beside it the name and picture rows that
// describe hands to the view, so describing needs no lookup by handle.
struct StaticData final : ControlData {
    HANDLE image = nullptr;
    std::string imageName;
    std::vector<std::string> picture;

    void describe(ControlView& view) const override
    {
        view.imageName = imageName;
        view.picture = picture;
    }
};

// Replaces the image and returns the previous handle, which is not freed here. A null image clears
// the name and the picture as well.
HANDLE setImage(HWND hwnd, HANDLE image)
{
    std::string name;
    std::vector<std::string> rows;
    // The picture is looked up before the lock is taken, so the lock covers just the exchange of
    // the fields.
    if (image)
        imagePicture(image, &name, &rows);
    ModelLock hold(model().lock);
    StaticData* data = controlDataLocked<StaticData>(hwnd);
    if (!data)
        return nullptr;
    HANDLE previous = data->image;
    data->image = image;
    data->imageName = name;
    data->picture = rows;
    markChanged();
    return previous;
}

}

LRESULT staticProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        DWORD type = 0;
        std::string text;
        HINSTANCE instance = nullptr;
        {
            ModelLock hold(model().lock);
            Window* window = windowLocked(hwnd);
            type = window->style & SS_TYPEMASK;
            window->kind = type == SS_BITMAP ? ControlKind::Bitmap : type == SS_ICON ? ControlKind::Icon : ControlKind::Static;
            // The data must be in place before setImage runs below, as it returns without storing
            // anything when it finds none.
            window->control = std::make_unique<StaticData>();
            // Text and instance are copied out because the resource is loaded after the lock has
            // ended.
            text = window->text;
            instance = window->instance;
        }
        // An image static names its picture resource in its text.
        if (type == SS_BITMAP && !text.empty())
            setImage(hwnd, LoadBitmap(instance ? instance : GetModuleHandle(nullptr), text.c_str()));
        if (type == SS_ICON && !text.empty())
            setImage(hwnd, LoadIcon(instance ? instance : GetModuleHandle(nullptr), text.c_str()));
        return 0;
    }
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case STM_SETIMAGE:
        // The handle is in lParam here but in wParam for STM_SETICON. The image type in wParam is
        // not looked at.
        return reinterpret_cast<LRESULT>(setImage(hwnd, reinterpret_cast<HANDLE>(lParam)));
    case STM_SETICON:
        return reinterpret_cast<LRESULT>(setImage(hwnd, reinterpret_cast<HANDLE>(wParam)));
    case STM_GETIMAGE:
    case STM_GETICON: {
        ModelLock hold(model().lock);
        StaticData* data = controlDataLocked<StaticData>(hwnd);
        return data ? reinterpret_cast<LRESULT>(data->image) : 0;
    }
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}
