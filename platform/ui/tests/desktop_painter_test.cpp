// The desktop painter without a display: a program's main form is made by
// the window system and driven headless, its snapshot painted offscreen, and
// the painter's list of operations read for the classic look. One golden
// image per program catches what a list cannot show (a face, a colour, a
// misplaced edge); it is compared with a tolerance, since font rendering
// moves a few pixels between library versions.
//
// Built once for each program's script. ROWCASTER_UPDATE_GOLDEN=1 writes the
// golden image anew instead of comparing.
#include "platform/ui/desktop_painter.h"
#include "platform/ui/tests/ui_test_support.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using namespace desktop;

INT_PTR plainDialog(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

std::string describe(const std::vector<PaintOp>& ops)
{
    std::string out;
    for (const PaintOp& op : ops)
        out += std::string(opName(op.op)) + " " + std::to_string(op.x) + "," + std::to_string(op.y) + " " +
               std::to_string(op.width) + "x" + std::to_string(op.height) + (op.text.empty() ? "" : " \"" + op.text + "\"") +
               "\n";
    return out;
}

std::vector<PaintOp> opsOf(const std::vector<PaintOp>& ops, HWND control, Op kind)
{
    std::vector<PaintOp> out;
    std::copy_if(ops.begin(), ops.end(), std::back_inserter(out),
                 [&](const PaintOp& op) { return op.control == control && op.op == kind; });
    return out;
}

class DesktopPainter : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        owner = std::make_unique<UiThread>(registerFormFrameClass);
        inputScreenSize(160 * CELL_WIDTH, 60 * CELL_HEIGHT);
        owner->run([&] {
            form = CreateDialog(GetModuleHandle(nullptr), "MAINFORM", nullptr, plainDialog);
            ShowWindow(form, SW_SHOW);
            UpdateWindow(form);
        });
        ASSERT_TRUE(form);
        ASSERT_TRUE(headless::waitForIdle());
    }

    void TearDown() override
    {
        if (form)
            owner->run([&] { DestroyWindow(form); });
        owner.reset();
        UiTest::TearDown();
    }

    // The form's snapshot painted offscreen: its operations, and its pixels when asked.
    std::vector<PaintOp> paint(Snapshot* taken = nullptr, std::vector<uint32_t>* pixels = nullptr, int* width = nullptr,
                               int* height = nullptr, const PaintOptions& options = {})
    {
        EXPECT_TRUE(headless::waitForIdle());
        Snapshot snapshot = takeSnapshot();
        const WindowView* window = snapshot.window(form);
        EXPECT_TRUE(window);
        std::vector<PaintOp> ops;
        if (!window)
            return ops;
        cairo_surface_t* surface = paintOffscreen(snapshot, *window, &ops, options);
        if (pixels)
            *pixels = pixelsOf(surface, width, height);
        cairo_surface_destroy(surface);
        if (taken)
            *taken = snapshot;
        return ops;
    }

    static std::vector<uint32_t> pixelsOf(cairo_surface_t* surface, int* width, int* height)
    {
        int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        std::vector<uint32_t> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t pixel;
                memcpy(&pixel, data + y * stride + x * 4, 4);
                out.push_back(pixel & 0xFFFFFF);
            }
        if (width)
            *width = w;
        if (height)
            *height = h;
        return out;
    }

    std::vector<const ControlView*> controlsOf(const Snapshot& snapshot, ControlKind kind)
    {
        std::vector<const ControlView*> out;
        for (const ControlView& c : snapshot.window(form)->controls)
            if (c.kind == kind)
                out.push_back(&c);
        return out;
    }

    // A control made on the form, over whatever the template put there: the
    // operations are read by the control, so what lies under it does not matter.
    HWND child(const char* className, const char* text, DWORD style, int x, int y, int width, int height)
    {
        HWND made = nullptr;
        owner->run([&] {
            made = CreateWindow(className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, form, nullptr, nullptr,
                                nullptr);
        });
        EXPECT_TRUE(made);
        return made;
    }

    void send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam = 0)
    {
        owner->run([&] { SendMessage(hwnd, message, wParam, lParam); });
    }

    // The edit focused with `text`, the caret after its end: scrolled as far as it goes.
    void fillWithCaretAtEnd(HWND edit, const std::string& text)
    {
        owner->run([&] {
            SetWindowText(edit, text.c_str());
            SetFocus(edit);
            SendMessage(edit, EM_SETSEL, text.size(), static_cast<LPARAM>(text.size()));
        });
    }

    std::unique_ptr<UiThread> owner;
    HWND form = nullptr;
};

