// The cloud modules' operations, stored JSON and marker files: input sizes,
// every text field with the hostile texts and one byte past its limit, the
// JSON round trip and bad JSON, the marker files (also against a planted
// symbolic link), the DSN code, the restart flag, and the dispatcher's save
// rule with the cloud switch over a store in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cloud.h"
#include "hostile_texts.h"
#include "op_direct.h"
#include "poolmgr.h"
#include "store_testkit.h"
#include "test_util.h"
#include "ucl_op.h"
#include "usrconf.h"

namespace {

using Bytes = std::vector<unsigned char>;
using opdirect::call;
using opdirect::Out;
using testutil::captured;

// Runs once, before any test fixture's SetUp, so the memory pool that the ucl code uses exists for
// every test in the run.
class Env : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(ucl_initMemPool(), 0); }
};
// gtest takes ownership of the environment when it is registered during static initialisation; the
// returned pointer itself is never used.
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// Yields the raw object bytes, padding included, so two records compare equal only when every byte
// matches; the tests use this to prove that padding and bytes behind text terminators end up zero.
template <typename T>
Bytes bytesOf(const T &v) {
    const auto *p = reinterpret_cast<const unsigned char *>(&v);
    return Bytes(p, p + sizeof v);
}
// Copies an operation's output into a value-initialised T; a size mismatch is reported but not
// fatal, and only the shorter of the two sizes is copied, so a short reply leaves the trailing
// fields zero.
template <typename T>
T recordOf(const Bytes &b) {
    T v{};
    EXPECT_EQ(b.size(), sizeof v);
    std::memcpy(&v, b.data(), std::min(b.size(), sizeof v));
    return v;
}
// Runs a getter with no input and expects 0; the output bytes are returned even when the code is
// not 0, so a failing getter costs one failed expectation instead of stopping the test.
Bytes get(int (*op)(UCM_MSG_INFO *)) {
    Out o = call(op, nullptr, 0);
    EXPECT_EQ(o.rc, 0);
    return o.data;
}
// Passes the bytes with their exact size and keeps only the return code, since no test here checks
// a setter's output.
int set(int (*op)(UCM_MSG_INFO *), const Bytes &in) { return call(op, in.data(), static_cast<int>(in.size())).rc; }

// Rebuilds the management module's whole record from six getters so that one byte comparison
// covers every sub-record; configId and devName are copied at most to their field size, and c
// starts zeroed so its padding matches an expected record built the same way.
CLOUD_MGT_CFG mgtRecord() {
    CLOUD_MGT_CFG c{};
    c.reportInfoMode = recordOf<CLOUD_REPORT_MODE>(get(cloud_ucl_opfun_getReportInfoMode));
    c.deviceStatus = recordOf<CLOUD_DEVICE_STATUS>(get(cloud_ucl_opfun_getDeviceStatus));
    c.cloudManagement = recordOf<CLOUD_MANAGEMENT>(get(cloud_ucl_opfun_getCloudManagement));
    const Bytes id = get(cloud_ucl_opfun_getCloudConfigId);
    std::memcpy(c.configId, id.data(), std::min(id.size(), sizeof c.configId));
    const Bytes name = get(cloud_ucl_opfun_getDeviceName);
    std::memcpy(c.devName, name.data(), std::min(name.size(), sizeof c.devName));
    c.webFlag = recordOf<CLOUD_WEB_FLAG>(get(cloud_ucl_opfun_getCloudWebFlag));
    return c;
}
CLOUD_INFO cloudRecord() { return recordOf<CLOUD_INFO>(get(cloud_ucl_opfun_getCloudInfo)); }
// The restart flag comes back as four bytes; recordOf reports any other reply size.
uint32_t rebootFlag() { return recordOf<uint32_t>(get(cloud_ucl_opfun_getDutRebootFlag)); }

// pfnToJson returns a new cJSON tree that the caller owns; both the printed text and the tree are
// freed here, and a failed print becomes an empty string.
std::string print(const UCL_MOD_CFG *cfg) {
    auto *obj = static_cast<cJSON *>(cfg->pfnToJson());
    char *text = cJSON_PrintUnformatted(obj);
    std::string s = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(obj);
    return s;
}
// If the text does not parse, cJSON_Parse gives null and the module hook receives null, so that
// hook decides the return code for bad JSON.
int load(const UCL_MOD_CFG *cfg, const std::string &text) {
    cJSON *obj = cJSON_Parse(text.c_str());
    const int rc = cfg->pfnFromJson(obj);
    cJSON_Delete(obj);
    return rc;
}
// Stored JSON, defaults, the same JSON read back: what a restart keeps.
void restartThroughJson(const UCL_MOD_CFG *cfg) {
    // The JSON is printed before the defaults are loaded, because loading defaults overwrites the
    // record. An ASSERT inside the lambda only returns from the lambda, so a failed default load
    // is reported and the JSON load still runs.
    const std::string doc = print(cfg);
    captured([&] {
        ASSERT_EQ(cfg->pfnLoadDefault(), 0);
        ASSERT_EQ(load(cfg, doc), 0);
    });
}

