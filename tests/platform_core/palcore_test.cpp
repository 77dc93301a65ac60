/*
 * Tests the platform layer's recursive mutexes, semaphores, threads and checked allocator.
 * Time-outs are in microseconds, with -1 meaning wait without limit and 0 meaning a single try.
 * The main thread registered with pal_thread_main_set keeps SIGINT blocked while it holds any
 * mutex. Threads made by pal_thread_create keep a named record until they end, which waitUntilGone
 * polls for. Allocated blocks carry a header with sentinels and a back pointer before the user
 * data; headerOf reads it, and death tests show which assertions stop the process on misuse.
 */
#include "palcore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <regex>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string quoted(const std::string &text)
{
    // Death-test regexes: match the condition text literally.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // Puts a backslash before each regex metacharacter, so "a.b" becomes "a\.b" and assertion text
    // such as "(p)->start" is matched literally.
    return std::regex_replace(text, special, R"(\$&)");
}

long elapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool sigintBlocked()
{
    sigset_t cur;
    // A null new set only reads the calling thread's signal mask and changes nothing.
    pthread_sigmask(SIG_SETMASK, nullptr, &cur);
    return sigismember(&cur, SIGINT) == 1;
}

class PalDeath : public testing::Test {
protected:
    // Under the target's user-mode emulator a re-executed child would be
    // started by the host's kernel, which cannot run it: there it is forked.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, HUB_EMULATED ? "fast" : "threadsafe"); }
};

// ---------------------------------------------------------------- mutexes

TEST(PalMutex, RecursiveTakeNeedsMatchingGives)
{
    PAL_MUTEX *m = pal_mutex_create("rec");
    ASSERT_NE(m, nullptr);
    // The owner may take again at once, even with time-out 0, through the debug variant that also
    // records the file and line.
    ASSERT_EQ(pal_mutex_take_intern(m, -1), 0);
    ASSERT_EQ(pal_mutex_take_ox_debug(m, 0, __FILE__, __LINE__), 0) << "owner re-takes at once";

    // Tries once from a fresh thread and gives back at once on success, so the probe never changes
    // who holds the mutex; 99 would show that the thread did not run.
    auto otherTry = [m] {
        int rc = 99;
        std::thread([&] {
            rc = pal_mutex_take_intern(m, 0);
            if (rc == 0)
                pal_mutex_give_intern(m);
        }).join();
        return rc;
    };
    EXPECT_EQ(otherTry(), -1);
    ASSERT_EQ(pal_mutex_give_intern(m), 0);
    // Two takes need two gives: after one give the owner still holds the mutex.
    EXPECT_EQ(otherTry(), -1) << "still held once";
    ASSERT_EQ(pal_mutex_give_ox_debug(m, __FILE__, __LINE__), 0);
    EXPECT_EQ(otherTry(), 0) << "free after the second give";
    pal_mutex_destroy(m);
}

TEST(PalMutex, TimedTake)
{
    PAL_MUTEX *m = pal_mutex_create("timed");
    ASSERT_NE(m, nullptr);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        ASSERT_EQ(pal_mutex_take_intern(m, -1), 0);
        held = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        // After release the holder waits a further 100 ms before giving, so the final take has to
        // wait for it.
        std::this_thread::sleep_for(100ms);
        pal_mutex_give_intern(m);
    });
    while (!held)
        std::this_thread::sleep_for(1ms);

    auto t0 = Clock::now();
    EXPECT_EQ(pal_mutex_take_intern(m, 0), -1);
    EXPECT_LT(elapsedMs(t0), 50) << "time-out 0 is one try";

    t0 = Clock::now();
    // 150000 µs is 150 ms; the lower bound of 140 ms allows for clock granularity.
    EXPECT_EQ(pal_mutex_take_intern(m, 150000), -1);
    EXPECT_GE(elapsedMs(t0), 140);
    EXPECT_LT(elapsedMs(t0), 1000);

    release = true; // the holder gives it about 100 ms from now
    t0 = Clock::now();
    // The 250 ms window covers the holder's 100 ms delay, and success shows the waiter wakes when
    // the mutex is given.
    EXPECT_EQ(pal_mutex_take_intern(m, 250000), 0);
    EXPECT_LT(elapsedMs(t0), 250);
    EXPECT_EQ(pal_mutex_give_intern(m), 0);
    holder.join();
    pal_mutex_destroy(m);
}

