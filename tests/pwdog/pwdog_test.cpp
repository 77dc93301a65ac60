// The ping watchdog on a board of its own: echo packets and replies, the
// configuration and its JSON, ticks, the failure count and the stand-down
// (real ICMP on the board's loopback; 192.0.2.1 has no route there).
#include <cJSON.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "op_direct.h"
#include "poolmgr.h"
#include "pwdog.h"
#include "test_util.h"

// The monitor's factory reset (the monitor never runs here).
extern "C" int usrconf_load_factory_setting(void) { return -1; }

namespace {

PWDOG_CFG make(uint32_t enable, const char *ip, uint32_t interval, uint32_t delay, uint32_t count) {
    PWDOG_CFG c{};
    c.enable = enable;
    c.dstIP = inet_addr(ip);
    c.interval = interval;
    c.delay = delay;
    c.count = count;
    return c;
}

int call(int (*op)(UCM_MSG_INFO *), const void *in, int inSize, std::vector<uint8_t> *out = nullptr) {
    return opdirect::call(op, in, inSize, out);
}

// An IPv4 packet carrying an ICMP message.
std::vector<uint8_t> ipPacket(size_t len, uint8_t ihlWords, uint8_t type, uint16_t id, const char *src) {
    std::vector<uint8_t> p(len, 0);
    // The first byte holds version 4 in the high nibble and the header length in 32-bit words in
    // the low nibble, so ihlWords 5 gives 0x45, a 20-byte header; the guard keeps an empty packet
    // empty.
    if (len > 0) p[0] = static_cast<uint8_t>(0x40 | ihlWords);
    // The source address sits at bytes 12 to 15 of the IPv4 header, so packets shorter than 16
    // bytes carry none.
    if (len >= 16) {
        const uint32_t s = inet_addr(src);
        std::memcpy(&p[12], &s, 4);
    }
    // The ICMP message starts right after the header, at byte 20 for 5 words or 60 for 15. Its
    // type is the first byte and the identifier is bytes 4 and 5, high byte first. These fields
    // are written only when all eight ICMP header bytes fit.
    const size_t icmp = ihlWords * 4u;
    if (icmp + 8 <= len) {
        p[icmp] = type;
        p[icmp + 4] = static_cast<uint8_t>(id >> 8);
        p[icmp + 5] = static_cast<uint8_t>(id);
    }
    return p;
}

// The request must be an echo request (type 8, code 0) with the identifier in network byte order,
// a zero sequence number and zero bytes up to PWDOG_ECHO_LEN.
TEST(PwdogEcho, RequestIsAValidEcho) {
    uint8_t e[PWDOG_ECHO_LEN];
    pwdogBuildEcho(e, 0xBEEF);
    EXPECT_EQ(e[0], 8);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[4], 0xBE);
    EXPECT_EQ(e[5], 0xEF);
    EXPECT_EQ(e[6], 0);
    EXPECT_EQ(e[7], 0);
    for (size_t i = 8; i < sizeof e; ++i) ASSERT_EQ(e[i], 0) << i;
    // Summing a packet that already carries its checksum gives zero, so this also proves bytes 2
    // and 3 were filled in.
    EXPECT_EQ(pwdogChecksum(e, sizeof e), 0);  // a correct checksum sums to zero
    const uint8_t odd[3] = {0x01, 0x02, 0x03};
    // An odd trailing byte counts as the high half of a 16-bit word: 0x0102 plus 0x0300 is 0x0402,
    // and its complement is 0xFBFD.
    EXPECT_EQ(pwdogChecksum(odd, 3), static_cast<uint16_t>(~(0x0102 + 0x0300) & 0xFFFF));
}

