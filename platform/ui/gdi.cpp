// GDI as plain objects: fonts keep their description, brushes their colour,
// device contexts the colours a WM_CTLCOLOR... handler sets.
#include "platform/ui/gdi.h"
#include "platform/ui/ui.h"

#include <mutex>
#include <unordered_map>

namespace ui {

namespace {

// Keeps brushes, fonts and device contexts as entries in one map, keyed by the number that callers
// hold as a handle. The creating functions add an entry, the reading and setting ones look it up
// and check its kind, and the deleting ones erase it. One mutex guards the map. The helpers ending
// in Locked expect it to be held already, and since it is not recursive, a function that holds it
// must not call one that takes it, such as GetStockObject or CreateSolidBrush.
struct GdiObject {
    enum Kind { Brush, Font, Context } kind = Brush;
    bool stock = false;
    COLORREF colour = 0;
    FontInfo font;
    COLORREF text = 0;
    COLORREF background = 0;
};

struct GdiTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, GdiObject> objects;
    // The first handle for created objects. It lies above the stock handles, which are 0x30000
    // plus a small stock id, so the two ranges stay apart.
    uintptr_t next = 0x40000;
};

GdiTable& table()
{
    // Built once, on first use, and not freed, so handles can still be looked up while other
    // static objects are destroyed at exit.
    static auto* instance = [] {
        auto* t = new GdiTable;
        // Stock objects have fixed handles and are never deleted.
        const COLORREF brushes[] = {RGB(255, 255, 255), LIGHT_GREY, RGB(128, 128, 128), RGB(64, 64, 64),
                                    RGB(0, 0, 0), CLR_INVALID};
        // The array is indexed by the stock brush id, so its order must follow the ids from
        // WHITE_BRUSH to NULL_BRUSH. The null brush holds CLR_INVALID as its colour.
        for (int i = 0; i <= NULL_BRUSH; ++i) {
            GdiObject brush;
            brush.stock = true;
            brush.colour = brushes[i];
            t->objects[0x30000 + static_cast<uintptr_t>(i)] = brush;
        }
        const int fonts[] = {ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEFAULT_GUI_FONT};
        for (int id : fonts) {
            GdiObject font;
            font.kind = GdiObject::Font;
            font.stock = true;
            font.font.face = id == ANSI_FIXED_FONT ? "Courier" : "MS Sans Serif";
            font.font.height = -11;
            font.font.weight = FW_NORMAL;
            font.font.fixedPitch = id == ANSI_FIXED_FONT;
            t->objects[0x30000 + static_cast<uintptr_t>(id)] = font;
        }
        return t;
    }();
    return *instance;
}

// The pointer refers to the entry inside the map. Adding other objects does not move it, but
// erasing it does end it, so use it only while the lock is held.
GdiObject* findLocked(HGDIOBJ handle)
{
    auto it = table().objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table().objects.end() ? nullptr : &it->second;
}

// Handles go up in steps of four, 0x40000, then 0x40004, and are not given out again after a
// delete, so a stale handle finds nothing instead of a newer object.
HGDIOBJ addLocked(const GdiObject& object)
{
    uintptr_t handle = table().next;
    table().next += 4;
    table().objects[handle] = object;
    return reinterpret_cast<HGDIOBJ>(handle);
}

// The colours of the classic light grey desktop.
COLORREF systemColour(int index)
{
    switch (index) {
    case COLOR_WINDOW:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
        return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
        return RGB(0, 0, 128);
    case COLOR_HIGHLIGHTTEXT:
        return RGB(255, 255, 255);
    case COLOR_BTNFACE:
        return LIGHT_GREY;
    case COLOR_GRAYTEXT:
        return RGB(128, 128, 128);
    default:
        return LIGHT_GREY;
    }
}

}

bool brushColour(HBRUSH brush, COLORREF* colour)
{
    std::lock_guard<std::mutex> hold(table().lock);
    GdiObject* object = findLocked(brush);
    if (!object || object->kind != GdiObject::Brush)
        return false;
    *colour = object->colour;
    return true;
}

bool fontInfo(HFONT font, FontInfo* info)
{
    std::lock_guard<std::mutex> hold(table().lock);
    GdiObject* object = findLocked(font);
    if (!object || object->kind != GdiObject::Font)
        return false;
    *info = object->font;
    return true;
}

HDC createColourContext(COLORREF text, COLORREF background)
{
    std::lock_guard<std::mutex> hold(table().lock);
    GdiObject context;
    context.kind = GdiObject::Context;
    context.text = text;
    context.background = background;
    return static_cast<HDC>(addLocked(context));
}

