// Discovery frames: checksum, validity, TLV walk, node table life cycle and
// the domain node report.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "beacon.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v big-endian at at and at+1. It never grows b, so the vector must already hold both
// bytes.
void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// A frame of the given TLVs with a correct checksum.
Bytes frame(int type, const std::vector<std::pair<uint16_t, std::string>> &tlvs) {
    // The header starts as LB_HDR_LEN zero bytes. The checksum field at 8 and 9 is therefore still
    // zero when the sum is first taken.
    Bytes f(LB_HDR_LEN, 0);
    f[0] = 1;
    f[1] = uint8_t(type);
    // Byte 2 is the header length, and bytes 4 to 7 are the fixed bytes that the "magic" case of
    // InvalidFramesAreRefused alters.
    f[2] = LB_HDR_LEN;
    f[4] = 0xE1, f[5] = 0x2B, f[6] = 0x83, f[7] = 0xC7;
    // Each TLV is a big-endian 2-byte type, a big-endian 2-byte length, then the value bytes with
    // no padding.
    for (auto &[t, v] : tlvs) {
        f.push_back(uint8_t(t >> 8)), f.push_back(uint8_t(t));
        f.push_back(uint8_t(v.size() >> 8)), f.push_back(uint8_t(v.size()));
        f.insert(f.end(), v.begin(), v.end());
    }
    // The payload length counts only the TLV bytes. It has to be set before the checksum because
    // the checksum covers it.
    put16(f, 10, uint16_t(f.size() - LB_HDR_LEN));
    // Storing the complement of the sum makes lbSum over the finished frame give 0xFFFF, which the
    // odd-length test relies on.
    put16(f, 8, uint16_t(~lbSum(f.data(), f.size())));
    return f;
}

// Zeroes the checksum field first, because the stale checksum would otherwise be summed into its
// own replacement.
void reseal(Bytes &f) {
    put16(f, 8, 0);
    put16(f, 8, uint16_t(~lbSum(f.data(), f.size())));
}

LbNode self() {
    LbNode n{};
    std::strcpy(n.model, "OAP320");
    std::strcpy(n.hwver, "1.0");
    std::strcpy(n.mac, "00-A0-C9-32-00-01");
    std::strcpy(n.addrText, "192.168.0.254");
    std::strcpy(n.domain, "ap.orvanix.local");
    std::strcpy(n.desc, "OAP320 1.0");
    n.status = 1;
    return n;
}

// Port 40000 is the sender port that lbTableAdvert receives. countProbe expects LB_PORT on the
// stored node.
sockaddr_in from(const char *a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(40000);
    inet_pton(AF_INET, a, &s.sin_addr);
    return s;
}

TEST(DiscoveryFrame, ChecksumTakesAnOddLastByteAsLowOrder) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The last byte 'c' counts as the low-order byte 0x0063, giving 0x6162 + 0x0063 = 0x61C5.
    EXPECT_EQ(lbSum(abc, 3), 0x6162 + 0x0063);
    const uint8_t carry[] = {0xFF, 0xFF, 0x00, 0x02};
    // 0xFFFF + 0x0002 = 0x10001, and folding the carry gives 0x0001 + 0x0001 = 0x0002.
    EXPECT_EQ(lbSum(carry, 4), 0x0002);  // 0x10001 folded
    // A frame of odd length checks out, and fails when its last byte is
    // counted as the high-order byte instead.
    Bytes f = frame(1, {{LB_TLV_MAC, "00-A0-C9-32-00-02"}, {LB_TLV_MODEL, "abcd"}});
    // The payload is (4+17) + (4+4) = 29 bytes, so the odd-last-byte rule is exercised on a real
    // frame.
    ASSERT_EQ(f.size() % 2, 1u);
    LbParsed p;
    EXPECT_EQ(lbParse(f.data(), f.size(), &p), 0);
    Bytes zeroBefore = f;
    // A zero inserted before the last byte makes that byte the low-order half of a full word,
    // which is how lbSum already counted it, so the sum stays 0xFFFF.
    zeroBefore.insert(zeroBefore.end() - 1, 0);
    EXPECT_EQ(lbSum(zeroBefore.data(), zeroBefore.size()), 0xFFFF);
    Bytes zeroAfter = f;
    // An appended zero shifts the old last byte into the high-order half, so the sum must change.
    zeroAfter.push_back(0);
    EXPECT_NE(lbSum(zeroAfter.data(), zeroAfter.size()), 0xFFFF);
}

