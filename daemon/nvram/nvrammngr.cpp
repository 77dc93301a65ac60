// NVRAM partition manager: the runtime partition table from the device head,
// named partition reads and writes, the partition-index text parser.
#include "nvram.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "flashdev.h"
#include "nm_internal.h"
#include "palcore.h"

// Keeps one process-wide manager that holds the partition table taken from the device head, a
// second table for upgrades, and the parsed head details. nm_init creates the manager's semaphore,
// reads and parses the device head once, and publishes the table under that lock. Every named read
// or write first calls nm_init, then looks the name up in the runtime table, checks that the
// transfer fits and calls the flash layer, all under one hold of the lock. Raw partitions are
// moved as given, the others through the framed flash calls. The partition-index parser fills a
// caller's table from key/value text and leaves the manager's tables alone.
extern "C" const unsigned char nm_headMarker[NM_HEAD_MARKER_LEN] = {
    0x55, 0xAA, 0x4F, 0x58, 0x48, 0x44, 0x01, 0x00, 0xA5, 0x5A,
    0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0, 0x12, 0x34, 0xAA, 0x55};

// These layout checks fail the build if padding or field order moves the offsets or sizes the code
// relies on.
static_assert(sizeof(NM_FW_INFO) == 145, "NM_FW_INFO is 145 bytes");
static_assert(offsetof(NM_PTN_ENTRY, base) == 16 && offsetof(NM_PTN_ENTRY, tail) == 20 &&
                  offsetof(NM_PTN_ENTRY, size) == 24 && offsetof(NM_PTN_ENTRY, usedFlag) == 28,
              "NM_PTN_ENTRY layout");
// The 48-byte size is enforced only where pointers are 4 bytes; other builds may lay the entry out
// larger.
static_assert(sizeof(void *) != 4 || sizeof(NM_PTN_ENTRY) == 48, "NM_PTN_ENTRY is 48 bytes on the device");
static_assert(NM_HEAD_PTN_MAX == 23, "23 partition records fit the device head");

