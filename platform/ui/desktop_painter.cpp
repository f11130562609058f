// The classic look drawn with Cairo and Pango. Every drawing goes through
// one small set of primitives below, each of which records its operation, so
// the list tests read is exactly what was painted.
//
// Fonts: text inside fields, lists and combo boxes sits on the model's cell
// grid, in a monospaced face whose advance is one cell; labels, buttons and
// menus use a proportional face where it fits the rectangle, the monospaced
// one where it would not. The font options are fixed here (grey antialiasing,
// full hinting with hinted metrics, 96 dots per inch) rather than taken from
// the screen, so a window and its offscreen painting match pixel for pixel.
#include "platform/ui/desktop_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace desktop {

namespace {

// The classic system colours.
constexpr COLORREF FACE = RGB(192, 192, 192);
constexpr COLORREF HIGHLIGHT = RGB(255, 255, 255);
constexpr COLORREF SHADOW = RGB(128, 128, 128);
constexpr COLORREF DARK_SHADOW = RGB(0, 0, 0);
constexpr COLORREF FIELD = RGB(255, 255, 255);
constexpr COLORREF TEXT = RGB(0, 0, 0);
constexpr COLORREF GRAY_TEXT = RGB(128, 128, 128);
constexpr COLORREF SELECTION = RGB(0, 0, 128);
constexpr COLORREF SELECTED_TEXT = RGB(255, 255, 255);

// Sizes in pixels of the font faces: a monospaced advance of 8 pixels is one cell.
constexpr int MONOSPACE_PIXELS = 13;
constexpr int PROPORTIONAL_PIXELS = 12;
constexpr double RESOLUTION = 96.0;
constexpr int CELL_PIXELS_X = CELL_WIDTH * PIXELS_PER_UNIT;
constexpr int CELL_PIXELS_Y = CELL_HEIGHT * PIXELS_PER_UNIT;
constexpr int SCROLL_BAR_PIXELS = 2 * CELL_PIXELS_X;
constexpr int MIN_THUMB_PIXELS = 8;
constexpr int BOX_PIXELS = 13;  // a check box's square, a radio button's circle

// The faces the templates name, and what is installed in their place.
struct FaceMapping {
    const char* named;
    const char* installed;
};
constexpr FaceMapping FACES[] = {
    {"MS Sans Serif", "DejaVu Sans"},   {"MS Shell Dlg", "DejaVu Sans"}, {"Arial", "DejaVu Sans"},
    {"Helv", "DejaVu Sans"},            {"System", "DejaVu Sans"},       {"Courier", "DejaVu Sans Mono"},
    {"Courier New", "DejaVu Sans Mono"}, {"Fixedsys", "DejaVu Sans Mono"}, {"Times New Roman", "DejaVu Serif"},
};
constexpr const char* PROPORTIONAL_FACE = "DejaVu Sans";
constexpr const char* MONOSPACE_FACE = "DejaVu Sans Mono";

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    Box inset(int by) const { return Box{x + by, y + by, std::max(0, width - 2 * by), std::max(0, height - 2 * by)}; }
};

enum class Face { Proportional, Monospace };

enum class Align { Left, Centre, Right };

struct TextLayout {
    Align align = Align::Left;
    bool wrap = false;   // word-wrapped within the box's width
    bool middle = true;  // centred vertically (never above the box's top)
    bool plain = false;  // no '&' mnemonic
};

class Painter {
public:
    Painter(cairo_t* cr, const WindowView& window, std::vector<PaintOp>* ops)
        : cr(cr), window(window), origin(contentOrigin(window)), ops(ops)
    {
        context = pango_cairo_create_context(cr);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(context, RESOLUTION);
    }
    ~Painter() { g_object_unref(context); }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    Box place(const RECT& r) const
    {
        return Box{static_cast<int>(r.left - origin.x) * PIXELS_PER_UNIT, static_cast<int>(r.top - origin.y) * PIXELS_PER_UNIT,
                   static_cast<int>(r.right - r.left) * PIXELS_PER_UNIT, static_cast<int>(r.bottom - r.top) * PIXELS_PER_UNIT};
    }

    void fill(const Box& b, COLORREF colour, HWND control, Op op = Op::Fill)
    {
        colourOf(colour);
        cairo_rectangle(cr, b.x, b.y, b.width, b.height);
        cairo_fill(cr);
        record(op, b, "", control, colour);
    }

    // Two-pixel 3-D edges: raised has light above left, dark below right.
    void frame(const Box& b, Op op, HWND control)
    {
        bool raised = op == Op::RaisedFrame;
        edge(b, raised ? HIGHLIGHT : SHADOW, raised ? DARK_SHADOW : HIGHLIGHT);
        edge(b.inset(1), raised ? FACE : DARK_SHADOW, raised ? SHADOW : FACE);
        record(op, b, "", control, 0);
    }

    // The one-pixel edge of a status bar's part or a menu bar's open title.
    void thinFrame(const Box& b, Op op, HWND control)
    {
        bool raised = op == Op::RaisedFrame;
        edge(b, raised ? HIGHLIGHT : SHADOW, raised ? SHADOW : HIGHLIGHT);
        record(op, b, "", control, 0);
    }

