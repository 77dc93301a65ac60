// The parts of opcall that do not talk to the daemon: finding an operation
// by ID or name, reading input, formatting the output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "optable.h"

namespace opcall {

// Largest input record: a request is at most 4,096 bytes, of which 32 are
// headers and 4 the op ID.
inline constexpr size_t kMaxInput = 4096 - 32 - 4;

struct OpChoice {
    uint32_t id = 0;
    const OpEntry* entry = nullptr;  // null for an ID that is not in the table
};

// An op ID (0x00020004, 131076 or 2:4) or a function name (ucl_opfun_getSoftVersion,
// or without its prefix: getSoftVersion).  On failure *error says why.
std::optional<OpChoice> findOp(std::string_view spec, std::string* error);

// Hex digits in pairs; blanks, ':' and '-' between bytes and a leading 0x are allowed.
std::optional<std::vector<uint8_t>> parseHex(std::string_view text, std::string* error);

// Offset, 16 bytes in hex, and the printable characters.
std::string hexDump(std::span<const uint8_t> data);

// The meaning of an exchange result (0 or a positive reply code).
std::string_view resultText(int code);

// One line of --list.
std::string listLine(const OpEntry& op);

}  // namespace opcall
