// The web-server IPC queue with its reader thread, driven by a bare peer that
// sends and receives on the fixed key as the web server does. On the
// simulated board (fixed System V key).
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpd_ipc.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Seen {
  int ipcType;
  int module;
  std::string payload;
};

// The tests poll gSeen while messages arrive asynchronously through recordHandler, so every read
// and write of it takes gSeenLock.
std::mutex gSeenLock;
std::vector<Seen> gSeen;

// The header is copied out with memcpy instead of read through a cast pointer. The payload is read
// as a C string from HTTPD_IPC_HDR_LEN up to the first NUL, which peerSend always sends along.
void recordHandler(unsigned char *text) {
  HTTPD_IPC_HDR h;
  std::memcpy(&h, text, sizeof h);
  std::lock_guard<std::mutex> lock(gSeenLock);
  gSeen.push_back({static_cast<int>(h.ipcType), static_cast<int>(h.module),
                   std::string(reinterpret_cast<char *>(text) + HTTPD_IPC_HDR_LEN)});
}
// This is a distinct function pointer, used only to register against slots that recordHandler
// already holds.
void otherHandler(unsigned char *) {}

size_t seenCount() {
  std::lock_guard<std::mutex> lock(gSeenLock);
  return gSeen.size();
}

bool waitFor(const std::function<bool()> &cond, int ms) { return testutil::waitFor(cond, ms, 20ms); }

// What the web server puts on the queue.
int peerSend(long mtype, uint32_t magic, uint32_t version, uint32_t dest, uint32_t module, uint32_t ipcType,
             const std::string &payload) {
  // Zero-initialising the message leaves a NUL after the payload. The send length counts it:
  // "planted" gives HTTPD_IPC_HDR_LEN + 8 bytes.
  HTTPD_IPC_MSG m{};
  m.mtype = mtype;
  const HTTPD_IPC_HDR h{magic, version, dest, module, ipcType, 0};
  std::memcpy(m.text, &h, sizeof h);
  std::memcpy(m.text + HTTPD_IPC_HDR_LEN, payload.data(), payload.size());
  // msgget with flags 0 only opens an existing queue. With none, msgsnd gets -1 and fails.
  // IPC_NOWAIT makes a full queue fail instead of blocking the test.
  return msgsnd(msgget(HTTPD_IPC_KEY, 0), &m, HTTPD_IPC_HDR_LEN + payload.size() + 1, IPC_NOWAIT);
}

int peerSendValid(uint32_t module, uint32_t ipcType, const std::string &payload) {
  // mtype 1 and dest 1 are what the reader takes and accepts. A message with dest 2 but mtype 1 is
  // taken and refused.
  return peerSend(1, HTTPD_IPC_MAGIC, HTTPD_IPC_VERSION, 1, module, ipcType, payload);
}

// Before the daemon made its queue (this suite runs first, on a fresh board).
TEST(WebIpcNoQueue, CleanAndSendWithoutQueue) {
  // This is a precondition: no queue may exist yet, so this suite must run before any test that
  // starts the reader.
  ASSERT_LT(msgget(HTTPD_IPC_KEY, 0), 0);
  testing::internal::CaptureStdout();
  // With no queue, clean still returns 0, and it prints msqid -1 and count 0. Send returns -2 and
  // reports the failed msgsnd on stderr.
  EXPECT_EQ(httpd_ipc_clean(1), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("msqid:-1 clean msgid:1 count:0\n"), std::string::npos) << out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(httpd_ipc_send(2, 1, "x", 1), -2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("httpd_ipc_send:msgsnd"), std::string::npos) << err;
}

// A queue at the key that others could reach (an older firmware made it
// world-writable), with a request waiting in it.
TEST(WebIpcStart, QueueOthersCouldReachIsNeitherUsedNorRead) {
  // IPC_EXCL makes the assertion fail if any queue already sits at the key. Mode 0666 lets others
  // reach it.
  const int old = msgget(HTTPD_IPC_KEY, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(old, 0);
  ASSERT_EQ(peerSendValid(6, 3, "planted"), 0);
  // The daemon does not post into it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(httpd_ipc_send(2, 1, "x", 1), -2);
  testing::internal::GetCapturedStderr();
  msqid_ds ds{};
  ASSERT_EQ(msgctl(old, IPC_STAT, &ds), 0);
  // The planted request is still the only message, so the failed send posted nothing into the old
  // queue.
  EXPECT_EQ(ds.msg_qnum, 1u);

  ASSERT_EQ(httpd_ipc_register(recordHandler, 3, 6), 0);
  // Flushing before and after the capture keeps earlier buffered output out, and gets the reader's
  // output in.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  ASSERT_EQ(httpd_ipc_start(), 0);
  std::this_thread::sleep_for(1200ms);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ipc]queue 0x0000003f open to others (mode 666"), std::string::npos) << out;
  const int id = msgget(HTTPD_IPC_KEY, 0);
  // The key now names a new queue: mode 0600, made and owned by this process's user. The planted
  // request was never dispatched.
  EXPECT_NE(id, old);
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.msg_perm.uid, geteuid());
  EXPECT_EQ(ds.msg_perm.cuid, geteuid());
  EXPECT_EQ(seenCount(), 0u);
}

