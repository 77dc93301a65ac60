// Address checks and conversions, shell quoting and small formatting helpers.
#include "addrconv.h"

#include <arpa/inet.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

std::array<unsigned char, 4> octets(uint32_t addr)
{
    std::array<unsigned char, 4> o{};
    std::memcpy(o.data(), &addr, sizeof addr);
    return o;
}

// Gives -1 for any non-hex byte, the terminator included, which is how MacStr2Eth stops at the end
// of a short text.
constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr size_t kTrimLimit = 255;

} // namespace

extern "C" {

int ChkLegalIpAddr(uint32_t addr)
{
    const unsigned first = octets(addr)[0];
    return first >= 1 && first <= 223 && first != 127 ? 1 : 0;
}

int ChkLegalIpMask(uint32_t addr, uint32_t mask)
{
    const uint32_t net = addr & mask;
    const uint32_t host = addr & ~mask;
    return net != 0 && net != mask && host != 0 && host != ~mask ? 1 : 0;
}

int ChkLegalMask(uint32_t mask)
{
    const uint32_t m = ntohl(mask);
    if (m == 0)
        return 0;
    const uint32_t inv = ~m; // must be 0...01...1
    return (inv & (inv + 1)) == 0 ? 1 : 0;
}

int ChkLegalPort(char *text)
{
    if (text == nullptr)
        return 1;
    TrimLeft(text); // a text too long to trim stays as it is and fails below
    const size_t len = std::strlen(text);
    // A text of blanks alone is emptied by TrimLeft and so counts as legal here.
    if (len == 0)
        return 1;
    if (len >= 6)
        return 0;
    for (size_t i = 0; i < len; ++i)
        if (text[i] < '0' || text[i] > '9')
            return 0;
    return 1;
}

int ChkValidMacAddr(const unsigned char *mac)
{
    if (mac == nullptr)
        return 0;
    static constexpr unsigned char zero[6] = {0, 0, 0, 0, 0, 0};
    static constexpr unsigned char ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(mac, zero, 6) == 0 || std::memcmp(mac, ones, 6) == 0)
        return 0;
    // Bit 0 of the first byte is the group bit, so every multicast address gives 0.
    return (mac[0] & 0x01) ? 0 : 1;
}

int GetNetidRange(uint32_t addr)
{
    const unsigned first = octets(addr)[0];
    if (first <= 127)
        return 'A';
    if (first <= 191)
        return 'B';
    if (first <= 223)
        return 'C';
    if (first <= 239)
        return 'D';
    return 'E';
}

int IpAddr2Str(uint32_t addr, char *buf)
{
    if (buf == nullptr)
        return -1;
    const auto o = octets(addr);
    std::snprintf(buf, ADDRCONV_IP_STR_LEN, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    return 1;
}

int IpStr2Int(const char *text, void *out)
{
    if (text == nullptr || out == nullptr)
        return -1;
    const std::string_view s(text, strnlen(text, 17));
    if (s.size() > 16 || s.empty() || s.back() == '.')
        return -1;

    std::array<unsigned char, 4> result{};
    unsigned value = 0;
    int groups = 0; // octets stored so far
    bool digits = false;
    for (size_t i = 0; i <= s.size(); ++i) {
        const char c = i < s.size() ? s[i] : '\0';
        if (c >= '0' && c <= '9') {
            value = value * 10 + unsigned(c - '0');
            if (value >= 256)
                return -1;
            digits = true;
        } else if (c == '.' || c == '\0') {
            if (!digits || groups >= 4)
                return -1;
            result[size_t(groups++)] = static_cast<unsigned char>(value);
            value = 0;
            digits = false;
        } else {
            return -1;
        }
    }
    if (groups != 4)
        return -1;
    std::memcpy(out, result.data(), result.size());
    return 0;
}

char *inet_ntoa_b(struct in_addr addr, char *buf)
{
    char *text = inet_ntoa(addr);
    if (text != nullptr && buf != nullptr) {
        std::snprintf(buf, ADDRCONV_IP_STR_LEN, "%s", text);
        return buf;
    }
    return text;
}

char *strconv_ip2Str(uint32_t hostAddr, char *buf)
{
    if (buf == nullptr)
        return nullptr;
    std::snprintf(buf, ADDRCONV_IP_STR_LEN, "%u.%u.%u.%u", (hostAddr >> 24) & 0xFF,
                  (hostAddr >> 16) & 0xFF, (hostAddr >> 8) & 0xFF, hostAddr & 0xFF);
    return buf;
}

uint32_t strconv_str2Ip(const char *text)
{
    if (text == nullptr)
        return 0;
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text, "%3d.%3d.%3d.%3d", &a, &b, &c, &d) < 4)
        return 0;
    return (uint32_t(a) & 0xFF) << 24 | (uint32_t(b) & 0xFF) << 16 | (uint32_t(c) & 0xFF) << 8 |
           (uint32_t(d) & 0xFF);
}

