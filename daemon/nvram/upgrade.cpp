// Debug-mode firmware upgrade: the upgrade table built from an image and the
// running layout, its checks, and the write to flash.
#include "nvupgrade.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "flashdev.h"
#include "nm_internal.h"

namespace {

// Tokens are read as key/value pairs, so the end mark slot can stand in as the value after an odd
// last token.
constexpr int kInfoTokenSlots = 128;  // 127 tokens and the end mark
// Piece size and the alignment that nm_lib_upgradePieces splits writes on.
constexpr uint32_t kPieceMax = 0x10000;
constexpr int kMarksPerLine = 70;

// The partitions every layout must have, in the order they are checked.
constexpr const char *kRequired[] = {"factoryBoot", "partition-table", "support-list", "soft-version", "kernel",
                                     "rootfs"};
// Caps the pieces per entry; at 64 KiB each this covers up to 256 MiB of data.
constexpr int kPiecesMax = 4096;

void defaultSleepMs(int ms) {
  // Splits milliseconds into a timespec: 2500 gives 2 s and 500000000 ns; the sleep resumes after
  // interrupting signals.
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
void noop() {}
const char *noProduct() { return ""; }

// By default service stop and watchdog stop do nothing, the product is empty, and a null
// writePiece makes writeEntry use defaultWritePiece.
const NM_UPGRADE_ENV kDefaultEnv = {defaultSleepMs, noop, noop, noProduct, nullptr};
NM_UPGRADE_ENV g_env = kDefaultEnv;

// Buffers the upgrade table's entries point at (zero fill, preserved data).
struct Owned {
  // One slot per table index, freed by clearAll together with the table so that no entry keeps
  // pointing into a freed buffer.
  std::unique_ptr<unsigned char[]> buf[NM_PTN_NUM_MAX];
};
Owned g_owned;

// Atomic so nm_getUpgradeProgress can read progress from another thread while the write runs.
std::atomic<uint32_t> g_written{0};
std::atomic<uint32_t> g_total{0};
std::atomic<int> g_done{0};

// strtoul base 0 over the whole token, within 32 bits, no sign.
bool parseU32(const char *text, uint32_t *out) {
  // Signs and leading blanks are refused because strtoull would accept them and turn "-1" into a
  // huge value.
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ' || *text == '\t') return false;
  errno = 0;
  char *end = nullptr;
  // Base 0 takes "0x20000" as 131072 and "010" as 8; trailing text such as "12k" fails the *end
  // check.
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// g_done is left alone here; every caller sets it itself.
void clearAll() {
  NM_PTN_ENTRY *t = nm_getUpgradeTable();
  std::memset(t, 0, sizeof(NM_PTN_ENTRY) * NM_PTN_NUM_MAX);
  for (auto &b : g_owned.buf) b.reset();
  g_written = 0;
  g_total = 0;
}

int indexOf(const NM_PTN_ENTRY *t, const NM_PTN_ENTRY *e) { return static_cast<int>(e - t); }

NM_PTN_ENTRY *usedEntry(NM_PTN_ENTRY *t, const char *name) {
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i)
    if (t[i].usedFlag == 1 && std::strncmp(t[i].name, name, NM_PTN_NAME_LEN) == 0) return &t[i];
  return nullptr;
}

// Offsets of the data of dataType-1 entries within the content; the entries
// get their pointers once the offsets are known to lie inside it.
struct ImageRefs {
  uint32_t off[NM_PTN_NUM_MAX] = {};
};

// Parses the text at the start of content (up to NM_UPGRADE_INFO_MAX bytes or the first NUL).
// "fwup-ptn kernel base 0x1000 size 0x200" selects kernel, stores 0x1000 in refs and sets dataLen
// 0x200. Pointers are set only after checkUpdateContent bounds-checks the offsets.
int getDataFromFwupFile(NM_PTN_ENTRY *t, const unsigned char *content, size_t len, ImageRefs &refs) {
  char work[NM_UPGRADE_INFO_MAX + 1];
  const size_t n = strnlen(reinterpret_cast<const char *>(content), len < NM_UPGRADE_INFO_MAX ? len : NM_UPGRADE_INFO_MAX);
  std::memcpy(work, content, n);
  work[n] = '\0';
  char *tokens[kInfoTokenSlots];
  const int count = nm_lib_makeArgs(work, tokens, kInfoTokenSlots);
  if (count < 0) return -1;
  NM_PTN_ENTRY *cur = nullptr;
  for (int i = 0; i < count; i += 2) {
    const char *key = tokens[i];
    const char *value = tokens[i + 1];  // the end mark after the last token
    if (std::strcmp(key, "fwup-ptn") == 0) {
      cur = value != nullptr ? usedEntry(t, value) : nullptr;
      if (cur == nullptr) {
        NM_ERROR("invalid partition-index-file para id.\r\n\r\n");
        return -1;
      }
      // Only an entry with no source yet becomes image data; naming it again keeps its type.
      if (cur->dataType == NM_DATA_NONE) cur->dataType = NM_DATA_IMAGE;
      continue;
    }
    const bool isBase = std::strcmp(key, "base") == 0;
    const bool isSize = std::strcmp(key, "size") == 0;
    // base or size before any fwup-ptn, or an unknown key, rejects the whole file.
    if ((!isBase && !isSize) || cur == nullptr) {
      NM_ERROR("invalid para id.\r\n");
      return -1;
    }
    uint32_t v = 0;
    if (!parseU32(value, &v)) {
      if (isBase)
        NM_ERROR("parse upgradeInfo start value failed.\r\n");
      else
        NM_ERROR("parse upgradeInfo len value failed.\r\n");
      return -1;
    }
    if (isBase)
      refs.off[indexOf(t, cur)] = v;
    else
      cur->dataLen = v;
  }
  // The partition table always comes from its fixed offset in the image, whatever the text said: 4
  // bytes plus the index text, so a 300-byte index gives dataLen 304.
  NM_PTN_ENTRY *pt = usedEntry(t, "partition-table");
  if (pt == nullptr) {
    NM_ERROR("no partition-table in fwup-file.\r\n\r\n");
    return -1;
  }
  const size_t indexLen = strnlen(reinterpret_cast<const char *>(content) + NM_UPGRADE_PTN_INDEX_OFF,
                                  len - NM_UPGRADE_PTN_INDEX_OFF);
  pt->dataType = NM_DATA_IMAGE;
  refs.off[indexOf(t, pt)] = NM_UPGRADE_PTN_TABLE_OFF;
  pt->dataLen = static_cast<uint32_t>(4 + indexLen);
  return 0;
}

// Covers entries the image does not supply. Same base as the running layout means the data stays
// in place and is not rewritten. A moved partition gets its current contents copied into an owned
// buffer to be written at the new base. New partitions keep NM_DATA_NONE and are zero-filled
// later.
int getDataFromNvram(NM_PTN_ENTRY *t) {
  const NM_PTN_ENTRY *run = nm_getRuntimeTable();
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i) {
    if (run[i].name[0] == '\0') continue;
    NM_PTN_ENTRY *e = usedEntry(t, run[i].name);
    if (e == nullptr || e->dataType != NM_DATA_NONE) continue;
    if (e->base == run[i].base) {
      e->dataType = NM_DATA_IN_PLACE;
      continue;
    }
    // A zero size still allocates one byte so new[] has a real buffer.
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[run[i].size ? run[i].size : 1]);
    if (!buf) {
      NM_ERROR("memory malloc failed.\r\n");
      return -1;
    }
    if (nm_api_readFromNvram(run[i].base, buf.get(), static_cast<int>(run[i].size)) < 0) {
      NM_ERROR("get data from NVRAM failed.\r\n");
      return -1;
    }
    e->data = buf.get();
    e->dataLen = run[i].size;
    e->dataType = NM_DATA_PRESERVED;
    g_owned.buf[indexOf(t, e)] = std::move(buf);
  }
  return 0;
}