TEST(PalMutex, ExcludesOtherThreads)
{
    PAL_MUTEX *m = pal_mutex_create("count");
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            // Alternates between waiting without limit and a one-second time-out, then takes
            // recursively with 0; another thread can get in only after both gives.
            ASSERT_EQ(pal_mutex_take_intern(m, i % 2 == 0 ? -1 : 1000000), 0);
            ASSERT_EQ(pal_mutex_take_intern(m, 0), 0);
            // A plain non-atomic increment: the total of 3 × 5000 = 15000 holds only if the mutex
            // keeps the three threads apart.
            counter = counter + 1;
            ASSERT_EQ(pal_mutex_give_intern(m), 0);
            ASSERT_EQ(pal_mutex_give_intern(m), 0);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 15000);
    pal_mutex_destroy(m);
}

// The main thread has SIGINT blocked exactly while it holds a PAL mutex.
TEST(PalMutex, MainThreadBlocksSigintWhileHolding)
{
    // Saved and restored at the end, so that later tests keep their own main-thread record.
    const pthread_t before = pal_thread_main_get();
    pal_thread_main_set(pthread_self());
    ASSERT_FALSE(sigintBlocked());
    PAL_MUTEX *a = pal_mutex_create("a");
    PAL_MUTEX *b = pal_mutex_create("b");

    ASSERT_EQ(pal_mutex_take_intern(a, -1), 0);
    EXPECT_EQ(ctrl_c_blocked, 1);
    EXPECT_TRUE(sigintBlocked());
    ASSERT_EQ(pal_mutex_take_intern(b, -1), 0);
    // Blocking tracks the holding depth across different mutexes: a taken twice and b once stay
    // blocked until the last give.
    ASSERT_EQ(pal_mutex_take_intern(a, -1), 0); // recursive
    ASSERT_EQ(pal_mutex_give_intern(a), 0);
    ASSERT_EQ(pal_mutex_give_intern(a), 0);
    EXPECT_EQ(ctrl_c_blocked, 1) << "b is still held";
    EXPECT_TRUE(sigintBlocked());
    ASSERT_EQ(pal_mutex_give_intern(b), 0);
    EXPECT_EQ(ctrl_c_blocked, 0);
    EXPECT_FALSE(sigintBlocked());

    // A failed take undoes the blocking.
    std::atomic<bool> held{false}, done{false};
    std::thread other([&] {
        pal_mutex_take_intern(a, -1);
        held = true;
        while (!done)
            std::this_thread::sleep_for(1ms);
        pal_mutex_give_intern(a);
    });
    while (!held)
        std::this_thread::sleep_for(1ms);
    // Only mutexes held by the registered main thread change the flag.
    EXPECT_EQ(ctrl_c_blocked, 0) << "other threads do not count";
    // A 1 ms take that times out must leave the flag and the signal mask as they were before the
    // attempt.
    EXPECT_EQ(pal_mutex_take_intern(a, 1000), -1);
    EXPECT_EQ(ctrl_c_blocked, 0);
    EXPECT_FALSE(sigintBlocked());
    done = true;
    other.join();

    pal_mutex_destroy(a);
    pal_mutex_destroy(b);
    pal_thread_main_set(before);
}

// Handshake through the atomic: 1 means the mutex is held, 2 means the test allows the thread to
// end, and 3 means it has ended.
void *holdMutex(void *arg)
{
    auto *ctl = static_cast<std::pair<PAL_MUTEX *, std::atomic<int> *> *>(arg);
    pal_mutex_take_intern(ctl->first, -1);
    *ctl->second = 1;
    while (*ctl->second != 2)
        std::this_thread::sleep_for(1ms);
    *ctl->second = 3;
    return nullptr; // ends without giving the mutex
}

