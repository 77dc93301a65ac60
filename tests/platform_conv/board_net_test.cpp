// Interface queries of libaddrconv and the resolver of libresolve, on the
// simulated board: the test makes its own LAN interfaces (a bridge "br0" and
// a veth "br0.5"), routes, resolver file and a DNS server on 127.0.0.1:53.
// Runs only inside board/sandbox.
#include "addrconv.h"
#include "resolve.h"
#include "test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawnp so each spawned command runs with the test process's own environment.
extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

// On the board the session runs under the board's own init, pid 1 of its namespaces.
bool onBoard()
{
    // Both checks must hold: a missing /proc/1/comm leaves `init` empty, so the function returns
    // false rather than failing.
    std::ifstream comm("/proc/1/comm");
    std::string init;
    std::getline(comm, init);
    return std::getenv("BOARD_STATE") != nullptr && init == "boardinit";
}

// Takes the arguments by value because argv needs non-const char pointers from data(). It returns
// the child's exit code, or -1 when the spawn fails or the child ends without a normal exit, for
// example through a signal.
int run(std::vector<std::string> args)
{
    // These pointers point into `args`, which lives until the child has been waited for.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the value in network byte order, as inet_addr does. The library's 32-bit results are
// compared against this form.
uint32_t ip(const char *dotted)
{
    return inet_addr(dotted);
}

// ---------------------------------------------------------------- interfaces

class BoardInterfaces : public testing::Test {
protected:
    // Runs once for the whole suite. It creates a bridge br0 with a fixed MAC and a /24 address,
    // and a veth pair br0.5/p5 where only br0.5 gets an address. It then adds two default routes
    // whose metrics, 5 and 10, put br0.5's gateway first. The loop stops at the first command that
    // does not exit with 0.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(onBoard()) << "this test changes interfaces: run it inside board/sandbox";
        const std::vector<std::vector<std::string>> cmds = {
            {"ip", "link", "add", "br0", "type", "bridge"},
            {"ip", "link", "set", "br0", "address", "02:11:22:33:44:55"},
            {"ip", "addr", "add", "192.168.10.2/24", "dev", "br0"},
            {"ip", "link", "set", "br0", "up"},
            {"ip", "link", "add", "br0.5", "type", "veth", "peer", "name", "p5"},
            {"ip", "addr", "add", "10.5.0.2/16", "dev", "br0.5"},
            {"ip", "link", "set", "br0.5", "up"},
            {"ip", "link", "set", "p5", "up"},
            // The VLAN interface's gateway route comes first in the routing table.
            {"ip", "route", "add", "default", "via", "10.5.0.1", "dev", "br0.5", "metric", "5"},
            {"ip", "route", "add", "default", "via", "192.168.10.1", "dev", "br0", "metric", "10"},
        };
        // Every command has at least four words, so c[3] is always valid for the failure message.
        for (const auto &c : cmds)
            ASSERT_EQ(run(c), 0) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
    }
    // Deleting one end of a veth pair removes its peer, and the default routes go with their
    // devices. Two deletions therefore undo the whole setup.
    static void TearDownTestSuite()
    {
        if (!onBoard())
            return;
        run({"ip", "link", "del", "br0.5"});
        run({"ip", "link", "del", "br0"});
    }
    // Checked again for each test, so a test that runs off the board fails before its body touches
    // anything.
    void SetUp() override { ASSERT_TRUE(onBoard()); }
};

