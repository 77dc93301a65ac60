/*
 * LAN interface (slot 3, configuration module "LAN"): the bridge that joins
 * the Ethernet ports, its address (static, from the DHCP client, or the
 * fallback), gateway and DNS servers, the management VLAN, the MAC written to
 * the ports, and the control of the DHCP client over the web-server IPC queue.
 *
 * Layers: lan_uc (the stored record, defaults, JSON), lan_drv (shell commands
 * that put the record on the interfaces), lan_dhcpc (DHCP client, link thread,
 * status, fallback waiter), lan_sw (validation, sequencing, operations,
 * registration).
 */
#ifndef HUB_LAN_H
#define HUB_LAN_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LAN_SLOT 3
#define LAN_DOMAIN_LEN 64
#define LAN_DOMAIN_NODE_LEN 2380

/* Results of SetLan. */
#define LAN_ERR_IP 22000
#define LAN_ERR_MASK 22001

/* Highest management VLAN id the bridge takes (802.1Q: 1 .. 4094). */
#define LAN_VLAN_MAX 4094
#define LAN_ERR_VLAN 22002
/* A domain that fills its 64 bytes without a terminator. */
#define LAN_ERR_DOMAIN 22003

/* The LAN record (operation record and storage); addresses in network order. */
typedef struct LAN_CFG {
    uint32_t ulIp;
    uint32_t ulMask;
    uint32_t bLanType;          /* 0 static, 1 dynamic */
    uint32_t bFallback;
    uint32_t fallbackIp;
    uint32_t fallbackMask;
    char domain[LAN_DOMAIN_LEN];
    uint8_t mac[6];
    uint8_t macPad[2];
    uint32_t gateway;
    uint32_t priDnsServer;
    uint32_t secDnsServer;
    uint32_t bVlanEnable;
    uint32_t vlan;
    uint32_t bTrunkEnable;      /* stored and reported only */
    uint32_t smartDhcpsLanType; /* 0 static, 1 by DHCP (smart DHCP); low byte tested */
    uint32_t smartDhcpsEnable;
} LAN_CFG;

/* Module storage: the record, then ethVlan. */
typedef struct LAN_STORE {
    LAN_CFG cfg;
    uint32_t ethVlan;
} LAN_STORE;

/* DHCP client states. */
#define DHCPC_STATE_BOUND 0
#define DHCPC_STATE_RUNNING 1
#define DHCPC_STATE_RELEASED 2
#define DHCPC_STATE_STOPPED 3

/* Commands to the DHCP client (one-byte payload). */
#define DHCPC_CMD_RENEW 1
#define DHCPC_CMD_RESTART 4
#define DHCPC_CMD_RESET 6

/* The client's status report (payload of IPC type 3, module 6). */
typedef struct DHCPC_STATUS {
    uint8_t state;
    uint8_t pad[3];
    uint32_t ip;
    uint32_t mask;
    uint32_t gateway;
    uint32_t dns1;
    uint32_t dns2;
} DHCPC_STATUS;

/* The IPC queue address of the DHCP client: receiver (message type) and
 * module 6, IPC type 3. */
#define LAN_DHCPC_IPC_MODULE 6
#define LAN_DHCPC_IPC_TYPE 3

/* Input of getIpByDNS. */
typedef struct LAN_DNS_QUERY {
    char host[64];
    uint32_t server;
} LAN_DNS_QUERY;

/* ---- entry points for the rest of hubcfgd ---- */

/* Validation of a SetLan record: 0 or one of the LAN_ERR_ results. */
int swCheckLanCfg(const LAN_CFG *c);
/* Copy of the current record; 0 or -1. */
int swGetLanCfg(LAN_CFG *out);
/* The configured address (ulIp), network order; 0 when not loaded. */
uint32_t swGetLanIp(void);
/* The address and mask in use, network order: read from the live interface
 * when the address comes from a DHCP client, else the last static pair
 * applied. 0 or -1 (both 0 then). */
