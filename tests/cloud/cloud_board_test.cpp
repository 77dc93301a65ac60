// The cloud settings on a booted board, through opcall: the operations are
// listed, the restart flag after start, the DSN code of the board's factory
// record, sub-records and the whole cloud record changed, refused input
// changing nothing, the marker files in /tmp, what a reboot keeps (also with
// the cloud owning the configuration) and what a factory reset keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../wireless/board_ops.h"
#include "cloud.h"
#include "hostile_texts.h"

namespace {

using boardops::Bytes;
using boardops::awaitBoot;
using boardops::Call;
using boardops::hex;
using boardops::opcall;
using boardops::opcallWith;
using boardops::reboot;
using boardops::record;

template <typename T>
Bytes bytesOf(const T &v) {
    const auto *p = reinterpret_cast<const unsigned char *>(&v);
    return Bytes(p, p + sizeof v);
}
std::string text(const Call &c) {
    return std::string(reinterpret_cast<const char *>(c.out.data()), strnlen(reinterpret_cast<const char *>(c.out.data()), c.out.size()));
}
std::string devName() { return text(opcall("getDeviceName")); }
std::string dsn() {
    const Call c = opcall("getDsnCode");
    EXPECT_EQ(c.out.size(), 18u) << c.text;
    return text(c);
}
uint32_t rebootFlag() { return record<uint32_t>(opcall("getDutRebootFlag")); }
CLOUD_DEVICE_STATUS deviceStatus() { return record<CLOUD_DEVICE_STATUS>(opcall("getDeviceStatus")); }
CLOUD_MANAGEMENT management() { return record<CLOUD_MANAGEMENT>(opcall("getCloudManagement")); }
CLOUD_INFO cloudInfo() { return record<CLOUD_INFO>(opcall("getCloudInfo")); }
bool exists(const char *path) { return access(path, F_OK) == 0; }

template <size_t N>
struct Text {
    char b[N] = {};
    explicit Text(const std::string &s) { std::memcpy(b, s.data(), std::min(s.size(), N)); }
};

TEST(CloudBoard, SettingsKeptOverRebootsAndTheCloudSwitch) {
    awaitBoot(1, 0);

    // Every operation of both slots is there.
    const std::string list = board::run({"opcall", "--list"}).out;
    for (const char *op : {"cloud_ucl_opfun_getCloudInfo", "cloud_ucl_opfun_setCloudInfo",
                           "cloud_ucl_opfun_setDeviceStatus", "cloud_ucl_opfun_setCloudWebDeployFlag"}) {
        const size_t at = list.find(op);
        ASSERT_NE(at, std::string::npos) << list;
        const size_t line = list.rfind('\n', at) + 1;
        EXPECT_EQ(list.substr(line, 3), "yes") << list.substr(line, at - line + 40);
    }

    // Right after start: the restart flag, the defaults, the board's DSN code.
    EXPECT_EQ(rebootFlag(), 1u);
    EXPECT_EQ(opcall("clearDutRebootFlag").result, 0);
    EXPECT_EQ(rebootFlag(), 0u);
    EXPECT_EQ(record<CLOUD_REPORT_MODE>(opcall("getReportInfoMode")).timeInterval, 600u);
    EXPECT_EQ(cloudInfo().fw_update_type, 1u);
    EXPECT_FALSE(exists(CLOUD_ENABLED_FILE));
    EXPECT_EQ(dsn(), "OXDSN320000000001");
    EXPECT_NE(opcall("setDsnCode", hex("AAAABBBBCCCCDDD", 15)).status, 0);
    EXPECT_EQ(opcall("setDsnCode", hex("AAAABBBBCCCCDDDD", 16)).result, 0);
    EXPECT_EQ(dsn(), "AAAABBBBCCCCDDDDC");

    // Settings from the cloud; hostile texts are kept literally and never run.
    CLOUD_DEVICE_STATUS status{};
    status.bindStatus = 1;
    const std::string site = "a;$(touch /tmp/hostile_canary)";
    std::memcpy(status.siteId, site.data(), site.size());
    std::strcpy(status.siteName, "HQ `touch /tmp/hostile_canary`");
    ASSERT_EQ(opcallWith("setDeviceStatus", status).result, 0);
    EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), site + "\n");
    ASSERT_EQ(opcallWith("setCloudManagement", CLOUD_MANAGEMENT{1, 0}).result, 0);
    EXPECT_EQ(testutil::slurp(CLOUD_ENABLED_FILE), "1\n");
    ASSERT_EQ(opcallWith("setReportInfoMode", CLOUD_REPORT_MODE{1, 120, 9}).result, 0);
    ASSERT_EQ(opcallWith("setCloudConfigId", Text<CLOUD_CONFIG_ID_LEN>("cfg-42")).result, 0);
    ASSERT_EQ(opcallWith("setDeviceName", Text<CLOUD_DEV_NAME_LEN>("AP \"lobby\" 'east'")).result, 0);
    ASSERT_EQ(opcall("setCloudWebRemindFlag", "0100").result, 0);
    ASSERT_EQ(opcall("setCloudWebDeployFlag", "0001").result, 0);
    EXPECT_EQ(opcall("getCloudWebFlag").out, (Bytes{1, 1}));
    CLOUD_INFO info{};
    info.id = 31337;
    std::strcpy(info.name, "tenant-a");
    info.fw_update_type = 2;
    std::strcpy(info.upgrade_info_download_url, "https://fw.example/a.bin?token=SeCrEt-77aa");
    ASSERT_EQ(opcallWith("setCloudInfo", info).result, 0);
    EXPECT_EQ(bytesOf(cloudInfo()), bytesOf(info));

    // Refused: a size one byte off, a name one byte past its field, a site ID
    // with a line break; nothing changes.
    EXPECT_NE(opcall("setReportInfoMode", std::string(22, '0')).status, 0);
    EXPECT_NE(opcallWith("setDeviceName", Text<CLOUD_DEV_NAME_LEN>(std::string(CLOUD_DEV_NAME_LEN, 'n'))).status, 0);
    CLOUD_DEVICE_STATUS twoLines = status;
    std::strcpy(twoLines.siteId, "a\nb");
    EXPECT_NE(opcallWith("setDeviceStatus", twoLines).status, 0);
    CLOUD_INFO unterminated = info;
    std::memset(unterminated.upgrade_info_location, 'x', sizeof unterminated.upgrade_info_location);
    EXPECT_NE(opcallWith("setCloudInfo", unterminated).status, 0);
    EXPECT_EQ(devName(), "AP \"lobby\" 'east'");
    EXPECT_EQ(bytesOf(deviceStatus()), bytesOf(status));
    EXPECT_EQ(bytesOf(cloudInfo()), bytesOf(info));
    EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), site + "\n");

    // A reboot keeps everything; the marker files come back in the new /tmp;
    // the restart flag is set again and the deploy flag cleared.
    reboot();
    EXPECT_EQ(rebootFlag(), 1u);
    EXPECT_EQ(bytesOf(deviceStatus()), bytesOf(status));
    EXPECT_EQ(bytesOf(cloudInfo()), bytesOf(info));
    EXPECT_EQ(devName(), "AP \"lobby\" 'east'");
    EXPECT_EQ(text(opcall("getCloudConfigId")), "cfg-42");
    EXPECT_EQ(bytesOf(record<CLOUD_REPORT_MODE>(opcall("getReportInfoMode"))), bytesOf(CLOUD_REPORT_MODE{1, 120, 9}));
    EXPECT_EQ(opcall("getCloudWebFlag").out, (Bytes{1, 0}));
    EXPECT_EQ(dsn(), "AAAABBBBCCCCDDDDC");
    EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), site + "\n");
    EXPECT_EQ(testutil::slurp(CLOUD_ENABLED_FILE), "1\n");

    // The cloud takes the configuration: that switch is saved, the changes
    // behind it are left to the cloud and are gone after a reboot; turning it
    // off is saved again.
    ASSERT_EQ(opcallWith("setCloudManagement", CLOUD_MANAGEMENT{1, 1}).result, 0);
    ASSERT_EQ(opcallWith("setDeviceName", Text<CLOUD_DEV_NAME_LEN>("not saved")).result, 0);
    EXPECT_EQ(devName(), "not saved");
    reboot();
    EXPECT_EQ(devName(), "AP \"lobby\" 'east'");
    EXPECT_EQ(bytesOf(management()), bytesOf(CLOUD_MANAGEMENT{1, 1}));
    ASSERT_EQ(opcallWith("setCloudManagement", CLOUD_MANAGEMENT{0, 0}).result, 0);
    EXPECT_FALSE(exists(CLOUD_ENABLED_FILE));
    ASSERT_EQ(opcallWith("setDeviceName", Text<CLOUD_DEV_NAME_LEN>("saved")).result, 0);

    // A factory reset clears the settings but keeps the site ID the cloud
    // client knows (the first word of its marker file).
    const int n = boardops::boots();
    opcall("configReset");
    awaitBoot(n + 1, 0);
    EXPECT_EQ(devName(), "");
    EXPECT_EQ(cloudInfo().fw_update_type, 1u);
    EXPECT_EQ(bytesOf(management()), bytesOf(CLOUD_MANAGEMENT{0, 0}));
    const std::string firstWord = site.substr(0, site.find(' '));
    EXPECT_STREQ(deviceStatus().siteId, firstWord.c_str());
    EXPECT_EQ(testutil::slurp(CLOUD_SITEID_FILE), firstWord + "\n");
    EXPECT_FALSE(exists(CLOUD_ENABLED_FILE));

    EXPECT_FALSE(exists(hostile::kCanary)) << "a cloud text ran as a command";
    EXPECT_EQ(boardops::console().find("SeCrEt-77aa"), std::string::npos);
}

}  // namespace
