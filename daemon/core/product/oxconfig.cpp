// Product information file parser and the values derived from it.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "product_internal.h"
#include "productinfo.h"
#include "seal.h"

namespace product {
namespace {

// Measured on the whole KEY=VALUE token before decoding; a decoded value is never longer than its
// raw text, so a kept value always fits Entry::value with its terminator.
constexpr size_t kTokenMax = 178;  // tokens of this length or longer are skipped
// Compared with the position of the first '=', so a kept key has 1 to 35 characters and fits
// Entry::key with room for the terminator.
constexpr size_t kKeyMax = 36;     // keys of this length or longer are skipped
// Number of hash chains; bucketOf reduces every hash into 0..99.
constexpr int kBuckets = 100;
// Entries are allocated this many at a time; a full block is kept and a new one is started, so
// pointers into earlier blocks stay valid while chains link to them.
constexpr int kBlockRecords = 1000;

// One parsed pair stored inside a block; next links entries that share a bucket, newest first, and
// hash is kept so find compares strings only when the hashes match.
struct Entry {
  uint32_t hash;
  char key[kKeyMax + 1];
  char value[kTokenMax];
  Entry *next;
};

// Mixes the key length with its first and last bytes, so keys that differ only in the middle
// collide and are told apart by the string compare in find. Example "USER_NUM": 8 | 0x55 << 12 |
// 0x4D << 4 = 0x554D8. The key must not be empty; parseText never passes one because it drops
// tokens that start with '='.
uint32_t keyHash(std::string_view key) {
  const auto first = static_cast<unsigned char>(key.front());
  const auto last = static_cast<unsigned char>(key.back());
  return static_cast<uint32_t>(key.size()) | (uint32_t{first} << 12) | (uint32_t{last} << 4);
}

// The parsed KEY=VALUE entries; exists only while values are derived.
class EntryTable {
 public:
  // false when a block of records cannot be allocated (parsing ends)
  bool add(std::string_view key, std::string_view value) {
    // A duplicate still reports success, so parsing goes on with the next token.
    if (find(key) != nullptr) return true;  // the first occurrence wins
    const uint32_t h = keyHash(key);
    const int bucket = bucketOf(h);
    // A new block is needed before the first record and after every 1000th; used_ counts only the
    // slots taken in the newest block.
    if (used_ == kBlockRecords || blocks_.empty()) {
      // The nothrow form yields null instead of throwing, so an exhausted heap ends parsing
      // through the false return.
      std::unique_ptr<Entry[]> block(new (std::nothrow) Entry[kBlockRecords]);
      if (!block) {
        std::printf("\n读取配置信息时: 在分配%d条配置信息内存时，分配失败\n", kBlockRecords);
        return false;
      }
      blocks_.push_back(std::move(block));
      used_ = 0;
    }
    // The caller bounds both lengths, the key below kKeyMax and the value below kTokenMax, so both
    // copies and their terminators fit.
    Entry &e = blocks_.back()[used_++];
    e.hash = h;
    std::memcpy(e.key, key.data(), key.size());
    e.key[key.size()] = '\0';
    std::memcpy(e.value, value.data(), value.size());
    e.value[value.size()] = '\0';
    // Pushing at the chain head makes insertion constant time; order within a chain does not
    // matter because duplicate keys are never stored.
    e.next = buckets_[bucket];
    buckets_[bucket] = &e;
    return true;
  }

  // Returns the stored, terminated value, or null when the key was never added; the pointer stays
  // valid as long as the table lives.
  const char *find(std::string_view key) const {
    const uint32_t h = keyHash(key);
    for (const Entry *e = buckets_[bucketOf(h)]; e != nullptr; e = e->next)
      if (e->hash == h && std::string_view(e->key) == key) return e->value;
    return nullptr;
  }

 private:
  // Drops the low four bits (mostly the length), multiplies by 7 and takes the remainder. Example:
  // 0x554D8 >> 4 = 21837, times 7 = 152859, and 152859 % 100 = 59.
  static int bucketOf(uint32_t h) { return static_cast<int>(((h >> 4) * 7) % kBuckets); }

