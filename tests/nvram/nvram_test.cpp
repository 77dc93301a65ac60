// Partition manager: device head, named partition access, partition-index text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "flash_image.h"
#include "nvram.h"
#include "test_util.h"

namespace {

using testutil::captured;

// Builds n partitions named p0 onward, 0x100 bytes each, packed from offset 0; for example, p3
// starts at 0x300.
std::vector<TestPtn> manyPartitions(int n) {
  std::vector<TestPtn> v;
  for (int i = 0; i < n; ++i) v.push_back({"p" + std::to_string(i), static_cast<uint32_t>(i) * 0x100, 0x100});
  return v;
}

// A head built from ptns with a declared count (-1 means the real count), and how many entries the
// parser must take.
struct HeadCase {
  const char *what;
  std::vector<TestPtn> ptns;
  int64_t declared;
  int expectTaken;
};

TEST(DeviceHead, PartitionRecordsAreBoundedByTheHead) {
  // The parser takes at most 23 entries, even with 40 declared or with the erased count
  // 0xFFFFFFFF. A declared count below the written records wins, so 10 written with 3 declared
  // yields 3.
  const std::vector<HeadCase> cases = {
      {"six partitions", testPartitions(), -1, 6},
      {"forty declared", manyPartitions(40), 40, 23},
      {"erased count", manyPartitions(23), 0xFFFFFFFF, 23},
      {"none", {}, 0, 0},
      {"fewer declared than written", manyPartitions(10), 3, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestFlash f;
    f.head(c.ptns, "1.0.0 Build 1 Rel. 1", c.declared);
    NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
    NM_HEAD_INFO info;
    // The parser returns the number of entries taken and stores the same number in info.ptnNum.
    const int taken =
        nm_lib_parseDeviceHead(f.image().data() + NM_DEVICE_HEAD_OFFSET, NM_DEVICE_HEAD_LEN, table, &info);
    EXPECT_EQ(taken, c.expectTaken);
    EXPECT_EQ(info.ptnNum, c.expectTaken);
    for (int i = 0; i < taken; ++i) {
      EXPECT_EQ(table[i].name, c.ptns[i].name);
      EXPECT_EQ(table[i].base, c.ptns[i].base);
      EXPECT_EQ(table[i].size, c.ptns[i].size);
      // Each taken entry gets tail = base + size and usedFlag 0.
      EXPECT_EQ(table[i].tail, c.ptns[i].base + c.ptns[i].size);
      EXPECT_EQ(table[i].usedFlag, 0u);
    }
    // Every slot past those taken must have an empty name, so stale table contents never look like
    // partitions.
    for (int i = taken; i < NM_PTN_NUM_MAX; ++i) EXPECT_EQ(table[i].name[0], '\0');
  }
}

TEST(DeviceHead, IdentityFieldsAreTerminatedAndBounded) {
  TestFlash f;
  // A 12-character name fills its field without a terminator.
  f.head({{"support-list", 0x1000, 0x1000}, {"partition-table", 0x2000, 0x1000}});
  unsigned char *h = f.image().data() + NM_DEVICE_HEAD_OFFSET;
  std::memset(h + NM_HEAD_DESC_OFF, 'D', NM_FW_DESC_LEN);      // no terminator
  std::memset(h + NM_HEAD_SWVER_OFF, 'V', NM_SW_VERSION_LEN);  // no terminator
  TestFlash::put32(h + NM_HEAD_BACKNUM_OFF, 200);              // more than 8
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  NM_HEAD_INFO info;
  // The back count of 200 is clamped to 8.
  ASSERT_EQ(nm_lib_parseDeviceHead(h, NM_DEVICE_HEAD_LEN, table, &info), 2);
  EXPECT_STREQ(table[0].name, "support-list");
  EXPECT_STREQ(table[1].name, "partition-ta");  // the head keeps 12 characters
  // Both fields come back at full length and terminated, so the info fields hold one byte more
  // than the head fields do.
  EXPECT_EQ(std::string(info.description), std::string(NM_FW_DESC_LEN, 'D'));
  EXPECT_EQ(std::string(info.swVersion), std::string(NM_SW_VERSION_LEN, 'V'));
  EXPECT_EQ(info.fwInfo.backFwIdNum, 8);
  // The 16 id bytes become 32 uppercase hex digits.
  EXPECT_STREQ(info.fwIdStr, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  // A buffer one byte shorter than the head is refused with -1.
  EXPECT_EQ(nm_lib_parseDeviceHead(h, NM_DEVICE_HEAD_LEN - 1, table, &info), -1);
}

// Each test starts with the six-partition head installed and nm_init already run. The init output
// is kept in out_.
class Nvram : public testing::Test {
 protected:
  void SetUp() override {
    flash_.head(testPartitions());
    flash_.install();
    // An ASSERT inside the lambda only returns from the lambda, but the failure is still recorded.
    out_ = captured([&] { ASSERT_EQ(nm_init(), 0); });
  }
  TestFlash flash_;
  std::string out_;
};

TEST_F(Nvram, InitReportsTheHeadAndIsDoneOnce) {
  // Init prints each head field followed by a blank line. The rootfs_data line gives tail = base +
  // size in hex without a 0x prefix: 40000 + 20000 = 60000.
  EXPECT_NE(out_.find("FwID = A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n\n"), std::string::npos);
  EXPECT_NE(out_.find("Fw Description = TESTFW\n\n"), std::string::npos);
  EXPECT_NE(out_.find("sw version = 1.2.3 Build 20210319 Rel. 45678\n\n"), std::string::npos);
  EXPECT_NE(out_.find("ptnNum=6\n\n"), std::string::npos);
  EXPECT_NE(out_.find("name=rootfs_data, base=40000, tail=60000, size=20000\n"), std::string::npos);
  // A second nm_init returns 0 and prints nothing.
  EXPECT_EQ(captured([] { EXPECT_EQ(nm_init(), 0); }), "");
  char ver[8];
  EXPECT_EQ(nm_api_getSoftVersion(ver, sizeof ver), 0);
  // An 8-byte buffer gets 7 characters and a terminator.
  EXPECT_STREQ(ver, "1.2.3 B");
  NM_FW_INFO fw;
  ASSERT_EQ(nm_api_getFwInfo(&fw), 0);
  EXPECT_EQ(fw.fwId[0], 0xA0);
}

TEST(NvramHead, TooManyPartitionsIsReported) {
  TestFlash f;
  f.head(manyPartitions(40), "1.0.0", 40);
  f.install();
  const std::string out = captured([] { EXPECT_EQ(nm_init(), 0); });
  EXPECT_NE(out.find("too many partitions in device head: 40 declared, first 23 taken."), std::string::npos);
  EXPECT_NE(out.find("ptnNum=23"), std::string::npos);
  // With 23 taken, p22 is the last entry and p23 is absent.
  EXPECT_EQ(nm_lib_ptnNameToEntry(nm_getRuntimeTable(), "p23"), nullptr);
  EXPECT_NE(nm_lib_ptnNameToEntry(nm_getRuntimeTable(), "p22"), nullptr);
}

TEST(NvramHead, MissingFlashFailsAndIsRetried) {
  flash_setDevicePath("/nonexistent/flash");
  nm_resetForTest();
  const std::string out = captured([] { EXPECT_EQ(nm_init(), -1); });
  EXPECT_NE(out.find("read_from_configflash: open device failed"), std::string::npos);
  // A failed init leaves the manager uninitialized, so a later nm_init retries against the new
  // path without a reset.
  EXPECT_EQ(nm_isInitialized(), 0);
  TestFlash f;
  f.head(testPartitions());
  f.save();
  flash_setDevicePath(f.path().c_str());
  captured([] { EXPECT_EQ(nm_init(), 0); });
}

// An offset of 0 selects the call without an offset.
struct RwCase {
  const char *name;
  int len;
  uint32_t offset;
  int expect;
  const char *message;  // expected in the output when the call fails
};

TEST_F(Nvram, WritesAreCheckedAgainstThePartition) {
  // "tiny" is framed, so its 8-byte header leaves 8 data bytes. At offset 4 the header ends at
  // byte 12, leaving 4. "log" is raw, so 8 bytes fit at offset 8 but 9 do not. Offset 0xFFFFFFFF
  // must be refused rather than wrap around.
  const std::vector<RwCase> cases = {
      {"tiny", 8, 0, 8, nullptr},  // framed, 16 bytes: 8 of data
      {"tiny", 9, 0, -1, "no enough space in this partition."},
      {"log", 16, 0, 16, nullptr},  // raw, 16 bytes
      {"log", 17, 0, -1, "no enough space in this partition."},
      {"log", 8, 8, 8, nullptr},
      {"log", 9, 8, -1, "no enough space in this partition."},
      {"log", 1, 0xFFFFFFFF, -1, "no enough space in this partition."},
      {"tiny", 4, 4, 4, nullptr},
      {"tiny", 5, 4, -1, "no enough space in this partition."},
      {"nope", 1, 0, -1, "partition name not found."},
      {"log", -1, 0, -1, "invalid input param."},
  };
  const std::vector<unsigned char> data(64, 0x5A);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " len " + std::to_string(c.len) + " offset " + std::to_string(c.offset));
    int rc = 0;
    const std::string out = captured([&] {
      rc = c.offset == 0 ? nm_api_writePtnToNvram(c.name, data.data(), c.len)
                         : nm_api_writePtnToNvramOffset(c.name, data.data(), c.len, c.offset);
    });
    EXPECT_EQ(rc, c.expect);
    if (c.message != nullptr) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      // Each failure message begins with the "[NM_Error](" prefix.
      EXPECT_EQ(out.rfind("[NM_Error](", 0), 0u) << out;
    }
  }
}

