// Radio configuration: validation with its result codes, saving and the
// driver commands of a change, the radio-wide initialisation, the switch,
// the "RADIO" JSON object and the slot-6 operations.
#include <cJSON.h>

#include <cstring>

#include "wl_fixture.h"

using namespace wltest;

namespace {

using Strings = std::vector<std::string>;

// Returns the radio's defaults by value from radioDefaultCfg, so every case starts from a fresh
// copy and its edits never reach table_.
RadioCfg defaults(int radio) {
    RadioCfg c;
    radioDefaultCfg(radio, &c);
    return c;
}

// Drives the set operation the way a message caller would: the record goes in as pInData and
// inSize. When the operation allocates an output, its first four bytes, the int32 result, are
// copied out and released with the message's own pfnFree. Returns the operation's rc. With no
// output, result keeps whatever the caller put there, so callers preset it (12345, 1) to tell a
// written result from none.
int callSet(const void *in, int size, int32_t *result) {
    UCM_MSG_INFO m{};
    m.pInData = const_cast<void *>(in);
    m.inSize = size;
    const int rc = ucl_opfun_SetRadioCfg(&m);
    if (m.pOutData != nullptr) {
        std::memcpy(result, m.pOutData, sizeof *result);
        m.pfnFree(m.pOutData);
    }
    return rc;
}

}  // namespace

// Radio 0 defaults to freqtype 0 with mode 4, and radio 1 to freqtype 1 with mode 8. table_[1]
// must equal defaults(1) byte for byte, and both default records must pass swCheckRadioCfg with rc
// 0.
TEST_F(Wireless, DefaultsPerProduct) {
    const RadioCfg r0 = defaults(0);
    const RadioCfg r1 = defaults(1);
    EXPECT_EQ(r0.freqtype, 0);
    EXPECT_EQ(r0.mode, 4);
    EXPECT_EQ(r1.freqtype, 1);
    EXPECT_EQ(r1.mode, 8);
    EXPECT_EQ(r1.radioID, 1);
    EXPECT_EQ(r0.region, 841);
    EXPECT_EQ(r1.maxtxpower, 26);
    EXPECT_EQ(r0.clientnum, 128);
    EXPECT_EQ(r0.rfrssilimit, -75);
    EXPECT_EQ(std::memcmp(&table_[1], &r1, sizeof r1), 0);
    RadioCfg c = r0;
    EXPECT_EQ(swCheckRadioCfg(&c, 0), 0);
    c = r1;
    EXPECT_EQ(swCheckRadioCfg(&c, 1), 0);
    // A 5 GHz radio without 802.11ac defaults to a/n.
    std::string noAc = kDualProduct;
    // The replaced length, 23, is exactly that of the searched text, so only the last digit of the
    // mode list changes from 4 to 3. The product is reloaded before defaults(1) is read again,
    // which now gives mode 7 instead of 8.
    noAc.replace(noAc.find("RADIO_SPT_FREQ_MODE=3,4"), 23, "RADIO_SPT_FREQ_MODE=3,3");
    ASSERT_EQ(readOxConfigText(noAc.data(), noAc.size()), 0);
    EXPECT_EQ(defaults(1).mode, 7);
}

