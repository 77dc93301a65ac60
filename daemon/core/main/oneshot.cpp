// The maintenance options of hubcfgd: each does one task and exits.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gpio.h"
#include "killlist.h"
#include "nvram.h"
#include "productinfo.h"
#include "seal.h"
#include "startup.h"
#include "monitor.h"
#include "startup_parts.h"
#include "sysmgmt.h"
#include "usrconf.h"

namespace {

// Accepted range of the image's leading big-endian length word; a length outside it is refused
// before anything is mapped.
constexpr uint32_t kImageMin = 6164;
constexpr uint32_t kImageMax = 8394772;
// Start of the firmware content inside a verified image; hub_writeFirmware gets the bytes from
// here up to the stated length.
constexpr size_t kFirmwareOffset = 4116;
// Room for the backup blob; swGetConfigData is told this size and returns how many bytes it
// filled.
constexpr size_t kBackupRoom = 128 * 1024;
constexpr off_t kOxConfigMax = 65528;

// Owns one descriptor and closes it on scope exit, so each early return in the options releases
// the file; a negative value means there is nothing to close.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Owns one mapping; addr starts as MAP_FAILED, so a Mapping whose mmap failed or never ran is not
// unmapped, and len must be the length given to mmap.
struct Mapping {
    void* addr = MAP_FAILED;
    size_t len = 0;
    ~Mapping() {
        if (addr != MAP_FAILED) munmap(addr, len);
    }
};

}  // namespace

int hubUpgradeFromFile(const char* path) {
    printf("\r\n");
    printf("Begin Debug Mode Firmware Upgrade\r\n");
    nm_init();
    readOxConfig();
    sysInfo_init();
    Fd f(open(path, O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        printf("Open upgrade firmware %s failed\r\n", path);
        return 0;
    }
    unsigned char lenBytes[4];
    if (read(f.fd, lenBytes, 4) != 4) {
        printf("Read upgrade firmware %s failed\r\n", path);
        return 0;
    }
    // The first four bytes hold the image length, most significant first: bytes 00 01 00 00 give
    // 65536.
    uint32_t len = (uint32_t{lenBytes[0]} << 24) | (uint32_t{lenBytes[1]} << 16) | (uint32_t{lenBytes[2]} << 8) |
                   uint32_t{lenBytes[3]};
    struct stat st{};
    // The file must be at least len bytes long, because touching mapped pages past the end of the
    // file raises SIGBUS.
    if (len < kImageMin || len > kImageMax || fstat(f.fd, &st) != 0 || st.st_size < static_cast<off_t>(len)) {
        printf("Image size is out of range, should be %d~%d bytes\r\n", kImageMin, kImageMax);
        return 0;
    }
    // A private copy-on-write mapping: the key goes into the digest field
    // without touching the file.
    Mapping m;
    m.len = len;
    m.addr = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, f.fd, 0);
    if (m.addr == MAP_FAILED) {
        printf("Mmap for upgrade firmware failed\r\n");
        return 0;
    }
    auto* image = static_cast<unsigned char*>(m.addr);
    printf("Upgrade firmware size is %d bytes\n", static_cast<int>(len));
    unsigned char digest[SEAL_DIGEST_LEN];
    // The stored digest is taken out before the key overwrites its place at offset 4, and the
    // check then hashes everything from offset 4 to len with the key in place.
    memcpy(digest, image + 4, sizeof digest);
    memcpy(image + 4, md5_getImageKey(), SEAL_KEY_LEN);
    if (!md5_verify_digest(digest, image + 4, len - 4)) {
        printf("Upgrade firmware md5 checksum is not correct!\r\n");
        return 0;
    }
    printf("Upgrade firmware md5 checksum is correct!\r\n");
    // Only the content behind the head is written; every path returns 0, so the outcome shows only
    // in the printed lines.
    if (hub_writeFirmware(image + kFirmwareOffset, len - kFirmwareOffset) == 0)
        printf("\r\nFirmware upgrade successfully! Please reboot manually.\r\n");
    else
        printf("Firmware upgrade failed\r\n");
    fflush(stdout);
    return 0;
}

