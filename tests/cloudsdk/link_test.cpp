// Framing of the local socket, the time and string utilities and the log
// convention of libcloudsdk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "cloudsdk.h"
#include "sdk_internal.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tests the local-socket framing and the utilities of libcloudsdk against a connected socket pair,
// with no bridge process involved. A frame is an eight-byte big-endian header (two bytes of magic,
// two of type, four of body length) followed by the body; frame() builds such bytes and can give a
// wrong magic or a length that disagrees with the body. Pair gives the two ends: the test writes
// as the peer on fd[1] and the library reads on fd[0]. LogDir points the library at a temporary
// directory where empty marker files choose which log lines appear, and testutil::captured
// collects the printed output for comparison.
Bytes frame(uint16_t type, const std::string& body, uint16_t magic = 0xA1B2, int64_t length = -1) {
    uint32_t len = length < 0 ? uint32_t(body.size()) : uint32_t(length);
    std::string head = {char(magic >> 8), char(magic), char(type >> 8), char(type),
                        char(len >> 24), char(len >> 16), char(len >> 8), char(len)};
    std::string all = head + body;
    return Bytes(all.begin(), all.end());
}

// Takes a by value and appends b to that copy, so several frames chain into one byte stream that a
// single write delivers together.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// fd[1] is set to -1 after closePeer so the destructor does not close it a second time; fd[0] is
// always closed there.
struct Pair {
    int fd[2];
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair() {
        close(fd[0]);
        if (fd[1] >= 0) close(fd[1]);
    }
    // ASSERT_EQ inside a void member only returns from this function on failure; the calling test
    // keeps running.
    void write(const Bytes& b) { ASSERT_EQ(::write(fd[1], b.data(), b.size()), ssize_t(b.size())); }
    void closePeer() {
        close(fd[1]);
        fd[1] = -1;
    }
};

// A temporary directory for log markers, switched on for the test.
struct LogDir {
    std::string dir;
    // The library's log directory is set only for the life of this object; the destructor resets
    // it to nullptr before removing the directory.
    LogDir() {
        char t[] = "/var/tmp/cloudsdk-log-XXXXXX";
        dir = mkdtemp(t);
        cloudsdk::setLogDir(dir.c_str());
    }
    ~LogDir() {
        cloudsdk::setLogDir(nullptr);
        testutil::shell("rm -rf '" + dir + "'");
    }
    // Creating an empty file such as log.1 or log.4 in the directory is what switches a log level
    // on.
    void marker(const char* name) { fclose(fopen((dir + "/" + name).c_str(), "w")); }
};

// A null body gives a length of zero and no body bytes. `{"id":7}` is eight characters, hence the
// length byte 8. Both frames arrive in the one read.
TEST(CloudLink, SendWritesHeaderAndBody) {
    Pair p;
    ASSERT_EQ(sdklink_send(p.fd[1], 0x42, "{\"id\":7}"), 0);
    ASSERT_EQ(sdklink_send(p.fd[1], 0x60, nullptr), 0);
    unsigned char buf[32];
    ssize_t n = read(p.fd[0], buf, sizeof buf);
    Bytes want = Bytes{0xA1, 0xB2, 0x00, 0x42, 0, 0, 0, 8, '{', '"', 'i', 'd', '"', ':', '7', '}'} +
                 Bytes{0xA1, 0xB2, 0x00, 0x60, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(buf, buf + n), want);
}

TEST(CloudLink, SendToClosedPeerFailsWithoutSignal) {
    Pair p;
    close(p.fd[0]);
    p.fd[0] = dup(p.fd[1]);  // keep the destructor's close harmless
    int fds[2];
    // A second pair whose read end is closed at once gives a peer with no reader, so writing to
    // fds[1] fails with EPIPE.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[0]);
    // SIGPIPE would end the test program.
    EXPECT_EQ(sdklink_send(fds[1], 0x40, "{}"), CLOUD_ERR_SEND);
    close(fds[1]);
}

// What the peer sends, whether it then closes, and what sdklink_recv gives.
struct RecvCase {
    const char* name;
    Bytes bytes;
    bool closeAfter;
    // rc is the expected return value; a type of -1 means the output type is not checked.
    int rc;
    int type;
    const char* body;     // nullptr: body untouched
    const char* message;  // error line printed, or nullptr for none
};

