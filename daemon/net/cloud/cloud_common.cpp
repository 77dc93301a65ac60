// Text fields, JSON steps and marker files of the cloud modules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "cloud_internal.h"
#include "cmdmsg.h"
#include "ucm_file.h"

namespace cloudmod {

bool settleText(char *field, size_t size) {
    // Finds the first NUL within size bytes; if there is none, the text runs past the field's end
    // and the field is left untouched. Otherwise every byte from the terminator to the end is
    // zeroed: with size 8 holding "ab", NUL, "xyz", bytes 2 to 7 are cleared.
    char *end = static_cast<char *>(std::memchr(field, '\0', size));
    if (end == nullptr) return false;
    std::memset(end, 0, size - static_cast<size_t>(end - field));
    return true;
}

// A carriage return or line feed anywhere in the text refuses it; an empty text passes.
bool siteIdAcceptable(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

namespace {

// The integer part of a JSON number when it lies in [lo, hi].
bool integerIn(const cJSON *item, double lo, double hi, double *out) {
    if (!cJSON_IsNumber(item)) return false;
    // Truncation goes toward zero, so 3.9 becomes 3 and -0.7 becomes -0, which still passes a
    // lower bound of 0.
    const double v = std::trunc(item->valuedouble);
    if (!(v >= lo && v <= hi)) return false;  // also NaN
    *out = v;
    return true;
}

// Marker files: replaced whole (a reader never sees a part; a symbolic link
// at the name is replaced, not followed).
int replaceFile(const char *path, std::string_view text) {
    // The new file gets mode 0644, and any result of ucm::replaceFile other than kReplaced counts
    // as failure.
    return ucm::replaceFile(path, text, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, false) == ucm::kReplaced ? 0 : -1;
}

}  // namespace

bool takeU32(const cJSON *obj, const char *key, uint32_t *field) {
    double v;
    if (!integerIn(cJSON_GetObjectItemCaseSensitive(obj, key), 0, 4294967295.0, &v)) return false;
    *field = static_cast<uint32_t>(v);
    return true;
}

bool takeS32(const cJSON *obj, const char *key, int32_t *field) {
    double v;
    if (!integerIn(cJSON_GetObjectItemCaseSensitive(obj, key), -2147483648.0, 2147483647.0, &v)) return false;
    *field = static_cast<int32_t>(v);
    return true;
}

bool takeU8(const cJSON *obj, const char *key, uint8_t *field) {
    double v;
    if (!integerIn(cJSON_GetObjectItemCaseSensitive(obj, key), 0, 255, &v)) return false;
    *field = static_cast<uint8_t>(v);
    return true;
}

bool takeBool(const cJSON *obj, const char *key, uint8_t *field) {
    const cJSON *b = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsBool(b)) return false;
    *field = cJSON_IsTrue(b) ? 1 : 0;
    return true;
}

bool takeText(const cJSON *obj, const char *key, char *field, size_t size) {
    const cJSON *s = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsString(s) || s->valuestring == nullptr || size == 0) return false;
    // strnlen stops at size - 1, so with size 4 the text "hello" keeps "hel" and byte 3 becomes
    // the terminator. The memset also clears whatever the field held behind the copied text.
    const size_t n = strnlen(s->valuestring, size - 1);
    std::memcpy(field, s->valuestring, n);
    std::memset(field + n, 0, size - n);
    return true;
}

void putText(cJSON *obj, const char *key, const char *field, size_t size) {
    // Bounding strnlen by size keeps a field without a terminator from being read past its end.
    const std::string text(field, strnlen(field, size));
    cJSON_AddStringToObject(obj, key, text.c_str());
}

int writeSiteIdFile(std::string_view siteId) {
    std::string text(siteId);
    text += '\n';
    if (replaceFile(CLOUD_SITEID_FILE, text) != 0) {
        CLOUD_MGT_ERROR("write %s failed", CLOUD_SITEID_FILE);
        return -1;
    }
    return 0;
}

int markCloudEnabled(bool on) {
    if (on) {
        if (replaceFile(CLOUD_ENABLED_FILE, "1\n") != 0) {
            CLOUD_MGT_ERROR("create %s failed", CLOUD_ENABLED_FILE);
            return -1;
        }
        return 0;
    }
    // A marker that is already gone (ENOENT) counts as success.
    if (unlink(CLOUD_ENABLED_FILE) != 0 && errno != ENOENT) {
        CLOUD_MGT_ERROR("remove %s failed", CLOUD_ENABLED_FILE);
        return -1;
    }
    return 0;
}

void readSiteIdFile(char *out, size_t size) {
    std::memset(out, 0, size);
    if (access(CLOUD_SITEID_FILE, F_OK) != 0) return;  // no site yet: nothing to report
    // A failed read leaves the buffer all zero rather than partly filled.
    if (oxcom_readFirstWord(CLOUD_SITEID_FILE, out, static_cast<int>(size)) != 0) std::memset(out, 0, size);
}

}  // namespace cloudmod
