// The running system log on the simulated board: producers post to the
// real log queue, the log task fills the ring, sends real UDP datagrams to a
// listener on the board and writes the flash partition "log"; the web
// server's view goes through the request socket.
#include <arpa/inet.h>
#include <cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_internal.h"
#include "nvram.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "request_service.h"
#include "syslog.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

// Port the test's own UDP listener binds to; each Log fixture setup points the remote server
// settings at it, so remote output arrives on g_udp.
constexpr uint16_t kServerPort = 5514;
constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host order

SYSLOG_CFG g_slice;  // the module's slice of the configuration data area
// Listener socket created in Board::SetUp and closed in TearDown; it stays -1 until the
// environment has run.
int g_udp = -1;

// Global environment that brings the board up once for every test in this file. Product
// information, flash manager, system info, memory pool and message layer come before the
// dispatcher. The log module is then started through its descriptor, and the UDP listener and
// request loop are opened last.
class Board : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(readOxConfig(), 0) << "product information of the board";
        ASSERT_EQ(nm_init(), 0);
        sysInfo_init();
        ASSERT_EQ(ucl_initMemPool(), 0);
        ASSERT_EQ(ucm_init(), 0);
        // Only the log module is registered here; the dispatcher init that follows builds its
        // table from this list, so the list must be set first.
        static const UCL_MOD_REGISTRAR regs[] = {syslogModRegister};
        ucl_op_setRegistrars(regs, 1);
        ASSERT_EQ(ucl_dispatcher_init(), 0);

        // What the configuration store does with the module at start.
        const UCL_MOD_CFG *d = pOpapiData->pModData[1].pModCfg;
        // Slot 1 of the module data holds the log module's descriptor. The three calls below
        // follow the store's start order: hand over the slice, fill it with defaults, then apply
        // it. After that the log task must report running.
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->pfnSetBuffer(&g_slice), 0);
        ASSERT_EQ(d->pfnLoadDefault(), 0);
        ASSERT_EQ(d->pfnExecute(), 0);
        ASSERT_EQ(syslogState(), kSyslogRunning);

        g_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kServerPort);
        a.sin_addr.s_addr = htonl(kLoopback);
        // If another process holds the port, bind fails and the whole run stops before any test.
        ASSERT_EQ(bind(g_udp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

        // The request loop serves the socket that wire::connectTo reaches; the operation tests
        // cannot run without it.
        ASSERT_TRUE(loop_.start()) << "request loop";
    }
    void TearDown() override {
        // The loop is stopped before the listener is closed, the reverse of the setup order.
        loop_.stop();
        close(g_udp);
    }

private:
    reqsvc::RequestLoop loop_;
};

[[maybe_unused]] auto *const g_board = ::testing::AddGlobalTestEnvironment(new Board);

// ---- helpers ----

bool waitTaken(uint64_t target) {
    // Polls every millisecond for up to 10 seconds until the log task has taken at least target
    // records; on timeout it returns false, so callers can assert on it.
    return testutil::waitFor([target] { return syslogTakenCount() >= target; }, 10000, 1ms);
}

// A datagram already waiting on the listener (the log task sends before it
// counts the record as taken).
std::optional<std::string> datagram(int waitMs = 0) {
    // With waitMs 0, poll returns at once, so a plain datagram() only sees what is already queued;
    // a timeout or error gives nullopt.
    pollfd p{g_udp, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return std::nullopt;
    char buf[2048];
    // A 2048-byte buffer is larger than any remote text, which the engine cuts to 255 characters.
    const ssize_t n = recv(g_udp, buf, sizeof buf, 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buf, static_cast<size_t>(n)));
}

void drainUdp() {
    // Reads until nothing is queued, so a datagram from an earlier case cannot be mistaken for one
    // from the current case.
    while (datagram()) {
    }
}

