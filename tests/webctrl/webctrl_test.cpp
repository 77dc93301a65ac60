// Web access control on a board of its own: the record's check, the
// proposals to a web server that the test plays on 127.0.0.1:51235 (order,
// values, refusals, silence, answers from elsewhere), the reconnect flag,
// what is stored after each outcome, the product's defaults and the stored
// JSON.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "op_direct.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "test_util.h"
#include "ucl_op.h"
#include "webctrl.h"

namespace {

// The tests below assume these defaults. With HTTPS port 443 they give kDefault, 80/443/10.
// DefaultsComeFromTheProduct loads other texts and reloads this one at its end, so later tests
// still start from these values.
const char kProduct[] = "DEFAULT_WEBCTRL_PORT=80\nDEFAULT_SESSION_TIME=10\n";

// Runs once, before any test. The memory pool is set up first, then the product text is read. The
// size passed leaves out the string's closing NUL, which is why it is sizeof minus one.
class Env : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(ucl_initMemPool(), 0);
        ASSERT_EQ(readOxConfigText(kProduct, sizeof kProduct - 1), 0);
    }
};
// Registering through a static initializer makes gtest own the Env and run it. The pointer is kept
// only so the call happens.
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// Every field is set on a zero-initialized record, so bytes not set here are zero and same() can
// compare whole records. HTTPS defaults to on and the session to access 0.
WEBCTRL_CFG make(uint16_t http, uint16_t https, uint32_t timeout, uint32_t access = 0, uint32_t httpsEnable = 1) {
    WEBCTRL_CFG c{};
    c.access = access;
    c.httpsEnable = httpsEnable;
    c.httpsPort = https;
    c.httpPort = http;
    c.timeout = timeout;
    return c;
}

// The comparison is bytewise. It holds only because both sides start zeroed, as in make() and
// getCfg(), so padding bytes agree.
bool same(const WEBCTRL_CFG &a, const WEBCTRL_CFG &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string show(const WEBCTRL_CFG &c) {
    return "{access " + std::to_string(c.access) + ", https " + std::to_string(c.httpsEnable) + ", " +
           std::to_string(c.httpPort) + "/" + std::to_string(c.httpsPort) + ", " + std::to_string(c.timeout) + "}";
}

// One proposal as received: three 32-bit words copied from a 12-byte datagram. The tests expect
// command 1 for the HTTP port, 2 for the HTTPS port and 3 for the time-out in seconds, so 30
// becomes 1800.
struct Msg {
    uint32_t cmd, value, access;
    bool operator==(const Msg &o) const { return cmd == o.cmd && value == o.value && access == o.access; }
};
// Lets gtest print Msg values and vectors of them in failure messages as (cmd value access).
void PrintTo(const Msg &m, std::ostream *os) { *os << "(" << m.cmd << " " << m.value << " " << m.access << ")"; }

// The web server: answers each proposal by a rule (nullopt: no answer).
class WebServer {
public:
    using Rule = std::function<std::optional<uint32_t>(const Msg &)>;
    // Sets how each answer leaves the server. OnlyTheWebServersOwnAnswerCounts expects only Plain
    // and ShortFirst to be taken.
    enum class Answer {
        Plain,       // from its own port
        Elsewhere,   // from another local port
        ShortOnly,   // an 8-byte datagram instead
        ShortFirst,  // an 8-byte datagram, then the answer
    };

    // The loopback socket is bound before the thread starts, so a proposal sent right after
    // construction is already queued. SO_REUSEADDR lets the next case's server rebind at once.
    // other_ is never bound, so its first sendto goes out from an ephemeral port; that is the
    // Elsewhere answer.
    explicit WebServer(Rule rule = {}, Answer how = Answer::Plain) : rule_(std::move(rule)), how_(how) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        other_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(WEBCTRL_SERVER_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << std::strerror(errno);
        thread_ = std::thread([this] { serve(); });
    }
    // serve() sees stop_ within one 20 ms poll. The sockets are closed only after the thread has
    // ended, so it never reads from a closed descriptor.
    ~WebServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
        close(other_);
    }
    // Returns a copy taken under the lock, because serve() keeps appending from its own thread.
    std::vector<Msg> seen() {
        std::lock_guard<std::mutex> g(mu_);
        return seen_;
    }

private:
    // The 20 ms poll keeps stop_ checked even when nothing arrives. A datagram that is not exactly
    // 12 bytes is dropped without being recorded or answered.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // On a time-out or an error, go back and check stop_ again.
            if (poll(&p, 1, 20) <= 0) continue;
            unsigned char buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n != 12) continue;
            Msg m{};
            std::memcpy(&m, buf, sizeof m);
            {
                std::lock_guard<std::mutex> g(mu_);
                seen_.push_back(m);
            }
            // With no rule, every proposal gets 0. A rule that returns nullopt leaves that
            // proposal unanswered.
            const std::optional<uint32_t> answer = rule_ ? rule_(m) : std::optional<uint32_t>(0);
            if (!answer) continue;
            const auto *to = reinterpret_cast<const sockaddr *>(&from);
            // The same value widened to eight bytes, for the datagrams of the wrong size.
            const uint64_t longer = *answer;
            switch (how_) {
                case Answer::Plain: sendto(fd_, &*answer, 4, 0, to, len); break;
                case Answer::Elsewhere: sendto(other_, &*answer, 4, 0, to, len); break;
                case Answer::ShortOnly: sendto(fd_, &longer, 8, 0, to, len); break;
                case Answer::ShortFirst:
                    sendto(fd_, &longer, 8, 0, to, len);
                    sendto(fd_, &*answer, 4, 0, to, len);
                    break;
            }
        }
    }

    Rule rule_;
    Answer how_;
    int fd_ = -1;
    int other_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Msg> seen_;
    std::thread thread_;
};

