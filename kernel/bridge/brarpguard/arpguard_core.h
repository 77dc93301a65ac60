/*
 * ARP filter allow list and frame check, free of kernel dependencies.
 *
 * The list holds at most ARPG_MAX_NODES (MAC address, IPv4 key) pairs in a
 * fixed array.  Every node sits either on the in-use list (newest first) or
 * on the free list; nodes in use are also chained into ARPG_HASH_SIZE buckets.
 * Links are array indices, ARPG_NIL ends a chain.
 *
 * The IPv4 key is the address's four bytes in network order read as a
 * little-endian word (192.168.0.1 -> 0x0100A8C0), the form the control file
 * takes.  The caller provides locking.
 */
#ifndef ARPGUARD_CORE_H
#define ARPGUARD_CORE_H

#include "../common/brsec_plain.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARPG_MAX_NODES 50
#define ARPG_HASH_SIZE 200
#define ARPG_NIL ((int16_t)-1)
/* Longest accepted control line, in bytes. */
#define ARPG_CTL_MAX 36
#define ARPG_ALL_KEYS 0xFFFFFFFFu

struct arpg_node {
	uint8_t mac[BRSEC_MAC_LEN];
	uint8_t in_use;
	uint32_t key;
	int16_t hnext, hprev;	/* bucket chain */
	int16_t lnext, lprev;	/* in-use list, or free list (lnext only) */
};

struct arpg_table {
	int enabled;
	int count;
	int16_t head, tail;	/* in-use list, head = newest */
	int16_t free_head;
	int16_t bucket[ARPG_HASH_SIZE];
	struct arpg_node node[ARPG_MAX_NODES];
};

enum arpg_frame_kind {
	ARPG_FRAME_OTHER,	/* not ARP (or too short to tell) */
	ARPG_FRAME_ARP,		/* ARP with a complete sender pair */
	ARPG_FRAME_ARP_SHORT,	/* ARP type but the sender pair is cut off */
};

void arpg_table_init(struct arpg_table *t);
unsigned int arpg_hash(const uint8_t *mac, uint32_t key);
/* Index of the node holding the pair, or ARPG_NIL. */
int arpg_find(const struct arpg_table *t, const uint8_t *mac, uint32_t key);
/* 1 when added (evicting the oldest pair on a full list), 0 when already present. */
int arpg_add(struct arpg_table *t, const uint8_t *mac, uint32_t key);
/* 1 when removed, 0 when the pair was not listed. */
int arpg_remove(struct arpg_table *t, const uint8_t *mac, uint32_t key);
void arpg_remove_all(struct arpg_table *t);

/* Applies one control line; `len` must be at most ARPG_CTL_MAX.
 * Returns 0, or -EINVAL for a line that does not hold a MAC and two numbers. */
int arpg_ctl_apply(struct arpg_table *t, const char *line, size_t len);
void arpg_print_usage(void);

/* Classifies a frame given from its MAC header on; fills the sender pair for ARP. */
enum arpg_frame_kind arpg_frame_sender(const uint8_t *frame, size_t len,
				       uint8_t *mac, uint32_t *key);
/* 1 to let the frame pass, 0 to drop it. */
int arpg_frame_allowed(const struct arpg_table *t, const uint8_t *frame, size_t len);

#ifdef __cplusplus
}
#endif
#endif
