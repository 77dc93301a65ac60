// Time and string utilities, the logging convention and the test seams.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "sdk_internal.h"

namespace cloudsdk {
namespace {

// Paths set through the seams; plain C strings so that nothing runs at
// static construction or destruction.
char g_socketPath[108] = CLOUD_BRD_SOCKET_PATH;
char g_logDir[256] = "/tmp";
pthread_mutex_t g_pathLock = PTHREAD_MUTEX_INITIALIZER;

bool markerExists(const char* dir, int level) {
    char path[300];
    snprintf(path, sizeof path, "%s/log.%d", dir, level);
    return access(path, F_OK) == 0;
}

}  // namespace

void setSocketPath(const char* path) {
    pthread_mutex_lock(&g_pathLock);
    snprintf(g_socketPath, sizeof g_socketPath, "%s", path ? path : CLOUD_BRD_SOCKET_PATH);
    pthread_mutex_unlock(&g_pathLock);
}

void setLogDir(const char* dir) {
    pthread_mutex_lock(&g_pathLock);
    snprintf(g_logDir, sizeof g_logDir, "%s", dir ? dir : "/tmp");
    pthread_mutex_unlock(&g_pathLock);
}

const char* socketPath() { return g_socketPath; }

void logLine(Level level, const char* file, int line, const char* func, const char* fmt, ...) {
    char dir[sizeof g_logDir];
    pthread_mutex_lock(&g_pathLock);
    memcpy(dir, g_logDir, sizeof dir);
    pthread_mutex_unlock(&g_pathLock);
    bool on = markerExists(dir, 4);
    if (!on && level == Level::Error)
        on = markerExists(dir, 3) || markerExists(dir, 2) || markerExists(dir, 1);
    if (!on)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    char* now = cloud_time_string();
    // One printf per line so that lines of several threads do not mix.
    printf("%s | %5s | pid:%d | %s:%d | %s | - %s\n", now ? now : "", level == Level::Debug ? "debug" : "error",
           (int)getpid(), file, line, func, text);
    fflush(stdout);
    free(now);
}

bool formatTime(const struct timeval& tv, char out[24]) {
    struct tm tm;
    time_t secs = tv.tv_sec;
    if (!localtime_r(&secs, &tm))
        return false;
    // Every field is bounded to its width, so that the text always fits its
    // 24 bytes (a year is clamped to 0 .. 9999).
    int year = tm.tm_year + 1900;
    if (year < 0 || year > 9999)
        year = year < 0 ? 0 : 9999;
    auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
    snprintf(out, 24, "%04u-%02u-%02u %02u:%02u:%02u.%03u", static_cast<unsigned>(year) % 10000u, two(tm.tm_mon + 1),
             two(tm.tm_mday), two(tm.tm_hour), two(tm.tm_min), two(tm.tm_sec),
             static_cast<unsigned>(tv.tv_usec / 1000) % 1000u);
    return true;
}

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace cloudsdk

extern "C" {

char* cloud_time_string(void) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return nullptr;
    char* out = static_cast<char*>(malloc(24));
    if (out && !cloudsdk::formatTime(tv, out)) {
        free(out);
        out = nullptr;
    }
    return out;
}

int64_t cloud_time_ms(void) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return 0;
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

char* cloud_string_dup(const char* text) {
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char* out = static_cast<char*>(malloc(n));
    if (out)
        memcpy(out, text, n);
    return out;
}

}  // extern "C"