// lstat does not follow links, so a planted symbolic link counts as present even when its target
// is gone; the marker-file tests need to see the link itself.
bool exists(const char *path) {
    struct stat st{};
    return lstat(path, &st) == 0;
}
// A symbolic link left in place of a marker file fails this check, which is how the tests tell a
// replaced link from one that was written through.
bool regularFile(const char *path) {
    struct stat st{};
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The DSN code's factory record, in memory.
struct Dsn {
    // While false, dsnRead fails with -1, the case the DsnCode test checks first.
    bool present = false;
    // Makes dsnWrite fail after counting the attempt, leaving code and present as they were.
    bool writeFails = false;
    unsigned char code[CLOUD_DSN_LEN] = {};
    // Counts every write attempt, failed ones included; WrongInputSizesChangeNothing expects 0
    // here to show that refused input never reaches the factory record.
    int writes = 0;
};
// The hooks are plain function pointers with no context argument, so their state is global; the
// fixture resets it before each test.
Dsn g_dsn;
// Returns CLOUD_DSN_LEN on success, the count of bytes copied out.
int dsnRead(unsigned char out[CLOUD_DSN_LEN]) {
    if (!g_dsn.present) return -1;
    std::memcpy(out, g_dsn.code, CLOUD_DSN_LEN);
    return CLOUD_DSN_LEN;
}
// The attempt is counted before the failure check, so a failing write still shows up in writes.
int dsnWrite(const unsigned char in[CLOUD_DSN_LEN]) {
    ++g_dsn.writes;
    if (g_dsn.writeFails) return -1;
    std::memcpy(g_dsn.code, in, CLOUD_DSN_LEN);
    g_dsn.present = true;
    return CLOUD_DSN_LEN;
}

class Cloud : public ::testing::Test {
protected:
    // Marker files are deleted first so no test sees one left by another; g_dsn is reset and its
    // hooks installed; both modules then get pfnSetBuffer(nullptr) and their defaults, with
    // console output captured; the restart flag is cleared last, so each test starts with it at 0,
    // which RestartFlagAndDeployFlagAtApply checks first.
    void SetUp() override {
        unlink(CLOUD_SITEID_FILE);
        unlink(CLOUD_ENABLED_FILE);
        g_dsn = Dsn{};
        cloudMgt_setDsnIo(dsnRead, dsnWrite);
        captured([] {
            for (const UCL_MOD_CFG *c : {cloudModCfg(), cloudMgtModCfg()}) {
                ASSERT_EQ(c->pfnSetBuffer(nullptr), 0);
                ASSERT_EQ(c->pfnLoadDefault(), 0);
            }
        });
        call(cloud_ucl_opfun_clearDutRebootFlag, nullptr, 0);
    }
    // Unhooks the DSN I/O so that no later code calls into g_dsn.
    void TearDown() override { cloudMgt_setDsnIo(nullptr, nullptr); }
};

TEST_F(Cloud, DefaultsAndTheirJson) {
    // fw_update_type 1 is the cloud record's only non-zero default; comparing every byte also
    // proves that all texts and the padding are zero.
    const CLOUD_INFO c = cloudRecord();
    CLOUD_INFO expect{};
    expect.fw_update_type = 1;
    EXPECT_EQ(bytesOf(c), bytesOf(expect));
    // The management defaults are all zero except timeInterval, which is 600.
    const CLOUD_MGT_CFG m = mgtRecord();
    CLOUD_MGT_CFG expectMgt{};
    expectMgt.reportInfoMode.timeInterval = 600;
    EXPECT_EQ(bytesOf(m), bytesOf(expectMgt));
    // The exact string also fixes the key order and shows the two web flags as JSON booleans,
    // while every other member is a number or a string.
    EXPECT_EQ(print(cloudMgtModCfg()),
              "{\"cloudMgt\":{\"reportMode\":0,\"timeInterval\":600,\"countLimit\":0,\"bindStatus\":0,\"siteId\":\"\","
              "\"siteName\":\"\",\"cloudMngtEnable\":0,\"cloudConfigEnable\":0,\"configId\":\"\",\"devName\":\"\","
              "\"webRemindFlag\":false,\"webDeployFlag\":false}}");
    // The cloud JSON is checked key by key, so its key order is not fixed; only the "cloud"
    // wrapper has to come first.
    const std::string cloud = print(cloudModCfg());
    for (const char *key : {"\"id\":0", "\"name\":\"\"", "\"owner\":0", "\"action_status\":0",
                            "\"download_fw_action_status\":0", "\"err_code\":0", "\"fw_download_progress\":0",
                            "\"fw_download_status\":0", "\"fw_new_notify\":0", "\"fw_update_type\":1",
                            "\"fw_notify_time\":0", "\"fw_verify_status\":0", "\"not_show\":0", "\"illegal\":0",
                            "\"illegal_type\":0", "\"reconnect_time\":0", "\"global_flag\":0", "\"notify_time\":0",
                            "\"upgrade_info_type\":0", "\"upgrade_info_version\":\"\"",
                            "\"upgrade_info_release_date\":\"\"", "\"upgrade_info_download_url\":\"\"",
                            "\"upgrade_info_location\":\"\"", "\"upgrade_info_release_log\":\"\""})
        EXPECT_TRUE(testutil::contains(cloud, key)) << key << " in " << cloud;
    // rfind starting at position 0 can match only at the very start, so this checks that the text
    // begins with the wrapper.
    EXPECT_EQ(cloud.rfind("{\"cloud\":{", 0), 0u) << cloud;
    // The site ID the cloud client's scripts left in /tmp survives defaults:
    // its first word, at most 31 characters.
    struct Case {
        // file is what the site ID file holds before defaults are loaded; siteId is what the
        // record must hold afterwards.
        const char *file;
        const char *siteId;
    } cases[] = {{"  site-7 second word\nnext line\n", "site-7"},
                 {"0123456789abcdef0123456789abcdefXYZ\n", "0123456789abcdef0123456789abcde"},
                 {"\n", ""}};
    // Leading spaces are skipped and reading stops at the first space, giving "site-7"; a
    // 35-character word is cut to its first 31 characters; a lone newline gives an empty site ID.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        FILE *f = std::fopen(CLOUD_SITEID_FILE, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.file, f);
        std::fclose(f);
        // Loading the defaults is what reads the file, and it prints the site ID it found; that
        // console line is compared exactly.
        std::string out = captured([] { ASSERT_EQ(cloudMgtModCfg()->pfnLoadDefault(), 0); });
        EXPECT_STREQ(mgtRecord().deviceStatus.siteId, c.siteId);
        EXPECT_EQ(out, std::string("ucCloudMgtInfo->deviceStatus.siteId=") + c.siteId + "\n");
    }
}

