// Catalogue records the wireless modules posted to the log queue of the
// sandbox (nothing else reads it in the unit tests).
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <string>
#include <vector>

#include "syslog.h"

namespace wltest {

// The records posted since the last drain, oldest first.
inline std::vector<std::string> drainLog() {
    std::vector<std::string> out;
    const int q = msgget(SYSLOG_QUEUE_KEY, 0);
    if (q < 0) return out;
    struct {
        long type;
        LOG_ENTRY e;
    } m{};
    while (msgrcv(q, &m, sizeof m.e, 0, IPC_NOWAIT) >= 0) out.emplace_back(m.e.text);
    return out;
}

// The record of a catalogue text is among log (a record drops the text's
// final full stop).
inline bool logged(const std::vector<std::string> &log, std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    for (const auto &l : log)
        if (l == text) return true;
    return false;
}

}  // namespace wltest