// Each case edits one field of a radio's defaults and runs swCheckRadioCfg with its output
// captured. It then checks the return code and, when a message is given, that the printed text
// contains it.
TEST_F(Wireless, ValidationResults) {
    struct Case {
        const char *what;
        int radio;
        std::function<void(RadioCfg &)> edit;
        int rc;
        const char *message;
    } cases[] = {
        {"radioID differs from index", 0, [](RadioCfg &c) { c.radioID = 1; }, -1, "RadioIdx not match"},
        {"freqtype 2", 0, [](RadioCfg &c) { c.freqtype = 2; }, -1, "Invalid freq type 2"},
        {"width 4", 0, [](RadioCfg &c) { c.chwidth = 4; }, -1, "Invalid channel width 4"},
        {"negative width", 0, [](RadioCfg &c) { c.chwidth = -1; }, -1, "Invalid channel width -1"},
        {"channel index past the region", 0, [](RadioCfg &c) { c.channel = 12; }, -1, "not support this band"},
        {"5 GHz channel 100 without band bit", 1, [](RadioCfg &c) { c.channel = 5; }, 0, nullptr},
        {"mode 9", 1, [](RadioCfg &c) { c.mode = 9; }, -1, "Invalid wireless mode 9"},
        {"2.4 GHz with a 5 GHz mode", 0, [](RadioCfg &c) { c.mode = 5; }, -1, "Freq type 0 and wireless mode 5 conflict"},
        {"5 GHz with a 2.4 GHz mode", 1, [](RadioCfg &c) { c.mode = 4; }, -1, "Freq type 1 and wireless mode 4 conflict"},
        {"no clients", 0, [](RadioCfg &c) { c.clientnum = 0; }, -1, "Invalid max client number 0"},
        {"too many clients", 0, [](RadioCfg &c) { c.clientnum = 129; }, -1, "Invalid max client number 129"},
        {"beacon 39", 0, [](RadioCfg &c) { c.beacon = 39; }, -1, "Invalid beacon interval 39"},
        {"beacon 2001", 0, [](RadioCfg &c) { c.beacon = 2001; }, -1, "Invalid beacon interval 2001"},
        {"rts 0", 0, [](RadioCfg &c) { c.rts = 0; }, -1, "Invalid rts value 0"},
        {"frag 255", 0, [](RadioCfg &c) { c.frag = 255; }, -1, "Invalid fragment value 255"},
        {"dtim 256", 0, [](RadioCfg &c) { c.dtim = 256; }, -1, "Invalid DTIM value 256"},
        {"negative power", 0, [](RadioCfg &c) { c.power = -3; }, -1, "Invalid tx power -3"},
        {"radio past RADIO_NUM", 2, [](RadioCfg &c) { c.radioID = 2; }, -1, "Invalid radio index"},
        {"limits", 0,
         [](RadioCfg &c) {
             // The accepted limits pair with the refused cases above: 128 clients against 129,
             // beacon 2000 against 2001, rts 1 against 0, frag 256 against 255 and dtim 255
             // against 256.
             c.clientnum = 128;
             c.beacon = 2000;
             c.rts = 1;
             c.frag = 256;
             c.dtim = 255;
         },
         0, nullptr},
    };
    for (const auto &c : cases) {
        // Radio 2 has no defaults of its own, so that case starts from radio 0's record with
        // radioID set to 2. This leaves the index argument as the only value out of range.
        RadioCfg r = defaults(c.radio < 2 ? c.radio : 0);
        c.edit(r);
        int rc = 0;
        const std::string out = testutil::captured([&] { rc = swCheckRadioCfg(&r, c.radio); });
        EXPECT_EQ(rc, c.rc) << c.what;
        if (c.message != nullptr) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
        }
    }
    // Band bit 0x8 missing: channel 100 is refused.
    std::string noMid = kDualProduct;
    // The 24 replaced characters are the whole searched text, and 30 (0x1E) becomes 22 (0x16),
    // which clears exactly bit 0x8. Channel index 5 on radio 1, accepted in the table above, is
    // then refused.
    noMid.replace(noMid.find("RADIO_SPT_FREQ_BAND=1,30"), 24, "RADIO_SPT_FREQ_BAND=1,22");
    ASSERT_EQ(readOxConfigText(noMid.data(), noMid.size()), 0);
    RadioCfg r = defaults(1);
    r.channel = 5;
    EXPECT_EQ(swCheckRadioCfg(&r, 1), -1);
    // Replacements: region outside 1..5002 becomes 156, power 0 becomes 1.
    r = defaults(0);
    r.region = 0;
    r.power = 0;
    // swCheckRadioCfg rewrites the record in place as well as checking it: it returns 0, and the
    // caller then sees region 156 and power 1.
    EXPECT_EQ(swCheckRadioCfg(&r, 0), 0);
    EXPECT_EQ(r.region, 156);
    EXPECT_EQ(r.power, 1);
    // n only with a TKIP-only SSID.
    ssid().view[0].items[0].tkipOnly = 1;
    r = defaults(0);
    r.mode = 2;
    EXPECT_EQ(swCheckRadioCfg(&r, 0), RADIO_ERR_TKIP_NONLY);
    r.mode = 4;
    EXPECT_EQ(swCheckRadioCfg(&r, 0), 0);
    // Mode 8 on a radio without 802.11ac.
    std::string noAc = kDualProduct;
    noAc.replace(noAc.find("RADIO_SPT_FREQ_MODE=3,4"), 23, "RADIO_SPT_FREQ_MODE=3,3");
    ASSERT_EQ(readOxConfigText(noAc.data(), noAc.size()), 0);
    r = defaults(1);
    r.mode = 8;
    // The expectation runs inside the capture so that the refusal's message is recorded. Mode 8
    // was this radio's default before the product edit, and it now fails.
    const std::string out = testutil::captured([&] { EXPECT_EQ(swCheckRadioCfg(&r, 1), -1); });
    EXPECT_NE(out.find("Invalid wireless mode 8"), std::string::npos);
}

