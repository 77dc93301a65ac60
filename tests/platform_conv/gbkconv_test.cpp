// GBK / UTF-8 / 16-bit Unicode conversions of libgbkconv.
#include "gbkconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Units = std::vector<unsigned short>;

// Returns an empty string for n ≤ 0.
std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// out holds the converted text up to its first NUL and is filled only when rc is 0. printed is
// whatever the call wrote to stdout.
struct ConvResult {
    int rc;
    std::string out;
    std::string printed;
};

ConvResult runUtf2Gbk(const std::string &utf8, int size)
{
    // At least one byte is allocated so data() is usable when size is 0 or negative, while the
    // converter still gets the size as given. '~' marks bytes it did not write.
    std::vector<char> out(size_t(size > 0 ? size : 1), '\x7e');
    testing::internal::CaptureStdout();
    const int rc = utf2gbk(out.data(), size, utf8.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    return {rc, rc == 0 ? std::string(out.data()) : std::string(), printed};
}

ConvResult runGbk2Utf(const std::string &gbk, int size)
{
    // Built the same way as runUtf2Gbk's buffer, for the reverse direction.
    std::vector<char> out(size_t(size > 0 ? size : 1), '\x7e');
    testing::internal::CaptureStdout();
    const int rc = gbk2utf(out.data(), size, gbk.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    return {rc, rc == 0 ? std::string(out.data()) : std::string(), printed};
}

// size is the output buffer size. "16 ideographs fit in 33" needs 32 GBK bytes plus a NUL. The 33-
// and 65-byte ASCII cases fail even with larger buffers, so output is capped at 32 bytes whatever
// the size.
TEST(GbkConv, SsidConversions)
{
    const std::string yi = "\xe4\xb8\x80"; // U+4E00
    struct Case {
        const char *name;
        std::string utf8;
        int size;
        int rc;
        std::string gbk;      // expected output on success
        const char *message;  // expected printed text on failure
    } cases[] = {
        {"U+4E00", yi, 33, 0, "\xd2\xbb", nullptr},
        {"ascii unchanged", "Office-WiFi_5G !~", 33, 0, "Office-WiFi_5G !~", nullptr},
        {"empty", "", 1, 0, "", nullptr},
        {"16 ideographs fit in 33", repeat(yi, 16), 33, 0, repeat("\xd2\xbb", 16), nullptr},
        {"17 ideographs", repeat(yi, 17), 64, -1, "", "utf2gbk:"},
        {"32 bytes into 32", repeat(yi, 16), 32, -1, "", "the ssid string is too long"},
        {"32 ascii into 33", std::string(32, 'a'), 33, 0, std::string(32, 'a'), nullptr},
        {"33 ascii", std::string(33, 'a'), 64, -1, "", "the ssid string is too long"},
        {"65 ascii", std::string(65, 'a'), 200, -1, "", "the ssid string is too long"},
        {"ideographic full stop", "\xe3\x80\x82", 33, 0, "\xa1\xa3", nullptr},
        {"fullwidth >", "\xef\xbc\x9e", 33, 0, "\xa3\xbe", nullptr},
        {"ideographic comma", "\xe3\x80\x81", 33, 0, "\xa1\xa2", nullptr},
        {"ditto mark", "\xe3\x80\x83", 33, 0, "\xa1\xa8", nullptr},
        {"multiplication sign", "\xc3\x97", 33, 0, "\xa1\xc1", nullptr},
        {"fullwidth yen", "\xef\xbf\xa5", 33, 0, "\xa3\xa4", nullptr},
        {"mixed", "AP-\xe5\x8a\x9e\xe5\x85\xac\xe5\xae\xa4", 33, 0, "AP-\xb0\xec\xb9\xab\xca\xd2", nullptr},
        // An unmapped character below U+0100 is written as 00 XX: the text ends there.
        {"e acute", "caf\xc3\xa9!", 33, 0, "caf", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runUtf2Gbk(c.utf8, c.size);
        EXPECT_EQ(r.rc, c.rc);
        // On success nothing is printed. On failure the message must name the cause and end with
        // "\r\n".
        if (c.rc == 0) {
            EXPECT_EQ(r.out, c.gbk);
            EXPECT_EQ(r.printed, "");
        } else {
            EXPECT_NE(r.printed.find(c.message), std::string::npos) << r.printed;
            EXPECT_NE(r.printed.find("\r\n"), std::string::npos);
        }
    }
}

TEST(GbkConv, GbkToUtf8)
{
    // Worked sizes: one ideograph gives 3 UTF-8 bytes and needs size 4, and 32 ideographs give 96
    // bytes and need 97. Input is limited to 32 characters, so 33 ASCII bytes fail even into 200
    // bytes. A lead byte with nothing after it is dropped.
    struct Case {
        const char *name;
        std::string gbk;
        int size;
        int rc;
        std::string utf8;
        const char *message;
    } cases[] = {
        {"D2BB", "\xd2\xbb", 4, 0, "\xe4\xb8\x80", nullptr},
        {"D2BB size 3", "\xd2\xbb", 3, -1, "", "strlen(utfEssid) = 3, max = 3"},
        {"ascii", "hello", 6, 0, "hello", nullptr},
        {"first code 8140", "\x81\x40", 8, 0, "\xe4\xb8\x82", nullptr},       // U+4E02
        {"last code FE9F", "\xfe\x9f", 8, 0, "\xe4\xb6\xae", nullptr},        // U+4DAE
        {"euro A2E3", "\xa2\xe3", 8, 0, "\xe2\x82\xac", nullptr},             // U+20AC
        {"user area AAA1", "\xaa\xa1", 8, 0, "\xee\x80\x80", nullptr},        // U+E000
        {"ideographic space", "\xa1\xa1", 8, 0, "\xe3\x80\x80", nullptr},     // U+3000
        {"beyond the table FEA1", "\xfe\xa1", 8, 0, "\xef\xba\xa1", nullptr}, // the code itself
        {"lead byte at the end", "ab\xd2", 8, 0, "ab", nullptr},
        {"0x80 is a single byte", "\x80", 8, 0, "\xc2\x80", nullptr},
        {"32 characters", std::string(32, 'x'), 33, 0, std::string(32, 'x'), nullptr},
        {"33 characters", std::string(33, 'x'), 200, -1, "", "the ssid string is too long"},
        {"32 ideographs", repeat("\xd2\xbb", 32), 97, 0, repeat("\xe4\xb8\x80", 32), nullptr},
        {"32 ideographs into 96", repeat("\xd2\xbb", 32), 96, -1, "", "strlen(utfEssid) = 96, max = 96"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = runGbk2Utf(c.gbk, c.size);
        EXPECT_EQ(r.rc, c.rc);
        if (c.rc == 0)
            EXPECT_EQ(r.out, c.utf8);
        else
            EXPECT_NE(r.printed.find(c.message), std::string::npos) << r.printed;
    }
}

TEST(GbkConv, InvalidParameters)
{
    char out[8] = {};
    testing::internal::CaptureStdout();
    // Each of these seven calls must fail with -1, and their messages go to stdout.
    EXPECT_EQ(utf2gbk(nullptr, 8, "a"), -1);
    EXPECT_EQ(utf2gbk(out, 0, "a"), -1);
    EXPECT_EQ(utf2gbk(out, -1, "a"), -1);
    EXPECT_EQ(utf2gbk(out, 8, nullptr), -1);
    EXPECT_EQ(gbk2utf(nullptr, 8, "a"), -1);
    EXPECT_EQ(gbk2utf(out, 0, "a"), -1);
    EXPECT_EQ(gbk2utf(out, 8, nullptr), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("utf2gbk:"), std::string::npos);
    EXPECT_NE(printed.find("gbk2utf:"), std::string::npos);
    EXPECT_NE(printed.find("invalid parameters: gbk = "), std::string::npos);
    EXPECT_NE(printed.find(", max = 0\r\n"), std::string::npos);

    // A null input or output makes each unit converter return -1.
    unsigned short u[4] = {};
    EXPECT_EQ(wservice_codeConv_gbk_to_unicode(nullptr, u, 3, 0), -1);
    EXPECT_EQ(wservice_codeConv_gbk_to_unicode("a", nullptr, 3, 0), -1);
    EXPECT_EQ(wservice_codeConv_utf8_to_unicode(nullptr, u, 3, 0), -1);
    EXPECT_EQ(wservice_codeConv_unicode_to_gbk(nullptr, out, 3, 0), -1);
    EXPECT_EQ(wservice_codeConv_unicode_to_utf8(u, nullptr, 3, 0), -1);
    // A negative count writes nothing.
    EXPECT_EQ(wservice_codeConv_utf8_to_unicode("abc", u, -1, 0), -1);
    // Still zero: the failed call wrote nothing.
    EXPECT_EQ(u[0], 0);
}

TEST(GbkConv, UnitConverters)
{
    {   // flag 1 reads the pair BB D2 as the code 0xD2BB
        unsigned short u[4] = {};
        EXPECT_EQ(wservice_codeConv_gbk_to_unicode("\xbb\xd2", u, 3, 1), 1);
        EXPECT_EQ(u[0], 0x4E00);
        EXPECT_EQ(wservice_codeConv_gbk_to_unicode("\xd2\xbb", u, 3, 0), 1);
        EXPECT_EQ(u[0], 0x4E00);
    }
    {   // an unmapped unit is written as its own value, high byte first
        const unsigned short in[] = {0x00E9, 0};
        char out[8] = {'x', 'x', 'x', 'x'};
        // Returns one character, and bytes 2 and 3 keep their 'x', so nothing follows the two-byte
        // pair.
        EXPECT_EQ(wservice_codeConv_unicode_to_gbk(in, out, 3, 0), 1);
        EXPECT_EQ(std::memcmp(out, "\x00\xe9xx", 4), 0);
    }
    {   // byte-order flag 1 swaps each unit first
        const unsigned short in[] = {0x004E, 0x4100, 0};
        char out[8] = {};
        // Swapping 0x004E gives 0x4E00 (GBK D2 BB) and swapping 0x4100 gives 0x0041 ('A'), so two
        // characters are counted.
        EXPECT_EQ(wservice_codeConv_unicode_to_gbk(in, out, 3, 1), 2);
        EXPECT_EQ(std::string(out), "\xd2\xbb" "A");
        char utf[8] = {};
        EXPECT_EQ(wservice_codeConv_unicode_to_utf8(in, utf, 3, 1), 2);
        EXPECT_EQ(std::string(utf), "\xe4\xb8\x80" "A");
    }
    {   // a count past the limit: character count + 1 is written, then -1
        unsigned short u[4] = {};
        // With limit 2, "abc" still gets all three units written, with the terminator at u[3].
        // With limit 0 one unit is written and then terminated, so the buffer must hold limit + 2
        // units.
        EXPECT_EQ(wservice_codeConv_utf8_to_unicode("abc", u, 2, 0), -1);
        EXPECT_EQ(u[2], 'c');
        EXPECT_EQ(u[3], 0);
        unsigned short v[4] = {};
        EXPECT_EQ(wservice_codeConv_utf8_to_unicode("ab", v, 2, 0), 2);
        unsigned short w[2] = {};
        EXPECT_EQ(wservice_codeConv_gbk_to_unicode("\xd2\xbbz", w, 0, 0), -1);
        EXPECT_EQ(w[0], 0x4E00);
        EXPECT_EQ(w[1], 0);
    }
}

TEST(GbkConv, Utf8Decoding)
{
    struct Case {
        const char *name;
        std::string utf8;
        Units units;
    } cases[] = {
        {"ascii", "Az", {'A', 'z'}},
        {"two bytes", "\xc3\xa9", {0x00E9}},
        {"three bytes", "\xe4\xb8\x80", {0x4E00}},
        {"four bytes keep the low 16 bits", "\xf0\x9f\x98\x80", {0xF600}},
        {"cut in a three-byte group", "ab\xe4\xb8", {'a', 'b'}},
        {"cut in a two-byte group", "a\xc3", {'a'}},
        {"cut in a four-byte group", "a\xf0\x9f\x98", {'a'}},
        {"stray continuation starts a five-byte group", "\x80" "1234x", {'4', 'x'}},
        {"cut five-byte group", "\xff" "12", {}},
        {"continuations are not checked", "\xe4\x41\x42", {0x4042}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Units out(16, 0);
        // Limit 14 with 16 units leaves room for the extra unit and the terminator described
        // above.
        const int n = wservice_codeConv_utf8_to_unicode(c.utf8.c_str(), out.data(), 14, 0);
        ASSERT_EQ(n, int(c.units.size()));
        EXPECT_EQ(Units(out.begin(), out.begin() + n), c.units);
        // A terminator always follows the n decoded units.
        EXPECT_EQ(out[size_t(n)], 0);
    }

    // Each pair sits at a boundary between the 1-, 2- and 3-byte UTF-8 forms.
    struct Enc {
        unsigned short unit;
        std::string utf8;
    } enc[] = {{0x41, "A"}, {0x7F, "\x7f"}, {0x80, "\xc2\x80"}, {0x7FF, "\xdf\xbf"},
               {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"}};
    for (const auto &e : enc) {
        const unsigned short in[] = {e.unit, 0};
        char out[8] = {};
        EXPECT_EQ(wservice_codeConv_unicode_to_utf8(in, out, 2, 0), 1);
        EXPECT_EQ(std::string(out), e.utf8) << std::hex << e.unit;
    }
}

TEST(GbkConv, TablesMatchThePublishedMapping)
{
    EXPECT_EQ(g_gbk_first_code, 0x8140);
    EXPECT_EQ(g_gbk_last_code, 0xFE9F);
    EXPECT_EQ(g_gbk_to_unicode_buf_size, 0x7D5F);
    EXPECT_EQ(g_unicode_first_code, 0x4E00);
    EXPECT_EQ(g_unicode_last_code, 0x9FA5);
    EXPECT_EQ(g_unicode_to_gbk_buf_size, 0x51A6);
    // Each table holds one entry per code from first to last inclusive: 0xFE9F − 0x8140 + 1 =
    // 32096 and 0x9FA5 − 0x4E00 + 1 = 20902.
    EXPECT_EQ(sizeof g_gbk_to_unicode_buf / sizeof g_gbk_to_unicode_buf[0], 32096u);
    EXPECT_EQ(sizeof g_unicode_to_gbk_buf / sizeof g_unicode_to_gbk_buf[0], 20902u);

    struct Point {
        unsigned short gbk, unit;
    } points[] = {
        {0x8140, 0x4E02}, {0xB0A1, 0x554A}, {0xD2BB, 0x4E00}, {0xF7FE, 0x9F44}, {0xA1A1, 0x3000},
        {0xA3B0, 0xFF10}, {0xA2E3, 0x20AC}, {0xAAA1, 0xE000}, {0xFE9F, 0x4DAE}, {0x817F, 0},
        {0x8230, 0},      {0x81FF, 0},
    };
    // Tables are indexed by code minus the first code. The last three points expect 0.
    for (const auto &p : points)
        EXPECT_EQ(g_gbk_to_unicode_buf[p.gbk - 0x8140], p.unit) << std::hex << p.gbk;

    // Every CJK ideograph maps to a GBK code that maps back to it.
    for (unsigned u = 0x4E00; u <= 0x9FA5; ++u) {
        // Requires every ideograph to map inside the GBK table's range, so the reverse lookup
        // below stays in bounds.
        const unsigned short code = g_unicode_to_gbk_buf[u - 0x4E00];
        ASSERT_GE(code, 0x8140) << std::hex << u;
        ASSERT_LE(code, 0xFE9F) << std::hex << u;
        ASSERT_EQ(g_gbk_to_unicode_buf[code - 0x8140], u) << std::hex << u;
    }
}

TEST(GbkConv, ExceptionTable)
{
    // The 45 units outside the dense range that have their own GBK codes.
    std::vector<std::pair<unsigned short, unsigned short>> pairs = {
        {0x3001, 0xA1A2}, {0x3002, 0xA1A3}, {0x3003, 0xA1A8}, {0x2014, 0xA1AA}, {0xFF5E, 0xA1AB},
        {0x2016, 0xA1AC}, {0x2026, 0xA1AD}, {0x2018, 0xA1AE}, {0x2019, 0xA1AF}, {0x201C, 0xA1B0},
        {0x201D, 0xA1B1}, {0x3014, 0xA1B2}, {0x3015, 0xA1B3}, {0x3010, 0xA1BE}, {0x3011, 0xA1BF},
        {0x00D7, 0xA1C1}, {0xFF01, 0xA3A1}, {0xFF02, 0xA3A2}, {0xFF03, 0xA3A3}, {0xFFE5, 0xA3A4},
    };
    // Consecutive units map to consecutive codes, for example 0x300A goes to 0xA1B6.
    for (unsigned short u = 0x3008; u <= 0x300F; ++u)
        pairs.push_back({u, static_cast<unsigned short>(0xA1B4 + (u - 0x3008))});
    for (unsigned short u = 0xFF05; u <= 0xFF0F; ++u)
        pairs.push_back({u, static_cast<unsigned short>(0xA3A5 + (u - 0xFF05))});
    for (unsigned short u = 0xFF1A; u <= 0xFF1F; ++u)
        pairs.push_back({u, static_cast<unsigned short>(0xA3BA + (u - 0xFF1A))});
    // 20 listed pairs plus 8, 11 and 6 from the three ranges give 45.
    ASSERT_EQ(pairs.size(), 45u);
    for (const auto &[unit, code] : pairs) {
        const unsigned short in[] = {unit, 0};
        unsigned char out[4] = {};
        EXPECT_EQ(wservice_codeConv_unicode_to_gbk(in, reinterpret_cast<char *>(out), 1, 0), 1);
        // The two output bytes are read high byte first.
        EXPECT_EQ(out[0] << 8 | out[1], code) << std::hex << unit;
    }
    // A unit outside the dense range and the exception table passes through.
    const unsigned short other[] = {0x3000, 0};
    unsigned char out[4] = {};
    wservice_codeConv_unicode_to_gbk(other, reinterpret_cast<char *>(out), 1, 0);
    // 0x3000 comes out as the two bytes 30 00, so the unit-to-GBK path does not give it the A1 A1
    // that the GBK-to-UTF-8 test maps to it.
    EXPECT_EQ(out[0] << 8 | out[1], 0x3000);
}

} // namespace
