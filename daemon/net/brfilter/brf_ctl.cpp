// The seam between the bridge filter modules and the kernel: control lines,
// kernel module loading, the mode; and the entry list the two filters share.
#include <sys/utsname.h>

#include <atomic>
#include <cstdarg>

#include "brf_internal.h"
#include "cmdmsg.h"
#include "gpio.h"
#include "poolmgr.h"
#include "syslog.h"
#include "usrconf.h"

namespace {

// The default writer looks up the target for path with brfCtlRedirect and runs echo through the
// shell. Nothing is written when no target is found.
void shellWriter(const char *path, const char *line) {
    char to[128];
    if (brfCtlRedirect(path, to, sizeof to) == nullptr) return;
    execFormatCmd("echo %s %s", line, to);
}

// The default loader runs insmod on name.ko under the running kernel's release directory.
void insmodLoader(const char *name) {
    struct utsname u{};
    if (uname(&u) != 0) {
        if (std::strcmp(name, "brarpguard") == 0)
            std::printf("install ARP FILTER Kernel Module uname error.\r");
        else if (std::strcmp(name, "brstormguard") == 0)
            std::printf("install Strom Control Kernel Module uname error.\r");
        else
            std::printf("installDhcpFilterKernelModule uname error.\r");
        return;
    }
    char cmd[64];
    const int n = std::snprintf(cmd, sizeof cmd, "insmod /lib/modules/%s/%s.ko", u.release, name);
    // snprintf returns the length it needed, so n at or above the buffer size means the command
    // was cut.
    if (n < 0 || n >= static_cast<int>(sizeof cmd)) {  // a cut path names another file
        std::printf("[%s:%d]kernel release too long, %s not loaded\n", __func__, __LINE__, name);
        return;
    }
    execFormatCmd("%s", cmd);
}

// Fit mode when the GPIO mode reads nonzero.
int gpioFit() { return gpio_getMode() != 0 ? 1 : 0; }

// Hooks set by the three setters below, with null meaning the default function. Atomic, so a hook
// can be set from any thread without the modules' locks.
std::atomic<BRF_CTL_WRITER> gWriter{nullptr};
std::atomic<BRF_KMOD_LOADER> gLoader{nullptr};
std::atomic<int (*)(void)> gFit{nullptr};

}  // namespace

extern "C" {

void brfSetCtlWriter(BRF_CTL_WRITER w) { gWriter.store(w); }
void brfSetKmodLoader(BRF_KMOD_LOADER l) { gLoader.store(l); }
void brfSetFitMode(int (*isFit)(void)) { gFit.store(isFit); }

}  // extern "C"

namespace brf {

// Upper-case hex. The 17 characters plus the terminator fill s exactly.
MacText macText(const uint8_t mac[6]) {
    MacText t{};
    std::snprintf(t.s, sizeof t.s, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return t;
}

void ctlLine(const char *path, const char *fmt, ...) {
    char line[64];
    va_list ap;
    va_start(ap, fmt);
    // The line is formatted into 64 bytes. A line that does not fit is dropped, never passed on.
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof line)) return;  // never happens for our formats; never cut
    const BRF_CTL_WRITER w = gWriter.load();
    (w != nullptr ? w : shellWriter)(path, line);
}

// The all-ones MAC and word with a code. Here setSwitch sends 0 or 1 and empty sends 2.
void switchLine(const char *path, int code) { ctlLine(path, "ff:ff:ff:ff:ff:ff 4294967295 %d", code); }

void loadKmod(const char *name) {
    const BRF_KMOD_LOADER l = gLoader.load();
    (l != nullptr ? l : insmodLoader)(name);
}

// The hook must return nonzero for fit mode.
bool fitMode() {
    int (*f)(void) = gFit.load();
    return (f != nullptr ? f : gpioFit)() != 0;
}

// Logs one code when _usrconf_save returns 1 and the other code on any other result.
void saveAndLog() {
    if (_usrconf_save() == 1)
        syslogAdd(0x50701004);
    else
        syslogAdd(0x20701007);
}