// Every set operation takes its record's exact size and nothing else.
TEST_F(Cloud, WrongInputSizesChangeNothing) {
    // 4000 bytes of '1' exceed every record size, so every size tried below reads memory that
    // belongs to the buffer.
    const Bytes big(4000, 0x31);
    // good is the only input size the operation accepts; line is text the refusal must print, and
    // it differs for the cloud info and DSN setters.
    struct Case {
        const char *name;
        int (*op)(UCM_MSG_INFO *);
        int good;
        const char *line;
    } cases[] = {
        {"cloud info", cloud_ucl_opfun_setCloudInfo, 1832, "<cloud>[error]cloud_ucl_opfun_setCloudInfo(): "},
        {"report mode", cloud_ucl_opfun_setReportInfoMode, 12, "insize error\n"},
        {"device status", cloud_ucl_opfun_setDeviceStatus, 104, "insize error\n"},
        {"management", cloud_ucl_opfun_setCloudManagement, 8, "insize error\n"},
        {"config id", cloud_ucl_opfun_setCloudConfigId, 32, "insize error\n"},
        {"device name", cloud_ucl_opfun_setDeviceName, 68, "insize error\n"},
        {"dsn", cloud_ucl_opfun_setDsnCode, 16, "pInCmdInfo length is error: "},
        {"remind flag", cloud_ucl_opfun_setCloudWebRemindFlag, 2, "insize error\n"},
        {"deploy flag", cloud_ucl_opfun_setCloudWebDeployFlag, 2, "insize error\n"},
    };
    // Both records are taken before any refused call and must be unchanged at the end.
    const Bytes mgtBefore = bytesOf(mgtRecord());
    const Bytes cloudBefore = bytesOf(cloudRecord());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One byte short, one byte long and empty input are each refused with -1 and the error
        // line.
        for (int size : {c.good - 1, c.good + 1, 0}) {
            int rc = 0;
            const std::string out = captured([&] { rc = call(c.op, big.data(), size).rc; });
            EXPECT_EQ(rc, -1) << size;
            EXPECT_TRUE(testutil::contains(out, c.line)) << out;
        }
        // The right size with a null pointer is refused as well.
        EXPECT_EQ(call(c.op, nullptr, c.good).rc, -1);
    }
    // The middle of this error line, between the function name and the colon, cannot be predicted,
    // so it is cut from the output itself; everything around it must match exactly.
    const std::string out = captured([&] { call(cloud_ucl_opfun_setReportInfoMode, big.data(), 11); });
    EXPECT_EQ(out, "[UCL_CLOUD_MGT_ERROR]cloud_ucl_opfun_setReportInfoMode " +
                       out.substr(out.find(' ') + 1, out.find(':') - out.find(' ') - 1) + ": insize error\n");
    // Neither record changed, no DSN write was attempted and no marker file was created.
    EXPECT_EQ(bytesOf(mgtRecord()), mgtBefore);
    EXPECT_EQ(bytesOf(cloudRecord()), cloudBefore);
    EXPECT_EQ(g_dsn.writes, 0);
    EXPECT_FALSE(exists(CLOUD_SITEID_FILE));
    EXPECT_FALSE(exists(CLOUD_ENABLED_FILE));
}

TEST_F(Cloud, SubRecordsAreKeptAsGivenAndStored) {
    // The largest interval is kept as given; the JSON below prints it as 4294967295, so it is not
    // turned into a signed value.
    const CLOUD_REPORT_MODE report{2, 0xFFFFFFFFu, 77};
    ASSERT_EQ(set(cloud_ucl_opfun_setReportInfoMode, bytesOf(report)), 0);
    CLOUD_DEVICE_STATUS status{};
    status.bindStatus = 3;
    // The semicolon is kept literally in the record, in the JSON and in the site ID file.
    std::strcpy(status.siteId, "site;42");
    std::strcpy(status.siteName, "Main office");
    ASSERT_EQ(set(cloud_ucl_opfun_setDeviceStatus, bytesOf(status)), 0);
    // The switch stays 5 and is not normalised to 1; cloudConfigEnable is 0, which is why
    // cloudMgt_configEnabled reports 0 below.
    const CLOUD_MANAGEMENT mgmt{5, 0};
    ASSERT_EQ(set(cloud_ucl_opfun_setCloudManagement, bytesOf(mgmt)), 0);
    // Texts are passed as their whole fixed-size field, terminator and zero tail included, because
    // each setter takes exactly that size.
    char id[CLOUD_CONFIG_ID_LEN] = "cfg-0001";
    ASSERT_EQ(set(cloud_ucl_opfun_setCloudConfigId, Bytes(id, id + sizeof id)), 0);
    char name[CLOUD_DEV_NAME_LEN] = "AP lobby";
    ASSERT_EQ(set(cloud_ucl_opfun_setDeviceName, Bytes(name, name + sizeof name)), 0);

    // Each web flag setter takes its own byte only; any non-zero byte is true.
    const struct {
        // op is the setter, in its two input bytes, and after the expected {remind, deploy} pair
        // once it has run.
        int (*op)(UCM_MSG_INFO *);
        Bytes in;
        CLOUD_WEB_FLAG after;
    } flags[] = {{cloud_ucl_opfun_setCloudWebRemindFlag, {1, 0}, {1, 0}},
                 {cloud_ucl_opfun_setCloudWebDeployFlag, {0, 7}, {1, 1}},
                 {cloud_ucl_opfun_setCloudWebRemindFlag, {0, 1}, {0, 1}},
                 {cloud_ucl_opfun_setCloudWebDeployFlag, {9, 0}, {0, 0}},
                 {cloud_ucl_opfun_setCloudWebRemindFlag, {0xFF, 0}, {1, 0}}};
    // Trace: {1,0} sets remind; {0,7} reads only byte 1, so 7 sets deploy; {0,1} reads byte 0, so
    // remind becomes 0 while deploy stays 1; {9,0} clears deploy and ignores the 9; {0xFF,0} sets
    // remind again, leaving {1,0}.
    for (const auto &f : flags) {
        ASSERT_EQ(set(f.op, f.in), 0);
        EXPECT_EQ(bytesOf(mgtRecord().webFlag), bytesOf(f.after));
    }

    // Built from the same inputs; value-initialisation keeps its padding zero so the byte
    // comparison holds.
    CLOUD_MGT_CFG expect{};
    expect.reportInfoMode = report;
    expect.deviceStatus = status;
    expect.cloudManagement = mgmt;
    std::memcpy(expect.configId, id, sizeof id);
    std::memcpy(expect.devName, name, sizeof name);
    expect.webFlag = {1, 0};
    EXPECT_EQ(bytesOf(mgtRecord()), bytesOf(expect));
    EXPECT_EQ(print(cloudMgtModCfg()),
              "{\"cloudMgt\":{\"reportMode\":2,\"timeInterval\":4294967295,\"countLimit\":77,\"bindStatus\":3,"
              "\"siteId\":\"site;42\",\"siteName\":\"Main office\",\"cloudMngtEnable\":5,\"cloudConfigEnable\":0,"
              "\"configId\":\"cfg-0001\",\"devName\":\"AP lobby\",\"webRemindFlag\":true,\"webDeployFlag\":false}}");
    EXPECT_EQ(cloudMgt_configEnabled(), 0);
    // Printed, reset to defaults and read back, the record must return byte for byte.
    restartThroughJson(cloudMgtModCfg());
    EXPECT_EQ(bytesOf(mgtRecord()), bytesOf(expect));

    // The accessors refuse a missing record.
    std::string out = captured([] { EXPECT_EQ(ucGetDeviceStatus(nullptr), -1); });
    // The error line is checked in two parts, since the text between them is not fixed.
    EXPECT_TRUE(testutil::contains(out, "[UCL_CLOUD_MGT_ERROR]ucGetDeviceStatus ")) << out;
    EXPECT_TRUE(testutil::contains(out, ": Input Null.")) << out;
    // Setters and getters alike return -1 for a null record; their output is only captured here.
    captured([] {
        EXPECT_EQ(ucSetReportInfoMode(nullptr), -1);
        EXPECT_EQ(ucSetCloudConfigId(nullptr), -1);
        EXPECT_EQ(ucGetDutRebootFlag(nullptr), -1);
    });
}

