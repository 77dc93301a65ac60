// The printf conversions the log formatter knows, parsed the same way at
// compile time (catalogue checks) and at run time (formatting).
#pragma once

#include <cstddef>

namespace logfmt {

constexpr int kNone = -1;
constexpr int kStar = -2;
constexpr int kNumberMax = 213;  // widths and precisions beyond a text make no sense

enum class Len { none, hh, h, l, ll, j, z, t };

struct Spec {
    bool ok = false;        // a conversion the formatter formats
    const char *end = nullptr;  // first character after the conversion
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    int width = kNone;      // kNone, kStar or 0 .. kNumberMax
    int prec = kNone;       // kNone, kStar or 0 .. kNumberMax
    Len len = Len::none;
    char conv = 0;          // one of "diouxXcsp%"
};

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// p points just past a '%'.
constexpr Spec parse(const char *p) {
    Spec s;
    for (;; ++p) {
        if (*p == '-') s.minus = true;
        else if (*p == '+') s.plus = true;
        else if (*p == ' ') s.space = true;
        else if (*p == '#') s.hash = true;
        else if (*p == '0') s.zero = true;
        else break;
    }
    if (*p == '*') {
        s.width = kStar;
        ++p;
    } else if (isDigit(*p)) {
        int w = 0;
        while (isDigit(*p)) {
            if (w <= kNumberMax) w = w * 10 + (*p - '0');
            ++p;
        }
        s.width = w > kNumberMax ? kNumberMax : w;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            s.prec = kStar;
            ++p;
        } else {
            int v = 0;
            while (isDigit(*p)) {
                if (v <= kNumberMax) v = v * 10 + (*p - '0');
                ++p;
            }
            s.prec = v > kNumberMax ? kNumberMax : v;
        }
    }
    if (*p == 'h' && p[1] == 'h') { s.len = Len::hh; p += 2; }
    else if (*p == 'h') { s.len = Len::h; ++p; }
    else if (*p == 'l' && p[1] == 'l') { s.len = Len::ll; p += 2; }
    else if (*p == 'l') { s.len = Len::l; ++p; }
    else if (*p == 'q' || *p == 'L') { s.len = Len::ll; ++p; }
    else if (*p == 'j') { s.len = Len::j; ++p; }
    else if (*p == 'z') { s.len = Len::z; ++p; }
    else if (*p == 't') { s.len = Len::t; ++p; }
    const char c = *p;
    switch (c) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
    case 'c': case 's': case 'p': case '%':
        s.ok = true;
        s.conv = c;
        s.end = p + 1;
        break;
    default:
        s.end = p;  // unknown, %n, floating point, or the end of the text
        break;
    }
    return s;
}

// True when every conversion of fmt is one the formatter formats.
constexpr bool supported(const char *fmt) {
    for (const char *p = fmt; *p != '\0';) {
        if (*p++ != '%') continue;
        const Spec s = parse(p);
        if (!s.ok) return false;
        p = s.end;
    }
    return true;
}

// Number of conversions that take an argument (the '*' fields included).
constexpr int argumentsUsed(const char *fmt) {
    int n = 0;
    for (const char *p = fmt; *p != '\0';) {
        if (*p++ != '%') continue;
        const Spec s = parse(p);
        if (!s.ok) return n;
        if (s.conv != '%') n += 1 + (s.width == kStar) + (s.prec == kStar);
        p = s.end;
    }
    return n;
}

}  // namespace logfmt
