// The timer list of the log engine.
#include "systimer.h"

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <mutex>

#include "palcore.h"

namespace {

// kNone ends a chain, in both the active list and the free list, and it is a slot's next while the
// slot is in neither list.
constexpr int kNone = -1;
constexpr long kNsPerSec = 1000000000L;
constexpr int kMaxWaitUs = 60 * 1000000;  // wake up at least once a minute
constexpr int kBusyWaitUs = 10000;         // list busy: look again after 10 ms
constexpr long kMinPeriodNs = 1000000;     // shortest period of a periodic timer: 1 ms

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackSize = 256 * 1024;  // instrumented frames are large
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kStackSize = 256 * 1024;
#else
constexpr size_t kStackSize = 8192;
#endif
#else
constexpr size_t kStackSize = 8192;
#endif

// One timer. expiry is an absolute CLOCK_MONOTONIC time, and interval is added to it at each
// periodic firing. next chains the slot into either the active list or the free list. used tells
// oxSysTimerDel whether the index holds a timer.
struct Slot {
    timespec expiry{};
    timespec interval{};
    OX_SYSTIMER_FUNC fn = nullptr;
    uintptr_t user = 0;
    int mode = 0;
    int next = kNone;
    bool used = false;
    unsigned pass = 0;  // the firing pass that last re-armed it
};

// Two singly linked lists are threaded through the slots' next fields: active, ordered by expiry,
// and free. count is the number of slots taken off free. After start, the list is changed only
// with mutex held, and changed is given after each public change so the thread recomputes its
// wait.
struct TimerList {
    Slot slots[OX_SYSTIMER_NUM];
    int active = kNone;  // sorted by expiry
    int free = kNone;
    int count = 0;
    unsigned pass = 0;
    PAL_MUTEX *mutex = nullptr;  // "mutexListIsSafeDes"
    PAL_SEM *changed = nullptr;  // "semListIsChangeDes"
    bool started = false;
};

TimerList g_list;
std::once_flag g_once;

bool before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Expects normalised inputs. The loop carries nanoseconds into seconds: 1.7 s + 0.5 s first gives
// tv_nsec 1200000000, which becomes one more second and tv_nsec 200000000.
timespec add(timespec a, const timespec &b) {
    a.tv_sec += b.tv_sec;
    a.tv_nsec += b.tv_nsec;
    while (a.tv_nsec >= kNsPerSec) {
        a.tv_sec += 1;
        a.tv_nsec -= kNsPerSec;
    }
    return a;
}

timespec now() {
    timespec t{};
    // A monotonic clock, so setting the wall clock moves no expiry.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// After every slot whose expiry is earlier or equal.
void insert(TimerList &l, int idx) {
    Slot &s = l.slots[idx];
    int *link = &l.active;
    while (*link != kNone && !before(s.expiry, l.slots[*link].expiry)) link = &l.slots[*link].next;
    s.next = *link;
    *link = idx;
}

// Linear search from the head. It does nothing when idx is not on the active list.
void unlinkActive(TimerList &l, int idx) {
    for (int *link = &l.active; *link != kNone; link = &l.slots[*link].next) {
        if (*link == idx) {
            *link = l.slots[idx].next;
            l.slots[idx].next = kNone;
            return;
        }
    }
}

// Wipes the slot (used becomes false) and pushes it on the head of free. The caller must already
// have unlinked it from active, or active would run into the free list.
void release(TimerList &l, int idx) {
    Slot &s = l.slots[idx];
    s = Slot{};
    s.next = l.free;
    l.free = idx;
    --l.count;
}

// Microseconds until the first expiry, rounded up, at most a minute; -1
// when the list is empty.
int waitMicros(const TimerList &l) {
    // The timer thread hands -1 to pal_sem_take as its next wait.
    if (l.active == kNone) return -1;
    const timespec t = now();
    const timespec &e = l.slots[l.active].expiry;
    if (!before(t, e)) return 0;
    // Example: expiry 10.000000500 and now 9.999999000 give ns 1500, rounded up to 2 us, so the
    // thread does not wake just short of the expiry.
    const long long ns = static_cast<long long>(e.tv_sec - t.tv_sec) * kNsPerSec + (e.tv_nsec - t.tv_nsec);
    const long long us = (ns + 999) / 1000;
    return us > kMaxWaitUs ? kMaxWaitUs : static_cast<int>(us);
}

// Fires every due slot once, in expiry order; the mutex is held.
void fireDue(TimerList &l) {
    const timespec t = now();
    // A new pass number for each call. Only equality is tested, so wraparound does no harm.
    const unsigned pass = ++l.pass;
    while (l.active != kNone) {
        const int idx = l.active;
        Slot &s = l.slots[idx];
        // A periodic slot whose interval is shorter than the delay can be re-armed to an expiry
        // still before t. Its pass mark stops the loop there instead of firing it again and again.
        if (before(t, s.expiry) || (s.mode == OX_SYSTIMER_PERIODIC && s.pass == pass)) break;
        l.active = s.next;
        s.next = kNone;
        // Copied first because release wipes the slot of a one-shot timer.
        const OX_SYSTIMER_FUNC fn = s.fn;
        const uintptr_t user = s.user;
        if (s.mode == OX_SYSTIMER_ONCE) {
            release(l, idx);
        } else {
            s.expiry = add(s.expiry, s.interval);
            s.pass = pass;  // a periodic timer fires at most once per pass
            insert(l, idx);
        }
        // The callback runs with the list mutex held, after its slot has already been released or
        // re-inserted.
        fn(user);
    }
}

void *timerThread(void *) {
    TimerList &l = g_list;
    int wait = -1;
    for (;;) {
        pal_sem_take(l.changed, wait);
        // A zero wait on the mutex. While another caller holds the list, the thread looks again
        // after 10 ms.
        if (pal_mutex_take_intern(l.mutex, 0) != 0) {
            wait = kBusyWaitUs;
            continue;
        }
        fireDue(l);
        // Computed before the mutex is given back, so the wait matches the list as fireDue left
        // it.
        wait = waitMicros(l);
        pal_mutex_give_intern(l.mutex);
    }
    return nullptr;
}

void start() {
    TimerList &l = g_list;
    // The descending loop pushes each index on the head, so free starts at 0 and oxSysTimerAdd
    // hands out 0, 1, 2 and so on.
    for (int i = OX_SYSTIMER_NUM - 1; i >= 0; --i) {
        l.slots[i].next = l.free;
        l.free = i;
    }
    l.mutex = pal_mutex_create("mutexListIsSafeDes");
    l.changed = pal_sem_create("semListIsChangeDes", 0, 0);
    // On any failure started stays false. call_once never runs start again, so every later init
    // returns -1.
    if (l.mutex == nullptr || l.changed == nullptr) return;
    // pal_thread_create raises the stack to the C library's minimum.
    if (pal_thread_create("oxSystimer", kStackSize, 100, timerThread, nullptr) == PAL_THREAD_ERROR) return;
    l.started = true;
}

}  // namespace

extern "C" int oxSysTimerInit(void) {
    std::call_once(g_once, start);
    return g_list.started ? 0 : -1;
}

// Returns the slot index as the handle for oxSysTimerDel, or -1.
extern "C" int oxSysTimerAdd(uint32_t sec, uint32_t nsec, OX_SYSTIMER_FUNC fn, uintptr_t user, int mode) {
    TimerList &l = g_list;
    if (fn == nullptr || (mode != OX_SYSTIMER_ONCE && mode != OX_SYSTIMER_PERIODIC)) return -1;
    if (sec > OX_SYSTIMER_SEC_MAX || nsec > OX_SYSTIMER_NSEC_MAX) return -1;
    if (!l.started) return -1;
    pal_mutex_take_intern(l.mutex, -1);
    const int idx = l.free;
    if (idx == kNone) {
        pal_mutex_give_intern(l.mutex);
        return -1;
    }
    Slot &s = l.slots[idx];
    l.free = s.next;
    ++l.count;
    s = Slot{};
    s.interval = add(timespec{static_cast<time_t>(sec), 0}, timespec{0, static_cast<long>(nsec)});
    // Example: a periodic timer of 0 s and 200 ns gets a 1 ms period.
    if (mode == OX_SYSTIMER_PERIODIC && s.interval.tv_sec == 0 && s.interval.tv_nsec < kMinPeriodNs)
        s.interval.tv_nsec = kMinPeriodNs;  // a zero period would hold the list for ever
    s.expiry = add(now(), s.interval);
    s.fn = fn;
    s.user = user;
    s.mode = mode;
    s.used = true;
    insert(l, idx);
    pal_mutex_give_intern(l.mutex);
    // Wakes the thread so it recomputes its wait for a first expiry that may now be earlier.
    pal_sem_give(l.changed);
    return idx;
}

extern "C" int oxSysTimerDel(int slot) {
    TimerList &l = g_list;
    // oxSysTimerAdd can hand a freed index out again. A handle therefore stays meaningful only
    // until its timer is deleted or, for a one-shot timer, has fired.
    if (!l.started || slot < 0 || slot >= OX_SYSTIMER_NUM) return -1;
    pal_mutex_take_intern(l.mutex, -1);
    int rc = -1;
    // used is false for a free slot and for a one-shot slot that has fired, so a second delete
    // returns -1.
    if (l.slots[slot].used) {
        unlinkActive(l, slot);
        release(l, slot);
        rc = 0;
    }
    pal_mutex_give_intern(l.mutex);
    pal_sem_give(l.changed);
    return rc;
}

extern "C" int oxSysTimerCount(void) {
    TimerList &l = g_list;
    if (!l.started) return 0;
    pal_mutex_take_intern(l.mutex, -1);
    const int n = l.count;
    pal_mutex_give_intern(l.mutex);
    return n;
}
