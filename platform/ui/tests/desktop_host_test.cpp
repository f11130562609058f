// The desktop front-end's host in this process, on a private Xvfb: a main
// form of the window system's own is shown through GTK, the window's pixels
// on the X server compared with the painter's offscreen painting of the same
// snapshot (the fixed font options make them one), and xdotool's keys and
// clicks read back from the model.
#include "platform/ui/desktop.h"
#include "platform/ui/desktop_painter.h"
#include "platform/ui/tests/ui_test_support.h"
#include "tests/fixtures/xvfb_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono;
using namespace desktop;

constexpr int WAIT_MILLISECONDS = 10000;
constexpr const char* CAPTION = "Rowcaster: Incoming Mail";
constexpr int SERVER_FIELD = 1001;

// The desktop's settings for this program, read by GTK when it starts: a
// quick caret blink that stops after two seconds.
struct DesktopSettings {
    TempDir dir{"rowcaster-gtk-settings"};
    DesktopSettings()
    {
        mkdir(dir.file("gtk-3.0").c_str(), 0700);
        writeFile(dir.file("gtk-3.0/settings.ini"),
                  "[Settings]\ngtk-cursor-blink = true\ngtk-cursor-blink-time = 300\ngtk-cursor-blink-timeout = 2\n");
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
};
DesktopSettings settings;

INT_PTR plainDialog(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

class DesktopHost : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        std::string why;
        ASSERT_TRUE(privateXvfb(&why)) << why;
        owner = std::make_unique<UiThread>(registerFormFrameClass);
        owner->run([&] {
            form = CreateDialog(GetModuleHandle(nullptr), "MAINFORM", nullptr, plainDialog);
            ShowWindow(form, SW_SHOW);
        });
        ASSERT_TRUE(form);
        ASSERT_TRUE(desktop::start(&why)) << why;
        ASSERT_TRUE(pollUntil([&] { return !(window = windowNamed(CAPTION)).empty(); }));
        ASSERT_TRUE(waitForFocus(window));
    }

    void TearDown() override
    {
        if (form)
            owner->run([&] { DestroyWindow(form); });
        desktop::stop();
        owner.reset();
        UiTest::TearDown();
    }

    std::unique_ptr<UiThread> owner;
    HWND form = nullptr;
    std::string window;
};

TEST_F(DesktopHost, TheWindowShowsThePixelsOfTheOffscreenPainting)
{
    // Once the caret has stopped blinking it shows, as the offscreen painting does.
    ASSERT_TRUE(pollUntil([] { return !caretBlink().running; }));
    ASSERT_TRUE(headless::waitForIdle());
    TempDir dir("rowcaster-desktop");
    std::string shot = dir.file("window.png");
    // The window is drawn once GTK has handled the change; the picture is the
    // same snapshot's when nothing changes between two looks.
    std::vector<unsigned char> onScreen;
    int width = 0, height = 0, stride = 0;
    Snapshot snapshot;
    ASSERT_TRUE(pollUntil([&] {
        snapshot = takeSnapshot();
        std::this_thread::sleep_for(milliseconds(200));
        if (system(("import -window " + window + " " + shot + " 2>/dev/null").c_str()) != 0)
            return false;
        cairo_surface_t* image = cairo_image_surface_create_from_png(shot.c_str());
        bool usable = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
        if (usable) {
            width = cairo_image_surface_get_width(image);
            height = cairo_image_surface_get_height(image);
            stride = cairo_image_surface_get_stride(image);
            const unsigned char* data = cairo_image_surface_get_data(image);
            onScreen.assign(data, data + static_cast<size_t>(stride) * static_cast<size_t>(height));
        }
        cairo_surface_destroy(image);
        return usable && takeSnapshot().version == snapshot.version;
    }));
    const WindowView* view = snapshot.window(form);
    ASSERT_TRUE(view);
    // Under a desktop scale (GDK_SCALE) the window has that many pixels for
    // each of the painter's, drawn at that scale rather than enlarged.
    const char* scaled = getenv("GDK_SCALE");
    int scale = scaled ? std::max(1, atoi(scaled)) : 1;
    ASSERT_EQ(width, scale * surfaceWidth(*view));
    ASSERT_EQ(height, scale * surfaceHeight(*view));
    cairo_surface_t* painted = paintOffscreen(snapshot, *view, nullptr, PaintOptions{scale, true});
    const unsigned char* offscreen = cairo_image_surface_get_data(painted);
    int paintedStride = cairo_image_surface_get_stride(painted);
    size_t differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t a = 0, b = 0;
            memcpy(&a, onScreen.data() + y * stride + x * 4, 3);
            memcpy(&b, offscreen + y * paintedStride + x * 4, 3);
            differing += a != b;
        }
    cairo_surface_destroy(painted);
    EXPECT_EQ(differing, 0u) << "pixels that differ between the window and its offscreen painting";
}

