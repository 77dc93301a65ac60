// Registration functions of the modules that make up hubcfgd, in slot order.
// Each module adds its registration function here when it joins the daemon.
#include "module_list.h"
#include "lan.h"
#include "macfilter.h"
#include "dhcps.h"
#include "mssid.h"
#include "apmgmt.h"
#include "bandsteer.h"
#include "rateset.h"
#include "devinfo.h"
#include "pwdog.h"
#include "radio.h"
#include "region.h"
#include "sntp.h"
#include "sta.h"
#include "syslog.h"
#include "sysmgmt.h"
#include "smallmods.h"
#include "password.h"
#include "webctrl.h"
#include "brfilter.h"
#include "cloud.h"
#include "wds.h"

namespace {

constexpr UCL_MOD_REGISTRAR kRegistrars[] = {
    syslogModRegister,  // 1 system log
    sysmgmtModRegister, // 2 system management
    lanModRegister,     // 3 LAN interface
    dhcpsModRegister,   // 4 DHCP server
    passwordModRegister, // 5 accounts and passwords
    radioModRegister,   // 6 radio
    regionModRegister,  // 7 region and channels
    mssidModRegister,   // 8 SSIDs
    macfilterModRegister,    // 9 MAC filter
    macfilterfitModRegister, // 10 fit-mode MAC filter
    wdsModRegister,     // 11 WDS client bridge
    webctrlModRegister, // 12 web access control
    sntpModRegister,    // 13 date, time and SNTP
    pwdogModRegister,   // 14 ping watchdog
    staModRegister,     // 15 station table
    devinfoModRegister, // 16 device information
    searchModRegister,  // 17 site survey
    cfgversionModRegister, // 18 configuration version
    apcommentModRegister,  // 19 device comment
    apMgmtModRegister,     // 20 fit AP management
    ratelimitModRegister,  // 21 rate limit
    ledModRegister,        // 22 system LED
    rateSetModRegister,    // 23 rate sets
    bandSteeringModRegister, // 24 band steering
    cfgmd5ModRegister,     // 25 configuration digest
    dhcpfilterModRegister, // 26 DHCP filter
    arpfilterModRegister,  // 27 ARP filter
    stormctlModRegister,   // 28 storm control
    cloudModRegister,      // 29 cloud information
    cloudMgtModRegister,   // 30 cloud management
    apNeighborModRegister, // 31 neighbour APs
};

}  // namespace

void hub_moduleRegistrars(const UCL_MOD_REGISTRAR** list, int* count) {
    *list = kRegistrars;
    *count = static_cast<int>(sizeof kRegistrars / sizeof kRegistrars[0]);
}
