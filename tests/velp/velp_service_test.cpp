// The VELP service over a recording backend: both versions, the client lock,
// the command table's statuses and what reaches the factory records.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "velp.h"

namespace {

struct Fake {
    std::map<int, std::vector<unsigned char>> factory;
    int writes = 0;
    int32_t width[2] = {0, 3};
    int32_t channel[2] = {6, 36};
    int loads = 0, saves = 0, reboots = 0, macDefaults = 0;
    std::vector<std::string> commands;
    // The time the backend reports; tests move it forward by hand.
    long clock = 1000;
    // Answer to the backend's start-up query; the calibration erase is refused while it is false.
    bool startupDone = true;
    int erases = 0;
};
// The backend's functions capture nothing, so they reach the current fixture's Fake through this
// pointer, which SetUp sets.
Fake *gF = nullptr;

// Initialised by position, so the functions must stand in the order of VelpBackend's members.
const VelpBackend kBackend = {
    [](unsigned char *d, int len, int type) {
        // A read succeeds only when a record of that type exists with exactly len bytes; it then
        // copies the record and returns len.
        auto it = gF->factory.find(type);
        if (it == gF->factory.end() || static_cast<int>(it->second.size()) != len) return -1;
        std::memcpy(d, it->second.data(), static_cast<size_t>(len));
        return len;
    },
    [](const unsigned char *s, int len, int type) {
        // A write replaces the whole record and is counted.
        ++gF->writes;
        gF->factory[type].assign(s, s + len);
        return len;
    },
    [] { return uint32_t{0x03200001}; },
    [] { return "1.2.3 Build 20210319 Rel. 45678"; },
    [] { return "OAP320:1.0"; },
    [] { return "4F58A3200100000000000000000001A0"; },
    [](int band, int32_t *w, int32_t *c) {
        *w = gF->width[band];
        *c = gF->channel[band];
        return 0;
    },
    [](int band, int what, int32_t v) {
        (what == 0 ? gF->width : gF->channel)[band] = v;
        // what 0 sets the width code; any other value sets the channel.
        return 0;
    },
    [] { return ++gF->loads, 0; },
    [] { return ++gF->saves, 0; },
    [] { return ++gF->reboots, 0; },
    [](const char *cmd) { return gF->commands.push_back(cmd), 0; },
    [] { return ++gF->erases, 0; },
    [] { return gF->startupDone ? 1 : 0; },
    [] { ++gF->macDefaults; },
    [] { return gF->clock; },
    [](uint32_t, int, const char *) {},
};

// inet_addr gives the addresses in network byte order; A and B differ only in the last byte.
const uint32_t kStationA = inet_addr("192.168.0.10");
const uint32_t kStationB = inet_addr("192.168.0.11");

// A decoded reply: -1 fields mean nothing was decoded, and opened is false when a version 2 reply
// failed to open.
struct Reply {
    size_t size = 0;
    int version = 1;
    int code = -1, info = -1, type = -1, subtype = -1;
    std::vector<unsigned char> payload;
    bool opened = true;
    // The value of n bytes: version 1 carries exactly n, version 2 n padded
    // with zeros to whole blocks (its length field is the padded one).
    std::vector<unsigned char> value(size_t n) const {
        // For n = 33 in version 2 the payload must be 40 bytes with bytes 33 to 39 zero; the
        // returned value is cut to n.
        const size_t want = version == 1 ? n : (n + 7) / 8 * 8;
        EXPECT_EQ(payload.size(), want);
        for (size_t i = n; i < payload.size(); ++i) EXPECT_EQ(payload[i], 0) << i;
        return {payload.begin(), payload.begin() + static_cast<long>(std::min(n, payload.size()))};
    }
};

class Velp : public ::testing::Test {
protected:
    Fake f;
    // Receive and send buffers, 8 bytes larger than VELP_BUF_LEN.
    std::vector<unsigned char> rx = std::vector<unsigned char>(VELP_BUF_LEN + 8);
    std::vector<unsigned char> tx = std::vector<unsigned char>(VELP_BUF_LEN + 8);
    unsigned char key[8];

