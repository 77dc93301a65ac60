// The firmware write of the debug-mode upgrade (hubcfgd -u): the verified
// image's content goes through the partition manager's upgrade.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdmsg.h"
#include "gpio.h"
#include "flashdev.h"
#include "nvupgrade.h"
#include "productinfo.h"
#include "startup_parts.h"

namespace {

// Services that use flash or the network, stopped before the write.
struct Stop {
    const char* pattern;
    int signal;
};
constexpr Stop kStopped[] = {
    {"/usr/sbin/checkHttp.sh", SIGKILL},    {"httpd", SIGKILL},
    {"/usr/bin/debug_server/tmp", SIGTERM}, {"/sbin/wlanmonitor", SIGTERM},
    {"/usr/sbin/WTP/etc/capwap/", SIGKILL}, {"/usr/sbin/checkwtp.sh", SIGKILL},
    {"/usr/sbin/lanbeacon", SIGKILL},
};

void stopServices() {
    for (const Stop& s : kStopped) findSystemProc(s.pattern, s.signal);
}

void stopWatchdog() { gpio_stopFeedNow(); }

// Test setting of the board: HUB_UPGRADE_CUT_AT=N ends the process like a
// power cut once N bytes of the write reached flash.
long long g_cutAt = -1;
long long g_reached = 0;

int cuttingWrite(uint32_t addr, const unsigned char* data, uint32_t len, int framed) {
    const int mode = framed ? FLASH_WRITE_FRAMED : FLASH_WRITE_RAW;
    if (g_reached + len <= g_cutAt) {
        g_reached += len;
        return write_to_configflash(addr, data, len, mode);
    }
    const long long part = g_cutAt - g_reached;
    if (part > 0 && !framed) write_to_configflash(addr, data, static_cast<uint32_t>(part), mode);
    printf("\r\n(power cut after %lld bytes)\r\n", g_cutAt);
    fflush(stdout);
    _exit(137);
}

}  // namespace

int hub_writeFirmware(const unsigned char* content, size_t len) {
    NM_UPGRADE_ENV* env = nm_upgradeEnv();
    env->stopServices = stopServices;
    env->stopWatchdog = stopWatchdog;
    env->productString = sysInfo_getProductString;
    if (const char* cut = getenv("HUB_UPGRADE_CUT_AT")) {
        g_cutAt = strtoll(cut, nullptr, 0);
        if (g_cutAt >= 0) env->writePiece = cuttingWrite;
    }
    if (len > NM_IMAGE_LEN_MAX || nm_buildUpgradeStruct(content, static_cast<int>(len)) != 0) {
        printf("build Upgrade Struct\r\n");
        return -1;
    }
    printf("Now upgrade firmware...\r\n");
    fflush(stdout);
    return nm_upgradeFwupFile(content, static_cast<int>(len)) == 0 ? 0 : -1;
}
