// A mailing to N addresses where a provider is: across a network. A small
// proxy on loopback holds every chunk 5 ms in each direction (a server 10 ms
// away) between the client and a private Postfix that caps a transaction at
// 1,000 recipients (so 10,000 addresses take ten transactions). It times,
// through the proxy, a bare client that sends each RCPT TO and waits for its
// reply (the sequential floor), a bare client that pipelines them in windows
// of 100, and a headless run of outgoing (Internet format, so it greets with
// EHLO and sees PIPELINING); then the pipelining client and outgoing again on
// plain loopback. Prints recipients per second, the ratios and outgoing's
// peak memory. A measurement, not a test.
// Usage: outgoing_pipelining_benchmark [N [FLOOR_N]] (default 10000 1000:
// the sequential floor is timed on FLOOR_N recipients, being linear and slow)
#include "tests/fixtures/postfix_server.h"
#include "tests/fixtures/process.h"
#include "tools/benchmarks/mailing_bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

const char* benchName = "outgoing_pipelining_benchmark";

namespace {

using Clock = BenchClock;
constexpr const char* DSN = "RowcasterPipeBench";
constexpr auto HOLD = std::chrono::milliseconds(5);
constexpr int WINDOW = 100;
constexpr int SERVER_LIMIT = 1000;
// EHLO, so that the run sees PIPELINING.
const std::vector<std::string> INTERNET = {"--format", "internet"};

// One direction of the proxy: what is read at t goes out at t + HOLD, in
// order, without waiting for what was sent before to be answered.
class DelayedPipe {
public:
    DelayedPipe(int from, int to) : from(from), to(to)
    {
        reader = std::thread([this] { read(); });
        writer = std::thread([this] { write(); });
    }
    ~DelayedPipe()
    {
        reader.join();
        writer.join();
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the end
    };
    void read()
    {
        char buffer[65536];
        for (;;) {
            ssize_t got = recv(from, buffer, sizeof buffer, 0);
            std::lock_guard<std::mutex> hold(lock);
            chunks.push_back({Clock::now() + HOLD, got > 0 ? std::string(buffer, static_cast<size_t>(got)) : ""});
            ready.notify_one();
            if (got <= 0)
                return;
        }
    }
    void write()
    {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> hold(lock);
                ready.wait(hold, [this] { return !chunks.empty(); });
                chunk = std::move(chunks.front());
                chunks.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty()) {
                shutdown(to, SHUT_WR);
                return;
            }
            size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                ssize_t n = send(to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += static_cast<size_t>(n);
            }
        }
    }
    int from, to;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Chunk> chunks;
    std::thread reader, writer;
};

// Accepts connections on a loopback port and relays each to the target through two delayed pipes.
class DelayProxy {
public:
    explicit DelayProxy(int target) : target(target)
    {
        port = freeLoopbackPort();
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(listener, 8) != 0)
            fail("the proxy cannot listen");
        acceptor = std::thread([this] { serve(); });
    }
    ~DelayProxy()
    {
        stopping = true;
        shutdown(listener, SHUT_RDWR);
        close(listener);
        acceptor.join();
    }
    int port = 0;

private:
    void serve()
    {
        for (;;) {
            int client = accept(listener, nullptr, nullptr);
            if (client < 0 || stopping)
                return;
            int server = connectToLoopback(target);
            if (server < 0) {
                close(client);
                continue;
            }
            // One connection at a time: the session ends before the next is accepted.
            {
                DelayedPipe up(client, server);
                DelayedPipe down(server, client);
            }
            close(client);
            close(server);
        }
    }
    int target;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
};

