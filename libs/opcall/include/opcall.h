/*
 * libopcall: the client side of hubcfgd's operation requests, and the small
 * portability layer (sockets, message queues, tasks, strings, growable
 * buffers) that its host programs use.
 *
 * An exchange goes over hubcfgd's local socket (WRP_LOCAL_PATH) when the
 * daemon offers it and this process may use it: connections kept open between
 * calls, and the begin, operation and commit of a call in its own transaction
 * sent at once.  Otherwise it is one loopback TCP connection to
 * 127.0.0.1:51237.  Results are the same either way.  Request and reply
 * buffers come from the block pool of libpoolmgr: the host program calls
 * ucl_initMemPool() once before the first call.  A child of fork() makes its
 * own connections.
 *
 * Plain C interface, usable from C and C++.  Nothing here throws.
 */
#ifndef HUB_OPCALL_H
#define HUB_OPCALL_H

#include <stddef.h>
#include <stdint.h>

#include "poolmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Operation requests                                                  */
/* ------------------------------------------------------------------ */

#define WRP_SERVER_PORT     51237
#define WRP_LOCAL_PATH      "/var/run/hubcfgd.sock"
#define WRP_OP_OWNER        88    /* module ID of operation requests */
#define WRP_TRANS_OWNER     0     /* module ID of transaction messages */
#define WRP_REPLY_TIMEOUT_SEC 120

/* Transaction types. */
#define WRP_TRANS_EXCLUSIVE 0     /* calls that change settings */
#define WRP_TRANS_SHARED    1     /* reads */

/*
 * Results of one exchange (wrpDoSockCmdNew) besides 0 and -1: the reply
 * header's result code mapped to a positive value.
 */
#define WRP_RES_OP_FAILED   9     /* -1: receive error, op not found or op failed */
#define WRP_RES_TOO_LONG    10    /* -2: request above 4,096 bytes */
#define WRP_RES_SHORT       11    /* -3: request shorter than announced */
#define WRP_RES_CODE4       12    /* -4 */
#define WRP_RES_NO_MODULE   13    /* -5: no such module */
#define WRP_RES_BAD_HEADER  14    /* -6: bad version or sub-message count */

/* Request context, six 32-bit words; also passed by value. */
typedef struct wrp_commdata {
    int32_t owner;      /* module ID: 88 operations, 0 transaction messages */
    uint32_t opType;    /* copied into the request header (16 bits used) */
    uint32_t transId;   /* 0 outside a transaction */
    uint32_t reserved0;
    uint32_t flags;     /* 1 after wrpCommdataInit; 4 or more is refused */
    uint32_t reserved1;
} WRP_COMMDATA;

/*
 * One operation of a group (five words): op ID, input, input size, output
 * buffer, expected output size in bytes.
 */
typedef struct wrp_op_item {
    uint32_t opId;
    const void *pInData;
    int inSize;
    void *pOutData;
    int outSize;
} WRP_OP_ITEM;

/* One operation inside its own transaction; the reply must carry exactly
 * outSize bytes, copied to out.  0 or -1. */
int wrpOpDo(uint32_t opId, const void *in, int inSize, void *out, int outSize, int transType);

/* The items in array order inside one transaction (count = size /
 * sizeof(WRP_OP_ITEM)); the first failure withdraws it.  0 or -1. */
int wrpOpGrpDo(WRP_OP_ITEM *items, int size, int transType);

/* One operation inside its own transaction with output of any length: a
 * positive length gives a new buffer in *ppOut, to be released with free();
 * with no output *ppOut is left alone.  The length goes to *pOutSize when
 * pOutSize is given.  0 or -1. */
int wrpOpDoVar(uint32_t opId, const void *in, int inSize, void **ppOut, int *pOutSize, int transType);

/* One fixed-size call under a transaction the caller holds (ctx.transId);
 * ctx.owner must be 88.  0 or -1. */
int wrpOpDoSock(WRP_COMMDATA ctx, uint32_t opId, const void *in, int inSize, void *out, int outSize);

/* A transaction held in the process-wide context. */
int wrpGetTransID(int transType);
int wrpCommitTransID(void);
int wrpWithdrawTransID(void);
/* A variable-size call under the process-wide context (as wrpOpDoVar). */
int wrpDoCmdWithoutID(uint32_t opId, const void *in, int inSize, void **ppOut, int *pOutSize);

