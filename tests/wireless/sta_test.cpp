// Station table, survey text and neighbour lists: the driver's replies
// parsed and merged, with a driver backend of the test.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fake_cmd.h"
#include "fake_mssid.h"
#include "hostile_texts.h"
#include "op_direct.h"
#include "sta.h"
#include "test_util.h"
#include "wl_fixture.h"
#include "wlan.h"

namespace {

using testutil::captured;
using testutil::contains;

// ---- survey text ------------------------------------------------------------

// One line of the driver's survey text: 111 columns and a newline.
std::string surveyLine(int ch, const std::string &ssid, const std::string &bssid, const std::string &sec, int signal,
                       size_t width = 111) {
    // Builds the fixed columns: channel and SSID length in two 4-wide fields, then the SSID padded
    // or cut to column 41. After that come BSSID (20), security (23), signal (9), two 7-wide mode
    // fields and "In". That is 41+20+23+9+7+7+2 = 109 bytes, which the final resize pads to the
    // requested width (111 by default).
    char head[9];
    std::snprintf(head, sizeof head, "%-4d%-4zu", ch, ssid.size());
    std::string line = head + ssid;
    // The SSID column ends at byte 41, so an SSID longer than 33 bytes is cut here. A shorter one,
    // such as "Office", leaves 27 spaces before the BSSID column.
    line.resize(41, ' ');
    char tail[80];
    std::snprintf(tail, sizeof tail, "%-20s%-23s%-9d%-7s%-7s%s", bssid.c_str(), sec.c_str(), signal, "11b/g/n", "NONE",
                  "In");
    line += tail;
    // The default width of 111 makes a full line. Tests pass a shorter width, or cut the result,
    // to probe the parser's minimum line length.
    line.resize(width, ' ');
    return line + "\n";
}

// The parser skips a header of 111 bytes plus its newline. The 'h' filler can never be mistaken
// for a data line.
std::string header() { return std::string(111, 'h') + "\n"; }

SurveyResult parse(const std::string &text, int radio = 0) {
    SurveyResult r;
    // The result is filled with 0xAA before parsing, so the checks on padding bytes and trailing
    // entries prove that the parser itself wrote those zeros.
    std::memset(&r, 0xAA, sizeof r);
    wlanParseSurvey(text.data(), text.size(), radio, &r);
    return r;
}

// strnlen bounds the read at the field size, so a full 32-byte SSID with no terminator is still
// read correctly.
std::string ssidOf(const SurveyEntry &e) { return std::string(e.ssid, strnlen(e.ssid, sizeof e.ssid)); }

TEST(Survey, LinesBecomeEntriesWithEveryField) {
    const std::string text = header() + surveyLine(6, "Office", "02:aa:00:00:00:01", "WPA2PSK/AES", -45) +
                             surveyLine(149, "a b\nc", "0A:0b:0c:0d:0e:ff", "NONE", -80);
    const SurveyResult r = parse(text);
    ASSERT_EQ(r.count, 2);
    const SurveyEntry &a = r.entry[0];
    EXPECT_EQ(a.number, 1);
    EXPECT_EQ(a.channel, 6);
    EXPECT_EQ(ssidOf(a), "Office");
    // Colon-separated hex text becomes six raw bytes. Mixed case such as "0A:0b" in the second
    // line is accepted too.
    EXPECT_EQ(std::vector<uint8_t>(a.bssid, a.bssid + 6), (std::vector<uint8_t>{0x02, 0xaa, 0, 0, 0, 1}));
    EXPECT_EQ(a.signal, -45);
    EXPECT_EQ(a.security, SURVEY_SEC_WPA2);
    EXPECT_EQ(a.psk, 1);
    EXPECT_EQ(a.utf8, 1);
    // A line break inside the SSID is part of the SSID, not the line's end.
    const SurveyEntry &b = r.entry[1];
    EXPECT_EQ(b.number, 2);
    EXPECT_EQ(b.channel, 149);
    // The SSID length column says 5, so the parser takes "a b\nc" whole instead of ending the line
    // at the embedded newline.
    EXPECT_EQ(ssidOf(b), "a b\nc");
    EXPECT_EQ(std::vector<uint8_t>(b.bssid, b.bssid + 6), (std::vector<uint8_t>{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xff}));
    EXPECT_EQ(b.signal, -80);
    EXPECT_EQ(b.security, SURVEY_SEC_OPEN);
    EXPECT_EQ(b.psk, 0);
    // Bytes the entry does not name are 0; entries after the last cleared.
    EXPECT_EQ(a.pad7, 0);
    EXPECT_EQ(a.pad41[0], 0);
    // entry[2] and entry[63] span the unused slots up to the last of the 64, all cleared despite
    // the 0xAA fill.
    EXPECT_EQ(r.entry[2].number, 0);
    EXPECT_EQ(r.entry[63].signal, 0);
}

TEST(Survey, LimitsOfTheText) {
    std::string seventy = header();
    // Seventy lines cycle through channels 1..11, six more than the result can hold.
    for (int k = 0; k < 70; ++k) seventy += surveyLine(1 + k % 11, "ap" + std::to_string(k), "02:00:00:00:00:01", "WEP", -50);
    SurveyResult r{};
    std::string out = captured([&] { wlanParseSurvey(seventy.data(), seventy.size(), 0, &r); });
    // Only the first 64 lines are kept, in order, so slot 63 holds "ap63" numbered 64; the rest
    // are dropped with the logged message.
    EXPECT_EQ(r.count, 64);
    EXPECT_EQ(ssidOf(r.entry[63]), "ap63");
    EXPECT_EQ(r.entry[63].number, 64);
    EXPECT_TRUE(contains(out, "[WLAN_IOCTL_ERROR]wlanParseSurvey ")) << out;
    EXPECT_TRUE(contains(out, ": Too many ssids, ignore the rest.")) << out;

    // The last line without its newline still counts, and parsing ends there.
    std::string cut = header() + surveyLine(1, "one", "02:00:00:00:00:01", "NONE", -50) +
                      surveyLine(2, "two", "02:00:00:00:00:02", "NONE", -50);
    // Appends 111 bytes starting at SURVEY_HEADER as a third line, with no trailing newline.
    cut += cut.substr(SURVEY_HEADER, 111);
    // The last space is swapped for 'x' so the line keeps its 111 bytes but ends in a non-newline
    // byte. The parser counts it as a third entry and logs the missing newline.
    cut.pop_back();
    cut += "x";
    out = captured([&] { wlanParseSurvey(cut.data(), cut.size(), 0, &r); });
    EXPECT_EQ(r.count, 3);
    EXPECT_TRUE(contains(out, "Can't find \\n in sp, the data format is wrong.")) << out;

    struct Case {
        const char *what;
        std::string text;
        int radio;
        int count;
    };
    const std::string one = surveyLine(1, "one", "02:00:00:00:00:01", "NONE", -50);
    // A 110-byte line is too short everywhere. On radio 1 a 111-byte line is still too short and
    // the newline must follow, while radio 0 accepts 111 bytes. A blank line or a NUL after the
    // first entry stops parsing, so the entry after it is not counted.
    const std::vector<Case> cases = {
        {"empty", "", 0, 0},
        {"header only", header(), 0, 0},
        {"header cut short", header().substr(0, 60), 0, 0},
        {"line of 110 bytes", header() + one.substr(0, 110), 0, 0},
        {"line of 111 bytes on radio 0", header() + one.substr(0, 111), 0, 1},
        {"line of 111 bytes on radio 1", header() + one.substr(0, 111), 1, 0},
        {"line of 112 bytes on radio 1", header() + one, 1, 1},
        {"empty line ends the list", header() + one + "\n" + std::string(120, ' ') + one, 0, 1},
        {"NUL ends the list", header() + one + std::string(1, '\0') + one, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // r is reused across cases, so each expected count must come from this call alone.
        captured([&] { wlanParseSurvey(c.text.data(), c.text.size(), c.radio, &r); });
        EXPECT_EQ(r.count, c.count);
    }
}

// Malformed fields are read as far as they go, never past the line.
TEST(Survey, MalformedFieldsStayInTheirColumns) {
    std::string line = surveyLine(11, "x", "02:aa:zz:00:00:01", "WPA1PSKWPA2PSK/TKIPAES", -61);
    // Columns 4..7 hold the SSID length; 99 exceeds the 32-byte field, so the parser reads exactly
    // 32 bytes, columns 8..39.
    line.replace(4, 4, "99  ");  // SSID length beyond 32: capped
    const SurveyResult r = parse(header() + line);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(ssidOf(r.entry[0]).size(), 32u);
    EXPECT_EQ(ssidOf(r.entry[0]), line.substr(8, 32));
    // The BSSID text stops parsing at "zz": the two bytes before it are kept and the remaining
    // four stay 0.
    EXPECT_EQ(std::vector<uint8_t>(r.entry[0].bssid, r.entry[0].bssid + 6),
              (std::vector<uint8_t>{0x02, 0xaa, 0, 0, 0, 0}));
    EXPECT_EQ(r.entry[0].security, SURVEY_SEC_WPA1WPA2);
    EXPECT_EQ(r.entry[0].signal, -61);
}

TEST(Survey, SecurityTexts) {
    struct Case {
        const char *text;
        int security;
        int psk;
    };
    // Contrasting pairs pin the mapping. The PSK flag follows "PSK" in the text. "WPAPSKWPA2PSK"
    // gives WPA2, while "WPA1PSKWPA2PSK" gives the mixed mode. "OPEN" and "NONE/WEP" both count as
    // open.
    const Case cases[] = {
        {"NONE", SURVEY_SEC_OPEN, 0},
        {"WEP", SURVEY_SEC_WEP, 0},
        {"WPAPSK/TKIP", SURVEY_SEC_WPA, 1},
        {"WPA/TKIP", SURVEY_SEC_WPA, 0},
        {"WPA1PSK/TKIP", SURVEY_SEC_WPA, 1},
        {"WPA2PSK/AES", SURVEY_SEC_WPA2, 1},
        {"WPA2/AES", SURVEY_SEC_WPA2, 0},
        {"WPA1PSKWPA2PSK/TKIPAES", SURVEY_SEC_WPA1WPA2, 1},
        {"WPAPSKWPA2PSK/AES", SURVEY_SEC_WPA2, 1},
        {"OPEN", SURVEY_SEC_OPEN, 0},
        {"NONE/WEP", SURVEY_SEC_OPEN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const SurveyResult r = parse(header() + surveyLine(1, "s", "02:00:00:00:00:01", c.text, -50));
        ASSERT_EQ(r.count, 1);
        EXPECT_EQ(r.entry[0].security, c.security);
        EXPECT_EQ(r.entry[0].psk, c.psk);
    }
}

TEST(Survey, Utf8Check) {
    struct Case {
        std::string bytes;
        int valid;
    };
    // Each byte string carries an explicit size, so the empty case really passes length 0.
    // Truncated sequences, a stray continuation byte and a lead byte followed by ASCII are
    // expected to be invalid.
    const std::vector<Case> cases = {
        {"", 1},
        {"plain ascii", 1},
        {"\xE4\xB8\xAD", 1},
        {"\xE4\xB8", 0},
        {"ab\xE4\xB8\xAD\xE6\x96\x87", 1},
        {"\xC3\xA9", 1},
        {"\xC3", 0},
        {"\xC3\x41", 0},
        {"\x80", 0},
        {"a\xBF", 0},
        {"\xF0\x9F\x98\x80", 1},
        {"\xF0\x9F\x98", 0},
        {"\xF8\x88\x80\x80\x80", 1},
        {"\xFC\x84\x80\x80\x80\x80", 1},
        {"\xFC\x84\x80\x80\x80", 0},
        {"\xFE\x80\x80\x80\x80", 1},
        {"\xFF\x80\x80\x80", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(wlanIsUtf8(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()), c.valid);
    }
    // The survey entry carries the result.
    EXPECT_EQ(parse(header() + surveyLine(1, "\xE4\xB8\xAD", "02:00:00:00:00:01", "NONE", -50)).entry[0].utf8, 1);
    EXPECT_EQ(parse(header() + surveyLine(1, "\xE4\xB8", "02:00:00:00:00:01", "NONE", -50)).entry[0].utf8, 0);
}

// ---- neighbour lists --------------------------------------------------------

ApNeighborEntry neighbour(const std::string &ssid, int ch, int signal, uint8_t id) {
    // Zeroed first so the struct's pad bytes and unused SSID bytes compare equal in the later
    // whole-entry memcmp.
    ApNeighborEntry e;
    std::memset(&e, 0, sizeof e);
    // The last BSSID byte is the entry's id, which ids() reads back to show which entries ended up
    // in a list and in what order.
    const uint8_t mac[6] = {0x02, 0xbb, 0, 0, 0, id};
    std::memcpy(e.bssid, mac, 6);
    e.channel = static_cast<uint8_t>(ch);
    e.signal = static_cast<int8_t>(signal);
    // The copy is capped at the field size, so an SSID that fills the field has no terminator.
    std::memcpy(e.ssid, ssid.data(), std::min(ssid.size(), sizeof e.ssid));
    e.pad0[0] = id;  // a driver byte, carried unchanged
    // A marker in the struct's last pad byte, used to check that assignment copies all 72 bytes
    // and not only the named fields.
    e.pad56[15] = 0x5A;
    return e;
}

// Lays out a driver reply: a 4-byte count, then 72-byte entries, with entry k at offset 4 + 72k
// (entry 1 at 76). The count can be overridden to disagree with the entries actually written.
std::vector<unsigned char> driverTable(const std::vector<ApNeighborEntry> &entries,
                                       std::optional<int32_t> count = std::nullopt) {
    std::vector<unsigned char> t(WLAN_NEIGHBOR_TAB_BUF, 0);
    const int32_t n = count.value_or(static_cast<int32_t>(entries.size()));
    std::memcpy(t.data(), &n, sizeof n);
    // Entries that would run past the buffer are dropped, so the buffer size also bounds how many
    // entries a reply can hold.
    for (size_t k = 0; k < entries.size() && 4 + (k + 1) * 72 <= t.size(); ++k)
        std::memcpy(t.data() + 4 + k * 72, &entries[k], 72);
    return t;
}

std::vector<ApNeighborSlot> slots(const std::vector<std::pair<std::string, int>> &ssidEnable) {
    std::vector<ApNeighborSlot> s(ssidEnable.size());
    for (size_t i = 0; i < s.size(); ++i) {
        std::memset(&s[i], 0, sizeof s[i]);
        std::memcpy(s[i].ssid, ssidEnable[i].first.data(), std::min<size_t>(ssidEnable[i].first.size(), 32));
        s[i].enable = ssidEnable[i].second;
        // Slot i gets apIdx i and radio i/8, so slots 0..7 belong to radio 0 and slot 8 onward to
        // radio 1.
        s[i].apIdx = static_cast<int16_t>(i);
        s[i].radio = static_cast<int32_t>(i / 8);
    }
    return s;
}

std::vector<int> ids(const ApNeighborEntry *list, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(list[i].bssid[5]);
    return v;
}

TEST(Neighbours, EntriesGoToTheSlotsOfTheirSsidByBand) {
    auto s = slots({{"Office", 1}, {"Guest", 1}, {"Office", 0}, {"", 1}});
    // Slots 4..7 are value-initialised by resize, so they have no SSID and collect nothing.
    s.resize(9);
    std::memset(&s[8], 0, sizeof s[8]);
    std::memcpy(s[8].ssid, "Office", 6);  // the same SSID on the other radio
    s[8].enable = 1;
    s[8].radio = 1;
    // Channels 6 and 14 are 2.4 GHz (ids 1 and 3) and 149 and 36 are 5 GHz (ids 2 and 4). Both
    // Office slots on radio 0 and radio 1 get both bands. Matching is exact, so "Offic", "Office2"
    // and the empty SSID match no slot.
    const auto table = driverTable({
        neighbour("Office", 6, -50, 1),
        neighbour("Office", 149, -40, 2),  // 5 GHz whichever radio heard it
        neighbour("Office", 14, -60, 3),
        neighbour("Office", 36, -70, 4),
        neighbour("Guest", 1, -30, 5),
        neighbour("Office", 6, -20, 1),  // the same BSSID again: kept once
        neighbour("Offic", 6, -20, 6),
        neighbour("Office2", 6, -20, 7),
        neighbour("", 6, -20, 8),
    });
    apNeighborAssign(s.data(), static_cast<int>(s.size()), table.data(), table.size());
    // The repeated BSSID id 1 appears once, in its first position; its second sighting at -20 is
    // not added.
    EXPECT_EQ(ids(s[0].list24, s[0].count24), (std::vector<int>{1, 3}));
    EXPECT_EQ(ids(s[0].list5, s[0].count5), (std::vector<int>{2, 4}));
    EXPECT_EQ(ids(s[8].list24, s[8].count24), (std::vector<int>{1, 3}));
    EXPECT_EQ(ids(s[8].list5, s[8].count5), (std::vector<int>{2, 4}));
    EXPECT_EQ(ids(s[1].list24, s[1].count24), (std::vector<int>{5}));
    EXPECT_EQ(s[1].count5, 0);
    EXPECT_EQ(s[2].count24 + s[2].count5, 0);  // disabled
    EXPECT_EQ(s[3].count24 + s[3].count5, 0);  // no SSID
    // The entry is copied whole.
    EXPECT_EQ(std::memcmp(&s[0].list5[0], table.data() + 4 + 72, 72), 0);
    EXPECT_EQ(s[0].list5[0].pad56[15], 0x5A);
}

TEST(Neighbours, DriverTableLimits) {
    std::vector<ApNeighborEntry> many;
    // All forty entries are on channels 1..13, so they all go to the 2.4 GHz list, eight more than
    // it holds.
    for (int k = 0; k < 40; ++k) many.push_back(neighbour("Office", 1 + k % 13, -30 - k, static_cast<uint8_t>(k + 1)));
    auto s = slots({{"Office", 1}});
    auto table = driverTable(many);
    apNeighborAssign(s.data(), 1, table.data(), table.size());
    EXPECT_EQ(s[0].count24, NEIGHBOR_BAND_MAX);  // a band holds 32

    struct Case {
        const char *what;
        int32_t count;
        size_t len;
        int expect;
    };
    // The number of entries read is the smallest of the stated count, the whole entries that fit
    // in the reply length, and the band limit. A negative count, or a reply too short for even the
    // count field, yields nothing. A trailing entry one byte short (71 of 72) is ignored.
    const Case cases[] = {
        {"count beyond the reply length", 1000, 4 + 3 * 72, 3},
        {"count beyond the table", 100000, WLAN_NEIGHBOR_TAB_BUF, 32},
        {"negative count", -5, WLAN_NEIGHBOR_TAB_BUF, 0},
        {"partial last entry", 3, 4 + 2 * 72 + 71, 2},
        {"reply shorter than the count", 3, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh slots for every case, so counts left from the previous case do not add to this
        // one.
        s = slots({{"Office", 1}});
        table = driverTable(many, c.count);
        apNeighborAssign(s.data(), 1, table.data(), c.len);
        EXPECT_EQ(s[0].count24 + s[0].count5, c.expect);
    }
}

TEST(Neighbours, ListsSortedAndMergedByBand) {
    struct Case {
        const char *what;
        std::vector<int> sig24, sig5;  // signals in the driver's order
        std::vector<int> sorted24;     // ids after sorting (ids 1.. for 2.4 GHz)
        std::vector<int> merged;       // ids of the VAP list (ids 101.. for 5 GHz)
    };
    // Ids 1.. are 2.4 GHz and 101.. are 5 GHz. With seven entries the list is sorted strongest
    // first: -30(5), -40(2), -50(6), -60(3), -70(1), -80(4), -90(7); the merge keeps six. In
    // "heads compared" the unsorted heads are merged by signal: -40(1) beats -50(101), then
    // -50(101) beats -60(2), then -30(102) beats -60(2), and 2 comes last.
    const std::vector<Case> cases = {
        {"up to six entries stay in the driver's order", {-70, -40, -60}, {}, {1, 2, 3}, {1, 2, 3}},
        {"seven are sorted, strongest first",
         {-70, -40, -60, -80, -30, -50, -90},
         {},
         {5, 2, 6, 3, 1, 4, 7},
         {5, 2, 6, 3, 1, 4}},
        {"heads compared", {-40, -60}, {-50, -30}, {1, 2}, {1, 101, 102, 2}},
        {"six per band, twelve in all",
         {-10, -11, -12, -13, -14, -15, -16, -17},
         {-20, -21, -22, -23, -24, -25, -26},
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 101, 102, 103, 104, 105, 106}},
        {"one band empty", {}, {-20, -21, -22, -23, -24, -25, -26, -27}, {}, {101, 102, 103, 104, 105, 106}},
        {"equal signals: 2.4 GHz first", {-50}, {-50}, {1}, {1, 101}},
        {"nothing", {}, {}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = slots({{"Office", 1}});
        std::vector<ApNeighborEntry> all;
        for (size_t i = 0; i < c.sig24.size(); ++i)
            all.push_back(neighbour("Office", 6, c.sig24[i], static_cast<uint8_t>(1 + i)));
        for (size_t i = 0; i < c.sig5.size(); ++i)
            all.push_back(neighbour("Office", 149, c.sig5[i], static_cast<uint8_t>(101 + i)));
        const auto table = driverTable(all);
        apNeighborAssign(s.data(), 1, table.data(), table.size());
        // Sorting runs before the merge. The merge only compares the current head of each band's
        // list, so its order depends on this step.
        apNeighborSort(&s[0]);
        EXPECT_EQ(ids(s[0].list24, s[0].count24), c.sorted24);
        VapNeighborList list;
        // 0xAA fill so the checks that follow show the builder writes the SSID, indices and pad,
        // and zeroes every entry past count.
        std::memset(&list, 0xAA, sizeof list);
        apNeighborBuildList(&s[0], &list);
        EXPECT_EQ(ids(list.entry, list.count), c.merged);
        EXPECT_EQ(std::string(list.ssid, 6), "Office");
        EXPECT_EQ(list.apIdx, 0);
        EXPECT_EQ(list.radio, 0);
        EXPECT_EQ(list.pad32, 0);
        // Entries from count up to NEIGHBOR_VAP_MAX must be zero, so no stale data follows the
        // merged list.
        for (int k = list.count; k < NEIGHBOR_VAP_MAX; ++k) EXPECT_EQ(list.entry[k].bssid[5], 0);
    }
}

TEST(Neighbours, PrintedStore) {
    auto s = slots({{"Office", 1}, {"Off", 0}});
    const auto table = driverTable({neighbour("Office", 6, -50, 1), neighbour("Office", 149, -40, 2)});
    apNeighborAssign(s.data(), 2, table.data(), table.size());
    char *buf = nullptr;
    size_t len = 0;
    // open_memstream collects the printed text in a growing heap buffer. fclose fixes buf and len,
    // and the test frees buf.
    FILE *f = open_memstream(&buf, &len);
    apNeighborPrint(f, s.data(), 2);
    std::fclose(f);
    const std::string out(buf, len);
    std::free(buf);
    // Only the enabled slot appears: a header line, then one line per entry under each band's
    // heading, with the BSSID in upper case.
    EXPECT_EQ(out,
              "Index:0\tradioId=0\tapIdx=0\t2g_Count=1\t5g_count: 1\tSSID=Office\n"
              "2g entry 0:\n"
              "ssid=Office\tBssid=02:BB:00:00:00:01\tChannel=6\tRssi=-50\n"
              "5g entry 0:\n"
              "ssid=Office\tBssid=02:BB:00:00:00:02\tChannel=149\tRssi=-40\n");
}

// ---- station table ----------------------------------------------------------

struct StaEntry {
    uint8_t apIdx;
    uint8_t mac[6];
    int8_t signal;
};

// State shared by the fake hooks, which are plain function pointers with no captures. It lives in
// a static singleton that SetUp resets to defaults before each test.
struct FakeDriver {
    std::vector<StaEntry> stations;
    // -1 reports the real number of stations; any other value is written as the reply's count so
    // tests can send a count the table cannot hold.
    int32_t count = -1;  // the reply's count; -1: stations.size()
    // The reply length reported to the caller, independent of what was written; setting it one
    // below full simulates a short reply.
    size_t len = WLAN_STA_TABLE_FULL;
    std::string lastIfname;
    std::string survey;                  // survey text
    std::vector<unsigned char> air;      // neighbour table reply
    std::vector<std::string> tableAsked; // interfaces asked for the neighbour table
    std::vector<std::pair<std::string, VapNeighborList>> handed;
};
FakeDriver &driver() {
    static FakeDriver d;
    return d;
}

int fakeStaTable(const char *ifname, unsigned char *buf, size_t cap, size_t *len) {
    auto &d = driver();
    d.lastIfname = ifname;
    // Zeroes the whole buffer first, so entry bytes the fake does not set (such as 7..9) read as
    // 0.
    std::memset(buf, 0, cap);
    const int32_t n = d.count >= 0 ? d.count : static_cast<int32_t>(d.stations.size());
    std::memcpy(buf, &n, 4);
    // Entry k starts at 4 + 40k. Byte 0 is the VAP index, 1..6 the MAC and 10 the signal; bytes
    // 16, 20 and 24 carry three values, the first being 1000 + k so each entry can be told apart.
    // Entries that would pass cap are dropped.
    for (size_t k = 0; k < d.stations.size() && 4 + (k + 1) * 40 <= cap; ++k) {
        unsigned char *e = buf + 4 + k * 40;
        e[0] = d.stations[k].apIdx;
        std::memcpy(e + 1, d.stations[k].mac, 6);
        e[10] = static_cast<unsigned char>(d.stations[k].signal);
        const uint32_t a = 1000 + static_cast<uint32_t>(k), c = 3000;
        const uint16_t b = 2000;
        std::memcpy(e + 16, &a, 4);
        std::memcpy(e + 20, &b, 2);
        std::memcpy(e + 24, &c, 4);
    }
    *len = d.len;
    return 0;
}

int fakeSurvey(const char *ifname, char *buf, size_t cap, size_t *len) {
    driver().lastIfname = ifname;
    *len = std::min(cap, driver().survey.size());
    std::memcpy(buf, driver().survey.data(), *len);
    return 0;
}

int fakeNeighbors(const char *ifname, unsigned char *buf, size_t cap, size_t *len) {
    driver().tableAsked.push_back(ifname);
    *len = std::min(cap, driver().air.size());
    std::memcpy(buf, driver().air.data(), *len);
    return 0;
}

int fakeSetNeighbors(const char *ifname, const unsigned char *list, size_t len) {
    // Any length other than one whole VapNeighborList is refused with -1 and not recorded.
    if (len != sizeof(VapNeighborList)) return -1;
    VapNeighborList l;
    std::memcpy(&l, list, len);
    driver().handed.emplace_back(ifname, l);
    return 0;
}

class StaTableTest : public wltest::Wireless {
protected:
    // Starts from the default ioctl backend and overrides only the four hooks under test, so other
    // driver calls keep their usual behaviour.
    void SetUp() override {
        wltest::Wireless::SetUp();
        backend_ = wlanIoctlBackend;
        backend_.staTable = fakeStaTable;
        backend_.surveyText = fakeSurvey;
        backend_.neighborTable = fakeNeighbors;
        backend_.setNeighborList = fakeSetNeighbors;
        wlanSetDriverBackend(&backend_);
        // Reset after the backend is installed, so every test starts with no stations, full-length
        // replies and empty records.
        driver() = FakeDriver{};
        fakemssid::reset();
        // Radio 0 gets SSID items for VAPs 0 and 2 only, leaving VAP 1 without an item. VAP 2 is
        // the guest network, and VLANs are 10 + apIdx, so 10 and 12.
        for (int ap : {0, 2}) {
            MssidItem it{};
            it.radioIdx = 0;
            it.apIdx = static_cast<uint16_t>(ap);
            it.enable = 1;
            std::snprintf(it.ssid, sizeof it.ssid, "Net%d", ap);
            it.isGuestNet = ap == 2;
            it.vlan = static_cast<uint16_t>(10 + ap);
            it.codeType = 1;
            fakemssid::radio(0).items.push_back(it);
        }
    }
    void TearDown() override {
        // Unregisters the fake backend before the fixture's own teardown, so no later call reaches
        // the fake hooks.
        wlanSetDriverBackend(nullptr);
        fakemssid::reset();
        wltest::Wireless::TearDown();
    }
    WlanDriverBackend backend_{};
};

TEST_F(StaTableTest, StationsOfEachVapWithTheirSsidItem) {
    // Four stations, but the one on VAP 1 has no SSID item and is left out, leaving three.
    driver().stations = {{0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, -40},
                         {2, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01}, -70},
                         {1, {0x02, 0, 0, 0, 0, 9}, -50},  // a VAP without SSID item
                         {0, {0x02, 0, 0, 0, 0, 7}, -96}};
    StaTable t;
    std::memset(&t, 0xAA, sizeof t);
    // -1 collects every VAP of radio 0. Stations come out grouped by VAP in order, 0 then 2, each
    // carrying the fields of its VAP's SSID item.
    ASSERT_EQ(swGetRunTimeStaTable(&t, -1, 0), 0);
    ASSERT_EQ(t.count, 3);
    // The MAC becomes upper-case hex text joined by '-'.
    EXPECT_STREQ(t.sta[0].mac, "00-11-22-33-44-55");
    EXPECT_STREQ(t.sta[0].ssid, "Net0");
    EXPECT_STREQ(t.sta[0].signalText, "55");
    EXPECT_EQ(t.sta[0].signal, -40);
    EXPECT_EQ(t.sta[0].apIdx, 0);
    EXPECT_EQ(t.sta[0].radio, 0);
    // valueA, valueB and valueC are the three raw values from bytes 16, 20 and 24 of the first
    // driver entry.
    EXPECT_EQ(t.sta[0].valueA, 1000u);
    EXPECT_EQ(t.sta[0].valueB, 2000u);
    EXPECT_EQ(t.sta[0].valueC, 3000u);
    EXPECT_EQ(t.sta[0].isGuestNet, 0u);
    EXPECT_EQ(t.sta[0].vlan, 10);
    EXPECT_EQ(t.sta[0].codeType, 1);
    EXPECT_EQ(t.sta[0].pad60[0], 0);
    EXPECT_STREQ(t.sta[1].mac, "02-00-00-00-00-07");
    EXPECT_STREQ(t.sta[1].signalText, "-1");
    EXPECT_STREQ(t.sta[2].mac, "AA-BB-CC-DD-EE-01");
    EXPECT_STREQ(t.sta[2].ssid, "Net2");
    EXPECT_EQ(t.sta[2].apIdx, 2);
    EXPECT_EQ(t.sta[2].isGuestNet, 1u);
    EXPECT_EQ(t.sta[2].vlan, 12);
    // VAP 2's interface is the last one queried in the all-VAP pass.
    EXPECT_EQ(driver().lastIfname, "ra2");

    // One VAP only.
    ASSERT_EQ(swGetRunTimeStaTable(&t, 2, 0), 0);
    ASSERT_EQ(t.count, 1);
    EXPECT_STREQ(t.sta[0].mac, "AA-BB-CC-DD-EE-01");
}

TEST_F(StaTableTest, RepliesWithoutStationsAndFaults) {
    StaTable t{};
    // A VAP without stations: count 0.
    ASSERT_EQ(swGetRunTimeStaTable(&t, 0, 0), 0);
    EXPECT_EQ(t.count, 0);
    // The driver's short reply means no station.
    driver().stations = {{0, {0x02, 0, 0, 0, 0, 1}, -40}};
    // A full reply is the 4-byte count plus 100 entries of 40 bytes, 4004 as the message shows.
    // One byte less is taken as no stations and still returns 0.
    driver().len = WLAN_STA_TABLE_FULL - 1;
    std::string out = captured([&] { EXPECT_EQ(swGetRunTimeStaTable(&t, 0, 0), 0); });
    EXPECT_EQ(t.count, 0);
    EXPECT_TRUE(contains(out, ": Too short size 4003(4004), maybe because no sta exist\n")) << out;
    // A count the table cannot hold is refused.
    driver().len = WLAN_STA_TABLE_FULL;
    // 101 exceeds the 100 entries the table holds, so the call fails and leaves count at 0.
    driver().count = 101;
    out = captured([&] { EXPECT_EQ(swGetRunTimeStaTable(&t, 0, 0), -1); });
    EXPECT_EQ(t.count, 0);
    EXPECT_TRUE(contains(out, ": MAX_NUMBER_OF_MAC 100, < pMacTab->Num\n")) << out;
    // A VAP without SSID, a radio the product does not have, no table.
    driver().count = -1;
    // VAP 1 has no SSID item, so asking for it alone fails, unlike the all-VAP pass, which skips
    // it.
    EXPECT_EQ(swGetRunTimeStaTable(&t, 1, 0), -1);
    out = captured([&] { EXPECT_EQ(swGetRunTimeStaTable(&t, 0, 5), -1); });
    EXPECT_TRUE(contains(out, "[UCL_STA_TABLE_ERROR]swGetRunTimeStaTable ")) << out;
    EXPECT_TRUE(contains(out, ": Invalid radio index\n")) << out;
    out = captured([&] { EXPECT_EQ(swGetRunTimeStaTable(nullptr, 0, 0), -1); });
    EXPECT_TRUE(contains(out, ": pData is NULL\n")) << out;
    // The radio's SSIDs switched off: nothing collected.
    fakemssid::radio(0).enabled = 0;
    EXPECT_EQ(swGetRunTimeStaTable(&t, -1, 0), 0);
    EXPECT_EQ(t.count, 0);
}

// The WDS client's stations carry its upstream SSID, as the driver was given it.
TEST_F(StaTableTest, WdsClientStationsCarryTheUpstreamSsid) {
    driver().stations = {{WLAN_WDS_APIDX, {0x02, 0, 0, 0, 0, 0x16}, -55}, {0, {0x02, 0, 0, 0, 0, 1}, -40}};
    StaTable t{};
    // The WDS client's SSID comes from the radio's dat file. Without an ApCliSsid line the call
    // fails and adds no station.
    EXPECT_EQ(wlanGetStaInfo(&t, WLAN_WDS_APIDX, 0), -1);  // no upstream SSID yet
    EXPECT_EQ(t.count, 0);
    writeDat(0, "Default\nChannel=1\nApCliSsid=Up link\n");
    ASSERT_EQ(wlanGetStaInfo(&t, WLAN_WDS_APIDX, 0), 0);
    // Only the station tagged with the WDS index is taken; the VAP 0 station in the same reply is
    // not.
    ASSERT_EQ(t.count, 1);
    EXPECT_STREQ(t.sta[0].ssid, "Up link");
    EXPECT_STREQ(t.sta[0].mac, "02-00-00-00-00-16");
    EXPECT_EQ(t.sta[0].apIdx, WLAN_WDS_APIDX);
    EXPECT_EQ(t.sta[0].isGuestNet, 0u);
    EXPECT_EQ(t.sta[0].vlan, 0);
    EXPECT_EQ(driver().lastIfname, "apcli0");
}

TEST_F(StaTableTest, TableHoldsAHundredStations) {
    // Exactly 100 stations, the table's capacity; the last MAC byte 99 prints as "63" in hex.
    for (int k = 0; k < 100; ++k)
        driver().stations.push_back({0, {0x02, 0, 0, 0, 0, static_cast<uint8_t>(k)}, -50});
    StaTable t{};
    ASSERT_EQ(wlanGetStaInfo(&t, 0, 0), 0);
    EXPECT_EQ(t.count, 100);
    EXPECT_STREQ(t.sta[99].mac, "02-00-00-00-00-63");
    // A second VAP's station no longer fits.
    driver().stations = {{2, {0x02, 0, 0, 0, 0, 1}, -50}};
    // t still holds 100 stations and this call would add one more, so it fails and count stays at
    // 100.
    const std::string out = captured([&] { EXPECT_EQ(wlanGetStaInfo(&t, 2, 0), -1); });
    EXPECT_EQ(t.count, 100);
    EXPECT_TRUE(contains(out, ": TA_TABLE_ENTRY_SIZE <= pData->staCnt\n")) << out;
}

TEST_F(StaTableTest, StationOperations) {
    driver().stations = {{2, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01}, -70}};
    // The request reaches the operation the same way as a message, through opdirect::call.
    StaTableRequest req{0, -1};
    auto o = opdirect::call(ucl_opfun_GetStaTable, &req, sizeof req);
    ASSERT_EQ(o.rc, 0);
    ASSERT_EQ(o.data.size(), sizeof(StaTable));
    StaTable t;
    std::memcpy(&t, o.data.data(), sizeof t);
    EXPECT_EQ(t.count, 1);
    EXPECT_STREQ(t.sta[0].mac, "AA-BB-CC-DD-EE-01");
    // A failure inside still hands the table over.
    req = {0, 1};
    // The second request makes the collection fail inside, yet the operation returns 0 and a table
    // of full size.
    std::string out = captured([&] { o = opdirect::call(ucl_opfun_GetStaTable, &req, sizeof req); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.data.size(), sizeof(StaTable));
    EXPECT_TRUE(contains(out, "[UCL_STA_TABLE_ERROR]ucl_opfun_GetStaTable ")) << out;
    EXPECT_TRUE(contains(out, ": Get StaTable Failed\n")) << out;
    // An input of 4 bytes is shorter than a request and is refused before any work.
    out = captured([&] { o = opdirect::call(ucl_opfun_GetStaTable, &req, 4); });
    EXPECT_EQ(o.rc, -1);
    EXPECT_TRUE(contains(out, ": Msg is error! pMsgInfo->inSize is 4\n")) << out;

    // Kicks: the first count addresses, "-" turned into ":", only the address
    // reaches the shell.
    fakecmd::state().up = {"ra0"};
    StaKickRequest kick{};
    kick.radio = 0;
    // count 3 limits the kick to slots 0..2, so slot 3 is not sent. "x;reboot" is not an address
    // and yields no command, so two commands result.
    kick.count = 3;
    std::snprintf(kick.mac[0], STA_MAC_TEXT, "aa-bb-cc-dd-ee-01");
    std::snprintf(kick.mac[1], STA_MAC_TEXT, "00:11:22:33:44:55");
    std::snprintf(kick.mac[2], STA_MAC_TEXT, "x;reboot");
    std::snprintf(kick.mac[3], STA_MAC_TEXT, "02:00:00:00:00:04");
    fakecmd::state().commands.clear();
    captured([&] { o = opdirect::call(ucl_opfun_KickSta, &kick, sizeof kick); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(o.data.empty());
    EXPECT_EQ(fakecmd::matching("iwpriv"), (std::vector<std::string>{"iwpriv ra0 set DisConnectSta=AA:BB:CC:DD:EE:01",
                                                                     "iwpriv ra0 set DisConnectSta=00:11:22:33:44:55"}));
    // 19 characters without a NUL, a count beyond the slots, a wrong size.
    std::memset(kick.mac[0], 'A', STA_MAC_TEXT);
    kick.count = 100000;
    fakecmd::state().commands.clear();
    captured([&] { o = opdirect::call(ucl_opfun_KickSta, &kick, sizeof kick); });
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(fakecmd::matching("iwpriv"), (std::vector<std::string>{"iwpriv ra0 set DisConnectSta=AA:AA:AA:AA:AA:AA",
                                                                     "iwpriv ra0 set DisConnectSta=00:11:22:33:44:55",
                                                                     "iwpriv ra0 set DisConnectSta=02:00:00:00:00:04"}));
    // Whatever a slot holds, only a parsed address reaches the shell.
    const std::regex parsed("iwpriv ra0 set DisConnectSta=([0-9A-F]{2}:){5}[0-9A-F]{2}");
    for (const auto &t : hostile::texts()) {
        SCOPED_TRACE(t.name);
        StaKickRequest h{};
        h.count = 1;
        std::memcpy(h.mac[0], t.value.data(), std::min<size_t>(t.value.size(), STA_MAC_TEXT));
        fakecmd::state().commands.clear();
        captured([&] { EXPECT_EQ(opdirect::call(ucl_opfun_KickSta, &h, sizeof h).rc, 0); });
        // Each command run for a hostile slot must be exactly the iwpriv line with a parsed
        // address. A slot that yields no address runs no command and passes trivially.
        for (const auto &c : fakecmd::state().commands) EXPECT_TRUE(std::regex_match(c, parsed)) << c;
    }
    // One byte short of a whole request is refused as a size error.
    out = captured([&] { o = opdirect::call(ucl_opfun_KickSta, &kick, sizeof kick - 1); });
    EXPECT_EQ(o.rc, -1);
    EXPECT_TRUE(contains(out, ": size error\n")) << out;
}

TEST_F(StaTableTest, SurveyThroughTheWdsClient) {
    int32_t radio = 0;
    // With WDS disabled on radio 0 the survey is refused and no iwpriv command is run.
    std::string out = captured([&] { EXPECT_EQ(opdirect::call(ucl_opfun_GetSearch, &radio, 4).rc, -1); });
    EXPECT_TRUE(contains(out, "[UCL_SEARCH_ERROR]ucl_opfun_GetSearch ")) << out;
    EXPECT_TRUE(contains(out, ": client VAP isn't available.\r\n")) << out;
    EXPECT_TRUE(fakecmd::matching("iwpriv").empty());

    wltest::ssid().view[0].wdsEnabled = 1;
    driver().survey = header() + surveyLine(6, "Up", "02:aa:00:00:00:01", "WPA2PSK/AES", -45);
    fakecmd::state().commands.clear();
    auto o = opdirect::call(ucl_opfun_GetSearch, &radio, 4);
    ASSERT_EQ(o.rc, 0);
    ASSERT_EQ(o.data.size(), sizeof(SurveyResult));
    SurveyResult r;
    std::memcpy(&r, o.data.data(), sizeof r);
    RadioCfg cfg{};
    ASSERT_EQ(swGetRadioCfg(&cfg, 0), 0);
    // The reply carries radio 0's region, mode and channel width from swGetRadioCfg alongside the
    // parsed entries.
    EXPECT_EQ(r.zero, 0);
    EXPECT_EQ(r.region, cfg.region);
    EXPECT_EQ(r.mode, cfg.mode);
    EXPECT_EQ(r.chwidth, cfg.chwidth);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(ssidOf(r.entry[0]), "Up");
    EXPECT_EQ(driver().lastIfname, "apcli0");
    // The reply is the last survey; the next one is started after it.
    EXPECT_EQ(fakecmd::matching("iwpriv"), (std::vector<std::string>{"iwpriv apcli0 set SiteSurvey="}));

    // Only radios 0 and 1 are accepted; -1, 2 and 7 each log their own value.
    for (int32_t bad : {-1, 2, 7}) {
        out = captured([&] { EXPECT_EQ(opdirect::call(ucl_opfun_GetSearch, &bad, 4).rc, -1); });
        EXPECT_TRUE(contains(out, ": radio id error " + std::to_string(bad) + "\r\n")) << out;
    }
    out = captured([&] { EXPECT_EQ(opdirect::call(ucl_opfun_GetSearch, nullptr, 4).rc, -1); });
    EXPECT_TRUE(contains(out, ": pMsgInfo->pInData is NULL.\r\n")) << out;
}

// One round of the neighbour thread: every enabled SSID item's VAP gets the
// neighbours that carry its SSID, the store is printed on request.
TEST_F(StaTableTest, NeighbourRoundHandsEveryVapItsList) {
    // With Net2 disabled, the Net2 neighbour (id 3) reaches no list, and neither does the "Other"
    // entry.
    fakemssid::radio(0).items[1].enable = 0;  // Net2 disabled
    MssidItem five{};
    five.radioIdx = 1;
    five.apIdx = 1;
    five.enable = 1;
    std::snprintf(five.ssid, sizeof five.ssid, "Net0");
    fakemssid::radio(1).items.push_back(five);
    // Both interfaces are up, so each enabled item's VAP is asked for the table and handed its
    // list.
    fakecmd::state().up = {"ra0", "rai1"};
    driver().air = driverTable({neighbour("Net0", 6, -50, 1), neighbour("Net0", 149, -40, 2),
                                neighbour("Net2", 6, -30, 3), neighbour("Other", 6, -30, 4)});
    std::vector<ApNeighborSlot> store(16);
    // Without the marker file the round prints nothing.
    std::string out = captured([&] { EXPECT_EQ(apNeighborRound(store.data(), 16), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(driver().tableAsked, (std::vector<std::string>{"ra0", "rai1"}));
    ASSERT_EQ(driver().handed.size(), 2u);
    EXPECT_EQ(driver().handed[0].first, "ra0");
    // The merged list puts the 5 GHz entry (id 2, -40) before the 2.4 GHz one (id 1, -50) because
    // it is stronger.
    EXPECT_EQ(ids(driver().handed[0].second.entry, driver().handed[0].second.count), (std::vector<int>{2, 1}));
    EXPECT_EQ(driver().handed[1].first, "rai1");
    EXPECT_EQ(driver().handed[1].second.radio, 1);
    EXPECT_EQ(driver().handed[1].second.apIdx, 1);
    EXPECT_EQ(ids(driver().handed[1].second.entry, driver().handed[1].second.count), (std::vector<int>{2, 1}));

    // Printed while the marker file exists; a VAP that is down gets nothing.
    wltest::writeFile(root_ + "/tmp/showApNeighbor", "");
    // Only ra0 is up now, so rai1's VAP gets no list, and the round returns -1 while the store is
    // still printed.
    fakecmd::state().up = {"ra0"};
    driver().handed.clear();
    out = captured([&] { EXPECT_EQ(apNeighborRound(store.data(), 16), -1); });
    EXPECT_TRUE(contains(out, "Index:0\tradioId=0\tapIdx=0\t2g_Count=1\t5g_count: 1\tSSID=Net0\n")) << out;
    // The radio 1 slot is printed with the entries it holds: one on each band.
    EXPECT_TRUE(contains(out, "Index:8\tradioId=1\tapIdx=1\t2g_Count=1\t5g_count: 1\tSSID=Net0\n")) << out;
    EXPECT_EQ(driver().handed.size(), 1u);
}

}  // namespace