// Read-modify-write of the whole configuration record at offset 0; fields the change leaves alone
// keep their current values.
void setCfg(const std::function<void(SYSLOG_CFG &)> &change) {
    SYSLOG_CFG c;
    syslogCfgRead(0, sizeof c, &c);
    change(c);
    syslogCfgWrite(0, sizeof c, &c);
}

// Index held-1 counts from the oldest entry, so this returns the most recent ring entry; an empty
// ring gives a zeroed entry.
LOG_ENTRY newest() {
    LOG_ENTRY e{};
    const int held = logRingHeld();
    if (held > 0) logRingGet(held - 1, &e);
    return e;
}

// One request per connection: connect, send, read one reply, close. A failed read yields an empty
// vector, which opCall treats as no reply.
std::vector<uint8_t> exchange(const std::vector<uint8_t> &req) {
    const int fd = wire::connectTo();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(wire::sendAll(fd, req));
    auto r = wire::readReply(fd);
    close(fd);
    return r.value_or(std::vector<uint8_t>{});
}

// The data of an operation's reply (behind the 32-byte header), or nullopt
// for a reply without data; *result gets the reply's result code.
std::optional<std::string> opCall(uint32_t op, const std::vector<uint8_t> &in = {}, int32_t *result = nullptr) {
    // As read here, the result code is an int32 at byte 12 and any data starts at byte 32. A reply
    // shorter than 24 bytes leaves *result untouched.
    const auto r = exchange(wire::opRequest(op, in));
    if (r.size() < 24) return std::nullopt;
    if (result != nullptr) *result = wire::get<int32_t>(r, 12);
    if (r.size() <= 32) return std::nullopt;
    return std::string(r.begin() + 32, r.end());
}

class Log : public ::testing::Test {
protected:
    // Every test and every case row starts from the same state. Counters and ring are cleared,
    // defaults are loaded and the global part is re-applied. Remote output is aimed at the local
    // listener with the server enabled.
    void SetUp() override {
        ASSERT_TRUE(waitTaken(syslogTakenCount()));
        // After the reset the taken count starts again from zero, so waitTaken(1) in a case means
        // the first record posted by that case.
        syslogResetForTest();
        ucSyslog_loadDefault();
        syslogApplyGlobalDefaults();
        setCfg([](SYSLOG_CFG &c) {
            c.serverIp = kLoopback;
            c.serverPort = kServerPort;
            c.serverEnable = 1;
        });
        // Discards datagrams sent before the reset, so each case sees only its own.
        drainUdp();
    }
};

