/*
 * Environment for the kernel-independent parts of the bridge security
 * modules.  The same source files build inside the kernel modules and into
 * the host unit tests and fuzzers, so they only use fixed-width integers,
 * memcpy/memcmp/memset and the few helpers defined here.
 */
#ifndef BRSEC_PLAIN_H
#define BRSEC_PLAIN_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/string.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/math64.h>

#define brsec_log(...) printk(KERN_INFO __VA_ARGS__)
#define brsec_div_u64(n, d) div_u64((n), (d))
#else
#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>
#include <string.h>
#include <errno.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Provided by whoever links the plain sources on the host (tests, fuzzers). */
void brsec_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#ifdef __cplusplus
}
#endif
#define brsec_div_u64(n, d) ((uint64_t)(n) / (uint32_t)(d))
#endif

#define BRSEC_MAC_LEN 6

#endif
