/*
 * What the configuration store needs from the rest of the daemon, as one
 * table of functions. The daemon uses the defaults (partition manager,
 * product information, mode pin, shell, monitor); tests, the fuzzer and the
 * benchmark replace single entries.
 */
#ifndef HUB_USRCONF_ENV_H
#define HUB_USRCONF_ENV_H

#include <stdint.h>

#include "usrconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct USRCONF_ENV {
    /* "rootfs_data": read up to len bytes (count or -1), write len bytes (len or -1). */
    int (*readPartition)(unsigned char *buf, int len);
    int (*writePartition)(const unsigned char *buf, int len);
    /* Non-zero in controller-managed (fit) mode. */
    int (*fitMode)(void);
    /* Runs a shell command (the factory-state echo). */
    int (*runShell)(const char *cmd);
    /* System information of the running firmware. */
    int (*sysInfoInit)(void);
    uint32_t (*fwVersion)(void);
    uint32_t (*fwRelease)(void);
    const char *(*productString)(void);
    /* Forks the monitor process. */
    int (*startMonitor)(void);
    /* The formatted copy of the document written when this file exists; NULL: never. */
    const char *configJsonPath;
} USRCONF_ENV;

/* The table in use (never NULL); entries may be replaced one by one. */
USRCONF_ENV *usrconf_env(void);
/* Back to the daemon's defaults. */
void usrconf_resetEnv(void);
/* Frees the data areas and forgets every state (tests, fuzzer). */
void usrconf_resetForTest(void);
/* The 1 MiB JSON buffer. */
char *usrconf_jsonBuffer(void);
/* Start of the data area and its size (0 before usrconf_init). */
unsigned char *usrconf_dataArea(void);
int usrconf_dataSize(void);
/* Encodes / decodes the 88-byte little-endian information area. */
void usrconf_encodeInfo(unsigned char *out, const USRCONF_INFO *info);
void usrconf_decodeInfo(const unsigned char *in, USRCONF_INFO *info);

#ifdef __cplusplus
}
#endif

#endif /* HUB_USRCONF_ENV_H */