TEST_F(Log, EdgeCasesThroughTheQueue) {
    // Each row holds a description, a change applied on top of the fixture defaults, and checks
    // run against the live task.
    struct Case {
        const char *what;
        std::function<void(SYSLOG_CFG &)> cfg;
        std::function<void()> run;
    } cases[] = {
        {"a catalogue message reaches the ring and the remote server",
         [](SYSLOG_CFG &) {},
         [] {
             // The two text arguments fill the catalogue entry's two placeholders, and the ring
             // stores the finished sentence.
             ASSERT_EQ(syslogAdd(0x50120005, "192.168.0.10", std::string_view("255.255.255.0")), 0);
             ASSERT_TRUE(waitTaken(1));
             const LOG_ENTRY e = newest();
             EXPECT_STREQ(e.text, "LAN IP and mask changed to 192.168.0.10 and 255.255.255.0");
             EXPECT_STREQ(e.text2, e.text);
             EXPECT_EQ(e.id, 0x50120005u);
             // The remote text is the priority in angle brackets, then the record's time, the
             // board's LAN address, a five-digit code and the text. The priorities fit 128 plus
             // the level: 133 for NOTICE 5 here, 135 for DEBUG 7 below.
             EXPECT_EQ(datagram(), "<133>" + std::string(e.time) +
                                       " 192.168.0.254 50205 LAN IP and mask changed to 192.168.0.10 and 255.255.255.0");
         }},
        {"with the ring level 5 a DEBUG record is not listed but still sent",
         [](SYSLOG_CFG &c) { c.bufLevel = 5; },
         [] {
             ASSERT_EQ(syslogAdd(0x70100001), 0);
             ASSERT_TRUE(waitTaken(1));
             // Ring level 5 keeps the DEBUG record out of the list. The remote filter is separate,
             // so the datagram still goes out.
             EXPECT_EQ(logRingHeld(), 0);
             const auto d = datagram();
             ASSERT_TRUE(d.has_value());
             EXPECT_EQ(d->substr(0, 5), "<135>");
             // Byte 24 is just past the 5-character priority and the 19-character time.
             EXPECT_EQ(d->substr(24), " 192.168.0.254 70201 LAN initialization OK");
         }},
        {"remote output on and server disabled: no datagram",
         [](SYSLOG_CFG &c) { c.serverEnable = 0; },
         [] {
             ASSERT_EQ(syslogAdd(0x70100001), 0);
             ASSERT_TRUE(waitTaken(1));
             EXPECT_EQ(logRingHeld(), 1);
             // The record is listed, but the disabled server stops the send; the 50 ms wait allows
             // for a late datagram.
             EXPECT_FALSE(datagram(50).has_value());
         }},
        {"remote output off and server enabled: no datagram",
         [](SYSLOG_CFG &c) { c.serverOutEnable = 0; },
         [] {
             ASSERT_EQ(syslogAdd(0x70100001), 0);
             ASSERT_TRUE(waitTaken(1));
             EXPECT_FALSE(datagram(50).has_value());
         }},
        {"after 1030 records the list holds 1024, the oldest being record 7",
         [](SYSLOG_CFG &c) { c.serverEnable = 0; },
         [] {
             // A producer far ahead of the task may see a full queue: it
             // posts the same record again after a dropped one.
             for (int i = 1; i <= 1030; ++i)
                 while (syslogOutput(0x50100003, ("record " + std::to_string(i)).c_str()) != 0)
                     std::this_thread::sleep_for(1ms);
             // A record counts as taken only after the task has handled it, so waiting for all
             // 1030 settles the ring before the list is read.
             ASSERT_TRUE(waitTaken(1030));
             int32_t rc = -1;
             const auto list = opCall(0x10004, {}, &rc);
             EXPECT_EQ(rc, 0);
             ASSERT_TRUE(list.has_value());
             // The ring holds 1024 entries, so records 1 to 6 were overwritten: 1030 - 1024 + 1 =
             // 7 is the oldest one left.
             ASSERT_EQ(list->size(), 1024u * sizeof(WEB_LOG_ITEM));
             WEB_LOG_ITEM first, last;
             std::memcpy(&first, list->data(), sizeof first);
             std::memcpy(&last, list->data() + 1023 * sizeof last, sizeof last);
             // The web list runs newest first and puts two spaces before each message.
             EXPECT_STREQ(first.message, "  record 1030");
             EXPECT_STREQ(last.message, "  record 7");
             EXPECT_STREQ(last.module, "Lan");
             EXPECT_STREQ(last.level, "NOTICE ");
         }},
        {"an unknown identifier makes no record",
         [](SYSLOG_CFG &) {},
         [] {
             testing::internal::CaptureStdout();
             // The producer refuses an identifier with no catalogue text: it returns -1 and prints
             // a console line, and nothing is posted.
             EXPECT_EQ(syslogAdd(0x5010FFFF, 1, 2), -1);
             EXPECT_NE(testing::internal::GetCapturedStdout().find("logGetContent failed"), std::string::npos);
             ASSERT_EQ(syslogAdd(0x50100004), 0);
             ASSERT_TRUE(waitTaken(1));
             // The extra 20 ms gives a stray record time to be taken, so a count still at 1 shows
             // the refused call posted nothing.
             std::this_thread::sleep_for(20ms);
             EXPECT_EQ(syslogTakenCount(), 1u);
             EXPECT_EQ(logRingHeld(), 1);
             EXPECT_STREQ(newest().text, "Changed ip mode to Dhcp");
         }},
        {"flash output with save interval 0 writes partition \"log\"",
         [](SYSLOG_CFG &c) {
             c.flashEnable = 1;
             c.serverEnable = 0;
         },
         [] {
             ASSERT_EQ(syslogAdd(0x20C00002), 0);  // CRIT "Radio initialization failed."
             ASSERT_TRUE(waitTaken(1));
             // Reads the header block and the first slot from the real partition; with save
             // interval 0 the task writes both right after the record.
             unsigned char head[2 * SYSLOG_FLASH_SLOT_SIZE] = {};
             ASSERT_EQ(nm_api_readPtnFromNvramOffset(SYSLOG_FLASH_PTN, head, sizeof head, 0),
                       static_cast<int>(sizeof head));
             LogFlashHeader h;
             std::memcpy(&h, head, sizeof h);
             EXPECT_EQ(h.magic, SYSLOG_FLASH_MAGIC);
             EXPECT_EQ(h.written, 1);
             // Slot 0 follows the header. The catalogue text's trailing '.' is dropped, and 2 is
             // the CRIT level.
             const std::string slot(reinterpret_cast<const char *>(head + SYSLOG_FLASH_SLOT_SIZE));
             EXPECT_EQ(slot, "#" + std::string(newest().time) + ",[Radio]/2/Radio initialization failed\r\n");
         }},
        {"engine diagnostics are posted only while switch 1 is set",
         [](SYSLOG_CFG &c) { c.serverEnable = 0; },
         [] {
             // With switch 1 clear the call still returns 0 but posts nothing.
             EXPECT_EQ(syslogDebug("quiet %d", 1), 0);
             syslogSetSwitch(1, 1);
             // Only the text before the first line break is kept in the record.
             EXPECT_EQ(syslogDebug("Error in getting global cofig! %d\r\nsecond line", 2), 0);
             syslogSetSwitch(1, 0);
             ASSERT_TRUE(waitTaken(1));
             // A little more waiting after the first record: if the quiet call had posted, a
             // second record would show in the held count.
             std::this_thread::sleep_for(20ms);
             EXPECT_EQ(logRingHeld(), 1);
             const LOG_ENTRY e = newest();
             EXPECT_EQ(e.id, SYSLOG_DEBUG_ID);
             EXPECT_STREQ(e.text, "Error in getting global cofig! 2");
         }},
    };
    // TEST_F runs SetUp only once, before the first row, so it is called again for each row; the
    // row's change then goes on top of fresh defaults.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        setCfg(c.cfg);
        c.run();
    }
}

