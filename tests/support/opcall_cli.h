// Operations of the running daemon through the board's opcall tool: the
// result code and the output record parsed from its hex dump.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "proc_util.h"

namespace opcli {

struct Call {
    int status = -1;
    int result = -100;  // the op's result code
    std::vector<unsigned char> out;
    std::string text;
};

inline std::string hex(const void *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(p)[i]);
        s += b;
    }
    return s;
}

// opcall NAME [-x HEX].
inline Call call(const std::string &op, const std::string &inHex = "") {
    std::vector<std::string> argv = {"opcall", op};
    if (!inHex.empty()) argv.insert(argv.end(), {"-x", inHex});
    const board::Result r = board::run(argv);
    Call c;
    c.status = r.status;
    c.text = r.out + r.err;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(pos, end - pos);
        pos = end + 1;
        int res;
        if (std::sscanf(line.c_str(), "result %d", &res) == 1) c.result = res;
        if (line.size() > 10 && line[8] == ' ' && line[9] == ' ') {
            const size_t bar = line.find('|');
            const std::string bytes = line.substr(10, bar == std::string::npos ? std::string::npos : bar - 10);
            unsigned v;
            int n;
            const char *s = bytes.c_str();
            while (std::sscanf(s, "%2x%n", &v, &n) == 1) {
                c.out.push_back(static_cast<unsigned char>(v));
                s += n;
            }
        }
    }
    return c;
}

template <typename T>
inline Call call(const std::string &op, const T &in) {
    return call(op, hex(&in, sizeof in));
}

// The output record as T (zero-filled when it is shorter); ok tells whether the size matched.
template <typename T>
inline T record(const Call &c, bool *ok = nullptr) {
    T v{};
    std::memcpy(&v, c.out.data(), c.out.size() < sizeof v ? c.out.size() : sizeof v);
    if (ok != nullptr) *ok = c.out.size() == sizeof v;
    return v;
}

}  // namespace opcli