int swGetLanIpMaskInUse(uint32_t *ip, uint32_t *mask);
/* The LAN MAC chosen at start. */
void swGetLanMac(uint8_t mac[6]);
/* Subnet tests against the address in use (DHCP server module). */
int lanIsInSubnet(uint32_t candidate);
int lanIsUsableHost(uint32_t candidate);
/* Re-apply after the wireless start (wlanInit). */
int lanWlanReapply(void);

/* DHCP client control. */
int initLanLinkThread(void);
int initLanFallbackThread(void);
int dhcpcRenew(void);
int dhcpcReset(void);
/* Copy of the last reported client status. */
void lanGetDhcpcStatus(DHCPC_STATUS *out);

/* ---- module ---- */
void lanModRegister(void);
int lanModInit(int slot);

/* ---- operations, slot 3 ---- */
int ucl_opfun_GetLan(UCM_MSG_INFO *info);
int ucl_opfun_SetLan(UCM_MSG_INFO *info);
int ucl_opfun_GetLanIpMask(UCM_MSG_INFO *info);
int ucl_opfun_GetLanMac(UCM_MSG_INFO *info);
int ucl_opfun_GetLanBasic(UCM_MSG_INFO *info);
int ucl_opfun_SetLanBasic(UCM_MSG_INFO *info);
int ucl_opfun_SetTrunk(UCM_MSG_INFO *info);
int ucl_opfun_dhcpRenew(UCM_MSG_INFO *info);
int ucl_opfun_SetDomainNodeCfg(UCM_MSG_INFO *info);
int ucl_opfun_GetDomainNodeCfg(UCM_MSG_INFO *info);
int ucl_opfun_fitApSpec_dhcpcReset(UCM_MSG_INFO *info);
int ucl_opfun_getIpByDNS(UCM_MSG_INFO *info);

/* ---- "LAN" configuration callbacks ---- */
int ucLan_execute(void);
int ucLan_loadDefault(void);
int ucLan_getSize(void);
int ucLan_setBuffer(void *buf);
void *ucLan_dataToJson(void);     /* a cJSON object */
int ucLan_JsonToData(void *json); /* takes a cJSON object */

/* ---- test seams ---- */

/* The environment the module works in; NULL members keep the defaults. */
typedef struct LanEnv {
    /* 1 in controller-managed (fit) mode. */
    int (*fitMode)(void);
    /* Address, mask and gateway of "br0" (vlan 0) or "br0.<vlan>", network
     * order; 0 or -1. */
    int (*liveAddr)(int vlan, uint32_t *ip, uint32_t *mask, uint32_t *gateway);
    /* Sends a one-byte command to the DHCP client; 0 or -1. */
    int (*sendDhcpc)(uint8_t cmd);
    /* Factory MAC (6 bytes); 6 or -1. */
    int (*factoryMac)(uint8_t mac[6]);
} LanEnv;
void lanSetEnv(const LanEnv *env); /* NULL: the defaults */
/* Clears the run-time state (applied pair, client status, domain-node record). */
void lanResetRuntime(void);
/* Milliseconds the fallback waiter waits for a lease (HUB_LAN_FALLBACK_MSEC;
 * 10000 by default). */
int lanFallbackWaitMs(void);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(LAN_CFG) == 128, "LAN_CFG is 128 bytes");
static_assert(offsetof(LAN_CFG, domain) == 24 && offsetof(LAN_CFG, mac) == 88 && offsetof(LAN_CFG, gateway) == 96 &&
                  offsetof(LAN_CFG, bVlanEnable) == 108 && offsetof(LAN_CFG, vlan) == 112 &&
                  offsetof(LAN_CFG, smartDhcpsLanType) == 120 && offsetof(LAN_CFG, smartDhcpsEnable) == 124,
              "LAN_CFG layout");
static_assert(sizeof(LAN_STORE) == 132, "LAN storage is the record and ethVlan");
static_assert(sizeof(DHCPC_STATUS) == 24 && offsetof(DHCPC_STATUS, ip) == 4 && offsetof(DHCPC_STATUS, dns2) == 20,
              "DHCPC_STATUS layout");
static_assert(sizeof(LAN_DNS_QUERY) == 68, "getIpByDNS input is 68 bytes");
#endif

#endif /* HUB_LAN_H */
