/*
 * Web-server IPC queue of hubcfgd: a System V message queue (key 63) shared
 * with the web server, which runs as the daemon's user. Only that user can
 * use it (mode 0600; a queue at the key that others could reach is removed
 * and made again, see private_queue.h). A reader thread in the daemon
 * receives the messages addressed to it (message type 1) and hands each to
 * the handler registered for its (IPC type, module); httpd_ipc_send sends
 * messages to other receivers.
 *
 * Message text (after the long message type), little-endian on the device:
 *   0 magic 0xBABEFACE, 4 version 16, 8 destination, 12 module,
 *   16 IPC type, 20 reserved 0, 24 payload (at most 2,024 bytes).
 */
#ifndef HUB_HTTPD_IPC_H
#define HUB_HTTPD_IPC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HTTPD_IPC_KEY 63
#define HTTPD_IPC_MAGIC 0xBABEFACEu
#define HTTPD_IPC_VERSION 16
#define HTTPD_IPC_DEST_DAEMON 1     /* message type and destination of the daemon */
#define HTTPD_IPC_MODULE_DAEMON 1   /* module of the messages the daemon sends */
#define HTTPD_IPC_TYPE_NUM 5
#define HTTPD_IPC_MODULE_NUM 256
#define HTTPD_IPC_TEXT_LEN 2048
#define HTTPD_IPC_HDR_LEN 24
#define HTTPD_IPC_PAYLOAD_MAX (HTTPD_IPC_TEXT_LEN - HTTPD_IPC_HDR_LEN)

/* The fixed head of the message text. */
typedef struct HTTPD_IPC_HDR {
  uint32_t magic;
  uint32_t version;
  uint32_t dest;
  uint32_t module;
  uint32_t ipcType;
  uint32_t reserved;
} HTTPD_IPC_HDR;

typedef struct HTTPD_IPC_MSG {
  long mtype;
  unsigned char text[HTTPD_IPC_TEXT_LEN];
} HTTPD_IPC_MSG;

/* A handler receives the message text from the magic on (the rest of the
 * 2,048-byte buffer is cleared behind what was received). */
typedef void (*HTTPD_IPC_HANDLER)(unsigned char *text);

/* Start-up: fills the handler table with the "not implemented" handler,
 * creates the queue and starts the detached reader thread. 0, or -1 when the
 * queue cannot be created or the thread cannot be started. */
int httpd_ipc_start(void);
/* 0, or -1 ("module %d ipc_type %d already registered") when the entry
 * holds another handler, the type or module is out of range or the handler
 * is null. Registering the same handler again is 0. */
int httpd_ipc_register(HTTPD_IPC_HANDLER handler, int ipcType, int module);
/* Sends a message to receiver (message type and destination) without waiting
 * for room. 0; -1 for more than HTTPD_IPC_PAYLOAD_MAX bytes (or a null
 * payload with a length); -2 when the queue does not take it. */
int httpd_ipc_send(long receiver, int ipcType, const void *payload, int length);
/* Receives the next message of type 1 into msg, waiting for it. The number of
 * text bytes received, or -1 receive error, -2 not for the daemon, -3 wrong
 * magic, -4 unsupported version. */
int httpd_ipc_fetch(HTTPD_IPC_MSG *msg);
/* Checks a received message (n text bytes, the rest of the text cleared):
 * n, or -2 not for the daemon, -3 wrong magic, -4 unsupported version, with
 * the console message of httpd_ipc_fetch. */
int httpd_ipc_check(const HTTPD_IPC_MSG *msg, int n);
/* Removes every waiting message of that type; their number. */
int httpd_ipc_clean(long type);
/* Calls the handler of the message's (IPC type, module); messages outside
 * the table are dropped. */
void httpd_ipc_dispatch(HTTPD_IPC_MSG *msg);

#ifdef __cplusplus
}
#endif

#endif /* HUB_HTTPD_IPC_H */
