// Wireless start-up: working dat files, calibration check, bridge MAC,
// 802.1X daemons, all radios up; the wireless-initialised mark; the network
// type record.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addrconv.h"
#include "cmdmsg.h"
#include "productinfo.h"
#include "radio.h"
#include "region.h"
#include "wlan.h"
#include "wlan_internal.h"

// Declared weak, so when the daemon's definition is not linked its address is null; wlanInStartup
// tests the address before it reads the value.
extern volatile int g_startupComplete __attribute__((weak));
// The monitor's blinking pattern; the daemon links the monitor, tests of this
// library need not.
extern "C" int monitor_requestNoCalBlink(void) __attribute__((weak));
// The LAN module's re-apply after the wireless start; the daemon links it,
// tests of this library need not.
extern "C" int lanWlanReapply(void) __attribute__((weak));
// The factory test service; the daemon links it, tests of this library need not.
extern "C" void velpStart(void) __attribute__((weak));

namespace {

// Set to 1 only at the end of a wlanInit run that got past the calibration check. Nothing in this
// file resets it.
std::atomic<int> gInitialised{0};

// The defaults wrap the weak externs, so wlanInit can call every hook without a null check. A
// missing factory service does nothing and gives 0. A missing LED request gives -1, which wlanInit
// logs. A missing LAN re-apply gives 0.
int defaultStartVelp() {
    if (velpStart != nullptr) velpStart();
    return 0;
}
int defaultNoCalLed() { return monitor_requestNoCalBlink != nullptr ? monitor_requestNoCalBlink() : -1; }
int defaultApplyLan() { return lanWlanReapply != nullptr ? lanWlanReapply() : 0; }

const WlanStartupHooks kDefaultHooks = {defaultStartVelp, defaultApplyLan, defaultNoCalLed};
// Never null: wlanSetStartupHooks stores kDefaultHooks in place of null. Being atomic, a table
// swapped in from another thread is always seen as one whole pointer.
std::atomic<const WlanStartupHooks *> gHooks{&kDefaultHooks};

// Puts wlanRootDir() in front of an absolute path. For example, a root of "/sim" turns
// "/tmp/wireless/mt0" into "/sim/tmp/wireless/mt0".
std::string rooted(const char *path) { return std::string(wlanRootDir()) + path; }

// Any kind of file counts as present. A stat failure of any kind, including a permission error,
// reads as absent.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Gives the bridge the calibration IP, runs the network boot script, then sends single ARP probes
// to the calibration server. It returns only when arping exits with status 0, and it retries at
// once with no delay or count.
int wlanFactoryNetUp() {
    const char *br = prod_getBridgeName();
    execFormatCmd("ifconfig %s %s", br, prod_getCalIp());
    execFormatCmd("/etc/rc.d/S20network boot");
    char cmd[128];
    std::snprintf(cmd, sizeof cmd, "arping -I %s -c 1 %s", br, prod_getCalServerIp());
    for (;;) {
        const int st = std::system(cmd);
        // system() gives -1 when it cannot run a shell, and only a normal exit carries a status. A
        // death by signal is therefore also mapped to -1, and the loop tries again.
        const int code = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
        std::printf("bLanConnected = %d\n", code);
        std::fflush(stdout);
        if (code == 0) return 0;
    }
}

}  // namespace

