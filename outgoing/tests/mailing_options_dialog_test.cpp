// The mailing options dialog, opened from outgoing's Options menu and driven
// in process through the headless front-end as a person drives it: what it
// shows and explains, what OK refuses, and what it keeps for the run and for
// Save configuration.
#include "common/tests/frame_dialog_fixture.h"
#include "outgoing/mailing_options_dialog.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char* DIALOG_CAPTION = "Mailing Options";

void clearMailingSettings()
{
    recipientLimitText[0] = '\0';
    messageFormatText[0] = '\0';
    clearRunMailingSettings();
}

class MailingOptionsDialog : public FrameDialogTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        startFrame(outgoingFrame, "Rowcaster - Outgoing Mail", clearMailingSettings);
    }
    void open() { openFromMenu(IDM_MAILING_OPTIONS, DIALOG_CAPTION); }
    void type(int id, const std::string& typed)
    {
        // Emptied first: an empty limit is one of the cases.
        ASSERT_TRUE(headless::replaceText(item(id), typed));
        ASSERT_TRUE(headless::waitForIdle(WAIT_MS));
    }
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
    EXPECT_EQ(items(IDC_MESSAGE_FORMAT), (std::vector<std::string>{"Classic", "Internet"}));
    EXPECT_EQ(chosen(IDC_MESSAGE_FORMAT), 0);

    // Tab visits every control once; each says what it is for.
    tabThroughHelp({IDC_MESSAGE_FORMAT, IDOK, IDCANCEL, IDC_RECIPIENT_LIMIT});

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
