// The board's wireless driver: the driver state of every radio and interface
// under /run/wifidrv, changed by the driver's command (this program installed
// as "iwpriv") and shown by "wifidrv show". See board/README.md.
//
//   iwpriv IFNAME set KEY=VALUE         change a setting of IFNAME or its radio
//   wifidrv show IFNAME                 the interface's settings, then its radio's
//   wifidrv link IFNAME up|down|auto    the uplink of a WDS client interface:
//                                       forced up or down, or (auto) up while
//                                       its upstream is in the air
//   wifidrv init RADIOS BASEMAC         driver load (boot hook): fresh state;
//                                       prints "IFNAME MAC" for every interface
//   wifidrv dot1x RADIO                 the 802.1X daemon of RADIO reads its
//                                       RADIUS settings from the driver
//   wifidrv station add IFNAME MAC [rssi N] | station del IFNAME MAC
//                                       a station associates with / leaves a VAP
//   wifidrv stations IFNAME             the stations of a VAP, "MAC rssi=N"
//   wifidrv air add --bssid MAC --ssid TEXT --channel N [--signal DBM]
//               [--security TEXT] [--key KEY] | air del --bssid MAC | air list
//                                       access points around the board
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Settings = std::map<std::string, std::string>;

// Holds every state file of the driver: radio files, if/, sta/, survey.R, nettype.R, neigh/,
// dot1x.R, the lock file and the "loaded" marker.
std::string stateDir() { return "/run/wifidrv"; }
// recordCall appends one argument line per call to a file here named after the program, e.g.
// /run/calls/iwpriv.
std::string callsDir() { return "/run/calls"; }

// VAP numbers run 0..7, and number 8, equal to this constant, is the WDS client. So loops with "<
// kVapsPerRadio" cover the VAPs alone and loops with "<= kVapsPerRadio" include the client.
constexpr int kVapsPerRadio = 8;
// Radios 0 and 1; init gives radio 1 the 5G band and radio 0 the 2.4G band.
constexpr int kMaxRadios = 2;

// ---- interfaces -------------------------------------------------------------

struct Iface {
  // Chooses the "ra"/"rai" name prefix and the radioN state file.
  int radio = 0;
  int apIdx = 0;  // 8 for the WDS client interface
  // True exactly when apIdx is 8; parseIface sets it that way.
  bool apcli = false;
};

// For example radio 1 with index 3 gives "rai3", and index 8 gives "apclii0" (radio 0: "ra3",
// "apcli0").
std::string ifaceName(int radio, int apIdx) {
  if (apIdx == kVapsPerRadio) return radio == 0 ? "apcli0" : "apclii0";
  return (radio == 0 ? "ra" : "rai") + std::to_string(apIdx);
}

// The name's place in the driver, whatever the product; existence is the
// state directory's business.
std::optional<Iface> parseIface(std::string_view name) {
  // Generates all 18 names (2 radios times 9 indices) and compares, so anything not produced by
  // ifaceName, such as "ra9" or "ra01", is rejected.
  for (int r = 0; r < kMaxRadios; ++r)
    for (int i = 0; i <= kVapsPerRadio; ++i)
      if (name == ifaceName(r, i)) return Iface{r, i, i == kVapsPerRadio};
  // Callers turn this into a "no such ... interface" error.
  return std::nullopt;
}

// ---- state files ------------------------------------------------------------

std::string radioPath(int r) { return stateDir() + "/radio" + std::to_string(r); }
// The name is not checked here; the callers in this file pass names that parseIface accepted or
// that ifaceName built.
std::string ifacePath(std::string_view name) { return stateDir() + "/if/" + std::string(name); }

// Returns nullopt only when the file cannot be opened; an empty file gives an empty map. A line is
// stored only when its newline is read, and render ends every line with one.
std::optional<Settings> readSettings(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "re");
  if (!f) return std::nullopt;
  Settings s;
  std::string line;
  int c;
  // Reads a byte at a time so a line of any length is kept whole.
  while ((c = std::fgetc(f)) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    const auto eq = line.find('=');
    // Splits at the first '=', so values may contain '=' ("RADIUS_Key=a=b" stores "a=b"). Lines
    // without '=' are dropped, and a repeated key keeps its last value.
    if (eq != std::string::npos) s[line.substr(0, eq)] = line.substr(eq + 1);
    line.clear();
  }
  std::fclose(f);
  return s;
}

// The "radio" line goes first in an interface file, the rest sorted.
std::string render(const Settings &s, bool radioFirst) {
  std::string out;
  // Interface files and show output use radioFirst; radio files are written without it.
  if (radioFirst) {
    auto it = s.find("radio");
    if (it != s.end()) out += "radio=" + it->second + "\n";
  }
  // std::map iterates in byte order, so {HwAddr, SSID, radio} renders as radio, HwAddr, SSID,
  // because upper case sorts before lower case.
  for (const auto &[k, v] : s)
    if (!(radioFirst && k == "radio")) out += k + "=" + v + "\n";
  return out;
}

