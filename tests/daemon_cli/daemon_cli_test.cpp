// hubcfgd's command line and start-up, run on the simulated board.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>

#include "proc_util.h"
#include "test_util.h"
#include "wire_client.h"
#include "seal.h"

using board::contains;
using board::run;

namespace {

// Every run starts the installed daemon binary at this path.
const std::string kHub = "/usr/sbin/hubcfgd";

TEST(CommandLine, UsageAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* stdoutHas;  // nullptr: usage on stderr expected
    };
    // Cases whose third field is nullptr expect the usage text on stderr, including -c; the other
    // case expects the given text on stdout. Help options exit 0, while a stray word or an unknown
    // option exits 255.
    const Case cases[] = {
        {{"-h"}, 0, nullptr},
        {{"-v"}, 0, nullptr},
        {{"--help"}, 0, nullptr},
        {{"stray"}, 255, nullptr},
        {{"-x"}, 255, nullptr},
        {{"a", "b", "c"}, 255, "Oops: httpd supports only one parameter now."},
        {{"-c", "33", "1"}, 0, nullptr},
        {{"-c", "0", "1"}, 0, nullptr},
        {{"-c", "1"}, 0, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kHub};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The trace names at most the first two arguments, which is enough to tell the cases
        // apart.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        auto r = run(argv);
        EXPECT_EQ(r.status, c.status);
        if (c.stdoutHas) {
            EXPECT_TRUE(contains(r.out, c.stdoutHas)) << r.out;
        } else {
            EXPECT_TRUE(contains(r.err, "Usage:\t" + kHub)) << r.err;
            EXPECT_TRUE(contains(r.err, "\t[-k, --kill]\tkill all hubcfgd threads\n")) << r.err;
            EXPECT_TRUE(contains(r.err, "\t[-s, --showpid]\tshow product-info\n")) << r.err;
        }
    }
}

TEST(CommandLine, ProductInfoAndPartitionTable) {
    auto s = run({kHub, "-s"});
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(contains(s.out, "Product-info:  OAP")) << s.out;
    auto p = run({kHub, "-p"});
    EXPECT_EQ(p.status, 0);
    // The partition manager's progress note ends its line before the table.
    EXPECT_TRUE(contains(p.out, "Nvrammngr not Initialize, now initializing...")) << p.out;
    // The "done." progress note ends with "\r\n", so the table's first partition line starts on a
    // line of its own.
    EXPECT_TRUE(contains(p.out, "\ndone.\r\npartition 01: name = factoryBoot")) << p.out;
    EXPECT_TRUE(contains(p.out, "rootfs_data")) << p.out;
    EXPECT_TRUE(contains(p.out, "factoryInfo")) << p.out;
}

