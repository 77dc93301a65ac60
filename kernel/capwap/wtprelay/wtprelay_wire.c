/*
 * WTP packet relay: kernel-independent message handling (see wtprelay_wire.h).
 */
#include "wtprelay_wire.h"

static uint32_t rd32h(const uint8_t *p)
{
	uint32_t v;

	memcpy(&v, p, sizeof(v));
	return v;
}

static uint16_t rd16h(const uint8_t *p)
{
	uint16_t v;

	memcpy(&v, p, sizeof(v));
	return v;
}

int wtp_nl_parse(const uint8_t *buf, size_t len, struct wtp_nlhdr *h)
{
	/* The header is read into h before its length is checked, so h holds the received values even
	   when -1 is returned. A length field of 12, or one larger than len, is rejected. */
	if (!buf || len < WTP_NLHDR_LEN)
		return -1;
	h->len = rd32h(buf);
	h->type = rd16h(buf + 4);
	h->flags = rd16h(buf + 6);
	h->seq = rd32h(buf + 8);
	h->pid = rd32h(buf + 12);
	if (h->len < WTP_NLHDR_LEN || h->len > len)
		return -1;
	return 0;
}

int wtp_start_parse(const uint8_t *buf, size_t len, struct wtp_start *s)
{
	if (!buf || len < WTP_START_LEN)
		return -1;
	memset(s, 0, sizeof(*s));
	/* The manager's process ID is the header's pid word at offset 12. Record fields follow from
	   offset 16 up to portal_value at 116..119, and that end is why WTP_START_LEN is 120. */
	s->pid = rd32h(buf + 12);
	s->ifindex_out = (int32_t)rd32h(buf + 16);
	s->ifindex_in = (int32_t)rd32h(buf + 20);
	memcpy(&s->addr, buf + 24, 4);
	s->port = rd32h(buf + 28);
	s->fd = (int32_t)rd32h(buf + 32);
	s->mode = (int32_t)rd32h(buf + 36);
	memcpy(s->reserved, buf + 40, WTP_RESERVED_LEN);
	memcpy(s->portal_text, buf + 46, WTP_PORTAL_TEXT_LEN);
	/* portal_text has 65 bytes, so the 64 copied bytes always end in a NUL. */
	s->portal_text[WTP_PORTAL_TEXT_LEN] = '\0';
	memcpy(s->portal_bytes, buf + 110, WTP_PORTAL_BYTES_LEN);
	s->portal_value = rd32h(buf + 116);
	return 0;
}

uint32_t wtp_nl_msg_len(size_t payload)
{
	/* Rejects payloads whose padded length would not fit in 32 bits. For example, payload 5 gives
	   (16+5+3)&~3 = 24, and payload 4 gives 20. */
	if (payload > 0xFFFFFFFFu - WTP_NLHDR_LEN - 3)
		return 0;
	return (uint32_t)((WTP_NLHDR_LEN + payload + 3) & ~(size_t)3);
}

void wtp_nl_put_frame_hdr(uint8_t *out, uint32_t msg_len)
{
	uint16_t type = WTP_MSG_FRAME;

	/* The header is zeroed first, so flags, seq and pid are sent as 0. */
	memset(out, 0, WTP_NLHDR_LEN);
	memcpy(out, &msg_len, 4);
	memcpy(out + 4, &type, 2);
}

void cw_store_raw(struct cw_msg *m, const void *p, size_t n)
{
	/* Comparing n with cap - off cannot overflow while off <= cap. Once overflow is set, every
	   later write is dropped, so the caller checks it once at the end. */
	if (m->overflow || n > m->cap - m->off) {
		m->overflow = 1;
		return;
	}
	if (n)
		memcpy(m->buf + m->off, p, n);
	m->off += n;
}

void cw_store8(struct cw_msg *m, uint8_t v)
{
	cw_store_raw(m, &v, 1);
}

void cw_store16(struct cw_msg *m, uint16_t v)
{
	/* Multi-byte writers store big-endian (network order) whatever the host order is. */
	uint8_t b[2] = { (uint8_t)(v >> 8), (uint8_t)v };

	cw_store_raw(m, b, 2);
}

