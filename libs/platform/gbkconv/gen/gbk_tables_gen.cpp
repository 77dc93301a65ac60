// Build-time generator of the GBK conversion tables.
//
// The mappings come from the C library's GB18030 and GBK converters (iconv),
// so the tables follow the published character set tables rather than a
// hand-written copy. Writes one C++ source file with the tables as constant
// data; exits non-zero (failing the build) when a converter is missing or its
// answers are not what the tables need.
//
// Usage: gbk_tables_gen OUTPUT.cpp
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

void writeArray(FILE *f, const char *decl, const std::vector<uint16_t> &v)
{
    std::fprintf(f, "%s = {", decl);
    for (size_t i = 0; i < v.size(); ++i)
        std::fprintf(f, "%s0x%04X,", i % 12 == 0 ? "\n    " : " ", v[i]);
    std::fprintf(f, "\n};\n\n");
}

int fail(const char *what)
{
    std::fprintf(stderr, "gbk_tables_gen: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return fail("usage: gbk_tables_gen OUTPUT.cpp");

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

    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return fail("cannot write the output file");
    std::fprintf(f,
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
    writeArray(f, "const unsigned short g_gbk_to_unicode_buf[32096]", gbkToUnit);
    writeArray(f, "const unsigned short g_unicode_to_gbk_buf[20902]", unitToCode);
    std::fprintf(f, "} // extern \"C\"\n\nnamespace gbkconv {\n\nconst CodePair kExceptions[kExceptionCount] = {");
    for (size_t i = 0; i < exceptions.size(); i += 2)
        std::fprintf(f, "%s{0x%04X, 0x%04X},", i % 12 == 0 ? "\n    " : " ", exceptions[i], exceptions[i + 1]);
    std::fprintf(f, "\n};\n\n} // namespace gbkconv\n");
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0)
        return fail("cannot write the output file");
    return 0;
}