// Writes PATH.new and then renames it over PATH, so a reader sees either the old file or the
// complete new one, never a partial write.
bool writeFile(const std::string &path, const std::string &text) {
  const std::string tmp = path + ".new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t off = 0;
  while (off < text.size()) {
    // write may take fewer bytes than asked, so the loop continues from off; 0 or an error
    // abandons the temporary file.
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  // The result of rename is the result of the whole write.
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool writeSettings(const std::string &path, const Settings &s, bool radioFirst) {
  return writeFile(path, render(s, radioFirst));
}

// An exclusive flock on /run/wifidrv/.lock, held from construction until destruction. It
// serialises the commands that read, change and rewrite state files. If the file cannot be opened,
// no lock is taken.
class StateLock {
 public:
  // O_CREAT lets the first user create the lock file; init creates the state directory before it
  // locks.
  StateLock() : fd_(::open((stateDir() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  // Closing the descriptor releases the flock.
  ~StateLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable, so a single object owns and closes the descriptor.
  StateLock(const StateLock &) = delete;
  StateLock &operator=(const StateLock &) = delete;

 private:
  int fd_;
};

// ---- value checks -----------------------------------------------------------

std::optional<long long> parseInt(std::string_view v) {
  // At most 20 characters, an optional leading '-', then decimal digits only. "-" alone, "+5" and
  // "" fail, while "007" gives 7.
  if (v.empty() || v.size() > 20) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  if (v[0] == '-') {
    neg = true;
    i = 1;
  }
  if (i == v.size()) return std::nullopt;
  long long n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    n = n * 10 + (v[i] - '0');
    // Checked after every digit, so n stays at or below 99999999999 before the next n*10+9. This
    // cannot overflow long long, and larger magnitudes fail while kU32 still fits.
    if (n > 99999999999LL) return std::nullopt;
  }
  return neg ? -n : n;
}

// The empty string counts as hex; callers check the length first.
bool isHex(std::string_view v) {
  for (char c : v)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Colon form only, with either letter case. normMac also accepts '-' separators.
bool isMac(std::string_view v) {
  if (v.size() != 17) return false;
  for (size_t i = 0; i < 17; ++i) {
    if (i % 3 == 2 ? v[i] != ':' : !std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
  }
  return true;
}

bool isIpv4(std::string_view v) {
  int parts = 0;
  size_t i = 0;
  while (i <= v.size()) {
    size_t j = v.find('.', i);
    if (j == std::string_view::npos) j = v.size();
    const auto n = parseInt(v.substr(i, j - i));
    // parseInt reads "-0" as 0, so the leading '-' test is what rejects it.
    if (!n || *n < 0 || *n > 255 || j - i > 3 || v[i] == '-') return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

// Addresses separated by ';'. An empty list or an empty entry (";;") fails.
bool isMacList(std::string_view v) {
  if (v.empty()) return false;
  size_t i = 0;
  while (i < v.size()) {
    size_t j = v.find(';', i);
    if (j == std::string_view::npos) j = v.size();
    if (!isMac(v.substr(i, j - i))) return false;
    i = j + 1;
  }
  return true;
}

// A WEP key: 5, 13 or 16 characters of text (40, 104 or 128 bits) or the
// same as 10, 26 or 32 hex digits; empty clears the slot.
bool isWepKey(std::string_view v) {
  // Text keys may hold any bytes, but a key of 10, 26 or 32 characters must be all hex; ten
  // non-hex letters fail.
  return v.empty() || v.size() == 5 || v.size() == 13 || v.size() == 16 ||
         ((v.size() == 10 || v.size() == 26 || v.size() == 32) && isHex(v));
}

// A passphrase of 8..63 bytes, or exactly 64 hex digits. A 64-byte non-hex string fails.
bool isPsk(std::string_view v) { return (v.size() >= 8 && v.size() <= 63) || (v.size() == 64 && isHex(v)); }

bool oneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (v == s) return true;
  return false;
}

// Accepts only the canonical spelling with four integers. The trailing %c makes sscanf return 5
// when any text follows, and a mismatch in the literal gives fewer than 4.
bool isTpc(std::string_view v) {
  int a, b, c, d;
  char tail;
  const std::string s(v);
  if (std::sscanf(s.c_str(), "h_en-1_h_th-%d_l_en-1_l_th-%d_REC_T-%d_RFOFF_en-1_RFOFF_th-%d_Type-1%c", &a, &b, &c, &d,
                  &tail) != 4)
    return false;
  char back[128];
  // Reprinting and comparing rejects spellings %d tolerates, such as "+80", "080" or spaces before
  // a number.
  std::snprintf(back, sizeof back, "h_en-1_h_th-%d_l_en-1_l_th-%d_REC_T-%d_RFOFF_en-1_RFOFF_th-%d_Type-1", a, b, c, d);
  // Ordering rule: with a=80, b=70, c=5, d=90 it passes; swapping a and b, or c=0, fails.
  return s == back && b < a && a < d && c > 0;
}

// A radio file without Band counts as 2.4G.
bool is5g(const Settings &radio) {
  auto it = radio.find("Band");
  return it != radio.end() && it->second == "5G";
}

// 2.4G: 1..14. 5G: 36..64 and 100..144 in steps of 4, and 149..165 counted from 149 (149, 153,
// 157, 161, 165). So 52 passes while 38 and 150 fail.
bool channelInBand(long long ch, bool fiveG) {
  if (!fiveG) return ch >= 1 && ch <= 14;
  if (ch >= 36 && ch <= 64) return ch % 4 == 0;
  if (ch >= 100 && ch <= 144) return ch % 4 == 0;
  if (ch >= 149 && ch <= 165) return (ch - 149) % 4 == 0;
  return false;
}

// ---- keys -------------------------------------------------------------------

enum class Scope { Radio, Iface, ApCli };
// iwprivSet refuses a FiveG key on a radio whose Band is not "5G".
enum class Band { Any, FiveG };

// One settable key: its name, the file it goes to, its value check and its band limit. The table
// below is the whole list iwprivSet accepts.
struct Key {
  // Points at string literals, which last for the whole program.
  std::string_view name;
  // Radio keys go to the radio file and the others to the interface file. ApCli keys are refused
  // on VAPs, but Iface keys are accepted on the WDS client too.
  Scope scope;
  // value check; the radio's settings tell the band
  std::function<bool(std::string_view, const Settings &radio)> ok;
  Band band = Band::Any;
};

// Inclusive bounds over parseInt, so non-decimal text fails. The accepted text is stored as given,
// e.g. "04" for range(1, 4).
auto range(long long lo, long long hi) {
  return [lo, hi](std::string_view v, const Settings &) {
    const auto n = parseInt(v);
    return n && *n >= lo && *n <= hi;
  };
}
// Accepts any decimal spelling parseInt reads as 0 or 1.
auto flag() { return range(0, 1); }
// Length in bytes; emptyOk false would reject "". Every use here passes true.
auto text(size_t maxLen, bool emptyOk) {
  return [maxLen, emptyOk](std::string_view v, const Settings &) { return v.size() <= maxLen && (emptyOk || !v.empty()); };
}
auto words(std::initializer_list<std::string_view> set) {
  // Copies the list because an initializer_list's array ends with the full-expression that built
  // it. The copied views point at literals, so they stay valid in the stored lambda.
  std::vector<std::string_view> w(set);
  return [w](std::string_view v, const Settings &) {
    for (auto s : w)
      if (v == s) return true;
    return false;
  };
}
// Adapts a one-argument check, ignoring the radio settings.
auto pred(bool (*f)(std::string_view)) {
  return [f](std::string_view v, const Settings &) { return f(v); };
}

// 2^32-1 and 2^31-1, both below parseInt's cap.
constexpr long long kU32 = 4294967295LL;
constexpr long long kI32 = 2147483647LL;

const std::vector<Key> &keys() {
  // Built once, on the first call, as a function-local static. findKey then scans it linearly.
  static const std::vector<Key> table = [] {
    std::vector<Key> t = {
        // radio-wide
        {"Channel", Scope::Radio,
         [](std::string_view v, const Settings &r) {
           // Band-dependent: "36" fails on a 2.4G radio and "6" fails on a 5G radio.
           const auto n = parseInt(v);
           // The band comes from the radio's stored settings at the moment of the set.
           return n && channelInBand(*n, is5g(r));
         }},
        {"AutoChannelSel", Scope::Radio, range(0, 3)},
        {"WirelessMode", Scope::Radio,
         [](std::string_view v, const Settings &r) {
           // The accepted mode numbers differ by band, chosen from the radio's Band.
           return is5g(r) ? oneOf(v, {"2", "8", "11", "14"}) : oneOf(v, {"0", "1", "4", "6", "7", "9"});
         }},
        {"HtBw", Scope::Radio, flag()},
        {"VhtBw", Scope::Radio, flag(), Band::FiveG},
        {"HtExtcha", Scope::Radio, flag()},
        {"HtGi", Scope::Radio, flag()},
        {"datagi", Scope::Radio, flag(), Band::FiveG},
        {"TxPower", Scope::Radio, range(0, 100)},
        {"MaxTxPower", Scope::Radio, range(0, 127)},
        {"MaxRadioStaNum", Scope::Radio, range(0, 512)},
        {"CountryRegion", Scope::Radio, range(0, 33)},
        {"CountryRegionABand", Scope::Radio, range(0, 37)},
        {"PktAggregate", Scope::Radio, flag()},
        {"BeaconPeriod", Scope::Radio, range(1, 65535)},
        {"DtimPeriod", Scope::Radio, range(1, 255)},
        {"RTSThreshold", Scope::Radio, range(1, 2347)},
        {"FragThreshold", Scope::Radio, range(256, 2346)},
        {"ForbidProbe", Scope::Radio, flag()},
        {"RadioOn", Scope::Radio, flag()},
        {"tpc", Scope::Radio, pred(isTpc)},
        {"BndStrgEnable", Scope::Radio, flag()},
        {"BndStrgThreshold", Scope::Radio, range(0, 255)},
        {"BndStrgMaxFail", Scope::Radio, range(0, 255)},
        {"BndStrgDiffThreshold", Scope::Radio, range(0, 255)},
        {"BndStrgCheckTime", Scope::Radio, range(0, kI32)},
        {"StationKeepAlive", Scope::Radio, range(0, kU32)},
        {"nullRetryLimit", Scope::Radio, range(0, 255)},
        {"StaIdleTimeout", Scope::Radio, range(0, kU32)},
        {"FitFlag", Scope::Radio, flag()},
        {"kvScanEnable", Scope::Radio, flag()},
        {"own_ip_addr", Scope::Radio, pred(isIpv4)},
        // rate masks: one bit per legacy rate (12), MCS counts, VHT maps
        {"BasicRate", Scope::Radio, range(0, 4095)},
        {"SupportedRate", Scope::Radio, range(0, 4095)},
        {"HtBasicMcs", Scope::Radio, range(0, 32)},
        {"HtSupportedMcs", Scope::Radio, range(0, 32)},
        {"VhtBasicMcs", Scope::Radio, words({"65472", "65493", "65514", "65520", "65525", "65530", "65532", "65533",
                                             "65534"}), Band::FiveG},
        {"McastPhyMode", Scope::Radio, range(0, 2)},
        {"McastMcs", Scope::Radio, range(0, 7)},
        {"SiteSurvey", Scope::Radio, text(32, true)},
        {"DisConnectSta", Scope::Radio, pred(isMac)},
        // per interface
        {"SSID", Scope::Iface, text(32, true)},
        {"HideSSID", Scope::Iface, flag()},
        {"AuthMode", Scope::Iface,
         words({"OPEN", "SHARED", "WEPAUTO", "WPA", "WPA2", "WPA1WPA2", "WPAPSK", "WPA2PSK", "WPAPSKWPA2PSK"})},
        {"EncrypType", Scope::Iface, words({"NONE", "WEP", "TKIP", "AES", "TKIPAES"})},
        {"WPAPSK", Scope::Iface, pred(isPsk)},
        {"DefaultKeyID", Scope::Iface, range(1, 4)},
        {"IEEE8021X", Scope::Iface, flag()},
        {"RADIUS_Server", Scope::Iface, pred(isIpv4)},
        {"RADIUS_Port", Scope::Iface, range(1, 65535)},
        {"RADIUS_Key", Scope::Iface, text(127, true)},
        {"RekeyInterval", Scope::Iface, range(0, kU32)},
        {"RekeyMethod", Scope::Iface, words({"DISABLE", "TIME", "PKT"})},
        {"VLANID", Scope::Iface, range(0, 4094)},
        {"NoForwarding", Scope::Iface, flag()},
        {"AccessPolicy", Scope::Iface, range(0, 2)},
        {"ACLAddEntry", Scope::Iface, pred(isMacList)},
        {"ACLDelEntry", Scope::Iface, pred(isMacList)},
        {"ACLClearAll", Scope::Iface, range(1, 1)},
        {"WmmCapable", Scope::Iface, flag()},
        {"AssocReqRssiThres", Scope::Iface, range(-127, 0)},
        {"KickStaRssiLow", Scope::Iface, range(-127, 0)},
        {"RateLimitUp", Scope::Iface, range(0, kI32)},
        {"RateLimitDown", Scope::Iface, range(0, kI32)},
        {"RateLimitType", Scope::Iface, range(0, 2)},
        // WDS client interfaces only
        {"ApCliEnable", Scope::ApCli, flag()},
        {"ApCliSsid", Scope::ApCli, text(32, true)},
        {"ApCliBssid", Scope::ApCli, [](std::string_view v, const Settings &) { return v.empty() || isMac(v); }},
        {"ApCliAuthMode", Scope::ApCli, words({"OPEN", "SHARED", "WEPAUTO", "WPAPSK", "WPA2PSK", "WPAPSKWPA2PSK"})},
        {"ApCliEncrypType", Scope::ApCli, words({"NONE", "WEP", "TKIP", "AES", "TKIPAES"})},
        {"ApCliWPAPSK", Scope::ApCli, [](std::string_view v, const Settings &) { return v.empty() || isPsk(v); }},
        {"ApCliDefaultKeyID", Scope::ApCli, range(0, 4)},
    };
    // Adds Key1..Key4 (VAP) and ApCliKey1..ApCliKey4 (WDS client), interleaved, after the listed
    // keys.
    static const char *const wep[] = {"Key1", "Key2", "Key3", "Key4"};
    static const char *const apcliWep[] = {"ApCliKey1", "ApCliKey2", "ApCliKey3", "ApCliKey4"};
    for (int i = 0; i < 4; ++i) {
      t.push_back({wep[i], Scope::Iface, pred(isWepKey)});
      t.push_back({apcliWep[i], Scope::ApCli, pred(isWepKey)});
    }
    return t;
  }();
  return table;
}

// Exact, case-sensitive match. The pointer refers into the static table.
const Key *findKey(std::string_view name) {
  for (const auto &k : keys())
    if (k.name == name) return &k;
  return nullptr;
}

// ---- derived state ----------------------------------------------------------

constexpr const char *kNoBssid = "00:00:00:00:00:00";

// The default applies only to an absent key; a stored empty value returns "". With "RADIUS_Port="
// stored, get(..., "RADIUS_Port", "1812") gives "".
std::string get(const Settings &s, const char *key, const char *dflt = "") {
  const auto it = s.find(key);
  return it == s.end() ? dflt : it->second;
}

// The security a BSS runs with: latched when the SSID is set (the driver
// restarts the BSS then), from the interface's security keys at that moment.
// "open", "wep <auth> key<N>", "<auth> <cipher>" (pre-shared key),
// "<auth> <cipher> radius <server>:<port>", or "incomplete: ..." when the
// keys do not make a working BSS (a cipher the mode cannot use, a missing
// key or server).
std::string bssSecurity(const Settings &ifs) {
  // A BSS where nothing was ever set counts as OPEN/NONE, which gives "open".
  const std::string auth = get(ifs, "AuthMode", "OPEN"), enc = get(ifs, "EncrypType", "NONE");
  const bool wpaCipher = enc == "TKIP" || enc == "AES" || enc == "TKIPAES";
  if (auth == "OPEN" && enc == "NONE") return "open";
  // With no DefaultKeyID the key looked up is Key1. For example SHARED, WEP, DefaultKeyID=2 and a
  // non-empty Key2 give "wep SHARED key2".
  if ((auth == "OPEN" || auth == "SHARED" || auth == "WEPAUTO") && enc == "WEP") {
    const std::string id = get(ifs, "DefaultKeyID", "1");
    if (get(ifs, ("Key" + id).c_str()).empty()) return "incomplete: no WEP key " + id;
    return "wep " + auth + " key" + id;
  }
  // For example WPA2PSK, AES and a non-empty WPAPSK give "WPA2PSK AES".
  if ((auth == "WPAPSK" || auth == "WPA2PSK" || auth == "WPAPSKWPA2PSK") && wpaCipher) {
    if (get(ifs, "WPAPSK").empty()) return "incomplete: no pre-shared key";
    return auth + " " + enc;
  }
  if ((auth == "WPA" || auth == "WPA2" || auth == "WPA1WPA2") && wpaCipher) {
    const std::string server = get(ifs, "RADIUS_Server", "0");
    if (server == "0" || server == "0.0.0.0") return "incomplete: no RADIUS server";
    if (get(ifs, "RADIUS_Key").empty()) return "incomplete: no RADIUS secret";
    return auth + " " + enc + " radius " + server + ":" + get(ifs, "RADIUS_Port", "1812");
  }
  // Every other pairing lands here, e.g. OPEN with AES gives "incomplete: OPEN with AES", and
  // WPAPSK with WEP also ends here.
  return "incomplete: " + auth + " with " + enc;
}

// An access point in the air that the WDS client's keys fit (below).
bool upstreamHeard(const Settings &ifs, const Settings &radio);

// The WDS client links up while it is enabled, has an SSID, its radio is on
// and an upstream that its keys fit is in the air; "wifidrv link" forces the
// uplink up (1) or down (0) whatever the air holds.
void deriveIface(Settings &ifs, const Settings &radio, bool apcli) {
  // operator[] inserts missing keys, so after this the client file carries Uplink, ApCliEnable and
  // ApCliSsid lines even when they are empty.
  if (apcli) {
    const std::string uplink = ifs["Uplink"];
    // count is checked before at(), which would throw on a missing RadioOn. The && order means the
    // air file is read only when the client is enabled, named, on and not forced.
    const bool linked = ifs["ApCliEnable"] == "1" && !ifs["ApCliSsid"].empty() && radio.count("RadioOn") &&
                        radio.at("RadioOn") == "1" && uplink != "0" && (uplink == "1" || upstreamHeard(ifs, radio));
    // Uplink "1" links without looking at the air, and "0" never links.
    ifs["ApCliStatus"] = linked ? "1" : "0";
  } else {
    // Stores HwAddr, not the SSID, as the BSSID. An empty SSID gives all zeros, and operator[]
    // adds SSID and HwAddr lines if they were missing.
    ifs["BSSID"] = ifs["SSID"].empty() ? kNoBssid : ifs["HwAddr"];
  }
}

// ---- log --------------------------------------------------------------------

std::string joinArgs(int argc, char **argv, int from) {
  // A newline inside an argument becomes the two characters \n, so each call stays on one line of
  // the calls file and the log.
  std::string s;
  for (int i = from; i < argc; ++i) {
    if (i > from) s += ' ';
    for (const char *p = argv[i]; *p; ++p) {
      if (*p == '\n')
        s += "\\n";
      else
        s += *p;
    }
  }
  return s;
}

// O_APPEND puts each line at the current end, even when several processes append. Open and write
// failures are ignored.
void appendLine(const std::string &path, const std::string &line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string l = line + "\n";
  (void)!::write(fd, l.data(), l.size());
  ::close(fd);
}

// Like every outside program on the board: a board log line and the
// arguments in /run/calls/NAME.
void recordCall(const std::string &program, const std::string &name, const std::string &args) {
  ::mkdir(callsDir().c_str(), 0755);
  // mkdir's result is ignored; the directory usually exists already.
  appendLine(callsDir() + "/" + name, args);
  // An unset or empty BOARD_STATE means /mnt/board.
  const char *st = std::getenv("BOARD_STATE");
  const std::string log = std::string(st && *st ? st : "/mnt/board") + "/board.log";
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  tm t{};
  ::localtime_r(&tv.tv_sec, &t);
  char stamp[32];
  // Local time with milliseconds, e.g. 09:05:03.042.
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<long>(tv.tv_usec / 1000));
  appendLine(log, std::string(stamp) + " exec: " + program + (args.empty() ? "" : " " + args));
}

// ---- commands ---------------------------------------------------------------

int fail(int status, const std::string &msg) {
  // Returns the status so callers can write "return fail(...)". Usage errors here use 2, and other
  // failures use 1.
  std::fprintf(stderr, "%s\n", msg.c_str());
  return status;
}

// Stations and the air (below).
void dropStations(std::string_view ifname);
void evictRefusedStations(std::string_view ifname, const Settings &ifs);
void disconnectStation(int radio, const std::string &mac);
std::string surveyText(bool fiveG);
void addNeighbors(Settings &ifs, std::string_view ifname);

int iwprivSet(const std::string &ifname, const std::string &arg) {
  // Every message of this command starts "iwpriv: IFNAME: ".
  const std::string pre = "iwpriv: " + ifname + ": ";
  const auto where = parseIface(ifname);
  // Taken before any read, so the read-change-write of the radio and interface files does not
  // interleave with another locked command.
  StateLock lock;
  // An unknown name skips the read and reaches the same error as a missing file.
  auto ifs = where ? readSettings(ifacePath(ifname)) : std::nullopt;
  // The driver's own interface, and its network device still there.
  if (!ifs || ::access(("/sys/class/net/" + ifname).c_str(), F_OK) != 0) return fail(1, pre + "no such wireless interface");
  // The radio number comes from the name, so ra3 uses radio0 and rai3 uses radio1.
  auto radio = readSettings(radioPath(where->radio));
  if (!radio) return fail(1, pre + "no such wireless interface");
  const auto eq = arg.find('=');
  // "=x" is rejected. "SSID=" gives an empty value, and a value may contain '='.
  if (eq == std::string::npos || eq == 0) return fail(1, pre + "expected KEY=VALUE, got " + arg);
  const std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
  const Key *key = findKey(name);
  if (!key) return fail(1, pre + "unknown key " + name);
  // Both refusals use the same message.
  if (key->scope == Scope::ApCli && !where->apcli) return fail(1, pre + name + " not supported on this interface");
  if (key->band == Band::FiveG && !is5g(*radio)) return fail(1, pre + name + " not supported on this interface");
  // A newline would split the value across two lines of the one-setting-per-line file.
  if (value.find('\n') != std::string::npos || !key->ok(value, *radio))
    return fail(1, pre + "invalid value for " + name + ": " + value);

  // Radio keys change only the radio file, plus the side effects below.
  if (key->scope == Scope::Radio) {
    (*radio)[name] = value;
    // Setting a channel by hand turns automatic selection off.
    if (name == "Channel") (*radio)["AutoChannelSel"] = "0";
    // AutoChannelSel 1 or 2 resets Channel to 36 (5G) or 6 (2.4G); 0 and 3 leave Channel alone.
    if (name == "AutoChannelSel" && (value == "1" || value == "2")) (*radio)["Channel"] = is5g(*radio) ? "36" : "6";
    // The radio file is written before the side effects, so a failed write leaves the stations and
    // the survey untouched.
    if (!writeSettings(radioPath(where->radio), *radio, false)) return fail(1, pre + "cannot store driver state");
    // The value is also kept as a setting; the kick itself ignores write errors.
    if (name == "DisConnectSta") disconnectStation(where->radio, value);
    // Any accepted value refreshes survey.R from the current air, filtered by this radio's band.
    if (name == "SiteSurvey" && !writeFile(stateDir() + "/survey." + std::to_string(where->radio), surveyText(is5g(*radio))))
      return fail(1, pre + "cannot store driver state");
    if (name == "RadioOn") {
      // The WDS client's link follows the radio.
      const std::string ap = ifaceName(where->radio, kVapsPerRadio);
      // Writing the re-derived client file ignores errors; a missing client file is skipped.
      if (auto a = readSettings(ifacePath(ap))) {
        deriveIface(*a, *radio, true);
        writeSettings(ifacePath(ap), *a, true);
      }
    }
    return 0;
  }
  // Appends each address not yet on the list. Wrapping the list in ';' makes the search match
  // whole entries: in ";A;B;" it looks for ";B;". The comparison is by exact text.
  if (name == "ACLAddEntry") {
    // operator[] creates an empty list when the key is absent.
    std::string &list = (*ifs)["AccessControlList"];
    size_t i = 0;
    while (i < value.size()) {
      size_t j = value.find(';', i);
      if (j == std::string::npos) j = value.size();
      const std::string mac = value.substr(i, j - i);
      // No separator before the first entry.
      if ((";" + list + ";").find(";" + mac + ";") == std::string::npos) list += (list.empty() ? "" : ";") + mac;
      i = j + 1;
    }
  } else if (name == "ACLDelEntry") {
    // Each address of the list leaves AccessControlList (case-insensitive).
    auto upper = [](std::string t) {
      for (char &c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return t;
    };
    std::string &list = (*ifs)["AccessControlList"];
    // For example "aa:bb:cc:dd:ee:01;aa:bb:cc:dd:ee:02" becomes
    // ";AA:BB:CC:DD:EE:01;AA:BB:CC:DD:EE:02;", and whole entries are matched inside it.
    const std::string gone = ";" + upper(value) + ";";
    std::string kept;
    size_t i = 0;
    while (i < list.size()) {
      size_t j = list.find(';', i);
      if (j == std::string::npos) j = list.size();
      const std::string mac = list.substr(i, j - i);
      // Surviving entries keep the spelling they were added with.
      if (gone.find(";" + upper(mac) + ";") == std::string::npos) kept += (kept.empty() ? "" : ";") + mac;
      i = j + 1;
    }
    list = kept;
  } else if (name == "ACLClearAll") {
    (*ifs)["AccessControlList"] = "";
  } else {
    (*ifs)[name] = value;
  }
  // BssSecurity is computed only here, so later AuthMode, EncrypType or key changes show up only
  // when the SSID is set again; clearing the SSID removes it.
  if (name == "SSID") {
    if (value.empty())
      ifs->erase("BssSecurity");
    else
      (*ifs)["BssSecurity"] = bssSecurity(*ifs);
  }
  // Runs after every interface change: a VAP gets its BSSID again, and the client gets ApCliStatus
  // again, which may read the air file.
  deriveIface(*ifs, *radio, where->apcli);
  if (!writeSettings(ifacePath(ifname), *ifs, true)) return fail(1, pre + "cannot store driver state");
  // Clearing the SSID drops the BSS's stations, only after the file is stored.
  if (name == "SSID" && value.empty()) dropStations(ifname);
  // Uses the updated settings, so stations the new list or policy refuses are removed.
  if (name == "AccessPolicy" || name == "ACLAddEntry" || name == "ACLDelEntry" ||
      name == "ACLClearAll") evictRefusedStations(ifname, *ifs);
  return 0;
}

// The value of socket option 195 the daemon handed over for radio R.
void addNetType(Settings &ifs, Settings &radio, const Iface &where) {
  // nettype.R is used only when one read returns all 28 bytes; a shorter file is ignored.
  const int fd = ::open((stateDir() + "/nettype." + std::to_string(where.radio)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char v[28];
  const ssize_t n = ::read(fd, v, sizeof v);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof v)) return;
  // Only the shown copy gains this entry; show never stores it.
  radio["ClientIsolation"] = std::to_string(v[8]);
  if (where.apcli) return;
  // Pairs at bytes (9,10), (11,12) ... (25,26), nine in all. The first pair whose first byte
  // equals this VAP's index and whose second byte is non-zero sets NetworkType. For example bytes
  // 11=3 and 12=2 give ra3 "NetworkType=2".
  for (size_t k = 9; k + 1 < sizeof v; k += 2) {
    if (v[k + 1] != 0 && v[k] == where.apIdx) {
      ifs["NetworkType"] = std::to_string(v[k + 1]);
      break;
    }
  }
}

// Read-only and without the lock. ClientIsolation, NetworkType and Neighbors appear only in the
// output.
int show(const std::string &ifname) {
  const auto where = parseIface(ifname);
  auto ifs = where ? readSettings(ifacePath(ifname)) : std::nullopt;
  auto radio = where ? readSettings(radioPath(where->radio)) : std::nullopt;
  if (!ifs || !radio) return fail(1, "wifidrv: " + ifname + ": no such wireless interface");
  addNetType(*ifs, *radio, *where);
  if (!where->apcli) addNeighbors(*ifs, ifname);
  // Interface lines, radio line first, then the radio's lines, with no separator between the two
  // blocks.
  std::fputs(render(*ifs, true).c_str(), stdout);
  std::fputs(render(*radio, false).c_str(), stdout);
  return 0;
}

int setUplink(const std::string &ifname, const std::string &state) {
  const auto where = parseIface(ifname);
  // VAP names and unknown names are refused alike.
  if (!where || !where->apcli) return fail(1, "wifidrv: " + ifname + ": not a WDS client interface");
  // Usage error, status 2.
  if (state != "up" && state != "down" && state != "auto") return fail(2, "wifidrv: link IFNAME up|down|auto");
  StateLock lock;
  auto ifs = readSettings(ifacePath(ifname));
  auto radio = readSettings(radioPath(where->radio));
  if (!ifs || !radio) return fail(1, "wifidrv: " + ifname + ": no such wireless interface");
  (*ifs)["Uplink"] = state == "up" ? "1" : state == "down" ? "0" : "";
  deriveIface(*ifs, *radio, true);
  return writeSettings(ifacePath(ifname), *ifs, true) ? 0 : fail(1, "wifidrv: cannot store driver state");
}

// isMac guarantees two hex digits at each of 0, 3, ... 15, so stoul cannot throw.
// "00:11:22:33:44:55" gives {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}.
std::optional<std::array<unsigned, 6>> parseMac(std::string_view v) {
  if (!isMac(v)) return std::nullopt;
  std::array<unsigned, 6> m{};
  for (int i = 0; i < 6; ++i) m[i] = static_cast<unsigned>(std::stoul(std::string(v.substr(i * 3, 2)), nullptr, 16));
  return m;
}

std::string macText(std::array<unsigned, 6> m) {
  char b[18];
  // Upper-case colon form; 17 characters plus the terminator fill b.
  std::snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return b;
}

// The low three bytes as one 24-bit number plus n, the carry kept within them.
std::array<unsigned, 6> macPlus(std::array<unsigned, 6> m, unsigned n) {
  // For example 00:11:22:FF:FF:FF plus 1 gives 00:11:22:00:00:00. The masks drop the carry out of
  // 24 bits, and the first three bytes never change.
  unsigned low = (m[3] << 16 | m[4] << 8 | m[5]) + n;
  m[3] = (low >> 16) & 0xFF;
  m[4] = (low >> 8) & 0xFF;
  m[5] = low & 0xFF;
  return m;
}

// ---- stations and the air around the board ---------------------------------

// Upper case with colons, from either separator; nullopt when malformed.
std::optional<std::string> normMac(std::string_view v) {
  // "aa-bb-cc-dd-ee-ff" gives "AA:BB:CC:DD:EE:FF", and mixed separators are accepted. Stations,
  // air BSSIDs and access-list checks all compare this form, so different spellings of one address
  // match.
  if (v.size() != 17) return std::nullopt;
  std::string out(v);
  for (size_t i = 0; i < 17; ++i) {
    if (i % 3 == 2) {
      if (v[i] != ':' && v[i] != '-') return std::nullopt;
      out[i] = ':';
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(v[i]))) return std::nullopt;
      out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(v[i])));
    }
  }
  return out;
}

struct Station {
  std::string mac;  // normalised
  // The same default RSSI that "station add" uses without "rssi N".
  int rssi = -50;
};

std::string staPath(std::string_view ifname) { return stateDir() + "/sta/" + std::string(ifname); }

// /run/wifidrv/sta/IFNAME: "MAC RSSI" per line.
std::vector<Station> readStations(std::string_view ifname) {
  // A missing file means no stations.
  std::vector<Station> out;
  FILE *f = std::fopen(staPath(ifname).c_str(), "re");
  if (!f) return out;
  char line[64];
  while (std::fgets(line, sizeof line, f)) {
    char mac[18];
    int rssi = 0;
    // %17s fills at most 17 bytes of the 18-byte buffer. Lines that do not parse, or whose address
    // is malformed, are skipped.
    if (std::sscanf(line, "%17s %d", mac, &rssi) == 2)
      if (auto m = normMac(mac)) out.push_back({*m, rssi});
  }
  std::fclose(f);
  return out;
}

// An empty list deletes the file, which readStations reads back as empty.
bool writeStations(std::string_view ifname, const std::vector<Station> &st) {
  ::mkdir((stateDir() + "/sta").c_str(), 0755);
  if (st.empty()) {
    ::unlink(staPath(ifname).c_str());
    return true;
  }
  std::string text;
  for (const auto &s : st) text += s.mac + " " + std::to_string(s.rssi) + "\n";
  return writeFile(staPath(ifname), text);
}

void dropStations(std::string_view ifname) { ::unlink(staPath(ifname).c_str()); }

// Whether the VAP's access list lets MAC associate: policy 1 lets only the
// listed addresses in, 2 keeps them out.
bool aclAdmits(const Settings &ifs, const std::string &mac) {
  // A policy other than "1" or "2", including the default "0", admits everyone. mac must already
  // be normalised; the list entries are normalised here.
  const std::string policy = get(ifs, "AccessPolicy", "0");
  if (policy != "1" && policy != "2") return true;
  const std::string list = get(ifs, "AccessControlList");
  bool listed = false;
  size_t i = 0;
  // Stops at the first match. An entry normMac rejects never matches.
  while (i < list.size() && !listed) {
    size_t j = list.find(';', i);
    if (j == std::string::npos) j = list.size();
    const auto m = normMac(std::string_view(list).substr(i, j - i));
    listed = m && *m == mac;
    i = j + 1;
  }
  // Policy 2 with "aa:bb:cc:dd:ee:ff" listed refuses AA:BB:CC:DD:EE:FF, while policy 1 would admit
  // only that station.
  return policy == "1" ? listed : !listed;
}

// After an access-list change the driver disassociates every station the
// new list refuses. Caller holds the state lock.
void evictRefusedStations(std::string_view ifname, const Settings &ifs) {
  auto st = readStations(ifname);
  const size_t before = st.size();
  std::erase_if(st, [&](const Station &s) { return !aclAdmits(ifs, s.mac); });
  // Rewrites only when a station was removed; a write error is ignored.
  if (st.size() != before) writeStations(ifname, st);
}

// A kick: the station leaves every VAP of the radio.
void disconnectStation(int radio, const std::string &mac) {
  // A malformed address leaves every list as it was.
  const auto m = normMac(mac);
  if (!m) return;
  // VAPs 0..7 only; the WDS client keeps no station list.
  for (int i = 0; i < kVapsPerRadio; ++i) {
    const std::string name = ifaceName(radio, i);
    auto st = readStations(name);
    const size_t before = st.size();
    std::erase_if(st, [&](const Station &s) { return s.mac == *m; });
    if (st.size() != before) writeStations(name, st);
  }
}

int stationCmd(int argc, char **argv) {
  const std::string use = "wifidrv: station add IFNAME MAC [rssi N] | station del IFNAME MAC";
  // Usage errors return 2.
  if (argc < 5) return fail(2, use);
  const std::string op = argv[2], ifname = argv[3];
  const auto where = parseIface(ifname);
  // Locked before the lists are read, so a concurrent add and del cannot lose a write.
  StateLock lock;
  // The WDS client is refused, as is any unknown name.
  const auto ifs = where && !where->apcli ? readSettings(ifacePath(ifname)) : std::nullopt;
  if (!ifs) return fail(1, "wifidrv: " + ifname + ": no such access point interface");
  const auto mac = normMac(argv[4]);
  if (!mac) return fail(2, "wifidrv: " + std::string(argv[4]) + ": not a MAC address");
  auto st = readStations(ifname);
  auto it = std::find_if(st.begin(), st.end(), [&](const Station &s) { return s.mac == *mac; });
  // del takes exactly IFNAME and MAC, and it checks neither the SSID nor the access list.
  if (op == "del" && argc == 5) {
    if (it == st.end()) return fail(1, "wifidrv: " + ifname + ": no station " + *mac);
    st.erase(it);
    return writeStations(ifname, st) ? 0 : fail(1, "wifidrv: cannot store driver state");
  }
  // add takes either no options or exactly "rssi N".
  if (op != "add" || (argc != 5 && argc != 7) || (argc == 7 && std::strcmp(argv[5], "rssi") != 0)) return fail(2, use);
  int rssi = -50;
  if (argc == 7) {
    const auto n = parseInt(argv[6]);
    if (!n || *n < -127 || *n > 0) return fail(2, "wifidrv: rssi " + std::string(argv[6]) + ": not -127..0");
    rssi = static_cast<int>(*n);
  }
  // Refused only after the arguments have parsed, so usage errors still return 2.
  if (get(*ifs, "SSID").empty()) return fail(1, "wifidrv: " + ifname + ": no SSID, nothing to associate with");
  if (!aclAdmits(*ifs, *mac)) return fail(1, "wifidrv: " + ifname + ": " + *mac + " refused by the access list");
  // Adding a known station updates its RSSI and keeps its place in the list.
  if (it != st.end())
    it->rssi = rssi;
  else
    st.push_back({*mac, rssi});
  return writeStations(ifname, st) ? 0 : fail(1, "wifidrv: cannot store driver state");
}

// Read-only, no lock; prints the normalised addresses.
int listStations(const std::string &ifname) {
  const auto where = parseIface(ifname);
  if (!where || where->apcli || !readSettings(ifacePath(ifname)))
    return fail(1, "wifidrv: " + ifname + ": no such access point interface");
  for (const auto &s : readStations(ifname)) std::printf("%s rssi=%d\n", s.mac.c_str(), s.rssi);
  return 0;
}

// A neighbouring access point. /mnt/surroundings/air holds one per line:
// BSSID, channel, signal, then security, key and SSID in hex (any byte).
// The air is not the device's: it stays when the board reboots (the board's
// own /mnt outlives the firmware, /run does not) and ends with the board.
struct AirAp {
  std::string bssid;  // normalised
  int channel = 0;
  int signal = -60;
  // An entry added without --security is stored as "NONE", which an open client fits.
  std::string security = "NONE";
  std::string key;
  std::string ssid;
};

std::string airDir() { return "/mnt/surroundings"; }
std::string airPath() { return airDir() + "/air"; }

// Lower-case hex, e.g. "ab" becomes "6162". An empty text becomes "-", so every line keeps six
// non-empty fields for readAir's sscanf.
std::string toHex(std::string_view v) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out.empty() ? "-" : out;
}

// "-" and "" give an empty text; odd length or a non-hex character gives nullopt. "6162" gives
// "ab".
std::optional<std::string> fromHex(std::string_view v) {
  if (v == "-") return std::string();
  if (v.size() % 2 != 0 || !isHex(v)) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < v.size(); i += 2) out += static_cast<char>(std::stoi(std::string(v.substr(i, 2)), nullptr, 16));
  return out;
}

std::vector<AirAp> readAir() {
  std::vector<AirAp> out;
  FILE *f = std::fopen(airPath().c_str(), "re");
  if (!f) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    // airCmd caps security at 23 bytes, key at 64 and SSID at 32, so their hex (46, 128 and 64
    // characters) fits these buffers and the longest line is under 300 bytes.
    char bssid[18], sec[160], key[160], ssid[80];
    AirAp a;
    // A line without all six fields is skipped.
    if (std::sscanf(line, "%17s %d %d %159s %159s %79s", bssid, &a.channel, &a.signal, sec, key, ssid) != 6) continue;
    const auto b = normMac(bssid);
    const auto s = fromHex(sec), k = fromHex(key), n = fromHex(ssid);
    // One bad field drops the whole entry.
    if (!b || !s || !k || !n) continue;
    a.bssid = *b;
    a.security = *s;
    a.key = *k;
    a.ssid = *n;
    out.push_back(a);
  }
  std::fclose(f);
  return out;
}

