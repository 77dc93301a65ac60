// The system log module of the operation registry (slot 1): its four
// operations and the "SYSLOG" configuration module.
#include <cJSON.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "addrconv.h"
#include "log_internal.h"
#include "poolmgr.h"
#include "ucl_op.h"

namespace {

constexpr int kSlot = 1;

// Entry 0 is a placeholder and the table ends at UCL_OP_END; the operations are numbered 1 to 4 in
// slot 1.
const UCL_FUNC_DATA kSyslogOps[] = {
    {0, nullptr},
    {UCL_OPID(kSlot, 1), ucl_opfun_GetSyslogCfg},
    {UCL_OPID(kSlot, 2), ucl_opfun_SetSyslogCfg},
    {UCL_OPID(kSlot, 3), ucl_opfun_GetSyslogData},
    {UCL_OPID(kSlot, 4), ucl_opfun_ReadSyslog},
    {UCL_OP_END, nullptr},
};

const UCL_MOD_CFG kSyslogModCfg = {
    "SYSLOG",
    ucSyslog_execute,
    ucSyslog_loadDefault,
    ucSyslog_getSize,
    ucSyslog_setBuffer,
    ucSyslog_dataToJson,
    ucSyslog_JsonToData,
    nullptr,  // the same defaults in fit mode
};

// Output record from the block pool, released by the request service.
void setOutput(UCM_MSG_INFO *info, void *data, int size) {
    // The request service frees the output with ucl_memFree, so data must come from ucl_memMalloc.
    info->pOutData = data;
    info->outSize = size;
    info->pfnFree = ucl_memFree;
}

}  // namespace

extern "C" {

// ---- operations ----

int ucl_opfun_GetSyslogCfg(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    // Returns a full SYSLOG_CFG image with only the global and remote slices filled; every other
    // byte, the switches included, is zero.
    auto *out = static_cast<unsigned char *>(ucl_memMalloc(sizeof(SYSLOG_CFG)));
    if (out == nullptr) {
        SYSLOG_ERR("malloc for cfgData failed!\r\n");
        return -1;
    }
    std::memset(out, 0, sizeof(SYSLOG_CFG));
    syslogCfgRead(SYSLOG_CFG_GLOBAL_OFF, SYSLOG_CFG_GLOBAL_LEN, out + SYSLOG_CFG_GLOBAL_OFF);
    syslogCfgRead(SYSLOG_CFG_REMOTE_OFF, SYSLOG_CFG_REMOTE_LEN, out + SYSLOG_CFG_REMOTE_OFF);
    setOutput(info, out, sizeof(SYSLOG_CFG));
    return 0;
}

int ucl_opfun_SetSyslogCfg(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        SYSLOG_ERR("pMsgData is NULL!\r\n");
        return -1;
    }
    // Only a whole SYSLOG_CFG is accepted.
    if (info->inSize != static_cast<int>(sizeof(SYSLOG_CFG))) {
        SYSLOG_ERR("Msg is error! pMsgInfo->inSize is %d!\r\n", info->inSize);
        return -1;
    }
    unsigned char in[sizeof(SYSLOG_CFG)];
    std::memcpy(in, info->pInData, sizeof in);
    // Each slice is written only if it differs; the change flags are not used.
    syslogCfgWriteIfDiff(SYSLOG_CFG_GLOBAL_OFF, SYSLOG_CFG_GLOBAL_LEN, in + SYSLOG_CFG_GLOBAL_OFF);
    syslogCfgWriteIfDiff(SYSLOG_CFG_REMOTE_OFF, SYSLOG_CFG_REMOTE_LEN, in + SYSLOG_CFG_REMOTE_OFF);
    // The byte selects which switch to turn off, 0 or 1; any other value is ignored.
    const int clear = in[SYSLOG_CFG_CLEAR_SWITCH_OFF];
    if (clear == 0 || clear == 1) syslogSetSwitch(clear, 0);
    return 0;
}

