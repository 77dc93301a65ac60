// The cloudMgt module (slot 30): the cloud client's reporting mode, binding
// and site, management switches, configuration ID, device name and web page
// flags, each read and written on its own; the DSN code; the restart flag.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "cloud_internal.h"
#include "factoryinfo.h"
#include "poolmgr.h"
#include "ucl_op.h"
#include "usrconf.h"

// These asserts fix the record's byte layout and the sizes of the parts that the get and set
// operations move as raw bytes. A change that shifts any of them fails to compile.
static_assert(std::is_standard_layout_v<CLOUD_MGT_CFG> && std::is_trivially_copyable_v<CLOUD_MGT_CFG>);
static_assert(sizeof(CLOUD_REPORT_MODE) == 12);
static_assert(sizeof(CLOUD_DEVICE_STATUS) == 104);
static_assert(offsetof(CLOUD_DEVICE_STATUS, siteId) == 4);
static_assert(offsetof(CLOUD_DEVICE_STATUS, siteName) == 36);
static_assert(sizeof(CLOUD_MANAGEMENT) == 8);
static_assert(sizeof(CLOUD_WEB_FLAG) == 2);
static_assert(sizeof(CLOUD_MGT_CFG) == 228, "cloudMgt record is 228 bytes");
static_assert(offsetof(CLOUD_MGT_CFG, reportInfoMode) == 0);
static_assert(offsetof(CLOUD_MGT_CFG, deviceStatus) == 12);
static_assert(offsetof(CLOUD_MGT_CFG, cloudManagement) == 116);
static_assert(offsetof(CLOUD_MGT_CFG, configId) == 124);
static_assert(offsetof(CLOUD_MGT_CFG, devName) == 156);
static_assert(offsetof(CLOUD_MGT_CFG, webFlag) == 224);

