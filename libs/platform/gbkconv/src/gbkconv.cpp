// Conversions between UTF-8, 16-bit Unicode units and GBK.
#include "gbkconv.h"

#include "gbk_tables.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

namespace {

using gbkconv::kExceptions;

constexpr size_t kGbkEntries = std::size(g_gbk_to_unicode_buf);
constexpr size_t kUnicodeEntries = std::size(g_unicode_to_gbk_buf);
constexpr uint16_t kGbkFirst = 0x8140;
constexpr uint16_t kUnicodeFirst = 0x4E00;

// Limits of the SSID conversions.
constexpr int kSsidUtf8Units = 64;
constexpr int kSsidGbkUnits = 32;
constexpr size_t kSsidGbkBytes = 32;
constexpr int kSsidUtf8OutUnits = 96;

constexpr uint16_t swap16(uint16_t u)
{
    return static_cast<uint16_t>(u >> 8 | u << 8);
}

uint16_t gbkToUnit(uint16_t code)
{
    // The whole dense table is used, through its last code 0xFE9F.
    if (code >= kGbkFirst && size_t(code - kGbkFirst) < kGbkEntries)
        return g_gbk_to_unicode_buf[code - kGbkFirst];
    for (const auto &p : kExceptions)
        if (p.gbk == code)
            return p.unit;
    return code;
}

uint16_t unitToGbk(uint16_t unit)
{
    if (unit >= kUnicodeFirst && size_t(unit - kUnicodeFirst) < kUnicodeEntries)
        return g_unicode_to_gbk_buf[unit - kUnicodeFirst];
    for (const auto &p : kExceptions)
        if (p.unit == unit)
            return p.gbk;
    return unit;
}

// Decodes NUL-terminated `text` into 16-bit units.  `next` reads the
// character at its argument into `unit` and returns how many bytes it took,
// or 0 where the text ends early.  Returns the number of units, or -1 once
// more than `count` were stored.
template <typename Next>
int decodeUnits(const char *text, unsigned short *out, int count, Next next)
{
    if (text == nullptr || out == nullptr || count < 0)
        return -1;
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    int n = 0;
    size_t i = 0;
    while (in[i] != 0) {
        uint16_t unit;
        const size_t len = next(in + i, unit);
        if (len == 0)
            break;
        i += len;
        out[n++] = unit;
        if (n > count)
            return -1;
    }
    return n;
}

// Encodes the 0-terminated units (byte-swapped first when `byteOrder` is 1)
// into `out`: ASCII as one byte, any other unit through `put`, which stores
// its bytes at its argument and returns how many.  Returns the number of
// units, or -1 once more than `count` were written.
template <typename Put>
int encodeUnits(const unsigned short *units, char *out, int count, int byteOrder, Put put)
{
    if (units == nullptr || out == nullptr || count < 0)
        return -1;
    int n = 0;
    size_t o = 0;
    for (size_t i = 0;; ++i) {
        uint16_t u = units[i];
        if (byteOrder == 1)
            u = swap16(u);
        if (u == 0)
            break;
        if (u < 0x80)
            out[o++] = static_cast<char>(u);
        else
            o += put(u, out + o);
        if (++n > count)
            return -1;
    }
    return n;
}

void printInvalid(const char *func, int line, const void *gbk, const void *utf8, int max)
{
    std::printf("%s:%d: invalid parameters: gbk = %p, utf8 = %p, max = %d\r\n", func, line, gbk, utf8, max);
}

} // namespace

