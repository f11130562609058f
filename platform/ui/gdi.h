#pragma once
// Inside the window system: fonts, brushes and device contexts as plain
// objects. Nothing is drawn; a front-end reads the colours and fonts they hold.
#include "platform/ui/ui_types.h"

#include <string>

namespace ui {

// The screen's pixels per logical inch, as the programs scale font heights by it.
constexpr int SCREEN_PIXELS_PER_INCH = 96;

struct FontInfo {
    std::string face;
    int height = 0;
    int weight = 0;
    bool fixedPitch = false;
};

// False when the handle is no live brush or font.
bool brushColour(HBRUSH brush, COLORREF* colour);
bool fontInfo(HFONT font, FontInfo* info);

// A device context for one WM_CTLCOLOR... question, with the given defaults.
HDC createColourContext(COLORREF text, COLORREF background);
void contextColours(HDC dc, COLORREF* text, COLORREF* background);
void deleteContext(HDC dc);

}
