// The terminal front-end end to end: the probe program runs in a tmux pane
// of a private tmux server; the test types with send-keys (and writes raw
// mouse reports as a terminal would), and reads the screen, its colours and
// the cursor back with capture-pane. Every wait polls with a time-out.
#include "tests/fixtures/process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono;

constexpr int WAIT_MILLISECONDS = 5000;

// Runs a command and returns what it wrote on standard output.
std::string output(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// One cell of a captured screen with the attributes tmux reports for it.
struct Shown {
    char text = ' ';
    int foreground = -1, background = -1;  // -1: the terminal's default
    bool bold = false, dim = false, underline = false, reverse = false;
};

using Grid = std::vector<std::vector<Shown>>;

// Reads "capture-pane -e": characters with SGR sequences between them.
Grid parseStyled(const std::string& captured, int columns)
{
    Grid grid;
    Shown style;
    std::vector<Shown> row;
    for (size_t i = 0; i < captured.size(); ++i) {
        char c = captured[i];
        if (c == '\n') {
            row.resize(static_cast<size_t>(columns));
            grid.push_back(row);
            row.clear();
            continue;
        }
        if (c == 0x0E || c == 0x0F)
            continue;  // in and out of the line-drawing set
        if (c == 0x1B && i + 1 < captured.size() && captured[i + 1] == '[') {
            size_t end = captured.find('m', i);
            std::string params = captured.substr(i + 2, end - i - 2);
            i = end;
            std::vector<int> values;
            size_t at = 0;
            while (at <= params.size()) {
                size_t semi = params.find(';', at);
                std::string part = params.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
                values.push_back(part.empty() ? 0 : std::stoi(part));
                if (semi == std::string::npos)
                    break;
                at = semi + 1;
            }
            for (size_t k = 0; k < values.size(); ++k) {
                int v = values[k];
                if (v == 0)
                    style = Shown{};
                else if (v == 1)
                    style.bold = true;
                else if (v == 2)
                    style.dim = true;
                else if (v == 4)
                    style.underline = true;
                else if (v == 7)
                    style.reverse = true;
                else if (v == 22)
                    style.bold = style.dim = false;
                else if (v == 24)
                    style.underline = false;
                else if (v == 27)
                    style.reverse = false;
                else if (v >= 30 && v <= 37)
                    style.foreground = v - 30;
                else if (v == 39)
                    style.foreground = -1;
                else if (v >= 40 && v <= 47)
                    style.background = v - 40;
                else if (v == 49)
                    style.background = -1;
                else if (v >= 90 && v <= 97)
                    style.foreground = v - 90 + 8;
                else if (v >= 100 && v <= 107)
                    style.background = v - 100 + 8;
                else if ((v == 38 || v == 48) && k + 2 < values.size() && values[k + 1] == 5) {
                    (v == 38 ? style.foreground : style.background) = values[k + 2];
                    k += 2;
                }
            }
            continue;
        }
        Shown cell = style;
        cell.text = c;
        row.push_back(cell);
    }
    if (!row.empty()) {
        row.resize(static_cast<size_t>(columns));
        grid.push_back(row);
    }
    return grid;
}

class Pane {
public:
    // Starts a tmux server of its own with one pane of the given size running `command`.
    Pane(const TempDir& dir, int columns, int rows, const std::string& command)
        : socket(dir.file("tmux.sock")), columns(columns), rows(rows)
    {
        std::string config = dir.file("tmux.conf");
        writeFile(config,
                  "set -g default-terminal tmux-256color\n"
                  "set -s escape-time 0\n"
                  "set -g status off\n"
                  "set -g remain-on-exit off\n");
        output({"tmux", "-S", socket, "-f", config, "new-session", "-d", "-x", std::to_string(columns), "-y",
                std::to_string(rows), "-s", "probe", command});
    }

    ~Pane() { output({"tmux", "-S", socket, "kill-server"}); }

    void kill() { output({"tmux", "-S", socket, "kill-server"}); }

    void keys(const std::vector<std::string>& names)
    {
        std::vector<std::string> argv{"tmux", "-S", socket, "send-keys", "-t", "probe"};
        argv.insert(argv.end(), names.begin(), names.end());
        output(argv);
    }

    // Bytes as the terminal would send them, escape sequences included.
    void type(const std::string& text) { output({"tmux", "-S", socket, "send-keys", "-t", "probe", "-l", "--", text}); }

    // A click as an xterm mouse report (SGR form) at a cell counted from 0.
    void click(int column, int row)
    {
        std::string at = std::to_string(column + 1) + ";" + std::to_string(row + 1);
        type("\x1B[<0;" + at + "M\x1B[<0;" + at + "m");
    }

    void resize(int newColumns, int newRows)
    {
        columns = newColumns;
        rows = newRows;
        output({"tmux", "-S", socket, "resize-window", "-t", "probe", "-x", std::to_string(columns), "-y",
                std::to_string(rows)});
    }

    std::vector<std::string> screen()
    {
        std::string text = output({"tmux", "-S", socket, "capture-pane", "-p", "-t", "probe"});
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') {
                std::string line = text.substr(start, i - start);
                line.resize(static_cast<size_t>(columns), ' ');
                lines.push_back(line);
                start = i + 1;
            }
        return lines;
    }

    Grid styled() { return parseStyled(output({"tmux", "-S", socket, "capture-pane", "-p", "-e", "-t", "probe"}), columns); }

    bool rang()
    {
        return output({"tmux", "-S", socket, "display-message", "-p", "-t", "probe", "#{window_bell_flag}"}) == "1\n";
    }

    std::pair<int, int> cursor()
    {
        std::string text = output({"tmux", "-S", socket, "display-message", "-p", "-t", "probe", "#{cursor_x},#{cursor_y}"});
        int x = -1, y = -1;
        sscanf(text.c_str(), "%d,%d", &x, &y);
        return {x, y};
    }

    // Polls the screen until `ready` holds; false (with the last screen in
    // *last) when it never did.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& ready, std::string* last = nullptr)
    {
        auto deadline = steady_clock::now() + milliseconds(WAIT_MILLISECONDS);
        std::vector<std::string> shown;
        do {
            shown = screen();
            if (ready(shown))
                return true;
            std::this_thread::sleep_for(milliseconds(10));
        } while (steady_clock::now() < deadline);
        if (last) {
            last->clear();
            for (const std::string& line : shown)
                *last += line + "\n";
        }
        return false;
    }

    bool waitForText(const std::string& text, std::string* last)
    {
        return waitFor([&](const std::vector<std::string>& lines) { return contains(lines, text); }, last);
    }

    bool waitForCursor(std::pair<int, int> at)
    {
        auto deadline = steady_clock::now() + milliseconds(WAIT_MILLISECONDS);
        do {
            if (cursor() == at)
                return true;
            std::this_thread::sleep_for(milliseconds(10));
        } while (steady_clock::now() < deadline);
        return false;
    }

    static bool contains(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::string socket;
    int columns, rows;
};

bool waitForFile(const std::string& path, const std::string& text)
{
    auto deadline = steady_clock::now() + milliseconds(WAIT_MILLISECONDS);
    do {
        if (access(path.c_str(), R_OK) == 0 && readFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(milliseconds(10));
    } while (steady_clock::now() < deadline);
    return false;
}

// The probe's main window on an 80 by 24 pane: 80 by 23 cells at the top left.
class Terminal : public ::testing::Test {
protected:
    TempDir dir{"rowcaster-terminal"};
    std::unique_ptr<Pane> pane;
    std::string trace = dir.file("trace");

    std::string probeTrace;  // where the probe's trace goes

    void SetUp() override
    {
        if (!haveProgram("tmux"))
            ROWCASTER_SKIP_OR_FAIL("tmux is not installed");
    }

    // The probe ends with its terminal, cleanly and without a word on its
    // standard error (where a sanitizer would report).
    void TearDown() override
    {
        if (!pane)
            return;
        pane.reset();
        EXPECT_TRUE(waitForFile(probeTrace, "probe ended\n")) << readFile(probeTrace);
        EXPECT_EQ(readFile(dir.file("errors")), "");
    }

    // Starts the probe with its standard output in `trace`, or, with
    // `traceOnScreen`, on the pane itself.
    void startProbe(bool traceOnScreen = false, const std::string& environment = "")
    {
        std::string command = "exec env XDG_STATE_HOME=" + dir.path() + " " + environment + " " PROBE_PATH;
        probeTrace = traceOnScreen ? dir.file("rowcaster/terminal_probe.trace") : trace;
        if (!traceOnScreen)
            command += " > " + trace;
        command += " 2> " + dir.file("errors");
        pane = std::make_unique<Pane>(dir, 80, 24, command);
        std::string last;
        ASSERT_TRUE(pane->waitFor([](const std::vector<std::string>& lines) {
            return lines.size() == 24 && lines[22].find("Ready") != std::string::npos &&
                   lines[12].find("Beta") != std::string::npos;
        }, &last)) << last << "errors: " << readFile(dir.file("errors"));
    }

    std::string shown()
    {
        std::string text;
        for (const std::string& line : pane->screen())
            text += line + "\n";
        return text;
    }
};

TEST_F(Terminal, EveryControlRendersAtItsPlace)
{
    startProbe();
    struct Expected {
        int row, column;
        const char* text;
    };
    const Expected expected[] = {
        {0, 0, " Terminal Probe "},
        {0, 77, "[x]"},
        {1, 0, "  File  Help "},
        {2, 39, "Items:"},
        {3, 5, "Name: "},
        {4, 40, "Item 01 "},
        {5, 3, "Secret: "},
        {7, 1, "Body:"},
        {7, 12, "First line "},
        {8, 12, "Second line "},
        {8, 62, "[?]"},
        {10, 39, "Choice:"},
        {12, 39, "Beta "},
        {13, 3, "Options"},
        {15, 2, "[ ] Enable"},
        {15, 19, "[ ] Locked"},
        {16, 2, "(*) Red"},
        {17, 19, "[  Apply   ]"},
        {18, 2, "( ) Green"},
        {19, 2, "( ) Blue"},
        {20, 50, "[>   OK   <]"},
        {20, 64, "[  Cancel  ]"},
        {22, 0, " Ready "},
    };
    std::vector<std::string> lines = pane->screen();
    for (const Expected& e : expected)
        EXPECT_EQ(lines[static_cast<size_t>(e.row)].substr(static_cast<size_t>(e.column), strlen(e.text)), e.text)
            << "row " << e.row << "\n" << shown();

    // The colours and attributes: a light grey face, navy caption, white
    // fields, underlined mnemonics, a dimmed disabled control, a bold default
    // button and the logo in blue blocks.
    Grid grid = pane->styled();
    auto at = [&](int row, int column) { return grid[static_cast<size_t>(row)][static_cast<size_t>(column)]; };
    EXPECT_EQ(at(0, 2).background, 4);
    EXPECT_EQ(at(3, 7).background, 7);
    EXPECT_TRUE(at(3, 5).underline);     // "N" of "Name:"
    EXPECT_FALSE(at(3, 6).underline);
    EXPECT_EQ(at(3, 11).background, 15);  // the name field
    EXPECT_EQ(at(15, 25).foreground, 8);  // "Locked", disabled
    EXPECT_EQ(at(15, 7).foreground, 0);   // "Enable"
    EXPECT_TRUE(at(20, 55).bold);          // "OK", the default button
    EXPECT_FALSE(at(20, 68).bold);
    EXPECT_EQ(at(2, 63).foreground, 4);   // a block of the logo
}

TEST_F(Terminal, TabMovesTheCursorInTemplateOrderAndShiftTabBack)
{
    startProbe();
    // Name, Secret, Body (its caret after the text), Items, Choice, Enable,
    // Red, Apply, OK, Cancel; Locked is disabled and skipped.
    const std::pair<int, int> order[] = {{11, 3}, {11, 5}, {23, 8}, {40, 4}, {39, 12},
                                         {3, 15}, {3, 16}, {22, 17}, {55, 20}, {67, 20}};
    ASSERT_TRUE(pane->waitForCursor(order[0]));
    for (size_t i = 1; i <= std::size(order); ++i) {
        pane->keys({"Tab"});
        auto expected = order[i % std::size(order)];
        EXPECT_TRUE(pane->waitForCursor(expected))
            << "after Tab " << i << " the cursor is at " << pane->cursor().first << "," << pane->cursor().second;
    }
    for (size_t i = std::size(order); i-- > 0;) {
        pane->keys({"BTab"});
        EXPECT_TRUE(pane->waitForCursor(order[i])) << "Shift+Tab back to " << i;
    }
}

TEST_F(Terminal, TypedTextAppearsAndAPasswordFieldShowsOnlyItsMask)
{
    startProbe();
    pane->type("hello");
    std::string last;
    EXPECT_TRUE(pane->waitForText("Name: hello ", &last)) << last;
    EXPECT_TRUE(pane->waitForCursor({16, 3}));
    pane->keys({"Tab"});
    pane->type("s3cret");
    EXPECT_TRUE(pane->waitForText("Secret: ****** ", &last)) << last;
    EXPECT_EQ(shown().find("s3cret"), std::string::npos) << shown();
    pane->keys({"Home"});
    pane->type(">");
    EXPECT_TRUE(pane->waitForText("Secret: ******* ", &last)) << last;

    // A text longer than its field scrolls inside it, and is kept whole.
    pane->keys({"BTab"});
    const std::string longer = "-and-a-text-far-longer-than-the-field";
    pane->keys({"End"});
    pane->type(longer);
    std::string tail = ("hello" + longer).substr(("hello" + longer).size() - 24);
    EXPECT_TRUE(pane->waitForText("Name: " + tail + " ", &last)) << last;
    pane->keys({"Enter"});
    EXPECT_TRUE(waitForFile(trace, "ok name=hello" + longer + " secret=7\n")) << readFile(trace);
}

// With UTF-8 in the locale: what is typed beyond ASCII reaches the field
// whole, a wide character takes two cells, the keys edit by characters, and
// copy and paste keep it whole.
TEST_F(Terminal, TextBeyondAsciiIsTypedShownAndEditedByCharacters)
{
    startProbe(false, "LC_ALL=C.UTF-8");
    pane->type("Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC");
    std::string last;
    EXPECT_TRUE(pane->waitForText("Name: Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC ", &last)) << last;
    EXPECT_TRUE(pane->waitForCursor({19, 3})) << "the field's start, then 8 cells";
    pane->keys({"Left", "BSpace"});
    EXPECT_TRUE(pane->waitForText("Name: Zo\xC3\xAB \xE6\x9C\xAC ", &last)) << last;
    EXPECT_TRUE(pane->waitForCursor({15, 3}));
    // The program's own clipboard: all of it copied, then pasted at the end.
    pane->keys({"C-a", "C-c", "End", "C-v"});
    EXPECT_TRUE(pane->waitForText("Name: Zo\xC3\xAB \xE6\x9C\xAC" "Zo\xC3\xAB \xE6\x9C\xAC ", &last)) << last;
    pane->keys({"Enter"});
    EXPECT_TRUE(waitForFile(trace, "ok name=Zo\xC3\xAB \xE6\x9C\xAC" "Zo\xC3\xAB \xE6\x9C\xAC secret=0\n"))
        << readFile(trace);
}

TEST_F(Terminal, EnterPressesTheDefaultButtonOrTheFocusedOne)
{
    startProbe();
    pane->type("Ada");
    pane->keys({"Enter"});
    std::string last;
    EXPECT_TRUE(pane->waitForText(" OK pressed: Ada ", &last)) << last;
    EXPECT_TRUE(waitForFile(trace, "ok name=Ada secret=0\n"));

    // On Cancel, Enter presses Cancel, and the default marks move with it.
    for (int i = 0; i < 9; ++i)
        pane->keys({"Tab"});
    ASSERT_TRUE(pane->waitForCursor({67, 20}));
    EXPECT_TRUE(pane->waitForText("[    OK    ]  [> Cancel <]", &last)) << last;
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->waitForText(" Cancel pressed ", &last)) << last;
    // Escape is Cancel too, at once.
    pane->keys({"Tab", "Enter"});
    EXPECT_TRUE(pane->waitForText(" OK pressed: Ada ", &last)) << last;
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->waitForText(" Cancel pressed ", &last)) << last;
}

