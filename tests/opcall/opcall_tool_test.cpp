// The opcall program against the real request loop with a test registry.
// Runs on the simulated board (the loop opens 51237).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcall.h"
#include "proc_util.h"
#include "request_service.h"
#include "wire_client.h"

namespace {

// Runs the built opcall program as a child process against a live request loop that serves a small
// table of slot-2 operations, and checks its exit status, stdout and stderr. A global test
// environment registers the table and starts the loop once before any test runs. Tests that stop
// the loop start it again before they finish, so later tests find it running. Handlers run outside
// the test thread, so the one handler that keeps its input writes it under g_mu, and tests read it
// under the same lock.
std::mutex g_mu;
std::vector<uint8_t> g_rebootInput;

using reqsvc::giveBytes;

// Always fails. configReset maps here, and opcall must report result 9 with exit status 1.
int opFail(UCM_MSG_INFO*) { return -1; }
// Keeps a copy of the request input for ChangeByIdWithHexInput to compare. It gives back no
// output, which opcall prints as output 0 bytes.
int opRecord(UCM_MSG_INFO* m) {
    std::lock_guard<std::mutex> l(g_mu);
    auto* p = static_cast<uint8_t*>(m->pInData);
    g_rebootInput.assign(p, p + m->inSize);
    return 0;
}
// Returns the input unchanged, so InputFromFileAndForcedKind can check the whole 300-byte payload
// in the hex dump.
int opEcho(UCM_MSG_INFO* m) { return giveBytes(m, m->pInData, static_cast<size_t>(m->inSize)); }
// Answers a 64-byte buffer holding "1.2.3" and 59 zero bytes, so the dump has four rows at offsets
// 0, 0x10, 0x20 and 0x30. Any input makes it fail.
int opVersion(UCM_MSG_INFO* m) {
    char v[64] = "1.2.3";
    return m->inSize == 0 ? giveBytes(m, v, sizeof v) : -1;
}

// Slot 2 as opcall knows it: configReset, configReboot, configBackup, getSoftVersion.
const UCL_FUNC_DATA kOps[] = {{0, nullptr},           {0x00020001, opFail},    {0x00020002, opRecord},
                              {0x00020003, opEcho},   {0x00020004, opVersion}, {UCL_OP_END, nullptr}};
// Registers kOps as module 2. The table is read up to its UCL_OP_END entry.
const UCL_MOD_REGISTRAR kRegs[] = {reqsvc::registerOps<2, kOps>};

reqsvc::RequestLoop g_loop;
// Reports a start failure without aborting, so a test that restarts the loop still records its own
// checks.
void startLoop() {
    if (!g_loop.start()) ADD_FAILURE() << "request loop did not start";
}
void stopLoop() { g_loop.stop(); }

class Service : public ::testing::Environment {
public:
    // Registration must return no error text before the loop starts. The ASSERT ends SetUp early,
    // so the loop is never started after a failed registration.
    void SetUp() override {
        ASSERT_STREQ(reqsvc::initService(kRegs), nullptr);
        startLoop();
    }
    void TearDown() override { stopLoop(); }
};

// Registered during static initialisation, so gtest runs Service::SetUp before the first test and
// owns the environment object.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new Service);

using ToolRun = board::Result;

// Runs opcall with args; its stdout and stderr apart.
ToolRun opcall(const std::vector<std::string>& args) {
    // The program path goes first as argv[0], and the caller's arguments follow in order.
    std::vector<std::string> argv{HUB_BINARY_DIR "/bin/opcall"};
    argv.insert(argv.end(), args.begin(), args.end());
    return board::run(argv);
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

TEST(Opcall, ReadByNameShowsResultAndHexDump) {
    ToolRun r = opcall({"ucl_opfun_getSoftVersion"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "op 0x00020004 ucl_opfun_getSoftVersion (system management, read, shared transaction)"))
        << r.out;
    EXPECT_TRUE(has(r.out, "result 0 (ok)")) << r.out;
    EXPECT_TRUE(has(r.out, "output 64 bytes")) << r.out;
    // The first row shows the bytes of "1.2.3" and then zero fill, with non-printing bytes shown
    // as dots in the text column.
    EXPECT_TRUE(has(r.out, "00000000  31 2e 32 2e 33 00 00 00  00 00 00 00 00 00 00 00  |1.2.3...........|")) << r.out;
    EXPECT_TRUE(has(r.out, "00000030  ")) << r.out;
}

TEST(Opcall, ChangeByIdWithHexInput) {
    // -x takes the input as hex byte pairs separated by spaces. A change op is reported as running
    // under an exclusive transaction.
    ToolRun r = opcall({"0x00020002", "-x", "01 02 03 04"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "change, exclusive transaction")) << r.out;
    EXPECT_TRUE(has(r.out, "output 0 bytes")) << r.out;
    // Locked because opRecord filled the vector on the loop's side.
    std::lock_guard<std::mutex> l(g_mu);
    EXPECT_EQ(g_rebootInput, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(Opcall, InputFromFileAndForcedKind) {
    char path[] = "/tmp/opcall-in.XXXXXX";
    int fd = mkstemp(path);
    std::vector<uint8_t> data(300);
    // Byte i holds i mod 256. So the last row, at offset 0x120 (288), holds bytes 288 to 299, that
    // is 0x20 to 0x2b: twelve bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(write(fd, data.data(), data.size()), 300);
    close(fd);
    // 2:3 names the op by module and index. With -e the read is reported as running under an
    // exclusive transaction.
    ToolRun r = opcall({"-e", "2:3", "-f", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "read, exclusive transaction")) << r.out;
    EXPECT_TRUE(has(r.out, "output 300 bytes")) << r.out;
    EXPECT_TRUE(has(r.out, "00000120  20 21 22 23 24 25 26 27  28 29 2a 2b              | !\"#$%&'()*+|")) << r.out;
    // Too long for one request.
    std::vector<uint8_t> big(4061, 0);
    fd = open(path, O_WRONLY | O_TRUNC);
    ASSERT_EQ(write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    close(fd);
    r = opcall({"2:3", "-f", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "input too long")) << r.err;
    unlink(path);
}

TEST(Opcall, FailuresGiveTheirResultCode) {
    ToolRun r = opcall({"configReset"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "result 9 (failed: the operation failed or does not exist)")) << r.out;
    r = opcall({"0x00200001"});  // not known to opcall nor to the daemon
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "unknown to opcall, exclusive transaction")) << r.out;
    // Neither failing call may leave a transaction open in the service.
    EXPECT_EQ(ucm_transCount(), 0);
}

TEST(Opcall, UsageErrors) {
    // One usage error per case: no operation, an unknown name, non-hex input, both -x and -f, an
    // unreadable file, a surplus argument, and a zero time-out. Each must exit 2 with a message on
    // stderr.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"getNothing"},
        {"getSoftVersion", "-x", "0g"},
        {"getSoftVersion", "-x", "00", "-f", "/dev/null"},
        {"getSoftVersion", "-f", "/nonexistent/file"},
        {"getSoftVersion", "extra"},
        {"getSoftVersion", "-t", "0"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        ToolRun r = opcall(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(Opcall, ListNamesEveryKnownOperation) {
    ToolRun r = opcall({"--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "   8  0x00080009  change  ucl_opfun_EditMssidItemByKey")) << r.out;
    EXPECT_TRUE(has(r.out, "   4  0x00040009  read    opDhcps_getLeaseList")) << r.out;
    size_t lines = 0;
    for (char c : r.out) lines += c == '\n';
    // Lines are counted by newline characters: one heading plus one per operation.
    EXPECT_EQ(lines, 1u + 178u);  // heading and one line per operation
}

TEST(Opcall, BusyDaemonTimesOut) {
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    // While the test holds an exclusive transaction, opcall gets no answer within its 1 s limit
    // and exits 3.
    ASSERT_EQ(WRP_TRANS_START(&ctx, WRP_TRANS_EXCLUSIVE), 0);
    ToolRun r = opcall({"-t", "1", "getSoftVersion"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "opcall: hubcfgd did not answer within 1 s\n")) << r.err;
    // Committing releases the service for the tests that follow.
    ASSERT_EQ(WRP_TRANS_COMMIT(&ctx), 0);
}

TEST(Opcall, TimeOutBoundsTheWholeCallWhenTheDaemonStopsAccepting) {
    // The loop is stopped so that FullBacklog can take its port and fill the listen queue.
    // Connects then hang instead of being refused.
    stopLoop();
    double seconds = 0;
    ToolRun r;
    {
        wire::FullBacklog stalled(WRP_SERVER_PORT);
        ASSERT_TRUE(stalled.full());
        const auto t0 = std::chrono::steady_clock::now();
        r = opcall({"-t", "2", "getSoftVersion"});
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    startLoop();
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "opcall: hubcfgd did not answer within 2 s\n")) << r.err;
    // The whole call, connect included, must end close to the two seconds given with -t.
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 3.5);
}

TEST(Opcall, DaemonNotRunning) {
    // With nothing listening, opcall must say the daemon is not running and exit 3. It must work
    // again once the loop is back.
    stopLoop();
    ToolRun r = opcall({"getSoftVersion"});
    startLoop();
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "opcall: hubcfgd is not running")) << r.err;
    EXPECT_EQ(opcall({"getSoftVersion"}).status, 0);
}

}  // namespace
