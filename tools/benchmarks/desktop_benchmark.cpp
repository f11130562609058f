// Measures the desktop front-end and what it costs the programs' start:
//  - start-up: each program's `--version` and a headless run, without a
//    display, the median wall time over STARTS runs and the peak resident
//    size (the desktop module must cost these nothing); ROWCASTER_BENCHMARK_BUILD
//    names another build tree to time instead, for a comparison;
//  - repaint: the largest dialog, outgoing's query builder (BUILDQUERY),
//    filled as a mailing fills it, painted again and again by the painter onto
//    an image in memory, beside the snapshot a repaint starts from;
//  - keystroke to pixels: incoming with --desktop on a private Xvfb, keys
//    injected with XTEST into its focused first field ('x', then BackSpace,
//    in turn), each timed until the X server reports damage to the window
//    (XDAMAGE), which is when its pixels have changed;
//  - idle: the program's CPU time (every thread, from /proc) and, under
//    `strace -f -c`, its system calls over IDLE_SECONDS with nothing
//    happening: once with the focus on a button, once with the caret
//    blinking in an edit at the desktop's default rate;
//  - the program's resident memory (VmHWM, VmRSS) with its window open.
//   desktop_benchmark [KEYSTROKES [IDLE_SECONDS [REPAINTS [STARTS]]]]   (defaults 500 10 2000 100)
#include "platform/ui/desktop_painter.h"
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"
#include "tests/fixtures/process.h"
#include "tests/fixtures/xvfb_server.h"
#include "tests/support/temp_dir.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double median = 0, p95 = 0, p99 = 0, max = 0, mean = 0;
};

Spread spreadOf(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))]; };
    s.median = at(0.5);
    s.p95 = at(0.95);
    s.p99 = at(0.99);
    s.max = values.back();
    for (double v : values)
        s.mean += v;
    s.mean /= static_cast<double>(values.size());
    return s;
}

// ---- Start-up ----

