// Region files: white-space separated tokens; a token holding ":" starts the
// section of the region code after the first ":", every other token is one
// channel "channel,frequency,flags(hex),flags2(hex),v5,maxPower,v7".
#include <cstdint>
#include <cstring>
#include <string_view>

#include "region.h"

namespace {

// Matches the C-locale whitespace set without calling isspace, so negative char values need no
// cast.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One number of a channel token; the whole field must be used.
bool parseField(std::string_view f, bool hex, int32_t *out) {
    // Accepts an optional sign and, for hex fields, an optional 0x after it; the digits must fill
    // the rest. Example: "-0x10" as hex gives v=16 and bits 0xFFFFFFF0, which is -16. Decimal
    // accepts -2147483648..2147483647, while hex accepts up to 0xFFFFFFFF.
    if (f.empty()) return false;
    bool neg = false;
    size_t i = 0;
    if (f[0] == '-' || f[0] == '+') {
        neg = f[0] == '-';
        i = 1;
    }
    if (hex && f.size() >= i + 2 && f[i] == '0' && (f[i + 1] == 'x' || f[i + 1] == 'X')) i += 2;
    if (i >= f.size()) return false;
    uint64_t v = 0;
    for (; i < f.size(); ++i) {
        const char c = f[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * (hex ? 16u : 10u) + static_cast<uint64_t>(d);
        // Checked after every digit, so v never grows past 32 bits plus one digit, and 64 bits
        // cannot overflow.
        if (v > 0xFFFFFFFFull) return false;
    }
    if (!hex && v > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    // Hex fields are 32-bit patterns; decimal ones signed numbers.
    const uint32_t bits = neg ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
    int32_t r;
    // memcpy turns the unsigned bit pattern into int32_t without an out-of-range conversion;
    // "0x80000000" becomes INT32_MIN.
    std::memcpy(&r, &bits, sizeof r);
    *out = r;
    return true;
}

// Exactly seven fields with six commas; a seventh comma, a missing field or an empty field rejects
// the token. Example: "36,5180,0x1f,0,0,23,0".
bool parseChannel(std::string_view tok, RegionChannel *ch) {
    static constexpr bool kHex[7] = {false, false, true, true, false, false, false};
    int32_t v[7];
    size_t start = 0;
    for (int i = 0; i < 7; ++i) {
        size_t end = tok.find(',', start);
        if (i == 6) {
            if (end != std::string_view::npos) return false;
            end = tok.size();
        } else if (end == std::string_view::npos) {
            return false;
        }
        if (!parseField(tok.substr(start, end - start), kHex[i], &v[i])) return false;
        start = end + 1;
    }
    *ch = RegionChannel{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    return true;
}

// Region code of a header token; -1 when the text after ":" is no number.
long headerCode(std::string_view tok) {
    // Called only on tokens that contain ':', so colon is never npos. Digits stop at the first
    // non-digit, so "CN:156x" gives 156. Values above 0xFFFFF give -1.
    const size_t colon = tok.find(':');
    size_t i = colon + 1;
    long v = 0;
    bool any = false;
    while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') {
        v = v * 10 + (tok[i] - '0');
        if (v > 0xFFFFF) return -1;
        any = true;
        ++i;
    }
    return any ? v : -1;
}

}  // namespace

extern "C" int regionParseText(const char *text, size_t len, uint16_t regionCode, RegionInfo *record) {
    // Zeroed first, so null text or a region with no section still returns 0 with regionCode set
    // and channelNum 0. This function always returns 0.
    std::memset(record, 0, sizeof *record);
    record->regionCode = regionCode;
    if (text == nullptr) return 0;
    const std::string_view all(text, len);
    size_t pos = 0;
    bool inSection = false;
    uint16_t count = 0;
    while (pos < all.size()) {
        while (pos < all.size() && isSpace(all[pos])) ++pos;
        size_t end = pos;
        while (end < all.size() && !isSpace(all[end])) ++end;
        if (end == pos) break;
        const std::string_view tok = all.substr(pos, end - pos);
        pos = end;
        const bool header = tok.find(':') != std::string_view::npos;
        if (!inSection) {
            // -1 from headerCode can never equal the unsigned 16-bit code, so a malformed header
            // never opens a section.
            if (header && headerCode(tok) == regionCode) inSection = true;
            continue;
        }
        if (header) {
            // After at least one channel has been read, the next header ends the section.
            if (count > 0) break;
            continue;  // a header right after the wanted one
        }
        RegionChannel ch;
        // Malformed tokens, and tokens past REGION_CHANNEL_MAX, are dropped without ending the
        // section.
        if (count < REGION_CHANNEL_MAX && parseChannel(tok, &ch)) record->channels[count++] = ch;
    }
    record->channelNum = count;
    return 0;
}