// Sends malformed and invalid records through the set operation, then compares the table, both dat
// files and the sent commands with their earlier state. No refusal may leave a partial change.
TEST_F(Wireless, RefusedSetChangesNothing) {
    const std::vector<RadioCfg> before = table_;
    const std::string dat0 = dat(0);
    const std::string dat1 = dat(1);
    // opRc -1 marks a size refusal, where no result is read. opRc 0 with result -1 or
    // RADIO_ERR_TKIP_NONLY marks a record whose content was refused.
    struct Case {
        const char *what;
        std::vector<unsigned char> input;
        int opRc;
        int32_t result;
    };
    // Builds the raw bytes of radio 1's defaults after one edit, so each case differs from a valid
    // record in one field (two for the width case).
    auto rec = [](std::function<void(RadioCfg &)> edit) {
        RadioCfg c = defaults(1);
        edit(c);
        std::vector<unsigned char> v(sizeof c);
        std::memcpy(v.data(), &c, sizeof c);
        return v;
    };
    std::vector<Case> cases = {
        {"short record", std::vector<unsigned char>(84, 0), -1, 0},
        {"long record", std::vector<unsigned char>(92, 0), -1, 0},
        {"radio past RADIO_NUM", rec([](RadioCfg &c) { c.radioID = 2; }), 0, -1},
        {"negative radio", rec([](RadioCfg &c) { c.radioID = -1; }), 0, -1},
        {"bad width", rec([](RadioCfg &c) {
             c.chwidth = 7;
             c.channel = 2;
         }), 0, -1},
        {"bad dtim", rec([](RadioCfg &c) { c.dtim = 0; }), 0, -1},
        {"TKIP conflict", rec([](RadioCfg &c) { c.mode = 6; }), 0, RADIO_ERR_TKIP_NONLY},
    };
    // The TKIP-only flag goes on radio 1's first SSID, so that mode 6 in the last case is refused
    // with RADIO_ERR_TKIP_NONLY.
    ssid().view[1].items[0].tkipOnly = 1;
    for (const auto &c : cases) {
        int32_t result = 12345;
        EXPECT_EQ(callSet(c.input.data(), static_cast<int>(c.input.size()), &result), c.opRc) << c.what;
        if (c.opRc == 0) {
            EXPECT_EQ(result, c.result) << c.what;
        }
    }
    // Checked only after all cases: both records of table_, both dat texts and the fake command
    // list must be as they were.
    EXPECT_EQ(std::memcmp(table_.data(), before.data(), sizeof(RadioCfg) * 2), 0);
    EXPECT_EQ(dat(0), dat0);
    EXPECT_EQ(dat(1), dat1);
    EXPECT_TRUE(fakecmd::state().commands.empty());
}