    void etched(const Box& b, HWND control)
    {
        outline(b, SHADOW);
        outline(Box{b.x + 1, b.y + 1, b.width - 1, b.height - 1}, HIGHLIGHT);
        outline(Box{b.x, b.y, b.width - 1, b.height - 1}, SHADOW);
        record(Op::EtchedFrame, b, "", control, 0);
    }

    // A scroll bar's trough: the classic dither of white and the face.
    void trough(const Box& b, HWND control)
    {
        cairo_surface_t* dots = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2, 2);
        cairo_t* dc = cairo_create(dots);
        auto dot = [&](int x, int y, COLORREF c) {
            cairo_set_source_rgb(dc, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
            cairo_rectangle(dc, x, y, 1, 1);
            cairo_fill(dc);
        };
        dot(0, 0, HIGHLIGHT);
        dot(1, 0, FACE);
        dot(0, 1, FACE);
        dot(1, 1, HIGHLIGHT);
        cairo_destroy(dc);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(dots);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, b.x, b.y, b.width, b.height);
        cairo_fill(cr);
        cairo_pattern_destroy(pattern);
        cairo_surface_destroy(dots);
        record(Op::ScrollBar, b, "", control, FACE);
    }

    void outline(const Box& b, COLORREF colour)
    {
        if (b.width <= 0 || b.height <= 0)
            return;
        colourOf(colour);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.width - 1, b.height - 1);
        cairo_stroke(cr);
    }

    void defaultBorder(const Box& b, HWND control)
    {
        outline(b, DARK_SHADOW);
        record(Op::DefaultBorder, b, "", control, DARK_SHADOW);
    }

    void focusRect(const Box& b, HWND control)
    {
        if (b.width <= 2 || b.height <= 2)
            return;
        colourOf(TEXT);
        cairo_set_line_width(cr, 1);
        const double dash[] = {1, 1};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.width - 1, b.height - 1);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        record(Op::FocusRect, b, "", control, TEXT);
    }

    // A text with its '&' mnemonic (unless `plain`), fitted in `b`. It is set
    // in the control's proportional face where that fits the box (one line
    // within its width; wrapped, within its height), else in the grid's
    // monospaced face, whose cells are what the model measured the text in.
    // Returns where the text went.
    Box text(const Box& b, const std::string& raw, COLORREF colour, bool enabled, HWND control, TextLayout how = {})
    {
        int mnemonic = -1;
        std::string shown = how.plain ? raw : splitMnemonic(raw, &mnemonic);
        if (shown.empty())
            return Box{b.x, b.y, 0, 0};
        std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_layout_new(context), g_object_unref);
        pango_layout_set_text(layout.get(), shown.c_str(), -1);
        if (how.wrap) {
            pango_layout_set_width(layout.get(), std::max(1, b.width) * PANGO_SCALE);
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
            pango_layout_set_alignment(layout.get(), how.align == Align::Centre  ? PANGO_ALIGN_CENTER
                                                     : how.align == Align::Right ? PANGO_ALIGN_RIGHT
                                                                                 : PANGO_ALIGN_LEFT);
        }
        PangoRectangle logical{};
        auto fits = [&](Face face) {
            setFace(layout.get(), face);
            pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
            return how.wrap ? logical.height <= b.height : logical.width <= b.width;
        };
        Face face = gridFace ? Face::Monospace : Face::Proportional;
        if (!fits(face) && face == Face::Proportional) {
            face = Face::Monospace;
            fits(face);
        }
        int x = b.x;
        if (how.wrap)
            x = b.x + logical.x;
        else if (how.align == Align::Centre)
            x = b.x + (b.width - logical.width) / 2;
        else if (how.align == Align::Right)
            x = b.right() - logical.width;
        int y = how.middle ? b.y + std::max(0, (b.height - logical.height) / 2) : b.y;
        int layoutX = how.wrap ? b.x : x;  // a wrapped layout places its lines itself
        cairo_save(cr);
        cairo_rectangle(cr, b.x, b.y, b.width, b.height);
        cairo_clip(cr);
        PangoRectangle at{};
        if (mnemonic >= 0)
            pango_layout_index_to_pos(layout.get(), mnemonic, &at);
        int baseline = pango_layout_get_baseline(layout.get()) / PANGO_SCALE;
        auto draw = [&](int dx, COLORREF c) {
            colourOf(c);
            cairo_move_to(cr, layoutX + dx, y + dx);
            pango_cairo_show_layout(cr, layout.get());
            if (mnemonic >= 0) {
                // The lines are alike, so each one's baseline is as far below its top as the first one's.
                cairo_rectangle(cr, layoutX + dx + at.x / PANGO_SCALE, y + dx + at.y / PANGO_SCALE + baseline + 1,
                                std::max(1, at.width / PANGO_SCALE), 1);
                cairo_fill(cr);
            }
        };
        if (enabled) {
            draw(0, colour);
        } else {
            draw(1, HIGHLIGHT);
            draw(0, GRAY_TEXT);
        }
        cairo_restore(cr);
        Box drawn{x, y, logical.width, logical.height};
        const char* faceName = face == Face::Monospace ? MONOSPACE_FACE : family;
        record(enabled ? Op::Text : Op::EmbossedText, drawn, shown, control, enabled ? colour : GRAY_TEXT, faceName);
        if (mnemonic >= 0) {
            size_t from = static_cast<size_t>(mnemonic);
            Box under{layoutX + at.x / PANGO_SCALE, y + at.y / PANGO_SCALE + baseline + 1, std::max(1, at.width / PANGO_SCALE), 1};
            record(Op::AccessUnderline, under, shown.substr(from, utf8::nextBoundary(shown, from) - from), control, colour);
        }
        return drawn;
    }

    // The width of a one-line text in the control's face.
    int measure(const std::string& shown)
    {
        std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_layout_new(context), g_object_unref);
        setFace(layout.get(), gridFace ? Face::Monospace : Face::Proportional);
        pango_layout_set_text(layout.get(), shown.c_str(), -1);
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout.get(), &width, &height);
        return width;
    }

    // Text on the cell grid, one cell per character (two for a wide one, see
    // utf8.h), from the box's top left. ASCII is one run of the monospace
    // face; beyond it each character is placed in its own cells, since the
    // faces that fill in for it (CJK, emoji) have widths of their own.
    void cells(int x, int y, const std::string& shown, COLORREF colour, HWND control, int clipRight)
    {
        if (shown.empty())
            return;
        cairo_save(cr);
        cairo_rectangle(cr, x, y, std::max(0, clipRight - x), CELL_PIXELS_Y);
        cairo_clip(cr);
        colourOf(colour);
        int width = 0;
        if (std::all_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            width = cellText(x, y, shown);
        } else {
            for (const utf8::Placed& p : utf8::place(shown))
                cellText(x + p.column * CELL_PIXELS_X, y, p.shown);
            width = utf8::columns(shown) * CELL_PIXELS_X;
        }
        cairo_restore(cr);
        record(Op::Text, Box{x, y, std::min(width, clipRight - x), CELL_PIXELS_Y}, shown, control, colour, MONOSPACE_FACE);
    }

    // A run of the monospace face in the current colour; returns its width.
    int cellText(int x, int y, const std::string& text)
    {
        std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_layout_new(context), g_object_unref);
        setFace(layout.get(), Face::Monospace);
        pango_layout_set_text(layout.get(), text.c_str(), -1);
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout.get(), &width, &height);
        cairo_move_to(cr, x, y + (CELL_PIXELS_Y - height) / 2);
        pango_cairo_show_layout(cr, layout.get());
        return width;
    }

    void record(Op op, const Box& b, const std::string& text, HWND control, COLORREF colour, const char* face = "")
    {
        if (ops)
            ops->push_back(PaintOp{op, b.x, b.y, b.width, b.height, text, control, colour, face});
    }

    void colourOf(COLORREF c)
    {
        cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
    }

    cairo_t* cr;
    const WindowView& window;
    // The face labels are drawn in: the one the control's font names, mapped;
    // a fixed-pitch one is the grid's.
    const char* family = PROPORTIONAL_FACE;
    bool gridFace = false;
    bool caretShown = true;  // the blink's phase