extern "C" {

int wservice_codeConv_gbk_to_unicode(const char *gbk, unsigned short *out, int count, int byteOrder)
{
    return decodeUnits(gbk, out, count, [byteOrder](const unsigned char *in, uint16_t &unit) -> size_t {
        if (in[0] < 0x81) {
            unit = in[0];
            return 1;
        }
        if (in[1] == 0) // a lead byte at the end of the text
            return 0;
        const uint16_t code = byteOrder ? static_cast<uint16_t>(in[1] << 8 | in[0])
                                        : static_cast<uint16_t>(in[0] << 8 | in[1]);
        unit = gbkToUnit(code);
        return 2;
    });
}

int wservice_codeConv_unicode_to_gbk(const unsigned short *units, char *out, int count, int byteOrder)
{
    return encodeUnits(units, out, count, byteOrder, [](uint16_t u, char *o) -> size_t {
        const uint16_t code = unitToGbk(u);
        o[0] = static_cast<char>(code >> 8);
        o[1] = static_cast<char>(code & 0xFF);
        return 2;
    });
}

int wservice_codeConv_utf8_to_unicode(const char *utf8, unsigned short *out, int count, int /*unused*/)
{
    return decodeUnits(utf8, out, count, [](const unsigned char *b, uint16_t &unit) -> size_t {
        const unsigned char lead = b[0];
        size_t len;
        if (lead < 0x80)
            len = 1;
        else if ((lead & 0xE0) == 0xC0)
            len = 2;
        else if ((lead & 0xF0) == 0xE0)
            len = 3;
        else if ((lead & 0xF8) == 0xF0)
            len = 4;
        else
            len = 5;
        // Never read past the terminator: a cut group ends the text.
        for (size_t k = 1; k < len; ++k)
            if (b[k] == 0)
                return 0;
        switch (len) {
        case 1:
            unit = lead;
            break;
        case 2:
            unit = static_cast<uint16_t>((lead & 0x1F) << 6 | (b[1] & 0x3F));
            break;
        case 3:
            unit = static_cast<uint16_t>((lead & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F));
            break;
        case 4: // low 16 bits of the code point
            unit = static_cast<uint16_t>((b[1] & 0x0F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F));
            break;
        default:
            unit = static_cast<uint16_t>(b[4] & 0x3F);
            break;
        }
        return len;
    });
}

int wservice_codeConv_unicode_to_utf8(const unsigned short *units, char *out, int count, int byteOrder)
{
    return encodeUnits(units, out, count, byteOrder, [](uint16_t u, char *o) -> size_t {
        if (u < 0x800) {
            o[0] = static_cast<char>(0xC0 | u >> 6);
            o[1] = static_cast<char>(0x80 | (u & 0x3F));
            return 2;
        }
        o[0] = static_cast<char>(0xE0 | u >> 12);
        o[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        o[2] = static_cast<char>(0x80 | (u & 0x3F));
        return 3;
    });
}

int utf2gbk(char *gbk, int size, const char *utf8)
{
    if (gbk == nullptr || utf8 == nullptr || size <= 0) {
        printInvalid(__func__, __LINE__, gbk, utf8, size);
        return -1;
    }
    // Room for the one character past each limit, plus terminators.
    unsigned short units[kSsidUtf8Units + 2] = {};
    char work[2 * (kSsidGbkUnits + 1) + 1] = {};
    if (wservice_codeConv_utf8_to_unicode(utf8, units, kSsidUtf8Units, 0) < 0 ||
        wservice_codeConv_unicode_to_gbk(units, work, kSsidGbkUnits, 0) < 0) {
        std::printf("%s:%d: the ssid string is too long\r\n", __func__, __LINE__);
        return -1;
    }
    const size_t len = std::strlen(work);
    if (len > kSsidGbkBytes || len >= size_t(size)) {
        std::printf("%s:%d: the ssid string is too long\r\n", __func__, __LINE__);
        return -1;
    }
    std::memcpy(gbk, work, len + 1);
    return 0;
}

int gbk2utf(char *utf8, int size, const char *gbk)
{
    if (gbk == nullptr || utf8 == nullptr || size <= 0) {
        printInvalid(__func__, __LINE__, gbk, utf8, size);
        return -1;
    }
    unsigned short units[kSsidGbkUnits + 2] = {};
    char work[3 * (kSsidUtf8OutUnits + 1) + 1] = {};
    if (wservice_codeConv_gbk_to_unicode(gbk, units, kSsidGbkUnits, 0) < 0 ||
        wservice_codeConv_unicode_to_utf8(units, work, kSsidUtf8OutUnits, 0) < 0) {
        std::printf("%s:%d: the ssid string is too long\r\n", __func__, __LINE__);
        return -1;
    }
    const size_t len = std::strlen(work);
    if (len >= size_t(size)) {
        std::printf("%s:%d: the ssid string is too long, strlen(utfEssid) = %d, max = %d\r\n", __func__,
                    __LINE__, int(len), size);
        return -1;
    }
    std::memcpy(utf8, work, len + 1);
    return 0;
}

} // extern "C"