// A bare SMTP client: one reply read to its last line.
class BareClient {
public:
    explicit BareClient(int port) : s(connectToLoopback(port))
    {
        if (s < 0)
            fail("cannot connect");
        reply();
        say("EHLO bench\r\n");
        reply();
    }
    ~BareClient()
    {
        say("QUIT\r\n");
        reply();
        close(s);
    }
    void say(const std::string& text)
    {
        if (send(s, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            fail("send failed");
    }
    std::string reply() { return readSmtpReply(s, pending); }

    // Every address offered in transactions of SERVER_LIMIT (MAIL FROM, the
    // RCPTs, the message), window commands before their replies are read:
    // what the mailing must send, and nothing else.
    void offer(int n, int window)
    {
        for (int first = 0; first < n; first += SERVER_LIMIT) {
            say("MAIL FROM:<bench@example.org>\r\n");
            reply();
            int last = std::min(n, first + SERVER_LIMIT);
            for (int i = first; i < last; i += window) {
                int count = std::min(window, last - i);
                std::string commands;
                for (int k = 0; k < count; ++k)
                    commands += "RCPT TO:<" + benchAddress(i + k) + ">\r\n";
                say(commands);
                for (int k = 0; k < count; ++k)
                    if (reply().rfind("250", 0) != 0)
                        fail("a recipient was refused");
            }
            say("DATA\r\n");
            reply();
            say("Subject: Benchmark\r\n\r\nHello,\r\nthis is the benchmark's message.\r\n.\r\n");
            if (reply().rfind("250", 0) != 0)
                fail("the message was refused");
        }
    }

private:
    int s;
    std::string pending;
};

double bareRun(int port, int n, int window)
{
    BareClient client(port);
    auto start = Clock::now();
    client.offer(n, window);
    return secondsBetween(start, Clock::now());
}

}

int main(int argc, char** argv)
{
    int n = argc > 1 ? atoi(argv[1]) : 10000;
    int floorN = argc > 2 ? atoi(argv[2]) : 1000;

    std::string work = prepareBenchDataSource(DSN);
    std::string table = "bench_" + std::to_string(n);
    makeAddressTable(work, table, n);

    PostfixOptions options;
    options.recipientLimit = SERVER_LIMIT;
    options.plainListener = true;
    std::string why;
    PostfixServer* postfix = PostfixServer::shared(options, &why);
    if (!postfix)
        fail("Postfix cannot run here: " + why);
    int port = postfix->plainPort();
    DelayProxy proxy(port);

    double floor = bareRun(proxy.port, floorN, 1) / floorN;
    double barePiped = bareRun(proxy.port, n, WINDOW);
    MailingRun piped = headlessMailing(work, DSN, proxy.port, table, INTERNET);
    if (piped.status != 0)
        fail("the run through the proxy ended with " + std::to_string(piped.status) + "; see " + work);
    double bareLoopback = bareRun(port, n, WINDOW);
    MailingRun loopback = headlessMailing(work, DSN, port, table, INTERNET);
    if (loopback.status != 0)
        fail("the run on loopback ended with " + std::to_string(loopback.status) + "; see " + work);

    printf("%d recipients, Postfix capping a transaction at %d, 5 ms each way through the proxy\n", n, SERVER_LIMIT);
    printf("%-44s %10s %14s\n", "", "seconds", "recipients/s");
    printf("%-44s %10.3f %14.0f\n", "through the proxy, sequential floor (scaled)", floor * n, 1 / floor);
    printf("%-44s %10.3f %14.0f\n", "through the proxy, bare client pipelining", barePiped, n / barePiped);
    printf("%-44s %10.3f %14.0f\n", "through the proxy, outgoing", piped.seconds, n / piped.seconds);
    printf("%-44s %10.3f %14.0f\n", "loopback, bare client pipelining", bareLoopback, n / bareLoopback);
    printf("%-44s %10.3f %14.0f\n", "loopback, outgoing", loopback.seconds, n / loopback.seconds);
    printf("outgoing through the proxy is %.1f times faster than the sequential floor\n", floor * n / piped.seconds);
    printf("outgoing on loopback / bare pipelining client: %.3f\n", loopback.seconds / bareLoopback);
    printf("peak memory of outgoing: %ld KB through the proxy, %ld KB on loopback\n", piped.peakKilobytes,
           loopback.peakKilobytes);

    removeBenchDirectory(work);
    return 0;
}