private:
    POINT origin;
    std::vector<PaintOp>* ops;
    PangoContext* context = nullptr;

    void edge(const Box& b, COLORREF topLeft, COLORREF bottomRight)
    {
        if (b.width <= 0 || b.height <= 0)
            return;
        colourOf(topLeft);
        cairo_rectangle(cr, b.x, b.y, b.width - 1, 1);
        cairo_rectangle(cr, b.x, b.y, 1, b.height - 1);
        cairo_fill(cr);
        colourOf(bottomRight);
        cairo_rectangle(cr, b.x, b.bottom() - 1, b.width, 1);
        cairo_rectangle(cr, b.right() - 1, b.y, 1, b.height);
        cairo_fill(cr);
    }

    void setFace(PangoLayout* layout, Face face)
    {
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, face == Face::Monospace ? MONOSPACE_FACE : family);
        pango_font_description_set_absolute_size(font, (face == Face::Monospace ? MONOSPACE_PIXELS : PROPORTIONAL_PIXELS) *
                                                           PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
    }
};

bool focusedIn(const Painter& p, const ControlView& c)
{
    return c.focused && p.window.active;
}

// A button's horizontal alignment: BS_LEFT and BS_RIGHT together are BS_CENTER.
Align buttonAlign(const ControlView& c, Align otherwise)
{
    switch (c.style & BS_CENTER) {
    case BS_LEFT: return Align::Left;
    case BS_RIGHT: return Align::Right;
    case BS_CENTER: return Align::Centre;
    default: return otherwise;
    }
}

