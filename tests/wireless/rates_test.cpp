// Rate sets, band steering and the fit AP management settings: the driver
// commands and dat keys each record turns into, the checks that refuse a
// record whole, the stored JSON objects and the operations.
#include <cJSON.h>

#include <cstring>
#include <functional>

#include "apmgmt.h"
#include "bandsteer.h"
#include "rateset.h"
#include "wl_fixture.h"

using namespace wltest;

namespace {

using Strings = std::vector<std::string>;

// Builds one rate set: basic rates fill rates from the front, supported rates fill the last slots,
// and both counts are set. For example, phy({2, 4}, {48, 108}) gives rates[0..1] = 2, 4, puts 48
// and 108 in the last two slots, and sets both counts to 2. Every other slot stays 0.
RateSetPhy phy(std::initializer_list<uint8_t> basic, std::initializer_list<uint8_t> supported, uint8_t mcast = 0) {
    RateSetPhy p{};
    p.nfixedrates = static_cast<uint8_t>(basic.size());
    p.nextendrates = static_cast<uint8_t>(supported.size());
    int i = 0;
    for (uint8_t r : basic) p.rates[i++] = r;
    i = RATESET_LIST_LEN - static_cast<int>(supported.size());
    for (uint8_t r : supported) p.rates[i++] = r;
    p.mcastrate = mcast;
    return p;
}

// The iwpriv commands sent, in order.
Strings iwpriv() { return fakecmd::matching("iwpriv "); }

// Holds the operation's rc and a copy of the output bytes it produced; out is empty when there
// were none.
struct OpResult {
    int rc;
    std::vector<unsigned char> out;
};

// Sends one message to op and copies outSize bytes of any output before freeing them with the
// message's pfnFree.
OpResult callOp(int (*op)(UCM_MSG_INFO *), const void *in, int size) {
    UCM_MSG_INFO m{};
    m.pInData = const_cast<void *>(in);
    m.inSize = size;
    OpResult r{op(&m), {}};
    if (m.pOutData != nullptr) {
        const auto *p = static_cast<const unsigned char *>(m.pOutData);
        r.out.assign(p, p + m.outSize);
        m.pfnFree(m.pOutData);
    }
    return r;
}

// The radio index takes the first four bytes and the record sits at RATESET_IO_CFG_OFFSET. The gap
// between them and the tail keep 0xEE.
std::vector<unsigned char> setRequest(int32_t radio, const RateSetCfg &c) {
    std::vector<unsigned char> in(RATESET_IO_LEN, 0xEE);  // the unused bytes are ignored
    std::memcpy(in.data(), &radio, sizeof radio);
    std::memcpy(in.data() + RATESET_IO_CFG_OFFSET, &c, sizeof c);
    return in;
}

// The result is the int32 at byte 4. The value -100 marks an output shorter than 8 bytes, so a
// missing result cannot be mistaken for 0 or -1.
int32_t resultOf(const OpResult &r) {
    int32_t v = -100;
    if (r.out.size() >= 8) std::memcpy(&v, r.out.data() + 4, sizeof v);
    return v;
}

// Records refused for their content still come back with rc 0 and an output of RATESET_SET_OUT_LEN
// bytes. Only the returned result tells acceptance from refusal.
int32_t setRates(int radio, const RateSetCfg &c) {
    const auto in = setRequest(radio, c);
    const OpResult r = callOp(ucl_opfun_rateSet_setCfg, in.data(), static_cast<int>(in.size()));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.size(), static_cast<size_t>(RATESET_SET_OUT_LEN));
    return resultOf(r);
}

// Reads the stored record back through ucRateSet_getCfg, which must return 0.
RateSetCfg stored() {
    RateSetCfg c{};
    EXPECT_EQ(ucRateSet_getCfg(&c), 0);
    return c;
}

class Rates : public Wireless {
protected:
    // Points the rate set, band steering and AP management modules at this class's records and
    // loads their defaults into them. Tests can then compare rates_, steer_ and timeout_ directly
    // with memcmp. Each setBuffer comes before its loadDefault because the defaults are written
    // into the registered record.
    void SetUp() override {
        Wireless::SetUp();
        rates_ = RateSetCfg{};
        steer_ = BandSteeringCfg{};
        timeout_ = FitMgmtTimeout{};
        ucRateSet_setBuffer(&rates_);
        ucRateSet_loadDefault();
        ucBandSteering_setBuffer(&steer_);
        ucBandSteering_loadDefault();
        ucApMgmt_setBuffer(&timeout_);
        ucApMgmt_loadDefault();
    }
    // The modules are pointed at nullptr before the base teardown runs.
    void TearDown() override {
        ucRateSet_setBuffer(nullptr);
        ucBandSteering_setBuffer(nullptr);
        ucApMgmt_setBuffer(nullptr);
        Wireless::TearDown();
    }
    RateSetCfg rates_;
    BandSteeringCfg steer_;
    FitMgmtTimeout timeout_;
};

}  // namespace

