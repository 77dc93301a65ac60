// Factory information records: parsing the block, reading and writing records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "factoryinfo.h"
#include "flash_image.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

using testutil::captured;

// Lays out one record as the parser reads it: the type in two big-endian bytes, the value length
// in two big-endian bytes, then the value with no terminator; record(3, "abc") gives 00 03 00 03
// 61 62 63.
Bytes record(uint16_t type, const std::string &value) {
  Bytes b(4 + value.size());
  b[0] = static_cast<unsigned char>(type >> 8);
  b[1] = static_cast<unsigned char>(type);
  b[2] = static_cast<unsigned char>(value.size() >> 8);
  b[3] = static_cast<unsigned char>(value.size());
  std::copy(value.begin(), value.end(), b.begin() + 4);
  return b;
}

// Joins the parts in order, so records, stray zero bytes and the end mark can be laid back to back
// exactly as they should sit in flash.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives a whole FI_BLOCK_LEN block: content at the start, cut at the block's end, and the rest set
// to fill; empty content with fill 0xFF stands for an erased block.
Bytes block(const Bytes &content, unsigned char fill = 0) {
  Bytes b(FI_BLOCK_LEN, fill);
  if (!content.empty()) std::memcpy(b.data(), content.data(), std::min(content.size(), b.size()));
  return b;
}

// The same MAC in the two stored forms: twelve hex characters, or six raw bytes; readers of type 1
// are expected to return the six bytes either way.
const std::string kMacHex = "00A0C9112233";
const std::string kMacRaw = std::string("\x00\xA0\xC9\x11\x22\x33", 6);
// Two 0xFF bytes end the record list; anything after them is not parsed.
const Bytes kEnd = {0xFF, 0xFF};

// Records holds the expected type and length of each parsed record in table order; a type of 0
// means the type is not checked. Complete is the expected value of the table's complete flag.
struct BuildCase {
  const char *what;
  Bytes block;
  std::vector<std::pair<int, int>> records;  // type, length
  bool complete;
};

TEST(FactoryBlock, Parsing) {
  Bytes seventeen;
  // Types 10 to 26, each with the one-byte value "v"; the table is expected to stop at 16 of them
  // and to be marked incomplete.
  for (int i = 0; i < 17; ++i) seventeen = cat({seventeen, record(static_cast<uint16_t>(10 + i), "v")});
  const std::vector<BuildCase> cases = {
      {"leading zeros, hex MAC", block(cat({{0, 0, 0, 0}, record(1, kMacHex), kEnd})), {{1, 12}}, true},
      {"erased", block({}, 0xFF), {}, true},
      {"all zero", block({}), {}, true},
      {"zeros between records", block(cat({record(1, kMacRaw), {0, 0, 0}, record(7, "DSN"), kEnd})), {{1, 6}, {7, 3}}, true},
      {"end mark right after a record", block(cat({record(3, "abc"), kEnd, record(4, "x")})), {{3, 3}}, true},
      // zero bytes are skipped while two in a row are zero: a zero in front of
      // the end mark makes a record of type 0x00FF that runs past the block
      {"zero before the end mark", block(cat({record(3, "abc"), {0}, kEnd})), {{3, 3}}, false},
      {"record past the end", block(cat({record(1, kMacHex), {0x00, 0x05, 0x04, 0x00}})), {{1, 12}}, false},
      {"seventeen records", block(cat({seventeen, kEnd})), std::vector<std::pair<int, int>>(16, {0, 1}), false},
      {"value longer than 511", block(cat({record(5, std::string(600, 'r')), kEnd})), {{5, 511}}, false},
      {"record reaching the last byte", block(cat({Bytes(1014, 0), record(9, "abcdef")})), {{9, 6}}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FI_TABLE t;
    // fi_build returns 0 in every case, the incomplete ones included; only the complete flag tells
    // them apart.
    captured([&] { ASSERT_EQ(fi_build(&t, c.block.data(), static_cast<int>(c.block.size())), 0); });
    ASSERT_EQ(t.count, static_cast<int>(c.records.size()));
    for (size_t i = 0; i < c.records.size(); ++i) {
      if (c.records[i].first != 0) {
        EXPECT_EQ(t.records[i].type, c.records[i].first);
      }
      EXPECT_EQ(t.records[i].length, c.records[i].second);
      // Each parsed value is NUL-terminated at its length, even when it was cut to 511 bytes.
      EXPECT_EQ(t.records[i].value[t.records[i].length], 0);
    }
    EXPECT_EQ(t.complete, c.complete ? 1 : 0);
  }
}

TEST(FactoryBlock, MissingBlockAndLookups) {
  FI_TABLE t;
  // A null buffer is refused with -1 and a message, and no table is built.
  std::string out = captured([&] { EXPECT_EQ(fi_build(&t, nullptr, FI_BLOCK_LEN), -1); });
  EXPECT_NE(out.find("Invalid input(buf=0x"), std::string::npos);

  const Bytes b = block(cat({record(1, kMacHex), kEnd}));
  captured([&] { ASSERT_EQ(fi_build(&t, b.data(), FI_BLOCK_LEN), 0); });
  unsigned char value[32];
  int size = 12;  // must be greater than the record's length
  out = captured([&] { EXPECT_EQ(fi_option_get(&t, 1, &size, value), -1); });
  // Room for the terminator is required, so a buffer exactly as long as the 12-byte record is
  // refused, and the message shows both sizes.
  EXPECT_NE(out.find("value buffer size too small(12/12)."), std::string::npos);
  size = 13;
  // Size 13 is enough; the call then sets size to the stored length and copies the hex text as
  // stored, with no conversion.
  EXPECT_EQ(fi_option_get(&t, 1, &size, value), 0);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(value)), kMacHex);
  EXPECT_EQ(captured([&] { EXPECT_EQ(fi_option_get(&t, 3, &size, value), -1); }), "");  // silently
  // A null length pointer is refused and reported, unlike the missing type above.
  out = captured([&] { EXPECT_EQ(fi_option_get(&t, 1, nullptr, value), -1); });
  EXPECT_NE(out.find("Invalid params(length="), std::string::npos);
}

