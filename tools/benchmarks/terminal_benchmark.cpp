// Measures the terminal front-end on the probe program, run on a
// pseudo-terminal of 80 by 24 that this tool reads like a terminal would:
//  - idle: the probe's CPU time (all its threads, from /proc) over a span in
//    which nothing is typed;
//  - keystroke to screen: the time from writing a character to the terminal
//    until the probe's redraw that shows it arrives on the terminal.
//   terminal_benchmark [IDLE_SECONDS [KEYSTROKES]]      (defaults 60 and 200)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int master = -1;
std::string seen;  // everything the probe drew, for the waits

// Reads what the probe draws for up to `milliseconds`; true once `wanted`
// turns up in what arrived after `from`.
bool readUntil(const std::string& wanted, size_t from, int milliseconds)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (!wanted.empty() && seen.find(wanted, from) != std::string::npos)
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[8192];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(got));
    }
}

double cpuSeconds(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = fopen(path, "r");
    if (!file)
        return -1;
    char text[1024] = "";
    size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = '\0';
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const char* after = strrchr(text, ')');
    if (!after)
        return -1;
    unsigned long utime = 0, stime = 0;
    if (sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}

int main(int argc, char** argv)
{
    int idleSeconds = argc > 1 ? atoi(argv[1]) : 60;
    int keystrokes = argc > 2 ? atoi(argv[2]) : 200;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        perror("forkpty");
        return 1;
    }
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);  // the trace
        execl(PROBE_PATH, PROBE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!readUntil("Ready", 0, 10000)) {
        fprintf(stderr, "the probe did not come up\n");
        kill(pid, SIGKILL);
        return 1;
    }
    readUntil("", 0, 500);  // let the first screen settle

    double before = cpuSeconds(pid);
    auto start = Clock::now();
    readUntil("", 0, idleSeconds * 1000);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    double used = cpuSeconds(pid) - before;
    printf("idle: %.3f s of CPU in %.1f s, %.3f%% of one core\n", used, elapsed, 100.0 * used / elapsed);

    // A letter typed into the empty name field, then taken back with
    // Backspace, so each measured key fills a blank cell. The letters are
    // ones no escape sequence of this terminal type ends in.
    std::vector<double> latencies;
    const char letters[] = {'x', 'z'};
    for (int i = 0; i < keystrokes; ++i) {
        char c = letters[i % 2];
        size_t from = seen.size();
        auto typed = Clock::now();
        if (write(master, &c, 1) != 1)
            break;
        if (!readUntil(std::string(1, c), from, 2000)) {
            fprintf(stderr, "keystroke %d never showed\n", i);
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - typed).count());
        char backspace = 0x7F;
        if (write(master, &backspace, 1) != 1)
            break;
        readUntil("", 0, 10);
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
        printf("keystroke to screen over %zu keys: min %.2f ms, median %.2f ms, 95%% %.2f ms, max %.2f ms\n",
               latencies.size(), latencies.front(), at(0.5), at(0.95), latencies.back());
    }
    // Hang up, as a closed terminal window would: the probe ends its session.
    close(master);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        fprintf(stderr, "the probe did not end on the hang-up\n");
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return 0;
}
