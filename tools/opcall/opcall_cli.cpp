/*
 * Resolves opcall's OP argument to an op ID plus table entry, reads hex input, and formats what
 * opcall prints: hex dumps, result texts and --list rows. findOp takes numbers (decimal, 0x hex,
 * or SLOT:INDEX) and names, whole or without one of the known prefixes; numeric IDs absent from
 * kOps still resolve, with a null entry, so unknown operations can be called. parseHex and hexDump
 * are the input and output ends of the byte exchange with the daemon, and the helpers share only
 * the kOps table.
 */
#include "opcall_cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace opcall {

namespace {

// A name matches a short spec when it is one of these prefixes followed by exactly that spec.
constexpr std::string_view kPrefixes[] = {"ucl_opfun_", "cloud_ucl_opfun_", "opDhcps_"};

const OpEntry* byId(uint32_t id) {
    for (const auto& op : kOps)
        if (op.id == id) return &op;
    return nullptr;
}

// Decimal, or hex after 0x/0X, with no sign or blanks; values above max are rejected. Leading
// zeros stay decimal ("010" is 10), and "0x" alone fails because it is read as decimal "0" with
// "x" left over.
std::optional<uint32_t> parseNumber(std::string_view s, uint32_t max) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    // Parsing into 64 bits makes too-long numbers an error rather than a wrapped value.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || p != s.data() + s.size() || v > max) return std::nullopt;
    return static_cast<uint32_t>(v);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<OpChoice> findOp(std::string_view spec, std::string* error) {
    if (spec.empty()) {
        *error = "no operation given";
        return std::nullopt;
    }
    // A spec starting with a digit is always taken as a number and never looked up by name.
    if (std::isdigit(static_cast<unsigned char>(spec[0]))) {
        std::optional<uint32_t> id;
        if (auto colon = spec.find(':'); colon != std::string_view::npos) {
            auto slot = parseNumber(spec.substr(0, colon), 0xFFFF);
            auto idx = parseNumber(spec.substr(colon + 1), 0xFFFF);
            // Each part is limited to 16 bits: "2:4" gives 0x00020004.
            if (slot && idx) id = *slot << 16 | *idx;
        } else {
            id = parseNumber(spec, 0xFFFFFFFFu);
        }
        if (!id) {
            *error = "not an op ID: " + std::string(spec);
            return std::nullopt;
        }
        // Rejected in both forms, e.g. 0x00020000 or "2:0".
        if ((*id & 0xFFFF) == 0) {
            *error = "index 0 of a module is never an operation";
            return std::nullopt;
        }
        // IDs missing from kOps succeed with a null entry.
        return OpChoice{*id, byId(*id)};
    }
    // An exact full name wins before any prefix matching.
    for (const auto& op : kOps)
        if (!op.name.empty() && op.name == spec) return OpChoice{op.id, &op};
    // Without its prefix: every name that is a known prefix followed by spec.
    std::vector<const OpEntry*> matches;
    for (const auto& op : kOps)
        for (auto prefix : kPrefixes)
            if (op.name.size() == prefix.size() + spec.size() && op.name.starts_with(prefix) && op.name.ends_with(spec))
                matches.push_back(&op);
    // One match resolves; none gives "unknown operation", several list every candidate in the
    // error.
    if (matches.size() == 1) return OpChoice{matches[0]->id, matches[0]};
    std::string candidates;
    for (const auto* m : matches) candidates += " " + std::string(m->name);
    *error = candidates.empty() ? "unknown operation: " + std::string(spec) + " (see opcall --list)"
                                : "ambiguous operation " + std::string(spec) + ":" + candidates;
    return std::nullopt;
}

// Blanks, tabs, line ends, colons and dashes between bytes are skipped, and one leading 0x is
// allowed, but each byte needs two adjacent digits: "01 0" fails at offset 3, "1 2" at offset 0.
// Empty text gives no bytes.
std::optional<std::vector<uint8_t>> parseHex(std::string_view text, std::string* error) {
    std::vector<uint8_t> out;
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-') {
            ++i;
            continue;
        }
        int hi = hexValue(c);
        int lo = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            *error = "bad hex input at offset " + std::to_string(i) + " (two hex digits per byte)";
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        i += 2;
    }
    return out;
}

// Rows of 16 bytes: an offset of at least 8 hex digits, two groups of 8 with an extra blank
// between, then printable ASCII with other bytes shown as '.'; a short last row is padded with
// blanks so its text column lines up.
std::string hexDump(std::span<const uint8_t> data) {
    std::string out;
    char buf[24]; // the widest offset: 16 hex digits, a blank and the terminator
    for (size_t off = 0; off < data.size(); off += 16) {
        const int n = snprintf(buf, sizeof buf, "%08zx ", off);
        // snprintf returns the length it wanted, so clamping to the buffer keeps append from
        // reading past it.
        out.append(buf, n > 0 ? std::min(static_cast<size_t>(n), sizeof buf - 1) : 0);
        std::string text;
        for (size_t j = 0; j < 16; ++j) {
            if (j == 8) out += ' ';
            if (off + j < data.size()) {
                uint8_t b = data[off + j];
                snprintf(buf, sizeof buf, " %02x", b);
                out += buf;
                text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
            } else {
                out += "   ";
            }
        }
        out += "  |" + text + "|\n";
    }
    return out;
}

// Daemon result codes to the texts opcall prints; codes not listed give "unknown result".
std::string_view resultText(int code) {
    switch (code) {
    case 0: return "ok";
    case 9: return "failed: the operation failed or does not exist";
    case 10: return "refused: request longer than 4096 bytes";
    case 11: return "refused: request shorter than announced";
    case 12: return "refused (code -4)";
    case 13: return "refused: no such module";
    case 14: return "refused: bad request header";
    default: return "unknown result";
    }
}

// One --list row: slot, ID, kind, name ("-" when empty) padded to 40, then the module; anything
// past 159 characters is cut by the buffer.
std::string listLine(const OpEntry& op) {
    char buf[160];
    snprintf(buf, sizeof buf, "%4u  0x%08X  %-6s  %-40.*s  %.*s", op.id >> 16, op.id,
             op.kind == OpKind::Read ? "read" : "change", static_cast<int>(op.name.empty() ? 1 : op.name.size()),
             op.name.empty() ? "-" : op.name.data(), static_cast<int>(moduleName(op.id >> 16).size()),
             moduleName(op.id >> 16).data());
    return buf;
}

}  // namespace opcall