// What a record sends to a radio in each wireless mode: masks from the rate
// positions, the g set's 24 Mbit/s bit, MCS counts, the VHT map, the mode and
// the multicast rate of the set the mode takes it from.
TEST_F(Rates, CommandsPerMode) {
    // In these cases the mask bit follows the rate: 2, 4, 11 and 22 give bits 0 to 3, 12 bit 4, 24
    // bit 6, 48 bit 8, 72 bit 9, 96 bit 10 and 108 bit 11. So {12, 24, 48} gives 16 + 64 + 256 =
    // 336. HT values are the highest MCS plus one: {0, 7} gives 8, and {3, 15, 8} gives 16. Radio
    // modes 0, 1, 2, 3, 4, 5, 7 and 8 go out as WirelessMode 1, 4, 6, 0, 9, 2, 8 and 14.
    struct Case {
        const char *what;
        int radio;
        int mode;
        std::function<void(RateSetCfg &)> edit;
        Strings sent;
    } cases[] = {
        {"g basic CCK rates, no 24 Mbit/s", 0, 1, [](RateSetCfg &c) { c.rate11g = phy({2, 4, 11, 22}, {}); },
         {"BasicRate=15", "SupportedRate=256", "WirelessMode=4", "McastPhyMode=1", "McastMcs=3"}},
        {"g with 24 Mbit/s supported", 0, 4, [](RateSetCfg &c) { c.rate11g = phy({2, 4}, {48, 108}); },
         {"BasicRate=3", "SupportedRate=2304", "WirelessMode=9"}},
        {"g with 36 Mbit/s basic", 0, 3, [](RateSetCfg &c) { c.rate11g = phy({72}, {}); },
         {"BasicRate=512", "SupportedRate=0", "WirelessMode=0"}},
        {"n basic 0 and 7", 0, 4, [](RateSetCfg &c) { c.rate11n = phy({0, 7}, {}); },
         {"HtBasicMcs=8", "WirelessMode=9"}},
        {"n supported up to 15", 0, 2, [](RateSetCfg &c) { c.rate11n = phy({}, {3, 15, 8}); },
         {"HtSupportedMcs=16", "WirelessMode=6"}},
        {"b set in mode 4 drives only the multicast rate", 0, 4,
         [](RateSetCfg &c) { c.rate11b = phy({2, 11}, {}); }, {"WirelessMode=9", "McastPhyMode=1", "McastMcs=2"}},
        {"b set in mode 0", 0, 0, [](RateSetCfg &c) { c.rate11b = phy({2, 4}, {11, 22}); },
         {"BasicRate=3", "SupportedRate=12", "WirelessMode=1", "McastPhyMode=1", "McastMcs=1"}},
        {"g set in n-only mode", 0, 2, [](RateSetCfg &c) { c.rate11g = phy({2}, {}); }, {"WirelessMode=6"}},
        {"a set with an OFDM multicast rate", 1, 5, [](RateSetCfg &c) { c.rate11a = phy({12, 24, 48}, {}, 24); },
         {"BasicRate=336", "SupportedRate=0", "WirelessMode=2", "McastPhyMode=2", "McastMcs=2"}},
        {"VHT map 0 in mode 8", 1, 8, [](RateSetCfg &c) { c.vhtBasicMcs = 0; },
         {"VhtBasicMcs=65514", "WirelessMode=14"}},
        {"valid VHT map in mode 8", 1, 8, [](RateSetCfg &c) { c.vhtBasicMcs = 0xFFFA; },
         {"VhtBasicMcs=65530", "WirelessMode=14"}},
        {"VHT map outside mode 8", 1, 7, [](RateSetCfg &c) { c.vhtBasicMcs = 0xFFFA; }, {"WirelessMode=8"}},
        {"a and n in mode 7", 1, 7,
         [](RateSetCfg &c) {
             c.rate11a = phy({12}, {108});
             c.rate11n = phy({1}, {0, 23});
         },
         {"BasicRate=16", "SupportedRate=2048", "HtBasicMcs=2", "HtSupportedMcs=24", "WirelessMode=8",
          "McastPhyMode=2", "McastMcs=0"}},
    };
    // Each case sets the radio's mode in table_, where swRateSetApply reads it. It starts from an
    // all-zero record, so only the edited set is non-empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fakecmd::reset();
        table_[c.radio].mode = c.mode;
        RateSetCfg r{};
        c.edit(r);
        // A VHT map of 0 is sent as 65514 (0xFFEA) and 0xFFFA as 65530, but only in mode 8; mode 7
        // sends no VhtBasicMcs.
        EXPECT_EQ(swRateSetApply(&r, c.radio), 0);
        Strings want;
        for (const std::string &s : c.sent) want.push_back(std::string(c.radio == 0 ? "iwpriv ra0 set " : "iwpriv rai0 set ") + s);
        EXPECT_EQ(iwpriv(), want);
    }
}