// Decoding accepts upper- and lowercase digits; encoding writes uppercase with a terminator, so
// six bytes need a 13-byte buffer.
TEST(FactoryBlock, HexText) {
  unsigned char bytes[6] = {};
  dkmgt_str_to_hex(bytes, "00a0C9112233");
  EXPECT_EQ(0, std::memcmp(bytes, kMacRaw.data(), 6));
  char text[13];
  dkmgt_hex_to_str(text, bytes, 6);
  EXPECT_STREQ(text, "00A0C9112233");
}

// The factory block in the test flash's "factoryInfo" partition.
class Factory : public testing::Test {
 protected:
  // Writes the partition head, puts the block at offset 0x10000 where the test flash keeps the
  // factoryInfo partition, and installs the image for the code under test.
  void use(const Bytes &content) {
    flash_.head(testPartitions());
    flash_.bytes(0x10000, block(content));
    flash_.install();
  }
  // Reads back only the factory block from the installed image, so the tests can compare it byte
  // for byte.
  Bytes stored() const {
    const auto img = flash_.load();
    return Bytes(img.begin() + 0x10000, img.begin() + 0x10000 + FI_BLOCK_LEN);
  }
  // The read and write helpers capture the library's console output and pass it back only when the
  // test asks for it.
  int read(unsigned char *dst, int len, int type, std::string *out = nullptr) {
    int rc = 0;
    const std::string o = captured([&] { rc = nm_api_readFactoryInfoFromNvram(dst, len, type); });
    if (out) *out = o;
    return rc;
  }
  int write(const unsigned char *src, int len, int type, std::string *out = nullptr) {
    int rc = 0;
    const std::string o = captured([&] { rc = nm_api_writeFactoryInfoToNvram(src, len, type); });
    if (out) *out = o;
    return rc;
  }
  TestFlash flash_;
};