TEST_F(Terminal, AMessageBoxComesUpOverTheWindowWithAShadowAndIsAnswered)
{
    startProbe();
    EXPECT_FALSE(pane->rang());
    pane->keys({"M-a"});
    std::string last;
    ASSERT_TRUE(pane->waitForText("Apply the settings?", &last)) << last;
    // A box with an icon beeps: the terminal's bell.
    EXPECT_TRUE(pane->rang());
    std::vector<std::string> lines = pane->screen();
    // Centred over the window, which still shows around it.
    int boxRow = -1;
    for (size_t r = 0; r < lines.size(); ++r)
        if (lines[r].find("Apply the settings?") != std::string::npos)
            boxRow = static_cast<int>(r);
    EXPECT_TRUE(Pane::contains(lines, "[> Yes  <]  [   No   ]")) << shown();
    EXPECT_EQ(lines[3].substr(5, 5), "Name:");
    EXPECT_EQ(lines[20].substr(64, 12), "[  Cancel  ]");
    EXPECT_GT(boxRow, 8);
    EXPECT_LT(boxRow, 14);
    // The shadow: two columns of black right of the box, below its caption.
    Grid grid = pane->styled();
    size_t boxRight = lines[static_cast<size_t>(boxRow)].find("Apply the settings?") + 19;
    while (boxRight < 80 && grid[static_cast<size_t>(boxRow)][boxRight].background != 0)
        ++boxRight;
    ASSERT_LT(boxRight, 80u) << "no shadow beside the box\n" << shown();
    EXPECT_EQ(grid[static_cast<size_t>(boxRow)][boxRight + 1].background, 0);

    pane->keys({"Tab"});
    EXPECT_TRUE(pane->waitForText("[  Yes   ]  [>  No  <]", &last)) << last;
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->waitForText(" Apply: No ", &last)) << last;
    EXPECT_FALSE(Pane::contains(pane->screen(), "Apply the settings?")) << shown();
    EXPECT_TRUE(waitForFile(trace, "apply No\n"));
}