    // Seeds records 1 (a 6-byte MAC), 3 (40 characters), 4 (32 characters) and 7 (a 17-character
    // DSN), then starts and activates the service and derives the key from the build's
    // credentials.
    void SetUp() override {
        gF = &f;
        f.factory[1] = {0x00, 0xA0, 0xC9, 0x32, 0x00, 0x01};
        f.factory[3].assign(40, 'F');
        f.factory[4].assign(32, 'A');
        std::string dsn = "OXDSN320000000001";
        f.factory[7].assign(dsn.begin(), dsn.end());
        velpServiceInit(&kBackend, nullptr, nullptr);
        velpServiceActivate();
        velpServiceThreadStart();
        velpMakeKey(HUB_VELP_USER, HUB_VELP_PASSWORD, key);
    }

    Reply decode(size_t n, int version) {
        Reply r;
        r.size = n;
        r.version = version;
        // A zero size means the service sent no reply.
        if (n == 0) return r;
        const unsigned char *h = tx.data();
        std::vector<unsigned char> open(VELP_BUF_LEN + 64);
        size_t hdr = VELP_V1_HDR_LEN;
        if (version == 2) {
            // A version 2 reply is opened with the same key into a separate buffer, and the longer
            // version 2 header is skipped.
            r.opened = velpOpen(tx.data(), n, open.data(), open.size(), key) == 0;
            if (!r.opened) return r;
            h = open.data();
            hdr = VELP_V2_HDR_LEN;
        }
        r.code = h[VELP_OFF_CODE];
        r.info = h[VELP_OFF_INFO];
        r.type = h[VELP_OFF_TYPE];
        r.subtype = h[VELP_OFF_SUBTYPE];
        // The payload length comes from the header's length field.
        const uint32_t len = velpGet32(h + VELP_OFF_LEN);
        r.payload.assign(h + hdr, h + hdr + len);
        return r;
    }

    Reply v1(int code, const std::vector<unsigned char> &payload = {}) {
        std::fill(rx.begin(), rx.end(), 0);
        // Version 1 at byte 0, the command code at byte 1, the payload length at byte 4, and bytes
        // 8 and 9 set to a marker the reply must carry back.
        rx[0] = 1;
        rx[1] = static_cast<unsigned char>(code);
        rx[2] = 1;
        velpPut32(&rx[4], static_cast<uint32_t>(payload.size()));
        rx[8] = 0xAB;
        rx[9] = 0xCD;
        std::copy(payload.begin(), payload.end(), rx.begin() + VELP_V1_HDR_LEN);
        Reply r = decode(velpHandle(rx.data(), VELP_V1_HDR_LEN + payload.size(), kStationA, tx.data()), 1);
        if (r.size > 0) {
            EXPECT_EQ(tx[8], 0xAB);
            EXPECT_EQ(tx[9], 0xCD);
        }
        return r;
    }

