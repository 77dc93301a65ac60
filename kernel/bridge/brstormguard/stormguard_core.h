/*
 * Broadcast storm limiter state and token bucket, free of kernel
 * dependencies.  Times are timer ticks (jiffies truncated to 32 bits; only
 * differences are used, so wrap-around is harmless).  Rates are kilobytes
 * per second, 1 kB = 1024 bytes.  The caller provides locking.
 */
#ifndef STORMGUARD_CORE_H
#define STORMGUARD_CORE_H

#include "../common/brsec_plain.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest accepted control line, in bytes. */
#define STORM_CTL_MAX 36

struct storm_state {
	uint8_t target[BRSEC_MAC_LEN];	/* destination under control */
	uint32_t copies;		/* charge one matching copy in N; 0 = off */
	uint32_t counter;		/* position within the group of N */
	uint32_t rate;			/* kB/s, 0 = no limit */
	uint32_t period;		/* refill period, ticks */
	uint64_t bytes_per_period;
	uint64_t bucket;		/* bucket size, bytes */
	uint64_t tokens;		/* bytes that may still pass */
	uint32_t last_refill;		/* tick of the last refill */
	uint32_t hz;			/* ticks per second */
};

enum storm_verdict { STORM_PASS, STORM_DROP };

void storm_init(struct storm_state *s, uint32_t now, uint32_t hz);
/* Refill period for a rate (ticks). */
uint32_t storm_rate_period(uint32_t rate);
/* Sets the rate and derives period, bytes per period and bucket size. */
void storm_set_rate(struct storm_state *s, uint32_t rate);
/* Applies one control line; `len` must be at most STORM_CTL_MAX.  Returns 0,
 * or -EINVAL for a line without a MAC and a number, or with a negative number. */
int storm_ctl_apply(struct storm_state *s, const char *line, size_t len);
void storm_print_usage(void);
/* Accounts one frame of `len` bytes sent to the target address. */
enum storm_verdict storm_charge(struct storm_state *s, uint32_t now, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