TEST_F(Cloud, CloudRecordIsKeptWholeAndStored) {
    // c is the record expected back: edge values in signed and unsigned fields, fw_update_type 0
    // instead of its default 1, and texts of several lengths.
    CLOUD_INFO c{};
    c.id = -5;
    std::strcpy(c.name, "account@example");
    c.owner = 0xFFFFFFFFu;
    c.err_code = INT32_MIN;
    c.fw_download_progress = 99;
    c.fw_update_type = 0;
    c.fw_notify_time = INT32_MAX;
    c.illegal_type = 255;
    c.reconnect_time = -1;
    c.upgrade_info_type = 2;
    std::strcpy(c.upgrade_info_version, "V2.0.1");
    std::strcpy(c.upgrade_info_release_date, "2026-12-01");
    std::strcpy(c.upgrade_info_download_url, "https://fw.example/x.bin?token=TOKEN-9f8e7d");
    std::strcpy(c.upgrade_info_location, "eu");
    // Filling one byte less than the field leaves the zero from c{} as its last byte, so the log
    // still ends inside the field.
    std::memset(c.upgrade_info_release_log, 'L', sizeof c.upgrade_info_release_log - 1);
    // Bytes behind the texts and in the padding are not kept.
    CLOUD_INFO in = c;
    in.name[std::strlen(in.name) + 1] = 'z';
    in.pad[1] = 0x5A;
    // "eu" ends at index 2, so byte 40 lies behind the terminator; this relies on the field being
    // longer than 40 bytes.
    in.upgrade_info_location[40] = 'q';
    // The setter's console output is kept and checked for the token below.
    std::string out = captured([&] { ASSERT_EQ(set(cloud_ucl_opfun_setCloudInfo, bytesOf(in)), 0); });
    EXPECT_EQ(bytesOf(cloudRecord()), bytesOf(c));
    restartThroughJson(cloudModCfg());
    EXPECT_EQ(bytesOf(cloudRecord()), bytesOf(c));
    const std::string json = print(cloudModCfg());
    // Edge values keep their signs in the JSON: owner as 4294967295, err_code as -2147483648.
    for (const char *key : {"\"id\":-5", "\"owner\":4294967295", "\"err_code\":-2147483648",
                            "\"fw_notify_time\":2147483647", "\"illegal_type\":255", "\"reconnect_time\":-1",
                            "\"fw_update_type\":0"})
        EXPECT_TRUE(testutil::contains(json, key)) << key;
    // The download address may carry a token: never on the console.
    out += captured([] { cloudRecord(); });
    // Neither the set nor the later get may print the token that sits in the download URL.
    EXPECT_FALSE(testutil::contains(out, "TOKEN-9f8e7d")) << out;
}

// One table for every text field that comes from the cloud: where it lives,
// which operations set and get it.
struct TextField {
    const char *name;
    int (*setOp)(UCM_MSG_INFO *);
    int (*getOp)(UCM_MSG_INFO *);
    // recordSize is the whole input the setter takes, and offset and size locate the text inside
    // it; for configId and devName the record is the text itself, so offset is 0 and size equals
    // recordSize.
    size_t recordSize;
    size_t offset;
    size_t size;
    // Returns the module whose JSON stores the field, for the restart round trip.
    const UCL_MOD_CFG *(*cfg)();
    // Only the site ID is also written to its marker file, and only it refuses a line break.
    bool siteId;
};
// Ten fields from both modules, each tested through its own setter and getter.
const TextField kTextFields[] = {
    {"siteId", cloud_ucl_opfun_setDeviceStatus, cloud_ucl_opfun_getDeviceStatus, sizeof(CLOUD_DEVICE_STATUS),
     offsetof(CLOUD_DEVICE_STATUS, siteId), CLOUD_SITE_ID_LEN, cloudMgtModCfg, true},
    {"siteName", cloud_ucl_opfun_setDeviceStatus, cloud_ucl_opfun_getDeviceStatus, sizeof(CLOUD_DEVICE_STATUS),
     offsetof(CLOUD_DEVICE_STATUS, siteName), CLOUD_SITE_NAME_LEN, cloudMgtModCfg, false},
    {"configId", cloud_ucl_opfun_setCloudConfigId, cloud_ucl_opfun_getCloudConfigId, CLOUD_CONFIG_ID_LEN, 0,
     CLOUD_CONFIG_ID_LEN, cloudMgtModCfg, false},
    {"devName", cloud_ucl_opfun_setDeviceName, cloud_ucl_opfun_getDeviceName, CLOUD_DEV_NAME_LEN, 0,
     CLOUD_DEV_NAME_LEN, cloudMgtModCfg, false},
    {"name", cloud_ucl_opfun_setCloudInfo, cloud_ucl_opfun_getCloudInfo, sizeof(CLOUD_INFO),
     offsetof(CLOUD_INFO, name), CLOUD_NAME_LEN, cloudModCfg, false},
    {"upgrade_info_version", cloud_ucl_opfun_setCloudInfo, cloud_ucl_opfun_getCloudInfo, sizeof(CLOUD_INFO),
     offsetof(CLOUD_INFO, upgrade_info_version), CLOUD_UPGRADE_VERSION_LEN, cloudModCfg, false},
    {"upgrade_info_release_date", cloud_ucl_opfun_setCloudInfo, cloud_ucl_opfun_getCloudInfo, sizeof(CLOUD_INFO),
     offsetof(CLOUD_INFO, upgrade_info_release_date), CLOUD_UPGRADE_DATE_LEN, cloudModCfg, false},
    {"upgrade_info_download_url", cloud_ucl_opfun_setCloudInfo, cloud_ucl_opfun_getCloudInfo, sizeof(CLOUD_INFO),
     offsetof(CLOUD_INFO, upgrade_info_download_url), CLOUD_UPGRADE_URL_LEN, cloudModCfg, false},
    {"upgrade_info_location", cloud_ucl_opfun_setCloudInfo, cloud_ucl_opfun_getCloudInfo, sizeof(CLOUD_INFO),
     offsetof(CLOUD_INFO, upgrade_info_location), CLOUD_UPGRADE_LOCATION_LEN, cloudModCfg, false},
    {"upgrade_info_release_log", cloud_ucl_opfun_setCloudInfo, cloud_ucl_opfun_getCloudInfo, sizeof(CLOUD_INFO),
     offsetof(CLOUD_INFO, upgrade_info_release_log), CLOUD_UPGRADE_LOG_LEN, cloudModCfg, false},
};

