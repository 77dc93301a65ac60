// Start-up of the configuration daemon: every subsystem in its fixed order,
// then the request loop.  A failing step reports its own error and the next
// step runs.
#include "startup.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "consolelog.h"
#include "gpio.h"
#include "nvram.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "cmdmsg.h"
#include "httpd_ipc.h"
#include "lan.h"
#include "module_list.h"
#include "startup_parts.h"
#include "usrconf.h"
#include "ucl_op.h"
#include "ucm.h"
#include "wlan.h"

// Both flags are set at the end of hubStartDaemon, standalone first, so a reader that sees startup
// complete also sees the final mode.
volatile int g_startupComplete = 0;
volatile int g_startedStandalone = 0;

// The wireless start-up starts the factory test service (velpStart) through a
// weak reference, so that its own tests need not link the service; this
// reference makes the daemon carry it.
extern "C" void velpStart(void);
void (*g_velpStartEntry)(void) = velpStart;

namespace {

// Only reports the signal number and process ID through write on stdout. Because the handler
// returns, SIGTERM and SIGPIPE no longer end the process, and a write to a closed pipe or socket
// fails with EPIPE instead.
void onTermOrPipe(int sig) {
    char buf[96];
    int n = snprintf(buf, sizeof buf, "@@@@@@@@@@@@@@@@signo:%d,pid:%d\n", sig, static_cast<int>(getpid()));
    if (n > 0) {
        ssize_t w = write(STDOUT_FILENO, buf, static_cast<size_t>(n));
        (void)w;
    }
}

void installTermHandler() {
    struct sigaction sa{};
    sa.sa_handler = onTermOrPipe;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGPIPE, &sa, nullptr);
}

// Address of the LAN bridge, or empty.
bool lanAddress(char* out, size_t len) {
    // A throwaway datagram socket serves only as a handle for the SIOCGIFADDR query on the bridge;
    // the result is false when the socket, the query or the conversion fails, for example while
    // the bridge has no address yet.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    // snprintf cuts the bridge name to fit ifr_name and keeps it terminated.
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", prod_getBridgeName());
    bool ok = ioctl(fd, SIOCGIFADDR, &ifr) == 0;
    close(fd);
    if (!ok) return false;
    auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    return inet_ntop(AF_INET, &sin->sin_addr, out, static_cast<socklen_t>(len)) != nullptr;
}

// Kernel release used in the module paths under /lib/modules; startServices fills it before it
// starts the thread that reads it, and 65 bytes matches the utsname release field on Linux.
char g_release[65];

void* fitSetupThread(void*) {
    char ip[INET_ADDRSTRLEN];
    // Polls every 2 seconds until the bridge has an address, then loads the modules and starts the
    // manager; as a detached thread it never holds up start-up.
    while (!lanAddress(ip, sizeof ip)) {
        printf("Local IP not ready.\n");
        sleep(2);
    }
    printf("--------------- CAPWAP ------------\n");
    execFormatCmd("insmod /lib/modules/%s/wportal.ko", g_release);
    execFormatCmd("insmod /lib/modules/%s/wtprelay.ko", g_release);
    execFormatCmd("/usr/sbin/MANAGER >/dev/console &");
    execFormatCmd("/usr/sbin/checkwtp.sh &");
    return nullptr;
}

void startServices(bool standalone) {
    utsname u{};
    if (uname(&u) != 0) {
        printf("uname error.\r\n");
        return;
    }
    // When uname fails the function returns before either path, so no service starts.
    snprintf(g_release, sizeof g_release, "%s", u.release);
    int rc = system("sleep 2");
    (void)rc;
    if (standalone) {
        execFormatCmd("/usr/sbin/lanbeacon >/dev/console &");
        // The writes to /proc/net/logindns below come after this module is loaded.
        execFormatCmd("insmod /lib/modules/%s/logindns.ko init_type=1", g_release);
        // The LAN address in use, as the LAN module reports it.
        uint32_t lanIp = 0;
        // Only the address is wanted, so the mask pointer is null; inet_ntop then turns the 32-bit
        // value into dotted text in ip.
        swGetLanIpMaskInUse(&lanIp, nullptr);
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &lanIp, ip, sizeof ip);
        execFormatCmd("echo %s > /proc/net/logindns/ip_address", ip);
        execFormatCmd("echo %d > /proc/net/logindns/is_factory", usrconf_isFactory());
        printf("--------------- HTTPD -------------\n");
        execFormatCmd("/usr/sbin/httpd >/dev/console &");
        execFormatCmd("/usr/sbin/checkHttp.sh &");
        execFormatCmd("/usr/sbin/start_cloud_client.sh &");
        return;
    }
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached, so nobody joins the thread and its resources go when it returns; the attributes
    // may be destroyed right after pthread_create.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&t, &attr, fitSetupThread, nullptr) != 0) printf("!!!!, create setup capwap thread failed.\r\n");
    pthread_attr_destroy(&attr);
}

// The PHY register record of the Ethernet driver's private requests.
struct PhyReg {
    uint32_t phyAddr;
    uint32_t reg;
    uint32_t valueIn;
    uint32_t valueOut;
};
// The driver reads the record as raw memory, so the layout must stay four 32-bit words.
static_assert(sizeof(PhyReg) == 16);

