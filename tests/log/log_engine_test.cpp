// The outputs, the ring readers, the operations, the "SYSLOG" JSON
// callbacks and the timer list, driven directly (records are handed to the
// outputs the way the log task hands them over; no queue, no network).
#include <arpa/inet.h>
#include <cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_internal.h"
#include "logcat.h"
#include "poolmgr.h"
#include "syslog.h"
#include "systimer.h"
#include "test_util.h"
#include "ucl_op.h"

namespace {

using namespace std::chrono_literals;

// ---- a product and a flash partition of the test's own ----

std::vector<unsigned char> g_flash(SYSLOG_FLASH_CACHE_SIZE, 0);
// Each testFlashWrite call appends its offset and length here, so tests can check how the engine
// splits a save into writes; g_flashMutex guards it together with g_flash.
std::vector<std::pair<uint32_t, int>> g_flashWrites;
std::mutex g_flashMutex;

// Copies into g_flash and logs the call. A write that would run past the end of the buffer is
// refused with -1 and not logged.
int testFlashWrite(uint32_t off, const void *data, int len) {
    std::lock_guard<std::mutex> lock(g_flashMutex);
    if (off + static_cast<size_t>(len) > g_flash.size()) return -1;
    std::memcpy(g_flash.data() + off, data, static_cast<size_t>(len));
    g_flashWrites.emplace_back(off, len);
    return 0;
}

// Reports a fixed LAN address and mask in network byte order, as inet_addr returns them; both show
// up in the export header.
int testLan(uint32_t *ip, uint32_t *mask) {
    *ip = inet_addr("192.168.0.254");
    *mask = inet_addr("255.255.255.0");
    return 0;
}

// Environment callbacks handed to the engine by syslogSetEnv. The product name, versions and LAN
// values end up in the export header lines, and flash saves go to testFlashWrite.
const SyslogEnv kEnv{
    [] { return 1; },
    [] { return "US"; },
    [] { return "OAP320"; },
    [] { return "1.0"; },
    [] { return "1.2.3 Build 20210319 Rel. 45678"; },
    testLan,
    testFlashWrite,
};

class Engine : public ::testing::Test {
protected:
    // Runs once for the suite. The memory pool must exist before storage init, and the environment
    // is set before storage init so that init can use it.
    static void SetUpTestSuite() {
        ASSERT_EQ(ucl_initMemPool(), 0);
        syslogSetEnv(&kEnv);
        ASSERT_EQ(syslogStorageInit(), 0);
    }
    // Runs per test and per case row. It clears the engine, loads defaults and fixes the language
    // to English so texts compare. It also empties the flash buffer and the write log.
    void SetUp() override {
        syslogResetForTest();
        ucSyslog_loadDefault();
        logSetLanguage(LOG_LANG_EN);
        std::lock_guard<std::mutex> lock(g_flashMutex);
        std::fill(g_flash.begin(), g_flash.end(), 0);
        g_flashWrites.clear();
    }
    void TearDown() override { logSetLanguage(-1); }

    // Reads the whole configuration record through the same accessor the operations use.
    static SYSLOG_CFG cfg() {
        SYSLOG_CFG c;
        syslogCfgRead(0, sizeof c, &c);
        return c;
    }
    static void setCfg(const std::function<void(SYSLOG_CFG &)> &change) {
        SYSLOG_CFG c = cfg();
        change(c);
        syslogCfgWrite(0, sizeof c, &c);
    }
    // Builds a record as a producer would (time stamp, id, formatted text) and hands it to the
    // outputs directly, with no queue in between.
    static void deliver(uint32_t id, const std::string &text) {
        LOG_ENTRY e;
        syslogFmtInfo(&e, id, text.c_str());
        logDeliver(&e);
    }
    static std::string ringText(int steps) {
        LOG_ENTRY e{};
        return logRingGet(steps, &e) == 0 ? std::string(e.text) : std::string("<none>");
    }
    // Slot n starts one slot-size block past the header block, so slot 0 begins at
    // SYSLOG_FLASH_SLOT_SIZE. strnlen stops at the slot end when a slot has no terminator.
    static std::string flashSlot(int slot) {
        std::vector<unsigned char> c(SYSLOG_FLASH_CACHE_SIZE);
        logFlashCacheCopy(c.data());
        const char *p = reinterpret_cast<const char *>(c.data()) + SYSLOG_FLASH_SLOT_SIZE * (1 + slot);
        return std::string(p, strnlen(p, SYSLOG_FLASH_SLOT_SIZE));
    }
    // The header sits at the start of the cache copy; a zero magic means nothing has gone into the
    // cache.
    static LogFlashHeader flashHeader() {
        std::vector<unsigned char> c(SYSLOG_FLASH_CACHE_SIZE);
        logFlashCacheCopy(c.data());
        LogFlashHeader h;
        std::memcpy(&h, c.data(), sizeof h);
        return h;
    }
    static std::string exportText() {
        std::string t;
        EXPECT_EQ(LogReadData(&t), 0);
        return t;
    }
};

constexpr uint32_t kLanNotice5 = 0x50120005;  // NOTICE, module "Lan", 2 arguments, number 5
constexpr uint32_t kLanDebug = 0x70100001;    // DEBUG, "Lan"
constexpr uint32_t kRadioError = 0x20C00002;  // CRIT, "Radio"

// Splits on "\r\n" and drops the separators; text after the last separator is not returned and
// fails the check below.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t nl; (nl = text.find("\r\n", pos)) != std::string::npos; pos = nl + 2) out.push_back(text.substr(pos, nl - pos));
    EXPECT_EQ(pos, text.size()) << "every line ends in \\r\\n";
    return out;
}