class WebIpc : public testing::Test {
 protected:
  // This runs once for the suite. The register arguments are handler, ipcType, module, so the
  // slots taken are type 3/module 6 and type 0/module 255.
  static void SetUpTestSuite() {
    ASSERT_EQ(httpd_ipc_start(), 0);
    ASSERT_EQ(httpd_ipc_register(recordHandler, 3, 6), 0);
    ASSERT_EQ(httpd_ipc_register(recordHandler, 0, 255), 0);
  }
  // Each test starts with an empty record, because the handlers stay registered across tests.
  void SetUp() override {
    std::lock_guard<std::mutex> lock(gSeenLock);
    gSeen.clear();
  }
};

TEST_F(WebIpc, ReaderDispatchesByTypeAndModuleAndSkipsBadMessages) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  // Of these eight messages only the first and the last reach a handler. The others fail on magic,
  // version or dest, find no handler (module 7), or fall outside the table (type 5, module 256).
  // Module 255 is still inside it.
  ASSERT_EQ(peerSendValid(6, 3, "lease bound"), 0);
  ASSERT_EQ(peerSend(1, 0xDEADBEEF, 16, 1, 6, 3, "bad magic"), 0);
  ASSERT_EQ(peerSend(1, HTTPD_IPC_MAGIC, 15, 1, 6, 3, "old version"), 0);
  ASSERT_EQ(peerSend(1, HTTPD_IPC_MAGIC, 16, 2, 6, 3, "for another"), 0);
  ASSERT_EQ(peerSendValid(7, 3, "nobody listens"), 0);   // no handler registered
  ASSERT_EQ(peerSendValid(6, 5, "type out of table"), 0);
  ASSERT_EQ(peerSendValid(256, 0, "module out of table"), 0);
  ASSERT_EQ(peerSendValid(255, 0, "last entry"), 0);
  // The wait is up to 8 s because the reader handles about two messages a second, so eight need
  // roughly 4 s.
  ASSERT_TRUE(waitFor([] { return seenCount() == 2; }, 8000));
  // This gives the reader time to finish its output for the refused messages before the capture
  // ends.
  std::this_thread::sleep_for(700ms);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  std::lock_guard<std::mutex> lock(gSeenLock);
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].ipcType, 3);
  EXPECT_EQ(gSeen[0].module, 6);
  EXPECT_EQ(gSeen[0].payload, "lease bound");
  EXPECT_EQ(gSeen[1].module, 255);
  EXPECT_EQ(gSeen[1].payload, "last entry");
  EXPECT_NE(out.find("IPC:incorrect magic"), std::string::npos) << out;
  EXPECT_NE(out.find("IPC:unsupported version"), std::string::npos) << out;
  EXPECT_NE(out.find("not implemented"), std::string::npos) << out;
  // The message for another destination was taken (type 1) and refused.
  EXPECT_NE(out.find("IPC:this msg is not for httpd"), std::string::npos) << out;
}

TEST_F(WebIpc, AtMostTwoMessagesPerSecond) {
  const auto t0 = Clock::now();
  // Four messages are queued at once. At two per second the fourth cannot be handled before about
  // 1.5 s, and 1.45 leaves timing slack.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(peerSendValid(6, 3, "m" + std::to_string(i)), 0);
  ASSERT_TRUE(waitFor([] { return seenCount() == 4; }, 5000));
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - t0).count(), 1.45);
}

TEST_F(WebIpc, RegistrationConflicts) {
  testing::internal::CaptureStdout();
  // Registering the same handler for a held slot succeeds. Another handler there is refused and
  // logged. An out-of-table type or module, a negative type and a null handler return -1.
  EXPECT_EQ(httpd_ipc_register(recordHandler, 3, 6), 0);  // the same handler again
  EXPECT_EQ(httpd_ipc_register(otherHandler, 3, 6), -1);
  EXPECT_EQ(httpd_ipc_register(otherHandler, 5, 6), -1);
  EXPECT_EQ(httpd_ipc_register(otherHandler, 0, 256), -1);
  EXPECT_EQ(httpd_ipc_register(otherHandler, -1, 0), -1);
  EXPECT_EQ(httpd_ipc_register(nullptr, 1, 1), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("module 6 ipc_type 3 already registered\n"), std::string::npos) << out;
}

