// Signal timers. Runs on the simulated board: the timers signal this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "oxtimer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// kMaxFires caps the slots in gFireAt; record still counts fires past the cap in gFires but stores
// no time for them.
constexpr int kMaxFires = 64;
std::atomic<int> gFires{0};
std::atomic<int32_t> gFireAt[kMaxFires];  // written by a signal handler: must be lock-free
static_assert(std::atomic<int32_t>::is_always_lock_free);
std::atomic<int> gLastSignal{0};
Clock::time_point gStart;

// fetch_add gives each fire its own slot, even if a second handler runs inside the first, and the
// time is stored as milliseconds since gStart.
void record(int signo) {
  const int n = gFires.fetch_add(1);
  if (n < kMaxFires) gFireAt[n].store(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gStart).count()));
  gLastSignal.store(signo);
}

// Must run just before arming, so that fire times count from the arming; it clears neither gFireAt
// nor gLastSignal, which tests overwrite by firing again.
void reset() {
  gFires.store(0);
  gStart = Clock::now();
}

// Sleeps the whole span even when signals interrupt it.
void sleepFor(std::chrono::milliseconds d) {
  // The end is fixed once, so after a signal cuts a sleep short the loop sleeps only for what is
  // left.
  const auto end = Clock::now() + d;
  while (Clock::now() < end) std::this_thread::sleep_for(end - Clock::now());
}

// Signals below SIGRTMIN, SIGRTMAX itself and SIGUSR1 are refused with -1, a signal already in use
// with -2 and a null handler with -3; the messages go to stdout.
TEST(SignalTimer, SignalRangeAndSlotUse) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(oxCreateTimer(SIGRTMIN - 1, record), -1);
  EXPECT_EQ(oxCreateTimer(SIGRTMAX, record), -1);
  EXPECT_EQ(oxCreateTimer(SIGUSR1, record), -1);
  const OX_TIMER_ID t = oxCreateTimer(SIGRTMIN + 1, record);
  EXPECT_GE(t, 0);
  EXPECT_EQ(oxCreateTimer(SIGRTMIN + 1, record), -2);
  EXPECT_EQ(oxCreateTimer(SIGRTMIN + 2, nullptr), -3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("oxCreateTimer: signum is too small\n"), std::string::npos) << out;
  EXPECT_NE(out.find("oxCreateTimer: signal " + std::to_string(SIGRTMIN + 1) + " has been used\n"), std::string::npos)
      << out;

  // Deleting frees the slot; an unknown timer is reported.
  EXPECT_EQ(oxDeleteTimer(t), 0);
  testing::internal::CaptureStdout();
  // Deleting the same ID a second time returns -1 and prints "not found".
  EXPECT_EQ(oxDeleteTimer(t), -1);
  const std::string del = testing::internal::GetCapturedStdout();
  EXPECT_NE(del.find("failed: not found\n"), std::string::npos) << del;
  // After the delete, the same signal is accepted again.
  const OX_TIMER_ID again = oxCreateTimer(SIGRTMIN + 1, record);
  EXPECT_GE(again, 0);
  EXPECT_EQ(oxDeleteTimer(again), 0);
}

TEST(SignalTimer, ArmingAnUnknownTimerFailsSafely) {
  testing::internal::CaptureStderr();
  // Neither -2 nor 12345 was returned by oxCreateTimer, so arming fails with -1 and the report
  // goes to stderr.
  EXPECT_EQ(oxSetTimer(-2, 1, 1), -1);
  EXPECT_EQ(oxSetTimer(12345, 1, 1), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("oxSetTimer"), std::string::npos) << err;
}

TEST(SignalTimer, OneShotFiresOnce) {
  const OX_TIMER_ID t = oxCreateTimer(SIGRTMIN + 4, record);
  ASSERT_GE(t, 0);
  reset();
  // First expiry after 1 s with period 0 is a one-shot; the 2.5 s sleep is long enough that a
  // second fire at about 2 s would be counted.
  ASSERT_EQ(oxSetTimer(t, 1, 0), 0);
  sleepFor(2500ms);
  EXPECT_EQ(gFires.load(), 1);
  EXPECT_GE(gFireAt[0].load(), 990);
  EXPECT_LE(gFireAt[0].load(), 1300);
  EXPECT_EQ(gLastSignal.load(), SIGRTMIN + 4);
  EXPECT_EQ(oxDeleteTimer(t), 0);
}

TEST(SignalTimer, PeriodicFiresAfterFirstThenEveryPeriodUntilDisarmed) {
  const OX_TIMER_ID t = oxCreateTimer(SIGRTMIN + 6, record);
  ASSERT_GE(t, 0);
  reset();
  // First 1 s and period 1 s give fires near 1000, 2000 and 3000 ms; sleeping 3500 ms catches
  // those three and stops before a fourth at 4000. For i = 1 the window is 1990 to 2300 ms.
  ASSERT_EQ(oxSetTimer(t, 1, 1), 0);
  sleepFor(3500ms);
  ASSERT_EQ(gFires.load(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(gFireAt[i].load(), 1000 * (i + 1) - 10) << i;
    EXPECT_LE(gFireAt[i].load(), 1000 * (i + 1) + 300) << i;
  }
  // first = 0 disarms.
  ASSERT_EQ(oxSetTimer(t, 0, 1), 0);
  // 1.5 s is longer than one period, so a timer still armed would fire again here.
  sleepFor(1500ms);
  EXPECT_EQ(gFires.load(), 3);
  EXPECT_EQ(oxDeleteTimer(t), 0);
}

// A handler may re-arm its own timer from signal context.
OX_TIMER_ID gSelfTimer = -1;
// Only the first fire re-arms a 1 s one-shot, so the second fire comes near 2000 ms and nothing
// re-arms after it.
void rearmOnce(int signo) {
  record(signo);
  if (gFires.load() == 1) oxSetTimer(gSelfTimer, 1, 0);
}

TEST(SignalTimer, HandlerReArmsItsTimer) {
  gSelfTimer = oxCreateTimer(SIGRTMIN + 8, rearmOnce);
  ASSERT_GE(gSelfTimer, 0);
  reset();
  ASSERT_EQ(oxSetTimer(gSelfTimer, 1, 0), 0);
  // 3 s leaves room for the re-armed fire near 2 s; a third would need another re-arm.
  sleepFor(3000ms);
  EXPECT_EQ(gFires.load(), 2);
  EXPECT_GE(gFireAt[1].load(), 1990);
  EXPECT_EQ(oxDeleteTimer(gSelfTimer), 0);
}

TEST(SignalTimer, IndependentTimersOnTheirOwnSignals) {
  std::vector<OX_TIMER_ID> ids;
  // Four timers on SIGRTMIN+10 to +13, all one-shots at 1 s; within 1.5 s every one of them must
  // be counted.
  for (int k = 10; k < 14; ++k) {
    ids.push_back(oxCreateTimer(SIGRTMIN + k, record));
    ASSERT_GE(ids.back(), 0);
  }
  reset();
  for (auto id : ids) ASSERT_EQ(oxSetTimer(id, 1, 0), 0);
  sleepFor(1500ms);
  EXPECT_EQ(gFires.load(), 4);
  for (auto id : ids) EXPECT_EQ(oxDeleteTimer(id), 0);
}

}  // namespace