// The support list holds, behind its 8-byte frame head, "SupportList:" and
// one product string per line.
bool supportListHas(const unsigned char *data, uint32_t len, const char *product) {
  static const char kTag[] = "SupportList:";
  // At least 20 bytes are needed: the 8-byte head plus the 12-byte tag.
  if (data == nullptr || len <= 19 || std::memcmp(data + 8, kTag, sizeof kTag - 1) != 0) return false;
  char dev[64];
  std::snprintf(dev, sizeof dev, "%s", product);
  const size_t plen = std::strlen(dev);
  size_t i = 8;
  // The scan starts at the tag's own line. A line matches when it begins with the product string
  // (truncated to 63 characters), and a NUL or 0xFF byte ends the list.
  while (i < len && data[i] != '\0' && data[i] != 0xFF) {
    size_t end = i;
    while (end < len && data[end] != '\r' && data[end] != '\n' && data[end] != '\0' && data[end] != 0xFF) ++end;
    if (end > i && plen > 0 && end - i >= plen && std::memcmp(data + i, dev, plen) == 0) {
      std::printf("Firmware supports %s, check OK..\n", dev);
      return true;
    }
    i = end;
    while (i < len && (data[i] == '\r' || data[i] == '\n')) ++i;
  }
  std::printf("Firmware not supports %s, check failed..\n", dev);
  return false;
}