// The upstream of a WDS client: an entry in the radio's band with the
// client's SSID, its BSSID unless the client takes any (empty, 00:00:00:00:00:00
// or 00:00:00:00:00:01), and security the client's keys fit: open to NONE,
// WEP to WEP with the client's default key, pre-shared key modes to a PSK
// entry of a cipher in common with the client's pre-shared key.
bool upstreamFits(const AirAp &a, const Settings &ifs, const Settings &radio) {
  // Only channels in this radio's band count. The SSID must equal ApCliSsid byte for byte.
  if (!channelInBand(a.channel, is5g(radio)) || a.ssid != get(ifs, "ApCliSsid")) return false;
  const std::string want = get(ifs, "ApCliBssid");
  if (!want.empty() && want != "00:00:00:00:00:00" && want != "00:00:00:00:00:01" && normMac(want) != a.bssid)
    return false;
  const std::string auth = get(ifs, "ApCliAuthMode", "OPEN"), enc = get(ifs, "ApCliEncrypType", "NONE");
  // "WPA2PSK/AES" splits into auth "WPA2PSK" and cipher "AES"; without '/', auth is the whole text
  // and the cipher is "".
  const auto slash = a.security.find('/');
  const std::string airAuth = a.security.substr(0, slash);
  const std::string airEnc = slash == std::string::npos ? "" : a.security.substr(slash + 1);
  // SHARED or WEPAUTO with cipher NONE never fits, and an OPEN client needs exactly "NONE" in the
  // air.
  if (enc == "NONE") return (auth == "OPEN") && a.security == "NONE";
  if (enc == "WEP") {
    // With no ApCliDefaultKeyID the key is ApCliKey1. It must equal the air key as text.
    const std::string key = get(ifs, ("ApCliKey" + get(ifs, "ApCliDefaultKeyID", "1")).c_str());
    return a.security == "WEP" && !key.empty() && a.key == key;
  }
  // "WPA1PSKWPA2PSK/TKIPAES" sets both wpa1 and wpa2, while "WPAPSK" sets only wpa1.
  const bool wpa1 = airAuth.find("WPA1PSK") != std::string::npos || airAuth == "WPAPSK";
  const bool wpa2 = airAuth.find("WPA2PSK") != std::string::npos;
  // WPAPSKWPA2PSK takes either generation, WPA2PSK needs wpa2, and WPAPSK needs wpa1. OPEN, SHARED
  // and WEPAUTO fail here.
  const bool authFits = auth == "WPAPSKWPA2PSK" ? (wpa1 || wpa2) : auth == "WPA2PSK" ? wpa2 : auth == "WPAPSK" && wpa1;
  // TKIPAES on either side fits any cipher; otherwise the ciphers must be equal, so an AES client
  // does not fit "WPA2PSK/TKIP".
  const bool encFits = enc == "TKIPAES" || airEnc == "TKIPAES" || enc == airEnc;
  // The air key must be non-empty and equal, as text, to the client's ApCliWPAPSK.
  return authFits && encFits && !a.key.empty() && a.key == get(ifs, "ApCliWPAPSK");
}

