// Reading the process list of -k.
#include "killlist.h"

#include <climits>
#include <string>
#include <string_view>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The process ID at the start of a line: a whole decimal number after blanks,
// ended by a blank or the line end; -1 for anything else. A number that does
// not fit a process ID names no process: it must never become 0 (the own
// process group) or 1 by truncation.
long long firstField(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size() || !isDigit(line[i])) return -1;
    long long pid = 0;
    for (; i < line.size() && isDigit(line[i]); ++i) {
        pid = pid * 10 + (line[i] - '0');
        if (pid > INT_MAX) return -1;
    }
    if (i < line.size() && !isBlank(line[i])) return -1;
    return pid;
}

}  // namespace

std::vector<pid_t> killListPids(FILE* f, const char* name, pid_t self) {
    std::vector<pid_t> pids;
    const std::string_view wanted(name);
    std::string line;
    line.reserve(kKillListLineMax);
    bool more = true;
    while (more) {
        line.clear();
        int c;
        while ((c = getc(f)) != EOF && c != '\n') {
            if (line.size() < static_cast<size_t>(kKillListLineMax)) line.push_back(static_cast<char>(c));
        }
        more = c != EOF;
        if (line.empty() || line.find(wanted) == std::string::npos) continue;
        const long long pid = firstField(line);
        if (pid <= 1 || pid == self) continue;
        pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}
