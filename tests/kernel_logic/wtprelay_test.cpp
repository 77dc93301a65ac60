// Netlink message checks, start record, CAPWAP header and data messages of
// the WTP packet relay.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wtprelay/wtprelay_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies v with memcpy in host byte order, which also avoids an unaligned store; the parse tests
// expect these fields back as plain numbers, so the record's integers are host-order.
void put32(Bytes& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// Gives every field of the start record its own value (length at 0, pid at 12, interfaces at 16
// and 20, address at 24, port at 28, fd at 32, mode at 36, then reserved, portal text, portal
// bytes and portal value), so a field read from the wrong offset shows up as a wrong value. The
// last field ends at byte 120.
Bytes start_record() {
  Bytes b(WTP_START_LEN, 0);
  put32(b, 0, WTP_START_LEN);
  put32(b, 12, 4321);          // manager pid
  put32(b, 16, 7);             // ifindex out
  put32(b, 20, 3);             // ifindex in
  // The address bytes are written in wire order and must come back unchanged.
  const uint8_t addr[4] = {10, 9, 0, 2};
  std::memcpy(b.data() + 24, addr, 4);
  put32(b, 28, 5247);
  put32(b, 32, 5);
  put32(b, 36, 2);
  for (int i = 0; i < 6; i++) b[40 + i] = uint8_t(0xA0 + i);
  // All 64 text bytes are filled with no terminator, so the parser has to supply one itself.
  for (int i = 0; i < 64; i++) b[46 + i] = 'p';  // no NUL inside the field
  for (int i = 0; i < 6; i++) b[110 + i] = uint8_t(i + 1);
  put32(b, 116, 99);
  return b;
}

// The 32-bit length at offset 0 is accepted only from 16, the header size, up to the number of
// bytes received.
TEST(WtpNetlink, HeaderLengthMustLieWithinTheReceivedBytes) {
  struct Case { uint32_t hdr_len; size_t received; int want; };
  const Case cases[] = {
      {16, 16, 0}, {40, 40, 0}, {40, 64, 0},   // trailing bytes beyond the message are allowed
      {15, 40, -1}, {0, 40, -1},               // below the header
      {41, 40, -1}, {0xFFFFFFFF, 40, -1},      // past what arrived
  };
  // Each buffer is exactly `received` bytes long, with the length at offset 0 and type 3 at offset
  // 4. The type is checked only on success.
  for (const Case& c : cases) {
    Bytes b(c.received, 0);
    put32(b, 0, c.hdr_len);
    b[4] = 3;
    wtp_nlhdr h{};
    EXPECT_EQ(c.want, wtp_nl_parse(b.data(), b.size(), &h)) << c.hdr_len << "/" << c.received;
    if (c.want == 0) {
      EXPECT_EQ(3, h.type);
    }
  }
  // A buffer shorter than the 16-byte header, and a null buffer with a claimed size, are both
  // refused.
  wtp_nlhdr h{};
  Bytes short15(15, 0);
  EXPECT_EQ(-1, wtp_nl_parse(short15.data(), short15.size(), &h));
  EXPECT_EQ(-1, wtp_nl_parse(nullptr, 100, &h));
}

TEST(WtpStart, FieldsAtTheirOffsets) {
  Bytes b = start_record();
  wtp_start s{};
  ASSERT_EQ(0, wtp_start_parse(b.data(), b.size(), &s));
  EXPECT_EQ(4321u, s.pid);
  EXPECT_EQ(7, s.ifindex_out);
  EXPECT_EQ(3, s.ifindex_in);
  // The address is compared byte by byte, so any byte swap in the parser would fail here.
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&s.addr);
  EXPECT_EQ((Bytes{10, 9, 0, 2}), Bytes(a, a + 4));  // stays in network order
  EXPECT_EQ(5247u, s.port);
  EXPECT_EQ(5, s.fd);
  EXPECT_EQ(2, s.mode);
  EXPECT_EQ((Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}), Bytes(s.reserved, s.reserved + 6));
  // With all 64 bytes filled, the text still reads back as exactly 64 'p's, so portal_text holds a
  // terminator after them.
  EXPECT_EQ(std::string(64, 'p'), std::string(s.portal_text));  // terminated although the field is full
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6}), Bytes(s.portal_bytes, s.portal_bytes + 6));
  EXPECT_EQ(99u, s.portal_value);
}

