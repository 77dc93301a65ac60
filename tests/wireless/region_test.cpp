// Region files and channel plan: parsing, conversions per region, the mode,
// width and channel lists and the slot-7 operations.
#include <cstring>

#include "addrconv.h"

#include "wl_fixture.h"

using namespace wltest;

namespace {

// Fills the record with 0xA5 bytes before parsing, so any field the parser does not write shows up
// as garbage rather than as a convenient zero. The checks that follow therefore only pass for
// values the parser really stored.
RegionInfo parse(const std::string &text, uint16_t code) {
    RegionInfo r;
    std::memset(&r, 0xA5, sizeof r);
    regionParseText(text.data(), text.size(), code, &r);
    return r;
}

// Reads only the first channelNum entries. It relies on the parser having set channelNum, because
// the 0xA5 fill would otherwise give a nonsense count.
std::vector<int> channelsOf(const RegionInfo &r) {
    std::vector<int> v;
    for (int i = 0; i < r.channelNum; ++i) v.push_back(r.channels[i].channel);
    return v;
}

struct OpResult {
    int rc;
    std::vector<unsigned char> out;
};

// Builds a zeroed message and points pInData at the caller's buffer; the const_cast is needed only
// because the field is non-const. When the operation hands back pOutData, the outSize bytes are
// copied first and then released through the message's own pfnFree. With no output, out stays
// empty.
OpResult callOp(int (*op)(UCM_MSG_INFO *), const void *in, int size) {
    UCM_MSG_INFO m{};
    m.pInData = const_cast<void *>(in);
    m.inSize = size;
    OpResult r{op(&m), {}};
    if (m.pOutData != nullptr) {
        auto *p = static_cast<unsigned char *>(m.pOutData);
        r.out.assign(p, p + m.outSize);
        m.pfnFree(m.pOutData);
    }
    return r;
}

// Requires the reply to be exactly sizeof T. It copies only min(sizeof T, size) bytes, so a short
// reply leaves the rest of the value zero instead of reading past the buffer.
template <typename T>
T as(const OpResult &r) {
    T v{};
    EXPECT_EQ(r.out.size(), sizeof v);
    std::memcpy(&v, r.out.data(), std::min(sizeof v, r.out.size()));
    return v;
}

}  // namespace

// Each case selects the section whose header code, after the first colon, equals the requested
// code. regionCode must equal the requested code even when no section matches, as in the "absent
// region" and "empty file" cases.
TEST(RegionParse, Sections) {
    struct Case {
        const char *what;
        std::string text;
        uint16_t code;
        std::vector<int> channels;
    } cases[] = {
        {"middle section", "A:1 1,2412,10000,0,0,20,0 B:2 6,2437,10000,0,0,20,0 7,2442,10000,0,0,20,0 C:3 "
                           "11,2462,10000,0,0,20,0",
         2, {6, 7}},
        {"last section to end of file", "A:1 1,2412,1,0,0,1,0 B:2\n\t3,2422,1,0,0,1,0\n", 2, {3}},
        {"absent region", "A:1 1,2412,1,0,0,1,0", 9, {}},
        {"header right after the wanted one is skipped", "A:1 X:5 1,2412,1,0,0,1,0 B:2 2,2417,1,0,0,1,0", 1, {1}},
        {"code after the first colon only", "X:7:1 1,2412,1,0,0,1,0 Y:1 2,2417,1,0,0,1,0", 1, {2}},
        {"malformed tokens are skipped", "A:1 1,2412 2,2417,zz,0,0,1,0 3,2422,1,0,0,1,0,9 4,2427,1,0,0,1,0", 1, {4}},
        {"empty file", "", 1, {}},
    };
    // Every case gets a fresh parse, because parse() starts from the 0xA5 fill each time.
    for (const auto &c : cases) {
        const RegionInfo r = parse(c.text, c.code);
        EXPECT_EQ(r.regionCode, c.code) << c.what;
        EXPECT_EQ(channelsOf(r), c.channels) << c.what;
    }
    // The third and fourth fields are read as hex ("830100" becomes 0x830100, "1a" becomes 0x1a),
    // while the others are decimal and may be negative (-7). A byte comparison makes every field
    // count.
    const RegionInfo r = parse("US:841 149,5745,830100,1a,3,30,-7", 841);
    ASSERT_EQ(r.channelNum, 1);
    const RegionChannel want{149, 5745, 0x830100, 0x1a, 3, 30, -7};
    EXPECT_EQ(std::memcmp(&r.channels[0], &want, sizeof want), 0);
}