TEST_F(Log, OperationsThroughTheRequestSocket) {
    // An empty ring exports only the header lines.
    int32_t rc = -1;
    // 0x10003 is the export operation; with an empty ring it returns the header block only.
    auto text = opCall(0x10003, {}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(text.has_value());
    // The export opens with an empty line, then a rule of 75 '#': 2 + 75 + 2 = 79 characters.
    EXPECT_EQ(text->substr(0, 79), "\r\n" + std::string(75, '#') + "\r\n");
    EXPECT_NE(text->find("#                 OAP320  System Log \r\n"), std::string::npos);
    EXPECT_NE(text->find("# H-Ver = OAP320 v1.0 : S-Ver = 1.2.3 Build"), std::string::npos);
    EXPECT_NE(text->find("# L = 192.168.0.254 : M = 255.255.255.0\r\n"), std::string::npos);
    // From the last rule to the end is 75 characters plus "\r\n\r\n": the closing rule and the
    // empty last line.
    EXPECT_EQ(text->size() - text->rfind(std::string(75, '#')), 75u + 4u);  // "#...#\r\n\r\n" ends it

    // No records: ReadSyslog answers without data.
    EXPECT_FALSE(opCall(0x10004, {}, &rc).has_value());
    // 0x10004 lists the ring; an empty ring gives success with no data.
    EXPECT_EQ(rc, 0);

    // SetSyslogCfg: a wrong size fails; a good record turns the remote off.
    opCall(0x10002, std::vector<uint8_t>(35), &rc);
    // The configuration record is 36 bytes, so a 35-byte input is refused with -1.
    EXPECT_EQ(rc, -1);
    auto cfg = opCall(0x10001, {}, &rc);
    ASSERT_TRUE(cfg.has_value());
    ASSERT_EQ(cfg->size(), 36u);
    SYSLOG_CFG c;
    std::memcpy(&c, cfg->data(), sizeof c);
    // The fixture's remote settings come back unchanged through the Get operation.
    EXPECT_EQ(c.serverIp, kLoopback);
    EXPECT_EQ(c.serverPort, kServerPort);
    c.serverEnable = 0;
    c.bufLevel = 4;
    std::vector<uint8_t> in(36);
    std::memcpy(in.data(), &c, 36);
    opCall(0x10002, in, &rc);
    EXPECT_EQ(rc, 0);
    // g_slice is the buffer handed over in Board::SetUp, so Set writes straight into the store's
    // slice.
    EXPECT_EQ(g_slice.serverEnable, 0);  // the slice of the data area changed
    EXPECT_EQ(g_slice.bufLevel, 4);

    ASSERT_EQ(syslogAdd(0x40100002, "10.0.0.300"), 0);  // WARNING, level 4
    ASSERT_EQ(syslogAdd(0x50100003), 0);                 // NOTICE, level 5: not listed
    ASSERT_EQ(syslogAdd(0x20300003, "kernel"), 0);       // CRIT
    ASSERT_TRUE(waitTaken(3));
    // The Set above disabled the server, so none of the three records is sent.
    EXPECT_FALSE(datagram(50).has_value());
    auto list = opCall(0x10004, {}, &rc);
    ASSERT_TRUE(list.has_value());
    // Only WARNING and CRIT pass ring level 4; the NOTICE record is not held.
    ASSERT_EQ(list->size(), 2 * sizeof(WEB_LOG_ITEM));
    WEB_LOG_ITEM items[2];
    std::memcpy(items, list->data(), sizeof items);
    EXPECT_STREQ(items[0].message, "  Failed to find partition kernel ");
    EXPECT_STREQ(items[0].module, "NvramManager");
    EXPECT_STREQ(items[1].message, "  Invalid ip address 10.0.0.300");
    text = opCall(0x10003, {}, &rc);
    ASSERT_TRUE(text.has_value());
    // The export lists oldest first, the reverse of the web list. The module is right-aligned in
    // 10 columns and the level padded to 7.
    EXPECT_NE(text->find(std::string(items[1].time) + "\t\t       Lan\t\t WARNING\t  Invalid ip address 10.0.0.300\r\n" +
                         items[0].time + "\t\tNvramManager\t\t CRIT   \t  Failed to find partition kernel \r\n"),
              std::string::npos)
        << *text;
}

TEST_F(Log, JsonOfTheDescriptorFollowsTheOperations) {
    const UCL_MOD_CFG *d = pOpapiData->pModData[1].pModCfg;
    setCfg([](SYSLOG_CFG &c) { c.serverIp = 0x0A000105; });
    // The caller owns the returned JSON tree and must free it; it is deleted at the end of the
    // test.
    void *json = d->pfnToJson();
    ASSERT_NE(json, nullptr);
    // Loading the same document back keeps the address and the enable flag.
    EXPECT_EQ(d->pfnFromJson(json), 0);
    EXPECT_EQ(g_slice.serverIp, 0x0A000105u);
    EXPECT_EQ(g_slice.serverEnable, 1);
    EXPECT_EQ(g_slice.serverPort, SYSLOG_SERVER_PORT);  // every load sets the port
    cJSON_Delete(static_cast<cJSON *>(json));
}

}  // namespace