PaintOp onlyOp(const std::vector<PaintOp>& ops, HWND control, Op kind)
{
    std::vector<PaintOp> found = opsOf(ops, control, kind);
    EXPECT_EQ(found.size(), 1u) << opName(kind) << " of the control in\n" << describe(ops);
    return found.empty() ? PaintOp{} : found.front();
}

TEST_F(DesktopPainter, ButtonsShowTheirFrameTheDefaultBorderAndTheFocus)
{
    Snapshot snapshot;
    std::vector<PaintOp> ops = paint(&snapshot);
    std::vector<const ControlView*> buttons = controlsOf(snapshot, ControlKind::PushButton);
    ASSERT_FALSE(buttons.empty());
    const ControlView* defaultButton = nullptr;
    for (const ControlView* b : buttons) {
        SCOPED_TRACE(b->text);
        EXPECT_EQ(opsOf(ops, b->hwnd, Op::RaisedFrame).size(), 1u) << describe(ops);
        EXPECT_EQ(opsOf(ops, b->hwnd, Op::DefaultBorder).size(), b->isDefault ? 1u : 0u);
        EXPECT_TRUE(opsOf(ops, b->hwnd, Op::FocusRect).empty());
        if (b->isDefault)
            defaultButton = b;
    }
    ASSERT_TRUE(defaultButton);

    // Focused, the button shows the dotted rectangle inside its frame.
    HWND button = defaultButton->hwnd;
    owner->run([&] { SetFocus(button); });
    ops = paint();
    std::vector<PaintOp> focus = opsOf(ops, button, Op::FocusRect);
    std::vector<PaintOp> border = opsOf(ops, button, Op::DefaultBorder);
    ASSERT_EQ(focus.size(), 1u) << describe(ops);
    ASSERT_EQ(border.size(), 1u);
    EXPECT_GT(focus[0].x, border[0].x);
    EXPECT_LT(focus[0].x + focus[0].width, border[0].x + border[0].width);
}

