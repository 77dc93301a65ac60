/*
 * Drives the storm limiter with control lines and frames at advancing
 * ticks and checks its invariants: the counter stays below N, tokens never
 * exceed the bucket after a refill, and nothing passes a limit it should not.
 * Input: records of a kind byte and a length byte followed by the payload.
 */
#include <stdlib.h>

#include "brstormguard/stormguard_core.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	struct storm_state s;
	uint32_t now;
	size_t pos = 0;

	if (size < 4)
		return 0;
	now = (uint32_t)data[0] << 24 | (uint32_t)data[1] << 16 | (uint32_t)data[2] << 8 | data[3];
	pos = 4;
	storm_init(&s, now, 250);
	while (pos + 2 <= size) {
		uint8_t kind = data[pos];
		size_t len = data[pos + 1];

		pos += 2;
		if (len > size - pos)
			len = size - pos;
		if (kind & 1) {
			char *line = malloc(len ? len : 1);
			int r;

			if (!line)
				abort();
			memcpy(line, data + pos, len);
			r = storm_ctl_apply(&s, line, len);
			free(line);
			if (r != 0 && r != -EINVAL && r != -ENOSPC)
				abort();
		} else {
			uint32_t frame_len = (uint32_t)len * 37u;
			uint64_t before = s.tokens;
			uint32_t old_last = s.last_refill;
			enum storm_verdict v;

			now += (uint32_t)(kind >> 1) * 7u;
			v = storm_charge(&s, now, frame_len);
			if (s.copies && s.counter >= s.copies)
				abort();
			if (s.rate && s.last_refill != old_last && s.tokens > s.bucket)
				abort();
			if (v == STORM_PASS && s.tokens > before && s.last_refill == old_last)
				abort();
		}
		pos += len;
	}
	return 0;
}
