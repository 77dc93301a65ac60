// opcall's parsing and formatting, without a daemon.
#include <gtest/gtest.h>

#include "opcall_cli.h"

namespace {

// Every spelling of an operation must resolve to the same ID: hex, decimal, a "module:index" pair
// (2:4 gives 0x00020004, so the first number fills the upper 16 bits and the second the lower 16),
// the full table name, or its tail after the prefix. An empty name means the ID has a table entry
// with a blank name; nullptr means the ID is accepted but has no entry at all.
TEST(OpcallCli, FindsOperationsByIdOrName) {
    const struct {
        const char* spec;
        uint32_t id;
        const char* name;  // nullptr: not in the table
    } cases[] = {
        {"0x00020004", 0x00020004, "ucl_opfun_getSoftVersion"},
        {"131076", 0x00020004, "ucl_opfun_getSoftVersion"},
        {"2:4", 0x00020004, "ucl_opfun_getSoftVersion"},
        {"ucl_opfun_getSoftVersion", 0x00020004, "ucl_opfun_getSoftVersion"},
        {"getSoftVersion", 0x00020004, "ucl_opfun_getSoftVersion"},
        {"opDhcps_getLeaseList", 0x00040009, "opDhcps_getLeaseList"},
        {"getCloudInfo", 0x001D0001, "cloud_ucl_opfun_getCloudInfo"},
        {"EditMssidItemByKey", 0x00080009, "ucl_opfun_EditMssidItemByKey"},
        {"0x001f0002", 0x001F0002, ""},
        {"0x00200001", 0x00200001, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        std::string err;
        auto r = opcall::findOp(c.spec, &err);
        // ASSERT ends only this loop pass; SCOPED_TRACE labels the failure with the spec.
        ASSERT_TRUE(r) << err;
        EXPECT_EQ(r->id, c.id);
        if (c.name) {
            ASSERT_NE(r->entry, nullptr);
            EXPECT_EQ(r->entry->name, c.name);
        } else {
            EXPECT_EQ(r->entry, nullptr);
        }
    }
    // Each refused spec must also leave a message in err. The cases: no hex digits, a bad hex
    // digit, a pair missing either half, index 0 in either form, a decimal beyond 32 bits, an
    // unknown name, the bare prefix, and "GetSoftVersion", which shows that name matching is
    // case-sensitive.
    for (const char* bad : {"", "0x", "0x1g", "2:", ":4", "2:0", "0x00020000", "99999999999", "getNothing",
                            "ucl_opfun_", "GetSoftVersion"}) {
        SCOPED_TRACE(bad);
        std::string err;
        EXPECT_FALSE(opcall::findOp(bad, &err));
        EXPECT_FALSE(err.empty());
    }
}

// The kind comes from the table entry, not from a Get or Set prefix: "GetMode" is a Change and
// "configBackup" a Read. The ->entry dereferences assume each lookup succeeds.
TEST(OpcallCli, KindsFollowTheOperation) {
    std::string err;
    EXPECT_EQ(opcall::findOp("GetRadioCfg", &err)->entry->kind, opcall::OpKind::Read);
    EXPECT_EQ(opcall::findOp("SetRadioCfg", &err)->entry->kind, opcall::OpKind::Change);
    EXPECT_EQ(opcall::findOp("configReboot", &err)->entry->kind, opcall::OpKind::Change);
    EXPECT_EQ(opcall::findOp("configBackup", &err)->entry->kind, opcall::OpKind::Read);
    EXPECT_EQ(opcall::findOp("takeState", &err)->entry->kind, opcall::OpKind::Change);
    EXPECT_EQ(opcall::findOp("GetMode", &err)->entry->kind, opcall::OpKind::Change);
    EXPECT_EQ(opcall::findOp("clearDutRebootFlag", &err)->entry->kind, opcall::OpKind::Change);
}

// Accepted input: an empty string gives no bytes, digits of either case, an optional 0x prefix,
// and whitespace, ':' or '-' between bytes. Refused input: an odd digit count (including "01 2",
// where a separator splits a byte, and "0x0") and non-hex characters.
TEST(OpcallCli, ParsesHex) {
    const struct {
        const char* text;
        std::vector<uint8_t> bytes;
    } good[] = {
        {"", {}},
        {"01020a0B", {1, 2, 10, 11}},
        {"0x01ff", {1, 0xff}},
        {"01 02\t03\n04", {1, 2, 3, 4}},
        {"aa:bb-cc", {0xaa, 0xbb, 0xcc}},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        std::string err;
        auto r = opcall::parseHex(c.text, &err);
        ASSERT_TRUE(r) << err;
        EXPECT_EQ(*r, c.bytes);
    }
    for (const char* bad : {"1", "0g", "01 2", "zz", "0x0"}) {
        SCOPED_TRACE(bad);
        std::string err;
        EXPECT_FALSE(opcall::parseHex(bad, &err));
    }
}

// Eighteen bytes make one full 16-byte line at offset 00000000 and a 2-byte line at 00000010. The
// bytes 0x00, 0x7F and 0xC3 show as '.' in the text column, an extra space splits each line into
// two groups of eight, and the short last line is padded so its text column lines up. Empty input
// gives an empty string.
TEST(OpcallCli, HexDumpShowsOffsetsBytesAndText) {
    std::vector<uint8_t> d = {'1', '.', '2', 0, 0x7F, 0xC3, 'A', ' '};
    for (int i = 0; i < 10; ++i) d.push_back(static_cast<uint8_t>('a' + i));
    EXPECT_EQ(opcall::hexDump(d),
              "00000000  31 2e 32 00 7f c3 41 20  61 62 63 64 65 66 67 68  |1.2...A abcdefgh|\n"
              "00000010  69 6a                                             |ij|\n");
    EXPECT_EQ(opcall::hexDump({}), "");
}

}  // namespace
