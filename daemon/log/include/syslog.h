/*
 * System log of hubcfgd.
 *
 * Producers raise catalogue messages by identifier with syslogAdd (any
 * thread). The record (LOG_ENTRY) is posted to the log queue; the log task
 * drains the queue and hands every record to the outputs: the ring of the
 * last 1024 records (read by the web server through the slot-1 operations),
 * the remote syslog server (one UDP datagram per record) and the flash log
 * cache (persisted in the NVRAM partition "log").
 *
 * The module occupies operation slot 1 and keeps the configuration module
 * "SYSLOG" (one SYSLOG_CFG).
 */
#ifndef HUB_SYSLOG_H
#define HUB_SYSLOG_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- message identifier ---- */
#define SYSLOG_ID_LEVEL(id)  (((uint32_t)(id) >> 28) & 0xFu)
#define SYSLOG_ID_MODULE(id) (((uint32_t)(id) >> 20) & 0xFFu)
#define SYSLOG_ID_ARGC(id)   (((uint32_t)(id) >> 16) & 0xFu)
#define SYSLOG_ID_CLASS(id)  (((uint32_t)(id) >> 12) & 0xFu)
#define SYSLOG_ID_NUMBER(id) ((uint32_t)(id) & 0xFFFu)

/* Levels */
#define SL_EMERGENCIES 0
#define SL_ALERTS      1
#define SL_CRITICAL    2
#define SL_ERRORS      3
#define SL_WARNINGS    4
#define SL_NOTIFICATIONS 5
#define SL_INFORMATIONAL 6
#define SL_DEBUGGING   7

#define SYSLOG_NOT_FILTER 255        /* module filter: every module */
#define SYSLOG_MOD_LOG    0xA0       /* log module "Log" */
#define SYSLOG_DEBUG_ID   0x7A001FFFu /* the engine's own diagnostics */
#define SYSLOG_ARGS_MAX   6

#define SYSLOG_TIME_LEN   20         /* "YYYY-MM-DD hh:mm:ss" */
#define SYSLOG_TEXT_LEN   214        /* a text field: at most 213 characters */
#define SYSLOG_TEXT_MAX   (SYSLOG_TEXT_LEN - 1)
#define SYSLOG_MODNAME_LEN 18
#define SYSLOG_LEVELNAME_LEN 16
#define SYSLOG_WEBMSG_LEN 216

#define SYSLOG_RING_NUM   1024
#define SYSLOG_QUEUE_KEY  0x736C6F67
#define SYSLOG_ENTRY_KIND 1
#define SYSLOG_SERVER_PORT 514

/* Flash log cache: one 128 KiB block, header in the first 256 bytes, then
 * 511 record slots of 256 bytes. */
#define SYSLOG_FLASH_CACHE_SIZE 0x20000
#define SYSLOG_FLASH_SLOT_SIZE  256
#define SYSLOG_FLASH_SLOT_NUM   511
#define SYSLOG_FLASH_MAGIC      0x55AA55AAu
#define SYSLOG_FLASH_SAVE_SECS  3600
#define SYSLOG_FLASH_PTN        "log"

/* The configuration: the operation record and the module's storage.
 * Bytes 0-11 are the global part, bytes 12-23 the remote-host part. */
typedef struct SYSLOG_CFG {
    uint8_t logEnable;        /* 0: global switch */
    uint8_t bufEnable;        /* 1: ring output */
    uint8_t flashEnable;      /* 2: flash output */
    uint8_t serverOutEnable;  /* 3: remote output */
    uint32_t flashInterval;   /* 4: flash save interval in hours, 0 = every record */
    uint8_t bufModule;        /* 8: ring module filter, 255 = all */
    uint8_t bufLevel;         /* 9: ring level */
    uint8_t flashModule;      /* 10: flash module filter */
    uint8_t flashLevel;       /* 11: flash level */
    uint32_t serverIp;        /* 12: remote server, host order */
    uint16_t serverPort;      /* 16 */
    uint8_t serverEnable;     /* 18 */
    uint8_t serverModule;     /* 19: stored only */
    uint8_t serverLevel;      /* 20: stored only */
    uint8_t reserved[3];      /* 21 */
    uint8_t switches[12];     /* 24: switch 1 lets the engine log its own diagnostics */
} SYSLOG_CFG;

