/*
 * Login-domain DNS responder: control-file parsing, domain wire form, query
 * inspection and reply building, free of kernel dependencies.
 *
 * Frames are given from their MAC header on.  `len` is how many bytes of
 * the frame the caller copied into the buffer, `total` the frame's full
 * length; nothing past `len` is read and every length field of the frame is
 * checked against `total` before use.
 */
#ifndef LOGINDNS_WIRE_H
#define LOGINDNS_WIRE_H

#include "../common/brsec_plain.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest domain text kept (a text of this length or more is refused). */
#define LDNS_DOMAIN_MAX 64
/* Wire form: a length byte per label, the text, the closing zero byte. */
#define LDNS_WIRE_SIZE (LDNS_DOMAIN_MAX + 2)
/* Longest name after the optional "www" label, in wire bytes without the zero. */
#define LDNS_QNAME_MAX 64
/* Bytes of a frame the hook needs at most: VLAN-tagged Ethernet header,
 * IPv4 header with options, UDP header, DNS header, "www" label, name, type, class. */
#define LDNS_FRAME_CAP (18 + 60 + 8 + 12 + 4 + LDNS_QNAME_MAX + 1 + 4)
/* Largest reply: IPv4 header with options, UDP, DNS header, question, answer. */
#define LDNS_REPLY_MAX (60 + 8 + 12 + 4 + LDNS_QNAME_MAX + 1 + 4 + 16)
#define LDNS_ANSWER_TTL 172800u
/* Longest write accepted on a control file. */
#define LDNS_WRITE_MAX 128

struct ldns_config {
	uint32_t lan_ip;	/* host order */
	int is_factory;		/* 1: answer every A query */
	int login_way;		/* the responder works only while this is 1 */
	char domain[LDNS_DOMAIN_MAX + 1];
	uint8_t wire[LDNS_WIRE_SIZE];
	size_t wire_len;	/* bytes before the first zero byte of `wire` */
};

enum ldns_verdict {
	LDNS_PASS,	/* not a query for us: leave it alone */
	LDNS_DROP,	/* a query for us that gets no answer */
	LDNS_ANSWER,	/* answer it, then drop it */
};

struct ldns_query {
	size_t ip_off;		/* IPv4 header offset in the frame */
	size_t ip_hlen;		/* IPv4 header length with options */
	size_t dns_off;		/* DNS header offset */
	size_t question_len;	/* name, type and class */
	int www;		/* the name began with the "www" label */
	uint32_t saddr;		/* query source, network byte order as read */
};

/* Builds the wire form of a domain text (labels preceded by their lengths,
 * closed by a zero byte).  The text must be shorter than LDNS_DOMAIN_MAX,
 * contain a dot, and have no empty label before or between dots.  Returns the
 * number of bytes written including the zero byte, or -1. */
int ldns_domain_to_wire(const char *text, uint8_t *wire, size_t size);

/* Takes `text` as the login domain, or `fallback` when `text` is too long or
 * not a valid domain.  Returns 0 when `text` was taken, 1 when the fallback
 * was, -1 when neither converts (the configuration is left unchanged). */
int ldns_set_domain(struct ldns_config *cfg, const char *text, const char *fallback);

/* Control-file parsers; each reads at most `len` bytes.  They return 0 or -EINVAL. */
/* First blank-delimited word, at most `max` characters ("%<max>s"). */
int ldns_parse_word(const char *buf, size_t len, char *out, size_t max);
/* Dotted IPv4 address in the first word, each part 0-255; host-order result. */
int ldns_parse_ipv4(const char *buf, size_t len, uint32_t *ip);
/* A decimal integer ("%d") that fits in an int. */
int ldns_parse_int(const char *buf, size_t len, int *value);

/* Decides what to do with a frame; fills `q` for LDNS_ANSWER. */
enum ldns_verdict ldns_inspect(const uint8_t *frame, size_t len, size_t total,
			       const struct ldns_config *cfg, struct ldns_query *q);

/* Size of the reply to a query inspected by ldns_inspect(). */
size_t ldns_reply_len(const struct ldns_query *q);
/* Writes the IPv4 packet answering the query with `lan_ip` (host order)
 * into `out`.  Returns its length, or 0 when `size` is too small. */
size_t ldns_build_reply(const uint8_t *frame, const struct ldns_query *q, uint32_t lan_ip,
			uint8_t *out, size_t size);

/* One's complement sum helpers (RFC 1071). */
uint32_t ldns_csum_add(uint32_t sum, const uint8_t *data, size_t len);
uint16_t ldns_csum_fold(uint32_t sum);

#ifdef __cplusplus
}
#endif
#endif
