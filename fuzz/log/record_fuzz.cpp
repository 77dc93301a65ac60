// Input: a selector byte, then the payload.
//   0: a queue message body (any length, cut or padded to one record) handed
//      to every output with every filter open; every 128th input also reads
//      the ring back as the web list and the export text.
//   1: a "SYSLOG" JSON object loaded into the configuration and written back.
//   2: a SetSyslogCfg record (36 bytes) followed by a record to deliver.
//   3: a format text (up to the first NUL) and typed arguments from the rest:
//      per argument one kind byte and eight value bytes; text arguments point
//      into the payload with the value as their bound.
#include <cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_internal.h"
#include "poolmgr.h"
#include "syslog.h"

namespace {

const SyslogEnv kEnv{
    [] { return 1; },
    [] { return "US"; },
    [] { return "OAP320"; },
    [] { return "1.0"; },
    [] { return "1.2.3"; },
    [](uint32_t *ip, uint32_t *mask) {
        *ip = 0xFEFFFFFFu;
        *mask = 0x00FFFFFFu;
        return 0;
    },
    nullptr,  // the cache stays in memory
};

void openAll() {
    SYSLOG_CFG c;
    syslogCfgDefaults(&c);
    c.flashEnable = 1;
    c.bufLevel = c.flashLevel = 255;
    c.serverEnable = 0;  // no datagrams; the remote text is built below
    syslogCfgWrite(0, sizeof c, &c);
}

void deliverRaw(const uint8_t *p, size_t n) {
    LOG_ENTRY e{};
    std::memcpy(&e, p, n < sizeof e ? n : sizeof e);
    logDeliver(&e);
    char out[256];
    if (logBuildRemoteText(out, &e, 0xFFFFFFFFu) > 255 || logBuildFlashText(out, &e) > 255) __builtin_trap();
}

unsigned g_runs = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    ucl_initMemPool();
    syslogSetEnv(&kEnv);
    if (syslogStorageInit() != 0) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0] & 3;
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    ++g_runs;
    switch (sel) {
    case 0: {
        openAll();
        deliverRaw(p, n);
        if (g_runs % 128 == 0) {
            WebLogList list;
            if (swGetWebLogList(&list) != 0 || list.count > SYSLOG_RING_NUM) __builtin_trap();
            std::string text;
            if (LogReadData(&text) != 0) __builtin_trap();
        }
        break;
    }
    case 1: {
        cJSON *j = cJSON_ParseWithLength(reinterpret_cast<const char *>(p), n);
        ucSyslog_JsonToData(j);
        cJSON_Delete(j);
        cJSON_Delete(static_cast<cJSON *>(ucSyslog_dataToJson()));
        break;
    }
    case 2: {
        if (n < sizeof(SYSLOG_CFG)) return 0;
        UCM_MSG_INFO m{};
        m.pInData = const_cast<uint8_t *>(p);
        m.inSize = sizeof(SYSLOG_CFG);
        if (ucl_opfun_SetSyslogCfg(&m) != 0) __builtin_trap();
        deliverRaw(p + sizeof(SYSLOG_CFG), n - sizeof(SYSLOG_CFG));
        break;
    }
    case 3: {
        const size_t fmtLen = strnlen(reinterpret_cast<const char *>(p), n);
        const std::string fmt(reinterpret_cast<const char *>(p), fmtLen);
        const uint8_t *a = p + fmtLen + (fmtLen < n ? 1 : 0);
        const size_t left = n - static_cast<size_t>(a - p);
        std::vector<SYSLOG_ARG> args;
        for (size_t off = 0; off + 9 <= left && args.size() < 8; off += 9) {
            SYSLOG_ARG arg{};
            arg.kind = 1 + a[off] % 4;
            uint64_t v;
            std::memcpy(&v, a + off + 1, 8);
            arg.num = static_cast<long long>(v);
            if (arg.kind == SYSLOG_ARG_STR) {
                arg.str = reinterpret_cast<const char *>(a);  // the payload, bounded by its size
                arg.strMax = v % (left + 1);
            }
            args.push_back(arg);
        }
        char out[SYSLOG_TEXT_LEN + 1];
        out[SYSLOG_TEXT_LEN] = '\x7F';
        const size_t len = logFormatArgs(out, SYSLOG_TEXT_LEN, fmt.c_str(), args.data(), static_cast<int>(args.size()));
        if (len > SYSLOG_TEXT_MAX || std::strlen(out) != len || out[SYSLOG_TEXT_LEN] != '\x7F') __builtin_trap();
        break;
    }
    }
    return 0;
}