// A record equal to the stored one still gets rc 0 and result 0, but no command is sent for it.
TEST_F(Wireless, IdenticalRecordSendsNothing) {
    int32_t result = 1;
    const RadioCfg c = table_[1];
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());
}

TEST_F(Wireless, ChannelChangeReachesDriverAndDat) {
    // Puts rai0 in the fake command layer's up list before the change is made.
    fakecmd::state().up = {"rai0"};
    RadioCfg c = table_[1];
    c.channel = 6;  // 149
    c.chwidth = 2;
    int32_t result = 1;
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(table_[1].channel, 6);
    // HtBw and VhtBw are sent both before and after Channel=149. Width 2 shows as 1 in both
    // commands, and in the dat file as 1 repeated four times with semicolons. The RSSI thresholds
    // come last.
    const Strings want = {
        "iwpriv rai0 set WirelessMode=14", "iwpriv rai0 set HtBw=1", "iwpriv rai0 set VhtBw=1",
        "iwpriv rai0 set HtExtcha=0",      "iwpriv rai0 set Channel=149",
        "iwpriv rai0 set HtBw=1",          "iwpriv rai0 set VhtBw=1",
        "iwpriv rai0 set AssocReqRssiThres=0", "iwpriv rai0 set KickStaRssiLow=0",
    };
    EXPECT_EQ(fakecmd::matching("iwpriv"), want);
    EXPECT_EQ(datValue(1, "Channel"), "149");
    EXPECT_EQ(datValue(1, "WirelessMode"), "14");
    EXPECT_EQ(datValue(1, "HT_BW"), "1;1;1;1");
    EXPECT_EQ(datValue(1, "VHT_BW"), "1;1;1;1");
    EXPECT_EQ(datValue(1, "HT_EXTCHA"), "0");
    EXPECT_EQ(datValue(1, "AssocReqRssiThres"), "0;0;0;0");
    EXPECT_EQ(datValue(0, "Channel"), "1");  // the other radio's file is untouched
}

// Calls wlanSetChannelCfg directly on ra0 with width 0. Index 3 gives HtExtcha=1 and index 8 gives
// HtExtcha=0, each followed by the same channel number. Index 0 sends nothing unless the last
// argument allows auto selection, in which case it sends AutoChannelSel=2 and then sleep 10.
TEST_F(Wireless, ChannelCommandsOnRadioZero) {
    struct Case {
        int index;
        int autoAllowed;
        Strings cmds;
    } cases[] = {
        {3, 0, {"iwpriv ra0 set HtExtcha=1", "iwpriv ra0 set Channel=3"}},
        {8, 0, {"iwpriv ra0 set HtExtcha=0", "iwpriv ra0 set Channel=8"}},
        {0, 0, {}},
        {0, 1, {"iwpriv ra0 set AutoChannelSel=2", "sleep 10"}},
    };
    for (const auto &c : cases) {
        fakecmd::reset();
        RadioCfg r = table_[0];
        r.channel = c.index;
        r.chwidth = 0;
        ASSERT_EQ(wlanSetChannelCfg("ra0", &r, nullptr, c.autoAllowed), 0);
        Strings got;
        // Keeps, in sent order, the iwpriv commands naming Channel or Extcha, plus any sleep.
        // AutoChannelSel passes because it contains "Channel".
        for (const auto &cmd : fakecmd::state().commands)
            if ((cmd.rfind("iwpriv", 0) == 0 &&
                 (cmd.find("Channel") != std::string::npos || cmd.find("Extcha") != std::string::npos)) ||
                cmd.rfind("sleep", 0) == 0)
                got.push_back(cmd);
        EXPECT_EQ(got, c.cmds) << c.index << "/" << c.autoAllowed;
        EXPECT_TRUE(fakecmd::matching("iwpriv ra0 set VhtBw").empty());
    }
    // Read after the loop, so the dat value reflects the last case, the auto selection.
    EXPECT_EQ(datValue(0, "AutoChannelSelect"), "2");
}

