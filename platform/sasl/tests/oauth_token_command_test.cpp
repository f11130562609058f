// The token command: what it prints, how it ends, and what it must not
// leave behind (a terminal written on, descriptors, a process running).
#include "platform/sasl/oauth_token_command.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs real shell commands through runOAuthTokenCommand and compares the token, the error words
// and, where a limit matters, the time taken. The later tests also look at side effects: a marker
// file, captured standard error and the number of open descriptors. That number comes from
// /proc/self/fd, so the tests need Linux. It includes the descriptor opendir holds while counting,
// which cancels out when two counts are compared.
int openDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        // Skips "." and "..", which are not descriptors.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

}

TEST(OAuthTokenCommand, TakesTheFirstLineOrSaysWhyNot)
{
    struct Case {
        std::string command;
        std::string token;
        std::string error;
    };
    // Each row expects either a token or an error. An empty first line counts as no token even
    // when a later line has text, and $$ is the shell's own process id, so that row ends the shell
    // itself by a signal.
    const Case cases[] = {
        {"echo ya29.token", "ya29.token", ""},
        {"printf 'ya29.first\\r\\nsecond line\\n'", "ya29.first", ""},
        {"printf 'no-newline-at-end'", "no-newline-at-end", ""},
        {"printf '  padded \\n'", "padded", ""},
        {"echo ya29.token; exit 2", "", "the OAuth token command failed with exit status 2"},
        {"exit 1", "", "the OAuth token command failed with exit status 1"},
        {"true", "", "the OAuth token command printed no token"},
        {"printf '\\n'; echo late-token", "", "the OAuth token command printed no token"},
        {"/nonexistent/token-helper", "", "the OAuth token command failed with exit status 127 (command not found)"},
        {"kill -TERM $$", "", "the OAuth token command was ended by signal SIGTERM"},
        {"", "", "no OAuth token command is set"},
        // Input is /dev/null: a command that reads does not wait for a terminal.
        {"read line; echo \"got:$line\"", "got:", ""},
    };
    for (const Case& c : cases) {
        OAuthToken result = runOAuthTokenCommand(c.command, 10s);
        EXPECT_EQ(result.token, c.token) << c.command;
        EXPECT_EQ(result.error, c.error) << c.command;
    }
}

TEST(OAuthTokenCommand, ReadsALongTokenAndRefusesALongerOneLoudly)
{
    // Exactly 16384 bytes and no newline: the limit itself still fits.
    std::string longest = "head -c " + std::to_string(OAUTH_TOKEN_MAX) + " /dev/zero | tr '\\0' a";
    OAuthToken fits = runOAuthTokenCommand(longest, 10s);
    EXPECT_EQ(fits.error, "");
    EXPECT_EQ(fits.token, std::string(OAUTH_TOKEN_MAX, 'a'));

    auto start = std::chrono::steady_clock::now();
    OAuthToken endless = runOAuthTokenCommand("yes aaaaaaaaaaaaaaaa | tr -d '\\n'", 10s);
    EXPECT_EQ(endless.token, "");
    EXPECT_EQ(endless.error, "the OAuth token command printed a line longer than 16384 bytes");
    // Half the 10 s limit, so the refusal must come from the length and not from the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // Lines after the first are read and thrown away, however many.
    OAuthToken chatty = runOAuthTokenCommand("echo tok; head -c 1000000 /dev/zero", 10s);
    // The 1,000,000 bytes after "tok" are far over the token limit, which therefore applies to the
    // first line alone.
    EXPECT_EQ(chatty.error, "");
    EXPECT_EQ(chatty.token, "tok");
}

