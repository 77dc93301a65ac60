/*
 * Parser for the control lines of the bridge filters:
 *   "xx:xx:xx:xx:xx:xx N [N]"
 * a MAC address of six hexadecimal bytes (one or two digits each) and one or
 * two decimal numbers, with the matching rules of "%2x:...:%2x %d %d": blanks
 * may precede each number field, the colons must follow directly; a number
 * may carry a minus sign (no plus sign, as the kernel's sscanf).  Numbers
 * keep their low 32 bits, so "4294967295" and "-1" give the same word.
 * Everything after the last number is ignored.  The input need not be
 * NUL-terminated; nothing past `len` is read.
 */
#ifndef BRSEC_CTLPARSE_H
#define BRSEC_CTLPARSE_H

#include "brsec_plain.h"

struct brsec_ctl_line {
	uint8_t mac[BRSEC_MAC_LEN];
	int32_t num[2];
};

static inline int brsec_is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static inline int brsec_hex_val(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

static inline size_t brsec_skip_blanks(const char *s, size_t len, size_t i)
{
	while (i < len && brsec_is_blank(s[i]))
		i++;
	return i;
}

/* Returns 0 when the MAC address and `nums` numbers were all found. */
static inline int brsec_parse_ctl(const char *s, size_t len, int nums, struct brsec_ctl_line *out)
{
	size_t i = 0;
	int f;

	memset(out, 0, sizeof(*out));
	if (nums < 0 || nums > 2)
		return -EINVAL;
	for (f = 0; f < BRSEC_MAC_LEN; f++) {
		int v = 0, digits = 0, h;

		if (f > 0) {
			if (i >= len || s[i] != ':')
				return -EINVAL;
			i++;
		}
		i = brsec_skip_blanks(s, len, i);
		while (digits < 2 && i < len && (h = brsec_hex_val(s[i])) >= 0) {
			v = v * 16 + h;
			digits++;
			i++;
		}
		if (digits == 0)
			return -EINVAL;
		out->mac[f] = (uint8_t)v;
	}
	for (f = 0; f < nums; f++) {
		uint64_t v = 0;
		int neg = 0, digits = 0;

		i = brsec_skip_blanks(s, len, i);
		if (i < len && s[i] == '-') {
			neg = 1;
			i++;
		}
		while (i < len && s[i] >= '0' && s[i] <= '9') {
			v = v * 10 + (uint64_t)(s[i] - '0');
			digits++;
			i++;
		}
		if (digits == 0)
			return -EINVAL;
		if (neg)
			v = (uint64_t)0 - v;
		out->num[f] = (int32_t)(uint32_t)v;
	}
	return 0;
}

#endif