// The edge cases of the engine, one row each.
TEST_F(Engine, EdgeCases) {
    struct Case {
        const char *what;
        std::function<void()> run;
    } cases[] = {
        {"after 1030 records the ring holds 1024, the oldest being record 7",
         [] {
             // With 1030 records in a 1024-entry ring, the first six are overwritten.
             for (int i = 1; i <= 1030; ++i) deliver(kLanNotice5, "record " + std::to_string(i));
             EXPECT_EQ(logRingHeld(), 1024);
             EXPECT_EQ(ringText(0), "record 7");
             EXPECT_EQ(ringText(1023), "record 1030");
             WebLogList list;
             ASSERT_EQ(swGetWebLogList(&list), 0);
             ASSERT_EQ(list.count, 1024);
             // The web list is newest first, so item 0 is the last record delivered.
             EXPECT_STREQ(list.items[0].message, "  record 1030");
             EXPECT_STREQ(list.items[1023].message, "  record 7");
         }},
        {"with the ring level 5 a DEBUG record stays out of the ring",
         [] {
             setCfg([](SYSLOG_CFG &c) { c.bufLevel = 5; });
             deliver(kLanDebug, "debug");
             deliver(kLanNotice5, "notice");
             EXPECT_EQ(logRingHeld(), 1);
             // DEBUG (7) is above ring level 5 and is dropped; NOTICE at 5 passes.
             EXPECT_EQ(ringText(0), "notice");
         }},
        {"a text ending in '.' is stored without that one '.'",
         [] {
             deliver(kLanNotice5, "LAN initialization OK.");
             deliver(kLanNotice5, "dots..");
             // Exactly one trailing '.' is removed, so "dots.." keeps one.
             EXPECT_EQ(ringText(0), "LAN initialization OK");
             EXPECT_EQ(ringText(1), "dots.");
         }},
        {"the ring module filter lets one module through",
         [] {
             setCfg([](SYSLOG_CFG &c) { c.bufModule = 0x0C; });
             deliver(kLanNotice5, "lan");
             deliver(kRadioError, "radio");
             EXPECT_EQ(logRingHeld(), 1);
             // With filter 0x0C only the Radio record is held; the Lan record is dropped.
             EXPECT_EQ(ringText(0), "radio");
         }},
        {"the global switch 0 stops every output",
         [] {
             setCfg([](SYSLOG_CFG &c) {
                 c.logEnable = 0;
                 c.flashEnable = 1;
             });
             deliver(kRadioError, "x");
             EXPECT_EQ(logRingHeld(), 0);
             // With the global switch off the flash cache is never written, so its magic stays
             // zero.
             EXPECT_EQ(flashHeader().magic, 0u);
         }},
        {"the flash cache wraps after 511 records: the 512th lands in slot 0",
         [] {
             setCfg([](SYSLOG_CFG &c) {
                 c.flashEnable = 1;
                 c.flashLevel = 7;
             });
             // 512 records go into 511 slots. Record 512 overwrites slot 0, which held record 1,
             // and next moves to slot 1.
             for (int i = 1; i <= 512; ++i) deliver(kLanNotice5, "f" + std::to_string(i));
             const LogFlashHeader h = flashHeader();
             EXPECT_EQ(h.magic, SYSLOG_FLASH_MAGIC);
             EXPECT_EQ(h.wrapped, 1u);
             EXPECT_EQ(h.written, 512);
             EXPECT_EQ(h.next, 1);
             EXPECT_NE(flashSlot(0).find("/5/f512\r\n"), std::string::npos) << flashSlot(0);
             // After the wrap, slot 1 still holds record 2 and slot 510 holds record 511.
             EXPECT_NE(flashSlot(1).find("/5/f2\r\n"), std::string::npos);
             EXPECT_NE(flashSlot(510).find("/5/f511\r\n"), std::string::npos);
         }},
        {"flash level and module filter",
         [] {
             setCfg([](SYSLOG_CFG &c) { c.flashEnable = 1; });  // level 3 by default
             deliver(kLanNotice5, "notice");
             deliver(kRadioError, "crit");
             // The default flash level 3 refuses NOTICE (5) and takes CRIT (2), so one record is
             // written.
             EXPECT_EQ(flashHeader().written, 1);
             EXPECT_NE(flashSlot(0).find("[Radio]/2/crit"), std::string::npos);
             // Module filter 0x01 does not pass the Radio record, so the written count stays at 1.
             setCfg([](SYSLOG_CFG &c) { c.flashModule = 0x01; });
             deliver(kRadioError, "crit");
             EXPECT_EQ(flashHeader().written, 1);
         }},
        {"an empty ring exports only the header",
         [] {
             const auto l = lines(exportText());
             // Eight lines for an empty ring: empty line, rule, title, time, versions, LAN line,
             // rule, empty line.
             ASSERT_EQ(l.size(), 8u);
             EXPECT_EQ(l[0], "");
             EXPECT_EQ(l[1], std::string(75, '#'));
             EXPECT_EQ(l[2], "#                 OAP320  System Log ");
             EXPECT_EQ(l[3].rfind("# Time = ", 0), 0u);
             EXPECT_EQ(l[4], "# H-Ver = OAP320 v1.0 : S-Ver = 1.2.3 Build 20210319 Rel. 45678");
             EXPECT_EQ(l[5], "# L = 192.168.0.254 : M = 255.255.255.0");
             EXPECT_EQ(l[6], std::string(75, '#'));
             EXPECT_EQ(l[7], "");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.run();
    }
}

TEST_F(Engine, ExportAndWebListCarryNamesAndOrder) {
    deliver(kLanNotice5, "first");
    deliver(kRadioError, "second");
    LOG_ENTRY forged;
    // No module name is known for 0x5F000001's module field; both lists print "NULL" for it.
    syslogFmtInfo(&forged, 0x5F000001, "unknown module");
    logDeliver(&forged);

    WebLogList list;
    ASSERT_EQ(swGetWebLogList(&list), 0);
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.items[0].module, "NULL");
    EXPECT_STREQ(list.items[1].module, "Radio");
    EXPECT_STREQ(list.items[1].level, "CRIT   ");
    EXPECT_STREQ(list.items[1].message, "  second");
    EXPECT_STREQ(list.items[2].level, "NOTICE ");
    // Times are 19 characters, which the substr(19) checks below rely on to skip the time.
    EXPECT_EQ(std::strlen(list.items[2].time), 19u);

    const auto l = lines(exportText());
    ASSERT_EQ(l.size(), 11u);
    const std::string t(list.items[2].time);
    EXPECT_EQ(l[8], t + "\t\t       Lan\t\t NOTICE \t  first");
    EXPECT_EQ(l[9].substr(19), "\t\t     Radio\t\t CRIT   \t  second");
    EXPECT_EQ(l[10].substr(19), "\t\t      NULL\t\t NOTICE \t  unknown module");

    logSetLanguage(LOG_LANG_L2);
    // Switching the language changes the title line; its bytes are compared as they stand.
    EXPECT_EQ(lines(exportText())[2], "#                 OAP320  \xCF\xB5\xCD\xB3\xC8\xD5\xD6\xBE ");
}

TEST_F(Engine, WebReadBufReadsTenBackwardsWithFilters) {
    // Odd indexes are Radio CRIT records and even ones Lan NOTICE records: r0 to r24 at ring
    // indexes 0 to 24.
    for (int i = 0; i < 25; ++i) deliver(i % 2 ? kRadioError : kLanNotice5, "r" + std::to_string(i));
    WEB_LOG_ITEM items[10];
    int n = -1;
    // From index 24 it reads at most 10 entries toward older ones, r24 down to r15.
    ASSERT_EQ(logWebReadBuf(24, SYSLOG_NOT_FILTER, SL_DEBUGGING, items, &n), 0);
    ASSERT_EQ(n, 10);
    EXPECT_STREQ(items[0].message, "  r24");
    EXPECT_STREQ(items[9].message, "  r15");
    ASSERT_EQ(logWebReadBuf(4, SYSLOG_NOT_FILTER, SL_DEBUGGING, items, &n), 0);
    EXPECT_EQ(n, 5);  // stops below index 0
    // Filters apply within the ten indexes visited, not until ten matches are found: of 24 down to
    // 15, only the five odd ones are Radio.
    ASSERT_EQ(logWebReadBuf(24, 0x0C, SL_DEBUGGING, items, &n), 0);
    EXPECT_EQ(n, 5);  // the Radio records of 15 .. 24
    EXPECT_EQ(logWebReadBuf(24, SYSLOG_NOT_FILTER, SL_ERRORS, items, &n), 0);
    EXPECT_EQ(n, 5);  // CRIT passes level 3, NOTICE does not
    // No entry passes module 0x17, and an empty result is reported as -1.
    EXPECT_EQ(logWebReadBuf(24, 0x17, SL_DEBUGGING, items, &n), -1);  // nothing read
    // The start index must lie in 0 to held-1; 25 is one past the last entry.
    EXPECT_EQ(logWebReadBuf(25, SYSLOG_NOT_FILTER, SL_DEBUGGING, items, &n), -1);
    EXPECT_EQ(logWebReadBuf(-1, SYSLOG_NOT_FILTER, SL_DEBUGGING, items, &n), -1);
}

TEST_F(Engine, RemoteAndFlashTexts) {
    LOG_ENTRY e;
    syslogFmtInfo(&e, kLanNotice5, "LAN IP and mask changed to 10.0.0.2 and 255.0.0.0");
    char out[256];
    const std::string t(e.time);
    // The address passed in becomes the host field; the five-digit code follows the sums worked
    // out in the comments below.
    int n = logBuildRemoteText(out, &e, inet_addr("192.168.0.254"));
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)),
              "<133>" + t + " 192.168.0.254 50205 LAN IP and mask changed to 10.0.0.2 and 255.0.0.0");
    syslogFmtInfo(&e, SYSLOG_DEBUG_ID, "diag");
    logBuildRemoteText(out, &e, 0);
    EXPECT_EQ(std::string(out), "<135>" + t + " 0.0.0.0 70195 diag");  // 7*10000 + code 1*100 + 4095 % 100
    syslogFmtInfo(&e, 0x3F000105, "no module");
    logBuildRemoteText(out, &e, 0);
    EXPECT_EQ(std::string(out), "<131>" + t + " 0.0.0.0 30061 no module");  // code 0, 0x105 % 100

    syslogFmtInfo(&e, kRadioError, "Radio initialization failed.");
    n = logBuildFlashText(out, &e);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "#" + t + ",[Radio]/2/Radio initialization failed\r\n");

    // Longest texts: the remote one is cut to 255 characters.
    syslogFmtInfo(&e, kRadioError, std::string(300, 'y').c_str());
    // The text field holds 213 characters, so the full remote line would pass 255; it is cut to
    // 255 and still NUL-terminated.
    EXPECT_EQ(logBuildRemoteText(out, &e, inet_addr("255.255.255.255")), 255);
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_EQ(logBuildFlashText(out, &e), 246);  // "#" time "," "[Radio]" "/2/" 213 characters "\r\n"
}

