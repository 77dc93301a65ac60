// Address checks and conversions of libaddrconv.
#include "addrconv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Table-driven checks of libaddrconv's helpers. They cover which IPv4 addresses, masks, ports and
// MAC addresses count as legal; conversions between addresses and text in both byte orders; MAC
// text parsing and formatting; left trimming; and the time, Wi-Fi channel and byte-maximum
// helpers. Output buffers are filled with 0xAA first, so any byte written on failure, or past the
// expected length, shows up. ip() parses dotted text with inet_pton and returns the address in
// network byte order, failing the current test if the text does not parse.
uint32_t ip(const char *dotted)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

TEST(AddrChecks, LegalIpAddr)
{
    struct Case {
        const char *addr;
        int legal;
    } cases[] = {
        {"127.0.0.1", 0},   {"0.1.2.3", 0},         {"224.0.0.1", 0}, {"255.255.255.255", 0},
        {"1.0.0.0", 1},     {"223.255.255.255", 1}, {"10.0.0.1", 1},  {"126.255.255.255", 1},
        {"128.0.0.0", 1},   {"192.168.0.1", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChkLegalIpAddr(ip(c.addr)), c.legal) << c.addr;
}

TEST(AddrChecks, LegalIpMaskAndMask)
{
    struct MaskCase {
        const char *addr, *mask;
        int legal;
    } pairs[] = {
        {"192.168.1.0", "255.255.255.0", 0},   // the network's own address
        {"192.168.1.255", "255.255.255.0", 0}, // broadcast
        {"192.168.1.1", "255.255.255.0", 1},
        {"192.168.1.1", "255.255.255.255", 0},
        {"10.0.0.1", "255.255.255.255", 0},
        {"0.0.0.5", "255.255.255.0", 0}, // network part all zeros
        {"10.1.2.3", "255.0.0.0", 1},
        {"10.1.2.3", "0.0.0.0", 0},
    };
    // A pair is refused when the host part is all zeros or all ones, when the mask covers every
    // bit or none, or when the network part is zero.
    for (const auto &c : pairs)
        EXPECT_EQ(ChkLegalIpMask(ip(c.addr), ip(c.mask)), c.legal) << c.addr << "/" << c.mask;

    struct Case {
        const char *mask;
        int legal;
    } masks[] = {
        {"255.255.255.255", 1}, {"255.255.255.0", 1}, {"128.0.0.0", 1},   {"255.255.255.254", 1},
        {"255.255.252.0", 1},   {"0.0.0.0", 0},       {"255.0.255.0", 0}, {"0.255.255.255", 0},
        {"255.255.0.255", 0},   {"255.255.255.1", 0},
    };
    for (const auto &c : masks)
        EXPECT_EQ(ChkLegalMask(ip(c.mask)), c.legal) << c.mask;
}

TEST(AddrChecks, LegalPort)
{
    // A null text counts as legal.
    EXPECT_EQ(ChkLegalPort(nullptr), 1);
    struct Case {
        const char *text;
        int legal;
        const char *after; // buffer contents afterwards
    } cases[] = {
        {"", 1, ""},       {"   80", 1, "80"},   {"   ", 1, ""},         {"80", 1, "80"},
        {"99999", 1, "99999"}, {"123456", 0, "123456"}, {"8a", 0, "8a"}, {" 8 0", 0, "8 0"},
        {"-1", 0, "-1"},   {"80 ", 0, "80 "},
    };
    // The text is trimmed in place before the check even when it is refused, as " 8 0" becoming "8
    // 0" shows. Empty and all-blank text pass. Digits-only text passes at 99999 but fails at
    // 123456. Signs, letters, and inner or trailing spaces fail.
    for (const auto &c : cases) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(ChkLegalPort(buf), c.legal) << '"' << c.text << '"';
        EXPECT_STREQ(buf, c.after);
    }
    // A text too long to trim stays as it is and is not a port.
    std::string longText = " " + std::string(300, '1');
    std::vector<char> buf(longText.begin(), longText.end());
    buf.push_back('\0');
    // 301 characters is over TrimLeft's length limit, so nothing is trimmed and the leading space
    // makes the text fail.
    EXPECT_EQ(ChkLegalPort(buf.data()), 0);
    EXPECT_EQ(std::string(buf.data()), longText);
}