TEST_F(DesktopHost, KeysAndAClickReachTheFieldAndPlaceTheCaret)
{
    HWND field = GetDlgItem(form, SERVER_FIELD);
    ASSERT_TRUE(field);
    owner->run([&] { SetFocus(field); });
    ASSERT_TRUE(xdotool("type --delay 10 hello"));
    ASSERT_TRUE(headless::waitFor([&] { return headless::shownText(field) == "hello"; }, WAIT_MILLISECONDS));

    // A click on the third cell of the text puts the caret before it.
    ControlView view = headless::viewOf(field);
    Snapshot snapshot = takeSnapshot();
    POINT origin = contentOrigin(*snapshot.window(form));
    int x = static_cast<int>(view.rect.left - origin.x + 2 * CELL_WIDTH) * PIXELS_PER_UNIT + 4;
    int y = static_cast<int>(view.rect.top - origin.y) * PIXELS_PER_UNIT + 10;
    ASSERT_TRUE(xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    EXPECT_TRUE(headless::waitFor([&] { return headless::viewOf(field).caretColumn == 2; }, WAIT_MILLISECONDS))
        << "the caret is at " << headless::viewOf(field).caretColumn;
    ASSERT_TRUE(xdotool("key BackSpace"));
    EXPECT_TRUE(headless::waitFor([&] { return headless::shownText(field) == "hllo"; }, WAIT_MILLISECONDS))
        << headless::shownText(field);
}

}

namespace {

// A dropped list that reaches past the bottom of its window opens as a popup
// window of its own, and a click on it picks the item under the pointer.
TEST_F(DesktopHost, ADroppedListPastItsWindowIsAPopupWindowThatTakesTheClick)
{
    Snapshot before = takeSnapshot();
    const WindowView* view = before.window(form);
    ASSERT_TRUE(view);
    int height = static_cast<int>(view->client.bottom - view->client.top);
    HWND combo = nullptr;
    owner->run([&] {
        combo = CreateWindow("COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 8, height - 16, 80,
                             8 * CELL_HEIGHT, form, reinterpret_cast<HMENU>(7001), GetModuleHandle(nullptr), nullptr);
        for (const char* item : {"one", "two", "three", "four"})
            SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        SetFocus(combo);
    });
    ASSERT_TRUE(combo);
    auto visibleWindows = [] { return commandOutput("xdotool search --onlyvisible --maxdepth 1 --name ''"); };
    std::string windowsBefore = visibleWindows();
    ASSERT_TRUE(xdotool("key alt+Down"));
    ASSERT_TRUE(headless::waitFor([&] { return headless::viewOf(combo).dropped; }, WAIT_MILLISECONDS));
    std::optional<RECT> second = headless::itemRect(combo, 1);
    ASSERT_TRUE(second);
    EXPECT_GT(second->bottom, view->frame.bottom) << "the list does not reach past the window";
    ASSERT_TRUE(pollUntil([&] { return visibleWindows() != windowsBefore; })) << "no popup window";
    // The popup is where the list is: the owner's area origin plus the list's place in it.
    std::string geometry = commandOutput("xdotool getwindowgeometry --shell " + window);
    int originX = std::stoi(geometry.substr(geometry.find("X=") + 2));
    int originY = std::stoi(geometry.substr(geometry.find("Y=") + 2));
    POINT origin = contentOrigin(*view);
    int x = originX + static_cast<int>((second->left + second->right) / 2 - origin.x) * PIXELS_PER_UNIT;
    int y = originY + static_cast<int>((second->top + second->bottom) / 2 - origin.y) * PIXELS_PER_UNIT;
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    EXPECT_TRUE(headless::waitFor([&] { return !headless::viewOf(combo).dropped; }, WAIT_MILLISECONDS));
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(pollUntil([&] { return visibleWindows() == windowsBefore; })) << "the popup stayed";
}

}