void paintButton(Painter& p, const ControlView& c, const Box& b)
{
    p.fill(b, FACE, c.hwnd);
    Box face = b;
    if (c.isDefault) {
        p.defaultBorder(b, c.hwnd);
        face = b.inset(1);
    }
    p.frame(face, c.pushed ? Op::SunkenFrame : Op::RaisedFrame, c.hwnd);
    Box label = face.inset(3);
    if (c.pushed) {
        label.x += 1;
        label.y += 1;
    }
    // A multi-line button wraps its text inside the frame, the lines centred as a block.
    TextLayout how{buttonAlign(c, Align::Centre), (c.style & BS_MULTILINE) != 0, true, false};
    if (how.wrap)
        label = Box{label.x + 2, label.y, std::max(0, label.width - 4), label.height};
    p.text(label, c.text, TEXT, c.enabled, c.hwnd, how);
    if (focusedIn(p, c))
        p.focusRect(face.inset(3), c.hwnd);
}

void paintCheck(Painter& p, const ControlView& c, const Box& b, COLORREF back)
{
    p.fill(b, back, c.hwnd);
    Box box{b.x, b.y + (b.height - BOX_PIXELS) / 2, BOX_PIXELS, BOX_PIXELS};
    cairo_t* cr = p.cr;
    if (c.kind == ControlKind::RadioButton) {
        p.colourOf(c.enabled ? FIELD : FACE);
        cairo_arc(cr, box.x + BOX_PIXELS / 2.0, box.y + BOX_PIXELS / 2.0, BOX_PIXELS / 2.0 - 1, 0, 2 * G_PI);
        cairo_fill_preserve(cr);
        p.colourOf(SHADOW);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        p.record(Op::SunkenFrame, box, "", c.hwnd, 0);
        if (c.check) {
            p.colourOf(c.enabled ? TEXT : GRAY_TEXT);
            cairo_arc(cr, box.x + BOX_PIXELS / 2.0, box.y + BOX_PIXELS / 2.0, 2.5, 0, 2 * G_PI);
            cairo_fill(cr);
            p.record(Op::RadioDot, box, "", c.hwnd, 0);
        }
    } else {
        p.fill(box, c.enabled ? FIELD : FACE, c.hwnd);
        p.frame(box, Op::SunkenFrame, c.hwnd);
        if (c.check) {
            p.colourOf(c.check == BST_INDETERMINATE || !c.enabled ? GRAY_TEXT : TEXT);
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, box.x + 3, box.y + 6);
            cairo_line_to(cr, box.x + 5.5, box.y + 9);
            cairo_line_to(cr, box.x + 10, box.y + 3.5);
            cairo_stroke(cr);
            p.record(Op::CheckMark, box, "", c.hwnd, 0);
        }
    }
    Box label{box.right() + 5, b.y, b.right() - box.right() - 5, b.height};
    TextLayout how{buttonAlign(c, Align::Left), (c.style & BS_MULTILINE) != 0, true, false};
    Box drawn = p.text(label, c.text, c.textColour, c.enabled, c.hwnd, how);
    // The dotted rectangle goes round the text itself.
    if (focusedIn(p, c) && drawn.width > 0)
        p.focusRect(Box{drawn.x - 2, std::max(b.y, drawn.y - 1), std::min(drawn.width + 4, b.right() - drawn.x + 2),
                        std::min(drawn.height + 2, b.height)},
                    c.hwnd);
}

enum class Direction { Up, Down, Left, Right };

// An arrow button of a scroll bar: grey and embossed when there is nothing to scroll.
void paintArrowButton(Painter& p, HWND control, const Box& b, Direction towards, bool enabled)
{
    p.fill(b, FACE, control);
    p.frame(b, Op::RaisedFrame, control);
    // A triangle twice as wide as it is tall, in proportion to the button.
    double half = std::max(2, std::min(b.width, b.height) / 4);
    double cx = b.x + b.width / 2.0, cy = b.y + b.height / 2.0;
    bool vertical = towards == Direction::Up || towards == Direction::Down;
    double sign = towards == Direction::Up || towards == Direction::Left ? -1 : 1;
    auto draw = [&](double d, COLORREF colour) {
        p.colourOf(colour);
        if (vertical) {
            cairo_move_to(p.cr, cx - half + d, cy - sign * half / 2 + d);
            cairo_line_to(p.cr, cx + half + d, cy - sign * half / 2 + d);
            cairo_line_to(p.cr, cx + d, cy + sign * half / 2 + d);
        } else {
            cairo_move_to(p.cr, cx - sign * half / 2 + d, cy - half + d);
            cairo_line_to(p.cr, cx - sign * half / 2 + d, cy + half + d);
            cairo_line_to(p.cr, cx + sign * half / 2 + d, cy + d);
        }
        cairo_close_path(p.cr);
        cairo_fill(p.cr);
    };
    if (!enabled)
        draw(1, HIGHLIGHT);
    draw(0, enabled ? TEXT : GRAY_TEXT);
    static const char* const names[] = {"up", "down", "left", "right"};
    p.record(Op::ScrollArrow, b, names[static_cast<int>(towards)], control, enabled ? TEXT : GRAY_TEXT);
}

