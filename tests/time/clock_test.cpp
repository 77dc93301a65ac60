// The daemon's clock on a board of its own: the board backend keeps its
// time in /run/board/clock and never touches the kernel's clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "sysclock.h"
#include "test_util.h"

namespace {

// Reads the kernel's own clock, so that the check at the end of the board test can show the board
// clock moved and the kernel's did not.
long long realNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec;
}

// Each case fills only the six date fields of a zeroed tm, then formats it into a buffer of
// exactly SYSCLOCK_TEXT_LEN bytes and expects that text.
TEST(SysClock, TextOfBrokenDownTimes) {
    struct Case {
        int year, mon, mday, hour, min, sec;
        const char *text;
    } cases[] = {
        {2024 - 1900, 0, 1, 0, 0, 0, "2024-01-01 00:00:00"},
        {2037 - 1900, 11, 31, 23, 59, 59, "2037-12-31 23:59:59"},
        {12345 - 1900, 0, 1, 0, 0, 0, "2345-01-01 00:00:00"},  // always 19 characters
        {70, 0, 1, 0, 0, -1, "1970-01-01 00:00:01"},
    };
    for (const Case &c : cases) {
        tm t{};
        t.tm_year = c.year, t.tm_mon = c.mon, t.tm_mday = c.mday, t.tm_hour = c.hour, t.tm_min = c.min,
        t.tm_sec = c.sec;
        char out[SYSCLOCK_TEXT_LEN];
        sysclock_formatTm(&t, out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(SysClock, OffsetFileRoundTripAndBadFiles) {
    const std::string path = "/run/board/clock-test";
    // back is preset to 7 before each read, so a read that reports 0 without storing anything
    // would fail the comparison for every value but 7.
    for (long long v : {0LL, -1LL, 1234567890123456789LL, -62135596800000000LL}) {
        ASSERT_EQ(sysclock_boardWriteOffset(path.c_str(), v), 0);
        long long back = 7;
        ASSERT_EQ(sysclock_boardReadOffset(path.c_str(), &back), 0);
        EXPECT_EQ(back, v);
    }
    for (const char *bad : {"", "abc\n", "12x\n", "99999999999999999999999\n"}) {
        // The shell writes each bad content with printf, and "&& echo ok" proves the file was
        // written. The empty file, letters, trailing letters and a number too big for long long
        // are each expected to give -1.
        ASSERT_TRUE(testutil::shell("printf '" + std::string(bad) + "' > " + path + " && echo ok") == "ok\n");
        long long back = 7;
        EXPECT_EQ(sysclock_boardReadOffset(path.c_str(), &back), -1) << bad;
    }
    unlink(path.c_str());
    long long back = 0;
    EXPECT_EQ(sysclock_boardReadOffset(path.c_str(), &back), -1);
}

TEST(SysClock, BoardClockRunsFromItsStartAndLeavesTheKernelClock) {
    // Starting from 0 puts the clock at the epoch, so it reads under 5 seconds and its text begins
    // with 1970-01-01.
    ASSERT_EQ(sysclock_boardStart(0), 0);  // what the boot hook does
    EXPECT_EQ(sysclock_backend(), &sysclockBoardBackend);
    timespec t{};
    ASSERT_EQ(sysclock_get(&t), 0);
    EXPECT_LT(t.tv_sec, 5);
    char text[SYSCLOCK_TEXT_LEN];
    ASSERT_EQ(sysclock_text(text), 0);
    EXPECT_EQ(std::string(text).substr(0, 17), "1970-01-01 00:00:");

    // The kernel time is taken before the set so that the set and both boardclock runs fall inside
    // the 5 second check below.
    const long long before = realNow();
    const timespec set{2000000000, 250000000};  // 2033-05-18 03:33:20.25
    ASSERT_EQ(sysclock_set(&set), 0);
    ASSERT_EQ(sysclock_get(&t), 0);
    EXPECT_GE(t.tv_sec, 2000000000);
    EXPECT_LE(t.tv_sec, 2000000001);
    ASSERT_EQ(sysclock_text(text), 0);
    EXPECT_EQ(std::string(text).substr(0, 17), "2033-05-18 03:33:");
    // boardclock runs as a separate process and must see the same time, so the time lives outside
    // this process.
    EXPECT_EQ(testutil::shell("boardclock").substr(0, 17), "2033-05-18 03:33:");
    const std::string secs = testutil::shell("boardclock -s");
    EXPECT_NEAR(std::atoll(secs.c_str()), 2000000000LL, 2) << secs;
    EXPECT_LE(std::llabs(realNow() - before), 5) << "the kernel's clock moved";

    // Times before 1970 break down as well; an invalid one is refused.
    const timespec early{-86400, 0};
    ASSERT_EQ(sysclock_set(&early), 0);
    ASSERT_EQ(sysclock_text(text), 0);
    EXPECT_EQ(std::string(text).substr(0, 10), "1969-12-31");
    // A tv_nsec of 1000000000 lies past the largest valid value of 999999999.
    const timespec bad{5, 1000000000};
    EXPECT_EQ(sysclock_set(&bad), -1);

    // Without the file there is no board clock to read.
    ASSERT_EQ(unlink(SYSCLOCK_BOARD_FILE), 0);
    EXPECT_EQ(sysclockBoardBackend.get(&t), -1);
    // With the file gone, the board backend's get fails and sysclock_backend() reports the device
    // backend. The boot hook's call then starts the board clock again.
    EXPECT_EQ(sysclock_backend(), &sysclockDeviceBackend);
    ASSERT_EQ(sysclock_boardStart(0), 0);
}

}  // namespace
