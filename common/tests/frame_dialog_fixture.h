#pragma once
// A program's main window run in process with a private hive, and one of its
// dialogs opened from the menu and driven through the headless front-end as a
// person drives it. The dialog tests of each program derive from it.
#include "common/app_frame.h"
#include "common/tests/settings_test_support.h"
#include "platform/ui/tests/ui_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

class FrameDialogTest : public UiTest {
protected:
    static constexpr int WAIT_MS = 5000;

    // Starts the frame; `clear` empties the settings the dialog edits, before and after.
    void startFrame(const FrameProgram& program, const char* caption, void (*clear)())
    {
        clearSettings = clear;
        setenv(HIVE_PATH_VARIABLE, dir.file("hive.db").c_str(), 1);
        clearSettings();
        runner = std::thread([this, &program] {
            uiThread = GetCurrentThreadId();
            runApplicationFrame(program, SW_SHOW, nullptr);
        });
        mainWindow = headless::findWindow(caption, WAIT_MS);
        ASSERT_NE(mainWindow, nullptr);
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }
    void TearDown() override
    {
        if (dialog && IsWindow(dialog))
            cancel();
        if (runner.joinable()) {
            PostThreadMessage(uiThread, WM_QUIT, 0, 0);
            runner.join();
        }
        if (clearSettings)
            clearSettings();
        unsetenv(HIVE_PATH_VARIABLE);
        UiTest::TearDown();
    }

    void openFromMenu(UINT command, const char* caption)
    {
        ASSERT_TRUE(headless::chooseMenuItem(mainWindow, command));
        dialog = headless::findWindow(caption, WAIT_MS);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }
    HWND item(int id) const { return GetDlgItem(dialog, id); }
    std::string text(int id) const
    {
        char buffer[1024] = "";
        GetDlgItemText(dialog, id, buffer, sizeof buffer);
        return buffer;
    }
    void type(int id, const std::string& typed)
    {
        ASSERT_TRUE(headless::typeInto(item(id), typed));
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }
    void choose(int id, int index)
    {
        ASSERT_TRUE(headless::selectComboItem(item(id), index));
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }
    void press(int id)
    {
        ASSERT_TRUE(headless::click(item(id)));
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }
    bool closes() const
    {
        return headless::waitUntil([&](const Snapshot& s) { return !s.window(dialog); }, WAIT_MS);
    }
    void cancel()
    {
        press(IDCANCEL);
        ASSERT_TRUE(closes());
    }
    std::vector<std::string> items(int id) const
    {
        Snapshot screen = takeSnapshot();
        if (const WindowView* view = screen.window(dialog))
            for (const ControlView& control : view->controls)
                if (control.id == id)
                    return control.items;
        return {};
    }
    // Presses Tab once for each control of `order`, which it is to visit in
    // turn; each says what it is for, each in its own words. The help texts shown.
    std::vector<std::string> tabThroughHelp(const std::vector<int>& order)
    {
        headless::clearHistory();
        std::vector<int> visited;
        for (size_t step = 0; step < order.size(); ++step) {
            headless::pressKey(VK_TAB);
            EXPECT_TRUE(headless::waitForIdle(WAIT_MS));
            visited.push_back(GetDlgCtrlID(headless::focusWindow()));
        }
        EXPECT_EQ(visited, order);
        std::vector<std::string> help = headless::statusTexts();
        EXPECT_EQ(help.size(), order.size());
        for (size_t i = 0; i < help.size() && i < order.size(); ++i) {
            EXPECT_FALSE(help[i].empty()) << "control " << order[i];
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(help[i], help[j]) << "controls " << order[i] << " and " << order[j];
        }
        return help;
    }
    LRESULT chosen(int id) const { return SendMessage(item(id), CB_GETCURSEL, 0, 0); }
    std::string lastStatus() const
    {
        std::vector<std::string> texts = headless::statusTexts();
        return texts.empty() ? "" : texts.back();
    }

    TempDir dir;
    std::thread runner;
    DWORD uiThread = 0;
    HWND mainWindow = nullptr;
    HWND dialog = nullptr;

private:
    void (*clearSettings)() = nullptr;
};
