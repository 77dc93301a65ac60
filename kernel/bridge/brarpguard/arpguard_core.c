/*
 * ARP filter allow list and frame check (see arpguard_core.h).
 */
#include "arpguard_core.h"
#include "../common/brsec_ctlparse.h"

/* Keeps an allow list of (MAC, key) pairs in a fixed node array and checks ARP frames against it.
   Each used node sits in two chains: a hash bucket chain (hnext/hprev) and a recency list running
   from head (newest) to tail (oldest). Unused nodes are linked through lnext from free_head.
   arpg_add takes a free node or, when none is left, evicts the tail; arpg_unchain detaches a node
   from both chains, and arpg_remove returns it to the free list. arpg_table_init must run before
   any other call. */
#define ARP_ETHERTYPE 0x0806
#define VLAN_ETHERTYPE 0x8100

static const uint8_t arpg_bcast[BRSEC_MAC_LEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

unsigned int arpg_hash(const uint8_t *mac, uint32_t key)
{
	/* Folds the key with MAC bytes 2–5 and bytes 0–1, then mixes the bits. The final modulo keeps
	   the bucket index below ARPG_HASH_SIZE. */
	uint32_t h = key ^ ((uint32_t)mac[2] << 24 | (uint32_t)mac[3] << 16 |
			    (uint32_t)mac[4] << 8 | mac[5]) ^
		     ((uint32_t)mac[0] << 8 | mac[1]);

	h ^= h >> 16;
	h *= 0x45d9f3bu;
	h ^= h >> 16;
	return h % ARPG_HASH_SIZE;
}

void arpg_table_init(struct arpg_table *t)
{
	int i;

	memset(t, 0, sizeof(*t));
	t->head = t->tail = ARPG_NIL;
	for (i = 0; i < ARPG_HASH_SIZE; i++)
		t->bucket[i] = ARPG_NIL;
	for (i = 0; i < ARPG_MAX_NODES; i++) {
		t->node[i].hnext = t->node[i].hprev = ARPG_NIL;
		t->node[i].lprev = ARPG_NIL;
		/* Every node starts on the free list, chained through lnext in index order: 0, 1, …, last,
		   then ARPG_NIL. */
		t->node[i].lnext = (int16_t)(i + 1 < ARPG_MAX_NODES ? i + 1 : ARPG_NIL);
	}
	t->free_head = 0;
}

int arpg_find(const struct arpg_table *t, const uint8_t *mac, uint32_t key)
{
	int16_t i = t->bucket[arpg_hash(mac, key)];

	while (i != ARPG_NIL) {
		const struct arpg_node *n = &t->node[i];

		if (n->key == key && memcmp(n->mac, mac, BRSEC_MAC_LEN) == 0)
			return i;
		i = n->hnext;
	}
	return ARPG_NIL;
}

static void arpg_unchain(struct arpg_table *t, int16_t i)
{
	struct arpg_node *n = &t->node[i];

	if (n->hprev != ARPG_NIL)
		t->node[n->hprev].hnext = n->hnext;
	else
		t->bucket[arpg_hash(n->mac, n->key)] = n->hnext;
	if (n->hnext != ARPG_NIL)
		t->node[n->hnext].hprev = n->hprev;
	n->hnext = n->hprev = ARPG_NIL;

	if (n->lprev != ARPG_NIL)
		t->node[n->lprev].lnext = n->lnext;
	else
		t->head = n->lnext;
	if (n->lnext != ARPG_NIL)
		t->node[n->lnext].lprev = n->lprev;
	else
		t->tail = n->lprev;
	n->lnext = n->lprev = ARPG_NIL;
	n->in_use = 0;
	t->count--;
}

int arpg_add(struct arpg_table *t, const uint8_t *mac, uint32_t key)
{
	struct arpg_node *n;
	unsigned int b;
	int16_t i;

	/* An existing pair is not added twice, so each pair appears at most once. The function returns
	   0 for a pair already listed and 1 for a new one. */
	if (arpg_find(t, mac, key) != ARPG_NIL)
		return 0;
	if (t->free_head != ARPG_NIL) {
		i = t->free_head;
		t->free_head = t->node[i].lnext;
	} else {
		i = t->tail;	/* the list is full: reuse the oldest pair */
		/* The evicted tail node is unchained but never put on the free list, because it is reused
		   at once. */
		arpg_unchain(t, i);
	}
	n = &t->node[i];
	memcpy(n->mac, mac, BRSEC_MAC_LEN);
	n->key = key;
	n->in_use = 1;

	b = arpg_hash(mac, key);
	n->hprev = ARPG_NIL;
	n->hnext = t->bucket[b];
	if (n->hnext != ARPG_NIL)
		t->node[n->hnext].hprev = i;
	t->bucket[b] = i;

	n->lprev = ARPG_NIL;
	n->lnext = t->head;
	if (t->head != ARPG_NIL)
		t->node[t->head].lprev = i;
	else
		t->tail = i;
	t->head = i;
	t->count++;

	brsec_log("dffilter add node: %02x:%02x:%02x:%02x:%02x:%02x, ip= %x\n",
		  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], key);
	return 1;
}

