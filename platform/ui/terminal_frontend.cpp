// The terminal front-end's loop: one thread that owns the terminal, draws
// the model whenever it changes and turns what the terminal sends into input.
//
// The thread sleeps in poll() on three descriptors: the terminal, the
// model's change descriptor and a pipe of its own that the SIGWINCH handler,
// beeps and stop() write to. Nothing wakes it while the program idles.
//
// It draws on /dev/tty, the controlling terminal, so standard output stays
// the trace. When standard output is that terminal too, it is sent to the
// trace file first (traceFilePath(): $XDG_STATE_HOME/rowcaster/<program>.trace,
// or ~/.local/state/rowcaster/<program>.trace), and stays there until the
// program ends, so the trace of a run is in one place.
//
// A terminal that goes away (hang-up) is not drawn on again. The hang-up
// signal itself asks the windows whether the session may end (see
// installSessionEndSignals); message boxes that come up after the terminal
// is gone are answered with their default button, since nobody can see them.
//
// Text beyond ASCII needs a terminal that speaks UTF-8: start() takes the
// character type from the environment's locale (LC_ALL, LC_CTYPE, LANG), as
// the wide-character curses needs. When that is not UTF-8, the terminal's
// bytes mean something else, so characters beyond ASCII are drawn as '?'
// and not taken as typed, as before.
#include "platform/ui/terminal.h"
#include "platform/ui/terminal_keys.h"
#include "platform/ui/terminal_layout.h"
#include "platform/ui/terminal_paint.h"

