// Time from an EditMssidItemByKey call that rebuilds a VAP (the pre-shared
// key, the rekey interval and the SSID text of radio 0's first SSID change,
// so the VAP is torn down and created again) to the simulated driver holding
// the new state, against running the same list of shell commands from a plain
// shell script, in the same run on the same board. The commands of one edit
// are read from the daemon's console (the command worker's
// "[cmd_msg]-----cmd:" lines), so the script runs exactly what the daemon ran.
//
// Runs as the session of a board whose firmware is hubcfgd (run-ssid.sh).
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
#include "mssid.h"
#include "opcall.h"
#include "poolmgr.h"
#include "test_util.h"
#include "wire_client.h"

namespace {

using namespace benchconsole;

constexpr int kReps = 15;
constexpr uint32_t kGetItemByIndex = 0x00080004;
constexpr uint32_t kEditByKey = 0x00080009;

std::string driverValue(const char *key) {
    std::ifstream f("/run/wifidrv/if/ra0");
    std::string line;
    const std::string k = std::string(key) + "=";
    while (std::getline(f, line))
        if (line.rfind(k, 0) == 0) return line.substr(k.size());
    return "";
}

std::string lastCall() {
    const std::string calls = testutil::slurp("/run/calls/iwpriv");
    if (calls.size() < 2) return "";
    const size_t start = calls.rfind('\n', calls.size() - 2);
    return calls.substr(start == std::string::npos ? 0 : start + 1, calls.size() - (start == std::string::npos ? 0 : start + 1) - 1);
}

// The driver holds the edit: the new key and rekey interval, and the SSID
// sent last (the BSS restarted with them).
double waitDriver(Clock::time_point t0, const MssidItem &want) {
    const std::string ssidCall = std::string("ra0 set SSID=") + want.ssid;
    const std::string rekey = std::to_string(want.sec.pskKeyPeriod);
    while (!(driverValue("WPAPSK") == want.sec.pskPwd && driverValue("RekeyInterval") == rekey &&
             lastCall() == ssidCall)) {
        if (Clock::now() - t0 > std::chrono::seconds(20)) {
            std::fprintf(stderr, "driver does not hold the edit (WPAPSK=%s, last call %s)\n", driverValue("WPAPSK").c_str(),
                         lastCall().c_str());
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
    MssidRequest req{};
    req.radioIdx = 0;
    req.arg.value = 0;
    MssidItem item{};
    if (wrpOpDo(kGetItemByIndex, &req, sizeof req, &item, sizeof item, WRP_TRANS_SHARED) != 0) return 1;
    MssidItem edits[2] = {item, item};
    for (int i = 0; i < 2; ++i) {
        std::snprintf(edits[i].ssid, sizeof edits[i].ssid, "Bench_%c", 'A' + i);
        edits[i].sec.secMode = SEC_MODE_WPA_PSK;
        edits[i].sec.pskVer = SEC_WPA_VER_MIXED;
        edits[i].sec.pskEnc = SEC_ENC_AES;
        std::snprintf(edits[i].sec.pskPwd, sizeof edits[i].sec.pskPwd, "benchkey%d", i);
        edits[i].sec.pskKeyPeriod = 3600 + static_cast<uint32_t>(i);
    }
    waitQuiet(500);

    std::vector<double> daemon;
    std::vector<std::string> cmds[2];
    for (int rep = 0; rep < kReps + 1; ++rep) {
        const int which = rep % 2;
        const size_t mark = consoleSize();
        int32_t result = -1;
        const auto t0 = Clock::now();
        if (wrpOpDo(kEditByKey, &edits[which], sizeof(MssidItem), &result, sizeof result, WRP_TRANS_EXCLUSIVE) != 0 ||
            result != 0) {
            std::fprintf(stderr, "EditMssidItemByKey failed: %d\n", result);
            return 1;
        }
        const double ms = waitDriver(t0, edits[which]);
        if (ms < 0) return 1;
        waitQuiet(300);
        if (rep > 0) daemon.push_back(ms);  // the first edit also leaves the default security
        cmds[which] = commandsSince(mark);
    }

    std::vector<double> script;
    for (int rep = 0; rep < kReps; ++rep) {
        const int which = rep % 2;
        const std::string path = "/tmp/ssid_bench_" + std::to_string(which) + ".sh";
        {
            std::ofstream f(path);
            for (const auto &c : cmds[which]) f << c << "\n";
        }
        const auto t0 = Clock::now();
        std::thread sh([&] { std::system(("/bin/sh " + path + " >/dev/null 2>&1").c_str()); });
        const double ms = waitDriver(t0, edits[which]);
        sh.join();
        if (ms < 0) return 1;
        script.push_back(ms);
    }
    const double d = median(daemon);
    const double s = median(script);
    std::printf("shell commands per edit: %zu / %zu (driver commands and dat edits)\n", cmds[0].size(), cmds[1].size());
    std::printf("EditMssidItemByKey (VAP rebuilt) -> driver holds the edit: median %.2f ms (%d edits)\n", d, kReps);
    std::printf("plain shell script of the same commands:                  median %.2f ms\n", s);
    std::printf("ratio daemon / script: %.2f\n", d / s);
    return 0;
}