TEST(PalMutex, DestroyWarnsAboutHeldMutex)
{
    PAL_MUTEX *m = pal_mutex_create("busyOne");
    std::atomic<int> state{0};
    std::pair<PAL_MUTEX *, std::atomic<int> *> ctl{m, &state};
    pthread_t tid = pal_thread_create("holder", 0, 100, holdMutex, &ctl);
    ASSERT_NE(tid, PAL_THREAD_ERROR);
    while (state != 1)
        std::this_thread::sleep_for(1ms);

    char expected[200];
    // The owner's name and id come from the thread record, so destroy has to run while the holder
    // still exists.
    std::snprintf(expected, sizeof expected,
                  "WARNING: Mutex \"busyOne\" has not been unlocked before being destroyed.\n"
                  "\t Current owner is \"holder\"(%p) \n",
                  reinterpret_cast<void *>(tid));
    testing::internal::CaptureStdout();
    pal_mutex_destroy(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    // Lets the holder end only after destroy has printed, because the warning needs the owner's
    // record.
    state = 2;

    // A mutex destroyed while free prints nothing.
    PAL_MUTEX *quiet = pal_mutex_create("quiet");
    testing::internal::CaptureStdout();
    pal_mutex_destroy(quiet);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // ctl and state live on this stack frame and the holder reads them, so the test waits until
    // the holder has finished with them.
    while (state != 3)
        std::this_thread::sleep_for(1ms);
}

TEST_F(PalDeath, MutexProgrammingErrorsStopTheProcess)
{
    // glibc's assert message quotes the failed expression between a backtick and an apostrophe, so
    // the regex "`rm'" matches the null check on the mutex argument.
    EXPECT_DEATH(pal_mutex_take_intern(nullptr, -1), "`rm'");
    EXPECT_DEATH(pal_mutex_give_intern(nullptr), "`rm'");
    EXPECT_DEATH(pal_mutex_destroy(nullptr), "`rm'");
    // After two takes and two gives no thread owns the mutex, so the third give fails the owner
    // check.
    EXPECT_DEATH(
        {
            PAL_MUTEX *m = pal_mutex_create("x");
            pal_mutex_take_intern(m, -1);
            pal_mutex_take_intern(m, -1);
            pal_mutex_give_intern(m);
            pal_mutex_give_intern(m);
            pal_mutex_give_intern(m); // third give
        },
        quoted("rm->owner == pal_thread_self()"));
    EXPECT_DEATH(
        {
            PAL_MUTEX *m = pal_mutex_create("y");
            std::thread([m] { pal_mutex_take_intern(m, -1); }).join();
            pal_mutex_give_intern(m); // not the owner
        },
        quoted("rm->owner == pal_thread_self()"));
    // The take happened before the main thread was registered, so it added no SIGINT depth; the
    // give after registration finds the depth at zero and asserts.
    EXPECT_DEATH(
        {
            PAL_MUTEX *m = pal_mutex_create("z");
            pal_mutex_take_intern(m, -1); // taken before the main thread is known
            pal_thread_main_set(pthread_self());
            pal_mutex_give_intern(m);
        },
        quoted("ctrl_c_depth > 0"));
    // The semaphore calls check for a null semaphore in the same way.
    EXPECT_DEATH(pal_sem_take(nullptr, 0), "`s'");
    EXPECT_DEATH(pal_sem_give(nullptr), "`s'");
    EXPECT_DEATH(pal_sem_destroy(nullptr), "`s'");
}

// ------------------------------------------------------------- semaphores

TEST(PalSem, TakeModes)
{
    PAL_SEM *s = pal_sem_create("modes", 1234, 1);
    ASSERT_NE(s, nullptr);
    // The semaphore starts with one unit: the first try succeeds and the second finds none.
    EXPECT_EQ(pal_sem_take(s, 0), 0);
    EXPECT_EQ(pal_sem_take(s, 0), -1);
    EXPECT_EQ(pal_sem_give(s), 0);
    EXPECT_EQ(pal_sem_take(s, -1), 0);

    auto t0 = Clock::now();
    // 300000 µs is 300 ms; the bounds allow 10 ms of granularity and a slow host.
    EXPECT_EQ(pal_sem_take(s, 300000), -1);
    EXPECT_GE(elapsedMs(t0), 290);
    EXPECT_LT(elapsedMs(t0), 2000);
    pal_sem_destroy(s);
}

// Deadlines with microsecond parts that carry into the seconds.
TEST(PalSem, TimedTakeSucceedsWhenGivenInTime)
{
    // The time-outs are 0.2 s, just under 1 s and just under 2 s; the give always comes after 60
    // ms, well inside each time-out.
    for (int timeout : {200000, 999999, 1999999}) {
        PAL_SEM *s = pal_sem_create("timed", 0, 0);
        std::thread giver([s] {
            std::this_thread::sleep_for(60ms);
            pal_sem_give(s);
        });
        auto t0 = Clock::now();
        EXPECT_EQ(pal_sem_take(s, timeout), 0) << timeout;
        // At least 50 ms shows that the take really blocked until the give and did not return
        // early.
        EXPECT_GE(elapsedMs(t0), 50) << timeout;
        giver.join();
        pal_sem_destroy(s);
    }
    PAL_SEM *s = pal_sem_create("forever", 0, 0);
    std::thread giver([s] {
        std::this_thread::sleep_for(60ms);
        pal_sem_give(s);
    });
    EXPECT_EQ(pal_sem_take(s, -1), 0);
    giver.join();
    pal_sem_destroy(s);
}

// ----------------------------------------------------------------- threads

struct ThreadProbe {
    // Handshake: 0 at start, 1 once the probe has filled every field, and 2 once the test lets the
    // thread end.
    std::atomic<int> stage{0};
    std::string nameInside;
    std::string cutName;
    char *cutResult = nullptr;
    // Five bytes hold four characters and a NUL, so the name is cut to "aver".
    char cutBuf[5];
    char kernelName[32] = {};
    bool sigintBlocked = false;
    int cancelType = -1;
    pthread_t self = 0;
    size_t stack = 0;
    bool release = false;
};

void *probeEntry(void *arg)
{
    auto *p = static_cast<ThreadProbe *>(arg);
    char buf[64];
    p->self = pal_thread_self();
    if (pal_thread_name(p->self, buf, sizeof buf) != nullptr)
        p->nameInside = buf;
    // The cut name still returns the caller's buffer, not null.
    p->cutResult = pal_thread_name(p->self, p->cutBuf, sizeof p->cutBuf);
    pthread_getname_np(pthread_self(), p->kernelName, sizeof p->kernelName);
    p->sigintBlocked = sigintBlocked();
    int old;
    // Setting the asynchronous type returns the previous one, which shows the type the thread was
    // started with.
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &old);
    p->cancelType = old;
    pthread_attr_t attr;
    // Reads the stack size the running thread actually received, which may be larger than
    // requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &p->stack);
    pthread_attr_destroy(&attr);
    p->stage = 1;
    while (p->stage != 2)
        std::this_thread::sleep_for(1ms);
    // When release is set the thread ends through pal_thread_exit; otherwise it returns. Both
    // paths must remove the record.
    if (p->release)
        pal_thread_exit(nullptr);
    return nullptr;
}