TEST_F(Engine, RecordsFromTheQueueAreReadWithinTheirFields) {
    // A record whose text fields carry no terminator (as a foreign process
    // could post it) is cut inside its fields by every output.
    setCfg([](SYSLOG_CFG &c) {
        c.flashEnable = 1;
        c.flashLevel = 7;
    });
    LOG_ENTRY e;
    // Every byte, including those meant as terminators, is 'A'; kind and id are then set so the
    // record is handled as an information record.
    std::memset(&e, 'A', sizeof e);
    e.kind = 1;
    e.id = kLanNotice5;
    logDeliver(&e);
    LOG_ENTRY got;
    ASSERT_EQ(logRingGet(0, &got), 0);
    EXPECT_EQ(std::strlen(got.time), 19u);
    // The text is limited to the 213 characters its field holds, and the time to 19.
    EXPECT_EQ(std::strlen(got.text), 213u);
    EXPECT_EQ(got.link, 1u);  // the ring keeps its own links
    WebLogList list;
    ASSERT_EQ(swGetWebLogList(&list), 0);
    // 215 = the two-space prefix plus the 213-character text.
    EXPECT_EQ(std::strlen(list.items[0].message), 215u);
    EXPECT_EQ(flashSlot(0).size(), 244u);  // "#" 19 "," "[Lan]" "/5/" 213 "\r\n"
    // The export must also complete on such a record.
    EXPECT_FALSE(exportText().empty());
}

