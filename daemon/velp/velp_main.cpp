// The daemon's VELP service: the UDP socket on port 1040, the receive thread
// and the backend over the daemon's own services.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdmsg.h"
#include "factoryinfo.h"
#include "lan.h"
#include "monitor.h"
#include "mssid.h"
#include "nvram.h"
#include "productinfo.h"
#include "radio.h"
#include "sysmgmt.h"
#include "syslog.h"
#include "usrconf.h"
#include "velp.h"
#include "wlan.h"

// Declared weak, so its address is null when no definition is linked in; startupDone tests the
// address before reading the flag.
extern volatile int g_startupComplete __attribute__((weak));

namespace {

// Buffer size that velpHandle expects for both rx and tx; recvfrom reads at most VELP_BUF_LEN into
// it, so the last 8 bytes remain spare.
constexpr size_t kBufCap = VELP_BUF_LEN + 8;
// Number of 0xFF bytes that eraseCal writes over the "art" partition.
constexpr int kCalLen = 65536;
constexpr uint32_t kLogSockOk = 0x70500003;
constexpr uint32_t kLogSockFailed = 0x20501008;
constexpr uint32_t kLogThreadFailed = 0x20501009;

// State shared between velpStart and the receive thread; gStarted becomes true only once the
// thread is running, so a start that fails can be retried.
int gSock = -1;
unsigned char *gRx = nullptr;
unsigned char *gTx = nullptr;
bool gStarted = false;

// The radio of a band: the 2.4 GHz radio for band 0, the 5 GHz one for 1.
int radioOfBand(int band) {
    // Returns the first radio whose prod_isRadio5G value equals the band number, or -1 when none
    // matches.
    for (int r = 0; r < prod_getRadioNum(); ++r)
        if (prod_isRadio5G(r) == band) return r;
    return -1;
}

int getRadio(int band, int32_t *chwidth, int32_t *channel) {
    // The radio lock is held only around reading the record. The output arguments are written only
    // on success, so on failure the caller keeps its own values.
    if (wlanRadioLock() != 0) return -2;
    RadioCfg c;
    const int r = radioOfBand(band);
    const int rc = (r >= 0 && swGetRadioCfg(&c, r) == 0) ? 0 : -1;
    wlanRadioUnlock();
    if (rc == 0) {
        *chwidth = c.chwidth;
        *channel = c.channel;
    }
    return rc;
}

int setRadio(int band, int what, int32_t value) {
    if (wlanRadioLock() != 0) return -2;
    RadioCfg c;
    const int r = radioOfBand(band);
    int rc = -1;
    // Read-modify-write under the lock keeps the field that is not being set; -3 separates a
    // failed write from a missing record (-1).
    if (r >= 0 && swGetRadioCfg(&c, r) == 0) {
        if (what == 0)
            c.chwidth = value;
        else
            c.channel = value;
        rc = swSetRadioCfg(&c, r) == 0 ? 0 : -3;
    }
    wlanRadioUnlock();
    return rc;
}

uint32_t productId() { return static_cast<uint32_t>(prod_getProductId()); }

int reboot() { return monitor_requestReboot(2); }

// The trailing " &" in the command line runs it in the background.
int runBackground(const char *cmd) { return execFormatCmd("%s &", cmd) == 0 ? 0 : -1; }

int eraseCal() {
    // Builds a 64 KiB buffer of 0xFF and writes it to the "art" partition; any negative write
    // result becomes -1.
    unsigned char *ff = static_cast<unsigned char *>(std::malloc(kCalLen));
    if (ff == nullptr) return -1;
    std::memset(ff, 0xFF, kCalLen);
    const int rc = nm_api_writePtnToNvram("art", ff, kCalLen);
    std::free(ff);
    return rc < 0 ? -1 : 0;
}

int startupDone() { return (&g_startupComplete != nullptr && g_startupComplete != 0) ? 1 : 0; }

void macDefaults() {
    ucLan_loadDefault();
    ucMssid_loadDefault();
}

long uptime() {
    struct sysinfo si;
    // Returns 0 when sysinfo fails, and the service then treats the time as 0.
    return sysinfo(&si) == 0 ? si.uptime : 0;
}

void logMsg(uint32_t id, int arg, const char *text) {
    // A non-null text takes precedence over the integer argument.
    if (text != nullptr)
        syslogAdd(id, text);
    else
        syslogAdd(id, arg);
}

// Positional initialisation, so the entries must follow the field order of VelpBackend.
const VelpBackend kBackend = {
    nm_api_readFactoryInfoFromNvram,
    nm_api_writeFactoryInfoToNvram,
    productId,
    sysInfo_getFwVersion,
    sysInfo_getProductString,
    nm_api_getFwIdStr,
    getRadio,
    setRadio,
    swResetUsrconfSettings,
    _usrconf_save,
    reboot,
    runBackground,
    eraseCal,
    startupDone,
    macDefaults,
    uptime,
    logMsg,
};

void *receiveLoop(void *) {
    velpServiceThreadStart();
    // The 2-second select timeout makes velpServiceTick run even when no traffic arrives, which
    // lets the idle client lock be released. A timeout or EINTR simply loops again.
    for (;;) {
        velpServiceTick();
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(gSock, &rd);
        struct timeval tv = {2, 0};
        const int n = select(gSock + 1, &rd, nullptr, nullptr, &tv);
        if (n == 0 || (n < 0 && errno == EINTR)) continue;
        // Any other select error closes the socket and ends the thread. gStarted stays true, so
        // velpStart will not start the service again.
        if (n < 0) {
            std::printf("VELP: Select error, VELP quit. \r\n");
            std::printf("velp exit.\n");
            shutdown(gSock, SHUT_RDWR);
            close(gSock);
            gSock = -1;
            return nullptr;
        }
        std::memset(gRx, 0, kBufCap);
        std::memset(gTx, 0, kBufCap);
        struct sockaddr_in from {};
        socklen_t fromLen = sizeof from;
        const ssize_t got = recvfrom(gSock, gRx, VELP_BUF_LEN, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        // Datagrams with no full IPv4 source address are dropped without a reply.
        if (got < 0 || fromLen < sizeof from || from.sin_family != AF_INET) continue;
        const size_t out = velpHandle(gRx, static_cast<size_t>(got), from.sin_addr.s_addr, gTx);
        if (out > 0) {
            // The reply goes back to the sender's address and port; success or failure is logged.
            if (sendto(gSock, gTx, out, 0, reinterpret_cast<sockaddr *>(&from), sizeof from) < 0)
                syslogAdd(0x2050000A);
            else
                syslogAdd(0x70501006);
        }
        std::fflush(stdout);
    }
}

}  // namespace

extern "C" void velpStart(void) {
    if (gStarted) return;
    // The service state is set up and marked active before the socket exists, so the flag stays
    // set even if a later step fails.
    velpServiceInit(&kBackend, nullptr, nullptr);
    velpServiceActivate();
    gSock = socket(AF_INET, SOCK_DGRAM, 0);
    if (gSock < 0) {
        std::printf("VELP: Create socket error. \r\n");
        std::printf("velp initialize failed, create socket error.\r\n");
        syslogAdd(kLogSockFailed);
        return;
    }
    const int on = 1;
    // SO_BROADCAST lets the socket exchange broadcast datagrams.
    setsockopt(gSock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(VELP_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(gSock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::printf("VELP: Socket address bind error. \r\n");
        std::printf("velp initialize failed, create socket error.\r\n");
        syslogAdd(kLogSockFailed);
        close(gSock);
        gSock = -1;
        return;
    }
    syslogAdd(kLogSockOk);
    gRx = static_cast<unsigned char *>(std::calloc(1, kBufCap));
    gTx = static_cast<unsigned char *>(std::calloc(1, kBufCap));
    if (gRx == nullptr || gTx == nullptr) {
        std::printf("velp initialize failed, not enough memory or semphore failed.\r\n");
        close(gSock);
        gSock = -1;
        return;
    }
    pthread_t t;
    if (pthread_create(&t, nullptr, receiveLoop, nullptr) != 0) {
        std::printf("velp start error.\n");
        syslogAdd(kLogThreadFailed);
        close(gSock);
        gSock = -1;
        return;
    }
    // Detached, since no one joins the thread; gStarted is set only on this path.
    pthread_detach(t);
    gStarted = true;
}