    Reply v2(int sub, const std::vector<unsigned char> &payload = {}, uint32_t src = kStationA, int type = 3,
             bool spoil = false) {
        // The request is built in plain form, with the type at byte 1 and the command at byte 10,
        // then sealed into rx; spoil flips one digest bit after sealing.
        std::vector<unsigned char> pkt(VELP_BUF_LEN + 64);
        pkt[0] = 2;
        pkt[1] = static_cast<unsigned char>(type);
        pkt[2] = 1;
        pkt[10] = static_cast<unsigned char>(sub);
        velpPut32(&pkt[4], static_cast<uint32_t>(payload.size()));
        std::copy(payload.begin(), payload.end(), pkt.begin() + VELP_V2_HDR_LEN);
        std::fill(rx.begin(), rx.end(), 0);
        const int n = velpSeal(pkt.data(), pkt.size(), rx.data(), rx.size(), key);
        EXPECT_GT(n, 0);
        if (spoil) rx[VELP_DIGEST_OFF + 3] ^= 1;
        return decode(velpHandle(rx.data(), static_cast<size_t>(n), src, tx.data()), 2);
    }
};

// Big-endian 4-byte value, the form in which the commands carry numbers.
std::vector<unsigned char> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
std::vector<unsigned char> text(const std::string &s) { return {s.begin(), s.end()}; }
// A band byte followed by the value: bandValue(1, 149) gives 1, 0, 0, 0, 149.
std::vector<unsigned char> bandValue(int band, uint32_t v) {
    auto b = be32(v);
    b.insert(b.begin(), static_cast<unsigned char>(band));
    return b;
}

TEST_F(Velp, IdentityReadsInBothVersions) {
    // Each read is checked in both versions; in version 2, value() also checks the zero padding,
    // such as the 33-byte firmware ID padded to 40.
    for (int version : {1, 2}) {
        auto run = [&](int code) { return version == 1 ? v1(code) : v2(code); };
        Reply r = run(CMD_GET_HW_VER);
        EXPECT_EQ(r.code, 2);
        EXPECT_STREQ(reinterpret_cast<char *>(r.value(64).data()), "OAP320 v1.0");
        r = run(CMD_GET_FW_VER);
        EXPECT_STREQ(reinterpret_cast<char *>(r.value(64).data()), "1.2.3 Build 20210319 Rel. 45678");
        r = run(CMD_GET_MAC);
        EXPECT_EQ(r.value(6), (std::vector<unsigned char>{0x00, 0xA0, 0xC9, 0x32, 0x00, 0x01}));
        r = run(CMD_GET_FwID);
        auto fwid = r.value(33);
        // The firmware ID is 32 characters followed by a terminating zero.
        EXPECT_EQ(std::string(fwid.begin(), fwid.end() - 1), "4F58A3200100000000000000000001A0");
        EXPECT_EQ(fwid[32], 0);
        r = run(CMD_GET_DSNCODE);
        EXPECT_EQ(r.value(17), text("OXDSN320000000001"));
        r = run(CMD_GET_DEVICE_ID2);
        auto id = r.value(41);
        EXPECT_EQ(std::string(id.begin(), id.end() - 1), std::string(40, 'F'));
    }
    // Erased flash reads as 40 '0' characters; a missing record fails.
    f.factory[3].assign(40, 0xFF);
    Reply r = v1(CMD_GET_DEVICE_ID);
    EXPECT_EQ(std::string(r.payload.begin(), r.payload.begin() + 40), std::string(40, '0'));
    // Without record 4 the backend's read fails, so the reply carries the failure status and no
    // payload.
    f.factory.erase(4);
    r = v1(CMD_GET_HwID);
    EXPECT_EQ(r.info, VELP_INFO_FAIL);
    EXPECT_TRUE(r.payload.empty());
}

TEST_F(Velp, WritesNeedTheProductAndMacIsWrittenOnce) {
    // Without the product confirmed nothing is written.
    EXPECT_EQ(v1(CMD_CONFIG_DEVICE_ID, text(std::string(40, '1'))).info, VELP_INFO_FAIL);
    EXPECT_EQ(v1(CMD_CONFIG_DSNCODE, text("OXDSN32000000002C")).info, VELP_INFO_FAIL);
    EXPECT_EQ(f.writes, 0);
    // A product ID other than the backend's 0x03200001 is refused with a zero value; the matching
    // one confirms the product and is echoed back.
    Reply r = v1(CMD_GET_PRODUCT_ID, be32(0x0BADF00D));
    EXPECT_EQ(r.info, VELP_INFO_FAIL);
    EXPECT_EQ(r.payload, be32(0));
    r = v1(CMD_GET_PRODUCT_ID, be32(0x03200001));
    EXPECT_EQ(r.info, VELP_INFO_OK);
    EXPECT_EQ(r.payload, be32(0x03200001));

    EXPECT_EQ(v1(CMD_CONFIG_DEVICE_ID, text(std::string(40, '1'))).info, VELP_INFO_OK);
    EXPECT_EQ(f.factory[3], text(std::string(40, '1')));
    // The DSN's last character is the machine type.
    EXPECT_EQ(v1(CMD_CONFIG_DSNCODE, text("OXDSN32000000002X")).info, VELP_INFO_FAIL);
    EXPECT_EQ(v1(CMD_CONFIG_DSNCODE, text("OXDSN32000000002C")).info, VELP_INFO_OK);
    EXPECT_EQ(f.factory[7], text("OXDSN32000000002C"));

    // 12 bytes are sent; only the first 6 reach record 1.
    auto mac = std::vector<unsigned char>{0x00, 0xA0, 0xC9, 0x32, 0x00, 0x02, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(v2(CMD_CONFIG_MAC, mac).info, VELP_INFO_OK);
    EXPECT_EQ(f.factory[1], (std::vector<unsigned char>{0x00, 0xA0, 0xC9, 0x32, 0x00, 0x02}));
    // The defaults around the new address, saved and loaded.
    EXPECT_EQ(f.macDefaults, 1);
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(f.loads, 1);
    // A second MAC request after the write reports the MAC as already written.
    EXPECT_EQ(v1(CMD_CONFIG_MAC, mac).info, VELP_INFO_MAC_WRITTEN);
    // A wrong product ID takes the confirmation back.
    v1(CMD_GET_PRODUCT_ID, be32(1));
    const int writes = f.writes;
    EXPECT_EQ(v1(CMD_CONFIG_DEVICE_ID, text(std::string(40, '2'))).info, VELP_INFO_FAIL);
    EXPECT_EQ(f.writes, writes);
}

TEST_F(Velp, Version1MacRequestMarksTheMacWrittenWhateverItsOutcome) {
    // Refused before the product is confirmed; afterwards a version 1 request reports the MAC as
    // written, yet nothing reaches the factory records.
    EXPECT_EQ(v1(CMD_CONFIG_MAC, std::vector<unsigned char>(12, 1)).info, VELP_INFO_FAIL);
    v1(CMD_GET_PRODUCT_ID, be32(0x03200001));
    EXPECT_EQ(v1(CMD_CONFIG_MAC, std::vector<unsigned char>(12, 1)).info, VELP_INFO_MAC_WRITTEN);
    EXPECT_EQ(f.writes, 0);
}

TEST_F(Velp, ChannelAndWidthChecks) {
    struct Case {
        int code;
        std::vector<unsigned char> payload;
        int info;
    } cases[] = {
        {CMD_SET_CHANNEL, bandValue(0, 14), VELP_INFO_FAIL},
        {CMD_SET_CHANNEL, bandValue(1, 30), VELP_INFO_FAIL},
        {CMD_SET_CHANNEL, bandValue(2, 6), VELP_INFO_FAIL},
        {CMD_SET_BANDWIDTH, bandValue(0, 80), VELP_INFO_FAIL},
        {CMD_SET_BANDWIDTH, bandValue(1, 60), VELP_INFO_FAIL},
        {CMD_SET_CHANNEL, bandValue(0, 11), VELP_INFO_OK},
        {CMD_SET_CHANNEL, bandValue(1, 149), VELP_INFO_OK},
        {CMD_SET_BANDWIDTH, bandValue(1, 80), VELP_INFO_OK},
        {CMD_SET_BANDWIDTH, bandValue(0, 0), VELP_INFO_OK},
    };
    // Band 0 refuses channel 14 and width 80, band 1 refuses channel 30 and width 60, and band 2
    // is refused outright.
    for (const Case &c : cases) EXPECT_EQ(v1(c.code, c.payload).info, c.info) << c.code << " band " << int(c.payload[0]);
    // Widths are stored as backend codes, not MHz: 80 became 3 on band 1 and 0 became 2 on band 0,
    // and reads turn them back into 80 and 0.
    EXPECT_EQ(f.channel[0], 11);
    EXPECT_EQ(f.channel[1], 149);
    EXPECT_EQ(f.width[1], 3);
    EXPECT_EQ(f.width[0], 2);
    EXPECT_EQ(v1(CMD_GET_CHANNEL, {1}).payload, be32(149));
    EXPECT_EQ(v1(CMD_GET_BANDWIDTH, {1}).payload, be32(80));
    EXPECT_EQ(v2(CMD_GET_BANDWIDTH, {0}).value(4), be32(0));
    f.width[0] = 3;  // 80 MHz is no 2.4 GHz width
    // A width code the band does not allow makes the read fail with no payload.
    Reply r = v1(CMD_GET_BANDWIDTH, {0});
    EXPECT_EQ(r.info, VELP_INFO_FAIL);
    EXPECT_TRUE(r.payload.empty());
}

TEST_F(Velp, ServiceCommandsAndUnknownCodes) {
    // Query: command 4, code 1 while active.
    Reply r = v1(CMD_QUERY_SERVICE);
    EXPECT_EQ(r.type, 4);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.info, 0);
    r = v2(CMD_QUERY_SERVICE);
    EXPECT_EQ(r.subtype, 4);
    EXPECT_EQ(r.code, 1);
    // Unknown codes: no reply in version 1, status 3 in version 2; system is version 2 only.
    EXPECT_EQ(v1(200).size, 0u);
    EXPECT_EQ(v1(CMD_SYSTEM, text("save")).size, 0u);
    EXPECT_EQ(v2(200).info, VELP_INFO_UNKNOWN_CMD);
    // Unknown version: 12 bytes, all zero but the status.
    std::fill(rx.begin(), rx.end(), 0xEE);
    rx[0] = 5;
    EXPECT_EQ(velpHandle(rx.data(), 20, kStationA, tx.data()), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tx[i], i == 3 ? VELP_INFO_BAD_VERSION : 0) << i;

    // Reset loads the configuration without rebooting; the version 2 system reset reboots.
    EXPECT_EQ(v1(CMD_RESET).info, 0);
    EXPECT_EQ(f.loads, 1);
    EXPECT_EQ(f.reboots, 0);
    EXPECT_EQ(v2(CMD_SYSTEM, text("save")).info, VELP_INFO_SAVED);
    EXPECT_EQ(v2(CMD_SYSTEM, text("reset")).info, 0);
    EXPECT_EQ(f.reboots, 1);
    // An unknown system word and a 25-character one are refused and cause no reboot.
    EXPECT_EQ(v2(CMD_SYSTEM, text("halt")).info, VELP_INFO_FAIL);
    EXPECT_EQ(v2(CMD_SYSTEM, text(std::string(25, 'r'))).info, VELP_INFO_FAIL);
    EXPECT_EQ(f.reboots, 1);

    // Only the exact text startQcmbrApp runs a command, VELP_QCMBR_CMD.
    EXPECT_EQ(v1(CMD_START_APP, text("startQcmbrApp")).info, 0);
    EXPECT_EQ(v1(CMD_START_APP, text("startSomething")).info, VELP_INFO_FAIL);
    EXPECT_EQ(f.commands, std::vector<std::string>{VELP_QCMBR_CMD});
    // The erase needs the exact text eraseWlanCalData and a finished start-up; of the three
    // requests, only the last erases.
    EXPECT_EQ(v1(CMD_ERASE_CAL_DATA, text("eraseWlanCalDat")).info, VELP_INFO_FAIL);
    f.startupDone = false;
    EXPECT_EQ(v1(CMD_ERASE_CAL_DATA, text("eraseWlanCalData")).info, VELP_INFO_FAIL);
    f.startupDone = true;
    EXPECT_EQ(v1(CMD_ERASE_CAL_DATA, text("eraseWlanCalData")).info, 0);
    EXPECT_EQ(f.erases, 1);
}

TEST_F(Velp, Version2DigestAndClientLock) {
    // A spoiled digest: sealed status 9, no payload, nothing done.
    Reply r = v2(CMD_GET_MAC, {}, kStationA, 3, true);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.info, VELP_INFO_DECODE);
    EXPECT_TRUE(r.payload.empty());
    // The lock is A's now; B is refused until 60 seconds after A's last request.
    EXPECT_STREQ(velpClientLock(), "192.168.0.10");
    EXPECT_EQ(v2(CMD_GET_MAC, {}, kStationB).info, VELP_INFO_BUSY);
    // After 59 s, A's heartbeat renews the lock without a reply; 59 s later B is still busy; one
    // more second, 60 after the heartbeat, lets B in and the lock moves to it.
    f.clock += 59;
    velpServiceTick();
    EXPECT_EQ(v2(0, {}, kStationA, VELP_V2_HEARTBEAT).size, 0u);  // keeps the lock, no reply
    f.clock += 59;
    velpServiceTick();
    EXPECT_EQ(v2(CMD_GET_MAC, {}, kStationB).info, VELP_INFO_BUSY);
    f.clock += 1;
    velpServiceTick();
    EXPECT_EQ(v2(CMD_GET_MAC, {}, kStationB).info, 0);
    EXPECT_STREQ(velpClientLock(), "192.168.0.11");
}