TEST_F(Engine, FlashCacheIsPersistedByInterval) {
    setCfg([](SYSLOG_CFG &c) {
        c.flashEnable = 1;
        c.flashLevel = 7;
    });
    // Interval 0: header block and the record's slot after every record.
    deliver(kLanNotice5, "one");
    {
        std::lock_guard<std::mutex> lock(g_flashMutex);
        ASSERT_EQ(g_flashWrites.size(), 1u);
        // With interval 0 the first save writes the header and slot 0 as one 512-byte run from
        // offset 0, so a slot is 256 bytes.
        EXPECT_EQ(g_flashWrites[0], std::make_pair(0u, 512));  // header + slot 0, one run
    }
    deliver(kLanNotice5, "two");
    {
        std::lock_guard<std::mutex> lock(g_flashMutex);
        ASSERT_EQ(g_flashWrites.size(), 3u);
        // Slot 1 does not touch the header block, so the second save takes two writes: the header
        // at 0 and slot 1 at 512.
        EXPECT_EQ(g_flashWrites[1], std::make_pair(0u, 256));
        EXPECT_EQ(g_flashWrites[2], std::make_pair(512u, 256));
    }
    // Interval of 2 hours: saved by the second hourly tick.
    setCfg([](SYSLOG_CFG &c) { c.flashInterval = 2; });
    // With interval 2 the record only goes into the cache; writing it out waits for the hourly
    // ticks.
    deliver(kLanNotice5, "three");
    logFlashSaveTick(0);
    {
        std::lock_guard<std::mutex> lock(g_flashMutex);
        // After the first tick only one of the two hours has passed, so nothing is written.
        EXPECT_EQ(g_flashWrites.size(), 3u);
    }
    logFlashSaveTick(0);
    std::vector<unsigned char> cache(SYSLOG_FLASH_CACHE_SIZE);
    ASSERT_EQ(logFlashCacheCopy(cache.data()), 0);
    std::lock_guard<std::mutex> lock(g_flashMutex);
    // The second tick adds two writes, after which the flash buffer matches the cache byte for
    // byte.
    EXPECT_EQ(g_flashWrites.size(), 5u);
    EXPECT_EQ(g_flash, cache);
}

