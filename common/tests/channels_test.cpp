// The status line, the boxes and the trace as every routine reaches them.
#include "common/report.h"
#include "common/trace.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

TEST(Channels, StatusAndBoxesArriveInOrderWithTheirTitles)
{
    RecordingSink sink;
    showStatus("Ready");
    showErrorBox("Host x not found.");
    messageBox("Save current configuration?", "Rowcaster", MB_YESNO);
    showErrorBox("Out Of Memory: names: consolidateDupValuesForName()", "Out Of Memory Error");

    std::vector<ReportEvent> expected = {
        statusEvent("Ready"),
        errorBoxEvent("Host x not found."),
        boxEvent("Save current configuration?", "Rowcaster", MB_YESNO),
        errorBoxEvent("Out Of Memory: names: consolidateDupValuesForName()", "Out Of Memory Error"),
    };
    EXPECT_EQ(sink.events(), expected);
}

// What a server sent cannot reach the user's terminal as control sequences:
// every control character of a status text, box text or title is shown
// escaped; printable text, UTF-8 and line breaks stay as they are.
TEST(Channels, ControlCharactersOfOutsideTextAreShownEscaped)
{
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"-ERR \x1b]0;owned\x07\x1b[2J", "-ERR \\x1b]0;owned\\x07\\x1b[2J"},
        {"cr\rtab\tdel\x7f", "cr\\x0dtab\\x09del\\x7f"},
        {"c1 \xc2\x9b""31m and \xc3\xa9t\xc3\xa9", "c1 \\xc2\\x9b31m and \xc3\xa9t\xc3\xa9"},
        {"Retrieve message failed:\n\"-ERR no\"", "Retrieve message failed:\n\"-ERR no\""},
        {"C:\\path\\file", "C:\\path\\file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingSink sink;
        showStatus(c.text.c_str());
        showErrorBox(c.text.c_str(), ("title " + c.text).c_str());
        std::vector<ReportEvent> expected = {statusEvent(c.shown), errorBoxEvent(c.shown, "title " + c.shown)};
        EXPECT_EQ(sink.events(), expected);
    }
    TraceCapture capture;
    trace("%s", "\x1b[2J");
    EXPECT_EQ(capture.text(), "\x1b[2J") << "the trace keeps the bytes";
}

TEST(Channels, UnansweredBoxesTakeTheirDefaultButton)
{
    struct Case { UINT style; int answer; } cases[] = {
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(defaultBoxAnswer(c.style), c.answer);
        RecordingSink sink;
        EXPECT_EQ(messageBox("q", "t", c.style), c.answer);
    }
}

TEST(Channels, ScriptedAnswersReachTheCaller)
{
    RecordingSink sink;
    sink.answerWith([](const ReportEvent& e) { return e.title == "WARNING!" ? IDYES : IDNO; });
    EXPECT_EQ(messageBox("a", "WARNING!", MB_YESNO | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(messageBox("b", "Rowcaster", MB_YESNO), IDNO);
}

TEST(Channels, WorkersReportWhileTheTestWaits)
{
    RecordingSink sink;
    std::thread worker([] { showStatus("Process Complete."); });
    EXPECT_TRUE(sink.waitForStatus("Process Complete."));
    worker.join();
}

TEST(Channels, TraceKeepsTheCallersWordingExactly)
{
    TraceCapture capture;
    trace("error %d in dataPendingOnSocket()\n", 0);
    traceWrite("+OK\n", 4);
    trace("DELE: Server responded \"%s\"", "+OK");
    std::string big(2000, 'x');
    trace("%s|", big.c_str());
    EXPECT_EQ(capture.text(), "error 0 in dataPendingOnSocket()\n+OK\nDELE: Server responded \"+OK\"" + big + "|");
}

TEST(Channels, EndOfWorkMessagesArePostedInOrder)
{
    RecordingSink sink;
    std::thread worker([] {
        showStatus("Mail process complete!");
        postToMainWindow(WM_USER + 3, 0, 0);
    });
    EXPECT_TRUE(sink.waitForPost(WM_USER + 3));
    worker.join();
    std::vector<ReportEvent> expected = {statusEvent("Mail process complete!"), postedEvent(WM_USER + 3)};
    EXPECT_EQ(sink.events(), expected);
}

namespace {

// One run of a program that traces to a file: a child process, since the
// trace and standard output are the process's own.
void traceRun(const std::string& path, const std::string& header, size_t rotateAt, int lines)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        initTrace();
        std::string why;
        if (!traceToFile(path, header, &why, rotateAt))
            _exit(1);
        // Each line written out on its own, as a slow run writes them.
        for (int i = 0; i < lines; ++i) {
            trace("%s line %02d\n", header.c_str(), i);
            traceFlush();
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string linesOf(const std::string& header, int from, int to)
{
    std::string text;
    char line[64];
    for (int i = from; i < to; ++i) {
        snprintf(line, sizeof line, "%s line %02d\n", header.c_str(), i);
        text += line;
    }
    return text;
}

}

// Runs append to the trace file, each after its header line; a full file is
// moved aside once, at the start or in the middle of a run.
TEST(Channels, TheTraceFileKeepsEveryRunAndOnePreviousFile)
{
    TempDir dir("trace-file");
    std::string path = dir.file("state/rowcaster/incoming.trace");
    traceRun(path, "run 1", 1000, 3);
    traceRun(path, "run 2", 1000, 3);
    std::string two = "run 1\n" + linesOf("run 1", 0, 3) + "run 2\n" + linesOf("run 2", 0, 3);
    EXPECT_EQ(readFile(path), two);
    EXPECT_EQ(access((path + ".1").c_str(), F_OK), -1);

    // Full at the start: the earlier runs move aside whole.
    traceRun(path, "run 3", two.size(), 2);
    EXPECT_EQ(readFile(path + ".1"), two);
    EXPECT_EQ(readFile(path), "run 3\n" + linesOf("run 3", 0, 2));

    // Full in the middle of a run: every file stays within the size, and
    // the newest lines are all there, the current file opening with the header.
    const size_t limit = 200;
    traceRun(path, "run 4", limit, 40);
    std::string previous = readFile(path + ".1");
    std::string current = readFile(path);
    EXPECT_LE(previous.size(), limit);
    EXPECT_LE(current.size(), limit);
    ASSERT_EQ(current.rfind("run 4 (continued)\n", 0), 0u) << current;
    std::string newest = previous.substr(previous.find("run 4 line")) + current.substr(current.find('\n') + 1);
    std::string all = linesOf("run 4", 0, 40);
    EXPECT_EQ(all.substr(all.size() - newest.size()), newest);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}