void cw_store32(struct cw_msg *m, uint32_t v)
{
	uint8_t b[4] = { (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v };

	cw_store_raw(m, b, 4);
}

void cw_store128(struct cw_msg *m, const uint8_t v[16])
{
	cw_store_raw(m, v, 16);
}

void cw_store_str(struct cw_msg *m, const char *s)
{
	/* No terminating NUL is written. */
	cw_store_raw(m, s, strlen(s));
}

void cw_store_msg(struct cw_msg *m, const struct cw_msg *other)
{
	cw_store_raw(m, other->buf, other->off);
}

void capwap_put_header(struct cw_msg *m, const struct capwap_hdr_in *in)
{
	uint32_t w1 = 0, w2;
	uint32_t rid = in->keepalive ? 0 : 1, wbid = in->keepalive ? 0 : 1;

	w1 |= (uint32_t)(in->dtls ? 1 : 0) << 24; /* version 0 in bits 31-28 */
	w1 |= 2u << 19;                           /* HLEN: two words */
	w1 |= rid << 14;
	w1 |= wbid << 9;
	w1 |= (uint32_t)(in->native ? 1 : 0) << 8;
	w1 |= (uint32_t)(in->fragment ? 1 : 0) << 7;
	w1 |= (uint32_t)(in->last ? 1 : 0) << 6;
	w1 |= (uint32_t)(in->keepalive ? 1 : 0) << 3;
	/* The fragment offset keeps 13 bits in bits 15..3. For example, an offset of 2 becomes 0x10. */
	w2 = (uint32_t)in->frag_id << 16 | (uint32_t)(in->frag_offset & 0x1FFF) << 3;
	cw_store32(m, w1);
	cw_store32(m, w2);
}

size_t capwap_build_data(uint8_t *out, size_t cap, const uint8_t *frame, size_t frame_len)
{
	/* Positional initializer: buf, cap, off = 0, overflow = 0. */
	struct cw_msg m = { out, cap, 0, 0 };
	struct capwap_hdr_in in;

	memset(&in, 0, sizeof(in));
	capwap_put_header(&m, &in);
	cw_store_raw(&m, frame, frame_len);
	return m.overflow ? 0 : m.off;
}

enum capwap_verdict capwap_parse_data(const uint8_t *dgram, size_t len, size_t *frame_off,
				      size_t *frame_len)
{
	size_t hlen;

	if (!dgram || len <= CAPWAP_HDR_LEN)
		return CAPWAP_SHORT;
	/* HLEN is the top 5 bits of byte 1, counted in 4-byte words. Byte 0x10 gives 2 words, which is
	   8 bytes, matching capwap_put_header. */
	hlen = (size_t)((dgram[1] >> 3) & 0x1F) * 4;
	/* Version is the top nibble of byte 0. Because hlen must be below len, at least one payload
	   byte follows the header. */
	if ((dgram[0] >> 4) != 0 || hlen < CAPWAP_HDR_LEN || hlen >= len)
		return CAPWAP_BAD_HLEN;
	if (len - hlen < WTP_ETH_HLEN)
		return CAPWAP_SHORT_FRAME;
	*frame_off = hlen;
	*frame_len = len - hlen;
	return CAPWAP_OK;
}

int capwap_is_data_packet(const uint8_t *frame, size_t len)
{
	size_t ihl;

	/* Needs an Ethernet header plus a minimal IPv4 header, with EtherType 0x0800. */
	if (!frame || len < WTP_ETH_HLEN + 20 || frame[12] != 0x08 || frame[13] != 0x00)
		return 0;
	ihl = (size_t)(frame[14] & 0x0F) * 4;
	/* Offset 23 is the IPv4 protocol byte, and 17 is UDP. */
	if ((frame[14] >> 4) != 4 || ihl < 20 || frame[23] != 17)
		return 0;
	/* A later fragment carries no UDP header. */
	if (((frame[20] & 0x1F) | frame[21]) != 0)
		return 0;
	/* ihl can reach 60, so the two source-port bytes are bounds-checked here. */
	if (len < WTP_ETH_HLEN + ihl + 2)
		return 0;
	/* The UDP source port is read big-endian. */
	return ((unsigned)frame[WTP_ETH_HLEN + ihl] << 8 | frame[WTP_ETH_HLEN + ihl + 1]) ==
	       CAPWAP_DATA_PORT;
}

int wtp_eth_type(const uint8_t *frame, size_t len)
{
	if (!frame || len < WTP_ETH_HLEN)
		return -1;
	/* The EtherType is stored big-endian at bytes 12..13. */
	return (int)((unsigned)frame[12] << 8 | frame[13]);
}
