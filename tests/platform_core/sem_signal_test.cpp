// Signal interruption of semaphore waits. Runs on the board sandbox: it
// delivers signals to its own threads.
#include "palcore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

void onSignal(int) {}

// A handler without SA_RESTART, so blocking waits see EINTR.
struct InterruptingHandler {
    InterruptingHandler()
    {
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &old);
    }
    ~InterruptingHandler() { sigaction(SIGUSR1, &old, nullptr); }
    struct sigaction old;
};

TEST(SemSignals, UclTakeReturnsOnInterruptPalTakeRetries)
{
    InterruptingHandler handler;

    // ucl_semTake: the result of the wait, no retry.
    sem_t *h = ucl_semCreate(0, 0);
    ASSERT_NE(h, nullptr);
    std::atomic<int> rc{99}, err{0};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        rc = ucl_semTake(h, -1);
        err = errno;
    });
    while (!started)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    EXPECT_EQ(rc.load(), -1);
    EXPECT_EQ(err.load(), EINTR);
    EXPECT_EQ(ucl_semDelete(h), 0);

    // pal_sem_take with -1: keeps waiting until the semaphore is given.
    PAL_SEM *s = pal_sem_create("sigwait", 0, 0);
    ASSERT_NE(s, nullptr);
    rc = 99;
    started = false;
    std::thread palWaiter([&] {
        started = true;
        rc = pal_sem_take(s, -1);
    });
    while (!started)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    pthread_kill(palWaiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rc.load(), 99) << "still waiting after the signal";
    EXPECT_EQ(pal_sem_give(s), 0);
    palWaiter.join();
    EXPECT_EQ(rc.load(), 0);
    pal_sem_destroy(s);
}

} // namespace
