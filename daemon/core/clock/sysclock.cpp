// The daemon's wall clock: device and board backends.
#include "sysclock.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long long kNsPerSec = 1000000000LL;

std::atomic<const SYSCLOCK_BACKEND *> g_backend{nullptr};

// Only the nanoseconds are checked here; the range of the seconds is left to the backend, where
// the board rejects seconds past its limit.
bool validTs(const timespec *ts) { return ts != nullptr && ts->tv_nsec >= 0 && ts->tv_nsec < kNsPerSec; }

// ---- device: the kernel's real-time clock ----

int deviceGet(timespec *ts) { return clock_gettime(CLOCK_REALTIME, ts) == 0 ? 0 : -1; }

int deviceSet(const timespec *ts) { return clock_settime(CLOCK_REALTIME, ts) == 0 ? 0 : -1; }

// ---- board: an offset against the monotonic clock ----

long long monoNs() {
    // The board's time is these monotonic nanoseconds plus the stored offset, so it advances with
    // the monotonic clock and is unaffected by changes to the host's clock.
    timespec m{};
    clock_gettime(CLOCK_MONOTONIC, &m);
    return static_cast<long long>(m.tv_sec) * kNsPerSec + m.tv_nsec;
}

// Floor division, so that times before 1970 break down correctly as well.
void nsToTs(long long ns, timespec *ts) {
    // C++ division truncates toward zero, so a negative remainder is moved up one second:
    // -1500000000 ns gives s -1, r -500000000, corrected to s -2, r 500000000.
    long long s = ns / kNsPerSec;
    long long r = ns % kNsPerSec;
    if (r < 0) {
        r += kNsPerSec;
        --s;
    }
    ts->tv_sec = static_cast<time_t>(s);
    ts->tv_nsec = static_cast<long>(r);
}

int boardGet(timespec *ts) {
    long long off = 0;
    if (ts == nullptr || sysclock_boardReadOffset(SYSCLOCK_BOARD_FILE, &off) != 0) return -1;
    // After sysclock_boardStart(0) at monotonic 5000000000 ns the offset is -5000000000, so this
    // read gives 0 at that moment and counts on from there.
    nsToTs(monoNs() + off, ts);
    return 0;
}

int boardSet(const timespec *ts) {
    // Seconds as far as 64-bit nanoseconds reach (the years 1678 .. 2262).
    constexpr long long kLimit = INT64_MAX / kNsPerSec - 1;
    const long long s = static_cast<long long>(ts->tv_sec);
    if (s > kLimit || s < -kLimit) {
        errno = EINVAL;
        return -1;
    }
    // The offset is chosen so that the monotonic time plus the offset equals ts now, which makes
    // the next boardGet return ts. Here ts is not null because sysclock_set has validated it.
    return sysclock_boardWriteOffset(SYSCLOCK_BOARD_FILE, s * kNsPerSec + ts->tv_nsec - monoNs());
}

}  // namespace

extern "C" {

const SYSCLOCK_BACKEND sysclockDeviceBackend = {"device", deviceGet, deviceSet};
const SYSCLOCK_BACKEND sysclockBoardBackend = {"board", boardGet, boardSet};

const SYSCLOCK_BACKEND *sysclock_backend(void) {
    const SYSCLOCK_BACKEND *b = g_backend.load(std::memory_order_acquire);
    if (b != nullptr) return b;
    // The file is checked on every call, so creating or removing it switches the backend without a
    // restart.
    return access(SYSCLOCK_BOARD_FILE, F_OK) == 0 ? &sysclockBoardBackend : &sysclockDeviceBackend;
}

void sysclock_setBackend(const SYSCLOCK_BACKEND *backend) { g_backend.store(backend, std::memory_order_release); }

int sysclock_get(struct timespec *ts) {
    if (ts == nullptr) return -1;
    return sysclock_backend()->get(ts);
}

int sysclock_set(const struct timespec *ts) {
    if (!validTs(ts)) {
        errno = EINVAL;
        return -1;
    }
    return sysclock_backend()->set(ts);
}

int sysclock_brokenDown(struct tm *out) {
    timespec ts{};
    if (out == nullptr || sysclock_get(&ts) != 0) return -1;
    const time_t t = ts.tv_sec;
    return gmtime_r(&t, out) != nullptr ? 0 : -1;
}

void sysclock_formatTm(const struct tm *tm, char out[SYSCLOCK_TEXT_LEN]) {
    // Each field is brought into its width first, so the text always has 19 characters.
    const auto field = [](long long v, unsigned range) {
        // The value is reduced to its field width and any sign is dropped, so year 12345 prints as
        // 2345 and a month value of -5 prints as 05.
        const long long r = v % static_cast<long long>(range);
        return static_cast<unsigned>(r < 0 ? -r : r);
    };
    std::snprintf(out, SYSCLOCK_TEXT_LEN, "%04u-%02u-%02u %02u:%02u:%02u",
                  field(static_cast<long long>(tm->tm_year) + 1900, 10000), field(tm->tm_mon + 1LL, 100),
                  field(tm->tm_mday, 100), field(tm->tm_hour, 100), field(tm->tm_min, 100), field(tm->tm_sec, 100));
}

int sysclock_text(char out[SYSCLOCK_TEXT_LEN]) {
    tm t{};
    if (sysclock_brokenDown(&t) != 0) {
        // The buffer is left as an empty string, so a caller that prints it after a failure prints
        // nothing.
        out[0] = '\0';
        return -1;
    }
    sysclock_formatTm(&t, out);
    return 0;
}

int sysclock_boardStart(long long t) {
    constexpr long long kLimit = INT64_MAX / kNsPerSec - 1;
    // This uses the same seconds limit as boardSet, but it fails without setting errno.
    if (t > kLimit || t < -kLimit) return -1;
    return sysclock_boardWriteOffset(SYSCLOCK_BOARD_FILE, t * kNsPerSec - monoNs());
}

int sysclock_boardReadOffset(const char *path, long long *offsetNs) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[32];
    // A single read of at most 31 bytes leaves room for the terminator.
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(buf, &end, 10);
    // One trailing newline is accepted, as boardWriteOffset writes. Empty text, an out-of-range
    // value or any other trailing character fails, and *offsetNs is left unchanged.
    if (errno != 0 || end == buf || (*end != '\n' && *end != '\0')) return -1;
    *offsetNs = v;
    return 0;
}

int sysclock_boardWriteOffset(const char *path, long long offsetNs) {
    // Written beside the file and renamed over it: a reader sees the old or the new offset.
    // The name is the writer's own (process and a per-process count), so two writers never share it.
    static std::atomic<unsigned> seq{0};
    char tmp[256];
    // If the temporary name would be truncated, the write is refused rather than made under a
    // different name.
    if (std::snprintf(tmp, sizeof tmp, "%s.%ld.%u", path, static_cast<long>(getpid()),
                      seq.fetch_add(1, std::memory_order_relaxed)) >= static_cast<int>(sizeof tmp))
        return -1;
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%lld\n", offsetNs);
    const bool ok = write(fd, buf, static_cast<size_t>(len)) == len;
    // The close is checked as well as the write. On any failure the temporary file is removed, and
    // path keeps its old offset.
    if (close(fd) != 0 || !ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

}  // extern "C"
