// The query builder and the additional fields dialog, driven through the
// headless front-end as a person drives them, on a real data source.
#include "common/odbc_access.h"
#include "common/worker_state.h"
#include "outgoing/mail_merge_job.h"
#include "outgoing/more_fields_dialog.h"
#include "outgoing/outgoing_settings.h"
#include "outgoing/outgoing_window.h"
#include "outgoing/query_builder.h"
#include "outgoing/tests/outgoing_ui.h"
#include "tests/fixtures/databases.h"
#include "tests/fixtures/program_odbc.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

namespace {

// The two literals join into one pattern, and the tests use it with regex_match, so the whole text
// must fit: "Mon Jan 05 10:00:00 2026 UCT" does. It checks the form and not the calendar, as a day
// 39 or an hour 29 would match too.
const std::regex DEFAULT_DATE("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                              "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4} UCT");

std::string repeated(char c, size_t count)
{
    return std::string(count, c);
}

// The names of the test's own tables among everything the list shows, in the list's order.
std::vector<std::string> ours(const std::vector<std::string>& items, const std::string& prefix)
{
    std::vector<std::string> found;
    // rfind with a start position of 0 can match at the very beginning alone, so this is a
    // starts-with test that does not search the rest of the name.
    for (const std::string& item : items)
        if (item.rfind(prefix, 0) == 0)
            found.push_back(item);
    return found;
}

// Returns -1 for a missing name, which is also below the range of valid list indexes, so
// selectTable can refuse it with one comparison.
int indexOf(const std::vector<std::string>& items, const std::string& name)
{
    auto it = std::find(items.begin(), items.end(), name);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// Connects the process-wide handles as the connection thread does before it
// opens the query builder.
class Connected {
public:
    // The environment has to be open before the connection is made. Checks here are EXPECT because
    // a fatal gtest assertion cannot be used in a constructor; after a failure the object still
    // exists and its destructor still closes the handles.
    explicit Connected(const DataSource& source)
    {
        traceOdbcErrors(outgoingFrame.tracesOdbcErrors);
        EXPECT_EQ(openOdbcEnvironment(&environmentHandle), 0);
        EXPECT_EQ(connectProgramTo(source), 0);
    }
    // Locals are destroyed in reverse order, so a test that declares its Connected before its
    // QueryDialog has the dialog gone before the handles close.
    ~Connected()
    {
        closeProgramOdbc();
    }
};

// The ASSERT lines return from this helper and not from the calling test, which goes on after a
// failure. The wait at the end lets the dialog react to the selection, so a caller can read the
// column list and the state of Ok straight away.
void selectTable(QueryDialog& query, const std::string& name)
{
    HWND list = query.item(IDC_TABLE_LIST);
    int index = indexOf(headless::viewOf(list).items, name);
    ASSERT_GE(index, 0) << name << " is not listed";
    ASSERT_TRUE(headless::selectListItem(list, index));
    headless::waitForIdle();
}

class Catalogue : public EachDatabase {};

// SetUp creates the tables and then connects, while the test body opens the dialog itself. That
// lets a test add tables, swap the connection or change the stored names first. The dialog works
// on process-wide variables, so TearDown has to put back what an Ok may have left in them.
class QueryBuilder : public testing::Test {
protected:
    void SetUp() override
    {
        ROWCASTER_REQUIRE_DATABASE(Database::SQLite, source);
        // TearDown leaves these tables in the database, and CREATE TABLE fails on a name that
        // exists, so they are dropped before they are made again.
        for (const char* table : {"rc_qb_people", "rc_qb_wide"})
            dropTable(Database::SQLite, table);
        runSql(Database::SQLite, "CREATE TABLE rc_qb_people (email VARCHAR(100), name VARCHAR(40))");
        runSql(Database::SQLite, "CREATE TABLE rc_qb_wide (" + longColumn + " VARCHAR(100))");
        // Held by pointer so that a test can give up this connection early and open another on the
        // same process-wide handles.
        connection = std::make_unique<Connected>(source);
        // Both names must be in place before a test opens its dialog: the return address is
        // expected to show in its field, and the sender's name in the additional fields.
        strcpy(returnAddress, "news@example.org");
        strcpy(sendersName, "Stored Name");
    }
    void TearDown() override
    {
        // A test may have reset the pointer already; a second reset then does nothing.
        connection.reset();
        // Ok leaves the message text on the heap. Clearing the pointer after the free keeps the
        // next TearDown from freeing the same block again, and free accepts the null that remains
        // when no Ok got that far.
        free(outgoingQuery.messageText);
        outgoingQuery.messageText = nullptr;
        if (workerThreadHandle)
            closeThreadHandle(workerThreadHandle);
        workerThreadHandle = nullptr;
    }

    // A column name longer than the holder Ok copies it into.
    const std::string longColumn = "rc_" + repeated('c', ADDRESS_COLUMN_CAPACITY + 2);
    DataSource source;
    std::unique_ptr<Connected> connection;
    UiSession session;
    RecordingSink sink;
    TempDir files{"outgoing-query"};
};

}

TEST_P(Catalogue, TablesAndColumnsAreSortedAndTheFirstColumnIsPreselected)
{
    Database database = GetParam();
    // The view reads from rc_qc_zeta, so it goes before the tables; some databases refuse to drop
    // a table that a view still depends on.
    for (const char* view : {"rc_qc_view"})
        runSql(database, std::string("DROP VIEW IF EXISTS ") + view);
    for (const char* table : {"rc_qc_zeta", "rc_qc_alpha", "rc_qc_mid"})
        dropTable(database, table);
    // Tables and columns are created out of alphabetical order, zeta before alpha and zz before
    // aa, so a list in creation order would fail the comparisons below.
    runSql(database, "CREATE TABLE rc_qc_zeta (zz VARCHAR(10), email VARCHAR(100), aa VARCHAR(10))");
    runSql(database, "CREATE TABLE rc_qc_alpha (b VARCHAR(10))");
    runSql(database, "CREATE TABLE rc_qc_mid (b VARCHAR(10))");
    runSql(database, "CREATE VIEW rc_qc_view AS SELECT email FROM rc_qc_zeta");
    Connected connected(source);
    UiSession session;
    RecordingSink sink;
    QueryDialog query;

    ControlView list = headless::viewOf(query.item(IDC_TABLE_LIST));
    EXPECT_EQ(ours(list.items, "rc_qc_"), (std::vector<std::string>{"rc_qc_alpha", "rc_qc_mid", "rc_qc_view", "rc_qc_zeta"}));
    // No table is selected on opening, unlike the address column, which gets a selection as soon
    // as a table is chosen.
    EXPECT_EQ(list.selection, -1);
    EXPECT_EQ(IsDlgButtonChecked(query.dialog, IDC_FILE_RADIO), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(query.dialog, IDC_MESSAGE_RADIO), BST_UNCHECKED);
    EXPECT_FALSE(headless::isEnabled(query.item(IDC_MESSAGE_BOX)));
    EXPECT_FALSE(headless::isEnabled(query.item(IDOK)));
    EXPECT_TRUE(headless::viewOf(query.item(IDC_ADDRESS_COLUMN)).items.empty());

    selectTable(query, "rc_qc_zeta");
    ControlView columns = headless::viewOf(query.item(IDC_ADDRESS_COLUMN));
    EXPECT_EQ(columns.items, (std::vector<std::string>{"aa", "email", "zz"}));
    // Index 0 is "aa": the preselection follows the sorted order and does not look for a column
    // called "email".
    EXPECT_EQ(columns.selection, 0);
    // The preselection counts as a choice, so the flag is set without a click in the column list.
    EXPECT_EQ(addressColumnChosen, 1);
    // No message yet.
    EXPECT_FALSE(headless::isEnabled(query.item(IDOK)));

    // The second selection must replace the columns of the first. If they were added instead, "aa"
    // and "zz" would still be listed beside "email".
    selectTable(query, "rc_qc_view");
    EXPECT_EQ(headless::viewOf(query.item(IDC_ADDRESS_COLUMN)).items, (std::vector<std::string>{"email"}));
    headless::click(query.item(IDCANCEL));
    EXPECT_EQ(query.result(), 0);
    EXPECT_TRUE(sink.events().empty());
}
ROWCASTER_FOR_EACH_DATABASE(Catalogue);

// An account that sees a second database: only the data source's own
// tables are listed, and a table of the same name elsewhere lends no columns.
TEST(CatalogueOnMariaDB, ListsTheCurrentDatabaseOnly)
{
    DataSource source;
    ROWCASTER_REQUIRE_DATABASE(Database::MariaDB, source);
    for (const char* table : {"rc_qc_here", "rowcaster_other.rc_qc_here", "rowcaster_other.rc_qc_elsewhere"})
        dropTable(Database::MariaDB, table);
    runSql(Database::MariaDB, "CREATE TABLE rc_qc_here (email VARCHAR(100))");
    // The table of the same name has a differently named column on purpose. A column lookup by
    // table name alone would return "other" as well as "email", and the comparison below would
    // show it.
    runSql(Database::MariaDB, "CREATE TABLE rowcaster_other.rc_qc_here (other VARCHAR(100))");
    runSql(Database::MariaDB, "CREATE TABLE rowcaster_other.rc_qc_elsewhere (email VARCHAR(100))");
    Connected connected(source);
    UiSession session;
    RecordingSink sink;
    QueryDialog query;

    EXPECT_EQ(ours(headless::viewOf(query.item(IDC_TABLE_LIST)).items, "rc_qc_"),
              (std::vector<std::string>{"rc_qc_here"}));
    selectTable(query, "rc_qc_here");
    EXPECT_EQ(headless::viewOf(query.item(IDC_ADDRESS_COLUMN)).items, (std::vector<std::string>{"email"}));
    headless::click(query.item(IDCANCEL));
    EXPECT_EQ(query.result(), 0);
    for (const char* table : {"rc_qc_here", "rowcaster_other.rc_qc_here", "rowcaster_other.rc_qc_elsewhere"})
        dropTable(Database::MariaDB, table);
}

TEST(SystemTables, AreLeftOutAndEveryOtherTypeIsListed)
{
    // None of the real drivers here reports a SYSTEM TABLE to an unfiltered
    // SQLTables, so a driver of the test's own stands in for one that does.
    DataSource standard;
    // This source serves just to require SQLite; the connection below goes to the data source with
    // the test's own driver.
    ROWCASTER_REQUIRE_DATABASE(Database::SQLite, standard);
    DataSource catalogue = newDataSource(Database::SQLite, {{"Driver", FAKE_CATALOGUE_DRIVER}});
    Connected connected(catalogue);
    UiSession session;
    RecordingSink sink;
    QueryDialog query;

    // The whole list is compared, without the prefix filter, because the catalogue comes from the
    // test's own driver and holds no foreign tables.
    EXPECT_EQ(headless::viewOf(query.item(IDC_TABLE_LIST)).items,
              (std::vector<std::string>{"alpha_view", "lower_case", "synonym_one", "sys_view", "zeta_table"}));
    selectTable(query, "zeta_table");
    ControlView columns = headless::viewOf(query.item(IDC_ADDRESS_COLUMN));
    EXPECT_EQ(columns.items, (std::vector<std::string>{"aa_first", "email", "zz_last"}));
    EXPECT_EQ(columns.selection, 0);
}

TEST_F(QueryBuilder, AnEmptyCatalogueLeavesNoChoiceAndOnlyCancel)
{
    // SQLite treats a path without a file as a new database, so this source has no tables.
    DataSource empty = newDataSource(Database::SQLite, {{"Database", files.file("empty.sqlite")}});
    // The fixture's connection uses the same process-wide handles, so it has to be closed before
    // the next line opens them again. The local object closes the second connection before
    // TearDown runs.
    connection.reset();
    Connected connected(empty);
    QueryDialog query;

    EXPECT_TRUE(headless::viewOf(query.item(IDC_TABLE_LIST)).items.empty());
    // With tables listed the dialog opens with File checked and the box disabled. Here neither
    // button is checked and the box accepts text, yet a message alone does not enable Ok.
    EXPECT_EQ(IsDlgButtonChecked(query.dialog, IDC_FILE_RADIO), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(query.dialog, IDC_MESSAGE_RADIO), BST_UNCHECKED);
    ASSERT_TRUE(headless::isEnabled(query.item(IDC_MESSAGE_BOX)));
    headless::replaceText(query.item(IDC_MESSAGE_BOX), "Hello");
    EXPECT_EQ(textOf(query.item(IDC_MESSAGE_BOX)), "Hello");
    EXPECT_FALSE(headless::isEnabled(query.item(IDOK)));
    headless::click(query.item(IDCANCEL));
    EXPECT_EQ(query.result(), 0);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(QueryBuilder, OkIsUsableExactlyWithAColumnChosenAndAMessage)
{
    // A name of 128 characters or more lists no columns; one of 64 to 127 does,
    // but Ok then stays in the dialog.
    const std::string tooLongToList = "rc_" + repeated('n', TABLE_SCRATCH_CAPACITY - 3);
    // Both names are exactly as long as the capacity they are named after, which is one character
    // too many once the terminator is counted. With 64, "rc_" and 61 letters make 64 characters
    // and need 65 bytes.
    const std::string tooLongToStore = "rc_" + repeated('m', TABLE_NAME_CAPACITY - 3);
    for (const std::string& table : {tooLongToList, tooLongToStore}) {
        dropTable(Database::SQLite, table);
        runSql(Database::SQLite, "CREATE TABLE " + table + " (email VARCHAR(100))");
    }
    QueryDialog query;
    HWND box = query.item(IDC_MESSAGE_BOX);
    HWND columns = query.item(IDC_ADDRESS_COLUMN);

    // The steps run on one dialog, and each starts from the state the one before it left, so their
    // order is part of the test. Moving or removing a step changes what the later ones should
    // expect.
    struct Step {
        const char* action;
        std::function<void()> act;
        bool okEnabled;
        bool boxEnabled;
    };
    // These helpers return closures, so building the table below performs no action. The control
    // handles are looked up while the table is built, and the texts and table names are copied
    // into the closures, so they are still valid when the loop calls them.
    auto click = [](HWND control) { return [control] { headless::click(control); headless::waitForIdle(); }; };
    auto type = [box](const std::string& text) { return [box, text] { headless::replaceText(box, text); }; };
    auto select = [&query](const std::string& table) { return [&query, table] { selectTable(query, table); }; };
    const Step steps[] = {
        {"This message", click(query.item(IDC_MESSAGE_RADIO)), false, true},
        {"a message before any table", type("Hello"), false, true},
        {"a table with a column", select("rc_qb_people"), true, true},
        {"the message deleted", type(""), false, true},
        {"a message again", type("Hello\nagain"), true, true},
        {"a table whose name is too long to list", select(tooLongToList), false, true},
        {"typing with no column listed", type("Hello\nagain"), false, true},
        {"the first table again", select("rc_qb_people"), true, true},
        {"File: the message stays, Ok too", click(query.item(IDC_FILE_RADIO)), true, false},
        {"This message again", click(query.item(IDC_MESSAGE_RADIO)), true, true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(headless::isEnabled(query.item(IDOK)), step.okEnabled) << step.action;
        EXPECT_EQ(headless::isEnabled(box), step.boxEnabled) << step.action;
        // The button that chooses a file and the message box are enabled in turn: exactly one of
        // them is usable after each step.
        EXPECT_EQ(headless::isEnabled(query.item(IDC_CHOOSE_FILE)), !step.boxEnabled) << step.action;
    }
    // The line feed put in comes back as CR LF, and the text has outlived the change to File and
    // back.
    EXPECT_EQ(textOf(box), "Hello\r\nagain");

    selectTable(query, tooLongToList);
    EXPECT_TRUE(headless::viewOf(columns).items.empty());
    // Choosing a table that lists no columns takes back the earlier choice, so typing a message
    // afterwards cannot enable Ok on the strength of the previous table's column.
    EXPECT_EQ(addressColumnChosen, 0);
    headless::replaceText(box, "Typed after a table with no columns listed");
    EXPECT_FALSE(headless::isEnabled(query.item(IDOK)));

    selectTable(query, tooLongToStore);
    EXPECT_EQ(headless::viewOf(columns).items, (std::vector<std::string>{"email"}));
    ASSERT_TRUE(headless::isEnabled(query.item(IDOK)));
    headless::click(query.item(IDOK));
    headless::waitForIdle();
    // The refusal is silent: the sink holds no box or status, and no job is marked as running.
    EXPECT_FALSE(query.ended()) << "Ok with a table name too long for its holder must stay in the dialog";
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(processRunning, 0);
}

TEST_F(QueryBuilder, EnterInAOneLineFieldOpensTheAdditionalFields)
{
    QueryDialog query;
    for (int field : {IDC_SUBJECT, IDC_RETURN_ADDRESS}) {
        // Cancel at the end of a pass empties the name, so it is set again here; otherwise the
        // second pass would find it empty whatever Cancel did.
        strcpy(sendersName, "Stored Name");
        // The click gives the field the focus, so that the Enter that follows goes to it.
        headless::click(query.item(field));
        headless::pressKey(VK_RETURN);
        HWND fields = headless::findWindow(FIELDS_CAPTION, WAIT_MS);
        ASSERT_NE(fields, nullptr) << "field " << field;
        EXPECT_FALSE(query.ended());
        headless::waitForIdle();
        headless::click(GetDlgItem(fields, IDCANCEL));
        // The next pass finds its window by the same caption, so this one must be gone first or
        // the search could return the old window.
        ASSERT_TRUE(headless::waitFor([fields] { return !IsWindow(fields); }, WAIT_MS));
        headless::waitForIdle();
        // Cancel there empties the sender's name, the one from the settings too.
        EXPECT_STREQ(sendersName, "") << "field " << field;
    }
}

TEST_F(QueryBuilder, ChooseLoadsTheFileIntoTheFixedPitchMessageBox)
{
    QueryDialog query;
    HWND box = query.item(IDC_MESSAGE_BOX);
    HWND file = query.item(IDC_FILE_RADIO);
    EXPECT_EQ(textOf(file), "&File: <no file selected>");
    ControlView shown = headless::viewOf(box);
    HDC screen = GetDC(query.dialog);
    // A negative font height means the height of the characters without internal leading. Points
    // become pixels by the screen's dpi over 72: at 96 dpi, 9 points would give 9 * 96 / 72 = 12,
    // so -12. MulDiv rounds to the nearest whole pixel.
    int height = -MulDiv(MESSAGE_FONT_POINTS, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(query.dialog, screen);
    EXPECT_EQ(shown.fontFace, "Courier New");
    EXPECT_EQ(shown.fontHeight, height);
    EXPECT_TRUE(shown.fixedPitch);
    // With a table and its column chosen, Ok depends on the message alone, which is what the
    // okEnabled values of the cases rely on.
    selectTable(query, "rc_qb_people");

    struct Case {
        const char* name;
        std::string contents;
        std::string shown;
        bool okEnabled;
    };
    // The zero byte case gives its length, 6 + 1 + 5 = 12, because a std::string built from the
    // bare literal would end at the zero and the file would hold just "Before".
    const Case cases[] = {
        {"lines ended by LF show, and go out, as lines", "Hello,\nthe garden opens.\n.\n", "Hello,\r\nthe garden opens.\r\n.\r\n", true},
        {"CR LF stays as it is", "One\r\nTwo", "One\r\nTwo", true},
        {"an empty file empties the box", "", "", false},
        {"a zero byte ends the text", std::string("Before\0After", 12), "Before", true},
    };
    for (const Case& c : cases) {
        // The pointer difference is the index of the case, so the files are message-0.txt to
        // message-3.txt. A path of its own for each case lets the check of the File caption notice
        // a choice that did not take effect.
        std::string path = files.file(std::string("message-") + std::to_string(&c - cases) + ".txt");
        writeFile(path, c.contents);
        headless::click(query.item(IDC_CHOOSE_FILE));
        ASSERT_TRUE(chooseInOpenDialog(path)) << c.name;
        EXPECT_EQ(textOf(file), path) << c.name;
        EXPECT_EQ(textOf(box), c.shown) << c.name;
        EXPECT_EQ(headless::isEnabled(query.item(IDOK)), c.okEnabled) << c.name;
        EXPECT_FALSE(headless::isEnabled(box)) << c.name;
    }

    // Cancelling the open-file dialog keeps what the box holds.
    std::string path = files.file("kept.txt");
    writeFile(path, "Kept\n");
    headless::click(query.item(IDC_CHOOSE_FILE));
    ASSERT_TRUE(chooseInOpenDialog(path));
    // The second opening is cancelled. Waiting until its window is gone, and then for idle, makes
    // sure the checks below see the state after the cancel.
    headless::click(query.item(IDC_CHOOSE_FILE));
    HWND open = headless::findWindow(OPEN_CAPTION, WAIT_MS);
    ASSERT_NE(open, nullptr);
    headless::waitForIdle();
    headless::click(GetDlgItem(open, IDCANCEL));
    ASSERT_TRUE(headless::waitFor([open] { return !IsWindow(open); }, WAIT_MS));
    headless::waitForIdle();
    EXPECT_EQ(textOf(box), "Kept\r\n");
    EXPECT_TRUE(headless::isEnabled(query.item(IDOK)));

    // This message makes the loaded text editable, and what Ok takes is the box's text.
    headless::click(query.item(IDC_MESSAGE_RADIO));
    headless::waitForIdle();
    ASSERT_TRUE(headless::isEnabled(box));
    headless::click(box);
    // Ctrl+End puts the caret behind the final line break, so the typed words form a second line:
    // "Kept\r\n" becomes "Kept\r\nand more".
    headless::pressKey(VK_END, MOD_CONTROL);
    headless::typeText("and more");
    headless::waitForIdle();
    // With the thread start made to fail, Ok stores its values but no mail job runs, so the test
    // can read the stored text and TearDown can free it.
    failNextThreadStarts(1);
    headless::click(query.item(IDOK));
    EXPECT_EQ(query.result(), 1);
    ASSERT_NE(outgoingQuery.messageText, nullptr);
    EXPECT_STREQ(outgoingQuery.messageText, "Kept\r\nand more");
}

TEST_F(QueryBuilder, OkStoresTheFieldsCutToTheirHoldersAndReportsAJobThatCannotStart)
{
    QueryDialog query;
    selectTable(query, "rc_qb_wide");
    EXPECT_EQ(textOf(query.item(IDC_RETURN_ADDRESS)), "news@example.org");

    struct Field {
        int id;
        size_t typed;
        size_t accepted;
    };
    // Two cuts follow one another. The edit control stops at its field limit, ten characters short
    // of what is put in, and Ok then cuts that text again to the holder's capacity less one for
    // the terminator.
    const Field fields[] = {
        {IDC_SUBJECT, SUBJECT_FIELD_LIMIT + 10, SUBJECT_FIELD_LIMIT},
        {IDC_RETURN_ADDRESS, RETURN_ADDRESS_FIELD_LIMIT + 10, RETURN_ADDRESS_FIELD_LIMIT},
    };
    for (const Field& field : fields) {
        headless::replaceText(query.item(field.id), repeated('s', field.typed));
        EXPECT_EQ(textOf(query.item(field.id)).size(), field.accepted) << "field " << field.id;
    }
    headless::click(query.item(IDC_MESSAGE_RADIO));
    headless::waitForIdle();
    headless::replaceText(query.item(IDC_MESSAGE_BOX), "Body");

    TraceCapture trace;
    failNextThreadStarts(1);
    ASSERT_TRUE(headless::isEnabled(query.item(IDOK)));
    headless::click(query.item(IDOK));
    // The dialog ends with 1 even so: the connection thread then gives the connections back.
    EXPECT_EQ(query.result(), 1);
    EXPECT_EQ(std::string(outgoingQuery.subjectText), repeated('s', SUBJECT_TEXT_CAPACITY - 1));
    EXPECT_EQ(std::string(returnAddress), repeated('s', RETURN_ADDRESS_CAPACITY - 1));
    // The column name has 3 + ADDRESS_COLUMN_CAPACITY + 2 characters, six more than the holder
    // keeps beside its terminator. It was chosen by the preselection, being the table's one
    // column.
    EXPECT_EQ(std::string(outgoingQuery.addressColumn), longColumn.substr(0, ADDRESS_COLUMN_CAPACITY - 1));
    EXPECT_STREQ(outgoingQuery.tableName, "rc_qb_wide");
    EXPECT_STREQ(outgoingQuery.messageText, "Body");
    EXPECT_EQ(sink.statuses(), (std::vector<std::string>{"Unable to start thread."}));
    EXPECT_TRUE(trace.contains("_beginthreadex(doMailThread) failed\n"));
    // After the failed start the state must be as before Ok: not running, no thread handle and no
    // font left, so that another mailing can be started.
    EXPECT_EQ(processRunning, 0);
    EXPECT_EQ(workerThreadHandle, nullptr);
    EXPECT_EQ(messageFont, nullptr);
}

TEST_F(QueryBuilder, AdditionalFieldsStoreOnOkAndCancelEmptiesTheSendersName)
{
    // An old group is planted so that the first OK shows that an untouched, empty group field
    // overwrites it.
    strcpy(outgoingQuery.recipientGroup, "Old group");
    QueryDialog query;
    HWND fields = nullptr;
    // The lambda sets the outer handle by reference, so field and press work on the window opened
    // last. An ASSERT inside it returns from the lambda alone.
    auto open = [&] {
        headless::click(query.item(IDC_MORE_FIELDS));
        fields = headless::findWindow(FIELDS_CAPTION, WAIT_MS);
        ASSERT_NE(fields, nullptr);
        headless::waitForIdle();
    };
    auto field = [&](int id) { return GetDlgItem(fields, id); };
    auto press = [&](int button) {
        // The handle is copied because the wait captures it by value and has to watch this very
        // window.
        HWND dialog = fields;
        headless::click(field(button));
        ASSERT_TRUE(headless::waitFor([dialog] { return !IsWindow(dialog); }, WAIT_MS));
        headless::waitForIdle();
    };

    // OK without changes: the time of opening, the sender's name as it was, no group.
    open();
    std::string opened = textOf(field(IDC_DATE_FIELD));
    EXPECT_TRUE(std::regex_match(opened, DEFAULT_DATE)) << opened;
    // The date is already stored while the dialog is still open, before any button is pressed;
    // that is why a later Cancel leaves the time of opening behind.
    EXPECT_EQ(opened, outgoingQuery.dateText);
    EXPECT_EQ(textOf(field(IDC_SENDERS_NAME_FIELD)), "Stored Name");
    EXPECT_EQ(textOf(field(IDC_RECIPIENT_GROUP_FIELD)), "");
    press(IDOK);
    EXPECT_EQ(std::string(outgoingQuery.dateText), opened);
    EXPECT_STREQ(sendersName, "Stored Name");
    EXPECT_STREQ(outgoingQuery.recipientGroup, "");

    // Each field stops at its limit, and OK keeps one character fewer.
    open();
    struct Limit {
        int id;
        size_t accepted;
        const char* holder;
    };
    // The holder pointers refer to the live process-wide arrays, so the strlen calls after OK read
    // what was stored then and not a copy made here.
    const Limit limits[] = {
        {IDC_DATE_FIELD, DATE_FIELD_LIMIT, outgoingQuery.dateText},
        {IDC_SENDERS_NAME_FIELD, SENDERS_NAME_FIELD_LIMIT, sendersName},
        {IDC_RECIPIENT_GROUP_FIELD, RECIPIENT_GROUP_FIELD_LIMIT, outgoingQuery.recipientGroup},
    };
    for (const Limit& limit : limits) {
        headless::replaceText(field(limit.id), repeated('x', limit.accepted + 8));
        EXPECT_EQ(textOf(field(limit.id)).size(), limit.accepted) << "field " << limit.id;
    }
    press(IDOK);
    for (const Limit& limit : limits)
        EXPECT_EQ(strlen(limit.holder), limit.accepted - 1) << "field " << limit.id;

    // The group is not shown again, and Cancel keeps it; the date is the
    // time of this opening, and the sender's name is emptied.
    open();
    EXPECT_EQ(textOf(field(IDC_RECIPIENT_GROUP_FIELD)), "");
    std::string reopened = textOf(field(IDC_DATE_FIELD));
    headless::replaceText(field(IDC_DATE_FIELD), "typed but cancelled");
    press(IDCANCEL);
    EXPECT_EQ(std::string(outgoingQuery.recipientGroup), repeated('x', RECIPIENT_GROUP_CAPACITY - 1));
    EXPECT_EQ(std::string(outgoingQuery.dateText), reopened);
    EXPECT_TRUE(std::regex_match(reopened, DEFAULT_DATE)) << reopened;
    EXPECT_STREQ(sendersName, "");

    // An emptied Date field leaves the date empty: the job then uses the time of sending.
    open();
    headless::replaceText(field(IDC_DATE_FIELD), "");
    press(IDOK);
    EXPECT_STREQ(outgoingQuery.dateText, "");
    // The group that Cancel kept is lost now: reopening showed the field empty, and OK stores the
    // field as it stands.
    EXPECT_STREQ(outgoingQuery.recipientGroup, "");
}
