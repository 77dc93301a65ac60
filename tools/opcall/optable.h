// The operations of hubcfgd that opcall knows by name: op ID, function name
// and kind.  Reads run in a shared transaction, changes in an exclusive one.
//
// To add an operation, add its row in slot order; the checks at the end of
// this file refuse rows out of order, gaps in a slot's indices and rows
// whose slot has no module name.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace opcall {

// The kind of a row picks the transaction it runs in; kOps marks each row with the short aliases R
// and W defined below.
enum class OpKind : uint8_t { Read, Change };

// One row of kOps; the compile-time checks at the end of the file require rows sorted by id,
// indices in each slot counted from 1 with no gap, and every non-empty name used once.
struct OpEntry {
    // The slot is id >> 16 and the index id & 0xFFFF, so 0x00020004 is slot 2, index 4; the checks
    // allow slots 1 to 31 and indices from 1 up.
    uint32_t id;            // slot << 16 | index
    // Empty names are skipped by the uniqueness check, so several rows may lack one, as the two
    // rows of slot 31 do.
    std::string_view name;  // function name; empty when the operation has none
    OpKind kind;
};

// Maps a slot number to the readable module name that moduleName returns.
struct ModuleEntry {
    uint32_t slot;
    std::string_view name;
};

// Every slot used by a row of kOps must appear here, or everySlotNamed fails and the build stops;
// the order here is not checked, and moduleName takes the first row with a matching slot.
inline constexpr ModuleEntry kModules[] = {
    {1, "system log"},           {2, "system management"},     {3, "LAN interface"},
    {4, "DHCP server"},          {5, "accounts and passwords"}, {6, "radio"},
    {7, "region and channels"},  {8, "multi-SSID"},            {9, "MAC filter"},
    {10, "fit-mode MAC filter"}, {11, "WDS client bridge"},     {12, "web access control"},
    {13, "date, time and SNTP"}, {14, "ping watchdog"},         {15, "station table"},
    {16, "device information"},  {17, "site survey"},           {18, "configuration version"},
    {19, "AP comment"},          {20, "fit AP management"},     {21, "rate limit"},
    {22, "LED"},                 {23, "rate sets"},             {24, "band steering"},
    {25, "configuration digest"}, {26, "DHCP filter"},          {27, "ARP filter"},
    {28, "storm control"},       {29, "cloud information"},     {30, "cloud management"},
    {31, "neighbour APs"},
};

namespace kind {
// Short aliases keep each row of kOps on one line; the using declarations below make R and W
// visible in namespace opcall to every file that includes this header.
inline constexpr OpKind R = OpKind::Read;
inline constexpr OpKind W = OpKind::Change;
}  // namespace kind

using kind::R;
using kind::W;