// Reads the air file again on each call.
bool upstreamHeard(const Settings &ifs, const Settings &radio) {
  for (const auto &a : readAir())
    if (upstreamFits(a, ifs, radio)) return true;
  return false;
}

// The WDS clients look at the air again (under the state lock).
void relinkClients() {
  // Re-derives both radios' clients after the air changes. Write errors are ignored, and the
  // caller holds the lock.
  for (int r = 0; r < kMaxRadios; ++r) {
    const std::string ap = ifaceName(r, kVapsPerRadio);
    auto radio = readSettings(radioPath(r));
    auto ifs = readSettings(ifacePath(ap));
    if (!radio || !ifs) continue;
    deriveIface(*ifs, *radio, true);
    writeSettings(ifacePath(ap), *ifs, true);
  }
}

bool writeAir(const std::vector<AirAp> &air) {
  std::string text;
  for (const auto &a : air)
    text += a.bssid + " " + std::to_string(a.channel) + " " + std::to_string(a.signal) + " " + toHex(a.security) + " " +
            toHex(a.key) + " " + toHex(a.ssid) + "\n";
  // mkdir failing with EEXIST is normal; any other failure stops before writing.
  if (::mkdir(airDir().c_str(), 0755) != 0 && errno != EEXIST) return false;
  if (!writeFile(airPath(), text)) return false;
  // Clients re-link only after the new air is stored.
  relinkClients();
  return true;
}