  // Chain heads, all null until the first add.
  Entry *buckets_[kBuckets] = {};
  // Owns every block; the vector may move its unique_ptrs when it grows, but the entry arrays they
  // point to never move.
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  int used_ = 0;
};

// Only lowercase hex letters count, so an escape such as "%4A" fails decoding and its whole token
// is dropped.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes "%hh" escapes (first digit 0-7). false for any other "%" sequence.
bool decodeValue(std::string_view raw, char *out, size_t *outLen) {
  // n counts the bytes written to out; out needs room for raw.size() + 1 bytes, which the caller
  // provides through kTokenMax.
  size_t n = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out[n++] = raw[i];
      continue;
    }
    // An escape needs two more characters, so "%4" at the end of a value is rejected.
    if (i + 2 >= raw.size()) return false;
    const int hi = hexDigit(raw[i + 1]);
    const int lo = hexDigit(raw[i + 2]);
    // Limiting the first digit to 0-7 keeps decoded bytes in 0x00-0x7F. Example: "%20" gives 2*16
    // + 0 = 32, a space, which lets a value hold a character the tokenizer would otherwise split
    // on.
    if (hi < 0 || hi > 7 || lo < 0) return false;
    out[n++] = static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  out[n] = '\0';
  *outLen = n;
  return true;
}

// NUL counts as a separator, so zero bytes in the read buffer split tokens just as whitespace
// does.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// Splits the text into separator-delimited tokens; each token must be a complete KEY=VALUE with no
// spaces around '=', and the value after the first '=' may itself contain '='.
void parseText(std::string_view text, EntryTable &table) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isSeparator(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    // An empty token occurs only at the end of the text after trailing separators; a token
    // starting with '#' is skipped as a whole.
    if (token.empty() || token.front() == '#' || token.size() >= kTokenMax) continue;
    const size_t eq = token.find('=');
    // eq == 0 drops tokens such as "=x" that have an empty key, and a key of 36 characters or more
    // drops the token; "KEY=" is kept with an empty value.
    if (eq == std::string_view::npos || eq == 0 || eq >= kKeyMax) continue;
    const std::string_view key = token.substr(0, eq);
    char value[kTokenMax];
    size_t valueLen = 0;
    // value is a local buffer; add copies it into the table, so nothing keeps pointing at it
    // afterwards.
    if (!decodeValue(token.substr(eq + 1), value, &valueLen)) {
      // Only the key is printed; the token is skipped and parsing goes on.
      std::printf("error translation, key:%s\r\n", std::string(key).c_str());
      continue;
    }
    // A failed allocation stops parsing; entries already added stay in the table and are still
    // derived by the caller.
    if (!table.add(key, std::string_view(value, valueLen))) return;
  }
}

