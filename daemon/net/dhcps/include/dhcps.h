/*
 * DHCP server (slot 4, configuration module "DHCPS"): the pool, options and
 * static leases of the LAN's DHCP server, its configuration file, start,
 * restart and stop of the server program, the lease table it fills, the pool
 * re-derivation when the LAN address changes, and the smart DHCP thread that
 * serves addresses while no other DHCP server answers on the LAN.
 *
 * Layers: dhcps_uc (the stored records, defaults, JSON), dhcps_srv (the
 * server program: configuration file, pid, start/stop, lease table),
 * dhcps_sw (validation, sequencing, pool re-derivation, operations,
 * registration), dhcps_smart (the smart DHCP thread).
 */
#ifndef HUB_DHCPS_H
#define HUB_DHCPS_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DHCPS_SLOT 4

#define DHCPS_DOMAIN_LEN 32
#define DHCPS_DAR_MAX 32
#define DHCPS_LEASE_MAX 253
#define DHCPS_LEASE_SHM_KEY 47
#define DHCPS_LEASE_SHM_SIZE 0x4000
#define DHCPS_LEASE_BOUND 5

#define DHCPS_LEASE_MIN 60
#define DHCPS_LEASE_LIMIT 172800
#define DHCPS_POOL_MAX 256

/* Validation results. */
#define DHCPS_ERR_GATEWAY 22101
#define DHCPS_ERR_DNS1 22102
#define DHCPS_ERR_DNS2 22103
#define DHCPS_ERR_LEASE 22104
#define DHCPS_ERR_BEGIN 22105
#define DHCPS_ERR_END 22106
#define DHCPS_ERR_POOL_SIZE 22108
#define DHCPS_ERR_DAR_SUBNET 22200
#define DHCPS_ERR_DAR_LANIP 22201
#define DHCPS_ERR_DAR_IP_USED 22202
#define DHCPS_ERR_DAR_MAC_USED 22203
#define DHCPS_ERR_DAR_FULL 1000

/* Files of the server and of the smart DHCP client. */
#define DHCPS_PROG "/usr/sbin/udhcpd"
#define DHCPS_CONF_FILE "/tmp/udhcpd.conf"
#define DHCPS_PID_FILE "/tmp/udhcpd.pid"
#define DHCPS_LEASE_FILE "/tmp/udhcpd.leases"
#define SMART_DHCPC_PROG "/sbin/udhcpc"
#define SMART_DHCPC_PID_FILE "/tmp/smart_dhcpc.pid"
#define SMART_DHCPS_RET_FILE "/tmp/smart_dhcps.ret"
#define SMART_DHCPS_DYNAMIC_SCRIPT "/etc/smart_dhcps_dynamic.script"
#define SMART_DHCPS_STATIC_SCRIPT "/etc/smart_dhcps_static.script"

/* The server record (operation record and storage); addresses in network order. */
typedef struct DHCPS_CFG {
    uint32_t bDhcps;
    uint32_t ipBegin;
    uint32_t ipEnd;
    uint32_t ulLease;
    char cDomain[DHCPS_DOMAIN_LEN];
    uint32_t dns1;
    uint32_t dns2;
    uint32_t gateway;
} DHCPS_CFG;

/* One static lease. */
typedef struct DAR_ENTRY {
    uint32_t key;
    uint32_t enable;
    uint8_t mac[6];
    uint8_t pad[2];
    uint32_t ip;
} DAR_ENTRY;

/* Header of the static lease table. */
typedef struct DAR_INFO {
    uint32_t count;
    uint32_t maxItem;
    uint32_t keyIter;
} DAR_INFO;

/* Module storage. */
typedef struct DHCPS_STORE {
    DHCPS_CFG cfg;
    DAR_INFO dar;
    DAR_ENTRY entries[DHCPS_DAR_MAX];
} DHCPS_STORE;

/* One record of the lease table (shared memory, filled by the server). */
typedef struct DHCPS_LEASE {
    uint32_t state;
    char hostname[32];
    uint8_t mac[6];
    uint8_t reserved[10];
    uint32_t ip;
    uint32_t remaining;
} DHCPS_LEASE;

/* Output of addDarEntry. */
typedef struct DHCPS_DAR_ADD_OUT {
    DAR_ENTRY entry;
    uint32_t result;
} DHCPS_DAR_ADD_OUT;

/* Output of getLeaseList: the count of bound leases (-1 without a running
 * server), then the table. */
typedef struct DHCPS_LEASE_LIST {
    int32_t count;
    DHCPS_LEASE leases[DHCPS_LEASE_MAX];
} DHCPS_LEASE_LIST;

/* ---- pure helpers (addresses in network order) ---- */

/* The LAN's subnet tests for a candidate against address and mask. */
int dhcpsInSubnet(uint32_t candidate, uint32_t addr, uint32_t mask);
int dhcpsUsableHost(uint32_t candidate, uint32_t addr, uint32_t mask);
/* Validation of a record against the LAN address and mask in use; may swap
 * the pool bounds. 0 or a validation result. */
