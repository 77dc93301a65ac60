// Shared pieces of the two cloud modules: console lines, the JSON steps of
// their records, text fields and the marker files.
#pragma once

#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "cloud.h"

// The daemon's console level (absent outside the daemon: level 3).
extern "C" __attribute__((weak)) volatile int gDebugLevel;

namespace cloudmod {

inline int consoleLevel() { return &gDebugLevel != nullptr ? gDebugLevel : 3; }
inline bool debugOn() { return consoleLevel() >= 7; }

}  // namespace cloudmod

// Progress lines of the CLOUD module (level 7) and the errors of both.
#define CLOUD_DEBUG(fmt, ...) \
    (cloudmod::debugOn() ? (void)std::printf("<cloud>[debug]%s(): %d  -> " fmt "\r\n", __func__, __LINE__, ##__VA_ARGS__) : (void)0)
#define CLOUD_ERROR(fmt, ...) std::printf("<cloud>[error]%s(): %d  -> " fmt "\r\n", __func__, __LINE__, ##__VA_ARGS__)
#define CLOUD_MGT_ERROR(fmt, ...) std::printf("[UCL_CLOUD_MGT_ERROR]%s %d: " fmt "\n", __func__, __LINE__, ##__VA_ARGS__)

namespace cloudmod {

// ---- text fields ----

// True when the field holds its terminator; then the bytes behind it are
// cleared so that what is kept is exactly the text.
bool settleText(char *field, size_t size);
// True when text may become the site ID: no line break (the marker file holds
// one line).
bool siteIdAcceptable(std::string_view text);

// ---- JSON ----

// Each takes the key when present with the right type and a value that fits
// the field (numbers by their integer part); false leaves the field as it is.
bool takeU32(const cJSON *obj, const char *key, uint32_t *field);
bool takeS32(const cJSON *obj, const char *key, int32_t *field);
bool takeU8(const cJSON *obj, const char *key, uint8_t *field);
bool takeBool(const cJSON *obj, const char *key, uint8_t *field);
// Texts are cut to fit their field (size - 1 bytes and the terminator).
bool takeText(const cJSON *obj, const char *key, char *field, size_t size);
// Adds a text field (up to its terminator, or its size).
void putText(cJSON *obj, const char *key, const char *field, size_t size);

// ---- marker files ----

// Rewrites CLOUD_SITEID_FILE with the site ID and a newline (only a newline
// for an empty one): a new file beside it, renamed over it. 0 or -1.
int writeSiteIdFile(std::string_view siteId);
// Creates CLOUD_ENABLED_FILE holding "1\n" (on) or removes it (off). 0 or -1.
int markCloudEnabled(bool on);
// The first word of CLOUD_SITEID_FILE, at most size - 1 characters ("" when absent).
void readSiteIdFile(char *out, size_t size);

}  // namespace cloudmod