// Copies src into the field, cut to its size (cap includes the terminator).
void copyText(char *dst, size_t cap, const char *src) {
  // A zero capacity writes nothing, not even a terminator.
  if (cap == 0) return;
  // Copies at most cap - 1 bytes, so "USA" into regionName (cap 3) becomes "US"; a null source
  // leaves an empty string.
  const size_t n = src != nullptr ? strnlen(src, cap - 1) : 0;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Copies values from the table into p field by field. A key absent from the table leaves its field
// as resetDefaults set it, while a present key always overwrites, even with an empty value or
// non-numeric text, which prod_parseNumber turns into 0.
void derive(const EntryTable &t, ProductInfo &p) {
  auto text = [&](const char *key, char *dst, size_t cap) {
    if (const char *v = t.find(key)) copyText(dst, cap, v);
  };
  auto number = [&](const char *key, int *dst) {
    if (const char *v = t.find(key)) *dst = static_cast<int>(prod_parseNumber(v));
  };
  // Splits one number into two parts: bit 0 becomes present and bits 1-7 become param. Example: 11
  // (binary 1011) gives present 1 and param 5.
  auto feature = [&](const char *key, PROD_FEATURE *dst) {
    if (const char *v = t.find(key)) {
      const auto raw = static_cast<unsigned long>(prod_parseNumber(v));
      dst->present = static_cast<int>(raw & 1u);
      dst->param = static_cast<int>((raw >> 1) & 0x7Fu);
    }
  };

  text("DEFAULT_LOGIN_USERNAME", p.loginUser, sizeof p.loginUser);
  text("DEFAULT_LOGIN_PWD", p.loginPwd, sizeof p.loginPwd);
  text("DEFAULT_GUEST_USERNAME", p.guestUser, sizeof p.guestUser);
  text("DEFAULT_GUEST_PWD", p.guestPwd, sizeof p.guestPwd);
  text("COMPANY_NAME", p.companyName, sizeof p.companyName);
  text("DEV_MODEL_NAME", p.modelName, sizeof p.modelName);
  text("DEV_MODEL_VERSION", p.modelVersion, sizeof p.modelVersion);
  text("DEFAULT_IP", p.defaultIp, sizeof p.defaultIp);
  text("DEFAULT_MASK", p.defaultMask, sizeof p.defaultMask);
  text("DEFAULT_GATEWAY", p.defaultGateway, sizeof p.defaultGateway);
  text("DEFAULT_DOMAIN", p.defaultDomain, sizeof p.defaultDomain);
  text("DEFAULT_BRIDGE_NAME", p.bridgeName, sizeof p.bridgeName);
  text("DEFAULT_ETH0_NAME", p.eth0Name, sizeof p.eth0Name);
  text("DEFAULT_ETH1_NAME", p.eth1Name, sizeof p.eth1Name);
  number("ALL_PORT_NUMBER", &p.allPortNumber);
  number("USER_NUM", &p.userNum);
  number("PRODUCT_ID", &p.productId);
  // The key is looked up first, so a missing key keeps sessionTime at its default of 10. A present
  // value of zero or below also yields 10, while sessionTimeRaw keeps the value as written (-5
  // gives raw -5 and time 10).
  if (t.find("DEFAULT_SESSION_TIME") != nullptr) {
    number("DEFAULT_SESSION_TIME", &p.sessionTimeRaw);
    p.sessionTime = p.sessionTimeRaw <= 0 ? 10 : p.sessionTimeRaw;
  }
  number("DEFAULT_TIME_ZONE", &p.timeZone);
  number("DEFAULT_WEBCTRL_PORT", &p.webctrlPort);
  feature("INCLUDE_LOG", &p.includeLog);
  feature("INCLUDE_LOG_SRV", &p.includeLogSrv);
  feature("ACCEPT_TELNET_DIRECTLY", &p.acceptTelnet);
  number("MAX_CHANNEL_GROUP_NUMBER", &p.maxChannelGroupNumber);
  number("INCLUDE_SSH", &p.includeSsh);
  number("INCLUDE_SSL", &p.includeSsl);
  number("SSID_PORTAL", &p.ssidPortal);
  number("DEFAULT_REGION_CODE", &p.regionCode);
  text("DEFAULT_REGION_NAME", p.regionName, sizeof p.regionName);

  // v is reused by the three blocks below; each block assigns it only after finding its own key,
  // so no value carries over from one key to the next.
  int v = 0;
  if (t.find("RADIO_NUM") != nullptr) {
    number("RADIO_NUM", &v);
    // Only the low byte counts, so 0x102 gives 2; the clamp below keeps radioNum within the
    // per-radio arrays.
    const int n = v & 0xFF;
    if (n > PRODUCT_RADIO_MAX)
      std::printf("[device_error: %s:%d]RADIO_NUM %d is more than %d radios, %d used\r\n", __func__, __LINE__, n,
                  PRODUCT_RADIO_MAX, PRODUCT_RADIO_MAX);
    p.radioNum = n > PRODUCT_RADIO_MAX ? PRODUCT_RADIO_MAX : n;
  }
  if (t.find("RADIO_MAX_STA") != nullptr) {
    number("RADIO_MAX_STA", &v);
    // Keeps the low 16 bits, so 0x10064 gives 100.
    p.radioMaxSta = v & 0xFFFF;
  }
  if (t.find("MSSID_NUM_PER_RADIO") != nullptr) {
    number("MSSID_NUM_PER_RADIO", &v);
    p.mssidNumPerRadio = v & 0xFF;
  }
  number("MACFILTER_ITEM_MAX_NUM", &p.macfilterMaxNum);

  // Lists: up to four comma-separated numbers, no more than RADIO_NUM.
  auto list = [&](const char *key, int *dst, int (*filter)(long)) {
    const char *s = t.find(key);
    if (s == nullptr) return;
    // The loop stops at the radio count, at the end of the text, or when no comma follows; slots
    // it does not reach keep their earlier values.
    for (int r = 0; r < p.radioNum && *s != '\0'; ++r) {
      dst[r] = filter(prod_parseNumber(s));
      const char *comma = std::strchr(s, ',');
      if (comma == nullptr) break;
      // Example: RADIO_SPT_FREQ_MODE=2,5 with radioNum 2 stores 2 and then 0, because the filter
      // maps anything outside 1-4 to 0.
      s = comma + 1;
    }
  };
  auto asIs = [](long x) { return static_cast<int>(x); };
  list("RADIO_DEVIDX", p.radioDevIdx, asIs);
  list("RADIO_SPT_FREQ_MODE", p.radioSptFreqMode, [](long x) { return x >= 1 && x <= 4 ? static_cast<int>(x) : 0; });
  list("RADIO_SPT_FREQ_BAND", p.radioSptFreqBand, asIs);
  // Only a value of exactly 1 is kept; every other value is stored as 0.
  list("RADIO_DFT_FREQ_TYPE", p.radioDftFreqType, [](long x) { return x == 1 ? 1 : 0; });
  list("RADIO_TXPOWER", p.radioTxPower, asIs);
  list("RADIO_MAX_TXPOWER", p.radioMaxTxPower, asIs);

  number("SYS_LED_BIT", &p.sysLedBit);
  number("SYS_LED_ON", &p.sysLedOn);
  number("RESET_FAC_BIT", &p.resetFacBit);
  number("RESET_FAC_ON", &p.resetFacOn);
  number("AP_MODE_BIT", &p.apModeBit);
  number("AP_MODE_FIT", &p.apModeFit);
  number("WD_EN_BIT", &p.wdEnBit);
  number("WD_ON", &p.wdOn);
  number("WD_FEED_BIT", &p.wdFeedBit);
  number("WD_CLK_BIT", &p.wdClkBit);
  text("CAL_IP", p.calIp, sizeof p.calIp);
  text("CAL_SERVER_IP", p.calServerIp, sizeof p.calServerIp);
  text("CAL_SCRIPT_NAME", p.calScriptName, sizeof p.calScriptName);
  text("SNTP_SERVER_LIST", p.sntpServers, sizeof p.sntpServers);
  number("DEFAULT_TRUNK_PORT_BITMAP", &p.trunkPortBitmap);
  text("DEFAULT_WIFI_PSK", p.wifiPsk, sizeof p.wifiPsk);
  text("DEFAULT_FIT_WIFI_KEY", p.fitWifiKey, sizeof p.fitWifiKey);

  // The numeric forms are computed last, from the text fields as derive leaves them, so they match
  // the strings after any override above.
  p.defaultIpNum = ipv4Number(p.defaultIp);
  p.defaultMaskNum = ipv4Number(p.defaultMask);
  p.defaultGatewayNum = ipv4Number(p.defaultGateway);
}

}  // namespace

