// The driver's survey text: one line per access point in fixed columns.
// The text is outside input; nothing is read past its length.
#include <cstdio>
#include <cstring>

#include "sta.h"

// Same tag format as the driver layer's log lines.
#define WLAN_IOCTL_ERR(fmt, ...) std::printf("[WLAN_IOCTL_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// The integer "%d" reads at the start of a field of at most n bytes:
// leading blanks, a sign, digits; 0 when there are none.
int fieldInt(const char *p, size_t n) {
    // Reading stops at n bytes or at the first non-digit; "  -72dBm" gives -72 and "abc" gives 0.
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    bool neg = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
    long v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        v = v * 10 + (p[i] - '0');
        // Stops accumulating once past 1000000, so the value always fits in an int.
        if (v > 1000000) break;
    }
    return static_cast<int>(neg ? -v : v);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "xx:xx:xx:xx:xx:xx" (17 bytes at p); the bytes before the first fault
// are kept, the rest stay 0.
void fieldMac(const char *p, uint8_t out[6]) {
    // Each pair of hex digits is followed by a colon except the last; "AA:BB:zz..." sets the first
    // two bytes and leaves the other four unchanged.
    for (int k = 0; k < 6; ++k) {
        const int hi = hexDigit(p[3 * k]), lo = hexDigit(p[3 * k + 1]);
        if (hi < 0 || lo < 0) return;
        out[k] = static_cast<uint8_t>(hi << 4 | lo);
        if (k < 5 && p[3 * k + 2] != ':') return;
    }
}

// Plain substring search within len bytes; the text need not be NUL-terminated.
bool containsText(const char *text, size_t len, const char *word) {
    const size_t wl = std::strlen(word);
    for (size_t i = 0; i + wl <= len; ++i)
        if (std::memcmp(text + i, word, wl) == 0) return true;
    return false;
}

// Columns of a survey line.
constexpr size_t kColSsidLen = 4;
// Byte offsets in a survey line: channel in bytes 0 to 3, SSID length in 4 to 7, SSID from 8,
// BSSID from 41, security text over 23 bytes from 61, signal from 84.
constexpr size_t kColSsid = 8;
constexpr size_t kColBssid = 41;
constexpr size_t kColSecurity = 61;
constexpr size_t kSecurityLen = 23;
constexpr size_t kColSignal = 84;
constexpr size_t kSsidMax = 32;

}  // namespace

extern "C" {

// Order matters: NONE or WEP decide first; within WPA, "WPA1" together with "WPA2" gives WPA1WPA2,
// "WPA2PSK" gives WPA2, "WPAPSK" gives WPA, and text without WPA counts as open.
int wlanSurveySecurity(const char *text, size_t len) {
    if (containsText(text, len, "NONE")) return SURVEY_SEC_OPEN;
    if (containsText(text, len, "WEP")) return SURVEY_SEC_WEP;
    if (!containsText(text, len, "WPA")) return SURVEY_SEC_OPEN;
    const bool wpa2 = containsText(text, len, "WPA2");
    if (containsText(text, len, "WPA1")) return wpa2 ? SURVEY_SEC_WPA1WPA2 : SURVEY_SEC_WPA;
    return wpa2 ? SURVEY_SEC_WPA2 : SURVEY_SEC_WPA;
}

// Checks that each lead byte is followed by the number of continuation bytes it announces; "C3 A9"
// passes, while "C3 41" and a lone "C3" at the end fail, and an empty string passes.
int wlanIsUtf8(const unsigned char *s, size_t len) {
    size_t i = 0;
    while (i < len) {
        const unsigned char c = s[i++];
        size_t follow;
        if (c < 0x80)
            follow = 0;
        else if (c < 0xC0)
            return 0;  // a continuation byte in lead position
        else if (c < 0xE0)
            follow = 1;
        else if (c < 0xF0)
            follow = 2;
        else if (c < 0xF8)
            follow = 3;
        else if (c < 0xFC)
            follow = 4;
        else if (c < 0xFE)
            follow = 5;
        else
            follow = 4;
        for (size_t k = 0; k < follow; ++k, ++i)
            if (i >= len || (s[i] & 0xC0) != 0x80) return 0;
    }
    return 1;
}

int wlanParseSurvey(const char *text, size_t len, int radio, SurveyResult *result) {
    if (result == nullptr) return 0;
    std::memset(result->entry, 0, sizeof result->entry);
    result->count = 0;
    // The entries are cleared before any check, so a rejected text leaves an empty result; parsing
    // starts after the first SURVEY_HEADER bytes.
    if (text == nullptr || len <= SURVEY_HEADER || radio < 0) return 0;
    // Each line must have at least need bytes left in the text, so every fixed column read below
    // stays inside len; the signal field runs from column 84 up to need.
    const size_t need = 111 + static_cast<size_t>(radio);
    size_t pos = SURVEY_HEADER;
    int n = 0;
    // pos never exceeds len, since it only moves to just past a found newline, so len - pos cannot
    // wrap; a NUL or an empty line ends the list.
    while (len - pos >= need && text[pos] != '\0' && text[pos] != '\n') {
        if (n == SURVEY_MAX) {
            WLAN_IOCTL_ERR("Too many ssids, ignore the rest.");
            std::printf("\n");
            break;
        }
        const char *line = text + pos;
        SurveyEntry &e = result->entry[n];
        e.number = static_cast<uint8_t>(n + 1);
        e.channel = static_cast<int16_t>(fieldInt(line, kColSsidLen));
        int slen = fieldInt(line + kColSsidLen, kColSsid - kColSsidLen);
        if (slen < 0) slen = 0;
        // The length field is clamped to 0..32, so at most 32 SSID bytes are copied.
        if (slen > static_cast<int>(kSsidMax)) slen = kSsidMax;
        std::memcpy(e.ssid, line + kColSsid, static_cast<size_t>(slen));
        e.utf8 = static_cast<uint8_t>(wlanIsUtf8(reinterpret_cast<const unsigned char *>(e.ssid), static_cast<size_t>(slen)));
        fieldMac(line + kColBssid, e.bssid);
        const char *sec = line + kColSecurity;
        e.security = static_cast<uint8_t>(wlanSurveySecurity(sec, kSecurityLen));
        e.psk = containsText(sec, kSecurityLen, "PSK") ? 1 : 0;
        e.signal = fieldInt(line + kColSignal, need - kColSignal);
        ++n;
        // The line ends after its SSID bytes (which may hold any byte).
        const size_t from = pos + kColSsid + static_cast<size_t>(slen);
        // from is at most pos + 40, below pos + need, so the search range stays within the text.
        const void *nl = std::memchr(text + from, '\n', len - from);
        if (nl == nullptr) {
            WLAN_IOCTL_ERR("Can't find \\n in sp, the data format is wrong.");
            std::printf("\n");
            break;
        }
        pos = static_cast<size_t>(static_cast<const char *>(nl) - text) + 1;
    }
    // The stored count equals the value returned.
    result->count = static_cast<uint8_t>(n);
    return n;
}

}  // extern "C"