// Printable form of a text for "air list": backslash and bytes outside
// 0x20..0x7e as \xHH.
std::string escaped(std::string_view v) {
  // Backslash and bytes outside 0x20..0x7e become \xHH, so "a\b" prints as a\x5cb and a tab as
  // \x09. b holds four characters plus the terminator.
  std::string out;
  for (unsigned char c : v) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char b[5];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

bool channelIn24(int ch) { return ch >= 1 && ch <= 14; }

int airCmd(int argc, char **argv) {
  const std::string use =
      "wifidrv: air add --bssid MAC --ssid TEXT --channel N [--signal DBM] [--security TEXT] [--key KEY] | "
      "air del --bssid MAC | air list";
  if (argc < 3) return fail(2, use);
  const std::string op = argv[2];
  // list takes no further arguments and no lock.
  if (op == "list" && argc == 3) {
    for (const auto &a : readAir())
      std::printf("%s channel=%d signal=%d security=%s key=%s ssid=%s\n", a.bssid.c_str(), a.channel, a.signal,
                  escaped(a.security).c_str(), escaped(a.key).c_str(), escaped(a.ssid).c_str());
    return 0;
  }
  std::map<std::string, std::string> opt;
  // Options come in --name value pairs from argv[3]. A repeated option, a name not starting with
  // "--" or a name without a value is a usage error.
  for (int i = 3; i < argc; i += 2) {
    const std::string k = argv[i];
    if (i + 1 >= argc || k.rfind("--", 0) != 0 || opt.count(k)) return fail(2, use);
    opt[k] = argv[i + 1];
  }
  // Both add and del need a parsable --bssid.
  const auto bssid = opt.count("--bssid") ? normMac(opt["--bssid"]) : std::nullopt;
  if (!bssid) return fail(2, use);
  // Locked from read to write, and through relinkClients inside writeAir.
  StateLock lock;
  auto air = readAir();
  auto it = std::find_if(air.begin(), air.end(), [&](const AirAp &a) { return a.bssid == *bssid; });
  // del accepts --bssid and nothing else.
  if (op == "del" && opt.size() == 1) {
    if (it == air.end()) return fail(1, "wifidrv: air: no access point " + *bssid);
    air.erase(it);
    return writeAir(air) ? 0 : fail(1, "wifidrv: cannot store driver state");
  }
  if (op != "add" || !opt.count("--ssid") || !opt.count("--channel")) return fail(2, use);
  // Options outside these six are rejected.
  for (const auto &[k, v] : opt)
    if (k != "--bssid" && k != "--ssid" && k != "--channel" && k != "--signal" && k != "--security" && k != "--key")
      return fail(2, use);
  AirAp a;
  a.bssid = *bssid;
  a.ssid = opt["--ssid"];
  const auto ch = parseInt(opt["--channel"]);
  // Any 2.4 or 5 GHz channel; the channel alone decides which radios hear the entry.
  if (!ch || !(channelInBand(*ch, false) || channelInBand(*ch, true)))
    return fail(2, "wifidrv: air: channel " + opt["--channel"] + " is not a 2.4 or 5 GHz channel");
  a.channel = static_cast<int>(*ch);
  if (opt.count("--signal")) {
    const auto n = parseInt(opt["--signal"]);
    if (!n || *n < -127 || *n > 0) return fail(2, "wifidrv: air: signal " + opt["--signal"] + ": not -127..0");
    a.signal = static_cast<int>(*n);
  }
  if (opt.count("--security")) a.security = opt["--security"];
  if (opt.count("--key")) a.key = opt["--key"];
  // The length-3 string makes NUL one of the characters searched for.
  const auto bad = [](const std::string &v) { return v.find_first_of(std::string("\n\r\0", 3)) != std::string::npos; };
  if (a.ssid.size() > 32 || bad(a.ssid)) return fail(2, "wifidrv: air: SSID of 0..32 bytes without line breaks");
  // Blanks would break the "security=" field of air list.
  if (a.security.empty() || a.security.size() > 23 || a.security.find_first_of(" \t\n\r") != std::string::npos)
    return fail(2, "wifidrv: air: security text of 1..23 characters without blanks");
  if (a.key.size() > 64 || bad(a.key)) return fail(2, "wifidrv: air: key of 0..64 bytes without line breaks");
  // A known BSSID replaces the old entry in place; a new one is appended.
  if (it != air.end())
    *it = a;
  else
    air.push_back(a);
  return writeAir(air) ? 0 : fail(1, "wifidrv: cannot store driver state");
}

// The driver's survey text: a 112-byte header line, then one 112-byte line
// per access point heard on the radio's band: channel at column 0, SSID
// length at 4, SSID bytes at 8, BSSID at 41, security at 61, signal at 84.
constexpr size_t kSurveyLine = 112;

// Pads with spaces or cuts to 111 characters, then adds the newline: 112 bytes.
std::string surveyLine(std::string text) {
  text.resize(kSurveyLine - 1, ' ');
  return text + "\n";
}

std::string surveyText(bool fiveG) {
  std::string out = surveyLine(
      "Ch  Len SSID                              BSSID               Security               Signal   W-Mode ExtCH NT");
  for (const auto &a : readAir()) {
    // Skips 2.4 GHz entries on a 5G radio and 5 GHz entries on a 2.4G radio.
    if (channelIn24(a.channel) == fiveG) continue;
    char head[9];
    // 4+4 columns; channels up to 165 and SSIDs up to 32 bytes fit the 9-byte buffer.
    std::snprintf(head, sizeof head, "%-4d%-4zu", a.channel, a.ssid.size());
    std::string line = head + a.ssid;
    // Pads or cuts so the BSSID starts at column 41; a 32-byte SSID ends at column 39.
    line.resize(41, ' ');
    std::string bssid = a.bssid;
    for (auto &c : bssid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char tail[80];
    // Widths 20, 23, 9, 7 and 7 put the security at 61 and the signal at 84. At most 68 characters
    // fit tail[80].
    std::snprintf(tail, sizeof tail, "%-20s%-23s%-9d%-7s%-7s%s", bssid.c_str(), a.security.c_str(), a.signal,
                  fiveG ? "11a/n" : "11b/g/n", "NONE", "In");
    out += surveyLine(line + tail);
  }
  return out;
}

// The neighbour list the daemon handed a VAP (904 bytes: count at 33,
// 72-byte entries from 40 with the BSSID at +6), as "Neighbors=" of show.
void addNeighbors(Settings &ifs, std::string_view ifname) {
  // neigh/IFNAME is used only when one read returns all 904 bytes.
  const int fd = ::open((stateDir() + "/neigh/" + std::string(ifname)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char v[904];
  const ssize_t n = ::read(fd, v, sizeof v);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof v)) return;
  std::string list;
  // Capped at 12: entry 11's BSSID lies at bytes 838..843, and 40+72*12 is exactly 904. A count of
  // 0 gives "Neighbors=" with an empty value.
  for (unsigned k = 0; k < v[33] && k < 12; ++k) {
    const unsigned char *b = v + 40 + 72 * k + 6;
    list += (k ? "," : "") + macText({b[0], b[1], b[2], b[3], b[4], b[5]});
  }
  ifs["Neighbors"] = list;
}

int init(const std::string &radiosText, const std::string &baseText) {
  const auto radios = parseInt(radiosText);
  const auto base = parseMac(baseText);
  // Radios 1..2; the base address must be in colon form.
  if (!radios || *radios < 1 || *radios > kMaxRadios || !base)
    return fail(2, "wifidrv: init RADIOS BASEMAC (RADIOS 1.." + std::to_string(kMaxRadios) + ")");
  ::mkdir(stateDir().c_str(), 0755);
  ::mkdir((stateDir() + "/if").c_str(), 0755);
  StateLock lock;
  for (int r = 0; r < *radios; ++r) {
    // Radio 1 is the 5G radio, radio 0 the 2.4G one.
    const bool five = r == 1;
    // The radio file is replaced with just these three settings.
    Settings radio = {{"Band", five ? "5G" : "2.4G"}, {"Channel", five ? "36" : "1"}, {"RadioOn", "1"}};
    if (!writeSettings(radioPath(r), radio, false)) return fail(1, "wifidrv: cannot write " + radioPath(r));
    // Radio r's address is the base plus r in the low three bytes.
    const auto radioMac = macPlus(*base, static_cast<unsigned>(r));
    for (int i = 0; i <= kVapsPerRadio; ++i) {
      // The radio's address for its first VAP; the others (and the WDS client,
      // number 8) take it with the interface number in the high nibble of the
      // first byte, locally administered.
      auto mac = radioMac;
      // From 00:11:22:33:44:55, index 3 gives 0x00^0x30|0x02 = 0x32, so 32:11:22:33:44:55; the
      // client (8) gets 0x82. The XOR also works on a base whose first byte is not zero.
      if (i > 0) mac[0] = ((mac[0] ^ (static_cast<unsigned>(i) << 4)) | 0x02) & 0xFF;
      const std::string name = ifaceName(r, i);
      Settings ifs = {{"radio", std::to_string(r)}, {"HwAddr", macText(mac)}};
      // The client starts disabled and the VAPs start without an SSID, so each VAP's BSSID is all
      // zeros.
      if (i == kVapsPerRadio) {
        ifs["ApCliEnable"] = "0";
        ifs["ApCliSsid"] = "";
      } else {
        ifs["SSID"] = "";
      }
      // For the client, ApCliEnable "0" stops the check before the air is read, and Uplink is
      // added empty.
      deriveIface(ifs, radio, i == kVapsPerRadio);
      if (!writeSettings(ifacePath(name), ifs, true)) return fail(1, "wifidrv: cannot write " + ifacePath(name));
      // The boot hook reads these "IFNAME MAC" lines.
      std::printf("%s %s\n", name.c_str(), macText(mac).c_str());
    }
  }
  // The marker is written last, only after every radio and interface file is stored.
  return writeFile(stateDir() + "/loaded", "") ? 0 : fail(1, "wifidrv: cannot write " + stateDir() + "/loaded");
}

// The 802.1X daemon's start (run by the rt2860apd stand-in once it is in the
// background): like the real daemon it asks the driver for the RADIUS
// settings of every BSS of its radio that uses WPA with a RADIUS server, and
// keeps them in /run/wifidrv/dot1x.R (KEY=VALUE, "IFNAME.KEY" per BSS, and
// "starts" counting the daemon's starts since the driver was loaded).
int dot1x(const std::string &radioText) {
  const auto r = parseInt(radioText);
  // Radio 0 or 1.
  if (!r || *r < 0 || *r >= kMaxRadios) return fail(2, "wifidrv: dot1x RADIO");
  const int radio = static_cast<int>(*r);
  StateLock lock;
  const auto radioKeys = readSettings(radioPath(radio));
  if (!radioKeys) return fail(1, "wifidrv: radio " + radioText + " not loaded");
  const std::string path = stateDir() + "/dot1x." + std::to_string(radio);
  // The old file supplies only the start count; everything else is rebuilt.
  const auto old = readSettings(path);
  Settings conf;
  // A missing or unparsable count counts as 0, so the first start writes 1 and "starts=2" becomes
  // 3.
  conf["starts"] = std::to_string((old ? parseInt(get(*old, "starts", "0")).value_or(0) : 0) + 1);
  conf["own_ip_addr"] = get(*radioKeys, "own_ip_addr");
  std::string served;
  // VAPs 0..7, never the WDS client.
  for (int i = 0; i < kVapsPerRadio; ++i) {
    const std::string name = ifaceName(radio, i);
    const auto ifs = readSettings(ifacePath(name));
    if (!ifs) continue;
    const std::string auth = get(*ifs, "AuthMode");
    // Chosen by AuthMode alone; the cipher and server are copied whatever they hold.
    if (auth != "WPA" && auth != "WPA2" && auth != "WPA1WPA2") continue;
    // Stored as, e.g., "ra1.RADIUS_Server"; missing keys are stored empty.
    for (const char *k : {"SSID", "RADIUS_Server", "RADIUS_Port", "RADIUS_Key"}) conf[name + "." + k] = get(*ifs, k);
    served += " " + name + " (" + get(*ifs, "RADIUS_Server") + ":" + get(*ifs, "RADIUS_Port", "1812") + ")";
  }
  // The log line is written only after the file is stored.
  if (!writeSettings(path, conf, false)) return fail(1, "wifidrv: cannot write " + path);
  const char *st = std::getenv("BOARD_STATE");
  const std::string log = std::string(st && *st ? st : "/mnt/board") + "/board.log";
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  tm t{};
  ::localtime_r(&tv.tv_sec, &t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<long>(tv.tv_usec / 1000));
  appendLine(log, std::string(stamp) + " rt2860apd: radio " + std::to_string(radio) + " started, 802.1X for" +
                      (served.empty() ? " no BSS" : served));
  return 0;
}

// Status 2, like the other usage errors.
int usage() {
  return fail(2,
              "usage: wifidrv show IFNAME | wifidrv link IFNAME up|down|auto | wifidrv init RADIOS BASEMAC | "
              "wifidrv station add|del IFNAME MAC [rssi N] | wifidrv stations IFNAME | wifidrv air add|del|list ...");
}

}  // namespace

int main(int argc, char **argv) {
  const std::string self = argv[0] ? argv[0] : "wifidrv";
  // rfind returns npos when there is no '/', and npos+1 is 0, so a bare name is kept whole.
  const std::string name = self.substr(self.rfind('/') + 1);
  // Run under the name iwpriv (e.g. through a link), the program serves only the set command.
  if (name == "iwpriv") {
    // A bare name is logged as /usr/sbin/iwpriv; a name with a path is logged as given.
    const std::string program = self.find('/') == std::string::npos ? "/usr/sbin/iwpriv" : self;
    // Recorded before the arguments are checked, so wrong calls also show up in the calls file and
    // the log.
    recordCall(program, "iwpriv", joinArgs(argc, argv, 1));
    if (argc != 4 || std::strcmp(argv[2], "set") != 0) return fail(2, "iwpriv: usage: iwpriv IFNAME set KEY=VALUE");
    return iwprivSet(argv[1], argv[3]);
  }
  // Each subcommand matches its word and, where fixed, its exact argument count; anything else
  // falls through to usage.
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return show(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "link") == 0) return setUplink(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "init") == 0) return init(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "dot1x") == 0) return dot1x(argv[2]);
  // station and air check their own argument counts.
  if (argc >= 2 && std::strcmp(argv[1], "station") == 0) return stationCmd(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "stations") == 0) return listStations(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "air") == 0) return airCmd(argc, argv);
  return usage();
}