namespace {
// Builds a default-filled record so that gInfo holds defaults before any file is loaded.
ProductInfo defaults() {
  ProductInfo p;
  resetDefaults(p);
  return p;
}
}  // namespace

// The single record that every prod_ getter reads; resetDefaults and loadText rewrite it in place.
ProductInfo gInfo = defaults();

uint32_t ipv4Number(const char *text) {
  in_addr a{};
  return text != nullptr && inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
}

void resetDefaults(ProductInfo &p) {
  // Zeroing first makes every field not set below 0 or empty, including radioNum, the per-radio
  // lists and the numeric addresses.
  p = ProductInfo{};
  copyText(p.loginUser, sizeof p.loginUser, "admin");
  // The two passwords come from the seal functions; copyText turns a null result into an empty
  // string.
  copyText(p.loginPwd, sizeof p.loginPwd, seal_getDefaultLoginPwd());
  copyText(p.guestUser, sizeof p.guestUser, "admin");
  copyText(p.guestPwd, sizeof p.guestPwd, seal_getDefaultGuestPwd());
  p.allPortNumber = 1;
  p.userNum = 1;
  p.sessionTime = 10;
  p.regionCode = 841;
  copyText(p.regionName, sizeof p.regionName, "US");
  p.radioMaxSta = 100;
  p.mssidNumPerRadio = 8;
  p.macfilterMaxNum = 50;
  copyText(p.calIp, sizeof p.calIp, "192.168.0.254");
  copyText(p.calServerIp, sizeof p.calServerIp, "192.168.0.100");
  copyText(p.calScriptName, sizeof p.calScriptName, "auto_art_ox.sh");
  copyText(p.wifiPsk, sizeof p.wifiPsk, "kvtmzq7e");
  copyText(p.fitWifiKey, sizeof p.fitWifiKey, "40962718");
  copyText(p.sntpServers, sizeof p.sntpServers, PROD_SNTP_SERVERS_DEFAULT);
}

