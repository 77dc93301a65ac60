/*
 * Login-domain DNS responder: parsing, query inspection and reply building
 * (see logindns_wire.h).
 */
#include "logindns_wire.h"
#include "../common/brsec_ctlparse.h"

#define ETH_TYPE_IPV4 0x0800
#define ETH_TYPE_VLAN 0x8100
#define IP_PROTO_UDP 17
#define DNS_PORT 53
#define DNS_HDR_LEN 12
#define DNS_TYPE_A 1
#define DNS_FLAG_QR 0x80	/* in flags byte 0 */
#define DNS_FLAG_RA 0x80	/* in flags byte 1 */

/* Wire form of a leading "www" label: length byte 3, then the three letters; ldns_inspect strips
   it from a question name before matching. */
static const uint8_t ldns_www[4] = { 3, 'w', 'w', 'w' };

/* Reads a big-endian 16-bit value; e.g. bytes 0x08 0x00 give 0x0800. */
static uint16_t rd16(const uint8_t *p)
{
	return (uint16_t)((unsigned int)p[0] << 8 | p[1]);
}

static void wr16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

/* Each text character lands one byte later in wire, and the slot of each dot receives the length
   of the label after it. For "a.bc" (n = 4), 'a' goes to wire[1], the dot sets wire[0] = 1, 'b'
   and 'c' go to wire[3] and wire[4], the end sets wire[2] = 2, and wire[5] = 0, giving 1 a 2 b c 0
   and a return of 6. */
int ldns_domain_to_wire(const char *text, uint8_t *wire, size_t size)
{
	size_t n = 0, i, label = 0;
	int dots = 0;

	/* Counts at most LDNS_DOMAIN_MAX characters; a text that long is refused by the next check. */
	while (n < LDNS_DOMAIN_MAX && text[n] != '\0')
		n++;
	/* size must hold n + 2 bytes: the first length byte, the n characters (dots turned into length
	   bytes) and the closing zero. */
	if (n == 0 || n >= LDNS_DOMAIN_MAX || size < n + 2)
		return -1;
	/* wire[label] receives the length of the label starting at wire[label + 1]. */
	for (i = 0; i <= n; i++) {
		if (i == n || text[i] == '.') {
			size_t l = i - label;

			if (i < n) {
				dots++;
				if (l == 0)	/* leading dot or two dots in a row */
					return -1;
			}
			/* A wire length byte allows labels of at most 63 bytes. */
			if (l > 63)
				return -1;
			wire[label] = (uint8_t)l;
			label = i + 1;
		} else {
			wire[i + 1] = (uint8_t)text[i];
		}
	}
	wire[n + 1] = 0;
	/* A single-label text such as "localhost" is refused. */
	if (dots == 0)
		return -1;
	return (int)(n + 2);
}

/* Converts into a local buffer first, so cfg is written only after one of the two texts has
   converted. */
int ldns_set_domain(struct ldns_config *cfg, const char *text, const char *fallback)
{
	uint8_t wire[LDNS_WIRE_SIZE];
	const char *taken = text;
	size_t n;
	int ret = 0, w;

	memset(wire, 0, sizeof(wire));
	w = ldns_domain_to_wire(text, wire, sizeof(wire));
	if (w < 0) {
		memset(wire, 0, sizeof(wire));
		w = ldns_domain_to_wire(fallback, wire, sizeof(wire));
		if (w < 0)
			return -1;
		taken = fallback;
		ret = 1;
	}
	/* w is n + 2, so this is the length of whichever text was taken; "a.bc" gives w = 6 and n = 4. */
	n = (size_t)w - 2;	/* the text's length */
	memcpy(cfg->domain, taken, n);
	cfg->domain[n] = '\0';
	memcpy(cfg->wire, wire, sizeof(wire));
	/* wire_len stops at the first zero byte: for "a.bc" it is 5, the name without its closing
	   zero, which is what name_matches compares. */
	cfg->wire_len = 0;
	while (cfg->wire_len < LDNS_WIRE_SIZE && wire[cfg->wire_len] != 0)
		cfg->wire_len++;
	brsec_log("[%s(%d)],query = %s\n", "parse_domain_to_string", __LINE__,
		  (const char *)cfg->wire);
	return ret;
}