// On an unknown handle or one of another kind both outputs stay untouched, so the caller should
// set them beforehand.
void contextColours(HDC dc, COLORREF* text, COLORREF* background)
{
    std::lock_guard<std::mutex> hold(table().lock);
    GdiObject* object = findLocked(dc);
    if (!object || object->kind != GdiObject::Context)
        return;
    *text = object->text;
    *background = object->background;
}

void deleteContext(HDC dc)
{
    std::lock_guard<std::mutex> hold(table().lock);
    table().objects.erase(reinterpret_cast<uintptr_t>(dc));
}

}

using namespace ui;

HFONT CreateFont(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                 DWORD pitchAndFamily, LPCSTR face)
{
    std::lock_guard<std::mutex> hold(table().lock);
    GdiObject font;
    font.kind = GdiObject::Font;
    font.font.face = face ? face : "";
    font.font.height = height;
    // A weight of zero means "don't care" and is stored as FW_NORMAL, so readers of FontInfo get a
    // usable weight.
    font.font.weight = weight ? weight : FW_NORMAL;
    // The pitch is in the two lowest bits; the family bits above them are masked off before
    // comparing.
    font.font.fixedPitch = (pitchAndFamily & 0x03) == FIXED_PITCH;
    return static_cast<HFONT>(addLocked(font));
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    std::lock_guard<std::mutex> hold(table().lock);
    // The kind is left at its default, which is Brush.
    GdiObject brush;
    brush.colour = colour;
    return static_cast<HBRUSH>(addLocked(brush));
}

HGDIOBJ GetStockObject(int object)
{
    std::lock_guard<std::mutex> hold(table().lock);
    auto handle = reinterpret_cast<HGDIOBJ>(0x30000 + static_cast<uintptr_t>(object));
    return object >= 0 && findLocked(handle) ? handle : nullptr;
}

// Contexts are refused here, as they end through deleteContext. Deleting a stock object reports
// success but leaves it in the table.
BOOL DeleteObject(HGDIOBJ handle)
{
    std::lock_guard<std::mutex> hold(table().lock);
    GdiObject* object = findLocked(handle);
    if (!object || object->kind == GdiObject::Context)
        return FALSE;
    if (!object->stock)
        table().objects.erase(reinterpret_cast<uintptr_t>(handle));
    return TRUE;
}

HDC GetDC(HWND)
{
    // No lock is held here, because createColourContext takes it.
    return createColourContext(systemColour(COLOR_WINDOWTEXT), systemColour(COLOR_WINDOW));
}

int ReleaseDC(HWND, HDC dc)
{
    deleteContext(dc);
    return 1;
}

int GetDeviceCaps(HDC, int index)
{
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return SCREEN_PIXELS_PER_INCH;
    case HORZRES:
        return 640;
    case VERTRES:
        return 480;
    case BITSPIXEL:
        return 24;
    default:
        return 0;
    }
}

// Returns the colour it replaces, so a caller can restore it later. CLR_INVALID means the handle
// is no live context.
COLORREF SetBkColor(HDC dc, COLORREF colour)
{
    std::lock_guard<std::mutex> hold(table().lock);
    GdiObject* context = findLocked(dc);
    if (!context || context->kind != GdiObject::Context)
        return CLR_INVALID;
    COLORREF previous = context->background;
    context->background = colour;
    return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF colour)
{
    std::lock_guard<std::mutex> hold(table().lock);
    GdiObject* context = findLocked(dc);
    if (!context || context->kind != GdiObject::Context)
        return CLR_INVALID;
    COLORREF previous = context->text;
    context->text = colour;
    return previous;
}

DWORD GetSysColor(int index)
{
    return systemColour(index);
}

HBRUSH GetSysColorBrush(int index)
{
    // The system colours that match stock brushes share them; others get a
    // brush made once and kept.
    COLORREF colour = systemColour(index);
    if (colour == RGB(255, 255, 255))
        return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    if (colour == LIGHT_GREY)
        return static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    if (colour == RGB(128, 128, 128))
        return static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    if (colour == RGB(0, 0, 0))
        return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // Only the highlight colour gets this far. A new colour in systemColour needs a branch of its
    // own here, or it would be given the highlight brush.
    static HBRUSH highlight = CreateSolidBrush(RGB(0, 0, 128));
    return highlight;
}

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    // The product is formed in 64 bits, as two ints can overflow 32. Half the divisor is then
    // added away from zero, so the truncating division rounds to nearest: 5 * 96 / 72 gives (480 +
    // 36) / 72 = 7, and -5 gives -7.
    long long product = static_cast<long long>(number) * numerator;
    long long half = (denominator < 0 ? -denominator : denominator) / 2;
    long long result = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(result);
}