TEST_F(Nvram, FramedPartitionsCarryTheirLength) {
  std::vector<unsigned char> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(nm_api_writePtnToNvram("rootfs_data", data.data(), 40), 40);
  const auto img = flash_.load();
  // The length is stored big-endian at base, so 40 shows in byte 3. The data starts at base + 8.
  EXPECT_EQ(img[0x40000], 0);
  EXPECT_EQ(img[0x40003], 40);
  EXPECT_EQ(0, std::memcmp(img.data() + 0x40008, data.data(), 40));

  std::vector<unsigned char> buf(100, 0xEE);
  // The read returns the stored length, not the buffer size, and leaves bytes past it untouched. A
  // 10-byte buffer gets 10 bytes.
  EXPECT_EQ(nm_api_readPtnFromNvram("rootfs_data", buf.data(), 100), 40);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), 40));
  EXPECT_EQ(buf[40], 0xEE);
  EXPECT_EQ(nm_api_readPtnFromNvram("rootfs_data", buf.data(), 10), 10);

  // At an offset the length word sits at base + offset.
  ASSERT_EQ(nm_api_writePtnToNvramOffset("rootfs_data", data.data(), 5, 0x100), 5);
  EXPECT_EQ(nm_api_readPtnFromNvramOffset("rootfs_data", buf.data(), 100, 0x100), 5);
}