// Row order is checked when the file compiles: after 0x0002000F the next row must be 0x00020010 or
// index 1 of a later slot, such as 0x00030001. A later slot need not be the next number, so a slot
// may be left out, but a repeated index, a skipped index or a slot going back stops the build.
inline constexpr OpEntry kOps[] = {
    // 1 system log
    {0x00010001, "ucl_opfun_GetSyslogCfg", R},
    {0x00010002, "ucl_opfun_SetSyslogCfg", W},
    {0x00010003, "ucl_opfun_GetSyslogData", R},
    {0x00010004, "ucl_opfun_ReadSyslog", R},
    // 2 system management
    {0x00020001, "ucl_opfun_configReset", W},
    {0x00020002, "ucl_opfun_configReboot", W},
    {0x00020003, "ucl_opfun_configBackup", R},
    {0x00020004, "ucl_opfun_getSoftVersion", R},
    {0x00020005, "ucl_opfun_upgradeFW", W},
    {0x00020006, "ucl_opfun_getProcess", R},
    {0x00020007, "ucl_opfun_checkFirm", R},
    {0x00020008, "ucl_opfun_releaseState", W},
    {0x00020009, "ucl_opfun_getHardVersion", R},
    {0x0002000A, "ucl_opfun_takeState", W},
    {0x0002000B, "ucl_opfun_restoreConfig", W},
    {0x0002000C, "ucl_opfun_getMemFree", R},
    {0x0002000D, "ucl_opfun_configSave", W},
    {0x0002000E, "ucl_opfun_configState", R},
    {0x0002000F, "ucl_opfun_getDutInfo", R},
    {0x00020010, "ucl_opfun_getGlobalConfig", R},
    {0x00020011, "ucl_opfun_getDeviceID", R},
    {0x00020012, "ucl_opfun_getHardwareID", R},
    {0x00020013, "ucl_opfun_getFirmwareInfo", R},
    // 3 LAN interface
    {0x00030001, "ucl_opfun_GetLan", R},
    {0x00030002, "ucl_opfun_SetLan", W},
    {0x00030003, "ucl_opfun_GetLanIpMask", R},
    {0x00030004, "ucl_opfun_GetLanMac", R},
    {0x00030005, "ucl_opfun_GetLanBasic", R},
    {0x00030006, "ucl_opfun_SetLanBasic", W},
    {0x00030007, "ucl_opfun_SetTrunk", W},
    {0x00030008, "ucl_opfun_dhcpRenew", W},
    {0x00030009, "ucl_opfun_SetDomainNodeCfg", W},
    {0x0003000A, "ucl_opfun_GetDomainNodeCfg", R},
    {0x0003000B, "ucl_opfun_fitApSpec_dhcpcReset", W},
    {0x0003000C, "ucl_opfun_getIpByDNS", R},
    // 4 DHCP server
    {0x00040001, "opDhcps_getDhcps", R},
    {0x00040002, "opDhcps_setDhcps", W},
    {0x00040003, "opDhcps_getDarInfo", R},
    {0x00040004, "opDhcps_getDarEntryByIdx", R},
    {0x00040005, "opDhcps_getDarEntry", R},
    {0x00040006, "opDhcps_addDarEntry", W},
    {0x00040007, "opDhcps_modifyDarEntry", W},
    {0x00040008, "opDhcps_delDarEntry", W},
    {0x00040009, "opDhcps_getLeaseList", R},
    // 5 accounts and passwords
    {0x00050001, "ucl_opfun_GetPassword", R},
    {0x00050002, "ucl_opfun_SetPassword", W},
    {0x00050003, "ucl_opfun_ChkOldPassword", R},
    {0x00050004, "ucl_opfun_GetAccountEntryByUsername", R},
    {0x00050005, "ucl_opfun_GetAccountEntryByUcmkey", R},
    {0x00050006, "ucl_opfun_SetAccountEntryByUcmkey", W},
    {0x00050007, "ucl_opfun_isPasswordDefault", R},
    {0x00050008, "ucl_opfun_ChkUserAccount", R},
    // 6 radio
    {0x00060001, "ucl_opfun_GetRadioCfg", R},
    {0x00060002, "ucl_opfun_SetRadioCfg", W},
    {0x00060003, "ucl_opfun_GetRadioExtCfg", R},
    {0x00060004, "ucl_opfun_setRadioSwitch", W},
    {0x00060005, "ucl_opfun_getRadioSwitch", R},
    {0x00060006, "ucl_opfun_getCurrentChannel", R},
    {0x00060007, "ucl_opfun_FlushRadioCfg", W},
    // 7 region and channels
    {0x00070001, "ucl_opfun_GetRegionCode", R},
    {0x00070002, "ucl_opfun_GetMode", W},  // replaces the band's temporary region record
    {0x00070003, "ucl_opfun_GetChWidth", R},
    {0x00070004, "ucl_opfun_GetChannel", R},
    {0x00070005, "ucl_opfun_Fit_GetChanIndex", R},
    // 8 multi-SSID
    {0x00080001, "ucl_opfun_GetMssidGlobal", R},
    {0x00080002, "ucl_opfun_SetMssidGlobal", W},
    {0x00080003, "ucl_opfun_GetMssidTable", R},
    {0x00080004, "ucl_opfun_GetMssidItemByIndex", R},
    {0x00080005, "ucl_opfun_GetMssidItemByKey", R},
    {0x00080006, "ucl_opfun_GetMssidItemByName", R},
    {0x00080007, "ucl_opfun_GetMssidItemByApIdx", R},
    {0x00080008, "ucl_opfun_AddMssidItem", W},
    {0x00080009, "ucl_opfun_EditMssidItemByKey", W},
    {0x0008000A, "ucl_opfun_EditMssidItemByApIdx", W},
    {0x0008000B, "ucl_opfun_DelMssidItemByKey", W},
    {0x0008000C, "ucl_opfun_DelMssidItemByName", W},
    {0x0008000D, "ucl_opfun_DelMssidItemByApIdx", W},
    {0x0008000E, "ucl_opfun_DelAllMssidItem", W},
    {0x0008000F, "ucl_opfun_EditMainSsidVid", W},
    {0x00080010, "ucl_opfun_GetMssidDisplayInfo", R},
    {0x00080011, "ucl_opfun_EditGuideMssidItemByKey", W},
    {0x00080012, "ucl_opfun_getMSsidItemBySsidId", R},
    {0x00080013, "ucl_opfun_flushCfg", W},
    // 9 MAC filter
    {0x00090001, "ucl_opfun_GetMacFilterGlobal", R},
    {0x00090002, "ucl_opfun_SetMacFilterGlobal", W},
    {0x00090003, "ucl_opfun_GetMacFilterTable", R},
    {0x00090004, "ucl_opfun_GetMacFilterItemByIndex", R},
    {0x00090005, "ucl_opfun_GetMacFilterItemByKey", R},
    {0x00090006, "ucl_opfun_AddMacFilterItem", W},
    {0x00090007, "ucl_opfun_EditMacFilterItem", W},
    {0x00090008, "ucl_opfun_DelMacFilterItem", W},
    {0x00090009, "ucl_opfun_RefreshMacFilterItem", W},
    // 10 fit-mode MAC filter
    {0x000A0001, "ucl_opfun_fit_AddOnlyMacFilterItem", W},
    {0x000A0002, "ucl_opfun_fit_DelOnlyMacFilterItem", W},
    {0x000A0003, "ucl_opfun_fit_ClearAndAddMacfilterItem", W},
    {0x000A0004, "ucl_opfun_fit_DenyAllMacfilter", W},
    {0x000A0005, "ucl_opfun_fit_CleanMacfilterBySsid", W},
    {0x000A0006, "ucl_opfun_fit_AddMacfilterByApIdx", W},
    // 11 WDS client bridge
    {0x000B0001, "ucl_opfun_GetWdsCfg", R},
    {0x000B0002, "ucl_opfun_SetWdsCfg", W},
    {0x000B0003, "ucl_opfun_GetFirstVapMac", R},
    // 12 web access control
    {0x000C0001, "ucl_opfun_GetHttpCtrlData", R},
    {0x000C0002, "ucl_opfun_SetHttpCtrlData", W},
    // 13 date, time and SNTP
    {0x000D0001, "ucl_opfun_getSntpCfg", R},
    {0x000D0002, "ucl_opfun_setSntpCfg", W},
    {0x000D0003, "ucl_opfun_getSntpTime", R},
    {0x000D0004, "ucl_opfun_setSntpTime", W},
    {0x000D0005, "ucl_opfun_chkSntpStatus", R},
    {0x000D0006, "ucl_opfun_syncSntp", W},
    {0x000D0007, "ucl_opfun_getSntpSyncStatus", R},
    // 14 ping watchdog
    {0x000E0001, "ucl_opfun_GetPwdog", R},
    {0x000E0002, "ucl_opfun_SetPwdog", W},
    // 15 station table
    {0x000F0001, "ucl_opfun_GetStaTable", R},
    {0x000F0002, "ucl_opfun_KickSta", W},
    // 16 device information
    {0x00100001, "ucl_opfun_GetRadioNum", R},
    {0x00100002, "ucl_opfun_GetRadioNumByFreq", R},
    {0x00100003, "ucl_opfun_GetStatusInfo", R},
    {0x00100004, "ucl_opfun_GetFactoryFirstState", R},
    {0x00100005, "ucl_opfun_GetMacInfo", R},
    {0x00100006, "ucl_opfun_GetDevInfo", R},
    {0x00100007, "ucl_opfun_GetLanNum", R},
    {0x00100008, "ucl_opfun_Fit_GetRadioInfo", R},
    {0x00100009, "ucl_opfun_Fit_GetRadioName", R},
    {0x0010000A, "ucl_opfun_Fit_GetRadioDevIdx", R},
    {0x0010000B, "ucl_opfun_GetFirstLogin", R},
    {0x0010000C, "ucl_opfun_SetFactoryFirstState", W},
    // 17 site survey
    {0x00110001, "ucl_opfun_GetSearch", R},
    // 18 configuration version
    {0x00120001, "ucl_opfun_GetConfigversion", R},
    {0x00120002, "ucl_opfun_SetConfigversion", W},
    // 19 AP comment
    {0x00130001, "ucl_opfun_GetApcomment", R},
    {0x00130002, "ucl_opfun_SetApcomment", W},
    // 20 fit AP management
    {0x00140001, "ucl_opfun_SetFitFlag", W},
    {0x00140002, "ucl_opfun_SetFitMgmtTimeout", W},
    // 21 rate limit
    {0x00150001, "ucl_opfun_SetRateLimit", W},
    // 22 LED
    {0x00160001, "ucl_opfun_GetLed", R},
    {0x00160002, "ucl_opfun_SetLed", W},
    // 23 rate sets
    {0x00170001, "ucl_opfun_rateSet_getCfg", R},
    {0x00170002, "ucl_opfun_rateSet_setCfg", W},
    // 24 band steering
    {0x00180001, "ucl_opfun_GetBandSteering", R},
    {0x00180002, "ucl_opfun_SetBandSteering", W},
    // 25 configuration digest
    {0x00190001, "ucl_opfun_GetCfgMd5", R},
    {0x00190002, "ucl_opfun_SetCfgMd5", W},
    // 26 DHCP filter
    {0x001A0001, "ucl_opfun_df_getGlobal", R},
    {0x001A0002, "ucl_opfun_df_setGlobal", W},
    {0x001A0003, "ucl_opfun_df_addItem", W},
    {0x001A0004, "ucl_opfun_df_delItem", W},
    {0x001A0005, "ucl_opfun_df_delAll", W},
    {0x001A0006, "ucl_opfun_df_apply", W},
    {0x001A0007, "ucl_opfun_setDhcpDefendCfg", W},
    // 27 ARP filter
    {0x001B0001, "ucl_opfun_af_getGlobal", R},
    {0x001B0002, "ucl_opfun_af_setGlobal", W},
    {0x001B0003, "ucl_opfun_af_addItem", W},
    {0x001B0004, "ucl_opfun_af_delItem", W},
    {0x001B0005, "ucl_opfun_af_delAll", W},
    {0x001B0006, "ucl_opfun_setArpDefendCfg", W},
    // 28 storm control
    {0x001C0001, "ucl_opfun_setStromCfg", W},
    {0x001C0002, "ucl_opfun_applyStromCfg", W},
    // 29 cloud information
    {0x001D0001, "cloud_ucl_opfun_getCloudInfo", R},
    {0x001D0002, "cloud_ucl_opfun_setCloudInfo", W},
    // 30 cloud management
    {0x001E0001, "cloud_ucl_opfun_getReportInfoMode", R},
    {0x001E0002, "cloud_ucl_opfun_setReportInfoMode", W},
    {0x001E0003, "cloud_ucl_opfun_getDeviceStatus", R},
    {0x001E0004, "cloud_ucl_opfun_setDeviceStatus", W},
    {0x001E0005, "cloud_ucl_opfun_getCloudManagement", R},
    {0x001E0006, "cloud_ucl_opfun_setCloudManagement", W},
    {0x001E0007, "cloud_ucl_opfun_getCloudConfigId", R},
    {0x001E0008, "cloud_ucl_opfun_setCloudConfigId", W},
    {0x001E0009, "cloud_ucl_opfun_getDeviceName", R},
    {0x001E000A, "cloud_ucl_opfun_setDeviceName", W},
    {0x001E000B, "cloud_ucl_opfun_getDsnCode", R},
    {0x001E000C, "cloud_ucl_opfun_setDsnCode", W},
    {0x001E000D, "cloud_ucl_opfun_getDutRebootFlag", R},
    {0x001E000E, "cloud_ucl_opfun_clearDutRebootFlag", W},
    {0x001E000F, "cloud_ucl_opfun_getCloudWebFlag", R},
    {0x001E0010, "cloud_ucl_opfun_setCloudWebRemindFlag", W},
    {0x001E0011, "cloud_ucl_opfun_setCloudWebDeployFlag", W},
    // 31 neighbour APs: two operations without names; both do nothing and succeed
    {0x001F0001, "", R},
    {0x001F0002, "", R},
};