// In the cut-body case the header promises 100 bytes but only 50 come before the close, so the
// type is already filled in (0x43), the body is left alone, and the error line reports n:50.
TEST(CloudLink, ReceiveTable) {
    const std::vector<RecvCase> cases = {
        {"whole frame", frame(0x43, "{\"id\":5}"), false, 0, 0x43, "{\"id\":5}", nullptr},
        {"empty body", frame(0x60, ""), false, 0, 0x60, nullptr, nullptr},
        {"body with a NUL-free JSON of any kind", frame(0x10, "[1,2]"), false, 0, 0x10, "[1,2]", nullptr},
        {"wrong magic", frame(0x43, "{}", 0xB2A1), false, CLOUD_ERR_GENERAL, -1, nullptr,
         "message header magic error"},
        {"closed before anything", {}, true, CLOUD_ERR_RECV, -1, nullptr, nullptr},
        {"header cut by close", Bytes{0xA1, 0xB2, 0x00}, true, CLOUD_ERR_RECV, -1, nullptr,
         "message header receive error, n:3"},
        {"body cut by close", frame(0x43, std::string(50, 'x'), 0xA1B2, 100), true, CLOUD_ERR_GENERAL, 0x43, nullptr,
         "message body receive error, n:50"},
        {"length beyond the limit", frame(0x43, "", 0xA1B2, CLOUD_MSG_MAX_BODY + 1), false, CLOUD_ERR_GENERAL, 0x43,
         nullptr, "message length error"},
        {"largest length, no body", frame(0x43, "", 0xA1B2, 0xFFFFFFFF), true, CLOUD_ERR_GENERAL, 0x43, nullptr,
         "message length error"},
    };
    LogDir logs;
    // Only error lines are switched on, so every case whose message is nullptr must print nothing
    // at all.
    logs.marker("log.1");
    for (const RecvCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        if (!c.bytes.empty()) p.write(c.bytes);
        if (c.closeAfter) p.closePeer();
        // Sentinels show whether sdklink_recv wrote its outputs; the body is freed only in cases
        // that expect a real body.
        uint16_t type = 0xFFFF;
        char* body = const_cast<char*>("untouched");
        int rc = 0;
        std::string out = testutil::captured([&] { rc = sdklink_recv(p.fd[0], &type, &body); });
        EXPECT_EQ(rc, c.rc);
        if (c.type >= 0) {
            EXPECT_EQ(type, c.type);
        }
        if (c.body) {
            EXPECT_STREQ(body, c.body);
            free(body);
        } else {
            EXPECT_STREQ(body, "untouched");
        }
        if (c.message)
            EXPECT_TRUE(testutil::contains(out, c.message)) << out;
        else
            EXPECT_EQ(out, "");
    }
}

