// hubcfgd: the configuration daemon, and a few maintenance commands.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "startup.h"

namespace {

// Everything goes to stderr. -c, -e, -f and -m are accepted by main but are not listed here.
void usage(const char* prog) {
    fprintf(stderr, "Usage:\t%s [-k] [-r] [-h] [-v] [-u] [-p] [-b] [-a] [-s]\n", prog);
    fprintf(stderr, "\t[-k, --kill]\tkill all hubcfgd threads\n");
    fprintf(stderr, "\t[-r, --reset]\tstart hubcfgd, and reset all settings to default\n");
    fprintf(stderr, "\t[-h, --help]\thelp\n");
    fprintf(stderr, "\t[-v, --version]\tversion\n");
    fprintf(stderr,
            "\t[-u, --upgrade]\tupgrade firmware, please save upgrade file in /tmp/upgrade.bin before use this "
            "command\n");
    fprintf(stderr, "\t[-p, --partion]\tshow partion table of nvrammngr\n");
    fprintf(stderr, "\t[-b, --backup]\tbackup current the config to /tmp/config.bin\n");
    fprintf(stderr,
            "\t[-a, --oxconfig]\tupgrade config.ox, please save upgrade file in /tmp/config.ox before use this "
            "command\n");
    fprintf(stderr, "\t[-s, --showpid]\tshow product-info\n");
}

// Each long name maps to the same letter as its short option. -e, -f and -m have no long form.
const option kLongOptions[] = {
    {"kill", no_argument, nullptr, 'k'},     {"reset", no_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},     {"version", no_argument, nullptr, 'v'},
    {"upgrade", no_argument, nullptr, 'u'},  {"partion", no_argument, nullptr, 'p'},
    {"backup", no_argument, nullptr, 'b'},   {"showpid", no_argument, nullptr, 's'},
    {"oxconfig", no_argument, nullptr, 'a'}, {"config", no_argument, nullptr, 'c'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each printed line appear at once, even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool kill = false, reset = false, help = false, config = false, unknown = false, anyOption = false;
    int c;
    // None of these options takes an argument.
    while ((c = getopt_long(argc, argv, "krhvumpbscefa", kLongOptions, nullptr)) != -1) {
        anyOption = true;
        switch (c) {
            case 'k': kill = true; break;
            case 'r': reset = true; break;
            case 'h':
            case 'v': help = true; break;
            case 'c': config = true; break;
            // -f is accepted and has no effect.
            case 'f': break;
            // Immediate options act at once; later options are not read.
            case 'u': return hubUpgradeFromFile("/tmp/upgrade.bin");
            case 'p': return hubShowPartitions();
            case 'b': return hubBackupConfig("/tmp/config.bin");
            case 's': return hubShowProductInfo();
            case 'a': return hubCheckOxConfig("/tmp/config.ox");
            case 'e': return hubStopWatchdog(10);
            case 'm': return hubShowGpio();
            default: unknown = true; break;
        }
    }
    if (config) {
        // -c takes its bit and value as the second and third words. "hubcfgd -c 5 1" gives argc 4,
        // bit 5 and value 1. A bit outside 1-32, or any other argument count, prints usage and
        // returns 0.
        if (argc == 4) {
            long bit = strtol(argv[2], nullptr, 0);
            long value = strtol(argv[3], nullptr, 0);
            if (bit >= 1 && bit <= 32) return hubChangeConfigFlag(bit, value);
        }
        usage(argv[0]);
        return 0;
    }
    // This check comes after -c so that -c's extra words are allowed. Any other command line of
    // four or more words is refused.
    if (argc >= 4) {
        printf("Oops: httpd supports only one parameter now.\n");
        return -1;
    }
    // Help takes precedence over -k when both are given.
    if (help) {
        usage(argv[0]);
        return 0;
    }
    if (kill) {
        hubKillList();
        return 0;
    }
    // An unknown option, or bare words with no option, prints usage and returns -1. "hubcfgd foo"
    // is refused, while "hubcfgd -r foo" starts the daemon with reset.
    if (unknown || (!anyOption && optind < argc)) {
        usage(argv[0]);
        return -1;
    }
    return hubStartDaemon(reset, argv[0]);
}
