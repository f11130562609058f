#include "platform/sasl/oauth_token_command.h"

#include "platform/sasl/crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* SHELL = "/bin/sh";
// What the shell answers for a command it cannot find or cannot run.
constexpr int SHELL_NOT_FOUND = 127;
constexpr int SHELL_CANNOT_RUN = 126;

OAuthToken failure(std::string why)
{
    return {{}, "the OAuth token command " + why};
}

std::string limitInWords(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + (limit.count() == 1000 ? " second" : " seconds");
    return std::to_string(limit.count()) + " milliseconds";
}

int millisecondsUntil(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Starts the command with standard output into outFd. posix_spawn rather
// than fork: it is safe from a thread of a process with many threads, and
// the descriptors the rest of the program holds (sockets, the database's)
// are closed in the child even where their owners forgot O_CLOEXEC.
int spawnShell(const std::string& command, int outFd, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = posix_spawn_file_actions_init(&actions))
        return error;
    if (int error = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    // Its own process group, so the terminal's signals do not reach it and a
    // time-out ends whatever it started; no signal blocked or ignored that
    // the worker thread happened to block or ignore.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!error)
        error = posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (!error)
        error = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!error)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!error)
        error = posix_spawnattr_setflags(&attributes,
                                         POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!error)
        error = posix_spawnattr_setpgroup(&attributes, 0);
    if (!error)
        error = posix_spawnattr_setsigmask(&attributes, &none);
    if (!error)
        error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (!error) {
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                        nullptr};
        error = posix_spawn(&pid, SHELL, &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

enum class Reading { Done, TimedOut, TooLong };

// Reads the first line into line and drains the rest, so a command that
// writes more does not block on a full pipe, until end of file or deadline.
Reading readFirstLine(int fd, Clock::time_point deadline, std::string& line)
{
    bool lineComplete = false;
    char buffer[4096];
    Reading result = Reading::Done;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && Clock::now() >= deadline) {
            result = Reading::TimedOut;
            break;
        }
        if (ready <= 0)
            continue;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        if (!lineComplete) {
            std::string_view chunk(buffer, static_cast<size_t>(got));
            size_t newline = chunk.find('\n');
            lineComplete = newline != std::string_view::npos;
            line.append(chunk.substr(0, newline));
            // One more for the CR of a CR LF line end.
            if (line.size() > OAUTH_TOKEN_MAX + 1) {
                result = Reading::TooLong;
                break;
            }
        }
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    return result;
}

enum class Waiting { Exited, TimedOut, Lost };

// Waits for this one child only, never for any child: other threads and a
// SIGCHLD handler keep theirs.
Waiting waitForExit(pid_t pid, Clock::time_point deadline, int& status)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return Waiting::Exited;
        if (done < 0 && errno != EINTR)
            return Waiting::Lost;
        if (Clock::now() >= deadline)
            return Waiting::TimedOut;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// sigabbrev_np, unlike strsignal, is safe on any thread.
std::string signalName(int signal)
{
    const char* name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : std::to_string(signal);
}

void killGroup(pid_t pid)
{
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string trimmed(std::string_view text)
{
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(start, end - start + 1));
}

}

OAuthToken runOAuthTokenCommand(const std::string& command, std::chrono::milliseconds limit)
{
    if (command.find_first_not_of(" \t") == std::string::npos)
        return {{}, "no OAuth token command is set"};
    Clock::time_point deadline = Clock::now() + limit;

    Descriptor readEnd;
    Descriptor writeEnd;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return failure("could not be started: " + std::generic_category().message(errno));
    readEnd.fd = pipeEnds[0];
    writeEnd.fd = pipeEnds[1];

    pid_t pid = -1;
    if (int error = spawnShell(command, writeEnd.fd, pid))
        return failure("could not be started: " + std::generic_category().message(error));
    close(writeEnd.fd);
    writeEnd.fd = -1;

    std::string line;
    Reading reading = readFirstLine(readEnd.fd, deadline, line);
    int status = 0;
    Waiting waiting = Waiting::TimedOut;
    if (reading == Reading::Done)
        waiting = waitForExit(pid, deadline, status);
    if (reading != Reading::Done || waiting == Waiting::TimedOut)
        killGroup(pid);

    std::string token = trimmed(line);
    wipe(line);
    OAuthToken result;
    if (reading == Reading::TooLong)
        result = failure("printed a line longer than " + std::to_string(OAUTH_TOKEN_MAX) + " bytes");
    else if (reading == Reading::TimedOut || waiting == Waiting::TimedOut)
        result = failure("did not finish within " + limitInWords(limit));
    else if (waiting == Waiting::Lost)
        result = failure("ended, but its exit status was lost (is SIGCHLD ignored?)");
    else if (WIFSIGNALED(status))
        result = failure("was ended by signal " + signalName(WTERMSIG(status)));
    else if (WEXITSTATUS(status) == SHELL_NOT_FOUND)
        result = failure("failed with exit status 127 (command not found)");
    else if (WEXITSTATUS(status) == SHELL_CANNOT_RUN)
        result = failure("failed with exit status 126 (command cannot run)");
    else if (WEXITSTATUS(status) != 0)
        result = failure("failed with exit status " + std::to_string(WEXITSTATUS(status)));
    else if (token.empty())
        result = failure("printed no token");
    if (result.error.empty())
        result.token = std::move(token);
    else
        wipe(token);
    return result;
}