// A process whose name contains "hubcfg": the kill list's target.
pid_t startVictim() {
    // A copy of sleep, so the process name contains "hubcfg" and the kill list picks it up.
    board::sh("cp /bin/sleep /tmp/hubcfg-victim");
    pid_t p = fork();
    if (p == 0) {
        execl("/tmp/hubcfg-victim", "hubcfg-victim", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    return p;
}

bool alive(pid_t p) {
    int st;
    // waitpid returns 0 while the child runs. Once it has ended, the call reaps it and returns
    // false.
    return waitpid(p, &st, WNOHANG) == 0;
}

TEST(CommandLine, KillListAndImmediateOptionsStopReading) {
    pid_t victim = startVictim();
    usleep(100000);
    // -p acts at once: the -k behind it is never read.
    auto p = run({kHub, "-p", "-k"});
    EXPECT_EQ(p.status, 0);
    usleep(100000);
    EXPECT_TRUE(alive(victim));
    auto k = run({kHub, "-k"});
    EXPECT_EQ(k.status, 0);
    // The kill list prints one line for each PID it kills.
    EXPECT_TRUE(contains(k.out, "kill " + std::to_string(victim) + " process...\n")) << k.out;
    usleep(100000);
    EXPECT_FALSE(alive(victim));
    // The test process's own PID is not among those killed.
    EXPECT_FALSE(contains(k.out, "kill " + std::to_string(getpid()) + " ")) << k.out;
    struct stat st{};
    // The temporary process list is deleted before hubcfgd exits.
    EXPECT_NE(stat("/tmp/pslist", &st), 0);  // removed at the end
}

TEST(CommandLine, OxConfigCheck) {
    unlink("/tmp/config.ox");
    auto missing = run({kHub, "-a"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_TRUE(contains(missing.out, "Open /tmp/config.ox failed\r\n")) << missing.out;
    board::sh("printf 'A=1\\n' > /tmp/config.ox");
    auto ok = run({kHub, "-a"});
    EXPECT_EQ(ok.status, 0);
    // A 4-byte file (the characters "A=1" and a newline) is reported with file_len 4.
    EXPECT_TRUE(contains(ok.out, "file_len: 4\r\n")) << ok.out;
    // A 65529-byte file is refused as too big, with exit status 255.
    board::sh("head -c 65529 /dev/zero > /tmp/config.ox");
    auto big = run({kHub, "-a"});
    EXPECT_EQ(big.status, 255);
    EXPECT_TRUE(contains(big.out, "file size too big")) << big.out;
}

// An upgrade file: big-endian length, digest over offset 4..end with the image key in its place.
std::vector<unsigned char> upgradeImage(uint32_t len, bool goodDigest) {
    std::vector<unsigned char> img(len);
    // A fixed byte pattern gives each image reproducible contents and a reproducible digest.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 31 + 7);
    uint32_t be = htonl(len);
    memcpy(img.data(), &be, 4);
    // The digest covers offset 4 to the end with the image key in place. Once computed, the digest
    // replaces the key, so a checker can swap the key back and compare.
    memcpy(img.data() + 4, md5_getImageKey(), SEAL_KEY_LEN);
    unsigned char digest[SEAL_DIGEST_LEN];
    md5_make_digest(digest, img.data() + 4, len - 4);
    // Flipping one bit of the digest must make the check fail.
    if (!goodDigest) digest[0] ^= 1;
    memcpy(img.data() + 4, digest, sizeof digest);
    return img;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

TEST(CommandLine, UpgradeFileChecks) {
    struct Case {
        std::vector<unsigned char> file;
        const char* expect;
    };
    auto shortFile = upgradeImage(7000, true);
    // The length field says 7000, but only 6500 bytes are present, so the size check fails.
    shortFile.resize(6500);  // shorter than its length field
    // 6000 bytes lies below the 6164-byte minimum in the message.
    std::vector<unsigned char> sixThousand(6000, 0);
    uint32_t be = htonl(6000);
    memcpy(sixThousand.data(), &be, 4);
    const Case cases[] = {
        {sixThousand, "Image size is out of range, should be 6164~8394772 bytes\r\n"},
        {shortFile, "Image size is out of range, should be 6164~8394772 bytes\r\n"},
        {{1, 2}, "Read upgrade firmware /tmp/upgrade.bin failed\r\n"},
        {upgradeImage(7000, false), "Upgrade firmware md5 checksum is not correct!"},
        {upgradeImage(7000, true), "Upgrade firmware md5 checksum is correct!"},
    };
    for (const auto& c : cases) {
        writeFile("/tmp/upgrade.bin", c.file);
        auto r = run({kHub, "-u"});
        // hubcfgd exits 0 whatever the outcome; only the printed text tells the cases apart.
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, "Begin Debug Mode Firmware Upgrade")) << r.out;
        EXPECT_TRUE(contains(r.out, c.expect)) << r.out;
    }
    unlink("/tmp/upgrade.bin");
    auto none = run({kHub, "-u"});
    // With no file at all, opening it fails and that is reported.
    EXPECT_TRUE(contains(none.out, "Open upgrade firmware /tmp/upgrade.bin failed\r\n")) << none.out;
}

TEST(CommandLine, OpListWithoutDaemonSaysItCannotTell) {
    auto r = run({"/usr/sbin/opcall", "--list"});
    EXPECT_EQ(r.status, 0);
    // Without a running daemon, --list marks each operation "?" and says so on stderr.
    EXPECT_TRUE(contains(r.err, "hubcfgd is not running here")) << r.err;
    EXPECT_TRUE(contains(r.out, "\n?        1  0x00010001  read    ucl_opfun_GetSyslogCfg")) << r.out;
}

// ---- the daemon ----

bool waitForPort(int ms) {
    // Tries about every 50 ms, ms/50 times in all. True as soon as one connection succeeds.
    for (int i = 0; i < ms / 50; ++i) {
        int fd = wire::connectTo();
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(50000);
    }
    return false;
}

class Daemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One daemon serves the whole suite. Up to 60 s is allowed for it to start listening.
        daemon_ = new board::Daemon({kHub}, "/tmp/hubcfgd.console");
        ASSERT_TRUE(waitForPort(60000)) << daemon_->output();
    }
    static void TearDownTestSuite() {
        delete daemon_;
        daemon_ = nullptr;
    }
    static board::Daemon* daemon_;
};
board::Daemon* Daemon::daemon_ = nullptr;

TEST_F(Daemon, PublishesIdentityAndGreets) {
    EXPECT_EQ(board::sh("hostname").out, "OAP320\n");
    EXPECT_TRUE(contains(board::slurp("/tmp/vendor"), "\r\n"));
    EXPECT_FALSE(board::slurp("/tmp/firmware-version").empty());
    EXPECT_FALSE(board::slurp("/tmp/device-info").empty());
    // The greeting: four rounds of LED off then on.
    std::string log = board::slurp("/mnt/board/board.log");
    size_t pos = 0;
    int rounds = 0;
    // Counts each "LED off" followed by an "LED on". Setting pos to the "on" means the next search
    // starts after it.
    while ((pos = log.find("LED off", pos)) != std::string::npos) {
        size_t on = log.find("LED on", pos);
        if (on == std::string::npos) break;
        ++rounds;
        pos = on;
    }
    EXPECT_EQ(rounds, 4) << log;
}

// Start-up sets the system information up once, and its progress notes end
// their lines, so that the next console line starts on its own.
TEST_F(Daemon, ConsoleShowsIdentityOnceWithLineEnds) {
    const std::string out = daemon_->output();
    // Each identity line appears exactly once, so start-up set up the system information only
    // once.
    EXPECT_EQ(testutil::countOf(out, "Firmware Version: "), 1) << out;
    EXPECT_EQ(testutil::countOf(out, "sn1:"), 1) << out;
    EXPECT_TRUE(contains(out, "load factory setting done.\r\n")) << out;
}

// --list marks the operations of the running daemon (system log, system
// management, cloud management) and lists only operations it knows.
TEST_F(Daemon, OpListMarksTheDaemonsOperations) {
    auto r = run({"/usr/sbin/opcall", "--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(contains(r.out, "\nyes      1  0x00010001  read    ucl_opfun_GetSyslogCfg")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nyes      1  0x00010004  read    ucl_opfun_ReadSyslog")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nyes      2  0x00020001")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nyes     30  0x001E0001")) << r.out;
    EXPECT_FALSE(contains(r.out, "0x00010005")) << r.out;
    // The firmware has every module: each operation opcall knows answers here.
    std::istringstream lines(r.out);
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        // Lines beginning "here" are skipped; every other line must start with "yes ".
        if (line.rfind("here", 0) == 0) continue;
        ++listed;
        EXPECT_EQ(line.rfind("yes ", 0), 0u) << line;
    }
    EXPECT_GT(listed, 0);
}

