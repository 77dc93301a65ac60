// Generator of the GBK conversion tables (src/gbk_tables.cpp).
//
// The mappings come from the C library's GB18030 and GBK converters (iconv),
// so the tables follow the published character set tables rather than a
// hand-written copy. The generated source is kept in the tree, so that the
// library does not depend on the converters of the machine that builds it;
// this tool writes it again (target gbk_tables_regen) or checks that the
// build host's converters still give the same tables (test gbkconv_tables_current).
// Exits non-zero when a converter is missing or its answers are not what the
// tables need, and with --check when the file differs.
//
// Usage: gbk_tables_gen OUTPUT.cpp | gbk_tables_gen --check FILE.cpp
#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr unsigned kGbkFirst = 0x8140;
constexpr unsigned kGbkLast = 0xFE9F;
constexpr unsigned kGbkEntries = kGbkLast - kGbkFirst + 1; // 32096
constexpr unsigned kUniFirst = 0x4E00;
constexpr unsigned kUniLast = 0x9FA5;
constexpr unsigned kUniEntries = kUniLast - kUniFirst + 1; // 20902

// Units that are converted through the exception table, in search order.
std::vector<uint16_t> exceptionUnits()
{
    std::vector<uint16_t> u = {0x3001, 0x3002, 0x3003, 0x2014, 0xFF5E, 0x2016, 0x2026, 0x2018, 0x2019,
                               0x201C, 0x201D, 0x3014, 0x3015};
    for (uint16_t c = 0x3008; c <= 0x300F; ++c)
        u.push_back(c);
    u.insert(u.end(), {0x3010, 0x3011, 0x00D7, 0xFF01, 0xFF02, 0xFF03, 0xFFE5});
    for (uint16_t c = 0xFF05; c <= 0xFF0F; ++c)
        u.push_back(c);
    for (uint16_t c = 0xFF1A; c <= 0xFF1F; ++c)
        u.push_back(c);
    return u;
}

class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)), to_(to), from_(from) {}
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    std::string name() const { return std::string(from_) + " -> " + to_; }

    // Converts the whole input; nothing when the converter refuses it.
    std::optional<std::vector<unsigned char>> run(const unsigned char *in, size_t len)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char inBuf[8];
        std::memcpy(inBuf, in, len);
        char outBuf[16];
        char *ip = inBuf;
        char *op = outBuf;
        size_t inLeft = len;
        size_t outLeft = sizeof outBuf;
        if (iconv(cd_, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return std::nullopt;
        if (iconv(cd_, nullptr, nullptr, &op, &outLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        return std::vector<unsigned char>(reinterpret_cast<unsigned char *>(outBuf),
                                          reinterpret_cast<unsigned char *>(op));
    }

private:
    iconv_t cd_;
    const char *to_;
    const char *from_;
};

// Two-byte code -> one 16-bit unit, or 0.
uint16_t toUnit(Converter &c, unsigned code)
{
    const unsigned char in[2] = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    const auto out = c.run(in, 2);
    if (!out || out->size() != 2) // refused, or outside the 16-bit range (a surrogate pair)
        return 0;
    const uint16_t unit = static_cast<uint16_t>((*out)[0] | (*out)[1] << 8);
    return unit >= 0xD800 && unit <= 0xDFFF ? 0 : unit;
}

// Unit -> two-byte code, or nothing.
std::optional<uint16_t> toCode(Converter &c, uint16_t unit)
{
    const unsigned char in[2] = {static_cast<unsigned char>(unit), static_cast<unsigned char>(unit >> 8)};
    const auto out = c.run(in, 2);
    if (!out || out->size() != 2 || (*out)[0] < 0x81)
        return std::nullopt;
    return static_cast<uint16_t>((*out)[0] << 8 | (*out)[1]);
}

// Appends printf-style text; the pieces written here are short and fixed.
[[gnu::format(printf, 2, 3)]] void put(std::string &out, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
        std::fprintf(stderr, "gbk_tables_gen: formatting failed\n");
        std::exit(1);
    }
    out.append(buf, static_cast<size_t>(n));
}

void writeArray(std::string &out, const char *decl, const std::vector<uint16_t> &v)
{
    put(out, "%s = {", decl);
    for (size_t i = 0; i < v.size(); ++i)
        put(out, "%s0x%04X,", i % 12 == 0 ? "\n    " : " ", v[i]);
    put(out, "\n};\n\n");
}

// Line number (1-based) of the first difference, 0 when equal.
size_t firstDifference(const std::string &a, const std::string &b)
{
    size_t line = 1;
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            return line;
        line += a[i] == '\n';
    }
    return 0;
}