namespace {

// The record lives in the store's data area, where slices are not aligned:
// it is copied in and out, never used in place.
CLOUD_MGT_CFG g_own{};  // until the store hands out the slice (and in tests)
unsigned char *g_area = nullptr;
// This flag lives only in memory and is never part of the stored record: mgtExecute sets it to 1
// and op 0x0e clears it to 0.
uint32_t g_rebootFlag = 0;  // 1 from applying the configuration until cleared

CLOUD_MGT_CFG current() {
    CLOUD_MGT_CFG c;
    // The record is copied out of the unaligned slice, or out of g_own while no slice is set.
    std::memcpy(&c, g_area != nullptr ? g_area : reinterpret_cast<unsigned char *>(&g_own), sizeof c);
    return c;
}
void keep(const CLOUD_MGT_CFG &c) {
    std::memcpy(g_area != nullptr ? g_area : reinterpret_cast<unsigned char *>(&g_own), &c, sizeof c);
}
// Changes the stored record through fn (a copy, written back whole).
template <typename Fn>
void change(Fn fn) {
    // This is a read-modify-write of the whole record: fn changes only a local copy, and keep then
    // writes all 228 bytes back.
    CLOUD_MGT_CFG c = current();
    fn(c);
    keep(c);
}

// The DSN is read and written through these pointers, which default to the factory-info calls;
// cloudMgt_setDsnIo swaps them.
int (*g_dsnRead)(unsigned char *) = fi_getDsn;
int (*g_dsnWrite)(const unsigned char *) = fi_setDsn;

// The site ID as a console line shows it: printable bytes only.
std::string printable(const char *text) {
    std::string s;
    // Each byte that isprint rejects becomes '?', so "ab" followed by 0x01 gives "ab?". The text
    // must be NUL-terminated.
    for (const char *p = text; *p != '\0'; ++p) s += std::isprint(static_cast<unsigned char>(*p)) ? *p : '?';
    return s;
}

bool inputOf(const UCM_MSG_INFO *info, size_t size, const char *fn, int line) {
    // The input must be exactly size bytes; shorter or longer input is refused with a console line
    // that names the caller.
    if (info == nullptr || info->pInData == nullptr || info->inSize != static_cast<int>(size)) {
        std::printf("[UCL_CLOUD_MGT_ERROR]%s %d: insize error\n", fn, line);
        return false;
    }
    return true;
}
#define MGT_INPUT(info, size) inputOf(info, size, __func__, __LINE__)

int reply(UCM_MSG_INFO *info, const void *data, size_t size, const char *fn, int line) {
    if (info == nullptr) return -1;
    // The reply is a copy in a pool buffer, and pfnFree lets the message layer release it. With a
    // null info nothing is allocated and -1 is returned.
    void *p = ucl_memMalloc(size);
    if (p == nullptr) {
        std::printf("[UCL_CLOUD_MGT_ERROR]%s %d: malloc outData fail\n", fn, line);
        return -1;
    }
    std::memcpy(p, data, size);
    info->pOutData = p;
    info->outSize = static_cast<int>(size);
    info->pfnFree = ucl_memFree;
    return 0;
}
#define MGT_REPLY(info, data, size) reply(info, data, size, __func__, __LINE__)

template <typename T>
T inputRecord(const UCM_MSG_INFO *info) {
    T v;
    // The input is copied with memcpy into a local value, so no typed access touches pInData. This
    // reads sizeof(T) bytes unchecked, so callers check the size with MGT_INPUT first.
    std::memcpy(&v, info->pInData, sizeof v);
    return v;
}

#define NULL_CHECK(p)                          \
    do {                                       \
        if ((p) == nullptr) {                  \
            CLOUD_MGT_ERROR("Input Null.");    \
            return -1;                         \
        }                                      \
    } while (0)

// ---- configuration descriptor ----

int mgtExecute() {
    // Applying the configuration raises the reboot flag and clears webDeployFlag in the stored
    // record.
    g_rebootFlag = 1;
    change([](CLOUD_MGT_CFG &c) { c.webFlag.webDeployFlag = 0; });
    return 0;
}

// Defaults; the site ID stays what the cloud client's start scripts know.
int mgtLoadDefault() {
    // Every field starts at zero except timeInterval. The site ID is then read from the marker
    // file, so it stays empty when that file is absent or unreadable.
    CLOUD_MGT_CFG c{};
    c.reportInfoMode.timeInterval = CLOUD_TIME_INTERVAL_DEFAULT;
    cloudmod::readSiteIdFile(c.deviceStatus.siteId, sizeof c.deviceStatus.siteId);
    keep(c);
    // The site ID goes through printable, so control bytes read from the file show as '?' on the
    // console.
    std::printf("ucCloudMgtInfo->deviceStatus.siteId=%s\n", printable(c.deviceStatus.siteId).c_str());
    return 0;
}

int mgtGetSize() { return static_cast<int>(sizeof(CLOUD_MGT_CFG)); }
int mgtSetBuffer(void *buf) {
    g_area = static_cast<unsigned char *>(buf);
    return 0;
}

void *mgtToJson() {
    cJSON *obj = cJSON_CreateObject();
    // The fields are nested under "cloudMgt". On a failed allocation the partial object is freed
    // and nullptr is returned.
    cJSON *m = obj != nullptr ? cJSON_AddObjectToObject(obj, "cloudMgt") : nullptr;
    if (m == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    const CLOUD_MGT_CFG c = current();
    cJSON_AddNumberToObject(m, "reportMode", c.reportInfoMode.reportMode);
    cJSON_AddNumberToObject(m, "timeInterval", c.reportInfoMode.timeInterval);
    cJSON_AddNumberToObject(m, "countLimit", c.reportInfoMode.countLimit);
    cJSON_AddNumberToObject(m, "bindStatus", c.deviceStatus.bindStatus);
    cloudmod::putText(m, "siteId", c.deviceStatus.siteId, sizeof c.deviceStatus.siteId);
    cloudmod::putText(m, "siteName", c.deviceStatus.siteName, sizeof c.deviceStatus.siteName);
    cJSON_AddNumberToObject(m, "cloudMngtEnable", c.cloudManagement.cloudMngtEnable);
    cJSON_AddNumberToObject(m, "cloudConfigEnable", c.cloudManagement.cloudConfigEnable);
    cloudmod::putText(m, "configId", c.configId, sizeof c.configId);
    cloudmod::putText(m, "devName", c.devName, sizeof c.devName);
    // The two web flags go out as JSON booleans, and any non-zero byte is true.
    cJSON_AddBoolToObject(m, "webRemindFlag", c.webFlag.webRemindFlag != 0);
    cJSON_AddBoolToObject(m, "webDeployFlag", c.webFlag.webDeployFlag != 0);
    return obj;
}

int mgtFromJson(void *json) {
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(static_cast<const cJSON *>(json), "cloudMgt");
    // Without a "cloudMgt" object the record stays as it is, and 0 is returned.
    if (!cJSON_IsObject(m)) return 0;
    CLOUD_MGT_CFG c = current();
    using namespace cloudmod;
    // Each key is taken on its own; a value that is missing, of the wrong type or out of range
    // keeps the current field.
    takeU32(m, "reportMode", &c.reportInfoMode.reportMode);
    takeU32(m, "timeInterval", &c.reportInfoMode.timeInterval);
    takeU32(m, "countLimit", &c.reportInfoMode.countLimit);
    takeU32(m, "bindStatus", &c.deviceStatus.bindStatus);
    // A site ID that the one-line marker file cannot hold is not taken.
    char site[CLOUD_SITE_ID_LEN];
    // The site ID goes into a local buffer first, so a refused text never touches the record.
    if (takeText(m, "siteId", site, sizeof site)) {
        if (siteIdAcceptable(site)) {
            std::memcpy(c.deviceStatus.siteId, site, sizeof site);
            // An empty site ID is stored but leaves the marker file as it is. A non-empty one
            // rewrites the file, and a failed write does not stop the record from being kept.
            if (site[0] != '\0') writeSiteIdFile(site);
        } else {
            CLOUD_MGT_ERROR("siteId with a line break not taken");
        }
    }
    takeText(m, "siteName", c.deviceStatus.siteName, sizeof c.deviceStatus.siteName);
    // Only a taken, non-zero value creates the enabled marker. A taken 0 stores 0 but leaves any
    // existing marker in place.
    if (takeU32(m, "cloudMngtEnable", &c.cloudManagement.cloudMngtEnable) && c.cloudManagement.cloudMngtEnable != 0)
        markCloudEnabled(true);
    takeU32(m, "cloudConfigEnable", &c.cloudManagement.cloudConfigEnable);
    takeText(m, "configId", c.configId, sizeof c.configId);
    takeText(m, "devName", c.devName, sizeof c.devName);
    // Only JSON booleans are taken here; a number for either flag is ignored.
    takeBool(m, "webRemindFlag", &c.webFlag.webRemindFlag);
    takeBool(m, "webDeployFlag", &c.webFlag.webDeployFlag);
    // Nothing is written back until every key has been tried.
    keep(c);
    return 0;
}

const UCL_MOD_CFG kMgtCfg = {"cloudMgt", mgtExecute,  mgtLoadDefault, mgtGetSize, mgtSetBuffer,
                             mgtToJson,  mgtFromJson, nullptr};

// The table starts with a zero entry and ends with UCL_OP_END. Ids 0x01 to 0x0c pair a read (odd
// id) with a write (even id).
const UCL_FUNC_DATA kMgtOps[] = {
    {0, nullptr},
    {UCL_OPID(CLOUDMGT_SLOT, 0x01), cloud_ucl_opfun_getReportInfoMode},
    {UCL_OPID(CLOUDMGT_SLOT, 0x02), cloud_ucl_opfun_setReportInfoMode},
    {UCL_OPID(CLOUDMGT_SLOT, 0x03), cloud_ucl_opfun_getDeviceStatus},
    {UCL_OPID(CLOUDMGT_SLOT, 0x04), cloud_ucl_opfun_setDeviceStatus},
    {UCL_OPID(CLOUDMGT_SLOT, 0x05), cloud_ucl_opfun_getCloudManagement},
    {UCL_OPID(CLOUDMGT_SLOT, 0x06), cloud_ucl_opfun_setCloudManagement},
    {UCL_OPID(CLOUDMGT_SLOT, 0x07), cloud_ucl_opfun_getCloudConfigId},
    {UCL_OPID(CLOUDMGT_SLOT, 0x08), cloud_ucl_opfun_setCloudConfigId},
    {UCL_OPID(CLOUDMGT_SLOT, 0x09), cloud_ucl_opfun_getDeviceName},
    {UCL_OPID(CLOUDMGT_SLOT, 0x0a), cloud_ucl_opfun_setDeviceName},
    {UCL_OPID(CLOUDMGT_SLOT, 0x0b), cloud_ucl_opfun_getDsnCode},
    {UCL_OPID(CLOUDMGT_SLOT, 0x0c), cloud_ucl_opfun_setDsnCode},
    {UCL_OPID(CLOUDMGT_SLOT, 0x0d), cloud_ucl_opfun_getDutRebootFlag},
    {UCL_OPID(CLOUDMGT_SLOT, 0x0e), cloud_ucl_opfun_clearDutRebootFlag},
    {UCL_OPID(CLOUDMGT_SLOT, 0x0f), cloud_ucl_opfun_getCloudWebFlag},
    {UCL_OPID(CLOUDMGT_SLOT, 0x10), cloud_ucl_opfun_setCloudWebRemindFlag},
    {UCL_OPID(CLOUDMGT_SLOT, 0x11), cloud_ucl_opfun_setCloudWebDeployFlag},
    {UCL_OP_END, nullptr},
};

int cloudMgtInit(int slot) {
    // The dispatcher leaves saving to the cloud while it owns the configuration.
    usrconf_setCloudConfigReader(cloudMgt_configEnabled);
    // The bitwise OR runs both registrations and gives non-zero if either fails.
    return ucl_op_addMod(slot, kMgtOps) | ucl_op_setModCfg(slot, &kMgtCfg);
}

}  // namespace

extern "C" {

void cloudMgtModRegister(void) { ucl_op_registerOpApiArray(CLOUDMGT_SLOT, cloudMgtInit); }
const UCL_MOD_CFG *cloudMgtModCfg(void) { return &kMgtCfg; }

void cloudMgt_setDsnIo(int (*read)(unsigned char dsn[CLOUD_DSN_LEN]), int (*write)(const unsigned char dsn[CLOUD_DSN_LEN])) {
    // A null pointer restores the factory-info default for that direction, so the reader and the
    // writer can each be swapped on their own.
    g_dsnRead = read != nullptr ? read : fi_getDsn;
    g_dsnWrite = write != nullptr ? write : fi_setDsn;
}

// The stored record is read on each call, so the answer follows cloudConfigEnable as soon as a set
// or a JSON load changes it.
int cloudMgt_configEnabled(void) { return current().cloudManagement.cloudConfigEnable != 0 ? 1 : 0; }

// ---- accessors ----

int ucGetReportInfoMode(CLOUD_REPORT_MODE *out) {
    // The pointer-taking accessors return -1 on null and 0 otherwise. The setters copy their input
    // into the record through change.
    NULL_CHECK(out);
    *out = current().reportInfoMode;
    return 0;
}
int ucSetReportInfoMode(const CLOUD_REPORT_MODE *in) {
    NULL_CHECK(in);
    change([in](CLOUD_MGT_CFG &c) { c.reportInfoMode = *in; });
    return 0;
}
int ucGetDeviceStatus(CLOUD_DEVICE_STATUS *out) {
    NULL_CHECK(out);
    *out = current().deviceStatus;
    return 0;
}
int ucSetDeviceStatus(const CLOUD_DEVICE_STATUS *in) {
    NULL_CHECK(in);
    change([in](CLOUD_MGT_CFG &c) { c.deviceStatus = *in; });
    return 0;
}
int ucGetCloudManagement(CLOUD_MANAGEMENT *out) {
    NULL_CHECK(out);
    *out = current().cloudManagement;
    return 0;
}
int ucSetCloudManagement(const CLOUD_MANAGEMENT *in) {
    NULL_CHECK(in);
    change([in](CLOUD_MGT_CFG &c) { c.cloudManagement = *in; });
    return 0;
}
int ucGetCloudConfigId(char out[CLOUD_CONFIG_ID_LEN]) {
    NULL_CHECK(out);
    // The whole fixed-size array is copied, including the terminator and any trailing bytes.
    std::memcpy(out, current().configId, CLOUD_CONFIG_ID_LEN);
    return 0;
}
int ucSetCloudConfigId(const char in[CLOUD_CONFIG_ID_LEN]) {
    NULL_CHECK(in);
    // The CLOUD_CONFIG_ID_LEN bytes are copied as given; cloud_ucl_opfun_setCloudConfigId checks
    // the terminator before calling.
    change([in](CLOUD_MGT_CFG &c) { std::memcpy(c.configId, in, CLOUD_CONFIG_ID_LEN); });
    return 0;
}
int ucGetDeviceName(char out[CLOUD_DEV_NAME_LEN]) {
    NULL_CHECK(out);
    std::memcpy(out, current().devName, CLOUD_DEV_NAME_LEN);
    return 0;
}
int ucSetDeviceName(const char in[CLOUD_DEV_NAME_LEN]) {
    NULL_CHECK(in);
    change([in](CLOUD_MGT_CFG &c) { std::memcpy(c.devName, in, CLOUD_DEV_NAME_LEN); });
    return 0;
}
int ucGetDutRebootFlag(uint32_t *out) {
    NULL_CHECK(out);
    *out = g_rebootFlag;
    return 0;
}
int ucGetCloudWebFlag(CLOUD_WEB_FLAG *out) {
    NULL_CHECK(out);
    *out = current().webFlag;
    return 0;
}
int ucSetCloudWebRemindFlag(uint8_t flag) {
    // The byte is stored as given; the op wrappers below reduce it to 0 or 1 first.
    change([flag](CLOUD_MGT_CFG &c) { c.webFlag.webRemindFlag = flag; });
    return 0;
}
int ucSetCloudWebDeployFlag(uint8_t flag) {
    change([flag](CLOUD_MGT_CFG &c) { c.webFlag.webDeployFlag = flag; });
    return 0;
}

// ---- operations ----

int cloud_ucl_opfun_getReportInfoMode(UCM_MSG_INFO *info) {
    CLOUD_REPORT_MODE r;
    if (ucGetReportInfoMode(&r) != 0) return -1;
    return MGT_REPLY(info, &r, sizeof r);
}

int cloud_ucl_opfun_setReportInfoMode(UCM_MSG_INFO *info) {
    if (!MGT_INPUT(info, sizeof(CLOUD_REPORT_MODE))) return -1;
    const auto r = inputRecord<CLOUD_REPORT_MODE>(info);
    return ucSetReportInfoMode(&r) == 0 ? 0 : -1;
}

int cloud_ucl_opfun_getDeviceStatus(UCM_MSG_INFO *info) {
    CLOUD_DEVICE_STATUS s;
    if (ucGetDeviceStatus(&s) != 0) return -1;
    return MGT_REPLY(info, &s, sizeof s);
}

// Texts must end inside their fields, and the site ID must fit the one-line
// marker file: anything else is refused whole.
int cloud_ucl_opfun_setDeviceStatus(UCM_MSG_INFO *info) {
    if (!MGT_INPUT(info, sizeof(CLOUD_DEVICE_STATUS))) return -1;
    auto s = inputRecord<CLOUD_DEVICE_STATUS>(info);
    // Both texts are settled in the local copy, so the bytes behind each terminator are cleared
    // before anything is stored.
    if (!cloudmod::settleText(s.siteId, sizeof s.siteId) || !cloudmod::settleText(s.siteName, sizeof s.siteName)) {
        CLOUD_MGT_ERROR("text not terminated");
        return -1;
    }
    if (!cloudmod::siteIdAcceptable(s.siteId)) {
        CLOUD_MGT_ERROR("siteId holds a line break");
        return -1;
    }
    // The record is stored before the marker file is written. An empty site ID writes a file
    // holding only a newline, and a failed file write still returns 0.
    if (ucSetDeviceStatus(&s) != 0) return -1;
    cloudmod::writeSiteIdFile(s.siteId);
    return 0;
}

int cloud_ucl_opfun_getCloudManagement(UCM_MSG_INFO *info) {
    CLOUD_MANAGEMENT m;
    if (ucGetCloudManagement(&m) != 0) return -1;
    return MGT_REPLY(info, &m, sizeof m);
}

int cloud_ucl_opfun_setCloudManagement(UCM_MSG_INFO *info) {
    if (!MGT_INPUT(info, sizeof(CLOUD_MANAGEMENT))) return -1;
    const auto m = inputRecord<CLOUD_MANAGEMENT>(info);
    if (ucSetCloudManagement(&m) != 0) return -1;
    // The marker follows the stored switch both ways: it is created when cloudMngtEnable is
    // non-zero and removed when it is 0. A marker error is only logged.
    cloudmod::markCloudEnabled(m.cloudMngtEnable != 0);
    return 0;
}

int cloud_ucl_opfun_getCloudConfigId(UCM_MSG_INFO *info) {
    char id[CLOUD_CONFIG_ID_LEN];
    if (ucGetCloudConfigId(id) != 0) return -1;
    return MGT_REPLY(info, id, sizeof id);
}

int cloud_ucl_opfun_setCloudConfigId(UCM_MSG_INFO *info) {
    if (!MGT_INPUT(info, CLOUD_CONFIG_ID_LEN)) return -1;
    char id[CLOUD_CONFIG_ID_LEN];
    // The input is copied into a local array, so the terminator check and the clearing never
    // change the caller's buffer.
    std::memcpy(id, info->pInData, sizeof id);
    if (!cloudmod::settleText(id, sizeof id)) {
        CLOUD_MGT_ERROR("text not terminated");
        return -1;
    }
    return ucSetCloudConfigId(id) == 0 ? 0 : -1;
}

int cloud_ucl_opfun_getDeviceName(UCM_MSG_INFO *info) {
    char name[CLOUD_DEV_NAME_LEN];
    if (ucGetDeviceName(name) != 0) return -1;
    return MGT_REPLY(info, name, sizeof name);
}

int cloud_ucl_opfun_setDeviceName(UCM_MSG_INFO *info) {
    if (!MGT_INPUT(info, CLOUD_DEV_NAME_LEN)) return -1;
    char name[CLOUD_DEV_NAME_LEN];
    std::memcpy(name, info->pInData, sizeof name);
    // As with configId, an unterminated name is refused and the bytes after the terminator are
    // cleared.
    if (!cloudmod::settleText(name, sizeof name)) {
        CLOUD_MGT_ERROR("text not terminated");
        return -1;
    }
    return ucSetDeviceName(name) == 0 ? 0 : -1;
}

// The 17 characters of the factory DSN code and a NUL; 17 "F" without one.
int cloud_ucl_opfun_getDsnCode(UCM_MSG_INFO *info) {
    unsigned char code[CLOUD_DSN_LEN + 1] = {};
    // Any return other than CLOUD_DSN_LEN, a short read included, replaces the code with 'F'
    // bytes.
    if (g_dsnRead(code) != CLOUD_DSN_LEN) std::memset(code, 'F', CLOUD_DSN_LEN);
    code[CLOUD_DSN_LEN] = '\0';
    return MGT_REPLY(info, code, sizeof code);
}

// The input up to its first NUL, NUL-padded to 16 bytes, then "C".
int cloud_ucl_opfun_setDsnCode(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr || info->inSize != CLOUD_DSN_IN_LEN) {
        CLOUD_MGT_ERROR("pInCmdInfo length is error: %d...", info != nullptr ? info->inSize : -1);
        return -1;
    }
    unsigned char code[CLOUD_DSN_LEN] = {};
    const auto *in = static_cast<const unsigned char *>(info->pInData);
    // Copying stops at the first NUL, and the later bytes stay zero from the initializer even when
    // the input has more after it: "AB", NUL, "CD" keeps only "AB".
    for (int i = 0; i < CLOUD_DSN_IN_LEN && in[i] != '\0'; ++i) code[i] = in[i];
    code[CLOUD_DSN_IN_LEN] = 'C';
    (void)g_dsnWrite(code);
    return 0;
}

int cloud_ucl_opfun_getDutRebootFlag(UCM_MSG_INFO *info) {
    uint32_t flag;
    if (ucGetDutRebootFlag(&flag) != 0) return -1;
    return MGT_REPLY(info, &flag, sizeof flag);
}

// Takes no input and always returns 0.
int cloud_ucl_opfun_clearDutRebootFlag(UCM_MSG_INFO * /*info*/) {
    g_rebootFlag = 0;
    return 0;
}

int cloud_ucl_opfun_getCloudWebFlag(UCM_MSG_INFO *info) {
    CLOUD_WEB_FLAG f;
    if (ucGetCloudWebFlag(&f) != 0) return -1;
    return MGT_REPLY(info, &f, sizeof f);
}

// The flags are booleans: any non-zero byte sets the flag to 1.
int cloud_ucl_opfun_setCloudWebRemindFlag(UCM_MSG_INFO *info) {
    if (!MGT_INPUT(info, sizeof(CLOUD_WEB_FLAG))) return -1;
    // Only the webRemindFlag byte of the two-byte input is used; the deploy byte is ignored.
    return ucSetCloudWebRemindFlag(inputRecord<CLOUD_WEB_FLAG>(info).webRemindFlag != 0 ? 1 : 0);
}

int cloud_ucl_opfun_setCloudWebDeployFlag(UCM_MSG_INFO *info) {
    if (!MGT_INPUT(info, sizeof(CLOUD_WEB_FLAG))) return -1;
    // This mirrors the remind setter: only webDeployFlag is read, and it is reduced to 0 or 1.
    return ucSetCloudWebDeployFlag(inputRecord<CLOUD_WEB_FLAG>(info).webDeployFlag != 0 ? 1 : 0);
}

}  // extern "C"