/* Skips leading blanks, then copies up to max characters; out must hold max + 1 bytes for the
   terminator. Returns -EINVAL when nothing but blanks was found. */
int ldns_parse_word(const char *buf, size_t len, char *out, size_t max)
{
	size_t i = brsec_skip_blanks(buf, len, 0), n = 0;

	while (i < len && n < max && buf[i] != '\0' && !brsec_is_blank(buf[i]))
		out[n++] = buf[i++];
	out[n] = '\0';
	return n > 0 ? 0 : -EINVAL;
}

int ldns_parse_ipv4(const char *buf, size_t len, uint32_t *ip)
{
	char word[17];
	uint32_t v = 0;
	size_t i = 0;
	int part;

	if (ldns_parse_word(buf, len, word, 16) != 0)
		return -EINVAL;
	for (part = 0; part < 4; part++) {
		unsigned int n = 0;
		int digits = 0, neg = 0;

		if (part > 0) {
			if (word[i] != '.')
				return -EINVAL;
			i++;
		}
		/* A minus sign is accepted only before a zero: "-0" passes, "-1" fails. */
		if (word[i] == '-') {
			neg = 1;
			i++;
		}
		while (word[i] >= '0' && word[i] <= '9') {
			/* Accumulation stops once n passes 255, so a long digit run cannot overflow; n > 255
			   then fails below. */
			if (n <= 255)
				n = n * 10 + (unsigned int)(word[i] - '0');
			digits++;
			i++;
		}
		if (digits == 0 || n > 255 || (neg && n != 0))
			return -EINVAL;
		v = v << 8 | n;
	}
	*ip = v;
	return 0;
}

/* Accepts -2147483648, because the magnitude may reach 2147483648 before negation, while a
   positive 2147483648 fails the final check. No digits give -EINVAL; anything after the digits is
   ignored. */
int ldns_parse_int(const char *buf, size_t len, int *value)
{
	int64_t v = 0;
	size_t i = brsec_skip_blanks(buf, len, 0);
	int neg = 0, digits = 0;

	if (i < len && buf[i] == '-') {
		neg = 1;
		i++;
	}
	while (i < len && buf[i] >= '0' && buf[i] <= '9') {
		v = v * 10 + (buf[i] - '0');
		if (v > (int64_t)2147483648LL)
			return -EINVAL;
		digits++;
		i++;
	}
	if (digits == 0)
		return -EINVAL;
	if (neg)
		v = -v;
	if (v > 2147483647LL)
		return -EINVAL;
	*value = (int)v;
	return 0;
}

/* Adds big-endian 16-bit words, folding the carry after each; an odd last byte counts as the high
   byte of a zero-padded word. A running sum can be passed in to continue one checksum over several
   pieces. */
uint32_t ldns_csum_add(uint32_t sum, const uint8_t *data, size_t len)
{
	size_t i;

	for (i = 0; i + 1 < len; i += 2) {
		sum += rd16(data + i);
		sum = (sum & 0xffff) + (sum >> 16);
	}
	if (len & 1) {
		sum += (uint32_t)data[len - 1] << 8;
		sum = (sum & 0xffff) + (sum >> 16);
	}
	return sum;
}

/* Folds the remaining carries and complements. Over a header whose checksum field is right the sum
   is 0xffff, so this returns 0. */