// Every length tried is below the 120 bytes the record occupies. The last one, 119, stops one byte
// short of the portal value.
TEST(WtpStart, ShortRecordsRefusedWithoutReadingPastThem) {
  for (size_t len : {size_t(0), size_t(16), size_t(40), size_t(119)}) {
    Bytes b = start_record();
    // Only `len` bytes are handed over, in a buffer of exactly that size so
    // that the sanitizer sees any read past it.
    std::vector<uint8_t> exact(b.begin(), b.begin() + len);
    wtp_start s{};
    // An empty vector may have no storage, so null is passed explicitly together with length 0.
    EXPECT_EQ(-1, wtp_start_parse(exact.empty() ? nullptr : exact.data(), len, &s)) << len;
  }
}

// Modes 0 and 1 are valid and tunnelled, 2 is valid but not tunnelled, and 3 and -1 are invalid.
TEST(WtpStart, ModeClasses) {
  struct Case { int32_t mode; bool valid, tunnel; };
  for (const Case& c : {Case{0, true, true}, Case{1, true, true}, Case{2, true, false},
                        Case{3, false, false}, Case{-1, false, false}}) {
    EXPECT_EQ(c.valid, wtp_mode_valid(c.mode) != 0) << c.mode;
    EXPECT_EQ(c.tunnel, wtp_mode_tunnel(c.mode) != 0) << c.mode;
  }
}

// The length is the 16-byte header plus the payload rounded up to a multiple of four: 60 gives 76,
// and 61 gives 77 rounded up to 80. A payload too large for the 32-bit field yields 0.
TEST(WtpNetlink, FrameMessageLengthRoundedToFour) {
  EXPECT_EQ(16u, wtp_nl_msg_len(0));
  EXPECT_EQ(76u, wtp_nl_msg_len(60));
  EXPECT_EQ(80u, wtp_nl_msg_len(61));
  EXPECT_EQ(80u, wtp_nl_msg_len(64));
  EXPECT_EQ(0u, wtp_nl_msg_len(size_t(0xFFFFFFFF)));
  // The header is prefilled with 0xEE so that every field must actually be written: the length,
  // type 1, and zero flags, sequence and pid.
  uint8_t h[16];
  std::memset(h, 0xEE, sizeof(h));
  wtp_nl_put_frame_hdr(h, 80);
  uint32_t len;
  uint16_t type, flags;
  uint32_t seq, pid;
  std::memcpy(&len, h, 4);
  std::memcpy(&type, h + 4, 2);
  std::memcpy(&flags, h + 6, 2);
  std::memcpy(&seq, h + 8, 4);
  std::memcpy(&pid, h + 12, 4);
  EXPECT_EQ(80u, len);
  EXPECT_EQ(1, type);
  EXPECT_EQ(0, flags);
  EXPECT_EQ(0u, seq);
  EXPECT_EQ(0u, pid);
}

// Byte 1 is 0x10 in every case, an HLEN of two words or eight bytes. Bytes 4–5 carry the first
// input whole, and bytes 6–7 carry the second shifted left by three: 0x1FFF gives FF F8, and
// 0xFFFF loses its top three bits and gives the same.
TEST(CapwapHeader, BitsOfEachInput) {
  struct Case { capwap_hdr_in in; Bytes want; };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, {0x00, 0x10, 0x42, 0x00, 0, 0, 0, 0}},
      {{0, 0, 0, 0, 1, 0, 0}, {0x00, 0x10, 0x00, 0x08, 0, 0, 0, 0}},    // keep-alive: RID, WBID 0
      {{0, 0, 0, 0, 0, 1, 0}, {0x01, 0x10, 0x42, 0x00, 0, 0, 0, 0}},    // DTLS type
      {{0, 0, 0, 0, 0, 0, 1}, {0x00, 0x10, 0x43, 0x00, 0, 0, 0, 0}},    // T
      {{0, 0, 1, 1, 0, 0, 0}, {0x00, 0x10, 0x42, 0xC0, 0, 0, 0, 0}},    // F and L
      {{0xBEEF, 0x1FFF, 0, 0, 0, 0, 0}, {0x00, 0x10, 0x42, 0x00, 0xBE, 0xEF, 0xFF, 0xF8}},
      {{1, 0xFFFF, 0, 0, 0, 0, 0}, {0x00, 0x10, 0x42, 0x00, 0x00, 0x01, 0xFF, 0xF8}},  // offset kept to 13 bits
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    // The buffer has exactly the eight bytes the header needs, so it must fit without setting the
    // overflow flag.
    cw_msg m{out, sizeof(out), 0, 0};
    capwap_put_header(&m, &c.in);
    EXPECT_EQ(8u, m.off);
    EXPECT_EQ(0, m.overflow);
    EXPECT_EQ(c.want, Bytes(out, out + 8));
  }
}

