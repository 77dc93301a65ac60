// The small settings and the management account on a booted board, through
// opcall: defaults, changes and their effect (the LED's GPIO level, the
// driver's rate limit, the SSH account file), refused input changing
// nothing, everything kept over a reboot and the account back to the
// product's after a factory reset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../wireless/board_ops.h"
#include "hostile_texts.h"
#include "password.h"
#include "productinfo.h"
#include "seal.h"
#include "smallmods.h"

namespace {

using boardops::awaitBoot;
using boardops::Call;
using boardops::hex;
using boardops::opcall;
using boardops::opcallWith;
using boardops::reboot;
using boardops::record;

const char *const kCanary = hostile::kCanary;

// The account's digest text: MD5 as 32 upper-case hex digits.
std::string digest(const std::string &plain) {
    unsigned char d[SEAL_DIGEST_LEN];
    md5_make_digest(d, plain.data(), plain.size());
    std::string s;
    char b[3];
    for (unsigned char c : d) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

ACCOUNT_ENTRY entry(const std::string &user, const std::string &pwd, uint32_t level = 2) {
    ACCOUNT_ENTRY e{};
    e.key = ACCOUNT_KEY_ADMIN;
    std::memcpy(e.username, user.data(), std::min(user.size(), sizeof e.username - 1));
    std::memcpy(e.password, pwd.data(), std::min(pwd.size(), sizeof e.password - 1));
    e.level = level;
    return e;
}

uint32_t u32(const Call &c) { return record<uint32_t>(c); }
uint32_t login(const std::string &user, const std::string &plain) {
    return u32(opcallWith("ChkUserAccount", entry(user, plain)));
}
std::string accountFile() { return testutil::slurp(ACCOUNT_FILE); }
std::string accountText(const std::string &user, const std::string &plain) {
    return "username:" + user + "\npassword:" + digest(plain) + "\n";
}

std::string comment() {
    const Call c = opcall("GetApcomment");
    EXPECT_EQ(c.out.size(), static_cast<size_t>(APCOMMENT_LEN)) << c.text;
    return std::string(reinterpret_cast<const char *>(c.out.data()), strnlen(reinterpret_cast<const char *>(c.out.data()), c.out.size()));
}
std::string gpioLed() { return board::run({"boardgpio", "led"}).out; }

TEST(Settings, ChangedKeptAndReset) {
    awaitBoot(1, 0);
    ASSERT_EQ(readOxConfig(), 0);
    const std::string user = prod_getLoginUsername();  // the board's product file
    const std::string factoryPwd = prod_getLoginPwd();

    // Defaults.
    EXPECT_EQ(comment(), "");
    EXPECT_EQ(u32(opcall("GetConfigversion")), 0u);
    EXPECT_EQ(opcall("GetCfgMd5").out, boardops::Bytes(CFGMD5_LEN, 0));
    EXPECT_EQ(u32(opcall("isPasswordDefault")), 1u);
    EXPECT_EQ(login(user, factoryPwd), 0u);
    EXPECT_EQ(login(user, factoryPwd + "x"), static_cast<uint32_t>(ACCOUNT_PASSWORD_DIFFERS));
    EXPECT_EQ(login(user + "x", factoryPwd), static_cast<uint32_t>(ACCOUNT_USER_DIFFERS));
    EXPECT_EQ(accountFile(), accountText(user, factoryPwd));
    EXPECT_EQ(u32(opcall("GetLed")), 1u);

    // The comment, the version and the digest.
    std::string text = "Lobby $(touch /tmp/hostile_canary); `reboot`";
    char rec[APCOMMENT_LEN] = {};
    std::memcpy(rec, text.data(), text.size());
    EXPECT_EQ(opcall("SetApcomment", hex(rec, sizeof rec)).result, 0);
    EXPECT_EQ(comment(), text);
    std::memset(rec, 'c', sizeof rec);  // no terminator: refused
    EXPECT_NE(opcall("SetApcomment", hex(rec, sizeof rec)).status, 0);
    EXPECT_EQ(comment(), text);
    const uint32_t version = 20261217;
    EXPECT_EQ(opcallWith("SetConfigversion", version).result, 0);
    EXPECT_EQ(u32(opcall("GetConfigversion")), version);
    boardops::Bytes md5(CFGMD5_LEN);
    for (int i = 0; i < CFGMD5_LEN; ++i) md5[i] = static_cast<unsigned char>(0xF0 + i);
    EXPECT_EQ(opcall("SetCfgMd5", hex(md5.data(), md5.size())).result, 0);
    EXPECT_EQ(opcall("SetCfgMd5", hex(md5.data(), md5.size())).result, 0);
    EXPECT_EQ(opcall("GetCfgMd5").out, md5);

    // The LED follows, a value other than 0 or 1 changes nothing.
    EXPECT_EQ(opcallWith("SetLed", uint32_t{0}).result, 0);
    EXPECT_EQ(u32(opcall("GetLed")), 0u);
    EXPECT_NE(gpioLed().find("off"), std::string::npos) << gpioLed();
    EXPECT_EQ(opcallWith("SetLed", uint32_t{2}).result, 0);
    EXPECT_EQ(u32(opcall("GetLed")), 0u);
    EXPECT_EQ(opcallWith("SetLed", uint32_t{1}).result, 0);
    EXPECT_EQ(u32(opcall("GetLed")), 1u);
    EXPECT_NE(gpioLed().find("on"), std::string::npos) << gpioLed();

    // The rate limit reaches the driver; a bad type does not.
    const RATE_LIMIT_REQ rate{2, 0, 0, 3000, 1000};
    EXPECT_EQ(opcallWith("SetRateLimit", rate).result, 0);
    // The driver commands arrive one by one: wait for the last of them.
    EXPECT_TRUE(boardops::waitFor(
        [] {
            return boardops::driverValue("ra0", "RateLimitType") == "1" &&
                   boardops::driverValue("ra0", "RateLimitUp") == "1000" &&
                   boardops::driverValue("ra0", "RateLimitDown") == "3000";
        },
        10000))
        << boardops::show("ra0");
    const RATE_LIMIT_REQ badType{0, 0, 0, 1, 1};
    EXPECT_NE(opcallWith("SetRateLimit", badType).status, 0);
    const RATE_LIMIT_REQ badRadio{1, 7, 0, 1, 1};
    EXPECT_NE(opcallWith("SetRateLimit", badRadio).status, 0);
    EXPECT_EQ(boardops::driverValue("ra0", "RateLimitType"), "1");

    // The account: a line break in the name is refused, a change rewrites
    // the file (owner-only) and ends the first-login state.
    EXPECT_NE(opcallWith("SetAccountEntryByUcmkey", entry("ops\nusername:root", digest("x"))).status, 0);
    EXPECT_NE(opcallWith("SetAccountEntryByUcmkey", entry("ops", digest("x"), 4)).status, 0);
    EXPECT_EQ(accountFile(), accountText(user, factoryPwd));
    EXPECT_EQ(opcallWith("SetAccountEntryByUcmkey", entry("operator", digest("n3w-secret"))).result, 0);
    EXPECT_EQ(accountFile(), accountText("operator", "n3w-secret"));
    struct stat st{};
    ASSERT_EQ(stat(ACCOUNT_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(u32(opcall("isPasswordDefault")), 0u);
    EXPECT_EQ(u32(opcall("GetFirstLogin")), 0u);
    EXPECT_EQ(login("operator", "n3w-secret"), 0u);
    // No secret on the console.
    EXPECT_EQ(boardops::console().find("n3w-secret"), std::string::npos);
    EXPECT_EQ(boardops::console().find(digest("n3w-secret")), std::string::npos);

    // Kept over a reboot; the account file is written again at start.
    ASSERT_EQ(std::remove(ACCOUNT_FILE), 0);
    reboot();
    EXPECT_EQ(comment(), text);
    EXPECT_EQ(u32(opcall("GetConfigversion")), version);
    EXPECT_EQ(opcall("GetCfgMd5").out, md5);
    EXPECT_EQ(login("operator", "n3w-secret"), 0u);
    EXPECT_EQ(u32(opcall("isPasswordDefault")), 0u);
    EXPECT_TRUE(boardops::waitFor([] { return !testutil::slurp(ACCOUNT_FILE).empty(); }, 10000));
    EXPECT_EQ(accountFile(), accountText("operator", "n3w-secret"));
    EXPECT_NE(access(kCanary, F_OK), 0) << "a comment ran as a command";

    // A factory reset brings the product's account and clears the settings.
    const int n = boardops::boots();
    opcall("configReset");
    awaitBoot(n + 1, 0);
    EXPECT_EQ(u32(opcall("isPasswordDefault")), 1u);
    EXPECT_EQ(login(user, factoryPwd), 0u);
    EXPECT_EQ(accountFile(), accountText(user, factoryPwd));
    EXPECT_EQ(comment(), "");
    EXPECT_EQ(u32(opcall("GetConfigversion")), 0u);
}

}  // namespace
