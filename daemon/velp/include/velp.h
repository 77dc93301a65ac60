/*
 * VELP: the factory test and provisioning protocol on UDP port 1040.
 *
 * A test station identifies, provisions (factory MAC, device ID, DSN code),
 * tunes (channel and width per radio) and resets the device. Version 1 is
 * plain; version 2 carries an MD5 digest over header and payload and a DES
 * payload, and binds the service to one client address at a time.
 *
 * Anyone on the LAN may send these requests: the protocol has no
 * authentication beyond the version 2 key, and version 1 writes the factory
 * identity too. Stations rely on that.
 *
 * Layers: velp_proto (wire format, sealing, key; shared with the test
 * station), velp_service (the datagram handler and the command table over a
 * backend of device services), velp_main (the socket, the receive thread and
 * the device's backend).
 */
#ifndef HUB_VELP_H
#define HUB_VELP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELP_PORT 1040
#define VELP_BUF_LEN 81920
#define VELP_V1_HDR_LEN 12
#define VELP_V2_HDR_LEN 28
#define VELP_DIGEST_OFF 12
#define VELP_CRED_MAX 15

/* Header fields (offsets). */
#define VELP_OFF_VERSION 0
#define VELP_OFF_TYPE 1
#define VELP_OFF_CODE 2
#define VELP_OFF_INFO 3
#define VELP_OFF_LEN 4
#define VELP_OFF_ECHO 8
#define VELP_OFF_SUBTYPE 10
#define VELP_OFF_RESERVED 11

#define VELP_CODE_REQUEST 1
#define VELP_CODE_REPLY 2

/* Version 2 packet types. */
#define VELP_V2_SPECIAL 3
#define VELP_V2_HEARTBEAT 4

/* Reply info. */
#define VELP_INFO_OK 0
#define VELP_INFO_SAVED 1
#define VELP_INFO_FAIL 2
#define VELP_INFO_UNKNOWN_CMD 3
#define VELP_INFO_BAD_VERSION 7
#define VELP_INFO_BUSY 8
#define VELP_INFO_DECODE 9
#define VELP_INFO_MAC_WRITTEN 15

/* Command codes. */
#define CMD_SYSTEM 3
#define CMD_CONFIG_MAC 6
#define CMD_CANCEL 7
#define CMD_GET_PRODUCT_ID 10
#define CMD_QUERY_SERVICE 12
#define CMD_START_APP 18
#define CMD_RESET 20
#define CMD_GET_HW_VER 21
#define CMD_GET_FW_VER 22
#define CMD_GET_DEVICE_ID 53
#define CMD_CONFIG_DEVICE_ID 54
#define CMD_GET_FwID 56
#define CMD_GET_HwID 57
#define CMD_ERASE_CAL_DATA 99
#define CMD_CONFIG_DEVICE_ID2 100
#define CMD_GET_DEVICE_ID2 101
#define CMD_GET_MAC 102
#define CMD_GET_DSNCODE 106
#define CMD_CONFIG_DSNCODE 107
#define CMD_SET_BANDWIDTH 112
#define CMD_GET_BANDWIDTH 113
#define CMD_SET_CHANNEL 114
#define CMD_GET_CHANNEL 115

#define VELP_START_WLAN_CAL_APP "startWlanCalApp"
#define VELP_START_QCMBR_APP "startQcmbrApp"
#define VELP_ERASE_CAL_DATA "eraseWlanCalData"
#define VELP_WLAN_CAL_CMD "/etc/init.d/force_cal.sh"
#define VELP_QCMBR_CMD "/etc/init.d/qcmbr restart"
#define VELP_MACHINE_TYPE "C"

/* ---- wire format (velp_proto) ---- */

uint32_t velpGet32(const unsigned char *p);
void velpPut32(unsigned char *p, uint32_t v);

/* The DES key of version 2: the first 8 bytes of the MD5 of user and
 * password written one after the other (each cut to 15 characters). */
void velpMakeKey(const char *user, const char *password, unsigned char key[8]);

/* Seals the version 2 packet in pkt (pktCap bytes: 28-byte header with its
 * payload length n, payload behind it): pads the payload with zeros, writes
 * the padded length and the digest into the header, and the header and the
 * encrypted payload into out (room outCap). The datagram length, or -1 when
 * the padded packet does not fit either buffer. */
int velpSeal(unsigned char *pkt, size_t pktCap, unsigned char *out, size_t outCap, const unsigned char key[8]);

/* Opens a version 2 datagram (len bytes): header and decrypted payload go to
 * out (room outCap; a NUL is put after the payload). 0 when the payload
 * length fits the datagram, decrypts and the digest matches, else -1. */
int velpOpen(const unsigned char *dgram, size_t len, unsigned char *out, size_t outCap,
             const unsigned char key[8]);

/* ---- the service (velp_service) ---- */

/* The device services a command may use; velp_main fills it with the
 * daemon's, tests and the fuzz target with their own. Results are 0 (or the
 * length for the factory records) on success, negative on failure. */
typedef struct VelpBackend {
    int (*readFactory)(unsigned char *dst, int len, int type);
    int (*writeFactory)(const unsigned char *src, int len, int type);
    uint32_t (*productId)(void);
    const char *(*fwVersion)(void);
    const char *(*productString)(void); /* "model:version" */
    const char *(*fwId)(void);          /* 32 hex characters */
    /* The radio of a band: -2 lock not available, -1 no record. */
    int (*getRadio)(int band, int32_t *chwidth, int32_t *channel);
    /* what: 0 width code, 1 channel; -2 lock, -1 no record, -3 set failed. */
    int (*setRadio)(int band, int what, int32_t value);
    int (*loadFactory)(void);
    int (*save)(void);
    int (*reboot)(void);
    int (*runBackground)(const char *cmd);
    int (*eraseCal)(void);
    int (*startupDone)(void);
    /* After a MAC write: LAN and SSID defaults around the new address. */
    void (*macDefaults)(void);
    long (*uptime)(void);
    /* A catalogue message with an integer or a text argument. */
    void (*log)(uint32_t id, int arg, const char *text);
} VelpBackend;

/* Resets the service state (flags, client lock, key) and installs the backend
 * and the credentials (NULL: the built-in ones). */
void velpServiceInit(const VelpBackend *backend, const char *user, const char *password);
/* Sets the service-active flag (velpStart). */
void velpServiceActivate(void);
/* The receive thread's start and its once-per-wait check (the 60-second
 * release of the client lock). */
void velpServiceThreadStart(void);
void velpServiceTick(void);

/* Handles one datagram (len bytes in rx, a buffer of VELP_BUF_LEN + 8 bytes
 * that may be changed) from srcAddr (network order). The reply is built in
 * tx (same size); returns its length, 0 for no reply. */
size_t velpHandle(unsigned char *rx, size_t len, uint32_t srcAddr, unsigned char *tx);

/* Client lock, for tests: the address text ("" when free). */
const char *velpClientLock(void);

/* ---- the daemon's service (velp_main) ---- */

/* Sets the service-active flag, opens the socket, allocates the buffers and
 * starts the receive thread. */
void velpStart(void);

#ifdef __cplusplus
}
#endif

#endif /* HUB_VELP_H */
