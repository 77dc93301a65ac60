// The process list of -k: which lines give a process to kill.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "killlist.h"

namespace {

std::vector<pid_t> pids(std::string text, const char* name, pid_t self = 999) {
    FILE* f = fmemopen(text.data(), text.size(), "r");
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    auto out = killListPids(f, name, self);
    fclose(f);
    return out;
}

TEST(KillList, TakesTheFirstFieldOfLinesThatNameTheProcess) {
    const std::string ps =
        "  PID USER       VSZ STAT COMMAND\n"
        "    1 root      1548 S    init\n"
        "  412 root      3204 S    /usr/sbin/hubcfgd\n"
        "  530 root      1552 S    udhcpc -i br0\n"
        "  999 root      3204 S    hubcfgd -k\n"
        "  612 root      1552 S    /usr/sbin/hostapd\n"
        "  700 root      1552 S    klogd";  // no line end at the end of the list
    EXPECT_EQ(pids(ps, "hubcfg"), std::vector<pid_t>{412});  // not itself
    EXPECT_EQ(pids(ps, "dhcpc"), std::vector<pid_t>{530});
    EXPECT_EQ(pids(ps, "klogd"), std::vector<pid_t>{700});
    EXPECT_TRUE(pids(ps, "upnp").empty());
    EXPECT_TRUE(pids(ps, "init").empty());  // never init
}

// A first field that is no process ID names nothing: above all it must not
// wrap to 0 (the own process group) or 1 (init), or be taken from its digits.
TEST(KillList, SkipsFieldsThatAreNoProcessId) {
    struct Case {
        const char* line;
        std::vector<pid_t> want;
    } cases[] = {
        {"4294967296 root dhcpc\n", {}},
        {"4294967297 root dhcpc\n", {}},
        {"2147483648 root dhcpc\n", {}},
        {"2147483647 root dhcpc\n", {2147483647}},
        {"000812 root dhcpc\n", {812}},
        {"-1 root dhcpc\n", {}},
        {"0 root dhcpc\n", {}},
        {"77x root dhcpc\n", {}},
        {"root 77 dhcpc\n", {}},
        {"\t 88\troot dhcpc\n", {88}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(pids(c.line, "dhcpc"), c.want);
    }
}

// Lines are read up to 255 characters; the rest of a longer line is not a
// line of its own, whatever it holds.
TEST(KillList, RestOfAnOverLongLineIsNoLine) {
    const std::string filler(255 - 4, 'x');
    const std::string text = "  51" + filler + "4242 root dhcpc\n" + "  52 root dhcpc\n";
    EXPECT_EQ(pids(text, "dhcpc"), std::vector<pid_t>{52});
    // The name within the first 255 characters counts.
    const std::string early = "  53 dhcpc " + std::string(300, 'y') + "\n";
    EXPECT_EQ(pids(early, "dhcpc"), std::vector<pid_t>{53});
}

}  // namespace
