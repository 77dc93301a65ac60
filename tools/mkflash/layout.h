// The flash layout language of mkflash: parsing a layout description and
// building the flash image it describes.
//
// Layout description: one statement per line, '#' starts a comment, words
// are separated by blanks, texts go in double quotes (escapes \n \t \\ \" \xHH).
// Numbers take 0x (hex), 0 (octal) or decimal.
//
//   include FILE                   read another layout (path relative to this one)
//   size BYTES                     flash size; erased flash reads 0xFF
//   partition NAME BASE SIZE       a partition of the device head
//   firmware-id HEX                16 bytes (32 hex digits)
//   backward-id HEX                a backward-compatible firmware ID (at most 8)
//   description TEXT               firmware description (12 characters at most)
//   soft-version TEXT              software version text (52 characters at most)
//   text PTN TEXT                  data of a partition: raw partitions at their
//                                  base, framed partitions as length, frame, data
//   file PTN PATH                  the same from a file
//   fill PTN BYTE                  the whole partition set to one byte value
//   partition-index PTN            the partition-index text of all partitions,
//                                  behind 4 zero bytes, as framed data
//   factory PTN TYPE hex|raw VALUE a factory information record; VALUE is hex
//                                  digits or a quoted text; "hex" stores it as
//                                  upper-case hex text of twice the length
//   calibrate PTN RADIOS           calibration marker 0x34 0x12 at 510 + 4096 * r
//                                  for every radio r < RADIOS
//
// The device head goes to flash offset 0x60000 with the head marker; the
// head's partition records list the partitions in the order given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mkflash {

// A mistake in a layout, with the place ("FILE:LINE" or "layout") it was found.
struct LayoutError : std::runtime_error {
  LayoutError(const std::string &where, const std::string &msg) : std::runtime_error(where + ": " + msg) {}
};

struct Partition {
  std::string name;
  uint32_t base = 0;
  uint32_t size = 0;
};

struct FactoryRecord {
  uint16_t type;
  std::vector<unsigned char> value;
};

struct Layout {
  uint32_t flashSize = 0;
  std::vector<Partition> partitions;
  std::vector<unsigned char> fwId;
  std::vector<std::vector<unsigned char>> backIds;
  std::string description;
  std::string softVersion;
  // contents, applied in order after the partitions are known
  struct Content {
    std::string kind, ptn, text;
    uint32_t number = 0;
    std::string where;
  };
  std::vector<Content> contents;
  std::map<std::string, std::vector<FactoryRecord>> factory;
  Layout();
};

// Reads the whole file at path into out; false when it cannot be read.
using ReadFile = std::function<bool(const std::string &path, std::string &out)>;

// The files of the file system.
bool readFromDisk(const std::string &path, std::string &out);

// Parses the layout at path (and the files it includes or names) into L.
// Throws LayoutError.
void readLayout(const std::string &path, Layout &L, const ReadFile &read = readFromDisk);

// The flash image of a parsed layout. Throws LayoutError.
std::vector<unsigned char> build(const Layout &L);

}  // namespace mkflash
