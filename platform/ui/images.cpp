// Icons and bitmaps: handles to pictures drawn in characters, from the
// resources or, for the stock icons of message boxes, built in.
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

#include <mutex>
#include <unordered_map>

namespace ui {

namespace {

// A picture as the table keeps it: a name and its rows of text, which imagePicture hands out as
// copies.
struct Image {
    std::string name;
    std::vector<std::string> rows;
};

// The lock guards both maps and `next`. `loaded` finds the handle for a key and `images` the
// picture for a handle, so the two are filled together.
struct ImageTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, Image> images;
    std::unordered_map<std::string, uintptr_t> loaded;  // one handle per resource, as resources are shared
    uintptr_t next = 0x50000;
};

ImageTable& table()
{
    // Allocated once and not deleted, so the table can still be used while other static objects
    // are being destroyed at exit.
    static auto* instance = new ImageTable;
    return *instance;
}

// The first call for a key stores the picture; later calls ignore `image` and return the same
// handle. The first key gets 0x50000, a second key 0x50004, and asking for the first again gives
// 0x50000.
HANDLE load(const std::string& key, const Image& image)
{
    ImageTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.loaded.find(key);
    if (it != t.loaded.end())
        return reinterpret_cast<HANDLE>(it->second);
    uintptr_t handle = t.next;
    t.next += 4;
    t.images[handle] = image;
    t.loaded[key] = handle;
    return reinterpret_cast<HANDLE>(handle);
}

bool stockIcon(LPCSTR name, Image* image)
{
    if (!IS_INTRESOURCE(name))
        return false;
    switch (reinterpret_cast<uintptr_t>(name)) {
    case IDI_HAND_ID:
        *image = Image{"error", {"(X)"}};
        return true;
    case IDI_QUESTION_ID:
        *image = Image{"question", {"(?)"}};
        return true;
    case IDI_EXCLAMATION_ID:
        *image = Image{"warning", {"/!\\"}};
        return true;
    case IDI_ASTERISK_ID:
        *image = Image{"information", {"(i)"}};
        return true;
    case IDI_APPLICATION_ID:
        *image = Image{"application", {"[=]"}};
        return true;
    default:
        return false;
    }
}

HANDLE loadPicture(HINSTANCE instance, LPCSTR name, bool icon)
{
    Image image;
    // Stock icons are tried only without an instance. An id that is not a stock one falls through
    // to the resources.
    if (icon && !instance && stockIcon(name, &image))
        return load("stock:" + image.name, image);
    const PictureTemplate* picture = findPicture(name, icon);
    if (!picture)
        return nullptr;
    // The prefix keeps an icon and a bitmap of the same name apart, and both apart from the stock
    // icons.
    std::string key = (icon ? "icon:" : "bitmap:") + picture->name;
    return load(key, Image{picture->name, picture->rows});
}

}

// Copies the picture out under the lock. For an unknown handle it returns false and leaves both
// outputs as they were.
bool imagePicture(HANDLE handle, std::string* name, std::vector<std::string>* rows)
{
    ImageTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.images.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.images.end())
        return false;
    *name = it->second.name;
    *rows = it->second.rows;
    return true;
}

}

using namespace ui;

HICON LoadIcon(HINSTANCE instance, LPCSTR name)
{
    return static_cast<HICON>(loadPicture(instance, name, true));
}

HBITMAP LoadBitmap(HINSTANCE instance, LPCSTR name)
{
    return static_cast<HBITMAP>(loadPicture(instance, name, false));
}

// Table handles run from 0x50000 in steps of 4, so 0x50001 can't collide with one, and
// imagePicture finds no picture for it.
HCURSOR LoadCursor(HINSTANCE, LPCSTR)
{
    // The pointer's look is the front-end's; programs only need a handle.
    return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x50001));
}