/* Begins a transaction and stores its ID in ctx->transId.  0 or -1. */
int WRP_TRANS_START(WRP_COMMDATA *ctx, int transType);
/* Ends ctx's transaction (a successful withdraw clears ctx->transId). */
int WRP_TRANS_COMMIT(WRP_COMMDATA *ctx);
int WRP_TRANS_WITHDRAW(WRP_COMMDATA *ctx);

/*
 * One exchange: sends body (bodyLen bytes) with ctx's header fields and
 * reads the reply.  Returns 0, a WRP_RES_* code (the reply's result code),
 * or -1.  A reply with data is stored in *ppReply (from ucl_memMalloc, one
 * NUL byte behind the data) and its data length in *pReplyLen; the caller
 * releases it with ucl_memFree, also when the exchange fails afterwards.
 */
int wrpDoSockCmdNew(const void *body, int bodyLen, WRP_COMMDATA *ctx, void **ppReply, int *pReplyLen);

/* Transaction messages: 20-byte header plus the transaction ID word. */
int ucm_ui_req_msg_size(void);
int ucm_ui_req_trans_begin(void *buf, int transType);
int ucm_ui_req_trans_commit(void *buf, uint32_t transId);
int ucm_ui_req_trans_withdraw(void *buf, uint32_t transId);
/* 0 when len >= data length + 20 and the result word is 0, else -1. */
int ucm_ui_resp_check_result(const void *reply, int len);
/* Copies the reply's transaction ID word; check the reply first.  0 or -1. */
int ucm_ui_resp_get_transId(const void *reply, int *pTransId);

int wrpCommdataInit(WRP_COMMDATA *ctx);
int wrpCommdataCheck(const WRP_COMMDATA *ctx);
int wrpSetCommdataOwner(WRP_COMMDATA *ctx, int owner);
int wrpSetCommdataOpType(WRP_COMMDATA *ctx, int opType);

/* Seam for tests and tools: the server port (0 = 51237), process-wide.  While
 * it is not the default, calls go by TCP only, unless wrpSetLocalPath names a
 * local socket too. */
void wrpSetServerPort(int port);
/* The local socket to prefer, process-wide: NULL for the default
 * (WRP_LOCAL_PATH), "" for none (TCP only).  Kept connections stay while it
 * is switched off and on; another path drops them. */
void wrpSetLocalPath(const char *path);

/* Time-outs. Without one, an exchange connects for as long as the system's
 * connect tries and waits up to 120 seconds for its reply.
 *
 * wrpSetCallTimeoutMsec(msec), process-wide: each call finishes within msec
 * milliseconds in all, connecting included, or fails: wrpOpDo, wrpOpGrpDo
 * and wrpOpDoVar with all their exchanges (begin, operations, commit; a
 * withdraw after a failure gets only what is left, so it may not arrive);
 * every other function that makes one exchange (wrpDoSockCmdNew,
 * WRP_TRANS_START, wrpOpDoSock ...) that exchange. 0 restores the
 * defaults. wrpSetReplyTimeoutMsec is its former name.
 *
 * wrpSetThreadDeadlineMsec(msec), calling thread only: every exchange of
 * the thread, of whatever call, must be done by msec milliseconds from now;
 * once that has passed, they fail at once. It takes precedence over the
 * process-wide time-out, so a caller can bound several calls (say a begin,
 * an operation and a commit of its own) as one. 0 ends it. */
void wrpSetCallTimeoutMsec(int msec);
void wrpSetReplyTimeoutMsec(int msec);
void wrpSetThreadDeadlineMsec(int msec);

/* ------------------------------------------------------------------ */
/* Socket wrappers                                                     */
/* ------------------------------------------------------------------ */

#define WMNET_ERR_SOCKET   (-100)   /* socket or address failure */
#define WMNET_ERR_IO       (-103)   /* send, receive, close or connect */
#define WMNET_ERR_TIMEOUT  (-114)   /* wait timed out */
#define WMNET_ERR_RESOLVE  (-1200)  /* name resolution, select, non-blocking switch */
#define WMNET_ERR_ACCEPT   (-1205)

#define WMNET_GROUP_BITS   1024

/* A set of descriptors 0 .. 1023 and the highest one added (-1: none). */
typedef struct wmnet_sock_group {
    uint32_t bits[WMNET_GROUP_BITS / 32];
    int32_t maxFd;
} WMNET_SOCK_GROUP;

typedef struct wmnet_addr {
    uint8_t addr[16];
    uint8_t family;   /* 2 IPv4, 10 IPv6 */
    uint8_t length;   /* 4 or 16 */
} WMNET_ADDR;