// Hostile texts and texts at and one byte past each field's limit: a text
// that ends inside its field is kept exactly (through the stored JSON too,
// and literally in the site ID file), anything else is refused whole.
TEST_F(Cloud, EveryTextFieldTakesHostileTextsWholeOrNotAtAll) {
    for (const TextField &f : kTextFields) {
        SCOPED_TRACE(f.name);
        // The shared hostile texts, plus two made for this field: size-1 characters, which fit
        // with the terminator, and size characters, which leave no room for it.
        std::vector<hostile::Text> texts = hostile::texts();
        texts.push_back({"fills the field but its terminator", std::string(f.size - 1, 'm')});
        texts.push_back({"one byte past the limit", std::string(f.size, 'p')});
        for (const auto &t : texts) {
            SCOPED_TRACE(t.name);
            // Starting from the current record means only the field under test changes; the other
            // bytes are whatever earlier cases left.
            const Bytes before = get(f.getOp);
            Bytes rec = before;
            // The field is zeroed first so a short text leaves a zero tail, which an accepted set
            // must keep unchanged.
            std::memset(rec.data() + f.offset, 0, f.size);
            const std::string text = hostile::cPart(t.value);
            // At most size bytes are copied; the full-size text fills the field with no
            // terminator, which is the case that must be refused.
            std::memcpy(rec.data() + f.offset, text.data(), std::min(text.size(), f.size));
            // For configId, whose setter takes 32 bytes, 31 'm' fit and 32 'p' do not.
            const bool fits = text.size() < f.size;
            const bool lineBreak = text.find_first_of("\r\n") != std::string::npos;
            // Taken before the call; a refused set must leave the file exactly as it was.
            const std::string siteFile = testutil::slurp(CLOUD_SITEID_FILE);
            int rc = 0;
            captured([&] { rc = set(f.setOp, rec); });
            // Refused when the text does not fit, or when a site ID contains CR or LF; the whole
            // record, not only the field, must stay as before.
            if (!fits || (f.siteId && lineBreak)) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(get(f.getOp), before);
                EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), siteFile);
                continue;
            }
            // Accepted: the getter returns exactly the bytes sent, zero tail included.
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(get(f.getOp), rec);
            // The site ID reaches its marker file literally, followed by a newline, as a regular
            // file.
            if (f.siteId) {
                EXPECT_TRUE(regularFile(CLOUD_SITEID_FILE));
                EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), text + "\n");
            }
            restartThroughJson(f.cfg());
            EXPECT_EQ(get(f.getOp), rec);
        }
    }
    // The canary file would exist only if one of the hostile texts had run as a shell command.
    EXPECT_FALSE(exists(hostile::kCanary));
}