TEST_F(Terminal, F10OpensTheMenuAndAModalDialogComesUpOverTheWindow)
{
    startProbe();
    pane->keys({"F10"});
    std::string last;
    pane->keys({"Down"});
    ASSERT_TRUE(pane->waitForText(" About...", &last)) << last;
    EXPECT_TRUE(pane->waitForText(" About the probe ", &last)) << last;  // the item's help text
    pane->keys({"Down"});
    EXPECT_TRUE(pane->waitForText(" Count on the status line ", &last)) << last;
    pane->keys({"Escape", "Escape"});
    EXPECT_TRUE(pane->waitFor([](const std::vector<std::string>& lines) {
        return !Pane::contains(lines, "About...") && lines[22].find_first_not_of(' ') == std::string::npos;
    }, &last)) << last;

    // Alt+F opens the File menu at once; its About item opens the modal dialog.
    pane->keys({"M-f"});
    ASSERT_TRUE(pane->waitForText(" About...", &last)) << last;
    pane->keys({"a"});
    ASSERT_TRUE(pane->waitForText(" About the Probe ", &last)) << last;
    EXPECT_TRUE(pane->waitForText("A probe of every control.", &last)) << last;
    EXPECT_TRUE(Pane::contains(pane->screen(), "[  Cancel  ]")) << shown();  // the window around it
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->waitForText(" About closed ", &last)) << last;
    EXPECT_FALSE(Pane::contains(pane->screen(), "A probe of every control.")) << shown();
}

