// The message formatter: printf conversions applied to typed arguments.
// Every argument is read as what it is, so a text with more conversions
// than arguments ends at the first conversion that has none, and a text
// argument is never read past its bound or the output room.
#include "logfmt.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "log_internal.h"

namespace {

using logfmt::Len;
using logfmt::Spec;

struct Out {
    char *buf;
    size_t cap;  // >= 1
    size_t pos = 0;

    size_t room() const { return cap - 1 - pos; }
    void put(char c) {
        if (room() > 0) buf[pos++] = c;
    }
    bool ended = false;  // a NUL character was written: the text ends there

    // Appends the result of snprintf(fmt, v) cut to the room left.
    template <typename... V>
    void print(const char *fmt, V... v) {
        const int n = std::snprintf(buf + pos, cap - pos, fmt, v...);
        if (n > 0) {
            const size_t wrote = static_cast<size_t>(n) < room() ? static_cast<size_t>(n) : room();
            const size_t len = strnlen(buf + pos, wrote);
            ended = len < wrote;  // %c of the character 0
            pos += len;
        }
        buf[pos] = '\0';
    }
};

// Appends the decimal digits of v (>= 0).
size_t putNumber(char *out, size_t at, int v) {
    char digits[12];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < sizeof digits);
    while (n > 0) out[at++] = digits[--n];
    return at;
}

// "%" flags width precision suffix; spec holds at least 32 bytes.
// width: kNone or 0 .. kNumberMax; prec: kNone or 0 .. kNumberMax.
void buildSpec(char (&spec)[32], const Spec &s, bool left, int width, int prec, bool numeric, const char *suffix) {
    size_t n = 0;
    spec[n++] = '%';
    if (s.minus || left) spec[n++] = '-';
    if (numeric) {
        if (s.plus) spec[n++] = '+';
        if (s.space) spec[n++] = ' ';
        if (s.hash) spec[n++] = '#';
        if (s.zero) spec[n++] = '0';
    }
    if (width >= 0) n = putNumber(spec, n, width);
    if (prec >= 0) {
        spec[n++] = '.';
        n = putNumber(spec, n, prec);
    }
    for (const char *c = suffix; *c != '\0' && n < sizeof spec - 1; ++c) spec[n++] = *c;
    spec[n] = '\0';
}

long long asSigned(long long v, Len len) {
    switch (len) {
    case Len::hh: return static_cast<signed char>(v);
    case Len::h: return static_cast<short>(v);
    case Len::none: return static_cast<int>(v);
    case Len::l: return static_cast<long>(v);
    case Len::z: return static_cast<ssize_t>(v);
    case Len::t: return static_cast<ptrdiff_t>(v);
    case Len::ll:
    case Len::j: return v;
    }
    return v;
}

unsigned long long asUnsigned(long long v, Len len) {
    const auto u = static_cast<unsigned long long>(v);
    switch (len) {
    case Len::hh: return static_cast<unsigned char>(u);
    case Len::h: return static_cast<unsigned short>(u);
    case Len::none: return static_cast<unsigned int>(u);
    case Len::l: return static_cast<unsigned long>(u);
    case Len::z:
    case Len::t: return static_cast<size_t>(u);
    case Len::ll:
    case Len::j: return u;
    }
    return u;
}

// The value of a '*' field; widths from arguments are clamped like written ones.
int starValue(const SYSLOG_ARG &a) {
    if (a.kind == SYSLOG_ARG_STR) return 0;
    long long v = a.num;
    if (v > logfmt::kNumberMax) v = logfmt::kNumberMax;
    if (v < -logfmt::kNumberMax) v = -logfmt::kNumberMax;
    return static_cast<int>(v);
}