namespace {

// Names listed here are transferred unframed; a partition matches only if its name equals one of
// these within the first NM_PTN_NAME_LEN characters.
constexpr const char *kRawPtns[] = {"factoryBoot", "kernel", "rootfs", "art", "log", "factoryInfo", "oxHead"};
// Longer texts are cut at this many characters before tokenizing, so pairs past the cut are never
// seen.
constexpr size_t kIndexTextMax = 2001;  // characters of a partition-index text taken
// One slot is kept for the NULL end mark, so at most 255 tokens are accepted.
constexpr int kIndexTokenSlots = 256;

// initLock guards initialized and the one-time setup; sem, taken through nm_lock, guards runtime,
// head and flash access; upgrade is zeroed on each init and handed out by nm_getUpgradeTable.
struct Manager {
  std::mutex initLock;
  bool initialized = false;
  sem_t *sem = nullptr;
  NM_PTN_ENTRY runtime[NM_PTN_NUM_MAX] = {};
  NM_PTN_ENTRY upgrade[NM_PTN_NUM_MAX] = {};
  NM_HEAD_INFO head = {};
};

// Function-local static: built on first use, with initialization the language makes thread-safe.
Manager &mgr() {
  static Manager m;
  return m;
}

// Big-endian read: bytes 00 00 01 02 give 0x102, that is 258.
uint32_t be32(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Copies at most n characters of a possibly unterminated field and terminates.
void copyField(char *dst, const unsigned char *src, size_t n) {
  // dst needs room for n + 1 bytes; copying stops early at the first NUL.
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = static_cast<char>(src[i]);
  dst[i] = '\0';
}

// strtoul base 0 over the whole token, within 32 bits, no sign.
bool parseU32(const char *text, uint32_t *out) {
  // Blanks are refused here because strtoull would skip them, and signs because it would accept a
  // '-' and negate the value.
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
  if (*text == ' ' || *text == '\t') return false;
  // errno is cleared so that an ERANGE seen afterwards comes from this call alone.
  errno = 0;
  char *end = nullptr;
  // Base 0: '0x1000' gives 4096, '010' is octal and gives 8, '4096' gives 4096.
  const unsigned long long v = std::strtoull(text, &end, 0);
  // end == text catches a token with no digits; *end != '\0' refuses trailing text such as '12k'.
  if (errno != 0 || end == text || *end != '\0' || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

namespace nvram {

// held_ is false only when the semaphore does not exist yet, and then the destructor does not
// unlock.
LockGuard::LockGuard() : held_(nm_lock() == 0) {}
LockGuard::~LockGuard() {
  if (held_) nm_unlock();
}

}  // namespace nvram

extern "C" int nm_lock(void) {
  sem_t *s = mgr().sem;
  // -1 until nm_init has created the semaphore.
  if (s == nullptr) return -1;
  // An infinite wait; a signal handler running in between only repeats it.
  while (ucl_semTake(s, -1) != 0) {
  }
  return 0;
}

extern "C" int nm_unlock(void) {
  sem_t *s = mgr().sem;
  if (s == nullptr) return -1;
  return ucl_semGive(s) == 0 ? 0 : -1;
}

extern "C" int nm_lib_isRawPtn(const char *name) {
  // A null name counts as a framed partition.
  if (name == nullptr) return 0;
  for (const char *raw : kRawPtns)
    if (std::strncmp(raw, name, NM_PTN_NAME_LEN) == 0) return 1;
  return 0;
}

extern "C" int nm_lib_parseDeviceHead(const unsigned char *head, size_t len, NM_PTN_ENTRY *table,
                                      NM_HEAD_INFO *info) {
  // table must hold NM_PTN_NUM_MAX entries; all of them are cleared below, so unused slots stay
  // zeroed. Returns the number of records taken.
  if (head == nullptr || table == nullptr || info == nullptr || len < NM_DEVICE_HEAD_LEN) {
    NM_ERROR("invalid input param.\r\n");
    return -1;
  }
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->fwInfo.fwId, head + NM_HEAD_FWID_OFF, NM_FWID_LEN);
  uint32_t back = be32(head + NM_HEAD_BACKNUM_OFF);
  // Clamping the count keeps the copy of backward ids inside backFwId.
  if (back > NM_BACK_FWID_MAX) back = NM_BACK_FWID_MAX;
  info->fwInfo.backFwIdNum = static_cast<unsigned char>(back);
  std::memcpy(info->fwInfo.backFwId, head + NM_HEAD_BACKIDS_OFF, back * NM_FWID_LEN);
  // Two hex digits per id byte, snprintf room 3 for the terminator, so fwIdStr ends with 2 *
  // NM_FWID_LEN characters and a NUL.
  for (int i = 0; i < NM_FWID_LEN; ++i)
    std::snprintf(info->fwIdStr + 2 * i, 3, "%02X", info->fwInfo.fwId[i]);
  copyField(info->description, head + NM_HEAD_DESC_OFF, NM_FW_DESC_LEN);
  copyField(info->swVersion, head + NM_HEAD_SWVER_OFF, NM_SW_VERSION_LEN);

  // The head's own count is kept so nm_init can report a truncation; take is bounded by both the
  // head's record room and the table size.
  info->declaredPtnNum = be32(head + NM_HEAD_PTNNUM_OFF);
  uint32_t take = info->declaredPtnNum;
  if (take > NM_HEAD_PTN_MAX) take = NM_HEAD_PTN_MAX;
  if (take > NM_PTN_NUM_MAX) take = NM_PTN_NUM_MAX;

  std::memset(table, 0, sizeof(NM_PTN_ENTRY) * NM_PTN_NUM_MAX);
  for (uint32_t i = 0; i < take; ++i) {
    const unsigned char *rec = head + NM_HEAD_PTN_OFF + i * NM_HEAD_PTN_LEN;
    NM_PTN_ENTRY &e = table[i];
    copyField(e.name, rec + NM_HEAD_PTN_NAME_OFF, NM_HEAD_PTN_NAME_LEN);
    e.base = be32(rec + NM_HEAD_PTN_BASE_OFF);
    e.size = be32(rec + NM_HEAD_PTN_SIZE_OFF);
    e.tail = e.base + e.size;  // a record that wraps is refused at every access
    e.usedFlag = 0;
  }
  info->ptnNum = static_cast<int>(take);
  return info->ptnNum;
}

// Idempotent: initLock serializes callers and later calls return 0. A failure leaves initialized
// false, so the next call tries again; the semaphore is kept across nm_resetForTest.
extern "C" int nm_init(void) {
  Manager &m = mgr();
  std::lock_guard<std::mutex> once(m.initLock);
  if (m.initialized) return 0;
  if (m.sem == nullptr) {
    m.sem = ucl_semCreate(0, 1);
    if (m.sem == nullptr) {
      NM_ERROR("creating binary semaphore failed.\r\n");
      return -1;
    }
  }
  std::memset(m.upgrade, 0, sizeof m.upgrade);

  // The head is read under the lock but parsed after it is released; the result is copied in under
  // the lock again, so no reader sees a half-filled table.
  unsigned char head[NM_DEVICE_HEAD_LEN];
  int rc;
  {
    nvram::LockGuard lock;
    rc = read_from_configflash(NM_DEVICE_HEAD_OFFSET, head, sizeof head);
  }
  if (rc < 0) {
    NM_ERROR("read device head failed.\r\n");
    return -1;
  }
  NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
  NM_HEAD_INFO info;
  if (nm_lib_parseDeviceHead(head, sizeof head, table, &info) < 0) return -1;

  std::printf("firmwareId=");
  for (unsigned char b : info.fwInfo.fwId) std::printf("%02x", b);
  std::printf("\n");
  std::printf("backFwIDNum=%d, backwardFirmwareIdStr=", info.fwInfo.backFwIdNum);
  for (int i = 0; i < info.fwInfo.backFwIdNum; ++i) {
    for (unsigned char b : info.fwInfo.backFwId[i]) std::printf("%02x", b);
    std::printf(" ");
  }
  std::printf("\n");
  std::printf("FwID = %s\n\n", info.fwIdStr);
  std::printf("Fw Description = %s\n\n", info.description);
  std::printf("sw version = %s\n\n", info.swVersion);
  // Only reported: records past the ones taken are dropped.
  if (info.declaredPtnNum > static_cast<uint32_t>(info.ptnNum))
    NM_ERROR("too many partitions in device head: %u declared, first %d taken.\r\n", info.declaredPtnNum,
             info.ptnNum);
  std::printf("ptnNum=%d\n\n", info.ptnNum);
  for (int i = 0; i < info.ptnNum; ++i)
    std::printf("name=%s, base=%lx, tail=%lx, size=%lx\n", table[i].name, static_cast<unsigned long>(table[i].base),
                static_cast<unsigned long>(table[i].tail), static_cast<unsigned long>(table[i].size));

  {
    nvram::LockGuard lock;
    std::memcpy(m.runtime, table, sizeof table);
    m.head = info;
  }
  // Set only after the table and head are in place, so nm_isInitialized being 1 means both are
  // filled.
  m.initialized = true;
  return 0;
}

extern "C" int nm_isInitialized(void) {
  Manager &m = mgr();
  std::lock_guard<std::mutex> once(m.initLock);
  return m.initialized ? 1 : 0;
}

// Clears state under initLock only, not under the manager's lock, and keeps the semaphore.
extern "C" void nm_resetForTest(void) {
  Manager &m = mgr();
  std::lock_guard<std::mutex> once(m.initLock);
  m.initialized = false;
  std::memset(m.runtime, 0, sizeof m.runtime);
  std::memset(m.upgrade, 0, sizeof m.upgrade);
  std::memset(&m.head, 0, sizeof m.head);
}

// Scans all NM_PTN_NUM_MAX slots and returns a pointer into table itself; with duplicate names the
// first slot wins.
extern "C" NM_PTN_ENTRY *nm_lib_ptnNameToEntry(NM_PTN_ENTRY *table, const char *name) {
  if (table == nullptr || name == nullptr) {
    NM_ERROR("invalid input param.\r\n");
    return nullptr;
  }
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i)
    if (std::strncmp(table[i].name, name, NM_PTN_NAME_LEN) == 0) return &table[i];
  return nullptr;
}

namespace {

// Room check of a transfer of len bytes at offset within entry e; framed
// partitions lose their 8-byte head.
bool fits(const NM_PTN_ENTRY &e, bool raw, uint32_t offset, int len) {
  // Summed in 64 bits so offset + len cannot wrap: with size 0x10000, framed, offset 0xFFF0 and
  // len 8 need exactly 0x10000 and fit, len 9 does not. The second test refuses entries whose base
  // + size passes the 32-bit address space.
  if (len < 0) return false;
  const uint64_t need = uint64_t{offset} + static_cast<uint64_t>(len) + (raw ? 0 : FLASH_FRAME_HEAD_LEN);
  return need <= e.size && uint64_t{e.base} + e.size <= UINT32_MAX + uint64_t{1};
}

// Checks the arguments of a transfer of len bytes at p for the API function
// fn and brings the manager up. false after printing why.
bool startTransfer(const char *fn, const char *name, const void *p, int len) {
  // A null buffer is accepted only with len 0.
  if (name == nullptr || (p == nullptr && len > 0) || len < 0) {
    std::printf("[NM_Error](%s) %05d: invalid input param.\r\n", fn, __LINE__);
    return false;
  }
  // Every transfer brings the manager up on demand.
  return nm_init() == 0;
}

int writePtn(const char *fn, const char *name, const unsigned char *data, int len, uint32_t offset) {
  // Lookup, room check and write share one hold of the lock, so the table cannot change between
  // them; success returns len, not the flash call's count.
  if (!startTransfer(fn, name, data, len)) return -1;
  nvram::LockGuard lock;
  const NM_PTN_ENTRY *e = nm_lib_ptnNameToEntry(mgr().runtime, name);
  if (e == nullptr) {
    std::printf("[NM_Error](%s) %05d: partition name not found.\r\n\r\n", fn, __LINE__);
    return -1;
  }
  const bool raw = nm_lib_isRawPtn(name) != 0;
  if (!fits(*e, raw, offset, len)) {
    std::printf("[NM_Error](%s) %05d: no enough space in this partition.\r\n", fn, __LINE__);
    return -1;
  }
  const int rc = write_to_configflash(e->base + offset, data, static_cast<uint32_t>(len),
                                      raw ? FLASH_WRITE_RAW : FLASH_WRITE_FRAMED);
  return rc < 0 ? -1 : len;
}

int readPtn(const char *fn, const char *name, unsigned char *buf, int len, uint32_t offset) {
  if (!startTransfer(fn, name, buf, len)) return -1;
  nvram::LockGuard lock;
  const NM_PTN_ENTRY *e = nm_lib_ptnNameToEntry(mgr().runtime, name);
  if (e == nullptr) {
    std::printf("[NM_Error](%s) %05d: partition name: %s not found.\r\n\r\n", fn, __LINE__, name);
    return -1;
  }
  if (nm_lib_isRawPtn(name)) {
    if (!fits(*e, true, offset, len)) {
      std::printf("[NM_Error](%s) %05d: no enough space in this partition.\r\n", fn, __LINE__);
      return -1;
    }
    return read_from_configflash(e->base + offset, buf, static_cast<uint32_t>(len)) < 0 ? -1 : len;
  }
  // Framed: never read past the partition, whatever the length word says.
  if (!fits(*e, false, offset, 0)) {
    std::printf("[NM_Error](%s) %05d: no enough space in this partition.\r\n", fn, __LINE__);
    return -1;
  }
  // room is what follows the frame head: size 0x1000 and offset 0x100 give 0xEF8, and a longer len
  // is cut to that.
  const uint32_t room = e->size - offset - FLASH_FRAME_HEAD_LEN;
  const uint32_t want = static_cast<uint32_t>(len) < room ? static_cast<uint32_t>(len) : room;
  // The result is the framed read's own return value, which may be shorter than len.
  return read_framed_from_configflash(e->base + offset, buf, want);
}

}  // namespace

extern "C" int nm_api_writePtnToNvram(const char *name, const unsigned char *data, int len) {
  return writePtn(__func__, name, data, len, 0);
}

extern "C" int nm_api_readPtnFromNvram(const char *name, unsigned char *buf, int len) {
  return readPtn(__func__, name, buf, len, 0);
}

extern "C" int nm_api_writePtnToNvramOffset(const char *name, const unsigned char *data, int len, uint32_t offset) {
  return writePtn(__func__, name, data, len, offset);
}

extern "C" int nm_api_readPtnFromNvramOffset(const char *name, unsigned char *buf, int len, uint32_t offset) {
  return readPtn(__func__, name, buf, len, offset);
}

// Addresses the flash directly, bypassing the partition table, and always writes unframed.
extern "C" int nm_api_writeToNvram(uint32_t addr, const unsigned char *data, int len) {
  if ((data == nullptr && len > 0) || len < 0) {
    NM_ERROR("invalid input param.\r\n");
    return -1;
  }
  if (nm_init() != 0) return -1;
  nvram::LockGuard lock;
  return write_to_configflash(addr, data, static_cast<uint32_t>(len), FLASH_WRITE_RAW) < 0 ? -1 : len;
}

extern "C" int nm_api_readFromNvram(uint32_t addr, unsigned char *buf, int len) {
  if ((buf == nullptr && len > 0) || len < 0) {
    NM_ERROR("invalid input param.\r\n");
    return -1;
  }
  if (nm_init() != 0) return -1;
  nvram::LockGuard lock;
  return read_from_configflash(addr, buf, static_cast<uint32_t>(len)) < 0 ? -1 : len;
}

// Served from the cached head, not from flash; before initialization buf gets an empty string and
// the call returns -1.
extern "C" int nm_api_getSoftVersion(char *buf, int size) {
  if (buf == nullptr || size <= 0) return -1;
  if (!nm_isInitialized()) {
    buf[0] = '\0';
    return -1;
  }
  std::snprintf(buf, static_cast<size_t>(size), "%s", mgr().head.swVersion);
  return 0;
}

// Points at the manager's cached text, zero-filled until nm_init succeeds.
extern "C" const char *nm_api_getFwIdStr(void) { return mgr().head.fwIdStr; }

extern "C" const char *nm_api_getFwDescription(void) { return mgr().head.description; }

extern "C" int nm_api_getFwInfo(NM_FW_INFO *out) {
  if (out == nullptr || !nm_isInitialized()) return -1;
  std::memcpy(out, &mgr().head.fwInfo, sizeof *out);
  return 0;
}

// Prints every slot, used or not, numbered from 1.
extern "C" int nm_showPtnTable(void) {
  if (!nm_isInitialized()) {
    std::printf("Nvrammngr not Initialize, now initializing...");
    if (nm_init() != 0) {
      std::printf("failed.\r\n");
      return -1;
    }
    std::printf("done.\r\n");
  }
  nvram::LockGuard lock;
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i) {
    const NM_PTN_ENTRY &e = mgr().runtime[i];
    std::printf("partition %02d: name = %-16s, base = 0x%08x, size = 0x%08x Bytes, usedFlag = %d\r\n", i + 1, e.name,
                e.base, e.size, static_cast<int>(e.usedFlag));
  }
  return 0;
}

// Splits text in place on blanks, tabs and line ends; tokens gets at most max - 1 pointers and a
// NULL end mark. With max 256, the 256th token fails the call and tokens[255] is set to NULL.
extern "C" int nm_lib_makeArgs(char *text, char **tokens, int max) {
  if (text == nullptr || tokens == nullptr || max < 1) {
    NM_ERROR("invalid input param.\r\n");
    return -1;
  }
  int n = 0;
  char *save = nullptr;
  for (char *tok = strtok_r(text, " \t\r\n", &save); tok != nullptr; tok = strtok_r(nullptr, " \t\r\n", &save)) {
    if (n >= max - 1) {
      NM_ERROR("Too many arguments.\r\n");
      tokens[max - 1] = nullptr;
      return -1;
    }
    tokens[n++] = tok;
  }
  tokens[n] = nullptr;
  return n;
}

// Takes 'partition NAME' followed by any of 'base N', 'tail N', 'size N' for the latest partition:
// 'partition kernel base 0x40000 size 0x100000' gives kernel at 0x40000, size 0x100000. tail is
// stored as written, not derived; on an error the table stays partly filled.
extern "C" int nm_lib_parsePtnIndexFile(NM_PTN_ENTRY *table, const char *text) {
  if (table == nullptr || text == nullptr) {
    NM_ERROR("invalid input param.\r\n");
    return -1;
  }
  std::memset(table, 0, sizeof(NM_PTN_ENTRY) * NM_PTN_NUM_MAX);
  // The copy makes the text writable for strtok_r and caps it at kIndexTextMax characters.
  char work[kIndexTextMax + 1];
  const size_t n = strnlen(text, kIndexTextMax);
  std::memcpy(work, text, n);
  work[n] = '\0';

  char *tokens[kIndexTokenSlots];
  const int count = nm_lib_makeArgs(work, tokens, kIndexTokenSlots);
  if (count < 0) return -1;

  NM_PTN_ENTRY *current = nullptr;
  for (int i = 0; i < count; i += 2) {
    const char *key = tokens[i];
    const char *value = tokens[i + 1];  // the end mark when the key is the last token
    const bool isPartition = std::strcmp(key, "partition") == 0;
    const bool isBase = std::strcmp(key, "base") == 0;
    const bool isTail = std::strcmp(key, "tail") == 0;
    const bool isSize = std::strcmp(key, "size") == 0;
    // A trailing base, tail or size with no value passes this test and fails in parseU32 on the
    // NULL value.
    if ((isPartition && value == nullptr) || (!isPartition && !isBase && !isTail && !isSize) ||
        (!isPartition && current == nullptr)) {
      NM_ERROR("invalid partition-index-file para id: index %d, para: %s\r\n\r\n", i, key);
      return -1;
    }
    if (isPartition) {
      char name[NM_PTN_NAME_LEN];
      // The name is cut before the duplicate check, so two names that agree in their first 15
      // characters count as duplicates.
      std::snprintf(name, sizeof name, "%s", value);  // at most 15 characters
      for (int k = 0; k < NM_PTN_NUM_MAX; ++k) {
        if (table[k].usedFlag == 1 && std::strncmp(table[k].name, name, NM_PTN_NAME_LEN) == 0) {
          NM_ERROR("duplicate partition name found.\r\n");
          return -1;
        }
      }
      current = nullptr;
      // New partitions take the first slot whose usedFlag is not 1, in table order.
      for (int k = 0; k < NM_PTN_NUM_MAX; ++k) {
        if (table[k].usedFlag != 1) {
          current = &table[k];
          break;
        }
      }
      if (current == nullptr) {
        NM_ERROR("too many partitions.\r\n");
        return -1;
      }
      std::memcpy(current->name, name, sizeof name);
      current->usedFlag = 1;
      continue;
    }
    uint32_t v = 0;
    if (!parseU32(value, &v)) {
      if (isBase)
        NM_ERROR("parse base-addr value failed.\r\n");
      else if (isTail)
        NM_ERROR("parse tail-addr value failed.\r\n");
      else
        NM_ERROR("parse size value failed.\r\n");
      return -1;
    }
    if (isBase)
      current->base = v;
    else if (isTail)
      current->tail = v;
    else
      current->size = v;
  }
  return 0;
}

// Direct pointers to the manager's arrays; access through them is not locked here.
extern "C" NM_PTN_ENTRY *nm_getRuntimeTable(void) { return mgr().runtime; }

extern "C" NM_PTN_ENTRY *nm_getUpgradeTable(void) { return mgr().upgrade; }

// table must hold NM_PTN_NUM_MAX entries; each field is copied under the lock and every name is
// forced to end within NM_PTN_NAME_LEN.
extern "C" void nm_setRuntimeTable(const NM_PTN_ENTRY *table) {
  if (table == nullptr) return;
  nvram::LockGuard lock;
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i) {
    NM_PTN_ENTRY &e = mgr().runtime[i];
    std::memcpy(e.name, table[i].name, NM_PTN_NAME_LEN);
    e.name[NM_PTN_NAME_LEN - 1] = '\0';
    e.base = table[i].base;
    e.tail = table[i].tail;
    e.size = table[i].size;
    e.usedFlag = table[i].usedFlag;
  }
}