TEST(AddrChecks, ValidMacAndNetClass)
{
    struct Case {
        std::array<unsigned char, 6> mac;
        int valid;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 0}, // group bit
        {{0x33, 0x33, 0, 0, 0, 1}, 0},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 1},
        {{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, 1},
        {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
    };
    // All zeros, all ones, and any address with the lowest bit of the first byte set (the group
    // bit) are invalid. First bytes 0x02 and 0xFE keep that bit clear and are valid.
    for (const auto &c : cases)
        EXPECT_EQ(ChkValidMacAddr(c.mac.data()), c.valid);
    EXPECT_EQ(ChkValidMacAddr(nullptr), 0);

    struct NetCase {
        const char *addr;
        char cls;
    } classes[] = {{"0.0.0.0", 'A'},       {"127.255.0.1", 'A'}, {"128.0.0.0", 'B'}, {"191.1.1.1", 'B'},
                   {"192.0.0.0", 'C'},     {"223.1.1.255", 'C'}, {"224.0.0.1", 'D'}, {"239.9.9.9", 'D'},
                   {"240.0.0.0", 'E'},     {"255.255.255.255", 'E'}};
    // The class follows the first octet: 0-127 A, 128-191 B, 192-223 C, 224-239 D, 240-255 E.
    for (const auto &c : classes)
        EXPECT_EQ(GetNetidRange(ip(c.addr)), c.cls) << c.addr;
}

TEST(AddrConv, IpStr2Int)
{
    struct Case {
        const char *text;
        int rc;
        std::array<unsigned char, 4> bytes;
    } cases[] = {
        {"192.168.0.1", 0, {0xC0, 0xA8, 0x00, 0x01}},
        {"010.0.0.255", 0, {10, 0, 0, 255}},
        {"0001.002.003.004", 0, {1, 2, 3, 4}}, // 16 characters: the longest text
        {"0.0.0.0", 0, {0, 0, 0, 0}},
        {"1.2.3", -1, {}},
        {"1.2.3.4.", -1, {}},
        {"1..2.3", -1, {}},
        {".1.2.3", -1, {}},
        {"1.2.3.4.5", -1, {}},
        {"256.1.1.1", -1, {}},
        {"1.2.3.256", -1, {}},
        {"1.2.3.4x", -1, {}},
        {"", -1, {}},
        {"1.2.3.", -1, {}},
        {" 1.2.3.4", -1, {}},
        {"+1.2.3.4", -1, {}},
        {"00001.002.003.004", -1, {}}, // 17 characters
        {"1.2.3.99999999999", -1, {}},
        {"1.2.3.4\n", -1, {}},
    };
    // Success writes the four bytes in text order. Failure leaves them 0xAA, and bytes 4 to 7 must
    // never change. Leading zeros are allowed up to a total of 16 characters. Blanks, signs,
    // trailing characters, empty parts and parts above 255 are refused.
    for (const auto &c : cases) {
        std::array<unsigned char, 8> out;
        out.fill(0xAA);
        EXPECT_EQ(IpStr2Int(c.text, out.data()), c.rc) << '"' << c.text << '"';
        if (c.rc == 0) {
            EXPECT_EQ(std::memcmp(out.data(), c.bytes.data(), 4), 0) << c.text;
        } else {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(out[i], 0xAA) << "output changed on error: " << c.text;
        }
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(out[i], 0xAA) << "written past the four bytes: " << c.text;
    }
    // Null input and output give -1.
    EXPECT_EQ(IpStr2Int(nullptr, nullptr), -1);

    // Round trip with the text form.
    char text[ADDRCONV_IP_STR_LEN];
    uint32_t back = 0;
    for (const char *a : {"1.2.3.4", "255.255.255.255", "0.0.0.0", "192.168.100.254"}) {
        // IpAddr2Str returns 1 on success and -1 for a null buffer. Parsing its text gives back
        // the same network-order value.
        ASSERT_EQ(IpAddr2Str(ip(a), text), 1);
        EXPECT_STREQ(text, a);
        ASSERT_EQ(IpStr2Int(text, &back), 0);
        EXPECT_EQ(back, ip(a));
    }
    EXPECT_EQ(IpAddr2Str(ip("1.2.3.4"), nullptr), -1);
}