#define SYSLOG_CFG_GLOBAL_OFF 0
#define SYSLOG_CFG_GLOBAL_LEN 12
#define SYSLOG_CFG_REMOTE_OFF 12
#define SYSLOG_CFG_REMOTE_LEN 12
#define SYSLOG_CFG_CLEAR_SWITCH_OFF 32  /* SetSyslogCfg: number of the switch to clear */

/* One log record: the body of a queue message and of a ring slot. */
typedef struct LOG_ENTRY {
    uint32_t kind;                   /* always 1 */
    uint32_t id;                     /* message identifier */
    char time[SYSLOG_TIME_LEN];      /* local time */
    char text[SYSLOG_TEXT_LEN];
    char text2[SYSLOG_TEXT_LEN];     /* identical copy */
    uint32_t link;                   /* ring: index of the next slot */
} LOG_ENTRY;

/* One entry of the web list. */
typedef struct WEB_LOG_ITEM {
    char time[SYSLOG_TIME_LEN];
    char module[SYSLOG_MODNAME_LEN];
    char level[SYSLOG_LEVELNAME_LEN];  /* the padded level name, e.g. "NOTICE " */
    char message[SYSLOG_WEBMSG_LEN];   /* two spaces, then the text */
} WEB_LOG_ITEM;

/* ---- producers ---- */

/* One argument of a message; the C++ syslogAdd below builds these. */
enum {
    SYSLOG_ARG_INT = 1,   /* num: a signed integer */
    SYSLOG_ARG_UINT = 2,  /* num: an unsigned integer (bit pattern) */
    SYSLOG_ARG_STR = 3,   /* str: text, read up to its NUL or strMax bytes */
    SYSLOG_ARG_PTR = 4    /* num: an address */
};
typedef struct SYSLOG_ARG {
    int kind;
    long long num;
    const char *str;
    size_t strMax;
} SYSLOG_ARG;

/*
 * Formats the catalogue text of id (current language) with the arguments
 * into at most 213 characters and posts the record (syslogOutput).
 * Conversions beyond the arguments given end the text there; extra
 * arguments are ignored. 0, or -1 for an unknown identifier (no record)
 * or a record that could not be posted.
 */
int syslogAddArgs(uint32_t id, const SYSLOG_ARG *args, int count);

/*
 * Builds the record of id with text (cut to 213 characters, one trailing
 * "." removed) and posts it without blocking. A full queue is retried for
 * about 10 ms, then the record is dropped (-1). A removed queue is made
 * again (key SYSLOG_QUEUE_KEY, permissions 0600; a queue at the key that
 * others could reach is removed and made again). 0 on success.
 */
int syslogOutput(uint32_t id, const char *text);

/* The engine's own diagnostics (identifier SYSLOG_DEBUG_ID): formatted into
 * 213 characters, cut at the first line end; posted only while switch 1 is
 * set. */
int syslogDebug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- module ---- */

/* Registration function of the daemon's module list (slot 1). */
void syslogModRegister(void);
/* The slot's init function: op array and the "SYSLOG" descriptor. */
int syslogModInit(int slot);

/* Configured LAN address and mask in network order, for the remote record
 * and the export header. The LAN module sets its own source; until then the
 * product's DEFAULT_IP / DEFAULT_MASK serve. NULL restores the default. */
typedef int (*SYSLOG_LAN_FUNC)(uint32_t *ip, uint32_t *mask);
void syslogSetLanSource(SYSLOG_LAN_FUNC fn);

/* Sets switch n (0 .. 11) to v; console and test use. 0 or -1. */
int syslogSetSwitch(int n, int v);

/* ---- operations, slot 1 ---- */
int ucl_opfun_GetSyslogCfg(UCM_MSG_INFO *info);
int ucl_opfun_SetSyslogCfg(UCM_MSG_INFO *info);
int ucl_opfun_GetSyslogData(UCM_MSG_INFO *info);
int ucl_opfun_ReadSyslog(UCM_MSG_INFO *info);