TEST_F(Terminal, TheWindowIsDrawnAgainAfterAResize)
{
    startProbe();
    pane->type("kept");
    std::string last;
    ASSERT_TRUE(pane->waitForText("Name: kept ", &last)) << last;
    std::vector<std::string> before = pane->screen();
    pane->resize(100, 30);
    // The window, 80 by 23 cells, whole in the middle of the larger
    // terminal, and nothing else on it.
    const size_t left = 10, top = 3, height = 23;
    ASSERT_TRUE(pane->waitFor([&](const std::vector<std::string>& lines) {
        if (lines.size() != 30)
            return false;
        for (size_t r = 0; r < lines.size(); ++r) {
            bool inWindow = r >= top && r < top + height;
            std::string outside = lines[r].substr(0, left) + lines[r].substr(left + 80);
            if (inWindow && lines[r].substr(left, 80) != before[r - top])
                return false;
            if ((inWindow ? outside : lines[r]).find_first_not_of(' ') != std::string::npos)
                return false;
        }
        return true;
    }, &last)) << last;
    pane->type("!");
    EXPECT_TRUE(pane->waitForText("Name: kept! ", &last)) << last;
}

TEST_F(Terminal, ATerminalSmallerThanTheWindowShowsItClippedWithAHintAndRecovers)
{
    startProbe();
    std::vector<std::string> before = pane->screen();
    pane->resize(50, 12);
    std::string last;
    ASSERT_TRUE(pane->waitFor([](const std::vector<std::string>& lines) {
        return lines.size() == 12 && lines[11].find("Window needs 80x23, terminal is 50x12") != std::string::npos;
    }, &last)) << last;
    std::vector<std::string> small = pane->screen();
    EXPECT_EQ(small[0].substr(0, 16), " Terminal Probe ");
    EXPECT_EQ(small[3].substr(0, 50), before[3].substr(0, 50));
    // Still working while small: typing shows.
    pane->type("abc");
    EXPECT_TRUE(pane->waitForText("Name: abc ", &last)) << last;
    pane->resize(1, 1);
    pane->resize(80, 24);
    ASSERT_TRUE(pane->waitFor([&](const std::vector<std::string>& lines) {
        return lines.size() == 24 && lines[22] == before[22] && lines[20] == before[20] &&
               lines[3].find("Name: abc ") != std::string::npos;
    }, &last)) << last;
    EXPECT_FALSE(Pane::contains(pane->screen(), "needs")) << shown();
}

