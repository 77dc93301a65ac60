/*
 * Ping watchdog of hubcfgd (operation slot 14, configuration module
 * "PWDOG"): pings a chosen host at a fixed interval and asks the monitor to
 * reboot the device when it has failed to answer a configured number of
 * times in a row. Inactive in fit mode.
 */
#ifndef HUB_PWDOG_H
#define HUB_PWDOG_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PWDOG_MSG_KEY 0x20120304
#define PWDOG_CMD_START 1    /* arm the ping timer */
#define PWDOG_CMD_STOP 2     /* disarm it */
#define PWDOG_CMD_REBOOT 3   /* ask the monitor to reboot the device */
#define PWDOG_STANDDOWN_LIMIT 1000
#define PWDOG_PING_TIMEOUT_MSEC 2000
#define PWDOG_ECHO_LEN 192   /* ICMP part of the echo request */
#define PWDOG_REPLY_MIN 76   /* smallest reply (IP header included) taken */

/* The operation record and the module's storage. */
typedef struct PWDOG_CFG {
    uint32_t enable;
    uint32_t dstIP;     /* network order */
    uint32_t interval;  /* seconds between pings */
    uint32_t delay;     /* seconds after start before the first ping */
    uint32_t count;     /* consecutive failures that reboot the device */
} PWDOG_CFG;

/* A queue message: 16 bytes behind the type, the first word a command. */
typedef struct PWDOG_MSG {
    long mtype;
    int32_t cmd;
    int32_t spare[3];
} PWDOG_MSG;
#define PWDOG_MSG_LEN 16

/* ---- ICMP echo ---- */

/* The echo request: type 8, code 0, identifier id, sequence 0, zero
 * payload, checksum; PWDOG_ECHO_LEN bytes. */
void pwdogBuildEcho(uint8_t out[PWDOG_ECHO_LEN], uint16_t id);
/* 1 when pkt (as a raw ICMP socket gives it: IPv4 header, then ICMP) is an
 * echo reply with identifier id from the address from (network order; 0:
 * any); 0 otherwise. */
int pwdogIsReply(const uint8_t *pkt, size_t len, uint16_t id, uint32_t from);
/* The Internet checksum of data. */
uint16_t pwdogChecksum(const uint8_t *data, size_t len);
/* One ping of target (dotted address or name) waiting at most timeoutMsec:
 * 0 answered, -1 not. */
int pwdogPing(const char *target, int timeoutMsec);

/* Test setting, read once: HUB_PWDOG_TIMEOUT_MSEC (ping time-out, 2000). */
int pwdogTimeoutMsec(void);

/* Failure counter and limit (tests, status). */
void pwdogGetCounter(uint32_t *counter, uint32_t *limit);
/* One timer tick: ping, count, post PWDOG_CMD_REBOOT when the count
 * reaches the limit. 1 when the ping was answered, 0 when not. */
int pwdogTick(void);

/*
 * Stand-down before a firmware upgrade: the watchdog stops pinging and
 * will not reboot the device while the upgrade runs. 1 when it stood down
 * (always when the watchdog is disabled), 0 when it refuses because the
 * failure count has already reached its limit (the reboot is on its way).
 */
int swPwdogStandDown(void);

/* ---- module ---- */

void pwdogModRegister(void);
int pwdogModInit(int slot);

int ucPwdogCfgGet(PWDOG_CFG *out);
/* Stores cfg when it differs: 1 changed, 0 unchanged, -1. */
int ucPwdogCfgSet(const PWDOG_CFG *cfg);

int ucl_opfun_GetPwdog(UCM_MSG_INFO *info);
int ucl_opfun_SetPwdog(UCM_MSG_INFO *info);

int ucPwdog_execute(void);
int ucPwdog_loadDefault(void);
int ucPwdog_getSize(void);
int ucPwdog_setBuffer(void *buf);
void *ucPwdog_dataToJson(void);
int ucPwdog_JsonToData(void *json);

#ifdef __cplusplus
}

static_assert(sizeof(PWDOG_CFG) == 20, "PWDOG_CFG is 20 bytes");
static_assert(offsetof(PWDOG_CFG, dstIP) == 4 && offsetof(PWDOG_CFG, count) == 16, "PWDOG_CFG layout");
static_assert(sizeof(PWDOG_MSG) - offsetof(PWDOG_MSG, cmd) == PWDOG_MSG_LEN, "PWDOG_MSG body is 16 bytes");
#endif

#endif /* HUB_PWDOG_H */