// Each call must return exactly one frame, without taking bytes that belong to the next one.
TEST(CloudLink, SeveralFramesInOneReadAndOneFrameInManyReads) {
    Pair p;
    p.write(frame(0x43, "{\"a\":1}") + frame(0x60, "") + frame(0x67, "{\"b\":2}"));
    const std::vector<std::pair<int, std::string>> want = {{0x43, "{\"a\":1}"}, {0x60, ""}, {0x67, "{\"b\":2}"}};
    for (const auto& [t, b] : want) {
        uint16_t type = 0;
        char* body = nullptr;
        ASSERT_EQ(sdklink_recv(p.fd[0], &type, &body), 0);
        EXPECT_EQ(type, t);
        // The empty frame may give either a null body or an empty one.
        EXPECT_EQ(body ? std::string(body) : "", b);
        free(body);
    }
    // One byte at a time, with pauses shorter than the read wait.
    Bytes slow = frame(0x71, "{\"errorcode\":0,\"response\":\"ok\"}");
    // The frame is 39 bytes (8 of header and 31 of body). At 2 ms per byte it arrives in about 80
    // ms, and every gap is shorter than the read wait.
    std::thread writer([&] {
        for (unsigned char c : slow) {
            ASSERT_EQ(write(p.fd[1], &c, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    uint16_t type = 0;
    char* body = nullptr;
    EXPECT_EQ(sdklink_recv(p.fd[0], &type, &body), 0);
    // Joined only after the read; a failed ASSERT in the lambda returns from the writer thread,
    // not from the test.
    writer.join();
    EXPECT_EQ(type, 0x71);
    EXPECT_STREQ(body, "{\"errorcode\":0,\"response\":\"ok\"}");
    free(body);
}

TEST(CloudLink, SilentPeerTimesOut) {
    // Header announcing 100 bytes, then 50 and silence: refused after the
    // read wait, not held forever.
    Pair p;
    p.write(frame(0x43, std::string(50, 'x'), 0xA1B2, 100));
    auto t0 = std::chrono::steady_clock::now();
    // Null output pointers are accepted here because the call fails before it stores a type or
    // body.
    EXPECT_EQ(sdklink_recv(p.fd[0], nullptr, nullptr), CLOUD_ERR_GENERAL);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound allows 50 ms of timer slack; the upper bound shows the read did not wait
    // indefinitely.
    EXPECT_GE(ms, cloudsdk::kReadWaitMs - 50);
    EXPECT_LT(ms, cloudsdk::kReadWaitMs + 1000);
    // Nothing at all: the header read gives up the same way.
    Pair q;
    // A missing header gives CLOUD_ERR_RECV, while a missing body gives CLOUD_ERR_GENERAL.
    EXPECT_EQ(sdklink_recv(q.fd[0], nullptr, nullptr), CLOUD_ERR_RECV);
}

TEST(CloudLink, TrickleIsBoundedInAll) {
    // A peer that sends a byte just inside each read wait cannot hold the
    // reader much past the overall bound.
    Pair p;
    // The header announces 1000 body bytes. At one byte every two seconds that would take about
    // 2000 s, so only the overall bound kReadTotalMs can end the read.
    p.write(frame(0x43, "", 0xA1B2, 1000));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            if (write(p.fd[1], "x", 1) != 1) return;
            // Sleeping in 100 ms steps lets the thread notice stop quickly, so the join does not
            // wait out a whole two-second gap.
            for (int i = 0; i < 20 && !stop; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sdklink_recv(p.fd[0], nullptr, nullptr), CLOUD_ERR_GENERAL);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    writer.join();
    EXPECT_LT(ms, cloudsdk::kReadTotalMs + 1000);
}

TEST(CloudLink, ServerAndClientSockets) {
    char t[] = "/var/tmp/cloudsdk-sock-XXXXXX";
    std::string dir = mkdtemp(t);
    std::string path = dir + "/brd";
    // Connecting before any server listens must fail with CLOUD_ERR_SEND.
    EXPECT_EQ(sdklink_client_init(path.c_str()), CLOUD_ERR_SEND);  // nobody listens
    int srv = sdklink_server_init(path.c_str());
    ASSERT_GE(srv, 0);
    EXPECT_EQ(sdklink_server_init(path.c_str()), CLOUD_ERR_SERVER);  // address in use
    int cli = sdklink_client_init(path.c_str());
    ASSERT_GE(cli, 0);
    // Accepting the connection lets a frame travel from the server side to the client over a real
    // path-bound socket.
    int acc = accept(srv, nullptr, nullptr);
    ASSERT_GE(acc, 0);
    ASSERT_EQ(sdklink_send(acc, 0x10, "{\"errorcode\":0,\"result\":0}"), 0);
    uint16_t type = 0;
    char* body = nullptr;
    ASSERT_EQ(sdklink_recv(cli, &type, &body), 0);
    EXPECT_EQ(type, 0x10);
    EXPECT_STREQ(body, "{\"errorcode\":0,\"result\":0}");
    free(body);
    close(acc);
    close(cli);
    close(srv);
    // The directory prefix (30 characters) plus 120 gives a 150-character path, longer than the
    // 108-byte sun_path of a Unix socket address.
    std::string tooLong = dir + "/" + std::string(120, 'p');
    EXPECT_EQ(sdklink_server_init(tooLong.c_str()), CLOUD_ERR_SERVER);
    EXPECT_EQ(sdklink_client_init(tooLong.c_str()), CLOUD_ERR_SEND);
    EXPECT_EQ(sdklink_server_init(nullptr), CLOUD_ERR_SERVER);
    testutil::shell("rm -rf '" + dir + "'");
}

TEST(CloudUtil, TimeAndStrings) {
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    char* text = cloud_time_string();
    int64_t ms = cloud_time_ms();
    gettimeofday(&after, nullptr);
    ASSERT_NE(text, nullptr);
    // The 23 characters are 10 for the date, a space, 8 for the clock time, a dot and 3 for
    // milliseconds.
    EXPECT_EQ(strlen(text), 23u);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << text;
    // The same local time as the C library gives.
    time_t secs = before.tv_sec;
    struct tm tm;
    localtime_r(&secs, &tm);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", &tm);
    EXPECT_EQ(std::string(text, 10), day);
    free(text);
    // The millisecond clock must lie between the two gettimeofday readings, truncated to whole
    // milliseconds.
    EXPECT_GE(ms, int64_t(before.tv_sec) * 1000 + before.tv_usec / 1000);
    EXPECT_LE(ms, int64_t(after.tv_sec) * 1000 + after.tv_usec / 1000);

    char* copy = cloud_string_dup("a\"b");
    EXPECT_STREQ(copy, "a\"b");
    free(copy);
    EXPECT_EQ(cloud_string_dup(nullptr), nullptr);
}

TEST(CloudUtil, TimeTextFields) {
    // Forcing UTC makes the expected texts independent of the host's time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        int64_t secs;
        long usec;
        const char* text;
    };
    const Case cases[] = {
        {1511341503, 7000, "2017-11-22 09:05:03.007"},   // 7 ms past 09:05:03, 22 November 2017
        {1511341503, 999999, "2017-11-22 09:05:03.999"},  // milliseconds are cut, not rounded
        {0, 0, "1970-01-01 00:00:00.000"},
    };
    for (const Case& c : cases) {
        struct timeval tv = {static_cast<time_t>(c.secs), c.usec};
        // 23 characters plus the terminating NUL.
        char out[24];
        ASSERT_TRUE(cloudsdk::formatTime(tv, out));
        EXPECT_STREQ(out, c.text);
    }
    // Restores the host's zone for the tests that follow.
    unsetenv("TZ");
    tzset();
}

TEST(CloudUtil, LogMarkersChooseTheLevels) {
    LogDir logs;
    // Each run makes one refused connection, which produces an error line, and one successful
    // send, which produces a debug line.
    auto lines = [] {
        return testutil::captured([] {
            // A refused connection prints an error line and, before it, nothing
            // at debug level; a successful send prints a debug line.
            sdklink_client_init("/var/tmp/cloudsdk-no-such-socket");
            int fds[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
            sdklink_send(fds[0], 0x42, "{\"id\":1}");
            close(fds[0]);
            close(fds[1]);
        });
    };
    // With no marker present, nothing is printed at all.
    EXPECT_EQ(lines(), "");
    for (const char* errorOnly : {"log.1", "log.2", "log.3"}) {
        SCOPED_TRACE(errorOnly);
        logs.marker(errorOnly);
        std::string out = lines();
        EXPECT_TRUE(testutil::contains(out, "fail to connect the socket, errno:2:No such file or directory")) << out;
        EXPECT_FALSE(testutil::contains(out, "| debug |")) << out;
        // The marker is removed before the next pass, so only one level is active at a time.
        unlink((logs.dir + "/" + errorOnly).c_str());
    }
    logs.marker("log.4");
    std::string out = lines();
    // type:66 is the decimal form of 0x42. The full layout checked is time, level, pid, source
    // position, function and message.
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| debug \| pid:\d+ \| ../cloud-mod/util/sdklink.cpp:\d+ \| sdklink_send \| - send to fd:\d+, type:66, message:\{"id":1\})");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, line)) << out;
    // Error lines are still printed while the debug level is on.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\| error \| pid:\d+ \| [^|]+ \| sdklink_client_init \| - fail to connect)"))) << out;
}

}  // namespace

// Defined in the C translation unit; it returns 0 when cloud_string_dup works there and every
// checked function pointer is set.
extern "C" int cloudsdk_c_check(void);
TEST(CloudLink, HeaderCompilesAsC) { EXPECT_EQ(cloudsdk_c_check(), 0); }
