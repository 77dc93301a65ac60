// The flash layout language of mkflash (see layout.h).
#include "layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "factoryinfo.h"
#include "flashdev.h"
#include "nvram.h"

namespace mkflash {

// The firmware ID starts as NM_FWID_LEN zero bytes, so the head gets a full ID even without a
// firmware-id statement.
Layout::Layout() : fwId(NM_FWID_LEN, 0) {}

namespace {


// Every parse and build error is thrown as a LayoutError carrying a "file:line" or "layout"
// location.
[[noreturn]] void fail(const std::string &where, const std::string &msg) { throw LayoutError(where, msg); }

// Splits a line into words; quoted texts are one word with escapes decoded.
// Quoted words keep a leading '\x01' mark so that they can be told apart.
std::vector<std::string> words(const std::string &line, const std::string &where) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    // A '#' starts a comment only where a word would begin; inside an unquoted word such as a#b it
    // stays part of the word.
    if (line[i] == '#') break;
    if (line[i] == '"') {
      // The mark lets later steps reject a quoted "5" as a number or tell quoted factory values
      // from hex digits.
      std::string w(1, '\x01');
      ++i;
      for (;;) {
        if (i >= line.size()) fail(where, "unterminated text");
        char c = line[i++];
        if (c == '"') break;
        if (c != '\\') {
          w += c;
          continue;
        }
        if (i >= line.size()) fail(where, "unterminated text");
        c = line[i++];
        switch (c) {
          case 'n': w += '\n'; break;
          case 't': w += '\t'; break;
          case 'r': w += '\r'; break;
          case '\\': w += '\\'; break;
          case '"': w += '"'; break;
          case 'x': {
            // Exactly two characters follow \x, so \x41 adds the byte 0x41 and \x4 at the end of
            // the line fails.
            if (i + 2 > line.size()) fail(where, "bad \\x escape");
            const std::string hex = line.substr(i, 2);
            char *end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (*end != '\0') fail(where, "bad \\x escape");
            w += static_cast<char>(v);
            i += 2;
            break;
          }
          default: fail(where, std::string("unknown escape \\") + c);
        }
      }
      out.push_back(w);
      continue;
    }
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool quoted(const std::string &w) { return !w.empty() && w[0] == '\x01'; }
std::string unquote(const std::string &w) { return quoted(w) ? w.substr(1) : w; }

uint32_t number(const std::string &w, const std::string &where) {
  // Base 0 means 0x10 is 16 and 010 is 8; a leading '-' is refused because strtoull would accept
  // and wrap it.
  if (quoted(w) || w.empty() || w[0] == '-') fail(where, "not a number: " + unquote(w));
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(w.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) fail(where, "not a number: " + w);
  return static_cast<uint32_t>(v);
}

std::vector<unsigned char> hexBytes(const std::string &w, const std::string &where) {
  // Two digits per byte, so "0a1b" gives {0x0a, 0x1b}; an odd count is refused.
  if (w.size() % 2 != 0) fail(where, "odd number of hex digits: " + w);
  std::vector<unsigned char> out;
  for (size_t i = 0; i < w.size(); i += 2) {
    char *end = nullptr;
    const std::string pair = w.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    // strtol would skip a leading blank or take a sign, so these are refused explicitly.
    if (*end != '\0' || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') fail(where, "not hex digits: " + w);
    out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

// "dir/a.lay" gives "dir" and "a.lay" gives ".", so relative paths resolve against the file that
// names them.
std::string dirOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string resolve(const std::string &dir, const std::string &path) { return path[0] == '/' ? path : dir + "/" + path; }

void need(const std::vector<std::string> &w, size_t n, const std::string &where) {
  // The count includes the statement word itself, hence n - 1 in the message.
  if (w.size() != n) fail(where, "'" + w[0] + "' takes " + std::to_string(n - 1) + " argument(s)");
}

// Statements are applied to L in reading order, so an include acts like inserting the other file
// there, and a later size, firmware-id, description or soft-version overrides an earlier one;
// nesting stops after 8 levels.
void readLayoutAt(const std::string &path, Layout &L, const ReadFile &read, int depth) {
  if (depth > 8) fail(path, "include nested too deeply");
  std::string text;
  if (!read(path, text)) fail(path, std::string("cannot read: ") + std::strerror(errno));
  std::istringstream in(text);
  const std::string dir = dirOf(path);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    const std::string where = path + ":" + std::to_string(lineNo);
    const auto w = words(line, where);
    if (w.empty()) continue;
    const std::string &cmd = w[0];
    if (cmd == "include") {
      need(w, 2, where);
      // An include path is taken relative to the including file's directory, not the working
      // directory.
      readLayoutAt(resolve(dir, unquote(w[1])), L, read, depth + 1);
    } else if (cmd == "size") {
      need(w, 2, where);
      L.flashSize = number(w[1], where);
    } else if (cmd == "partition") {
      need(w, 4, where);
      // Words are name, base and size; base and size are checked against the flash and each other
      // only in build.
      Partition p{unquote(w[1]), number(w[2], where), number(w[3], where)};
      if (p.name.empty() || p.name.size() >= NM_PTN_NAME_LEN) fail(where, "partition names have 1-15 characters");
      // Names are words of the partition-index text and NUL-ended in the head.
      for (char c : p.name)
        if (c <= ' ' || c > '~') fail(where, "partition names are printable characters without blanks");
      // The device head keeps the first 12 characters of a name, and the
      // device finds partitions by what the head says.
      for (const auto &q : L.partitions)
        if (q.name.compare(0, NM_HEAD_PTN_NAME_LEN, p.name, 0, NM_HEAD_PTN_NAME_LEN) == 0)
          fail(where, q.name == p.name ? "partition " + p.name + " declared twice"
                                       : "partitions " + q.name + " and " + p.name + " share the 12 characters the device head keeps");
      // Declaration order is the order of the head records and of the partition-index text.
      L.partitions.push_back(p);
    } else if (cmd == "firmware-id" || cmd == "backward-id") {
      need(w, 2, where);
      auto id = hexBytes(unquote(w[1]), where);
      if (id.size() != NM_FWID_LEN) fail(where, "a firmware ID has 16 bytes");
      if (cmd == "firmware-id") {
        // firmware-id replaces the one ID; backward-id appends, up to NM_BACK_FWID_MAX.
        L.fwId = id;
      } else {
        if (L.backIds.size() >= NM_BACK_FWID_MAX) fail(where, "at most 8 backward-compatible IDs");
        L.backIds.push_back(id);
      }
    } else if (cmd == "description") {
      need(w, 2, where);
      L.description = unquote(w[1]);
      if (L.description.size() > NM_FW_DESC_LEN) fail(where, "description has at most 12 characters");
    } else if (cmd == "soft-version") {
      need(w, 2, where);
      L.softVersion = unquote(w[1]);
      if (L.softVersion.size() > NM_SW_VERSION_LEN) fail(where, "software version has at most 52 characters");
    } else if (cmd == "text" || cmd == "file") {
      need(w, 3, where);
      // For text the third word is the data; for file it is a path read whole; partitions are
      // looked up only in build, so contents may name a partition declared later.
      std::string data = unquote(w[2]);
      if (cmd == "file") {
        const std::string fp = resolve(dir, data);
        if (!read(fp, data)) fail(where, "cannot read " + fp);
      }
      L.contents.push_back({"data", unquote(w[1]), data, 0, where});
    } else if (cmd == "fill") {
      need(w, 3, where);
      const uint32_t b = number(w[2], where);
      if (b > 0xFF) fail(where, "fill takes a byte value");
      L.contents.push_back({"fill", unquote(w[1]), "", b, where});
    } else if (cmd == "partition-index") {
      need(w, 2, where);
      L.contents.push_back({"index", unquote(w[1]), "", 0, where});
    } else if (cmd == "calibrate") {
      need(w, 3, where);
      // The number is how many calibration markers to write.
      L.contents.push_back({"calibrate", unquote(w[1]), "", number(w[2], where), where});
    } else if (cmd == "factory") {
      need(w, 5, where);
      const uint32_t type = number(w[2], where);
      if (type > 0xFFFF) fail(where, "record types are 16 bits");
      std::vector<unsigned char> value;
      // A quoted value is taken as its bytes, an unquoted one as hex digits.
      if (quoted(w[4])) {
        const std::string t = unquote(w[4]);
        value.assign(t.begin(), t.end());
      } else {
        value = hexBytes(w[4], where);
      }
      // "hex" stores the value as its hex text, twice as long: 3 bytes become 6 characters,
      // checked against FI_VALUE_MAX before conversion; "raw" stores the bytes.
      if (w[3] == "hex") {
        char text[2 * FI_VALUE_MAX + 1];
        if (value.size() * 2 > FI_VALUE_MAX) fail(where, "record value too long");
        dkmgt_hex_to_str(text, value.data(), static_cast<int>(value.size()));
        value.assign(text, text + value.size() * 2);
      } else if (w[3] != "raw") {
        fail(where, "factory records are stored 'hex' or 'raw'");
      }
      if (value.size() > FI_VALUE_MAX) fail(where, "record value too long");
      // Records gather per partition; every factory statement also adds a contents entry, and each
      // entry writes the partition's whole list, so repeated entries rewrite the same block.
      L.factory[unquote(w[1])].push_back({static_cast<uint16_t>(type), value});
      L.contents.push_back({"factory", unquote(w[1]), "", 0, where});
    } else {
      fail(where, "unknown statement '" + cmd + "'");
    }
  }
}

const Partition &findPtn(const Layout &L, const std::string &name, const std::string &where) {
  for (const auto &p : L.partitions)
    if (p.name == name) return p;
  fail(where, "no partition " + name);
}

// Big-endian: 0x60000 is stored as 00 06 00 00.
void put32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Raw partitions take the bytes at their base; others get a frame head of the big-endian data
// length and four zero bytes, with the data after FLASH_FRAME_HEAD_LEN.
void putData(std::vector<unsigned char> &img, const Partition &p, const std::string &data, const std::string &where) {
  if (nm_lib_isRawPtn(p.name.c_str())) {
    if (data.size() > p.size) fail(where, "data larger than partition " + p.name);
    std::memcpy(img.data() + p.base, data.data(), data.size());
    return;
  }
  // The size check comes first so the subtraction cannot wrap for a partition smaller than the
  // frame head.
  if (p.size < FLASH_FRAME_HEAD_LEN || data.size() > p.size - FLASH_FRAME_HEAD_LEN)
    fail(where, "data larger than partition " + p.name);
  put32(img.data() + p.base, static_cast<uint32_t>(data.size()));
  std::memset(img.data() + p.base + 4, 0, 4);
  std::memcpy(img.data() + p.base + FLASH_FRAME_HEAD_LEN, data.data(), data.size());
}

}  // namespace

// Reads the whole file in binary; false when it cannot be opened or the read fails before end of
// file.
bool readFromDisk(const std::string &path, std::string &out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return static_cast<bool>(f) || f.eof();
}

void readLayout(const std::string &path, Layout &L, const ReadFile &read) { readLayoutAt(path, L, read, 0); }

// Checks the flash size, partition count, bounds and overlaps, then builds an image erased to
// 0xFF, applies contents in statement order, later ones overwriting earlier ones, and writes the
// device head.
std::vector<unsigned char> build(const Layout &L) {
  if (L.flashSize < NM_DEVICE_HEAD_OFFSET + NM_DEVICE_HEAD_LEN) fail("layout", "flash too small for the device head");
  if (L.partitions.size() > NM_HEAD_PTN_MAX) fail("layout", "the device head holds at most 23 partitions");
  for (size_t i = 0; i < L.partitions.size(); ++i) {
    const auto &p = L.partitions[i];
    // Widening to 64 bits keeps base 0xFFFFF000 with size 0x2000 from wrapping to a small end.
    if (uint64_t{p.base} + p.size > L.flashSize) fail("layout", "partition " + p.name + " lies outside the flash");
    for (size_t j = 0; j < i; ++j) {
      const auto &q = L.partitions[j];
      // Half-open ranges: [0, 0x1000) and [0x1000, 0x2000) touch but do not overlap.
      if (p.base < q.base + q.size && q.base < p.base + p.size)
        fail("layout", "partitions " + q.name + " and " + p.name + " overlap");
    }
  }
  std::vector<unsigned char> img(L.flashSize, 0xFF);

  // Contents first; the device head is written last so that nothing covers it.
  for (const auto &c : L.contents) {
    const Partition &p = findPtn(L, c.ptn, c.where);
    if (c.kind == "data") {
      putData(img, p, c.text, c.where);
    } else if (c.kind == "fill") {
      // A fill covers the whole partition, frame-head area included.
      std::memset(img.data() + p.base, static_cast<int>(c.number), p.size);
    } else if (c.kind == "index") {
      // The index text is four NUL bytes, one line per partition, then a NUL, stored like text
      // data.
      std::string text(4, '\0');
      for (const auto &q : L.partitions) {
        char line[96];
        std::snprintf(line, sizeof line, "partition %s base 0x%x size 0x%x\n", q.name.c_str(), q.base, q.size);
        text += line;
      }
      text += '\0';
      putData(img, p, text, c.where);
    } else if (c.kind == "calibrate") {
      for (uint32_t r = 0; r < c.number; ++r) {
        // Markers sit at 510 + 4096 * r: r = 0 writes offsets 510 and 511, r = 1 writes 4606 and
        // 4607, each marker past the partition end fails.
        const uint32_t off = 510 + 4096 * r;
        if (off + 2 > p.size) fail(c.where, "partition " + p.name + " too small for the calibration markers");
        img[p.base + off] = 0x34;
        img[p.base + off + 1] = 0x12;
      }
    } else if (c.kind == "factory") {
      if (!nm_lib_isRawPtn(p.name.c_str()) || p.size < FI_BLOCK_LEN)
        fail(c.where, "factory records need a raw partition of 1024 bytes or more");
      FI_TABLE t{};
      // The entry exists because each factory statement stored a record before adding its contents
      // entry.
      const auto &recs = L.factory.at(p.name);
      if (recs.size() > FI_RECORD_MAX) fail(c.where, "at most 16 factory records");
      for (const auto &r : recs) {
        FI_RECORD &fr = t.records[t.count++];
        fr.type = r.type;
        fr.length = static_cast<uint16_t>(r.value.size());
        std::memcpy(fr.value, r.value.data(), r.value.size());
      }
      // fi_serialise reports a nonzero result when the table does not fit FI_BLOCK_LEN bytes.
      if (fi_serialise(&t, img.data() + p.base, FI_BLOCK_LEN) != 0) fail(c.where, "factory records exceed 1024 bytes");
    }
  }

  // The head must lie wholly inside one declared partition; one straddling two does not count.
  bool headInside = false;
  for (const auto &p : L.partitions)
    if (NM_DEVICE_HEAD_OFFSET >= p.base && NM_DEVICE_HEAD_OFFSET + NM_DEVICE_HEAD_LEN <= uint64_t{p.base} + p.size)
      headInside = true;
  if (!headInside) fail("layout", "no partition holds the device head at 0x60000");
  unsigned char *h = img.data() + NM_DEVICE_HEAD_OFFSET;
  // The head is zeroed first, so texts shorter than their fields end in zeroes and unused
  // partition records stay zero.
  std::memset(h, 0, NM_DEVICE_HEAD_LEN);
  std::memcpy(h + NM_HEAD_FWID_OFF, L.fwId.data(), NM_FWID_LEN);
  std::memcpy(h + NM_HEAD_DESC_OFF, L.description.data(), L.description.size());
  put32(h + NM_HEAD_BACKNUM_OFF, static_cast<uint32_t>(L.backIds.size()));
  for (size_t i = 0; i < L.backIds.size(); ++i)
    std::memcpy(h + NM_HEAD_BACKIDS_OFF + i * NM_FWID_LEN, L.backIds[i].data(), NM_FWID_LEN);
  std::memcpy(h + NM_HEAD_MARKER_OFF, nm_headMarker, NM_HEAD_MARKER_LEN);
  std::memcpy(h + NM_HEAD_SWVER_OFF, L.softVersion.data(), L.softVersion.size());
  put32(h + NM_HEAD_PTNNUM_OFF, static_cast<uint32_t>(L.partitions.size()));
  for (size_t i = 0; i < L.partitions.size(); ++i) {
    unsigned char *rec = h + NM_HEAD_PTN_OFF + i * NM_HEAD_PTN_LEN;
    const auto &p = L.partitions[i];
    // The head keeps 12 characters of a name.
    std::memcpy(rec + NM_HEAD_PTN_NAME_OFF, p.name.data(), std::min<size_t>(p.name.size(), NM_HEAD_PTN_NAME_LEN));
    put32(rec + NM_HEAD_PTN_BASE_OFF, p.base);
    put32(rec + NM_HEAD_PTN_SIZE_OFF, p.size);
  }
  return img;
}

}  // namespace mkflash
