/*
 * Configuration store of hubcfgd.
 *
 * Every module that keeps settings registers a UCL_MOD_CFG descriptor and
 * gets a slice of one contiguous data area. The store fills the slices at
 * start-up from the sealed blob in the partition "rootfs_data" (or from the
 * factory defaults), lets each module apply its settings, and writes the blob
 * again whenever the data area changed since the last save.
 *
 * JSON buffer: 1 MiB; bytes 0 .. 524,287 hold the standalone document,
 * bytes 524,288 .. 1,048,575 the fit document, each NUL-terminated.
 *
 * Stored blob (little-endian):
 *   0    16  keyed digest over the whole blob (configuration key)
 *   16   88  information area (USRCONF_INFO)
 *   104  40  reserved, 0
 *   144  n   des_min_do (encrypt, built-in key) of the zlib stream of the
 *            whole JSON buffer
 *
 * The partition holds the blob twice: at offset 0 as above (older firmware,
 * backup and restore read it there) and a second copy at 96 KiB behind a
 * small head of its own (usrconf_env.h). Writes keep one copy that verifies
 * at every moment; the loader takes the newer copy that verifies and writes
 * the other one again when they differ.
 */
#ifndef HUB_USRCONF_H
#define HUB_USRCONF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USRCONF_JSON_BUF_LEN    (1024 * 1024)
#define USRCONF_JSON_HALF_LEN   (USRCONF_JSON_BUF_LEN / 2)
#define USRCONF_HEAD_LEN        144
#define USRCONF_DIGEST_LEN      16
#define USRCONF_INFO_OFF        16
#define USRCONF_INFO_LEN        88
#define USRCONF_READ_MAX        65536                 /* the loader reads at most this much */
#define USRCONF_RAW_BUF_LEN     131072                /* room of the writer's buffers */
#define USRCONF_DECODE_BUF_LEN  65536
#define USRCONF_FORMAT_VERSION  0x0100
#define USRCONF_PRODUCT_LEN     64
#define USRCONF_PARTITION       "rootfs_data"
#define USRCONF_CONFIG_JSON     "/tmp/config.json"

/* Field offsets inside the information area. */
#define USRCONF_INFO_FWVER_OFF     0
#define USRCONF_INFO_RELEASE_OFF   4
#define USRCONF_INFO_PRODUCT_OFF   8
#define USRCONF_INFO_FORMAT_OFF    72
#define USRCONF_INFO_FACTORY_OFF   74
#define USRCONF_INFO_RESET_OFF     75
#define USRCONF_INFO_UPGRADE_OFF   76
#define USRCONF_INFO_FLAGS_OFF     80
#define USRCONF_INFO_FSTATE_OFF    84

/* The information area as kept in memory (the blob holds it little-endian). */
typedef struct USRCONF_INFO {
    uint32_t fwVersion;      /* major << 16 | minor << 8 | patch of the writer */
    uint32_t fwRelease;      /* release number of the writer */
    char product[USRCONF_PRODUCT_LEN]; /* "model:hardware version", NUL-terminated */
    uint16_t formatVersion;  /* 0x0100 */
    uint8_t factoryLoaded;   /* 1 when written by a factory load */
    uint8_t resetPending;    /* 1: the next start keeps only "cloudMgt" and loads defaults */
    uint32_t upgradeTimes;   /* upgrade counter */
    uint32_t flags;          /* flag word (bits set by "hubcfgd -c") */
    uint8_t factoryState;    /* 1 from a factory load until the accounts change */
    uint8_t reserved[3];
} USRCONF_INFO;

/* ---- start-up and loading ---- */

/* Start-up entry: sizes and hands out the modules' slices, loads the stored
 * blob (or the factory defaults when reset is set or loading fails), starts
 * the monitor process, applies every module and takes a snapshot.
 * 0, or -1 when the system information cannot be initialised. */
int usrconf_init(int reset);
/* Loads the stored blob into the modules; falls back to the factory load. */
int usrconf_load(void);
/* Factory defaults for both modes, then save. 0 or -1. */
int usrconf_load_factory_setting(void);

/* ---- saving ---- */

/* Seals and writes the current configuration: 1 when the blob was written,
 * -1 when it was not (the snapshot is taken either way). */
int _usrconf_save(void);
/* 1 when the data area differs from the snapshot (sticky until the next
 * snapshot), else 0. */
int usrconf_isChanged(void);
/* Saves when the data area changed: 0, or -1 when the save failed. */
int usrconf_saveIfChanged(void);

/* ---- information area ---- */

/* Adds 1 to the stored upgrade counter and stores the reset-pending flag. 0 or -1. */
int usrconf_addUpgradeTimes(void);
/* Upgrade counter and flag word as loaded at start-up. */
uint32_t usrconf_getUpgradeTimes(void);
uint32_t usrconf_getFlags(void);
/* In-memory reset-pending flag (written by the next save or usrconf_addUpgradeTimes). */
void usrconf_setResetPending(int v);
/* Factory state (information byte 84). Setting it in standalone mode also
 * runs "echo %d > /proc/net/logindns/is_factory". */
int usrconf_getFactoryState(void);
void usrconf_setFactoryState(int v);
/* The factory state, for the login-domain module at start-up. */
int usrconf_isFactory(void);
/* Copy of the current information area. */
void usrconf_getInfo(USRCONF_INFO *out);

/* ---- the stored blob (command line, backup, restore) ---- */

/* Copies the stored blob (at most min(room, 0x1FFFC) bytes) into buf.
 * Its length, or -1 when nothing longer than the 144-byte head is stored. */
int usrconf_getConfigBlob(unsigned char *buf, int room);
/* Sets (value != 0) or clears bit (bit - 1) of the stored blob's flag word
 * and re-seals it; bit 1 .. 32. 0, or -1 (bad bit, no valid blob, write failed). */
int usrconf_setFlagBit(int bit, int value);
/* Replaces the stored configuration by an uploaded blob (digest already
 * verified by the caller), keeping the running cloud settings; info is the
 * 88-byte information area to seal the new blob with. 1 on success, 0 on failure. */
int usrconf_reload_without_cloudinfo(const unsigned char *blob, int length, const unsigned char *info);

/* ---- steps, exposed as the daemon names them ---- */

/* Reads, verifies, decrypts and uncompresses the blob into the JSON buffer.
 * mode 1: current format (info receives the information area), mode 2:
 * legacy format (data behind the digest). 0 or -1. */
int l_load_flash_config(int mode, USRCONF_INFO *info);
/* Builds one document (0 standalone, 1 fit) from the modules into its half. 0 or -1. */
int _save_config_to_jsonstring_into_buff(int fitOrFat);
/* Loads every module's factory defaults for the mode (fitFlag 1: fit). 0. */
int l_parse_json_string_then_set(int fitFlag, const char *text);

/* ---- cloud switch for the dispatcher ---- */

/* The cloud management module reports "cloudConfigEnable" through reader;
 * NULL (the default) means off. */
void usrconf_setCloudConfigReader(int (*reader)(void));
/* 1 when cloud configuration is enabled. */
int usrconf_cloudConfigEnabled(void);
/* Installs the dispatcher's save hooks (usrconf_init does it too). */
void usrconf_installDispatchHooks(void);

#ifdef __cplusplus
}
#endif

#endif /* HUB_USRCONF_H */
