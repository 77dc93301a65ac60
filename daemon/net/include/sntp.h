/*
 * System time of hubcfgd (operation slot 13, configuration module
 * "DATE_TIME"): the time zone, two NTP servers, the time set by hand, and an
 * SNTP client that tries the last server that answered, the configured
 * servers and the product's built-in servers, at start and then hourly.
 *
 * The clock holds local time: a server's time is applied with the time
 * zone added, and broken-down times carry no zone. Every clock read and
 * write goes through the daemon's clock (sysclock.h).
 */
#ifndef HUB_SNTP_H
#define HUB_SNTP_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SNTP_NAME_LEN 32          /* a server name with its terminator */
#define SNTP_LIST_MAX 334         /* the server list text */
#define SNTP_PORT 123
#define SNTP_PACKET_LEN 48
#define SNTP_REPLY_MAX 1600       /* receive buffer; replies of 1600 bytes or more are refused */
#define SNTP_UNIX_OFFSET 2208988800u /* seconds from 1900 to 1970 */
#define SNTP_PERIOD_SEC 3600
#define SNTP_START_DELAY_MSEC 5000
#define SNTP_REPLY_WAIT_MSEC 500

/* Result codes of swSetSntpTime. */
#define SNTP_ERR_YEAR 42001
#define SNTP_ERR_SET 42007

/* Attempt status. */
#define SNTP_STATUS_NONE (-1)
#define SNTP_STATUS_RUNNING 0
#define SNTP_STATUS_OK 1
#define SNTP_STATUS_FAILED 2

/* The operation record and the module's storage. */
typedef struct SNTP_CFG {
    int32_t tZone;               /* offset from UTC in minutes */
    char ntp1[SNTP_NAME_LEN];    /* name or dotted address, terminated */
    char ntp2[SNTP_NAME_LEN];
    uint32_t lastServer;         /* network order; in the record only */
} SNTP_CFG;

/* Broken-down time of operations 0xd0003 / 0xd0004. */
typedef struct SNTP_TIME {
    int32_t sec, min, hour, mday;
    int32_t mon;   /* 1-12 */
    int32_t year;  /* full, e.g. 2024 */
    int32_t wday, yday, isdst;
    int32_t spare[2];
} SNTP_TIME;

/* ---- entry points for other modules ---- */

/* The clock's time broken down (no zone). 0, or -1 ("Get system time
 * error" when the clock reads 0 or cannot be read). */
int swGetSntpSystemTime(SNTP_TIME *t);
/* Sets the clock: 0, SNTP_ERR_YEAR (year outside 1970..2037) or
 * SNTP_ERR_SET. */
int swSetSntpTime(const SNTP_TIME *t);
/* The stored record (lastServer filled from the run-time state). 0 or -1. */
int ucGetSntpCfg(SNTP_CFG *out);
/* Takes tZone, ntp1 and ntp2 (31 characters each) when they differ from the
 * stored ones, clearing the synchronised flag. 1 changed, 0 unchanged, -1. */
int ucSetSntpCfg(const SNTP_CFG *in);
/* tZone of the stored record, minutes. */
int ucGetTimeZone(void);

/* ---- the SNTP client ---- */

/* Runs one attempt now (under the attempt lock; none while one runs).
 * forget: drop the last server first. The status it ends with. */
int sntpRunAttempt(int forget);
/* Attempt status (SNTP_STATUS_*) and synchronised flag. */
int sntpGetStatus(void);
int sntpGetSynced(void);
/* The server list of the next attempt: the last server, ntp1, ntp2 and the
 * built-in list, blank-separated, at most SNTP_LIST_MAX characters. */
size_t sntpBuildServerList(char *out, size_t room);

/* The request: 48 bytes, transmit time now (Unix time). */
void sntpBuildRequest(uint8_t out[SNTP_PACKET_LEN], const struct timespec *now);
/* The clock a reply sets: the transmit time plus tzMinutes, in Unix time.
 * 0, or -1 for a reply that is not applied (fewer than 48 or more than
 * 1599 bytes). */
int sntpParseReply(const uint8_t *reply, size_t len, int32_t tzMinutes, struct timespec *out);

/* Test settings, read once: HUB_SNTP_START_MSEC (wait after the LAN address
 * appeared, 5000), HUB_SNTP_PERIOD_SEC (between attempts, 3600). */
int sntpStartDelayMsec(void);
int sntpPeriodSec(void);

/* ---- module ---- */

void sntpModRegister(void);
int sntpModInit(int slot);

int ucl_opfun_getSntpCfg(UCM_MSG_INFO *info);
int ucl_opfun_setSntpCfg(UCM_MSG_INFO *info);
int ucl_opfun_getSntpTime(UCM_MSG_INFO *info);
int ucl_opfun_setSntpTime(UCM_MSG_INFO *info);
int ucl_opfun_chkSntpStatus(UCM_MSG_INFO *info);
int ucl_opfun_syncSntp(UCM_MSG_INFO *info);
int ucl_opfun_getSntpSyncStatus(UCM_MSG_INFO *info);

int ucSntp_execute(void);
int ucSntp_loadDefault(void);
int ucSntp_getSize(void);
int ucSntp_setBuffer(void *buf);
void *ucSntp_dataToJson(void);
int ucSntp_JsonToData(void *json);

#ifdef __cplusplus
}

static_assert(sizeof(SNTP_CFG) == 72, "SNTP_CFG is 72 bytes");
static_assert(offsetof(SNTP_CFG, ntp1) == 4 && offsetof(SNTP_CFG, ntp2) == 36 && offsetof(SNTP_CFG, lastServer) == 68,
              "SNTP_CFG layout");
static_assert(sizeof(SNTP_TIME) == 44, "SNTP_TIME is 44 bytes");
static_assert(offsetof(SNTP_TIME, year) == 20 && offsetof(SNTP_TIME, isdst) == 32, "SNTP_TIME layout");
#endif

#endif /* HUB_SNTP_H */