// A classic scroll bar in `bar`: an arrow button at either end, the dotted
// trough between, and a thumb as long in the trough as the part in view is
// of the whole (never shorter than MIN_THUMB_PIXELS), placed as the first
// line in view is, when there is anything to scroll. `first`, `shown` and
// `total` count lines, items or columns.
void paintScrollBar(Painter& p, HWND control, const Box& bar, bool vertical, int first, int shown, int total, bool enabled)
{
    int length = vertical ? bar.height : bar.width;
    int thickness = vertical ? bar.width : bar.height;
    if (length <= 0 || thickness <= 0)
        return;
    p.trough(bar, control);
    bool scrolls = enabled && shown > 0 && total > shown;
    int arrow = std::min(thickness, length / 2);
    Box before = vertical ? Box{bar.x, bar.y, bar.width, arrow} : Box{bar.x, bar.y, arrow, bar.height};
    Box after = vertical ? Box{bar.x, bar.bottom() - arrow, bar.width, arrow} : Box{bar.right() - arrow, bar.y, arrow, bar.height};
    paintArrowButton(p, control, before, vertical ? Direction::Up : Direction::Left, scrolls);
    paintArrowButton(p, control, after, vertical ? Direction::Down : Direction::Right, scrolls);
    int track = length - 2 * arrow;
    if (!scrolls || track < MIN_THUMB_PIXELS)
        return;
    int range = total - shown;
    int thumb = std::clamp(track * shown / total, MIN_THUMB_PIXELS, track);
    int start = (vertical ? bar.y : bar.x) + arrow + (track - thumb) * std::clamp(first, 0, range) / range;
    Box t = vertical ? Box{bar.x, start, bar.width, thumb} : Box{start, bar.y, thumb, bar.height};
    p.fill(t, FACE, control);
    p.frame(t, Op::RaisedFrame, control);
    p.record(Op::ScrollThumb, t, "", control, 0);
}

// A bar's thickness: the classic one where the model leaves room for it
// beside the text it counts, else what room there is.
int barThickness(int room)
{
    return std::clamp(room, 0, SCROLL_BAR_PIXELS);
}

// The bars lie beside and below the cells the model counts (`textRight`,
// `textBottom`), within the frame's inside `inner`.
void paintEditScrollBars(Painter& p, const ControlView& c, const Box& inner, int textRight, int textBottom)
{
    bool horizontal = c.horizontalScrollBar && c.multiLine;
    int across = c.verticalScrollBar ? barThickness(inner.right() - textRight) : 0;
    int down = horizontal ? barThickness(inner.bottom() - textBottom) : 0;
    if (c.verticalScrollBar)
        paintScrollBar(p, c.hwnd, Box{inner.right() - across, inner.y, across, inner.height - down}, true, c.firstLine,
                       c.visibleLines, static_cast<int>(c.lines.size()), c.enabled);
    if (horizontal) {
        // As far as the longest line reaches, with room for the caret after it.
        int longest = 0;
        for (const std::string& line : c.lines)
            longest = std::max(longest, utf8::columns(line) + 1);
        paintScrollBar(p, c.hwnd, Box{inner.x, inner.bottom() - down, inner.width - across, down}, false, c.firstColumn,
                       c.visibleColumns, longest, c.enabled);
    }
}

void paintEdit(Painter& p, const ControlView& c, const Box& b)
{
    COLORREF back = c.enabled && !c.readOnly ? c.backColour : FACE;
    p.fill(b, back, c.hwnd);
    bool boxed = c.multiLine && (c.style & WS_BORDER);
    if ((c.style & WS_BORDER) || !c.multiLine)
        p.frame(b, Op::SunkenFrame, c.hwnd);
    // Where the model's interior begins: the text's cells start there.
    int left = b.x + (boxed ? CELL_PIXELS_X : 2);
    int top = c.multiLine ? b.y + (boxed ? CELL_PIXELS_Y : 2) : b.y + (b.height - CELL_PIXELS_Y) / 2;
    int right = std::min(b.right() - 2, left + c.visibleColumns * CELL_PIXELS_X);
    paintEditScrollBars(p, c, b.inset(2), right, top + c.visibleLines * CELL_PIXELS_Y);
    int selStart = std::min(c.selectionStart, c.selectionEnd), selEnd = std::max(c.selectionStart, c.selectionEnd);
    int offset = 0;  // the character offset of each line's start, line ends counted as two
    bool active = focusedIn(p, c);
    for (int line = 0; line < static_cast<int>(c.lines.size()); ++line) {
        const std::string& whole = c.lines[static_cast<size_t>(line)];
        std::vector<utf8::Placed> placed = utf8::place(whole);
        int row = line - c.firstLine;
        if (row >= 0 && row < c.visibleLines) {
            int y = top + row * CELL_PIXELS_Y;
            // The characters from the first column in view; a wide one cut by it is left out.
            auto firstShown = std::find_if(placed.begin(), placed.end(), [&](const utf8::Placed& ch) { return ch.column >= c.firstColumn; });
            if (firstShown != placed.end())
                p.cells(left + (firstShown->column - c.firstColumn) * CELL_PIXELS_X, y, whole.substr(firstShown->byte),
                        c.enabled ? c.textColour : GRAY_TEXT, c.hwnd, right);
            // The selection shows only while the field has the focus.
            auto from = std::max(placed.begin() + std::clamp(selStart - offset, 0, static_cast<int>(placed.size())), firstShown);
            auto to = placed.begin() + std::clamp(selEnd - offset, 0, static_cast<int>(placed.size()));
            if (active && selEnd > selStart && to > from) {
                int fromColumn = from->column, toColumn = (to - 1)->column + (to - 1)->width;
                Box sel{left + (fromColumn - c.firstColumn) * CELL_PIXELS_X, y, (toColumn - fromColumn) * CELL_PIXELS_X, CELL_PIXELS_Y};
                sel.width = std::min(sel.width, right - sel.x);
                p.fill(sel, SELECTION, c.hwnd, Op::Selection);
                size_t end = (to - 1)->byte + (to - 1)->length;
                p.cells(sel.x, y, whole.substr(from->byte, end - from->byte), SELECTED_TEXT, c.hwnd, right);
            }
        }
        offset += static_cast<int>(placed.size()) + 2;
    }
    if (active && p.caretShown) {
        int row = c.caretLine - c.firstLine, column = c.caretColumn - c.firstColumn;
        if (row >= 0 && row < c.visibleLines && column >= 0 && column <= c.visibleColumns)
            p.fill(Box{left + column * CELL_PIXELS_X, top + row * CELL_PIXELS_Y + 1, 1, CELL_PIXELS_Y - 2}, TEXT, c.hwnd, Op::Caret);
    }
}