TEST_F(BoardInterfaces, AddressesAndMac)
{
    EXPECT_EQ(GetIP32ByName("br0"), ip("192.168.10.2"));
    EXPECT_EQ(GetIP32ByName("br0.5"), ip("10.5.0.2"));
    EXPECT_EQ(GetIP32ByName("nosuch0"), 0u);
    // p5 exists and is up but was never given an address.
    EXPECT_EQ(GetIP32ByName("p5"), 0u); // no IPv4 address
    EXPECT_EQ(GetIP32ByName(nullptr), 0u);

    unsigned char mac[6] = {};
    // On success the function returns the buffer it filled, and on failure it returns nullptr.
    ASSERT_EQ(GetMacByName(mac, "br0"), mac);
    const unsigned char want[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(mac, want, 6), 0);
    EXPECT_EQ(GetMacByName(mac, "nosuch0"), nullptr);
    // A name longer than an interface name is cut, never overruns the request.
    EXPECT_EQ(GetMacByName(mac, "br0-with-a-very-long-name-beyond-ifnamsiz"), nullptr);

    // VLAN 0 selects br0 and VLAN 5 selects br0.5, as the expected addresses and masks from the
    // setup show.
    struct Case {
        int vlan;
        const char *addr, *mask;
    } cases[] = {{0, "192.168.10.2", "255.255.255.0"}, {5, "10.5.0.2", "255.255.0.0"}};
    for (int round = 0; round < 2; ++round) { // the second round uses the kept sockets
        for (const auto &c : cases) {
            char out[ADDRCONV_IP_STR_LEN];
            // Filling with 'x' means a result without its terminator cannot pass EXPECT_STREQ by
            // accident.
            std::memset(out, 'x', sizeof out);
            EXPECT_EQ(getLanIpAddress(out, c.vlan), out);
            EXPECT_STREQ(out, c.addr);
            std::memset(out, 'x', sizeof out);
            EXPECT_EQ(getLanNetMask(out, c.vlan), out);
            EXPECT_STREQ(out, c.mask);
        }
    }
    // No such VLAN interface: output untouched, diagnostic printed.
    char out[ADDRCONV_IP_STR_LEN] = "untouched";
    // Collects the diagnostics of the next three calls so that both expected messages can be
    // searched for.
    testing::internal::CaptureStderr();
    EXPECT_EQ(getLanIpAddress(out, 7), out);
    EXPECT_EQ(getLanNetMask(out, 7), out);
    // A null output buffer is returned as null instead of being written.
    EXPECT_EQ(getLanIpAddress(nullptr, 0), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, "untouched");
    // The message for VLAN 7 shows that the missing interface is detected when the ioctl fails.
    EXPECT_NE(err.find("sock ioctl failed."), std::string::npos) << err;
    EXPECT_NE(err.find("ip address input null."), std::string::npos) << err;
}

TEST_F(BoardInterfaces, GatewayOfTheInterfaceItself)
{
    // The first gateway line of the table belongs to br0.5: br0 must not take it.
    const std::string table = testutil::slurp("/proc/net/route");
    // Proves the precondition of this test: the br0.5 default line comes before br0's. The tab in
    // "br0\t" keeps the second search from matching "br0.5". A lookup that took the first default
    // line without checking its interface would therefore give br0 the gateway 10.5.0.1.
    ASSERT_LT(table.find("br0.5\t00000000"), table.find("br0\t00000000")) << table;

    char out[ADDRCONV_IP_STR_LEN] = "untouched";
    // Each call returns `out`, so the same buffer is reused and checked straight away.
    EXPECT_STREQ(getLanGateWay(out, 0), "192.168.10.1");
    EXPECT_STREQ(getLanGateWay(out, 5), "10.5.0.1");
    char none[ADDRCONV_IP_STR_LEN] = "untouched";
    // With no interface for VLAN 9, no gateway is found and the buffer keeps its old text.
    EXPECT_STREQ(getLanGateWay(none, 9), "untouched");
}

// Uses a separate veth pair so that clearing addresses cannot disturb the suite's br0 and br0.5.
TEST_F(BoardInterfaces, ClearIfAddr)
{
    ASSERT_EQ(run({"ip", "link", "add", "c0", "type", "veth", "peer", "name", "c1"}), 0);
    ASSERT_EQ(run({"ip", "addr", "add", "172.20.0.1/24", "dev", "c0"}), 0);
    ASSERT_EQ(run({"ip", "addr", "add", "172.21.0.1/24", "dev", "c1"}), 0);
    ASSERT_EQ(GetIP32ByName("c0"), ip("172.20.0.1"));

    clearIfAddr("c0", AF_INET6); // another family: nothing removed
    EXPECT_EQ(GetIP32ByName("c0"), ip("172.20.0.1"));
    // A null name must be tolerated, and c0 must keep its address until the next call.
    clearIfAddr(nullptr, AF_INET);
    clearIfAddr("c0", AF_INET);
    EXPECT_EQ(GetIP32ByName("c0"), 0u);
    EXPECT_EQ(GetIP32ByName("c1"), ip("172.21.0.1")); // other interfaces untouched
    EXPECT_EQ(GetIP32ByName("br0"), ip("192.168.10.2"));
    // Removing c0 removes its peer c1 as well.
    run({"ip", "link", "del", "c0"});
}

