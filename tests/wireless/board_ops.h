// Board sessions of the wireless tests: operations of the running hubcfgd
// through opcall, the daemon's console, the driver's state (wifidrv show) and
// the dat files.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "opcall_cli.h"
#include "proc_util.h"
#include "test_util.h"
#include "wire_client.h"

namespace boardops {

using Bytes = std::vector<unsigned char>;

inline std::string console() { return testutil::slurp(testutil::boardStatePath("console.log")); }
inline int boots() { return testutil::countOf(testutil::boardLog(), "firmware started"); }

inline bool waitFor(const std::function<bool()> &cond, int ms) {
    return testutil::waitFor(cond, ms, std::chrono::milliseconds(50));
}

inline std::string hex(const void *p, size_t n) { return opcli::hex(p, n); }

inline bool exists(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Waits for boot n and the daemon's request port; the console from `from` on.
inline std::string awaitBoot(int n, size_t from) {
    EXPECT_TRUE(waitFor([&] { return boots() >= n; }, 60000)) << testutil::boardLog();
    EXPECT_TRUE(waitFor([] { return wire::accepting(); }, 90000)) << console().substr(from);
    return console().substr(from);
}

inline void reboot() {
    const int n = boots();
    const size_t mark = console().size();
    ASSERT_EQ(std::system("board-reboot"), 0);
    awaitBoot(n + 1, mark);
}

// The board's LAN bridge: made by the LAN start-up where it exists; else the
// test makes it and boots again, so the daemon finds it at start.
inline void ensureBridge() {
    awaitBoot(1, 0);
    if (exists("/sys/class/net/br0")) return;
    ASSERT_EQ(board::sh("ip link add br0 type bridge && ip link set br0 up").status, 0);
    reboot();
}

struct Call {
    int status;
    int result = -100;  // the op's result code
    Bytes out;
    std::string text;
};

// opcall NAME [-x HEX]: status, result code and the output record from its hex dump.
inline Call opcall(const std::string &op, const std::string &inHex = "") {
    opcli::Call c = opcli::call(op, inHex);
    return Call{c.status, c.result, std::move(c.out), std::move(c.text)};
}

template <typename T>
inline Call opcallWith(const std::string &op, const T &in) {
    return opcall(op, hex(&in, sizeof in));
}

template <typename T>
T record(const Call &c) {
    T v{};
    EXPECT_EQ(c.out.size(), sizeof v) << c.text;
    std::memcpy(&v, c.out.data(), std::min(sizeof v, c.out.size()));
    return v;
}

inline std::string datPath(int radio) { return radio == 0 ? "/tmp/wireless/mt0/mt0.dat" : "/tmp/wireless/mt1/mt1.dat"; }

// KEY=VALUE of a text, "<none>" when absent.
inline std::string valueOf(const std::string &text, const std::string &key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (text.compare(pos, key.size() + 1, key + "=") == 0)
            return text.substr(pos + key.size() + 1, end - pos - key.size() - 1);
        pos = end + 1;
    }
    return "<none>";
}
inline std::string datValue(int radio, const std::string &key) { return valueOf(testutil::slurp(datPath(radio)), key); }
inline std::string show(const std::string &ifname) { return board::run({"wifidrv", "show", ifname}).out; }
inline std::string driverValue(const std::string &ifname, const std::string &key) { return valueOf(show(ifname), key); }

// Field i of a per-VAP list value.
inline std::string field(const std::string &list, int i) {
    size_t start = 0;
    for (int k = 0; k < i; ++k) {
        start = list.find(';', start);
        if (start == std::string::npos) return "<none>";
        ++start;
    }
    return list.substr(start, list.find(';', start) - start);
}

}  // namespace boardops
