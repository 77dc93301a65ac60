// Cost of one operation call against the local peers a program could pick
// instead: a D-Bus method call (sd-bus client, an echo service on a private
// dbus-daemon started here) and a bare round trip on a kept Unix-domain
// connection, at 1, 4 and 16 concurrent clients.
//
// Every call carries 36 bytes and gets 36 bytes back.  The server side of
// the operation calls is the real request loop in a thread of this process,
// with one echo operation.  Calls are interleaved call by call: in each round
// every client makes one call of each kind, all clients the same kind at the
// same time (a barrier between kinds), the order of the kinds turning from
// round to round, so that whatever else loads the machine weighs on every
// kind alike.  Only the calls themselves are timed.
//
// Binds 127.0.0.1:51237: run on the simulated board (bench/opcall/fastpath.sh).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef HUB_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

#include "opcall.h"
#include "request_service.h"

namespace {

// The operation number that kOps maps to opEcho; every operation-call kind in callOnce sends it,
// so the request loop always dispatches to the echo handler.
constexpr uint32_t kEchoOp = 0x00010001;
// Bytes each call sends and expects back. bareRoundTrip and DBus::call accept a reply only of
// exactly this length, and callOnce compares this many bytes.
constexpr size_t kPayload = 36;

// Hands the request's input bytes back as the reply, so callOnce can check the returned bytes
// against what it sent.
int opEcho(UCM_MSG_INFO* m) { return reqsvc::giveBytes(m, m->pInData, static_cast<size_t>(m->inSize)); }
// Operation table ended by UCL_OP_END. Only the middle entry carries a handler.
const UCL_FUNC_DATA kOps[] = {{0, nullptr}, {kEchoOp, opEcho}, {UCL_OP_END, nullptr}};
// The registrar list main passes to reqsvc::initService; it registers kOps.
const UCL_MOD_REGISTRAR kRegs[] = {reqsvc::registerOps<1, kOps>};

std::string g_dir;        // temporary directory of this run
// Shared by both sides: main hands it to ucm_setLocalPath for the server, and callOnce hands it to
// wrpSetLocalPath for the clients.
std::string g_localPath;  // the request loop's local socket
std::string g_echoPath;   // the bare echo server

// ---- bare echo server: kept connections, one thread, like the request loop ----

class EchoServer {
public:
    // Binds and listens on path, then starts run() on its own thread. It returns false before any
    // thread exists when socket, bind or listen fails. A backlog of 64 covers the default client
    // counts of 1, 4 and 16.
    bool start(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 64) != 0)
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    // stop_ is noticed within one 100 ms poll timeout of run(). The thread is joined before the
    // listening descriptor is closed, so run() never polls a closed descriptor.
    ~EchoServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }

