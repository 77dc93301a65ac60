// Allow list, control lines and frame check of the bridge ARP filter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brarpguard/arpguard_core.h"
#include "common/brsec_ctlparse.h"
#include "log_capture.h"

namespace {

using Mac = std::array<uint8_t, 6>;

// Writes a control line from an exactly sized, unterminated buffer, so that
// any read past its end shows up under AddressSanitizer.
int ctl(arpg_table* t, const std::string& line) {
  // An empty line still gets a one-byte allocation so the pointer names a real object, but only
  // line.size() bytes are passed, so that byte is never part of the input.
  auto buf = std::make_unique<char[]>(line.size() ? line.size() : 1);
  std::memcpy(buf.get(), line.data(), line.size());
  return arpg_ctl_apply(t, buf.get(), line.size());
}

uint32_t key_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

// Six two-digit lowercase hex bytes and five colons fill the 17 characters before the terminator
// exactly, matching how the table's log lines print a MAC.
std::string mac_text(const Mac& m) {
  char s[18];
  std::snprintf(s, sizeof(s), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return s;
}

// Puts i in the last two bytes, so every i from 0 to 65535 gives a different address; for example,
// i = 300 gives 02:00:00:00:01:2c.
Mac nth_mac(int i) { return Mac{0x02, 0x00, 0x00, 0x00, uint8_t(i >> 8), uint8_t(i)}; }

// Follows lnext from head, so the result is in list order, which the tests read as newest first.
std::vector<std::pair<Mac, uint32_t>> listed(const arpg_table& t) {
  std::vector<std::pair<Mac, uint32_t>> out;
  for (int16_t i = t.head; i != ARPG_NIL; i = t.node[i].lnext) {
    Mac m;
    std::memcpy(m.data(), t.node[i].mac, 6);
    out.emplace_back(m, t.node[i].key);
  }
  return out;
}

// Every node is on exactly one of the two lists, the in-use list is linked
// both ways, and every pair in use is found through its bucket.
void expect_consistent(const arpg_table& t) {
  // Every index met on either list goes into seen; a repeat means a cycle or a node on both lists,
  // and the ASSERT stops the walk before it can loop forever.
  std::set<int> seen;
  int n = 0;
  // prev trails the walk so each lprev back link, and finally tail, can be checked against the
  // node actually before it.
  int16_t prev = ARPG_NIL;
  for (int16_t i = t.head; i != ARPG_NIL; i = t.node[i].lnext) {
    ASSERT_TRUE(seen.insert(i).second);
    EXPECT_EQ(t.node[i].lprev, prev);
    EXPECT_TRUE(t.node[i].in_use);
    // Each in-use node must be found again through the hash lookup by its own pair, which fails if
    // its bucket chain lost it.
    EXPECT_EQ(arpg_find(&t, t.node[i].mac, t.node[i].key), i);
    prev = i;
    n++;
  }
  EXPECT_EQ(t.tail, prev);
  EXPECT_EQ(n, t.count);
  // The free list reuses lnext as its link, and none of its nodes may be marked in use.
  for (int16_t i = t.free_head; i != ARPG_NIL; i = t.node[i].lnext) {
    ASSERT_TRUE(seen.insert(i).second);
    EXPECT_FALSE(t.node[i].in_use);
  }
  // Together the two lists must cover every slot, so no node has leaked off both.
  EXPECT_EQ(seen.size(), size_t(ARPG_MAX_NODES));
  size_t chained = 0;
  // Counting chain entries across all buckets catches a node left chained after removal, or one
  // chained twice.
  for (int b = 0; b < ARPG_HASH_SIZE; b++)
    for (int16_t i = t.bucket[b]; i != ARPG_NIL; i = t.node[i].hnext) chained++;
  EXPECT_EQ(chained, size_t(t.count));
}

// Each test starts from a freshly initialised table and an empty log capture.
class ArpGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    arpg_table_init(&t);
    klog::clear();
  }
  arpg_table t;
};