// Resets first, so keys absent from this text revert to defaults instead of keeping values from an
// earlier load. Text past PRODUCT_INFO_READ_MAX bytes is ignored. The table exists only for this
// call, since derive copies everything into gInfo.
void loadText(const char *text, size_t len) {
  resetDefaults(gInfo);
  EntryTable table;
  parseText(std::string_view(text, len < PRODUCT_INFO_READ_MAX ? len : PRODUCT_INFO_READ_MAX), table);
  derive(table, gInfo);
}

}  // namespace product

using product::gInfo;

// Reads an optional '-', then an optional 0b, 0o or 0x prefix in either case, then digits of that
// base, stopping at the first character that is not one; nothing after it is checked. Examples:
// "0x1F" gives 31, "-0x10" gives -16, "12abc" gives 12 and "0x" gives 0.
extern "C" long prod_parseNumber(const char *text) {
  if (text == nullptr) return 0;
  const char *s = text;
  bool negative = false;
  if (*s == '-') {
    negative = true;
    ++s;
  }
  unsigned base = 10;
  if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s += 2;
  } else if (s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8;
    s += 2;
  } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  uint32_t value = 0;  // wraps like the device's 32-bit arithmetic
  for (;; ++s) {
    unsigned d;
    // Letters get values 10-35, so a single check against the base decides whether they are
    // digits: 'f' is taken in base 16 but ends a base-10 number.
    if (*s >= '0' && *s <= '9')
      d = static_cast<unsigned>(*s - '0');
    else if (*s >= 'a' && *s <= 'z')
      d = static_cast<unsigned>(*s - 'a') + 10;
    else if (*s >= 'A' && *s <= 'Z')
      d = static_cast<unsigned>(*s - 'A') + 10;
    else
      break;
    if (d >= base) break;
    // Overflow wraps modulo 2^32 and the result is read back as signed 32 bits, so "4294967295"
    // returns -1.
    value = value * base + d;
  }
  if (negative) value = 0u - value;
  return static_cast<long>(static_cast<int32_t>(value));
}

// Returns the number at the start of the third space-separated word, parsed by prod_parseNumber,
// or 0 for null or fewer than three words. Only spaces separate words: "a b 42x" gives 42.
extern "C" int prod_yearOfDate(const char *date) {
  if (date == nullptr) return 0;
  int word = 0;
  const char *s = date;
  while (*s != '\0') {
    while (*s == ' ') ++s;
    if (*s == '\0') break;
    if (++word == 3) return static_cast<int>(prod_parseNumber(s));
    while (*s != '\0' && *s != ' ') ++s;
  }
  return 0;
}

extern "C" void prod_resetDefaults(void) { product::resetDefaults(gInfo); }

// Returns -1 only for null text, after resetting gInfo to defaults; any other text returns 0 even
// when it yields no entries.
extern "C" int readOxConfigText(const char *text, size_t len) {
  if (text == nullptr) {
    product::resetDefaults(gInfo);
    return -1;
  }
  product::loadText(text, len);
  return 0;
}