TEST_F(Velp, HostileDatagramsAreBounded) {
    // A version 1 query answered while inactive keeps the request's length:
    // the reply is cut to the buffer.
    velpServiceInit(&kBackend, nullptr, nullptr);
    std::fill(rx.begin(), rx.end(), 0);
    rx[0] = 1;
    rx[1] = CMD_QUERY_SERVICE;
    velpPut32(&rx[4], 0xFFFFFFFF);
    EXPECT_EQ(velpHandle(rx.data(), 12, kStationA, tx.data()), size_t{VELP_BUF_LEN});
    EXPECT_EQ(tx[3], VELP_INFO_FAIL);
    // Active again for the version 2 cases.
    velpServiceActivate();
    // Version 2: truncated header, a length beyond the datagram, a length that
    // is no whole number of blocks: all sealed status 9.
    struct Case {
        size_t len;
        uint32_t claimed;
    } cases[] = {{10, 0}, {28, 8}, {36, 16}, {33, 5}};
    // Each case gives a datagram length and a claimed payload length (5 is not a multiple of 8);
    // each must get a sealed reply that opens and carries the decode status.
    for (const Case &c : cases) {
        std::fill(rx.begin(), rx.end(), 0);
        rx[0] = 2;
        rx[1] = 3;
        velpPut32(&rx[4], c.claimed);
        const size_t n = velpHandle(rx.data(), c.len, kStationA, tx.data());
        Reply r = decode(n, 2);
        EXPECT_TRUE(r.opened) << c.len;
        EXPECT_EQ(r.info, VELP_INFO_DECODE) << c.len;
    }
    // Credentials decide the key: a station with other ones is not understood.
    unsigned char other[8];
    // Different credentials give a different 8-byte key.
    velpMakeKey("someone", "else", other);
    EXPECT_NE(std::memcmp(other, key, 8), 0);
}