// getPriDnsServer takes the first nameserver line of /tmp/resolv.conf and getSecDnsServer takes
// the second. Both return their buffer on success and null otherwise.
TEST(BoardResolvConf, DnsServers)
{
    ASSERT_TRUE(onBoard()) << "this test writes /tmp/resolv.conf: run it inside board/sandbox";
    const char *path = "/tmp/resolv.conf";
    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // the library reads it.
    auto write = [&](const std::string &text) { std::ofstream(path, std::ios::trunc) << text; };

    struct Case {
        const char *name;
        std::string file;
        const char *primary; // nullptr: NULL result
        const char *secondary;
    } cases[] = {
        {"two servers", "nameserver 192.168.0.1\nnameserver 8.8.4.4\n", "192.168.0.1", "8.8.4.4"},
        {"one server", "nameserver 10.0.0.53\n", "10.0.0.53", nullptr},
        {"empty", "", nullptr, nullptr},
        {"one word", "nameserver\nnameserver 1.1.1.1\n", nullptr, "1.1.1.1"},
        {"word longer than a dotted quad", "nameserver 1111:2222:3333:4444::1\n", nullptr, nullptr},
        {"very long first line", "nameserver " + std::string(100, '9') + "\n", nullptr, nullptr},
        {"control and non-ASCII bytes", "nameserver 10.0.0.1\x1b[2J\nnameserver 10.0.\xc3\xa9.1\n", nullptr, nullptr},
    };
    // The "one word" case shows that the secondary server comes from the second line even when the
    // first line has no address. The 100-digit and IPv6 cases show that over-long words are
    // rejected rather than cut.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        // The byte at index ADDRCONV_IP_STR_LEN acts as a canary. It must still be 'z' after both
        // calls, including for the 100-digit line.
        char out[ADDRCONV_IP_STR_LEN + 8];
        std::memset(out, 'z', sizeof out);
        char *r = getPriDnsServer(out);
        if (c.primary) {
            ASSERT_EQ(r, out);
            EXPECT_STREQ(out, c.primary);
        } else {
            EXPECT_EQ(r, nullptr);
        }
        EXPECT_EQ(out[ADDRCONV_IP_STR_LEN], 'z') << "wrote past 16 bytes";
        r = getSecDnsServer(out);
        if (c.secondary) {
            ASSERT_EQ(r, out);
            EXPECT_STREQ(out, c.secondary);
        } else {
            EXPECT_EQ(r, nullptr);
        }
        EXPECT_EQ(out[ADDRCONV_IP_STR_LEN], 'z') << "wrote past 16 bytes";
    }
    // With the file gone, the open fails and the failure is reported on stderr.
    unlink(path);
    char out[ADDRCONV_IP_STR_LEN];
    testing::internal::CaptureStderr();
    EXPECT_EQ(getPriDnsServer(out), nullptr);
    // A null output buffer returns null and prints its own message.
    EXPECT_EQ(getSecDnsServer(nullptr), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Open resolv.conf failed."), std::string::npos);
    EXPECT_NE(err.find("Input null dns addr."), std::string::npos);
}

// ---------------------------------------------------------------- resolver

struct Send {
    // The datagram is sent back to the address the query came from.
    Bytes data;
    bool fromOtherPort = false; // forged: sent from a port other than 53
};
using Handler = std::function<std::vector<Send>(const Bytes &query)>;