// Accepted lines must yield the expected MAC and both numbers. Bytes take one or two hex digits in
// either case, leading blanks are skipped, text after the needed fields is ignored, and numbers
// keep their low 32 bits, so 4294967295 reads back as -1 and 4294967296 as 0. Wrong separators,
// three-digit bytes, a blank before a colon, a missing number, a plus sign or non-digits make the
// line fail.
TEST(ArpCtlParse, FieldsFollowTheScanfRules) {
  struct Case {
    const char* line;
    bool ok;
    Mac mac;
    int32_t key, code;
  };
  const Case cases[] = {
      {"11:22:33:44:55:66 16820416 1\n", true, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 16820416, 1},
      {"ff:ff:ff:ff:ff:ff 4294967295 1", true, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -1, 1},
      {"a:B:c:D:e:F -1 0", true, {0xa, 0xb, 0xc, 0xd, 0xe, 0xf}, -1, 0},
      {"  01:02:03:04:05:06\t7 8 1", true, {1, 2, 3, 4, 5, 6}, 7, 8},  // trailing 1 ignored
      {"01: 2:03:04:05:06 7 8", true, {1, 2, 3, 4, 5, 6}, 7, 8},       // blank before a byte
      {"01:02:03:04:05:06 7 -8", true, {1, 2, 3, 4, 5, 6}, 7, -8},
      {"01:02:03:04:05:06 +7 8", false, {}, 0, 0},  // no plus sign, as the kernel's sscanf
      {"01:02:03:04:05:06 4294967296 0", true, {1, 2, 3, 4, 5, 6}, 0, 0},  // low 32 bits
      {"11-22-33-44-55-66 1 1", false, {}, 0, 0},
      {"11:22:33:44:55 1 1", false, {}, 0, 0},
      {"111:22:33:44:55:66 1 1", false, {}, 0, 0},
      {"11 :22:33:44:55:66 1 1", false, {}, 0, 0},
      {"11:22:33:44:55:66 1", false, {}, 0, 0},
      {"11:22:33:44:55:66", false, {}, 0, 0},
      {"11:22:33:44:55:66 x 1", false, {}, 0, 0},
      {"11:22:33:44:55:66 - 1", false, {}, 0, 0},
      {"gg:22:33:44:55:66 1 1", false, {}, 0, 0},
      {"", false, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string s = c.line;
    // The parser is told only s.size(), so it has to stop at the given length rather than at a
    // terminator.
    auto buf = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(buf.get(), s.data(), s.size());
    brsec_ctl_line out;
    // The 2 asks for two numbers after the MAC, returned in num[0] and num[1].
    int r = brsec_parse_ctl(buf.get(), s.size(), 2, &out);
    ASSERT_EQ(r == 0, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(0, std::memcmp(out.mac, c.mac.data(), 6));
    EXPECT_EQ(out.num[0], c.key);
    EXPECT_EQ(out.num[1], c.code);
  }
}

// text is terminated, so this shows that the given length, not the terminator, ends parsing; the
// length 5 cuts inside the MAC itself.
TEST(ArpCtlParse, StopsAtTheGivenLength) {
  const char text[] = "11:22:33:44:55:66 123 456";
  brsec_ctl_line out;
  // Cut inside the second number: it ends there.
  ASSERT_EQ(0, brsec_parse_ctl(text, std::strlen("11:22:33:44:55:66 123 45"), 2, &out));
  EXPECT_EQ(out.num[1], 45);
  // Cut before the second number: it is missing.
  EXPECT_EQ(-EINVAL, brsec_parse_ctl(text, std::strlen("11:22:33:44:55:66 123 "), 2, &out));
  EXPECT_EQ(-EINVAL, brsec_parse_ctl(text, 5, 2, &out));
}

// The all-ones MAC with key 0xffffffff is the switch: code 1 enables, 0 disables, 2 removes every
// pair (see RemoveAll), and any other code does nothing.
TEST_F(ArpGuard, SwitchLinesEnableDisableAndEmpty) {
  EXPECT_EQ(0, t.enabled);
  EXPECT_EQ(0, ctl(&t, "ff:ff:ff:ff:ff:ff 4294967295 1\n"));
  EXPECT_EQ(1, t.enabled);
  EXPECT_EQ(1u, klog::count("arp filter: enable\n"));
  // The parse line prints the key in hex without leading zeros.
  EXPECT_EQ(1u, klog::count("parse the content:ff:ff:ff:ff:ff:ff, ip= ffffffff, type= 1\n"));

  ctl(&t, "ff:ff:ff:ff:ff:ff 4294967295 0\n");
  EXPECT_EQ(0, t.enabled);
  EXPECT_EQ(1u, klog::count("arp filter: disable\n"));

  // Another code on the switch address does nothing, and adds no pair.
  ctl(&t, "ff:ff:ff:ff:ff:ff 4294967295 7\n");
  EXPECT_EQ(0, t.enabled);
  EXPECT_EQ(0, t.count);

  // The switch address with another key is an ordinary pair.
  ctl(&t, "ff:ff:ff:ff:ff:ff 5 1\n");
  EXPECT_EQ(1, t.count);
  EXPECT_EQ(0, t.enabled);
}

// Adding a pair that is already listed keeps one node and logs nothing. The add and remove log
// lines have different prefixes, and only the removal line ends in \r\n.
TEST_F(ArpGuard, AddIsIdempotentAndRemoveFreesTheNode) {
  ctl(&t, "11:22:33:44:55:66 16820416 1\n");
  EXPECT_EQ(1, t.count);
  EXPECT_EQ(1u, klog::count("dffilter add node: 11:22:33:44:55:66, ip= 100a8c0\n"));
  klog::clear();
  ctl(&t, "11:22:33:44:55:66 16820416 1\n");
  EXPECT_EQ(1, t.count);
  // Counting by the bare prefix catches any add line at all.
  EXPECT_EQ(0u, klog::count("dffilter"));

  // Removal as the daemon writes it: a trailing extra number.
  ctl(&t, "11:22:33:44:55:66 16820416 0 1\n");
  EXPECT_EQ(0, t.count);
  EXPECT_EQ(1u, klog::count("maclimit remove node: 11:22:33:44:55:66, ip= 100a8c0\r\n"));
  klog::clear();
  ctl(&t, "11:22:33:44:55:66 16820416 0\n");
  EXPECT_EQ(0u, klog::count("maclimit"));
  // Codes other than 0 and 1 do nothing.
  ctl(&t, "11:22:33:44:55:66 16820416 3\n");
  EXPECT_EQ(0, t.count);
  expect_consistent(t);
}

TEST_F(ArpGuard, FiftyFirstPairEvictsTheOldest) {
  // arpg_add still returns 1 when it has to evict to make room.
  for (int i = 0; i < ARPG_MAX_NODES + 1; i++) ASSERT_EQ(1, arpg_add(&t, nth_mac(i).data(), 1000u + i));
  EXPECT_EQ(ARPG_MAX_NODES, t.count);
  EXPECT_EQ(ARPG_NIL, arpg_find(&t, nth_mac(0).data(), 1000u));
  auto l = listed(t);
  ASSERT_EQ(l.size(), size_t(ARPG_MAX_NODES));
  EXPECT_EQ(l.front().first, nth_mac(ARPG_MAX_NODES));  // newest first
  EXPECT_EQ(l.back().first, nth_mac(1));                // now the oldest
  expect_consistent(t);

  // The next one evicts pair 1, and so on.
  arpg_add(&t, nth_mac(99).data(), 7);
  EXPECT_EQ(ARPG_NIL, arpg_find(&t, nth_mac(1).data(), 1001u));
  EXPECT_NE(ARPG_NIL, arpg_find(&t, nth_mac(2).data(), 1002u));
  expect_consistent(t);
}

// 80 MACs and 3 keys give up to 240 pairs, with one MAC under several keys and one key under many
// MACs. The churn includes repeated adds, evictions and removals of absent pairs. The fixed seed
// makes every run take the same steps.
TEST_F(ArpGuard, ChurnKeepsListsAndBucketsConsistent) {
  // Colliding and distinct pairs, added and removed in a fixed pseudo-random order.
  uint32_t x = 12345;
  for (int step = 0; step < 5000; step++) {
    x = x * 1103515245u + 12345u;
    Mac m = nth_mac(int(x >> 16) % 80);
    uint32_t key = (x >> 8) % 3;
    // (x >> 28) is 0..15, and six of those sixteen values are divisible by 3, so a little over a
    // third of the steps remove.
    if ((x >> 28) % 3 == 0)
      arpg_remove(&t, m.data(), key);
    else
      arpg_add(&t, m.data(), key);
    // Checking every 500 steps keeps the run short but still catches a broken link near where it
    // appeared.
    if (step % 500 == 0) expect_consistent(t);
  }
  expect_consistent(t);
}

TEST_F(ArpGuard, RemoveAllPrintsOneLinePerPair) {
  for (int i = 0; i < 5; i++) arpg_add(&t, nth_mac(i).data(), uint32_t(i));
  t.enabled = 1;
  klog::clear();
  // Code 2 on the switch address clears every pair but leaves the enabled flag as it was.
  ctl(&t, "ff:ff:ff:ff:ff:ff 4294967295 2\n");
  EXPECT_EQ(0, t.count);
  EXPECT_EQ(1, t.enabled);  // the switch is kept
  EXPECT_EQ(1u, klog::count("arp filter:remove all nodes\n"));
  EXPECT_EQ(5u, klog::count("maclimit remove node: "));
  // Newest first.
  EXPECT_EQ(klog::lines()[2], "maclimit remove node: " + mac_text(nth_mac(4)) + ", ip= 4\r\n");
  expect_consistent(t);
  // The freed nodes are reused.
  for (int i = 0; i < ARPG_MAX_NODES; i++) arpg_add(&t, nth_mac(100 + i).data(), 1);
  EXPECT_EQ(ARPG_MAX_NODES, t.count);
  expect_consistent(t);
}

// Lines of 37 and 40 bytes fail with -ENOSPC, and a 36-byte line is accepted. Rejected lines
// change neither the pairs nor the switch.
TEST_F(ArpGuard, LongAndMalformedLinesChangeNothing) {
  ctl(&t, "11:22:33:44:55:66 1 1\n");
  klog::clear();
  std::string forty = "11:22:33:44:55:66 1234567890 1 ........\n";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(-ENOSPC, ctl(&t, forty));
  EXPECT_EQ(-ENOSPC, ctl(&t, std::string(37, '1')));
  // The 21 characters of the line plus 15 blanks make 36 bytes.
  EXPECT_EQ(0, ctl(&t, "11:22:33:44:55:66 2 1" + std::string(15, ' ')));  // 36 bytes is fine
  for (const char* bad : {"", "\n", "garbage", "11:22:33:44:55:66\n", "ff:ff:ff:ff:ff:ff 4294967295\n",
                          "11:22:33:44:55:66 1\n"})
    EXPECT_EQ(-EINVAL, ctl(&t, bad)) << bad;
  // The two pairs are the first line's and the 36-byte line's pair with key 2.
  EXPECT_EQ(2, t.count);
  EXPECT_EQ(0, t.enabled);
  expect_consistent(t);
}

// An ARP request frame, optionally VLAN-tagged, with the given sender pair.
std::vector<uint8_t> arp_frame(const Mac& sha, const std::array<uint8_t, 4>& spa, bool vlan) {
  // The frame has a broadcast destination and the sender as source. It may carry a tag for VLAN
  // 10, then ethertype 0x0806 and an Ethernet/IPv4 ARP request header. The sender MAC and IP
  // follow, then a zero target MAC and target 192.168.0.99. The ARP body starts at 14 untagged or
  // 18 tagged.
  std::vector<uint8_t> f = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  f.insert(f.end(), sha.begin(), sha.end());
  if (vlan) f.insert(f.end(), {0x81, 0x00, 0x00, 0x0a});
  f.insert(f.end(), {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01});
  f.insert(f.end(), sha.begin(), sha.end());
  f.insert(f.end(), spa.begin(), spa.end());
  f.insert(f.end(), {0, 0, 0, 0, 0, 0, 192, 168, 0, 99});
  return f;
}

bool allowed(const arpg_table& t, const std::vector<uint8_t>& f, size_t len) {
  // The exact-size copy of the first len bytes makes any read past len show up under
  // AddressSanitizer.
  auto buf = std::make_unique<uint8_t[]>(len ? len : 1);
  std::memcpy(buf.get(), f.data(), len);
  return arpg_frame_allowed(&t, buf.get(), len) != 0;
}

// With the filter disabled, every frame passes. With it enabled, only a listed sender pair or a
// frame that is not ARP passes.
TEST_F(ArpGuard, FramesAreCheckedAgainstTheList) {
  const Mac good{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const Mac forged{0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
  // 192.168.0.1 is key 0x0100A8C0, written 16820416.
  ASSERT_EQ(key_of(192, 168, 0, 1), 16820416u);
  ctl(&t, "00:11:22:33:44:55 16820416 1\n");

  std::vector<uint8_t> ipv4 = arp_frame(good, {10, 0, 0, 1}, false);
  // Overwriting the ethertype with 0x0800 turns the frame into one that is not ARP.
  ipv4[12] = 0x08;
  ipv4[13] = 0x00;
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    bool when_enabled;
  };
  const Case cases[] = {
      {"listed pair", arp_frame(good, {192, 168, 0, 1}, false), true},
      {"listed pair, VLAN-tagged", arp_frame(good, {192, 168, 0, 1}, true), true},
      {"forged MAC", arp_frame(forged, {192, 168, 0, 1}, false), false},
      {"forged address", arp_frame(good, {192, 168, 0, 2}, false), false},
      {"forged address, VLAN-tagged", arp_frame(good, {192, 168, 0, 2}, true), false},
      {"not ARP", ipv4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.enabled = 0;
    EXPECT_TRUE(allowed(t, c.frame, c.frame.size()));
    t.enabled = 1;
    EXPECT_EQ(allowed(t, c.frame, c.frame.size()), c.when_enabled);
  }
}

TEST_F(ArpGuard, ShortFramesAreReadWithinBounds) {
  t.enabled = 1;
  for (bool vlan : {false, true}) {
    auto f = arp_frame(Mac{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}, vlan);
    size_t arp_at = vlan ? 18 : 14;
    for (size_t len = 0; len < f.size(); len++) {
      SCOPED_TRACE(len);
      // Too short to show the ARP type: not ARP, passes.  ARP with the sender
      // pair cut off: cannot be listed, dropped.
      bool typed = len >= arp_at;
      // The sender pair ends 18 bytes into the ARP body: 8 header bytes, 6 MAC bytes and 4 address
      // bytes. Lengths from there on are not checked here.
      bool complete = len >= arp_at + 18;
      if (!typed) {
        EXPECT_TRUE(allowed(t, f, len));
      } else if (!complete) {
        EXPECT_FALSE(allowed(t, f, len));
      }
    }
  }
}

}  // namespace