// The peak resident size of one run, from GNU time: a process forked from
// this benchmark would count the benchmark's own pages as its peak.
long peakResidentKb(const char* path, const char* option, const std::string& hive, const TempDir& dir)
{
    if (!haveProgram("time") && access("/usr/bin/time", X_OK) != 0)
        return -1;
    std::string report = dir.file("time.txt");
    runCommand({"/usr/bin/time", "-o", report, "-f", "%M", path, option}, dir.file("time.log"),
               {{"ROWCASTER_HIVE", hive}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    return atol(readFile(report).c_str());
}

void startUp(const char* path, const char* option, int runs, const TempDir& dir)
{
    std::string hive = dir.file("hive.db");
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int quiet = open("/dev/null", O_RDWR);
            dup2(quiet, STDIN_FILENO);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            setenv("ROWCASTER_HIVE", hive.c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            execl(path, path, option, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            return;
        times.push_back(millisecondsSince(start));
    }
    long peakKb = 0;
    for (int i = 0; i < 5; ++i)
        peakKb = std::max(peakKb, peakResidentKb(path, option, hive, dir));
    Spread s = spreadOf(times);
    printf("start-up: %s %s over %d runs: median %.2f ms, 95%% %.2f ms; peak resident %ld KB\n", path, option, runs,
           s.median, s.p95, peakKb);
}

// ---- Repaint of the largest dialog ----

INT_PTR plainDialog(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

// The query builder as a mailing fills it: tables listed, a column chosen,
// subject and return address typed, a message of some lines.
HWND filledQueryBuilder()
{
    HWND dialog = CreateDialog(GetModuleHandle(nullptr), "BUILDQUERY", nullptr, plainDialog);
    if (!dialog)
        return nullptr;
    HWND tables = GetDlgItem(dialog, 1015);
    for (int i = 0; i < 30; ++i)
        SendMessage(tables, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("members_" + std::to_string(i)).c_str()));
    SendMessage(tables, LB_SETCURSEL, 3, 0);
    HWND columns = GetDlgItem(dialog, 1020);
    for (const char* column : {"email", "name", "joined", "town"})
        SendMessage(columns, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(column));
    SendMessage(columns, CB_SETCURSEL, 0, 0);
    SetDlgItemText(dialog, 1021, "Club news for December");
    SetDlgItemText(dialog, 1022, "club@example.org");
    std::string message;
    for (int i = 0; i < 12; ++i)
        message += "Line " + std::to_string(i) + " of the message, as long as a line of a letter usually is.\r\n";
    SetDlgItemText(dialog, 1026, message.c_str());
    CheckDlgButton(dialog, 1025, BST_CHECKED);
    ShowWindow(dialog, SW_SHOW);
    SetFocus(GetDlgItem(dialog, 1026));
    return dialog;
}

void repaint(int repaints)
{
    headless::start(headless::BoxPolicy::DefaultButton);
    headless::setEcho(false);
    inputScreenSize(160 * CELL_WIDTH, 60 * CELL_HEIGHT);
    HWND dialog = filledQueryBuilder();
    Snapshot snapshot = takeSnapshot();
    const WindowView* window = dialog ? snapshot.window(dialog) : nullptr;
    if (!window) {
        fprintf(stderr, "repaint: the query builder did not open\n");
        headless::stop();
        return;
    }
    int width = desktop::surfaceWidth(*window), height = desktop::surfaceHeight(*window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    std::vector<double> paints, snapshots;
    for (int i = 0; i < repaints; ++i) {
        auto start = Clock::now();
        Snapshot again = takeSnapshot();
        snapshots.push_back(millisecondsSince(start));
        start = Clock::now();
        cairo_t* cr = cairo_create(surface);
        desktop::paintWindow(cr, snapshot, *window, nullptr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        paints.push_back(millisecondsSince(start));
    }
    cairo_surface_destroy(surface);
    DestroyWindow(dialog);
    headless::stop();
    Spread p = spreadOf(paints), s = spreadOf(snapshots);
    printf("repaint: BUILDQUERY (%d by %d pixels, %zu controls) %d times: median %.3f ms, 99%% %.3f ms, max %.3f ms; "
           "its snapshot: median %.3f ms\n",
           width, height, window->controls.size(), repaints, p.median, p.p99, p.max, s.median);
}

// ---- The program on the X server ----

double cpuSeconds(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    unsigned long ticks = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        FILE* file = fopen((tasks + "/" + entry->d_name + "/stat").c_str(), "r");
        if (!file)
            continue;
        char text[1024] = "";
        size_t n = fread(text, 1, sizeof text - 1, file);
        fclose(file);
        text[n] = '\0';
        // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        const char* after = strrchr(text, ')');
        unsigned long utime = 0, stime = 0;
        if (after && sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
            ticks += utime + stime;
    }
    closedir(dir);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string statusLine(pid_t pid, const char* field)
{
    FILE* file = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!file)
        return "?";
    char line[256];
    std::string found = "?";
    while (fgets(line, sizeof line, file))
        if (strncmp(line, field, strlen(field)) == 0) {
            found = line + strlen(field);
            found.erase(0, found.find_first_not_of(" \t"));
            found.erase(found.find_last_not_of("\n") + 1);
        }
    fclose(file);
    return found;
}

class DamageWatch {
public:
    DamageWatch(Display* display, Window window, int eventBase) : display(display), eventBase(eventBase)
    {
        damage = XDamageCreate(display, window, XDamageReportNonEmpty);
        XSync(display, False);
    }
    ~DamageWatch()
    {
        XDamageDestroy(display, damage);
        XSync(display, False);
    }

    // Forgets the damage so far, so the next drawing reports anew.
    void clear()
    {
        XDamageSubtract(display, damage, None, None);
        XSync(display, False);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }

    // Waits up to `milliseconds` for a damage report.
    bool wait(int milliseconds)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == eventBase + XDamageNotify)
                    return true;
            }
            double left = -millisecondsSince(deadline);
            if (left <= 0)
                return false;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, std::max(1, static_cast<int>(left)));
        }
    }

    // Clears until the window has stopped changing for `quietMilliseconds`.
    void settle(int quietMilliseconds)
    {
        do
            clear();
        while (wait(quietMilliseconds));
    }

private:
    Display* display;
    int eventBase;
    Damage damage;
};

void keystrokes(Display* display, Window window, int damageEvents, int count)
{
    DamageWatch damage(display, window, damageEvents);
    damage.settle(200);
    const KeyCode keys[] = {XKeysymToKeycode(display, XK_x), XKeysymToKeycode(display, XK_BackSpace)};
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        damage.settle(20);
        auto pressed = Clock::now();
        XTestFakeKeyEvent(display, keys[i % 2], True, 0);
        XTestFakeKeyEvent(display, keys[i % 2], False, 0);
        XFlush(display);
        if (!damage.wait(2000)) {
            fprintf(stderr, "keystroke %d: the window never changed\n", i);
            break;
        }
        latencies.push_back(millisecondsSince(pressed));
    }
    Spread s = spreadOf(latencies);
    printf("keystroke to pixels over %zu keys: median %.2f ms, 95%% %.2f ms, 99%% %.2f ms, max %.2f ms\n",
           latencies.size(), s.median, s.p95, s.p99, s.max);
}