TEST_F(DesktopPainter, AccessLettersAreUnderlinedAndDisabledTextIsEmbossed)
{
    Snapshot snapshot;
    std::vector<PaintOp> ops = paint(&snapshot);
    int underlined = 0;
    for (const ControlView& c : snapshot.window(form)->controls) {
        if (c.kind != ControlKind::Static && c.kind != ControlKind::PushButton && c.kind != ControlKind::GroupBox)
            continue;
        int mnemonic = -1;
        std::string shown = splitMnemonic(c.text, &mnemonic);
        SCOPED_TRACE(c.text);
        std::vector<PaintOp> lines = opsOf(ops, c.hwnd, Op::AccessUnderline);
        if (mnemonic < 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << describe(ops);
        EXPECT_EQ(lines[0].text, shown.substr(static_cast<size_t>(mnemonic), 1));
        ++underlined;
        Op drawn = c.enabled ? Op::Text : Op::EmbossedText;
        ASSERT_EQ(opsOf(ops, c.hwnd, drawn).size(), 1u) << describe(ops);
        EXPECT_EQ(opsOf(ops, c.hwnd, drawn)[0].text, shown);
    }
    EXPECT_GT(underlined, 2);

    // Disabling a label embosses it.
    const ControlView* label = controlsOf(snapshot, ControlKind::Static).front();
    HWND hwnd = label->hwnd;
    owner->run([&] { EnableWindow(hwnd, FALSE); });
    ops = paint();
    EXPECT_TRUE(opsOf(ops, hwnd, Op::Text).empty()) << describe(ops);
    ASSERT_EQ(opsOf(ops, hwnd, Op::EmbossedText).size(), 1u);
}

TEST_F(DesktopPainter, FieldTextAndCaretSitOnTheCellGrid)
{
    Snapshot snapshot;
    paint(&snapshot);
    const ControlView* edit = controlsOf(snapshot, ControlKind::Edit).front();
    HWND field = edit->hwnd;
    ASSERT_TRUE(headless::typeInto(field, "abc"));
    std::vector<PaintOp> ops = paint(&snapshot);
    const ControlView* shown = snapshot.control(field);
    ASSERT_TRUE(shown && shown->focused);
    std::vector<PaintOp> text = opsOf(ops, field, Op::Text);
    ASSERT_EQ(text.size(), 1u) << describe(ops);
    EXPECT_EQ(text[0].text, "abc");
    std::vector<PaintOp> caret = opsOf(ops, field, Op::Caret);
    ASSERT_EQ(caret.size(), 1u) << describe(ops);
    // Three cells of 8 pixels after the text's first.
    EXPECT_EQ(caret[0].x - text[0].x, 3 * CELL_WIDTH * PIXELS_PER_UNIT);
    EXPECT_EQ(text[0].width, 3 * CELL_WIDTH * PIXELS_PER_UNIT);
    EXPECT_EQ(opsOf(ops, field, Op::SunkenFrame).size(), 1u);

    // A window that is not active shows no caret.
    inputActivation(form, false);
    ops = paint();
    EXPECT_TRUE(opsOf(ops, field, Op::Caret).empty()) << describe(ops);
    inputActivation(form, true);
    ops = paint();
    EXPECT_EQ(opsOf(ops, field, Op::Caret).size(), 1u) << describe(ops);

    // The blink's dark phase leaves out the caret and nothing else.
    std::vector<PaintOp> dark = paint(nullptr, nullptr, nullptr, nullptr, PaintOptions{1, false});
    EXPECT_TRUE(opsOf(dark, field, Op::Caret).empty()) << describe(dark);
    std::erase_if(ops, [](const PaintOp& op) { return op.op == Op::Caret; });
    EXPECT_EQ(describe(dark), describe(ops));
}

// At a desktop scale of 2 the same geometry is drawn on twice the pixels each
// way, sharp: not the painting at scale 1 with every pixel doubled.
TEST_F(DesktopPainter, AtScaleTwoTheWindowIsTwiceAsLargeAndDrawnSharp)
{
    std::vector<uint32_t> single, doubled;
    int width = 0, height = 0, width2 = 0, height2 = 0;
    std::vector<PaintOp> ops = paint(nullptr, &single, &width, &height);
    std::vector<PaintOp> ops2 = paint(nullptr, &doubled, &width2, &height2, PaintOptions{2, true});
    EXPECT_EQ(describe(ops2), describe(ops)) << "the geometry changed with the scale";
    ASSERT_EQ(width2, 2 * width);
    ASSERT_EQ(height2, 2 * height);
    size_t unlikeUpscaled = 0;
    for (int y = 0; y < height2; ++y)
        for (int x = 0; x < width2; ++x)
            unlikeUpscaled += doubled[static_cast<size_t>(y * width2 + x)] !=
                              single[static_cast<size_t>((y / 2) * width + x / 2)];
    // The text's outlines are drawn at the finer resolution.
    EXPECT_GT(unlikeUpscaled, 1000u);
}

// A wide character takes two cells of the grid: the selection and the caret
// count them so, whatever face draws the character.
TEST_F(DesktopPainter, WideCharactersTakeTwoCellsOfTheFieldsGrid)
{
    Snapshot snapshot;
    paint(&snapshot);
    HWND field = controlsOf(snapshot, ControlKind::Edit).front()->hwnd;
    ASSERT_TRUE(headless::typeInto(field, "日本語ab"));
    headless::pressKey(VK_HOME);
    headless::pressKey(VK_RIGHT);
    headless::pressKey(VK_RIGHT, MOD_SHIFT);
    std::vector<PaintOp> ops = paint(&snapshot);
    const int cell = CELL_WIDTH * PIXELS_PER_UNIT;
    std::vector<PaintOp> text = opsOf(ops, field, Op::Text);
    ASSERT_EQ(text.size(), 2u) << describe(ops);
    EXPECT_EQ(text[0].text, "日本語ab");
    EXPECT_EQ(text[0].width, 8 * cell);
    EXPECT_EQ(text[1].text, "本") << "drawn again in the selection's colour";
    EXPECT_EQ(text[1].x - text[0].x, 2 * cell);
    std::vector<PaintOp> selection = opsOf(ops, field, Op::Selection);
    ASSERT_EQ(selection.size(), 1u) << describe(ops);
    EXPECT_EQ(selection[0].x - text[0].x, 2 * cell);
    EXPECT_EQ(selection[0].width, 2 * cell);
    std::vector<PaintOp> caret = opsOf(ops, field, Op::Caret);
    ASSERT_EQ(caret.size(), 1u) << describe(ops);
    EXPECT_EQ(caret[0].x - text[0].x, 4 * cell);
}

// BS_MULTILINE (the query builder's long "More message fields..." button):
// the text wraps inside the frame, its lines centred as a block both ways.
TEST_F(DesktopPainter, AMultiLineButtonWrapsItsTextCentredInsideItsFrame)
{
    const char* text = "&More message fields (date and time, sender's name, recipient group name)...";
    HWND wrapped = child("BUTTON", text, BS_PUSHBUTTON | BS_MULTILINE, 4, 4, 193, 23);
    HWND oneLine = child("BUTTON", text, BS_PUSHBUTTON, 4, 40, 193, 23);
    HWND shortOne = child("BUTTON", "Ok", BS_PUSHBUTTON, 4, 70, 50, 14);
    std::vector<PaintOp> ops = paint();
    PaintOp frame = onlyOp(ops, wrapped, Op::RaisedFrame);
    PaintOp lines = onlyOp(ops, wrapped, Op::Text);
    int lineHeight = onlyOp(ops, shortOne, Op::Text).height;
    EXPECT_EQ(lines.text, "More message fields (date and time, sender's name, recipient group name)...");
    EXPECT_GE(lines.height, 2 * lineHeight) << describe(ops);
    EXPECT_EQ(lines.face, "DejaVu Sans") << "it fits in the proportional face once wrapped";
    int left = lines.x - frame.x, right = frame.x + frame.width - (lines.x + lines.width);
    int above = lines.y - frame.y, below = frame.y + frame.height - (lines.y + lines.height);
    EXPECT_GE(left, 3);
    EXPECT_GE(right, 3);
    EXPECT_LE(std::abs(left - right), 1) << describe(ops);
    EXPECT_GE(above, 2);
    EXPECT_LE(std::abs(above - below), 1) << describe(ops);
    EXPECT_EQ(onlyOp(ops, wrapped, Op::AccessUnderline).text, "M");
    // Without the style the same text stays one (clipped) line.
    EXPECT_LT(onlyOp(ops, oneLine, Op::Text).height, 2 * lineHeight);
}

// The dotted rectangle of a focused check box goes round its text (both
// lines of a multi-line one); a focused list with nothing selected shows it
// on its top item.
TEST_F(DesktopPainter, FocusRectanglesOfACheckBoxAndAListWithoutASelection)
{
    HWND check = child("BUTTON", "Delete Messages After Processing", BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP, 4, 4, 88, 17);
    HWND list = child("LISTBOX", "", WS_BORDER | WS_TABSTOP, 4, 30, 80, 40);
    for (const char* item : {"one", "two"})
        owner->run([&] { SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item)); });
    owner->run([&] { SetFocus(check); });
    std::vector<PaintOp> ops = paint();
    PaintOp text = onlyOp(ops, check, Op::Text);
    PaintOp focus = onlyOp(ops, check, Op::FocusRect);
    EXPECT_GE(text.height, 2 * 13) << "two lines";
    EXPECT_LT(focus.x, text.x);
    EXPECT_LE(focus.y, text.y);
    EXPECT_GT(focus.x + focus.width, text.x + text.width);
    EXPECT_GE(focus.y + focus.height, text.y + text.height);
    EXPECT_TRUE(opsOf(ops, list, Op::FocusRect).empty());

    owner->run([&] { SetFocus(list); });
    ops = paint();
    PaintOp top = opsOf(ops, list, Op::Text).at(0);
    EXPECT_EQ(top.text, "one");
    EXPECT_EQ(onlyOp(ops, list, Op::FocusRect).y, top.y);
    EXPECT_TRUE(opsOf(ops, list, Op::Selection).empty());
}