extern "C" {

int wlanIsInitialised(void) { return gInitialised.load(); }

// Reports 1 (still starting) both while the flag is 0 and when the flag is not linked, as in
// library tests.
int wlanInStartup(void) { return (&g_startupComplete != nullptr && g_startupComplete != 0) ? 0 : 1; }

void wlanSetStartupHooks(const WlanStartupHooks *h) { gHooks.store(h != nullptr ? h : &kDefaultHooks); }

// Record layout: bytes 0-3 hold the config's radioID and bytes 4-7 the product's device index,
// both in host byte order. Byte 8 is isolation as 0 or 1. From byte 9, each SSID item adds a pair:
// its apIdx, then 2 for a guest network or 1 otherwise. The record is zeroed first, so after a
// failed lookup it is all zeros.
int wlanBuildNetworkType(int radio, unsigned char rec[WLAN_NETTYPE_LEN]) {
    std::memset(rec, 0, WLAN_NETTYPE_LEN);
    RadioCfg c;
    if (swGetRadioCfg(&c, radio) != 0) return -1;
    WlanSsidView v;
    if (wlanGetSsidView(radio, &v) != 0) return -1;
    const int32_t idx = c.radioID;
    const int32_t dev = prod_getRadioDevIdx(radio);
    std::memcpy(rec, &idx, 4);
    std::memcpy(rec + 4, &dev, 4);
    rec[8] = static_cast<unsigned char>(c.isolation != 0 ? 1 : 0);
    // Pair k fills bytes 9+2k and 10+2k, and the loop stops before byte 10+2k would run past the
    // record. For example, a 16-byte record takes pairs k=0..2 (the last at bytes 13 and 14), and
    // byte 15 stays 0.
    for (int k = 0; k < v.count && 10 + 2 * k < WLAN_NETTYPE_LEN; ++k) {
        rec[9 + 2 * k] = static_cast<unsigned char>(v.items[k].apIdx);
        rec[10 + 2 * k] = static_cast<unsigned char>(v.items[k].isGuestNet != 0 ? 2 : 1);
    }
    return 0;
}

int wlanInitRadioDat(int radio) {
    char mac[ADDRCONV_MAC_STR_LEN];
    int rc = wlanGetWifiMac(mac, sizeof mac, radio);
    // The MAC is written into the dat file only when the string could be built. BandSteering is
    // written either way, with no text and number 0. Return codes are OR-ed, so nonzero means some
    // step failed, but which one is lost.
    if (rc == 0) rc |= wlanUpdateCfg2Dat("MacAddress", mac, WLAN_NO_NUMBER, radio);
    rc |= wlanUpdateCfg2Dat("BandSteering", nullptr, 0, radio);
    return rc;
}

int wlanInitDat(void) {
    // The radio lock is held for the whole refresh, which serialises it with wlanStartAllRadio.
    // Every path after the lock succeeds reaches the unlock.
    if (wlanRadioLock() != 0) {
        WLAN_ERR("Set radio lock failed\n");
        return -1;
    }
    int rc = 0;
    const std::string dir0 = rooted("/tmp/wireless/mt0");
    // The mt0 directory and an empty mt0_dbdc.dat are created only when the directory is absent.
    // The radio 0 master dat is copied over the working copy on every call, so earlier edits to
    // the working copy are lost.
    if (!exists(dir0)) {
        rc |= execFormatCmd("mkdir -p %s", dir0.c_str());
        rc |= execFormatCmd("touch %s", rooted("/tmp/wireless/mt0_dbdc.dat").c_str());
    }
    rc |= execFormatCmd("cp %s %s", wlanDatMasterPath(0), wlanDatPath(0));
    // The second radio's directory gets no dbdc file.
    if (prod_getRadioNum() > 1) {
        const std::string dir1 = rooted("/tmp/wireless/mt1");
        if (!exists(dir1)) rc |= execFormatCmd("mkdir -p %s", dir1.c_str());
        rc |= execFormatCmd("cp %s %s", wlanDatMasterPath(1), wlanDatPath(1));
    }
    for (int r = 0; r < prod_getRadioNum() && r < WLAN_RADIO_MAX; ++r) rc |= wlanInitRadioDat(r);
    wlanRadioUnlock();
    return rc;
}

// Finds the line naming the art partition in the backend's MTD table and turns its first field
// into a block device path. For example, "mtd3: ..." becomes "<root>/dev/mtdblock3". Every failure
// after the argument check leaves buf as an empty string and returns -1.
int getArtMtdName(char *buf, int size) {
    if (buf == nullptr || size <= 0) return -1;
    buf[0] = '\0';
    const std::string cmd = "grep -i -w art " + rooted(wlanDriverBackend()->mtdTable) + " | cut -f1 -d:";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char line[64] = "";
    // Only the first matching line is used. pclose runs before parsing, so the pipe is closed on
    // every path.
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    int n = -1;
    if (!got || std::sscanf(line, "mtd%d", &n) != 1 || n < 0) return -1;
    std::snprintf(buf, static_cast<size_t>(size), "%s%d", rooted("/dev/mtdblock").c_str(), n);
    std::printf("[getArtMtdName]%s, %s, artDev= %s\n", line, cmd.c_str(), buf);
    return 0;
}

// For each radio r, reads two bytes at offset 510 + 4096·r of the art partition: 510 for radio 0,
// 4606 for radio 1. The bytes must be 0x34 then 0x12. The result is 1 only when every radio
// matches. A missing partition, a failed open, a short read or a mismatch gives 0.
int wlanIsDUTCalc(void) {
    char dev[128];
    if (getArtMtdName(dev, sizeof dev) != 0) {
        std::printf("[%s:%d]ret:%d\r\n", __func__, __LINE__, 0);
        return 0;
    }
    const int fd = open(dev, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("%s open failed\r\n", dev);
        return 0;
    }
    int ok = 1;
    // The ok != 0 condition stops the scan at the first failing radio. A ret line is printed for
    // each radio examined.
    for (int r = 0; r < prod_getRadioNum() && r < WLAN_RADIO_MAX && ok != 0; ++r) {
        unsigned char d[2] = {0, 0};
        const off_t off = 510 + 4096 * static_cast<off_t>(r);
        if (lseek(fd, off, SEEK_SET) != off || read(fd, d, 2) != 2) {
            ok = 0;
        } else {
            std::printf("[%s:%d]testData(%d):0x%x 0x%x\r\n", __func__, __LINE__, r, d[0], d[1]);
            if (d[0] != 0x34 || d[1] != 0x12) ok = 0;
        }
        std::printf("[%s:%d]ret:%d\r\n", __func__, __LINE__, ok);
    }
    close(fd);
    return ok;
}

int wlanInitBridgeMac(void) {
    int rc = 0;
    // Outside fit mode the bridge takes the unmodified base MAC, which equals radio 0's MAC
    // because radio 0 adds 0. In both modes, every radio's 802.1X daemon is restarted.
    if (wlanIsFitMode() == 0) {
        unsigned char base[6];
        wlanBaseMac(base);
        char mac[ADDRCONV_MAC_STR_LEN];
        Mac2Str(base, mac, 1);
        const char *br = prod_getBridgeName();
        rc |= cmdMsg("ifconfig %s down", br);
        rc |= cmdMsg("ifconfig %s hw ether %s", br, mac);
        rc |= cmdMsg("ifconfig %s up", br);
    }
    for (int r = 0; r < prod_getRadioNum() && r < WLAN_RADIO_MAX; ++r) rc |= wlanRestart8021xDaemon(r);
    return rc;
}

int wlanStartAllRadio(void) {
    if (wlanRadioLock() != 0) {
        WLAN_ERR("Set radio lock failed\n");
        return -1;
    }
    // Order: band steering daemon, region info, the VAPs of every radio with SSIDs enabled, and
    // only then the WDS links. All AP interfaces are therefore started before any WDS client.
    int rc = cmdMsg("bndstrg -d 1");
    rc |= swInitRegionInfo();
    // Clamped to the table size. A negative product count runs no loop at all.
    const int radios = prod_getRadioNum() < WLAN_RADIO_MAX ? prod_getRadioNum() : WLAN_RADIO_MAX;
    for (int r = 0; r < radios; ++r) {
        WlanSsidView v;
        if (wlanGetSsidView(r, &v) == 0 && v.ssidEnabled != 0) rc |= wlanStartRadioVaps(r);
    }
    for (int r = 0; r < radios; ++r) {
        WlanSsidView v;
        if (wlanGetSsidView(r, &v) == 0 && v.wdsEnabled != 0) rc |= wlanStartWds(r);
    }
    // Outside fit mode, a radio whose config reads disabled is switched off. The command goes
    // through its first up VAP, or through ra0/rai0 when none is up. A radio whose config cannot
    // be read is left as it is.
    if (wlanIsFitMode() == 0) {
        for (int r = 0; r < radios; ++r) {
            RadioCfg c;
            if (swGetRadioCfg(&c, r) != 0 || c.radioEnable != 0) continue;
            char n[WLAN_NAME_LEN];
            if (wlanGetWifiName(n, sizeof n, r) == 0) rc |= cmdMsg("iwpriv %s set RadioOn=0", n);
        }
    }
    wlanRadioUnlock();
    return rc;
}

int wlanInit(void) {
    // Loaded once, so a concurrent wlanSetStartupHooks cannot mix two hook tables within one run.
    const WlanStartupHooks *h = gHooks.load();
    int rc = wlanInitDat();
    h->startVelp();
    // Clearing the VAP table makes wlanRadioIsEnabled report -1 for every radio. The default VAP
    // start then runs wlanInitRadio again for each radio.
    wlanVapTableClear();
    // When uncalibrated: issues two switch phy register writes, requests the no-calibration LED,
    // blocks in wlanFactoryNetUp, then returns -1. Bridge MAC, radio start and the initialised
    // mark are all skipped.
    if (wlanIsDUTCalc() == 0) {
        std::printf("[%s:%d]DUT hadn't calibrated.\r\n", __func__, __LINE__);
        execFormatCmd("switch phyreg w 0 0 1140");
        execFormatCmd("switch phyreg w 1 0 1140");
        if (h->noCalLed() != 0) std::printf("dut no cal led start failed\r");
        wlanFactoryNetUp();
        return -1;
    }
    rc |= wlanInitBridgeMac();
    // The LAN re-apply runs after the bridge MAC is set and before the radios start. Its return
    // value is ignored.
    h->applyLan();
    rc |= wlanStartAllRadio();
    // Set even when rc carries failures from the earlier steps.
    gInitialised.store(1);
    return rc;
}

}  // extern "C"