// ---- operations ----

UCM_MSG_INFO call(int (*op)(UCM_MSG_INFO *), const void *in = nullptr, int inSize = 0) {
    // Calls an operation with a zeroed message. On failure pfnFree is cleared and outSize set to
    // -1, so callers test one field; a failing operation must not leave output behind.
    UCM_MSG_INFO m{};
    m.pInData = const_cast<void *>(in);
    m.inSize = inSize;
    m.pOutData = nullptr;
    m.outSize = 0;
    m.pfnFree = nullptr;
    const int rc = op(&m);
    m.pfnFree = rc == 0 ? m.pfnFree : nullptr;
    EXPECT_TRUE(rc == 0 || m.pOutData == nullptr);
    m.outSize = rc == 0 ? m.outSize : -1;
    return m;
}

// Frees the output with the function the operation supplied, if any. Clearing pOutData means a
// second call frees nothing.
void release(UCM_MSG_INFO &m) {
    if (m.pOutData != nullptr && m.pfnFree != nullptr) m.pfnFree(m.pOutData);
    m.pOutData = nullptr;
}

TEST_F(Engine, GetAndSetConfigurationOperations) {
    UCM_MSG_INFO m = call(ucl_opfun_GetSyslogCfg);
    ASSERT_EQ(m.outSize, 36);
    // The 36-byte record comes from the memory pool and must be freed with ucl_memFree.
    ASSERT_EQ(m.pfnFree, &ucl_memFree);
    const unsigned char want[36] = {1, 1, 0, 1, 0, 0, 0, 0, 255, 7, 255, 3, 0, 0, 0, 0, 0x02, 0x02, 0, 255, 6};
    // Compares against the default record; the bytes not listed in want are zero.
    EXPECT_EQ(std::memcmp(m.pOutData, want, 36), 0);
    release(m);

    // Sizes and a missing input are refused and change nothing.
    unsigned char in[40] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(ucl_opfun_SetSyslogCfg, in, 35).outSize, -1);
    // Both 35 and 37 are refused; only exactly 36 bytes is accepted.
    EXPECT_EQ(call(ucl_opfun_SetSyslogCfg, in, 37).outSize, -1);
    EXPECT_EQ(call(ucl_opfun_SetSyslogCfg, nullptr, 36).outSize, -1);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("]Msg is error! pMsgInfo->inSize is 35!\r\n"), std::string::npos) << said;
    EXPECT_NE(said.find("]pMsgData is NULL!\r\n"), std::string::npos) << said;
    // Refused calls leave the configuration unchanged.
    EXPECT_EQ(cfg().logEnable, 1);

    // A valid record replaces both parts; byte 32 names the switch to clear.
    syslogSetSwitch(1, 1);
    // Switches 1 and 0 are both set first, so the clearing rule below can be seen.
    syslogSetSwitch(0, 1);
    SYSLOG_CFG c{};
    c.logEnable = 1;
    c.flashEnable = 1;
    c.flashInterval = 24;
    c.bufModule = 0x0D;
    c.bufLevel = 4;
    c.serverIp = 0x0A000001;
    c.serverPort = 1514;
    c.serverEnable = 1;
    c.switches[8] = 1;
    std::memcpy(in, &c, 36);
    EXPECT_EQ(call(ucl_opfun_SetSyslogCfg, in, 36).outSize, 0);
    const SYSLOG_CFG now = cfg();
    // The first 24 bytes, the settings, are copied from the record as they are; the switch area
    // follows its own rule.
    EXPECT_EQ(std::memcmp(&now, &c, 24), 0);
    EXPECT_EQ(now.switches[1], 0);  // cleared
    EXPECT_EQ(now.switches[0], 1);  // untouched
    EXPECT_EQ(now.switches[8], 0);  // never set from the record

    // Only 0 or 1 in byte 32 clears a switch; 7 clears none, and 0 then clears switch 0.
    c.switches[8] = 7;  // not 0 or 1: no switch is cleared
    std::memcpy(in, &c, 36);
    EXPECT_EQ(call(ucl_opfun_SetSyslogCfg, in, 36).outSize, 0);
    EXPECT_EQ(cfg().switches[0], 1);
    c.switches[8] = 0;
    std::memcpy(in, &c, 36);
    EXPECT_EQ(call(ucl_opfun_SetSyslogCfg, in, 36).outSize, 0);
    EXPECT_EQ(cfg().switches[0], 0);

    // Get reports the switch area as zero.
    syslogSetSwitch(1, 1);
    m = call(ucl_opfun_GetSyslogCfg);
    ASSERT_EQ(m.outSize, 36);
    SYSLOG_CFG got;
    std::memcpy(&got, m.pOutData, 36);
    // Get returns the stored settings with a zeroed switch area, even while switch 1 is set.
    EXPECT_EQ(std::memcmp(&got, &c, 24), 0);
    EXPECT_EQ(got.switches[1], 0);
    release(m);
}