int checkUpdateContent(NM_PTN_ENTRY *t, const unsigned char *content, size_t len, const ImageRefs &refs) {
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i) {
    NM_PTN_ENTRY &e = t[i];
    if (e.usedFlag != 1 || e.dataType != NM_DATA_IMAGE) continue;
    // Added in 64 bits so a huge offset plus length cannot wrap past the check.
    if (uint64_t{refs.off[i]} + e.dataLen > len) {
      NM_ERROR("ptn \"%s\": update data end out of fwup-file.\r\n", e.name);
      return NM_UPGRADE_BAD_IMAGE;
    }
    e.data = const_cast<unsigned char *>(content) + refs.off[i];
  }
  for (const char *name : kRequired) {
    const NM_PTN_ENTRY *e = usedEntry(t, name);
    if (e == nullptr || e->dataType == NM_DATA_NONE) {
      NM_ERROR("ptn \"%s\" not found whether in fwup-file or NVRAM.\r\n", name);
      return NM_UPGRADE_BAD_IMAGE;
    }
  }
  // The new layout must fit the flash and its partitions must not overlap;
  // no data may reach past its partition (it would overwrite the next one).
  const uint64_t flashSize = flash_getSize();
  for (int i = 0; i < NM_PTN_NUM_MAX; ++i) {
    NM_PTN_ENTRY &e = t[i];
    if (e.usedFlag != 1) continue;
    // A missing size is derived from tail; tail is then recomputed as base + size so the overlap
    // test uses one form.
    if (e.size == 0 && e.tail > e.base) e.size = e.tail - e.base;
    const uint64_t end = uint64_t{e.base} + e.size;
    // A flash size of 0 skips the upper flash bound but keeps the 32-bit one.
    if (e.size == 0 || end > UINT32_MAX || (flashSize != 0 && end > flashSize)) {
      NM_ERROR("ptn \"%s\": outside the flash.\r\n", e.name);
      return NM_UPGRADE_BAD_IMAGE;
    }
    e.tail = static_cast<uint32_t>(end);
    const uint32_t room = e.size;
    if (e.dataLen > room) {
      NM_ERROR("ptn \"%s\": update data larger than the partition.\r\n", e.name);
      return NM_UPGRADE_BAD_IMAGE;
    }
    for (int k = 0; k < i; ++k) {
      const NM_PTN_ENTRY &o = t[k];
      if (o.usedFlag != 1) continue;
      // Half-open ranges [base, tail), checked against earlier entries only so each pair is tested
      // once; 0..0x10000 and 0x10000..0x20000 do not overlap.
      if (e.base < o.tail && o.base < e.tail) {
        NM_ERROR("ptn \"%s\" overlaps ptn \"%s\".\r\n", e.name, o.name);
        return NM_UPGRADE_BAD_IMAGE;
      }
    }
  }
  // support-list is one of kRequired, so the loop above guarantees sl is not null.
  NM_PTN_ENTRY *sl = usedEntry(t, "support-list");
  const unsigned char *list = sl->data;
  uint32_t listLen = sl->dataLen;
  std::unique_ptr<unsigned char[]> inPlace;
  if (sl->dataType == NM_DATA_IN_PLACE) {
    // The list stays where it is: check the one in flash.
    listLen = sl->size;
    inPlace.reset(new (std::nothrow) unsigned char[listLen]);
    // A failed allocation or read leaves listLen 0, which supportListHas rejects.
    if (!inPlace || nm_api_readFromNvram(sl->base, inPlace.get(), static_cast<int>(listLen)) < 0) listLen = 0;
    list = inPlace.get();
  }
  const char *product = g_env.productString ? g_env.productString() : "";
  if (!supportListHas(list, listLen, product ? product : "")) {
    NM_ERROR("hardware version not support\r\n");
    return NM_UPGRADE_NOT_SUPPORTED;
  }
  return 0;
}