TEST_F(Nvram, FramedReadNeverLeavesThePartition) {
  // A length word far beyond the partition (16 bytes: 8 of data).
  std::vector<unsigned char> word = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  flash_.bytes(0x30100, word);
  flash_.save();
  std::vector<unsigned char> buf(100, 0);
  EXPECT_EQ(nm_api_readPtnFromNvram("tiny", buf.data(), 100), 8);
  // The read is cut to 8 bytes, so the last data byte, 8, lands in buf[7].
  EXPECT_EQ(buf[7], 8);
  // A header at offset 9 would end at byte 17 of a 16-byte partition.
  EXPECT_EQ(nm_api_readPtnFromNvramOffset("tiny", buf.data(), 100, 9), -1);
}

TEST_F(Nvram, RawPartitionsReadAndWriteInPlace) {
  const std::vector<unsigned char> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(nm_api_writePtnToNvram("log", data.data(), 16), 16);
  // A raw write lands at the partition base with no header.
  EXPECT_EQ(0, std::memcmp(flash_.load().data() + 0x30000, data.data(), 16));
  std::vector<unsigned char> buf(16);
  // Offset 12 with length 4 reads the final bytes 13 to 16. A 17-byte read would pass the 16-byte
  // end.
  EXPECT_EQ(nm_api_readPtnFromNvramOffset("log", buf.data(), 4, 12), 4);
  EXPECT_EQ(buf[0], 13);
  EXPECT_EQ(nm_api_readPtnFromNvram("log", buf.data(), 17), -1);
  const std::string out = captured([&] { EXPECT_EQ(nm_api_readPtnFromNvram("missing", buf.data(), 1), -1); });
  EXPECT_EQ(out.rfind("[NM_Error](nm_api_readPtnFromNvram) ", 0), 0u) << out;
  EXPECT_NE(out.find(": partition name: missing not found.\r\n\r\n"), std::string::npos) << out;
  // Raw flash access by offset stays inside the flash.
  EXPECT_EQ(nm_api_readFromNvram(0x7FFF0, buf.data(), 16), 16);
  EXPECT_EQ(nm_api_readFromNvram(0x7FFF1, buf.data(), 16), -1);
  EXPECT_EQ(nm_api_writeToNvram(0x80000, data.data(), 1), -1);
}