int arpg_remove(struct arpg_table *t, const uint8_t *mac, uint32_t key)
{
	int16_t i = (int16_t)arpg_find(t, mac, key);
	struct arpg_node *n;

	if (i == ARPG_NIL)
		return 0;
	n = &t->node[i];
	brsec_log("maclimit remove node: %02x:%02x:%02x:%02x:%02x:%02x, ip= %x\r\n",
		  n->mac[0], n->mac[1], n->mac[2], n->mac[3], n->mac[4], n->mac[5], n->key);
	arpg_unchain(t, i);
	memset(n->mac, 0, BRSEC_MAC_LEN);
	n->key = 0;
	/* Once a node is unchained, lnext serves as its free-list link. */
	n->lnext = t->free_head;
	t->free_head = i;
	return 1;
}

void arpg_remove_all(struct arpg_table *t)
{
	/* Bounds the loop to the node count, so even a broken list cannot make it spin forever. */
	int guard = ARPG_MAX_NODES;

	/* Newest first, each removal printing its line. */
	while (t->head != ARPG_NIL && guard-- > 0) {
		uint8_t mac[BRSEC_MAC_LEN];
		uint32_t key = t->node[t->head].key;

		memcpy(mac, t->node[t->head].mac, BRSEC_MAC_LEN);
		arpg_remove(t, mac, key);
	}
}

void arpg_print_usage(void)
{
	brsec_log("please write like:xx-xx-xx-xx-xx-xx xxx xxx,  eg:11:22:33:44:55:66 1000 1200\n");
}

int arpg_ctl_apply(struct arpg_table *t, const char *line, size_t len)
{
	struct brsec_ctl_line c;
	uint32_t key;
	int code;

	if (len > ARPG_CTL_MAX)
		return -ENOSPC;
	if (brsec_parse_ctl(line, len, 2, &c) != 0)
		return -EINVAL;
	key = (uint32_t)c.num[0];
	code = c.num[1];
	brsec_log("parse the content:%02x:%02x:%02x:%02x:%02x:%02x, ip= %x, type= %d\n",
		  c.mac[0], c.mac[1], c.mac[2], c.mac[3], c.mac[4], c.mac[5], key, code);

	/* The broadcast MAC with ARPG_ALL_KEYS is a command: 1 enables the filter, 0 disables it, 2
	   clears the list, and other codes are ignored. Any other pair is added on 1 and removed on 0.
	   Every parsed line returns 0. */
	if (memcmp(c.mac, arpg_bcast, BRSEC_MAC_LEN) == 0 && key == ARPG_ALL_KEYS) {
		switch (code) {
		case 1:
			t->enabled = 1;
			brsec_log("arp filter: enable\n");
			break;
		case 0:
			t->enabled = 0;
			brsec_log("arp filter: disable\n");
			break;
		case 2:
			brsec_log("arp filter:remove all nodes\n");
			arpg_remove_all(t);
			break;
		default:
			break;
		}
		return 0;
	}
	if (code == 1)
		arpg_add(t, c.mac, key);
	else if (code == 0)
		arpg_remove(t, c.mac, key);
	return 0;
}

enum arpg_frame_kind arpg_frame_sender(const uint8_t *frame, size_t len,
				       uint8_t *mac, uint32_t *key)
{
	size_t arp = 14;
	unsigned int type;

	if (len < 14)
		return ARPG_FRAME_OTHER;
	type = (unsigned int)frame[12] << 8 | frame[13];
	if (type == VLAN_ETHERTYPE) {
		if (len < 18)
			return ARPG_FRAME_OTHER;
		type = (unsigned int)frame[16] << 8 | frame[17];
		arp = 18;
	}
	if (type != ARP_ETHERTYPE)
		return ARPG_FRAME_OTHER;
	/* Within the ARP header, the sender MAC sits at offset 8 and the key at offsets 14–17, read
	   low byte first. With a VLAN tag, arp is 18, so the frame needs at least 36 bytes. */
	if (len < arp + 18)
		return ARPG_FRAME_ARP_SHORT;
	memcpy(mac, frame + arp + 8, BRSEC_MAC_LEN);
	*key = (uint32_t)frame[arp + 14] | (uint32_t)frame[arp + 15] << 8 |
	       (uint32_t)frame[arp + 16] << 16 | (uint32_t)frame[arp + 17] << 24;
	return ARPG_FRAME_ARP;
}

int arpg_frame_allowed(const struct arpg_table *t, const uint8_t *frame, size_t len)
{
	uint8_t mac[BRSEC_MAC_LEN];
	uint32_t key = 0;
	enum arpg_frame_kind kind = arpg_frame_sender(frame, len, mac, &key);

	/* Non-ARP frames always pass, and so does everything while the filter is off. A truncated ARP
	   frame is dropped rather than looked up. */
	if (kind == ARPG_FRAME_OTHER || !t->enabled)
		return 1;
	if (kind == ARPG_FRAME_ARP_SHORT)
		return 0;
	return arpg_find(t, mac, key) != ARPG_NIL;
}
