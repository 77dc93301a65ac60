/*
 * Bridge security filters of hubcfgd: the DHCP filter (slot 26, "wlanDhcpFilter"),
 * the ARP filter (slot 27, kept in memory only) and storm control (slot 28,
 * "StromControl"). Their settings reach the kernel modules as lines written
 * into the modules' control files; in controller-managed (fit) mode the
 * modules are loaded by the daemon.
 */
#ifndef HUB_BRFILTER_H
#define HUB_BRFILTER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DHCPFILTER_SLOT 26
#define ARPFILTER_SLOT 27
#define STORMCTL_SLOT 28

#define ARPFILTER_MAX 48
#define DHCPFILTER_MAX 24

/* Add results (output of the add operations). */
#define BRF_ADD_OK 0
#define BRF_ADD_FULL 1000
#define BRF_ADD_EXISTS 1001

/* The control files. */
#define BRF_DHCP_CTL "/proc/security/dhcpfilter"
#define BRF_ARP_CTL "/proc/arp_security/arpfilter"
#define BRF_STORM_CTL "/proc/strom_security/stromcontrol"

/* One filter entry (12 bytes; also the input of the add and delete
 * operations). ip holds the address bytes in network order. A pair of the
 * broadcast MAC address and the all-ones address is the kernel modules'
 * switch and is never an entry. */
typedef struct BRF_ENTRY {
    uint8_t mac[6];
    uint8_t pad[2];
    uint32_t ip;
} BRF_ENTRY;

/* Stored DHCP filter configuration (296 bytes). */
typedef struct DHCPFILTER_CFG {
    uint32_t enable;
    uint32_t count;
    BRF_ENTRY entry[DHCPFILTER_MAX];
} DHCPFILTER_CFG;

/* Stored storm-control setting, also the input of ucl_opfun_setStromCfg (8 bytes). */
typedef struct STORMCTL_CFG {
    uint8_t enable;
    uint8_t pad[3];
    uint32_t rate; /* kB/s, 0 = no limit; at most 2147483647 */
} STORMCTL_CFG;

/* ARP set-all input (488 bytes). */
typedef struct ARP_SETALL_ITEM {
    uint8_t ip[4]; /* network order */
    uint8_t mac[6];
} ARP_SETALL_ITEM;
typedef struct ARP_SETALL {
    uint8_t enable;
    uint8_t replace; /* 1: replace the list */
    uint8_t pad[2];
    uint32_t count;
    ARP_SETALL_ITEM item[ARPFILTER_MAX];
} ARP_SETALL;

/* DHCP set-all input (176 bytes). */
#define DHCP_ITEM_IP 0
#define DHCP_ITEM_MAC 1
typedef struct DHCP_SETALL_ITEM {
    uint8_t kind;     /* DHCP_ITEM_IP or DHCP_ITEM_MAC */
    uint8_t value[6]; /* the MAC address, or the IPv4 address in the first 4 bytes */
} DHCP_SETALL_ITEM;
typedef struct DHCP_SETALL {
    uint8_t enable;
    uint8_t replace;
    uint8_t pad[2];
    uint32_t count;
    DHCP_SETALL_ITEM item[DHCPFILTER_MAX];
} DHCP_SETALL;

void dhcpfilterModRegister(void);
void arpfilterModRegister(void);
void stormctlModRegister(void);

int ucl_opfun_df_getGlobal(UCM_MSG_INFO *info);
int ucl_opfun_df_setGlobal(UCM_MSG_INFO *info);
int ucl_opfun_df_addItem(UCM_MSG_INFO *info);
int ucl_opfun_df_delItem(UCM_MSG_INFO *info);
int ucl_opfun_df_delAll(UCM_MSG_INFO *info);
int ucl_opfun_df_apply(UCM_MSG_INFO *info);
int ucl_opfun_setDhcpDefendCfg(UCM_MSG_INFO *info);
int ucl_opfun_af_getGlobal(UCM_MSG_INFO *info);
int ucl_opfun_af_setGlobal(UCM_MSG_INFO *info);
int ucl_opfun_af_addItem(UCM_MSG_INFO *info);
int ucl_opfun_af_delItem(UCM_MSG_INFO *info);
int ucl_opfun_af_delAll(UCM_MSG_INFO *info);
int ucl_opfun_setArpDefendCfg(UCM_MSG_INFO *info);
int ucl_opfun_setStromCfg(UCM_MSG_INFO *info);
int ucl_opfun_applyStromCfg(UCM_MSG_INFO *info);

/* The seam every control line and module load goes through. A writer gets
 * the control file's device path and the line (no line break); the default
 * runs "echo LINE > PATH" with the command service, and on the simulated
 * board (a /run/board directory) appends the line to /run/board + PATH, so
 * that the file holds every line the kernel module would have been given. */
typedef void (*BRF_CTL_WRITER)(const char *path, const char *line);
/* Loads kernel module NAME ("brarpguard" ...); the default runs
 * "insmod /lib/modules/RELEASE/NAME.ko". */
typedef void (*BRF_KMOD_LOADER)(const char *name);
/* Tests: other writer / loader / mode (NULL: the defaults). */
void brfSetCtlWriter(BRF_CTL_WRITER w);
void brfSetKmodLoader(BRF_KMOD_LOADER l);
void brfSetFitMode(int (*isFit)(void));
/* The redirection of a control line's shell command ("echo LINE" followed by
 * it) into control file path: "> PATH" on the device, ">> /run/board/PATH" on
 * the simulated board (a /run/board directory). Also for the SSID module's
 * copy-count line. buf, or NULL when it does not fit. */
static inline const char *brfCtlRedirect(const char *path, char *buf, size_t size) {
    struct stat st;
    const int board = stat("/run/board", &st) == 0 && S_ISDIR(st.st_mode);
    const int n = snprintf(buf, size, "%s %s%s", board ? ">>" : ">", board ? "/run/board" : "", path);
    return n >= 0 && (size_t)n < size ? buf : NULL;
}

/* State access (tests and the daemon's own checks). */
void dhcpfilterGet(DHCPFILTER_CFG *out);
void arpfilterGet(uint32_t *enable, uint32_t *count, BRF_ENTRY out[ARPFILTER_MAX]);
void stormctlGet(STORMCTL_CFG *out);
/* Tests: the ARP filter back to its start state (empty, off). */
void arpfilterReset(void);

struct ucl_mod_cfg;
const struct ucl_mod_cfg *dhcpfilterModCfg(void);
const struct ucl_mod_cfg *stormctlModCfg(void);

#ifdef __cplusplus
}
#endif

#endif