bool sizeOk(const UCM_MSG_INFO *info, int size, const char *fn, int line, bool globalOp) {
    // info, pInData and an inSize equal to size must all hold. globalOp picks only the console
    // text.
    if (info != nullptr && info->pInData != nullptr && info->inSize == size) return true;
    if (globalOp)
        std::printf("[OPACL][%s:%d]Inconsist inMsgLen!\n", fn, line);
    else
        std::printf("[OPACL][%s:%d]incorrect inSize!\n", fn, line);
    return false;
}

int reply(UCM_MSG_INFO *info, int32_t v) {
    if (info == nullptr) return -1;
    // The buffer comes from ucl_memMalloc and pfnFree is set to ucl_memFree for whoever takes the
    // output. If the allocation fails, info is left untouched.
    void *p = ucl_memMalloc(sizeof v);
    if (p == nullptr) return -1;
    std::memcpy(p, &v, sizeof v);
    info->pOutData = p;
    info->outSize = static_cast<int>(sizeof v);
    info->pfnFree = ucl_memFree;
    return 0;
}

void setSwitch(const List &l, uint32_t on) {
    // Normalised, so 5 and 1 count as the same state and no line is written between them.
    on = on != 0 ? 1 : 0;
    if (*l.enable == on) return;
    *l.enable = on;
    switchLine(l.ctl, static_cast<int>(on));
}

namespace {
// A count beyond the table (a data area not yet loaded) is taken as full.
void clamp(const List &l) {
    if (*l.count > l.max) *l.count = l.max;
}
}  // namespace

int append(const List &l, const uint8_t mac[6], uint32_t ip) {
    clamp(l);
    // A full list returns BRF_ADD_FULL with nothing changed.
    if (*l.count >= l.max) return BRF_ADD_FULL;
    BRF_ENTRY &e = l.entry[*l.count];
    // The slot is zeroed first, so its pad bytes are zero.
    e = BRF_ENTRY{};
    std::memcpy(e.mac, mac, 6);
    e.ip = ip;
    ++*l.count;
    const MacText m = macText(mac);
    const uint32_t key = keyOf(ip);
    if (l.arp)
        std::printf("echo %s %u 1 > %s\n", m.s, key, l.ctl);
    else
        std::printf("add item %s, %u\n", m.s, key);
    // Code 1 adds the pair. The console line differs by filter, but the control line is the same
    // for both.
    ctlLine(l.ctl, "%s %u 1", m.s, key);
    return BRF_ADD_OK;
}

namespace {
uint32_t find(const List &l, const BRF_ENTRY &e) {
    clamp(l);
    uint32_t i = 0;
    while (i < *l.count && !(std::memcmp(l.entry[i].mac, e.mac, 6) == 0 && l.entry[i].ip == e.ip)) ++i;
    return i;
}
}  // namespace

int add(const List &l, const BRF_ENTRY &e, const char *fn, int line) {
    if (find(l, e) < *l.count) {
        std::printf("[%s:%d]mac exist!\n", fn, line);
        return BRF_ADD_EXISTS;
    }
    return append(l, e.mac, e.ip);
}

bool remove(const List &l, const BRF_ENTRY &e) {
    const uint32_t i = find(l, e);
    if (i >= *l.count) return false;
    // Shifts the tail down one place to keep the entries contiguous and in order. With count 4 and
    // i 1, entries 2 and 3 move to 1 and 2, then entry 3 is zeroed.
    std::memmove(&l.entry[i], &l.entry[i + 1], (*l.count - i - 1) * sizeof(BRF_ENTRY));
    --*l.count;
    l.entry[*l.count] = BRF_ENTRY{};
    const MacText m = macText(e.mac);
    const uint32_t key = keyOf(e.ip);
    if (l.arp)
        std::printf("del item mac %s, ip %u, total cnt %d\n", m.s, key, static_cast<int>(*l.count));
    else
        std::printf("del item %s, %u\n", m.s, key);
    // The delete line is "MAC KEY 0 1".
    ctlLine(l.ctl, "%s %u 0 1", m.s, key);
    return true;
}

void empty(const List &l) {
    *l.count = 0;
    // Zeroes all max entries, not just the counted ones, then sends code 2. The enable switch is
    // left as it was.
    std::memset(l.entry, 0, l.max * sizeof(BRF_ENTRY));
    switchLine(l.ctl, 2);
}

}  // namespace brf