// A DNS server on 127.0.0.1:53 whose answers the test scripts.
class DnsServer {
public:
    // Binding port 53 on loopback needs the board's privileges. `other_` is never bound, so a
    // sendto on it leaves from an ephemeral port and simulates a forged reply. The thread starts
    // only when both sockets exist and the bind succeeded.
    DnsServer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        other_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(53);
        // ok_ requires both sockets and the bind.
        ok_ = fd_ >= 0 && other_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (ok_)
            thread_ = std::thread([this] { loop(); });
    }
    // The loop checks stop_ after each poll timeout of at most 50 ms, so the join returns soon
    // after stop_ is set.
    ~DnsServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(fd_);
        close(other_);
    }
    bool ok() const { return ok_; }
    // Locked because the server thread copies handler_ for every datagram.
    void setHandler(Handler h)
    {
        std::lock_guard lock(mu_);
        handler_ = std::move(h);
    }
    // Returns a copy taken under the lock, so the caller can read it while the server keeps
    // recording.
    std::vector<Bytes> queries()
    {
        std::lock_guard lock(mu_);
        return queries_;
    }
    void clear()
    {
        std::lock_guard lock(mu_);
        queries_.clear();
    }
    // Holds the identifier of the first datagram, of at least two bytes, received by any server in
    // the process. It is set once and never reset.
    static inline int firstIdSeen = -1;

private:
    // Records each datagram, copies the handler under the lock, then calls it outside the lock.
    // Because of this, setHandler and queries never wait on a running handler.
    void loop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n <= 0)
                continue;
            Bytes q(buf, buf + n);
            Handler h;
            {
                std::lock_guard lock(mu_);
                queries_.push_back(q);
                h = handler_;
            }
            // The identifier is the first two bytes, high byte first.
            if (firstIdSeen < 0 && q.size() >= 2)
                firstIdSeen = q[0] << 8 | q[1];
            if (!h)
                continue;
            // Datagrams are sent in the order the handler returns them, which lets a test place a
            // decoy before the real answer.
            for (const auto &s : h(q))
                sendto(s.fromOtherPort ? other_ : fd_, s.data.data(), s.data.size(), 0,
                       reinterpret_cast<sockaddr *>(&from), fl);
        }
    }

    int fd_ = -1, other_ = -1;
    bool ok_ = false;
    // Atomic because the destructor sets it from the test thread while loop() reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    Handler handler_;
    std::vector<Bytes> queries_;
};

// Sends standard output to /dev/null while it lives.
class QuietStdout {
public:
    QuietStdout()
    {
        // Flushing first keeps output that is already buffered going to the real stdout.
        std::fflush(stdout);
        // Keeps the original descriptor 1 so the destructor can put it back.
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        // Flushing before the restore sends output written while quiet to /dev/null, not to the
        // restored stdout.
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    // Copying is deleted because two copies would restore and close the same saved descriptor
    // twice.
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int saved_;
};

// The caller must pass at least two bytes.
uint16_t idOf(const Bytes &q)
{
    return static_cast<uint16_t>(q[0] << 8 | q[1]);
}

// The tests use type 1 for A, 5 for CNAME and 28 for AAAA. The default owner 0xC0 0x0C is a
// compression pointer to offset 12, just after the 12-byte header.
struct Rr {
    uint16_t type;
    Bytes data;
    Bytes owner = {0xC0, 0x0C}; // pointer to the question name
};

// inet_addr gives network order, and memcpy keeps those bytes, so the data reads as the dotted
// address.
Bytes rrA(const char *dotted)
{
    const uint32_t a = inet_addr(dotted);
    Bytes b(4);
    std::memcpy(b.data(), &a, 4);
    return b;
}

// Builds a sequence of length-prefixed labels, for example "a.lan" gives {1,'a',3,'l','a','n',0}.
// A trailing dot adds no label: "a." gives {1,'a',0}. An empty name gives just {0}.
Bytes encodeName(const std::string &name)
{
    Bytes b;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        b.push_back(uint8_t(dot - start));
        b.insert(b.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    b.push_back(0);
    return b;
}

// A reply to `q`: its identifier and question, the given code and answers.
Bytes reply(const Bytes &q, int rcode, const std::vector<Rr> &answers, int idDelta = 0)
{
    // Starting from the query keeps its question count at bytes 4-5 and its question. The flags
    // set QR and RD in byte 2 and RA plus the rcode in byte 3, and bytes 6-7 hold the answer
    // count. Each record then has type, class 1, a TTL of 0x0E10 seconds, and the data length.
    Bytes r(q.begin(), q.end()); // header and question
    // idDelta produces a reply whose identifier does not match, and the cast wraps it to 16 bits.
    const uint16_t id = static_cast<uint16_t>(idOf(q) + idDelta);
    r[0] = uint8_t(id >> 8);
    r[1] = uint8_t(id);
    r[2] = 0x81; // QR, RD
    r[3] = uint8_t(0x80 | rcode);
    r[6] = uint8_t(answers.size() >> 8);
    r[7] = uint8_t(answers.size());
    for (const auto &a : answers) {
        r.insert(r.end(), a.owner.begin(), a.owner.end());
        const uint8_t fixed[] = {uint8_t(a.type >> 8), uint8_t(a.type), 0, 1, 0, 0, 0x0E, 0x10,
                                 uint8_t(a.data.size() >> 8), uint8_t(a.data.size())};
        r.insert(r.end(), fixed, fixed + sizeof fixed);
        r.insert(r.end(), a.data.begin(), a.data.end());
    }
    return r;
}

// One server serves the whole suite. SetUp clears the recorded queries and removes the handler, so
// a test that sets no handler gets no replies.
class BoardResolver : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(onBoard()) << "this test serves DNS on port 53: run it inside board/sandbox";
        // A failed bind leaves ok() false, which stops the suite here.
        server_ = new DnsServer;
        ASSERT_TRUE(server_->ok());
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(onBoard());
        ASSERT_NE(server_, nullptr);
        server_->clear();
        server_->setHandler(nullptr);
    }
    uint32_t lookup(const char *name, int timeout = 2)
    {
        return ox_getHostByName(name, ip("127.0.0.1"), timeout);
    }
    static inline DnsServer *server_ = nullptr;
};