// Every opcall example of the READMEs runs as shown against the daemon.
TEST_F(Daemon, ReadmeOpcallExamplesWork) {
    const char* src = getenv("HUB_SOURCE");
    // The HUB_SOURCE variable overrides the source directory built into the test.
    const std::string root = src ? src : HUB_SOURCE_DIR;
    std::vector<std::string> examples;
    for (const char* file : {"/README.md", "/tools/opcall/README.md"}) {
        const std::string text = board::slurp(root + file);
        ASSERT_FALSE(text.empty()) << root + file;
        size_t pos = 0;
        // Examples are lines indented four spaces that begin "opcall ". substr(pos + 5) skips the
        // newline and the four spaces.
        while ((pos = text.find("\n    opcall ", pos)) != std::string::npos) {
            size_t end = text.find('\n', pos + 1);
            std::string cmd = text.substr(pos + 5, end - pos - 5);
            size_t comment = cmd.find("  #");
            // A trailing comment, two spaces then "#", is cut off before the command is run.
            if (comment != std::string::npos) cmd.erase(comment);
            examples.push_back(cmd);
            pos = end;
        }
    }
    ASSERT_FALSE(examples.empty());
    for (const auto& cmd : examples) {
        SCOPED_TRACE(cmd);
        auto r = board::sh(cmd);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // --list prints no result line, so only the other examples are checked for "result 0
        // (ok)".
        if (cmd.find("--list") == std::string::npos) {
            EXPECT_TRUE(contains(r.out, "result 0 (ok)\n")) << r.out << r.err;
        }
    }
}