uint16_t ldns_csum_fold(uint32_t sum)
{
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

/* Byte-exact comparison over wire_len bytes, so letter case counts. */
static int name_matches(const uint8_t *name, size_t name_len, const struct ldns_config *cfg)
{
	return name_len == cfg->wire_len && memcmp(name, cfg->wire, name_len) == 0;
}

/* Every failed check returns LDNS_PASS, leaving the frame to its normal path; q is written only
   for LDNS_ANSWER. */
enum ldns_verdict ldns_inspect(const uint8_t *frame, size_t len, size_t total,
			       const struct ldns_config *cfg, struct ldns_query *q)
{
	size_t ip, ihl, tot, udp, ulen, dns, end, name, rest, zero, limit;
	int www = 0;

	/* 14 bytes is the untagged Ethernet header. */
	if (len > total || len < 14)
		return LDNS_PASS;
	ip = 14;
	if (rd16(frame + 12) == ETH_TYPE_VLAN) {
		if (len < 18 || rd16(frame + 16) != ETH_TYPE_IPV4)
			return LDNS_PASS;
		ip = 18;
	} else if (rd16(frame + 12) != ETH_TYPE_IPV4) {
		return LDNS_PASS;
	}

	/* IPv4 header: version 4, UDP, whole and unfragmented, checksum right. */
	if (len < ip + 20 || frame[ip] >> 4 != 4 || frame[ip + 9] != IP_PROTO_UDP)
		return LDNS_PASS;
	/* IHL counts 4-byte words: 0x45 gives 20. */
	ihl = (size_t)(frame[ip] & 0x0f) * 4;
	tot = rd16(frame + ip + 2);
	/* tot must cover the IPv4, UDP and DNS headers and fit in the frame after the Ethernet header;
	   len >= ip + 20 keeps total - ip from wrapping. */
	if (ihl < 20 || tot < ihl + 8 + DNS_HDR_LEN || tot > total - ip)
		return LDNS_PASS;
	/* Mask 0x3fff keeps the more-fragments flag and the fragment offset; either one set means a
	   fragment. */
	if ((rd16(frame + ip + 6) & 0x3fff) != 0)
		return LDNS_PASS;
	/* From here the fixed UDP and DNS headers lie in the copied bytes. */
	if (len < ip + ihl + 8 + DNS_HDR_LEN)
		return LDNS_PASS;
	if (ldns_csum_fold(ldns_csum_add(0, frame + ip, ihl)) != 0)
		return LDNS_PASS;

	/* UDP to port 53, length within the IPv4 packet. */
	udp = ip + ihl;
	if (rd16(frame + udp + 2) != DNS_PORT)
		return LDNS_PASS;
	ulen = rd16(frame + udp + 4);
	/* The UDP length must hold the DNS header and stay inside the IPv4 payload, so end never
	   passes total. */
	if (ulen < 8 + DNS_HDR_LEN || ulen > tot - ihl)
		return LDNS_PASS;
	dns = udp + 8;
	end = udp + ulen;	/* end of the DNS message */

	/* A query (QR clear) with exactly one question. */
	if (frame[dns + 2] & DNS_FLAG_QR)
		return LDNS_PASS;
	if (rd16(frame + dns + 4) != 1)
		return LDNS_PASS;

	/* Question name: optional "www" label, then 1-64 bytes up to the zero
	 * byte, then type and class, all inside the message and the copy. */
	name = dns + DNS_HDR_LEN;
	/* The question must lie inside both the DNS message and the copy. */
	limit = end < len ? end : len;
	if (name + sizeof(ldns_www) <= limit && memcmp(frame + name, ldns_www, sizeof(ldns_www)) == 0)
		www = 1;
	rest = name + (www ? sizeof(ldns_www) : 0);
	for (zero = rest; zero < limit && zero <= rest + LDNS_QNAME_MAX; zero++)
		if (frame[zero] == 0)
			break;
	/* Empty names (zero byte at rest) and names longer than LDNS_QNAME_MAX bytes pass. */
	if (zero >= limit || frame[zero] != 0 || zero == rest || zero - rest > LDNS_QNAME_MAX)
		return LDNS_PASS;
	if (zero + 1 + 4 > limit)
		return LDNS_PASS;
	/* Nothing is answered or dropped unless login_way is 1. */
	if (cfg->login_way != 1)
		return LDNS_PASS;
	/* With is_factory 1 every name qualifies; otherwise either the name after "www" or the whole
	   name including "www" must equal the configured domain. */
	if (cfg->is_factory != 1 && !name_matches(frame + rest, zero - rest, cfg) &&
	    !(www && name_matches(frame + name, zero - name, cfg)))
		return LDNS_PASS;

	/* A name we answer for: only type A gets an answer, and only with an address. */
	if (rd16(frame + zero + 1) != DNS_TYPE_A || cfg->lan_ip == 0)
		return LDNS_DROP;

	q->ip_off = ip;
	q->ip_hlen = ihl;
	q->dns_off = dns;
	q->question_len = zero + 1 + 4 - name;
	q->www = www;
	memcpy(&q->saddr, frame + ip + 12, 4);
	return LDNS_ANSWER;
}

/* The 16 answer bytes are 2 pointer, 2 type, 2 class, 4 TTL, 2 length and 4 address. A 20-byte
   IPv4 header and a 21-byte question give 20 + 8 + 12 + 21 + 16 = 77. */
size_t ldns_reply_len(const struct ldns_query *q)
{
	return q->ip_hlen + 8 + DNS_HDR_LEN + q->question_len + 16;
}

size_t ldns_build_reply(const uint8_t *frame, const struct ldns_query *q, uint32_t lan_ip,
			uint8_t *out, size_t size)
{
	const uint8_t *qip = frame + q->ip_off;
	const uint8_t *qudp = qip + q->ip_hlen;
	size_t total = ldns_reply_len(q);
	size_t ulen = total - q->ip_hlen;
	uint8_t *ip = out, *udp = out + q->ip_hlen, *dns = udp + 8, *ans;
	uint32_t sum;

	/* All limits are checked before anything is written; 0 tells the caller no reply was built. */
	if (q->ip_hlen < 20 || q->ip_hlen > 60 || total > size || total > LDNS_REPLY_MAX)
		return 0;

	/* IPv4: the query's header and options, addresses exchanged. */
	memcpy(ip, qip, q->ip_hlen);
	memcpy(ip + 12, qip + 16, 4);
	memcpy(ip + 16, qip + 12, 4);
	wr16(ip + 2, (uint16_t)total);
	wr16(ip + 6, 0x4000);	/* don't fragment */
	ip[8] = 64;
	/* The checksum field must be zero while the header is summed. */
	wr16(ip + 10, 0);
	wr16(ip + 10, ldns_csum_fold(ldns_csum_add(0, ip, q->ip_hlen)));

	/* UDP: ports exchanged. */
	memcpy(udp, qudp + 2, 2);
	memcpy(udp + 2, qudp, 2);
	wr16(udp + 4, (uint16_t)ulen);
	wr16(udp + 6, 0);

	/* DNS header: response, recursion available, one answer. */
	memcpy(dns, frame + q->dns_off, DNS_HDR_LEN);
	/* ID, opcode and the RD bit stay as in the query; QDCOUNT stays 1, as ldns_inspect required. */
	dns[2] |= DNS_FLAG_QR;
	dns[3] |= DNS_FLAG_RA;
	wr16(dns + 6, 1);
	wr16(dns + 8, 0);
	wr16(dns + 10, 0);
	memcpy(dns + DNS_HDR_LEN, frame + q->dns_off + DNS_HDR_LEN, q->question_len);

	/* Answer: pointer to the question name, A, IN, TTL, the address. */
	ans = dns + DNS_HDR_LEN + q->question_len;
	/* 0xC00C is a compression pointer to offset 12, the question name right after the DNS header. */
	wr16(ans, 0xC00C);
	wr16(ans + 2, 1);
	wr16(ans + 4, 1);
	/* The 32-bit TTL is written as two big-endian halves. */
	wr16(ans + 6, (uint16_t)(LDNS_ANSWER_TTL >> 16));
	wr16(ans + 8, (uint16_t)LDNS_ANSWER_TTL);
	wr16(ans + 10, 4);
	ans[12] = (uint8_t)(lan_ip >> 24);
	ans[13] = (uint8_t)(lan_ip >> 16);
	ans[14] = (uint8_t)(lan_ip >> 8);
	ans[15] = (uint8_t)lan_ip;

	/* UDP checksum over the pseudo-header and the datagram. */
	sum = ldns_csum_add(0, ip + 12, 8);
	/* Pseudo-header: the two addresses (8 bytes from ip + 12), the protocol and the UDP length. */
	sum += IP_PROTO_UDP;
	sum += (uint32_t)ulen;
	sum = ldns_csum_add(sum, udp, ulen);
	/* A computed checksum of 0 is sent as 0xffff, because 0 in UDP means no checksum. */
	wr16(udp + 6, ldns_csum_fold(sum) ? ldns_csum_fold(sum) : 0xffff);
	return total;
}
