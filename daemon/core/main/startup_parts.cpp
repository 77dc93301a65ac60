// Links start-up and the one-shot options to the subsystems.
#include "startup_parts.h"

#include <cstdarg>
#include <cstdio>

#include "cmdmsg.h"
#include "httpd_ipc.h"
#include "module_list.h"
#include "monitor.h"
#include "usrconf.h"

namespace {
const char* g_progName = "hubcfgd";
}

int hub_runFormatted(const char* fmt, ...) {
    char cmd[CMD_EXEC_LEN];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    return execFormatCmd("%s", cmd);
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

void hub_webIpcStart() { httpd_ipc_start(); }
void hub_cmdWorkerStart() { cmdMsgReceiveStart(); }
void hub_cfgStoreInit(bool reset) { usrconf_init(reset ? 1 : 0); }
int hub_cfgIsFactory() { return usrconf_isFactory(); }
// The smart DHCP server joins with the DHCP server module.
void hub_smartDhcpStart() {}
int hub_requestReboot(int value) { return monitor_requestReboot(value); }
int hub_fetchConfigBlob(unsigned char* buf, size_t room) {
    return usrconf_getConfigBlob(buf, static_cast<int>(room));
}
int hub_setConfigFlagBit(int bit, int value) { return usrconf_setFlagBit(bit, value); }
// Writing firmware images joins with the firmware upgrade work.
int hub_writeFirmware(const unsigned char*, size_t) { return -1; }
