// Arbitrary "ps" output for the kill list. Every process ID taken must be the
// first field of a line (within its first 255 characters) that names the
// process, fit a process ID, and be neither init nor the own process: one
// wrong ID is a SIGKILL to the wrong process.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "killlist.h"

namespace {

const char* const kNames[] = {"hubcfg", "upnp", "klogd", "syslogd", "dhcpc", "hostapd", "wpa_supplicant"};

// The IDs the list should give, worked out line by line from the whole text.
std::vector<pid_t> expected(std::string_view text, std::string_view name, pid_t self) {
    std::vector<pid_t> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        line = line.substr(0, kKillListLineMax);
        if (line.find(name) == std::string_view::npos) continue;
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string_view::npos) continue;
        size_t end = line.find_first_not_of("0123456789", i);
        if (end == i) continue;
        if (end != std::string_view::npos && line[end] != ' ' && line[end] != '\t') continue;
        std::string_view digits = line.substr(i, end == std::string_view::npos ? end : end - i);
        while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
        if (digits.size() > 10) continue;
        unsigned long long v = 0;
        for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0x7fffffffULL || v <= 1 || v == static_cast<unsigned long long>(self)) continue;
        out.push_back(static_cast<pid_t>(v));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    const pid_t self = static_cast<pid_t>(2 + (data[1] | (data[2] << 8)));
    data += 3;
    size -= 3;
    // fmemopen needs a buffer it may treat as its own.
    std::vector<char> buf(data, data + size);
    FILE* f = fmemopen(size ? buf.data() : nullptr, size ? size : 1, "r");
    if (!f) return 0;
    std::vector<pid_t> got = killListPids(f, name, self);
    fclose(f);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (pid_t p : got)
        if (p <= 1 || p == self) __builtin_trap();
    if (got != expected(text, name, self)) __builtin_trap();
    return 0;
}