void paintItems(Painter& p, const ControlView& c, int right, bool showFocus)
{
    for (size_t row = 0; row < c.itemRects.size(); ++row) {
        size_t index = static_cast<size_t>(c.topIndex) + row;
        if (index >= c.items.size())
            break;
        Box b = p.place(c.itemRects[row]);
        b.width = std::max(0, right - b.x);
        bool selected = static_cast<int>(index) == c.selection;
        if (selected)
            p.fill(b, SELECTION, c.hwnd, Op::Selection);
        p.cells(b.x, b.y, c.items[index], selected ? SELECTED_TEXT : c.enabled ? TEXT : GRAY_TEXT, c.hwnd, b.right());
        // With nothing selected the focus still shows, on the top item in view.
        bool current = selected || (c.selection < 0 && row == 0);
        if (current && showFocus)
            p.focusRect(b, c.hwnd);
    }
}

void paintList(Painter& p, const ControlView& c, const Box& b)
{
    p.fill(b, c.enabled ? c.backColour : FACE, c.hwnd);
    if (c.style & WS_BORDER)
        p.frame(b, Op::SunkenFrame, c.hwnd);
    Box inner = b.inset(2);
    int right = inner.right();
    if (c.verticalScrollBar) {
        // The model's items end where its bar's column begins.
        int textRight = c.itemRects.empty() ? inner.right() - SCROLL_BAR_PIXELS : p.place(c.itemRects.front()).right();
        int across = barThickness(inner.right() - textRight);
        right = inner.right() - across;
        paintScrollBar(p, c.hwnd, Box{right, inner.y, across, inner.height}, true, c.topIndex, c.visibleItems,
                       static_cast<int>(c.items.size()), c.enabled);
    }
    paintItems(p, c, right, focusedIn(p, c));
}

void paintCombo(Painter& p, const ControlView& c, const Box& b)
{
    Box field{b.x, b.y, b.width, std::min(b.height, CELL_PIXELS_Y + 8)};
    p.fill(field, c.enabled ? FIELD : FACE, c.hwnd);
    p.frame(field, Op::SunkenFrame, c.hwnd);
    Box button{field.right() - 2 - CELL_PIXELS_X * 2, field.y + 2, CELL_PIXELS_X * 2, field.height - 4};
    p.fill(button, FACE, c.hwnd);
    p.frame(button, Op::RaisedFrame, c.hwnd);
    p.colourOf(c.enabled ? TEXT : GRAY_TEXT);
    double cx = button.x + button.width / 2.0, cy = button.y + button.height / 2.0;
    cairo_move_to(p.cr, cx - 4, cy - 2);
    cairo_line_to(p.cr, cx + 4, cy - 2);
    cairo_line_to(p.cr, cx, cy + 2);
    cairo_close_path(p.cr);
    cairo_fill(p.cr);
    Box text{field.x + 3, field.y + 3, button.x - field.x - 4, field.height - 6};
    bool active = focusedIn(p, c);
    if (active && !c.dropped) {
        p.fill(text, SELECTION, c.hwnd, Op::Selection);
        p.focusRect(text, c.hwnd);
    }
    p.cells(text.x + 1, text.y + (text.height - CELL_PIXELS_Y) / 2, c.text,
            active && !c.dropped ? SELECTED_TEXT : c.enabled ? TEXT : GRAY_TEXT, c.hwnd, text.right());
}

// A dropped list is drawn last, above everything else in the window.
void paintDroppedList(Painter& p, const ControlView& c)
{
    Box drop = p.place(c.dropRect);
    p.fill(drop, FIELD, c.hwnd);
    p.outline(drop, DARK_SHADOW);
    p.record(Op::SunkenFrame, drop, "", c.hwnd, 0);
    Box inner = drop.inset(1);
    int right = inner.right() - 1;
    // A bar only when there are more items than rows, as the classic list shows it.
    if (static_cast<int>(c.items.size()) > c.visibleItems) {
        right = inner.right() - SCROLL_BAR_PIXELS;
        paintScrollBar(p, c.hwnd, Box{right, inner.y, SCROLL_BAR_PIXELS, inner.height}, true, c.topIndex, c.visibleItems,
                       static_cast<int>(c.items.size()), c.enabled);
    }
    paintItems(p, c, right, false);
}