// Answers `answer` to the one command and 0 to every other one. With nullopt, the server is silent
// only on that command.
WebServer::Rule refuse(uint32_t cmd, std::optional<uint32_t> answer) {
    return [cmd, answer](const Msg &m) { return m.cmd == cmd ? answer : std::optional<uint32_t>(0); };
}

// 0xDEADBEEF marks result and reconnect as never filled, which happens when the reply carried no
// data.
struct SetOut {
    int rc;
    uint32_t result = 0xDEADBEEF;
    uint32_t reconnect = 0xDEADBEEF;
    std::string console;
};

// Calls the set operation directly and captures what it prints. The size can be changed to test
// wrong sizes. Reply data must be either exactly a WEBCTRL_SET_RESULT, with result in bytes 0 to 3
// and reconnect in bytes 4 to 7, or empty.
SetOut setCfg(const WEBCTRL_CFG &in, int size = sizeof(WEBCTRL_CFG)) {
    SetOut s{};
    s.console = testutil::captured([&] {
        const opdirect::Out o = opdirect::call(ucl_opfun_SetHttpCtrlData, &in, size);
        s.rc = o.rc;
        if (o.data.size() == sizeof(WEBCTRL_SET_RESULT)) {
            std::memcpy(&s.result, o.data.data(), 4);
            std::memcpy(&s.reconnect, o.data.data() + 4, 4);
        } else {
            EXPECT_TRUE(o.data.empty()) << o.data.size();
        }
    });
    return s;
}

// If the reply has the wrong size, the record stays zeroed, so any same() check against it fails.
WEBCTRL_CFG getCfg() {
    const opdirect::Out o = opdirect::call(ucl_opfun_GetHttpCtrlData, nullptr, 0);
    EXPECT_EQ(o.rc, 0);
    WEBCTRL_CFG c{};
    EXPECT_EQ(o.data.size(), sizeof c);
    if (o.data.size() == sizeof c) std::memcpy(&c, o.data.data(), sizeof c);
    return c;
}

class Webctrl : public ::testing::Test {
protected:
    // Each test gets a 300 ms answer wait; AnAnswerEndsTheWait shows the second argument is in
    // milliseconds. The module is pointed at the fixture's store_, then defaults are loaded and
    // checked against kDefault, so every test starts from 80/443/10.
    void SetUp() override {
        webctrl_setServer(0, 300);
        ASSERT_EQ(webctrlModCfg()->pfnSetBuffer(&store_), 0);
        ASSERT_EQ(webctrlModCfg()->pfnLoadDefault(), 0);
        ASSERT_TRUE(same(getCfg(), kDefault)) << show(getCfg());
    }
    void TearDown() override { webctrl_setServer(0, 0); }
    // Used between loop cases so each case starts from the defaults and not from the case before
    // it.
    void reset() { ASSERT_EQ(webctrlModCfg()->pfnLoadDefault(), 0); }