int dhcpsCheckCfg(DHCPS_CFG *cfg, uint32_t lanIp, uint32_t lanMask);
/* The pool for a LAN address and mask; 0, or -1 when the subnet has no room
 * for a pool (prefix 31 or 32). */
int dhcpsDerivePool(uint32_t addr, uint32_t mask, uint32_t *begin, uint32_t *end);
/* The configuration file text for a record into buf; the length, or -1 when
 * it does not fit. The LAN view: address, mask, MAC, interface. */
typedef struct DHCPS_LAN_VIEW {
    uint32_t ip;
    uint32_t mask;
    uint8_t mac[6];
    char ifname[24];
} DHCPS_LAN_VIEW;
int dhcpsFormatConfig(char *buf, size_t size, const DHCPS_CFG *cfg, const DAR_INFO *dar, const DAR_ENTRY *entries,
                      const DHCPS_LAN_VIEW *lan);

/* ---- entry points ---- */

int ucGetDhcpsCfg(DHCPS_CFG *out);
int ucSetDhcpsCfg(const DHCPS_CFG *in);
int ucGetDarTable(DAR_INFO *info, DAR_ENTRY *entries);
int ucSetDarTable(const DAR_INFO *info, const DAR_ENTRY *entries);

int swSetDhcpsCfg(DHCPS_CFG *cfg);
int swAddDarEntry(DAR_ENTRY *entry);
int swModifyDarEntry(const DAR_ENTRY *entry);
int swDelDarEntry(uint32_t key);
int swGetLeaseList(DHCPS_LEASE_LIST *out);

/* Brings the server program in line with the stored record (start, restart
 * or stop). */
int dhcpServerRestart(void);
/* The server's pid from its pid file; 0 when none. */
int getDhcpsPid(void);

/* Creates the smart DHCP thread (detached); 0 or -1. */
int smart_dhcps_start(void);
/* The first radio with an active WDS client link, or -1; the WDS module
 * sets it (none: no WDS client link). */
void dhcpsSetWdsSource(int (*firstWdsRadio)(void));
/* Milliseconds between the smart DHCP thread's rounds (HUB_SMART_DHCPS_MSEC;
 * 3000 by default). */
int smartDhcpsPeriodMs(void);

/* ---- module ---- */
void dhcpsModRegister(void);
int dhcpsModInit(int slot);

/* ---- operations, slot 4 ---- */
int opDhcps_getDhcps(UCM_MSG_INFO *info);
int opDhcps_setDhcps(UCM_MSG_INFO *info);
int opDhcps_getDarInfo(UCM_MSG_INFO *info);
int opDhcps_getDarEntryByIdx(UCM_MSG_INFO *info);
int opDhcps_getDarEntry(UCM_MSG_INFO *info);
int opDhcps_addDarEntry(UCM_MSG_INFO *info);
int opDhcps_modifyDarEntry(UCM_MSG_INFO *info);
int opDhcps_delDarEntry(UCM_MSG_INFO *info);
int opDhcps_getLeaseList(UCM_MSG_INFO *info);

/* ---- "DHCPS" configuration callbacks ---- */
int ucDhcps_execute(void);
int ucDhcps_loadDefault(void);
int ucDhcps_getSize(void);
int ucDhcps_setBuffer(void *buf);
void *ucDhcps_dataToJson(void);     /* a cJSON object */
int ucDhcps_JsonToData(void *json); /* takes a cJSON object */

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(DHCPS_CFG) == 60 && offsetof(DHCPS_CFG, cDomain) == 16 && offsetof(DHCPS_CFG, dns1) == 48 &&
                  offsetof(DHCPS_CFG, gateway) == 56,
              "DHCPS_CFG layout");
static_assert(sizeof(DAR_ENTRY) == 20 && offsetof(DAR_ENTRY, mac) == 8 && offsetof(DAR_ENTRY, ip) == 16,
              "DAR_ENTRY layout");
static_assert(sizeof(DAR_INFO) == 12, "static lease header");
static_assert(sizeof(DHCPS_STORE) == 60 + 12 + 32 * 20, "DHCPS storage");
static_assert(sizeof(DHCPS_LEASE) == 60 && offsetof(DHCPS_LEASE, mac) == 36 && offsetof(DHCPS_LEASE, ip) == 52 &&
                  offsetof(DHCPS_LEASE, remaining) == 56,
              "DHCPS_LEASE layout");
static_assert(sizeof(DHCPS_LEASE) * DHCPS_LEASE_MAX == 15180, "lease table");
static_assert(sizeof(DHCPS_LEASE_LIST) == 15184, "lease list output");
static_assert(sizeof(DHCPS_DAR_ADD_OUT) == 24, "addDarEntry output");
#endif

#endif /* HUB_DHCPS_H */