void paintStatusBar(Painter& p, const ControlView& c, const Box& b)
{
    p.fill(b, FACE, c.hwnd);
    int left = b.x;
    for (const StatusPartView& part : c.parts) {
        int right = part.right < 0 ? b.right() : b.x + part.right * PIXELS_PER_UNIT;
        right = std::min(right, b.right());
        Box cell{left + 1, b.y + 1, std::max(0, right - left - 3), b.height - 1};
        if (!part.noBorders)
            p.thinFrame(cell, part.popOut ? Op::RaisedFrame : Op::SunkenFrame, c.hwnd);
        p.record(Op::StatusPart, cell, part.text, c.hwnd, 0);
        p.text(Box{cell.x + 3, cell.y, std::max(0, cell.width - 6), cell.height}, part.text, TEXT, true, c.hwnd,
               TextLayout{Align::Left, false, true, true});
        left = right;
    }
}

void paintPicture(Painter& p, const ControlView& c, const Box& b, COLORREF back)
{
    p.fill(b, back, c.hwnd);
    if (c.picture.empty())
        return;
    // Each character of the picture is a cell of the rectangle.
    size_t columns = 0;
    for (const std::string& row : c.picture)
        columns = std::max(columns, row.size());
    double w = columns ? static_cast<double>(b.width) / static_cast<double>(columns) : 0;
    double h = static_cast<double>(b.height) / static_cast<double>(c.picture.size());
    p.colourOf(SHADOW);
    for (size_t y = 0; y < c.picture.size(); ++y)
        for (size_t x = 0; x < c.picture[y].size(); ++x)
            if (c.picture[y][x] != ' ')
                cairo_rectangle(p.cr, b.x + static_cast<double>(x) * w, b.y + static_cast<double>(y) * h, w, h);
    cairo_fill(p.cr);
    p.record(Op::Picture, b, c.imageName, c.hwnd, SHADOW);
}

void paintControl(Painter& p, const ControlView& c)
{
    Box b = p.place(c.rect);
    p.family = c.fontFace.empty() ? PROPORTIONAL_FACE : installedFace(c.fontFace, c.fixedPitch);
    p.gridFace = strcmp(p.family, MONOSPACE_FACE) == 0;
    switch (c.kind) {
    case ControlKind::Window:
        p.fill(b, c.backColour, c.hwnd);
        break;
    case ControlKind::Static: {
        p.fill(b, c.backColour, c.hwnd);
        Align align = (c.style & SS_CENTER) ? Align::Centre
                               : (c.style & SS_RIGHT) ? Align::Right
                                                      : Align::Left;
        bool wrap = (c.style & 0x0F) != SS_LEFTNOWORDWRAP && b.height >= 2 * CELL_PIXELS_Y;
        // A wrapped label runs from its rectangle's top, a one-line one sits in its middle.
        p.text(b, c.text, c.textColour, c.enabled, c.hwnd, TextLayout{align, wrap, !wrap, (c.style & SS_NOPREFIX) != 0});
        break;
    }
    case ControlKind::Bitmap:
    case ControlKind::Icon:
        paintPicture(p, c, b, c.backColour);
        break;
    case ControlKind::GroupBox: {
        int half = CELL_PIXELS_Y / 2;
        p.etched(Box{b.x, b.y + half, b.width, b.height - half}, c.hwnd);
        int mnemonic = -1;
        std::string shown = splitMnemonic(c.text, &mnemonic);
        if (!shown.empty()) {
            // The title breaks the line, with a little of the face either side of it.
            Box label{b.x + CELL_PIXELS_X, b.y, p.measure(shown) + 6, CELL_PIXELS_Y};
            label.width = std::min(label.width, b.width - 2 * CELL_PIXELS_X);
            p.fill(label, c.backColour, c.hwnd);
            p.text(label, c.text, c.textColour, c.enabled, c.hwnd, TextLayout{Align::Centre});
        }
        break;
    }
    case ControlKind::PushButton:
        paintButton(p, c, b);
        break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        paintCheck(p, c, b, c.backColour);
        break;
    case ControlKind::Edit:
        paintEdit(p, c, b);
        break;
    case ControlKind::ListBox:
        paintList(p, c, b);
        break;
    case ControlKind::ComboBox:
        paintCombo(p, c, b);
        break;
    case ControlKind::StatusBar:
        paintStatusBar(p, c, b);
        break;
    }
}

