// The bridge filters on a booted board, through opcall: nothing loaded in
// standalone mode; in fit mode the kernel modules loaded at start and every
// change seen as its line in the board's control files (one line appended per
// write, under /run/board/proc); over a reboot the DHCP filter's stored state
// written again, the ARP filter empty and the storm rate kept but only
// written when asked.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../wireless/board_ops.h"
#include "brfilter.h"

namespace {

using boardops::awaitBoot;
using boardops::Call;
using boardops::opcall;
using boardops::opcallWith;
using boardops::reboot;
using boardops::record;

std::string ctl(const char *path) { return testutil::slurp(std::string("/run/board") + path); }
// The storm file's rate lines (the SSID module's copy-count lines,
// "11:12:13:ff:ff:ff N", share the file).
std::string stormRates() {
    std::string out;
    const std::string all = ctl(BRF_STORM_CTL);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        end = end == std::string::npos ? all.size() : end + 1;
        if (all.compare(pos, 9, "11:12:13:") != 0) out += all.substr(pos, end - pos);
        pos = end;
    }
    return out;
}
std::string insmods() { return testutil::slurp("/run/calls/insmod"); }
int32_t value(const Call &c) { return record<int32_t>(c); }

BRF_ENTRY entry(const uint8_t (&mac)[6], const uint8_t (&ip)[4]) {
    BRF_ENTRY e{};
    std::memcpy(e.mac, mac, 6);
    std::memcpy(&e.ip, ip, 4);
    return e;
}

TEST(BridgeFilters, StandaloneFitAndReboot) {
    awaitBoot(1, 0);
    // Every operation of the three modules is the daemon's.
    const std::string list = board::run({"/usr/sbin/opcall", "--list"}).out;
    const struct {
        int slot, ops;
    } mods[] = {{DHCPFILTER_SLOT, 7}, {ARPFILTER_SLOT, 6}, {STORMCTL_SLOT, 2}};
    for (const auto &m : mods)
        for (int i = 1; i <= m.ops; ++i) {
            char row[32];
            std::snprintf(row, sizeof row, "\nyes     %d  0x%04X%04X", m.slot, m.slot, i);
            EXPECT_NE(list.find(row), std::string::npos) << row + 1 << "\n" << list;
        }
    const BRF_ENTRY host = entry({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {192, 168, 0, 10});
    const BRF_ENTRY gw = entry({0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01}, {192, 168, 0, 1});

    // Standalone: no module loaded; the operations answer, their lines find
    // no control file.
    EXPECT_EQ(insmods().find("guard.ko"), std::string::npos) << insmods();
    EXPECT_EQ(opcallWith("ucl_opfun_af_setGlobal", uint32_t{1}).result, 0);
    EXPECT_EQ(value(opcall("ucl_opfun_af_getGlobal")), 1);
    EXPECT_NE(access("/run/board/proc/arp_security", F_OK), 0);

    // Fit mode: the three modules loaded at start.
    ASSERT_EQ(std::system("boardgpio mode fit >/dev/null"), 0);
    reboot();
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    const std::string rel = u.release;
    const std::string loads = insmods();
    for (const char *m : {"brarpguard", "brstormguard", "brdhcpguard"})
        EXPECT_NE(loads.find("/lib/modules/" + rel + "/" + m + ".ko\n"), std::string::npos) << m << "\n" << loads;
    // The DHCP filter's (empty) state written at start; ARP and storm untouched.
    EXPECT_EQ(ctl(BRF_DHCP_CTL), "ff:ff:ff:ff:ff:ff 4294967295 0\nff:ff:ff:ff:ff:ff 4294967295 2\n");
    EXPECT_EQ(ctl(BRF_ARP_CTL), "");
    EXPECT_EQ(stormRates(), "");
    EXPECT_EQ(value(opcall("ucl_opfun_af_getGlobal")), 0);  // the ARP filter starts off and empty
    // The SSID module's copy count reaches the same file.
    EXPECT_NE(ctl(BRF_STORM_CTL).find("11:12:13:ff:ff:ff "), std::string::npos) << ctl(BRF_STORM_CTL);

    // ARP filter.
    EXPECT_EQ(opcallWith("ucl_opfun_af_setGlobal", uint32_t{1}).result, 0);
    EXPECT_EQ(opcallWith("ucl_opfun_af_setGlobal", uint32_t{1}).result, 0);
    EXPECT_EQ(value(opcallWith("ucl_opfun_af_addItem", host)), BRF_ADD_OK);
    EXPECT_EQ(value(opcallWith("ucl_opfun_af_addItem", host)), BRF_ADD_EXISTS);
    EXPECT_EQ(value(opcallWith("ucl_opfun_af_addItem", gw)), BRF_ADD_OK);
    EXPECT_EQ(opcallWith("ucl_opfun_af_delItem", host).result, 0);
    BRF_ENTRY sw{};
    std::memset(&sw, 0xff, sizeof sw);
    EXPECT_NE(opcallWith("ucl_opfun_af_addItem", sw).status, 0);
    EXPECT_EQ(ctl(BRF_ARP_CTL),
              "ff:ff:ff:ff:ff:ff 4294967295 1\n"
              "00:11:22:33:44:55 167815360 1\n"
              "02:AA:BB:CC:DD:01 16820416 1\n"
              "00:11:22:33:44:55 167815360 0 1\n");

    // DHCP filter and storm control.
    EXPECT_EQ(value(opcallWith("ucl_opfun_df_addItem", host)), BRF_ADD_OK);
    EXPECT_EQ(opcallWith("ucl_opfun_df_setGlobal", uint32_t{1}).result, 0);
    STORMCTL_CFG storm{};
    storm.enable = 1;
    storm.rate = 512;
    EXPECT_EQ(opcallWith("ucl_opfun_setStromCfg", storm).result, 0);
    storm.rate = 2147483648u;  // the kernel module would refuse it
    EXPECT_NE(opcallWith("ucl_opfun_setStromCfg", storm).status, 0);
    // The command's two blanks after the address are one word break to echo:
    // the module gets one.
    EXPECT_EQ(stormRates(), "ff:ff:ff:ff:ff:ff 512\n");

    // Over a reboot.
    reboot();
    EXPECT_EQ(ctl(BRF_DHCP_CTL),
              "ff:ff:ff:ff:ff:ff 4294967295 0\n"
              "ff:ff:ff:ff:ff:ff 4294967295 2\n"
              "00:11:22:33:44:55 167815360 1\n"
              "ff:ff:ff:ff:ff:ff 4294967295 1\n");
    EXPECT_EQ(value(opcall("ucl_opfun_df_getGlobal")), 1);
    EXPECT_EQ(value(opcall("ucl_opfun_af_getGlobal")), 0);
    EXPECT_EQ(ctl(BRF_ARP_CTL), "");
    EXPECT_EQ(stormRates(), "");
    EXPECT_EQ(opcall("ucl_opfun_applyStromCfg").result, 0);
    EXPECT_EQ(stormRates(), "ff:ff:ff:ff:ff:ff 512\n");
    storm.enable = 0;
    storm.rate = 512;
    EXPECT_EQ(opcallWith("ucl_opfun_setStromCfg", storm).result, 0);
    EXPECT_EQ(stormRates(), "ff:ff:ff:ff:ff:ff 512\nff:ff:ff:ff:ff:ff 0\n");
}

}  // namespace