// Section A lists channels 1 to 100. Only the first REGION_CHANNEL_MAX are kept, so the last kept
// entry carries channel number REGION_CHANNEL_MAX. Section B after it never reaches the result.
TEST(RegionParse, LongSectionStopsAtCapacity) {
    std::string text = "A:1";
    for (int i = 1; i <= 100; ++i) text += " " + std::to_string(i) + ",2412,10000,0,0,20,0";
    text += " B:2 1,2412,10000,0,0,20,0";
    const RegionInfo r = parse(text, 1);
    EXPECT_EQ(r.channelNum, REGION_CHANNEL_MAX);
    EXPECT_EQ(r.channels[REGION_CHANNEL_MAX - 1].channel, REGION_CHANNEL_MAX);
}

// Channel indexes start at 1. In the fixture's default region, radio 0 has 11 channels, and on
// radio 1 index 5 is channel 100 and index 7 is channel 165.
TEST_F(Wireless, ChannelConversionsPerRegion) {
    struct Case {
        int radio, index, channel, freq;
    } cases[] = {
        {0, 1, 1, 2412}, {0, 11, 11, 2462}, {1, 1, 36, 5180}, {1, 5, 100, 5500}, {1, 7, 165, 5825},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(swGetChannelByChannelIndex(c.index, c.radio), c.channel);
        EXPECT_EQ(swGetFreqByChanIndex(c.index, c.radio), c.freq);
        EXPECT_EQ(swGetChanIndexByChannel(c.channel, c.radio), c.index);
    }
    // Index 0 stands for automatic. It maps to channel 0 and to frequency -1, and channel 0 maps
    // back to index 0.
    EXPECT_EQ(swGetChannelByChannelIndex(0, 0), 0);
    EXPECT_EQ(swGetChanIndexByChannel(0, 1), 0);
    // Index 12 on an 11-channel list is refused. The log reports the zero-based index 11 together
    // with channelNum 11.
    const std::string out = testutil::captured([] { EXPECT_EQ(swGetChannelByChannelIndex(12, 0), 0); });
    EXPECT_NE(out.find("Invalid channelIndex 11, radioIdx:0, regionInfo.channelNum:11"), std::string::npos) << out;
    EXPECT_EQ(swGetFreqByChanIndex(0, 0), -1);
    EXPECT_EQ(swGetFreqByChanIndex(12, 0), -1);
    EXPECT_EQ(swGetChanIndexByChannel(14, 0), -1);
    // Radio 5 does not exist, so the lookup fails with -1 rather than reading another radio's
    // list.
    EXPECT_EQ(swGetChanIndexByChannel(36, 5), -1);
    // Another region in use: Japan's channel 14 exists there.
    table_[0].region = 392;
    // After the region code in the table changes, swInitRegionInfo must run again before the
    // conversions see the new list.
    swInitRegionInfo();
    EXPECT_EQ(swGetChanIndexByChannel(14, 0), 2);
    EXPECT_EQ(swGetFreqByChanIndex(2, 0), 2484);
    EXPECT_EQ(mhz2Channel(2484), 14u);
}

// Radio 1's region is emptied first, so the result comes only from the init call. With the region
// file gone, init returns -1 and leaves zero channels, which leaves only automatic index 0.
TEST_F(Wireless, MissingRegionFileLeavesAutomaticOnly) {
    unlink((root_ + "/etc/reg_domain/REG_DOMAIN5").c_str());
    RegionInfo empty{};
    ucSetRegionInfo(&empty, 1);
    EXPECT_EQ(swInitRegionInfo(), -1);
    RegionInfo r;
    ASSERT_EQ(swGetRegionInfo(&r, 1), 0);
    EXPECT_EQ(r.channelNum, 0);
    EXPECT_EQ(swGetChannelByChannelIndex(1, 1), 0);
    EXPECT_EQ(swGetChanIndexByChannel(36, 1), -1);
}

// swGetMode fills REGION_MODE_COUNT entries whose value equals their position. Radio 0 allows the
// first five modes, radio 1 the last four.
TEST_F(Wireless, ModeListPerBand) {
    RegionListEntry m[REGION_MODE_COUNT];
    ASSERT_EQ(swGetMode(0, 841, m), 0);
    const int want2[] = {1, 1, 1, 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < REGION_MODE_COUNT; ++i) {
        EXPECT_EQ(m[i].value, i);
        EXPECT_EQ(m[i].allowed, want2[i]) << i;
    }
    EXPECT_STREQ(m[8].name, "802.11a/n/ac");
    ASSERT_EQ(swGetMode(1, 841, m), 0);
    const int want5[] = {0, 0, 0, 0, 0, 1, 1, 1, 1};
    for (int i = 0; i < REGION_MODE_COUNT; ++i) EXPECT_EQ(m[i].allowed, want5[i]) << i;
}