namespace {

// A left press dragged out of a push button shows it out and clicks nothing,
// dragged back in pushes it again; the right and middle buttons click
// nothing; and the pointer leaving tells the window it was over.
TEST_F(DesktopHost, APressDraggedOutClicksNothingNorDoTheOtherButtons)
{
    HWND start = GetDlgItem(form, IDOK);
    ASSERT_TRUE(start);
    MessageLog log;
    log.name(form, "form");
    log.name(start, "start");
    owner->run([&] {
        logMessages(form, &log, {WM_COMMAND});
        logMessages(start, &log, {WM_MOUSELEAVE});
    });
    Snapshot snapshot = takeSnapshot();
    const WindowView* view = snapshot.window(form);
    ASSERT_TRUE(view);
    POINT origin = contentOrigin(*view);
    RECT button = snapshot.control(start)->rect;
    std::string geometry = commandOutput("xdotool getwindowgeometry --shell " + window);
    int left = std::stoi(geometry.substr(geometry.find("X=") + 2));
    int top = std::stoi(geometry.substr(geometry.find("Y=") + 2));
    std::string over = std::to_string(left + static_cast<int>((button.left + button.right) / 2 - origin.x) * PIXELS_PER_UNIT) +
                       " " + std::to_string(top + static_cast<int>((button.top + button.bottom) / 2 - origin.y) * PIXELS_PER_UNIT);
    std::string outside = std::to_string(left + surfaceWidth(*view) + 40) + " " + std::to_string(top + 10);
    auto pushed = [&] { return headless::viewOf(start).pushed; };

    ASSERT_TRUE(xdotool("mousemove " + over + " mousedown 1"));
    ASSERT_TRUE(headless::waitFor(pushed, WAIT_MILLISECONDS));
    ASSERT_TRUE(xdotool("mousemove " + outside));
    EXPECT_TRUE(headless::waitFor([&] { return !pushed(); }, WAIT_MILLISECONDS)) << "still pushed outside the window";
    ASSERT_TRUE(xdotool("mousemove " + over));
    EXPECT_TRUE(headless::waitFor(pushed, WAIT_MILLISECONDS)) << "not pushed again on coming back";
    ASSERT_TRUE(xdotool("mousemove " + outside + " mouseup 1"));
    ASSERT_TRUE(headless::waitFor([&] { return !pushed(); }, WAIT_MILLISECONDS));
    for (const char* other : {"3", "2"}) {
        ASSERT_TRUE(xdotool("mousemove " + over + std::string(" click ") + other));
        ASSERT_TRUE(headless::waitForIdle());
        EXPECT_FALSE(pushed());
    }
    ASSERT_TRUE(xdotool("mousemove " + outside));
    ASSERT_TRUE(headless::waitForIdle());
    // A plain click does click, so the log shows that the presses above did not.
    ASSERT_TRUE(xdotool("mousemove " + over + " click 1"));
    Logged clicked{"form", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(start)};
    std::vector<Logged> seen;
    ASSERT_TRUE(pollUntil([&] {
        for (Logged& entry : log.take())
            if (entry.message == WM_MOUSELEAVE || HIWORD(entry.wParam) == BN_CLICKED)
                seen.push_back(entry);
        return !seen.empty() && seen.back() == clicked;
    })) << describe(seen);
    seen.pop_back();
    EXPECT_FALSE(seen.empty()) << "no leave";
    for (const Logged& entry : seen)
        EXPECT_EQ(entry, (Logged{"start", WM_MOUSELEAVE, 0, 0}));
}

}

namespace {

// The caret blinks while its window is active, without the model seeing a
// change for it; stops, shown, after the desktop's time-out; starts again
// with a key; and stops while the desktop has another window active.
TEST_F(DesktopHost, TheCaretBlinksOnlyWhileItsWindowIsActiveAndStopsShownAfterTheTimeOut)
{
    HWND field = GetDlgItem(form, SERVER_FIELD);
    ASSERT_TRUE(field);
    owner->run([&] { SetFocus(field); });
    ASSERT_TRUE(xdotool("key End"));
    ASSERT_TRUE(pollUntil([] { return caretBlink().running; }));
    ASSERT_TRUE(headless::waitForIdle());
    uint64_t version = changeCount();
    unsigned phases = caretBlink().phases;
    ASSERT_TRUE(pollUntil([&] { return caretBlink().phases >= phases + 2; })) << "no blink";
    EXPECT_EQ(changeCount(), version) << "a blink changed the model";

    ASSERT_TRUE(pollUntil([] { return !caretBlink().running; })) << "still blinking past the time-out";
    EXPECT_TRUE(caretBlink().shown) << "stopped with the caret hidden";
    phases = caretBlink().phases;
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(caretBlink().phases, phases) << "blinks after the time-out";

    ASSERT_TRUE(xdotool("key End"));
    ASSERT_TRUE(pollUntil([] { return caretBlink().running; })) << "a key did not start it again";
    std::string root = commandOutput("xdotool search --maxdepth 0 --name ''");
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(xdotool("windowfocus " + root));
    ASSERT_TRUE(pollUntil([] { return !caretBlink().running && caretBlink().shown; })) << "blinking while inactive";
    ASSERT_TRUE(xdotool("windowfocus " + window));
    EXPECT_TRUE(pollUntil([] { return caretBlink().running; })) << "not blinking once active again";
    // GTK asks for the focus of a new window with the time of the last input it
    // saw, which the X server refuses when older than the focus moves above:
    // a key now lets the next test's window take the focus.
    ASSERT_TRUE(xdotool("key End"));
}

}

