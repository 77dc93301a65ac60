/*
 * Keeps the console debug level and the program tag used by hub_log, and lets SIGUSR1 and SIGUSR2
 * step the level up or down at run time. consoleLogInit sets the level back to 3 and stores the
 * tag. consoleLogInstallSignals routes both signals to one handler, which calls consoleLogStep;
 * each step wraps within 0-7 and writes the new level and the level table straight to standard
 * output. hub_log drops any message above the current level.
 */
#include "consolelog.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// It is volatile because the signal handler writes it while normal code reads it.
volatile int gDebugLevel = 3;

namespace {

// The tag holds 31 characters plus the terminator, and consoleLogInit truncates longer names to
// fit.
char g_prog[32] = "hubcfgd";

constexpr const char* kLevelLines =
    "0:  EMERG         system is unusable\n"
    "1:  ALERT         action must be taken immediately\n"
    "2:  CRIT          critical conditions\n"
    "3:  ERR           error conditions\n"
    "4:  WARNING       warning conditions\n"
    "5:  NOTICE        normal but significant condition\n"
    "6:  INFO          informational\n"
    "7:  DEBUG         debug-level messages\n";

// Only async-signal-safe calls here: the text is built by hand and written once.
void announce(int level) {
    char buf[512];
    size_t n = 0;
    const char* head = "gDebugLevel = ";
    size_t hl = strlen(head);
    memcpy(buf, head, hl);
    n = hl;
    // One digit is enough because consoleLogStep keeps the level within 0-7.
    buf[n++] = static_cast<char>('0' + level);
    buf[n++] = '\n';
    size_t ll = strlen(kLevelLines);
    memcpy(buf + n, kLevelLines, ll);
    n += ll;
    ssize_t w = write(STDOUT_FILENO, buf, n);
    (void)w;
}

void onUsr(int sig) {
    consoleLogStep(sig == SIGUSR1 ? 1 : -1);
}

}  // namespace

void consoleLogStep(int delta) {
    // Adding 8 keeps the sum non-negative before the %. Level 0 with delta -1 gives 7, and level 7
    // with delta +1 gives 0.
    int level = (gDebugLevel + delta + 8) % 8;
    gDebugLevel = level;
    announce(level);
}

void consoleLogInit(const char* progName) {
    gDebugLevel = 3;
    if (progName) {
        strncpy(g_prog, progName, sizeof g_prog - 1);
        g_prog[sizeof g_prog - 1] = '\0';
    }
}

void consoleLogInstallSignals() {
    struct sigaction sa{};
    sa.sa_handler = onUsr;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by a level change resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR1, &sa, nullptr) != 0) printf("can't cacth SIGUSR1");
    if (sigaction(SIGUSR2, &sa, nullptr) != 0) printf("can't cacth SIGUSR2");
}

extern "C" void hub_log(int level, const char* fmt, ...) {
    if (level > gDebugLevel) return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 1023 characters.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    printf("[%s]%s", g_prog, text);
    fflush(stdout);
}
