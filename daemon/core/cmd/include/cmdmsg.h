/*
 * Shell command service of hubcfgd.
 *
 *   oxSystemEx      runs one command with "/bin/sh -c" in a child and waits
 *   execFormatCmd   printf-style, then oxSystemEx
 *   cmdMsg          printf-style, handed to the command worker (a small
 *                   process forked at start-up that runs the commands it
 *                   receives one after the other); the caller does not wait
 *   sleepMsg        a pause in the worker's command stream
 *   killMsg         a process kill in the worker's command stream
 *
 * The worker is fed through a System V message queue that only the daemon's
 * user can use (mode 0600; a queue at the key that others could reach is
 * removed and made again, see private_queue.h). The queue is used only
 * in a device that started in standalone mode, once start-up is complete and
 * while the worker is enabled; otherwise every function does its work itself
 * in the calling thread. The first queue failure that a retry does not cure
 * switches the daemon to direct execution for the rest of its life.
 *
 * Also: small system helpers that the modules share (processes by command
 * line, network interface checks, first word of a file, interface counters,
 * a sleep that survives signals).
 *
 * Every user text placed in a command must be shell-quoted by the caller
 * (StrToChars / StrToCharsN of libaddrconv).
 */
#ifndef HUB_CMDMSG_H
#define HUB_CMDMSG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CMD_MSG_KEY 0x12262018
#define CMD_MSG_TEXT_LEN 250   /* text bytes of one message, NUL included */
#define CMD_EXEC_LEN 1024      /* execFormatCmd's buffer, NUL included */

#define CMD_MSG_TYPE_CMD 1     /* a shell command */
#define CMD_MSG_TYPE_SLEEP 2   /* decimal seconds */
#define CMD_MSG_TYPE_KILL 3    /* a process pattern for findSystemProc(pattern, 15) */

/* One message of the worker queue (CMD_MSG_TEXT_LEN is the size given to
 * msgsnd and msgrcv). */
typedef struct CMD_MSG {
  long type;
  char text[CMD_MSG_TEXT_LEN];
} CMD_MSG;

/* 0 when the child ran and was waited for (its exit status is not
 * examined), -1 when it could not be started or waited for. */
int oxSystemEx(const char *command);
/* Formats into CMD_EXEC_LEN bytes and runs it with oxSystemEx. A command
 * longer than CMD_EXEC_LEN - 1 characters is not run (a cut command is a
 * different command): reported on the console, -1. */
int execFormatCmd(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Formats into CMD_MSG_TEXT_LEN bytes. Queued: 0; run directly: the result
 * of oxSystemEx. A command longer than CMD_MSG_TEXT_LEN - 1 characters is
 * run on no path (neither queued nor directly): reported on the console, -1. */
int cmdMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* 0 when the message was queued, -1 otherwise (also for a text longer than
 * CMD_MSG_TEXT_LEN - 1 characters, which is never cut). */
int cmdMsgSend(const char *text, long type);
/* Queues a pause of the worker; without queue sleeps itself. 0. */
int sleepMsg(int seconds);
/* Queues findSystemProc(pattern, 15) for the worker; without queue runs it
 * itself. 0 when queued, else the result of findSystemProc; -1 (nothing
 * killed) for a pattern longer than CMD_MSG_TEXT_LEN - 1 characters. */
int killMsg(const char *pattern);
/* Forks the command worker; the caller returns at once. The worker's process
 * ID, or -1 when the fork failed. */
int cmdMsgReceiveStart(void);
/* 1 while the worker may be used, 0 once the daemon switched to direct
 * execution. */
int cmdMsgWorkerEnabled(void);

/* Processes whose command line (arguments joined without separators)
 * contains pattern (with its blanks removed). With a non-zero signal each
 * match receives SIGTERM (signal 15) or SIGKILL (any other value). 1 when at
 * least one process matched, else 0. An empty pattern matches nothing. */
int findSystemProc(const char *pattern, int signal);
/* 1 when the network interface exists, else 0. */
int swWlanCheckNetDev(const char *name);
/* 1 when the network interface exists and is up, else 0. */
int IsSystemNetDevUp(const char *name);

/* Reads the first line of path (at most size - 1 characters) and stores its
 * first blank-separated word in buf (cleared first). 0, or -1 for a null
 * buffer, a size below 1 or a file that cannot be opened. */
int oxcom_readFirstWord(const char *path, char *buf, int size);

/* The 16 counters of one interface in /proc/net/dev. */
typedef struct OX_NETDEV_STATS {
  uint64_t rxBytes;
  uint64_t rxPackets;
  uint32_t rxErrors;
  uint32_t rxDropped;
  uint32_t rxFifo;
  uint32_t rxFrame;
  uint32_t rxCompressed;
  uint32_t rxMulticast;
  uint64_t txBytes;
  uint64_t txPackets;
  uint32_t txErrors;
  uint32_t txDropped;
  uint32_t txFifo;
  uint32_t txCollisions;
  uint32_t txCarrier;
  uint32_t txCompressed;
} OX_NETDEV_STATS;

/* Counters of interface name from "/proc/net/dev": 0, or -1 when the file
 * cannot be read or the interface is not listed. */
int oxcom_getNetDevStats(const char *name, OX_NETDEV_STATS *stats);
/* The same from another file in the /proc/net/dev format. */
int oxcom_getNetDevStatsFrom(const char *path, const char *name, OX_NETDEV_STATS *stats);

/* Sleeps whole seconds, resuming after interruptions by signals. 0. */
int oxcom_sleep(unsigned int seconds);

#ifdef __cplusplus
}
#endif

#endif /* HUB_CMDMSG_H */
