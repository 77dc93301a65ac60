// sntpresponder: an SNTP server for the LAN tests.
//   sntpresponder ADDR START_UNIX_SECONDS [--silent] [--log FILE] [--seconds N]
// Answers requests to ADDR:123 with a time running from START; --silent
// answers none. Every request appends "request from A.B.C.D" to FILE
// (default: stdout). Runs N seconds (default until killed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sntp_responder.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sntpresponder ADDR START_UNIX_SECONDS [--silent] [--log FILE] [--seconds N]\n");
        return 2;
    }
    sntptest::ResponderOptions o;
    o.bind = argv[1];
    o.startUnix = std::strtoll(argv[2], nullptr, 10);
    std::string log;
    int seconds = -1;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--silent") == 0) {
            o.silent = true;
        } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log = argv[++i];
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "sntpresponder: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    sntptest::Responder r(o);
    if (!r.open()) {
        std::perror("sntpresponder: bind");
        return 1;
    }
    std::printf("sntpresponder: serving on %s:123\n", o.bind.c_str());
    std::fflush(stdout);
    r.serve(seconds < 0 ? -1 : seconds * 1000, [&](const std::string &from) {
        FILE *f = log.empty() ? stdout : std::fopen(log.c_str(), "a");
        if (f == nullptr) return;
        std::fprintf(f, "request from %s\n", from.c_str());
        if (f != stdout) std::fclose(f);
        else std::fflush(stdout);
    });
    return 0;
}