int wmnetInitialize(void);
int wmnetUdpSocketCreate(int *pFd);
int wmnetUdpBind(int *pFd, int port);
int wmnetTcpServerOpen(int *pFd, int port);
int wmnetTcpAccept(int *pListenFd, int *pFd, int port);
int wmnetTcpConnect(int *pFd, const char *host, int port);
int wmnetTcpWrite(int fd, const void *data, int len);
int wmnetTcpWrite2(int fd, const void *data, int len, int *pSent);
int wmnetTcpRead(int fd, void *buf, int len, int *pGot);
int wmnetTcpPeek(int fd, void *buf, int len, int *pGot);
int wmnetSocketClose(int fd);
/* Host byte order. */
int wmnetAddressResolve(const char *name, uint32_t *pIp);
int wmnetClientAddrGet(int fd, uint32_t *pIp);
int wmnetClientIpAddrGet(int fd, WMNET_ADDR *pAddr);
int wmnetServerIpAddrGet(int fd, WMNET_ADDR *pAddr);
int wmnetSocketGroupClear(WMNET_SOCK_GROUP *g);
/* Descriptors outside 0 .. 1023 are refused with -1. */
int wmnetSocketGroupAddTo(int fd, WMNET_SOCK_GROUP *g);
int wmnetSocketGroupAddPipe(int fd, WMNET_SOCK_GROUP *g);
/* 0 when a descriptor is readable, WMNET_ERR_TIMEOUT, or WMNET_ERR_RESOLVE;
 * on 0 the set holds the readable descriptors. */
int wmnetSocketGroupWait(WMNET_SOCK_GROUP *g, int seconds);
int wmnetSocketWantsAction(int fd, const WMNET_SOCK_GROUP *g);
int wmnetPipeWantsAction(int fd, const WMNET_SOCK_GROUP *g);
int wmnetSocketBlocking(int fd, int blocking);
int wmnetSocketPrintf(int fd, const char *fmt, ...);
int wmnetStdoutToSocket(int fd);
int wmnetStdoutRestore(void);
int wmnetStdinToSocket(int fd);
int wmnetStdinRestore(void);

/* ------------------------------------------------------------------ */
/* Message queues and tasks                                            */
/* ------------------------------------------------------------------ */

#define MSG_Q_MAGIC 0x4D534751u
#define WAIT_FOREVER (-1)
#define NO_WAIT      0

typedef struct msg_q MSG_Q;
typedef MSG_Q *MSG_Q_ID;

/* NULL when a size is not positive or memory runs out; options unused. */
MSG_Q *msgQCreate(int maxMsgs, int maxMsgLen, int options);
int msgQOpen(void);
/* timeout in seconds: 0 fails at once when full, negative waits for ever. */
int msgQSend(MSG_Q *q, const void *data, int len, int timeout);
/* Bytes copied (the rest of a longer message is lost), or -1. */
int msgQReceive(MSG_Q *q, void *buf, int size, int timeout);
int msgQDelete(MSG_Q *q);

typedef void *(*TASK_ENTRY)(void *arg);
/* Thread identifier, or -1 with errno set; stacks below 16 KiB are raised. */
long task_create(const char *name, int priority, int options, int stackSize, TASK_ENTRY entry, void *arg);
int task_delay(int ticks);
int sysClkRateGet(void);

/* ------------------------------------------------------------------ */
/* Strings and growable buffers                                        */
/* ------------------------------------------------------------------ */

/* Splits str in place at runs of sep into at most max pieces stored in
 * out; the count, or -1 (null str, or more than max pieces). */
int wrpMakeSubStr(char *str, char sep, int max, char **out);

/* A buffer on a run of pool blocks (eight words). */
typedef struct wrp_info_buf {
    char *pData;      /* data start */
    int size;         /* bytes of the run */
    int used;         /* bytes used */
    char *pCur;       /* write cursor */
    UCL_MEM_BLK blk;  /* the run */
} WRP_INFO_BUF;

int wrpInitInfoBuf(WRP_INFO_BUF *buf, int blocks);
int wrpResetInfoBuf(WRP_INFO_BUF *buf);
int wrpReAllocInfoBufAndCopy(WRP_INFO_BUF *buf, int blocks);
/* -3 null; -2 invalid run; -1 no run; 0 run released and record cleared. */
int wrpClearUpInfoBuf(WRP_INFO_BUF *buf);

#ifdef __cplusplus
}
#endif

#endif /* HUB_OPCALL_H */