// Polls for about 2 s until pal_thread_name returns null for the thread, which must also clear the
// buffer; a time-out returns false.
bool waitUntilGone(pthread_t tid)
{
    char buf[32];
    // The loop gives the ending thread time to remove its record after it stops running.
    for (int i = 0; i < 2000; ++i) {
        if (pal_thread_name(tid, buf, sizeof buf) == nullptr)
            return buf[0] == '\0';
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(PalThread, CreateNamesAndSetsUpTheThread)
{
    for (bool exitExplicitly : {false, true}) {
        ThreadProbe p;
        p.release = exitExplicitly;
        const char *name = "averyverylongthreadname";
        // The name is longer than both the kernel's limit and the cut buffer, and the stack
        // request is 256 KiB.
        pthread_t tid = pal_thread_create(name, 256 * 1024, 100, probeEntry, &p);
        ASSERT_NE(tid, PAL_THREAD_ERROR);
        while (p.stage != 1)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(pthread_equal(tid, p.self));
        EXPECT_EQ(p.nameInside, name);
        EXPECT_EQ(p.cutResult, p.cutBuf);
        EXPECT_STREQ(p.cutBuf, "aver");
        EXPECT_STREQ(p.kernelName, "averyverylongth") << "kernel keeps 15 characters";
        // New threads start with SIGINT blocked.
        EXPECT_TRUE(p.sigintBlocked);
        EXPECT_EQ(p.cancelType, PTHREAD_CANCEL_ASYNCHRONOUS);
        EXPECT_GE(p.stack, 256u * 1024u);
        char buf[64];
        EXPECT_STREQ(pal_thread_name(tid, buf, sizeof buf), name);
        p.stage = 2;
        EXPECT_TRUE(waitUntilGone(tid)) << "record removed when the thread ends";
    }
}

TEST(PalThread, UnknownThreadHasNoName)
{
    char buf[16] = "garbage";
    // The gtest thread was not made by pal_thread_create, so it has no record, and the buffer is
    // cleared to an empty string.
    EXPECT_EQ(pal_thread_name(pthread_self(), buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "");
}

void *quickEntry(void *arg)
{
    static_cast<std::atomic<int> *>(arg)->fetch_add(1);
    return nullptr;
}

// Threads that end at once, created from several threads at the same time.
TEST(PalThread, ManyShortThreads)
{
    std::atomic<int> ran{0};
    // One vector per creator, so each creator thread pushes without a lock.
    std::vector<pthread_t> ids[4];
    std::vector<std::thread> creators;
    for (int c = 0; c < 4; ++c)
        creators.emplace_back([&, c] {
            for (int i = 0; i < 50; ++i) {
                char name[16];
                // Names are unique per thread, from q0_0 to q3_49.
                std::snprintf(name, sizeof name, "q%d_%d", c, i);
                pthread_t t = pal_thread_create(name, 0, 0, quickEntry, &ran);
                ASSERT_NE(t, PAL_THREAD_ERROR);
                ids[c].push_back(t);
            }
        });
    for (auto &t : creators)
        t.join();
    // Waits up to about 2 s for all 4 × 50 = 200 threads to run.
    for (int i = 0; i < 2000 && ran < 200; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran.load(), 200);
    for (auto &v : ids)
        for (pthread_t t : v)
            EXPECT_TRUE(waitUntilGone(t));
}

struct StackProbe {
    std::atomic<bool> ran{false};
    size_t stack = 0;
};

void *stackEntry(void *arg)
{
    auto *p = static_cast<StackProbe *>(arg);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &p->stack);
        pthread_attr_destroy(&attr);
    }
    p->ran = true;
    return nullptr;
}

// Callers ask for 8 KiB stacks; the C library's minimum is 16 KiB on x86-64
// and 128 KiB on MIPS: such requests start the thread on the minimum stack.
TEST(PalThread, SmallStacksAreRaisedToTheLibraryMinimum)
{
    const long libMin = sysconf(_SC_THREAD_STACK_MIN);
    ASSERT_GT(libMin, 0);
    // The requests bracket the library minimum. With a minimum of 16384, for example, 1, 8192 and
    // 16383 must all be raised to at least 16384, while 16385 and 256 KiB must be met or exceeded.
    for (size_t asked : {size_t{1}, size_t{8192}, static_cast<size_t>(libMin) - 1,
                         static_cast<size_t>(libMin) + 1, size_t{256 * 1024}}) {
        SCOPED_TRACE(asked);
        StackProbe p;
        const pthread_t tid = pal_thread_create("tStack", asked, 0, stackEntry, &p);
        ASSERT_NE(tid, PAL_THREAD_ERROR);
        for (int i = 0; i < 2000 && !p.ran; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(p.ran);
        EXPECT_GE(p.stack, static_cast<size_t>(libMin));
        // Both bounds must hold: a request larger than the minimum is kept in full.
        EXPECT_GE(p.stack, asked);
        EXPECT_TRUE(waitUntilGone(tid));
    }
}

TEST(PalThread, MainThreadRecord)
{
    const pthread_t before = pal_thread_main_get();
    pal_thread_main_set(pthread_self());
    EXPECT_TRUE(pthread_equal(pal_thread_main_get(), pthread_self()));
    EXPECT_TRUE(pthread_equal(pal_thread_self(), pthread_self()));
    pal_thread_main_set(before);
}

TEST(PalThread, UsleepSleepsAtLeastTheTime)
{
    // 1100000 µs crosses a whole second, so the seconds part of the wait is exercised too.
    for (unsigned us : {0u, 100u, 15000u, 1100000u}) {
        auto t0 = Clock::now();
        EXPECT_EQ(pal_usleep(us), 0);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count(),
                  static_cast<long>(us));
    }
}

// -------------------------------------------------------- checked allocation

struct HdrView {
    // The header layout as headerOf reads it: start sentinel, then the name pointer one word in,
    // then the rounded size two words in, and the user-data start from the word two before the
    // user data.
    uint32_t start;
    const char *name;
    uint32_t size;
    void *userStart;
};

// Reads the header through the back pointer right before the user data.
HdrView headerOf(void *p)
{
    unsigned char *hdr;
    std::memcpy(&hdr, static_cast<unsigned char *>(p) - sizeof(void *), sizeof hdr);
    HdrView v;
    std::memcpy(&v.start, hdr, 4);
    std::memcpy(&v.name, hdr + sizeof(void *), sizeof(void *));
    std::memcpy(&v.size, hdr + 2 * sizeof(void *), 4);
    // pal_free compares this word with the pointer it is given, which the death test below relies
    // on.
    std::memcpy(&v.userStart, static_cast<unsigned char *>(p) - 2 * sizeof(void *), sizeof(void *));
    return v;
}

uint32_t endSentinel(void *p)
{
    uint32_t v;
    // The end sentinel sits directly after the rounded size, so 4 bytes written past that size hit
    // it.
    std::memcpy(&v, static_cast<unsigned char *>(p) + headerOf(p).size, 4);
    return v;
}

TEST(PalAlloc, FramesEveryBlock)
{
    // Must succeed before the first allocation in this process.
    ASSERT_EQ(_pal_alloc_preinit(), 0);
    // Sizes round up to a multiple of four, so 5 becomes 8 and 13 becomes 16; a null name is shown
    // as a fixed default text.
    const struct {
        size_t len;
        const char *name;
        uint32_t size;
        const char *shownName;
    } cases[] = {
        {5, nullptr, 8, "UNKOWN"}, {0, "zero", 0, "zero"}, {4, "four", 4, "four"},
        {13, "odd", 16, "odd"},   {4096, "page", 4096, "page"},
    };
    for (const auto &c : cases) {
        void *p = pal_alloc(c.len, c.name);
        ASSERT_NE(p, nullptr) << c.len;
        HdrView h = headerOf(p);
        EXPECT_EQ(h.start, 0xAAAAAAAAu);
        EXPECT_STREQ(h.name, c.shownName);
        EXPECT_EQ(h.size, c.size);
        EXPECT_EQ(h.userStart, p);
        EXPECT_EQ(endSentinel(p), 0xBBBBBBBBu);
        // User data is aligned to 16 bytes on 64-bit targets and to 4 bytes otherwise.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (sizeof(void *) == 8 ? 16 : 4), 0u);
        // Writing the whole rounded size must leave the end sentinel intact, or pal_free would
        // stop the process.
        std::memset(p, 0x11, c.size);
        pal_free(p);
    }
}

TEST(PalAlloc, CallocClearsAndRounds)
{
    // 3 × 3 = 9 bytes round to 12, and all 12 must be zero.
    auto *p = static_cast<unsigned char *>(pal_calloc(3, 3, "cal"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(headerOf(p).size, 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p[i], 0);
    pal_free(p);
    // SIZE_MAX / 2 × 4 does not fit in size_t, so the call must fail instead of returning a short
    // block.
    EXPECT_EQ(pal_calloc(SIZE_MAX / 2, 4, "huge"), nullptr);
    EXPECT_EQ(pal_alloc(SIZE_MAX, "huge"), nullptr);
    // Rounding SIZE_MAX - 2 up to four, or adding the header, exceeds size_t; the call still
    // returns null.
    EXPECT_EQ(pal_alloc(SIZE_MAX - 2, "huge"), nullptr);
}

TEST(PalAlloc, Realloc)
{
    EXPECT_EQ(pal_realloc(nullptr, 0, "none"), nullptr);
    // With a null block, realloc allocates a new one under the given name.
    auto *p = static_cast<char *>(pal_realloc(nullptr, 16, "first"));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(headerOf(p).name, "first");
    EXPECT_EQ(headerOf(p).size, 16u);
    std::memcpy(p, "0123456789abcdef", 16);

    // The grown block takes the new name and keeps the first 16 bytes.
    auto *q = static_cast<char *>(pal_realloc(p, 40, "grown"));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(headerOf(q).name, "grown");
    EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0);

    auto *r = static_cast<char *>(pal_realloc(q, 6, "shrunk"));
    ASSERT_NE(r, nullptr);
    // 6 rounds to 8, and the end sentinel moves to just after those 8 bytes.
    EXPECT_EQ(headerOf(r).size, 8u);
    EXPECT_EQ(std::memcmp(r, "012345", 6), 0);
    EXPECT_EQ(endSentinel(r), 0xBBBBBBBBu);

    // Failure leaves the old block usable.
    EXPECT_EQ(pal_realloc(r, SIZE_MAX, "huge"), nullptr);
    EXPECT_EQ(std::memcmp(r, "012345", 6), 0);
    EXPECT_EQ(pal_realloc(r, 0, "gone"), nullptr); // frees r
}

// Blocks freed in any order keep the live-block list consistent (the
// free checks stop the process otherwise); several threads at once.
TEST(PalAlloc, ConcurrentAllocAndFreeInAnyOrder)
{
    auto work = [](int seed) {
        std::vector<void *> live;
        // Each worker runs its own linear congruential generator from its seed, so the four
        // threads follow different but repeatable sequences.
        unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
        for (int i = 0; i < 3000; ++i) {
            x = x * 1103515245u + 12345u;
            // Allocates sizes 0 to 199 on about two of every three steps while fewer than 20
            // blocks are live.
            if (live.size() < 20 && (x >> 16) % 3 != 0) {
                void *p = pal_alloc((x >> 8) % 200, "work");
                ASSERT_NE(p, nullptr);
                live.push_back(p);
            } else if (!live.empty()) {
                // Frees a random live block rather than the newest one, so blocks also leave the
                // middle of the shared list.
                size_t k = (x >> 12) % live.size();
                pal_free(live[k]);
                live.erase(live.begin() + static_cast<long>(k));
            }
        }
        for (void *p : live)
            pal_free(p);
    };
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back(work, i);
    for (auto &t : ts)
        t.join();
}

TEST_F(PalDeath, DamagedOrForeignBlocksStopTheProcess)
{
    EXPECT_DEATH(
        {
            auto *p = static_cast<unsigned char *>(pal_alloc(5, nullptr));
            p[8] = 0; // one byte past the 8 user bytes
            pal_free(p);
        },
        "0xbbbbbbbb");
    EXPECT_DEATH(
        {
            auto *p = static_cast<unsigned char *>(pal_alloc(8, "x"));
            unsigned char *hdr;
            std::memcpy(&hdr, p - sizeof(void *), sizeof hdr);
            hdr[0] = 0; // start sentinel
            pal_free(p);
        },
        quoted("((p)->start_sentinel == 0xaaaaaaaa)"));
    EXPECT_DEATH(
        {
            // A pointer inside a block whose preceding word points at a real header.
            auto *p = static_cast<unsigned char *>(pal_alloc(64, "x"));
            std::memcpy(p + 8, p - sizeof(void *), sizeof(void *));
            pal_free(p + 8 + sizeof(void *));
        },
        quoted("p->user_data_start == addr"));
    EXPECT_DEATH(pal_free(reinterpret_cast<void *>(0x10)), "0x1000");
    // Unlike free(NULL) in the C library, pal_free(nullptr) stops the process.
    EXPECT_DEATH(pal_free(nullptr), "0x1000");
    EXPECT_DEATH(
        {
            auto *p = static_cast<unsigned char *>(pal_alloc(64, "x"));
            std::memcpy(p + 8, p - sizeof(void *), sizeof(void *));
            pal_realloc(p + 8 + sizeof(void *), 8, "y");
        },
        quoted("mb->user_data_start == ptr"));
}

} // namespace
