// Inside the system log: the pieces the engine is built from, open to the
// module's own tests, fuzz targets and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "logcat.h"
#include "syslog.h"

#define SYSLOG_ERR(fmt, ...) std::printf("[syslog_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

// ---- what the engine asks of the rest of the daemon ----
struct SyslogEnv {
    int (*includeLog)();                          // bit 0 of INCLUDE_LOG
    const char *(*regionName)();                  // DEFAULT_REGION_NAME
    const char *(*modelName)();
    const char *(*modelVersion)();
    const char *(*fwVersion)();
    int (*lanAddr)(uint32_t *ip, uint32_t *mask);  // configured LAN pair, network order
    // Persists bytes of the flash log cache at the same offset of the
    // partition "log"; 0 or -1. NULL: the cache is kept in memory only.
    int (*flashWrite)(uint32_t offset, const void *data, int len);
};
// The environment in use; syslogSetEnv(nullptr) restores the daemon's own.
const SyslogEnv &syslogEnv();
void syslogSetEnv(const SyslogEnv *env);
const SyslogEnv &syslogDefaultEnv();
// The LAN pair of the remote record and the export (LAN source, else env).
void syslogLanAddr(uint32_t *ip, uint32_t *mask);

// ---- formatting ----
// Formats fmt with the typed arguments into out (cap bytes, always
// terminated). A conversion without an argument, or one the formatter does
// not know (%n, floating point), ends the text there. Returns its length.
size_t logFormatArgs(char *out, size_t cap, const char *fmt, const SYSLOG_ARG *args, int count);

// ---- configuration (SYSLOG_CFG under "syslogMutexDesc") ----
void syslogCfgInit();  // creates the mutex (also done on first use)
void syslogCfgRead(size_t off, size_t len, void *out);
void syslogCfgWrite(size_t off, size_t len, const void *in);
// Writes only when the bytes differ; 1 when written.
int syslogCfgWriteIfDiff(size_t off, size_t len, const void *in);
void syslogCfgDefaults(SYSLOG_CFG *cfg);
void syslogApplyGlobalDefaults();
// The storage in use: the configuration store's slice, or the module's own
// record before the store hands one over.
SYSLOG_CFG *syslogCfgStorage();
void syslogCfgSetStorage(SYSLOG_CFG *cfg);  // NULL: the module's own record

// ---- records ----
// kind 1, id, local time, text (cut to 213 characters, one trailing "."
// removed) in both text fields.
void syslogFmtInfo(LOG_ENTRY *e, uint32_t id, const char *text);
// Posts one record to the log queue (the bounded retry of syslogOutput).
int syslogPost(const LOG_ENTRY *e);

// ---- the engine ----
enum SyslogState { kSyslogNotStarted = 0, kSyslogRunning = 1, kSyslogOff = 2 };
int syslogState();
// syslogInit: the storage, the queue, the log task and the save timer.
int syslogInit();
// The ring and the cache with their locks (the first steps of syslogInit;
// also used alone by tests). 0 or -1.
int syslogStorageInit();
// What the log task does with one record taken from the queue.
void logDeliver(const LOG_ENTRY *e);
// Records taken off the queue by the log task (dropped ones included), and
// records a producer gave up on (wrapping at 2^32).
uint32_t syslogTakenCount();
uint32_t syslogDroppedCount();

// Ring
int logRingHeld();      // records held: 1024 once full
uint32_t logRingCount();  // records ever written
int logRingGet(int stepsFromOldest, LOG_ENTRY *out);
int logWebReadBuf(int index, int modFilter, int level, WEB_LOG_ITEM *items, int *count);
struct WebLogList {
    std::unique_ptr<WEB_LOG_ITEM[]> items;
    int count = 0;
};
int swGetWebLogList(WebLogList *list);
// The export text; 0 or -1 ("swGetWebLogList:ERROR!" / "malloc failed!").
int LogReadData(std::string *text);

// Remote output
int logBuildRemoteText(char out[256], const LOG_ENTRY *e, uint32_t lanIp);

// Flash log cache
struct LogFlashHeader {
    uint32_t magic;
    uint32_t wrapped;
    uint16_t written;
    uint16_t next;
};
static_assert(sizeof(LogFlashHeader) == 12, "flash cache header is 12 bytes");
int logBuildFlashText(char out[256], const LOG_ENTRY *e);
// Stores one record in the next cache slot; returns the slot or -1.
int logFlashStore(const LOG_ENTRY *e);
void logFlashSave();
void logFlashSaveTick(uintptr_t user);
// Copies the cache (SYSLOG_FLASH_CACHE_SIZE bytes); 0 or -1.
int logFlashCacheCopy(unsigned char *out);

// Tests: empty ring and cache, zero counters, tick count.
void syslogResetForTest();