// For a disabled radio, RadioOn=0 must be the last iwpriv command. Power 5 goes out as TxPower=50.
// With rflowrssi set, a limit of 0 is sent as AssocReqRssiThres=-1, while the kick limit -80 is
// passed as it is.
TEST_F(Wireless, RadioOnOffOrderAndRssiValues) {
    RadioCfg c = table_[0];
    c.radioEnable = 0;
    c.power = 5;
    c.rflowrssi = 1;
    c.rfrssilimit = 0;
    c.kicklowrssi = 1;
    c.kickrssilimit = -80;
    int32_t result = 1;
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    ASSERT_EQ(result, 0);
    const auto &cmds = fakecmd::state().commands;
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(fakecmd::matching("iwpriv").back(), "iwpriv ra0 set RadioOn=0");
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set TxPower=50"), 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set AssocReqRssiThres=-1"), 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set KickStaRssiLow=-80"), 0);
    EXPECT_EQ(datValue(0, "TxPower"), "50");
    fakecmd::reset();
    c.radioEnable = 1;
    c.beacon = 200;
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    // Turning the radio back on puts RadioOn=1 first, ahead of the beacon and the other commands.
    EXPECT_EQ(fakecmd::matching("iwpriv").front(), "iwpriv ra0 set RadioOn=1");
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set BeaconPeriod=200"), 0);
    EXPECT_EQ(datValue(0, "BeaconPeriod"), "200");
    // Region 0 is stored as 156 (and the new region's channels apply).
    fakecmd::reset();
    c.region = 0;
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    EXPECT_EQ(table_[0].region, 156);
}

// After wlanSetFitMode(1), a changed record is stored and answered with result 0, but no command
// is sent.
TEST_F(Wireless, FitModeOnlyStores) {
    wlanSetFitMode(1);
    RadioCfg c = table_[0];
    c.beacon = 300;
    int32_t result = 1;
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(table_[0].beacon, 300);
    EXPECT_TRUE(fakecmd::state().commands.empty());
}

// The tpc command must come first; the other commands only need to appear somewhere in the sent
// list.
TEST_F(Wireless, RadioInitialisation) {
    ASSERT_EQ(wlanInitRadio(1), 0);
    const auto &cmds = fakecmd::state().commands;
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front(), "iwpriv rai0 set tpc=h_en-1_h_th-105_l_en-1_l_th-95_REC_T-60_RFOFF_en-1_RFOFF_th-124_Type-1");
    for (const char *c : {"iwpriv rai0 set CountryRegion=1", "iwpriv rai0 set CountryRegionABand=10",
                          "iwpriv rai0 set MaxTxPower=26", "iwpriv rai0 set MaxRadioStaNum=128",
                          "iwpriv rai0 set PktAggregate=1", "iwpriv rai0 set TxPower=100",
                          "iwpriv rai0 set WirelessMode=14", "iwpriv rai0 set AutoChannelSel=2"})
        EXPECT_GE(fakecmd::indexOf(c), 0) << c;
    EXPECT_EQ(datValue(1, "ThermalHighCriteria"), "105");
    EXPECT_EQ(datValue(1, "ThermalUcType"), "1");
    EXPECT_EQ(datValue(1, "WmmCapable"), "1;1;1;1");
    EXPECT_TRUE(fakecmd::matching("iwpriv rai0 set RTSThreshold").empty());  // fat mode
}

// The switch starts on, and setting the value it already has sends nothing. A change sends RadioOn
// to ra0 and then rai0. Setting 7 returns 0 and sends nothing from the off state, and a following
// 1 still turns both radios on.
TEST_F(Wireless, RadioSwitch) {
    EXPECT_EQ(swGetRadioSwitch(), 1);
    EXPECT_EQ(wlanSetRadioSwitch(1), 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());
    EXPECT_EQ(wlanSetRadioSwitch(0), 0);
    EXPECT_EQ(fakecmd::state().commands, (Strings{"iwpriv ra0 set RadioOn=0", "iwpriv rai0 set RadioOn=0"}));
    EXPECT_EQ(swGetRadioSwitch(), 0);
    fakecmd::reset();
    EXPECT_EQ(wlanSetRadioSwitch(7), 0);
    EXPECT_TRUE(fakecmd::state().commands.empty());
    EXPECT_EQ(wlanSetRadioSwitch(1), 0);
    EXPECT_EQ(fakecmd::state().commands, (Strings{"iwpriv ra0 set RadioOn=1", "iwpriv rai0 set RadioOn=1"}));
}