// The appended sizes are 1 + 2 + 4 + 2 ("ab" without its terminator) + 4 (the inner message's
// first `off` bytes) + 16 = 29. That leaves 3 bytes of the 32.
TEST(CapwapMessage, WritersAppendBigEndianAndStopAtCapacity) {
  uint8_t buf[32];
  uint8_t inner_buf[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  cw_msg inner{inner_buf, 4, 4, 0};
  cw_msg m{buf, sizeof(buf), 0, 0};
  cw_store8(&m, 0x01);
  cw_store16(&m, 0x0203);
  cw_store32(&m, 0x04050607);
  cw_store_str(&m, "ab");
  cw_store_msg(&m, &inner);
  const uint8_t sixteen[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  cw_store128(&m, sixteen);
  ASSERT_EQ(0, m.overflow);
  ASSERT_EQ(29u, m.off);
  // Multi-byte values land most significant byte first, for example 0x0203 as 02 03.
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 'a', 'b', 0xDE, 0xAD, 0xBE, 0xEF, 0, 1}), Bytes(buf, buf + 15));
  cw_store32(&m, 0xFFFFFFFF);  // 3 bytes left: refused whole
  EXPECT_EQ(1, m.overflow);
  EXPECT_EQ(29u, m.off);
  cw_store8(&m, 0);  // stays refused once overflowed
  EXPECT_EQ(29u, m.off);
}

// A data message is the fixed 8-byte header followed by the frame as is: 8 + 60 = 68 bytes.
TEST(CapwapMessage, DataMessageIsHeaderThenFrame) {
  Bytes frame(60);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(i);
  Bytes out(1800);
  size_t n = capwap_build_data(out.data(), out.size(), frame.data(), frame.size());
  ASSERT_EQ(68u, n);
  EXPECT_EQ((Bytes{0x00, 0x10, 0x42, 0x00, 0, 0, 0, 0}), Bytes(out.begin(), out.begin() + 8));
  EXPECT_EQ(frame, Bytes(out.begin() + 8, out.begin() + 68));
  // A packet buffer of 1800 bytes carries frames of up to 1792.
  Bytes big(1793);
  // Header plus frame must fit the buffer whole: 8 + 1793 exceeds 1800 and gives 0, while 8 + 1792
  // fills it exactly.
  EXPECT_EQ(0u, capwap_build_data(out.data(), out.size(), big.data(), big.size()));
  EXPECT_EQ(1800u, capwap_build_data(out.data(), out.size(), big.data(), 1792));
}

// HLEN is the top five bits of byte 1 in four-byte words: 0x10 gives 8 bytes, 0x18 gives 12, 0x08
// gives 4 (below the fixed header) and 0xF8 gives 124. The top nibble of byte 0 is the version,
// and 1 is refused. After the header at least 14 frame bytes must follow, so 8 + 13 is too short.
TEST(CapwapParse, DatagramsFromTheController) {
  // The body is filled with 0x55, and the first two header bytes are set only if the datagram is
  // long enough to hold them.
  auto dgram = [](uint8_t b0, uint8_t b1, size_t len) {
    Bytes d(len, 0x55);
    if (len > 0) d[0] = b0;
    if (len > 1) d[1] = b1;
    return d;
  };
  struct Case { Bytes d; capwap_verdict want; size_t off, flen; };
  const Case cases[] = {
      {dgram(0x00, 0x10, 8 + 14), CAPWAP_OK, 8, 14},
      {dgram(0x00, 0x10, 8 + 60), CAPWAP_OK, 8, 60},
      {dgram(0x00, 0x18, 12 + 14), CAPWAP_OK, 12, 14},      // HLEN 3: optional word skipped
      {dgram(0x00, 0x10, 0), CAPWAP_SHORT, 0, 0},
      {dgram(0x00, 0x10, 8), CAPWAP_SHORT, 0, 0},           // header alone
      {dgram(0x00, 0x10, 8 + 13), CAPWAP_SHORT_FRAME, 0, 0},
      {dgram(0x00, 0x10, 9), CAPWAP_SHORT_FRAME, 0, 0},
      {dgram(0x00, 0x08, 40), CAPWAP_BAD_HLEN, 0, 0},       // HLEN 1: below the fixed header
      {dgram(0x00, 0x00, 40), CAPWAP_BAD_HLEN, 0, 0},
      {dgram(0x00, 0xF8, 40), CAPWAP_BAD_HLEN, 0, 0},       // HLEN 31 = 124 bytes > datagram
      {dgram(0x10, 0x10, 40), CAPWAP_BAD_HLEN, 0, 0},       // version 1
  };
  for (const Case& c : cases) {
    size_t off = 0, flen = 0;
    EXPECT_EQ(c.want, capwap_parse_data(c.d.empty() ? nullptr : c.d.data(), c.d.size(), &off, &flen))
        << c.d.size() << " " << int(c.d.empty() ? 0 : c.d[1]);
    if (c.want == CAPWAP_OK) {
      EXPECT_EQ(c.off, off);
      EXPECT_EQ(c.flen, flen);
    }
  }
}

