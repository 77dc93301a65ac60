// Factory information records in the raw partition "factoryInfo".
#include "factoryinfo.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "flashdev.h"
#include "nm_internal.h"
#include "nvram.h"

// Two 16-bit fields and a 512-byte value: 2 + 2 + 512 = 516.
static_assert(sizeof(FI_RECORD) == 516, "FI_RECORD: type, length, 512-byte value");

namespace {

constexpr const char *kFactoryPtn = "factoryInfo";
// 512 bytes: room for the longest value (511) and its terminator, which satisfies fi_option_get's
// rule that *size exceed the length.
constexpr int kFetchBufLen = FI_VALUE_MAX + 1;

std::mutex gTableLock;             // guards gTable between the request, VELP and cloud threads
std::unique_ptr<FI_TABLE> gTable;  // parsed on first use, kept for the life of the daemon

// Big-endian: bytes 0x01 0x2C give 300.
uint16_t be16(const unsigned char *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Runs `io` on the partition's base address under the NVRAM lock; errors
// are reported as those of `fn`. 0 or -1.
template <typename Io>
int withPartition(const char *fn, Io io) {
  // nm_init comes first so that the runtime table exists; the NVRAM lock then covers both the
  // lookup and the transfer.
  if (nm_init() != 0) return -1;
  nvram::LockGuard lock;
  const NM_PTN_ENTRY *e = nm_lib_ptnNameToEntry(nm_getRuntimeTable(), kFactoryPtn);
  if (e == nullptr) {
    std::printf("[NM_Error](%s) %05d: partition name not found.\r\n", fn, __LINE__);
    return -1;
  }
  // The partition must hold the whole 1024-byte block.
  if (e->size < FI_BLOCK_LEN) {
    std::printf("[NM_Error](%s) %05d: no enough space in this partition.\r\n", fn, __LINE__);
    return -1;
  }
  // Any negative result from io becomes -1, any other result becomes 0.
  return io(e->base) < 0 ? -1 : 0;
}

int readBlock(unsigned char *block) {
  return withPartition(__func__,
                       [block](auto base) { return read_from_configflash(base, block, FI_BLOCK_LEN); });
}

// The block is written raw, byte for byte at the partition's base.
int writeBlock(const unsigned char *block) {
  return withPartition(__func__,
                       [block](auto base) {
                         return write_to_configflash(base, block, FI_BLOCK_LEN, FLASH_WRITE_RAW);
                       });
}

// The parsed table, loaded on first use. Called with gTableLock held.
FI_TABLE *table() {
  // gTable is set only after a successful read and parse, so a failed load leaves it empty and the
  // next call reads flash again.
  if (gTable) return gTable.get();
  std::unique_ptr<FI_TABLE> t(new (std::nothrow) FI_TABLE);
  if (!t) {
    NM_ERROR("malloc failed\n\r\n");
    return nullptr;
  }
  unsigned char block[FI_BLOCK_LEN];
  if (readBlock(block) != 0) return nullptr;
  // On a failed read or parse, t is freed when it goes out of scope.
  if (fi_build(t.get(), block, sizeof block) != 0) return nullptr;
  gTable = std::move(t);
  return gTable.get();
}

// First record of the type, as a pointer into t; null when there is none.
FI_RECORD *findRecord(FI_TABLE *t, int type) {
  for (int i = 0; i < t->count; ++i)
    if (t->records[i].type == type) return &t->records[i];
  return nullptr;
}

// pairs hex pairs of text into bytes
void decodeHex(unsigned char *bytes, const char *text, size_t pairs) {
  for (size_t i = 0; i < pairs; ++i) {
    // When the first character is already the terminator, the second is not read. Text "A" gives
    // the pair "A" and the byte 0x0A; characters that are not hex digits decode to 0.
    const char pair[3] = {text[2 * i], text[2 * i] != '\0' ? text[2 * i + 1] : '\0', '\0'};
    bytes[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
  }
}

}  // namespace

extern "C" void dkmgt_str_to_hex(unsigned char *bytes, const char *text) {
  if (bytes == nullptr || text == nullptr) return;
  size_t len = std::strlen(text);
  // (len + 1) / 2 bytes: "ABC" gives 0xAB and 0x0C, and bytes must have room for them.
  decodeHex(bytes, text, (len + 1) / 2);
}

// text must hold 2 × len + 1 characters; digits are upper case, so {0x1F} gives "1F".
extern "C" void dkmgt_hex_to_str(char *text, const unsigned char *bytes, int len) {
  if (text == nullptr || bytes == nullptr || len < 0) return;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < len; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  // With len 0 only the terminator is written.
  text[2 * len] = '\0';
}

extern "C" int fi_build(FI_TABLE *t, const unsigned char *block, int len) {
  if (t == nullptr || block == nullptr || len <= 0) {
    NM_ERROR("Invalid input(buf=0x%p,len=%d).\r\n", static_cast<const void *>(block), len);
    return -1;
  }
  std::memset(t, 0, sizeof *t);
  // A table is complete until a record runs past the end or does not fit.
  t->complete = 1;
  const size_t n = static_cast<size_t>(len);
  size_t pos = 0;
  while (pos + 1 < n && block[pos] == 0 && block[pos + 1] == 0) pos += 2;
  if (pos + 1 >= n) return 0;
  if (block[pos] == 0xFF && block[pos + 1] == 0xFF) return 0;

  // A record needs more than its 4-byte header left in the block; a header in the last 4 bytes is
  // not read.
  while (n - pos > 4) {
    const uint16_t type = be16(block + pos);
    const uint16_t rlen = be16(block + pos + 2);
    if (rlen > n - pos - 4) {
      NM_ERROR("corrupt record at %zu: type:%u, len:%u runs past the end of the block.\r\n", pos, type, rlen);
      t->complete = 0;
      break;
    }
    if (t->count >= FI_RECORD_MAX) {
      NM_ERROR("too many records: only %d kept.\r\n", FI_RECORD_MAX);
      t->complete = 0;
      break;
    }
    FI_RECORD &r = t->records[t->count++];
    r.type = type;
    r.length = rlen;
    // A value longer than 511 bytes is cut to 511 and marks the table incomplete; pos still moves
    // past the full length.
    if (rlen > FI_VALUE_MAX) {
      NM_ERROR("record type:%u too long (%u bytes): %d kept.\r\n", type, rlen, FI_VALUE_MAX);
      r.length = FI_VALUE_MAX;
      t->complete = 0;
    }
    std::memcpy(r.value, block + pos + 4, r.length);
    r.value[r.length] = '\0';
    // Each record is printed with its value as text.
    std::printf("opt:%5u %5u | %s\n", r.type, r.length, reinterpret_cast<const char *>(r.value));
    pos += 4 + size_t{rlen};
    if (pos >= n) break;
    while (pos + 1 < n && block[pos] == 0 && block[pos + 1] == 0) ++pos;
    if (pos + 1 >= n) break;
    if (block[pos] == 0xFF && block[pos + 1] == 0xFF) break;
  }
  return 0;
}

// The buffer must exceed the record's length to take the terminator: a 6-byte value needs *size of
// at least 7. A buffer that is too small, or a type that is absent, gives -1 with *size unchanged.
extern "C" int fi_option_get(const FI_TABLE *t, int type, int *size, unsigned char *value) {
  if (size == nullptr || value == nullptr || t == nullptr) {
    NM_ERROR("Invalid params(length=%p,value=%p).\r\n", static_cast<void *>(size), static_cast<void *>(value));
    return -1;
  }
  // The FI_RECORD_MAX bound holds even when count is larger.
  for (int i = 0; i < t->count && i < FI_RECORD_MAX; ++i) {
    const FI_RECORD &r = t->records[i];
    if (r.type != type) continue;
    if (*size <= r.length) {
      NM_ERROR("value buffer size too small(%d/%d).\r\n", *size, r.length);
      return -1;
    }
    std::memcpy(value, r.value, r.length);
    value[r.length] = '\0';
    *size = r.length;
    return 0;
  }
  return -1;
}

extern "C" int fi_serialise(const FI_TABLE *t, unsigned char *block, int len) {
  if (t == nullptr || block == nullptr || len < 2 || t->count < 0 || t->count > FI_RECORD_MAX) return -1;
  const size_t n = static_cast<size_t>(len);
  std::memset(block, 0, n);
  size_t pos = 0;
  for (int i = 0; i < t->count; ++i) {
    const FI_RECORD &r = t->records[i];
    // Each record keeps 2 bytes spare for the end mark: a 511-byte value needs 4 + 511 + 2 = 517
    // bytes from pos.
    if (r.length > FI_VALUE_MAX || pos + 4 + r.length + 2 > n) return -1;
    block[pos] = static_cast<unsigned char>(r.type >> 8);
    block[pos + 1] = static_cast<unsigned char>(r.type);
    block[pos + 2] = static_cast<unsigned char>(r.length >> 8);
    block[pos + 3] = static_cast<unsigned char>(r.length);
    std::memcpy(block + pos + 4, r.value, r.length);
    pos += 4 + size_t{r.length};
  }
  // Room for the end mark is always left, by the per-record check and by len of at least 2; an
  // empty table gives FF FF at 0.
  block[pos] = 0xFF;
  block[pos + 1] = 0xFF;
  return 0;
}

extern "C" int nm_api_readFactoryInfoFromNvram(unsigned char *dst, int len, int type) {
  if (dst == nullptr || len <= 0) {
    NM_ERROR("Invalid input(buf=0x%p,len=%d).\r\n", static_cast<void *>(dst), len);
    return -1;
  }
  // dst is cleared first, so a failed read leaves it all zero.
  std::memset(dst, 0, static_cast<size_t>(len));
  // The lock is held across loading the table and the lookup.
  std::lock_guard<std::mutex> guard(gTableLock);
  FI_TABLE *t = table();
  if (t == nullptr) return -1;
  unsigned char value[kFetchBufLen];
  int size = kFetchBufLen;
  const int ret = fi_option_get(t, type, &size, value);
  if (ret != 0) {
    NM_ERROR("get facInfo error, ret=%d, type:%d, len:%d, dataLen:%d\n\r\n", ret, type, len, size);
    return -1;
  }
  if (type == FI_TYPE_RAW) {
    // Copies the shorter of the stored value and len, and still returns len; any remainder stays
    // zero.
    std::memcpy(dst, value, static_cast<size_t>(size < len ? size : len));
    return len;
  }
  // The stored length picks the form: a 6-byte MAC stored as 12 hex characters is decoded to 6
  // bytes, one stored as 6 bytes is copied, and any other length fails.
  if (size == 2 * len) {
    decodeHex(dst, reinterpret_cast<const char *>(value), static_cast<size_t>(len));
  } else if (size == len) {
    std::memcpy(dst, value, static_cast<size_t>(len));
  } else {
    NM_ERROR("length not match, type:%d, len=%d, inFlashLen=%d!\r\n", type, len, size);
    return -1;
  }
  return len;
}

extern "C" int nm_api_writeFactoryInfoToNvram(const unsigned char *src, int len, int type) {
  if (src == nullptr || len <= 0 || len > FI_VALUE_MAX) {
    NM_ERROR("Invalid input(buf=0x%p,len=%d).\r\n", static_cast<const void *>(src), len);
    return -1;
  }
  std::lock_guard<std::mutex> guard(gTableLock);
  FI_TABLE *t = table();
  if (t == nullptr) return -1;
  // A table that dropped or cut records during parsing is never written back, so those bytes stay
  // in flash.
  if (!t->complete) {
    NM_ERROR("factory block was not fully parsed: write refused.\r\n");
    return -1;
  }
  // Work on a copy: the kept table changes only with a successful flash write.
  std::unique_ptr<FI_TABLE> next(new (std::nothrow) FI_TABLE);
  if (!next) {
    NM_ERROR("malloc failed\n\r\n");
    return -1;
  }
  *next = *t;
  FI_RECORD *r = findRecord(next.get(), type);
  if (r == nullptr) {
    // Only a DSN record may be created when absent, and only while the table has room; it is
    // stored raw at length len.
    if (type != FI_TYPE_DSN || next->count >= FI_RECORD_MAX) {
      NM_ERROR("get facInfo error, ret=%d, type:%d, len:%d, dataLen:%d\n\r\n", -1, type, len, 0);
      return -1;
    }
    r = &next->records[next->count++];
    r->type = static_cast<uint16_t>(type);
    r->length = static_cast<uint16_t>(len);
  }
  if (type == FI_TYPE_RAW) {
    // The raw record takes the new length, anything up to 511.
    r->length = static_cast<uint16_t>(len);
    std::memcpy(r->value, src, static_cast<size_t>(len));
  } else if (r->length == 2 * len) {
    std::printf("dkmgt_hex_to_str:\n");
    // The record is kept as hex text; 2 × len is at most 511, so the text and its terminator fit
    // in the 512-byte value.
    dkmgt_hex_to_str(reinterpret_cast<char *>(r->value), src, len);
  } else if (r->length == len) {
    std::memcpy(r->value, src, static_cast<size_t>(len));
  } else {
    NM_ERROR("length not match, type:%d, len=%d, inFlashLen=%d!\r\n", type, len, r->length);
    return -1;
  }
  // Keeps each value terminated at its length.
  r->value[r->length] = '\0';

  unsigned char block[FI_BLOCK_LEN];
  if (fi_serialise(next.get(), block, sizeof block) != 0) {
    NM_ERROR("no enough space in this partition.\r\n");
    return -1;
  }
  // When the write fails, the kept table still matches flash.
  if (writeBlock(block) != 0) return -1;
  *t = *next;
  // Returns the byte count, as a read does.
  return len;
}

extern "C" void fi_resetForTest(void) {
  std::lock_guard<std::mutex> guard(gTableLock);
  // The next access reads and parses the block again.
  gTable.reset();
}

extern "C" int fi_getMacAddr(unsigned char mac[FI_MAC_LEN]) {
  // A 6-byte MAC, which the record may hold as 12 hex characters or as 6 raw bytes.
  return nm_api_readFactoryInfoFromNvram(mac, FI_MAC_LEN, FI_TYPE_MAC);
}
extern "C" int fi_setMacAddr(const unsigned char mac[FI_MAC_LEN]) {
  // The existing record's stored form is kept; a MAC record that is absent cannot be created.
  return nm_api_writeFactoryInfoToNvram(mac, FI_MAC_LEN, FI_TYPE_MAC);
}
extern "C" int fi_getDeviceId(unsigned char id[FI_DEVICE_ID_LEN]) {
  return nm_api_readFactoryInfoFromNvram(id, FI_DEVICE_ID_LEN, FI_TYPE_DEVICE_ID);
}
extern "C" int fi_setDeviceId(const unsigned char id[FI_DEVICE_ID_LEN]) {
  return nm_api_writeFactoryInfoToNvram(id, FI_DEVICE_ID_LEN, FI_TYPE_DEVICE_ID);
}
extern "C" int fi_getHardwareId(unsigned char id[FI_HARDWARE_ID_LEN]) {
  return nm_api_readFactoryInfoFromNvram(id, FI_HARDWARE_ID_LEN, FI_TYPE_HARDWARE_ID);
}
extern "C" int fi_setHardwareId(const unsigned char id[FI_HARDWARE_ID_LEN]) {
  return nm_api_writeFactoryInfoToNvram(id, FI_HARDWARE_ID_LEN, FI_TYPE_HARDWARE_ID);
}
extern "C" int fi_getDsn(unsigned char dsn[FI_DSN_LEN]) {
  return nm_api_readFactoryInfoFromNvram(dsn, FI_DSN_LEN, FI_TYPE_DSN);
}
extern "C" int fi_setDsn(const unsigned char dsn[FI_DSN_LEN]) {
  return nm_api_writeFactoryInfoToNvram(dsn, FI_DSN_LEN, FI_TYPE_DSN);
}