// Classic scroll bars: a trough with an arrow button at either end, and a
// thumb whose length is the part in view and whose place is the first line
// in view; with nothing to scroll, grey arrows and no thumb.
TEST_F(DesktopPainter, ScrollBarsShowArrowsAndAThumbForThePartInView)
{
    const COLORREF grey = RGB(128, 128, 128), black = RGB(0, 0, 0);
    struct Bar {
        PaintOp trough, up, down;
        std::vector<PaintOp> thumb;
    };
    auto barOf = [&](const std::vector<PaintOp>& ops, HWND control) {
        Bar bar{onlyOp(ops, control, Op::ScrollBar), {}, {}, opsOf(ops, control, Op::ScrollThumb)};
        std::vector<PaintOp> arrows = opsOf(ops, control, Op::ScrollArrow);
        EXPECT_EQ(arrows.size(), 2u) << describe(ops);
        if (arrows.size() == 2) {
            bar.up = arrows[0];
            bar.down = arrows[1];
        }
        EXPECT_EQ(bar.up.text, "up");
        EXPECT_EQ(bar.down.text, "down");
        EXPECT_EQ(bar.up.y, bar.trough.y);
        EXPECT_EQ(bar.down.y + bar.down.height, bar.trough.y + bar.trough.height);
        EXPECT_EQ(bar.up.width, bar.trough.width);
        return bar;
    };

    // A list of 20 items: the thumb follows the top item.
    HWND list = child("LISTBOX", "", WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 4, 4, 100, 64);
    for (int i = 0; i < 20; ++i) {
        std::string item = "item " + std::to_string(i);
        owner->run([&] { SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str())); });
    }
    Snapshot snapshot;
    std::vector<PaintOp> ops = paint(&snapshot);
    int visible = snapshot.control(list)->visibleItems;
    ASSERT_GT(visible, 1);
    ASSERT_LT(visible, 20);
    Bar bar = barOf(ops, list);
    // The model's column for the bar and its border's: about the classic width.
    EXPECT_GE(bar.trough.width, 14);
    EXPECT_LE(bar.trough.width, 16);
    EXPECT_EQ(bar.up.colour, black);
    ASSERT_EQ(bar.thumb.size(), 1u) << describe(ops);
    int track = bar.down.y - (bar.up.y + bar.up.height);
    EXPECT_EQ(bar.thumb[0].y, bar.up.y + bar.up.height) << "at the top";
    EXPECT_NEAR(bar.thumb[0].height, track * visible / 20, 1);
    for (const PaintOp& text : opsOf(ops, list, Op::Text))
        EXPECT_LE(text.x + text.width, bar.trough.x) << "the items stop at the bar";
    send(list, LB_SETTOPINDEX, static_cast<WPARAM>(20 - visible));
    bar = barOf(paint(), list);
    ASSERT_EQ(bar.thumb.size(), 1u);
    EXPECT_EQ(bar.thumb[0].y + bar.thumb[0].height, bar.down.y) << "at the bottom";
    send(list, LB_SETTOPINDEX, static_cast<WPARAM>((20 - visible) / 2));
    bar = barOf(paint(), list);
    ASSERT_EQ(bar.thumb.size(), 1u);
    int room = track - bar.thumb[0].height;
    EXPECT_NEAR(bar.thumb[0].y - (bar.up.y + bar.up.height), room * ((20 - visible) / 2) / (20 - visible), 1);

    // A multi-line edit whose text fits: nothing to scroll.
    HWND edit = child("EDIT", "two\r\nlines", WS_BORDER | WS_VSCROLL | ES_MULTILINE, 120, 4, 120, 64);
    bar = barOf(paint(), edit);
    EXPECT_TRUE(bar.thumb.empty());
    EXPECT_EQ(bar.up.colour, grey);
    EXPECT_EQ(bar.down.colour, grey);
    // Forty lines, the caret on the last: the thumb at the bottom.
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += "line " + std::to_string(i) + "\r\n";
    fillWithCaretAtEnd(edit, forty);
    ops = paint(&snapshot);
    ASSERT_GT(snapshot.control(edit)->firstLine, 0);
    bar = barOf(ops, edit);
    ASSERT_EQ(bar.thumb.size(), 1u) << describe(ops);
    EXPECT_EQ(bar.up.colour, black);
    EXPECT_EQ(bar.thumb[0].y + bar.thumb[0].height, bar.down.y);
    for (const PaintOp& text : opsOf(ops, edit, Op::Text))
        EXPECT_LE(text.x + text.width, bar.trough.x);

    // A horizontal bar follows the first column in view over the longest line.
    HWND wide = child("EDIT", "", WS_BORDER | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL, 120, 80, 80, 40);
    std::string longLine(60, 'x');
    fillWithCaretAtEnd(wide, longLine);
    ops = paint(&snapshot);
    ASSERT_GT(snapshot.control(wide)->firstColumn, 0);
    PaintOp across = onlyOp(ops, wide, Op::ScrollBar);
    std::vector<PaintOp> ends = opsOf(ops, wide, Op::ScrollArrow);
    ASSERT_EQ(ends.size(), 2u) << describe(ops);
    EXPECT_EQ(ends[0].text, "left");
    EXPECT_EQ(ends[1].text, "right");
    EXPECT_EQ(ends[1].x + ends[1].width, across.x + across.width);
    PaintOp thumb = onlyOp(ops, wide, Op::ScrollThumb);
    EXPECT_EQ(thumb.x + thumb.width, ends[1].x) << "the caret's end of the line is in view";
    for (const PaintOp& text : opsOf(ops, wide, Op::Text))
        EXPECT_LE(text.y + text.height, across.y);

    // A dropped list shows a bar only when its items do not all fit.
    HWND combo = child("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL, 4, 90, 80, 48);
    for (const char* item : {"a", "b"})
        owner->run([&] { SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item)); });
    send(combo, CB_SHOWDROPDOWN, TRUE);
    ops = paint(&snapshot);
    ASSERT_TRUE(snapshot.control(combo)->dropped);
    EXPECT_TRUE(opsOf(ops, combo, Op::ScrollBar).empty()) << describe(ops);
    for (int i = 0; i < 10; ++i) {
        std::string item = "more " + std::to_string(i);
        owner->run([&] { SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str())); });
    }
    bar = barOf(paint(), combo);
    EXPECT_EQ(bar.thumb.size(), 1u);
}