TEST(OAuthTokenCommand, KillsACommandThatTakesTooLongWithWhatItStarted)
{
    char marker[] = "/tmp/rowcaster-token-XXXXXX";
    // mkstemp serves only to find an unused name. The file is removed again, so if it exists
    // later, the grandchild wrote it.
    int fd = mkstemp(marker);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(marker);

    // The grandchild keeps the output open and would write the marker later.
    std::string command = "(sleep 2; echo late > " + std::string(marker) + ") & sleep 30";
    auto start = std::chrono::steady_clock::now();
    OAuthToken result = runOAuthTokenCommand(command, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.token, "");
    EXPECT_EQ(result.error, "the OAuth token command did not finish within 300 milliseconds");
    EXPECT_GE(took, 300ms);
    // Less than the grandchild's 2 s sleep, so the call did not wait for it to close the output.
    EXPECT_LT(took, 2s);

    // At least 300 + 2500 ms after the start, well past the 2 s at which a surviving grandchild
    // would write the marker.
    std::this_thread::sleep_for(2500ms);
    EXPECT_NE(access(marker, F_OK), 0) << "a process the command started outlived the time-out";
    unlink(marker);

    // A token already printed does not count while the command still runs. With exec, sleep takes
    // the shell's place in the same process.
    EXPECT_EQ(runOAuthTokenCommand("echo tok; exec sleep 30", 200ms).error,
              "the OAuth token command did not finish within 200 milliseconds");
}

TEST(OAuthTokenCommand, KeepsTheTerminalAndTheDescriptorsToItself)
{
    // Standard error goes nowhere: catch ours and see nothing arrive.
    char captured[] = "/tmp/rowcaster-stderr-XXXXXX";
    int capture = mkstemp(captured);
    ASSERT_GE(capture, 0);
    // Text still buffered must go out before descriptor 2 is redirected, or it would land in the
    // capture file.
    fflush(stderr);
    int savedError = dup(2);
    dup2(capture, 2);

    // A descriptor of ours without O_CLOEXEC must not reach the command.
    int leaky = open("/dev/null", O_RDONLY);
    // Counted after the capture file, the saved copy and the extra descriptor are open, so these
    // are in both counts.
    int before = openDescriptors();
    OAuthToken result = runOAuthTokenCommand(
        "echo secret-on-stderr >&2; cd /proc/self/fd && echo *", 10s);
    int after = openDescriptors();

    dup2(savedError, 2);
    close(savedError);
    char buffer[256] = {};
    // pread starts at offset 0 wherever writes left the file position. One byte stays zero to end
    // the text for the failure message.
    ssize_t got = pread(capture, buffer, sizeof buffer - 1, 0);
    close(capture);
    unlink(captured);
    close(leaky);

    EXPECT_EQ(got, 0) << buffer;
    EXPECT_EQ(result.error, "");
    // The shell's own three and the directory echo reads.
    EXPECT_EQ(result.token, "0 1 2 3") << "descriptor " << leaky << " was ours";
    // Equal counts show that the call closed every descriptor it opened here.
    EXPECT_EQ(after, before);
}

TEST(OAuthTokenCommand, RunsOnSeveralThreadsWithSigchldCaught)
{
    // A SIGCHLD handler that interrupts waits must not disturb the command.
    struct sigaction caught = {};
    struct sigaction previous = {};
    // The flags stay zero, so without SA_RESTART a blocking wait can return early with EINTR when
    // a child ends.
    caught.sa_handler = [](int) {};
    sigaction(SIGCHLD, &caught, &previous);

    std::vector<std::thread> threads;
    // Sized before the threads start, so nothing reallocates and each thread writes only its own
    // element.
    std::vector<OAuthToken> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            // The short sleep makes the commands overlap, so one child's end can interrupt the
            // wait for another.
            results[i] = runOAuthTokenCommand("sleep 0.1; echo token-" + std::to_string(i), 10s);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Restored only after all threads have joined, so the handler stays in place for every
    // command.
    sigaction(SIGCHLD, &previous, nullptr);

    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].error, "") << i;
        // The index in the token shows that no thread received another command's output.
        EXPECT_EQ(results[i].token, "token-" + std::to_string(i));
    }
}