// Two fields are changed from their defaults and checked in the JSON: wmm 0 appears as false and
// rfrssilimit -60 as a number. The table is then reset to defaults and read back from the same
// object, which must restore both records byte for byte.
TEST_F(Wireless, JsonRoundTripAndReadingRules) {
    table_[1].rfrssilimit = -60;
    table_[1].wmm = 0;
    cJSON *obj = static_cast<cJSON *>(ucRadioCfg_dataToJson());
    ASSERT_NE(obj, nullptr);
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(obj, "radioGrid");
    ASSERT_TRUE(cJSON_IsArray(grid));
    const cJSON *r1 = cJSON_GetArrayItem(grid, 1);
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(r1, "wmm")));
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(r1, "rfrssilimit")->valuedouble, -60);
    const std::vector<RadioCfg> saved = table_;
    ucRadioCfg_loadDefault();
    ASSERT_EQ(ucRadioCfg_JsonToData(obj), 0);
    EXPECT_EQ(std::memcmp(table_.data(), saved.data(), sizeof(RadioCfg) * 2), 0);
    cJSON_Delete(obj);

    // A missing radioGrid returns -1. A radioGrid that is not an array returns 0 and reads
    // nothing. A grid with one entry returns -1. With two entries, a key of the wrong JSON type
    // (beacon "300", wmm 1) is skipped, while the number radioEnable 0 is taken. Each case starts
    // from defaults, whose beacon is 100.
    struct Case {
        const char *json;
        int rc;
        int beacon0, enable0;
    } cases[] = {
        {R"({})", -1, 100, 1},
        {R"({"radioGrid":5})", 0, 100, 1},
        {R"({"radioGrid":[{}]})", -1, 100, 1},
        {R"({"radioGrid":[{"beacon":"300","radioEnable":0},{}]})", 0, 100, 0},
        {R"({"radioGrid":[{"beacon":300,"wmm":1},{}]})", 0, 300, 1},
    };
    for (const auto &c : cases) {
        ucRadioCfg_loadDefault();
        cJSON *j = cJSON_Parse(c.json);
        EXPECT_EQ(ucRadioCfg_JsonToData(j), c.rc) << c.json;
        EXPECT_EQ(table_[0].beacon, c.beacon0) << c.json;
        EXPECT_EQ(table_[0].radioEnable, c.enable0) << c.json;
        EXPECT_EQ(table_[0].wmm, 1) << c.json;  // a number for a boolean is ignored
        cJSON_Delete(j);
    }
}