// Stored JSON is read key by key: a key of the wrong type or out of its
// field's range leaves the field as it is, texts are cut to their field.
TEST_F(Cloud, StoredJsonIsReadKeyByKey) {
    // The base record has non-default values wherever the cases write, so a key read when it
    // should be skipped shows up as a change.
    CLOUD_DEVICE_STATUS status{};
    std::strcpy(status.siteId, "keep-site");
    std::strcpy(status.siteName, "keep-name");
    status.bindStatus = 4;
    ASSERT_EQ(set(cloud_ucl_opfun_setDeviceStatus, bytesOf(status)), 0);
    ASSERT_EQ(set(cloud_ucl_opfun_setCloudWebRemindFlag, {1, 0}), 0);
    const CLOUD_MANAGEMENT mgmt{1, 1};
    ASSERT_EQ(set(cloud_ucl_opfun_setCloudManagement, bytesOf(mgmt)), 0);
    const CLOUD_MGT_CFG base = mgtRecord();
    const std::string longName(100, 'n');

    // doc is the JSON loaded; expect edits base into the record that must result, and an empty
    // lambda means nothing may change.
    struct Case {
        const char *name;
        std::string doc;
        void (*expect)(CLOUD_MGT_CFG *);
    } cases[] = {
        {"not an object", "{\"cloudMgt\":5}", [](CLOUD_MGT_CFG *) {}},
        {"member missing", "{\"other\":{\"bindStatus\":9}}", [](CLOUD_MGT_CFG *) {}},
        {"flag as a number", "{\"cloudMgt\":{\"webRemindFlag\":0,\"webDeployFlag\":1}}", [](CLOUD_MGT_CFG *) {}},
        {"flags as booleans", "{\"cloudMgt\":{\"webRemindFlag\":false,\"webDeployFlag\":true}}",
         [](CLOUD_MGT_CFG *c) { c->webFlag = {0, 1}; }},
        {"number as text", "{\"cloudMgt\":{\"bindStatus\":\"9\",\"reportMode\":null}}", [](CLOUD_MGT_CFG *) {}},
        {"text as number", "{\"cloudMgt\":{\"siteName\":12,\"configId\":[\"x\"]}}", [](CLOUD_MGT_CFG *) {}},
        {"out of range", "{\"cloudMgt\":{\"bindStatus\":-1,\"countLimit\":4294967296,\"timeInterval\":1e300}}",
         [](CLOUD_MGT_CFG *) {}},
        {"largest and fractions", "{\"cloudMgt\":{\"bindStatus\":4294967295,\"countLimit\":3.7}}",
         [](CLOUD_MGT_CFG *c) {
             // 4294967295 fits the unsigned field and is taken; 3.7 is cut to 3. The 100-character
             // site name below keeps 67 characters and the terminator.
             c->deviceStatus.bindStatus = 4294967295u;
             c->reportInfoMode.countLimit = 3;
         }},
        {"site name cut to its field", "{\"cloudMgt\":{\"siteName\":\"" + longName + "\"}}",
         [](CLOUD_MGT_CFG *c) { std::memset(c->deviceStatus.siteName, 'n', 67); }},
        {"site ID with a line break", "{\"cloudMgt\":{\"siteId\":\"a\\nb\"}}", [](CLOUD_MGT_CFG *) {}},
        {"escaped NUL ends the text", "{\"cloudMgt\":{\"devName\":\"ab\\u0000cd\"}}",
         [](CLOUD_MGT_CFG *c) { std::strcpy(c->devName, "ab"); }},
    };
    // Ignored: flags given as numbers, numbers given as text or null, texts given as numbers or
    // arrays, -1, 4294967296 and 1e300 in unsigned fields, and a site ID with a line break; an
    // escaped NUL ends the text at "ab".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the base record.
        captured([] { ASSERT_EQ(cloudMgtModCfg()->pfnLoadDefault(), 0); });
        // Each sub-record is set again through its setter, so every case starts from base whatever
        // the case before it did.
        ASSERT_EQ(set(cloud_ucl_opfun_setReportInfoMode, bytesOf(base.reportInfoMode)), 0);
        captured([&] { ASSERT_EQ(set(cloud_ucl_opfun_setDeviceStatus, bytesOf(base.deviceStatus)), 0); });
        ASSERT_EQ(set(cloud_ucl_opfun_setCloudManagement, bytesOf(base.cloudManagement)), 0);
        // Each flag setter reads only its own byte, so the other byte can be 0.
        ASSERT_EQ(set(cloud_ucl_opfun_setCloudWebRemindFlag, {base.webFlag.webRemindFlag, 0}), 0);
        ASSERT_EQ(set(cloud_ucl_opfun_setCloudWebDeployFlag, {0, base.webFlag.webDeployFlag}), 0);
        // If restoring missed base, the comparison below would be made against the wrong start.
        ASSERT_EQ(bytesOf(mgtRecord()), bytesOf(base));

        // Every document loads with return code 0: a bad key is skipped, not treated as an error.
        captured([&] { ASSERT_EQ(load(cloudMgtModCfg(), c.doc), 0); });
        CLOUD_MGT_CFG expect = base;
        c.expect(&expect);
        EXPECT_EQ(bytesOf(mgtRecord()), bytesOf(expect));
    }

    // The CLOUD object alike; "cloud" that is not an object is not read.
    CLOUD_INFO before = cloudRecord();
    // "cloud" as an array is not read, and the call still returns 0.
    ASSERT_EQ(load(cloudModCfg(), "{\"cloud\":[1,2]}"), 0);
    // 2147483648 is one past the int32 maximum, -3 is negative for an unsigned field, 256 is one
    // past the 255 taken below, and name is a number: all are skipped.
    ASSERT_EQ(load(cloudModCfg(), "{\"cloud\":{\"id\":2147483648,\"owner\":-3,\"illegal_type\":256,\"name\":7}}"), 0);
    EXPECT_EQ(bytesOf(cloudRecord()), bytesOf(before));
    const std::string longUrl(300, 'u');
    // The int32 minimum and 255 are taken; the 300-character URL is cut to CLOUD_UPGRADE_URL_LEN-1
    // characters and a terminator.
    ASSERT_EQ(load(cloudModCfg(), "{\"cloud\":{\"id\":-2147483648,\"upgrade_info_type\":255,"
                                  "\"upgrade_info_download_url\":\"" + longUrl + "\"}}"),
              0);
    before.id = INT32_MIN;
    before.upgrade_info_type = 255;
    std::memset(before.upgrade_info_download_url, 'u', CLOUD_UPGRADE_URL_LEN - 1);
    EXPECT_EQ(bytesOf(cloudRecord()), bytesOf(before));
}

