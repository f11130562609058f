/*
 * Plays an SMTP server on the far end of a local socket pair, so the client's code path stays the
 * same while its bytes land in a listing. openDryRunConnection makes the pair, gives one end to
 * the caller and runs serve on the other in its own thread. serve answers until its read reports
 * the end of the stream or an error, so finishDryRun blocks for as long as the caller keeps its
 * end open.
 */
#include "outgoing/dry_run.h"

#include "common/report.h"
#include "common/trace.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

FILE* dryRunListing = nullptr;

namespace {

constexpr const char* GREETING = "220 dry run: nothing leaves this machine\r\n";
constexpr const char* ACCEPTED = "250 OK\r\n";
constexpr const char* START_INPUT = "354 End data with <CR><LF>.<CR><LF>\r\n";
constexpr const char* CLOSING = "221 Bye\r\n";
constexpr size_t READ_CAPACITY = 65536;

std::thread standIn;

void reply(int socket, const char* text)
{
    sendSocket(socket, text, static_cast<int>(strlen(text)));
}

// Answers like a server that accepts everything (RFC 821 command and data
// phases), and copies what it reads to the listing, byte for byte.
void serve(int socket, FILE* listing)
{
    reply(socket, GREETING);
    std::string line;
    bool inData = false;
    char buffer[READ_CAPACITY];
    for (;;) {
        ssize_t got = read(socket, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        fwrite(buffer, 1, static_cast<size_t>(got), listing);
        for (ssize_t i = 0; i < got; ++i) {
            line += buffer[i];
            // The line survives from one read to the next, so a CR at the end of one buffer and
            // the LF at the start of the next still end it.
            if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
                continue;
            std::string command = line.substr(0, line.size() - 2);
            line.clear();
            if (inData) {
                if (command == ".") {
                    inData = false;
                    reply(socket, ACCEPTED);
                }
            } else if (strncasecmp(command.c_str(), "DATA", 4) == 0) {
                inData = true;
                reply(socket, START_INPUT);
            } else if (strncasecmp(command.c_str(), "QUIT", 4) == 0) {
                reply(socket, CLOSING);
            } else {
                reply(socket, ACCEPTED);
            }
        }
    }
    fflush(listing);
    close(socket);
}

}

int openDryRunConnection(SOCKET* connection)
{
    finishDryRun();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        trace("error: socketpair() %d\n", errno);
        showErrorBox("The dry run cannot open its local connection.");
        return 0;
    }
    try {
        standIn = std::thread(serve, ends[1], dryRunListing);
    } catch (const std::system_error&) {
        close(ends[0]);
        close(ends[1]);
        trace("error: no thread for the dry run\n");
        showErrorBox("The dry run cannot start.");
        return 0;
    }
    *connection = ends[0];
    return 1;
}

void finishDryRun()
{
    if (standIn.joinable())
        standIn.join();
}