// Resets first, so a file that cannot be opened or is empty leaves defaults in gInfo and returns
// -1; at most PRODUCT_INFO_READ_MAX bytes are read.
extern "C" int readOxConfigFrom(const char *path) {
  product::resetDefaults(gInfo);
  FILE *f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) {
    std::printf("[device_error: %s:%d]failed to open %s!\r\n", __func__, __LINE__, path != nullptr ? path : "(null)");
    return -1;
  }
  // loadText receives the byte count, so the buffer needs no terminator.
  std::vector<char> buf(PRODUCT_INFO_READ_MAX);
  const size_t n = std::fread(buf.data(), 1, buf.size(), f);
  std::fclose(f);
  if (n == 0) {
    std::printf("can't read the config.ox\r");
    return -1;
  }
  product::loadText(buf.data(), n);
  return 0;
}

extern "C" int readOxConfig(void) { return readOxConfigFrom(PRODUCT_INFO_PATH); }

// The text getters return pointers into gInfo, so their text changes on the next load or reset.
extern "C" const char *prod_getLoginUsername(void) { return gInfo.loginUser; }
extern "C" const char *prod_getLoginPwd(void) { return gInfo.loginPwd; }
extern "C" const char *prod_getDefaultWifiPsk(void) { return gInfo.wifiPsk; }
extern "C" const char *prod_getFitDefaultWifiKey(void) { return gInfo.fitWifiKey; }
extern "C" const char *prod_getGuestUsername(void) { return gInfo.guestUser; }
extern "C" const char *prod_getGuestPwd(void) { return gInfo.guestPwd; }
extern "C" const char *prod_getCompanyName(void) { return gInfo.companyName; }
extern "C" const char *prod_getModelName(void) { return gInfo.modelName; }
extern "C" const char *prod_getModelVersion(void) { return gInfo.modelVersion; }
extern "C" int prod_getProductId(void) { return gInfo.productId; }
extern "C" const char *prod_getDefaultIpStr(void) { return gInfo.defaultIp; }
extern "C" const char *prod_getDefaultMaskStr(void) { return gInfo.defaultMask; }
extern "C" const char *prod_getDefaultGatewayStr(void) { return gInfo.defaultGateway; }
extern "C" uint32_t prod_getDefaultIp(void) { return gInfo.defaultIpNum; }
extern "C" uint32_t prod_getDefaultMask(void) { return gInfo.defaultMaskNum; }
extern "C" uint32_t prod_getDefaultGateway(void) { return gInfo.defaultGatewayNum; }
extern "C" const char *prod_getDefaultDomain(void) { return gInfo.defaultDomain; }
extern "C" const char *prod_getBridgeName(void) { return gInfo.bridgeName; }
extern "C" const char *prod_getEth0Name(void) { return gInfo.eth0Name; }
extern "C" const char *prod_getEth1Name(void) { return gInfo.eth1Name; }
extern "C" int prod_getAllPortNumber(void) { return gInfo.allPortNumber; }
extern "C" int prod_getUserNum(void) { return gInfo.userNum; }
extern "C" int prod_getTrunkPortBitmap(void) { return gInfo.trunkPortBitmap; }
extern "C" int prod_getSessionTime(void) { return gInfo.sessionTime; }
extern "C" int prod_getSessionTimeRaw(void) { return gInfo.sessionTimeRaw; }
extern "C" int prod_getTimeZone(void) { return gInfo.timeZone; }
extern "C" int prod_getWebctrlPort(void) { return gInfo.webctrlPort; }
// Copies the pair out; a null out is ignored.
extern "C" void prod_getIncludeLog(PROD_FEATURE *out) {
  if (out != nullptr) *out = gInfo.includeLog;
}
extern "C" void prod_getIncludeLogSrv(PROD_FEATURE *out) {
  if (out != nullptr) *out = gInfo.includeLogSrv;
}
extern "C" void prod_getAcceptTelnet(PROD_FEATURE *out) {
  if (out != nullptr) *out = gInfo.acceptTelnet;
}
extern "C" int prod_getMaxChannelGroupNumber(void) { return gInfo.maxChannelGroupNumber; }
extern "C" int prod_getIncludeSsh(void) { return gInfo.includeSsh; }
extern "C" int prod_getIncludeSsl(void) { return gInfo.includeSsl; }
extern "C" int prod_getSsidPortal(void) { return gInfo.ssidPortal; }
extern "C" int prod_getRegionCode(void) { return gInfo.regionCode; }
extern "C" const char *prod_getRegionName(void) { return gInfo.regionName; }
extern "C" int prod_getRadioNum(void) { return gInfo.radioNum; }
extern "C" int prod_getRadioMaxSta(void) { return gInfo.radioMaxSta; }
extern "C" int prod_getMssidNumPerRadio(void) { return gInfo.mssidNumPerRadio; }
extern "C" int prod_getMacfilterMaxNum(void) { return gInfo.macfilterMaxNum; }

