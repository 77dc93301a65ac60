// Time from a SetRadioCfg call to the simulated driver holding the new
// channel, against running the same list of shell commands from a plain
// shell script, in the same run on the same board. The commands of one change
// are read from the daemon's console (the "[cmd_msg]-----cmd:" lines of the
// command worker), so the script runs exactly what the daemon ran.
//
// Runs as the session of a board whose firmware is hubcfgd (run.sh).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_console.h"
#include "opcall.h"
#include "poolmgr.h"
#include "radio.h"
#include "region.h"
#include "test_util.h"
#include "wire_client.h"

namespace {

using namespace benchconsole;

constexpr int kReps = 15;

std::string driverChannel() {
    std::ifstream f("/run/wifidrv/radio0");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Channel=", 0) == 0) return line.substr(8);
    return "";
}

// Milliseconds from t0 until the driver is on channel want; -1 after 20 s.
double waitChannel(Clock::time_point t0, const std::string &want) {
    while (driverChannel() != want) {
        if (Clock::now() - t0 > std::chrono::seconds(20)) {
            std::fprintf(stderr, "driver not on channel %s (it is on %s)\n", want.c_str(), driverChannel().c_str());
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    if (ucl_initMemPool() != 0) return 1;
    if (!testutil::waitFor([] { return wire::accepting(); }, 120000)) {
        std::fprintf(stderr, "hubcfgd does not serve\n");
        return 1;
    }
    RadioCfg cfg{};
    int32_t radio = 0;
    if (wrpOpDo(0x00060001, &radio, 4, &cfg, sizeof cfg, WRP_TRANS_SHARED) != 0) return 1;
    RegionOpIn in{0, cfg.region};
    RegionListEntry modes[REGION_MODE_COUNT];
    ChannelList list{};
    if (wrpOpDo(0x00070002, &in, 8, modes, sizeof modes, WRP_TRANS_EXCLUSIVE) != 0) return 1;
    in.param = 0;
    if (wrpOpDo(0x00070004, &in, 8, &list, sizeof list, WRP_TRANS_SHARED) != 0) return 1;
    std::vector<std::pair<int, std::string>> chans;  // index, channel number
    for (int i = 1; i <= list.count && chans.size() < 2; ++i)
        if (list.entries[i].allowed != 0) chans.emplace_back(list.entries[i].chanIndex, std::to_string(std::atoi(list.entries[i].name)));
    if (chans.size() < 2) return 1;
    std::fprintf(stderr, "channels %s and %s of region %d\n", chans[0].second.c_str(), chans[1].second.c_str(), cfg.region);
    waitQuiet(500);

    // The daemon: SetRadioCfg until the driver reports the channel.
    std::vector<double> daemon;
    std::vector<std::string> cmds[2];
    for (int rep = 0; rep < kReps + 1; ++rep) {
        const int which = rep % 2;
        cfg.channel = chans[which].first;
        const size_t mark = consoleSize();
        int32_t result = -1;
        const auto t0 = Clock::now();
        if (wrpOpDo(0x00060002, &cfg, sizeof cfg, &result, sizeof result, WRP_TRANS_EXCLUSIVE) != 0 || result != 0)
            return 1;
        const double ms = waitChannel(t0, chans[which].second);
        if (ms < 0) return 1;
        waitQuiet(300);
        if (rep > 0) daemon.push_back(ms);  // the first change also leaves the boot channel
        cmds[which] = commandsSince(mark);
    }

    // The same commands from a plain shell script.
    std::vector<double> script;
    for (int rep = 0; rep < kReps; ++rep) {
        const int which = rep % 2;
        const std::string path = "/tmp/wireless_bench_" + std::to_string(which) + ".sh";
        {
            std::ofstream f(path);
            for (const auto &c : cmds[which]) f << c << "\n";
        }
        const auto t0 = Clock::now();
        std::thread sh([&] { std::system(("/bin/sh " + path + " >/dev/null 2>&1").c_str()); });
        const double ms = waitChannel(t0, chans[which].second);
        sh.join();
        if (ms < 0) return 1;
        script.push_back(ms);
    }
    const double d = median(daemon);
    const double s = median(script);
    std::printf("shell commands per change: %zu (channel %s) / %zu (channel %s)\n", cmds[0].size(),
                chans[0].second.c_str(), cmds[1].size(), chans[1].second.c_str());
    std::printf("SetRadioCfg -> driver on the new channel: median %.2f ms (%d changes)\n", d, kReps);
    std::printf("plain shell script of the same commands:  median %.2f ms\n", s);
    std::printf("ratio daemon / script: %.2f\n", d / s);
    return 0;
}
