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
    /* "rootfs_data" as a framed partition, at a byte offset into it: read up
     * to len bytes of the frame at offset (count or -1), write len bytes as a
     * frame at offset (len or -1). */
    int (*readPartition)(unsigned char *buf, int len, uint32_t offset);
    int (*writePartition)(const unsigned char *buf, int len, uint32_t offset);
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

/*
 * The partition holds the blob twice. The first copy is the blob itself at
 * offset 0, where older firmware and the backup read it. The second copy is a
 * frame at USRCONF_COPY_OFFSET: a 32-byte head (little-endian on flash), then
 * the same blob bytes.
 *
 * A write never touches the copy that the loader would take at that moment
 * before the other copy holds the new blob, so a power cut leaves one copy
 * that verifies and holds either the old or the new blob.
 */
#define USRCONF_COPY_OFFSET   (96 * 1024)
#define USRCONF_COPY_HEAD_LEN 32
#define USRCONF_COPY_MAGIC    0x32464348u /* "HCF2" */

typedef struct USRCONF_COPY_HEAD {
    uint32_t magic;          /* USRCONF_COPY_MAGIC */
    uint32_t sequence;       /* one more than the copy it overwrote */
    uint32_t length;         /* blob bytes behind the head */
    uint8_t firstDigest[16]; /* digest of the first copy when this copy was written; 0: none */
    uint32_t check;          /* CRC-32 of the 28 bytes above and the blob's digest */
} USRCONF_COPY_HEAD;

/* Encodes / decodes the head's 32 little-endian bytes (decode does not check it). */
void usrconf_encodeCopyHead(unsigned char *out, const USRCONF_COPY_HEAD *head);
void usrconf_decodeCopyHead(const unsigned char *in, USRCONF_COPY_HEAD *head);
/* The check word of a head for a blob starting with digest (16 bytes). */
uint32_t usrconf_copyHeadCheck(const USRCONF_COPY_HEAD *head, const unsigned char *digest);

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
/* The zlib stream that a save writes for a JSON buffer image (1 MiB, the
 * two halves each ending at its NUL): its length, -2 when it needs more than
 * room bytes, -1 on other errors. */
int usrconf_compressJson(const char *json, unsigned char *out, int room);
/* Encodes / decodes the 88-byte little-endian information area. */
void usrconf_encodeInfo(unsigned char *out, const USRCONF_INFO *info);
void usrconf_decodeInfo(const unsigned char *in, USRCONF_INFO *info);

#ifdef __cplusplus
}
#endif

#endif /* HUB_USRCONF_ENV_H */