void putText(Out &out, const Spec &s, bool left, int width, int prec, const SYSLOG_ARG &a) {
    const char *str = a.str != nullptr ? a.str : "(null)";
    const size_t bound = a.str != nullptr ? a.strMax : 6;
    // Never look further than the output could take.
    size_t len = strnlen(str, bound < out.room() ? bound : out.room());
    if (prec >= 0 && static_cast<size_t>(prec) < len) len = static_cast<size_t>(prec);
    char spec[32];
    buildSpec(spec, s, left, width, static_cast<int>(len), false, "s");
    out.print(spec, len > 0 ? str : "");  // with nothing to take, not even a look at the text
}

void putNumberAsText(Out &out, const Spec &s, bool left, int width, const SYSLOG_ARG &a) {
    char spec[32];
    if (a.kind == SYSLOG_ARG_INT) {
        buildSpec(spec, s, left, width, logfmt::kNone, false, "lld");
        out.print(spec, a.num);
    } else if (a.kind == SYSLOG_ARG_PTR) {
        buildSpec(spec, s, left, width, logfmt::kNone, false, "p");
        out.print(spec, reinterpret_cast<void *>(static_cast<uintptr_t>(a.num)));
    } else {
        buildSpec(spec, s, left, width, logfmt::kNone, false, "llu");
        out.print(spec, static_cast<unsigned long long>(a.num));
    }
}

void putConversion(Out &out, const Spec &s, bool left, int width, int prec, const SYSLOG_ARG &a) {
    char spec[32];
    if (a.kind == SYSLOG_ARG_STR) {
        // A text given where a number is expected is written as text.
        putText(out, s, left, width, s.conv == 's' ? prec : logfmt::kNone, a);
        return;
    }
    switch (s.conv) {
    case 'd':
    case 'i':
        buildSpec(spec, s, left, width, prec, true, "lld");
        out.print(spec, asSigned(a.num, s.len));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        const char suffix[4] = {'l', 'l', s.conv, '\0'};
        buildSpec(spec, s, left, width, prec, true, suffix);
        out.print(spec, asUnsigned(a.num, s.len));
        break;
    }
    case 'c':
        buildSpec(spec, s, left, width, logfmt::kNone, false, "c");
        out.print(spec, static_cast<int>(static_cast<unsigned char>(a.num)));
        break;
    case 'p':
        buildSpec(spec, s, left, width, logfmt::kNone, false, "p");
        out.print(spec, reinterpret_cast<void *>(static_cast<uintptr_t>(a.num)));
        break;
    case 's':
    default:
        putNumberAsText(out, s, left, width, a);
        break;
    }
}

}  // namespace

size_t logFormatArgs(char *buf, size_t cap, const char *fmt, const SYSLOG_ARG *args, int count) {
    if (buf == nullptr || cap == 0) return 0;
    buf[0] = '\0';
    if (fmt == nullptr) return 0;
    if (args == nullptr || count < 0) count = 0;
    if (count > SYSLOG_ARGS_MAX) count = SYSLOG_ARGS_MAX;
    Out out{buf, cap};
    int next = 0;
    for (const char *p = fmt; *p != '\0' && out.room() > 0;) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        const Spec s = logfmt::parse(p + 1);
        if (!s.ok) break;  // unknown conversion: the text ends here
        if (s.conv == '%') {
            out.put('%');
            p = s.end;
            continue;
        }
        int width = s.width;
        int prec = s.prec;
        bool left = false;
        if (width == logfmt::kStar) {
            if (next >= count) break;
            const int w = starValue(args[next++]);
            left = w < 0;  // a negative width means left-aligned
            width = w < 0 ? -w : w;
        }
        if (prec == logfmt::kStar) {
            if (next >= count) break;
            const int v = starValue(args[next++]);
            prec = v < 0 ? logfmt::kNone : v;
        }
        if (next >= count) break;  // more conversions than arguments: cut here
        putConversion(out, s, left, width, prec, args[next++]);
        if (out.ended) break;
        p = s.end;
    }
    buf[out.pos] = '\0';
    return out.pos;
}