namespace {
// Returns -1 for any index outside 0..radioNum-1, so slots past the configured count are never
// exposed even when the arrays hold more.
int perRadio(const int *list, int radio) { return radio >= 0 && radio < gInfo.radioNum ? list[radio] : -1; }
}  // namespace

extern "C" int prod_getRadioDevIdx(int radio) { return perRadio(gInfo.radioDevIdx, radio); }
extern "C" int prod_getRadioSptFreqMode(int radio) { return perRadio(gInfo.radioSptFreqMode, radio); }
extern "C" int prod_getRadioSptFreqBand(int radio) { return perRadio(gInfo.radioSptFreqBand, radio); }
extern "C" int prod_getRadioDftFreqType(int radio) { return perRadio(gInfo.radioDftFreqType, radio); }
extern "C" int prod_getRadioTxPower(int radio) { return perRadio(gInfo.radioTxPower, radio); }
extern "C" int prod_getRadioMaxTxPower(int radio) { return perRadio(gInfo.radioMaxTxPower, radio); }
// Returns 1 only for modes 2 and 4; an invalid radio gets -1 from the getter and therefore 0.
extern "C" int prod_isRadio5G(int radio) {
  const int mode = prod_getRadioSptFreqMode(radio);
  return mode == 2 || mode == 4 ? 1 : 0;
}
extern "C" int prod_getSysLedBit(void) { return gInfo.sysLedBit; }
extern "C" int prod_getSysLedOn(void) { return gInfo.sysLedOn; }
extern "C" int prod_getResetFacBit(void) { return gInfo.resetFacBit; }
extern "C" int prod_getResetFacOn(void) { return gInfo.resetFacOn; }
extern "C" int prod_getApModeBit(void) { return gInfo.apModeBit; }
extern "C" int prod_getApModeFit(void) { return gInfo.apModeFit; }
extern "C" int prod_getWdEnBit(void) { return gInfo.wdEnBit; }
extern "C" int prod_getWdOn(void) { return gInfo.wdOn; }
extern "C" int prod_getWdFeedBit(void) { return gInfo.wdFeedBit; }
extern "C" int prod_getWdClkBit(void) { return gInfo.wdClkBit; }
extern "C" const char *prod_getCalIp(void) { return gInfo.calIp; }
extern "C" const char *prod_getCalServerIp(void) { return gInfo.calServerIp; }
extern "C" const char *prod_getCalScriptName(void) { return gInfo.calScriptName; }
extern "C" const char *prod_getSntpServers(void) { return gInfo.sntpServers; }
extern "C" const char *prod_getBuildDateText(void) { return HUB_FIRMWARE_BUILD_DATE; }
// Parses HUB_FIRMWARE_BUILD_DATE through prod_yearOfDate on every call.
extern "C" int prod_getBuildYear(void) { return prod_yearOfDate(prod_getBuildDateText()); }
// Computed on each call from the build constants; 0 when the constant is not a dotted IPv4
// address.
extern "C" uint32_t prod_getDhcpPoolStart(void) { return product::ipv4Number(PROD_DHCP_POOL_START); }
extern "C" uint32_t prod_getDhcpPoolEnd(void) { return product::ipv4Number(PROD_DHCP_POOL_END); }
