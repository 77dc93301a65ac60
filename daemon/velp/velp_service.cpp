// VELP service: version dispatch, the version 2 client lock and key, and the
// command table. Runs in the receive thread only, so its state needs no lock.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "velp.h"

namespace {

constexpr size_t kBufCap = VELP_BUF_LEN + 8;
// Idle seconds after which velpServiceTick frees the version 2 client lock.
constexpr long kLockSeconds = 60;
constexpr uint32_t kLogInitOk = 0x70500001;
constexpr uint32_t kLogMacOk = 0x50510002;
constexpr uint32_t kLogV2Cmd = 0x70510004;
constexpr uint32_t kLogV1Cmd = 0x70510005;
constexpr uint32_t kLogMacFailed = 0x20511007;

#ifndef HUB_VELP_USER
#define HUB_VELP_USER "velp"
#endif
#ifndef HUB_VELP_PASSWORD
#define HUB_VELP_PASSWORD "velp"
#endif

// One global state, reset by velpServiceInit. keyUser and keyPassword record the credentials the
// cached key was made from, so updateKey derives the key again only when they change.
struct State {
    VelpBackend be{};
    // Set by velpServiceActivate and cleared by a cancel after a MAC write; the query command
    // reports it.
    int active = 0;
    // Set by a matching product ID and cleared by a mismatch; the MAC, device ID and DSN writes
    // require it.
    int productConfirmed = 0;
    // Once set, further MAC writes are answered with info 15 until velpServiceInit runs again.
    int macWritten = 0;
    // Dotted address of the version 2 client ("" when free); 16 bytes fits the longest IPv4 text.
    char lock[16] = "";
    long lastActivity = 0;
    char user[VELP_CRED_MAX + 1] = "";
    char password[VELP_CRED_MAX + 1] = "";
    char keyUser[VELP_CRED_MAX + 1] = "";
    char keyPassword[VELP_CRED_MAX + 1] = "";
    bool haveKey = false;
    unsigned char key[8] = {};
};
State g;

// One command: the request payload (zero-padded far beyond any fixed field),
// its length as the header gives it (version 2: checked against the
// datagram), the reply header and payload.
struct Ctx {
    // Selects which header byte the query command writes; reqLen is 0 for version 1.
    int version;
    const unsigned char *req;
    size_t reqLen;
    unsigned char *hdr;
    unsigned char *out;
};

// Sets only the reply header; the caller writes the len payload bytes at c.out.
void reply(Ctx &c, int info, uint32_t len) {
    c.hdr[VELP_OFF_CODE] = VELP_CODE_REPLY;
    c.hdr[VELP_OFF_INFO] = static_cast<unsigned char>(info);
    velpPut32(c.hdr + VELP_OFF_LEN, len);
}

void log(uint32_t id, int arg, const char *text = nullptr) {
    if (g.be.log != nullptr) g.be.log(id, arg, text);
}

long uptime() { return g.be.uptime != nullptr ? g.be.uptime() : 0; }

bool productChecked(Ctx &c) {
    if (g.productConfirmed) return true;
    std::printf("velp: Check product id fail.\n");
    reply(c, VELP_INFO_FAIL, 0);
    return false;
}

void cmdGetProductId(Ctx &c) {
    // Mismatch clears the confirmation, so a wrong ID sent after a right one revokes the write
    // commands. Both outcomes reply with 4 bytes.
    const uint32_t id = velpGet32(c.req);
    std::printf("recv proId = %x\r\n", id);
    const uint32_t own = g.be.productId();
    if (id == own) {
        g.productConfirmed = 1;
        std::printf("send proId = %x\r\n", own);
        velpPut32(c.out, own);
        reply(c, VELP_INFO_OK, 4);
    } else {
        g.productConfirmed = 0;
        std::memset(c.out, 0, 4);
        reply(c, VELP_INFO_FAIL, 4);
    }
}

void cmdConfigMac(Ctx &c) {
    if (!productChecked(c)) return;
    if (g.macWritten) {
        std::printf("velp:already written mac :%d\r\n", VELP_INFO_MAC_WRITTEN);
        reply(c, VELP_INFO_MAC_WRITTEN, 0);
        return;
    }
    const unsigned char *m = c.req;
    char text[18];
    // The first six request bytes are formatted as, for example, 00-11-22-33-44-55 for the log;
    // record type 1 must accept all 6.
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    std::printf("new mac is %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    if (g.be.writeFactory(m, 6, 1) == 6) {
        g.macWritten = 1;
        log(kLogMacOk, 0, text);
        // The reply header is set before the follow-up steps, whose results are ignored.
        reply(c, VELP_INFO_OK, 0);
        // The defaults that carry the address (bridge, default SSID names)
        // are rebuilt around it and become the stored configuration.
        if (g.be.macDefaults != nullptr) g.be.macDefaults();
        g.be.save();
        g.be.loadFactory();
    } else {
        log(kLogMacFailed, 0, text);
        reply(c, VELP_INFO_FAIL, 0);
    }
}

void cmdCancel(Ctx &c) {
    // The service deactivates and frees the client lock only after a MAC write; the reply is OK in
    // every case.
    if (g.macWritten) {
        g.active = 0;
        g.lock[0] = '\0';
    }
    reply(c, VELP_INFO_OK, 0);
}

void cmdQueryService(Ctx &c) {
    // When inactive, only the info byte changes, so the code and length keep the request's values.
    if (!g.active) {
        c.hdr[VELP_OFF_INFO] = VELP_INFO_FAIL;
        return;
    }
    // When active: 4 goes into the type byte (version 1) or the subtype byte (version 2), code 1,
    // and a zero length.
    c.hdr[c.version == 1 ? VELP_OFF_TYPE : VELP_OFF_SUBTYPE] = 4;
    c.hdr[VELP_OFF_CODE] = 1;
    c.hdr[VELP_OFF_INFO] = VELP_INFO_OK;
    velpPut32(c.hdr + VELP_OFF_LEN, 0);
}

void cmdStartApp(Ctx &c) {
    const char *p = reinterpret_cast<const char *>(c.req);
    std::printf("pRcvDataBuff=%.64s,VELP_START_WLAN_CAL_APP=%s, VELP_START_QCMBR_APP=%s\n", p,
                VELP_START_WLAN_CAL_APP, VELP_START_QCMBR_APP);
    // The compare lengths of 15 and 13 equal the names' lengths, so these are prefix matches:
    // "startWlanCalAppX" also matches.
    if (std::strncmp(p, VELP_START_WLAN_CAL_APP, 15) == 0) {
        if (g.be.runBackground(VELP_WLAN_CAL_CMD) == 0) {
            std::printf("VELP: start WLAN Cal App Success !\n%s\n", VELP_WLAN_CAL_CMD);
            reply(c, VELP_INFO_OK, 0);
        } else {
            std::printf("VELP(%d): start WLAN Cal App failed !\n", __LINE__);
            reply(c, VELP_INFO_FAIL, 0);
        }
    } else if (std::strncmp(p, VELP_START_QCMBR_APP, 13) == 0) {
        if (g.be.runBackground(VELP_QCMBR_CMD) == 0) {
            std::printf("VELP: start QCMBR App Success !\n%s\n", VELP_QCMBR_CMD);
            reply(c, VELP_INFO_OK, 0);
        } else {
            std::printf("VELP(%d): start QCMBR App failed !\n", __LINE__);
            reply(c, VELP_INFO_FAIL, 0);
        }
    } else {
        std::printf("VELP(%d): Reveived Packet ERROR !\n", __LINE__);
        reply(c, VELP_INFO_FAIL, 0);
    }
}

void cmdEraseCal(Ctx &c) {
    // 16 is the full length of "eraseWlanCalData", so trailing bytes are ignored. The erase is
    // refused until startup is reported done.
    if (std::strncmp(reinterpret_cast<const char *>(c.req), VELP_ERASE_CAL_DATA, 16) != 0) {
        std::printf("VELP(%d): Reveived Packet ERROR !\n", __LINE__);
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    std::printf("VELP(%d): Reveived Packet OKOK !\n", __LINE__);
    if (g.be.startupDone() == 0) {
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    reply(c, g.be.eraseCal() == 0 ? VELP_INFO_OK : VELP_INFO_FAIL, 0);
}

void cmdReset(Ctx &c) { reply(c, g.be.loadFactory() == 0 ? VELP_INFO_OK : VELP_INFO_FAIL, 0); }

void text64(Ctx &c, const char *text) {
    // The reply is always a 64-byte field, zero-padded; text longer than 63 characters is cut, and
    // null text gives 64 zeros.
    std::memset(c.out, 0, 64);
    if (text != nullptr) std::snprintf(reinterpret_cast<char *>(c.out), 64, "%s", text);
    reply(c, VELP_INFO_OK, 64);
}

void cmdGetHwVer(Ctx &c) {
    char v[64];
    std::snprintf(v, sizeof v, "%s", g.be.productString() != nullptr ? g.be.productString() : "");
    char out[64];
    const char *colon = std::strchr(v, ':');
    // "AB12:1.0" becomes "AB12 v1.0"; text without a colon, or of 63 or more characters, is sent
    // as it is.
    if (std::strlen(v) < 63 && colon != nullptr) {
        std::snprintf(out, sizeof out, "%.*s v%s", static_cast<int>(colon - v), v, colon + 1);
        text64(c, out);
    } else {
        text64(c, v);
    }
}

void cmdGetFwVer(Ctx &c) { text64(c, g.be.fwVersion()); }

void cmdGetFwId(Ctx &c) {
    // 32 characters plus a NUL make the 33-byte reply.
    char id[33] = "";
    std::snprintf(id, sizeof id, "%s", g.be.fwId() != nullptr ? g.be.fwId() : "");
    std::memcpy(c.out, id, 33);
    std::printf("testGetFwID: The replied FwID = %s\n", id);
    std::printf("VELP: testGetHwID read FwID success\n");
    reply(c, VELP_INFO_OK, 33);
}

void cmdGetHwId(Ctx &c) {
    unsigned char id[33] = {};
    // Record type 4 must return exactly 32 bytes; the reply adds a NUL to make 33.
    if (g.be.readFactory(id, 32, 4) != 32) {
        std::printf("VELP: testGetHwID read HwID failed\n");
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    id[32] = 0;
    std::memcpy(c.out, id, 33);
    std::printf("testGetHwID: The replied HwID = %.32s\n", reinterpret_cast<char *>(id));
    std::printf("VELP: testGetHwID read HwID success\n");
    reply(c, VELP_INFO_OK, 33);
}

bool isHex(unsigned char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

void cmdGetDeviceId(Ctx &c) {
    unsigned char id[41] = {};
    // Record type 3, 40 bytes. Only the first byte is checked; if it is not hex, all 40 bytes
    // become '0'.
    if (g.be.readFactory(id, 40, 3) != 40) {
        std::printf("VELP: testGetDeviceID read DeviceID failed\n");
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    if (!isHex(id[0])) {
        std::printf("testConfigDeviceID: DeviceID INVALID !\n");
        std::memset(id, '0', 40);
    }
    id[40] = 0;
    std::memcpy(c.out, id, 41);
    std::printf("testConfigDeviceID: The replied DeviceID = %.40s\n", reinterpret_cast<char *>(id));
    std::printf("VELP: testGetDeviceID read DeviceID success\n");
    reply(c, VELP_INFO_OK, 41);
}

void cmdConfigDeviceId(Ctx &c) {
    if (!productChecked(c)) return;
    // Always takes 40 bytes; a shorter request reads the zeros that velpHandle placed after it.
    if (g.be.writeFactory(c.req, 40, 3) == 40) {
        std::printf("VELP: testConfigDeviceID write DeviceID success\n");
        reply(c, VELP_INFO_OK, 0);
    } else {
        std::printf("VELP: testConfigDeviceID write DeviceID failed\n");
        reply(c, VELP_INFO_FAIL, 0);
    }
    std::printf("testConfigDeviceID: The recived DeviceID = %.40s\n", reinterpret_cast<const char *>(c.req));
}

void cmdGetMac(Ctx &c) {
    unsigned char mac[6] = {};
    // A failed read still replies OK, with six zero bytes.
    if (g.be.readFactory(mac, 6, 1) != 6) std::memset(mac, 0, sizeof mac);
    std::memcpy(c.out, mac, 6);
    reply(c, VELP_INFO_OK, 6);
}

void cmdGetDsn(Ctx &c) {
    unsigned char dsn[18] = {};
    // Record type 7, 17 bytes, sent with no NUL.
    if (g.be.readFactory(dsn, 17, 7) != 17) {
        std::printf("VELP: testGetDeviceID read testGetDsnCode failed\n");
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    std::memcpy(c.out, dsn, 17);
    std::printf("testGetDsnCode: The replied DsnCode = %.17s\n", reinterpret_cast<char *>(dsn));
    std::printf("VELP: testGetDeviceID read testGetDsnCode success\n");
    reply(c, VELP_INFO_OK, 17);
}

void cmdConfigDsn(Ctx &c) {
    if (!productChecked(c)) return;
    const char *dsn = reinterpret_cast<const char *>(c.req);
    // The 17th character (index 16) must equal the machine type 'C' before anything is written.
    if (dsn[16] != VELP_MACHINE_TYPE[0]) {
        std::printf("machine type is not matched, dsnCode=%.17s, machineType=%s.\n", dsn, VELP_MACHINE_TYPE);
        reply(c, VELP_INFO_FAIL, 0);
    } else if (g.be.writeFactory(c.req, 17, 7) == 17) {
        std::printf("VELP: testConfigDsnCode write DsnCode success\n");
        reply(c, VELP_INFO_OK, 0);
    } else {
        std::printf("VELP: testConfigDsnCode write DsnCode failed\n");
        reply(c, VELP_INFO_FAIL, 0);
    }
    std::printf("testConfigDsnCode: The recived DsnCode = %.17s\n", dsn);
}

// Width codes of the radio record and their wire values in MHz.
int widthToMhz(int32_t code, int band) {
    // Record codes map to MHz on the wire: 0→20, 1→40, 2→0, and 3→80 on band 1 only; code 3 on
    // band 0 gives -1.
    switch (code) {
    case 0: return 20;
    case 1: return 40;
    case 2: return 0;
    case 3: return band == 1 ? 80 : -1;
    default: return -1;
    }
}

int mhzToWidth(uint32_t mhz, int band) {
    // The inverse of widthToMhz, with the same band 1 restriction for 80.
    switch (mhz) {
    case 20: return 0;
    case 40: return 1;
    case 0: return 2;
    case 80: return band == 1 ? 3 : -1;
    default: return -1;
    }
}

bool radioResult(Ctx &c, int rc, const char *fn) {
    if (rc == 0) return true;
    // -2 and -3 have their own messages; -1 and any other failure print the read error. Every
    // failure replies FAIL.
    if (rc == -2)
        std::printf("VELP: %s radioID error\n", fn);
    else if (rc == -3)
        std::printf("VELP: %s swSetBasicCfg error\n", fn);
    else
        std::printf("VELP: %s swGetBasicCfg error\n", fn);
    reply(c, VELP_INFO_FAIL, 0);
    return false;
}

void testGetBasicCfg(Ctx &c, int code) {
    // The band comes from the first payload byte. For example, width code 1 gives 40, sent as 00
    // 00 00 28.
    const unsigned band = c.req[0];
    std::printf("VELP: %s[%d] uBand:%u\n", __func__, __LINE__, band);
    if (band > 1) {
        std::printf("VELP: %s band error\n", __func__);
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    int32_t width = 0, channel = 0;
    if (!radioResult(c, g.be.getRadio(static_cast<int>(band), &width, &channel), __func__)) return;
    uint32_t value;
    if (code == CMD_GET_BANDWIDTH) {
        const int mhz = widthToMhz(width, static_cast<int>(band));
        if (mhz < 0) {
            std::printf("VELP: %s bandwidth error\n", __func__);
            reply(c, VELP_INFO_FAIL, 0);
            return;
        }
        value = static_cast<uint32_t>(mhz);
    } else if (code == CMD_GET_CHANNEL) {
        value = static_cast<uint32_t>(channel);
    } else {
        std::printf("VELP: %s cmdCode error\n", __func__);
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    std::printf("VELP: %s[%d] uData:%u, htonl(uData):%u, sizeof(uData):%u, htonl(sizeof(uData)):%u\n", __func__,
                __LINE__, value, htonl(value), 4u, htonl(4u));
    velpPut32(c.out, value);
    reply(c, VELP_INFO_OK, 4);
}

void testSetBasicCfg(Ctx &c, int code) {
    const unsigned band = c.req[0];
    std::printf("VELP: %s[%d] uBand:%u\n", __func__, __LINE__, band);
    if (band > 1) {
        std::printf("VELP: %s band error\n", __func__);
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    // Payload layout: the band byte, then a big-endian value at offset 1.
    const uint32_t value = velpGet32(c.req + 1);
    std::printf("VELP: %s[%d] uData:%u, ntohl(uData):%u, sizeof(uData):%u, ntohl(sizeof(uData):%u\n", __func__,
                __LINE__, htonl(value), value, 4u, htonl(4u));
    int what;
    int32_t stored;
    if (code == CMD_SET_BANDWIDTH) {
        const int w = mhzToWidth(value, static_cast<int>(band));
        if (w < 0) {
            std::printf("VELP: %s bandwidth error\n", __func__);
            reply(c, VELP_INFO_FAIL, 0);
            return;
        }
        what = 0;
        stored = w;
        std::printf("VELP: %s[%d] cfgData.uChannelWidth:%u\n", __func__, __LINE__, static_cast<unsigned>(w));
    } else if (code == CMD_SET_CHANNEL) {
        // Channels are checked only for range: 1–13 on band 0 and 36–165 on band 1.
        const bool ok = band == 0 ? (value >= 1 && value <= 13) : (value >= 36 && value <= 165);
        if (!ok) {
            std::printf("VELP: %s channel error\n", __func__);
            reply(c, VELP_INFO_FAIL, 0);
            return;
        }
        what = 1;
        stored = static_cast<int32_t>(value);
        std::printf("VELP: %s[%d] cfgData.uChannel:%u\n", __func__, __LINE__, value);
    } else {
        std::printf("VELP: %s cmdCode error\n", __func__);
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    if (!radioResult(c, g.be.setRadio(static_cast<int>(band), what, stored), __func__)) return;
    reply(c, VELP_INFO_OK, 0);
}

void cmdSystem(Ctx &c) {
    // Trailing zeros are stripped because the payload arrives zero-padded; for example, "save"
    // padded to 8 bytes gives n=4. A 24-byte word is cut to 23 characters and so matches nothing.
    size_t n = c.reqLen;
    while (n > 0 && c.req[n - 1] == 0) --n;
    if (n > 24) {
        reply(c, VELP_INFO_FAIL, 0);
        return;
    }
    char text[24] = "";
    std::memcpy(text, c.req, n > 23 ? 23 : n);
    if (std::strcmp(text, "init") == 0 || std::strcmp(text, "reset") == 0) {
        // Both words load the factory settings and then reboot; the reply is OK whatever the
        // results.
        g.be.loadFactory();
        g.be.reboot();
        reply(c, VELP_INFO_OK, 0);
    } else if (std::strcmp(text, "save") == 0) {
        g.be.save();
        reply(c, VELP_INFO_SAVED, 0);
    } else if (std::strcmp(text, "reboot") == 0) {
        g.be.reboot();
        reply(c, VELP_INFO_OK, 0);
    } else {
        reply(c, VELP_INFO_FAIL, 0);
    }
}

// The command table: false for a code it does not have.
bool runCommand(Ctx &c, int code) {
    // A version 1 caller gets no reply for an unknown code, while version 2 replies UNKNOWN_CMD.
    // CMD_SYSTEM counts as unknown on version 1.
    switch (code) {
    case CMD_SYSTEM:
        if (c.version != 2) return false;
        cmdSystem(c);
        return true;
    case CMD_CONFIG_MAC: cmdConfigMac(c); return true;
    case CMD_CANCEL: cmdCancel(c); return true;
    case CMD_GET_PRODUCT_ID: cmdGetProductId(c); return true;
    case CMD_QUERY_SERVICE: cmdQueryService(c); return true;
    case CMD_START_APP: cmdStartApp(c); return true;
    case CMD_RESET: cmdReset(c); return true;
    case CMD_GET_HW_VER: cmdGetHwVer(c); return true;
    case CMD_GET_FW_VER: cmdGetFwVer(c); return true;
    case CMD_GET_DEVICE_ID:
    case CMD_GET_DEVICE_ID2: cmdGetDeviceId(c); return true;
    case CMD_CONFIG_DEVICE_ID:
    case CMD_CONFIG_DEVICE_ID2: cmdConfigDeviceId(c); return true;
    case CMD_GET_FwID: cmdGetFwId(c); return true;
    case CMD_GET_HwID: cmdGetHwId(c); return true;
    case CMD_ERASE_CAL_DATA: cmdEraseCal(c); return true;
    case CMD_GET_MAC: cmdGetMac(c); return true;
    case CMD_GET_DSNCODE: cmdGetDsn(c); return true;
    case CMD_CONFIG_DSNCODE: cmdConfigDsn(c); return true;
    case CMD_SET_BANDWIDTH:
    case CMD_SET_CHANNEL: testSetBasicCfg(c, code); return true;
    case CMD_GET_BANDWIDTH:
    case CMD_GET_CHANNEL: testGetBasicCfg(c, code); return true;
    default: return false;
    }
}

// The line the version 1 dispatcher prints before (and some after) a command.
const char *v1Before(int code) {
    switch (code) {
    case CMD_CONFIG_MAC: return "VELP: Receive config MAC request, configing... \r";
    case CMD_CANCEL: return "VELP: Client cancel. \r";
    case CMD_GET_PRODUCT_ID: return "VELP: Client request product id. \r";
    case CMD_RESET: return "VELP:CMD_RESET\r";
    case CMD_GET_HW_VER: return "VELP:CMD_GET_HW_VER\r";
    case CMD_GET_FW_VER: return "VELP:CMD_GET_FW_VER\r";
    case CMD_GET_FwID: return "VELP:CMD_GET_FwID\r";
    case CMD_GET_HwID: return "VELP:CMD_GET_HwID\r";
    case CMD_GET_DSNCODE: return "VELP:CMD_GET_DSNCODE\r";
    case CMD_CONFIG_DSNCODE: return "VELP:CMD_CONFIG_DSNCODE\r";
    case CMD_SET_BANDWIDTH: return "VELP:CMD_SET_BANDWIDTH\r";
    case CMD_GET_BANDWIDTH: return "VELP:CMD_GET_BANDWIDTH\r";
    case CMD_SET_CHANNEL: return "VELP:CMD_SET_CHANNEL\r";
    case CMD_GET_CHANNEL: return "VELP:CMD_GET_CHANNEL\r";
    default: return nullptr;
    }
}

size_t handleV1(unsigned char *rx, unsigned char *tx) {
    // The reply header starts as a copy of the request header; the command code is the type byte,
    // and the payload starts at 12.
    std::memcpy(tx, rx, VELP_V1_HDR_LEN);
    const int code = rx[VELP_OFF_TYPE];
    Ctx c{1, rx + VELP_V1_HDR_LEN, 0, tx, tx + VELP_V1_HDR_LEN};
    const char *before = v1Before(code);
    if (before != nullptr) std::printf("%s\n", before);
    log(kLogV1Cmd, code);
    if (!runCommand(c, code)) {
        std::printf("VELP: Receive unknow packet, don't reply. \r\n");
        return 0;
    }
    if (code == CMD_CONFIG_MAC) {
        // Set after every handled MAC command, even one that was refused or failed.
        g.macWritten = 1;
        std::printf("VELP: Config MAC over. \r\n");
    } else if (code == CMD_GET_PRODUCT_ID) {
        std::printf("VELP: Sending product id. \r\n");
    }
    // A reply that keeps the request's length (an inactive service's answer
    // to a query) is cut to the buffer.
    const uint32_t n = velpGet32(tx + VELP_OFF_LEN);
    // For example, an inactive query whose request length is 0xFFFFFFFF returns 12 + 81908 = 81920
    // bytes.
    return VELP_V1_HDR_LEN + (n > VELP_BUF_LEN - VELP_V1_HDR_LEN ? VELP_BUF_LEN - VELP_V1_HDR_LEN : n);
}

void updateKey() {
    // The key is derived on first use and again only when the credentials differ from those it was
    // made from.
    if (g.haveKey && std::strcmp(g.keyUser, g.user) == 0 && std::strcmp(g.keyPassword, g.password) == 0) return;
    std::memcpy(g.keyUser, g.user, sizeof g.keyUser);
    std::memcpy(g.keyPassword, g.password, sizeof g.keyPassword);
    velpMakeKey(g.user, g.password, g.key);
    g.haveKey = true;
}

// The request header turned into a sealed reply without payload.
size_t sealedStatus(const unsigned char *hdr, unsigned char *tx, int info) {
    // The 16 spare bytes leave room for velpSeal's padding: with n=0 it zeroes 8 bytes past the
    // header.
    unsigned char pkt[VELP_V2_HDR_LEN + 16] = {};
    std::memcpy(pkt, hdr, VELP_V2_HDR_LEN);
    pkt[VELP_OFF_CODE] = VELP_CODE_REPLY;
    pkt[VELP_OFF_INFO] = static_cast<unsigned char>(info);
    velpPut32(pkt + VELP_OFF_LEN, 0);
    const int n = velpSeal(pkt, sizeof pkt, tx, kBufCap, g.key);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t handleV2(unsigned char *rx, size_t len, uint32_t srcAddr, unsigned char *tx) {
    char src[INET_ADDRSTRLEN] = "";
    struct in_addr a;
    a.s_addr = srcAddr;
    inet_ntop(AF_INET, &a, src, sizeof src);
    // A different address gets a BUSY reply sealed with the key; its datagram is not decrypted.
    if (g.lock[0] != '\0' && std::strcmp(g.lock, src) != 0) {
        updateKey();
        std::printf("WARNING: Another user.\r\n");
        return sealedStatus(rx, tx, VELP_INFO_BUSY);
    }
    if (g.lock[0] == '\0') std::snprintf(g.lock, sizeof g.lock, "%s", src);
    updateKey();
    // Activity is refreshed before decoding, so a failed decode or a heartbeat from the lock
    // holder still keeps the lock.
    g.lastActivity = uptime();
    if (velpOpen(rx, len, tx, kBufCap, g.key) != 0) {
        std::printf(" Decode error. \r\n");
        return sealedStatus(rx, tx, VELP_INFO_DECODE);
    }
    // The decoded request stays in tx. rx is cleared and receives the header, so the reply is
    // built in rx and sealed back into tx.
    std::memset(rx, 0, kBufCap);
    std::memcpy(rx, tx, VELP_V2_HDR_LEN);
    switch (rx[VELP_OFF_TYPE]) {
    case VELP_V2_SPECIAL: {
        std::printf("VELP: Special cmd. \r\n");
        const int code = rx[VELP_OFF_SUBTYPE];
        log(kLogV2Cmd, code);
        // reqLen is the padded payload length from the decoded header.
        Ctx c{2, tx + VELP_V2_HDR_LEN, velpGet32(tx + VELP_OFF_LEN), rx, rx + VELP_V2_HDR_LEN};
        if (!runCommand(c, code)) reply(c, VELP_INFO_UNKNOWN_CMD, 0);
        std::printf("VELP: Special cmd executed over. \r\n");
        break;
    }
    case VELP_V2_HEARTBEAT:
        std::printf("VELP: Recive heartbeat packet. \r\n");
        std::printf("VELP: Heartbeat cmd executed over. \r\n");
        return 0;
    default:
        std::printf("VELP: Recive unknow packet, no reply. \r\n");
        return 0;
    }
    // A failed seal gives 0, so no reply is sent.
    const int n = velpSeal(rx, kBufCap, tx, kBufCap, g.key);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

extern "C" {

void velpServiceInit(const VelpBackend *backend, const char *user, const char *password) {
    // The backend is copied before g is reset, so a pointer into g still gives the old value. A
    // null backend installs all-null entries, and credentials are cut to 15 characters.
    const VelpBackend be = backend != nullptr ? *backend : VelpBackend{};
    g = State{};
    g.be = be;
    std::snprintf(g.user, sizeof g.user, "%s", user != nullptr ? user : HUB_VELP_USER);
    std::snprintf(g.password, sizeof g.password, "%s", password != nullptr ? password : HUB_VELP_PASSWORD);
}

void velpServiceActivate(void) {
    g.active = 1;
    log(kLogInitOk, 0);
}

void velpServiceThreadStart(void) {
    // Frees the lock and drops the cached key, so the first version 2 request derives it again.
    g.lock[0] = '\0';
    g.keyUser[0] = g.keyPassword[0] = '\0';
    g.haveKey = false;
    g.lastActivity = uptime();
}

void velpServiceTick(void) {
    const long now = uptime();
    // For example, lastActivity 100 and now 160 release the lock; resetting lastActivity delays
    // the next release by another 60 seconds.
    if (now - g.lastActivity >= kLockSeconds) {
        g.lock[0] = '\0';
        g.lastActivity = now;
    }
}

size_t velpHandle(unsigned char *rx, size_t len, uint32_t srcAddr, unsigned char *tx) {
    // len must not exceed VELP_BUF_LEN, so the zeroing below stays inside the kBufCap buffer.
    if (rx == nullptr || tx == nullptr || len > VELP_BUF_LEN) return 0;
    // Short datagrams are read against zeros.
    std::memset(rx + len, 0, kBufCap - len);
    std::memset(tx, 0, kBufCap);
    switch (rx[VELP_OFF_VERSION]) {
    case 1: return handleV1(rx, tx);
    case 2: return handleV2(rx, len, srcAddr, tx);
    default:
        // Any version other than 1 or 2 gets a 12-byte reply that is all zero except info 7.
        tx[VELP_OFF_INFO] = VELP_INFO_BAD_VERSION;
        return VELP_V1_HDR_LEN;
    }
}

const char *velpClientLock(void) { return g.lock; }

}  // extern "C"