TEST_F(Daemon, RequestLoopAnswers) {
    int fd = wire::connectTo();
    ASSERT_TRUE(wire::sendAll(fd, wire::transRequest(0x101, 1, 0)));
    auto begin = wire::readReply(fd);
    close(fd);
    ASSERT_TRUE(begin);
    ASSERT_EQ(begin->size(), 84u);
    // The value at offset 52 of the first reply is passed back in the third request.
    uint32_t id = wire::get<uint32_t>(*begin, 52);
    fd = wire::connectTo();
    ASSERT_TRUE(wire::sendAll(fd, wire::request(5, {0, 0, 0, 0})));
    auto r = wire::readReply(fd);
    close(fd);
    ASSERT_TRUE(r);
    // Request 5 with four zero bytes is answered with -5 at offset 12.
    EXPECT_EQ(wire::get<int32_t>(*r, 12), -5);
    fd = wire::connectTo();
    ASSERT_TRUE(wire::sendAll(fd, wire::transRequest(0x102, 0, id)));
    EXPECT_TRUE(wire::readReply(fd));
    close(fd);
}

TEST_F(Daemon, SurvivesTermAndChangesLogLevel) {
    kill(daemon_->pid(), SIGTERM);
    // SIGTERM is logged with its number and the daemon's PID, and the daemon keeps running.
    EXPECT_TRUE(daemon_->waitFor("@@@@@@@@@@@@@@@@signo:15,pid:" + std::to_string(daemon_->pid()) + "\n"));
    // 3 -> 4 -> 5 -> 6 -> 7 -> 0
    for (int i = 0; i < 5; ++i) {
        kill(daemon_->pid(), SIGUSR1);
        usleep(100000);
    }
    // Five SIGUSR1s raise the level from 3 through 7 and wrap it to 0, which prints the level
    // table from 0.
    EXPECT_TRUE(daemon_->waitFor("gDebugLevel = 0\n0:  EMERG         system is unusable\n"));
    kill(daemon_->pid(), SIGUSR2);
    // From 0, one SIGUSR2 gives level 7.
    EXPECT_TRUE(daemon_->waitFor("gDebugLevel = 7\n"));
    EXPECT_TRUE(daemon_->waitFor("7:  DEBUG         debug-level messages\n"));
    // Signal 0 only checks that the daemon still exists after all the signals.
    EXPECT_EQ(kill(daemon_->pid(), 0), 0);
}

}  // namespace
