// The board's wireless driver: its network devices, iwpriv and wifidrv show,
// the driver package files, the daemons' stand-ins and the calibration
// partition. Runs inside board/sandbox (BOARD_PRODUCT tells the product).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addrconv.h"
#include "hostile_texts.h"
#include "proc_util.h"
#include "test_util.h"

namespace {

using testutil::contains;
using testutil::slurp;

// Only the exact value "ap-dual" selects the two-radio expectations; any other or missing
// BOARD_PRODUCT is treated as one radio.
bool dual() { return testutil::env("BOARD_PRODUCT") == "ap-dual"; }

// ra0 ... ra7 and apcli0 for the first radio, plus rai0 ... rai7 and apclii0 on two-radio
// products: 9 or 18 names.
std::vector<std::string> driverIfaces() {
  std::vector<std::string> names;
  for (int r = 0; r < (dual() ? 2 : 1); ++r) {
    for (int i = 0; i < 8; ++i) names.push_back((r == 0 ? "ra" : "rai") + std::to_string(i));
    names.push_back(r == 0 ? "apcli0" : "apclii0");
  }
  return names;
}

bool exists(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// The sysfs flags file holds a hex number; callers test bit 0, IFF_UP.
unsigned ifFlags(const std::string &name) {
  return static_cast<unsigned>(std::stoul(slurp("/sys/class/net/" + name + "/flags"), nullptr, 16));
}

// Only standard output is used and the exit status is not checked, so an interface the driver
// refuses yields an empty text.
std::string show(const std::string &ifname) { return board::run({"wifidrv", "show", ifname}).out; }

// KEY=VALUE lines of wifidrv show, interface keys before the radio's.
std::map<std::string, std::string> settings(const std::string &ifname) {
  // emplace never overwrites, so when a key appears in both the interface part and the radio part,
  // the interface value is kept. Lines without '=' are skipped, and a value may be empty.
  std::map<std::string, std::string> m;
  const std::string text = show(ifname);
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    // A last line without a trailing newline is still read.
    if (j == std::string::npos) j = text.size();
    const std::string line = text.substr(i, j - i);
    const auto eq = line.find('=');
    if (eq != std::string::npos) m.emplace(line.substr(0, eq), line.substr(eq + 1));
    i = j + 1;
  }
  return m;
}

// Every file of the driver's state, to prove a refused command changed nothing.
std::string driverState() {
  // Reads only regular files, in name order from the std::set, so two snapshots compare equal
  // exactly when no file was added, removed or changed. A missing directory adds nothing.
  std::string all;
  for (const std::string dir : {"/run/wifidrv", "/run/wifidrv/if"}) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_type == DT_REG) names.insert(e->d_name);
      closedir(d);
    }
    for (const auto &n : names) all += dir + "/" + n + ":\n" + slurp(dir + "/" + n);
  }
  return all;
}