TEST(AddrConv, HostOrderAndSystemText)
{
    char buf[ADDRCONV_IP_STR_LEN];
    EXPECT_STREQ(strconv_ip2Str(0xC0A800FEu, buf), "192.168.0.254");
    EXPECT_STREQ(strconv_ip2Str(0xFFFFFFFFu, buf), "255.255.255.255");
    EXPECT_EQ(strconv_ip2Str(1, nullptr), nullptr);

    struct Case {
        const char *text;
        uint32_t value;
    } cases[] = {
        {"192.168.0.254", 0xC0A800FEu}, {"1.2.3", 0},           {"", 0},
        {"300.1.1.1", 0x2C010101u},     {"1234.1.1.1", 0},      {"10.0.0.1junk", 0x0A000001u},
        {"-1.0.0.0", 0xFF000000u},      {"  7.8.9.10", 0x0708090Au},
    };
    // strconv_str2Ip is lenient. Leading blanks and trailing text are ignored, 300 becomes 300 mod
    // 256 = 0x2C, and -1 becomes 0xFF. Three parts, empty text or the four-digit 1234 give 0.
    for (const auto &c : cases)
        EXPECT_EQ(strconv_str2Ip(c.text), c.value) << c.text;
    EXPECT_EQ(strconv_str2Ip(nullptr), 0u);

    char out[ADDRCONV_IP_STR_LEN];
    in_addr a{};
    a.s_addr = ip("10.20.30.40");
    // inet_ntoa_b returns the buffer it was given, and still returns the text when given none.
    EXPECT_EQ(inet_ntoa_b(a, out), out);
    EXPECT_STREQ(out, "10.20.30.40");
    EXPECT_STREQ(inet_ntoa_b(a, nullptr), "10.20.30.40");
}

