#pragma once
// Work run in a forked child, for the tests that need a second process (two
// writers at once, a writer killed mid-save, a user without root's rights).
// The child runs one function, writes the text it returns to a pipe and
// ends with _exit, so it never returns into the test framework; the parent
// compares that text with what it expects.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

// Released children start together: each waits until the gate opens.
class StartGate {
public:
    StartGate()
    {
        if (pipe(fds) != 0)
            perror("pipe");
    }
    ~StartGate()
    {
        open();
        if (fds[0] >= 0)
            close(fds[0]);
    }
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    // In the child: blocks until the parent opens the gate.
    void wait()
    {
        if (fds[1] >= 0) {
            close(fds[1]);
            fds[1] = -1;
        }
        char byte;
        while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    void open()
    {
        if (fds[1] >= 0) {
            close(fds[1]);
            fds[1] = -1;
        }
    }

private:
    int fds[2] = {-1, -1};
};

class ForkedChild {
public:
    // unprivileged: when we are root, the child first becomes the user
    // "nobody", so that file permissions apply to it.
    explicit ForkedChild(std::function<std::string()> work, StartGate* gate = nullptr, bool unprivileged = false)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            perror("pipe");
            return;
        }
        struct passwd* nobody = unprivileged && geteuid() == 0 ? getpwnam("nobody") : nullptr;
        uid_t uid = nobody ? nobody->pw_uid : 0;
        gid_t gid = nobody ? nobody->pw_gid : 0;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string report;
            if (nobody && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                report = "<could not drop privileges>";
            else {
                if (gate)
                    gate->wait();
                report = work();
            }
            size_t done = 0;
            while (done < report.size()) {
                ssize_t n = write(fds[1], report.data() + done, report.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            _exit(0);
        }
        close(fds[1]);
        output = fds[0];
    }
    ~ForkedChild()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            finish();
        }
        if (output >= 0)
            close(output);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    void killNow()
    {
        if (pid > 0)
            kill(pid, SIGKILL);
    }

    // Waits for the child to end; returns its report, or a note of how it died.
    std::string finish()
    {
        std::string report;
        char buffer[4096];
        ssize_t n;
        while (output >= 0 && ((n = read(output, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0)
                report.append(buffer, static_cast<size_t>(n));
        int status = 0;
        if (pid > 0) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
            if (WIFSIGNALED(status))
                report += "<killed by signal " + std::to_string(WTERMSIG(status)) + ">";
        }
        return report;
    }

private:
    pid_t pid = -1;
    int output = -1;
};