// Only the behaviour shown here is pinned down. With a 20-byte header, 76 bytes pass and 75 fail.
// A from of 0 accepts any sender. An IHL under 5 or a version other than 4 is refused.
TEST(PwdogEcho, ReplyCheck) {
    const uint32_t from = inet_addr("10.0.0.9");
    struct Case {
        const char *what;
        std::vector<uint8_t> pkt;
        uint32_t from;
        int expect;
    } cases[] = {
        {"echo reply", ipPacket(212, 5, 0, 77, "10.0.0.9"), from, 1},
        {"with IP options", ipPacket(100, 15, 0, 77, "10.0.0.9"), from, 1},
        {"smallest", ipPacket(76, 5, 0, 77, "10.0.0.9"), from, 1},
        {"any sender", ipPacket(76, 5, 0, 77, "10.0.0.8"), 0, 1},
        {"one byte short", ipPacket(75, 5, 0, 77, "10.0.0.9"), from, 0},
        {"echo request", ipPacket(212, 5, 8, 77, "10.0.0.9"), from, 0},
        {"other identifier", ipPacket(212, 5, 0, 78, "10.0.0.9"), from, 0},
        {"other sender", ipPacket(212, 5, 0, 77, "10.0.0.8"), from, 0},
        {"header too short", ipPacket(212, 4, 0, 77, "10.0.0.9"), from, 0},
        {"not IPv4", [] { auto p = ipPacket(212, 5, 0, 77, "10.0.0.9"); p[0] = 0x65; return p; }(), from, 0},
        {"empty", {}, from, 0},
    };
    // pwdogIsReply takes the raw packet and its length, the expected identifier and the expected
    // source address, and returns 1 or 0.
    for (const Case &c : cases) EXPECT_EQ(pwdogIsReply(c.pkt.data(), c.pkt.size(), 77, c.from), c.expect) << c.what;
}

TEST(PwdogPing, LoopbackAnswersAndAnAddressWithoutRouteDoesNot) {
    EXPECT_EQ(pwdogPing("127.0.0.1", 1000), 0);
    std::string console;
    console = testutil::captured([] { EXPECT_EQ(pwdogPing("192.0.2.1", 300), -1); });
    // The whole time-out line is matched, including the double space and the CRLF ending.
    EXPECT_TRUE(testutil::contains(console, "ping 192.0.2.1 timeout 0  times 1\r\n")) << console;
    // A name that does not resolve also gives -1, but with a different console line that names the
    // host.
    console = testutil::captured([] { EXPECT_EQ(pwdogPing("no-such-host.invalid", 300), -1); });
    EXPECT_TRUE(testutil::contains(console, "ERROR:can't get host entry.@no-such-host.invalid")) << console;
}

// Each test gets a fresh memory pool and its own zeroed record, which is handed to the module and
// then filled with defaults. storage_ is a member, so the buffer the module keeps stays valid for
// the whole test.
class PwdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ucl_initMemPool();
        storage_ = PWDOG_CFG{};
        ucPwdog_setBuffer(&storage_);
        ucPwdog_loadDefault();
    }
    PWDOG_CFG storage_{};
};