void phyStartup() {
    execFormatCmd("switch reg w 30E0 3f20");
    execFormatCmd("switch phyreg w 0 0 1140");
    execFormatCmd("switch phyreg w 1 0 1140");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("Open socket failed\n");
        return;
    }
    // One access: the private request SIOCDEVPRIVATE + 4 writes value to register 0 of PHY 5, then
    // SIOCDEVPRIVATE + 3 reads it back into valueOut; false when either request fails.
    auto access = [fd](uint32_t value, uint32_t* readBack) {
        PhyReg r{5, 0, value, 0};
        ifreq ifr{};
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth0");
        ifr.ifr_data = reinterpret_cast<char*>(&r);
        if (ioctl(fd, SIOCDEVPRIVATE + 4, &ifr) != 0) return false;
        if (ioctl(fd, SIOCDEVPRIVATE + 3, &ifr) != 0) return false;
        *readBack = r.valueOut;
        return true;
    };
    bool done = false;
    // Up to ten tries, each writing 0x0940 and then 0x0140 and requiring both read-backs to match.
    // A mismatch waits one second and the next try starts again from the first write, so a wrong
    // first read-back in try 1 makes try 2 repeat both writes. A failing request ends the whole
    // step.
    for (int tryNo = 1; tryNo <= 10 && !done; ++tryNo) {
        uint32_t v = 0;
        if (!access(0x0940, &v)) {
            printf("ERROR:rtl8211f_phy_startup ioctl fail \n");
            close(fd);
            return;
        }
        if (v != 0x0940) {
            printf("rtl8211f_phy_startup disable phy 0x%x value 0x%x   retrytimes %d\n", v, 0x140, tryNo);
            sleep(1);
            continue;
        }
        printf("rtl8211f_phy_startup disable phy %d reg %d value 0x%x  retrytimes %d successful \n", 5, 0, 0x0940,
               tryNo);
        if (!access(0x0140, &v)) {
            printf("ERROR:rtl8211f_phy_startup ioctl fail \n");
            close(fd);
            return;
        }
        if (v != 0x0140) {
            printf("rtl8211f_phy_startup set val_out 0x%x value 0x%x   retrytimes %d\n", v, 0x140, tryNo);
            sleep(1);
            continue;
        }
        printf("rtl8211f_phy_startup set phy %d reg %d value 0x%x  retrytimes %d successful \n", 5, 0, 0x0140, tryNo);
        done = true;
    }
    if (!done) printf("ERROR:rtl8211f_phy_startup set phy fail \n");
    close(fd);
}

// The operations this daemon has, one op ID a line, for the tools that list
// them (opcall --list). The registry does not change once it is built.
void publishOpList() {
    // The list is written to a temporary file and renamed into place, so readers see either the
    // old list or the complete new one; after a failed close or rename the temporary file is
    // removed.
    const std::string tmp = std::string(HUB_OP_LIST_FILE) + ".tmp";
    // The "e" mode flag opens the file with close-on-exec.
    FILE* f = fopen(tmp.c_str(), "we");
    if (!f) return;
    // Slot 0 and entry 0 are skipped, as are entries without an operation function; with no
    // registry the published file is empty.
    for (int slot = 1; pOpapiData && slot < UCL_MOD_NUM; ++slot) {
        const UCL_MOD_DATA& m = pOpapiData->pModData[slot];
        for (int idx = 1; m.pFuncData && idx < m.opCount; ++idx)
            if (m.pFuncData[idx].pfnOp) fprintf(f, "0x%08X\n", m.pFuncData[idx].opId);
    }
    const bool ok = fclose(f) == 0;
    if (!ok || rename(tmp.c_str(), HUB_OP_LIST_FILE) != 0) unlink(tmp.c_str());
}

}  // namespace

int hubStartDaemon(bool reset, const char* progName) {
    execFormatCmd("echo 1024 > /proc/sys/vm/min_free_kbytes");
    // The handlers are installed before anything else, so an early SIGPIPE cannot end the daemon.
    installTermHandler();
    // nm_init comes before readOxConfig, as the product information header requires.
    nm_init();
    readOxConfig();
    // The system information (identity files, version line) is set up once,
    // by the configuration store's start (usrconf_init).
    gpio_greeting();
    ucl_initMemPool();
    ucm_init();
    const UCL_MOD_REGISTRAR* registrars = nullptr;
    int registrarCount = 0;
    hub_moduleRegistrars(&registrars, &registrarCount);
    // The registrars must be set before the dispatcher starts; a failed init is only reported,
    // start-up continues, and publishOpList lists whatever registry exists.
    ucl_op_setRegistrars(registrars, registrarCount);
    if (ucl_dispatcher_init() != 0) printf("Ucl_dispatcher_init failed. Please check hubcfg op module setup.\n");
    publishOpList();
    httpd_ipc_start();
    consoleLogInit(progName);
    consoleLogInstallSignals();
    cmdMsgReceiveStart();
    // Loads the configuration, reset to factory values when reset is set; per monitor.h this call
    // also forks the monitor.
    usrconf_init(reset ? 1 : 0);
    // GPIO mode 0 means standalone: only then does the smart DHCP server start, and startServices
    // picks its path from the same value. Services start only when the wireless start-up reports
    // it is initialised.
    bool standalone = gpio_getMode() == 0;
    if (standalone) hub_smartDhcpStart();
    if (wlanIsInitialised() != 0) startServices(standalone);
    phyStartup();
    g_startedStandalone = standalone ? 1 : 0;
    g_startupComplete = 1;
    // The request loop's result becomes the daemon's exit status.
    return ucm_msgTaskCreate();
}