// Radio keys land in the dat file under their own names; the multicast keys do not.
TEST_F(Rates, DatKeysMirrorTheRadioKeys) {
    // Mode 8 on radio 1 with map 0x1234 reports the map as invalid, and 65514 is both sent and
    // written. The a rates {12, 24} and {96} give masks 80 and 1024, and the n sets give 8 and 16.
    table_[1].mode = 8;
    RateSetCfg r{};
    r.rate11a = phy({12, 24}, {96}, 12);
    r.rate11n = phy({0, 7}, {15});
    r.vhtBasicMcs = 0x1234;
    const std::string out = testutil::captured([&] { EXPECT_EQ(swRateSetApply(&r, 1), 0); });
    EXPECT_NE(out.find("Invalid vht mcs."), std::string::npos) << out;
    EXPECT_EQ(datValue(1, "BasicRate"), "80");
    EXPECT_EQ(datValue(1, "SupportedRate"), "1024");
    EXPECT_EQ(datValue(1, "HtBasicMcs"), "8");
    EXPECT_EQ(datValue(1, "HtSupportedMcs"), "16");
    EXPECT_EQ(datValue(1, "VhtBasicMcs"), "65514");
    EXPECT_EQ(datValue(1, "WirelessMode"), "14");
    EXPECT_EQ(datValue(1, "McastPhyMode"), "<none>");
    EXPECT_EQ(datValue(1, "McastMcs"), "<none>");
    EXPECT_EQ(datValue(0, "BasicRate"), "<none>");
}

// A stored record from an older configuration is applied as far as it goes:
// an unknown rate adds no bit, counts past the list read the list only.
TEST_F(Rates, StoredRecordOutsideTheTablesIsAppliedAsFarAsItGoes) {
    // Mode 1 makes the g set the source. Basic {2, 5, 4} gives BasicRate=3, because 5 has no bit.
    // nextendrates 200 reads only as far as the list. Multicast rate 7 gives McastPhyMode=0 and
    // McastMcs=0. swRateSetApply applies all this while printing an error, whereas the set
    // operation refuses such records whole.
    table_[0].mode = 1;
    RateSetCfg r{};
    r.rate11g = phy({2, 5, 4}, {});
    r.rate11g.nextendrates = 200;
    r.rate11g.mcastrate = 7;
    const std::string out = testutil::captured([&] { swRateSetApply(&r, 0); });
    EXPECT_NE(out.find("[rateSet_error: "), std::string::npos);
    EXPECT_NE(out.find("Can't find rate index."), std::string::npos) << out;
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set BasicRate=3"), 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set McastPhyMode=0"), 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set McastMcs=0"), 0);
    fakecmd::reset();
    // Radio 2 is refused with -1 and a message before any command is sent.
    const std::string bad = testutil::captured([&] { EXPECT_EQ(swRateSetApply(&r, 2), -1); });
    EXPECT_NE(bad.find("parameters error!"), std::string::npos) << bad;
    EXPECT_TRUE(fakecmd::state().commands.empty());
}