TEST_F(Factory, ReadsHexAndRawRecords) {
  use(cat({{0, 0, 0, 0}, record(1, kMacHex), record(7, "OXDSN000000000001"), record(5, "rawdata"), kEnd}));
  unsigned char mac[6];
  // The MAC is stored as 12 hex characters but returned as the 6 raw bytes.
  EXPECT_EQ(read(mac, 6, 1), 6);
  EXPECT_EQ(0, std::memcmp(mac, kMacRaw.data(), 6));
  unsigned char dsn[17];
  EXPECT_EQ(read(dsn, 17, 7), 17);
  EXPECT_EQ(0, std::memcmp(dsn, "OXDSN000000000001", 17));
  unsigned char raw[128];
  std::memset(raw, 0x77, sizeof raw);
  EXPECT_EQ(read(raw, 128, 5), 128);  // type 5: what is stored, the rest cleared
  EXPECT_EQ(0, std::memcmp(raw, "rawdata", 7));
  EXPECT_EQ(raw[7], 0);
}

TEST_F(Factory, LengthMustMatchTheStoredForm) {
  use(cat({record(3, std::string(41, 'd')), kEnd}));
  unsigned char id[40];
  std::string out;
  // Type 3 holds 41 bytes, so a 40-byte request is refused; type 4 is absent and fails with a
  // different message.
  EXPECT_EQ(read(id, 40, 3, &out), -1);
  EXPECT_NE(out.find("length not match, type:3, len=40, inFlashLen=41!"), std::string::npos) << out;
  EXPECT_EQ(read(id, 40, 4, &out), -1);
  EXPECT_NE(out.find("get facInfo error, ret=-1, type:4, len:40"), std::string::npos) << out;
}

TEST_F(Factory, ErasedBlockHoldsNothing) {
  flash_.head(testPartitions());
  flash_.install();  // factoryInfo left erased (0xFF)
  unsigned char buf[40];
  // MAC reads ask for 6 bytes, all other types for 17; an erased block has no records, so each
  // read fails.
  for (int type : {1, 3, 4, 5, 7}) EXPECT_EQ(read(buf, type == 1 ? 6 : 17, type), -1) << type;
}

TEST_F(Factory, WritesKeepTheStoredForm) {
  use(cat({record(1, kMacHex), record(3, std::string(40, 'I')), kEnd}));
  const unsigned char mac[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x0a, 0x0b};
  std::string out;
  // The six raw bytes are stored back in the record's hex form, "DEADBEEF0A0B", while the order
  // and the other records stay the same.
  ASSERT_EQ(write(mac, 6, 1, &out), 6);
  EXPECT_NE(out.find("dkmgt_hex_to_str:\n"), std::string::npos);
  unsigned char id[40];
  std::memset(id, 'J', sizeof id);
  ASSERT_EQ(write(id, 40, 3), 40);
  const Bytes expect = block(cat({record(1, "DEADBEEF0A0B"), record(3, std::string(40, 'J')), kEnd}));
  EXPECT_EQ(stored(), expect);
  // A fresh start reads what was written.
  fi_resetForTest();
  unsigned char back[6];
  ASSERT_EQ(read(back, 6, 1), 6);
  EXPECT_EQ(0, std::memcmp(back, mac, 6));
  // Other lengths are refused and change nothing.
  EXPECT_EQ(write(id, 30, 3, &out), -1);
  EXPECT_NE(out.find("length not match, type:3, len=30, inFlashLen=40!"), std::string::npos);
  EXPECT_EQ(stored(), expect);
}

TEST_F(Factory, MissingRecordsOnlyDsnIsAppended) {
  // On rewrite the two stray zero bytes are left out, the unknown type 42 is kept, and the missing
  // DSN is added just before the end mark.
  use(cat({record(1, kMacRaw), {0, 0}, record(42, "keep"), kEnd}));
  const unsigned char dsn[17] = {'O', 'X', 'D', 'S', 'N', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'A', 'B'};
  ASSERT_EQ(write(dsn, 17, 7), 17);
  EXPECT_EQ(stored(),
            block(cat({record(1, kMacRaw), record(42, "keep"), record(7, std::string(reinterpret_cast<const char *>(dsn), 17)), kEnd})));
  unsigned char hw[32] = {};
  std::string out;
  // A missing type 4 record is not created; the write fails with the same message as a failed
  // read.
  EXPECT_EQ(write(hw, 32, 4, &out), -1);
  EXPECT_NE(out.find("get facInfo error"), std::string::npos);
}

