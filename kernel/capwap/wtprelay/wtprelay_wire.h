/*
 * WTP packet relay: netlink message checks, the manager's start record,
 * the 8-byte CAPWAP data header and the message field writers, free of
 * kernel dependencies so that host tests and fuzzers run the same code.
 *
 * Every buffer comes with its length; nothing past it is read or written.
 */
#ifndef WTPRELAY_WIRE_H
#define WTPRELAY_WIRE_H

#include "../../bridge/common/brsec_plain.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Netlink protocol shared with the CAPWAP manager. */
#define WTP_NETLINK_PROTO 22
#define WTP_NLHDR_LEN 16

/* Message types from the manager, and the one type sent to it. */
#define WTP_MSG_START 0
#define WTP_MSG_FRAME 1
#define WTP_MSG_CLOSE 2
#define WTP_MSG_FRAME_REQ 3

/* Start record: shortest accepted message and field offsets. */
#define WTP_START_LEN 120
#define WTP_PORTAL_TEXT_LEN 64
#define WTP_PORTAL_BYTES_LEN 6
#define WTP_RESERVED_LEN 6

#define WTP_MODE_TUNNEL0 0
#define WTP_MODE_TUNNEL1 1
#define WTP_MODE_LOCAL 2

#define CAPWAP_HDR_LEN 8
#define CAPWAP_DATA_PORT 5247
#define WTP_ETH_HLEN 14

struct wtp_nlhdr {
	uint32_t len;
	uint16_t type;
	uint16_t flags;
	uint32_t seq;
	uint32_t pid;
};

struct wtp_start {
	uint32_t pid;          /* the manager's process ID (header's port ID) */
	int32_t ifindex_out;   /* device whose bridged output is tunnelled */
	int32_t ifindex_in;    /* device the controller's packets arrive on */
	uint32_t addr;         /* controller IPv4 address, network order */
	uint32_t port;         /* controller UDP port, host order */
	int32_t fd;            /* manager's UDP data socket descriptor */
	int32_t mode;
	uint8_t reserved[WTP_RESERVED_LEN];
	char portal_text[WTP_PORTAL_TEXT_LEN + 1]; /* always NUL-terminated */
	uint8_t portal_bytes[WTP_PORTAL_BYTES_LEN];
	uint32_t portal_value;
};

/* Reads the netlink header of the message at `buf` (`len` bytes received).
 * Returns 0 when the header is complete and its length lies within
 * [16, len]; -1 otherwise. */
int wtp_nl_parse(const uint8_t *buf, size_t len, struct wtp_nlhdr *h);

/* Parses a start message (header included, `len` = the header's length).
 * Returns 0, or -1 for a message shorter than the start record. */
int wtp_start_parse(const uint8_t *buf, size_t len, struct wtp_start *s);

/* Whether a start record's mode is one of the known ones. */
static inline int wtp_mode_valid(int32_t mode)
{
	return mode == WTP_MODE_TUNNEL0 || mode == WTP_MODE_TUNNEL1 || mode == WTP_MODE_LOCAL;
}

static inline int wtp_mode_tunnel(int32_t mode)
{
	return mode == WTP_MODE_TUNNEL0 || mode == WTP_MODE_TUNNEL1;
}

/* Length of a netlink message carrying `payload` bytes, rounded up to a
 * multiple of 4; 0 when it would not fit in 32 bits. */
uint32_t wtp_nl_msg_len(size_t payload);

/* Writes the 16-byte netlink header of a frame message to the manager. */
void wtp_nl_put_frame_hdr(uint8_t *out, uint32_t msg_len);

/* CAPWAP message under construction: writers append at `off` and advance
 * it.  A writer that would pass `cap` writes nothing and sets `overflow`. */
struct cw_msg {
	uint8_t *buf;
	size_t cap;
	size_t off;
	int overflow;
};

void cw_store8(struct cw_msg *m, uint8_t v);
void cw_store16(struct cw_msg *m, uint16_t v);
void cw_store32(struct cw_msg *m, uint32_t v);
void cw_store128(struct cw_msg *m, const uint8_t v[16]);
void cw_store_str(struct cw_msg *m, const char *s);
void cw_store_raw(struct cw_msg *m, const void *p, size_t n);
void cw_store_msg(struct cw_msg *m, const struct cw_msg *other);

/* Inputs of the CAPWAP transport header. */
struct capwap_hdr_in {
	uint16_t frag_id;
	uint16_t frag_offset; /* in 8-byte units, 13 bits */
	int last;             /* L: last fragment */
	int fragment;         /* F */
	int keepalive;        /* K; also makes RID and WBID 0 */
	int dtls;             /* type 1 */
	int native;           /* T: native frame format */
};

/* Appends the 8-byte header. */
void capwap_put_header(struct cw_msg *m, const struct capwap_hdr_in *in);

/* Builds a data message: header with all inputs zero, then the frame.
 * Returns the message length, or 0 when it does not fit in `cap`. */
size_t capwap_build_data(uint8_t *out, size_t cap, const uint8_t *frame, size_t frame_len);

/* Reasons a datagram from the controller is not injected. */
enum capwap_verdict {
	CAPWAP_OK = 0,
	CAPWAP_SHORT,      /* not more than the 8-byte header */
	CAPWAP_BAD_HLEN,   /* version not 0, or header length below 8 or past the datagram */
	CAPWAP_SHORT_FRAME /* inner frame shorter than an Ethernet header */
};

/* Checks a CAPWAP data datagram of `len` bytes and finds its inner frame. */
enum capwap_verdict capwap_parse_data(const uint8_t *dgram, size_t len, size_t *frame_off,
				      size_t *frame_len);

/* Whether an Ethernet frame (from its MAC header, `len` bytes) is an IPv4
 * UDP packet (first or only fragment) from the CAPWAP data port; the IP
 * header length is taken from the header. */
int capwap_is_data_packet(const uint8_t *frame, size_t len);

/* Ethernet type of a frame, or -1 when it is shorter than its header. */
int wtp_eth_type(const uint8_t *frame, size_t len);

#ifdef __cplusplus
}
#endif

#endif