TEST_F(Terminal, AWorkerUpdatesTheStatusLineWhileSomeoneTypes)
{
    startProbe();
    pane->keys({"M-f"});
    std::string last;
    ASSERT_TRUE(pane->waitForText(" Ticks", &last)) << last;
    pane->keys({"t"});
    ASSERT_TRUE(pane->waitForText(" Tick ", &last)) << last;
    const std::string typed = "typing-over-ticks";
    for (char c : typed)
        pane->type(std::string(1, c));
    EXPECT_TRUE(pane->waitForText("Name: " + typed + " ", &last)) << last;
    EXPECT_TRUE(pane->waitForText(" Ticks done ", &last)) << last;
    EXPECT_TRUE(Pane::contains(pane->screen(), "Name: " + typed + " ")) << shown();
}

TEST_F(Terminal, UnknownKeysAndEscapeSequencesAreIgnored)
{
    // Without UTF-8 in the locale the terminal's bytes beyond ASCII mean
    // nothing the probe knows: the 'é' below is dropped too.
    startProbe(false, "LC_ALL=C");
    pane->type("\x1B[99~\x1B[1;9Q\x1B[?62c\xC3\xA9\x1BOz");
    pane->keys({"F12", "Insert", "C-\\"});
    pane->type("ok");
    std::string last;
    ASSERT_TRUE(pane->waitForText("Name: ok ", &last)) << last;
    EXPECT_TRUE(pane->waitForCursor({13, 3}));
    EXPECT_EQ(pane->screen()[22].substr(0, 7), " Ready ");
}

