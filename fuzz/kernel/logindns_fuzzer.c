/*
 * Runs the DNS responder's query inspection on arbitrary frames (copied
 * only as far as the kernel copies them) and checks every reply it builds:
 * lengths, both checksums, the copied question and the answer record.
 * The first input byte picks the configuration; the control-file parsers
 * get the same bytes as text.
 */
#include <stdlib.h>

#include "logindns/logindns_wire.h"

static uint16_t rd16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

static void check_reply(const uint8_t *frame, const struct ldns_query *q, uint32_t ip)
{
	uint8_t r[LDNS_REPLY_MAX];
	size_t n = ldns_build_reply(frame, q, ip, r, sizeof(r));
	size_t ihl = q->ip_hlen, ulen;
	uint32_t sum;

	if (n == 0 || n != ldns_reply_len(q) || n > LDNS_REPLY_MAX)
		abort();
	if (rd16(r + 2) != n || ldns_csum_fold(ldns_csum_add(0, r, ihl)) != 0)
		abort();
	ulen = rd16(r + ihl + 4);
	if (ulen != n - ihl)
		abort();
	sum = ldns_csum_add(0, r + 12, 8) + 17 + (uint32_t)ulen;
	sum = ldns_csum_add(sum, r + ihl, ulen);
	if (ldns_csum_fold(sum) != 0)
		abort();
	if (memcmp(r + ihl + 8 + 12, frame + q->dns_off + 12, q->question_len) != 0)
		abort();
	if (rd16(r + n - 16) != 0xC00C || rd16(r + n - 6) != 4)
		abort();
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	struct ldns_config cfg;
	struct ldns_query q;
	uint8_t *frame;
	size_t len;
	uint32_t ip;
	int v;
	char word[LDNS_DOMAIN_MAX + 1];

	if (size < 1)
		return 0;
	memset(&cfg, 0, sizeof(cfg));
	cfg.lan_ip = (data[0] & 1) ? 0xC0A801FEu : 0;
	cfg.is_factory = (data[0] >> 1) & 1;
	cfg.login_way = (data[0] >> 2) & 1 ? 0 : 1;
	if (ldns_set_domain(&cfg, (data[0] >> 3) & 1 ? "a.b" : "login.hubcfg.lan", "login.hubcfg.lan") < 0)
		abort();
	data++;
	size--;

	len = size < LDNS_FRAME_CAP ? size : LDNS_FRAME_CAP;
	frame = malloc(len ? len : 1);
	if (!frame)
		abort();
	memcpy(frame, data, len);
	v = ldns_inspect(frame, len, size, &cfg, &q);
	if (v == LDNS_ANSWER) {
		if (q.ip_off + q.ip_hlen + 8 + 12 + q.question_len > len)
			abort();
		check_reply(frame, &q, cfg.lan_ip);
	}
	free(frame);

	/* The same bytes as control-file text. */
	(void)ldns_parse_ipv4((const char *)data, size, &ip);
	(void)ldns_parse_int((const char *)data, size, &v);
	if (ldns_parse_word((const char *)data, size, word, LDNS_DOMAIN_MAX) == 0) {
		if (strlen(word) > LDNS_DOMAIN_MAX)
			abort();
		if (ldns_set_domain(&cfg, word, "login.hubcfg.lan") < 0 ||
		    cfg.wire_len > LDNS_DOMAIN_MAX || cfg.wire[cfg.wire_len] != 0)
			abort();
	}
	return 0;
}
