// Domain wire form, control-file parsing, query inspection and reply
// building of the login-domain DNS responder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "logindns/logindns_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The same name serves as the configured domain and as the fallback default.
const char kDefault[] = "login.hubcfg.lan";

// Builds length-prefixed labels ended by a zero byte, so "a.b" gives {1,'a',1,'b',0}. There is no
// validation: an empty label becomes a zero length byte.
Bytes wire_of(const std::string& dotted) {
  Bytes w;
  size_t start = 0;
  while (true) {
    size_t dot = dotted.find('.', start);
    std::string label = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    w.push_back(uint8_t(label.size()));
    w.insert(w.end(), label.begin(), label.end());
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  w.push_back(0);
  return w;
}

// Reads a big-endian 16-bit field.
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Independent RFC 1071 checksum over a byte string.
uint16_t csum(const Bytes& b) {
  uint64_t s = 0;
  // Adds big-endian 16-bit words, padding an odd last byte with zero.
  for (size_t i = 0; i < b.size(); i += 2) s += uint32_t(b[i]) << 8 | (i + 1 < b.size() ? b[i + 1] : 0);
  while (s >> 16) s = (s & 0xffff) + (s >> 16);
  // Because the result is complemented, a header whose checksum field is already correct sums to 0
  // here, which is how replies are checked.
  return uint16_t(~s);
}

// The defaults describe a valid A query for kDefault with RD set, and each test case changes one
// field.
struct QuerySpec {
  Bytes qname = wire_of(kDefault);
  uint16_t qtype = 1;
  bool vlan = false;
  Bytes ip_options;
  uint8_t dns_flags0 = 0x01;  // RD
  uint16_t qdcount = 1;
  uint16_t dport = 53;
  uint8_t protocol = 17;
  uint16_t frag = 0;
  Bytes trailer = {0, 0, 0x29, 0x10, 0, 0, 0, 0, 0, 0, 0};  // EDNS OPT record
};

// A query frame from 192.168.1.10:40000 to 192.168.1.1:53.
Bytes query_frame(const QuerySpec& q) {
  // Destination 02:00:00:00:00:01 and source 02:00:00:00:00:0a.
  Bytes f = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x0a};
  if (q.vlan) f.insert(f.end(), {0x81, 0x00, 0x00, 0x0a});
  f.insert(f.end(), {0x08, 0x00});
  size_t ip = f.size();
  // Options must be a multiple of 4 bytes, since only ihl / 4 is written into the header.
  size_t ihl = 20 + q.ip_options.size();
  // Builds the DNS header: ID 0x1234, the given first flag byte, the question count, and no answer
  // or authority records. The additional count is 1, for the OPT trailer.
  Bytes dns = {0x12, 0x34, q.dns_flags0, 0x20, uint8_t(q.qdcount >> 8), uint8_t(q.qdcount), 0, 0, 0, 0, 0, 1};
  dns.insert(dns.end(), q.qname.begin(), q.qname.end());
  dns.insert(dns.end(), {uint8_t(q.qtype >> 8), uint8_t(q.qtype), 0, 1});
  dns.insert(dns.end(), q.trailer.begin(), q.trailer.end());
  size_t ulen = 8 + dns.size(), tot = ihl + ulen;
  // The first byte holds version 4 and the header length in 32-bit words, followed by the fragment
  // field, TTL 64 and protocol. The checksum field is still zero.
  f.insert(f.end(), {uint8_t(0x40 | ihl / 4), 0, uint8_t(tot >> 8), uint8_t(tot), 0xab, 0xcd,
                     uint8_t(q.frag >> 8), uint8_t(q.frag), 64, q.protocol, 0, 0, 192, 168, 1, 10, 192, 168, 1, 1});
  f.insert(f.end(), q.ip_options.begin(), q.ip_options.end());
  // At this point f ends after the IP options, so the checksum covers exactly the IP header; it is
  // stored big-endian.
  uint16_t c = csum(Bytes(f.begin() + long(ip), f.end()));
  f[ip + 10] = uint8_t(c >> 8);
  f[ip + 11] = uint8_t(c);
  // Source port 40000 as 0x9c40, and a zero UDP checksum.
  f.insert(f.end(), {0x9c, 0x40, uint8_t(q.dport >> 8), uint8_t(q.dport), uint8_t(ulen >> 8), uint8_t(ulen), 0, 0});
  f.insert(f.end(), dns.begin(), dns.end());
  return f;
}