TEST(VelpProto, SealPadsToBlocksAndOpens) {
    unsigned char key[8];
    velpMakeKey(HUB_VELP_USER, HUB_VELP_PASSWORD, key);
    // Payload lengths 0, 1, 8, 9 and 100 pad to 0, 8, 8, 16 and 104 bytes after the header.
    for (uint32_t n : {0u, 1u, 8u, 9u, 100u}) {
        std::vector<unsigned char> pkt(VELP_V2_HDR_LEN + 128, 0xAA), out(512), back(512);
        pkt[0] = 2;
        velpPut32(&pkt[4], n);
        const int len = velpSeal(pkt.data(), pkt.size(), out.data(), out.size(), key);
        EXPECT_EQ(len, static_cast<int>(VELP_V2_HDR_LEN + ((n + 7) / 8) * 8)) << n;
        ASSERT_EQ(velpOpen(out.data(), static_cast<size_t>(len), back.data(), back.size(), key), 0) << n;
        // Payload bytes come back as sent, and the padding as zeros.
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(back[VELP_V2_HDR_LEN + i], 0xAA);
        for (uint32_t i = n; i < (n + 7) / 8 * 8; ++i) EXPECT_EQ(back[VELP_V2_HDR_LEN + i], 0);
        // Flipping the sealed datagram's last byte must make opening fail; for n = 0 this is not
        // checked.
        out[len - 1] ^= 1;
        if (n > 0) {
            EXPECT_NE(velpOpen(out.data(), static_cast<size_t>(len), back.data(), back.size(), key), 0);
        }
    }
}

}  // namespace
