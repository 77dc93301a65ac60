// Signal timers: one POSIX timer per real-time signal.
//
// The slot table is lock-free so that a handler may re-arm or delete a timer
// from signal context.
#include "oxtimer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// kCreating marks a slot being claimed or released. findSlot only matches kSet slots.
enum SlotState : int { kFree = 0, kCreating = 1, kSet = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<intptr_t> id{0};
};

// Slot i belongs to signal SIGRTMIN + i.
Slot gSlots[OX_TIMER_SLOTS];

// The timer_t travels as its raw bytes inside an intptr_t, hence this size check and the memcpy
// conversions.
static_assert(sizeof(timer_t) <= sizeof(intptr_t), "a timer fits the identifier");
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<intptr_t>::is_always_lock_free,
              "slots are usable from signal handlers");

OX_TIMER_ID toId(timer_t t) {
  intptr_t v = 0;
  std::memcpy(&v, &t, sizeof t);
  return v;
}

timer_t toTimer(OX_TIMER_ID id) {
  timer_t t{};
  std::memcpy(&t, &id, sizeof t);
  return t;
}

// The slot that holds the timer, or -1.
int findSlot(OX_TIMER_ID timer) {
  for (int i = 0; i < OX_TIMER_SLOTS; ++i)
    if (gSlots[i].state.load() == kSet && gSlots[i].id.load() == timer) return i;
  return -1;
}

}  // namespace

extern "C" OX_TIMER_ID oxCreateTimer(int signo, OX_TIMER_HANDLER handler) {
  // Signals beyond the 32 slots are refused even when below SIGRTMAX.
  if (signo < SIGRTMIN || signo >= SIGRTMAX || signo - SIGRTMIN >= OX_TIMER_SLOTS) {
    std::puts("oxCreateTimer: signum is too small");
    return -1;
  }
  Slot &slot = gSlots[signo - SIGRTMIN];
  int expected = kFree;
  // The compare-exchange claims the slot. A second caller for the same signal gets -2 and the slot
  // is left untouched.
  if (!slot.state.compare_exchange_strong(expected, kCreating)) {
    std::printf("oxCreateTimer: signal %d has been used\n", signo);
    return -2;
  }
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigevent sev{};
  sev.sigev_notify = SIGEV_SIGNAL;
  sev.sigev_signo = signo;
  timer_t t{};
  // A null handler sets EINVAL so that perror has a reason to print.
  if (handler == nullptr) errno = EINVAL;
  if (handler == nullptr || ::sigaction(signo, &sa, nullptr) != 0 || ::timer_create(CLOCK_MONOTONIC, &sev, &t) != 0) {
    std::perror("timer_creat");
    slot.state.store(kFree);
    return -3;
  }
  // id is stored before state becomes kSet, so findSlot never pairs a set slot with an old id.
  slot.id.store(toId(t));
  slot.state.store(kSet);
  return toId(t);
}

extern "C" int oxSetTimer(OX_TIMER_ID timer, int first, int period) {
  if (findSlot(timer) < 0) {
    errno = EINVAL;
    std::perror("oxSetTimer");
    return -1;
  }
  itimerspec spec{};
  // Whole seconds only. first 0 leaves it_value zero, which disarms the timer.
  spec.it_value.tv_sec = first;
  spec.it_interval.tv_sec = period;
  if (::timer_settime(toTimer(timer), 0, &spec, nullptr) != 0) {
    std::perror("oxSetTimer");
    return -1;
  }
  return 0;
}

extern "C" int oxDeleteTimer(OX_TIMER_ID timer) {
  const int i = findSlot(timer);
  if (i < 0) {
    std::printf("delete timer id %d failed: not found\n", static_cast<int>(timer));
    return -1;
  }
  int expected = kSet;
  // Moving kSet to kCreating lets only one of two racing deleters through; the other gets -1.
  if (!gSlots[i].state.compare_exchange_strong(expected, kCreating)) {
    std::printf("delete timer id %d failed: not found\n", static_cast<int>(timer));
    return -1;
  }
  const int rc = ::timer_delete(toTimer(timer));
  // id is cleared before the slot is marked free for reuse.
  gSlots[i].id.store(0);
  gSlots[i].state.store(kFree);
  return rc;
}
