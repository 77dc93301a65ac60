// Links start-up to the subsystems.  Subsystems that are not part of this
// build yet are reached through weak references and are skipped when absent.
#include "startup_parts.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "module_list.h"

extern "C" {
int execFormatCmd(const char* fmt, ...) __attribute__((weak));
int cmdMsgReceiveStart(void) __attribute__((weak));
int httpd_ipc_start(void) __attribute__((weak));
int usrconf_init(int reset) __attribute__((weak));
int usrconf_isFactory(void) __attribute__((weak));
int usrconf_getConfigBlob(unsigned char* buf, int room) __attribute__((weak));
int usrconf_setFlagBit(int bit, int value) __attribute__((weak));
int smartDhcp_start(void) __attribute__((weak));
int monitor_requestReboot(int value) __attribute__((weak));
int nm_upgradeFirmware(const unsigned char* image, int len) __attribute__((weak));
}

namespace {
const char* g_progName = "hubcfgd";
}

int hub_runFormatted(const char* fmt, ...) {
    char cmd[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    if (execFormatCmd) return execFormatCmd("%s", cmd);
    return system(cmd) == -1 ? -1 : 0;
}

const UCL_MOD_REGISTRAR* hub_moduleRegistrarList() {
    const UCL_MOD_REGISTRAR* list = nullptr;
    int n = 0;
    hub_moduleRegistrars(&list, &n);
    return list;
}

int hub_moduleRegistrarCount() {
    const UCL_MOD_REGISTRAR* list = nullptr;
    int n = 0;
    hub_moduleRegistrars(&list, &n);
    return n;
}

void hub_setProgName(const char* name) { g_progName = name ? name : "hubcfgd"; }
const char* hub_progName() { return g_progName; }

void hub_webIpcStart() {
    if (httpd_ipc_start) httpd_ipc_start();
}
void hub_cmdWorkerStart() {
    if (cmdMsgReceiveStart) cmdMsgReceiveStart();
}
void hub_cfgStoreInit(bool reset) {
    if (usrconf_init) usrconf_init(reset ? 1 : 0);
}
int hub_cfgIsFactory() { return usrconf_isFactory ? usrconf_isFactory() : 1; }
void hub_smartDhcpStart() {
    if (smartDhcp_start) smartDhcp_start();
}
int hub_requestReboot(int value) {
    if (monitor_requestReboot) return monitor_requestReboot(value);
    printf("stop watchdog failed\r\n");
    return -1;
}
int hub_fetchConfigBlob(unsigned char* buf, size_t room) {
    return usrconf_getConfigBlob ? usrconf_getConfigBlob(buf, static_cast<int>(room)) : -1;
}
int hub_setConfigFlagBit(int bit, int value) { return usrconf_setFlagBit ? usrconf_setFlagBit(bit, value) : -1; }
int hub_writeFirmware(const unsigned char* image, size_t len) {
    return nm_upgradeFirmware ? nm_upgradeFirmware(image, static_cast<int>(len)) : -1;
}
