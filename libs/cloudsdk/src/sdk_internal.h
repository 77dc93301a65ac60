// Internals of libcloudsdk shared by its objects, its tests and its fuzz
// targets. Nothing here is part of the library's public interface.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "cloudsdk.h"

struct cJSON;
struct timeval;

namespace cloudsdk {

// ---- logging ----------------------------------------------------------------
enum class Level { Debug, Error };

// One line "TIME | LEVEL | pid:N | FILE:LINE | FUNC | - TEXT" on stdout when
// the marker files allow the level.
void logLine(Level level, const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Local time of tv as "YYYY-MM-DD hh:mm:ss.mmm" (23 characters and the NUL).
bool formatTime(const struct timeval& tv, char out[24]);

// ---- test seams ---------------------------------------------------------------
// Socket path of the daemon (default "/tmp/cloud-brd") and the directory of
// the log marker files log.1 .. log.4 (default "/tmp"). Null restores the
// default. Set them before the first call of the API.
void setSocketPath(const char* path);
void setLogDir(const char* dir);
const char* socketPath();

// ---- framing ------------------------------------------------------------------
inline constexpr size_t kHeaderSize = 8;
inline constexpr uint16_t kMagic = 0xA1B2;

struct Header {
    uint16_t type;
    uint32_t length;
};
void encodeHeader(uint8_t out[kHeaderSize], uint16_t type, uint32_t length);
// false when the magic is wrong.
bool decodeHeader(const uint8_t in[kHeaderSize], Header* out);

// Reads exactly n bytes unless the peer stays silent for waitMs, closes or
// fails: the count read, or -1 when nothing was read (time-out: errno ETIME).
long treadn(int fd, void* buf, size_t n, int waitMs);
// Writes all n bytes: the count written (short on error), -1 when nothing.
long writen(int fd, const void* buf, size_t n);

// Milliseconds a read waits for the peer.
inline constexpr int kReadWaitMs = 3000;
// Longest one read of a header or body may take in all, however the peer
// trickles its bytes.
inline constexpr int kReadTotalMs = 10000;

// ---- message bodies ----------------------------------------------------------
// Accept message (type 16): 0, or the message that refuses it is logged by
// the caller through the returned code: 1 parse error, 2 key missing,
// 3 errorcode nonzero (in *errorcode), 4 full.
enum class AcceptResult { Ok, ParseError, KeyMissing, Refused, Full };
AcceptResult parseAccept(const char* body, int* errorcode);

// Type-67 response body. Ok: *response newly allocated.
enum class ResponseResult { Ok, ParseError, NoId, NotYet, NoResponse, NoMemory };
ResponseResult parseResponse(const char* body, int* id, char** response);

// Type-34 helloCloud result body into *out (texts newly allocated).
// 0, or a message naming the failure.
const char* parseHelloResult(const char* body, resStruct* out);
void freeHelloResult(resStruct* res);

// Type-129 body for an info record: newly allocated, or null.
char* buildHelloResponse(const hellocloud_info* info);
void freeHelloInfo(hellocloud_info* info);

// Reads an integer member; false when absent or not a number.
bool jsonInt(const cJSON* obj, const char* key, int* out);

// ---- handle -------------------------------------------------------------------
inline constexpr int kPoolSlots = 20;
inline constexpr int kDefaultTimeoutMs = 5000;
inline constexpr int kPollSleepMs = 50;
inline constexpr int kPollWaitMs = 50;
inline constexpr int kResponseAskMs = 500;

struct CbSlot {
    int32_t id;
    int64_t timeout;
    int64_t reqTime;
    int64_t lastGetResTime;
    cloud_response_cb callback;
};

enum class Conn { Main, Register, Callback };
// Opens a connection to the daemon and checks its accept message: the socket,
// or a negative code.
int connectDaemon(Conn kind);

void sleepMs(int ms);
// Waits up to ms for input on fd: 1 readable, 0 not, -1 error (EINTR retried).
int waitInput(int fd, int ms);

// The three program functions registered with zenc_register_callback_v2.
struct Handlers {
    cloud_request_handler request;
    hellocloud_info_provider getInfo;
    hellocloud_result_handler onResult;
};

// Handles one message of the register connection.
void registerDispatch(sdk_core* api, int fd, uint16_t type, const char* body);

// sdkcore_init with g_apiLock held.
sdk_core* initLocked();

// Serialises the use of the global handle and of the main connection.
extern pthread_mutex_t g_apiLock;

}  // namespace cloudsdk

struct sdk_core {
    int status;
    int clientFd;
    pthread_mutex_t cbMutex;
    pthread_t cbTid;
    bool cbRunning;
    int threadFd;
    int cbMaxNum;
    cloudsdk::CbSlot* cb;
    std::atomic<int> cbStop;
    pthread_mutex_t regMutex;
    pthread_t regTid;
    bool regRunning;
    int regFd;
    std::atomic<int> registered;
    cloudsdk::Handlers handlers;
    std::atomic<int> regStop;
};

// The process-wide handle (null when none).
extern sdk_core* sdkCore;

#define CLOUD_LOG_DEBUG(...) ::cloudsdk::logLine(::cloudsdk::Level::Debug, kSource, __LINE__, __func__, __VA_ARGS__)
#define CLOUD_LOG_ERROR(...) ::cloudsdk::logLine(::cloudsdk::Level::Error, kSource, __LINE__, __func__, __VA_ARGS__)