TEST(WirelessBoard, InterfacesExistDownWithDistinctAddressesAndJoinTheBridge) {
  std::set<std::string> macs;
  for (const auto &name : driverIfaces()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(exists("/sys/class/net/" + name));
    // Every driver interface must start down.
    EXPECT_EQ(ifFlags(name) & 1u, 0u) << "up at boot";
    std::string mac = slurp("/sys/class/net/" + name + "/address");
    // The sysfs address is cut to 17 characters, which drops its newline, and upper-cased to match
    // the form show prints. The set catches two interfaces sharing one address.
    mac = mac.substr(0, 17);
    for (auto &c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(settings(name)["HwAddr"], mac);
    EXPECT_TRUE(macs.insert(mac).second) << mac << " twice";
  }
  // The radios' first VAPs carry the device MAC plus the radio index.
  EXPECT_EQ(settings("ra0")["HwAddr"], dual() ? "00:A0:C9:32:00:01" : "00:A0:C9:11:00:02");
  if (dual()) {
    EXPECT_EQ(settings("rai0")["HwAddr"], "00:A0:C9:32:00:02");
  }
  // rai0 may exist only on two-radio products.
  EXPECT_FALSE(exists("/sys/class/net/rai0") && !dual());

  // Membership is checked through both the sysfs brif entries and brctl show. A second addif of
  // the same port and an addif of an unknown port must fail. The last line undoes everything
  // without checking status.
  ASSERT_EQ(board::sh("ip link add br0 type bridge").status, 0);
  for (const std::string cmd : {"brctl addif br0 ra0", "brctl addif br0 apcli0", "ifconfig ra0 up"}) {
    const auto r = board::sh(cmd);
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
  }
  EXPECT_EQ(ifFlags("ra0") & 1u, 1u);
  EXPECT_TRUE(exists("/sys/class/net/br0/brif/ra0"));
  EXPECT_TRUE(contains(board::sh("brctl show").out, "apcli0"));
  EXPECT_NE(board::sh("brctl addif br0 ra0").status, 0) << "already a member";
  EXPECT_NE(board::sh("brctl addif br0 nosuch0").status, 0);
  EXPECT_EQ(board::sh("brctl delif br0 apcli0").status, 0);
  EXPECT_FALSE(exists("/sys/class/net/br0/brif/apcli0"));
  board::sh("ifconfig ra0 down; brctl delif br0 ra0; ip link del br0");
}

// Describes one iwpriv call: its arguments, the expected exit status and standard error, and the
// settings of ifname checked afterwards. dualOnly cases are skipped on one-radio products.
struct IwprivCase {
  std::vector<std::string> args;
  int status;
  std::string err;
  std::string ifname;  // whose settings to look at afterwards
  std::map<std::string, std::string> expect;  // "-" as value: the key is absent
  bool dualOnly = false;
};

TEST(WirelessBoard, IwprivChangesTheDriverAndRefusesMalformedCommands) {
  // For the last case, the settings are read from rai0 on two-radio products and from ra0
  // otherwise.
  const std::string other = dual() ? "rai0" : "ra0";
  // The cases run in order on one driver, so expectations carry over. The refused Channel=36 still
  // shows Channel 6 because AutoChannelSel=2 earlier replaced the 11 set first. The refused Key2
  // and VLANID keep the values accepted just before. The BSSID expected for SSID=Office is read
  // while this table is built, before any call runs.
  const std::vector<IwprivCase> cases = {
      {{"ra0", "set", "Channel=11"}, 0, "", "ra0", {{"Channel", "11"}, {"AutoChannelSel", "0"}}},
      {{"ra3", "set", "HtBw=1"}, 0, "", "ra0", {{"HtBw", "1"}}},  // radio-wide, from any VAP
      {{"ra0", "set", "AutoChannelSel=2"}, 0, "", "ra5", {{"Channel", "6"}, {"AutoChannelSel", "2"}}},
      {{"ra1", "set", "HideSSID=1"}, 0, "", "ra1", {{"HideSSID", "1"}}},
      {{"ra1", "set", "HideSSID=1"}, 0, "", "ra2", {{"HideSSID", "-"}}},  // per VAP
      {{"ra0", "set", "WirelessMode=9"}, 0, "", "ra0", {{"WirelessMode", "9"}}},
      {{"ra0", "set", "SSID=Office"}, 0, "", "ra0", {{"SSID", "Office"}, {"BSSID", settings("ra0")["HwAddr"]}}},
      {{"ra0", "set", "SSID="}, 0, "", "ra0", {{"SSID", ""}, {"BSSID", "00:00:00:00:00:00"}}},
      {{"ra2", "set", "ACLAddEntry=00:11:22:33:44:55;66:77:88:99:AA:BB"}, 0, "", "ra2",
       {{"AccessControlList", "00:11:22:33:44:55;66:77:88:99:AA:BB"}}},
      {{"ra2", "set", "ACLAddEntry=66:77:88:99:AA:BB;0A:0B:0C:0D:0E:0F"}, 0, "", "ra2",
       {{"AccessControlList", "00:11:22:33:44:55;66:77:88:99:AA:BB;0A:0B:0C:0D:0E:0F"}}},
      {{"ra2", "set", "ACLClearAll=1"}, 0, "", "ra2", {{"AccessControlList", ""}}},
      {{"ra0", "set", "tpc=h_en-1_h_th-110_l_en-1_l_th-100_REC_T-60_RFOFF_en-1_RFOFF_th-124_Type-1"}, 0, "", "ra0",
       {{"tpc", "h_en-1_h_th-110_l_en-1_l_th-100_REC_T-60_RFOFF_en-1_RFOFF_th-124_Type-1"}}},
      {{"ra0", "set", "AssocReqRssiThres=-75"}, 0, "", "ra0", {{"AssocReqRssiThres", "-75"}}},
      {{"apcli0", "set", "ApCliSsid=Uplink"}, 0, "", "apcli0", {{"ApCliStatus", "0"}}},
      // no upstream in the air (the link rule has its own test)
      {{"apcli0", "set", "ApCliEnable=1"}, 0, "", "apcli0", {{"ApCliStatus", "0"}, {"ApCliEnable", "1"}}},
      {{"ra4", "set", "RadioOn=0"}, 0, "", "apcli0", {{"ApCliStatus", "0"}, {"RadioOn", "0"}}},
      {{"ra4", "set", "RadioOn=1"}, 0, "", "apcli0", {{"ApCliStatus", "0"}, {"RadioOn", "1"}}},
      {{"rai0", "set", "Channel=149"}, 0, "", "rai3", {{"Channel", "149"}}, true},
      {{"rai0", "set", "VhtBw=1"}, 0, "", "rai0", {{"VhtBw", "1"}}, true},
      {{"rai0", "set", "WirelessMode=14"}, 0, "", "rai0", {{"WirelessMode", "14"}}, true},
      {{"ra3", "set", "Key2=sixteen-chars!!!"}, 0, "", "ra3", {{"Key2", "sixteen-chars!!!"}}},
      {{"ra3", "set", "Key3=0123456789abcdef0123456789ABCDEF"}, 0, "", "ra3", {{"Key3", "0123456789abcdef0123456789ABCDEF"}}},
      {{"ra3", "set", "RADIUS_Key=" + std::string(127, 'r')}, 0, "", "ra3", {{"RADIUS_Key", std::string(127, 'r')}}},
      {{"ra3", "set", "VLANID=4094"}, 0, "", "ra3", {{"VLANID", "4094"}}},
      {{"ra3", "set", "RateLimitType=2"}, 0, "", "ra3", {{"RateLimitType", "2"}}},
      // refused: state unchanged (checked for every refusal below)
      {{"ra3", "set", "Key2=seventeen-chars!!"}, 1, "iwpriv: ra3: invalid value for Key2: seventeen-chars!!\n", "ra3",
       {{"Key2", "sixteen-chars!!!"}}},
      {{"ra3", "set", "Key1=0123456789abcdef0123456789ABCDEx"}, 1,
       "iwpriv: ra3: invalid value for Key1: 0123456789abcdef0123456789ABCDEx\n", "ra3", {}},
      {{"ra3", "set", "RADIUS_Key=" + std::string(128, 'r')}, 1,
       "iwpriv: ra3: invalid value for RADIUS_Key: " + std::string(128, 'r') + "\n", "ra3", {}},
      {{"ra3", "set", "VLANID=4095"}, 1, "iwpriv: ra3: invalid value for VLANID: 4095\n", "ra3", {{"VLANID", "4094"}}},
      {{"ra3", "set", "RateLimitType=3"}, 1, "iwpriv: ra3: invalid value for RateLimitType: 3\n", "ra3", {}},
      {{"ra0", "set", "Channel=36"}, 1, "iwpriv: ra0: invalid value for Channel: 36\n", "ra0", {{"Channel", "6"}}},
      {{"ra0", "set", "Channel=0"}, 1, "iwpriv: ra0: invalid value for Channel: 0\n", "ra0", {}},
      {{"ra0", "set", "WirelessMode=14"}, 1, "iwpriv: ra0: invalid value for WirelessMode: 14\n", "ra0", {}},
      {{"ra0", "set", "TxPower=101"}, 1, "iwpriv: ra0: invalid value for TxPower: 101\n", "ra0", {}},
      {{"ra0", "set", "TxPower=1e2"}, 1, "iwpriv: ra0: invalid value for TxPower: 1e2\n", "ra0", {}},
      {{"ra0", "set", "TxPower="}, 1, "iwpriv: ra0: invalid value for TxPower: \n", "ra0", {}},
      {{"ra0", "set", "BeaconPeriod=-100"}, 1, "iwpriv: ra0: invalid value for BeaconPeriod: -100\n", "ra0", {}},
      {{"ra0", "set", "SSID=" + std::string(33, 's')}, 1,
       "iwpriv: ra0: invalid value for SSID: " + std::string(33, 's') + "\n", "ra0", {}},
      {{"ra0", "set", "SSID=two\nlines"}, 1, "iwpriv: ra0: invalid value for SSID: two\nlines\n", "ra0", {}},
      {{"ra0", "set", "WPAPSK=short"}, 1, "iwpriv: ra0: invalid value for WPAPSK: short\n", "ra0", {}},
      {{"ra0", "set", "AuthMode=open"}, 1, "iwpriv: ra0: invalid value for AuthMode: open\n", "ra0", {}},
      {{"ra0", "set", "DisConnectSta=00-11-22-33-44-55"}, 1,
       "iwpriv: ra0: invalid value for DisConnectSta: 00-11-22-33-44-55\n", "ra0", {}},
      {{"ra0", "set", "tpc=h_en-1_h_th-110"}, 1, "iwpriv: ra0: invalid value for tpc: h_en-1_h_th-110\n", "ra0", {}},
      {{"ra0", "set", "Channel"}, 1, "iwpriv: ra0: expected KEY=VALUE, got Channel\n", "ra0", {}},
      {{"ra0", "set", "=6"}, 1, "iwpriv: ra0: expected KEY=VALUE, got =6\n", "ra0", {}},
      {{"ra0", "set", "Chanel=6"}, 1, "iwpriv: ra0: unknown key Chanel\n", "ra0", {}},
      {{"ra0", "set", "ApCliEnable=1"}, 1, "iwpriv: ra0: ApCliEnable not supported on this interface\n", "ra0", {}},
      {{"ra0", "set", "VhtBw=1"}, 1, "iwpriv: ra0: VhtBw not supported on this interface\n", "ra0", {{"VhtBw", "-"}}},
      {{"ra8", "set", "Channel=1"}, 1, "iwpriv: ra8: no such wireless interface\n", "ra0", {}},
      {{"lo", "set", "Channel=1"}, 1, "iwpriv: lo: no such wireless interface\n", "ra0", {}},
      {{"ra0", "get", "Channel"}, 2, "iwpriv: usage: iwpriv IFNAME set KEY=VALUE\n", "ra0", {}},
      {{"ra0", "set"}, 2, "iwpriv: usage: iwpriv IFNAME set KEY=VALUE\n", "ra0", {}},
      {{"ra0", "set", "SSID=a", "b"}, 2, "iwpriv: usage: iwpriv IFNAME set KEY=VALUE\n", "ra0", {}},
      {{"rai0", "set", "Channel=6"}, 1,
       dual() ? "iwpriv: rai0: invalid value for Channel: 6\n" : "iwpriv: rai0: no such wireless interface\n", other,
       {}},
  };
  // Collects the expected call record. Every call, whether accepted, refused or a usage error,
  // adds its arguments joined by single spaces.
  std::string calls;
  for (const auto &c : cases) {
    // Skipped cases are neither run nor added to the expected record.
    if (c.dualOnly && !dual()) continue;
    std::string line;
    for (const auto &a : c.args) line += (line.empty() ? "" : " ") + a;
    SCOPED_TRACE(line);
    const std::string before = driverState();
    std::vector<std::string> argv = {"iwpriv"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = board::run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Any non-zero status must leave every driver file byte for byte as before.
    if (c.status != 0) {
      EXPECT_EQ(driverState(), before);
    }
    const auto now = settings(c.ifname);
    for (const auto &[k, v] : c.expect) {
      if (v == "-") {
        EXPECT_EQ(now.count(k), 0u) << k;
      } else {
        // A missing key compares as "(absent)", so the failure message shows that rather than an
        // empty value.
        EXPECT_EQ(now.count(k) ? now.at(k) : "(absent)", v) << k;
      }
    }
    // One line per call, a line break inside an argument written as \n.
    std::string logged;
    // This is how the SSID=two\nlines case must appear in both the board log and the call record.
    for (char ch : line) logged += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    calls += logged + "\n";
    EXPECT_TRUE(contains(testutil::boardLog(), " exec: /usr/sbin/iwpriv " + logged + "\n"));
  }
  // Exact equality: the record must hold these calls in this order and nothing else.
  EXPECT_EQ(slurp("/run/calls/iwpriv"), calls);
}

// User text reaches the driver through the daemon's shell quoting, byte for
// byte; a text the driver cannot hold as an SSID (over 32 bytes, a line
// break) is refused whole and runs nothing.
TEST(WirelessBoard, HostileSsidsArriveThroughTheShellUnchanged) {
  // Removed first, so a canary found at the end can only come from one of the texts below.
  std::remove(hostile::kCanary);
  for (const auto &t : hostile::texts()) {
    const std::string text = hostile::cPart(t.value);
    if (text.empty()) continue;  // no word at all: an empty SSID is its own case above
    SCOPED_TRACE(t.name);
    // The buffer is sized by ADDRCONV_QUOTED_LEN for the text length, and StrToChars fills it with
    // the form that follows SSID= on the shell line.
    std::vector<char> quoted(ADDRCONV_QUOTED_LEN(text.size()));
    StrToChars(text.c_str(), quoted.data());
    const std::string before = settings("ra1")["SSID"];
    const auto r = board::sh(std::string("iwpriv ra1 set SSID=") + quoted.data());
    // Same rule as the driver: at most 32 bytes and no line break. A 33-byte text must give status
    // 1 and leave ra1's SSID as it was.
    const bool fits = text.size() <= 32 && text.find_first_of("\n") == std::string::npos;
    EXPECT_EQ(r.status, fits ? 0 : 1) << r.err;
    EXPECT_EQ(settings("ra1")["SSID"], fits ? text : before);
    std::string logged;
    for (char ch : text) logged += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    // The latest record line starting with "ra1 set SSID=" must be this call, refused calls
    // included, with line breaks written as \n.
    EXPECT_EQ(slurp("/run/calls/iwpriv").substr(slurp("/run/calls/iwpriv").rfind("ra1 set SSID=")),
              "ra1 set SSID=" + logged + "\n");
  }
  EXPECT_FALSE(exists(hostile::kCanary));
}

// The security a BSS runs with is latched when its SSID is set; the 802.1X
// daemon reads the RADIUS settings of its radio from the driver at start.
TEST(WirelessBoard, BssSecurityIsLatchedAtTheSsidAndTheDot1xDaemonReadsTheDriver) {
  struct Case {
    std::vector<std::string> sets;  // KEY=VALUE on ra6, then SSID=Sec
    std::string security;
  };
  // Settings accumulate on ra6 from case to case. The Key3 case relies on SHARED, WEP and
  // DefaultKeyID=3 from the case before it, and the RADIUS cases build up server, secret and port
  // one after another.
  const std::vector<Case> cases = {
      {{"AuthMode=OPEN", "EncrypType=NONE"}, "open"},
      {{"AuthMode=SHARED", "EncrypType=WEP", "DefaultKeyID=3"}, "incomplete: no WEP key 3"},
      {{"Key3=abcde"}, "wep SHARED key3"},
      {{"AuthMode=WPA2PSK", "EncrypType=AES"}, "incomplete: no pre-shared key"},
      {{"WPAPSK=12345678"}, "WPA2PSK AES"},
      {{"EncrypType=WEP"}, "incomplete: WPA2PSK with WEP"},
      {{"AuthMode=WPA1WPA2", "EncrypType=TKIPAES", "RADIUS_Server=0.0.0.0"}, "incomplete: no RADIUS server"},
      {{"RADIUS_Server=10.1.2.3", "RADIUS_Key="}, "incomplete: no RADIUS secret"},
      {{"RADIUS_Key=s e c", "RADIUS_Port=1645"}, "WPA1WPA2 TKIPAES radius 10.1.2.3:1645"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.security);
    for (const auto &kv : c.sets) ASSERT_EQ(board::run({"iwpriv", "ra6", "set", kv}).status, 0) << kv;
    // Not latched before the SSID is sent.
    if (c.security != "open") {
      // The sets alone must not change BssSecurity; each case's text differs from the one latched
      // by the case before it.
      EXPECT_NE(settings("ra6")["BssSecurity"], c.security);
    }
    ASSERT_EQ(board::run({"iwpriv", "ra6", "set", "SSID=Sec"}).status, 0);
    EXPECT_EQ(settings("ra6")["BssSecurity"], c.security);
  }
  ASSERT_EQ(board::run({"iwpriv", "ra6", "set", "own_ip_addr=192.168.0.254"}).status, 0);

  // The daemon of radio 0 (no option) sees ra6; its start is counted and logged.
  std::remove("/run/wifidrv/dot1x.0");
  // Started without an option, so it serves radio 0. The file was removed first so that the wait
  // sees only this start, which gets up to 5000 ms.
  ASSERT_EQ(board::sh("rt2860apd").status, 0);
  ASSERT_TRUE(testutil::waitFor([] { return exists("/run/wifidrv/dot1x.0"); }, 5000));
  // The daemon writes own_ip_addr, ra6's RADIUS settings and SSID as it read them from the driver,
  // then a start counter.
  EXPECT_EQ(slurp("/run/wifidrv/dot1x.0"),
            "own_ip_addr=192.168.0.254\nra6.RADIUS_Key=s e c\nra6.RADIUS_Port=1645\nra6.RADIUS_Server=10.1.2.3\n"
            "ra6.SSID=Sec\nstarts=1\n");
  EXPECT_TRUE(contains(testutil::boardLog(), "rt2860apd: radio 0 started, 802.1X for ra6 (10.1.2.3:1645)\n"));
  // After AuthMode becomes WPA2PSK with no new SSID, the next start lists no 802.1X BSS and its
  // counter reads 2.
  ASSERT_EQ(board::run({"iwpriv", "ra6", "set", "AuthMode=WPA2PSK"}).status, 0);
  ASSERT_EQ(board::sh("rt2860apd").status, 0);
  ASSERT_TRUE(testutil::waitFor([] { return contains(slurp("/run/wifidrv/dot1x.0"), "starts=2"); }, 5000));
  EXPECT_EQ(slurp("/run/wifidrv/dot1x.0"), "own_ip_addr=192.168.0.254\nstarts=2\n");
  EXPECT_TRUE(contains(testutil::boardLog(), "rt2860apd: radio 0 started, 802.1X for no BSS\n"));

  // The empty SSID takes the BSS down.
  ASSERT_EQ(board::run({"iwpriv", "ra6", "set", "SSID="}).status, 0);
  // An empty SSID removes the BssSecurity key from ra6 entirely.
  EXPECT_EQ(settings("ra6").count("BssSecurity"), 0u);
  // Kills every rt2860apd and removes its call record so later tests start from an empty one.
  board::sh("ps | grep -v 'grep ' | grep rt2860apd | awk '{print $1}' | while read s; do kill $s; done");
  std::remove("/run/calls/rt2860apd");
}

TEST(WirelessBoard, ShowPrintsTheInterfaceThenItsRadio) {
  EXPECT_EQ(show("ra7"), slurp("/run/wifidrv/if/ra7") + slurp("/run/wifidrv/radio0"));
  // ra7 has no SSID here, so its file is just these four lines, with a zero BSSID.
  EXPECT_EQ(slurp("/run/wifidrv/if/ra7"),
            "radio=0\nBSSID=00:00:00:00:00:00\nHwAddr=" + settings("ra7")["HwAddr"] + "\nSSID=\n");
  EXPECT_TRUE(contains(slurp("/run/wifidrv/radio0"), "Band=2.4G\n"));
  if (dual()) {
    EXPECT_TRUE(contains(show("rai7"), "Band=5G\n"));
  }
  EXPECT_TRUE(exists("/run/wifidrv/loaded"));

  // The guest-network value handed to the kernel: isolation, then apIdx/type pairs.
  unsigned char v[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 2};
  {
    // The file is written and closed before show runs, and it is removed afterwards so the other
    // tests see no network types.
    std::ofstream f("/run/wifidrv/nettype.0", std::ios::binary);
    f.write(reinterpret_cast<const char *>(v), sizeof v);
  }
  EXPECT_EQ(settings("ra0")["NetworkType"], "1");
  EXPECT_EQ(settings("ra2")["NetworkType"], "2");
  EXPECT_EQ(settings("ra5").count("NetworkType"), 0u);
  EXPECT_EQ(settings("ra5")["ClientIsolation"], "1");
  std::remove("/run/wifidrv/nettype.0");

  // ra8 lies beyond the eight VAPs and eth0 is not wireless. The radio-1 name is rai8 on two-radio
  // products and rai0 otherwise.
  for (const std::string bad : {"ra8", "eth0", dual() ? "rai8" : "rai0"}) {
    const auto r = board::run({"wifidrv", "show", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.err, "wifidrv: " + bad + ": no such wireless interface\n");
    EXPECT_EQ(r.out, "");
  }
  // link is accepted for the client interface; ra0 is refused with status 1.
  EXPECT_EQ(board::run({"wifidrv", "link", "apcli0", "down"}).status, 0);
  EXPECT_EQ(settings("apcli0")["ApCliStatus"], "0");
  EXPECT_EQ(board::run({"wifidrv", "link", "ra0", "down"}).status, 1);
}

TEST(WirelessBoard, DatAndRegionFilesOfTheProduct) {
  // Installed files are compared with the product's sources under HUB_SOURCE. The 5 GHz files must
  // exist on two-radio products and must be missing otherwise.
  const std::string prod = testutil::env("HUB_SOURCE") + "/board/products/" + testutil::env("BOARD_PRODUCT") + "/";
  struct File {
    const char *installed, *source;
    bool fiveG;  // on two-radio products only
  };
  const File files[] = {
      {"/etc/wireless/mt0/mt0.dat", "mt0.dat", false},
      {"/etc/wireless/mt1/mt1.dat", "mt1.dat", true},
      {"/etc/reg_domain/REG_DOMAIN2", "REG_DOMAIN2", false},
      {"/etc/reg_domain/REG_DOMAIN5", "REG_DOMAIN5", true},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.installed);
    ASSERT_EQ(exists(f.installed), !f.fiveG || dual());
    if (exists(f.installed)) {
      EXPECT_EQ(slurp(f.installed), slurp(prod + f.source));
    }
  }
}

// Drops the grep processes themselves. The pattern is single-quoted, so a trailing $ reaches grep
// as an anchor.
std::string psLines(const std::string &pattern) {
  return board::sh("ps | grep -v 'grep ' | grep '" + pattern + "'").out;
}

TEST(WirelessBoard, DaemonStandInsAreFoundAndKilledByThePsPipelines) {
  // The daemons go to the background by themselves, as the daemon starts them.
  for (const std::string cmd : {"rt2860apd", "rt2860apd -i \"i\"", "bndstrg -d 1"}) {
    const auto r = board::sh(cmd);
    ASSERT_EQ(r.status, 0) << cmd;
    // The daemons print nothing and return at once, leaving their processes in the background.
    EXPECT_EQ(r.out + r.err, "") << cmd;
  }
  // The shell removes the quotes, so the second start records "-i i" and the plain start records
  // an empty line, giving "\n-i i\n". bndstrg's start is not part of this record.
  ASSERT_TRUE(testutil::waitFor(
      [] {
        const std::string calls = slurp("/run/calls/rt2860apd");
        return calls == "\n-i i\n";
      },
      5000));
  ASSERT_TRUE(testutil::waitFor([] { return contains(psLines("bndstrg"), "bndstrg -d 1"); }, 5000));
  // The first 40 bytes of ps output carry the PID header.
  EXPECT_TRUE(contains(board::sh("ps").out.substr(0, 40), "PID"));

  // Radio 0's pipeline ends the plain one only.
  board::sh(" ps | grep -v 'grep '| grep -v 'rt2860apd -i' |  grep rt2860apd | awk '$1 ~ /[0-9]+/ {print $1}' | "
            "while read s; do kill -9 $s; done");
  // In the pipeline above, the awk condition skips the header line and grep -v 'rt2860apd -i'
  // spares the other daemon. "rt2860apd$" then matches only lines ending in the bare name.
  EXPECT_TRUE(testutil::waitFor([] { return !contains(psLines("rt2860apd$"), "rt2860apd"); }, 5000));
  EXPECT_TRUE(contains(psLines("rt2860apd -i"), "/usr/sbin/rt2860apd -i i"));
  // The other radios' pipeline ends the "-i" one.
  board::sh("ps | grep -v 'grep '| grep 'rt2860apd -i' | awk '$1 ~ /[0-9]+/ {print $1}' | "
            "while read s; do kill -9 $s; done");
  // Nothing named rt2860apd may be left, while bndstrg must still be running.
  EXPECT_TRUE(testutil::waitFor([] { return psLines("rt2860apd").empty(); }, 5000));
  EXPECT_TRUE(contains(psLines("bndstrg"), "bndstrg -d 1"));
  EXPECT_TRUE(contains(testutil::boardLog(), "exec: /usr/sbin/bndstrg -d 1\n"));
  board::sh("ps | grep -v 'grep ' | grep bndstrg | awk '{print $1}' | while read s; do kill $s; done");
}

// The flash partition table and the calibration partition (markers erased on
// a board started with --uncalibrated).
TEST(Calibration, PartitionTableAndMarkers) {
  const bool uncalibrated = testutil::env("BOARD_UNCALIBRATED") == "1";
  // grep -w matches art as a whole word, and cut keeps the device name before the colon.
  EXPECT_EQ(board::sh("grep -i -w art /run/board/proc/mtd | cut -f1 -d:").out, "mtd2\n");
  const std::string table = slurp("/run/board/proc/mtd");
  // The first line of the table must be this fixed column header.
  EXPECT_EQ(table.substr(0, table.find('\n') + 1), "dev:    size   erasesize  name\n");
  EXPECT_TRUE(contains(table, "\nmtd2: 00010000 00010000 \"art\"\n")) << table;
  EXPECT_TRUE(contains(table, "\nmtd0: 00040000 00010000 \"factoryBoot\"\n")) << table;
  const std::string art = slurp("/dev/mtdblock2");
  // The block device must match the size 00010000 listed for mtd2.
  ASSERT_EQ(art.size(), 0x10000u);
  for (int r = 0; r < (dual() ? 2 : 1); ++r) {
    SCOPED_TRACE("radio " + std::to_string(r));
    // Two bytes at offset 510 + 4096 * r: 510 for radio 0, 4606 for radio 1.
    const std::string marker = art.substr(510 + 4096 * r, 2);
    EXPECT_EQ(marker, uncalibrated ? "\xff\xff" : "\x34\x12");
  }
  // The erase message is logged exactly when the board was started uncalibrated.
  EXPECT_EQ(contains(testutil::boardLog(), "flash: calibration markers erased (uncalibrated board)"), uncalibrated);
}

// The tools of factory calibration mode: arping answers only while a
// calibration server is there; the network start script is a recorded tool.
TEST(Calibration, ArpingAnswersOnlyWithACalibrationServer) {
  const auto start = std::chrono::steady_clock::now();
  // Without the server file arping fails, and the elapsed time of at least 900 ms shows it waited
  // rather than returning at once.
  EXPECT_EQ(board::sh("arping -I br0 -c 1 192.168.0.100").status, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << "no busy loop";
  ASSERT_EQ(board::sh("mkdir -p /run/board && touch /run/board/cal-server").status, 0);
  EXPECT_EQ(board::sh("arping -I br0 -c 1 192.168.0.100").status, 0);
  std::remove("/run/board/cal-server");
  // Both calls are recorded, the failed one included.
  EXPECT_EQ(slurp("/run/calls/arping"), "-I br0 -c 1 192.168.0.100\n-I br0 -c 1 192.168.0.100\n");
  EXPECT_EQ(board::sh("/etc/rc.d/S20network boot").status, 0);
  // The network start script counts as a recorded tool, so its run appears in the board log.
  EXPECT_TRUE(contains(testutil::boardLog(), "exec: /etc/rc.d/S20network boot\n"));
}

// Stations associate with a VAP that has an SSID unless its access list
// refuses them; an access-list change, a kick and the SSID going away
// disassociate them.
TEST(Stations, AssociateLeaveAndFollowTheAccessList) {
  const auto stations = [](const std::string &ifname) { return board::run({"wifidrv", "stations", ifname}).out; };
  // A failed ASSERT inside the lambda returns from the lambda only, as gtest fatal assertions do,
  // and the test goes on.
  const auto iw = [](const std::string &ifname, const std::string &kv) {
    ASSERT_EQ(board::run({"iwpriv", ifname, "set", kv}).status, 0) << ifname << " " << kv;
  };
  iw("ra5", "SSID=Sta5");
  iw("ra7", "SSID=Sta7");

  struct Case {
    std::vector<std::string> args;  // after "wifidrv station"
    int status;
    std::string err;
    std::string ra5;  // stations of ra5 afterwards
  };
  // Addresses are shown upper-case with colons whatever form was given, and rssi defaults to -50.
  // Adding a known address again only updates its rssi. Malformed arguments give status 2,
  // refusals status 1.
  const std::vector<Case> cases = {
      {{"add", "ra5", "00:11:22:33:44:55"}, 0, "", "00:11:22:33:44:55 rssi=-50\n"},
      {{"add", "ra5", "aa-bb-cc-dd-ee-01", "rssi", "-71"}, 0, "",
       "00:11:22:33:44:55 rssi=-50\nAA:BB:CC:DD:EE:01 rssi=-71\n"},
      {{"add", "ra5", "00:11:22:33:44:55", "rssi", "-40"}, 0, "",  // again: the signal changes
       "00:11:22:33:44:55 rssi=-40\nAA:BB:CC:DD:EE:01 rssi=-71\n"},
      {{"add", "ra6", "00:11:22:33:44:66"}, 1, "wifidrv: ra6: no SSID, nothing to associate with\n", ""},
      {{"add", "apcli0", "00:11:22:33:44:66"}, 1, "wifidrv: apcli0: no such access point interface\n", ""},
      {{"add", "ra5", "00:11:22:33:44"}, 2, "wifidrv: 00:11:22:33:44: not a MAC address\n", ""},
      {{"add", "ra5", "00:11:22:33:44:66", "rssi", "5"}, 2, "wifidrv: rssi 5: not -127..0\n", ""},
      {{"del", "ra5", "00:11:22:33:44:66"}, 1, "wifidrv: ra5: no station 00:11:22:33:44:66\n", ""},
      {{"del", "ra5", "AA:BB:CC:DD:EE:01"}, 0, "", "00:11:22:33:44:55 rssi=-40\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {"wifidrv", "station"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const std::string before = stations("ra5");
    const auto r = board::run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // A failed call must leave ra5's station list unchanged.
    EXPECT_EQ(stations("ra5"), c.status == 0 ? c.ra5 : before);
  }

  // Allow list: only listed addresses associate, and the change itself
  // drops the associated station that is not listed.
  ASSERT_EQ(board::run({"wifidrv", "station", "add", "ra5", "02:00:00:00:00:02"}).status, 0);
  // ra5 now holds 00:11:22:33:44:55 and 02:00:00:00:00:02. Switching to the allow list drops the
  // first, which is not listed.
  iw("ra5", "ACLAddEntry=02:00:00:00:00:02;02:00:00:00:00:03");
  iw("ra5", "AccessPolicy=1");
  EXPECT_EQ(stations("ra5"), "02:00:00:00:00:02 rssi=-50\n");
  auto r = board::run({"wifidrv", "station", "add", "ra5", "02:00:00:00:00:04"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wifidrv: ra5: 02:00:00:00:00:04 refused by the access list\n");
  // The dash form names the same listed address, so it is accepted.
  EXPECT_EQ(board::run({"wifidrv", "station", "add", "ra5", "02-00-00-00-00-03"}).status, 0);
  // Deny list: the listed ones are refused and dropped.
  iw("ra5", "AccessPolicy=2");
  // Both listed addresses, 02 and 03, were associated and are dropped, which leaves the list
  // empty.
  EXPECT_EQ(stations("ra5"), "");
  EXPECT_EQ(board::run({"wifidrv", "station", "add", "ra5", "02:00:00:00:00:03"}).status, 1);
  EXPECT_EQ(board::run({"wifidrv", "station", "add", "ra5", "02:00:00:00:00:04"}).status, 0);
  iw("ra5", "ACLClearAll=1");
  // With the list cleared, the deny policy refuses nobody.
  EXPECT_EQ(board::run({"wifidrv", "station", "add", "ra5", "02:00:00:00:00:03"}).status, 0);
  iw("ra5", "AccessPolicy=0");

  // A kick through any interface of the radio removes the station from
  // every VAP of that radio, and only that station.
  ASSERT_EQ(board::run({"wifidrv", "station", "add", "ra7", "02:00:00:00:00:03", "rssi", "-60"}).status, 0);
  ASSERT_EQ(board::run({"wifidrv", "station", "add", "ra7", "02:00:00:00:00:07"}).status, 0);
  // Before the kick, ra5 holds 04 and 03 and ra7 holds 03 and 07. The kick sent through ra0
  // removes only 03, leaving 04 on ra5 and 07 on ra7.
  iw("ra0", "DisConnectSta=02:00:00:00:00:03");
  EXPECT_EQ(stations("ra5"), "02:00:00:00:00:04 rssi=-50\n");
  EXPECT_EQ(stations("ra7"), "02:00:00:00:00:07 rssi=-50\n");
  // The SSID going away drops the VAP's stations.
  iw("ra7", "SSID=");
  EXPECT_EQ(stations("ra7"), "");
  iw("ra5", "SSID=");
  EXPECT_EQ(stations("ra5"), "");
}

// Access points around the board: kept with any SSID byte, surveyed per
// band into the driver's survey text, listed for tests.
TEST(Air, AccessPointsAreSurveyedOnTheirBand) {
  const auto air = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"wifidrv", "air"});
    return board::run(args);
  };
  // Holds a space, a tab, a backslash and bytes above 0x7F. The list output writes the tab and the
  // backslash as \x09 and \x5c and each high byte as \xNN, while the space stays as it is.
  const std::string oddSsid = "a b\tc\\d\xe4\xb8\xad";
  ASSERT_EQ(air({"add", "--bssid", "02:aa:00:00:00:01", "--ssid", "Office", "--channel", "6"}).status, 0);
  ASSERT_EQ(air({"add", "--bssid", "02:AA:00:00:00:02", "--ssid", oddSsid, "--channel", "11", "--signal", "-45",
                 "--security", "WPA2PSK/AES", "--key", "secret123"})
                .status,
            0);
  ASSERT_EQ(air({"add", "--bssid", "02:aa:00:00:00:03", "--ssid", "Office", "--channel", "149", "--signal", "-70"}).status,
            0);
  ASSERT_EQ(air({"add", "--bssid", "02:aa:00:00:00:04", "--ssid", "Gone", "--channel", "1"}).status, 0);
  // Deleting accepts the dash form in any case. The list shows BSSIDs upper-case, with the
  // defaults signal -60, security NONE and an empty key.
  ASSERT_EQ(air({"del", "--bssid", "02-AA-00-00-00-04"}).status, 0);
  EXPECT_EQ(air({"list"}).out,
            "02:AA:00:00:00:01 channel=6 signal=-60 security=NONE key= ssid=Office\n"
            "02:AA:00:00:00:02 channel=11 signal=-45 security=WPA2PSK/AES key=secret123 ssid=a b\\x09c\\x5cd\\xe4\\xb8\\xad\n"
            "02:AA:00:00:00:03 channel=149 signal=-70 security=NONE key= ssid=Office\n");

  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Bad> bad = {
      {{"add", "--bssid", "02:aa:00:00:00:09", "--ssid", std::string(33, 's'), "--channel", "6"},
       "wifidrv: air: SSID of 0..32 bytes without line breaks\n"},
      {{"add", "--bssid", "02:aa:00:00:00:09", "--ssid", "two\nlines", "--channel", "6"},
       "wifidrv: air: SSID of 0..32 bytes without line breaks\n"},
      {{"add", "--bssid", "02:aa:00:00:00:09", "--ssid", "x", "--channel", "15"},
       "wifidrv: air: channel 15 is not a 2.4 or 5 GHz channel\n"},
      {{"add", "--bssid", "02:aa:00:00:00:09", "--ssid", "x", "--channel", "6", "--signal", "-200"},
       "wifidrv: air: signal -200: not -127..0\n"},
      {{"add", "--bssid", "02:aa:00:00:00:09", "--ssid", "x", "--channel", "6", "--security", "WPA2 PSK"},
       "wifidrv: air: security text of 1..23 characters without blanks\n"},
      {{"del", "--bssid", "02:aa:00:00:00:09"}, "wifidrv: air: no access point 02:AA:00:00:00:09\n"},
  };
  const std::string before = air({"list"}).out;
  for (const auto &b : bad) {
    SCOPED_TRACE(b.err);
    const auto r = air(b.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, b.err);
  }
  // None of the refused commands may change the list.
  EXPECT_EQ(air({"list"}).out, before);

  // The survey snapshot: what the radio's band hears, columns fixed.
  ASSERT_EQ(board::run({"iwpriv", "ra2", "set", "SiteSurvey="}).status, 0);
  const std::string text = slurp("/run/wifidrv/survey.0");
  ASSERT_EQ(text.size(), 3 * 112u);
  const auto line = [&](int k) { return text.substr(112 * static_cast<size_t>(k), 112); };
  // Checked columns: the channel and the SSID byte length, 4 characters each, then the SSID; the
  // BSSID at 41, as given to add; the security text at 61, padded to 23 characters; and the signal
  // at 84.
  EXPECT_EQ(line(1).substr(0, 47), "6   6   Office                           02:aa:");
  EXPECT_EQ(line(1).substr(41, 17), "02:aa:00:00:00:01");
  EXPECT_EQ(line(1).substr(61, 23), "NONE                   ");
  EXPECT_EQ(line(1).substr(84, 4), "-60 ");
  EXPECT_EQ(line(2).substr(0, 8 + oddSsid.size()), "11  " + std::to_string(oddSsid.size()) + "  " + oddSsid);
  EXPECT_EQ(line(2).substr(61, 12), "WPA2PSK/AES ");
  EXPECT_EQ(line(2).substr(84, 4), "-45 ");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(line(k).back(), '\n');
  if (dual()) {
    ASSERT_EQ(board::run({"iwpriv", "rai0", "set", "SiteSurvey="}).status, 0);
    const std::string five = slurp("/run/wifidrv/survey.1");
    ASSERT_EQ(five.size(), 2 * 112u);
    EXPECT_EQ(five.substr(112, 16), "149 6   Office  ");
  }
  for (const char *b : {"02:aa:00:00:00:01", "02:aa:00:00:00:02", "02:aa:00:00:00:03"})
    ASSERT_EQ(air({"del", "--bssid", b}).status, 0);
  EXPECT_EQ(air({"list"}).out, "");
}

// The WDS client links up only to an upstream in the air that its keys fit,
// on its radio's band; looked at again on every key, radio and air change.
TEST(Air, WdsClientLinksToAMatchingUpstream) {
  const auto run = [](std::vector<std::string> args) { return board::run(args).status; };
  const auto iwpriv = [&](const std::string &kv) { return run({"iwpriv", "apcli0", "set", kv}); };
  const auto status = [] { return settings("apcli0")["ApCliStatus"]; };
  const auto addAir = [&](const std::string &bssid, const std::string &ssid, const std::string &channel,
                          const std::string &security, const std::string &key) {
    return run({"wifidrv", "air", "add", "--bssid", bssid, "--ssid", ssid, "--channel", channel, "--security", security,
                "--key", key});
  };
  // auto makes ApCliStatus follow the air. The keys below are set with ApCliEnable=1 last.
  ASSERT_EQ(run({"wifidrv", "link", "apcli0", "auto"}), 0);
  for (const char *kv : {"ApCliEnable=0", "ApCliAuthMode=WPAPSKWPA2PSK", "ApCliEncrypType=AES", "ApCliSsid=Up Link",
                         "ApCliWPAPSK=up-key-123", "ApCliBssid=00:00:00:00:00:01", "ApCliEnable=1"})
    ASSERT_EQ(iwpriv(kv), 0) << kv;
  EXPECT_EQ(status(), "0") << "nothing in the air";
  ASSERT_EQ(addAir("02:bb:00:00:00:01", "Up Link", "149", "WPA2PSK/AES", "up-key-123"), 0);
  // Channel 149 is a 5 GHz channel, and the client belongs to the 2.4 GHz radio.
  EXPECT_EQ(status(), "0") << "a 5 GHz upstream is not heard by the 2.4 GHz radio";
  ASSERT_EQ(addAir("02:bb:00:00:00:02", "Up Link", "6", "WPA2PSK/AES", "up-key-123"), 0);
  EXPECT_EQ(status(), "1") << "air add looks again";

  // Key by key: what the client's keys say against that entry.
  struct Step {
    const char *kv;
    const char *status;
  };
  // Every step is judged against the 02:bb:00:00:00:02 entry. TKIPAES and WPA2PSK still fit its
  // WPA2PSK/AES, and a zero ApCliBssid matches any BSSID. The SSID compares case-sensitively.
  // After ApCliEnable=0 the status stays 0, even with the keys restored, until ApCliEnable=1.
  const Step steps[] = {
      {"ApCliWPAPSK=wrong-key-1", "0"},       {"ApCliWPAPSK=up-key-123", "1"},
      {"ApCliEncrypType=TKIP", "0"},          {"ApCliEncrypType=TKIPAES", "1"},
      {"ApCliAuthMode=WPAPSK", "0"},          {"ApCliAuthMode=WPA2PSK", "1"},
      {"ApCliBssid=02:BB:00:00:00:03", "0"},  {"ApCliBssid=02:bb:00:00:00:02", "1"},
      {"ApCliBssid=00:00:00:00:00:00", "1"},  {"ApCliSsid=Up link", "0"},
      {"ApCliSsid=Up Link", "1"},             {"ApCliAuthMode=OPEN", "0"},
      {"ApCliEncrypType=NONE", "0"},          {"ApCliEnable=0", "0"},
      {"ApCliAuthMode=WPAPSKWPA2PSK", "0"},   {"ApCliEncrypType=AES", "0"},
      {"ApCliEnable=1", "1"},
  };
  for (const Step &st : steps) {
    SCOPED_TRACE(st.kv);
    ASSERT_EQ(iwpriv(st.kv), 0);
    EXPECT_EQ(status(), st.status);
  }
  // The radio switched off and on; the upstream leaving and coming back.
  ASSERT_EQ(run({"iwpriv", "ra0", "set", "RadioOn=0"}), 0);
  // RadioOn=0 on ra0 switches off the client's own radio, so the link drops.
  EXPECT_EQ(status(), "0");
  ASSERT_EQ(run({"iwpriv", "ra0", "set", "RadioOn=1"}), 0);
  EXPECT_EQ(status(), "1");
  ASSERT_EQ(run({"wifidrv", "air", "del", "--bssid", "02:bb:00:00:00:02"}), 0);
  EXPECT_EQ(status(), "0");
  // Forced up and down whatever the air holds; auto follows it again.
  ASSERT_EQ(run({"wifidrv", "link", "apcli0", "up"}), 0);
  // Forced up although no matching upstream is in the air. auto then computes 0 again, and the
  // down forced later holds even with the upstream back.
  EXPECT_EQ(status(), "1");
  ASSERT_EQ(run({"wifidrv", "link", "apcli0", "auto"}), 0);
  EXPECT_EQ(status(), "0");
  ASSERT_EQ(addAir("02:bb:00:00:00:02", "Up Link", "6", "WPA2PSK/AES", "up-key-123"), 0);
  EXPECT_EQ(status(), "1");
  ASSERT_EQ(run({"wifidrv", "link", "apcli0", "down"}), 0);
  EXPECT_EQ(status(), "0");
  ASSERT_EQ(run({"wifidrv", "link", "apcli0", "auto"}), 0);
  EXPECT_EQ(status(), "1");

  // Open and WEP upstreams.
  ASSERT_EQ(addAir("02:bb:00:00:00:04", "Open Up", "11", "NONE", ""), 0);
  ASSERT_EQ(addAir("02:bb:00:00:00:05", "Wep Up", "1", "WEP", "abcde"), 0);
  // An empty ApCliBssid matches any upstream, like the zero address above.
  for (const char *kv : {"ApCliBssid=", "ApCliAuthMode=OPEN", "ApCliEncrypType=NONE", "ApCliSsid=Open Up"})
    ASSERT_EQ(iwpriv(kv), 0) << kv;
  EXPECT_EQ(status(), "1");
  for (const char *kv : {"ApCliEncrypType=WEP", "ApCliSsid=Wep Up", "ApCliKey2=abcde"}) ASSERT_EQ(iwpriv(kv), 0) << kv;
  // ApCliKey2 is set, but the default key stays 1 until ApCliDefaultKeyID=2; after that, a
  // different key 2 breaks the match.
  EXPECT_EQ(status(), "0") << "default key 1 is empty";
  ASSERT_EQ(iwpriv("ApCliDefaultKeyID=2"), 0);
  EXPECT_EQ(status(), "1");
  ASSERT_EQ(iwpriv("ApCliKey2=edcba"), 0);
  EXPECT_EQ(status(), "0");

  // Cleanup: the client is disabled and all four upstreams are removed.
  ASSERT_EQ(iwpriv("ApCliEnable=0"), 0);
  for (const char *b : {"02:bb:00:00:00:01", "02:bb:00:00:00:02", "02:bb:00:00:00:04", "02:bb:00:00:00:05"})
    ASSERT_EQ(run({"wifidrv", "air", "del", "--bssid", b}), 0);
}

// A VAP's neighbour list as the daemon hands it to the driver shows as
// Neighbors= of the VAP.
TEST(Air, NeighbourListShowsAsNeighbors) {
  // Written as a binary file under neigh/ra3. show lists its two addresses upper-case and
  // comma-separated, while ra4, which has no file, gets no Neighbors key.
  std::vector<unsigned char> list(904, 0);
  list[33] = 2;
  const unsigned char a[6] = {0x02, 0xaa, 0, 0, 0, 0x01}, b[6] = {0x02, 0xaa, 0, 0, 0, 0x0b};
  std::memcpy(&list[40 + 6], a, 6);
  std::memcpy(&list[40 + 72 + 6], b, 6);
  ASSERT_EQ(board::sh("mkdir -p /run/wifidrv/neigh").status, 0);
  {
    std::ofstream f("/run/wifidrv/neigh/ra3", std::ios::binary);
    f.write(reinterpret_cast<const char *>(list.data()), static_cast<std::streamsize>(list.size()));
  }
  EXPECT_EQ(settings("ra3")["Neighbors"], "02:AA:00:00:00:01,02:AA:00:00:00:0B");
  EXPECT_EQ(settings("ra4").count("Neighbors"), 0u);
  // Removed so the other tests see no neighbour list.
  std::remove("/run/wifidrv/neigh/ra3");
}

}  // namespace