int ucl_opfun_GetSyslogData(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    std::string text;
    if (LogReadData(&text) != 0) {
        SYSLOG_ERR("swGetLogData error\r\n");
        return -1;
    }
    // The report is also printed to stdout.
    std::fwrite(text.data(), 1, text.size(), stdout);
    auto *out = static_cast<char *>(ucl_memMalloc(text.size() + 1));
    if (out == nullptr) {
        SYSLOG_ERR("malloc failed!\r\n");
        return -1;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    // outSize leaves out the NUL, though the buffer contains it.
    setOutput(info, out, static_cast<int>(text.size()));
    return 0;
}

int ucl_opfun_ReadSyslog(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    WebLogList list;
    if (swGetWebLogList(&list) != 0) return -1;
    if (list.count == 0) return 0;  // an empty log: no output record
    // The output is the list's WEB_LOG_ITEM array, newest first.
    const size_t size = static_cast<size_t>(list.count) * sizeof(WEB_LOG_ITEM);
    auto *out = static_cast<WEB_LOG_ITEM *>(ucl_memMalloc(size));
    if (out == nullptr) {
        SYSLOG_ERR("malloc failed!\r\n");
        return -1;
    }
    std::memcpy(out, list.items.get(), size);
    setOutput(info, out, static_cast<int>(size));
    return 0;
}

// ---- "SYSLOG" configuration module ----

int ucSyslog_execute(void) {
    // The semaphore comes first, then the global defaults, then the engine; the closing record
    // goes through the started engine.
    syslogCfgInit();  // "syslogMutexDesc"
    syslogApplyGlobalDefaults();
    syslogInit();
    syslogAdd(0x6A000012);  // "Syslog module initialization OK."
    return 0;
}

int ucSyslog_loadDefault(void) {
    SYSLOG_CFG d;
    syslogCfgDefaults(&d);
    // Overwrites the whole configuration, the switches and remote slice included.
    syslogCfgWrite(0, sizeof d, &d);
    return 0;
}

int ucSyslog_getSize(void) { return static_cast<int>(sizeof(SYSLOG_CFG)); }

// A null buffer returns the configuration to the built-in copy.
int ucSyslog_setBuffer(void *buf) {
    syslogCfgSetStorage(static_cast<SYSLOG_CFG *>(buf));
    return 0;
}

// Exports only serverEnable and serverIp; returns null when cJSON fails to allocate.
void *ucSyslog_dataToJson(void) {
    SYSLOG_CFG c{};
    syslogCfgRead(SYSLOG_CFG_REMOTE_OFF, SYSLOG_CFG_REMOTE_LEN, reinterpret_cast<unsigned char *>(&c) + 12);
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    char ip[ADDRCONV_IP_STR_LEN] = "";
    strconv_ip2Str(c.serverIp, ip);
    if (cJSON_AddBoolToObject(obj, "serverEnable", c.serverEnable != 0 ? 1 : 0) == nullptr ||
        cJSON_AddStringToObject(obj, "serverIp", ip) == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

int ucSyslog_JsonToData(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    // Non-objects give -1. A missing or non-true serverEnable becomes 0, and a missing or
    // non-string serverIp keeps the current address.
    if (!cJSON_IsObject(obj)) return -1;
    SYSLOG_CFG c{};
    unsigned char *remote = reinterpret_cast<unsigned char *>(&c) + SYSLOG_CFG_REMOTE_OFF;
    syslogCfgRead(SYSLOG_CFG_REMOTE_OFF, SYSLOG_CFG_REMOTE_LEN, remote);
    c.serverEnable = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(obj, "serverEnable")) ? 1 : 0;
    const cJSON *ip = cJSON_GetObjectItemCaseSensitive(obj, "serverIp");
    if (cJSON_IsString(ip) && ip->valuestring != nullptr) c.serverIp = strconv_str2Ip(ip->valuestring);
    // The port is always reset, whatever the document holds.
    c.serverPort = SYSLOG_SERVER_PORT;
    // Not in the document: the reset values, also when the store handed over
    // a cleared slice.
    c.serverModule = SYSLOG_NOT_FILTER;
    c.serverLevel = SL_INFORMATIONAL;
    syslogCfgWrite(SYSLOG_CFG_REMOTE_OFF, SYSLOG_CFG_REMOTE_LEN, remote);
    return 0;
}

// ---- registration ----

int syslogModInit(int slot) {
    // Both registrations are tried; the OR of their codes is nonzero if either failed.
    int rc = ucl_op_addMod(slot, kSyslogOps);
    rc |= ucl_op_setModCfg(slot, &kSyslogModCfg);
    return rc;
}

void syslogModRegister(void) { ucl_op_registerOpApiArray(kSlot, syslogModInit); }

}  // extern "C"