// Builds an Ethernet header with type 0x0800 at offset 12, an IPv4 header of `ihl_words` words
// with version 4, the flags and fragment offset at 20–21, the protocol at 23, and an 8-byte UDP
// header whose source port sits right after the IP header. With ihl 5 that is 42 bytes, with the
// port at 34–35.
Bytes udp_frame(uint8_t ihl_words, uint16_t sport, uint8_t proto = 17, uint16_t frag = 0) {
  Bytes f(14 + ihl_words * 4 + 8, 0);
  f[12] = 0x08;
  f[14] = uint8_t(0x40 | ihl_words);
  f[20] = uint8_t(frag >> 8);
  f[21] = uint8_t(frag);
  f[23] = proto;
  size_t u = 14 + ihl_words * 4;
  f[u] = uint8_t(sport >> 8);
  f[u + 1] = uint8_t(sport);
  return f;
}

TEST(CapwapParse, DataPacketRecognition) {
  EXPECT_TRUE(capwap_is_data_packet(udp_frame(5, 5247).data(), udp_frame(5, 5247).size()));
  EXPECT_FALSE(capwap_is_data_packet(udp_frame(5, 5246).data(), udp_frame(5, 5246).size()));  // control port
  // The frame is TCP (protocol 6), so it is refused even though the byte where a UDP port would
  // sit holds 5247.
  EXPECT_FALSE(capwap_is_data_packet(udp_frame(5, 5247, 6).data(), 42));                      // TCP
  Bytes opt = udp_frame(6, 5247);  // IP options: the port sits 4 bytes later
  EXPECT_TRUE(capwap_is_data_packet(opt.data(), opt.size()));
  // Writing 0x147F (5247) at 34–35, where the port would be without options, and clearing byte 38,
  // which turns the real port into 127, shows that the parser finds the port through IHL.
  opt[34] = 0x14;
  opt[35] = 0x7F;
  opt[38] = 0;
  EXPECT_FALSE(capwap_is_data_packet(opt.data(), opt.size()));
  Bytes later = udp_frame(5, 5247, 17, 0x0010);  // not the first fragment
  EXPECT_FALSE(capwap_is_data_packet(later.data(), later.size()));
  Bytes first = udp_frame(5, 5247, 17, 0x2000);  // more fragments, offset 0
  EXPECT_TRUE(capwap_is_data_packet(first.data(), first.size()));
  Bytes f = udp_frame(5, 5247);
  // At 35 bytes only the high byte of the port at 34–35 is present.
  EXPECT_FALSE(capwap_is_data_packet(f.data(), 35));  // port cut off
  Bytes bad_ihl = udp_frame(5, 5247);
  // 0x44 is version 4 with IHL 4, a 16-byte header below the 20-byte minimum.
  bad_ihl[14] = 0x44;
  EXPECT_FALSE(capwap_is_data_packet(bad_ihl.data(), bad_ihl.size()));
  // The Ethernet type needs all 14 header bytes; 13 yields -1.
  EXPECT_EQ(-1, wtp_eth_type(f.data(), 13));
  EXPECT_EQ(0x0800, wtp_eth_type(f.data(), 14));
}

}  // namespace
