/*
 * Request service of hubcfgd: one loopback TCP socket (127.0.0.1:51237),
 * one request per connection, handed to the message callback of the module
 * whose ID the request names; module ID 0 is the built-in transaction
 * service that admits exclusive and shared transactions.
 */
#ifndef HUB_UCM_H
#define HUB_UCM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UCM_PORT            51237
#define UCM_LISTEN_BACKLOG  16
#define UCM_MAX_SESSIONS    16
#define UCM_MAX_MSG_LEN     4096
#define UCM_MOD_NAME_LEN    16
#define UCM_CFG_LABEL_LEN   32
#define UCM_TRANS_MOD_ID    0
#define UCM_TRANS_TIMEOUT_MSEC 59999u
/* A request must be complete this long after its connection was accepted. */
#define UCM_REQUEST_TIMEOUT_MSEC 2000u
/* Connections kept open after their request (waiting begins, callbacks that
 * answer later) wait outside the 16 request slots, in a table of this size;
 * their session numbers are UCM_MAX_SESSIONS and up. */
#define UCM_MAX_PARKED      256

/*
 * The local socket: a Unix-domain stream socket for programs on the device,
 * the same requests and replies as on the TCP socket, but any number of
 * requests in turn on one connection, each answered in order before the next
 * is read; a connection stays open after a reply unless the request was
 * malformed (answered and closed, as on TCP) or got no reply (closed).  The
 * socket file is made by hubcfgd with mode 0600 in a directory only root may
 * write to; only root or hubcfgd's own user is served.
 *
 * Requests on it may carry flags in the reserved word at offset 16 (always
 * ignored on the TCP socket), so that a client can send a begin, its
 * operation and the commit at once:
 *   UCM_LOCAL_CHAINED    run only when the connection's previous request
 *                        succeeded (reply result 0, and result word 0 of a
 *                        transaction reply); else answered UCM_RES_SKIPPED;
 *   UCM_LOCAL_OWN_TRANS  the header's transaction ID, and the ID word of a
 *                        commit or withdraw, are replaced by the ID of the
 *                        transaction the connection's last begin started;
 *                        answered UCM_RES_SKIPPED when it started none.
 */
#define UCM_LOCAL_PATH      "/var/run/hubcfgd.sock"
#define UCM_MAX_LOCAL       64
#define UCM_LOCAL_CHAINED   0x1u
#define UCM_LOCAL_OWN_TRANS 0x2u

/* Result codes of a reply without data. */
#define UCM_RES_OK          0
#define UCM_RES_ERROR      (-1)
#define UCM_RES_TOO_LONG   (-2)
#define UCM_RES_SHORT      (-3)
#define UCM_RES_NO_MODULE  (-5)
#define UCM_RES_BAD_HEADER (-6)
#define UCM_RES_SKIPPED    (-7)  /* local socket: not run (see UCM_LOCAL_CHAINED) */

/* Transaction message types and kinds. */
#define UCM_TRANS_BEGIN    0x101
#define UCM_TRANS_COMMIT   0x102
#define UCM_TRANS_WITHDRAW 0x103
#define UCM_TRANS_EXCLUSIVE 0
#define UCM_TRANS_SHARED    1

/* Result word of a begin reply that refuses the transaction (non-zero). */
#define UCM_TRANS_RES_EXPIRED (-10)  /* waited longer than the expiry time */
#define UCM_TRANS_RES_NO_ROOM (-11)  /* no room left to wait */

/* The record handed to every message callback and every operation. */
typedef struct ucm_msg_info {
    void *pInData;                 /* input; valid only during the call */
    int inSize;                    /* bytes of input */
    void *pOutData;                /* output set by the callee, or NULL */
    int outSize;                   /* bytes of output */
    void (*pfnFree)(void *p);      /* releases pOutData after sending, or NULL */
} UCM_MSG_INFO;

typedef int (*UCM_MSG_CALLBACK)(UCM_MSG_INFO *info, int sess);

/* Entry of a module's configuration label table: the label is the second word. */
typedef struct ucm_cfg_label {
    uintptr_t id;
    const char *label;
} UCM_CFG_LABEL;

/* A module registered with the request service (copied by ucm_mod_register). */
typedef struct ucm_mod_reg {
    int32_t modId;
    char modName[UCM_MOD_NAME_LEN];
    UCM_MSG_CALLBACK pfnMsgCallback;
    uint32_t cfgLabelCount;
    const UCM_CFG_LABEL *cfgLabels;
} UCM_MOD_REG;

