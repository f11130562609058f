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

    std::unique_ptr<UiThread> owner;
    HWND form = nullptr;
};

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