TEST(AddrConv, MacText)
{
    const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    char buf[ADDRCONV_MAC_STR_LEN];
    // The third argument picks colons (1) or dashes (0). Hex digits come out in upper case.
    ASSERT_EQ(Mac2Str(mac, buf, 1), 0);
    EXPECT_STREQ(buf, "00:1A:2B:3C:4D:5E");
    ASSERT_EQ(Mac2Str(mac, buf, 0), 0);
    EXPECT_STREQ(buf, "00-1A-2B-3C-4D-5E");
    EXPECT_STREQ(strconv_mac2Str(mac, buf), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(Mac2Str(nullptr, buf, 1), -1);
    EXPECT_EQ(Mac2Str(mac, nullptr, 1), -1);

    struct Case {
        const char *text;
        int rc;
    } cases[] = {
        {"00-1a-2B-3c-4D-5e", 0},  {"001a2b3c4d5e", 0},         {"00:1a-2b:3c-4d:5e", 0},
        {":001a2b3c4d5e", 0},      {"00-1a-2b-3c-4d-5eXYZ", 0}, {"00:11:22:33:44:5", -1},
        {"00:11:22:33:44:5G", -1}, {"00::1a:2b:3c:4d:5e", -1},  {"0-1a-2b-3c-4d-5e", -1},
        {"", -1},                  {"00-1a-2b-3c-4d", -1},      {"00 1a 2b 3c 4d 5e", -1},
    };
    // MacStr2Eth and strconv_str2Mac must agree. Accepted: any mix of colon and dash separators,
    // no separators, one leading colon, and trailing text after twelve digits. Refused: one-digit
    // groups, doubled separators, spaces and short text. On failure the first byte is left alone,
    // and byte 6 is never written.
    for (const auto &c : cases) {
        unsigned char out[8];
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(MacStr2Eth(c.text, out), c.rc) << c.text;
        EXPECT_EQ(strconv_str2Mac(c.text, out), c.rc) << c.text;
        if (c.rc == 0)
            EXPECT_EQ(std::memcmp(out, mac, 6), 0) << c.text;
        else
            EXPECT_EQ(out[0], 0xAA) << c.text;
        EXPECT_EQ(out[6], 0xAA);
    }
    EXPECT_EQ(MacStr2Eth(nullptr, nullptr), -1);

    char dash[] = "00-1A-2B-3C-4D-5E";
    // Changes the dashes to colons in the caller's buffer.
    EXPECT_STREQ(MacFormatChange(dash), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(MacFormatChange(nullptr), nullptr);
}

TEST(AddrConv, TrimLeft)
{
    EXPECT_EQ(TrimLeft(nullptr), nullptr);
    char plain[] = "abc ";
    // Text without leading spaces comes back as it was.
    EXPECT_EQ(TrimLeft(plain), plain);
    EXPECT_STREQ(plain, "abc ");

    char lead[] = "   abc";
    EXPECT_EQ(TrimLeft(lead), lead);
    EXPECT_STREQ(lead, "abc");
    // The text moves to the start, and every byte it vacated is zeroed.
    for (size_t i = 3; i < sizeof lead; ++i)
        EXPECT_EQ(lead[i], '\0') << "freed tail must be zeroed";

    char tab[] = "\tabc"; // blanks are spaces only
    EXPECT_STREQ(TrimLeft(tab), "\tabc");

    // 254 characters are trimmed, 255 are refused and left alone.
    std::string t254 = std::string(4, ' ') + std::string(250, 'x');
    std::vector<char> b254(t254.begin(), t254.end());
    b254.push_back('\0');
    // 4 spaces plus 250 characters makes 254, which is trimmed. One more space makes 255, which
    // returns null and leaves the text untouched.
    EXPECT_EQ(TrimLeft(b254.data()), b254.data());
    EXPECT_EQ(std::string(b254.data()), std::string(250, 'x'));

    std::string t255 = std::string(5, ' ') + std::string(250, 'x');
    std::vector<char> b255(t255.begin(), t255.end());
    b255.push_back('\0');
    EXPECT_EQ(TrimLeft(b255.data()), nullptr);
    EXPECT_EQ(std::string(b255.data()), t255);
}

TEST(AddrConv, TimeAndChannels)
{
    char buf[ADDRCONV_TIME_STR_LEN];
    // 90061 s = 86400 + 3600 + 60 + 1, one day, one hour, one minute and one second. UINT_MAX,
    // 4294967295 s, is 49710 days and 23295 s, which is 06:28:15.
    EXPECT_STREQ(Time2Str(90061, buf), "1 days 01:01:01");
    EXPECT_STREQ(Time2Str(0, buf), "0 days 00:00:00");
    EXPECT_STREQ(Time2Str(86399, buf), "0 days 23:59:59");
    EXPECT_STREQ(Time2Str(UINT_MAX, buf), "49710 days 06:28:15");

    struct Case {
        unsigned mhz, channel;
    } cases[] = {{2484, 14}, {2437, 6},    {2412, 1},     {2472, 13},   {5180, 36},
                 {5745, 149}, {5825, 165}, {4920, 184},   {3660, 72},   {5000, 0}};
    // The expected values follow 5 MHz channel spacing, for example (2437 - 2407) / 5 = 6 and
    // (5180 - 5000) / 5 = 36. 2484 MHz is channel 14 and 5000 MHz gives 0.
    for (const auto &c : cases)
        EXPECT_EQ(mhz2Channel(c.mhz), c.channel) << c.mhz;

    char name[ADDRCONV_CHAN_STR_LEN];
    int len = 0;
    // Names are padded with spaces to three characters, and len receives that length, 3.
    EXPECT_STREQ(mhz2ChannelName(name, &len, 2412), "1  ");
    EXPECT_EQ(len, 3);
    EXPECT_STREQ(mhz2ChannelName(name, &len, 5745), "149");
    EXPECT_EQ(len, 3);
    // A frequency below the 2.4 GHz band wraps around; the name still fits its buffer.
    mhz2ChannelName(name, &len, 0);
    // Only the length is checked here: it must match the name and fit the buffer, whatever the
    // text.
    EXPECT_EQ(len, static_cast<int>(std::strlen(name)));
    EXPECT_LT(len, ADDRCONV_CHAN_STR_LEN);
}

TEST(AddrConv, MaxValueAndEndianness)
{
    const unsigned char arr[] = {3, 200, 7, 255, 1, 9};
    int out = -5;
    // Returns the largest of count bytes starting at index start and also stores it in out. Bytes
    // 0-2 give 200, bytes 3-4 give 255, and byte 5 gives 9.
    EXPECT_EQ(getMaxValue(arr, 3, 0, &out), 200);
    EXPECT_EQ(out, 200);
    EXPECT_EQ(getMaxValue(arr, 2, 3, &out), 255);
    EXPECT_EQ(getMaxValue(arr, 1, 5, &out), 9);

    struct Bad {
        const unsigned char *arr;
        int count, start;
        int *out;
    } bad[] = {{arr, 0, 0, &out}, {arr, -1, 0, &out}, {arr, 2, 0, nullptr}, {nullptr, 2, 0, &out},
               {arr, 2, -1, &out}};
    // A zero or negative count, a null output or array, and a negative start each return -1 and
    // print an [Error]getMaxValue line.
    for (const auto &b : bad) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(getMaxValue(b.arr, b.count, b.start, b.out), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("[Error]getMaxValue"), std::string::npos);
    }
    // Must agree with the compiler's own byte-order macro.
    EXPECT_EQ(isBigEndian(), __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0);
}

TEST(AddrConv, MacOfLoopbackIsRefused)
{
    unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
    // The loopback interface is refused: null comes back and the buffer keeps its contents.
    EXPECT_EQ(GetMacByName(mac, "lo"), nullptr);
    const unsigned char same[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(mac, same, 6), 0);
}

} // namespace
