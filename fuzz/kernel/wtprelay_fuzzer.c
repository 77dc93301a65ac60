/*
 * Runs the relay's netlink and CAPWAP input checks on arbitrary bytes, each
 * in a buffer of exactly the input's size, and checks what they accept:
 * lengths within the input, a terminated portal text, an inner frame of at
 * least an Ethernet header that ends where the datagram ends.
 */
#include <stdlib.h>

#include "wtprelay/wtprelay_wire.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	struct wtp_nlhdr h;
	struct wtp_start s;
	size_t off, flen;
	uint8_t *buf = malloc(size ? size : 1), out[1800];

	if (!buf)
		abort();
	memcpy(buf, data, size);
	if (wtp_nl_parse(buf, size, &h) == 0) {
		if (h.len < WTP_NLHDR_LEN || h.len > size)
			abort();
		if (wtp_start_parse(buf, h.len, &s) == 0) {
			if (h.len < WTP_START_LEN || strlen(s.portal_text) > WTP_PORTAL_TEXT_LEN)
				abort();
		}
	}
	if (capwap_parse_data(buf, size, &off, &flen) == CAPWAP_OK) {
		if (off < CAPWAP_HDR_LEN || flen < WTP_ETH_HLEN || off + flen != size)
			abort();
		if (capwap_build_data(out, sizeof(out), buf + off, flen) != (flen <= sizeof(out) - 8 ? flen + 8 : 0))
			abort();
	}
	(void)capwap_is_data_packet(buf, size);
	(void)wtp_eth_type(buf, size);
	free(buf);
	return 0;
}
