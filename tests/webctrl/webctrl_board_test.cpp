// Web access control on a booted board (product ap-single: HTTP port 80,
// session time-out 5 minutes) through opcall, with the board's web server
// stand-in answering the proposals over UDP: accepting, refusing by the rule
// the test writes, staying silent; what is stored, logged and kept over a
// reboot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../wireless/board_ops.h"
#include "webctrl.h"

namespace {

using boardops::Call;
using boardops::opcall;
using boardops::opcallWith;
using boardops::record;

const char kRules[] = "/run/board/httpd-rules";
const char kProposals[] = "/run/board/httpd-proposals";

void awaitBoot(int n) {
    ASSERT_TRUE(boardops::waitFor([&] { return boardops::boots() >= n; }, 60000)) << testutil::boardLog();
    ASSERT_TRUE(boardops::waitFor([] { return wire::accepting(); }, 90000)) << boardops::console();
    // The web server listens on 127.0.0.1:51235 (0xC823).
    ASSERT_TRUE(boardops::waitFor([] { return testutil::contains(testutil::slurp("/proc/net/udp"), "0100007F:C823"); },
                                  20000))
        << testutil::boardLog();
}

WEBCTRL_CFG make(uint16_t http, uint16_t https, uint32_t timeout, uint32_t access = 0) {
    WEBCTRL_CFG c{};
    c.access = access;
    c.httpsEnable = 1;
    c.httpsPort = https;
    c.httpPort = http;
    c.timeout = timeout;
    return c;
}

std::string show(const WEBCTRL_CFG &c) {
    return "{access " + std::to_string(c.access) + ", https " + std::to_string(c.httpsEnable) + ", " +
           std::to_string(c.httpPort) + "/" + std::to_string(c.httpsPort) + ", " + std::to_string(c.timeout) + "}";
}

std::string stored() { return show(record<WEBCTRL_CFG>(opcall("GetHttpCtrlData"))); }

WEBCTRL_SET_RESULT set(const WEBCTRL_CFG &in) {
    const Call c = opcallWith("SetHttpCtrlData", in);
    EXPECT_EQ(c.result, 0) << c.text;
    return record<WEBCTRL_SET_RESULT>(c);
}

void rules(const std::string &text) {
    std::ofstream f(kRules, std::ios::trunc);
    f << text;
}

// The proposals the web server received since the last call.
std::string proposals() {
    const std::string all = testutil::slurp(kProposals);
    std::remove(kProposals);
    return all;
}

// The daemon's console reaches its file when its output is flushed (a line
// at a time: a carriage return after the line break may come later).
bool onConsole(const std::string &line) {
    return boardops::waitFor([&] { return testutil::contains(boardops::console(), line); }, 5000);
}

// A line of the log export that ends with text.
bool hasLine(const std::string &log, const std::string &text) {
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t end = at + text.size();
        if (end == log.size() || log[end] == '\r' || log[end] == '\n') return true;
    }
    return false;
}

std::string syslogText() {
    const Call c = opcall("GetSyslogData");
    return std::string(c.out.begin(), c.out.end());
}

TEST(WebAccess, ProposedAcceptedRefusedAndKept) {
    awaitBoot(1);
    EXPECT_EQ(stored(), show(make(80, 443, 5)));

    // Accepted: every changed value proposed in order, the time-out in seconds.
    WEBCTRL_SET_RESULT r = set(make(8080, 8443, 30));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.reconnect, 1u);
    EXPECT_EQ(proposals(), "1 8080 0 0\n2 8443 0 0\n3 1800 0 0\n");
    EXPECT_EQ(stored(), show(make(8080, 8443, 30)));
    EXPECT_NE(testutil::boardLog().find("httpd: proposal 3 1800 0: 0\n"), std::string::npos);
    const std::string log = syslogText();
    for (const char *line : {"Set webserver port to 8080", "Set webserver https port to 8443",
                             "Set webserver session timeout to 30"})
        EXPECT_TRUE(hasLine(log, line)) << line << "\n" << log;

    // The HTTPS port refused: the HTTP port it took stays, nothing after it is asked.
    rules("2 40005\n");
    r = set(make(8081, 9443, 45, 1));
    EXPECT_EQ(r.result, 40005u);
    EXPECT_EQ(r.reconnect, 0u);  // the HTTPS session's port did not move
    EXPECT_EQ(proposals(), "1 8081 1 0\n2 9443 1 40005\n");
    EXPECT_EQ(stored(), show(make(8081, 8443, 30)));
    EXPECT_TRUE(onConsole("]ERR_WEBCTRL_HTTPS_PORT_SET_FAILED\n"));

    // A refusal of one value only: the HTTP port 9000 is refused, 8081 was taken.
    rules("1:9000 40004\n");
    EXPECT_EQ(set(make(9000, 8443, 30)).result, 40004u);
    EXPECT_EQ(proposals(), "1 9000 0 40004\n");
    EXPECT_EQ(stored(), show(make(8081, 8443, 30)));

    // The time-out refused.
    rules("3 40006\n");
    EXPECT_EQ(set(make(8081, 8443, 60)).result, 40006u);
    EXPECT_EQ(proposals(), "3 3600 0 40006\n");
    EXPECT_EQ(stored(), show(make(8081, 8443, 30)));

    // A silent web server takes nothing.
    rules("* silent\n");
    EXPECT_EQ(set(make(8082, 8443, 30)).result, 0xFFFFFFFFu);
    EXPECT_EQ(proposals(), "1 8082 0 silent\n");
    EXPECT_EQ(stored(), show(make(8081, 8443, 30)));
    EXPECT_TRUE(onConsole("  @ recvfrom failed!\n"));

    // The record's own check: nothing is proposed.
    rules("");
    EXPECT_EQ(set(make(8080, 8080, 30)).result, 40008u);
    EXPECT_EQ(set(make(8080, 5001, 30)).result, 40005u);
    EXPECT_EQ(proposals(), "");

    // Wrong sizes are refused.
    EXPECT_NE(opcall("SetHttpCtrlData", "00 00 00 00").result, 0);

    // Kept over a reboot (the session's protocol is not).
    EXPECT_EQ(set(make(8081, 8443, 20, 1)).result, 0u);
    EXPECT_EQ(proposals(), "3 1200 1 0\n");
    const int n = boardops::boots();
    ASSERT_EQ(std::system("board-reboot"), 0);
    awaitBoot(n + 1);
    EXPECT_EQ(stored(), show(make(8081, 8443, 20)));
}

}  // namespace