// System calls of every thread of `pid` over `seconds`, from strace's summary
// (its attaching interrupts each thread's waiting call once, which the
// summary counts too).
void systemCalls(pid_t pid, int seconds, const TempDir& dir)
{
    if (!haveProgram("strace")) {
        printf("  system calls: strace is not installed (tools/setup installs it)\n");
        return;
    }
    std::string summary = dir.file("strace.txt");
    unlink(summary.c_str());
    ChildProcess strace =
        spawnProcess({"strace", "-f", "-c", "-o", summary, "-p", std::to_string(pid)}, dir.file("strace.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stopProcess(strace, SIGINT);
    std::string text = readFile(summary);
    size_t total = text.find("total");
    unsigned long calls = 0;
    if (total != std::string::npos) {
        // "100.00    0.000123          12        10         1 total": the fourth column is the calls.
        size_t line = text.rfind('\n', total);
        double percent, secondsUsed;
        unsigned long usecs;
        sscanf(text.c_str() + (line == std::string::npos ? 0 : line + 1), "%lf %lf %lu %lu", &percent, &secondsUsed,
               &usecs, &calls);
    }
    printf("  system calls in %d s (every thread, strace -f -c): %lu\n", seconds, calls);
    if (calls > 0 && getenv("ROWCASTER_BENCHMARK_VERBOSE"))
        printf("%s", text.c_str());
}

void idle(const char* where, pid_t pid, int seconds, const TempDir& dir)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let the change settle
    double before = cpuSeconds(pid);
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double elapsed = millisecondsSince(start) / 1000;
    double used = cpuSeconds(pid) - before;
    printf("idle, %s: %.3f s of CPU in %.1f s, %.3f%% of one core\n", where, used, elapsed, 100.0 * used / elapsed);
    systemCalls(pid, seconds, dir);
}

int onDesktop(int count, int idleSeconds)
{
    std::string why;
    XvfbServer* xvfb = privateXvfb(&why);
    if (!xvfb) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    Display* display = XOpenDisplay(xvfb->display().c_str());
    int damageEvents = 0, damageErrors = 0, xtest[4];
    if (!display || !XDamageQueryExtension(display, &damageEvents, &damageErrors) ||
        !XTestQueryExtension(display, &xtest[0], &xtest[1], &xtest[2], &xtest[3])) {
        fprintf(stderr, "the X server lacks XDAMAGE or XTEST\n");
        return 1;
    }
    TempDir dir("rowcaster-desktop-benchmark");
    // The desktop's blink rate (GTK's default, 1.2 s a cycle) without its
    // time-out, so the caret blinks through both of its idle measurements;
    // after the time-out it costs what the button case shows.
    mkdir(dir.file("gtk-3.0").c_str(), 0700);
    writeFile(dir.file("gtk-3.0/settings.ini"),
              "[Settings]\ngtk-cursor-blink = true\ngtk-cursor-blink-time = 1200\ngtk-cursor-blink-timeout = 3600\n");
    ChildProcess program = spawnProcess({INCOMING_PROGRAM, "--desktop"}, dir.file("program.log"),
                                        {{"ROWCASTER_HIVE", dir.file("hive.db")},
                                         {"XDG_STATE_HOME", dir.path()},
                                         {"XDG_CONFIG_HOME", dir.path()}});
    std::string window;
    if (!pollUntil([&] { return !(window = windowNamed("Rowcaster: Incoming Mail")).empty(); }) ||
        !waitForFocus(window)) {
        fprintf(stderr, "incoming's window never opened (its log: %s)\n", dir.file("program.log").c_str());
        stopProcess(program, SIGKILL);
        return 1;
    }
    Window id = std::stoul(window);
    // The first field has the focus as the window opens.
    keystrokes(display, id, damageEvents, count);

    // Shift+Tab from the first field goes round to Start, a button.
    xdotool("key shift+Tab");
    idle("the focus on a button", program.pid, idleSeconds, dir);
    xdotool("key Tab");
    idle("the caret blinking in an edit", program.pid, idleSeconds, dir);

    printf("resident memory of incoming with its window open: VmHWM %s, VmRSS %s\n",
           statusLine(program.pid, "VmHWM:").c_str(), statusLine(program.pid, "VmRSS:").c_str());
    stopProcess(program, SIGKILL);
    XCloseDisplay(display);
    return 0;
}

}

int main(int argc, char** argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 500;
    int idleSeconds = argc > 2 ? atoi(argv[2]) : 10;
    int repaints = argc > 3 ? atoi(argv[3]) : 2000;
    int starts = argc > 4 ? atoi(argv[4]) : 100;

    // ROWCASTER_BENCHMARK_BUILD names another build tree whose programs' start to time (for a comparison).
    const char* other = getenv("ROWCASTER_BENCHMARK_BUILD");
    std::vector<std::string> programs = {INCOMING_PROGRAM, OUTGOING_PROGRAM};
    if (other && *other)
        programs = {std::string(other) + "/incoming/incoming", std::string(other) + "/outgoing/outgoing"};
    TempDir dir("rowcaster-desktop-benchmark");
    for (const std::string& program : programs)
        for (const char* option : {"--version", "--headless"})
            startUp(program.c_str(), option, starts, dir);
    repaint(repaints);
    return onDesktop(count, idleSeconds);
}