#include <curses.h>

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace terminal {

namespace {

using Clock = std::chrono::steady_clock;

// What one read takes from the terminal; a paste longer than this is simply
// read in several goes.
constexpr size_t INPUT_CHUNK = 4096;

// xterm's mouse reports: buttons pressed and released (1000), motion while a
// button is held (1002), in the SGR form that has no limit on the column (1006).
constexpr char MOUSE_ON[] = "\033[?1000h\033[?1002h\033[?1006h";
constexpr char MOUSE_OFF[] = "\033[?1006l\033[?1002l\033[?1000l";

// Made once and kept: a beep from another thread may still be on its way to
// it while the front-end stops.
int wakePipe[2] = {-1, -1};
std::atomic<bool> resized{false};

void onWindowChange(int)
{
    int saved = errno;
    resized = true;
    char byte = 'w';
    [[maybe_unused]] ssize_t written = write(wakePipe[1], &byte, 1);
    errno = saved;
}

void wake()
{
    char byte = 'x';
    [[maybe_unused]] ssize_t written = write(wakePipe[1], &byte, 1);
}

void drain(int fd)
{
    char buffer[256];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

class Observer final : public FrontendObserver {
public:
    std::atomic<int> beeps{0};

    void statusText(HWND, int, const char*) override {}
    void messageBoxShown(const BoxInfo&) override {}
    void messageBoxClosed(HWND, int) override {}
    void beep(UINT) override
    {
        ++beeps;
        wake();
    }
};

Observer observer;

struct Front {
    std::mutex lock;  // start() and stop()
    bool running = false;
    int tty = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    struct sigaction previousWinch {};
    sigset_t previousMask{};
};

Front& front()
{
    static auto* instance = new Front;
    return *instance;
}

// Everything below runs on the front-end's thread.
class Loop {
public:
    explicit Loop(int tty) : tty(tty) {}

    bool open(std::string* why)
    {
        int outFd = dup(tty), inFd = dup(tty);
        out = outFd >= 0 ? fdopen(outFd, "w") : nullptr;
        in = inFd >= 0 ? fdopen(inFd, "r") : nullptr;
        if (!out || !in) {
            *why = std::string("cannot use the terminal: ") + strerror(errno);
            return false;
        }
        const char* codeset = nl_langinfo(CODESET);
        unicode = codeset && strcmp(codeset, "UTF-8") == 0;
        // The size comes from the terminal itself, never from stale LINES/COLUMNS.
        use_env(FALSE);
        screen = newterm(nullptr, out, in);
        if (!screen) {
            const char* type = getenv("TERM");
            *why = std::string("cannot draw on a terminal of type \"") + (type ? type : "") + "\"";
            return false;
        }
        set_term(screen);
        if (!tigetstr(const_cast<char*>("cup")) || tigetstr(const_cast<char*>("cup")) == reinterpret_cast<char*>(-1)) {
            *why = "the terminal cannot move its cursor";
            return false;
        }
        raw();
        noecho();
        nonl();
        keypad(stdscr, FALSE);
        // Curses would cut a redraw short while input waits; the input waits
        // for this very thread, so the redraw must finish.
        typeahead(-1);
        setupLooks();
        const char* mouseKey = tigetstr(const_cast<char*>("kmous"));
        mouse = mouseKey && mouseKey != reinterpret_cast<char*>(-1);
        if (mouse)
            sendRaw(MOUSE_ON);
        readSize();
        // Curses took its size from the terminal description (use_env above):
        // give it the real one, or it draws only that much of the screen.
        resize_term(rows, columns);
        inputScreenSize(columns * CELL_WIDTH, rows * CELL_HEIGHT);
        return true;
    }

    void close()
    {
        if (screen) {
            if (!lost) {
                if (mouse)
                    sendRaw(MOUSE_OFF);
                curs_set(1);
                endwin();
            }
            delscreen(screen);
            screen = nullptr;
        }
        if (out)
            fclose(out);
        if (in)
            fclose(in);
        out = in = nullptr;
    }

    void run()
    {
        // Asked before the first drawing, so no change after it goes unseen.
        const int changes = changeDescriptor();
        redraw();
        while (!front().stopping) {
            pollfd fds[3] = {{lost ? -1 : tty, POLLIN, 0}, {changes, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            int timeout = -1;
            if (!pending.empty()) {
                auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pendingSince).count();
                timeout = std::max(0, ESCAPE_WAIT_MILLISECONDS - static_cast<int>(waited));
            }
            int ready = poll(fds, 3, timeout);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            bool redrawNeeded = false;
            if (fds[2].revents & POLLIN) {
                drain(wakePipe[0]);
                if (resized.exchange(false))
                    redrawNeeded |= resize();
                if (observer.beeps.exchange(0) > 0 && !lost)
                    beep();
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
                redrawNeeded |= !readInput();
            decode(escapeWaitOver());
            if (fds[1].revents & POLLIN) {
                clearChangeSignal();
                redrawNeeded = true;
            }
            if (redrawNeeded)
                redraw();
        }
    }

private:
    int tty;
    FILE* out = nullptr;
    FILE* in = nullptr;
    SCREEN* screen = nullptr;
    bool mouse = false;
    bool lost = false;
    bool unicode = false;  // the locale's character set is UTF-8
    int columns = 80, rows = 24;
    std::string pending;
    Clock::time_point pendingSince;
    HWND answered = nullptr;
    Viewport viewport;
    Screen shown;  // the last layout, for where a pointer lands
    bool pressed = false;
    Shift dragShift;

    void sendRaw(const char* sequence)
    {
        fflush(out);
        [[maybe_unused]] ssize_t written = write(fileno(out), sequence, strlen(sequence));
    }

    void readSize()
    {
        winsize size{};
        if (ioctl(tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
            columns = size.ws_col;
            rows = size.ws_row;
        } else {
            columns = COLS;
            rows = LINES;
        }
    }

    bool resize()
    {
        if (lost)
            return false;
        readSize();
        resize_term(rows, columns);
        // The terminal may have reflowed or dropped what it showed: draw it all again.
        clearok(curscr, TRUE);
        inputScreenSize(columns * CELL_WIDTH, rows * CELL_HEIGHT);
        return true;
    }

    // False when the terminal has gone: a box already on screen then needs
    // its answer from the redraw that follows.
    bool readInput()
    {
        char buffer[INPUT_CHUNK];
        ssize_t got = read(tty, buffer, sizeof buffer);
        if (got > 0) {
            if (pending.empty())
                pendingSince = Clock::now();
            pending.append(buffer, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        // End of file or EIO: the terminal hung up.
        lost = true;
        pending.clear();
        return false;
    }

    // An open sequence has waited long enough: what it holds counts as it is.
    bool escapeWaitOver() const
    {
        return !pending.empty() && Clock::now() - pendingSince >= std::chrono::milliseconds(ESCAPE_WAIT_MILLISECONDS);
    }

    void decode(bool timedOut)
    {
        if (pending.empty())
            return;
        std::vector<InputEvent> events;
        size_t used = decodeInput(pending, timedOut, &events);
        pending.erase(0, used);
        if (!pending.empty() && used > 0)
            pendingSince = Clock::now();
        for (const InputEvent& e : events)
            feed(e);
    }

    void feed(const InputEvent& e)
    {
        switch (e.type) {
        case InputEvent::Type::Key:
            inputKey(e.virtualKey, e.modifiers);
            break;
        case InputEvent::Type::Char:
            inputChar(e.character, e.modifiers);
            break;
        case InputEvent::Type::Text:
            if (unicode)
                inputText(e.text);
            break;
        case InputEvent::Type::Pointer: {
            // A cell shows a window where the view moved it; a drag keeps the
            // shift of the window it began on.
            Shift shift = pressed ? dragShift : shiftAt(e.column, e.row);
            if (e.action == PointerAction::Press) {
                pressed = true;
                dragShift = shift;
            } else if (e.action == PointerAction::Release) {
                pressed = false;
            }
            inputPointer(e.action, unitsOfColumn(e.column - shift.columns), unitsOfRow(e.row - shift.rows),
                         e.modifiers);
            break;
        }
        }
    }

    Shift shiftAt(int column, int row) const
    {
        if (column < 0 || row < 0 || column >= shown.columns || row >= shown.rows || shown.shifts.empty())
            return Shift{};
        return shown.shifts[static_cast<size_t>(row * shown.columns + column)];
    }

    void redraw()
    {
        Snapshot snapshot = takeSnapshot();
        if (lost) {
            answerUnseenBox(snapshot);
            return;
        }
        shown = layoutScreen(snapshot, columns, rows, &viewport);
        paintScreen(shown, unicode);
        refresh();
    }

    // With nobody to see it, a message box gets Enter: the button it marks.
    void answerUnseenBox(const Snapshot& snapshot)
    {
        const WindowView* active = snapshot.window(snapshot.active);
        if (!active || !active->messageBox || active->hwnd == answered)
            return;
        answered = active->hwnd;
        inputKey(VK_RETURN, 0);
    }
};

// SIGWINCH as it was before start(), in the calling thread too.
void restoreWindowChange(const Front& f)
{
    sigaction(SIGWINCH, &f.previousWinch, nullptr);
    if (!sigismember(&f.previousMask, SIGWINCH)) {
        sigset_t winch;
        sigemptyset(&winch);
        sigaddset(&winch, SIGWINCH);
        pthread_sigmask(SIG_UNBLOCK, &winch, nullptr);
    }
}

bool sameTerminalAsStandardOutput()
{
    // tcgetsid succeeds only on the caller's controlling terminal, which is
    // what /dev/tty opened.
    return isatty(STDOUT_FILENO) && tcgetsid(STDOUT_FILENO) != -1;
}

bool makeDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool redirectTrace(std::string* why)
{
    std::string path = traceFilePath();
    if (!makeDirectories(path)) {
        *why = "cannot make the folder of the trace file " + path + ": " + strerror(errno);
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = "cannot write the trace file " + path + ": " + strerror(errno);
        return false;
    }
    fflush(stdout);
    dup2(fd, STDOUT_FILENO);
    ::close(fd);
    return true;
}

}

std::string traceFilePath()
{
    std::string base;
    const char* state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = getenv("HOME");
        if (!home || !*home) {
            const passwd* user = getpwuid(getuid());
            home = user ? user->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.local/state";
    }
    return base + "/rowcaster/" + program_invocation_short_name + ".trace";
}

bool start(std::string* why)
{
    std::string ignored;
    if (!why)
        why = &ignored;
    Front& f = front();
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.running)
        return true;
    // Before any thread starts: setlocale and setenv are not safe beside
    // other threads. In a UTF-8 locale curses would draw lines with Unicode's
    // box characters on some terminals (tmux, screen, the console); they keep
    // the terminal's own line-drawing set they always had, unless the user
    // says otherwise.
    setlocale(LC_CTYPE, "");
    setenv("NCURSES_NO_UTF8_ACS", "0", 0);
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *why = std::string("no terminal to draw on (/dev/tty): ") + strerror(errno);
        return false;
    }
    // Standard output as it was, should the terminal then turn out unusable.
    int savedOutput = -1;
    if (sameTerminalAsStandardOutput()) {
        savedOutput = dup(STDOUT_FILENO);
        if (!redirectTrace(why)) {
            ::close(savedOutput);
            ::close(tty);
            return false;
        }
    }
    auto restoreOutput = [&] {
        if (savedOutput >= 0) {
            fflush(stdout);
            dup2(savedOutput, STDOUT_FILENO);
            ::close(savedOutput);
            savedOutput = -1;
        }
    };
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = std::string("cannot make a pipe: ") + strerror(errno);
        restoreOutput();
        ::close(tty);
        return false;
    }

    // A size change interrupts whichever thread it lands on; it must land on
    // the front-end's, not on a worker waiting in select(). So the caller's
    // thread, and every thread it starts from now on, blocks the signal.
    struct sigaction action {};
    action.sa_handler = onWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &f.previousWinch);
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &winch, &f.previousMask);

    auto opened = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = opened->get_future();
    f.stopping = false;
    f.tty = tty;
    f.thread = std::thread([tty, opened] {
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGWINCH);
        pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
        Loop loop(tty);
        std::string failure;
        if (!loop.open(&failure)) {
            loop.close();
            opened->set_value(failure.empty() ? "cannot start the terminal" : failure);
            return;
        }
        opened->set_value("");
        loop.run();
        loop.close();
    });
    std::string failure = result.get();
    if (!failure.empty()) {
        f.thread.join();
        *why = failure;
        restoreWindowChange(f);
        ::close(tty);
        f.tty = -1;
        restoreOutput();
        return false;
    }
    if (savedOutput >= 0)
        ::close(savedOutput);
    f.running = true;
    setFrontendObserver(&observer);
    installSessionEndSignals();
    return true;
}

void stop()
{
    Front& f = front();
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.running)
        return;
    setFrontendObserver(nullptr);
    f.stopping = true;
    wake();
    f.thread.join();
    restoreWindowChange(f);
    drain(wakePipe[0]);
    ::close(f.tty);
    f.tty = -1;
    f.running = false;
}

}