// The widths follow the region record that the preceding swGetMode call produced. names() packs
// each entry as value*10+allowed, so 21 means value 2 allowed and 30 means value 3 refused. When
// 20/40MHz is allowed, it is listed first.
TEST_F(Wireless, WidthListFromTemporaryRecord) {
    RegionListEntry m[REGION_MODE_COUNT];
    RegionListEntry w[REGION_WIDTH_COUNT];
    auto names = [&] {
        std::vector<std::pair<std::string, int>> v;
        for (auto &e : w) v.emplace_back(e.name, e.value * 10 + e.allowed);
        return v;
    };
    using V = std::vector<std::pair<std::string, int>>;
    ASSERT_EQ(swGetMode(1, 841, m), 0);
    ASSERT_EQ(swGetChWidth(1, 8, w), 0);
    EXPECT_EQ(names(), (V{{"20/40MHz", 21}, {"20MHz", 1}, {"40MHz", 11}, {"80MHz", 31}}));
    ASSERT_EQ(swGetChWidth(1, 5, w), 0);  // a only
    EXPECT_EQ(names(), (V{{"20MHz", 1}, {"40MHz", 10}, {"20/40MHz", 20}, {"80MHz", 30}}));
    ASSERT_EQ(swGetChWidth(1, 7, w), 0);  // a/n: no 80 MHz
    EXPECT_EQ(names(), (V{{"20/40MHz", 21}, {"20MHz", 1}, {"40MHz", 11}, {"80MHz", 30}}));
    // Japan's 5 GHz channels have 0x800000 without 0x100: no 80 MHz.
    ASSERT_EQ(swGetMode(1, 392, m), 0);
    ASSERT_EQ(swGetChWidth(1, 8, w), 0);
    EXPECT_EQ(names(), (V{{"20MHz", 1}, {"40MHz", 10}, {"20/40MHz", 20}, {"80MHz", 30}}));
    ASSERT_EQ(swGetMode(0, 841, m), 0);
    ASSERT_EQ(swGetChWidth(0, 3, w), 0);  // b/g
    EXPECT_EQ(names(), (V{{"20MHz", 1}, {"40MHz", 10}, {"20/40MHz", 20}, {"80MHz", 30}}));
    ASSERT_EQ(swGetChWidth(0, 4, w), 0);
    EXPECT_EQ(names(), (V{{"20/40MHz", 21}, {"20MHz", 1}, {"40MHz", 11}, {"80MHz", 30}}));
}

