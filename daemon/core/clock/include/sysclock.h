/*
 * The wall clock of hubcfgd: every read and every change of the time of
 * day in the daemon goes through here (the time module, the log's time
 * stamps, the device information).
 *
 * The clock holds local time: the time module adds the time zone when it
 * applies a server's time, so broken-down times are taken without a zone
 * (as UTC).
 *
 * Backends: the device's CLOCK_REALTIME, or the simulated board's clock
 * (the host's clock is not the board's to change). The board's clock is a
 * signed offset, in nanoseconds, against CLOCK_MONOTONIC, kept in
 * SYSCLOCK_BOARD_FILE; /run is emptied by a reboot and the board's boot
 * hook starts the clock at 1970-01-01 00:00:00, as on a device without a
 * battery-backed clock. The board backend is in use wherever that file
 * exists.
 */
#ifndef HUB_SYSCLOCK_H
#define HUB_SYSCLOCK_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSCLOCK_BOARD_FILE "/run/board/clock"
#define SYSCLOCK_TEXT_LEN 20 /* "YYYY-MM-DD HH:MM:SS" and its terminator */

typedef struct SYSCLOCK_BACKEND {
    const char *name;
    int (*get)(struct timespec *ts);       /* 0 or -1 */
    int (*set)(const struct timespec *ts); /* 0 or -1 with errno */
} SYSCLOCK_BACKEND;

extern const SYSCLOCK_BACKEND sysclockDeviceBackend;
extern const SYSCLOCK_BACKEND sysclockBoardBackend;

/* The backend in use: the one set with sysclock_setBackend, else the
 * board's when SYSCLOCK_BOARD_FILE exists, else the device's. */
const SYSCLOCK_BACKEND *sysclock_backend(void);
/* Tests put their own clock here; NULL returns to the default choice. */
void sysclock_setBackend(const SYSCLOCK_BACKEND *backend);

/* The time of day; 0 or -1. */
int sysclock_get(struct timespec *ts);
/* Sets the time of day; 0 or -1 with errno (tv_nsec outside 0..999999999:
 * EINVAL). */
int sysclock_set(const struct timespec *ts);
/* The clock's seconds, broken down without a time zone (tm_year since
 * 1900, tm_mon 0-11, as gmtime_r); 0 or -1. */
int sysclock_brokenDown(struct tm *out);
/* "YYYY-MM-DD HH:MM:SS" of tm, each field brought into its width; always
 * terminated, 19 characters. */
void sysclock_formatTm(const struct tm *tm, char out[SYSCLOCK_TEXT_LEN]);
/* The current time in that form; 0, or -1 with out empty. */
int sysclock_text(char out[SYSCLOCK_TEXT_LEN]);

/* ---- the board's clock ---- */

/* Starts the board's clock at t (seconds since 1970). 0 or -1. */
int sysclock_boardStart(long long t);
/* The board clock's offset from the file at path; 0 or -1. */
int sysclock_boardReadOffset(const char *path, long long *offsetNs);
/* Writes the offset to path (replaced whole); 0 or -1. */
int sysclock_boardWriteOffset(const char *path, long long offsetNs);

#ifdef __cplusplus
}
#endif

#endif /* HUB_SYSCLOCK_H */