TEST_F(PwdogTest, DefaultsJsonWithReversedOctetsAndSizes) {
    PWDOG_CFG c{};
    // The defaults are: disabled, no target, 300 for both interval and delay, and a limit of 3.
    ASSERT_EQ(ucPwdogCfgGet(&c), 0);
    EXPECT_EQ(c.enable, 0u);
    EXPECT_EQ(c.dstIP, 0u);
    EXPECT_EQ(c.interval, 300u);
    EXPECT_EQ(c.delay, 300u);
    EXPECT_EQ(c.count, 3u);

    const PWDOG_CFG in = make(1, "192.168.0.1", 10, 20, 5);
    // Set returns 1 when the stored record changed and 0 when the same record is set again.
    ASSERT_EQ(ucPwdogCfgSet(&in), 1);
    ASSERT_EQ(ucPwdogCfgSet(&in), 0);
    cJSON *doc = static_cast<cJSON *>(ucPwdog_dataToJson());
    ASSERT_NE(doc, nullptr);
    char *text = cJSON_PrintUnformatted(doc);
    // enable is written as a JSON boolean and dstIP with its octets reversed. Reading the document
    // back reverses them again, so the round trip restores the record exactly.
    EXPECT_STREQ(text, "{\"enable\":true,\"dstIP\":\"1.0.168.192\",\"interval\":10,\"delay\":20,\"count\":5}");
    cJSON_free(text);
    // Defaults are reloaded before reading the JSON so the memcmp proves every field came from the
    // document.
    ucPwdog_loadDefault();
    ASSERT_EQ(ucPwdog_JsonToData(doc), 0);
    cJSON_Delete(doc);
    ASSERT_EQ(ucPwdogCfgGet(&c), 0);
    EXPECT_EQ(std::memcmp(&c, &in, sizeof c), 0);

    // "enable" only from JSON true; a missing number keeps its default.
    cJSON *odd = cJSON_Parse("{\"enable\":1,\"dstIP\":\"9.0.0.10\",\"count\":\"7\"}");
    ASSERT_EQ(ucPwdog_JsonToData(odd), 0);
    cJSON_Delete(odd);
    ASSERT_EQ(ucPwdogCfgGet(&c), 0);
    EXPECT_EQ(c.enable, 0u);
    EXPECT_EQ(c.dstIP, inet_addr("10.0.0.9"));
    EXPECT_EQ(c.count, 3u);

    // Sizes 19, 21 and 0 are each refused with -1, and the console line names the size that was
    // passed.
    for (int size : {19, 21, 0}) {
        uint8_t buf[24] = {};
        std::string console = testutil::captured([&] { EXPECT_EQ(call(ucl_opfun_SetPwdog, buf, size), -1); });
        EXPECT_TRUE(testutil::contains(console, "[pwdog_error: ")) << console;
        EXPECT_TRUE(testutil::contains(console, "]Msg is error! pMsgInfo->inSize is " + std::to_string(size) + "!\n"))
            << console;
    }
    std::vector<uint8_t> out;
    // Get takes no input and returns the whole record.
    ASSERT_EQ(call(ucl_opfun_GetPwdog, nullptr, 0, &out), 0);
    EXPECT_EQ(out.size(), sizeof(PWDOG_CFG));
}

TEST_F(PwdogTest, FailuresCountUpASuccessResetsAndTheStandDownFollowsTheCount) {
    EXPECT_EQ(swPwdogStandDown(), 1);  // disabled: always
    // Each pwdogTick pings the target once. A failed ping returns 0 and raises the counter by one,
    // and the limit read back equals the configured count.
    PWDOG_CFG c = make(1, "192.0.2.1", 1, 0, 3);
    ASSERT_EQ(call(ucl_opfun_SetPwdog, &c, sizeof c), 0);
    uint32_t counter = 0, limit = 0;
    for (uint32_t i = 1; i <= 2; ++i) {
        EXPECT_EQ(pwdogTick(), 0);
        pwdogGetCounter(&counter, &limit);
        EXPECT_EQ(counter, i);
        EXPECT_EQ(limit, 3u);
    }
    // A success between failures starts the count again.
    c.dstIP = inet_addr("127.0.0.1");
    // Switching the target to loopback makes the next tick succeed: it returns 1 and the counter
    // goes back to 0.
    ASSERT_EQ(call(ucl_opfun_SetPwdog, &c, sizeof c), 0);
    EXPECT_EQ(pwdogTick(), 1);
    pwdogGetCounter(&counter, &limit);
    EXPECT_EQ(counter, 0u);

    c.dstIP = inet_addr("192.0.2.1");
    ASSERT_EQ(call(ucl_opfun_SetPwdog, &c, sizeof c), 0);
    // Three failed ticks reach the limit of 3. Stand-down then returns 0 and leaves both the
    // counter and the limit as they were.
    for (int i = 0; i < 3; ++i) pwdogTick();
    pwdogGetCounter(&counter, &limit);
    EXPECT_EQ(counter, 3u);
    EXPECT_EQ(swPwdogStandDown(), 0);  // the reboot is on its way
    pwdogGetCounter(&counter, &limit);
    EXPECT_EQ(counter, 3u);
    EXPECT_EQ(limit, 3u);

    // Below the limit it stands down: count reset, limit out of reach.
    c.count = 10;
    // The set call replaces the limit with 10, so the counter is now under it, and only this case
    // makes stand-down return 1.
    ASSERT_EQ(call(ucl_opfun_SetPwdog, &c, sizeof c), 0);
    EXPECT_EQ(swPwdogStandDown(), 1);
    pwdogGetCounter(&counter, &limit);
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(limit, static_cast<uint32_t>(PWDOG_STANDDOWN_LIMIT));
}

}  // namespace