TEST(DiscoveryFrame, AdvertisementRoundTripInOrder) {
    const LbNode s = self();
    uint8_t buf[LB_HDR_LEN + LB_PAYLOAD_MAX];
    const size_t n = lbBuildAdvert(&s, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    // TLV order: 6, 11, 7, 5, 8, 9, 10, 12.
    std::vector<int> order;
    // The loop reads each TLV's type from pos, then advances by the 4-byte TLV header plus the
    // length stored at pos+2. The pos+4 <= n guard stops before a partial TLV header.
    for (size_t pos = LB_HDR_LEN; pos + 4 <= n;) {
        order.push_back(buf[pos] << 8 | buf[pos + 1]);
        pos += 4 + (buf[pos + 2] << 8 | buf[pos + 3]);
    }
    EXPECT_EQ(order, (std::vector<int>{6, 11, 7, 5, 8, 9, 10, 12}));
    LbParsed p;
    ASSERT_EQ(lbParse(buf, n, &p), 0);
    EXPECT_EQ(p.type, LB_TYPE_ADVERT);
    EXPECT_STREQ(p.macs[0], s.mac);
    EXPECT_STREQ(p.model, "OAP320");
    EXPECT_STREQ(p.hwver, "1.0");
    EXPECT_STREQ(p.addrText, "192.168.0.254");
    EXPECT_STREQ(p.domain, "ap.orvanix.local");
    EXPECT_STREQ(p.desc, "OAP320 1.0");
    // The discovery frame: one TLV 5 of 17 zero bytes, payload 21.
    const size_t d = lbBuildDiscovery(buf, sizeof buf);
    // A 4-byte TLV header plus a 17-byte MAC value gives a payload of 21 bytes.
    EXPECT_EQ(d, size_t{LB_HDR_LEN + 21});
    ASSERT_EQ(lbParse(buf, d, &p), 0);
    EXPECT_TRUE(lbDiscoveryAddressesMe(&p, s.mac));
}

TEST(DiscoveryFrame, InvalidFramesAreRefused) {
    const Bytes good = frame(1, {{LB_TLV_MAC, "00-A0-C9-32-00-02"}});
    // at is the byte to overwrite. reseal recomputes the checksum, so that only the altered field
    // can cause the refusal.
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        bool reseal;
    } cases[] = {
        {"version 2", 0, 2, true},      {"type 3", 1, 3, true},         {"header length 12", 2, 12, true},
        {"magic", 7, 0xC6, true},       {"checksum", 8, 0x00, false},   {"payload length past datagram", 11, 0xFF, true},
    };
    for (const Case &c : cases) {
        Bytes f = good;
        f[c.at] = c.value;
        // Writing 0 to byte 8 alone may change nothing if the byte was already 0. XOR-ing byte 9
        // with 0x55 always changes it, so the stored checksum is surely wrong.
        if (c.at == 8) f[9] ^= 0x55;
        if (c.reseal) reseal(f);
        LbParsed p;
        EXPECT_EQ(lbParse(f.data(), f.size(), &p), LB_ERR_INVALID) << c.what;
    }
    // The datagram really is as long as the declared payload and its checksum is right, so only
    // the LB_PAYLOAD_MAX limit can refuse it.
    Bytes big = good;
    put16(big, 10, LB_PAYLOAD_MAX + 1);
    big.resize(LB_HDR_LEN + LB_PAYLOAD_MAX + 1, 0);
    reseal(big);
    LbParsed p;
    EXPECT_EQ(lbParse(big.data(), big.size(), &p), LB_ERR_INVALID);
    // The first call cuts the datagram short of a full header. The second cuts one byte, so the
    // declared payload runs past the datagram.
    EXPECT_EQ(lbParse(good.data(), LB_HDR_LEN - 1, &p), LB_ERR_INVALID);
    EXPECT_EQ(lbParse(good.data(), good.size() - 1, &p), LB_ERR_INVALID);
}