// The marker files: written directly (never through a shell), replaced as a
// whole, and a symbolic link planted in their place is replaced, not followed.
TEST_F(Cloud, MarkerFiles) {
    // Both marker paths become symbolic links to this file; it must still read "precious" at the
    // end, which shows the writes replaced the links instead of writing through them.
    const char *victim = "/tmp/cloud-victim";
    FILE *f = std::fopen(victim, "w");
    ASSERT_NE(f, nullptr);
    std::fputs("precious\n", f);
    std::fclose(f);
    // symlink fails when the path already exists, which is why SetUp deletes the marker files.
    ASSERT_EQ(symlink(victim, CLOUD_SITEID_FILE), 0);
    ASSERT_EQ(symlink(victim, CLOUD_ENABLED_FILE), 0);

    CLOUD_DEVICE_STATUS status{};
    // Shell characters in the site ID end up literally in the file.
    std::strcpy(status.siteId, "a;b$(x)");
    ASSERT_EQ(set(cloud_ucl_opfun_setDeviceStatus, bytesOf(status)), 0);
    EXPECT_TRUE(regularFile(CLOUD_SITEID_FILE));
    EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), "a;b$(x)\n");
    // An empty site ID still rewrites the file, as a single newline.
    status.siteId[0] = '\0';
    ASSERT_EQ(set(cloud_ucl_opfun_setDeviceStatus, bytesOf(status)), 0);
    EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), "\n");

    struct Step {
        uint32_t enable;
        bool file;
    } steps[] = {{1, true}, {1, true}, {0, false}, {0, false}, {0x80000000u, true}, {0, false}};
    // Enabling twice writes "1\n" both times, disabling removes the file and a second disable
    // without a file still returns 0, and 0x80000000 counts as enabled like 1; the file holds
    // "1\n" whatever the non-zero value.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.enable);
        const CLOUD_MANAGEMENT m{s.enable, 0};
        ASSERT_EQ(set(cloud_ucl_opfun_setCloudManagement, bytesOf(m)), 0);
        EXPECT_EQ(exists(CLOUD_ENABLED_FILE), s.file);
        if (s.file) {
            EXPECT_TRUE(regularFile(CLOUD_ENABLED_FILE));
            EXPECT_EQ(testutil::slurp(CLOUD_ENABLED_FILE), "1\n");
        }
    }
    EXPECT_EQ(testutil::slurp(victim), "precious\n");
    // A link planted while the switch is off is removed when the switch is set off again, and its
    // target stays untouched.
    ASSERT_EQ(symlink(victim, CLOUD_ENABLED_FILE), 0);
    const CLOUD_MANAGEMENT off{0, 0};
    ASSERT_EQ(set(cloud_ucl_opfun_setCloudManagement, bytesOf(off)), 0);
    EXPECT_FALSE(exists(CLOUD_ENABLED_FILE));
    EXPECT_EQ(testutil::slurp(victim), "precious\n");

    // Reading stored JSON writes them back: a non-empty site ID and an
    // enabled switch; a disabled switch leaves the file as it is.
    unlink(CLOUD_SITEID_FILE);
    // An empty site ID and a disabled switch in stored JSON create neither file.
    captured([] {
        ASSERT_EQ(load(cloudMgtModCfg(), "{\"cloudMgt\":{\"siteId\":\"\",\"cloudMngtEnable\":0}}"), 0);
    });
    EXPECT_FALSE(exists(CLOUD_SITEID_FILE));
    EXPECT_FALSE(exists(CLOUD_ENABLED_FILE));
    // "s-9 x" is written whole, space included; an enabled value of 2 still writes "1\n".
    captured([] {
        ASSERT_EQ(load(cloudMgtModCfg(), "{\"cloudMgt\":{\"siteId\":\"s-9 x\",\"cloudMngtEnable\":2}}"), 0);
    });
    EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), "s-9 x\n");
    EXPECT_EQ(testutil::slurp(CLOUD_ENABLED_FILE), "1\n");
    // Unlike the setter, a disabled switch read from JSON leaves an existing file in place.
    captured([] { ASSERT_EQ(load(cloudMgtModCfg(), "{\"cloudMgt\":{\"cloudMngtEnable\":0}}"), 0); });
    EXPECT_TRUE(exists(CLOUD_ENABLED_FILE));
    // No temporary file is left behind.
    EXPECT_EQ(testutil::shell("ls /tmp | grep -c 'cloud.*\\.' || true"), "0\n");
}

TEST_F(Cloud, DsnCode) {
    // The getter returns 18 bytes, the 17-character code and a zero, which the lambda strips.
    auto dsn = [] {
        const Bytes b = get(cloud_ucl_opfun_getDsnCode);
        EXPECT_EQ(b.size(), 18u);
        EXPECT_EQ(b.back(), 0);
        return std::string(b.begin(), b.end() - 1);
    };
    EXPECT_EQ(dsn(), "FFFFFFFFFFFFFFFFF");  // no record
    struct Case {
        // in is the 16 bytes given to the setter.
        std::string in;
        bool writeFails;
        // stored is the 17 bytes expected both in the factory record and from the getter.
        std::string stored;
    } cases[] = {
        {"AAAABBBBCCCCDDDD", false, "AAAABBBBCCCCDDDDC"},
        {std::string("AB\0zzzzzzzzzzzzz", 16), false, std::string("AB", 2) + std::string(14, '\0') + "C"},
        {std::string(16, '\0'), false, std::string(16, '\0') + "C"},
        {"QQQQQQQQQQQQQQQQ", true, std::string(16, '\0') + "C"},  // the write failed: the old code stays
    };
    // The stored code is the input followed by 'C', with every byte after an embedded zero
    // cleared: "AB\0zzz…" becomes AB, fourteen zeros and C. When the write fails the setter still
    // returns 0 and the previous case's code stays.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        g_dsn.writeFails = c.writeFails;
        EXPECT_EQ(set(cloud_ucl_opfun_setDsnCode, Bytes(c.in.begin(), c.in.end())), 0);
        // Checks the factory record directly, then through the getter.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(g_dsn.code), CLOUD_DSN_LEN), c.stored);
        EXPECT_EQ(dsn(), c.stored);
    }
}

TEST_F(Cloud, RestartFlagAndDeployFlagAtApply) {
    EXPECT_EQ(rebootFlag(), 0u);
    ASSERT_EQ(set(cloud_ucl_opfun_setCloudWebRemindFlag, {1, 0}), 0);
    ASSERT_EQ(set(cloud_ucl_opfun_setCloudWebDeployFlag, {0, 1}), 0);
    // Executing the management module sets the restart flag and clears the deploy flag while
    // keeping the remind flag.
    ASSERT_EQ(cloudMgtModCfg()->pfnExecute(), 0);
    EXPECT_EQ(rebootFlag(), 1u);
    EXPECT_EQ(bytesOf(mgtRecord().webFlag), bytesOf(CLOUD_WEB_FLAG{1, 0}));
    EXPECT_EQ(rebootFlag(), 1u);  // reading does not clear it
    EXPECT_EQ(call(cloud_ucl_opfun_clearDutRebootFlag, nullptr, 0).rc, 0);
    EXPECT_EQ(rebootFlag(), 0u);
    // Executing the cloud module leaves the restart flag as it is.
    ASSERT_EQ(cloudModCfg()->pfnExecute(), 0);
    EXPECT_EQ(rebootFlag(), 0u);
}

