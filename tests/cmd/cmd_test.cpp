// The shell command service on the simulated board: commands run for real
// through /bin/sh, the worker uses the fixed queue key, processes are
// signalled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "addrconv.h"
#include "cmdmsg.h"
#include "cmdmsg_internal.h"
#include "hostile_texts.h"
#include "private_queue.h"
#include "test_util.h"

// The start-up state that hubcfgd's start-up would set.
volatile int g_startupComplete = 0;
// The tests show cmdMsg queues only when both flags are 1 and runs the command in the calling
// thread for any other pair. killMsg goes to the worker even when this flag is 0.
volatile int g_startedStandalone = 0;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testutil::captured;
using testutil::contains;
using testutil::slurp;

// Polls cond every 20 ms until it holds or ms milliseconds pass. The worker runs in another
// process, so its files and logs appear some time after cmdMsg returns, and the tests wait for
// them this way.
bool waitFor(const std::function<bool()> &cond, int ms) { return testutil::waitFor(cond, ms, 20ms); }

// Gives fractional seconds, so timing bounds such as 0.3 or 2.9 can be checked directly.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A process that stays until it is signalled, with the given arguments
// behind a shell loop, so that its command line holds them.
pid_t spawnLoop(const std::vector<std::string> &args) {
  // With sh -c, the words after the script become $0, $1 and so on. The loop never reads them, but
  // they stay in the shell's command line, which is what findSystemProc and killMsg match against.
  std::vector<char *> av{const_cast<char *>("sh"), const_cast<char *>("-c"),
                         const_cast<char *>("while :; do sleep 1; done")};
  for (const auto &a : args) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  const pid_t pid = fork();  // the argument list is built before: the child does not allocate
  if (pid == 0) {
    // On success execv does not return. If it fails, _exit(127) ends the child without running the
    // parent's exit handlers or gtest teardown.
    execv("/bin/sh", av.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child; its terminating signal, 0 when it did not end within ms.
int endSignal(pid_t pid, int ms) {
  int st = 0;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    // A normal exit gives -1. That keeps it apart from both a signal number and the timeout result
    // 0, so a test expecting SIGTERM fails on a plain exit.
    if (r == pid) return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
    std::this_thread::sleep_for(20ms);
  }
  // On timeout the child is left unreaped, so the caller still has to reap it, for example with
  // killAndReap.
  return 0;
}

void killAndReap(pid_t pid) {
  // worker_ is -1 before a worker starts and 0 once it was reaped elsewhere; both are skipped, so
  // no stray PID is signalled.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  // A blocking wait, so no zombie outlives the test.
  waitpid(pid, nullptr, 0);
}

void removeWorkerQueue() {
  // Flag 0 only looks up an existing queue. When none exists, nothing is removed and the next
  // worker or planted queue starts from scratch.
  const int id = msgget(CMD_MSG_KEY, 0);
  if (id >= 0) msgctl(id, IPC_RMID, nullptr);
}

bool exists(const char *path) { return access(path, F_OK) == 0; }

// The worker's queue as the system sees it.
msqid_ds workerQueueState() {
  msqid_ds ds{};
  const int id = msgget(CMD_MSG_KEY, 0);
  // On failure the zeroed struct is still returned, so the mode and owner checks that follow fail
  // as well.
  if (id < 0 || msgctl(id, IPC_STAT, &ds) != 0) ADD_FAILURE() << "no worker queue";
  return ds;
}

// One raw message on the worker's key, text given byte for byte (size bytes
// of it are sent).
int sendRaw(long type, const std::string &text, size_t size) {
  // The layout of a SysV message: a long type followed by the text. msgsnd's size counts only the
  // text bytes.
  struct {
    long type;
    char text[1024];
  } m{};
  m.type = type;
  // The copy is capped at the buffer size, and bytes past the text stay zero because m{} zeroed
  // them. The 400-byte case therefore sends its 300 text bytes followed by zeros.
  std::memcpy(m.text, text.data(), std::min(text.size(), sizeof m.text));
  // IPC_NOWAIT makes a full queue fail at once instead of blocking the test. With no queue at the
  // key, msgget gives -1 and msgsnd fails.
  return msgsnd(msgget(CMD_MSG_KEY, 0), &m, size, IPC_NOWAIT);
}

// A queue at the worker's key made by user owner with mode, holding one
// command that creates planted. What an older firmware or another local
// user may leave behind before the daemon starts.
bool plantQueue(uid_t owner, int mode, const char *planted) {
  const std::string cmd = std::string("touch ") + planted;
  // The work runs in a child, so setuid never changes the test process's own user.
  const pid_t p = fork();
  if (p == 0) {
    // Owner 0 keeps the current user. Each failing step exits with its own code (2, 3 or 4), so a
    // failed plant can be traced from the status.
    if (owner != 0 && setuid(owner) != 0) _exit(2);
    // IPC_EXCL fails if a queue already sits at the key, so the planted queue is always a fresh
    // one with exactly the given mode.
    const int id = msgget(CMD_MSG_KEY, IPC_CREAT | IPC_EXCL | mode);
    if (id < 0) _exit(3);
    CMD_MSG m{};
    m.type = CMD_MSG_TYPE_CMD;
    // cmd.size() + 1 also copies the terminating NUL.
    std::memcpy(m.text, cmd.c_str(), cmd.size() + 1);
    _exit(msgsnd(id, &m, CMD_MSG_TEXT_LEN, IPC_NOWAIT) == 0 ? 0 : 4);
  }
  int st = 0;
  waitpid(p, &st, 0);
  // True only on a normal exit with status 0, that is, once the queue was made and the message
  // sent.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The shell-quoted form of text as the modules put user text into commands.
std::string quoted(const std::string &text) {
  // The buffer allows three output characters for each input character, plus a terminator.
  std::vector<char> out(3 * text.size() + 1);
  StrToChars(text.c_str(), out.data());
  return out.data();
}

// ---------------------------------------------------------------- oxSystemEx

TEST(OxSystemEx, RunsTheCommandAndIgnoresItsExitStatus) {
  // The shell's exit status 3 is not passed on: the result is 0 whenever the command was started.
  EXPECT_EQ(oxSystemEx("echo ran > /tmp/ox1; exit 3"), 0);
  EXPECT_EQ(slurp("/tmp/ox1"), "ran\n");
  EXPECT_EQ(oxSystemEx("no_such_program_here 2>/dev/null"), 0);
  // A null command is the one case shown that returns -1, and it prints a message.
  const std::string out = captured([] { EXPECT_EQ(oxSystemEx(nullptr), -1); });
  EXPECT_TRUE(contains(out, "command is NULL\n")) << out;
}

TEST(OxSystemEx, CommandStartsWithEmptyEnvironmentNoDaemonDescriptorsNoBlockedSignals) {
  setenv("HUB_SECRET_VAR", "x", 1);
  // Opened without O_CLOEXEC, so the descriptor would reach the command unless oxSystemEx closes
  // it.
  const int fd = open("/tmp", O_RDONLY);  // not close-on-exec
  ASSERT_GE(fd, 3);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // A real-time signal is blocked as well, so the check covers signals beyond the classic set.
  sigaddset(&block, SIGRTMIN + 3);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // test is a shell builtin, so /proc/self/fd there is the shell's own table. grep inherits the
  // shell's signal mask, so its SigBlk line shows the mask the command started with.
  const std::string cmd = "env > /tmp/ox_env; if [ -e /proc/self/fd/" + std::to_string(fd) +
                          " ]; then echo open; else echo closed; fi > /tmp/ox_fd;"
                          " grep SigBlk /proc/self/status > /tmp/ox_sig";
  EXPECT_EQ(oxSystemEx(cmd.c_str()), 0);
  // The mask, the descriptor and the variable are all restored before any checks, so a failed
  // expectation leaves the test thread unchanged.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(fd);
  unsetenv("HUB_SECRET_VAR");
  EXPECT_FALSE(contains(slurp("/tmp/ox_env"), "HUB_SECRET_VAR"));
  EXPECT_EQ(slurp("/tmp/ox_fd"), "closed\n");
  // An all-zero SigBlk mask means the command started with no signal blocked.
  EXPECT_EQ(slurp("/tmp/ox_sig"), "SigBlk:\t0000000000000000\n");
}

void quietAlarm(int) {}

TEST(OxSystemEx, WaitSurvivesSignals) {
  struct sigaction sa {}, old{};
  sa.sa_handler = quietAlarm;  // no SA_RESTART: the wait sees EINTR
  sigaction(SIGALRM, &sa, &old);
  // Five SIGALRMs, one every 100 ms, arrive while the 0.8 s command runs, so the wait inside
  // oxSystemEx is interrupted several times.
  std::thread pinger([self = pthread_self()] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(100ms);
      pthread_kill(self, SIGALRM);
    }
  });
  const auto t0 = Clock::now();
  EXPECT_EQ(oxSystemEx("sleep 0.8; echo done > /tmp/ox_sigwait"), 0);
  pinger.join();
  sigaction(SIGALRM, &old, nullptr);
  // Returning after at least 0.75 s shows that oxSystemEx kept waiting after each EINTR instead of
  // returning early.
  EXPECT_GE(secondsSince(t0), 0.75);
  EXPECT_EQ(slurp("/tmp/ox_sigwait"), "done\n");
}

TEST(ExecFormatCmd, FormatsAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(execFormatCmd("echo %s-%d > %s", "abc", 42, "/tmp/fmt1"), 0);
  EXPECT_EQ(slurp("/tmp/fmt1"), "abc-42\n");
  // 1023 characters run whole; one more and the cut form (which would
  // create /tmp/fmt_cut) is not run at all.
  const std::string head = "touch /tmp/fmt_cut; printf %s > /tmp/fmt2 ";
  // For example, head plus fits is exactly 1023 characters, the longest command that is run.
  const std::string fits(1023 - head.size(), 'A');
  EXPECT_EQ(execFormatCmd("%s%s", head.c_str(), fits.c_str()), 0);
  EXPECT_EQ(slurp("/tmp/fmt2"), fits);
  // The 1023-character command did run, so both files exist now. They are removed so the refused
  // run can be shown to create neither.
  unlink("/tmp/fmt_cut");
  unlink("/tmp/fmt2");
  const std::string tooLong = fits + "A";
  int rc = 0;
  const std::string out = captured([&] { rc = execFormatCmd("%s%s", head.c_str(), tooLong.c_str()); });
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(contains(out, "[Error]execFormatCmd ")) << out;
  // The error gives the full length and quotes only the first 64 characters of the command,
  // followed by "...".
  EXPECT_TRUE(contains(out, ": command of 1024 characters is longer than 1023, not run: " + (head + tooLong).substr(0, 64) + "...\n"))
      << out;
  EXPECT_FALSE(exists("/tmp/fmt_cut"));
  EXPECT_FALSE(exists("/tmp/fmt2"));
}

// ------------------------------------------------------------ worker and queue

class Worker : public testing::Test {
 protected:
  void SetUp() override {
    // Removing the queue and resetting the state ensure that a fallback switched on by an earlier
    // test, which disables the worker, does not carry over. Both flags are then set to 1, so
    // cmdMsg queues by default.
    removeWorkerQueue();
    cmdMsg_resetState();
    g_startupComplete = 1;
    g_startedStandalone = 1;
    unlink(kLog);
  }
  void TearDown() override {
    // The worker is killed before its queue is removed; the removal also clears any queue a test
    // created itself.
    killAndReap(worker_);
    removeWorkerQueue();
    cmdMsg_resetState();
    g_startupComplete = 0;
    g_startedStandalone = 0;
  }

  // Starts the worker with its console in kLog; waits for its queue.
  void startWorker() {
    worker_ = testutil::startWithConsole(kLog, cmdMsgReceiveStart);
    ASSERT_GT(worker_, 0);
    // The worker creates the queue. Waiting for it here keeps a test's first cmdMsg from failing
    // and switching to direct execution.
    ASSERT_TRUE(waitFor([] { return msgget(CMD_MSG_KEY, 0) >= 0; }, 3000));
  }

  static std::string workerLog() { return slurp(kLog); }

  static constexpr const char *kLog = "/tmp/worker.log";
  // -1 means no worker is running; a test sets it to 0 once the worker has been reaped elsewhere.
  pid_t worker_ = -1;
};

TEST_F(Worker, QueuedCommandsRunInOrderWithoutTheCallerWaiting) {
  startWorker();
  unlink("/tmp/order");
  const auto t0 = Clock::now();
  EXPECT_EQ(cmdMsg("echo 1 >> /tmp/order"), 0);
  EXPECT_EQ(cmdMsg("sleep 0.5; echo %d >> /tmp/order", 2), 0);
  EXPECT_EQ(cmdMsg("echo 3 >> /tmp/order"), 0);
  // Three sends take under 0.3 s even though one command sleeps 0.5 s: cmdMsg returns once the
  // command is queued.
  EXPECT_LT(secondsSince(t0), 0.3);
  // A command run directly overtakes the queued ones still waiting.
  ASSERT_TRUE(waitFor([] { return slurp("/tmp/order") == "1\n"; }, 3000));
  // When "1" appears, the worker is inside "sleep 0.5", so this direct run writes before 2 and 3.
  EXPECT_EQ(oxSystemEx("echo direct >> /tmp/order"), 0);
  // 13 bytes is the length of "1\ndirect\n2\n3\n" (2 + 7 + 2 + 2).
  ASSERT_TRUE(waitFor([] { return slurp("/tmp/order").size() >= 13; }, 5000));
  EXPECT_EQ(slurp("/tmp/order"), "1\ndirect\n2\n3\n");
  EXPECT_TRUE(contains(workerLog(), "[cmd_msg]-----cmd:echo 1 >> /tmp/order\n\r")) << workerLog();
  // The %d argument is formatted before queueing, so the worker logs "echo 2", not the format.
  EXPECT_TRUE(contains(workerLog(), "[cmd_msg]-----cmd:sleep 0.5; echo 2 >> /tmp/order\n\r"));
  EXPECT_EQ(cmdMsgWorkerEnabled(), 1);
}

TEST_F(Worker, DirectExecutionBeforeStartupAndInFitMode) {
  startWorker();
  struct Case {
    int complete, standalone;
  } cases[] = {{0, 1}, {1, 0}, {0, 0}};
  for (const Case &c : cases) {
    g_startupComplete = c.complete;
    g_startedStandalone = c.standalone;
    unlink("/tmp/direct");
    const std::string out = captured([] { EXPECT_EQ(cmdMsg("echo here > /tmp/direct"), 0); });
    // Run before cmdMsg returned: in this thread.
    EXPECT_EQ(slurp("/tmp/direct"), "here\n") << c.complete << c.standalone;
    EXPECT_TRUE(contains(out, "[cmd_msg]>>>>>echo here > /tmp/direct\n\r")) << out;
  }
  // The worker never received any of the three commands.
  EXPECT_FALSE(contains(workerLog(), "/tmp/direct"));
}

TEST_F(Worker, QueueIsPrivateToTheDaemonsUser) {
  startWorker();
  const msqid_ds ds = workerQueueState();
  // The queue is read and write for its owner only, and both its owner and its creator are this
  // process's user.
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.msg_perm.uid, geteuid());
  EXPECT_EQ(ds.msg_perm.cuid, geteuid());
}

