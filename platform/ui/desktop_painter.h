#pragma once
// The desktop front-end's painter: draws one top-level window of a snapshot
// with Cairo and Pango, in the classic look (light grey faces, 3-D frames,
// the default button's thick border, dotted focus rectangles, underlined
// access letters, disabled text embossed, the status bar's sunken parts). It
// knows no toolkit, so it paints onto a window's surface and onto an image
// in memory alike, and sets its own font options, so the same snapshot gives
// the same pixels in both.
//
// What it draws is also recorded as a list of operations, which tests read
// instead of pixels: the list does not drift with library versions.
//
// Geometry: a model unit is PIXELS_PER_UNIT pixels both ways, so a character
// cell is 8 by 16 pixels. The surface shows the window below its caption
// (the desktop draws the caption): its origin is contentOrigin().
#include "platform/ui/frontend.h"

#include <cairo.h>

#include <string>
#include <vector>

namespace desktop {

constexpr int PIXELS_PER_UNIT = 2;

enum class Op {
    Fill,           // a plain area in `colour`
    RaisedFrame,    // a 3-D edge standing out (buttons, status bar pop-outs)
    SunkenFrame,    // a 3-D edge sunk in (fields, lists, status parts)
    EtchedFrame,    // a group box's line
    DefaultBorder,  // the black edge of the button Enter presses
    FocusRect,      // dotted
    Text,
    EmbossedText,   // a disabled text: white below right, grey on top
    AccessUnderline,  // under the character of an '&' mnemonic; `text` is that character
    Selection,      // selected text or item, highlighted
    Caret,
    CheckMark,
    RadioDot,
    ScrollBar,      // a scroll bar's trough, the whole bar
    ScrollArrow,    // one of its arrow buttons; `text` is "up", "down", "left" or "right", `colour` grey when it cannot scroll
    ScrollThumb,    // the thumb, when there is anything to scroll
    Picture,
    StatusPart,     // one part of a status bar; `text` is its text
};

const char* opName(Op op);

struct PaintOp {
    Op op = Op::Fill;
    int x = 0, y = 0, width = 0, height = 0;  // pixels on the surface
    std::string text;
    HWND control = nullptr;  // the control drawn, or the window itself
    COLORREF colour = 0;
    std::string face;  // a text's font family
};

// The installed family that stands in for a face a template or a program names.
const char* installedFace(const std::string& named, bool fixedPitch);

// The top left of what the surface shows, in model units on the screen.
POINT contentOrigin(const WindowView& window);
// The surface's size in pixels.
int surfaceWidth(const WindowView& window);
int surfaceHeight(const WindowView& window);

// Paints `window` of `snapshot` onto `cr` (whose origin is the surface's top
// left), with the open menu's popups when they belong to this window, and
// appends what it drew to *ops when ops is not null. The focused field's
// caret shows only when `caretShown` (the blink's phase, which is the
// front-end's and no part of the snapshot).
void paintWindow(cairo_t* cr, const Snapshot& snapshot, const WindowView& window, std::vector<PaintOp>* ops,
                 bool caretShown = true);

struct PaintOptions {
    // Device pixels to a pixel of the surface's geometry: what a HiDPI screen
    // shows at a desktop scale of 2 is this painting at scale 2, drawn sharp.
    int scale = 1;
    bool caretShown = true;
};

// The same onto a new image surface of the window's size times the scale;
// the caller destroys it.
cairo_surface_t* paintOffscreen(const Snapshot& snapshot, const WindowView& window, std::vector<PaintOp>* ops,
                                const PaintOptions& options = {});

}