// ---------------------------------------------------------------- save rule

// The dispatcher saves after every operation while the cloud does not own the
// configuration; while it does ("cloudConfigEnable"), only the operations
// that are always saved reach flash, among them the one that turns it off.
class SaveRule : public ::testing::Test {
protected:
    // Each save to the partition adds one to part.writes, which the save-rule test counts per
    // step.
    storekit::MemPartition part;

    void SetUp() override {
        unlink(CLOUD_SITEID_FILE);
        unlink(CLOUD_ENABLED_FILE);
        start();
    }
    // Undoes what start() set up: store state, environment, dispatcher hooks, operation table and
    // both modules' buffers.
    void TearDown() override {
        usrconf_resetForTest();
        usrconf_resetEnv();
        ucl_dispatcher_setHooks(nullptr);
        ucl_op_reset();
        cloudModCfg()->pfnSetBuffer(nullptr);
        cloudMgtModCfg()->pfnSetBuffer(nullptr);
    }
    // The device starts on the partition as it is.
    void start() {
        // Two store-kit modules and both cloud modules, handed to buildRegistry in this order.
        static const UCL_MOD_REGISTRAR regs[] = {storekit::regBeta, storekit::regGamma, cloudModRegister,
                                                 cloudMgtModRegister};
        usrconf_resetForTest();
        storekit::installEnv(&part);
        storekit::gammaNoteLen() = 61;  // the slices behind it are not aligned, as on the device
        // usrconf_init loads whatever the partition holds, so calling start() again acts like a
        // reboot with the saved state.
        captured([&] {
            ASSERT_EQ(storekit::buildRegistry(regs, 4), 0);
            ASSERT_EQ(usrconf_init(0), 0);
        });
    }
    // The dispatcher's input is a 4-byte operation code in host byte order followed by the
    // payload; any output buffer is released through the message's own free hook.
    int dispatch(uint32_t op, const Bytes &in) {
        Bytes buf(4 + in.size());
        std::memcpy(buf.data(), &op, 4);
        if (!in.empty()) std::memcpy(buf.data() + 4, in.data(), in.size());
        UCM_MSG_INFO m{};
        m.pInData = buf.data();
        m.inSize = static_cast<int>(buf.size());
        // -2 is returned if the lambda never assigns rc.
        int rc = -2;
        captured([&] { rc = ucl_op_dispatch(&m, 0); });
        if (m.pOutData != nullptr && m.pfnFree != nullptr) m.pfnFree(m.pOutData);
        return rc;
    }
};

// A full devName field: the name and then zeros, the exact size the setter accepts; name must be
// shorter than the field.
Bytes nameRecord(const char *name) {
    Bytes b(CLOUD_DEV_NAME_LEN, 0);
    std::memcpy(b.data(), name, std::strlen(name));
    return b;
}

TEST_F(SaveRule, CloudSwitchDecidesWhatIsSaved) {
    // Written to the two store-kit modules and read back after the restart.
    const uint32_t vlan = 77, gamma = 55;
    struct Step {
        const char *name;
        uint32_t op;
        Bytes in;
        // Whether the step must add exactly one partition write.
        bool saved;
    } steps[] = {
        {"own setting, cloud off", 0x001E000A, nameRecord("lobby"), true},
        {"cloud takes the configuration", 0x001E0006, bytesOf(CLOUD_MANAGEMENT{1, 1}), true},
        {"own setting, cloud on", 0x001E000A, nameRecord("hall"), false},
        {"cloud record, cloud on", 0x001D0002, bytesOf(CLOUD_INFO{}), false},
        {"other module, cloud on", 0x00080002, bytesOf(gamma), false},
        {"set LAN is always saved", 0x00030002, Bytes(reinterpret_cast<const unsigned char *>(&vlan),
                                                      reinterpret_cast<const unsigned char *>(&vlan) + 2),
         true},
        {"report mode, cloud on", 0x001E0002, bytesOf(CLOUD_REPORT_MODE{1, 30, 5}), false},
        {"a refused change, cloud on", 0x001E000A, Bytes(CLOUD_DEV_NAME_LEN, 'x'), false},
        {"cloud gives the configuration back", 0x001E0006, bytesOf(CLOUD_MANAGEMENT{1, 0}), true},
        {"own setting, cloud off again", 0x001E000A, nameRecord("porch"), true},
    };
    // With the cloud holding the configuration only the steps marked saved write; the long name
    // without a terminator writes nothing, while giving the configuration back is saved.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        const int writes = part.writes;
        dispatch(s.op, s.in);
        // Exactly one write for a saved step, none otherwise.
        EXPECT_EQ(part.writes, writes + (s.saved ? 1 : 0));
    }
    // The name comes back as "porch", the last saved one. The report mode and the gamma value
    // return too although their own steps were not saved, because a later saved step wrote the
    // whole current state.
    start();
    EXPECT_STREQ(reinterpret_cast<const char *>(get(cloud_ucl_opfun_getDeviceName).data()), "porch");
    EXPECT_EQ(bytesOf(recordOf<CLOUD_REPORT_MODE>(get(cloud_ucl_opfun_getReportInfoMode))),
              bytesOf(CLOUD_REPORT_MODE{1, 30, 5}));
    EXPECT_EQ(storekit::beta()->items[0].vlan, 77);
    EXPECT_EQ(storekit::gammaValue(), gamma);

    // A change left to the cloud is gone after a restart.
    dispatch(0x001E0006, bytesOf(CLOUD_MANAGEMENT{0, 1}));
    // After the {0,1} switch the cloud still holds the configuration, so this name change must not
    // write.
    const int writes = part.writes;
    dispatch(0x001E000A, nameRecord("unsaved"));
    EXPECT_EQ(part.writes, writes);
    // The unsaved name is gone and "porch" is back, while usrconf_cloudConfigEnabled returning 1
    // shows that the {0,1} switch itself was saved.
    start();
    EXPECT_STREQ(reinterpret_cast<const char *>(get(cloud_ucl_opfun_getDeviceName).data()), "porch");
    EXPECT_EQ(usrconf_cloudConfigEnabled(), 1);
    EXPECT_EQ(rebootFlag(), 1u);  // applied at start
}

}  // namespace