TEST(DiscoveryFrame, TlvWalk) {
    LbParsed p;
    // A flag of length 2 fails with 6; a 33rd MAC with 7.
    Bytes f = frame(1, {{LB_TLV_MAC, "A"}, {LB_TLV_FLAG, std::string(2, '\0')}});
    EXPECT_EQ(lbParse(f.data(), f.size(), &p), LB_ERR_FLAG);
    // 33 MAC TLVs are refused, while the 32 below are accepted with macCount 32, so 32 is the
    // limit.
    std::vector<std::pair<uint16_t, std::string>> macs(33, {LB_TLV_MAC, "00-A0-C9-32-00-09"});
    f = frame(2, macs);
    EXPECT_EQ(lbParse(f.data(), f.size(), &p), LB_ERR_MAC_LIST);
    macs.pop_back();
    f = frame(2, macs);
    EXPECT_EQ(lbParse(f.data(), f.size(), &p), 0);
    EXPECT_EQ(p.macCount, 32);
    // Long values are cut to the field; the last occurrence wins; unknown and
    // empty TLVs are skipped; a TLV running past the payload ends the walk.
    f = frame(1, {{LB_TLV_MAC, "00-A0-C9-32-00-02"},
                  {LB_TLV_MODEL, "first"},
                  {99, ""},
                  {LB_TLV_MODEL, std::string(100, 'm')},
                  {LB_TLV_DOMAIN, std::string(0xFFFF - 200, 'd').substr(0, 1000)},
                  {LB_TLV_HWVER, ""}});
    ASSERT_EQ(lbParse(f.data(), f.size(), &p), 0);
    EXPECT_EQ(std::string(p.model), std::string(32, 'm'));
    EXPECT_EQ(std::string(p.domain), std::string(64, 'd'));
    EXPECT_STREQ(p.hwver, "");
    Bytes cut = frame(1, {{LB_TLV_MAC, "00-A0-C9-32-00-02"}, {LB_TLV_MODEL, "whole"}});
    // The last TLV is type(2), length(2), "whole"(5), so size-7 is the length's high byte. The
    // length becomes 0x4005 = 16389, far past the payload.
    cut[cut.size() - 7] = 0x40;  // the model's length now runs past the payload
    reseal(cut);
    // A truncated TLV ends the walk without an error. The MAC read before it is kept, and the
    // model stays empty.
    ASSERT_EQ(lbParse(cut.data(), cut.size(), &p), 0);
    EXPECT_STREQ(p.macs[0], "00-A0-C9-32-00-02");
    EXPECT_STREQ(p.model, "");
}

TEST(DiscoveryFrame, DiscoveryAddressing) {
    const char *own = "00-A0-C9-32-00-01";
    struct Case {
        std::vector<std::pair<uint16_t, std::string>> tlvs;
        bool answer;
    } cases[] = {
        {{{LB_TLV_MAC, std::string(17, '\0')}}, true},
        {{{LB_TLV_MAC, "00-A0-C9-32-00-09"}, {LB_TLV_MAC, own}}, true},
        {{{LB_TLV_MAC, "00-A0-C9-32-00-09"}}, false},
        {{{LB_TLV_MAC, "00-a0-c9-32-00-01"}}, false},
        {{{LB_TLV_MODEL, "no mac"}}, false},
    };
    for (const Case &c : cases) {
        Bytes f = frame(2, c.tlvs);
        LbParsed p;
        ASSERT_EQ(lbParse(f.data(), f.size(), &p), 0);
        // The first TLV's value is printed on failure, and the all-zero value prints as nothing.
        EXPECT_EQ(lbDiscoveryAddressesMe(&p, own) != 0, c.answer) << c.tlvs[0].second;
    }
}

// Counts callback calls across ticks. countProbe is passed a null context, so the count lives in a
// global.
int gProbes;
void countProbe(const LbNode *n, void *) {
    ++gProbes;
    EXPECT_EQ(ntohs(n->addr.sin_port), LB_PORT);
}

TEST(DiscoveryTable, ProbedAtFiveDroppedAtZeroAndFullTable) {
    LbTable t;
    lbTableInit(&t);
    LbParsed p;
    Bytes f = frame(1, {{LB_TLV_MAC, "00-A0-C9-32-00-02"}, {LB_TLV_IP, "192.168.0.2"}});
    ASSERT_EQ(lbParse(f.data(), f.size(), &p), 0);
    sockaddr_in a = from("192.168.0.2");
    ASSERT_EQ(lbTableAdvert(&t, &p, &a), 0);
    // A new node starts its countdown at LB_NODE_TICKS.
    EXPECT_EQ(t.nodes[0].countdown, LB_NODE_TICKS);
    // A later advertisement from elsewhere keeps the stored address.
    sockaddr_in b = from("192.168.0.99");
    ASSERT_EQ(lbTableAdvert(&t, &p, &b), 0);
    EXPECT_EQ(t.nodes[0].addr.sin_addr.s_addr, a.sin_addr.s_addr);
    gProbes = 0;
    // No probe fires during the first LB_NODE_TICKS − LB_PROBE_AT ticks, and the next tick fires
    // exactly one. The further ticks then drop the node without a second probe.
    for (int i = 0; i < LB_NODE_TICKS - LB_PROBE_AT; ++i) lbTableTick(&t, countProbe, nullptr);
    EXPECT_EQ(gProbes, 0);
    lbTableTick(&t, countProbe, nullptr);  // the probe, 20 ticks after the advertisement
    EXPECT_EQ(gProbes, 1);
    for (int i = 0; i < LB_PROBE_AT - 1; ++i) lbTableTick(&t, countProbe, nullptr);
    EXPECT_EQ(t.nodes[0].status, 0);  // dropped 25 ticks after it
    EXPECT_EQ(gProbes, 1);

    // After the drop, LB_NODE_MAX new MACs are all accepted, so the dropped slot is free again.
    // One more MAC finds the table full and gets -1.
    for (int i = 0; i < LB_NODE_MAX; ++i) {
        const std::string mac = "00-A0-C9-32-01-" + std::to_string(10 + i);
        f = frame(1, {{LB_TLV_MAC, mac}});
        ASSERT_EQ(lbParse(f.data(), f.size(), &p), 0);
        EXPECT_EQ(lbTableAdvert(&t, &p, &a), 0);
    }
    f = frame(1, {{LB_TLV_MAC, "00-A0-C9-32-02-00"}});
    ASSERT_EQ(lbParse(f.data(), f.size(), &p), 0);
    EXPECT_EQ(lbTableAdvert(&t, &p, &a), -1);
}