TEST_F(Terminal, TheMouseFocusesClicksPicksAndScrolls)
{
    startProbe();
    pane->click(15, 5);  // the secret field
    EXPECT_TRUE(pane->waitForCursor({11, 5}));
    pane->click(41, 6);  // "Item 03"
    EXPECT_TRUE(pane->waitForCursor({40, 6}));
    pane->type("\x1B[<65;45;5M\x1B[<65;45;5M");  // the wheel, down, over the list
    std::string last;
    EXPECT_TRUE(pane->waitFor([](const std::vector<std::string>& lines) {
        return lines[4].find("Item 01") == std::string::npos;
    }, &last)) << last;
    pane->click(68, 20);  // Cancel
    EXPECT_TRUE(pane->waitForText(" Cancel pressed ", &last)) << last;
    pane->click(3, 18);  // the Green radio button
    EXPECT_TRUE(pane->waitForText("(*) Green", &last)) << last;
    EXPECT_TRUE(Pane::contains(pane->screen(), "( ) Red")) << shown();
}

TEST_F(Terminal, AHangUpAsksTheWindowsToEndTheSessionAndTheProbeEnds)
{
    startProbe();
    ASSERT_TRUE(waitForFile(trace, "probe started "));
    int pid = 0;
    sscanf(readFile(trace).c_str(), "probe started %d", &pid);
    ASSERT_GT(pid, 0);
    pane->kill();
    // Nobody sees the question any more: it is answered with its default, Yes.
    EXPECT_TRUE(waitForFile(trace, "session end asked\nsession end agreed\nprobe ended\n")) << readFile(trace);
    auto deadline = steady_clock::now() + milliseconds(WAIT_MILLISECONDS);
    while (kill(pid, 0) == 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_NE(kill(pid, 0), 0) << "the probe still runs";
}

TEST_F(Terminal, WithStandardOutputOnTheTerminalTheTraceGoesToTheTraceFile)
{
    startProbe(true);
    std::string file = dir.file("rowcaster/terminal_probe.trace");
    EXPECT_TRUE(waitForFile(file, "probe started "));
    pane->keys({"Enter"});
    EXPECT_TRUE(waitForFile(file, "ok name= secret=0\n"));
    std::string last;
    EXPECT_TRUE(pane->waitForText(" OK pressed: ", &last)) << last;
    EXPECT_EQ(shown().find("ok name="), std::string::npos) << shown();
    EXPECT_EQ(shown().find("probe started"), std::string::npos) << shown();
}

TEST_F(Terminal, AMonochromeTerminalShowsTheSameWindowInAttributes)
{
    startProbe(false, "TERM=xterm-mono");
    Grid grid = pane->styled();
    std::vector<std::string> lines = pane->screen();
    EXPECT_EQ(lines[3].substr(5, 5), "Name:");
    EXPECT_EQ(lines[20].substr(50, 12), "[>   OK   <]");
    auto at = [&](int row, int column) { return grid[static_cast<size_t>(row)][static_cast<size_t>(column)]; };
    EXPECT_TRUE(at(0, 2).reverse);         // the caption
    EXPECT_TRUE(at(3, 11).underline);      // the name field
    EXPECT_TRUE(at(3, 5).underline);       // a mnemonic
    EXPECT_FALSE(at(15, 23).underline);    // the disabled control's mnemonic
    EXPECT_TRUE(at(20, 55).bold);          // the default button
    EXPECT_EQ(at(2, 63).text, '#');        // the logo in its own characters
    for (int column = 0; column < 80; ++column)
        EXPECT_EQ(at(3, column).foreground, -1) << column;
}

}