int Mac2Str(const unsigned char *mac, char *buf, int colon)
{
    if (mac == nullptr || buf == nullptr)
        return -1;
    const char *fmt = colon ? "%02X:%02X:%02X:%02X:%02X:%02X" : "%02X-%02X-%02X-%02X-%02X-%02X";
    std::snprintf(buf, ADDRCONV_MAC_STR_LEN, fmt, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

char *strconv_mac2Str(const unsigned char *mac, char *buf)
{
    Mac2Str(mac, buf, 0);
    return buf;
}

int MacStr2Eth(const char *text, unsigned char *mac)
{
    if (text == nullptr || mac == nullptr)
        return -1;
    unsigned char result[6];
    const char *p = text;
    for (unsigned char &byte : result) {
        // The separator is optional for each pair, so "001122334455", "00-11-22-33-44-55" and
        // mixed forms parse alike.
        if (*p == '-' || *p == ':')
            ++p;
        const int hi = hexValue(p[0]);
        if (hi < 0)
            return -1;
        const int lo = hexValue(p[1]); // p[0] is a digit, so p[1] is still inside the text
        if (lo < 0)
            return -1;
        byte = static_cast<unsigned char>(hi << 4 | lo);
        p += 2;
    }
    std::memcpy(mac, result, sizeof result);
    return 0;
}

int strconv_str2Mac(const char *text, unsigned char *mac)
{
    return MacStr2Eth(text, mac);
}

char *MacFormatChange(char *text)
{
    if (text == nullptr)
        return nullptr;
    for (char *p = text; *p; ++p)
        if (*p == '-')
            *p = ':';
    return text;
}

char *StrToChars(const char *src, char *out)
{
    if (out == nullptr)
        return nullptr;
    char *o = out;
    if (src != nullptr) {
        // Each byte costs three output bytes, hence 3 * n + 1; the quoted pieces sit side by side
        // and join into one shell word, e.g. a'b becomes 'a'"'"'b' (nine bytes).
        for (const char *p = src; *p; ++p) {
            if (*p == '\'') {
                *o++ = '"';
                *o++ = '\'';
                *o++ = '"';
            } else {
                *o++ = '\'';
                *o++ = *p;
                *o++ = '\'';
            }
        }
    }
    *o = '\0';
    return out;
}

char *StrToCharsN(const char *src, char *out, size_t outSize)
{
    if (src == nullptr || out == nullptr)
        return nullptr;
    const size_t len = std::strlen(src);
    // outSize 0 is refused first so outSize - 1 cannot wrap; outSize 10 gives 9 / 3 = 3, so three
    // source bytes fit in 3 * 3 + 1 = 10.
    if (outSize == 0 || len > (outSize - 1) / 3)
        return nullptr;
    return StrToChars(src, out);
}

char *TrimLeft(char *text)
{
    if (text == nullptr || text[0] != ' ')
        return text;
    const size_t len = strnlen(text, kTrimLimit);
    if (len >= kTrimLimit)
        return nullptr;
    size_t lead = 0;
    while (text[lead] == ' ')
        ++lead;
    std::memmove(text, text + lead, len - lead);
    // Zeroes the lead bytes freed at the tail; the old terminator at text[len] stays. Example "
    // ab": len 4, lead 2, "ab" moves to the front and bytes 2 and 3 become 0.
    std::memset(text + (len - lead), 0, lead);
    return text;
}

char *Time2Str(unsigned int seconds, char *buf)
{
    if (buf == nullptr)
        return nullptr;
    // Example 90061 seconds: 1 day, 25 hours % 24 = 1, 1501 minutes % 60 = 1, 1 second, giving "1
    // days 01:01:01".
    std::snprintf(buf, ADDRCONV_TIME_STR_LEN, "%d days %02d:%02d:%02d", int(seconds / 86400),
                  int((seconds / 3600) % 24), int((seconds / 60) % 60), int(seconds % 60));
    return buf;
}

unsigned int mhz2Channel(unsigned int mhz)
{
    // 2484 MHz lies off the 5 MHz grid of the band below it, so it is matched on its own.
    // Examples: 2412 gives (2412 - 2407) / 5 = 1, 5180 gives 36, 4920 gives 184.
    if (mhz == 2484)
        return 14;
    if (mhz < 2484)
        return (mhz - 2407) / 5;
    if (mhz < 4000)
        return (mhz - 2512) / 20 + 15;
    if (mhz < 5000)
        return (mhz - 4000) / 5;
    return (mhz - 5000) / 5;
}

char *mhz2ChannelName(char *buf, int *outLen, unsigned int mhz)
{
    if (buf == nullptr)
        return nullptr;
    // %-3d pads with spaces to three characters, so channel 6 yields "6  " and *outLen 3, while
    // 149 yields "149".
    std::snprintf(buf, ADDRCONV_CHAN_STR_LEN, "%-3d", static_cast<int>(mhz2Channel(mhz)));
    if (outLen != nullptr)
        *outLen = static_cast<int>(std::strlen(buf));
    return buf;
}

int getMaxValue(const unsigned char *arr, int count, int start, int *out)
{
    if (arr == nullptr || count <= 0 || start < 0 || out == nullptr) {
        std::printf("[Error]%s %d: Invalid input\n", __func__, __LINE__);
        return -1;
    }
    // Starts from arr[start] and compares the count - 1 following bytes; the result lies in
    // 0..255, so it never matches the -1 error return.
    unsigned char best = arr[start];
    for (int i = 1; i < count; ++i)
        if (arr[start + i] > best)
            best = arr[start + i];
    *out = best;
    return best;
}

int isBigEndian(void)
{
    return std::endian::native == std::endian::big ? 1 : 0;
}

} // extern "C"
