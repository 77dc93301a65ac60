// boardhttpd: the simulated board's web server, as far as the daemon sees
// it. Installed as /usr/sbin/httpd; like the other stand-ins it records its
// start ("exec: ..." in the board log, its arguments as a line of
// /run/calls/httpd) and runs until it is killed. It serves no pages: it
// answers the daemon's port and session time-out proposals on
// 127.0.0.1:51235 (UDP, 12 bytes: command, value, access; answer: one u32).
//
// The answer follows the rule file /run/board/httpd-rules, read again for
// every proposal, one rule a line, the first that matches wins:
//     COMMAND[:VALUE] ANSWER
// COMMAND is 1 (HTTP port), 2 (HTTPS port), 3 (time-out) or *, VALUE a
// number, ANSWER a number or "silent" (no answer at all). Without a matching
// rule the answer is 0 (accepted). Every proposal is logged in the board log
// ("httpd: proposal COMMAND VALUE ACCESS: ANSWER") and appended to
// /run/board/httpd-proposals as "COMMAND VALUE ACCESS ANSWER".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "webctrl.h"

namespace {

const char kRules[] = "/run/board/httpd-rules";
const char kProposals[] = "/run/board/httpd-proposals";

std::string boardLogPath() {
    const char *state = std::getenv("BOARD_STATE");
    return std::string(state != nullptr && *state != '\0' ? state : "/mnt/board") + "/board.log";
}

// One board log line, "HH:MM:SS.mmm SOURCE: TEXT", as boardlog writes it.
void boardLog(const char *source, const std::string &text) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm t{};
    localtime_r(&tv.tv_sec, &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    if (FILE *f = std::fopen(boardLogPath().c_str(), "a")) {
        std::fprintf(f, "%s %s: %s\n", stamp, source, text.c_str());
        std::fclose(f);
    }
}

void append(const char *path, const std::string &line) {
    if (FILE *f = std::fopen(path, "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

bool number(const std::string &s, uint32_t *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || s[0] == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The answer to a proposal: false when the rules say to stay silent.
bool answerFor(const WEBCTRL_MSG &m, uint32_t *answer) {
    *answer = 0;
    std::ifstream f(kRules);
    for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        std::string what, ans;
        if (!(in >> what >> ans) || what[0] == '#') continue;
        const size_t colon = what.find(':');
        const std::string cmd = what.substr(0, colon);
        uint32_t c = 0, v = 0;
        if (cmd != "*" && (!number(cmd, &c) || c != m.cmd)) continue;
        if (colon != std::string::npos && (!number(what.substr(colon + 1), &v) || v != m.value)) continue;
        if (ans == "silent") return false;
        if (number(ans, answer)) return true;
    }
    return true;
}

void quit(int) { _exit(0); }

}  // namespace

int main(int argc, char **argv) {
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    mkdir("/run/calls", 0755);
    append("/run/calls/httpd", args + "\n");
    boardLog("exec", std::string(argv[0]) + (args.empty() ? "" : " " + args));
    signal(SIGTERM, quit);
    signal(SIGINT, quit);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(WEBCTRL_SERVER_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        // Another web server holds the port: keep running as a daemon does,
        // without answering.
        boardLog("httpd", std::string("cannot listen on 127.0.0.1:51235: ") + std::strerror(errno));
        for (;;) pause();
    }
    for (;;) {
        unsigned char buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            boardLog("httpd", std::string("receive failed: ") + std::strerror(errno));
            return 1;
        }
        if (n != static_cast<ssize_t>(sizeof(WEBCTRL_MSG))) {
            boardLog("httpd", "datagram of " + std::to_string(n) + " bytes ignored");
            continue;
        }
        WEBCTRL_MSG m;
        std::memcpy(&m, buf, sizeof m);
        uint32_t answer = 0;
        const bool answers = answerFor(m, &answer);
        const std::string said = answers ? std::to_string(answer) : "silent";
        const std::string what =
            std::to_string(m.cmd) + " " + std::to_string(m.value) + " " + std::to_string(m.access);
        append(kProposals, what + " " + said + "\n");
        boardLog("httpd", "proposal " + what + ": " + said);
        if (answers) sendto(fd, &answer, sizeof answer, 0, reinterpret_cast<const sockaddr *>(&from), len);
    }
}