TEST_F(Engine, ReadSyslogAndGetSyslogDataOperations) {
    UCM_MSG_INFO m = call(ucl_opfun_ReadSyslog);
    // An empty ring gives success with no buffer.
    EXPECT_EQ(m.outSize, 0);
    EXPECT_EQ(m.pOutData, nullptr);

    for (int i = 0; i < 3; ++i) deliver(kLanNotice5, "n" + std::to_string(i));
    m = call(ucl_opfun_ReadSyslog);
    // 270 bytes per WEB_LOG_ITEM, three items, newest first.
    ASSERT_EQ(m.outSize, 3 * 270);
    WEB_LOG_ITEM items[3];
    std::memcpy(items, m.pOutData, sizeof items);
    EXPECT_STREQ(items[0].message, "  n2");
    EXPECT_STREQ(items[2].message, "  n0");
    release(m);

    testing::internal::CaptureStdout();
    m = call(ucl_opfun_GetSyslogData);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_GT(m.outSize, 0);
    const std::string text(static_cast<const char *>(m.pOutData), static_cast<size_t>(m.outSize));
    // A NUL one past outSize lets the buffer be used as a C string.
    EXPECT_EQ(static_cast<const char *>(m.pOutData)[m.outSize], '\0');
    EXPECT_EQ(text, exportText());
    // The operation also prints the text to standard output, where it is captured here.
    EXPECT_NE(printed.find(text), std::string::npos);  // also on the console
    release(m);

    // A full ring through both operations.
    for (int i = 0; i < 1100; ++i) deliver(kRadioError, std::string(200, 'z'));
    m = call(ucl_opfun_ReadSyslog);
    EXPECT_EQ(m.outSize, 1024 * 270);
    release(m);
    testing::internal::CaptureStdout();
    m = call(ucl_opfun_GetSyslogData);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines(std::string(static_cast<const char *>(m.pOutData), static_cast<size_t>(m.outSize))).size(),
              8u + 1024u);
    release(m);
}

TEST_F(Engine, RegistersSlotOneWithItsDescriptor) {
    // Clears the registration state so that only the log module is registered in this test.
    ucl_op_reset();
    const UCL_MOD_REGISTRAR regs[] = {syslogModRegister};
    ucl_op_setRegistrars(regs, 1);
    ASSERT_EQ(ucl_op_modInit(), 0);
    EXPECT_EQ(ucl_op_findOpfunc(0x10001), &ucl_opfun_GetSyslogCfg);
    EXPECT_EQ(ucl_op_findOpfunc(0x10002), &ucl_opfun_SetSyslogCfg);
    EXPECT_EQ(ucl_op_findOpfunc(0x10003), &ucl_opfun_GetSyslogData);
    EXPECT_EQ(ucl_op_findOpfunc(0x10004), &ucl_opfun_ReadSyslog);
    // Ids 0x10001 to 0x10004 map to the four operations; the next id maps to none.
    EXPECT_EQ(ucl_op_findOpfunc(0x10005), nullptr);
    const UCL_MOD_CFG *d = pOpapiData->pModData[1].pModCfg;
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "SYSLOG");
    EXPECT_EQ(d->pfnGetSize(), 36);

    // The store's slice becomes the storage.
    SYSLOG_CFG slice{};
    ASSERT_EQ(d->pfnSetBuffer(&slice), 0);
    ASSERT_EQ(d->pfnLoadDefault(), 0);
    // Loading defaults writes into the handed-over slice itself.
    EXPECT_EQ(slice.serverPort, 514);
    EXPECT_EQ(slice.flashLevel, 3);
    slice.logEnable = 0;  // as a cleared slice would be
    // The global defaults set logEnable again even in a slice cleared after loading.
    syslogApplyGlobalDefaults();
    EXPECT_EQ(slice.logEnable, 1);
    // The slice is a local variable, so the storage is pointed away from it and the registry reset
    // before it goes out of scope.
    d->pfnSetBuffer(nullptr);
    ucl_op_reset();
}

