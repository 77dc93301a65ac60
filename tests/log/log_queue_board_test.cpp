// The log queue on the simulated board: records posted before the log task
// runs wait in the queue; a full queue drops records instead of stalling
// the producer; foreign messages and a removed queue do not stop the task.
// The tests run in the order written: the first one starts the engine.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_internal.h"
#include "nvram.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "syslog.h"
#include "test_util.h"
#include "ucl_op.h"

namespace {

using namespace std::chrono_literals;

bool waitTaken(uint64_t target) {
    return testutil::waitFor([target] { return syslogTakenCount() >= target; }, 10000, 1ms);
}

std::vector<std::string> ringTexts() {
    std::vector<std::string> out;
    LOG_ENTRY e;
    for (int i = 0; logRingGet(i, &e) == 0; ++i) out.emplace_back(e.text);
    return out;
}

TEST(LogQueue, RecordsWaitForTheTaskAndAFullQueueDropsTheRest) {
    ASSERT_EQ(readOxConfig(), 0);
    ASSERT_EQ(ucl_initMemPool(), 0);
    ASSERT_EQ(syslogState(), kSyslogNotStarted);

    const int q = msgget(SYSLOG_QUEUE_KEY, IPC_CREAT | 0600);
    ASSERT_GE(q, 0);
    msqid_ds ds{};
    ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
    const int room = static_cast<int>(ds.msg_qbytes / sizeof(LOG_ENTRY));
    ASSERT_GT(room, 0);

    // Nothing drains the queue yet: it takes `room` records, then each
    // producer gives up after a few milliseconds.
    const int posts = room + 5;
    int accepted = 0;
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < posts; ++i) accepted += syslogAdd(0x50C10003, ("ra" + std::to_string(i)).c_str()) == 0;
    const auto spent = std::chrono::steady_clock::now() - t0;
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, room);
    EXPECT_EQ(syslogDroppedCount(), 5u);
    EXPECT_LT(spent, 2s) << "a full queue must not stall the producer";
    EXPECT_NE(said.find("]msgsnd error \n\r\n"), std::string::npos);
    ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
    EXPECT_EQ(static_cast<int>(ds.msg_qnum), room);

    // The start: the task takes the waiting records in order, then the
    // module's own start message.
    static SYSLOG_CFG slice;  // lives as long as the engine
    ASSERT_EQ(ucSyslog_setBuffer(&slice), 0);
    ASSERT_EQ(ucSyslog_loadDefault(), 0);
    ASSERT_EQ(ucSyslog_execute(), 0);
    ASSERT_EQ(syslogState(), kSyslogRunning);
    ASSERT_TRUE(waitTaken(static_cast<uint64_t>(room) + 1));
    const auto texts = ringTexts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(room) + 1);
    for (int i = 0; i < room; ++i) EXPECT_EQ(texts[static_cast<size_t>(i)], "Enabled radio interface ra" + std::to_string(i));
    EXPECT_EQ(texts.back(), "Syslog module initialization OK");
}

TEST(LogQueue, ForeignMessagesAreTakenOffAndDropped) {
    ASSERT_EQ(syslogState(), kSyslogRunning);
    const uint64_t before = syslogTakenCount();
    const int held = logRingHeld();
    const int q = msgget(SYSLOG_QUEUE_KEY, 0);
    ASSERT_GE(q, 0);
    struct {
        long type;
        char body[1000];
    } m{};
    m.type = 1;
    std::memset(m.body, 'B', sizeof m.body);
    const uint32_t kind2 = 2;
    ASSERT_EQ(msgsnd(q, &m, 1000, 0), 0);                // longer than a record
    ASSERT_EQ(msgsnd(q, &m, 10, 0), 0);                  // shorter
    std::memcpy(m.body, &kind2, sizeof kind2);
    ASSERT_EQ(msgsnd(q, &m, sizeof(LOG_ENTRY), 0), 0);   // a record of another kind
    m.type = 7;
    std::memset(m.body, 0, sizeof m.body);
    const uint32_t kind1 = 1;
    std::memcpy(m.body, &kind1, sizeof kind1);
    ASSERT_EQ(msgsnd(q, &m, sizeof(LOG_ENTRY), 0), 0);   // any message type, an empty record
    ASSERT_EQ(syslogAdd(0x50C10005, "ra1"), 0);
    ASSERT_TRUE(waitTaken(before + 5));
    const auto texts = ringTexts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(held) + 2);
    EXPECT_EQ(texts[texts.size() - 2], "");
    EXPECT_EQ(texts.back(), "Disabled radio interface ra1 successfully");
}

TEST(LogQueue, ARemovedQueueIsMadeAgain) {
    ASSERT_EQ(syslogState(), kSyslogRunning);
    const int q = msgget(SYSLOG_QUEUE_KEY, 0);
    ASSERT_GE(q, 0);
    ASSERT_EQ(msgctl(q, IPC_RMID, nullptr), 0);
    const uint64_t before = syslogTakenCount();
    ASSERT_EQ(syslogAdd(0x50C10003, "rai0"), 0);  // the producer makes a new queue
    ASSERT_TRUE(waitTaken(before + 1)) << "the task opens the new queue";
    EXPECT_EQ(ringTexts().back(), "Enabled radio interface rai0");
    // Only the daemon's user can post to the new queue.
    msqid_ds ds{};
    ASSERT_EQ(msgctl(msgget(SYSLOG_QUEUE_KEY, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.msg_perm.uid, geteuid());
}

}  // namespace