// Entry 0 is always "Auto" and is always allowed; entries 1 to count are the region's channels.
TEST_F(Wireless, ChannelListAllowsByWidthAndBand) {
    RegionListEntry m[REGION_MODE_COUNT];
    ChannelList l;
    auto allowed = [&] {
        std::vector<int> v;
        for (int i = 1; i <= l.count; ++i)
            if (l.entries[i].allowed != 0) v.push_back(l.entries[i].chanIndex);
        return v;
    };
    ASSERT_EQ(swGetMode(1, 841, m), 0);
    ASSERT_EQ(swGetChannel(1, 0, &l), 0);
    EXPECT_EQ(l.count, 7);
    EXPECT_STREQ(l.entries[0].name, "Auto");
    EXPECT_EQ(l.entries[0].allowed, 1);
    EXPECT_EQ(l.entries[0].maxPower, 30);
    EXPECT_EQ(allowed(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_STREQ(l.entries[5].name, "100");
    // Entry 1's name is compared with its trailing space, exactly as swGetChannel writes it.
    EXPECT_STREQ(l.entries[1].name, "36 ");
    EXPECT_EQ(l.entries[6].maxPower, 30);
    // Width 3 allows only indexes 1 to 5. Entry 6 is still counted but has an empty name and is
    // not allowed.
    ASSERT_EQ(swGetChannel(1, 3, &l), 0);
    EXPECT_EQ(allowed(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(l.entries[6].allowed, 0);
    EXPECT_STREQ(l.entries[6].name, "");
    ASSERT_EQ(swGetChannel(1, 2, &l), 0);
    EXPECT_EQ(allowed(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Without band bit 0x8 channel 100 is listed but not allowed.
    std::string noMid = kDualProduct;
    // The replaced text is 24 characters long. The band value changes from decimal 30 to 22, which
    // clears only bit 0x8.
    noMid.replace(noMid.find("RADIO_SPT_FREQ_BAND=1,30"), 24, "RADIO_SPT_FREQ_BAND=1,22");
    ASSERT_EQ(readOxConfigText(noMid.data(), noMid.size()), 0);
    ASSERT_EQ(swGetChannel(1, 0, &l), 0);
    EXPECT_EQ(l.count, 7);
    EXPECT_EQ(allowed(), (std::vector<int>{1, 2, 3, 4, 6, 7}));
    // An absent region: only "Auto".
    ASSERT_EQ(swGetMode(1, 999, m), 0);
    ASSERT_EQ(swGetChannel(1, 0, &l), 0);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.entries[0].allowed, 1);
}

// swGetMode with another region fills only the temporary record. The current record, and the
// conversions based on it, stay on 841 until swSaveTmpRegionInfo copies the temporary record over.
TEST_F(Wireless, BrowsingAnotherRegionLeavesTheCurrentOne) {
    RegionListEntry m[REGION_MODE_COUNT];
    ASSERT_EQ(swGetMode(0, 392, m), 0);
    RegionInfo cur;
    RegionInfo tmp;
    ASSERT_EQ(swGetRegionInfo(&cur, 0), 0);
    ASSERT_EQ(swGetTmpRegionInfo(&tmp, 0), 0);
    EXPECT_EQ(cur.regionCode, 841);
    EXPECT_EQ(tmp.regionCode, 392);
    EXPECT_EQ(swGetChanIndexByChannel(11, 0), 11);
    ASSERT_EQ(swSaveTmpRegionInfo(0), 0);
    ASSERT_EQ(swGetRegionInfo(&cur, 0), 0);
    EXPECT_EQ(cur.regionCode, 392);
}

// Every operation takes an 8-byte RegionOpIn of radio and value. Sizes 4 and 12, and a null
// buffer, are refused with -1 before any output is produced.
TEST_F(Wireless, RegionOperations) {
    const RegionOpIn in{1, 841};
    struct SizeCase {
        int (*op)(UCM_MSG_INFO *);
        size_t outSize;
    } ops[] = {{ucl_opfun_GetMode, 252}, {ucl_opfun_GetChWidth, 112}, {ucl_opfun_GetChannel, 2116},
               {ucl_opfun_Fit_GetChanIndex, 4}};
    for (const auto &o : ops) {
        OpResult r = callOp(o.op, &in, sizeof in);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out.size(), o.outSize);
        EXPECT_EQ(callOp(o.op, &in, 4).rc, -1);
        EXPECT_EQ(callOp(o.op, &in, 12).rc, -1);
        EXPECT_EQ(callOp(o.op, nullptr, 8).rc, -1);
    }
    // The region-code operation needs no input and answers with a two-byte code.
    EXPECT_EQ(as<uint16_t>(callOp(ucl_opfun_GetRegionCode, nullptr, 0)), 841);
    const RegionOpIn ch0{1, 0};
    EXPECT_EQ(as<int32_t>(callOp(ucl_opfun_Fit_GetChanIndex, &ch0, 8)), 0);
    const RegionOpIn ch149{1, 149};
    // On radio 1 in region 841, channel 149 is index 6, channel 0 is automatic index 0, and
    // channel 14 is not listed, giving -1.
    EXPECT_EQ(as<int32_t>(callOp(ucl_opfun_Fit_GetChanIndex, &ch149, 8)), 6);
    const RegionOpIn ch14{1, 14};
    EXPECT_EQ(as<int32_t>(callOp(ucl_opfun_Fit_GetChanIndex, &ch14, 8)), -1);
    // A radio past RADIO_NUM: the list still comes back, empty.
    const RegionOpIn bad{2, 841};
    // Even for a radio that does not exist, the reply has the full mode-list size of 252 bytes,
    // all zero, and the failure only appears in the log.
    const std::string out = testutil::captured([&] {
        OpResult r = callOp(ucl_opfun_GetMode, &bad, 8);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, std::vector<unsigned char>(252, 0));
    });
    EXPECT_NE(out.find("Get Mode Info Failed"), std::string::npos) << out;
}