TEST_F(Worker, QueueOthersCouldReachIsReplacedAndNothingInItRuns) {
  const struct {
    const char *what;
    uid_t owner;
    int mode;
  } cases[] = {
      {"world-writable, left by an older firmware", 0, 0666},
      {"group-writable", 0, 0620},
      {"another user's own queue", 1000, 0600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    removeWorkerQueue();
    cmdMsg_resetState();
    unlink("/tmp/planted");
    unlink("/tmp/served");
    unlink(kLog);
    ASSERT_TRUE(plantQueue(c.owner, c.mode, "/tmp/planted"));
    // The planted queue's id is kept so the test can show that the worker's queue is a different
    // one.
    const int old = msgget(CMD_MSG_KEY, 0);
    ASSERT_GE(old, 0);
    worker_ = testutil::startWithConsole(kLog, cmdMsgReceiveStart);
    ASSERT_GT(worker_, 0);
    // Waits until the queue at the key is one that privateQueueCheck accepts (returns 1), not just
    // any queue.
    ASSERT_TRUE(waitFor([] { return privateQueueCheck(msgget(CMD_MSG_KEY, 0)) == 1; }, 3000));
    // A new id means the planted queue was removed, taking its message with it, and a new one was
    // made.
    EXPECT_NE(msgget(CMD_MSG_KEY, 0), old);
    EXPECT_EQ(workerQueueState().msg_perm.mode & 0777, 0600u);
    // The worker serves the daemon; what was planted never ran.
    EXPECT_EQ(cmdMsg("touch /tmp/served"), 0);
    ASSERT_TRUE(waitFor([] { return exists("/tmp/served"); }, 3000));
    // A further 100 ms leaves time for the planted command to show up if it was going to run.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(exists("/tmp/planted"));
    // The worker logs that it found the queue open to others before replacing it.
    EXPECT_TRUE(contains(workerLog(), "[ipc]queue 0x12262018 open to others")) << workerLog();
    // Each case ends its worker, so the next case plants into an empty key.
    killAndReap(worker_);
    worker_ = -1;
  }
}

TEST_F(Worker, SenderDoesNotUseAQueueOthersCanReach) {
  // No worker; a world-writable queue at the key.
  const int id = msgget(CMD_MSG_KEY, IPC_CREAT | 0666);
  ASSERT_GE(id, 0);
  int rc = 0;
  // cmdMsgSend refuses to use a queue that others can reach. The message is never sent, so the
  // "secret" command is never placed where another user could read it.
  const std::string out = captured([&] { rc = cmdMsgSend("echo secret > /tmp/never", CMD_MSG_TYPE_CMD); });
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(contains(out, "no correct msg queue")) << out;
  msqid_ds ds{};
  ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
  // An empty queue proves nothing was sent into it.
  EXPECT_EQ(ds.msg_qnum, 0u);
}

TEST_F(Worker, CommandLongerThanAMessageIsRefusedOnEveryPath) {
  startWorker();
  // Cut to 249 characters the command would still create /tmp/cut_ran.
  const std::string head = "touch /tmp/cut_ran; echo ";
  const struct {
    const char *what;
    int complete;
  } paths[] = {{"queued", 1}, {"run directly before start-up", 0}};
  for (const auto &p : paths) {
    SCOPED_TRACE(p.what);
    g_startupComplete = p.complete;
    unlink("/tmp/cut_ran");
    unlink("/tmp/cut_full");
    // For example, head plus word plus " > /tmp/cut_full" comes to exactly 250 characters, one
    // over the 249 limit.
    const std::string word(250 - head.size() - std::strlen(" > /tmp/cut_full"), 'L');
    int rc = 0;
    const std::string out = captured([&] { rc = cmdMsg("%s%s > /tmp/cut_full", head.c_str(), word.c_str()); });
    EXPECT_EQ(rc, -1);
    // The refusal quotes only the first 64 characters of the command, followed by "...".
    EXPECT_TRUE(contains(out, "]command of 250 characters is longer than 249, not run: " +
                                  (head + word).substr(0, 64) + "...\n\r"))
        << out;
    // Anything queued before has run once this marker has.
    unlink("/tmp/cut_seq");
    // Queued commands run in order, so once this marker exists any earlier queued command has
    // already run. On the direct path the marker simply runs here.
    ASSERT_EQ(cmdMsg("touch /tmp/cut_seq"), 0);
    ASSERT_TRUE(waitFor([] { return exists("/tmp/cut_seq"); }, 3000));
    EXPECT_FALSE(exists("/tmp/cut_ran"));
    EXPECT_FALSE(exists("/tmp/cut_full"));
    EXPECT_FALSE(contains(workerLog(), "cut_ran"));
  }
  // A refusal is not a queue failure.
  EXPECT_EQ(cmdMsgWorkerEnabled(), 1);

  // 249 characters go whole.
  g_startupComplete = 1;
  const std::string prefix = "printf %s >/tmp/fit249 ";
  // prefix plus fits is exactly 249 characters, the longest command allowed.
  const std::string fits(249 - prefix.size(), 'B');
  EXPECT_EQ(cmdMsg("%s%s", prefix.c_str(), fits.c_str()), 0);
  ASSERT_TRUE(waitFor([] { return !slurp("/tmp/fit249").empty(); }, 3000));
  EXPECT_EQ(slurp("/tmp/fit249"), fits);
}

TEST_F(Worker, KillPatternLongerThanAMessageKillsNothing) {
  startWorker();
  // The victim's command line holds the first 249 characters of the pattern,
  // not the whole: only the cut pattern would match it.
  const std::string pattern = "victim" + std::string(243, 'V') + "W";
  // The victim carries "victim" plus 243 V's, so only a pattern cut to 249 characters would match
  // it.
  const pid_t victim = spawnLoop({pattern.substr(0, 249)});
  std::this_thread::sleep_for(100ms);
  // Both the queued path (1) and the direct path (0) are checked.
  for (int complete : {1, 0}) {
    g_startupComplete = complete;
    int rc = 0;
    const std::string out = captured([&] { rc = killMsg(pattern.c_str()); });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(contains(out, "]kill pattern of 250 characters is longer than 249, not run: ")) << out;
  }
  g_startupComplete = 1;
  unlink("/tmp/kill_seq");
  ASSERT_EQ(cmdMsg("touch /tmp/kill_seq"), 0);
  ASSERT_TRUE(waitFor([] { return exists("/tmp/kill_seq"); }, 3000));
  // Once the marker has run, the queue has been drained. A victim still alive 300 ms later shows
  // the pattern killed nothing.
  EXPECT_EQ(endSignal(victim, 300), 0);
  killAndReap(victim);
}

TEST_F(Worker, MessageThatWouldBeCutIsDroppedNotRun) {
  startWorker();
  const struct {
    const char *what;
    std::string text;
    size_t size;
  } cases[] = {
      {"250 bytes without NUL", "touch /tmp/drop1;:" + std::string(232, 'A'), CMD_MSG_TEXT_LEN},
      {"longer than a message", "touch /tmp/drop2;:" + std::string(282, 'A'), 400},
  };
  for (const auto &c : cases) ASSERT_EQ(sendRaw(CMD_MSG_TYPE_CMD, c.text, c.size), 0) << c.what;
  // The marker is queued behind the two raw messages, so by the time it runs both have been
  // handled.
  ASSERT_EQ(cmdMsg("touch /tmp/drop_seq"), 0);
  ASSERT_TRUE(waitFor([] { return exists("/tmp/drop_seq"); }, 3000));
  EXPECT_FALSE(exists("/tmp/drop1"));
  EXPECT_FALSE(exists("/tmp/drop2"));
  // Each of the two messages is logged once as dropped.
  EXPECT_EQ(testutil::countOf(workerLog(), "does not hold one whole text of at most 249 characters, dropped\n\r"), 2)
      << workerLog();
}

TEST_F(Worker, HostileTextsReachTheShellAsOneWordOrNotAtAll) {
  startWorker();
  unlink(hostile::kCanary);
  for (int complete : {1, 0}) {
    g_startupComplete = complete;
    for (const auto &t : hostile::texts()) {
      SCOPED_TRACE(std::string(t.name) + (complete ? ", queued" : ", direct"));
      // The text is first reduced to its C-string part, so embedded NULs cannot cut it short.
      const std::string text = hostile::cPart(t.value);
      const std::string q = quoted(text);
      // The fixed part with both spaces, plus the quoted text, gives the length of the formatted
      // command. That length is compared against the 249-character limit.
      const bool fits = std::strlen("printf %s  > /tmp/hostile_out") + q.size() <= 249;
      unlink("/tmp/hostile_out");
      int rc = 0;
      // %% makes the formatted command begin with printf %s, so printf prints its single argument
      // unchanged.
      const std::string out = captured([&] { rc = cmdMsg("printf %%s %s > /tmp/hostile_out", q.c_str()); });
      unlink("/tmp/hostile_seq");
      // The marker makes sure a queued printf has finished before the output is checked.
      ASSERT_EQ(cmdMsg("touch /tmp/hostile_seq"), 0);
      ASSERT_TRUE(waitFor([] { return exists("/tmp/hostile_seq"); }, 3000));
      if (fits) {
        EXPECT_EQ(rc, 0) << out;
        // Byte-for-byte output shows the shell got the quoted text back as exactly one word.
        EXPECT_EQ(slurp("/tmp/hostile_out"), text);
      } else {
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(contains(out, "not run")) << out;
        EXPECT_FALSE(exists("/tmp/hostile_out"));
      }
      // The canary file must never appear, on any path and for any text.
      EXPECT_FALSE(exists(hostile::kCanary));
    }
  }
}

TEST_F(Worker, SleepMsgPausesTheWorkerNotTheCaller) {
  startWorker();
  unlink("/tmp/after_pause");
  const auto t0 = Clock::now();
  // Queued: the worker pauses 2 s, and the caller returns at once.
  EXPECT_EQ(sleepMsg(2), 0);
  EXPECT_EQ(sleepMsg(0), 0);
  EXPECT_EQ(cmdMsg("echo x > /tmp/after_pause"), 0);
  EXPECT_LT(secondsSince(t0), 0.3);
  ASSERT_TRUE(waitFor([] { return !slurp("/tmp/after_pause").empty(); }, 5000));
  // The echo was queued behind the 2 s pause, so it ran no earlier than about 2 s after t0.
  EXPECT_GE(secondsSince(t0), 1.9);
  EXPECT_TRUE(contains(workerLog(), "[cmd_msg]-----sleep:2 second\n\r")) << workerLog();
  EXPECT_FALSE(contains(workerLog(), "sleep:0"));
}

TEST_F(Worker, KillMsgIsQueuedAndTheWorkerSendsSigterm) {
  startWorker();
  const pid_t victim = spawnLoop({"udhcpc", "-i", "br9", "-s", "/etc/x.script"});
  std::this_thread::sleep_for(100ms);
  // Fit mode: killMsg still uses the worker.
  g_startedStandalone = 0;
  EXPECT_EQ(killMsg("udhcpc -i br9"), 0);
  // The worker ended the matching process with SIGTERM.
  EXPECT_EQ(endSignal(victim, 3000), SIGTERM);
  EXPECT_TRUE(contains(workerLog(), "[cmd_msg]-----cmd:udhcpc -i br9\n\r")) << workerLog();
}

TEST_F(Worker, RemovedQueueSwitchesToDirectExecutionForGood) {
  startWorker();
  // The worker is held so that it does not end on the removed queue first: the
  // send then finds no queue rather than no worker.
  ASSERT_EQ(kill(worker_, SIGSTOP), 0);
  siginfo_t held{};
  // WNOWAIT confirms the stop without consuming the status, so the worker can still be reaped
  // later.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(worker_), &held, WSTOPPED | WNOWAIT), 0);
  removeWorkerQueue();
  unlink("/tmp/fallback1");
  auto t0 = Clock::now();
  std::string out = captured([] { EXPECT_EQ(cmdMsg("echo one > /tmp/fallback1"), 0); });
  // At least 2.9 s: one send fails, cmdMsg waits 3 s, the second send fails, and only then is the
  // command run directly.
  EXPECT_GE(secondsSince(t0), 2.9);
  EXPECT_EQ(slurp("/tmp/fallback1"), "one\n");
  EXPECT_TRUE(contains(out, "no correct msg queue")) << out;
  EXPECT_TRUE(contains(out, "#####cmdMsgSend failed, wait for 3 seconds to try again.\n\r")) << out;
  EXPECT_TRUE(contains(out, "#####cmdMsgSend failed again. Use original execFormatCmd from now on.\n\r")) << out;
  EXPECT_TRUE(contains(out, "[cmd_msg]>>>>>echo one > /tmp/fallback1\n\r")) << out;
  EXPECT_EQ(cmdMsgWorkerEnabled(), 0);
  ASSERT_EQ(kill(worker_, SIGCONT), 0);

  // The worker, let go, notices that its queue went away and ends by itself.
  siginfo_t ended{};
  EXPECT_TRUE(waitFor(
      [&] {
        // si_pid is reset on each poll because WNOHANG can return 0 with no child reported. A
        // si_pid of 0 then means the worker has not ended yet.
        ended.si_pid = 0;
        return waitid(P_PID, static_cast<id_t>(worker_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               ended.si_pid == worker_;
      },
      3000));
  // CLD_EXITED means the worker ended by exiting, not by a signal.
  EXPECT_EQ(ended.si_code, CLD_EXITED);
  EXPECT_TRUE(contains(workerLog(), "cmd msg queue removed")) << workerLog();

  // Later calls run directly at once, even when a queue exists again; the
  // first of them reaps the ended worker, so no zombie is left behind.
  ASSERT_GE(msgget(CMD_MSG_KEY, IPC_CREAT | 0666), 0);
  t0 = Clock::now();
  out = captured([] { EXPECT_EQ(cmdMsg("echo two > /tmp/fallback1"), 0); });
  EXPECT_LT(secondsSince(t0), 1.0);
  EXPECT_EQ(slurp("/tmp/fallback1"), "two\n");
  EXPECT_FALSE(contains(out, "cmdMsgSend failed")) << out;
  siginfo_t gone{};
  errno = 0;
  // ECHILD shows that cmdMsg has already reaped the worker.
  EXPECT_EQ(waitid(P_PID, static_cast<id_t>(worker_), &gone, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
  if (errno == ECHILD) worker_ = 0;  // reaped: its PID is no longer ours to signal
  t0 = Clock::now();
  // sleepMsg now sleeps in the caller, so it takes the full second.
  EXPECT_EQ(sleepMsg(1), 0);
  EXPECT_GE(secondsSince(t0), 0.95);
}

TEST_F(Worker, KilledWorkerLeavesNoCommandBehind) {
  startWorker();
  unlink("/tmp/leftover");
  // The worker is busy with a command and held there; commands pile up in its
  // queue, then it dies (the command it was running still ends by itself).
  EXPECT_EQ(cmdMsg("sleep 0.3; echo a0 >> /tmp/leftover"), 0);
  // The 100 ms lets the worker start the 0.3 s command before it is stopped. That command's shell
  // keeps running and writes a0.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(kill(worker_, SIGSTOP), 0);
  EXPECT_EQ(cmdMsg("echo a >> /tmp/leftover"), 0);
  EXPECT_EQ(sleepMsg(1), 0);
  EXPECT_EQ(cmdMsg("echo b >> /tmp/leftover"), 0);
  ASSERT_EQ(kill(worker_, SIGKILL), 0);
  // Dead, but left for the caller to reap.
  siginfo_t dead{};
  // WNOWAIT leaves the dead worker unreaped, so cmdMsg finds it ended.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(worker_), &dead, WEXITED | WNOWAIT), 0);

  const auto t0 = Clock::now();
  const std::string out = captured([] { EXPECT_EQ(cmdMsg("echo c >> /tmp/leftover"), 0); });
  EXPECT_GE(secondsSince(t0), 2.9);  // the retry after 3 s, then the switch
  // The caller runs what was left in the queue in its order (a, the one-second pause, b) before
  // its own c.
  EXPECT_EQ(slurp("/tmp/leftover"), "a0\na\nb\nc\n") << out;
  EXPECT_TRUE(contains(out, "cmd worker has ended")) << out;
  // The leftover pause is carried out in the caller, so its log line shows up in the caller's
  // output.
  EXPECT_TRUE(contains(out, "[cmd_msg]-----sleep:1 second\n\r")) << out;
  EXPECT_TRUE(contains(out, "Use original execFormatCmd from now on.")) << out;
  EXPECT_EQ(cmdMsgWorkerEnabled(), 0);
  // Its queue is gone with it.
  EXPECT_LT(msgget(CMD_MSG_KEY, 0), 0);
  worker_ = -1;
}

TEST_F(Worker, SleepAndKillFallBackWithoutQueue) {
  // No worker at all: the sends fail and the work is done here.
  auto t0 = Clock::now();
  // With no worker and no queue, the send fails, the switch happens, and the sleep is done in this
  // thread.
  std::string out = captured([] { EXPECT_EQ(sleepMsg(1), 0); });
  EXPECT_GE(secondsSince(t0), 0.95);
  EXPECT_TRUE(contains(out, "cmdMsgSend failed. Use original sleep from now on.\n\r")) << out;
  EXPECT_EQ(cmdMsgWorkerEnabled(), 0);

  // Re-enables the worker path, so killMsg also tries to send before falling back.
  cmdMsg_resetState();
  const pid_t victim = spawnLoop({"hostapd_x", "-B", "/tmp/hx.conf"});
  std::this_thread::sleep_for(100ms);
  // On the fallback path killMsg returns 1 here, not 0.
  out = captured([] { EXPECT_EQ(killMsg("hostapd_x -B"), 1); });
  EXPECT_TRUE(contains(out, "cmdMsgSend failed.")) << out;
  EXPECT_EQ(endSignal(victim, 3000), SIGTERM);
  EXPECT_EQ(cmdMsgWorkerEnabled(), 0);
}

// ------------------------------------------------------------ findSystemProc

TEST(FindSystemProc, BlanksAreIgnoredAndArgumentsJoined) {
  struct Case {
    const char *pattern;
    int signal;
    int result;
    int endsWith;  // signal that ends the process, 0 = keeps running
  } cases[] = {
      {"udhcpc -i br7", 0, 1, 0},          // found, not signalled
      {"udhcpc  -i  br7 -p", 15, 1, SIGTERM},
      {"udhcpc-ibr7", 9, 1, SIGKILL},       // any other signal: SIGKILL
      {"udhcpc -i br8", 15, 0, 0},          // no match
      {"   ", 15, 0, 0},                    // empty pattern matches nothing
      {"", 9, 0, 0},
  };
  for (const Case &c : cases) {
    const pid_t p = spawnLoop({"udhcpc", "-i", "br7", "-p", "/tmp/udhcpc.pid", "-s", "/etc/udhcpc.script"});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(findSystemProc(c.pattern, c.signal), c.result) << "'" << c.pattern << "'";
    // Where no signal is expected, the wait lasts only 300 ms, and surviving it gives 0.
    EXPECT_EQ(endSignal(p, c.endsWith != 0 ? 3000 : 300), c.endsWith) << "'" << c.pattern << "'";
    killAndReap(p);
  }
  // A null pattern matches nothing and returns 0.
  EXPECT_EQ(findSystemProc(nullptr, 15), 0);
}

TEST(FindSystemProc, EveryMatchIsSignalled) {
  const pid_t a = spawnLoop({"lanbeacon_x", "-d"});
  const pid_t b = spawnLoop({"lanbeacon_x", "-f"});
  std::this_thread::sleep_for(100ms);
  // A single call signals both processes whose command lines match.
  EXPECT_EQ(findSystemProc("lanbeacon_x", 15), 1);
  EXPECT_EQ(endSignal(a, 3000), SIGTERM);
  EXPECT_EQ(endSignal(b, 3000), SIGTERM);
}

// --------------------------------------------------------- interface checks

TEST(NetDev, ExistenceAndUpState) {
  EXPECT_EQ(swWlanCheckNetDev("lo"), 1);
  EXPECT_EQ(IsSystemNetDevUp("lo"), 1);
  // The wireless driver's VAP exists from boot, down; ra9 is no device.
  EXPECT_EQ(swWlanCheckNetDev("ra0"), 1);
  EXPECT_EQ(IsSystemNetDevUp("ra0"), 0);
  EXPECT_EQ(swWlanCheckNetDev("ra9"), 0);
  EXPECT_EQ(IsSystemNetDevUp("ra9"), 0);
  // A name too long for an interface is never reported as existing.
  EXPECT_EQ(swWlanCheckNetDev("a-name-far-too-long-for-an-interface"), 0);
  ASSERT_EQ(std::system("ip link set lo down"), 0);
  // A device that is down still exists; only IsSystemNetDevUp changes.
  EXPECT_EQ(swWlanCheckNetDev("lo"), 1);
  EXPECT_EQ(IsSystemNetDevUp("lo"), 0);
  // lo is brought back up so later tests still have it.
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  EXPECT_EQ(IsSystemNetDevUp("lo"), 1);
}

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::trunc);
  f << text;
}

TEST(NetDevStats, ThreeLayoutsOfProcNetDev) {
  // The current layout: 8 receive and 8 transmit fields, with values past 32 bits so 64-bit
  // parsing is checked.
  const std::string current =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
      "carrier compressed\n"
      "    lo:     100       2    0    0    0     0          0         0      100       2    0    0    0     0       "
      "0          0\n"
      "   br0: 9876543210123 5000000001 1 2 3 4 5 6 1234567890123 4000000002 7 8 9 10 11 12\n";
  // This layout lacks compressed and multicast on receive and compressed on transmit. Those fields
  // come back 0.
  const std::string middle =
      "Inter-|   Receive                           |  Transmit\n"
      " face |bytes    packets errs drop fifo frame|bytes    packets errs drop fifo colls carrier\n"
      "  eth0:1000 10 1 2 3 4 2000 20 5 6 7 8 9\n";
  // This layout has no byte counts, so rxBytes and txBytes come back 0.
  const std::string oldest =
      "Inter-|   Receive                  |  Transmit\n"
      " face |packets errs drop fifo frame|packets errs drop fifo colls carrier\n"
      "  eth1: 10 1 2 3 4 20 5 6 7 8 9\n";
  writeFile("/tmp/dev_current", current);
  writeFile("/tmp/dev_middle", middle);
  writeFile("/tmp/dev_oldest", oldest);

  OX_NETDEV_STATS s{};
  ASSERT_EQ(oxcom_getNetDevStatsFrom("/tmp/dev_current", "br0", &s), 0);
  EXPECT_EQ(s.rxBytes, 9876543210123ull);
  EXPECT_EQ(s.rxPackets, 5000000001ull);
  EXPECT_EQ(s.rxErrors, 1u);
  EXPECT_EQ(s.rxMulticast, 6u);
  EXPECT_EQ(s.txBytes, 1234567890123ull);
  EXPECT_EQ(s.txPackets, 4000000002ull);
  EXPECT_EQ(s.txCollisions, 10u);
  EXPECT_EQ(s.txCompressed, 12u);

  ASSERT_EQ(oxcom_getNetDevStatsFrom("/tmp/dev_middle", "eth0", &s), 0);
  EXPECT_EQ(s.rxBytes, 1000u);
  EXPECT_EQ(s.rxFrame, 4u);
  EXPECT_EQ(s.rxCompressed, 0u);
  EXPECT_EQ(s.txBytes, 2000u);
  EXPECT_EQ(s.txCarrier, 9u);
  EXPECT_EQ(s.txCompressed, 0u);

  ASSERT_EQ(oxcom_getNetDevStatsFrom("/tmp/dev_oldest", "eth1", &s), 0);
  EXPECT_EQ(s.rxBytes, 0u);
  EXPECT_EQ(s.rxPackets, 10u);
  EXPECT_EQ(s.rxFrame, 4u);
  EXPECT_EQ(s.txPackets, 20u);
  EXPECT_EQ(s.txCarrier, 9u);

  // "br" is only a prefix of br0 and matches no line.
  EXPECT_EQ(oxcom_getNetDevStatsFrom("/tmp/dev_current", "br", &s), -1);
  // A name longer than an interface name is not cut down to one.
  writeFile("/tmp/dev_long", current + "  abcdefghijklmnopq: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  EXPECT_EQ(oxcom_getNetDevStatsFrom("/tmp/dev_long", "abcdefghijklmno", &s), -1);
  EXPECT_EQ(oxcom_getNetDevStatsFrom("/tmp/no_such_file", "lo", &s), -1);
  // ra9 has no line in the system's device list, so the call returns -1.
  EXPECT_EQ(oxcom_getNetDevStats("ra9", &s), -1);
  EXPECT_EQ(oxcom_getNetDevStats("ra0", &s), 0);
  EXPECT_EQ(oxcom_getNetDevStats("lo", &s), 0);
}

// ------------------------------------------------------------- small helpers

TEST(FirstWord, FirstWordOfTheFirstLine) {
  struct Case {
    const char *text;
    int size;
    const char *word;
  } cases[] = {
      {"site-42 rest of line\nsecond\n", 32, "site-42"},
      {"  \tlead blanks\n", 32, "lead"},
      {"abcdefgh\n", 5, "abcd"},  // at most size - 1 characters
      {"\nsecond line\n", 32, ""},
      {"", 32, ""},
      {"x", 1, ""},
  };
  for (const Case &c : cases) {
    writeFile("/tmp/firstword", c.text);
    char buf[32];
    // The buffer is filled with 'Z' first, so a missing terminator would show up in EXPECT_STREQ.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(oxcom_readFirstWord("/tmp/firstword", buf, c.size), 0) << c.text;
    EXPECT_STREQ(buf, c.word) << c.text;
  }
  char buf[8];
  // Both failure messages go to stderr, which is captured so they can be checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(oxcom_readFirstWord("/tmp/no_such_file", buf, sizeof buf), -1);
  EXPECT_EQ(oxcom_readFirstWord("/tmp/firstword", nullptr, 8), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "Open path failed.")) << err;
  EXPECT_TRUE(contains(err, "Input null str.")) << err;
}

TEST(WholeSecondSleep, ResumesAfterSignals) {
  struct sigaction sa {}, old{};
  sa.sa_handler = quietAlarm;
  sigaction(SIGALRM, &sa, &old);
  std::thread pinger([self = pthread_self()] {
    // Four SIGALRMs, one every 200 ms, fall within the one-second sleep.
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(200ms);
      pthread_kill(self, SIGALRM);
    }
  });
  const auto t0 = Clock::now();
  EXPECT_EQ(oxcom_sleep(1), 0);
  // oxcom_sleep resumes after each interruption until the whole second has passed.
  EXPECT_GE(secondsSince(t0), 0.99);
  pinger.join();
  sigaction(SIGALRM, &old, nullptr);
}

}  // namespace