// The set operation: a new record is applied to the radio and stored, the
// same record again sends nothing (not even the mode), and the multicast
// rate comes from the record being set.
TEST_F(Rates, SetOperation) {
    // Mode 4 takes the masks from the g set and the multicast rate from the b set, so b basic {2,
    // 4} with no multicast rate gives McastMcs=1.
    table_[0].mode = 4;
    RateSetCfg r{};
    r.rate11g = phy({2, 4, 11, 22}, {});
    r.rate11b = phy({2, 4}, {});
    r.vhtExtendMcs = 0xFFFE;
    EXPECT_EQ(setRates(0, r), 0);
    EXPECT_EQ(std::memcmp(&rates_, &r, sizeof r), 0);
    EXPECT_EQ(iwpriv(), (Strings{"iwpriv ra0 set BasicRate=15", "iwpriv ra0 set SupportedRate=256",
                                 "iwpriv ra0 set WirelessMode=9", "iwpriv ra0 set McastPhyMode=1",
                                 "iwpriv ra0 set McastMcs=1"}));

    fakecmd::reset();
    EXPECT_EQ(setRates(0, r), 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());

    // With the b multicast rate set to 22, the multicast MCS becomes 3.
    r.rate11b = phy({2, 11}, {}, 22);
    EXPECT_EQ(setRates(0, r), 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set McastMcs=3"), 0);

    const auto in = setRequest(0, r);
    // The get output is RATESET_IO_LEN bytes long: four zero bytes, the result 0 at byte 4, and
    // the stored record at RATESET_IO_CFG_OFFSET.
    const OpResult got = callOp(ucl_opfun_rateSet_getCfg, nullptr, 0);
    ASSERT_EQ(got.rc, 0);
    ASSERT_EQ(got.out.size(), static_cast<size_t>(RATESET_IO_LEN));
    EXPECT_EQ(resultOf(got), 0);
    EXPECT_EQ(std::memcmp(got.out.data(), "\0\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(got.out.data() + RATESET_IO_CFG_OFFSET, &r, sizeof r), 0);

    // Sizes of 0, one byte short, one byte long and 162 are each refused with -1. Each gets a
    // message naming the size, and no command is sent.
    for (int size : {0, RATESET_IO_LEN - 1, RATESET_IO_LEN + 1, 162}) {
        fakecmd::reset();
        const std::string out = testutil::captured([&] {
            EXPECT_EQ(callOp(ucl_opfun_rateSet_setCfg, in.data(), size).rc, -1);
        });
        EXPECT_NE(out.find("Msg is error! pMsgInfo->inSize is " + std::to_string(size) + "!"), std::string::npos)
            << out;
        EXPECT_TRUE(fakecmd::state().commands.empty());
    }
    // A null buffer is refused with its own message, at size 170.
    const std::string out = testutil::captured([&] { EXPECT_EQ(callOp(ucl_opfun_rateSet_setCfg, nullptr, 170).rc, -1); });
    EXPECT_NE(out.find("pMsgData is NULL!"), std::string::npos) << out;
}

// Records the driver could not take whole are refused before anything is
// sent or stored.
TEST_F(Rates, RefusedRecords) {
    // The record before is restored ahead of each case, so a refusal can be checked against it.
    table_[0].mode = 4;
    table_[1].mode = 8;
    RateSetCfg before{};
    before.rate11g = phy({2}, {});
    ASSERT_EQ(setRates(0, before), 0);
    // Counts above 36 are refused whether alone (37) or as a sum (20 + 17), and 18 + 18 is taken.
    // Every set is checked whatever the radio, so bad a and b rates also fail on radio 0. MCS 31
    // is taken and 32 refused. Entries past the counts, such as rates[10] = 99, are not checked.
    struct Case {
        const char *what;
        int radio;
        std::function<void(RateSetCfg &)> edit;
        int result;
    } cases[] = {
        {"radio past the product", 2, [](RateSetCfg &c) { c.rate11g = phy({4}, {}); }, -1},
        {"negative radio", -1, [](RateSetCfg &c) { c.rate11g = phy({4}, {}); }, -1},
        {"37 basic entries", 0, [](RateSetCfg &c) { c.rate11a.nfixedrates = 37; }, -1},
        {"37 supported entries", 0, [](RateSetCfg &c) { c.rate11b.nextendrates = 37; }, -1},
        {"basic and supported overlap", 0,
         [](RateSetCfg &c) {
             c.rate11g = phy({2}, {});
             c.rate11g.nfixedrates = 20;
             c.rate11g.nextendrates = 17;
         },
         -1},
        {"g rate 3 (not a legacy rate)", 0, [](RateSetCfg &c) { c.rate11g = phy({2, 3}, {}); }, -1},
        {"a supported rate 200", 0, [](RateSetCfg &c) { c.rate11a = phy({12}, {200}); }, -1},
        {"b multicast rate 5", 0, [](RateSetCfg &c) { c.rate11b = phy({2}, {}, 5); }, -1},
        {"n MCS 32", 0, [](RateSetCfg &c) { c.rate11n = phy({0}, {32}); }, -1},
        // boundaries that are taken
        {"n MCS 31", 0, [](RateSetCfg &c) { c.rate11n = phy({31}, {}); }, 0},
        {"18 basic and 18 supported", 1,
         [](RateSetCfg &c) {
             c.rate11a = phy({12, 18, 24, 36, 48, 72, 96, 108, 12, 18, 24, 36, 48, 72, 96, 108, 12, 18},
                             {12, 18, 24, 36, 48, 72, 96, 108, 12, 18, 24, 36, 48, 72, 96, 108, 12, 108});
         },
         0},
        {"unused entries outside the table", 0,
         [](RateSetCfg &c) {
             c.rate11g = phy({4}, {});
             c.rate11g.rates[10] = 99;
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RateSetCfg r{};
        c.edit(r);
        ASSERT_EQ(ucRateSet_setCfg(&before), 0);
        fakecmd::reset();
        EXPECT_EQ(setRates(c.radio, r), c.result);
        // A refused record sends nothing and leaves the stored record alone; a taken one is stored
        // exactly as sent.
        if (c.result != 0) {
            EXPECT_TRUE(fakecmd::state().commands.empty());
            EXPECT_EQ(std::memcmp(&rates_, &before, sizeof before), 0);
        } else {
            EXPECT_EQ(std::memcmp(&rates_, &r, sizeof r), 0);
        }
    }
}

// In fit mode the radio layer re-applies the stored record after a mode or
// channel change and at the radio-wide initialisation, after the radio's
// own commands; in standalone mode it does not.
TEST_F(Rates, FitModeReapply) {
    // The fifth entry hooks swRateSetApplyRadio into the radio layer, which uses it to re-apply
    // the stored record.
    WlanSsidSource src = {viewOf, startVaps, nothing, nothing, swRateSetApplyRadio};
    wlanSetSsidSource(&src);
    RateSetCfg r{};
    r.rate11g = phy({2, 4, 11, 22}, {});
    ASSERT_EQ(ucRateSet_setCfg(&r), 0);

    wlanSetFitMode(1);
    RadioCfg next = table_[0];
    next.mode = 1;
    // table_[0] gets the new mode before the change because the rate module reads the mode from
    // the table. Radio mode 1 goes out as WirelessMode=4.
    table_[0] = next;
    RadioCfg old = next;
    old.mode = 4;
    ASSERT_EQ(wlanApplyRadioChange(&old, &next), 0);
    const int radioMode = fakecmd::indexOf("iwpriv ra0 set WirelessMode=4");  // the radio's own, first
    const int basic = fakecmd::indexOf("iwpriv ra0 set BasicRate=15");
    EXPECT_GE(radioMode, 0);
    EXPECT_GT(basic, radioMode);
    // WirelessMode=4 appears twice: once from the radio layer and once from the re-applied rate
    // record.
    EXPECT_EQ(fakecmd::matching("iwpriv ra0 set WirelessMode=4").size(), 2u);

    fakecmd::reset();
    ASSERT_EQ(wlanInitRadio(0), 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set BasicRate=15"), 0);

    fakecmd::reset();
    // In standalone mode, neither the initialisation nor the change sends BasicRate.
    wlanSetFitMode(0);
    ASSERT_EQ(wlanInitRadio(0), 0);
    ASSERT_EQ(wlanApplyRadioChange(&old, &next), 0);
    EXPECT_TRUE(fakecmd::matching("iwpriv ra0 set BasicRate").empty());
}

TEST_F(Rates, JsonRoundTrip) {
    RateSetCfg r{};
    r.rate11a = phy({12, 24}, {108}, 12);
    r.rate11b = phy({2}, {22});
    r.rate11g = phy({2, 4, 11, 22}, {48});
    r.rate11n = phy({0, 7}, {15});
    r.vhtBasicMcs = 0xFFEA;
    r.vhtExtendMcs = 0xFFFE;
    r.vhtMcastMcs = 0xFFC0;
    ASSERT_EQ(ucRateSet_setCfg(&r), 0);
    cJSON *obj = static_cast<cJSON *>(ucRateSet_dataToJson());
    ASSERT_NE(obj, nullptr);
    char *text = cJSON_PrintUnformatted(obj);
    const std::string json = text;
    cJSON_free(text);
    // The n list begins with its basic entries, 0 and 7, in order. The VHT maps 0xFFEA, 0xFFFE and
    // 0xFFC0 are written in decimal.
    EXPECT_NE(json.find("\"rate_11n\":{\"rs_rates_list\":[{\"rs_rates\":0},{\"rs_rates\":7},"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"rs_nfixedrates\":2,\"rs_nextendrates\":1,\"rs_mcastrate\":12"), std::string::npos) << json;
    EXPECT_NE(json.find("\"rate_11ac\":{\"vht_basic_mcs_set\":65514,\"vht_extend_mcs_set\":65534,"
                        "\"vht_mcast_mcs_set\":65472}"),
              std::string::npos)
        << json;
    ASSERT_EQ(ucRateSet_loadDefault(), 0);
    // The default record has no g basic rates, so the comparison below shows that the JSON read
    // restored them.
    EXPECT_EQ(stored().rate11g.nfixedrates, 0);
    ASSERT_EQ(ucRateSet_JsonToData(obj), 0);
    cJSON_Delete(obj);
    EXPECT_EQ(std::memcmp(&rates_, &r, sizeof r), 0);
}

// A document that does not read whole fails with its message and leaves the
// stored record as it was.
TEST_F(Rates, JsonReadingFailures) {
    RateSetCfg r{};
    r.rate11g = phy({2}, {});
    ASSERT_EQ(ucRateSet_setCfg(&r), 0);
    cJSON *good = static_cast<cJSON *>(ucRateSet_dataToJson());
    ASSERT_NE(good, nullptr);
    // Removing one list entry and adding one both fail, so the list must keep exactly the length
    // it was written with. A number in place of rate_11b is reported as not found. An entry
    // without rs_rates fails with its own message.
    struct Case {
        const char *what;
        std::function<void(cJSON *)> edit;
        const char *message;
    } cases[] = {
        {"no rate_11a", [](cJSON *o) { cJSON_DeleteItemFromObject(o, "rate_11a"); }, "rate_11a not found in cjson"},
        {"rate_11b not an object",
         [](cJSON *o) { cJSON_ReplaceItemInObject(o, "rate_11b", cJSON_CreateNumber(1)); },
         "rate_11b not found in cjson"},
        {"no rate_11g", [](cJSON *o) { cJSON_DeleteItemFromObject(o, "rate_11g"); }, "rate_11g not found in cjson"},
        {"no rate_11n", [](cJSON *o) { cJSON_DeleteItemFromObject(o, "rate_11n"); }, "rate_11n not found in cjson"},
        {"no rate_11ac", [](cJSON *o) { cJSON_DeleteItemFromObject(o, "rate_11ac"); }, "rate_11ac not found in cjson"},
        {"no list",
         [](cJSON *o) { cJSON_DeleteItemFromObject(cJSON_GetObjectItem(o, "rate_11n"), "rs_rates_list"); },
         "rs_rates_list not found in cjson"},
        {"35 entries",
         [](cJSON *o) {
             cJSON_DeleteItemFromArray(cJSON_GetObjectItem(cJSON_GetObjectItem(o, "rate_11a"), "rs_rates_list"), 0);
         },
         "rs_rates_list size is error"},
        {"37 entries",
         [](cJSON *o) {
             cJSON *e = cJSON_CreateObject();
             cJSON_AddNumberToObject(e, "rs_rates", 2);
             cJSON_AddItemToArray(cJSON_GetObjectItem(cJSON_GetObjectItem(o, "rate_11b"), "rs_rates_list"), e);
         },
         "rs_rates_list size is error"},
        {"an entry without rs_rates",
         [](cJSON *o) {
             cJSON_ReplaceItemInArray(cJSON_GetObjectItem(cJSON_GetObjectItem(o, "rate_11g"), "rs_rates_list"), 5,
                                      cJSON_CreateObject());
         },
         "no item in rs_rates_list"},
    };
    // Each case edits a deep copy of the good document. A different record is stored first, so any
    // partial write from a failing read would show in rates_. Every message follows the
    // "[rateSet_error: " prefix and ends in "\n\r".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cJSON *doc = cJSON_Duplicate(good, 1);
        c.edit(doc);
        RateSetCfg other{};
        other.rate11a = phy({12}, {});
        ASSERT_EQ(ucRateSet_setCfg(&other), 0);
        const std::string out = testutil::captured([&] { EXPECT_EQ(ucRateSet_JsonToData(doc), -1); });
        EXPECT_NE(out.find("[rateSet_error: "), std::string::npos) << out;
        EXPECT_NE(out.find(std::string(c.message) + "\n\r"), std::string::npos) << out;
        EXPECT_EQ(std::memcmp(&rates_, &other, sizeof other), 0);
        cJSON_Delete(doc);
    }
    const std::string out = testutil::captured([&] { EXPECT_EQ(ucRateSet_JsonToData(nullptr), -1); });
    EXPECT_NE(out.find("rateSet is NULL\n\r"), std::string::npos) << out;
    cJSON_Delete(good);
}

// ---- band steering ----

TEST_F(Rates, BandSteeringPushAndStore) {
    // The defaults are threshold 20, diff threshold 4 and max fail 10. The record {1, 30, 6, 200}
    // goes to ra0 and then rai0, each time with BndStrgCheckTime=2000, which is not in the record.
    // The answer is four zero bytes, and nothing reaches the dat file.
    EXPECT_EQ(steer_.bandSteerthreshold, 20);
    EXPECT_EQ(steer_.bandSteerdiffThreshold, 4);
    EXPECT_EQ(steer_.bandSteermaxFail, 10);
    const BandSteeringCfg in = {1, 30, 6, 200};
    const OpResult r = callOp(ucl_opfun_SetBandSteering, &in, sizeof in);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.out.size(), 4u);
    EXPECT_EQ(std::memcmp(r.out.data(), "\0\0\0\0", 4), 0);
    Strings want;
    for (const char *n : {"ra0", "rai0"})
        for (const std::string k : {"BndStrgEnable=1", "BndStrgCheckTime=2000", "BndStrgThreshold=30",
                                    "BndStrgDiffThreshold=6", "BndStrgMaxFail=200"})
            want.push_back(std::string("iwpriv ") + n + " set " + k);
    EXPECT_EQ(fakecmd::state().commands, want);
    EXPECT_EQ(std::memcmp(&steer_, &in, sizeof in), 0);
    EXPECT_EQ(datValue(0, "BndStrgEnable"), "<none>");

    fakecmd::reset();
    // Setting the same record again sends nothing.
    EXPECT_EQ(callOp(ucl_opfun_SetBandSteering, &in, sizeof in).rc, 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());

    const OpResult got = callOp(ucl_opfun_GetBandSteering, nullptr, 0);
    ASSERT_EQ(got.out.size(), 4u);
    // The get returns four bytes, equal to the first four bytes of the record.
    EXPECT_EQ(std::memcmp(got.out.data(), &in, 4), 0);

    // One radio at VAP creation.
    fakecmd::reset();
    // For radio 1 only rai0's five commands are sent, which is the second half of want.
    EXPECT_EQ(swBandSteeringApplyRadio(1), 0);
    EXPECT_EQ(fakecmd::state().commands, Strings(want.begin() + 5, want.end()));
}

TEST_F(Rates, BandSteeringRefusals) {
    // Enable 2 is refused inside the operation: rc 0 with result -1, a message, no commands and
    // the stored record unchanged. Sizes 0, 3 and 5 get rc -1, and null data with size 4 reaches
    // the NULL message.
    const BandSteeringCfg before = steer_;
    const BandSteeringCfg twoOn = {2, 20, 4, 10};
    int32_t result = 0;
    const std::string out = testutil::captured([&] {
        const OpResult r = callOp(ucl_opfun_SetBandSteering, &twoOn, sizeof twoOn);
        EXPECT_EQ(r.rc, 0);
        ASSERT_EQ(r.out.size(), 4u);
        std::memcpy(&result, r.out.data(), 4);
    });
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find("[UCL_BANDSTEERING_ERROR]ucl_opfun_SetBandSteering "), std::string::npos) << out;
    EXPECT_NE(out.find("set bandsteering failed.\r\n"), std::string::npos) << out;
    EXPECT_TRUE(fakecmd::state().commands.empty());
    EXPECT_EQ(std::memcmp(&steer_, &before, sizeof before), 0);
    for (int size : {0, 3, 5}) {
        const std::string o = testutil::captured(
            [&] { EXPECT_EQ(callOp(ucl_opfun_SetBandSteering, &twoOn, size).rc, -1); });
        EXPECT_NE(o.find("Msg is error! pMsg->inSize is " + std::to_string(size) + ".\r\n"), std::string::npos) << o;
    }
    const std::string o = testutil::captured([&] { EXPECT_EQ(callOp(ucl_opfun_SetBandSteering, nullptr, 4).rc, -1); });
    EXPECT_NE(o.find("pMsgData is NULL!\r\n"), std::string::npos) << o;
}

// A key of another JSON type (or outside the field) leaves its field.
TEST_F(Rates, BandSteeringJson) {
    // "35" is a string and 300 is outside its field, so those two fields keep 20 and 4. Enable 1
    // and max fail 7 are taken, as the printed object shows.
    cJSON *obj = cJSON_Parse(
        "{\"bandSteerEnable\":1,\"bandSteerthreshold\":\"35\",\"bandSteerdiffThreshold\":300,\"bandSteermaxFail\":7}");
    ASSERT_EQ(ucBandSteering_JsonToData(obj), 0);
    cJSON_Delete(obj);
    EXPECT_EQ(steer_.bandSteerEnable, 1);
    EXPECT_EQ(steer_.bandSteerthreshold, 20);
    EXPECT_EQ(steer_.bandSteerdiffThreshold, 4);
    EXPECT_EQ(steer_.bandSteermaxFail, 7);
    cJSON *out = static_cast<cJSON *>(ucBandSteering_dataToJson());
    char *text = cJSON_PrintUnformatted(out);
    EXPECT_STREQ(text, "{\"bandSteerEnable\":1,\"bandSteerthreshold\":20,\"bandSteerdiffThreshold\":4,"
                       "\"bandSteermaxFail\":7}");
    cJSON_free(text);
    cJSON_Delete(out);
    EXPECT_TRUE(fakecmd::state().commands.empty());  // loading sends nothing
}

// ---- fit AP management ----

TEST_F(Rates, FitTimeoutsToEveryRadio) {
    // onlineIntval 30 goes out as StationKeepAlive=30, freeInval 300 as StaIdleTimeout=300, and
    // the middle field 0 as nullRetryLimit=2. They go to ra0 and then rai0, and into both dat
    // files. The operation gives no output.
    const FitMgmtTimeout t = {30, 0, 300};
    const OpResult r = callOp(ucl_opfun_SetFitMgmtTimeout, &t, sizeof t);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(fakecmd::matching("iwpriv "),
              (Strings{"iwpriv ra0 set StationKeepAlive=30", "iwpriv ra0 set nullRetryLimit=2",
                       "iwpriv ra0 set StaIdleTimeout=300", "iwpriv rai0 set StationKeepAlive=30",
                       "iwpriv rai0 set nullRetryLimit=2", "iwpriv rai0 set StaIdleTimeout=300"}));
    for (int radio : {0, 1}) {
        EXPECT_EQ(datValue(radio, "StationKeepAlive"), "30");
        EXPECT_EQ(datValue(radio, "nullRetryLimit"), "2");
        EXPECT_EQ(datValue(radio, "StaIdleTimeout"), "300");
    }
    EXPECT_EQ(std::memcmp(&timeout_, &t, sizeof t), 0);

    // The whole 32-bit range reaches the driver and the file unchanged.
    fakecmd::reset();
    const FitMgmtTimeout big = {4294967295u, 7, 4000000000u};
    EXPECT_EQ(callOp(ucl_opfun_SetFitMgmtTimeout, &big, sizeof big).rc, 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv rai0 set StationKeepAlive=4294967295"), 0);
    EXPECT_EQ(datValue(1, "StaIdleTimeout"), "4000000000");

    cJSON *obj = static_cast<cJSON *>(ucApMgmt_dataToJson());
    char *text = cJSON_PrintUnformatted(obj);
    EXPECT_STREQ(text, "{\"onlineIntval\":4294967295,\"onlineTime\":7,\"freeInval\":4000000000}");
    cJSON_free(text);
    // Defaults are loaded, then the JSON is read and execute is run. The record must equal big
    // again, without any command being sent.
    ASSERT_EQ(ucApMgmt_loadDefault(), 0);
    fakecmd::reset();
    ASSERT_EQ(ucApMgmt_JsonToData(obj), 0);
    ASSERT_EQ(ucApMgmt_execute(), 0);
    cJSON_Delete(obj);
    EXPECT_EQ(std::memcmp(&timeout_, &big, sizeof big), 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());  // loading and start-up send nothing
}

// Only radio 0 or 1 with flag 0 or 1 is taken. The command goes to that radio alone and the flag
// is written to its dat file. Anything else gives -1, the error message and no command.
TEST_F(Rates, FitFlag) {
    struct Case {
        FitFlagReq req;
        int rc;
        const char *sent;
    } cases[] = {
        {{0, 1}, 0, "iwpriv ra0 set FitFlag=1"},
        {{1, 0}, 0, "iwpriv rai0 set FitFlag=0"},
        {{2, 1}, -1, nullptr},
        {{-1, 1}, -1, nullptr},
        {{0, 2}, -1, nullptr},
        {{1, -1}, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.req.radio) + "/" + std::to_string(c.req.flag));
        fakecmd::reset();
        const std::string out =
            testutil::captured([&] { EXPECT_EQ(callOp(ucl_opfun_SetFitFlag, &c.req, sizeof c.req).rc, c.rc); });
        if (c.sent != nullptr) {
            EXPECT_EQ(fakecmd::matching("iwpriv "), Strings{c.sent});
            EXPECT_EQ(datValue(c.req.radio, "FitFlag"), std::to_string(c.req.flag));
        } else {
            EXPECT_TRUE(fakecmd::state().commands.empty());
            EXPECT_NE(out.find("Set fit ap flag ERROR\n"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(timeout_.onlineIntval, 0u);  // the flag is not stored here
    const FitFlagReq req = {0, 1};
    // Size 12 is refused for the flag request, with the size in the message. For
    // SetFitMgmtTimeout, null data at size 12 reaches the NULL message instead.
    const std::string out = testutil::captured([&] { EXPECT_EQ(callOp(ucl_opfun_SetFitFlag, &req, 12).rc, -1); });
    EXPECT_NE(out.find("[UCL_APMGMT_ERROR]ucl_opfun_SetFitFlag "), std::string::npos) << out;
    EXPECT_NE(out.find("Msg is error! pMsgInfo->inSize is 12!\n"), std::string::npos) << out;
    const std::string o2 =
        testutil::captured([&] { EXPECT_EQ(callOp(ucl_opfun_SetFitMgmtTimeout, nullptr, 12).rc, -1); });
    EXPECT_NE(o2.find("pMsgData is NULL!"), std::string::npos) << o2;
}