    const WEBCTRL_CFG kDefault = make(80, 443, 10);
    WEBCTRL_CFG store_{};
};

// The check's result and the set's result must agree. A refused record sends nothing, stores
// nothing and gives reconnect 0. The table fixes the order of the checks: 443/443 gives 40002
// (HTTP port first), 80/80 gives 40003 (HTTPS port next), 5001/5001 gives 40008 (equal ports,
// before 40004), and 6001/5001 gives 40004 (before 40005).
TEST_F(Webctrl, CheckRefusesBeforeAnythingIsSent) {
    const struct {
        uint16_t http, https;
        uint32_t want;
    } cases[] = {
        {80, 443, 0},      {8080, 8443, 0}, {1024, 1025, 0},   {65535, 443, 0},
        {1023, 443, 40002}, {0, 443, 40002}, {443, 443, 40002}, {22, 22, 40002},
        {80, 442, 40003},  {8080, 0, 40003}, {8080, 80, 40003},
        {8080, 8080, 40008}, {80, 80, 40003}, {5001, 5001, 40008},
        {5001, 443, 40004}, {6001, 443, 40004}, {6001, 5001, 40004},
        {80, 5001, 40005}, {8080, 6001, 40005},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.http) + "/" + std::to_string(c.https));
        reset();
        const WEBCTRL_CFG in = make(c.http, c.https, 10);
        EXPECT_EQ(swChkFirewallHttpCtrl(&in), c.want);
        // A new server for each case, so seen() holds only this case's proposals.
        WebServer server;
        const SetOut s = setCfg(in);
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.result, c.want);
        if (c.want != 0) {
            EXPECT_TRUE(server.seen().empty());
            EXPECT_TRUE(same(getCfg(), kDefault)) << show(getCfg());
            EXPECT_EQ(s.reconnect, 0u);
        } else {
            EXPECT_TRUE(same(getCfg(), in)) << show(getCfg());
        }
    }
}

// All three values differ from 80/443/10, so all three are proposed in order. The HTTP session's
// own port moved, so reconnect is 1. httpsEnable 0 is stored without a proposal, and nothing is
// printed.
TEST_F(Webctrl, ProposesWhatDiffersInOrderAndStoresIt) {
    {
        WebServer server;
        const WEBCTRL_CFG in = make(8080, 8443, 30, 0, 0);
        const SetOut s = setCfg(in);
        EXPECT_EQ(s.result, 0u) << s.console;
        EXPECT_EQ(s.reconnect, 1u);
        EXPECT_EQ(server.seen(), (std::vector<Msg>{{1, 8080, 0}, {2, 8443, 0}, {3, 1800, 0}}));
        EXPECT_TRUE(same(getCfg(), in)) << show(getCfg());
        EXPECT_EQ(s.console, "");
    }
    // Only the first block resets. The third block starts from what the second one stored,
    // 80/443/30 with access 1.
    reset();
    {
        // Only the time-out: one proposal, in seconds.
        WebServer server;
        const SetOut s = setCfg(make(80, 443, 30, 1));
        EXPECT_EQ(s.result, 0u);
        EXPECT_EQ(s.reconnect, 0u);
        EXPECT_EQ(server.seen(), (std::vector<Msg>{{3, 1800, 1}}));
        EXPECT_TRUE(same(getCfg(), make(80, 443, 30, 1)));
    }
    {
        // Nothing the web server keeps changed: nothing is proposed, the rest is stored.
        WebServer server;
        // The ports and time-out equal what is stored, so nothing is proposed. httpsEnable 7 is
        // stored as 1 and access goes back to 0.
        const SetOut s = setCfg(make(80, 443, 30, 0, 7));
        EXPECT_EQ(s.result, 0u);
        EXPECT_TRUE(server.seen().empty());
        EXPECT_TRUE(same(getCfg(), make(80, 443, 30, 0, 1))) << show(getCfg());
    }
}