// ---- "SYSLOG" JSON ----

struct Json {
    // Owns a cJSON tree and deletes it at scope end; cJSON_Delete ignores null, so a failed parse
    // needs no special case.
    cJSON *p;
    explicit Json(cJSON *j) : p(j) {}
    explicit Json(const char *text) : p(cJSON_Parse(text)) {}
    ~Json() { cJSON_Delete(p); }
    // Compact print; the string from cJSON is freed with cJSON_free, and a failed print gives "".
    std::string print() const {
        char *t = cJSON_PrintUnformatted(p);
        std::string s = t != nullptr ? t : "";
        cJSON_free(t);
        return s;
    }
};

TEST_F(Engine, JsonKeysBothWays) {
    setCfg([](SYSLOG_CFG &c) {
        c.serverIp = 0xC0A80164;  // 192.168.1.100
        c.serverEnable = 1;
        c.serverPort = 9999;
    });
    Json out(static_cast<cJSON *>(ucSyslog_dataToJson()));
    ASSERT_NE(out.p, nullptr);
    // Only the enable flag and the address are exported, the address as dotted text: 0xC0A80164
    // gives 192.168.1.100.
    EXPECT_EQ(out.print(), R"({"serverEnable":true,"serverIp":"192.168.1.100"})");

    struct Case {
        const char *json;
        int rc;
        uint8_t enable;
        uint32_t ip;
    } cases[] = {
        {R"({"serverEnable":true,"serverIp":"10.1.2.3"})", 0, 1, 0x0A010203},
        {R"({"serverEnable":1,"serverIp":"10.1.2.4"})", 0, 0, 0x0A010204},          // only JSON true enables
        {R"({"serverEnable":"true","serverIp":7})", 0, 0, 0x0A010204},              // a non-string address is ignored
        {R"({"serverIp":"1.2.3"})", 0, 0, 0},                                       // not four fields: 0
        {R"({})", 0, 0, 0},
        {R"({"serverEnable":true,"serverIp":"300.2.3.4"})", 0, 1, 0x2C020304},      // low 8 bits of each field
        {R"(["serverEnable"])", -1, 1, 0x2C020304},                                 // not an object: nothing changes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // Each row first moves port, module and level off their defaults. A successful load shows
        // by resetting them to 514, 255 and 6; a refused one leaves 1234, 0 and 0. Address and
        // enable are not reset, so a row that skips or ignores the address keeps the previous
        // row's value.
        setCfg([](SYSLOG_CFG &x) {
            x.serverPort = 1234;
            x.serverModule = 0;
            x.serverLevel = 0;
        });
        Json in(c.json);
        ASSERT_NE(in.p, nullptr);
        EXPECT_EQ(ucSyslog_JsonToData(in.p), c.rc);
        const SYSLOG_CFG now = cfg();
        EXPECT_EQ(now.serverEnable, c.enable);
        EXPECT_EQ(now.serverIp, c.ip);
        EXPECT_EQ(now.serverPort, c.rc == 0 ? 514 : 1234);
        EXPECT_EQ(now.serverModule, c.rc == 0 ? 255 : 0);
        EXPECT_EQ(now.serverLevel, c.rc == 0 ? 6 : 0);
        // The JSON load never touches logEnable, which keeps its default of 1.
        EXPECT_EQ(now.logEnable, 1);  // the global part is not in the document
    }
    // A null document is refused with -1.
    EXPECT_EQ(ucSyslog_JsonToData(nullptr), -1);
}

// ---- timer list ----

struct Fired {
    // Records the user values of fired callbacks in firing order; callbacks can run while the test
    // reads, so every access locks m.
    std::mutex m;
    std::vector<uintptr_t> order;
    void add(uintptr_t u) {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(u);
    }
    std::vector<uintptr_t> get() {
        std::lock_guard<std::mutex> lock(m);
        return order;
    }
    size_t count(uintptr_t u) {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<size_t>(std::count(order.begin(), order.end(), u));
    }
} g_fired;

// The user value given when a timer is added identifies it in g_fired. g_fired is shared by all
// timer tests, so each test uses values of its own.
void onTimer(uintptr_t u) { g_fired.add(u); }