// Write order: the partitions' data first, then the partition index, the
// device head last. The head describes the layout the board starts with, so
// a write cut short before it leaves the old head (and old version) in place.
int writeRank(const char *name) {
  // The rank is the pass number in nm_upgradeFwupFile in which the entry is written.
  if (std::strncmp(name, "partition-table", NM_PTN_NAME_LEN) == 0) return 1;
  if (std::strncmp(name, "oxHead", NM_PTN_NAME_LEN) == 0) return 2;
  return 0;
}

int defaultWritePiece(uint32_t addr, const unsigned char *data, uint32_t len, int framed) {
  // framed picks FLASH_WRITE_FRAMED, otherwise the data is written raw.
  return write_to_configflash(addr, data, len, framed ? FLASH_WRITE_FRAMED : FLASH_WRITE_RAW);
}

int mark(int marks) {
  std::printf("#");
  // Prints one mark per piece and breaks the line every 70 marks.
  if (++marks % kMarksPerLine == 0) std::printf("\r\n");
  std::fflush(stdout);
  return marks;
}

bool writeEntry(const NM_PTN_ENTRY &e, int &marks) {
  // The partition table goes in one framed write. Other entries are split on 64 KiB boundaries and
  // written raw. Each write holds the lock only for its own duration, so the 2 ms pause runs
  // unlocked and progress grows after each piece.
  auto write = g_env.writePiece ? g_env.writePiece : defaultWritePiece;
  if (std::strncmp(e.name, "partition-table", NM_PTN_NAME_LEN) == 0) {
    // Framed, in one piece (it is small).
    int rc;
    {
      nvram::LockGuard lock;
      rc = write(e.base, e.data, e.dataLen, 1);
    }
    if (rc < 0) return false;
    g_written += e.dataLen;
    marks = mark(marks);
    g_env.sleepMs(2);
    return true;
  }
  static uint32_t sizes[kPiecesMax];
  const int n = nm_lib_upgradePieces(e.base, e.dataLen, sizes, kPiecesMax);
  if (n < 0) return false;
  uint32_t at = 0;
  for (int i = 0; i < n; ++i) {
    int rc;
    {
      nvram::LockGuard lock;
      rc = write(e.base + at, e.data + at, sizes[i], 0);
    }
    if (rc < 0) return false;
    at += sizes[i];
    g_written += sizes[i];
    marks = mark(marks);
    g_env.sleepMs(2);
  }
  return true;
}

}  // namespace

extern "C" NM_UPGRADE_ENV *nm_upgradeEnv(void) { return &g_env; }
extern "C" void nm_upgradeResetEnv(void) { g_env = kDefaultEnv; }

extern "C" void nm_upgradeClear(void) {
  clearAll();
  g_done = 0;
}

extern "C" void nm_getUpgradeProgress(uint32_t *written, uint32_t *total, int *done) {
  if (written) *written = g_written;
  if (total) *total = g_total;
  if (done) *done = g_done;
}

extern "C" int nm_lib_upgradePieces(uint32_t base, uint32_t len, uint32_t *sizes, int max) {
  // base 0x12000 and len 0x30000 give 0xE000 up to the boundary, then 0x10000, 0x10000 and 0x2000:
  // 4 pieces. An aligned base has no short first piece, and len <= 0x10000 is always one piece.
  if (sizes == nullptr || max < 1) return -1;
  if (len <= kPieceMax) {
    sizes[0] = len;
    return 1;
  }
  int n = 0;
  uint32_t left = len;
  const uint32_t first = kPieceMax - (base & 0xFFFFu);
  if (first != 0 && first != kPieceMax) {
    sizes[n++] = first;
    left -= first;
  }
  while (left > 0) {
    // Fails when the data needs more than max pieces.
    if (n >= max) return -1;
    const uint32_t piece = left < kPieceMax ? left : kPieceMax;
    sizes[n++] = piece;
    left -= piece;
  }
  return n;
}