// Reconnect is 1 only when the accepted change moved the port of the session's own protocol:
// access 0 for HTTP, 1 for HTTPS. The last case shows an HTTP port taken before a refused HTTPS
// port still counts.
TEST_F(Webctrl, ReconnectWhenTheSessionsOwnPortMoved) {
    const struct {
        const char *what;
        WEBCTRL_CFG in;
        WebServer::Rule rule;
        uint32_t want;
    } cases[] = {
        {"HTTP port, HTTP session", make(8080, 443, 10, 0), {}, 1},
        {"HTTP port, HTTPS session", make(8080, 443, 10, 1), {}, 0},
        {"HTTPS port, HTTPS session", make(80, 8443, 10, 1), {}, 1},
        {"HTTPS port, HTTP session", make(80, 8443, 10, 0), {}, 0},
        {"time-out only", make(80, 443, 20, 0), {}, 0},
        {"HTTP port refused", make(8080, 443, 10, 0), refuse(1, 40004), 0},
        {"HTTPS port refused", make(80, 8443, 10, 1), refuse(2, 40005), 0},
        {"HTTP port taken, HTTPS refused", make(8080, 8443, 10, 0), refuse(2, 40005), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        WebServer server(c.rule);
        EXPECT_EQ(setCfg(c.in).reconnect, c.want);
    }
}

// From the defaults 80/443/10 to 8080/8443/30 (HTTP session, HTTPS off).
TEST_F(Webctrl, RefusalsStoreOnlyWhatWasAccepted) {
    // Each case goes from the defaults to 8080/8443/30. asked is the commands received, in order;
    // stored is what must remain; lines are fragments the console must contain. Answering 40006 to
    // command 1 does not stop the proposal: the HTTP port is not stored, HTTPS and the time-out
    // are, and the result is 40006.
    const struct {
        const char *what;
        WebServer::Rule rule;
        uint32_t result;
        std::vector<uint32_t> asked;
        WEBCTRL_CFG stored;
        std::vector<std::string> lines;
    } cases[] = {
        {"HTTP port refused", refuse(1, 40004), 40004, {1}, make(80, 443, 10),
         {"[webctrl_error: swSetWebServerPort:", "]ERR_WEBCTRL_MANAGE_PORT_SET_FAILED\n\n\r"}},
        {"HTTPS port refused", refuse(2, 40005), 40005, {1, 2}, make(8080, 443, 10),
         {"]ERR_WEBCTRL_HTTPS_PORT_SET_FAILED\n\n\r"}},
        {"time-out refused", refuse(3, 40006), 40006, {1, 2, 3}, make(8080, 8443, 10),
         {"]ERR_WEBCTRL_TIMEOUT_SET_FAILED\n\n\r"}},
        {"HTTP port answered 40006: the proposal goes on", refuse(1, 40006), 40006, {1, 2, 3}, make(80, 8443, 30),
         {"]ERR_WEBCTRL_TIMEOUT_SET_FAILED\n\n\r"}},
        {"another refusal", refuse(1, 12345), 12345, {1}, make(80, 443, 10),
         {"]web server refused command 1: 12345\n\n\r"}},
        {"no answer to the HTTPS port", refuse(2, std::nullopt), 0xFFFFFFFFu, {1, 2}, make(8080, 443, 10),
         {"[RAC_ERROR]rac_msgRecvFromWeb():", "  @ recvfrom failed!\n",
          "[webctrl_error: swSetWebServerPort:", "]rac_msgWebChangeWebPort failed\n\n\r"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        WebServer server(c.rule);
        const SetOut s = setCfg(make(8080, 8443, 30, 0, 0));
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.result, c.result) << s.console;
        std::vector<uint32_t> asked;
        for (const Msg &m : server.seen()) asked.push_back(m.cmd);
        EXPECT_EQ(asked, c.asked);
        EXPECT_TRUE(same(getCfg(), c.stored)) << show(getCfg());
        // Each fragment may appear anywhere in the captured console, in any order.
        for (const std::string &line : c.lines) EXPECT_NE(s.console.find(line), std::string::npos) << line << s.console;
    }
}

// Only a 4-byte answer from the server's own port ends the wait. When the result is 0xFFFFFFFF,
// nothing is stored and "recvfrom failed" is printed.
TEST_F(Webctrl, OnlyTheWebServersOwnAnswerCounts) {
    const struct {
        const char *what;
        bool server;
        WebServer::Answer how;
        uint32_t result;
    } cases[] = {
        {"nobody listens", false, WebServer::Answer::Plain, 0xFFFFFFFFu},
        {"answer from another port", true, WebServer::Answer::Elsewhere, 0xFFFFFFFFu},
        {"8-byte answer", true, WebServer::Answer::ShortOnly, 0xFFFFFFFFu},
        {"8-byte datagram, then the answer", true, WebServer::Answer::ShortFirst, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // In the "nobody listens" case no server is built, so nothing is bound on the port.
        std::optional<WebServer> server;
        if (c.server) server.emplace(WebServer::Rule{}, c.how);
        const SetOut s = setCfg(make(8080, 443, 10));
        EXPECT_EQ(s.result, c.result) << s.console;
        EXPECT_TRUE(same(getCfg(), c.result == 0 ? make(8080, 443, 10) : kDefault)) << show(getCfg());
        if (c.result != 0) {
            EXPECT_NE(s.console.find("  @ recvfrom failed!\n"), std::string::npos) << s.console;
        }
    }
}

// With a five-second wait, three answered proposals end long before one
// wait would: the answer is taken when it comes.
TEST_F(Webctrl, AnAnswerEndsTheWait) {
    // Replaces the fixture's 300 ms wait with five seconds; TearDown resets it.
    webctrl_setServer(0, 5000);
    WebServer server;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(setCfg(make(8080, 8443, 30)).result, 0u);
    // Three full waits would take 15 seconds, so finishing within 4 shows each answer ends its own
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(Webctrl, TimeOutBeyondTheMessageIsNotSent) {
    WebServer server;
    // 0xFFFFFFFF / 60 is 71582788, so tooLong is 71582789, and 71582789 × 60 does not fit in 32
    // bits. The HTTP port is still proposed and kept; the time-out is refused with 40006 and never
    // sent. tooLong - 1 gives 4294967280, which fits.
    const uint32_t tooLong = 0xFFFFFFFFu / 60 + 1;
    const SetOut s = setCfg(make(8080, 443, tooLong));
    EXPECT_EQ(s.result, 40006u);
    EXPECT_EQ(server.seen(), (std::vector<Msg>{{1, 8080, 0}}));
    EXPECT_TRUE(same(getCfg(), make(8080, 443, 10))) << show(getCfg());
    EXPECT_NE(s.console.find("]ERR_WEBCTRL_TIMEOUT_SET_FAILED\n\n\r"), std::string::npos);
    EXPECT_EQ(setCfg(make(8080, 443, tooLong - 1)).result, 0u);
    EXPECT_EQ(server.seen().back(), (Msg{3, (tooLong - 1) * 60, 0}));
}

TEST_F(Webctrl, MalformedRequestsChangeNothing) {
    WebServer server;
    const WEBCTRL_CFG in = make(8080, 8443, 30);
    // Each wrong size makes the call return -1 and print the size it got. Nothing is proposed or
    // stored.
    for (int size : {0, 15, 17}) {
        const SetOut s = setCfg(in, size);
        EXPECT_EQ(s.rc, -1);
        EXPECT_NE(s.console.find("]Msg is error! pMsgInfo->inSize is " + std::to_string(size) + "!\n\r"),
                  std::string::npos)
            << s.console;
    }
    // The right size with no input data also returns -1 and leaves the output pointer null.
    const std::string out = testutil::captured([] {
        UCM_MSG_INFO info{};
        info.inSize = sizeof(WEBCTRL_CFG);
        EXPECT_EQ(ucl_opfun_SetHttpCtrlData(&info), -1);
        EXPECT_EQ(info.pOutData, nullptr);
    });
    EXPECT_NE(out.find("[webctrl_error: ucl_opfun_SetHttpCtrlData:"), std::string::npos);
    EXPECT_NE(out.find("]pMsgData is NULL!\n\r"), std::string::npos) << out;
    EXPECT_TRUE(server.seen().empty());
    EXPECT_TRUE(same(getCfg(), kDefault));
}

// Each product text is read and then the defaults are reloaded. Port values 99999, 443 and 21, and
// session times 0 and -3, fall back to 80 and 10. A key that is absent keeps its fallback.
TEST_F(Webctrl, DefaultsComeFromTheProduct) {
    const struct {
        const char *product;
        WEBCTRL_CFG want;
    } cases[] = {
        {"DEFAULT_WEBCTRL_PORT=8080\nDEFAULT_SESSION_TIME=5\n", make(8080, 443, 5)},
        {"DEFAULT_SESSION_TIME=0\n", make(80, 443, 10)},
        {"DEFAULT_WEBCTRL_PORT=99999\nDEFAULT_SESSION_TIME=-3\n", make(80, 443, 10)},
        {"DEFAULT_WEBCTRL_PORT=443\n", make(80, 443, 10)},
        {"DEFAULT_WEBCTRL_PORT=21\n", make(80, 443, 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.product);
        ASSERT_EQ(readOxConfigText(c.product, std::strlen(c.product)), 0);
        reset();
        EXPECT_TRUE(same(getCfg(), c.want)) << show(getCfg());
    }
    ASSERT_EQ(readOxConfigText(kProduct, sizeof kProduct - 1), 0);
}

// Takes ownership of the tree: it prints it, then frees both the text and the tree. Returns an
// empty string if printing fails.
std::string printed(void *json) {
    char *text = cJSON_PrintUnformatted(static_cast<cJSON *>(json));
    std::string s = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(static_cast<cJSON *>(json));
    return s;
}

// The JSON has four keys and no access, so parsing it into another buffer brings access back as 0.
// Printing again gives the same text. Pointing the module back at store_ keeps later calls on the
// fixture's buffer.
TEST_F(Webctrl, JsonRoundTrip) {
    const WEBCTRL_CFG set = make(8080, 8443, 30, 1, 0);
    ASSERT_EQ(ucSetFirewallHttpCtrl(&set), 1);
    const std::string text = printed(webctrlModCfg()->pfnToJson());
    EXPECT_EQ(text, R"({"httpsEnable":false,"httpsPort":8443,"httpPort":8080,"timeout":30})");
    WEBCTRL_CFG other{};
    ASSERT_EQ(webctrlModCfg()->pfnSetBuffer(&other), 0);
    cJSON *json = cJSON_Parse(text.c_str());
    ASSERT_EQ(webctrlModCfg()->pfnFromJson(json), 0);
    cJSON_Delete(json);
    EXPECT_TRUE(same(other, make(8080, 8443, 30, 0, 0))) << show(other);  // the session's protocol is not kept
    EXPECT_EQ(printed(webctrlModCfg()->pfnToJson()), text);
    ASSERT_EQ(webctrlModCfg()->pfnSetBuffer(&store_), 0);
}

// Input that is not an object changes nothing. httpsEnable is true only for JSON true; 1 reads as
// false. The two ports are taken or dropped together: 22 with 8443 keeps 80/443. The time-out is
// judged on its own, so 0 and 71582788 are taken and 71582789 is not.
TEST_F(Webctrl, BadJsonKeepsTheProductsValues) {
    const struct {
        const char *json;
        WEBCTRL_CFG want;
    } cases[] = {
        {R"([8080])", make(80, 443, 10)},
        {R"("WEBCTRL")", make(80, 443, 10)},
        {R"({})", make(80, 443, 10, 0, 0)},
        {R"({"httpsEnable":1,"httpPort":8080})", make(8080, 443, 10, 0, 0)},
        {R"({"httpsEnable":true,"httpPort":"8080","timeout":"30"})", make(80, 443, 10)},
        {R"({"httpsEnable":true,"httpPort":70000,"httpsPort":-1,"timeout":1e12})", make(80, 443, 10)},
        {R"({"httpsEnable":true,"httpPort":8080.5,"httpsPort":0,"timeout":-5})", make(80, 443, 10)},
        {R"({"httpsEnable":true,"httpPort":22,"httpsPort":8443,"timeout":0})", make(80, 443, 0)},
        {R"({"httpsEnable":true,"httpPort":8443,"httpsPort":8443,"timeout":71582788})", make(80, 443, 71582788)},
        {R"({"httpsEnable":true,"httpPort":8080,"httpsPort":5001})", make(80, 443, 10)},
        {R"({"httpsEnable":true,"httpPort":8080,"httpsPort":8443,"timeout":71582789})", make(8080, 8443, 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        reset();
        cJSON *json = cJSON_Parse(c.json);
        ASSERT_NE(json, nullptr);
        EXPECT_EQ(webctrlModCfg()->pfnFromJson(json), 0);
        cJSON_Delete(json);
        EXPECT_TRUE(same(getCfg(), c.want)) << show(getCfg());
    }
    // A null tree returns 0 and brings back the product defaults, even though the last case had
    // stored 8080/8443.
    EXPECT_EQ(webctrlModCfg()->pfnFromJson(nullptr), 0);
    EXPECT_TRUE(same(getCfg(), kDefault));
}

}  // namespace