namespace {

// The right button in a field opens its context menu on the desktop too, and
// a click on an item there reaches the field.
TEST_F(DesktopHost, ARightClickInAFieldOpensItsContextMenu)
{
    HWND field = GetDlgItem(form, SERVER_FIELD);
    ASSERT_TRUE(field);
    owner->run([&] { SetWindowText(field, "hello"); });
    Snapshot snapshot = takeSnapshot();
    POINT origin = contentOrigin(*snapshot.window(form));
    RECT r = snapshot.control(field)->rect;
    int x = static_cast<int>(r.left - origin.x + CELL_WIDTH) * PIXELS_PER_UNIT;
    int y = static_cast<int>(r.top - origin.y) * PIXELS_PER_UNIT + 10;
    ASSERT_TRUE(xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 3"));
    ASSERT_TRUE(headless::waitFor([] { return !takeSnapshot().popups.empty(); }, WAIT_MILLISECONDS)) << "no menu";
    ASSERT_TRUE(headless::waitForIdle());
    snapshot = takeSnapshot();
    const MenuItemView& all = snapshot.popups.front().items.back();
    ASSERT_EQ(all.text, "Select &All");
    // The menu hangs at the pointer, inside the window here or in a popup past it:
    // either way the point is the same place on the desktop.
    int itemX = static_cast<int>((all.rect.left + all.rect.right) / 2 - origin.x) * PIXELS_PER_UNIT;
    int itemY = static_cast<int>((all.rect.top + all.rect.bottom) / 2 - origin.y) * PIXELS_PER_UNIT;
    ASSERT_TRUE(xdotool("mousemove --window " + window + " " + std::to_string(itemX) + " " + std::to_string(itemY) +
                        " click 1"));
    ASSERT_TRUE(headless::waitFor([] { return takeSnapshot().popups.empty(); }, WAIT_MILLISECONDS));
    EXPECT_TRUE(headless::waitFor(
        [&] {
            ControlView view = headless::viewOf(field);
            return view.selectionStart == 0 && view.selectionEnd == 5;
        },
        WAIT_MILLISECONDS));
}

}

namespace {

// xdotool types a character beyond ASCII by its key symbol; the input method
// turns it into UTF-8, which reaches the field whole.
TEST_F(DesktopHost, TextBeyondAsciiTypedOnTheDesktopReachesTheFieldAsUtf8)
{
    HWND field = GetDlgItem(form, SERVER_FIELD);
    ASSERT_TRUE(field);
    owner->run([&] { SetFocus(field); });
    const std::string typed = "Zo\xC3\xAB Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC";
    ASSERT_TRUE(bindCharacters(U"\u00EB\u00FC\u00DF\u65E5\u672C"));
    ASSERT_TRUE(xdotool("type --delay 30 '" + typed + "'"));
    EXPECT_TRUE(headless::waitFor([&] { return headless::shownText(field) == typed; }, WAIT_MILLISECONDS))
        << headless::shownText(field);
    ASSERT_TRUE(xdotool("key BackSpace BackSpace Left BackSpace"));
    EXPECT_TRUE(headless::waitFor([&] { return headless::shownText(field) == "Zo\xC3\xAB Gr\xC3\xBC\xC3\x9F "; },
                                  WAIT_MILLISECONDS))
        << headless::shownText(field);
}

// Another program's copy is pasted (its first line, into a one-line field),
// and a copy in the window reaches the other program, both through the
// CLIPBOARD selection.
TEST_F(DesktopHost, TheSystemClipboardGoesBothWays)
{
    if (!haveProgram("xclip"))
        ROWCASTER_SKIP_OR_FAIL("xclip is not installed");
    HWND field = GetDlgItem(form, SERVER_FIELD);
    ASSERT_TRUE(field);
    owner->run([&] { SetFocus(field); });
    const std::string copied = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\nsecond line";
    // xclip stays in the background to serve the selection until another owner takes it.
    ASSERT_EQ(system(("printf '%s' '" + copied + "' | xclip -selection clipboard -i >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(pollUntil([&] { return clipboardText() == copied; })) << clipboardText();
    ASSERT_TRUE(xdotool("key ctrl+v"));
    EXPECT_TRUE(headless::waitFor([&] { return headless::shownText(field) == "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"; },
                                  WAIT_MILLISECONDS))
        << headless::shownText(field);

    owner->run([&] {
        SetWindowText(field, "Zo\xC3\xAB \xF0\x9F\x98\x80");
        SendMessage(field, EM_SETSEL, 0, -1);
    });
    ASSERT_TRUE(xdotool("key ctrl+c"));
    EXPECT_TRUE(pollUntil([&] { return commandOutput("xclip -selection clipboard -o") == "Zo\xC3\xAB \xF0\x9F\x98\x80"; }))
        << commandOutput("xclip -selection clipboard -o");
}

}
