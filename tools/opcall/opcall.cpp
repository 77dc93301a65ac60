// opcall: calls one operation of the running hubcfgd and shows its result.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "opcall.h"
#include "opcall_cli.h"

namespace {

// The exit statuses the help text lists.
enum Exit { kOk = 0, kOpFailed = 1, kUsage = 2, kNoDaemon = 3 };

void usage(FILE* f) {
    fprintf(f,
            "usage: opcall [OPTIONS] OP\n"
            "       opcall --list\n"
            "Calls the operation OP of the running hubcfgd and prints its result code\n"
            "and output.  OP is an op ID (0x00020004, 131076 or 2:4) or a function\n"
            "name (ucl_opfun_getSoftVersion, or getSoftVersion).\n"
            "  -x, --hex HEX        input bytes in hex (\"01 00 00 00\"); default: no input\n"
            "  -f, --file FILE      input bytes from FILE (- for standard input)\n"
            "  -s, --shared         run in a shared transaction (default for reads)\n"
            "  -e, --exclusive      run in an exclusive transaction (default for changes\n"
            "                       and for operations opcall does not know)\n"
            "  -t, --timeout SEC    give up after SEC seconds in all, connecting included\n"
            "                       (default: each reply is waited for up to 120 s)\n"
            "  -l, --list           list the operations opcall knows by name\n"
            "  -h, --help           this text\n"
            "Exit status: 0 success, 1 the operation failed, 2 usage error,\n"
            "3 hubcfgd not running or not answering (in time).\n");
}

// Reads FILE, or standard input for "-" (left open), stopping once more than kMaxInput bytes are
// gathered; main then rejects that size, so a huge file is not read to its end.
bool readFile(const char* path, std::vector<uint8_t>* out, std::string* error) {
    FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (!f) {
        *error = std::string("cannot open ") + path + ": " + strerror(errno);
        return false;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= opcall::kMaxInput)
        out->insert(out->end(), buf, buf + n);
    // Only a read error fails; an empty file gives empty input, which is accepted.
    bool ok = !ferror(f);
    if (!ok) *error = std::string("cannot read ") + path;
    if (f != stdin) fclose(f);
    return ok;
}

// The whole run's time limit, when -t gave one.
class Deadline {
public:
    // A zero or negative count means no limit; end_ is then never consulted.
    explicit Deadline(int seconds)
        : bounded_(seconds > 0), end_(Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0)) {}
    bool bounded() const { return bounded_; }
    bool passed() const { return bounded_ && Clock::now() >= end_; }
    // Milliseconds left for poll(): -1 without limit.
    int leftMsec() const {
        if (!bounded_) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool bounded_;
    Clock::time_point end_;
};

// Up: the connection was accepted; Absent: the socket could not be made or the connect failed;
// TimedOut: the connect was still pending at the deadline.
enum class Probe { Up, Absent, TimedOut };

// Whether anything takes connections on the request port, within the
// deadline (a server that stops accepting leaves the handshake hanging).
Probe probeDaemon(const Deadline& deadline) {
    // A non-blocking connect to loopback on WRP_SERVER_PORT; a pending connect is waited for with
    // poll and SO_ERROR tells whether it completed. Nothing is sent, and the socket is closed on
    // every path.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Probe::Absent;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(WRP_SERVER_PORT);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Probe result = Probe::Absent;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        result = Probe::Up;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        // Retried after signal interruptions, each time with the freshly computed remaining time.
        while ((r = poll(&p, 1, deadline.leftMsec())) < 0 && errno == EINTR) {
        }
        int err = 0;
        socklen_t len = sizeof err;
        // A zero from poll is possible only with -t, since without a limit poll waits
        // indefinitely.
        if (r == 0)
            result = Probe::TimedOut;
        else if (r > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            result = Probe::Up;
    }
    close(fd);
    return result;
}

// hubcfgd writes the op IDs of its registry here at start-up.
constexpr const char* kDaemonOpList = "/tmp/hubcfgd.ops";

// The operations of the running daemon, or nothing when it is not running or
// has not published them.
std::optional<std::set<uint32_t>> daemonOps(const Deadline& deadline) {
    // The op file is read only when something listens, so a file left by an earlier run is ignored
    // while the daemon is down.
    if (probeDaemon(deadline) != Probe::Up) return std::nullopt;
    FILE* f = fopen(kDaemonOpList, "r");
    if (!f) return std::nullopt;
    std::set<uint32_t> ops;
    char line[32];
    while (fgets(line, sizeof line, f)) {
        char* end = nullptr;
        // Each line is hex with or without 0x; lines with no leading number are skipped and values
        // above 32 bits dropped.
        unsigned long v = strtoul(line, &end, 16);
        if (end != line && v <= 0xFFFFFFFFul) ops.insert(static_cast<uint32_t>(v));
    }
    fclose(f);
    return ops;
}

// The first column tells whether the running daemon has the operation.
int list(const Deadline& deadline) {
    // Marks each known op "yes" or "no" when the daemon's list is available and "?" otherwise,
    // then lists daemon ops missing from the table; returns kOk even when the daemon is down.
    const auto have = daemonOps(deadline);
    if (!have)
        fprintf(stderr, "opcall: hubcfgd is not running here; the first column cannot say which operations it has\n");
    auto mark = [&](uint32_t id) { return !have ? "?" : have->count(id) ? "yes" : "no"; };
    printf("here  slot  op ID       kind    function                                  module\n");
    for (const auto& op : opcall::kOps) printf("%-4s  %s\n", mark(op.id), opcall::listLine(op).c_str());
    // Operations of the daemon that opcall does not know by name.
    auto inTable = [](uint32_t id) {
        for (const auto& op : opcall::kOps)
            if (op.id == id) return true;
        return false;
    };
    // Iterating the std::set prints these extra ops in ascending ID order.
    if (have)
        for (uint32_t id : *have)
            if (!inTable(id))
                printf("%-4s  %4u  0x%08X  %-6s  %-40s  %s\n", "yes", id >> 16, id, "?", "-",
                       std::string(opcall::moduleName(id >> 16)).c_str());
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    static const option kLong[] = {{"hex", required_argument, nullptr, 'x'},
                                   {"file", required_argument, nullptr, 'f'},
                                   {"shared", no_argument, nullptr, 's'},
                                   {"exclusive", no_argument, nullptr, 'e'},
                                   {"timeout", required_argument, nullptr, 't'},
                                   {"list", no_argument, nullptr, 'l'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    const char* hex = nullptr;
    const char* file = nullptr;
    // -1 means neither -s nor -e was given; when both appear, the last wins.
    int forced = -1;
    int timeoutSec = 0;
    bool doList = false;
    int c;
    while ((c = getopt_long(argc, argv, "x:f:set:lh", kLong, nullptr)) != -1) {
        switch (c) {
        case 'x': hex = optarg; break;
        case 'f': file = optarg; break;
        case 's': forced = WRP_TRANS_SHARED; break;
        case 'e': forced = WRP_TRANS_EXCLUSIVE; break;
        case 't': {
            char* end = nullptr;
            long v = strtol(optarg, &end, 10);
            // Only whole decimal seconds from 1 to 3600: "10s", "0" and "" are usage errors.
            if (!end || *end != '\0' || v <= 0 || v > 3600) {
                fprintf(stderr, "opcall: bad time-out: %s\n", optarg);
                return kUsage;
            }
            timeoutSec = static_cast<int>(v);
            break;
        }
        case 'l': doList = true; break;
        case 'h': usage(stdout); return kOk;
        default: usage(stderr); return kUsage;
        }
    }
    // --list ignores OP and the input and transaction options; -t still bounds its probe.
    if (doList) return list(Deadline(timeoutSec));
    // Exactly one operand must follow the options.
    if (optind != argc - 1) {
        usage(stderr);
        return kUsage;
    }
    if (hex && file) {
        fprintf(stderr, "opcall: give the input either as hex or from a file\n");
        return kUsage;
    }
    std::string error;
    auto choice = opcall::findOp(argv[optind], &error);
    if (!choice) {
        fprintf(stderr, "opcall: %s\n", error.c_str());
        return kUsage;
    }
    std::vector<uint8_t> input;
    if (hex) {
        auto bytes = opcall::parseHex(hex, &error);
        if (!bytes) {
            fprintf(stderr, "opcall: %s\n", error.c_str());
            return kUsage;
        }
        input = std::move(*bytes);
    } else if (file && !readFile(file, &input, &error)) {
        fprintf(stderr, "opcall: %s\n", error.c_str());
        return kUsage;
    }
    // Checked after either source, which also catches readFile stopping early past the limit.
    if (input.size() > opcall::kMaxInput) {
        fprintf(stderr, "opcall: input too long: at most %zu bytes\n", opcall::kMaxInput);
        return kUsage;
    }

    const bool known = choice->entry != nullptr;
    const bool read = known && choice->entry->kind == opcall::OpKind::Read;
    // Changes and ops missing from the table default to exclusive, reads to shared; -s or -e
    // overrides both.
    const int transType = forced >= 0 ? forced : (read ? WRP_TRANS_SHARED : WRP_TRANS_EXCLUSIVE);
    const std::string name = known && !choice->entry->name.empty() ? std::string(choice->entry->name) : "-";
    const std::string module = std::string(opcall::moduleName(choice->id >> 16));
    printf("op %#010x %s (%s%s%s, %s transaction)\n", choice->id, name.c_str(), module.empty() ? "" : module.c_str(),
           module.empty() ? "" : ", ", known ? (read ? "read" : "change") : "unknown to opcall",
           transType == WRP_TRANS_SHARED ? "shared" : "exclusive");
    // Flushed so this line comes out before later messages or output from library calls.
    fflush(stdout);

    if (ucl_initMemPool() != 0) {
        fprintf(stderr, "opcall: cannot set up the block pool\n");
        return kNoDaemon;
    }
    // -t bounds the whole run: the check for the daemon, the begin, the
    // operation and the commit share one deadline.
    const Deadline deadline(timeoutSec);
    // Without -t no thread deadline is set here, so the library's own waiting applies.
    if (deadline.bounded()) wrpSetThreadDeadlineMsec(timeoutSec * 1000);
    auto timedOut = [&] {
        fprintf(stderr, "opcall: hubcfgd did not answer within %d s\n", timeoutSec);
        return kNoDaemon;
    };
    // Nothing listening and a listener that did not finish the handshake in time get different
    // messages, both with status 3.
    switch (probeDaemon(deadline)) {
    case Probe::Up: break;
    case Probe::TimedOut: return timedOut();
    case Probe::Absent:
        fprintf(stderr, "opcall: hubcfgd is not running (nothing answers on 127.0.0.1:%d)\n", WRP_SERVER_PORT);
        return kNoDaemon;
    }

    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    wrpSetCommdataOwner(&ctx, WRP_OP_OWNER);
    if (WRP_TRANS_START(&ctx, transType) != 0) {
        // A failed begin after the deadline counts as a time-out; otherwise as no transaction
        // begun.
        if (deadline.passed()) return timedOut();
        fprintf(stderr, "opcall: hubcfgd did not begin a transaction\n");
        return kNoDaemon;
    }
    // Request body: the 32-bit op ID in host byte order, then the input bytes.
    std::vector<uint8_t> body(4 + input.size());
    memcpy(body.data(), &choice->id, 4);
    if (!input.empty()) memcpy(body.data() + 4, input.data(), input.size());
    void* reply = nullptr;
    int replyLen = 0;
    int rc = wrpDoSockCmdNew(body.data(), static_cast<int>(body.size()), &ctx, &reply, &replyLen);
    // A negative rc means no answer, a positive one is the daemon's result code, printed through
    // resultText with status 1; either way the transaction is withdrawn and the reply freed.
    if (rc != 0) {
        WRP_TRANS_WITHDRAW(&ctx);
        ucl_memFree(reply);
        if (rc < 0) {
            if (deadline.passed()) return timedOut();
            fprintf(stderr, "opcall: no answer from hubcfgd\n");
            return kNoDaemon;
        }
        printf("result %d (%s)\n", rc, std::string(opcall::resultText(rc)).c_str());
        return kOpFailed;
    }
    // Commit follows a successful operation; its output is printed even if the commit then fails,
    // and that failure sets the exit status to 3.
    int commit = WRP_TRANS_COMMIT(&ctx);
    printf("result 0 (ok)\n");
    printf("output %d bytes\n", replyLen);
    if (replyLen > 0)
        fputs(opcall::hexDump({static_cast<const uint8_t*>(reply), static_cast<size_t>(replyLen)}).c_str(), stdout);
    ucl_memFree(reply);
    if (commit != 0) {
        if (deadline.passed()) return timedOut();
        fprintf(stderr, "opcall: hubcfgd did not commit the transaction\n");
        return kNoDaemon;
    }
    return kOk;
}
