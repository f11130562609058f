// The mailing options dialog, opened from outgoing's Options menu and driven
// in process through the headless front-end as a person drives it: what it
// shows and explains, what OK refuses, and what it keeps for the run and for
// Save configuration.
#include "common/app_frame.h"
#include "common/tests/settings_test_support.h"
#include "outgoing/mailing_options_dialog.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"
#include "platform/ui/tests/ui_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int WAIT_MS = 5000;
constexpr const char* DIALOG_CAPTION = "Mailing Options";

void clearSettings()
{
    recipientLimitText[0] = '\0';
    messageFormatText[0] = '\0';
    clearRunMailingSettings();
}

class MailingOptionsDialog : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        setenv(HIVE_PATH_VARIABLE, dir.file("hive.db").c_str(), 1);
        clearSettings();
        runner = std::thread([this] {
            uiThread = GetCurrentThreadId();
            runApplicationFrame(outgoingFrame, SW_SHOW, nullptr);
        });
        mainWindow = headless::findWindow("Rowcaster - Outgoing Mail", WAIT_MS);
        ASSERT_NE(mainWindow, nullptr);
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }
    void TearDown() override
    {
        if (dialog && IsWindow(dialog))
            cancel();
        PostThreadMessage(uiThread, WM_QUIT, 0, 0);
        runner.join();
        clearSettings();
        unsetenv(HIVE_PATH_VARIABLE);
        UiTest::TearDown();
    }

    void open()
    {
        ASSERT_TRUE(headless::chooseMenuItem(mainWindow, IDM_MAILING_OPTIONS));
        dialog = headless::findWindow(DIALOG_CAPTION, WAIT_MS);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }
    HWND item(int id) const { return GetDlgItem(dialog, id); }
    std::string text(int id) const
    {
        char buffer[64] = "";
        GetDlgItemText(dialog, id, buffer, sizeof buffer);
        return buffer;
    }
    void type(int id, const std::string& typed)
    {
        ASSERT_TRUE(headless::replaceText(item(id), typed));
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
};

}

TEST_F(MailingOptionsDialog, ShowsTheSettingsAndExplainsEachControlOnTheStatusLine)
{
    headless::clearHistory();
    open();
    std::vector<std::string> menuHelp = headless::statusTexts();
    EXPECT_NE(std::find(menuHelp.begin(), menuHelp.end(), MAILING_OPTIONS_HELP), menuHelp.end());
    EXPECT_FALSE(IsWindowEnabled(mainWindow)) << "the dialog is modal";
    EXPECT_EQ(text(IDC_RECIPIENT_LIMIT), "");
    EXPECT_EQ(headless::viewOf(item(IDC_MESSAGE_FORMAT)).items, (std::vector<std::string>{"Classic", "Internet"}));
    EXPECT_EQ(chosen(IDC_MESSAGE_FORMAT), 0);

    // Tab visits every control once; each says what it is for.
    headless::clearHistory();
    std::vector<int> visited;
    for (int step = 0; step < 4; ++step) {
        headless::pressKey(VK_TAB);
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
        visited.push_back(GetDlgCtrlID(headless::focusWindow()));
    }
    std::vector<int> order = {IDC_MESSAGE_FORMAT, IDOK, IDCANCEL, IDC_RECIPIENT_LIMIT};
    EXPECT_EQ(visited, order);
    std::vector<std::string> help = headless::statusTexts();
    ASSERT_EQ(help.size(), order.size());
    for (size_t i = 0; i < help.size(); ++i) {
        EXPECT_FALSE(help[i].empty()) << "control " << order[i];
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(help[i], help[j]) << "controls " << order[i] << " and " << order[j];
    }

    // Cancel leaves the settings as they were.
    type(IDC_RECIPIENT_LIMIT, "50");
    choose(IDC_MESSAGE_FORMAT, 1);
    cancel();
    EXPECT_TRUE(IsWindowEnabled(mainWindow));
    EXPECT_STREQ(recipientLimitText, "");
    EXPECT_STREQ(messageFormatText, "");
    EXPECT_EQ(currentRecipientLimit(), 0);
    EXPECT_EQ(currentMessageFormat(), MessageFormat::Classic);
}

// OK refuses a limit that is not one with a beep, the focus on it and a status
// text that says what it takes; the dialog stays open.
TEST_F(MailingOptionsDialog, OkRefusesALimitThatIsNotOne)
{
    struct Case {
        const char* typed;
        bool refused;
    };
    const Case cases[] = {
        {"100001", true}, {"9999999", true}, {"12a", true}, {"-1", true}, {" 5", true}, {"5 ", true},
        {"", false},      {"0", false},      {"1", false},  {"100000", false}, {"007", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        open();
        type(IDC_RECIPIENT_LIMIT, c.typed);
        int beeps = headless::beepCount();
        press(IDOK);
        if (c.refused) {
            EXPECT_EQ(headless::beepCount(), beeps + 1);
            EXPECT_EQ(headless::focusWindow(), item(IDC_RECIPIENT_LIMIT));
            EXPECT_EQ(lastStatus(), "Recipients per message is a number from 0 to 100000; empty or 0: no limit.");
            EXPECT_TRUE(IsWindow(dialog)) << "the dialog stays open";
            cancel();
        } else {
            EXPECT_EQ(headless::beepCount(), beeps);
            ASSERT_TRUE(closes());
            EXPECT_STREQ(recipientLimitText, c.typed);
        }
    }
}

// OK keeps both for this run and Save configuration stores them; the dialog
// opens again on what OK kept.
TEST_F(MailingOptionsDialog, OkKeepsTheSettingsAndSaveConfigurationStoresThem)
{
    setRecipientLimitForRun(3);
    open();
    EXPECT_EQ(text(IDC_RECIPIENT_LIMIT), "3") << "the limit the run uses";
    type(IDC_RECIPIENT_LIMIT, "250");
    choose(IDC_MESSAGE_FORMAT, 1);
    press(IDOK);
    ASSERT_TRUE(closes());
    EXPECT_STREQ(recipientLimitText, "250");
    EXPECT_STREQ(messageFormatText, "Internet");
    EXPECT_EQ(currentRecipientLimit(), 250);
    EXPECT_EQ(currentMessageFormat(), MessageFormat::Internet);

    ASSERT_TRUE(headless::chooseMenuItem(mainWindow, IDM_SAVE_OUTGOING));
    ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    EXPECT_EQ(storedValue(OUTGOING_SETTINGS_KEY, "Recipients Per Message")->data, withTerminator("250"));
    EXPECT_EQ(storedValue(OUTGOING_SETTINGS_KEY, "Message Format")->data, withTerminator("Internet"));

    open();
    EXPECT_EQ(text(IDC_RECIPIENT_LIMIT), "250");
    EXPECT_EQ(chosen(IDC_MESSAGE_FORMAT), 1);
    // Back to Classic and no limit.
    type(IDC_RECIPIENT_LIMIT, "");
    choose(IDC_MESSAGE_FORMAT, 0);
    press(IDOK);
    ASSERT_TRUE(closes());
    ASSERT_TRUE(headless::chooseMenuItem(mainWindow, IDM_SAVE_OUTGOING));
    ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    EXPECT_EQ(storedValue(OUTGOING_SETTINGS_KEY, "Recipients Per Message")->data, withTerminator(""));
    EXPECT_EQ(storedValue(OUTGOING_SETTINGS_KEY, "Message Format")->data, withTerminator("Classic"));
    EXPECT_EQ(currentRecipientLimit(), 0);
    EXPECT_EQ(currentMessageFormat(), MessageFormat::Classic);
}