/* ---- wire formats (little-endian, packed by construction) ---- */

/* Request and reply header, 24 bytes. */
typedef struct ucm_msg_hdr {
    uint8_t version;      /* 1 */
    uint8_t subMsgCount;  /* 0 or 1 */
    uint16_t reserved0;
    uint32_t totalLen;    /* whole message, header included */
    uint32_t transId;     /* echoed */
    int32_t result;       /* replies: result code; requests: reserved */
    uint32_t reserved1[2];
} UCM_MSG_HDR;

/* Sub-message header, 8 bytes, at offset 24. */
typedef struct ucm_submsg_hdr {
    int32_t modId;
    uint16_t opType;
    uint16_t subMsgLen;   /* 8 + data length */
} UCM_SUBMSG_HDR;

/* Header of every transaction-service message, 20 bytes. */
typedef struct ucm_priv_msg_hdr {
    uint32_t msgType;     /* 0x101 begin, 0x102 commit, 0x103 withdraw */
    int32_t result;
    uint32_t dataLen;     /* 4 */
    uint32_t reserved;
    uint32_t transType;   /* begin: 0 exclusive, 1 shared */
} UCM_PRIV_MSG_HDR;

#define UCM_TRANS_REQ_LEN   24  /* header + transaction ID word */
#define UCM_TRANS_REPLY_LEN 52  /* header + transaction ID word + 28 zero bytes */

/* ---- interface ---- */

/* Prepares the module list and the two transaction tables (before any register). */
int ucm_init(void);
int ucm_mod_register(const UCM_MOD_REG *reg);
/* Runs the request loop in the calling thread; -1 only when it cannot start. */
int ucm_msgTaskCreate(void);
int ucm_trans_handler(UCM_MSG_INFO *info, int sess);
int ucm_trans_ioctl(UCM_MSG_INFO *info, int sess);
/* For a message callback that answers later: moves the connection of sess out
 * of its request slot and gives the session number to answer on (and to pass
 * to the service later), or -1 when there is no room.  A callback that returns
 * a positive value without calling this is kept the same way by the service. */
int ucm_keepSession(int sess);

/* ---- seams for tests and tools ---- */

/* Monotonic millisecond clock used by the transaction housekeeping. */
typedef uint64_t (*UCM_MSEC_CLOCK)(void);
void ucm_setMsecClock(UCM_MSEC_CLOCK clock);
/* Makes a running request loop return 0 at its next wake-up (from any thread). */
void ucm_msgTaskStop(void);
/* Numbers of running and waiting transactions, and of kept connections. */
int ucm_transCount(void);
int ucm_waitCount(void);
int ucm_parkedCount(void);
/* Numbers of connections the local socket has accepted so far, and of
 * requests it has served. */
int ucm_localAccepted(void);
int ucm_localRequests(void);
/* Request deadline and transaction expiry in milliseconds; 0 keeps the
 * default.  ucm_init reads them once from HUB_UCM_REQUEST_MSEC and
 * HUB_UCM_EXPIRY_MSEC when set (test settings of the simulated board). */
void ucm_setTimeouts(uint32_t requestMsec, uint32_t expiryMsec);
/* Path of the local socket, taken when the request loop starts: NULL for the
 * default (UCM_LOCAL_PATH), "" for none.  ucm_init takes HUB_UCM_LOCAL_PATH
 * from the environment when it is set. */
void ucm_setLocalPath(const char *path);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(UCM_MSG_HDR) == 24, "request header is 24 bytes");
static_assert(offsetof(UCM_MSG_HDR, totalLen) == 4 && offsetof(UCM_MSG_HDR, transId) == 8 &&
              offsetof(UCM_MSG_HDR, result) == 12, "request header layout");
static_assert(sizeof(UCM_SUBMSG_HDR) == 8, "sub-message header is 8 bytes");
static_assert(offsetof(UCM_SUBMSG_HDR, opType) == 4 && offsetof(UCM_SUBMSG_HDR, subMsgLen) == 6,
              "sub-message header layout");
static_assert(sizeof(UCM_PRIV_MSG_HDR) == 20, "transaction header is 20 bytes");
#endif

#endif
