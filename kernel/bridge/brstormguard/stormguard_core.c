/*
 * Broadcast storm limiter state and token bucket (see stormguard_core.h).
 */
#include "stormguard_core.h"
#include "../common/brsec_ctlparse.h"

/* Elapsed time beyond this many ticks refills any bucket completely; the
 * clamp keeps elapsed x bytes-per-period inside 64 bits. */
#define STORM_MAX_ELAPSED 65536u

/* A control line whose MAC starts with these three bytes sets the copy count instead of a rate;
   its last three bytes are ignored. */
static const uint8_t storm_copies_prefix[3] = { 0x11, 0x12, 0x13 };

void storm_init(struct storm_state *s, uint32_t now, uint32_t hz)
{
	memset(s, 0, sizeof(*s));
	memset(s->target, 0xff, BRSEC_MAC_LEN);
	s->last_refill = now;
	/* A zero tick rate would make storm_set_rate divide by zero, so 250 is used instead. */
	s->hz = hz ? hz : 250;
}

uint32_t storm_rate_period(uint32_t rate)
{
	if (rate < 32)
		return 128;
	if (rate < 128)
		return 32;
	return 8;
}

void storm_set_rate(struct storm_state *s, uint32_t rate)
{
	s->rate = rate;
	if (rate == 0) {
		s->period = 0;
		s->bytes_per_period = 0;
		s->bucket = 0;
		return;
	}
	s->period = storm_rate_period(rate);
	/* With rate 100 and hz 250: period 32, bytes_per_period 100*1024*32/250 = 13107, and bucket
	   204800, which is two seconds of traffic at that rate. */
	s->bytes_per_period = brsec_div_u64((uint64_t)rate * 1024u * s->period, s->hz);
	s->bucket = (uint64_t)rate * 2048u;
}

void storm_print_usage(void)
{
	brsec_log("please write like:xx:xx:xx:xx:xx:xx xxx ,  eg:11:22:33:44:55:66 1200\n");
}

int storm_ctl_apply(struct storm_state *s, const char *line, size_t len)
{
	struct brsec_ctl_line c;

	if (len > STORM_CTL_MAX)
		return -ENOSPC;
	if (brsec_parse_ctl(line, len, 1, &c) != 0 || c.num[0] < 0)
		return -EINVAL;
	if (memcmp(c.mac, storm_copies_prefix, sizeof(storm_copies_prefix)) == 0) {
		s->copies = (uint32_t)c.num[0];
		s->counter = 0;
		return 0;
	}
	brsec_log("parse the content:%02x:%02x:%02x:%02x:%02x:%02x, downrate= %dkBps\n",
		  c.mac[0], c.mac[1], c.mac[2], c.mac[3], c.mac[4], c.mac[5], c.num[0]);
	/* Rate lines for any other MAC are logged and accepted but change nothing. */
	if (memcmp(c.mac, s->target, BRSEC_MAC_LEN) == 0)
		storm_set_rate(s, (uint32_t)c.num[0]);
	return 0;
}

enum storm_verdict storm_charge(struct storm_state *s, uint32_t now, uint32_t len)
{
	if (s->copies == 0)
		return STORM_PASS;
	/* counter stays below copies, so only the copy at position 0 of each group is charged; with
	   copies 3, one frame in three reaches the bucket. */
	if (s->counter % s->copies != 0) {
		s->counter = (s->counter + 1) % s->copies;
		return STORM_PASS;
	}
	if (s->rate != 0) {
		uint32_t elapsed = now - s->last_refill;

		/* Refill happens only after a whole period: with period 32, bytes_per_period 13107 and 64
		   ticks elapsed, 26214 bytes are added, capped at bucket. */
		if (elapsed >= s->period) {
			uint64_t add;

			s->last_refill = now;
			if (elapsed > STORM_MAX_ELAPSED)
				elapsed = STORM_MAX_ELAPSED;
			add = brsec_div_u64((uint64_t)elapsed * s->bytes_per_period, s->period);
			s->tokens = s->tokens + add < s->bucket ? s->tokens + add : s->bucket;
		}
		/* A frame larger than the remaining tokens is dropped whole and leaves tokens unchanged;
		   counter stays at 0, so the next copy is charged too. */
		if (s->tokens < len) {
			s->counter = 0;
			return STORM_DROP;
		}
		s->tokens -= len;
	}
	s->counter = (s->counter + 1) % s->copies;
	return STORM_PASS;
}
