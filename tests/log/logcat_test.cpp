// The message catalogue and the message formatter.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "log_internal.h"
#include "logcat.h"
#include "syslog.h"

namespace {

using syslog_detail::toArg;

// Each test starts in English; TearDown sets the language back to -1, which makes logGetLanguage
// follow the product region again (see LanguageFollowsTheProductRegion).
class Language : public ::testing::Test {
protected:
    void SetUp() override { logSetLanguage(LOG_LANG_EN); }
    void TearDown() override { logSetLanguage(-1); }
};

// Linear scan of logMsgTable that stops at the LOGCAT_END_ID sentinel entry and returns nullptr
// when the id is absent, so the table must keep its terminator.
const LOG_MSG_ENTRY *find(uint32_t id) {
    for (const LOG_MSG_ENTRY *m = logMsgTable; m->id != LOGCAT_END_ID; ++m)
        if (m->id == id) return m;
    return nullptr;
}

// The catalogue holds 299 messages followed by the sentinel at index logMsgCount. Each entry's
// text2 is either nullptr or an empty string; the 60 nullptr entries are counted as open.
TEST(Catalogue, HoldsEveryMessageInOrderWithItsMarks) {
    ASSERT_EQ(logMsgCount, 299);
    EXPECT_EQ(logMsgTable[logMsgCount].id, LOGCAT_END_ID);
    int open = 0;
    for (int i = 0; i < logMsgCount; ++i) {
        const LOG_MSG_ENTRY &m = logMsgTable[i];
        if (m.text2 == nullptr) ++open;
        else EXPECT_STREQ(m.text2, "") << std::hex << m.id;  // no second-language text is given
    }
    EXPECT_EQ(open, 60);
    // The first, a few inside and the last, in table order.
    EXPECT_EQ(logMsgTable[0].id, 0x3A001001u);
    EXPECT_STREQ(logMsgTable[0].text, "Failed to restore factory setting of log module.");
    EXPECT_EQ(logMsgTable[19].id, 0x6A000012u);
    EXPECT_EQ(logMsgTable[19].text2, nullptr);
    EXPECT_EQ(logMsgTable[298].id, 0x51710004u);
    EXPECT_STREQ(logMsgTable[298].text, "%dG WDS disabled.");
    struct {
        uint32_t id;
        const char *text;
        bool open;
    } spot[] = {
        {0x50120005, "LAN IP and mask changed to %s and %s", true},
        {0x50920010, "Failed to change username % to new the new name of %s.", false},
        {0x50A10001, "CPU rising threshold: last second cpu utilization is %d%%, continue %d seconds over threshold.",
         false},
        {0x50D50025, "Set ssid %s wpa version %s, cipher suit %s, radius server %s:%d, gtk rekey %d.", false},
        {0x30B30014, "Invalid channel flag %d(0x%08x) of region %s.", false},
        {0x4A100012, "SSH port is conflicted with https port.", false},
        {0x21701102, "WDS initialization failed.", true},
    };
    // Each sample id is looked up by value rather than by index, so the check does not depend on
    // where the entry sits in the table. Open means text2 is nullptr.
    for (const auto &s : spot) {
        const LOG_MSG_ENTRY *m = find(s.id);
        ASSERT_NE(m, nullptr) << std::hex << s.id;
        EXPECT_STREQ(m->text, s.text);
        EXPECT_EQ(m->text2 == nullptr, s.open) << std::hex << s.id;
    }
}

TEST(Catalogue, ModuleTableAndLevelNames) {
    struct Row {
        uint32_t number;
        const char *name;
        uint8_t code;
    };
    // Rows follow table order. The code is the row position plus one (1 to 23), while the module
    // numbers are not sorted; for example, 0xA0 comes first and 0xA1 sits between 0x10 and 0x11.
    const Row rows[] = {{0xA0, "Log", 1},        {0x01, "Lan", 2},         {0x02, "RogueAp", 3},
                        {0x03, "NvramManager", 4}, {0x04, "Netif", 5},     {0x05, "Velp", 6},
                        {0x06, "Portal", 7},      {0x07, "SysManage", 8},  {0x08, "SysTime", 9},
                        {0x09, "User", 10},       {0x0A, "Monitor", 11},   {0x0B, "Region", 12},
                        {0x0C, "Radio", 13},      {0x0D, "Mssid", 14},     {0x0E, "MacFilter", 15},
                        {0x0F, "WebControl", 16}, {0x10, "AccessMac", 17}, {0xA1, "SSH", 18},
                        {0x11, "QoS", 19},        {0x12, "Schedule", 20},  {0x13, "SNMP", 21},
                        {0x14, "RssiFilter", 22}, {0x17, "WDS", 23}};
    ASSERT_EQ(logModCount, 23);
    for (int i = 0; i < logModCount; ++i) {
        EXPECT_EQ(logModTable[i].number, rows[i].number);
        EXPECT_STREQ(logModTable[i].name, rows[i].name);
        EXPECT_EQ(logModTable[i].code, rows[i].code);
        EXPECT_STREQ(logGetModName(rows[i].number), rows[i].name);
        EXPECT_EQ(logGetModCode(rows[i].number), rows[i].code);
        // logModEnabled is indexed by table position i, not by module number.
        EXPECT_EQ(logModEnabled(i), 1);
    }
    // A number missing from the table gives the name "NULL" and the code 0.
    EXPECT_STREQ(logGetModName(0x15), "NULL");
    EXPECT_EQ(logGetModCode(0xFF), 0);

    // Level names are padded to seven characters so that records line up. Any level from 8 upward
    // gives "NULL".
    const char *levels[] = {"EMERG  ", "ALERT  ", "CRIT   ", "ERROR  ", "WARNING", "NOTICE ", "INFO   ", "DEBUG  "};
    for (uint32_t l = 0; l < 8; ++l) EXPECT_STREQ(logGetLevelName(l), levels[l]);
    EXPECT_STREQ(logGetLevelName(8), "NULL");
    EXPECT_STREQ(logGetLevelName(15), "NULL");
}

// The name starts after the first '[' and must match a module name exactly. A missing ']' still
// matches ("x[SSH" gives 0xA1). An extra character, an empty name or an overlong name gives -1,
// and so does a record with no '[' at all.
TEST(Catalogue, ModuleNumberFromAFormattedRecord) {
    struct {
        const char *record;
        int number;
    } cases[] = {
        {"#2024-05-01 10:00:00,[Lan]/5/LAN initialization OK\r\n", 0x01},
        {"[WDS]", 0x17},
        {"x[SSH", 0xA1},
        {"[Lanx]/5/", -1},
        {"[]", -1},
        {"no bracket", -1},
        {"[NvramManagerXXXXXXXXXXXXXXXX]", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(logGetModNumByName(c.record), c.number) << c.record;
    EXPECT_EQ(logGetModNumByName(nullptr), -1);
}

// On success the English text is written to both buffers, and the second buffer may be nullptr. An
// unknown id and the sentinel id itself both give -1.
TEST_F(Language, ContentInEitherLanguage) {
    char text[SYSLOG_TEXT_LEN], copy[SYSLOG_TEXT_LEN];
    ASSERT_EQ(logGetContent(0x6A000012, text, copy), 0);
    EXPECT_STREQ(text, "Syslog module initialization OK.");
    EXPECT_STREQ(copy, text);
    EXPECT_EQ(logGetContent(0x12345678, text, copy), -1);
    EXPECT_EQ(logGetContent(LOGCAT_END_ID, text, nullptr), -1);

    // In the second language, an entry whose text2 is "" yields an empty text, while an entry
    // whose text2 is nullptr falls back to English. Level names do not change with the language.
    logSetLanguage(LOG_LANG_L2);
    // No second-language text: the record text is empty.
    ASSERT_EQ(logGetContent(0x3A001001, text, nullptr), 0);
    EXPECT_STREQ(text, "");
    // Second-language wording not supplied: the English text stands in.
    ASSERT_EQ(logGetContent(0x6A000012, text, nullptr), 0);
    EXPECT_STREQ(text, "Syslog module initialization OK.");
    EXPECT_STREQ(logGetLevelName(5), "NOTICE ");
}

// ---- formatter ----

std::string format(const char *fmt, const std::vector<SYSLOG_ARG> &args, size_t cap = SYSLOG_TEXT_LEN) {
    // The output sits between guard bytes that must stay untouched.
    std::vector<char> buf(cap + 64, '\x5A');
    // The output starts 32 bytes into a buffer filled with 0x5A, so a write before the output or
    // at or past cap shows up as a changed guard byte. Requiring n to equal strlen and stay below
    // cap proves the terminator always fits.
    char *out = buf.data() + 32;
    const size_t n = logFormatArgs(out, cap, fmt, args.data(), static_cast<int>(args.size()));
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(buf[i], '\x5A') << "guard before the output";
    for (size_t i = 32 + cap; i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x5A') << "guard behind the output";
    EXPECT_EQ(n, std::strlen(out));
    EXPECT_LT(n, cap);
    return std::string(out);
}

// An unscoped enum checks that toArg accepts enum values; kRed is written as its value, 3.
enum Color { kRed = 3 };

// Arguments are typed, so a mismatch is written by its actual type instead of being reinterpreted.
// Length modifiers still truncate the value: 300 under %hhd is 300 - 256 = 44, 70000 under %hu is
// 70000 - 65536 = 4464, and -1 under %u is 4294967295. Output stops at the first conversion that
// has no argument, at %n, at %f and at a trailing lone '%'.
TEST(Formatter, ConversionsAgainstTypedArguments) {
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    const std::string_view part = std::string_view("hello world").substr(0, 5);
    const char *nullText = nullptr;
    const std::string str = "abc";
    int anInt = 0;
    struct Case {
        const char *what;
        const char *fmt;
        std::vector<SYSLOG_ARG> args;
        std::string want;
    } cases[] = {
        {"two texts", "LAN IP and mask changed to %s and %s", {toArg("192.168.0.10"), toArg("255.255.255.0")},
         "LAN IP and mask changed to 192.168.0.10 and 255.255.255.0"},
        {"fewer arguments than conversions: cut at the first without one",
         "Set ssid %s wpa version %s, cipher suit %s, radius server %s:%d, gtk rekey %d.",
         {toArg("guest"), toArg("wpa2")},
         "Set ssid guest wpa version wpa2, cipher suit "},
        {"no argument at all", "Create Vlan %d.", {}, "Create Vlan "},
        {"extra arguments are ignored", "Enabled SSL.", {toArg(1), toArg("x")}, "Enabled SSL."},
        {"percent sign", "utilization is %d%%, continue %d seconds", {toArg(93), toArg(5)},
         "utilization is 93%, continue 5 seconds"},
        {"a text where a number is expected is written as text",
         "Changed transmit power to %d on radio interface %s.", {toArg("high"), toArg("ra0")},
         "Changed transmit power to high on radio interface ra0."},
        {"a number where a text is expected", "Set region %s.", {toArg(-42)}, "Set region -42."},
        {"the catalogue's '% to' consumes the first argument",
         "Failed to change username % to new the new name of %s.", {toArg("alice"), toArg("bob")},
         "Failed to change username alice new the new name of bob."},
        {"%n is never carried out", "abc%n def", {toArg(&anInt)}, "abc"},
        {"floating point is not formatted", "load %f now", {toArg(1)}, "load "},
        {"a trailing lone percent ends the text", "rate 5%", {}, "rate 5"},
        {"character array read no further than its size", "[%s]", {toArg(unterminated)}, "[abcd]"},
        {"string_view", "<%s>", {toArg(part)}, "<hello>"},
        {"std::string", "<%s>", {toArg(str)}, "<abc>"},
        {"null text", "user %s", {toArg(nullText)}, "user (null)"},
        {"enum and bool", "%d %d", {toArg(kRed), toArg(true)}, "3 1"},
        {"hex with flags", "flag %d(0x%08x) %#X", {toArg(7), toArg(0xBEEFu), toArg(255)}, "flag 7(0x0000beef) 0XFF"},
        {"length modifiers truncate like printf", "%hhd %hu %u %lld", {toArg(300), toArg(70000), toArg(-1), toArg(LLONG_MIN)},
         "44 4464 4294967295 -9223372036854775808"},
        {"width, alignment and precision", "%5s|%-5s|%.2s|%05d", {toArg("ab"), toArg("cd"), toArg("abcdef"), toArg(42)},
         "   ab|cd   |ab|00042"},
        {"star width and precision", "%*d|%-*d|%.*s", {toArg(4), toArg(7), toArg(3), toArg(8), toArg(2), toArg("xyz")},
         "   7|8  |xy"},
        {"negative star width aligns left", "%*d|", {toArg(-3), toArg(1)}, "1  |"},
        {"star without its value", "%*d", {toArg(5)}, ""},
        {"character", "%c%c", {toArg('o'), toArg('k')}, "ok"},
        {"the character 0 ends the text", "a%3cb%d", {toArg(0), toArg(1)}, "a  "},
    };
    // Every case uses the default capacity SYSLOG_TEXT_LEN. For star arguments, "%*d|%-*d|%.*s"
    // with 4,7,3,8,2,"xyz" reads width 4 and value 7 to give "   7", width 3 left-aligned and
    // value 8 to give "8  ", and precision 2 to give "xy".
    for (const Case &c : cases) EXPECT_EQ(format(c.fmt, c.args), c.want) << c.what;
}

// At the default capacity, the output never exceeds SYSLOG_TEXT_MAX characters, whether the length
// comes from a long argument or a huge width. With a small cap, one byte is kept for the
// terminator: cap 5 leaves "abcd", cap 4 turns 123456 into "123", and cap 1 leaves an empty
// string.
TEST(Formatter, NeverWritesPastTheText) {
    const std::string longText(300, 'x');
    // A long argument is cut at 213 characters.
    std::string out = format("Added user %s OK.", {toArg(longText)});
    EXPECT_EQ(out.size(), static_cast<size_t>(SYSLOG_TEXT_MAX));
    EXPECT_EQ(out.substr(0, 12), "Added user x");
    // Widths are clamped; small outputs stay terminated.
    EXPECT_EQ(format("%999999d", {toArg(1)}).size(), static_cast<size_t>(SYSLOG_TEXT_MAX));
    EXPECT_EQ(format("%-999999s|", {toArg("a")}).size(), static_cast<size_t>(SYSLOG_TEXT_MAX));
    EXPECT_EQ(format("abcdefghij", {}, 5), "abcd");
    EXPECT_EQ(format("%s", {toArg("abcdefghij")}, 5), "abcd");
    EXPECT_EQ(format("%d", {toArg(123456)}, 4), "123");
    EXPECT_EQ(format("x", {}, 1), "");
    // More than six arguments are not looked at.
    std::vector<SYSLOG_ARG> seven(7, toArg(1));
    // Only six arguments are read, so the seventh %d has no argument and the output stops after
    // "111111".
    EXPECT_EQ(format("%d%d%d%d%d%d%d", seven), "111111");
}

TEST(Catalogue, LanguageFollowsTheProductRegion) {
    static const char *region = "US";
    SyslogEnv env = syslogDefaultEnv();
    // The lambda has no captures, so it converts to a plain function pointer; it reads the static
    // region, which lets each loop pass change the answer without touching env again.
    env.regionName = [] { return region; };
    syslogSetEnv(&env);
    logSetLanguage(-1);
    // Only an uppercase "CN" prefix selects the second language ("CN" and "CN-TW"). Lowercase
    // "cn", a single "C" and an empty name all stay English.
    const char *cases[][2] = {{"US", "EN"}, {"CN", "L2"}, {"CN-TW", "L2"}, {"cn", "EN"}, {"C", "EN"}, {"", "EN"}};
    for (const auto &c : cases) {
        region = c[0];
        EXPECT_STREQ(logGetLanguage() == LOG_LANG_L2 ? "L2" : "EN", c[1]) << c[0];
    }
    // A region callback that returns nullptr still gives English.
    env.regionName = [] { return static_cast<const char *>(nullptr); };
    EXPECT_EQ(logGetLanguage(), LOG_LANG_EN);
    syslogSetEnv(nullptr);
}

// A catalogue format is passed to the formatter just as a producer would pass it. The char[16]
// argument is read up to its terminator within the array, and the string_view argument is read for
// exactly its length. An unknown id has no format and gives nullptr.
TEST_F(Language, CatalogueTextFormattedAsAProducerSeesIt) {
    const char *fmt = logGetFormat(0x50120005);
    ASSERT_NE(fmt, nullptr);
    char ip[16] = "192.168.1.20";
    EXPECT_EQ(format(fmt, {toArg(ip), toArg(std::string_view("255.255.255.0"))}),
              "LAN IP and mask changed to 192.168.1.20 and 255.255.255.0");
    EXPECT_EQ(logGetFormat(0xDEADBEEF), nullptr);
}

}  // namespace