TEST_F(BoardResolver, QueryFormatAndAnswers)
{
    // Every query gets one A record, whatever name it asks for.
    server_->setHandler([](const Bytes &q) { return std::vector<Send>{{reply(q, 0, {{1, rrA("10.9.8.7")}})}}; });
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookup("www.example.com/path/x.html"), ip("10.9.8.7"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Little Endian\n");
    // This holds only when this is the first test in the process to send a query.
    EXPECT_EQ(DnsServer::firstIdSeen, 1) << "the first query of a process has identifier 1";

    const auto qs = server_->queries();
    ASSERT_EQ(qs.size(), 1u);
    // The expected header has its identifier zeroed, flags 0x0100 (RD), one question and no other
    // records. The question ends with type 1 and class 1.
    Bytes want = {0, 0, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    const Bytes name = encodeName("www.example.com");
    want.insert(want.end(), name.begin(), name.end());
    want.insert(want.end(), {0, 1, 0, 1});
    Bytes got = qs[0];
    got[0] = got[1] = 0; // identifier checked separately
    EXPECT_EQ(got, want);

    // A trailing dot adds nothing; the next query uses the next identifier.
    server_->clear();
    EXPECT_EQ(lookup("www.example.com."), ip("10.9.8.7"));
    const auto second = server_->queries();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(Bytes(second[0].begin() + 2, second[0].end()), Bytes(want.begin() + 2, want.end()));
    // The identifier advances by one and wraps at 60000.
    EXPECT_EQ(idOf(second[0]), (idOf(qs[0]) + 1) % 60000);
}

TEST_F(BoardResolver, ReplyCases)
{
    // The full owner name "host.lan" replaces the pointer, so the resolver must also accept an
    // uncompressed owner that matches the question.
    const Bytes owner = encodeName("host.lan");
    struct Case {
        const char *name;
        std::function<std::vector<Send>(const Bytes &)> answer;
        const char *result; // nullptr: 0
    } cases[] = {
        {"no such name", [](const Bytes &q) { return std::vector<Send>{{reply(q, 3, {})}}; }, nullptr},
        {"server failure", [](const Bytes &q) { return std::vector<Send>{{reply(q, 2, {{1, rrA("1.2.3.4")}})}}; },
         nullptr},
        {"CNAME then A",
         [](const Bytes &q) {
             // The CNAME record is skipped and the address is taken from the A record that
             // follows.
             return std::vector<Send>{{reply(q, 0, {{5, encodeName("alias.lan")}, {1, rrA("10.1.1.9")}})}};
         },
         "10.1.1.9"},
        {"owner name written out",
         [&](const Bytes &q) { return std::vector<Send>{{reply(q, 0, {{1, rrA("10.2.2.2"), owner}})}}; },
         "10.2.2.2"},
        {"no A record",
         [](const Bytes &q) {
             // Only an AAAA record of 16 bytes follows the CNAME, so no IPv4 address is found.
             return std::vector<Send>{{reply(q, 0, {{5, encodeName("x.lan")}, {28, Bytes(16, 1)}})}};
         },
         nullptr},
        {"no answers", [](const Bytes &q) { return std::vector<Send>{{reply(q, 0, {})}}; }, nullptr},
        {"A record of a wrong length skipped",
         [](const Bytes &q) { return std::vector<Send>{{reply(q, 0, {{1, Bytes(16, 7)}, {1, rrA("10.3.3.3")}})}}; },
         "10.3.3.3"},
        {"answer count larger than the answers",
         [](const Bytes &q) {
             // Claims 40 answers while only one follows, so parsing must stop at the end of the
             // datagram.
             Bytes r = reply(q, 0, {{5, encodeName("x.lan")}});
             r[7] = 40;
             return std::vector<Send>{{r}};
         },
         nullptr},
        {"answer data cut short",
         [](const Bytes &q) {
             Bytes r = reply(q, 0, {{1, rrA("10.4.4.4")}});
             // Dropping two bytes leaves only 2 of the 4 data bytes the record declares.
             r.resize(r.size() - 2);
             return std::vector<Send>{{r}};
         },
         nullptr},
        {"label running past the end",
         [](const Bytes &q) {
             // The one answer begins with a label that claims 60 bytes but has only one.
             Bytes r = reply(q, 0, {});
             r[7] = 1;
             r.push_back(60);
             r.push_back('a');
             return std::vector<Send>{{r}};
         },
         nullptr},
        {"question echoed in capitals",
         [](const Bytes &q) {
             // Bytes 12 up to the last four are the question name. Its length bytes are not
             // letters, so only the name's letters change case, which shows the comparison ignores
             // case.
             Bytes r = reply(q, 0, {{1, rrA("10.5.5.5")}});
             for (size_t i = 12; i < q.size() - 4; ++i)
                 if (r[i] >= 'a' && r[i] <= 'z')
                     r[i] = uint8_t(r[i] - 32);
             return std::vector<Send>{{r}};
         },
         "10.5.5.5"},
        // Datagrams that are not the answer to this query are ignored.
        {"wrong identifier, then the answer",
         [](const Bytes &q) {
             // The first reply carries identifier + 1, and only the second matches.
             return std::vector<Send>{{reply(q, 0, {{1, rrA("6.6.6.6")}}, 1)}, {reply(q, 0, {{1, rrA("10.6.6.6")}})}};
         },
         "10.6.6.6"},
        {"forged from another port, then the answer",
         [](const Bytes &q) {
             // The decoy leaves from other_, not from port 53.
             return std::vector<Send>{{reply(q, 0, {{1, rrA("6.6.6.6")}}), true}, {reply(q, 0, {{1, rrA("10.7.7.7")}})}};
         },
         "10.7.7.7"},
        {"other question, then the answer",
         [](const Bytes &q) {
             Bytes forged = reply(q, 0, {{1, rrA("6.6.6.6")}});
             // Byte 13 is the first letter of the question name. Flipping its low bit turns
             // "host.lan" into "iost.lan".
             forged[13] ^= 0x01;
             return std::vector<Send>{{forged}, {reply(q, 0, {{1, rrA("10.8.8.8")}})}};
         },
         "10.8.8.8"},
        {"a query echoed back, then the answer",
         [](const Bytes &q) { return std::vector<Send>{{q}, {reply(q, 0, {{1, rrA("10.9.9.9")}})}}; }, "10.9.9.9"},
        {"short datagram, then the answer",
         [](const Bytes &q) { return std::vector<Send>{{Bytes(q.begin(), q.begin() + 5)}, {reply(q, 0, {{1, rrA("10.9.9.8")}})}}; },
         "10.9.9.8"},
    };
    // The library's printed output is captured and thrown away, and only the returned address is
    // compared.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server_->setHandler(c.answer);
        testing::internal::CaptureStdout();
        const uint32_t got = lookup("host.lan");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.result ? ip(c.result) : 0u);
    }
}

