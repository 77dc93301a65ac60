// Product information: the config.ox parser, the derived values and fallbacks.
#include <gtest/gtest.h>

#include <arpa/inet.h>


#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "productinfo.h"
#include "seal.h"

namespace {

// Runs the parser on text in memory, with whitespace or newlines separating the tokens, and
// returns what it printed. fflush pushes buffered C stdio output into the capture before it is
// collected.
std::string load(const std::string &text) {
  testing::internal::CaptureStdout();
  readOxConfigText(text.data(), text.size());
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// These are the values every getter reports when no key has set them. The default passwords come
// from seal, not from literals.
void expectFallbacks() {
  EXPECT_STREQ(prod_getLoginUsername(), "admin");
  EXPECT_STREQ(prod_getLoginPwd(), seal_getDefaultLoginPwd());
  EXPECT_STREQ(prod_getGuestUsername(), "admin");
  EXPECT_STREQ(prod_getGuestPwd(), seal_getDefaultGuestPwd());
  EXPECT_STREQ(prod_getModelName(), "");
  EXPECT_EQ(prod_getAllPortNumber(), 1);
  EXPECT_EQ(prod_getUserNum(), 1);
  EXPECT_EQ(prod_getSessionTime(), 10);
  EXPECT_EQ(prod_getRegionCode(), 841);
  EXPECT_STREQ(prod_getRegionName(), "US");
  EXPECT_EQ(prod_getRadioNum(), 0);
  EXPECT_EQ(prod_getRadioMaxSta(), 100);
  EXPECT_EQ(prod_getMssidNumPerRadio(), 8);
  EXPECT_EQ(prod_getMacfilterMaxNum(), 50);
  EXPECT_EQ(prod_getRadioDevIdx(0), -1);
  EXPECT_STREQ(prod_getCalIp(), "192.168.0.254");
  EXPECT_STREQ(prod_getCalServerIp(), "192.168.0.100");
  EXPECT_STREQ(prod_getCalScriptName(), "auto_art_ox.sh");
  EXPECT_EQ(prod_getDefaultIp(), 0u);
}

TEST(ProductFile, MissingOrEmptyLeavesFallbacks) {
  // Values are loaded first so the check proves that a failed read resets them rather than leaving
  // them in place.
  load("DEV_MODEL_NAME=Something RADIO_NUM=2");
  testing::internal::CaptureStdout();
  EXPECT_EQ(readOxConfigFrom("/nonexistent/config.ox"), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("failed to open /nonexistent/config.ox!\r\n"), std::string::npos) << out;
  expectFallbacks();

  load("DEV_MODEL_NAME=Something");
  const std::string empty = "/tmp/product_test.empty." + std::to_string(getpid());
  std::fclose(std::fopen(empty.c_str(), "w"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(readOxConfigFrom(empty.c_str()), -1);
  out = testing::internal::GetCapturedStdout();
  // An empty file fails with this message, which ends in a bare \r.
  EXPECT_EQ(out, "can't read the config.ox\r");
  expectFallbacks();
  std::remove(empty.c_str());
}

TEST(ProductFile, MalformedTokensAreSkipped) {
  // The value makes this token longer than the parser accepts, so DEV_MODEL_NAME stays empty.
  const std::string longValue(178 - 6, 'x');  // "A_KEY=" + value: 178 characters
  const std::string out = load(
      "# a comment line with words\n"
      "#RADIO_NUM=3\n"
      "garbage-without-equals\n"
      "=novalue\n"
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=too-long-key\n"
      "DEV_MODEL_NAME=" + longValue + "\n"
      "COMPANY_NAME=Bad%zzName\n"
      "DEFAULT_DOMAIN=high%8a\n"
      "DEFAULT_BRIDGE_NAME=cut%4\n"
      "RADIO_NUM=2\r\n"
      "DEV_MODEL_VERSION=1.0\n");
  // A '%' without two hex digits after it (%zz, or %4 at the end) fails to decode. %8a decodes to
  // a byte with its top bit set and is refused as well. In every case the key is left unset.
  EXPECT_NE(out.find("error translation, key:COMPANY_NAME\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error translation, key:DEFAULT_DOMAIN\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error translation, key:DEFAULT_BRIDGE_NAME\r\n"), std::string::npos) << out;
  EXPECT_STREQ(prod_getModelName(), "");
  EXPECT_STREQ(prod_getCompanyName(), "");
  EXPECT_STREQ(prod_getDefaultDomain(), "");
  // Lines ending in \r\n are accepted.
  EXPECT_EQ(prod_getRadioNum(), 2);  // "#RADIO_NUM=3" is a comment
  EXPECT_STREQ(prod_getModelVersion(), "1.0");
}

// One parser input together with the checks run right after it is loaded.
struct ValueCase {
  std::string text;
  std::function<void()> check;
};

TEST(ProductFile, DerivedValues) {
  const std::vector<ValueCase> cases = {
      {"RADIO_NUM=2 RADIO_DEVIDX=0,1,2",
       [] {
         // Only the first RADIO_NUM entries of the index list count. Index 2 and negative indexes
         // give -1.
         EXPECT_EQ(prod_getRadioDevIdx(0), 0);
         EXPECT_EQ(prod_getRadioDevIdx(1), 1);
         EXPECT_EQ(prod_getRadioDevIdx(2), -1);
         EXPECT_EQ(prod_getRadioDevIdx(-1), -1);
       }},
      {"RADIO_DEVIDX=3,4 RADIO_NUM=2", [] { EXPECT_EQ(prod_getRadioDevIdx(1), 4); }},
      {"DEFAULT_SESSION_TIME=0",
       [] {
         // A session time of zero or below reads as 10, while the raw getter keeps the value as
         // stored.
         EXPECT_EQ(prod_getSessionTime(), 10);
         EXPECT_EQ(prod_getSessionTimeRaw(), 0);
       }},
      {"DEFAULT_SESSION_TIME=-5",
       [] {
         EXPECT_EQ(prod_getSessionTime(), 10);
         EXPECT_EQ(prod_getSessionTimeRaw(), -5);
       }},
      {"DEFAULT_SESSION_TIME=30", [] { EXPECT_EQ(prod_getSessionTime(), 30); }},
      {"DEV_MODEL_NAME=Ceiling%20AP", [] { EXPECT_STREQ(prod_getModelName(), "Ceiling AP"); }},
      {"DEV_MODEL_NAME=J%4a%2c", [] { EXPECT_STREQ(prod_getModelName(), "JJ,"); }},
      {"DEV_MODEL_NAME=first DEV_MODEL_NAME=second", [] { EXPECT_STREQ(prod_getModelName(), "first"); }},
      {"ALL_PORT_NUMBER=0x10 USER_NUM=-3 PRODUCT_ID=0b101 DEFAULT_TIME_ZONE=0o17 DEFAULT_WEBCTRL_PORT=8080abc",
       [] {
         // Numbers accept 0x, 0b and 0o prefixes: 0x10 is 16, 0b101 is 5 and 0o17 is 15. A leading
         // minus is kept, and the letters after 8080 are ignored.
         EXPECT_EQ(prod_getAllPortNumber(), 16);
         EXPECT_EQ(prod_getUserNum(), -3);
         EXPECT_EQ(prod_getProductId(), 5);
         EXPECT_EQ(prod_getTimeZone(), 15);
         EXPECT_EQ(prod_getWebctrlPort(), 8080);
       }},
      {"ALL_PORT_NUMBER= USER_NUM=0x MACFILTER_ITEM_MAX_NUM=0B12",
       [] {
         // An empty value or a bare prefix gives 0. In 0B12 the 2 is not a binary digit, so the
         // number stops at 1.
         EXPECT_EQ(prod_getAllPortNumber(), 0);
         EXPECT_EQ(prod_getUserNum(), 0);
         EXPECT_EQ(prod_getMacfilterMaxNum(), 1);
       }},
      {"DEV_MODEL_VERSION=12345678901234567890 DEFAULT_REGION_NAME=USA COMPANY_NAME=" + std::string(60, 'c'),
       [] {
         // Strings are cut to their field length: the version to 16 characters, the region name to
         // 2 and the company name to 40.
         EXPECT_STREQ(prod_getModelVersion(), "1234567890123456");
         EXPECT_STREQ(prod_getRegionName(), "US");
         EXPECT_EQ(std::string(prod_getCompanyName()), std::string(40, 'c'));
       }},
      {"RADIO_NUM=4 RADIO_SPT_FREQ_MODE=1,2,5,4 RADIO_DFT_FREQ_TYPE=1,2,0,1",
       [] {
         // Radio 2's frequency mode of 5 reads as 0. Modes 2 and 4 count as 5 GHz, mode 1 does
         // not, and radio 4 is past RADIO_NUM. A default type of 2 reads as 0.
         EXPECT_EQ(prod_getRadioSptFreqMode(2), 0);
         EXPECT_EQ(prod_isRadio5G(0), 0);
         EXPECT_EQ(prod_isRadio5G(1), 1);
         EXPECT_EQ(prod_isRadio5G(3), 1);
         EXPECT_EQ(prod_isRadio5G(4), 0);
         EXPECT_EQ(prod_getRadioDftFreqType(1), 0);
         EXPECT_EQ(prod_getRadioDftFreqType(3), 1);
       }},
      {"RADIO_NUM=300 RADIO_DEVIDX=1,2,3,4,5",
       [] {
         EXPECT_EQ(prod_getRadioNum(), PRODUCT_RADIO_MAX);  // 8 bits give 44, more than the lists hold
         EXPECT_EQ(prod_getRadioDevIdx(3), 4);
         EXPECT_EQ(prod_getRadioDevIdx(4), -1);
       }},
      {"RADIO_NUM=0x101 RADIO_MAX_STA=70000 MSSID_NUM_PER_RADIO=260",
       [] {
         // Only the low bits are kept: 0x101 = 257 gives 1 in 8 bits, 70000 gives 4464 in 16 bits,
         // and 260 gives 4 in 8 bits.
         EXPECT_EQ(prod_getRadioNum(), 1);
         EXPECT_EQ(prod_getRadioMaxSta(), 70000 & 0xFFFF);
         EXPECT_EQ(prod_getMssidNumPerRadio(), 4);
       }},
      {"INCLUDE_LOG=0x7 INCLUDE_LOG_SRV=0x100 ACCEPT_TELNET_DIRECTLY=2",
       [] {
         // present is bit 0 and param is the bits above it: 7 gives 1 and 3, and 2 gives 0 and 1.
         // 0x100 has none of the kept bits set.
         PROD_FEATURE f;
         prod_getIncludeLog(&f);
         EXPECT_EQ(f.present, 1);
         EXPECT_EQ(f.param, 3);
         prod_getIncludeLogSrv(&f);
         EXPECT_EQ(f.present, 0);
         EXPECT_EQ(f.param, 0);
         prod_getAcceptTelnet(&f);
         EXPECT_EQ(f.present, 0);
         EXPECT_EQ(f.param, 1);
       }},
      {"DEFAULT_IP=10.0.0.1 DEFAULT_MASK=255.255.0.0 DEFAULT_GATEWAY=1.2.3",
       [] {
         // Addresses are stored in network order. The malformed gateway gives 0 as a number but
         // keeps its text. The DHCP pool does not follow DEFAULT_IP.
         EXPECT_EQ(prod_getDefaultIp(), htonl(0x0A000001));
         EXPECT_EQ(prod_getDefaultMask(), htonl(0xFFFF0000));
         EXPECT_EQ(prod_getDefaultGateway(), 0u);
         EXPECT_STREQ(prod_getDefaultGatewayStr(), "1.2.3");
         EXPECT_EQ(prod_getDhcpPoolStart(), htonl(0xC0A80164));
         EXPECT_EQ(prod_getDhcpPoolEnd(), htonl(0xC0A801C7));
       }},
      {"DEFAULT_LOGIN_PWD=secret1 CAL_IP=10.1.1.1",
       [] {
         // Setting the login password leaves the guest password at its default.
         EXPECT_STREQ(prod_getLoginPwd(), "secret1");
         EXPECT_STREQ(prod_getGuestPwd(), seal_getDefaultGuestPwd());
         EXPECT_STREQ(prod_getCalIp(), "10.1.1.1");
       }},
  };
  // Each case is loaded on its own, so values from an earlier case must not show up in a later
  // one. SCOPED_TRACE names the text in any failure.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text);
    c.check();
  }
}

TEST(ProductFile, OnlyTheFirst8192BytesAreRead) {
  std::string text = "RADIO_NUM=1\n";
  // 12 bytes plus 8192 - 16 newlines is 8188 bytes, so only the 4 bytes "USER" of the next line
  // fall within the limit.
  text += std::string(8192 - text.size() - 4, '\n');
  text += "USER_NUM=7\n";  // starts inside the limit, ends beyond it
  text += "PRODUCT_ID=9\n";
  load(text);
  EXPECT_EQ(prod_getRadioNum(), 1);
  EXPECT_EQ(prod_getUserNum(), 1);  // only "USER" is read: no "=", skipped
  // PRODUCT_ID lies wholly past the limit and keeps its fallback of 0.
  EXPECT_EQ(prod_getProductId(), 0);
}

TEST(ProductFile, BuildYear) {
  // The year is taken from the third field of the date text, and text without a year gives 0.
  EXPECT_EQ(prod_yearOfDate("Mar 19 2021"), 2021);
  EXPECT_EQ(prod_yearOfDate("Mar  9 2024"), 2024);
  EXPECT_EQ(prod_yearOfDate("Mar 19"), 0);
  load("DEFAULT_TIME_ZONE=8");
  const int year = prod_getBuildYear();
  EXPECT_GE(year, 2021);
  load("RADIO_NUM=1");  // without DEFAULT_TIME_ZONE
  // The build year does not depend on DEFAULT_TIME_ZONE.
  EXPECT_EQ(prod_getBuildYear(), year);
  EXPECT_EQ(year, prod_yearOfDate(prod_getBuildDateText()));
}

struct VersionCase {
  const char *text;
  int found, major, minor, patch;
  unsigned long date;
  long release;
};

// found is the number of fields parsed. "123456789" keeps eight hex digits, and the trailing 9
// then breaks the match before Rel., so 4 fields are found and release is 0. An empty string
// zeroes every output, and an oversized major saturates at 2147483647.
TEST(FirmwareVersion, Parsing) {
  const std::vector<VersionCase> cases = {
      {"1.2.3 Build 20210319 Rel. 45678", 5, 1, 2, 3, 0x20210319, 45678},
      {"10.0.255 Build 1a2b Rel. 7", 5, 10, 0, 255, 0x1a2b, 7},
      {"1.2.3 Build 123456789 Rel. 5", 4, 1, 2, 3, 0x12345678, 0},
      {"1.2", 2, 1, 2, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
      {"99999999999.1.1 Build 1 Rel. 1", 5, 2147483647, 1, 1, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int major, minor, patch;
    unsigned long date;
    long release;
    EXPECT_EQ(sysInfo_parseFwVersion(c.text, &major, &minor, &patch, &date, &release), c.found);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(patch, c.patch);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(release, c.release);
  }
}

// ---- the simulated products: radio keys, dat and region files agree --------

// Through std::filesystem: a 32-bit readdir without large-file support fails
// (EOVERFLOW) on file systems with 64-bit directory offsets.
std::vector<std::string> productNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload reports a failure in ec instead of throwing. Names beginning with '.'
  // are skipped.
  for (const auto &e : std::filesystem::directory_iterator(std::string(HUB_SOURCE_DIR) + "/board/products", ec))
    if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
  EXPECT_FALSE(ec) << ec.message();
  return names;
}

// KEY=VALUE lines of a master dat file; empty when it cannot be read.
std::map<std::string, std::string> readDat(const std::string &path) {
  std::map<std::string, std::string> keys;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    const auto eq = line.find('=');
    // emplace keeps the first value of a key that is repeated.
    if (eq != std::string::npos) keys.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return keys;
}

struct RegionChannel {
  int channel, freq;
  unsigned flags;
  int power;
};

// Sections of a region file by region code, read the way the daemon reads
// them: a token with ':' starts a section, every other token is a channel.
std::map<int, std::vector<RegionChannel>> readRegions(const std::string &path) {
  std::map<int, std::vector<RegionChannel>> regions;
  std::ifstream f(path);
  std::string tok;
  int code = -1;
  while (f >> tok) {
    const auto colon = tok.find(':');
    if (colon != std::string::npos) {
      code = std::stoi(tok.substr(colon + 1));
      EXPECT_EQ(regions.count(code), 0u) << path << ": region " << code << " twice";
      // This creates the section even before any channel arrives, so a header with no channels
      // still shows up as an empty section below.
      regions[code];
      continue;
    }
    RegionChannel c{};
    unsigned flags2 = 0;
    int v5 = 0, v7 = 0;
    char tail = 0;
    // The trailing %c catches extra text after the seventh field: sscanf then returns 8, not 7.
    EXPECT_EQ(std::sscanf(tok.c_str(), "%d,%d,%x,%x,%d,%d,%d%c", &c.channel, &c.freq, &c.flags, &flags2, &v5,
                          &c.power, &v7, &tail),
              7)
        << path << ": " << tok;
    EXPECT_NE(code, -1) << path << ": channel before the first region";
    regions[code].push_back(c);
  }
  return regions;
}

// Counts the ';'-separated entries of a list. An empty value counts as one entry.
int listLength(const std::string &v) { return static_cast<int>(std::count(v.begin(), v.end(), ';')) + 1; }

TEST(ProductFiles, RadioKeysDatAndRegionFilesAgree) {
  const auto products = productNames();
  ASSERT_GE(products.size(), 2u);
  for (const auto &name : products) {
    SCOPED_TRACE(name);
    const std::string dir = std::string(HUB_SOURCE_DIR) + "/board/products/" + name + "/";
    testing::internal::CaptureStdout();
    const int rc = readOxConfigFrom((dir + "config.ox").c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    const int radios = prod_getRadioNum();
    ASSERT_GE(radios, 1);
    ASSERT_LE(radios, 2);  // the board's driver has two radios at most
    std::set<int> devIdx;
    for (int r = 0; r < radios; ++r) {
      SCOPED_TRACE("radio " + std::to_string(r));
      const int type = prod_getRadioDftFreqType(r);
      const int bands = prod_getRadioSptFreqBand(r);
      ASSERT_TRUE(type == 0 || type == 1);
      // The default band is one the radio has: 2.4 GHz is bit 0x1, the
      // 5 GHz sub-bands are 0x2..0x10; 802.11ac capability only on 5 GHz.
      if (type == 0) {
        EXPECT_EQ(bands, 0x1);
        EXPECT_EQ(prod_isRadio5G(r), 0);
      } else {
        EXPECT_EQ(bands & 0x1, 0);
        EXPECT_NE(bands & 0x1E, 0);
        EXPECT_EQ(prod_isRadio5G(r), 1);
      }
      EXPECT_GT(prod_getRadioTxPower(r), 0);
      EXPECT_LE(prod_getRadioTxPower(r), prod_getRadioMaxTxPower(r));
      EXPECT_TRUE(devIdx.insert(prod_getRadioDevIdx(r)).second) << "RADIO_DEVIDX repeats";

      // The master dat file of the radio describes the same band.
      const auto dat = readDat(dir + "mt" + std::to_string(r == 0 ? 0 : 1) + ".dat");
      ASSERT_FALSE(dat.empty());
      const int channel = std::stoi(dat.at("Channel"));
      const int mode = std::stoi(dat.at("WirelessMode"));
      // These are the WirelessMode values allowed for each band. The channel lies in 1 to 14
      // exactly when the radio is 2.4 GHz.
      const std::set<int> modes = type == 0 ? std::set<int>{0, 1, 4, 6, 9} : std::set<int>{2, 8, 11, 14};
      EXPECT_TRUE(modes.count(mode)) << "WirelessMode " << mode;
      EXPECT_EQ(type == 0, channel >= 1 && channel <= 14) << "Channel " << channel;
      // The type (0 or 1) is compared with the key count, so VHT_BW must be present once for 5 GHz
      // and absent for 2.4 GHz.
      EXPECT_EQ(dat.count("VHT_BW"), static_cast<size_t>(type)) << "VHT keys only for 5 GHz";
      for (const char *key : {"HideSSID", "AuthMode", "EncrypType", "WmmCapable", "HT_BW", "NoForwarding"})
        EXPECT_EQ(listLength(dat.at(key)), prod_getMssidNumPerRadio()) << key;
      EXPECT_EQ(std::stoi(dat.at("MaxTxPower")), prod_getRadioMaxTxPower(r));
      // Each KEY=VALUE line may be at most 1250 characters long.
      for (const auto &[key, value] : dat) EXPECT_LE(key.size() + 1 + value.size(), 1250u) << key;

      // The region file of the band has the product's default region, with
      // channels of that band only, each a channel the radio supports.
      const auto regions = readRegions(dir + (type == 0 ? "REG_DOMAIN2" : "REG_DOMAIN5"));
      EXPECT_GE(regions.size(), 4u);
      ASSERT_TRUE(regions.count(prod_getRegionCode())) << "region " << prod_getRegionCode();
      for (const auto &[code, channels] : regions) {
        SCOPED_TRACE("region " + std::to_string(code));
        EXPECT_FALSE(channels.empty());
        EXPECT_LE(channels.size(), 66u);
        for (const auto &c : channels) {
          SCOPED_TRACE("channel " + std::to_string(c.channel));
          // On 2.4 GHz, channel n is at 2407 + 5n MHz, except channel 14 at 2484; channel 6 gives
          // 2437. On 5 GHz, channel n is at 5000 + 5n; channel 36 gives 5180.
          const int freq = type == 0 ? (c.channel == 14 ? 2484 : 2407 + 5 * c.channel) : 5000 + 5 * c.channel;
          EXPECT_EQ(c.freq, freq);
          EXPECT_TRUE(c.flags & 0x10000) << "20 MHz always allowed";
          EXPECT_GT(c.power, 0);
          unsigned need = 0x1;
          if (type == 1)
            need = c.freq <= 5240 ? 0x2 : c.freq <= 5320 ? 0x4 : c.freq <= 5700 ? 0x8 : 0x10;
          EXPECT_TRUE(bands & need) << "band bit " << need;
        }
      }
    }
  }
}

}  // namespace