TEST_F(Factory, RawRecordMayChangeItsLength) {
  use(cat({record(5, "short"), kEnd}));
  const Bytes raw(128, 0xAB);
  // Type 5 is the one type whose length may change, here from 5 to 128 bytes.
  ASSERT_EQ(write(raw.data(), 128, 5), 128);
  EXPECT_EQ(stored(), block(cat({record(5, std::string(128, '\xAB')), kEnd})));
}

TEST_F(Factory, FailedFlashWriteKeepsTheTable) {
  use(cat({record(1, kMacHex), kEnd}));
  unsigned char mac[6];
  ASSERT_EQ(read(mac, 6, 1), 6);  // table loaded
  flash_setDevicePath("/nonexistent/flash");
  const unsigned char other[6] = {1, 2, 3, 4, 5, 6};
  std::string out;
  EXPECT_EQ(write(other, 6, 1, &out), -1);
  EXPECT_NE(out.find("write_to_configflash: open device failed"), std::string::npos) << out;
  // With the device path set back, the MAC still reads as the old one, so the failed write left
  // the cached table as it was.
  flash_setDevicePath(flash_.path().c_str());
  ASSERT_EQ(read(mac, 6, 1), 6);
  EXPECT_EQ(0, std::memcmp(mac, kMacRaw.data(), 6));
}

TEST_F(Factory, BlockThatWouldOverflowIsNotWritten) {
  // The records take 515, 404 and 54 bytes; growing the last value from 50 to 128 bytes adds 78,
  // and the test expects that not to fit.
  use(cat({record(10, std::string(511, 'a')), record(11, std::string(400, 'b')), record(5, std::string(50, 'c')), kEnd}));
  const Bytes before = stored();
  const Bytes raw(128, 0x11);
  std::string out;
  EXPECT_EQ(write(raw.data(), 128, 5, &out), -1);
  EXPECT_NE(out.find("no enough space in this partition."), std::string::npos);
  EXPECT_EQ(stored(), before);
  unsigned char back[128];
  ASSERT_EQ(read(back, 128, 5), 128);
  // The old 50-byte value of 'c' is still what type 5 returns.
  EXPECT_EQ(back[0], 'c');
}

TEST_F(Factory, IncompleteBlockIsNeverRewritten) {
  use(cat({record(1, kMacRaw), {0x00, 0x07, 0x7F, 0xFF}}));  // a record that runs past the block
  unsigned char mac[6];
  // A block whose last record runs past its end can still be read, but any write to it is refused
  // and flash stays as it was.
  EXPECT_EQ(read(mac, 6, 1), 6);
  const Bytes before = stored();
  std::string out;
  EXPECT_EQ(write(mac, 6, 1, &out), -1);
  EXPECT_NE(out.find("write refused"), std::string::npos);
  EXPECT_EQ(stored(), before);
}

TEST_F(Factory, ThinAccessors) {
  use(cat({record(1, kMacHex), record(3, std::string(80, 'A')), record(4, std::string(32, 'h')),
           record(7, std::string(34, 'B')), kEnd}));
  unsigned char buf[40];
  EXPECT_EQ(fi_getMacAddr(buf), 6);
  // Type 3 holds 80 hex characters, so 40 bytes of 0xAA come back; type 4 is returned as stored,
  // 32 bytes of 'h'.
  EXPECT_EQ(fi_getDeviceId(buf), 40);
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(fi_getHardwareId(buf), 32);
  EXPECT_EQ(buf[0], 'h');
  EXPECT_EQ(fi_getDsn(buf), 17);  // 34 hex characters are read too
  EXPECT_EQ(buf[0], 0xBB);
  // Writing the 17 DSN bytes and then parsing again from flash must give the same 17 bytes back.
  captured([&] { EXPECT_EQ(fi_setDsn(buf), 17); });
  fi_resetForTest();
  unsigned char back[17];
  EXPECT_EQ(fi_getDsn(back), 17);
  EXPECT_EQ(0, std::memcmp(back, buf, 17));
}

}  // namespace