TEST_F(BoardResolver, RefusedInputSendsNothing)
{
    // Any query that got through would be answered and recorded, so queries() shows whether
    // anything was sent.
    server_->setHandler([](const Bytes &q) { return std::vector<Send>{{reply(q, 0, {{1, rrA("10.1.2.3")}})}}; });
    // One byte over the 63-byte label limit.
    const std::string label64(64, 'a');
    // 255 characters, which encode to 257 bytes: four 63-byte labels each with a length byte, plus
    // the final zero.
    const std::string tooLong = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                "." + std::string(63, 'd');
    struct Case {
        const char *name;
        std::string host;
        uint32_t server;
    } cases[] = {
        {"no server", "host.lan", 0},
        {"empty name", "", ip("127.0.0.1")},
        {"slash first", "/host.lan", ip("127.0.0.1")},
        {"empty label", "a..lan", ip("127.0.0.1")},
        {"leading dot", ".lan", ip("127.0.0.1")},
        {"just a dot", ".", ip("127.0.0.1")},
        {"64-byte label", label64 + ".lan", ip("127.0.0.1")},
        {"name over 255 bytes", tooLong, ip("127.0.0.1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ox_getHostByName(c.host.c_str(), c.server, 1), 0u);
    }
    EXPECT_EQ(ox_getHostByName(nullptr, ip("127.0.0.1"), 1), 0u);
    // None of the refused inputs reached the server, not even the one with no server address.
    EXPECT_TRUE(server_->queries().empty());

    // The longest names that fit are sent.
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookup((std::string(63, 'a') + ".lan").c_str()), ip("10.1.2.3"));
    // Encoded as 3×64 + 62 + 1 = 255 bytes, exactly the limit.
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                "." + std::string(61, 'd'); // 253 characters
    EXPECT_EQ(lookup(longest.c_str()), ip("10.1.2.3"));
    testing::internal::GetCapturedStdout();
}

TEST_F(BoardResolver, TimeOut)
{
    server_->setHandler(nullptr); // never answers
    // Each wait must last about the full timeout, and less than one second more.
    for (int seconds : {1, 2}) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(lookup("quiet.lan", seconds), 0u);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(elapsed, seconds - 0.05);
        EXPECT_LT(elapsed, seconds + 1.0);
    }
    // Only ignored datagrams arrive: still a time-out, not a hang.
    server_->setHandler([](const Bytes &q) { return std::vector<Send>{{reply(q, 0, {{1, rrA("6.6.6.6")}}, 7)}}; });
    const auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookup("spoofed.lan", 1), 0u);
    testing::internal::GetCapturedStdout();
    // Ignored datagrams do not restart the wait: a 1-second lookup ends within 2 seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
    // Nothing listens on 127.0.0.2:53: refused at once.
    EXPECT_EQ(ox_getHostByName("host.lan", ip("127.0.0.2"), 1), 0u);
}