TEST_F(Nvram, ShowPrintsEveryEntry) {
  const std::string out = captured([] { EXPECT_EQ(nm_showPtnTable(), 0); });
  // Names are padded to 16 columns. Slots are printed past the six used ones, at least up to
  // number 32.
  EXPECT_NE(out.find("partition 01: name = factoryInfo     , base = 0x00010000, size = 0x00010000 Bytes, usedFlag = 0\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("partition 32: name = "), std::string::npos);
}

// install resets the manager, so show must initialise it first and say so.
TEST(NvramShow, InitialisesFirst) {
  TestFlash f;
  f.head(testPartitions());
  f.install();
  const std::string out = captured([] { EXPECT_EQ(nm_showPtnTable(), 0); });
  EXPECT_EQ(out.rfind("Nvrammngr not Initialize, now initializing...", 0), 0u);
  EXPECT_NE(out.find("done.\r"), std::string::npos);
}

struct IndexCase {
  std::string text;
  bool ok;
  const char *message;
};

TEST(PartitionIndex, Cases) {
  std::string many, tooMany, longText;
  for (int i = 0; i < 32; ++i) many += "partition p" + std::to_string(i) + " size 1 ";
  tooMany = many + "partition extra";
  for (int i = 0; i < 128; ++i) longText += "partition q" + std::to_string(i) + " ";
  // Numbers follow C prefixes: 0x for hex and a leading 0 for octal, so 040 is 32. -1 and anything
  // above 32 bits are refused. Names are compared after cutting to 15 characters, so
  // "abcdefghijklmno…" collides. Error indexes count tokens, which puts "color" at 2. Thirty-two
  // partitions are accepted and a 33rd is refused. longText has 256 tokens.
  const std::vector<IndexCase> cases = {
      {"partition kernel base 0x80000 size 0x100000", true, nullptr},
      {"partition a base 0x20 tail 32 size 040", true, nullptr},
      {"", true, nullptr},
      {many, true, nullptr},
      {"partition a base 12k", false, "parse base-addr value failed."},
      {"partition a tail x", false, "parse tail-addr value failed."},
      {"partition a size -1", false, "parse size value failed."},
      {"partition a size 0x100000000", false, "parse size value failed."},
      {"partition a base", false, "parse base-addr value failed."},
      {"partition a partition a", false, "duplicate partition name found."},
      {"partition abcdefghijklmnopq partition abcdefghijklmnoXYZ", false, "duplicate partition name found."},
      {"base 0x10 partition a", false, "invalid partition-index-file para id: index 0, para: base"},
      {"partition a color red", false, "invalid partition-index-file para id: index 2, para: color"},
      {"partition", false, "invalid partition-index-file para id: index 0, para: partition"},
      {tooMany, false, "too many partitions."},
      {longText, false, "Too many arguments."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
    // The table is filled with 0x55 so that the parser is not handed a zeroed table.
    std::memset(table, 0x55, sizeof table);
    int rc = 0;
    const std::string out = captured([&] { rc = nm_lib_parsePtnIndexFile(table, c.text.c_str()); });
    EXPECT_EQ(rc, c.ok ? 0 : -1);
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
}

// Tabs, CR and LF separate tokens too.
TEST(PartitionIndex, FillsEntriesInOrder) {
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  ASSERT_EQ(nm_lib_parsePtnIndexFile(table,
                                     "partition kernel base 0x80000 size 0x100000\n"
                                     "partition averyveryverylongname\tbase 0x20 tail 32 size 040\r\n"),
            0);
  EXPECT_STREQ(table[0].name, "kernel");
  EXPECT_EQ(table[0].base, 0x80000u);
  EXPECT_EQ(table[0].size, 0x100000u);
  // Entries from index text get usedFlag 1, unlike entries from the device head.
  EXPECT_EQ(table[0].usedFlag, 1u);
  EXPECT_STREQ(table[1].name, "averyveryverylo");  // 15 characters
  EXPECT_EQ(table[1].base, 32u);
  EXPECT_EQ(table[1].tail, 32u);
  EXPECT_EQ(table[1].size, 32u);
  EXPECT_EQ(table[2].usedFlag, 0u);
}

TEST(PartitionIndex, OnlyTheFirst2001CharactersCount) {
  std::string text = "partition a size 1";
  // The padding brings the text to 2001 characters, so "partition b" starts at index 2001 and is
  // never parsed.
  text += std::string(2001 - text.size(), ' ');
  text += "partition b size 2";
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  ASSERT_EQ(nm_lib_parsePtnIndexFile(table, text.c_str()), 0);
  EXPECT_NE(nm_lib_ptnNameToEntry(table, "a"), nullptr);
  EXPECT_EQ(nm_lib_ptnNameToEntry(table, "b"), nullptr);
}

TEST(MakeArgs, CountsTokensAndRefusesMore) {
  char a[] = " one\ttwo\r\n";
  char *tok[3];
  // The limit counts the null slot after the last token, so 3 slots hold at most 2 tokens, and
  // three tokens are refused.
  EXPECT_EQ(nm_lib_makeArgs(a, tok, 3), 2);
  EXPECT_STREQ(tok[1], "two");
  EXPECT_EQ(tok[2], nullptr);
  char b[] = "one two three";
  std::string out = captured([&] { EXPECT_EQ(nm_lib_makeArgs(b, tok, 3), -1); });
  EXPECT_NE(out.find("Too many arguments."), std::string::npos);
}

}  // namespace
