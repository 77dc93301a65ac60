// boardclock: the simulated board's clock.
//   boardclock            prints the board's time, "YYYY-MM-DD HH:MM:SS"
//   boardclock -s         prints it as seconds since 1970
//   boardclock --boot     starts the clock at 1970-01-01 00:00:00 (boot hook)
#include <cstdio>
#include <cstring>

#include "sysclock.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--boot") == 0) {
        if (sysclock_boardStart(0) != 0) {
            std::perror("boardclock: " SYSCLOCK_BOARD_FILE);
            return 1;
        }
        return 0;
    }
    const bool seconds = argc == 2 && std::strcmp(argv[1], "-s") == 0;
    if (argc > 2 || (argc == 2 && !seconds)) {
        std::fprintf(stderr, "usage: boardclock [-s | --boot]\n");
        return 2;
    }
    sysclock_setBackend(&sysclockBoardBackend);
    timespec ts{};
    if (sysclock_get(&ts) != 0) {
        std::fprintf(stderr, "boardclock: no board clock (" SYSCLOCK_BOARD_FILE ")\n");
        return 1;
    }
    if (seconds) {
        std::printf("%lld\n", static_cast<long long>(ts.tv_sec));
        return 0;
    }
    char text[SYSCLOCK_TEXT_LEN];
    sysclock_text(text);
    std::printf("%s\n", text);
    return 0;
}