// Rcode 3 makes each lookup fail at once, so thousands of lookups stay quick.
TEST_F(BoardResolver, IdentifierWrapsAt60000)
{
    server_->setHandler([](const Bytes &q) { return std::vector<Send>{{reply(q, 3, {})}}; });
    std::vector<uint16_t> ids;
    // Keeps the lines printed by each reply out of the test output.
    QuietStdout quiet; // every reply prints a line
    // Query until identifier 59999 has been used, then twice more.
    for (int i = 0; i < 60001; ++i) {
        // Cleared each round, so qs holds only this lookup's query.
        server_->clear();
        ASSERT_EQ(lookup("n.lan"), 0u);
        const auto qs = server_->queries();
        ASSERT_EQ(qs.size(), 1u);
        ids.push_back(idOf(qs[0]));
        if (ids.back() == 59999)
            break;
    }
    // Whatever identifier the run started at, 60001 queries are enough to reach 59999.
    ASSERT_EQ(ids.back(), 59999);
    // The identifiers must be consecutive up to 59999.
    for (size_t i = 1; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], ids[i - 1] + 1);
    // After 59999 the identifier wraps to 0, then goes on to 1.
    for (uint16_t expect : {0, 1}) {
        server_->clear();
        lookup("n.lan");
        const auto qs = server_->queries();
        ASSERT_EQ(qs.size(), 1u);
        EXPECT_EQ(idOf(qs[0]), expect);
    }
}

} // namespace