private:
    // A single thread serves every connection through poll. Entry 0 is the listening socket and
    // every later entry is a client connection. Each readable client gets back whatever one recv
    // returned.
    void run() {
        std::vector<pollfd> p{{fd_, POLLIN, 0}};
        while (!stop_) {
            // The timeout bounds how long stop_ goes unchecked. A return of zero or below covers
            // both the timeout and poll errors such as an interrupted call.
            if (poll(p.data(), p.size(), 100) <= 0) continue;
            for (size_t i = 1; i < p.size(); ++i) {
                if (p[i].revents == 0) continue;
                unsigned char buf[4096];
                const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
                // A closed peer (recv returns 0), a read error or a short send ends that
                // connection. MSG_NOSIGNAL turns a write to a vanished peer into an error instead
                // of SIGPIPE.
                if (n <= 0 || send(p[i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                    close(p[i].fd);
                    // Closed entries are only marked with -1 here, so the indices of the scan stay
                    // valid. They are removed after the scan.
                    p[i].fd = -1;
                }
            }
            // New connections are accepted after the client scan and join the poll set on the next
            // pass.
            if (p[0].revents != 0) {
                const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) p.push_back({c, POLLIN, 0});
            }
            p.erase(std::remove_if(p.begin() + 1, p.end(), [](const pollfd& x) { return x.fd < 0; }), p.end());
        }
        // Closes the client connections left at stop. The listening socket is closed by the
        // destructor.
        for (size_t i = 1; i < p.size(); ++i) close(p[i].fd);
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Returns a connected stream socket or -1. It is used for each client's bare connection and for
// main's readiness probe of the request loop.
int connectUnix(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// One send must carry all 36 bytes, and a short send counts as failure. The reply is read in a
// loop because a stream may deliver it in pieces. A closed connection or an error before 36 bytes
// arrive fails the call.
bool bareRoundTrip(int fd, const unsigned char* in, unsigned char* out) {
    if (send(fd, in, kPayload, MSG_NOSIGNAL) != static_cast<ssize_t>(kPayload)) return false;
    size_t got = 0;
    while (got < kPayload) {
        const ssize_t n = recv(fd, out + got, kPayload - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// ---- D-Bus: a private daemon and an echo service ----

#ifdef HUB_HAVE_SDBUS
constexpr const char* kBusName = "net.hubcfg.BenchEcho";
constexpr const char* kObject = "/net/hubcfg/BenchEcho";

// Runs a private dbus-daemon child process and a service thread that owns kBusName and answers
// Echo. Each client thread opens its own connection with connect(). start must succeed before
// connect or call are used. stop ends the service thread before the daemon.
class DBus {
public:
    // stop can run twice: the join is guarded by joinable, and pid_ is reset to -1 after the reap.
    ~DBus() { stop(); }

    // Writes a bus configuration into g_dir that allows any sender, receiver and name owner and
    // listens on g_dir/bus. It then forks the daemon, reads the address it prints, and starts the
    // service thread.
    bool start() {
        const std::string conf = g_dir + "/bus.conf";
        FILE* f = fopen(conf.c_str(), "w");
        if (!f) return false;
        fprintf(f,
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path=%s/bus</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n",
                g_dir.c_str());
        fclose(f);
        int pipeFd[2];
        // The daemon writes its address line into this pipe.
        if (pipe(pipeFd) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(pipeFd[0]);
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);  // its notes on resource limits
            if (null >= 0) dup2(null, STDERR_FILENO);
            // The daemon receives the number of the pipe's write end. That descriptor survives
            // exec because the pipe was created without close-on-exec.
            const std::string printAt = "--print-address=" + std::to_string(pipeFd[1]);
            execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + conf).c_str(), "--nofork", printAt.c_str(),
                   static_cast<char*>(nullptr));
            // If exec fails, the child exits without running benchmark code. The parent then reads
            // no address and start returns false.
            _exit(127);
        }
        // The parent drops its write end, so the read below sees end-of-file once the child's copy
        // closes instead of always waiting out the timeout.
        close(pipeFd[1]);
        if (pid_ < 0) {
            close(pipeFd[0]);
            return false;
        }
        char addr[512] = {};
        size_t got = 0;
        // Each wait lasts at most 5 s. Reading stops at a newline, at end-of-file, on a timeout,
        // or when 511 bytes fill the buffer, which keeps room for the terminating zero.
        for (;;) {  // one line: the address
            pollfd p{pipeFd[0], POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = read(pipeFd[0], addr + got, sizeof addr - 1 - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (memchr(addr, '\n', got) || got == sizeof addr - 1) break;
        }
        close(pipeFd[0]);
        if (char* nl = strchr(addr, '\n')) *nl = '\0';
        // An empty address means the daemon printed nothing, so start fails.
        if (!addr[0]) return false;
        address_ = addr;
        // ready is 0 while the service starts, 1 when it owns the name, and -1 on failure. start
        // spins until it is nonzero, and serve stops touching this local once it is set, so it
        // outlives every use.
        std::atomic<int> ready{0};
        service_ = std::thread([this, &ready] { serve(&ready); });
        while (ready == 0) usleep(1000);
        return ready > 0;
    }

    // serve checks stopService_ at least every 100 ms, so the join returns within one wait. The
    // daemon is then terminated and reaped.
    void stop() {
        stopService_ = true;
        if (service_.joinable()) service_.join();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // A client connection of the calling thread.
    sd_bus* connect() const {
        // Builds a connection to the private daemon's address as a bus client and starts it. On
        // any failed step the half-built connection is released and nullptr is returned.
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return nullptr;
        if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

    static bool call(sd_bus* bus, const unsigned char* in, unsigned char* out) {
        sd_bus_message* m = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error err = SD_BUS_ERROR_NULL;
        // Sends Echo with the payload as a byte array to kObject on interface kBusName, and blocks
        // in sd_bus_call until the reply arrives.
        bool ok = sd_bus_message_new_method_call(bus, &m, kBusName, kObject, kBusName, "Echo") >= 0 &&
                  sd_bus_message_append_array(m, 'y', in, kPayload) >= 0 && sd_bus_call(bus, m, 0, &err, &reply) >= 0;
        const void* p = nullptr;
        size_t n = 0;
        // The reply is read only when the call succeeded, and it counts only when it holds exactly
        // kPayload bytes.
        ok = ok && sd_bus_message_read_array(reply, 'y', &p, &n) >= 0 && n == kPayload;
        if (ok) memcpy(out, p, n);
        sd_bus_error_free(&err);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
        return ok;
    }

private:
    // Returns the received byte array unchanged in the method return. Returning 1 marks the call
    // as handled, and a negative code goes back to sd-bus as the failure.
    static int echo(sd_bus_message* m, void*, sd_bus_error*) {
        const void* p = nullptr;
        size_t n = 0;
        int r = sd_bus_message_read_array(m, 'y', &p, &n);
        if (r < 0) return r;
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_append_array(reply, 'y', p, n);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }

    // Runs on service_ with its own connection. It registers the Echo vtable at kObject, takes
    // kBusName, and reports through ready.
    void serve(std::atomic<int>* ready) {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Echo", "ay", "ay", echo, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        sd_bus* bus = connect();
        sd_bus_slot* slot = nullptr;
        if (!bus || sd_bus_add_object_vtable(bus, &slot, kObject, kBusName, vtable, nullptr) < 0 ||
            sd_bus_request_name(bus, kBusName, 0) < 0) {
            *ready = -1;
            if (bus) sd_bus_unref(bus);
            return;
        }
        *ready = 1;
        while (!stopService_) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;
            // Messages are processed until none is pending. Only then does the loop wait, for at
            // most 100000 µs, so stopService_ is seen within 100 ms.
            if (r > 0) continue;
            sd_bus_wait(bus, 100000);
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    // -1 whenever no daemon child is running.
    pid_t pid_ = -1;
    std::string address_;
    std::thread service_;
    std::atomic<bool> stopService_{false};
};
DBus g_dbus;
// Set once by main. kindOn reads it, and measure reads it to decide whether each client opens a
// bus connection.
bool g_haveDBus = false;
#endif

// ---- the kinds of call ----

// Calls that change settings take exclusive transactions, reads shared ones.
enum Kind {
    kLocalOpDo,      // wrpOpDo, exclusive, local socket
    kLocalGrp,       // wrpOpGrpDo of two operations, exclusive, local socket (time per operation)
    kLocalHeldRead,  // begin, wrpOpDoSock, commit of a held shared transaction, local socket
    kLocalHeldExcl,  // the same, exclusive
    kTcpOpDo,        // wrpOpDo, exclusive, TCP
    kDBus,           // D-Bus method call
    kBare,           // bare round trip on a kept Unix-domain connection
    // The number of kinds; it sizes the per-kind arrays and bounds every kind loop. kKindName must
    // list the names in the same order.
    kKinds
};
const char* const kKindName[kKinds] = {"wrpOpDo local",       "wrpOpGrpDo/op local", "held shared local",
                                       "held exclusive local", "wrpOpDo TCP",         "D-Bus call",
                                       "Unix round trip"};

// Per-thread client state. Once failed is set, the client makes no more calls but still waits at
// every barrier, so the other threads are never left waiting.
struct Client {
    int bare = -1;
#ifdef HUB_HAVE_SDBUS
    sd_bus* bus = nullptr;
#endif
    std::vector<double> us[kKinds];  // per call, microseconds
    bool failed = false;
};

bool callOnce(Kind k, Client& c) {
    unsigned char in[kPayload], out[kPayload] = {};
    // A varied fill (1, 8, 15, ... up to 246) so that shifted or misplaced bytes fail the
    // comparison at the end.
    for (size_t i = 0; i < kPayload; ++i) in[i] = static_cast<unsigned char>(i * 7 + 1);
    bool ok = false;
    switch (k) {
        case kLocalOpDo:
            // The path is set before every call because kTcpOpDo sets it to empty and the kinds
            // alternate.
            wrpSetLocalPath(g_localPath.c_str());
            ok = wrpOpDo(kEchoOp, in, kPayload, out, kPayload, WRP_TRANS_EXCLUSIVE) == 0;
            break;
        case kLocalGrp: {
            wrpSetLocalPath(g_localPath.c_str());
            unsigned char out2[kPayload] = {};
            WRP_OP_ITEM items[2] = {{kEchoOp, in, kPayload, out, kPayload}, {kEchoOp, in, kPayload, out2, kPayload}};
            // out is checked by the final comparison and out2 here, so both operations of the
            // group must echo.
            ok = wrpOpGrpDo(items, sizeof items, WRP_TRANS_EXCLUSIVE) == 0 && memcmp(out2, in, kPayload) == 0;
            break;
        }
        case kLocalHeldRead:
        case kLocalHeldExcl: {
            wrpSetLocalPath(g_localPath.c_str());
            WRP_COMMDATA ctx;
            wrpCommdataInit(&ctx);
            wrpSetCommdataOwner(&ctx, WRP_OP_OWNER);
            ok = WRP_TRANS_START(&ctx, k == kLocalHeldRead ? WRP_TRANS_SHARED : WRP_TRANS_EXCLUSIVE) == 0;
            ok = ok && wrpOpDoSock(ctx, kEchoOp, in, kPayload, out, kPayload) == 0;
            // The commit is evaluated first, so it runs even after a failed operation, ending the
            // held transaction before the result is combined.
            ok = WRP_TRANS_COMMIT(&ctx) == 0 && ok;
            break;
        }
        case kTcpOpDo:
            // The empty local path goes with the TCP kind; the kind is otherwise the same call as
            // kLocalOpDo.
            wrpSetLocalPath("");
            ok = wrpOpDo(kEchoOp, in, kPayload, out, kPayload, WRP_TRANS_EXCLUSIVE) == 0;
            break;
        // Without sd-bus, ok stays false. kindOn turns this kind off in that build, so the case is
        // never reached.
        case kDBus:
#ifdef HUB_HAVE_SDBUS
            ok = DBus::call(c.bus, in, out);
#endif
            break;
        case kBare:
            ok = bareRoundTrip(c.bare, in, out);
            break;
        default:
            break;
    }
    return ok && memcmp(in, out, kPayload) == 0;
}

// D-Bus is on only when it was built in and the private daemon started; every other kind is always
// on.
bool kindOn(int k) {
#ifdef HUB_HAVE_SDBUS
    if (k == kDBus) return g_haveDBus;
#else
    if (k == kDBus) return false;
#endif
    return true;
}

// Takes a copy because nth_element reorders it. For an even count it returns the upper middle:
// with 4 samples, index 2, the third smallest. An empty set gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}
double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// One per client count. Each kind's mean and median are in microseconds, and kinds left out stay
// 0.
struct Row {
    int clients;
    double meanUs[kKinds];
    double medianUs[kKinds];
};

// N clients, rounds rounds of one call of every kind each.
bool measure(int clients, int rounds, Row* row) {
    std::vector<Client> cs(static_cast<size_t>(clients));
    pthread_barrier_t barrier;
    // Counts every client thread. Each thread makes the same sequence of waits, since off kinds
    // are skipped before the wait and failed clients still wait.
    pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(clients));
    std::vector<std::thread> ts;
    for (int i = 0; i < clients; ++i) {
        ts.emplace_back([&, i] {
            Client& c = cs[static_cast<size_t>(i)];
            c.bare = connectUnix(g_echoPath);
#ifdef HUB_HAVE_SDBUS
            if (g_haveDBus) c.bus = g_dbus.connect();
            if (g_haveDBus && !c.bus) c.failed = true;
#endif
            if (c.bare < 0) c.failed = true;
            for (int k = 0; k < kKinds; ++k) c.us[k].reserve(static_cast<size_t>(rounds));
            // The rounds run from -1; round -1 keeps its times out of c.us.
            for (int r = -1; r < rounds; ++r) {  // round -1 warms up and is not kept
                for (int j = 0; j < kKinds; ++j) {
                    // Rotates the starting kind each round. With 7 kinds, round 2 runs kinds 2, 3,
                    // ... 6, 0, 1. The warm-up round uses round 0's order.
                    const int k = (j + (r < 0 ? 0 : r)) % kKinds;
                    if (!kindOn(k)) continue;
                    pthread_barrier_wait(&barrier);
                    if (c.failed) continue;
                    const auto t0 = std::chrono::steady_clock::now();
                    const bool ok = callOnce(static_cast<Kind>(k), c);
                    const auto t1 = std::chrono::steady_clock::now();
                    if (!ok) {
                        fprintf(stderr, "%s failed\n", kKindName[k]);
                        c.failed = true;
                    }
                    double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
                    // The group makes two operations, so its time is halved to a per-operation
                    // figure.
                    if (k == kLocalGrp) us /= 2;  // per operation
                    if (r >= 0) c.us[k].push_back(us);
                }
            }
            if (c.bare >= 0) close(c.bare);
#ifdef HUB_HAVE_SDBUS
            if (c.bus) sd_bus_flush_close_unref(c.bus);
#endif
        });
    }
    for (auto& t : ts) t.join();
    pthread_barrier_destroy(&barrier);
    row->clients = clients;
    for (int k = 0; k < kKinds; ++k) {
        std::vector<double> all;
        for (auto& c : cs) {
            // Any failed client makes the whole row invalid, and main stops measuring.
            if (c.failed) return false;
            all.insert(all.end(), c.us[k].begin(), c.us[k].end());
        }
        row->meanUs[k] = mean(all);
        row->medianUs[k] = median(all);
    }
    return true;
}

// calls/s is clients times 1e6 divided by the mean, for example 4 clients at 50 µs mean give
// 80000/s. Ratios against D-Bus and the bare round trip follow, each skipped when its base kind is
// off.
void report(const std::vector<Row>& rows) {
    printf("\nmicroseconds per call (mean / median), 36 bytes each way; calls/s = clients / mean\n");
    printf("%-22s", "kind");
    for (const auto& r : rows) printf("   %2d client%s %-12s", r.clients, r.clients == 1 ? " " : "s", "");
    printf("\n");
    for (int k = 0; k < kKinds; ++k) {
        if (!kindOn(k)) continue;
        printf("%-22s", kKindName[k]);
        for (const auto& r : rows)
            printf("  %7.1f / %6.1f %7.0f/s", r.meanUs[k], r.medianUs[k], r.meanUs[k] > 0 ? r.clients * 1e6 / r.meanUs[k] : 0);
        printf("\n");
    }
    // Means carry the stalls a loaded machine adds; medians show the typical call.
    auto ratios = [&](int base, const char* what) {
        if (!kindOn(base)) return;
        printf("\nratio of time per call to %s, mean (median); below 1: faster\n", what);
        for (int k = 0; k < kKinds; ++k) {
            if (k == base || !kindOn(k)) continue;
            printf("%-22s", kKindName[k]);
            for (const auto& r : rows)
                printf("  %5.2f (%5.2f) at %2d", r.meanUs[base] > 0 ? r.meanUs[k] / r.meanUs[base] : 0,
                       r.medianUs[base] > 0 ? r.medianUs[k] / r.medianUs[base] : 0, r.clients);
            printf("\n");
        }
    };
    ratios(kDBus, "a D-Bus method call");
    ratios(kBare, "a bare Unix-domain round trip");
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2000;
    std::vector<int> counts = {1, 4, 16};
    for (int i = 1; i < argc; ++i) {
        // -r sets the total rounds and -c a comma list of client counts. Any other argument prints
        // the usage and exits with 2.
        if (!strcmp(argv[i], "-r") && i + 1 < argc) {
            rounds = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "-c") && i + 1 < argc) {
            counts.clear();
            for (char* t = strtok(argv[++i], ","); t; t = strtok(nullptr, ",")) counts.push_back(atoi(t));
        } else {
            fprintf(stderr, "usage: %s [-r ROUNDS] [-c 1,4,16]\n", argv[0]);
            return 2;
        }
    }
    // mkdtemp replaces the X's to make a fresh directory. It holds both sockets and the bus files
    // and is removed at the end.
    char tmpl[] = "/tmp/opfast.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    g_localPath = g_dir + "/hubcfgd.sock";
    g_echoPath = g_dir + "/echo.sock";
    ucm_setLocalPath(g_localPath.c_str());
    // Any non-null result from initService stops the run.
    if (reqsvc::initService(kRegs) != nullptr) return 1;
    reqsvc::RequestLoop loop;
    // The request loop counts as started only after a connection to the local socket succeeds and
    // wire::accepting() reports true.
    if (!loop.start([] {
            const int fd = connectUnix(g_localPath);
            if (fd < 0) return false;
            close(fd);
            return wire::accepting();
        })) {
        fprintf(stderr, "fastpath_bench: the request loop did not start (port 51237 taken?)\n");
        return 1;
    }
    EchoServer echo;
    if (!echo.start(g_echoPath)) return 1;
#ifdef HUB_HAVE_SDBUS
    g_haveDBus = g_dbus.start();
    if (!g_haveDBus) fprintf(stderr, "fastpath_bench: no private dbus-daemon; D-Bus left out\n");
#else
    fprintf(stderr, "fastpath_bench: built without sd-bus; D-Bus left out\n");
#endif
    std::vector<Row> rows;
    int rc = 0;
    for (int n : counts) {
        Row row{};
        // The same number of calls at every client count.
        if (!measure(n, std::max(50, rounds / n), &row)) {
            rc = 1;
            break;
        }
        rows.push_back(row);
    }
    // The report is printed only when every client count was measured.
    if (rc == 0) report(rows);
#ifdef HUB_HAVE_SDBUS
    g_dbus.stop();
#endif
    loop.stop();
    // A failure to remove the temporary directory also makes the exit code 1.
    const std::string cmd = "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) rc = 1;
    return rc;
}
