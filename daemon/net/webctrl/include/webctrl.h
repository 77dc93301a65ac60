/*
 * Web access control of hubcfgd (slot 12, configuration "WEBCTRL"): the web
 * server's HTTP port, HTTPS port and session time-out. A change is first
 * proposed to the running web server over loopback UDP; only values the web
 * server accepts are stored.
 */
#ifndef HUB_WEBCTRL_H
#define HUB_WEBCTRL_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WEBCTRL_SLOT 12
#define WEBCTRL_SERVER_PORT 51235   /* the web server's UDP port on 127.0.0.1 */
#define WEBCTRL_REPLY_WAIT_MSEC 1000
#define WEBCTRL_HTTPS_PORT_DEFAULT 443

/* commands of a proposal */
#define WEBCTRL_CMD_HTTP_PORT 1
#define WEBCTRL_CMD_HTTPS_PORT 2
#define WEBCTRL_CMD_TIMEOUT 3

/* results */
#define WEBCTRL_OK 0
#define WEBCTRL_ERR_HTTP_PORT 40002       /* HTTP port below 1024 and not 80 */
#define WEBCTRL_ERR_HTTPS_PORT 40003      /* HTTPS port below 1024 and not 443 */
#define WEBCTRL_ERR_MANAGE_PORT 40004     /* HTTP port reserved or refused */
#define WEBCTRL_ERR_HTTPS_PORT_SET 40005  /* HTTPS port reserved or refused */
#define WEBCTRL_ERR_TIMEOUT_SET 40006     /* time-out refused */
#define WEBCTRL_ERR_SAME_PORT 40008       /* both ports equal */

/* Operation record and storage (16 bytes). */
typedef struct WEBCTRL_CFG {
    uint32_t access;       /* protocol of the requesting session: 0 HTTP, 1 HTTPS */
    uint32_t httpsEnable;
    uint16_t httpsPort;
    uint16_t httpPort;
    uint32_t timeout;      /* session time-out, minutes */
} WEBCTRL_CFG;

/* A proposal to the web server (native byte order); the answer is one u32. */
typedef struct WEBCTRL_MSG {
    uint32_t cmd;
    uint32_t value;   /* a port, or the time-out in seconds */
    uint32_t access;
} WEBCTRL_MSG;

/* Output of SetHttpCtrlData. */
typedef struct WEBCTRL_SET_RESULT {
    uint32_t result;     /* 0, a result code above, another refusal of the web server, or -1 */
    uint32_t reconnect;  /* 1: the requesting session's port moved */
} WEBCTRL_SET_RESULT;

void webctrlModRegister(void);
struct ucl_mod_cfg;
const struct ucl_mod_cfg *webctrlModCfg(void);

/* The record's own check: 0 or the first failing result code. */
uint32_t swChkFirewallHttpCtrl(const WEBCTRL_CFG *cfg);
/*
 * Proposes each value of in that differs from the stored record (HTTP port,
 * HTTPS port, time-out) and stores each one the web server accepts at once.
 * Returns 0 when every proposal was accepted, the web server's refusal, or -1
 * when it could not be asked or did not answer; *reconnect is set when the
 * requesting session's port moved.
 */
int swSetWebServerPort(const WEBCTRL_CFG *in, uint32_t *reconnect);
/* One proposal: 0 with the web server's answer in *reply, -1 when no
 * answer came from it. */
int rac_msgWebChangeWebPort(uint32_t cmd, uint32_t value, uint32_t access, uint32_t *reply);

int ucGetFirewallHttpCtrl(WEBCTRL_CFG *out);
/* Replaces the stored record when it differs: 1 changed, 0 unchanged, -1. */
int ucSetFirewallHttpCtrl(const WEBCTRL_CFG *in);

/* Tests: the web server's port on 127.0.0.1 and the reply wait (0: the
 * defaults). */
void webctrl_setServer(uint16_t port, int waitMsec);

int ucl_opfun_GetHttpCtrlData(UCM_MSG_INFO *info);
int ucl_opfun_SetHttpCtrlData(UCM_MSG_INFO *info);

#ifdef __cplusplus
}

static_assert(sizeof(WEBCTRL_CFG) == 16, "WEBCTRL_CFG is 16 bytes");
static_assert(offsetof(WEBCTRL_CFG, httpsEnable) == 4 && offsetof(WEBCTRL_CFG, httpsPort) == 8 &&
                  offsetof(WEBCTRL_CFG, httpPort) == 10 && offsetof(WEBCTRL_CFG, timeout) == 12,
              "WEBCTRL_CFG layout");
static_assert(sizeof(WEBCTRL_MSG) == 12, "WEBCTRL_MSG is 12 bytes");
static_assert(sizeof(WEBCTRL_SET_RESULT) == 8, "WEBCTRL_SET_RESULT is 8 bytes");
#endif

#endif /* HUB_WEBCTRL_H */