TEST(DiscoveryTable, ReportHoldsSeventeenEntries) {
    LbTable t;
    lbTableInit(&t);
    LbParsed p;
    Bytes f = frame(1, {{LB_TLV_MAC, "00-A0-C9-32-00-02"},
                        {LB_TLV_IP, "192.168.0.2"},
                        {LB_TLV_DESC, std::string(40, 'x')},
                        {LB_TLV_DOMAIN, "dom"}});
    ASSERT_EQ(lbParse(f.data(), f.size(), &p), 0);
    sockaddr_in a = from("192.168.0.2");
    lbTableAdvert(&t, &p, &a);
    f = frame(1, {{LB_TLV_MAC, "00-A0-C9-32-00-03"}, {LB_TLV_IP, "10.0.0.3"}});
    ASSERT_EQ(lbParse(f.data(), f.size(), &p), 0);
    lbTableAdvert(&t, &p, &a);
    const LbNode s = self();
    // Filling the report with 0xEE shows which bytes the builder writes. The final loop needs
    // bytes 38, 57 and 138 zeroed in every entry, free ones included.
    std::vector<uint8_t> r(LB_REPORT_LEN, 0xEE);
    lbBuildReport(&t, &s, inet_addr("192.168.0.254"), inet_addr("255.255.255.0"), r.data());
    // memcpy reads the fields in host byte order, so the values are checked in the native order
    // the report holds them.
    auto u32 = [&](int e, int off) {
        uint32_t v;
        std::memcpy(&v, &r[e * LB_REPORT_ENTRY_LEN + off], 4);
        return v;
    };
    auto u16 = [&](int e, int off) {
        uint16_t v;
        std::memcpy(&v, &r[e * LB_REPORT_ENTRY_LEN + off], 2);
        return v;
    };
    auto str = [&](int e, int off) { return std::string(reinterpret_cast<char *>(&r[e * LB_REPORT_ENTRY_LEN + off])); };
    EXPECT_EQ(u32(0, LB_REP_SUBNET), 1u);
    EXPECT_EQ(u16(0, LB_REP_STATUS), 1u);
    // The 40-byte description is cut to 32.
    EXPECT_EQ(str(0, LB_REP_DESC), std::string(32, 'x'));
    EXPECT_EQ(str(0, LB_REP_MAC), "00-A0-C9-32-00-02");
    EXPECT_EQ(str(0, LB_REP_ADDR), "192.168.0.2");
    EXPECT_EQ(str(0, LB_REP_DOMAIN), "dom");
    EXPECT_EQ(u32(1, LB_REP_SUBNET), 2u);  // another subnet
    EXPECT_EQ(u32(2, LB_REP_SUBNET), 2u);  // free: 0.0.0.0
    EXPECT_EQ(u16(2, LB_REP_STATUS), 0u);
    EXPECT_EQ(str(2, LB_REP_MAC), "");
    // The last entry, index 16, describes the device itself from self().
    EXPECT_EQ(u32(16, LB_REP_SUBNET), 1u);
    EXPECT_EQ(u16(16, LB_REP_STATUS), 1u);
    EXPECT_EQ(str(16, LB_REP_MAC), "00-A0-C9-32-00-01");
    EXPECT_EQ(str(16, LB_REP_DESC), "OAP320 1.0");
    for (int e = 0; e < LB_REPORT_ENTRIES; ++e) {
        EXPECT_EQ(r[e * LB_REPORT_ENTRY_LEN + 38], 0);
        EXPECT_EQ(r[e * LB_REPORT_ENTRY_LEN + 57], 0);
        EXPECT_EQ(u16(e, 138), 0u);
    }
}

}  // namespace