/* ---- "SYSLOG" configuration callbacks ---- */
int ucSyslog_execute(void);
int ucSyslog_loadDefault(void);
int ucSyslog_getSize(void);
int ucSyslog_setBuffer(void *buf);
void *ucSyslog_dataToJson(void);        /* a cJSON object */
int ucSyslog_JsonToData(void *json);    /* takes a cJSON object */

#ifdef __cplusplus
}  /* extern "C" */

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

static_assert(sizeof(SYSLOG_CFG) == 36, "SYSLOG_CFG is 36 bytes");
static_assert(offsetof(SYSLOG_CFG, flashInterval) == 4 && offsetof(SYSLOG_CFG, bufModule) == 8 &&
                  offsetof(SYSLOG_CFG, serverIp) == 12 && offsetof(SYSLOG_CFG, serverPort) == 16 &&
                  offsetof(SYSLOG_CFG, serverEnable) == 18 && offsetof(SYSLOG_CFG, serverLevel) == 20 &&
                  offsetof(SYSLOG_CFG, switches) == 24,
              "SYSLOG_CFG layout");
static_assert(sizeof(LOG_ENTRY) == 460, "LOG_ENTRY is 460 bytes");
static_assert(offsetof(LOG_ENTRY, time) == 8 && offsetof(LOG_ENTRY, text) == 28 &&
                  offsetof(LOG_ENTRY, text2) == 242 && offsetof(LOG_ENTRY, link) == 456,
              "LOG_ENTRY layout");
static_assert(sizeof(WEB_LOG_ITEM) == 270, "WEB_LOG_ITEM is 270 bytes");

namespace syslog_detail {

template <typename T>
inline SYSLOG_ARG toArg(const T &v) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
        // A character array is read no further than its size.
        return SYSLOG_ARG{SYSLOG_ARG_STR, 0, v, std::extent_v<U>};
    } else if constexpr (std::is_same_v<U, std::string_view> || std::is_same_v<U, std::string>) {
        return SYSLOG_ARG{SYSLOG_ARG_STR, 0, v.data(), v.size()};
    } else if constexpr (std::is_convertible_v<U, const char *> && !std::is_same_v<U, std::nullptr_t>) {
        return SYSLOG_ARG{SYSLOG_ARG_STR, 0, static_cast<const char *>(v), static_cast<size_t>(-1)};
    } else if constexpr (std::is_same_v<U, bool>) {
        return SYSLOG_ARG{SYSLOG_ARG_INT, v ? 1 : 0, nullptr, 0};
    } else if constexpr (std::is_enum_v<U>) {
        using B = std::underlying_type_t<U>;
        return toArg(static_cast<B>(v));
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return SYSLOG_ARG{SYSLOG_ARG_INT, static_cast<long long>(v), nullptr, 0};
    } else if constexpr (std::is_integral_v<U>) {
        return SYSLOG_ARG{SYSLOG_ARG_UINT, static_cast<long long>(static_cast<unsigned long long>(v)), nullptr, 0};
    } else if constexpr (std::is_pointer_v<U> || std::is_same_v<U, std::nullptr_t>) {
        return SYSLOG_ARG{SYSLOG_ARG_PTR, static_cast<long long>(reinterpret_cast<uintptr_t>(v)), nullptr, 0};
    } else {
        static_assert(sizeof(T) == 0, "syslogAdd takes integers, enums, pointers and texts");
    }
}

}  // namespace syslog_detail

/*
 * syslogAdd(identifier, up to six arguments): the arguments keep their
 * types, so a conversion never reads an argument that was not given.
 */
template <typename... A>
inline int syslogAdd(uint32_t id, const A &...args) {
    static_assert(sizeof...(A) <= SYSLOG_ARGS_MAX, "syslogAdd takes at most six arguments");
    const std::array<SYSLOG_ARG, sizeof...(A)> v{syslog_detail::toArg(args)...};
    return syslogAddArgs(id, v.data(), static_cast<int>(sizeof...(A)));
}

#endif /* __cplusplus */

#endif /* HUB_SYSLOG_H */