// The faces the templates and the programs name stand for installed ones;
// labels take the proportional face where they fit, else the grid's.
TEST_F(DesktopPainter, NamedFacesMapToInstalledOnesAndLabelsFallBackToTheGridFace)
{
    std::vector<std::string> installed;
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
    for (int i = 0; i < count; ++i)
        installed.push_back(pango_font_family_get_name(families[i]));
    g_free(families);
    for (const char* named : {"MS Sans Serif", "MS Shell Dlg", "Arial", "System", "Courier", "Courier New", "Fixedsys",
                              "Times New Roman", "Some Face Nobody Has"}) {
        SCOPED_TRACE(named);
        bool fixed = strstr(named, "Courier") || strcmp(named, "Fixedsys") == 0;
        std::string face = installedFace(named, false);
        EXPECT_NE(std::find(installed.begin(), installed.end(), face), installed.end()) << face << " is not installed";
        EXPECT_EQ(face == "DejaVu Sans Mono", fixed);
    }
    EXPECT_STREQ(installedFace("Some Face Nobody Has", true), "DejaVu Sans Mono");

    // The template's labels name "MS Sans Serif" and fit.
    Snapshot snapshot;
    std::vector<PaintOp> ops = paint(&snapshot);
    int labels = 0;
    for (const ControlView* label : controlsOf(snapshot, ControlKind::Static)) {
        if (label->text.empty())
            continue;
        SCOPED_TRACE(label->text);
        EXPECT_EQ(label->fontFace, "MS Sans Serif");
        EXPECT_EQ(onlyOp(ops, label->hwnd, label->enabled ? Op::Text : Op::EmbossedText).face, "DejaVu Sans");
        ++labels;
    }
    EXPECT_GT(labels, 2);

    const char* tooLong = "A label far too long for its rectangle";
    HWND cramped = child("STATIC", tooLong, SS_LEFTNOWORDWRAP, 4, 4, 60, 8);
    HWND roomy = child("STATIC", tooLong, SS_LEFTNOWORDWRAP, 4, 20, 200, 8);
    HWND fixed = child("STATIC", "Courier", SS_LEFT, 4, 36, 100, 8);
    owner->run([&] {
        HFONT font = CreateFont(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier");
        SendMessage(fixed, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    });
    ops = paint();
    EXPECT_EQ(onlyOp(ops, cramped, Op::Text).face, "DejaVu Sans Mono");
    EXPECT_EQ(onlyOp(ops, roomy, Op::Text).face, "DejaVu Sans");
    EXPECT_EQ(onlyOp(ops, fixed, Op::Text).face, "DejaVu Sans Mono") << "a fixed-pitch font is the grid's";
}

TEST_F(DesktopPainter, StatusBarPartsAreSunkenWithTheirText)
{
    Snapshot snapshot;
    std::vector<PaintOp> ops = paint(&snapshot);
    std::vector<const ControlView*> bars = controlsOf(snapshot, ControlKind::StatusBar);
    if (bars.empty())
        GTEST_SKIP() << "this main form has no status bar";
    HWND bar = bars.front()->hwnd;
    std::vector<PaintOp> parts = opsOf(ops, bar, Op::StatusPart);
    ASSERT_EQ(parts.size(), bars.front()->parts.size()) << describe(ops);
    EXPECT_EQ(parts[0].text, bars.front()->parts[0].text);
    EXPECT_EQ(opsOf(ops, bar, Op::SunkenFrame).size(), parts.size());
}

TEST_F(DesktopPainter, TheSameSnapshotGivesTheSamePixelsAndMatchesTheGoldenImage)
{
    std::vector<uint32_t> first, second;
    int width = 0, height = 0;
    Snapshot snapshot;
    paint(&snapshot, &first);
    const WindowView* window = snapshot.window(form);
    ASSERT_TRUE(window);
    cairo_surface_t* again = paintOffscreen(snapshot, *window, nullptr);
    second = pixelsOf(again, &width, &height);
    EXPECT_EQ(first, second);

    const std::string golden = GOLDEN_IMAGE;
    if (const char* update = getenv("ROWCASTER_UPDATE_GOLDEN"); update && strcmp(update, "1") == 0) {
        ASSERT_EQ(cairo_surface_write_to_png(again, golden.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(again);
        return;
    }
    cairo_surface_destroy(again);
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
    int goldenWidth = 0, goldenHeight = 0;
    std::vector<uint32_t> wanted = pixelsOf(expected, &goldenWidth, &goldenHeight);
    cairo_surface_destroy(expected);
    ASSERT_EQ(goldenWidth, width);
    ASSERT_EQ(goldenHeight, height);
    // A pixel differs when a channel is off by more than a quarter; a few
    // hundred such pixels are glyph edges, more is a change of look.
    constexpr int CHANNEL_TOLERANCE = 64;
    constexpr size_t PIXELS_ALLOWED = 400;
    size_t differing = 0;
    for (size_t i = 0; i < wanted.size(); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((wanted[i] >> shift) & 0xFF) - static_cast<int>((second[i] >> shift) & 0xFF)) >
                CHANNEL_TOLERANCE) {
                ++differing;
                break;
            }
    EXPECT_LE(differing, PIXELS_ALLOWED) << "compared with " << golden;
}

}