// Zeroes the whole config before setting fields; login_way 1 turns the responder on (the
// "responder off" case uses 0).
ldns_config config(uint32_t ip = 0xC0A801FE, int factory = 0) {
  ldns_config c;
  std::memset(&c, 0, sizeof(c));
  c.lan_ip = ip;
  c.is_factory = factory;
  c.login_way = 1;
  EXPECT_EQ(0, ldns_set_domain(&c, kDefault, kDefault));
  return c;
}

// Inspects an exactly sized copy of the first `len` bytes of `f`.
ldns_verdict inspect(const Bytes& f, const ldns_config& c, ldns_query* q, size_t len, size_t total) {
  auto buf = std::make_unique<uint8_t[]>(len ? len : 1);
  std::memcpy(buf.get(), f.data(), len);
  return ldns_inspect(buf.get(), len, total, &c, q);
}
ldns_verdict inspect(const Bytes& f, const ldns_config& c, ldns_query* q) {
  return inspect(f, c, q, f.size(), f.size());
}

// Text of 63 characters converts and 64 fails. A name with no dot, an empty label or an empty
// string is rejected, and a closing dot writes one more zero byte. The 5-byte form of "a.b" does
// not fit in 4 bytes, so the call returns -1.
TEST(LoginDnsDomain, WireForm) {
  struct Case {
    std::string text;
    bool ok;
    Bytes wire;
  };
  const std::string s63 = std::string(31, 'a') + "." + std::string(31, 'b');
  const Case cases[] = {
      {"login.hubcfg.lan", true, wire_of("login.hubcfg.lan")},
      {"a.b", true, {1, 'a', 1, 'b', 0}},
      {"a.b.", true, {1, 'a', 1, 'b', 0, 0}},  // a closing dot ends the name early
      {s63, true, wire_of(s63)},
      {s63 + "c", false, {}},  // 64 characters
      {"localhost", false, {}},
      {"a..b", false, {}},
      {".a.b", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t wire[LDNS_WIRE_SIZE];
    int n = ldns_domain_to_wire(c.text.c_str(), wire, sizeof(wire));
    ASSERT_EQ(n > 0, c.ok);
    if (c.ok) {
      EXPECT_EQ(Bytes(wire, wire + n), c.wire);
    }
  }
  uint8_t small[4];
  EXPECT_EQ(-1, ldns_domain_to_wire("a.b", small, sizeof(small)));
}

TEST(LoginDnsDomain, InvalidTextFallsBackToTheDefault) {
  ldns_config c = config();
  klog::clear();
  EXPECT_EQ(0, ldns_set_domain(&c, "portal.example", kDefault));
  EXPECT_STREQ(c.domain, "portal.example");
  // wire_len leaves out the closing zero byte, which the +1 below brings back in.
  EXPECT_EQ(c.wire_len, wire_of("portal.example").size() - 1);
  EXPECT_EQ(1u, klog::count("[parse_domain_to_string("));
  for (const std::string& bad : {std::string("nodot"), std::string("a..b"), std::string(40, 'x') + "." + std::string(30, 'y')}) {
    SCOPED_TRACE(bad);
    // Text that does not convert returns 1 and installs the default name and wire form.
    EXPECT_EQ(1, ldns_set_domain(&c, bad.c_str(), kDefault));
    EXPECT_STREQ(c.domain, kDefault);
    EXPECT_EQ(Bytes(c.wire, c.wire + c.wire_len + 1), wire_of(kDefault));
  }
  // A default that does not convert leaves everything as it was.
  ldns_set_domain(&c, "portal.example", kDefault);
  // When the default fails too, the result is -1 and the domain set before stays.
  EXPECT_EQ(-1, ldns_set_domain(&c, "bad", "alsobad"));
  EXPECT_STREQ(c.domain, "portal.example");
}

// A dotted IPv4 address is read from at most 16 characters, and anything after the fourth number
// is ignored. Octets above 255, a sign, a blank before a dot, a missing octet or non-digits fail.
TEST(LoginDnsControl, Parsers) {
  struct IpCase {
    const char* text;
    bool ok;
    uint32_t ip;
  };
  const IpCase ips[] = {
      {"10.0.0.1\n", true, 0x0A000001},      {"  192.168.1.254", true, 0xC0A801FE},
      {"1.2.3.4.5", true, 0x01020304},       {"1.2.3.4 junk", true, 0x01020304},
      {"0.0.0.0", true, 0},                  {"255.255.255.255", true, 0xFFFFFFFF},
      {"256.0.0.1", false, 0},               {"1.2.3", false, 0},
      {"1.2.3.", false, 0},                  {"-1.0.0.0", false, 0},
      {"a.b.c.d", false, 0},                 {"1 .2.3.4", false, 0},
      {"99999999999.1.1.1", false, 0},       {"", false, 0},
      {"001.002.003.004.5", true, 0x01020304},  // 16 characters are read
  };
  for (const auto& c : ips) {
    SCOPED_TRACE(c.text);
    std::string s = c.text;
    auto buf = std::make_unique<char[]>(s.size() + 1);
    std::memcpy(buf.get(), s.data(), s.size());
    // The sentinel shows that a failed parse leaves the output untouched.
    uint32_t ip = 0x5a5a5a5a;
    ASSERT_EQ(ldns_parse_ipv4(buf.get(), s.size(), &ip) == 0, c.ok);
    EXPECT_EQ(ip, c.ok ? c.ip : 0x5a5a5a5a);
  }

  struct IntCase {
    const char* text;
    bool ok;
    int v;
  };
  // The full int range is accepted and a leading blank is skipped, but a plus sign or an overflow
  // fails.
  const IntCase ints[] = {{"1\n", true, 1},           {" -5", true, -5}, {"+1", false, 0},
                          {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
                          {"2147483648", false, 0},    {"99999999999999999999", false, 0},
                          {"x1", false, 0},            {"", false, 0}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    int v = 0;
    ASSERT_EQ(ldns_parse_int(c.text, std::strlen(c.text), &v) == 0, c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.v);
    }
  }

  char word[LDNS_DOMAIN_MAX + 1];
  std::string long_word(70, 'w');
  // A 70-character word is cut to LDNS_DOMAIN_MAX characters and terminated, which word's extra
  // byte allows; input of blanks only fails.
  ASSERT_EQ(0, ldns_parse_word(long_word.data(), long_word.size(), word, LDNS_DOMAIN_MAX));
  EXPECT_EQ(std::strlen(word), size_t(LDNS_DOMAIN_MAX));
  EXPECT_EQ(-EINVAL, ldns_parse_word(" \n", 2, word, LDNS_DOMAIN_MAX));
}

TEST(LoginDnsChecksum, Rfc1071Example) {
  const uint8_t data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // The words 0x0001, 0xf203, 0xf4f5 and 0xf6f7 sum to 0x2ddf0; folding gives 0xddf2, and its
  // complement is 0x220d.
  EXPECT_EQ(0x220d, ldns_csum_fold(ldns_csum_add(0, data, sizeof(data))));
  // An odd length pads the last byte with zero: 0x0102 + 0x0300 = 0x0402.
  const uint8_t odd[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(0xfbfd, ldns_csum_fold(ldns_csum_add(0, odd, sizeof(odd))));
}

// Checks every field of a reply against the query it answers.
void expect_reply(const Bytes& query, const ldns_query& q, uint32_t lan_ip) {
  // The reply starts at the IP header, as r[0] is compared with the query's first IP byte.
  Bytes r(LDNS_REPLY_MAX);
  size_t n = ldns_build_reply(query.data(), &q, lan_ip, r.data(), r.size());
  ASSERT_EQ(n, ldns_reply_len(&q));
  r.resize(n);
  const uint8_t* qip = query.data() + q.ip_off;
  size_t ihl = q.ip_hlen;

  // IPv4
  EXPECT_EQ(r[0], qip[0]);
  EXPECT_EQ(rd16(&r[2]), n);
  // Sets DF with no fragment offset.
  EXPECT_EQ(rd16(&r[6]), 0x4000);
  EXPECT_EQ(r[8], 64);
  EXPECT_EQ(r[9], 17);
  EXPECT_EQ(0, std::memcmp(&r[12], qip + 16, 4));
  EXPECT_EQ(0, std::memcmp(&r[16], qip + 12, 4));
  EXPECT_EQ(0, std::memcmp(&r[20], qip + 20, ihl - 20));  // options kept
  // Options are copied unchanged, and the header checksum must verify.
  EXPECT_EQ(0, csum(Bytes(r.begin(), r.begin() + long(ihl))));

  // UDP
  const uint8_t* u = &r[ihl];
  EXPECT_EQ(rd16(u), 53);
  EXPECT_EQ(rd16(u + 2), rd16(qip + ihl));
  EXPECT_EQ(rd16(u + 4), n - ihl);
  // The UDP pseudo header is built from the reply's source and destination, a zero byte, protocol
  // 17 and the UDP length, followed by the whole UDP segment.
  Bytes pseudo(r.begin() + 12, r.begin() + 20);
  pseudo.insert(pseudo.end(), {0, 17, uint8_t((n - ihl) >> 8), uint8_t(n - ihl)});
  pseudo.insert(pseudo.end(), r.begin() + long(ihl), r.end());
  EXPECT_EQ(0, csum(pseudo));
  // A zero UDP checksum would mean that none was computed.
  EXPECT_NE(0, rd16(u + 6));

  // DNS header and question
  const uint8_t* d = u + 8;
  const uint8_t* qd = query.data() + q.dns_off;
  EXPECT_EQ(rd16(d), rd16(qd));                   // ID
  EXPECT_EQ(d[2], qd[2] | 0x80);                  // QR
  EXPECT_EQ(d[3], qd[3] | 0x80);                  // RA
  // One question and one answer, with the authority and additional counts cleared, so the EDNS
  // trailer is not echoed.
  EXPECT_EQ(rd16(d + 4), 1);
  EXPECT_EQ(rd16(d + 6), 1);
  EXPECT_EQ(rd16(d + 8), 0);
  EXPECT_EQ(rd16(d + 10), 0);
  EXPECT_EQ(0, std::memcmp(d + 12, qd + 12, q.question_len));

  // Answer
  const uint8_t* a = d + 12 + q.question_len;
  // The name is a pointer to offset 12, where the question name starts. Then come type A, class 1,
  // a TTL of 0x0002a300 = 172800 seconds, 4 data bytes and the LAN address.
  const uint8_t want[16] = {0xc0, 0x0c, 0, 1, 0, 1, 0x00, 0x02, 0xa3, 0x00, 0, 4, uint8_t(lan_ip >> 24),
                            uint8_t(lan_ip >> 16), uint8_t(lan_ip >> 8), uint8_t(lan_ip)};
  EXPECT_EQ(0, std::memcmp(a, want, 16));
  // Nothing may follow the answer.
  EXPECT_EQ(a + 16, r.data() + n);
}

TEST(LoginDnsQuery, Verdicts) {
  const Bytes www = [] {
    Bytes w = {3, 'w', 'w', 'w'};
    Bytes d = wire_of(kDefault);
    w.insert(w.end(), d.begin(), d.end());
    return w;
  }();
  const std::string n64 = std::string(31, 'a') + "." + std::string(31, 'b');  // 64 wire bytes
  const std::string n65 = std::string(32, 'a') + "." + std::string(31, 'b');
  struct Case {
    const char* what;
    QuerySpec spec;
    ldns_config cfg;
    ldns_verdict want;
  };
  // Starts from the default spec and applies one change.
  auto spec = [](auto f) {
    QuerySpec s;
    f(s);
    return s;
  };
  ldns_config way0 = config();
  way0.login_way = 0;
  const Case cases[] = {
      {"A for the domain", QuerySpec{}, config(), LDNS_ANSWER},
      {"other letter case", spec([](QuerySpec& s) { s.qname = wire_of("LOGIN.hubcfg.lan"); }), config(), LDNS_PASS},
      {"www prefix", spec([&](QuerySpec& s) { s.qname = www; }), config(), LDNS_ANSWER},
      {"other name", spec([](QuerySpec& s) { s.qname = wire_of("example.com"); }), config(), LDNS_PASS},
      {"suffix of the domain", spec([](QuerySpec& s) { s.qname = wire_of("hubcfg.lan"); }), config(), LDNS_PASS},
      {"AAAA for the domain", spec([](QuerySpec& s) { s.qtype = 28; }), config(), LDNS_DROP},
      {"AAAA for another name", spec([](QuerySpec& s) { s.qtype = 28; s.qname = wire_of("a.com"); }), config(), LDNS_PASS},
      {"no LAN address", QuerySpec{}, config(0), LDNS_DROP},
      {"factory: any name", spec([](QuerySpec& s) { s.qname = wire_of("example.com"); }), config(0xC0A801FE, 1), LDNS_ANSWER},
      {"factory: 64-byte name", spec([&](QuerySpec& s) { s.qname = wire_of(n64); }), config(0xC0A801FE, 1), LDNS_ANSWER},
      {"factory: 65-byte name", spec([&](QuerySpec& s) { s.qname = wire_of(n65); }), config(0xC0A801FE, 1), LDNS_PASS},
      {"factory: root name", spec([](QuerySpec& s) { s.qname = {0}; }), config(0xC0A801FE, 1), LDNS_PASS},
      {"factory: www alone", spec([](QuerySpec& s) { s.qname = {3, 'w', 'w', 'w', 0}; }), config(0xC0A801FE, 1), LDNS_PASS},
      {"factory: AAAA", spec([](QuerySpec& s) { s.qtype = 28; s.qname = wire_of("a.com"); }), config(0xC0A801FE, 1), LDNS_DROP},
      {"responder off", QuerySpec{}, way0, LDNS_PASS},
      {"VLAN-tagged", spec([](QuerySpec& s) { s.vlan = true; }), config(), LDNS_ANSWER},
      {"IP options", spec([](QuerySpec& s) { s.ip_options = {0x94, 0x04, 0, 0}; }), config(), LDNS_ANSWER},
      {"response", spec([](QuerySpec& s) { s.dns_flags0 = 0x81; }), config(), LDNS_PASS},
      {"two questions", spec([](QuerySpec& s) { s.qdcount = 2; }), config(), LDNS_PASS},
      {"port 5353", spec([](QuerySpec& s) { s.dport = 5353; }), config(), LDNS_PASS},
      {"TCP", spec([](QuerySpec& s) { s.protocol = 6; }), config(), LDNS_PASS},
      {"first fragment", spec([](QuerySpec& s) { s.frag = 0x2000; }), config(), LDNS_PASS},
      {"later fragment", spec([](QuerySpec& s) { s.frag = 0x0010; }), config(), LDNS_PASS},
      {"DF set", spec([](QuerySpec& s) { s.frag = 0x4000; }), config(), LDNS_ANSWER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = query_frame(c.spec);
    ldns_query q;
    ASSERT_EQ(inspect(f, c.cfg, &q), c.want);
    if (c.want != LDNS_ANSWER) continue;
    EXPECT_EQ(q.ip_off, c.spec.vlan ? 18u : 14u);
    // q.www is set only for the www-prefixed name.
    EXPECT_EQ(q.www, c.spec.qname == www ? 1 : 0);
    // Name bytes plus 4 for type and class.
    EXPECT_EQ(q.question_len, c.spec.qname.size() + 4);
    expect_reply(f, q, c.cfg.lan_ip);
  }
}

// When the domain itself starts with www, the domain and one added www prefix both answer, but the
// name without www does not.
TEST(LoginDnsQuery, DomainStartingWithWww) {
  ldns_config c = config();
  ASSERT_EQ(0, ldns_set_domain(&c, "www.portal.lan", kDefault));
  ldns_query q;
  QuerySpec s;
  s.qname = wire_of("www.portal.lan");
  EXPECT_EQ(LDNS_ANSWER, inspect(query_frame(s), c, &q));
  s.qname = wire_of("www.www.portal.lan");
  EXPECT_EQ(LDNS_ANSWER, inspect(query_frame(s), c, &q));
  s.qname = wire_of("portal.lan");
  EXPECT_EQ(LDNS_PASS, inspect(query_frame(s), c, &q));
}

TEST(LoginDnsQuery, MalformedHeadersPass) {
  const ldns_config c = config();
  const Bytes good = query_frame(QuerySpec{});
  // These offsets hold for an untagged frame without IP options.
  const size_t ip = 14, udp = 34, dns = 42;
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    bool keep_ip_checksum;
  };
  // In the last case, offset 17 of the question is the closing zero byte of the 18-byte name, so
  // 0x3f makes a 63-byte label that runs over type and class.
  const Case cases[] = {
      {"IPv6 ethertype", 12, {0x86, 0xdd}, false},
      {"IP version 6", ip, {0x65}, false},
      {"IP header length 16", ip, {0x44}, false},
      {"IP header longer than the packet", ip, {0x4f}, false},
      {"total length below 40", ip + 2, {0, 39}, false},
      {"total length past the frame", ip + 2, {0x01, 0x00}, false},
      {"bad IP checksum", ip + 10, {0xde, 0xad}, true},
      {"UDP length below a DNS header", udp + 4, {0, 19}, false},
      {"UDP length past the IP packet", udp + 4, {0x01, 0x00}, false},
      {"name running into the type", dns + 12 + 17, {0x3f}, false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    Bytes f = good;
    std::copy(cs.bytes.begin(), cs.bytes.end(), f.begin() + long(cs.at));
    if (!cs.keep_ip_checksum) {  // so that only the field under test is wrong
      f[ip + 10] = f[ip + 11] = 0;
      // The header is the plain 20 bytes here, so recomputing its checksum leaves only the changed
      // field wrong.
      uint16_t sum = csum(Bytes(f.begin() + long(ip), f.begin() + long(ip + 20)));
      f[ip + 10] = uint8_t(sum >> 8);
      f[ip + 11] = uint8_t(sum);
    }
    ldns_query q;
    EXPECT_EQ(LDNS_PASS, inspect(f, c, &q));
  }

  // UDP length ending inside the name, or before type and class.
  for (size_t ulen : {size_t(8 + 12 + 5), size_t(8 + 12 + 18 + 3)}) {
    Bytes f = good;
    f[udp + 4] = uint8_t(ulen >> 8);
    f[udp + 5] = uint8_t(ulen);
    ldns_query q;
    EXPECT_EQ(LDNS_PASS, inspect(f, c, &q)) << ulen;
  }
}

TEST(LoginDnsQuery, EveryTruncationIsReadWithinBounds) {
  for (bool vlan : {false, true}) {
    QuerySpec s;
    s.vlan = vlan;
    // Without the trailer, the query ends at the question, so every shorter length cuts into
    // something needed.
    s.trailer.clear();
    const Bytes f = query_frame(s);
    const ldns_config c = config();
    ldns_query q;
    ASSERT_EQ(LDNS_ANSWER, inspect(f, c, &q));
    for (size_t len = 0; len < f.size(); len++) {
      SCOPED_TRACE(len);
      // A frame that really is this short, and a longer frame copied only this far.
      EXPECT_NE(LDNS_ANSWER, inspect(f, c, &q, len, len));
      EXPECT_NE(LDNS_ANSWER, inspect(f, c, &q, len, f.size()));
    }
  }
}

TEST(LoginDnsQuery, LongQueriesNeedOnlyTheCopiedHead) {
  // A query with 300 bytes of additional data: only the head is copied.
  QuerySpec s;
  // The 300 trailing bytes push the frame past LDNS_FRAME_CAP.
  s.trailer.assign(300, 0);
  Bytes f = query_frame(s);
  ldns_config c = config();
  ldns_query q;
  ASSERT_GT(f.size(), size_t(LDNS_FRAME_CAP));
  // Only the head is copied while total gives the full size, and the reply is still built from the
  // query fields alone.
  ASSERT_EQ(LDNS_ANSWER, inspect(f, c, &q, LDNS_FRAME_CAP, f.size()));
  expect_reply(f, q, c.lan_ip);
}

}  // namespace