int fail(const char *what)
{
    std::fprintf(stderr, "gbk_tables_gen: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check)
        return fail("usage: gbk_tables_gen OUTPUT.cpp | gbk_tables_gen --check FILE.cpp");
    const char *path = argv[argc - 1];

    Converter gb18030ToUnit("UTF-16LE", "GB18030");
    Converter unitToGbk("GBK", "UTF-16LE");
    Converter unitToGb18030("GB18030", "UTF-16LE");
    if (!gb18030ToUnit.ok() || !unitToGbk.ok() || !unitToGb18030.ok())
        return fail("the C library has no GB18030/GBK converter (iconv)");

    // GBK code -> unit: the two-byte part of GB 18030.
    std::vector<uint16_t> gbkToUnit(kGbkEntries);
    unsigned mapped = 0;
    for (unsigned i = 0; i < kGbkEntries; ++i) {
        gbkToUnit[i] = toUnit(gb18030ToUnit, kGbkFirst + i);
        mapped += gbkToUnit[i] != 0;
    }

    // CJK ideograph -> GBK code; every one of them is a GBK character.
    std::vector<uint16_t> unitToCode(kUniEntries);
    for (unsigned i = 0; i < kUniEntries; ++i) {
        const uint16_t unit = static_cast<uint16_t>(kUniFirst + i);
        const auto gbk = toCode(unitToGbk, unit);
        const auto gb = toCode(unitToGb18030, unit);
        if (!gbk || !gb || *gbk != *gb)
            return fail("converters disagree on a CJK ideograph or do not map it to two bytes");
        if (*gbk < kGbkFirst || *gbk > kGbkLast || gbkToUnit[*gbk - kGbkFirst] != unit)
            return fail("GBK -> Unicode and Unicode -> GBK tables do not round-trip");
        unitToCode[i] = *gbk;
    }

    // Exception pairs from the GBK table.
    std::vector<uint16_t> exceptions;
    for (const uint16_t unit : exceptionUnits()) {
        const auto gbk = toCode(unitToGbk, unit);
        if (!gbk)
            return fail("an exception unit has no GBK code");
        exceptions.push_back(unit);
        exceptions.push_back(*gbk);
    }
    if (exceptions.size() != 2 * 45)
        return fail("exception table must hold 45 pairs");

    // A few well-known points, to catch a converter that is not what it claims.
    if (unitToCode[0] != 0xD2BB || gbkToUnit[0xB0A1 - kGbkFirst] != 0x554A || gbkToUnit[0] != 0x4E02 ||
        gbkToUnit[0xA1A2 - kGbkFirst] != 0x3001 || mapped < 21000)
        return fail("converter output does not match the GBK table");

    std::string out;
    put(out,
        "// Generated by gbk_tables_gen from the C library's GB18030 and GBK converters.\n"
        "// Do not edit.\n"
        "#include \"gbkconv.h\"\n#include \"gbk_tables.h\"\n\n"
        "extern \"C\" {\n\n"
        "const unsigned short g_gbk_first_code = 0x%04X;\n"
        "const unsigned short g_gbk_last_code = 0x%04X;\n"
        "const unsigned short g_gbk_to_unicode_buf_size = 0x%04X;\n"
        "const unsigned short g_unicode_first_code = 0x%04X;\n"
        "const unsigned short g_unicode_last_code = 0x%04X;\n"
        "const unsigned short g_unicode_to_gbk_buf_size = 0x%04X;\n\n",
        kGbkFirst, kGbkLast, kGbkEntries - 1, kUniFirst, kUniLast, kUniEntries);
    writeArray(out, "const unsigned short g_gbk_to_unicode_buf[32096]", gbkToUnit);
    writeArray(out, "const unsigned short g_unicode_to_gbk_buf[20902]", unitToCode);
    put(out, "} // extern \"C\"\n\nnamespace gbkconv {\n\nconst CodePair kExceptions[kExceptionCount] = {");
    for (size_t i = 0; i < exceptions.size(); i += 2)
        put(out, "%s{0x%04X, 0x%04X},", i % 12 == 0 ? "\n    " : " ", exceptions[i], exceptions[i + 1]);
    put(out, "\n};\n\n} // namespace gbkconv\n");

    if (check) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return fail("cannot read the file to check");
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const size_t line = firstDifference(kept, out); line != 0) {
            std::fprintf(stderr, "gbk_tables_gen: %s differs from the tables of this C library from line %zu on\n",
                         path, line);
            return 1;
        }
        return 0;
    }

    const std::string tmp = std::string(path) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return fail("cannot write the output file");
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path) != 0)
        return fail("cannot write the output file");
    return 0;
}