void paintMenuItems(Painter& p, const std::vector<MenuItemView>& items, bool bar)
{
    for (const MenuItemView& item : items) {
        Box b = p.place(item.rect);
        if (item.separator) {
            int y = b.y + b.height / 2;
            p.fill(Box{b.x + 2, y - 1, b.width - 4, 1}, SHADOW, p.window.hwnd);
            p.fill(Box{b.x + 2, y, b.width - 4, 1}, HIGHLIGHT, p.window.hwnd);
            continue;
        }
        bool lit = item.highlighted && !bar;
        if (lit)
            p.fill(b, SELECTION, p.window.hwnd, Op::Selection);
        else if (item.highlighted)
            p.thinFrame(b, Op::SunkenFrame, p.window.hwnd);
        Box label{b.x + (bar ? 0 : CELL_PIXELS_X * 2), b.y, b.width - (bar ? 0 : CELL_PIXELS_X * 3), b.height};
        if (item.checked && !bar) {
            p.colourOf(lit ? SELECTED_TEXT : TEXT);
            cairo_set_line_width(p.cr, 2);
            cairo_move_to(p.cr, b.x + 4, b.y + 8);
            cairo_line_to(p.cr, b.x + 7, b.y + 11);
            cairo_line_to(p.cr, b.x + 12, b.y + 5);
            cairo_stroke(p.cr);
            p.record(Op::CheckMark, b, "", p.window.hwnd, 0);
        }
        // A menu text's tab separates the accelerator, shown to the right.
        std::string text = item.text, accelerator;
        if (size_t tab = text.find('\t'); tab != std::string::npos) {
            accelerator = text.substr(tab + 1);
            text = text.substr(0, tab);
        }
        p.text(label, text, lit ? SELECTED_TEXT : TEXT, !item.grayed, p.window.hwnd,
               TextLayout{bar ? Align::Centre : Align::Left});
        if (!accelerator.empty())
            p.text(label, accelerator, lit ? SELECTED_TEXT : TEXT, !item.grayed, p.window.hwnd,
                   TextLayout{Align::Right, false, true, true});
    }
}

}

const char* installedFace(const std::string& named, bool fixedPitch)
{
    for (const FaceMapping& face : FACES)
        if (strcasecmp(face.named, named.c_str()) == 0)
            return face.installed;
    return fixedPitch ? MONOSPACE_FACE : PROPORTIONAL_FACE;
}

const char* opName(Op op)
{
    switch (op) {
    case Op::Fill: return "fill";
    case Op::RaisedFrame: return "raised";
    case Op::SunkenFrame: return "sunken";
    case Op::EtchedFrame: return "etched";
    case Op::DefaultBorder: return "default-border";
    case Op::FocusRect: return "focus";
    case Op::Text: return "text";
    case Op::EmbossedText: return "embossed-text";
    case Op::AccessUnderline: return "access-underline";
    case Op::Selection: return "selection";
    case Op::Caret: return "caret";
    case Op::CheckMark: return "check";
    case Op::RadioDot: return "radio-dot";
    case Op::ScrollBar: return "scroll-bar";
    case Op::ScrollArrow: return "scroll-arrow";
    case Op::ScrollThumb: return "scroll-thumb";
    case Op::Picture: return "picture";
    case Op::StatusPart: return "status-part";
    }
    return "?";
}

POINT contentOrigin(const WindowView& window)
{
    bool captioned = window.captionRect.bottom > window.captionRect.top;
    return POINT{window.frame.left, captioned ? window.captionRect.bottom : window.frame.top};
}

int surfaceWidth(const WindowView& window)
{
    return std::max(1, static_cast<int>(window.frame.right - window.frame.left) * PIXELS_PER_UNIT);
}

int surfaceHeight(const WindowView& window)
{
    return std::max(1, static_cast<int>(window.frame.bottom - contentOrigin(window).y) * PIXELS_PER_UNIT);
}

void paintWindow(cairo_t* cr, const Snapshot& snapshot, const WindowView& window, std::vector<PaintOp>* ops,
                 bool caretShown)
{
    Painter p(cr, window, ops);
    p.caretShown = caretShown;
    cairo_save(cr);
    Box whole{0, 0, surfaceWidth(window), surfaceHeight(window)};
    p.fill(whole, window.backColour, window.hwnd);
    if (window.menuBarRect.bottom > window.menuBarRect.top) {
        Box bar = p.place(window.menuBarRect);
        p.fill(bar, FACE, window.hwnd);
        paintMenuItems(p, window.menuBar, true);
    }
    for (const ControlView& control : window.controls)
        paintControl(p, control);
    p.family = PROPORTIONAL_FACE;
    p.gridFace = false;
    for (const ControlView& control : window.controls)
        if (control.kind == ControlKind::ComboBox && control.dropped)
            paintDroppedList(p, control);
    for (const PopupView& popup : snapshot.popups) {
        if (popup.owner != window.hwnd)
            continue;
        Box b = p.place(popup.rect);
        p.fill(b, FACE, window.hwnd);
        p.frame(b, Op::RaisedFrame, window.hwnd);
        paintMenuItems(p, popup.items, false);
    }
    cairo_restore(cr);
}

cairo_surface_t* paintOffscreen(const Snapshot& snapshot, const WindowView& window, std::vector<PaintOp>* ops,
                                const PaintOptions& options)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, surfaceWidth(window) * options.scale,
                                                          surfaceHeight(window) * options.scale);
    cairo_surface_set_device_scale(surface, options.scale, options.scale);
    cairo_t* cr = cairo_create(surface);
    paintWindow(cr, snapshot, window, ops, options.caretShown);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

}