// Builds the table in order: parse the index, take image data, take data from flash, check. Any
// failure clears everything so no half-built table remains. content must stay valid until
// nm_upgradeFwupFile, because image entries point into it.
extern "C" int nm_buildUpgradeStruct(const unsigned char *content, int len) {
  clearAll();
  g_done = 0;
  // Content no longer than the index offset cannot hold the index, and nm_init must succeed before
  // the table is used.
  if (content == nullptr || len <= static_cast<int>(NM_UPGRADE_PTN_INDEX_OFF) || nm_init() != 0) {
    NM_ERROR("parse new ptn-index failed.\r\n");
    return NM_UPGRADE_BAD_IMAGE;
  }
  const size_t size = static_cast<size_t>(len);
  NM_PTN_ENTRY *t = nm_getUpgradeTable();
  // The index text may end at the end of the content without its NUL.
  {
    const size_t room = size - NM_UPGRADE_PTN_INDEX_OFF;
    const size_t n = strnlen(reinterpret_cast<const char *>(content) + NM_UPGRADE_PTN_INDEX_OFF, room);
    std::unique_ptr<char[]> text(new (std::nothrow) char[n + 1]);
    if (!text) {
      NM_ERROR("memory malloc failed.\r\n");
      return NM_UPGRADE_BAD_IMAGE;
    }
    std::memcpy(text.get(), content + NM_UPGRADE_PTN_INDEX_OFF, n);
    text[n] = '\0';
    if (nm_lib_parsePtnIndexFile(t, text.get()) != 0) {
      NM_ERROR("parse new ptn-index failed.\r\n");
      clearAll();
      return NM_UPGRADE_BAD_IMAGE;
    }
  }
  ImageRefs refs;
  if (getDataFromFwupFile(t, content, size, refs) != 0) {
    NM_ERROR("getDataFromFwupFile failed.\r\n");
    clearAll();
    return NM_UPGRADE_BAD_IMAGE;
  }
  if (getDataFromNvram(t) != 0) {
    NM_ERROR("getDataFromNvram failed.\r\n");
    clearAll();
    return NM_UPGRADE_BAD_IMAGE;
  }
  const int rc = checkUpdateContent(t, content, size, refs);
  if (rc != 0) {
    NM_ERROR("checkUpdateContent failed.\r\n\r\n");
    clearAll();
    return rc;
  }
  return 0;
}

extern "C" int nm_upgradeFwupFile(const unsigned char *content, int len) {
  (void)content;
  (void)len;
  // Works only on the table left by a successful nm_buildUpgradeStruct; the arguments are not
  // read.
  NM_PTN_ENTRY *t = nm_getUpgradeTable();
  bool ok = true;
  uint64_t total = 0;
  for (int i = 0; i < NM_PTN_NUM_MAX && ok; ++i) {
    NM_PTN_ENTRY &e = t[i];
    if (e.usedFlag != 1) continue;
    // Any type numerically above NM_DATA_IN_PLACE stops the write before anything reaches flash.
    if (e.dataType > NM_DATA_IN_PLACE) {
      NM_ERROR("invalid upgradeInfo dataType found.\r\n");
      ok = false;
      break;
    }
    if (e.dataType == NM_DATA_NONE) {
      // Neither in the image nor in flash: the partition is cleared.
      g_owned.buf[i].reset(new (std::nothrow) unsigned char[e.size]());
      if (!g_owned.buf[i]) {
        NM_ERROR("memory malloc failed.\r\n");
        ok = false;
        break;
      }
      e.data = g_owned.buf[i].get();
      e.dataLen = e.size;
    }
    // The total counts the data of every used entry, in-place ones included, though those are
    // never written.
    total += e.dataLen;
  }
  if (ok) {
    g_total = static_cast<uint32_t>(total);
    g_written = 0;
    // After a 3 s pause and the service stop, three passes write ranks 0, 1 and 2, skipping
    // in-place entries, so the head is written last.
    g_env.sleepMs(3000);
    g_env.stopServices();
    int marks = 0;
    for (int pass = 0; pass < 3 && ok; ++pass) {
      for (int i = 0; i < NM_PTN_NUM_MAX; ++i) {
        const NM_PTN_ENTRY &e = t[i];
        if (e.usedFlag != 1 || e.dataType == NM_DATA_IN_PLACE) continue;
        if (writeRank(e.name) != pass) continue;
        if (!writeEntry(e, marks)) {
          NM_ERROR("WRITE TO NVRAM FAILED!!!!!!!!.\r\n");
          ok = false;
          break;
        }
      }
    }
  }
  // A failure leaves whatever pieces were already written in flash and clears the table and
  // buffers.
  if (!ok) {
    NM_ERROR("updateDataToNvram failed.\r\n");
    clearAll();
    g_done = 0;
    return -1;
  }
  std::printf("\r\nDone.\r\n");
  std::fflush(stdout);
  g_env.stopWatchdog();
  // The runtime table is set before clearAll zeroes the upgrade table and frees the buffers its
  // entries point at.
  nm_setRuntimeTable(t);
  clearAll();
  g_done = 1;
  return 0;
}
