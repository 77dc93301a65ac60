/*
 * Feeds control lines and frames to the ARP filter's allow list and checks
 * after each step that the lists and buckets are still consistent.
 * Input: records of one length byte followed by that many bytes; an odd
 * length byte makes the record a frame, an even one a control line.
 */
#include <stdlib.h>

#include "brarpguard/arpguard_core.h"

static void check(const struct arpg_table *t)
{
	unsigned char seen[ARPG_MAX_NODES] = { 0 };
	int n = 0, chained = 0, b;
	int16_t i, prev = ARPG_NIL;

	for (i = t->head; i != ARPG_NIL; i = t->node[i].lnext) {
		if (i < 0 || i >= ARPG_MAX_NODES || seen[i] || t->node[i].lprev != prev ||
		    !t->node[i].in_use || arpg_find(t, t->node[i].mac, t->node[i].key) != i)
			abort();
		seen[i] = 1;
		prev = i;
		n++;
	}
	if (t->tail != prev || n != t->count || n > ARPG_MAX_NODES)
		abort();
	for (i = t->free_head; i != ARPG_NIL; i = t->node[i].lnext) {
		if (i < 0 || i >= ARPG_MAX_NODES || seen[i] || t->node[i].in_use)
			abort();
		seen[i] = 1;
		n++;
	}
	if (n != ARPG_MAX_NODES)
		abort();
	for (b = 0; b < ARPG_HASH_SIZE; b++)
		for (i = t->bucket[b]; i != ARPG_NIL; i = t->node[i].hnext)
			if (++chained > ARPG_MAX_NODES)
				abort();
	if (chained != t->count)
		abort();
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static struct arpg_table t;
	size_t pos = 0;

	arpg_table_init(&t);
	while (pos < size) {
		size_t len = data[pos++];
		uint8_t *rec;

		if (len > size - pos)
			len = size - pos;
		/* An exact copy, so that reads past the record are caught. */
		rec = malloc(len ? len : 1);
		if (!rec)
			abort();
		memcpy(rec, data + pos, len);
		if (data[pos - 1] & 1) {
			(void)arpg_frame_allowed(&t, rec, len);
		} else {
			int r = arpg_ctl_apply(&t, (const char *)rec, len);

			if (r != 0 && r != -EINVAL && r != -ENOSPC)
				abort();
			if (len > ARPG_CTL_MAX && r != -ENOSPC)
				abort();
		}
		free(rec);
		pos += len;
		check(&t);
	}
	return 0;
}
