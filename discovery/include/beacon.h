/*
 * lanbeacon: access points on one LAN find each other. Every 20 seconds the
 * daemon broadcasts an advertisement of this device, keeps a table of up to
 * 16 devices heard, probes those that went quiet and drops those that do not
 * answer; the table goes to hubcfgd (ucl_opfun_SetDomainNodeCfg).
 *
 * Frame (UDP payload, numbers big-endian): version 1, type (1 advertisement,
 * 2 discovery), header length 14, reserved, magic 0xE12B83C7, checksum,
 * payload length (at most 1472), reserved; then TLVs: type u16, length u16,
 * value (text without NUL).
 *
 * This header is the frame, the node table and the domain node report, as
 * plain functions shared by the daemon, the probe tool and the fuzz target.
 */
#ifndef HUB_BEACON_H
#define HUB_BEACON_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LB_VERSION 1
#define LB_TYPE_ADVERT 1
#define LB_TYPE_DISCOVERY 2
#define LB_HDR_LEN 14
#define LB_MAGIC 0xE12B83C7u
#define LB_PAYLOAD_MAX 1472
#define LB_RECV_MAX 1472
#define LB_PORT 5001
#define LB_NODE_MAX 16
#define LB_MAC_LIST_MAX 32
#define LB_PROGRAM_VERSION "1.0.0"

/* Periods in ticks (one tick is a second in the product). */
#define LB_ADVERT_TICKS 20
#define LB_NODE_TICKS 25
#define LB_PROBE_AT 5

#define LB_TLV_MAC 5
#define LB_TLV_MODEL 6
#define LB_TLV_FLAG 7
#define LB_TLV_IP 8
#define LB_TLV_DOMAIN 9
#define LB_TLV_DESC 10
#define LB_TLV_HWVER 11
#define LB_TLV_VERSION 12

/* Errors of the TLV walk. */
#define LB_ERR_INVALID (-1)
#define LB_ERR_FLAG 6
#define LB_ERR_MAC_LIST 7

#define LB_MAC_TEXT_LEN 18
#define LB_MODEL_LEN 33
#define LB_HWVER_LEN 9
#define LB_ADDR_TEXT_LEN 17
#define LB_DOMAIN_LEN 65
#define LB_DESC_LEN 65

/* One known device (and this device's own description). */
typedef struct LbNode {
    struct sockaddr_in addr; /* where probes go: first advertisement's source, port 5001 */
    int32_t countdown;
    uint16_t status; /* 1 in use, 0 free */
    char model[LB_MODEL_LEN];
    char hwver[LB_HWVER_LEN];
    uint8_t flag;
    char mac[LB_MAC_TEXT_LEN];
    uint8_t zero;
    char addrText[LB_ADDR_TEXT_LEN];
    char domain[LB_DOMAIN_LEN];
    char desc[LB_DESC_LEN];
} LbNode;

typedef struct LbTable {
    LbNode nodes[LB_NODE_MAX];
} LbTable;

/* What the TLV walk found in a frame. */
typedef struct LbParsed {
    int type;
    int macCount;
    char macs[LB_MAC_LIST_MAX][LB_MAC_TEXT_LEN];
    char model[LB_MODEL_LEN];
    char hwver[LB_HWVER_LEN];
    uint8_t flag;
    char addrText[LB_ADDR_TEXT_LEN];
    char domain[LB_DOMAIN_LEN];
    char desc[LB_DESC_LEN];
} LbParsed;

/* Domain node report: 17 entries of 140 bytes, host byte order. */
#define LB_REPORT_ENTRIES 17
#define LB_REPORT_ENTRY_LEN 140
#define LB_REPORT_LEN (LB_REPORT_ENTRIES * LB_REPORT_ENTRY_LEN)
#define LB_REP_SUBNET 0
#define LB_REP_STATUS 4
#define LB_REP_DESC 6
#define LB_REP_MAC 39
#define LB_REP_ADDR 58
#define LB_REP_DOMAIN 74

/* Ones' complement sum of data as big-endian words (an odd last byte is the
 * low-order byte of a final word), folded, not complemented. */
uint16_t lbSum(const uint8_t *data, size_t len);

/* The advertisement of self into out (room cap); its length, 0 when it does
 * not fit. */
size_t lbBuildAdvert(const LbNode *self, uint8_t *out, size_t cap);
/* A discovery frame addressing every device (one TLV 5 of 17 zero bytes). */
size_t lbBuildDiscovery(uint8_t *out, size_t cap);
/* A discovery frame naming the given MAC texts (at most 32). */
size_t lbBuildDiscoveryFor(const char *const *macs, int count, uint8_t *out, size_t cap);

/* Checks a datagram (validity) and walks its TLVs into out: 0,
 * LB_ERR_INVALID for a frame that fails the validity check, LB_ERR_FLAG or
 * LB_ERR_MAC_LIST. */
int lbParse(const uint8_t *data, size_t len, LbParsed *out);

/* A discovery naming all devices (first MAC all zero) or this MAC text. */
int lbDiscoveryAddressesMe(const LbParsed *p, const char *ownMac);

void lbTableInit(LbTable *t);
/* An advertisement from src: 0, or -1 when the table is full ("node buf
 * full!") or the frame names no MAC. */
int lbTableAdvert(LbTable *t, const LbParsed *p, const struct sockaddr_in *src);
/* One tick of the nodes' countdowns; probe is called for each node whose
 * countdown was LB_PROBE_AT. */
void lbTableTick(LbTable *t, void (*probe)(const LbNode *node, void *ctx), void *ctx);

/* The report of the table and self; ownAddr and ownMask in network order. */
void lbBuildReport(const LbTable *t, const LbNode *self, uint32_t ownAddr, uint32_t ownMask,
                   uint8_t out[LB_REPORT_LEN]);

#ifdef __cplusplus
}
#endif

#endif /* HUB_BEACON_H */