TEST_F(Wireless, GetOperations) {
    // Copies outSize bytes of any output and frees them with pfnFree. When the operation gives no
    // output, out keeps its previous contents.
    auto call = [](int (*op)(UCM_MSG_INFO *), const void *in, int size, std::vector<unsigned char> *out) {
        UCM_MSG_INFO m{};
        m.pInData = const_cast<void *>(in);
        m.inSize = size;
        const int rc = op(&m);
        if (m.pOutData != nullptr) {
            auto *p = static_cast<unsigned char *>(m.pOutData);
            out->assign(p, p + m.outSize);
            m.pfnFree(m.pOutData);
        }
        return rc;
    };
    std::vector<unsigned char> out;
    const int32_t one = 1;
    ASSERT_EQ(call(ucl_opfun_GetRadioCfg, &one, 4, &out), 0);
    ASSERT_EQ(out.size(), sizeof(RadioCfg));
    EXPECT_EQ(std::memcmp(out.data(), &table_[1], sizeof(RadioCfg)), 0);
    // An 8-byte index is refused with -1, where the 4-byte one is taken. The 2-byte inputs to
    // getCurrentChannel and setRadioSwitch below are refused the same way.
    EXPECT_EQ(call(ucl_opfun_GetRadioCfg, &one, 8, &out), -1);
    ASSERT_EQ(call(ucl_opfun_GetRadioExtCfg, &one, 4, &out), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(8, 0));
    ASSERT_EQ(call(ucl_opfun_getRadioSwitch, nullptr, 0, &out), 0);
    // The expected bytes assume a little-endian int32 holding 1.
    EXPECT_EQ(out, (std::vector<unsigned char>{1, 0, 0, 0}));
    // No VAP up: the current channel reads 0.
    ASSERT_EQ(call(ucl_opfun_getCurrentChannel, &one, 4, &out), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(4, 0));
    EXPECT_EQ(call(ucl_opfun_getCurrentChannel, &one, 2, &out), -1);
    EXPECT_EQ(call(ucl_opfun_setRadioSwitch, &one, 2, &out), -1);
    const int32_t two = 2;
    // Cleared so that a missing output would show up as an empty vector rather than as the
    // previous result.
    out.clear();
    ASSERT_EQ(call(ucl_opfun_GetRadioCfg, &two, 4, &out), 0);  // past RADIO_NUM: empty record
    EXPECT_EQ(out, std::vector<unsigned char>(88, 0));
}

// The flush operation answers with an int32 0 and resets both records to their defaults, which
// brings radio 1's dtim back to 1. It also rewrites the dat file, whose BeaconPeriod reads 100
// again.
TEST_F(Wireless, FlushRestoresDefaults) {
    table_[0].beacon = 500;
    table_[1].dtim = 9;
    std::vector<unsigned char> out;
    UCM_MSG_INFO m{};
    ASSERT_EQ(ucl_opfun_FlushRadioCfg(&m), 0);
    ASSERT_NE(m.pOutData, nullptr);
    EXPECT_EQ(*static_cast<int32_t *>(m.pOutData), 0);
    m.pfnFree(m.pOutData);
    const RadioCfg d0 = defaults(0);
    EXPECT_EQ(std::memcmp(&table_[0], &d0, sizeof d0), 0);
    EXPECT_EQ(table_[1].dtim, 1);
    EXPECT_EQ(datValue(0, "BeaconPeriod"), "100");
}

TEST_F(Wireless, RegionChangeUsesTheNewRegionsChannels) {
    // Browsed first: the temporary record holds the new region.
    RegionListEntry m[REGION_MODE_COUNT];
    ASSERT_EQ(swGetMode(0, 156, m), 0);
    RadioCfg c = table_[0];
    c.region = 156;
    c.channel = 2;  // channel 13 in region 156 (channel 2 in 841)
    int32_t result = 1;
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set Channel=13"), 0);
    RegionInfo cur;
    ASSERT_EQ(swGetRegionInfo(&cur, 0), 0);
    EXPECT_EQ(cur.regionCode, 156);
    // Not browsed: the record's region is read for it all the same.
    fakecmd::reset();
    c.region = 841;
    c.channel = 11;
    // Region 841 was not browsed after 156, yet index 11 goes out as Channel=11 and the region
    // info returns to 841.
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_GE(fakecmd::indexOf("iwpriv ra0 set Channel=11"), 0);
    ASSERT_EQ(swGetRegionInfo(&cur, 0), 0);
    EXPECT_EQ(cur.regionCode, 841);
    // An index the new region does not have is refused and changes nothing.
    fakecmd::reset();
    c.region = 156;
    c.channel = 5;
    ASSERT_EQ(callSet(&c, sizeof c, &result), 0);
    // The operation itself succeeds with rc 0; the refusal is the result -1. The region stays at
    // 841 from the previous set.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(table_[0].region, 841);
    EXPECT_TRUE(fakecmd::state().commands.empty());
}