TEST_F(WebIpc, SendBuildsTheHeadAndRefusesTooLongPayloads) {
  const int id = msgget(HTTPD_IPC_KEY, 0);
  ASSERT_GE(id, 0);
  // This payload is one byte over the limit.
  const std::string big(HTTPD_IPC_PAYLOAD_MAX + 1, 'x');
  testing::internal::CaptureStdout();
  EXPECT_EQ(httpd_ipc_send(9, 3, big.data(), static_cast<int>(big.size())), -1);
  EXPECT_EQ(httpd_ipc_send(9, 3, nullptr, 4), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("httpd_ipc_send:msg too log"), std::string::npos) << out;
  msqid_ds ds{};
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  // Neither refused send queued anything.
  EXPECT_EQ(ds.msg_qnum, 0u);

  const std::string full(HTTPD_IPC_PAYLOAD_MAX, 'y');
  // The first send argument becomes both mtype and dest, the second ipcType, and module is set to
  // 1. A full payload gives exactly HTTPD_IPC_TEXT_LEN bytes, with no terminator added.
  ASSERT_EQ(httpd_ipc_send(9, 3, full.data(), static_cast<int>(full.size())), 0);
  const unsigned char one = 4;
  ASSERT_EQ(httpd_ipc_send(9, 2, &one, 1), 0);
  HTTPD_IPC_MSG m{};
  // msgtyp 9 takes only messages for receiver 9, oldest first.
  ASSERT_EQ(msgrcv(id, &m, sizeof m.text, 9, IPC_NOWAIT), HTTPD_IPC_TEXT_LEN);
  HTTPD_IPC_HDR h;
  std::memcpy(&h, m.text, sizeof h);
  EXPECT_EQ(m.mtype, 9);
  EXPECT_EQ(h.magic, HTTPD_IPC_MAGIC);
  EXPECT_EQ(h.version, 16u);
  EXPECT_EQ(h.dest, 9u);
  EXPECT_EQ(h.module, 1u);
  EXPECT_EQ(h.ipcType, 3u);
  EXPECT_EQ(h.reserved, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(m.text) + HTTPD_IPC_HDR_LEN, HTTPD_IPC_PAYLOAD_MAX), full);
  ASSERT_EQ(msgrcv(id, &m, sizeof m.text, 9, IPC_NOWAIT), HTTPD_IPC_HDR_LEN + 1);
  EXPECT_EQ(m.text[HTTPD_IPC_HDR_LEN], 4);
}

TEST_F(WebIpc, CleanRemovesOneReceiversMessages) {
  // clean counts and removes only the given receiver's messages. A second clean(7) finds 0, and
  // receiver 8's message stays until clean(8).
  for (int i = 0; i < 3; ++i) ASSERT_EQ(httpd_ipc_send(7, 1, "a", 1), 0);
  ASSERT_EQ(httpd_ipc_send(8, 1, "b", 1), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(httpd_ipc_clean(7), 3);
  EXPECT_EQ(httpd_ipc_clean(7), 0);
  EXPECT_EQ(httpd_ipc_clean(8), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("clean msgid:7 count:3\n"), std::string::npos) << out;
}

TEST_F(WebIpc, OversizedMessageDoesNotBlockTheQueue) {
  // A peer puts a message longer than the daemon's buffer at the head.
  struct {
    long mtype;
    // These 3000 bytes exceed the reader's buffer. Unless the reader drops this message, it would
    // stay at the head and hold back the valid one queued behind it.
    unsigned char text[3000];
  } big{};
  big.mtype = 1;
  const HTTPD_IPC_HDR h{HTTPD_IPC_MAGIC, 16, 1, 6, 3, 0};
  std::memcpy(big.text, &h, sizeof h);
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  ASSERT_EQ(msgsnd(msgget(HTTPD_IPC_KEY, 0), &big, sizeof big.text, IPC_NOWAIT), 0);
  ASSERT_EQ(peerSendValid(6, 3, "behind the big one"), 0);
  ASSERT_TRUE(waitFor([] { return seenCount() == 1; }, 5000));
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gSeen[0].payload, "behind the big one");
  EXPECT_NE(out.find("IPC:message too long, dropped"), std::string::npos) << out;
}

TEST_F(WebIpc, RemovedQueueIsMadeAgainByTheReader) {
  const int old = msgget(HTTPD_IPC_KEY, 0);
  ASSERT_GE(old, 0);
  std::fflush(stdout);
  testing::internal::CaptureStderr();
  // After IPC_RMID the reader must make the queue again, within 3 s and with mode 0600. stderr is
  // captured so the reader's output meanwhile stays out of the test log.
  ASSERT_EQ(msgctl(old, IPC_RMID, nullptr), 0);
  ASSERT_TRUE(waitFor([] { return msgget(HTTPD_IPC_KEY, 0) >= 0; }, 3000));
  msqid_ds ds{};
  ASSERT_EQ(msgctl(msgget(HTTPD_IPC_KEY, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  // A message sent to the new queue is dispatched, showing the reader reads from it.
  ASSERT_EQ(peerSendValid(6, 3, "after removal"), 0);
  ASSERT_TRUE(waitFor([] { return seenCount() == 1; }, 5000));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(gSeen[0].payload, "after removal");
}

}  // namespace