int hubBackupConfig(const char* path) {
    printf("\r\nBegin Debug Mode Backup User Config...\r\n");
    nm_init();
    // Created readable by the owner only and truncated, so an older file at the path is replaced.
    Fd f(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (f.fd < 0) {
        printf("Open user config %s failed\r\n", path);
        return 0;
    }
    // The nothrow form yields null instead of throwing, which the check below reports.
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kBackupRoom]);
    if (!buf) {
        printf("malloc failed!\r\n");
        return 0;
    }
    // The backup file of the web page: length word and stored blob, so that
    // the restore operation takes it.
    int n = swGetConfigData(buf.get(), static_cast<int>(kBackupRoom));
    if (n < 0) {
        printf("swGetConfigData error\r\n");
        return 0;
    }
    // A negative count is an error; a short write also fails, because the returned count must
    // equal n.
    if (write(f.fd, buf.get(), static_cast<size_t>(n)) != n) {
        printf("Write file %s failed.\r\n", path);
        return 0;
    }
    printf("backup usrcfg file %s ok.\r\n", path);
    return 0;
}

int hubShowProductInfo() {
    nm_init();
    readOxConfig();
    sysInfo_init();
    printf("Product-info:  %s\r\n", sysInfo_getProductString());
    return 0;
}

int hubCheckOxConfig(const char* path) {
    nm_init();
    Fd f(open(path, O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        printf("Open %s failed\r\n", path);
        return -1;
    }
    struct stat st{};
    if (fstat(f.fd, &st) != 0) {
        printf("Open %s failed\r\n", path);
        return -1;
    }
    printf("file_len: %d\r\n", static_cast<int>(st.st_size));
    if (st.st_size > kOxConfigMax) {
        printf("file size too big\r\n");
        return -1;
    }
    Mapping m;
    // mmap refuses a zero length, so an empty file is mapped as one byte; Fd and Mapping release
    // the file and the mapping on every return.
    m.len = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 1;
    m.addr = mmap(nullptr, m.len, PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (m.addr == MAP_FAILED) {
        printf("Mmap for %s failed\r\n", path);
        return -1;
    }
    return 0;
}

int hubShowPartitions() {
    nm_showPtnTable();
    return 0;
}

int hubShowGpio() {
    // The pin numbers come from the product information file.
    nm_init();
    readOxConfig();
    gpio_showAssignment();
    return 0;
}

int hubStopWatchdog(int value) {
    // The value goes to the monitor as the requester's code, and monitor_requestReboot stops the
    // feed itself when the monitor cannot be reached; its result is ignored and 0 returned.
    monitor_requestReboot(value);
    return 0;
}

int hubChangeConfigFlag(long bit, long value) {
    nm_init();
    readOxConfig();
    // Any nonzero value sets the bit to 1, and the bit number is narrowed to int.
    if (usrconf_setFlagBit(static_cast<int>(bit), value != 0 ? 1 : 0) != 0) {
        printf("update failed\r\n");
        return -1;
    }
    printf("update successful, DUT will reboot after 2 seconds...\r\n");
    // Only a successful update requests the reboot, with 2 as the requester's code.
    monitor_requestReboot(2);
    return 0;
}

void hubKillList() {
    // Each name gets a freshly written process list, since kills for earlier names change what ps
    // shows.
    static const char* const kNames[] = {"hubcfg", "upnp", "klogd", "syslogd", "dhcpc", "hostapd", "wpa_supplicant"};
    pid_t self = getpid();
    for (const char* name : kNames) {
        int rc = system("ps > /tmp/pslist");
        (void)rc;
        // An unreadable list ends the option at once, and the list file stays in /tmp.
        FILE* f = fopen("/tmp/pslist", "r");
        if (!f) {
            printf("open /tmp/pslist failed!\n");
            return;
        }
        for (pid_t pid : killListPids(f, name, self)) {
            printf("kill %d process...\n", static_cast<int>(pid));
            // SIGKILL cannot be caught or ignored; the result of kill is not checked.
            kill(pid, SIGKILL);
        }
        fclose(f);
    }
    // The list file is removed only after the last name.
    int rc = system("rm /tmp/pslist");
    (void)rc;
}
