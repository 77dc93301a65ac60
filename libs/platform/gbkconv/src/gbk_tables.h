// Conversion tables, generated at build time (gen/gbk_tables_gen.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace gbkconv {

struct CodePair {
    uint16_t unit; // Unicode unit
    uint16_t gbk;  // GBK code, lead byte high
};

// Pairs used outside the dense ranges, searched in order.
inline constexpr size_t kExceptionCount = 45;
[[gnu::visibility("hidden")]] extern const CodePair kExceptions[kExceptionCount];

} // namespace gbkconv