// A linear search, constexpr so the static_asserts can call it; a slot that is not in kModules
// gives an empty view, which everySlotNamed counts as unnamed.
constexpr std::string_view moduleName(uint32_t slot) {
    for (const auto& m : kModules)
        if (m.slot == slot) return m.name;
    return {};
}

namespace check {
// Walks kOps once, comparing each id with the one before it; prev starts at 0, so the first row
// must have index 1 in a slot above 0.
constexpr bool rowsInOrderWithoutGaps() {
    uint32_t prev = 0;
    for (const auto& op : kOps) {
        // The id is split as in OpEntry: high 16 bits give the slot, low 16 bits the index.
        const uint32_t slot = op.id >> 16, idx = op.id & 0xFFFF;
        // A slot of 0 or above 31 is refused, and so is an index of 0.
        if (slot == 0 || slot > 31 || idx == 0) return false;
        // Same slot as the row before: the index must be one higher, so 0x00020010 after
        // 0x0002000F passes and 0x00020012 after 0x00020010 fails. New slot: the index must be 1
        // and the slot higher, so 0x00030001 after 0x00020013 passes.
        const bool next = (prev >> 16) == slot ? idx == (prev & 0xFFFF) + 1 : idx == 1 && slot > (prev >> 16);
        if (!next) return false;
        prev = op.id;
    }
    return true;
}
// Checks slots row by row, so a module in kModules with no operations is allowed, while a row
// whose slot has no module entry is not.
constexpr bool everySlotNamed() {
    for (const auto& op : kOps)
        if (moduleName(op.id >> 16).empty()) return false;
    return true;
}
// Compares every pair of rows, quadratic in the table size but run only while compiling; a pair
// counts as a clash only when the first name is non-empty and equal to the second.
constexpr bool namesUnique() {
    for (size_t i = 0; i < std::size(kOps); ++i)
        for (size_t j = i + 1; j < std::size(kOps); ++j)
            if (!kOps[i].name.empty() && kOps[i].name == kOps[j].name) return false;
    return true;
}
}  // namespace check

// Each translation unit that includes this header runs the three checks, and a failed one stops
// the build with its message.
static_assert(check::rowsInOrderWithoutGaps(), "rows in slot order, indices 1, 2, ... in each slot");
static_assert(check::everySlotNamed(), "every slot of a row has a module name");
static_assert(check::namesUnique(), "function names are unique");

}  // namespace opcall
