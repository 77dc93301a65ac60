/*
 * Stands in for the firmware's command calls in the wireless tests: each formatted command is
 * appended under one mutex to the shared State, and only "sed -i" edits are really run, while
 * runDatEdits is set. Device existence and up-state queries answer from the sets the test fills
 * in.
 */
#include "fake_cmd.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cmdmsg.h"

namespace fakecmd {

namespace {
std::mutex gLock;

// Returns 0 for commands that are only recorded; a run edit gives 0 only on a normal zero exit.
int record(const char *text) {
    std::string cmd(text);
    bool run = false;
    {
        std::lock_guard<std::mutex> g(gLock);
        state().commands.push_back(cmd);
        // rfind at position 0 is a prefix test.
        run = state().runDatEdits && cmd.rfind("sed -i ", 0) == 0;
    }
    if (!run) return 0;
    // The shell runs outside the lock, so other callers can still record meanwhile.
    const int st = std::system(cmd.c_str());
    return (st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) ? 0 : -1;
}
}  // namespace

State &state() {
    static State s;
    return s;
}

void reset() {
    std::lock_guard<std::mutex> g(gLock);
    // Also clears existing and up, and turns runDatEdits back on.
    state() = State{};
}

std::vector<std::string> matching(const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &c : state().commands)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

int indexOf(const std::string &text) {
    const auto &v = state().commands;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == text) return static_cast<int>(i);
    return -1;
}

}  // namespace fakecmd

extern "C" {

int cmdMsg(const char *format, ...) {
    char buf[CMD_MSG_TEXT_LEN];
    va_list ap;
    va_start(ap, format);
    // Longer texts are cut to the buffer size before they are recorded.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return fakecmd::record(buf);
}

int execFormatCmd(const char *format, ...) {
    char buf[CMD_EXEC_LEN];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return fakecmd::record(buf);
}

int sleepMsg(int seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "sleep %d", seconds);
    // Nothing sleeps; the record's result is ignored.
    fakecmd::record(buf);
    return 0;
}

int swWlanCheckNetDev(const char *name) { return fakecmd::state().existing.count(name) != 0 ? 1 : 0; }
int IsSystemNetDevUp(const char *name) { return fakecmd::state().up.count(name) != 0 ? 1 : 0; }

}  // extern "C"
