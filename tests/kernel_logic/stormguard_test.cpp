// Token bucket and control lines of the bridge storm control.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "brstormguard/stormguard_core.h"
#include "log_capture.h"

namespace {

int ctl(storm_state* s, const std::string& line) {
  auto buf = std::make_unique<char[]>(line.size() ? line.size() : 1);
  std::memcpy(buf.get(), line.data(), line.size());
  return storm_ctl_apply(s, buf.get(), line.size());
}

class Storm : public ::testing::Test {
 protected:
  void SetUp() override {
    storm_init(&s, kLoad, 250);
    klog::clear();
  }
  // Sends `n` frames of `len` bytes at tick `now`; returns how many passed.
  int burst(int n, uint32_t len, uint32_t now) {
    int passed = 0;
    for (int i = 0; i < n; i++) passed += storm_charge(&s, now, len) == STORM_PASS;
    return passed;
  }
  static constexpr uint32_t kLoad = 1000;
  storm_state s;
};

TEST(StormRate, PeriodBytesPerPeriodAndBucket) {
  struct Case {
    uint32_t rate, period;
    uint64_t per_period, bucket;
  };
  const Case cases[] = {
      {1, 128, 524, 2048},          // 1 x 1024 x 128 / 250 = 524.288
      {31, 128, 16252, 63488},
      {32, 32, 4194, 65536},        // 32 x 1024 x 32 / 250 = 4194.304
      {127, 32, 16646, 260096},
      {128, 8, 4194, 262144},
      {100000, 8, 3276800, 204800000},
      {2147483647u, 8, 70368744144ull, 4398046509056ull},  // no 32-bit overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    storm_state s;
    storm_init(&s, 0, 250);
    storm_set_rate(&s, c.rate);
    EXPECT_EQ(s.period, c.period);
    EXPECT_EQ(storm_rate_period(c.rate), c.period);
    EXPECT_EQ(s.bytes_per_period, c.per_period);
    EXPECT_EQ(s.bucket, c.bucket);
  }
}

TEST_F(Storm, InitialState) {
  const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(0, std::memcmp(s.target, bcast, 6));
  EXPECT_EQ(0u, s.copies);
  EXPECT_EQ(0u, s.rate);
  EXPECT_EQ(0u, s.tokens);
  EXPECT_EQ(kLoad, s.last_refill);
}

TEST_F(Storm, NoCopiesMeansNoControl) {
  storm_set_rate(&s, 1);
  EXPECT_EQ(1000, burst(1000, 1500, kLoad + 1000));
  // And no limit without a rate.
  s.copies = 1;
  storm_set_rate(&s, 0);
  EXPECT_EQ(1000, burst(1000, 1500, kLoad + 1000));
}

TEST_F(Storm, BurstIsCutOffAndCreditComesBackPerPeriod) {
  ASSERT_EQ(0, ctl(&s, "11:12:13:ff:ff:ff 1\n"));
  ASSERT_EQ(0, ctl(&s, "ff:ff:ff:ff:ff:ff  1\n"));
  // Long after load the first frame refills the whole bucket: 2048 bytes.
  uint32_t t0 = kLoad + 5000;
  EXPECT_EQ(20, burst(100, 100, t0));
  EXPECT_EQ(48u, s.tokens);
  EXPECT_EQ(0u, s.counter);
  // Less than a period later nothing comes back.
  EXPECT_EQ(0, burst(10, 100, t0 + 127));
  // After 128 ticks: 1 x 1024 x 128 / 250 = 524 bytes.
  EXPECT_EQ(5, burst(10, 100, t0 + 128));
  EXPECT_EQ(48u + 524 - 500, s.tokens);
  // Credit never exceeds the bucket.
  burst(1, 1, t0 + 100000);
  EXPECT_EQ(2048u - 1, s.tokens);
}

TEST_F(Storm, RefillIsProportionalToTheElapsedTime) {
  ctl(&s, "11:12:13:ff:ff:ff 1\n");
  ctl(&s, "ff:ff:ff:ff:ff:ff 32\n");  // period 32 ticks, 4194 bytes a period
  uint32_t t0 = kLoad + 5000;
  burst(1, 65536, t0);                 // empties the full bucket
  EXPECT_EQ(0u, s.tokens);
  burst(1, 0, t0 + 80);                // 80 x 4194 / 32 = 10485
  EXPECT_EQ(10485u, s.tokens);
  EXPECT_EQ(t0 + 80, s.last_refill);
}

TEST_F(Storm, OneCopyInNIsCharged) {
  ctl(&s, "11:12:13:ff:ff:ff 4\n");
  ctl(&s, "ff:ff:ff:ff:ff:ff 1\n");
  uint32_t t0 = kLoad + 5000;
  // 2048 bytes of credit and 512-byte copies: four charged copies pass, so
  // sixteen copies in all (three of every four are free).
  EXPECT_EQ(16, burst(16, 512, t0));
  EXPECT_EQ(0u, s.tokens);
  // The next group's first copy is charged and dropped, and the counter
  // restarts, so the copy after a drop is charged (and dropped) again.
  EXPECT_EQ(STORM_DROP, storm_charge(&s, t0, 512));
  EXPECT_EQ(0u, s.counter);
  EXPECT_EQ(STORM_DROP, storm_charge(&s, t0, 512));
  // Small copies still fit nowhere; zero-length ones pass and move the counter on.
  EXPECT_EQ(STORM_PASS, storm_charge(&s, t0, 0));
  EXPECT_EQ(1u, s.counter);
  EXPECT_EQ(STORM_PASS, storm_charge(&s, t0, 512));
  EXPECT_EQ(STORM_PASS, storm_charge(&s, t0, 512));
  EXPECT_EQ(STORM_PASS, storm_charge(&s, t0, 512));
  EXPECT_EQ(0u, s.counter);
  EXPECT_EQ(STORM_DROP, storm_charge(&s, t0, 512));
}

TEST_F(Storm, TickCounterWrapAround) {
  storm_init(&s, 0xFFFFFF00u, 250);
  ctl(&s, "11:12:13:ff:ff:ff 1\n");
  ctl(&s, "ff:ff:ff:ff:ff:ff 1\n");
  // 0x100 + 0x80 ticks later, across the wrap: 384 x 524 / 128 = 1572 bytes.
  burst(1, 0, 0x80);
  EXPECT_EQ(1572u, s.tokens);
}

TEST_F(Storm, ControlLines) {
  storm_set_rate(&s, 0);
  s.tokens = 77;
  s.last_refill = 5;

  // Copies: no print, counter reset, the rest of the address does not matter.
  s.counter = 3;
  EXPECT_EQ(0, ctl(&s, "11:12:13:00:00:00 6\n"));
  EXPECT_EQ(6u, s.copies);
  EXPECT_EQ(0u, s.counter);
  EXPECT_TRUE(klog::lines().empty());

  // Rate for the target: printed and derived; tokens and last refill stay.
  EXPECT_EQ(0, ctl(&s, "ff:ff:ff:ff:ff:ff  128\n"));
  EXPECT_EQ(1u, klog::count("parse the content:ff:ff:ff:ff:ff:ff, downrate= 128kBps\n"));
  EXPECT_EQ(128u, s.rate);
  EXPECT_EQ(8u, s.period);
  EXPECT_EQ(77u, s.tokens);
  EXPECT_EQ(5u, s.last_refill);

  // A unicast address: printed, nothing changes.
  klog::clear();
  EXPECT_EQ(0, ctl(&s, "00:11:22:33:44:55 9\n"));
  EXPECT_EQ(1u, klog::count("parse the content:00:11:22:33:44:55, downrate= 9kBps\n"));
  EXPECT_EQ(128u, s.rate);

  // Removing the limit.
  EXPECT_EQ(0, ctl(&s, "ff:ff:ff:ff:ff:ff  0\n"));
  EXPECT_EQ(0u, s.rate);
  EXPECT_EQ(0u, s.bucket);
}

TEST_F(Storm, BadLinesAreRefusedWithoutEffect) {
  ctl(&s, "11:12:13:ff:ff:ff 2\n");
  ctl(&s, "ff:ff:ff:ff:ff:ff 64\n");
  klog::clear();
  EXPECT_EQ(-ENOSPC, ctl(&s, "ff:ff:ff:ff:ff:ff 64" + std::string(17, ' ') + "\n"));  // 38 bytes
  EXPECT_EQ(-ENOSPC, ctl(&s, std::string(40, 'f')));
  for (const char* bad : {"", "\n", "ff:ff:ff:ff:ff:ff\n", "ff:ff:ff:ff:ff 64\n", "11:12:13 4\n",
                          "ff:ff:ff:ff:ff:ff -1\n", "11:12:13:ff:ff:ff -4\n",
                          "ff:ff:ff:ff:ff:ff 4294967295\n", "zz:ff:ff:ff:ff:ff 1\n"})
    EXPECT_EQ(-EINVAL, ctl(&s, bad)) << bad;
  EXPECT_EQ(2u, s.copies);
  EXPECT_EQ(64u, s.rate);
  EXPECT_TRUE(klog::lines().empty());
}

}  // namespace