// Polls every 2 ms for up to 3 seconds.
bool waitFor(const std::function<bool()> &cond) { return testutil::waitFor(cond, 3000, 2ms); }

TEST(TimerList, RefusesBadArguments) {
    ASSERT_EQ(oxSysTimerInit(), 0);
    struct {
        uint32_t sec, nsec;
        OX_SYSTIMER_FUNC fn;
        int mode;
    } bad[] = {
        {1, 0, nullptr, OX_SYSTIMER_ONCE}, {1, 0, onTimer, 0},         {1, 0, onTimer, 2},
        {315360001, 0, onTimer, OX_SYSTIMER_ONCE}, {0, 1000000001, onTimer, OX_SYSTIMER_PERIODIC},
    };
    // Refused inputs: no callback, a mode other than once or periodic (0 and 2), seconds above
    // 315360000, nanoseconds above 1000000000.
    for (const auto &b : bad) EXPECT_EQ(oxSysTimerAdd(b.sec, b.nsec, b.fn, 1, b.mode), -1);
    // Both limits themselves are accepted.
    const int far = oxSysTimerAdd(315360000, 1000000000, onTimer, 1, OX_SYSTIMER_ONCE);
    EXPECT_GE(far, 0);
    EXPECT_EQ(oxSysTimerDel(far), 0);
    // A deleted slot cannot be deleted again, and 64 is past the last slot index.
    EXPECT_EQ(oxSysTimerDel(far), -1);
    EXPECT_EQ(oxSysTimerDel(64), -1);
}

TEST(TimerList, FiresInExpiryOrderOnceOrPeriodically) {
    ASSERT_EQ(oxSysTimerInit(), 0);
    const int before = oxSysTimerCount();
    // The three timers are added out of expiry order (60, 20, 40 ms), yet they must fire 101, 102,
    // 103.
    ASSERT_GE(oxSysTimerAdd(0, 60000000, onTimer, 103, OX_SYSTIMER_ONCE), 0);
    ASSERT_GE(oxSysTimerAdd(0, 20000000, onTimer, 101, OX_SYSTIMER_ONCE), 0);
    ASSERT_GE(oxSysTimerAdd(0, 40000000, onTimer, 102, OX_SYSTIMER_ONCE), 0);
    const int periodic = oxSysTimerAdd(0, 15000000, onTimer, 200, OX_SYSTIMER_PERIODIC);
    ASSERT_GE(periodic, 0);
    // By the time the 60 ms timer has fired, the 15 ms periodic timer has fired at least five
    // times.
    ASSERT_TRUE(waitFor([] { return g_fired.count(103) == 1 && g_fired.count(200) >= 5; }));
    std::vector<uintptr_t> once;
    for (uintptr_t u : g_fired.get())
        if (u != 200) once.push_back(u);
    EXPECT_EQ(once, (std::vector<uintptr_t>{101, 102, 103}));
    // oxSysTimerCount counts timers in use; after the once-timers fire, only the periodic one
    // remains.
    EXPECT_EQ(oxSysTimerCount(), before + 1);  // the once-timers went back to the free list
    EXPECT_EQ(oxSysTimerDel(periodic), 0);
    const size_t n = g_fired.count(200);
    std::this_thread::sleep_for(60ms);
    // In 60 ms, four periods, the deleted periodic timer does not fire again.
    EXPECT_EQ(g_fired.count(200), n);
    EXPECT_EQ(g_fired.count(101), 1u);
}

TEST(TimerList, SixtyFourSlotsAndAZeroPeriodDoesNotStarveTheList) {
    ASSERT_EQ(oxSysTimerInit(), 0);
    std::vector<int> slots;
    for (;;) {
        // Adds one-hour timers until the list refuses; none of them fires during the test.
        const int s = oxSysTimerAdd(3600, 0, onTimer, 300, OX_SYSTIMER_ONCE);
        if (s < 0) break;
        slots.push_back(s);
    }
    // The list is full at 64 timers in use.
    EXPECT_EQ(oxSysTimerCount(), 64);
    for (int s : slots) EXPECT_EQ(oxSysTimerDel(s), 0);
    // A periodic timer of zero length fires over and over (once a
    // millisecond), yet adding and deleting timers still gets the list.
    const int busy = oxSysTimerAdd(0, 0, onTimer, 400, OX_SYSTIMER_PERIODIC);
    ASSERT_GE(busy, 0);
    ASSERT_TRUE(waitFor([] { return g_fired.count(400) > 10; }));
    const int other = oxSysTimerAdd(0, 1000000, onTimer, 401, OX_SYSTIMER_ONCE);
    ASSERT_GE(other, 0);
    // The second timer is added and fires while the zero-length timer keeps firing.
    EXPECT_TRUE(waitFor([] { return g_fired.count(401) == 1; }));
    EXPECT_EQ(oxSysTimerDel(busy), 0);
}

}  // namespace
