// Configuration store with test modules, a memory partition and stubbed
// shell, mode pin and monitor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store_testkit.h"
#include "test_util.h"

using namespace storekit;

namespace {

using testutil::captured;
// Thin wrapper so expectations read as has(output, text).
bool has(const std::string &s, const std::string &t) { return testutil::contains(s, t); }

// A fixed seed gives the same lowercase text on every run. Random letters compress far worse than
// repeated ones, which lets tests grow blobs.
std::string pseudoRandomText(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, 'a');
    for (char &c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

// A full standalone document as the test modules write it.
std::string fullDoc(int level, const char *server, const char *note, const char *site, int cfgEnable = 0) {
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "{\"ALPHA\":{\"level\":%d,\"enable\":false,\"server\":\"%s\"},"
                  "\"BETA\":{\"items\":[{\"mac\":\"0011223344AA\",\"vlan\":10},{\"mac\":\"0011223344BB\",\"vlan\":20}]},"
                  "\"GAMMA\":{\"value\":77,\"note\":\"%s\"},"
                  "\"CLOUD\":{\"cloud\":{\"account\":\"acc\"}},"
                  "\"cloudMgt\":{\"cloudMgt\":{\"cloudMngtEnable\":1,\"cloudConfigEnable\":%d,\"siteId\":\"%s\"}}}",
                  level, server, note, cfgEnable, site);
    return buf;
}

std::vector<unsigned char> blobOf(const std::string &standalone, const std::string &fit, const USRCONF_INFO &info) {
    auto img = jsonImage(standalone, fit);
    return makeBlob(img.data(), img.size(), info);
}

// The slices of the modules that keep their settings in the document.
struct Slices {
    std::vector<unsigned char> alpha, beta, gamma, cloud, cloudMgt;
    bool operator==(const Slices &) const = default;
};
// Reads through the module pointers, so it is valid only after a start has given each module its
// slice.
Slices slices() {
    Slices s;
    auto take = [](const void *p, size_t n) {
        auto *b = static_cast<const unsigned char *>(p);
        return std::vector<unsigned char>(b, b + n);
    };
    s.alpha = take(alpha(), sizeof(AlphaCfg));
    s.beta = take(beta(), sizeof(BetaCfg));
    s.gamma = take(gamma(), 4 + gammaNoteLen());
    s.cloud = take(cloud(), 32);
    s.cloudMgt = take(cloudMgt(), sizeof(CloudMgtCfg));
    return s;
}

// Checks only standalone default markers. An empty account comes from cloudDefault zeroing the
// slice.
bool isStandaloneFactory() {
    return alpha()->level == 3 && alpha()->enable == 1 && std::string(alpha()->server) == "0.0.0.0" &&
           gammaValue() == 100 && gammaNote() == "standalone" && beta()->count == 1 && cloud()[0] == 0;
}

class Store : public ::testing::Test {
protected:
    MemPartition part;

    // The gamma knobs are reset before the registry is built, so the slice sizes are the standard
    // ones.
    void SetUp() override {
        usrconf_resetForTest();
        installEnv(&part);
        events().clear();
        gammaNoteLen() = 60;
        gammaBulk().clear();
        ASSERT_EQ(buildStandardRegistry(), 0);
    }
    // Removes dispatcher hooks and registrations, so the next test, including the fixture-free
    // JsonStream test, starts clean.
    void TearDown() override {
        usrconf_resetForTest();
        usrconf_resetEnv();
        ucl_dispatcher_setHooks(nullptr);
        ucl_op_reset();
    }
    // Starts the device on the partition as it is; gives the console output.
    std::string start(int reset = 0) {
        usrconf_resetForTest();
        envState().shell.clear();
        envState().monitorStarts = 0;
        events().clear();
        int rc = -2;
        std::string out = captured([&] { rc = usrconf_init(reset); });
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
    std::string save() {
        int rc = 0;
        std::string out = captured([&] { rc = _usrconf_save(); });
        // _usrconf_save reports success as 1.
        EXPECT_EQ(rc, 1) << out;
        return out;
    }
    // A device that has saved a configuration of its own.
    void configuredDevice() {
        start();
        alpha()->level = 6;
        std::snprintf(alpha()->server, sizeof alpha()->server, "10.0.0.9");
        beta()->count = 2;
        beta()->items[1] = BetaItem{{1, 2, 3, 4, 5, 6}, 42};
        setGammaValue(4242);
        std::snprintf(reinterpret_cast<char *>(gamma()) + 4, gammaNoteLen(), "saved note");
        std::snprintf(cloudMgt()->siteId, sizeof cloudMgt()->siteId, "site-1");
        save();
    }
};

// ---------------------------------------------------------------- start-up

TEST_F(Store, FirstStartWritesFactoryDefaultsOfBothModes) {
    const std::string out = start();
    EXPECT_TRUE(has(out, "file_len too short")) << out;
    EXPECT_TRUE(has(out, "load factory setting done.")) << out;
    EXPECT_TRUE(isStandaloneFactory());
    EXPECT_EQ(nojson()[15], 0x55);
    // One first-copy write. The second copy is written too, as the next line checks.
    EXPECT_EQ(part.writes, 1);
    EXPECT_EQ(part.secondBlob(), part.blob());  // and its second copy

    const Decoded d = decodeBlob(part.blob());
    ASSERT_TRUE(d.ok);
    // The format version a first start writes.
    EXPECT_EQ(d.info.formatVersion, 0x0100);
    EXPECT_EQ(d.info.fwVersion, 0x010203u);
    EXPECT_EQ(d.info.fwRelease, 45678u);
    EXPECT_STREQ(d.info.product, "OAP320:1.0");
    EXPECT_EQ(d.info.factoryLoaded, 1);
    EXPECT_EQ(d.info.factoryState, 1);
    EXPECT_EQ(d.info.resetPending, 0);

    // Keys in slot order; a module without JSON callbacks is not in the document.
    cJSON *doc = cJSON_Parse(d.standalone.c_str());
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> keys;
    for (cJSON *c = doc->child; c; c = c->next) keys.emplace_back(c->string);
    EXPECT_EQ(keys, (std::vector<std::string>{"ALPHA", "BETA", "GAMMA", "CLOUD", "cloudMgt"}));
    cJSON_Delete(doc);
    EXPECT_TRUE(has(d.standalone, "\"note\":\"standalone\""));
    EXPECT_TRUE(has(d.fit, "\"note\":\"managed\""));
    EXPECT_TRUE(has(d.fit, "\"server\":\"fit\""));

    // The only shell command of a standalone first start.
    EXPECT_EQ(envState().shell, std::vector<std::string>{"echo 1 > /proc/net/logindns/is_factory"});
    EXPECT_EQ(envState().monitorStarts, 1);
    EXPECT_EQ(usrconf_isFactory(), 1);
    EXPECT_EQ(usrconf_isChanged(), 0);
    // Every module applied once, in slot order, after loading.
    std::vector<std::string> execs;
    for (const auto &e : events())
        if (e.rfind("exec:", 0) == 0) execs.push_back(e);
    // CLOUD and cloudMgt have no exec callback, so there are four entries.
    EXPECT_EQ(execs, (std::vector<std::string>{"exec:ALPHA", "exec:BETA", "exec:NOJSON", "exec:GAMMA"}));
    // Applying comes after every default and JSON event.
    EXPECT_EQ(events().back(), "exec:GAMMA");
}

// Slices follow each other in slot order, each starting at the next multiple
// of 8 after the previous one, so a module may hold its slice as its record.
TEST_F(Store, SlicesFollowEachOtherInSlotOrder) {
    gammaNoteLen() = 61;  // the gamma slice ends off the grid: the next one is moved up
    start();
    auto *base = usrconf_dataArea();
    // Rounds up to a multiple of 8: 45 gives 48, 48 stays 48.
    const auto up = [](size_t n) { return (n + 7) & ~size_t{7}; };
    // With a 61-byte note the GAMMA slice is 65 bytes, so CLOUD starts 72 bytes after GAMMA, not
    // 65.
    const size_t a = sizeof(AlphaCfg), b = sizeof(BetaCfg), g = 4 + gammaNoteLen();
    const size_t beta0 = up(a), nojson0 = up(beta0 + b), gamma0 = up(nojson0 + 16), cloud0 = up(gamma0 + g),
                 mgt0 = up(cloud0 + 32);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(alpha()), base);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(beta()), base + beta0);
    EXPECT_EQ(nojson(), base + nojson0);
    EXPECT_EQ(gamma(), base + gamma0);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(cloud()), base + cloud0);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(cloudMgt()), base + mgt0);
    // The data size ends with the last slice, without rounding.
    EXPECT_EQ(static_cast<size_t>(usrconf_dataSize()), mgt0 + sizeof(CloudMgtCfg));
    EXPECT_NE(cloud0, gamma0 + g);
}

TEST_F(Store, SavedSettingsComeBackAfterRestart) {
    configuredDevice();
    const Slices before = slices();
    // allWrites counts both copies, so any write by the start would show.
    const int writes = part.allWrites;
    const std::string out = start();
    EXPECT_FALSE(has(out, "load factory setting")) << out;
    EXPECT_EQ(slices(), before);
    // A module without JSON callbacks is not in the document: cleared.
    EXPECT_EQ(std::vector<unsigned char>(nojson(), nojson() + 16), std::vector<unsigned char>(16, 0));
    EXPECT_EQ(part.allWrites, writes);  // same firmware, both copies alike: nothing to write
    EXPECT_TRUE(envState().shell.empty());
    EXPECT_EQ(usrconf_isFactory(), 1);  // still the factory accounts
    EXPECT_EQ(usrconf_isChanged(), 0);
}

TEST_F(Store, StartInFitModeUsesTheFitDocumentAndKeepsTheOther) {
    // The mode pin is read at start.
    envState().fit = 1;
    start();
    EXPECT_EQ(gammaValue(), 200u);
    EXPECT_EQ(std::string(alpha()->server), "fit");
    EXPECT_TRUE(envState().shell.empty());  // the login-domain echo is for standalone mode
    setGammaValue(201);
    save();

    // The fit value saved last comes back in fit mode.
    start();
    EXPECT_EQ(gammaValue(), 201u);
    envState().fit = 0;
    start();
    // Switching to standalone loads the standalone document, untouched by the fit save.
    EXPECT_EQ(gammaValue(), 100u);
    EXPECT_EQ(gammaNote(), "standalone");
    setGammaValue(101);
    save();
    envState().fit = 1;
    start();
    EXPECT_EQ(gammaValue(), 201u);  // each mode keeps its own document
}

TEST_F(Store, ResetOptionLoadsDefaultsOverAStoredConfiguration) {
    configuredDevice();
    // Reset option set: defaults are loaded even though a valid blob is stored.
    const std::string out = start(1);
    EXPECT_TRUE(has(out, "load factory setting done.")) << out;
    EXPECT_TRUE(isStandaloneFactory());
    const Decoded d = decodeBlob(part.blob());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.factoryState, 1);
    // The fit document gets the fit defaults too.
    EXPECT_TRUE(has(d.fit, "\"note\":\"managed\""));
}

TEST_F(Store, InitFailsWithoutSystemInformation) {
    envState().sysInfoRc = -1;
    // Store state is cleared directly, because start() would expect a return code of 0.
    usrconf_resetForTest();
    int rc = 0;
    const std::string out = captured([&] { rc = usrconf_init(0); });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(has(out, "ERROR:Failed to init runtime ptnstruct!"));
    EXPECT_EQ(part.writes, 0);
}

TEST_F(Store, WithoutRegistryNothingLoadsOrSaves) {
    // With the registry emptied, loading, factory loading and JSON building all refuse.
    ucl_op_reset();
    std::string out = captured([] {
        EXPECT_EQ(usrconf_load(), -1);
        EXPECT_EQ(usrconf_load_factory_setting(), -1);
        EXPECT_EQ(_save_config_to_jsonstring_into_buff(0), -1);
    });
    EXPECT_TRUE(has(out, "module not init"));
    EXPECT_TRUE(has(out, "load factory setting failed."));
    // Without a registry, mode 2 is refused as "module not init". With the registry rebuilt it is
    // refused as an invalid mode, so the registry check comes first.
    out = captured([] { EXPECT_EQ(_save_config_to_jsonstring_into_buff(2), -1); });
    EXPECT_TRUE(has(out, "module not init"));
    ASSERT_EQ(buildStandardRegistry(), 0);
    out = captured([] { EXPECT_EQ(_save_config_to_jsonstring_into_buff(2), -1); });
    EXPECT_TRUE(has(out, "FitOrFat=2 not valid"));
    // Mode 3 is also refused by the flash loader.
    out = captured([] { EXPECT_EQ(l_load_flash_config(3, nullptr), -1); });
    EXPECT_TRUE(has(out, "param not valid"));
}

TEST_F(Store, ModuleWithABadSizeGetsNoRoom) {
    // Static, because the size lambda below must have no captures to be used as a function
    // pointer.
    static int badSize = -5;
    static const UCL_MOD_CFG kBad = {"BAD", nullptr, nullptr, [] { return badSize; }, nullptr, nullptr, nullptr, nullptr};
    static const UCL_MOD_REGISTRAR regs[] = {
        regAlpha, [] { ucl_op_registerOpApiArray(2, [](int s) { return ucl_op_addMod(s, nullptr) | ucl_op_setModCfg(s, &kBad); }); },
        regBeta};
    ASSERT_EQ(buildRegistry(regs, 3), 0);
    // A negative size and one too large for the area both give BAD no room. ALPHA's 40 bytes are a
    // multiple of 8, so BETA follows directly.
    for (int size : {-5, 0x7FFFFFFF}) {
        badSize = size;
        const std::string out = start();
        EXPECT_TRUE(has(out, "module BAD size")) << out;
        EXPECT_EQ(reinterpret_cast<unsigned char *>(beta()), reinterpret_cast<unsigned char *>(alpha()) + sizeof(AlphaCfg));
        EXPECT_EQ(static_cast<size_t>(usrconf_dataSize()), sizeof(AlphaCfg) + sizeof(BetaCfg));
    }
}

// ---------------------------------------------------------------- faulty blobs

TEST_F(Store, FaultyBlobsLeadToTheFactoryLoad) {
    configuredDevice();
    const std::vector<unsigned char> good = part.blob();
    const USRCONF_INFO info = currentInfo();
    const std::string doc = fullDoc(6, "x", "n", "s");
    // cut keeps the first n bytes, and flipped changes the lowest bit of one byte.
    auto cut = [&](size_t n) { return std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(n)); };
    auto flipped = [&](size_t at) {
        auto b = good;
        b[at] ^= 0x01;
        return b;
    };
    // Re-signing after the change lets the digest hold, so the check that fails is a later one.
    auto resealed = [&](std::vector<unsigned char> b) {
        seal_signArea(b.data(), b.size(), md5_getConfigKey());
        return b;
    };
    // One byte more than the JSON buffer, so it inflates beyond 1 MiB.
    std::vector<unsigned char> zeros(USRCONF_JSON_BUF_LEN + 1, 0);
    // No NUL in either half, so neither document is terminated.
    std::vector<unsigned char> noNul(USRCONF_JSON_BUF_LEN, 'x');
    std::string noise = pseudoRandomText(4000, 7);
    auto img = jsonImage(doc, "");
    uLongf zlen = compressBound(img.size());
    std::vector<unsigned char> z(zlen);
    // The default level. Half of this stream is sealed as a stream that ends early.
    compress(z.data(), &zlen, img.data(), img.size());
    z.resize(zlen);
    USRCONF_INFO legacy = info;
    // Changes the format generation, which the table expects to end in a factory load with no
    // other message.
    legacy.formatVersion = 0x0200;

    struct Case {
        const char *what;
        std::vector<unsigned char> blob;
        const char *message;
        bool verifies;  // its digest holds: it is taken as the newest copy
    };
    const std::vector<Case> cases = {
        {"empty partition", {}, "file_len too short", false},
        {"head only", cut(USRCONF_HEAD_LEN), "file_len too short", false},
        {"first byte changed", flipped(0), "md5 verify error", false},
        {"information area changed", flipped(USRCONF_INFO_OFF + 3), "md5 verify error", false},
        {"last byte cut", cut(good.size() - 1), "md5 verify error", false},
        {"cut in half", cut(good.size() / 2), "md5 verify error", false},
        {"data not whole blocks", resealed(cut(good.size() - 3)), "config decrypt error", true},
        {"not a zlib stream", makeBlob(noise.data(), noise.size(), info, false), "config uncompress error", true},
        {"zlib stream cut short", makeBlob(z.data(), z.size() / 2, info, false), "config uncompress error", true},
        {"more than 1 MiB", makeBlob(zeros.data(), zeros.size(), info), "config uncompress error", true},
        {"not JSON", blobOf("{\"ALPHA\":", "", info), "str to json failed", true},
        {"JSON but not an object", blobOf("[1,2,3]", "", info), "str to json failed", true},
        {"no terminator in the half", makeBlob(noNul.data(), noNul.size(), info), "str to json failed", true},
        {"other format generation", blobOf(doc, "", legacy), "load factory setting done.", true},
    };
    // Each case runs twice, on flash without a second copy and on flash whose second copy holds
    // the good blob.
    for (const auto &c : cases) {
        // Flash of older firmware (no second copy), and flash whose second
        // copy holds the configuration saved last.
        for (const bool withSecond : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (withSecond ? ", second copy present" : ", first copy only"));
            part.erase();
            part.setBlob(good);
            if (withSecond) {
                ASSERT_EQ(usrconf_setFlagBit(32, 0), 0);  // stores the same blob as both copies
            }
            // setBlob rewrote only the first frame. It must still be the good blob.
            ASSERT_EQ(part.blob(), good);
            // Only the first copy is replaced. The second stays good when it is present.
            part.setBlob(c.blob);
            const std::string out = start();
            // A first copy whose digest fails falls back to the second copy. One whose digest
            // holds is taken as the newest, so its later failure ends in the factory load even
            // with a good second copy.
            if (withSecond && !c.verifies) {
                EXPECT_TRUE(has(out, "loading the second copy")) << out;
                EXPECT_FALSE(has(out, "load factory setting")) << out;
                EXPECT_EQ(alpha()->level, 6u);
                EXPECT_EQ(gammaValue(), 4242u);
                EXPECT_EQ(part.blob(), good);  // the first copy is written again
                const std::string again = start();
                // The first copy was rewritten, so the next start needs no fallback.
                EXPECT_FALSE(has(again, "copy")) << again;
                EXPECT_EQ(gammaValue(), 4242u);
                continue;
            }
            EXPECT_TRUE(has(out, c.message)) << out;
            EXPECT_TRUE(has(out, "load factory setting done.")) << out;
            EXPECT_TRUE(isStandaloneFactory());
            const Decoded d = decodeBlob(part.blob());
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.info.factoryLoaded, 1);
            // The factory load writes both copies alike.
            EXPECT_EQ(part.secondBlob(), part.blob());
            // The fresh blob loads without another factory load.
            const std::string again = start();
            // The blob written by the factory load loads as it is.
            EXPECT_FALSE(has(again, "load factory setting")) << again;
            EXPECT_TRUE(isStandaloneFactory());
        }
    }
}

// ---------------------------------------------------------------- versions and products

TEST_F(Store, AnotherFirmwareLoadsDefaultsFirstAndSavesAtOnce) {
    // Only ALPHA level and GAMMA value are given. Every other setting shows whether defaults were
    // loaded first.
    const std::string partial = "{\"ALPHA\":{\"level\":6},\"GAMMA\":{\"value\":7}}";
    struct Case {
        const char *what;
        std::function<void(USRCONF_INFO &)> change;
    };
    const std::vector<Case> cases = {
        {"version number", [](USRCONF_INFO &i) { i.fwVersion = 0x010200; }},
        {"release number", [](USRCONF_INFO &i) { i.fwRelease = 1; }},
        {"format minor version", [](USRCONF_INFO &i) { i.formatVersion = 0x0101; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        USRCONF_INFO info = currentInfo();
        c.change(info);
        part.setBlob(blobOf(partial, "", info));
        // The counter is reset so that 1 means exactly one first-copy write by the start.
        part.writes = 0;
        const std::string out = start();
        EXPECT_FALSE(has(out, "load factory setting")) << out;
        EXPECT_EQ(alpha()->level, 6u);
        EXPECT_EQ(alpha()->enable, 1);  // missing key: the default stays
        EXPECT_EQ(std::string(alpha()->server), "0.0.0.0");
        EXPECT_EQ(beta()->count, 1u);  // missing module: defaults
        EXPECT_EQ(gammaValue(), 7u);
        EXPECT_EQ(gammaNote(), "standalone");
        // A blob from other firmware is saved at once, with the running firmware's identity.
        EXPECT_EQ(part.writes, 1);
        const Decoded d = decodeBlob(part.blob());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.info.fwVersion, 0x010203u);
        EXPECT_EQ(d.info.fwRelease, 45678u);
        EXPECT_EQ(d.info.formatVersion, 0x0100);
    }
}

// Same firmware: no defaults are loaded first, so modules missing from the document stay zero and
// nothing is written.
TEST_F(Store, SameFirmwareLeavesAMissingModuleCleared) {
    part.setBlob(blobOf("{\"ALPHA\":{\"level\":6,\"enable\":true,\"server\":\"s\"}}", "", currentInfo()));
    start();
    EXPECT_EQ(alpha()->level, 6u);
    const Slices s = slices();
    EXPECT_EQ(s.beta, std::vector<unsigned char>(sizeof(BetaCfg), 0));
    EXPECT_EQ(s.gamma, std::vector<unsigned char>(4 + gammaNoteLen(), 0));
    EXPECT_EQ(part.writes, 0);
}

TEST_F(Store, ForeignProductOrPendingResetKeepsOnlyCloudManagement) {
    const std::string doc = fullDoc(6, "10.1.1.1", "kept?", "site-7", 1);
    struct Case {
        const char *what;
        std::function<void(USRCONF_INFO &)> change;
        bool keepsCloudMgt;
    };
    // A foreign product or a pending reset loads defaults but keeps cloudMgt. Another format
    // generation keeps nothing.
    const std::vector<Case> cases = {
        {"another product", [](USRCONF_INFO &i) { std::snprintf(i.product, sizeof i.product, "OAP330:1.0"); }, true},
        {"reset pending", [](USRCONF_INFO &i) { i.resetPending = 1; }, true},
        {"other format generation", [](USRCONF_INFO &i) { i.formatVersion = 0x0200; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        USRCONF_INFO info = currentInfo();
        c.change(info);
        part.setBlob(blobOf(doc, "", info));
        const std::string out = start();
        EXPECT_TRUE(has(out, "load factory setting done.")) << out;
        EXPECT_TRUE(isStandaloneFactory());
        if (c.keepsCloudMgt) {
            EXPECT_EQ(cloudMgt()->cloudMngtEnable, 1u);
            EXPECT_EQ(cloudMgt()->cloudConfigEnable, 1u);
            EXPECT_STREQ(cloudMgt()->siteId, "site-7");
        } else {
            EXPECT_EQ(slices().cloudMgt, std::vector<unsigned char>(sizeof(CloudMgtCfg), 0));
        }
        const Decoded d = decodeBlob(part.blob());
        ASSERT_TRUE(d.ok);
        EXPECT_STREQ(d.info.product, "OAP320:1.0");
        // The rewritten blob carries the running product and no pending reset.
        EXPECT_EQ(d.info.resetPending, 0);
        EXPECT_EQ(has(d.standalone, "\"siteId\":\"site-7\""), c.keepsCloudMgt);
        EXPECT_EQ(has(d.fit, "\"siteId\":\"site-7\""), c.keepsCloudMgt);
        start();  // and it stays so
        EXPECT_EQ(std::string(cloudMgt()->siteId) == "site-7", c.keepsCloudMgt);
    }
}

TEST_F(Store, UpgradeWithoutKeepingSettingsResetsAtNextStart) {
    configuredDevice();
    EXPECT_EQ(usrconf_getUpgradeTimes(), 0u);
    // Both calls act on the stored blob. The running copy of the upgrade counter stays as loaded
    // until the next start.
    usrconf_setResetPending(1);
    EXPECT_EQ(usrconf_addUpgradeTimes(), 0);
    Decoded d = decodeBlob(part.blob());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.info.upgradeTimes, 1u);
    EXPECT_EQ(d.info.resetPending, 1);
    EXPECT_EQ(usrconf_getUpgradeTimes(), 0u);  // as loaded at start-up

    const std::string out = start();
    EXPECT_TRUE(has(out, "load factory setting done.")) << out;
    EXPECT_TRUE(isStandaloneFactory());
    // The pending reset loads defaults but keeps cloudMgt, as with a foreign product.
    EXPECT_STREQ(cloudMgt()->siteId, "site-1");
    EXPECT_EQ(usrconf_getUpgradeTimes(), 1u);
    d = decodeBlob(part.blob());
    EXPECT_EQ(d.info.resetPending, 0);
    EXPECT_EQ(d.info.upgradeTimes, 1u);
}

TEST_F(Store, UpgradeCounterSurvivesALaterSave) {
    configuredDevice();
    // Each call rewrites the information area, so the counter in flash reaches 2.
    ASSERT_EQ(usrconf_addUpgradeTimes(), 0);
    ASSERT_EQ(usrconf_addUpgradeTimes(), 0);
    setGammaValue(1);
    save();
    // A normal save keeps the stored counter.
    EXPECT_EQ(decodeBlob(part.blob()).info.upgradeTimes, 2u);
    start();
    EXPECT_EQ(usrconf_getUpgradeTimes(), 2u);
    EXPECT_EQ(gammaValue(), 1u);
}

// ---------------------------------------------------------------- module isolation

TEST_F(Store, BadModuleJsonStaysInItsOwnSlice) {
    // Each module's body is replaced in turn by bad JSON. Every other module must keep the bytes
    // it had from the good document.
    const std::string goodDoc = fullDoc(6, "10.0.0.1", "note", "site");
    part.setBlob(blobOf(goodDoc, "", currentInfo()));
    start();
    const Slices good = slices();

    // Twenty thousand characters, far more than any text field holds.
    const std::string huge = pseudoRandomText(20000, 3);
    const std::vector<std::pair<const char *, std::string>> bodies = {
        {"wrong types", "{\"level\":\"high\",\"enable\":1,\"server\":42,\"items\":{\"mac\":7},\"value\":\"x\",\"note\":[1],"
                        "\"cloud\":\"x\",\"cloudMgt\":[1,2]}"},
        {"missing keys", "{}"},
        {"a text", "\"ALPHA\""},
        {"a number", "12"},
        {"null", "null"},
        {"an array", "[{\"level\":1}]"},
        {"nested garbage", "{\"items\":[1,\"a\",{\"mac\":\"zz\",\"vlan\":-1},{\"mac\":\"001122334455\",\"vlan\":1e300}],"
                           "\"cloud\":{\"account\":{}},\"cloudMgt\":{\"siteId\":5,\"cloudMngtEnable\":99}}"},
        {"huge texts", "{\"server\":\"" + huge + "\",\"note\":\"" + huge + "\",\"cloud\":{\"account\":\"" + huge +
                           "\"},\"cloudMgt\":{\"siteId\":\"" + huge + "\"}}"},
    };
    const char *modules[] = {"ALPHA", "BETA", "GAMMA", "CLOUD", "cloudMgt"};
    for (const char *victim : modules) {
        for (const auto &[what, body] : bodies) {
            SCOPED_TRACE(std::string(victim) + ": " + what);
            cJSON *doc = cJSON_Parse(goodDoc.c_str());
            cJSON *bad = cJSON_Parse(body.c_str());
            ASSERT_NE(bad, nullptr);
            // The replaced item is freed and bad becomes part of doc, so deleting doc frees it
            // too.
            cJSON_ReplaceItemInObjectCaseSensitive(doc, victim, bad);
            char *text = cJSON_PrintUnformatted(doc);
            part.setBlob(blobOf(text, "", currentInfo()));
            std::free(text);
            cJSON_Delete(doc);
            start();
            const Slices now = slices();
            const std::string v = victim;
            if (v != "ALPHA") {
                EXPECT_EQ(now.alpha, good.alpha);
            }
            if (v != "BETA") {
                EXPECT_EQ(now.beta, good.beta);
            }
            if (v != "GAMMA") {
                EXPECT_EQ(now.gamma, good.gamma);
            }
            if (v != "CLOUD") {
                EXPECT_EQ(now.cloud, good.cloud);
            }
            if (v != "cloudMgt") {
                EXPECT_EQ(now.cloudMgt, good.cloudMgt);
            }
            // Texts are cut to their fields.
            EXPECT_LT(strnlen(alpha()->server, sizeof alpha()->server), sizeof alpha()->server);
            // A note cut to gammaNoteLen - 1 characters leaves room for its NUL.
            EXPECT_LT(gammaNote().size(), gammaNoteLen());
        }
    }
}

TEST_F(Store, WritesOutsideTheSliceAreUndone) {
    // ALPHA takes bytes 0 to 39 and ROGUE 40 to 47, so ROGUE's 16-byte fill reaches the first 8
    // bytes of CLOUD at 48.
    static const UCL_MOD_REGISTRAR regs[] = {regAlpha, regRogue, regCloud};
    ASSERT_EQ(buildRegistry(regs, 3), 0);
    part.setBlob(blobOf("{\"ALPHA\":{\"level\":2},\"ROGUE\":{},\"CLOUD\":{\"cloud\":{\"account\":\"acc\"}}}", "",
                        currentInfo()));
    const std::string out = start();
    EXPECT_TRUE(has(out, "module ROGUE wrote outside its data, undone")) << out;
    EXPECT_STREQ(cloud(), "acc");
    EXPECT_EQ(alpha()->level, 2u);
    // Only the bytes beyond its slice are undone. Its own 8 bytes keep what it wrote.
    EXPECT_EQ(std::vector<unsigned char>(rogue(), rogue() + 8), std::vector<unsigned char>(8, 0x22));
}

// ---------------------------------------------------------------- saving

TEST_F(Store, ChangesAreStickyUntilTheNextSave) {
    start();
    const int writes = part.writes;
    EXPECT_EQ(usrconf_isChanged(), 0);
    EXPECT_EQ(usrconf_saveIfChanged(), 0);
    EXPECT_EQ(part.writes, writes);
    setGammaValue(5);
    EXPECT_EQ(usrconf_isChanged(), 1);
    // The changed flag stays set after a value returns to its saved state.
    setGammaValue(100);  // back to the saved value: still changed
    EXPECT_EQ(usrconf_isChanged(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(usrconf_saveIfChanged(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // saveIfChanged prints the compressed size when it saves.
    EXPECT_TRUE(has(out, "after compress, config size is=")) << out;
    EXPECT_EQ(part.writes, writes + 1);
    EXPECT_EQ(usrconf_isChanged(), 0);
}

TEST_F(Store, AFailedSaveIsNotRetried) {
    configuredDevice();
    const auto before = part.blob();
    setGammaValue(9);
    // The first write of the save fails.
    part.failWrites = 1;
    int rc = 0;
    const std::string out = captured([&] { rc = usrconf_saveIfChanged(); });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(has(out, "write flash failed")) << out;
    // The flag is cleared anyway, so a second call would not save again.
    EXPECT_EQ(usrconf_isChanged(), 0);
    EXPECT_EQ(part.blob(), before);
    start();
    // Flash still holds the configuration of configuredDevice.
    EXPECT_EQ(gammaValue(), 4242u);
}

// The copy written first already holds the new configuration: a failure of
// the second write loses nothing.
TEST_F(Store, ASaveWhoseSecondWriteFailsIsKept) {
    configuredDevice();
    setGammaValue(9);
    // The first write passes and the next one fails.
    part.passWrites = 1;
    part.failWrites = 1;
    int rc = 0;
    const std::string out = captured([&] { rc = usrconf_saveIfChanged(); });
    EXPECT_EQ(rc, 0) << out;
    // The failed write is the first copy, so the save writes the second copy first.
    EXPECT_TRUE(has(out, "write flash failed (first copy)")) << out;
    const std::string boot = start();
    EXPECT_TRUE(has(boot, "loading the second copy")) << boot;
    EXPECT_EQ(gammaValue(), 9u);
    // The start rewrote the first copy from the second.
    EXPECT_EQ(part.blob(), part.secondBlob());
}

TEST_F(Store, OversizedConfigurationsAreNotWritten) {
    configuredDevice();
    const auto before = part.blob();
    struct Case {
        const char *what;
        std::string bulk;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"document beyond its half", std::string(600000, 'a'), "current config convert to json string fail"},
        {"blob beyond 64 KiB", pseudoRandomText(120000, 11), "config too big, not saved"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gammaBulk() = c.bulk;
        int rc = 0;
        const std::string out = captured([&] { rc = _usrconf_save(); });
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(has(out, c.message)) << out;
        // Neither case touches flash, and both clear the changed flag.
        EXPECT_EQ(part.blob(), before);
        EXPECT_EQ(usrconf_isChanged(), 0);
    }
    gammaBulk().clear();
    start();
    EXPECT_EQ(gammaValue(), 4242u);  // the last good configuration
}

TEST_F(Store, DispatcherSavesUnlessTheCloudOwnsTheConfiguration) {
    start();
    // Packs the 4-byte op word in native order followed by the argument. The 16-byte buffer holds
    // arguments of up to 12 bytes.
    auto dispatch = [](uint32_t op, const void *arg, int len) {
        unsigned char buf[16] = {};
        std::memcpy(buf, &op, 4);
        std::memcpy(buf + 4, arg, static_cast<size_t>(len));
        UCM_MSG_INFO m{};
        m.pInData = buf;
        m.inSize = 4 + len;
        int rc = 0;
        captured([&] { rc = ucl_op_dispatch(&m, 0); });
        return rc;
    };
    int writes = part.writes;
    const uint32_t v1 = 11;
    EXPECT_EQ(dispatch(0x00080002, &v1, 4), 0);
    EXPECT_EQ(part.writes, ++writes);  // cloud configuration off by default

    // Once the reader is installed and cloudConfigEnable is 1, the GAMMA op is no longer saved.
    usrconf_setCloudConfigReader(cloudConfigSwitch);
    cloudMgt()->cloudConfigEnable = 1;
    EXPECT_EQ(usrconf_cloudConfigEnabled(), 1);
    const uint32_t v2 = 12;
    EXPECT_EQ(dispatch(0x00080002, &v2, 4), 0);
    EXPECT_EQ(part.writes, writes);  // left to the cloud
    EXPECT_EQ(usrconf_isChanged(), 1);
    const uint16_t vlan = 99;
    EXPECT_EQ(dispatch(0x00030002, &vlan, 2), 0);  // set LAN is always saved
    EXPECT_EQ(part.writes, ++writes);
    EXPECT_EQ(usrconf_isChanged(), 0);

    start();
    // The BETA save also wrote the GAMMA value 12 that was still in memory.
    EXPECT_EQ(gammaValue(), 12u);
    EXPECT_EQ(beta()->items[0].vlan, 99);
    usrconf_setCloudConfigReader(nullptr);
    EXPECT_EQ(usrconf_cloudConfigEnabled(), 0);
}

TEST_F(Store, FactoryStateIsKeptAndAnnounced) {
    start();
    EXPECT_EQ(usrconf_getFactoryState(), 1);
    envState().shell.clear();
    // Standalone mode announces the state change through the shell.
    usrconf_setFactoryState(0);
    EXPECT_EQ(envState().shell, std::vector<std::string>{"echo 0 > /proc/net/logindns/is_factory"});
    save();
    EXPECT_EQ(decodeBlob(part.blob()).info.factoryState, 0);
    start();
    EXPECT_EQ(usrconf_isFactory(), 0);
    envState().fit = 1;
    envState().shell.clear();
    // In fit mode the state is set without a shell command.
    usrconf_setFactoryState(1);
    EXPECT_TRUE(envState().shell.empty());
    EXPECT_EQ(usrconf_getFactoryState(), 1);
}

// ---------------------------------------------------------------- the stored blob

TEST_F(Store, FlagBitsChangeOnlyTheFlagWord) {
    configuredDevice();
    const Decoded before = decodeBlob(part.blob());
    struct Case {
        int bit, value, rc;
        uint32_t flags;
    };
    // The cases run in order on the same blob. Bits count from 1, so bit n is 1 << (n - 1): bit 32
    // gives 0x80000000. Bits 0 and 33 are refused and leave the word as it was. A value of 7 sets
    // bit 16 (0x8000).
    const Case cases[] = {{1, 1, 0, 0x1}, {32, 1, 0, 0x80000001}, {1, 0, 0, 0x80000000}, {0, 1, -1, 0x80000000},
                          {33, 1, -1, 0x80000000}, {16, 7, 0, 0x80008000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bit);
        EXPECT_EQ(usrconf_setFlagBit(c.bit, c.value), c.rc);
        const Decoded d = decodeBlob(part.blob());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.info.flags, c.flags);
        EXPECT_EQ(d.standalone, before.standalone);
        EXPECT_EQ(d.info.upgradeTimes, before.info.upgradeTimes);
    }
    // usrconf_getFlags keeps the loaded value until the next start.
    EXPECT_EQ(usrconf_getFlags(), 0u);  // as loaded at start-up
    start();
    EXPECT_EQ(usrconf_getFlags(), 0x80008000u);
    EXPECT_EQ(gammaValue(), 4242u);
}

TEST_F(Store, InformationRewritesNeedAValidBlob) {
    // An empty first frame fails the read. Four hundred bytes of 0xAB fail the digest. Neither
    // rewrite may write.
    const std::vector<std::pair<const char *, std::vector<unsigned char>>> cases = {
        {"read from flash failed", {}},
        {"md5 verify error", std::vector<unsigned char>(400, 0xAB)},
    };
    for (const auto &[message, blob] : cases) {
        SCOPED_TRACE(message);
        part.setBlob(blob);
        const int writes = part.writes;
        std::string out = captured([] {
            EXPECT_EQ(usrconf_setFlagBit(1, 1), -1);
            EXPECT_EQ(usrconf_addUpgradeTimes(), -1);
        });
        EXPECT_TRUE(has(out, message)) << out;
        EXPECT_EQ(part.writes, writes);
    }
}

TEST_F(Store, BackupGivesTheStoredBlob) {
    configuredDevice();
    const auto stored = part.blob();
    std::vector<unsigned char> buf(0x20000);
    ASSERT_EQ(usrconf_getConfigBlob(buf.data(), static_cast<int>(buf.size())), static_cast<int>(stored.size()));
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + static_cast<long>(stored.size())), stored);
    // A smaller buffer gets only as many bytes as it holds.
    EXPECT_EQ(usrconf_getConfigBlob(buf.data(), 200), 200);
    // A first copy torn by a power cut: the backup is the second copy's blob.
    auto torn = stored;
    // The flipped byte fails the first copy's digest, while the second copy stays good.
    torn[600] ^= 0xFF;
    part.setBlob(torn);
    ASSERT_EQ(usrconf_getConfigBlob(buf.data(), static_cast<int>(buf.size())), static_cast<int>(stored.size()));
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + static_cast<long>(stored.size())), stored);
    // No copy verifies: the first copy as it is.
    part.dropSecond();
    ASSERT_EQ(usrconf_getConfigBlob(buf.data(), static_cast<int>(buf.size())), static_cast<int>(torn.size()));
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + static_cast<long>(torn.size())), torn);
    part.erase();
    captured([&] { EXPECT_EQ(usrconf_getConfigBlob(buf.data(), 200), -1); });
    // A null buffer is refused as well.
    EXPECT_EQ(usrconf_getConfigBlob(nullptr, 200), -1);
}

TEST_F(Store, RestoreKeepsTheRunningCloudSettings) {
    // The uploaded configuration comes from another device of the same product.
    configuredDevice();
    std::snprintf(cloud(), 32, "acc-A");
    std::snprintf(cloudMgt()->siteId, sizeof cloudMgt()->siteId, "A-site");
    save();
    // The blob of device A, with its own cloud settings.
    const auto uploaded = part.blob();

    part.erase();
    start();
    std::snprintf(cloud(), 32, "acc-B");
    std::snprintf(cloudMgt()->siteId, sizeof cloudMgt()->siteId, "B-site");
    alpha()->level = 2;
    save();
    // Device B now runs with account "acc-B" and site "B-site".
    const int writes = part.writes;

    int rc = 0;
    std::string out = captured([&] {
        // The third argument is the information area that is stored with the restored
        // configuration.
        rc = usrconf_reload_without_cloudinfo(uploaded.data(), static_cast<int>(uploaded.size()),
                                              uploaded.data() + USRCONF_INFO_OFF);
    });
    EXPECT_EQ(rc, 1) << out;
    // One first-copy write for the restore.
    EXPECT_EQ(part.writes, writes + 1);
    EXPECT_EQ(alpha()->level, 6u);
    EXPECT_EQ(gammaValue(), 4242u);
    EXPECT_STREQ(cloud(), "acc-B");
    EXPECT_STREQ(cloudMgt()->siteId, "B-site");
    const Decoded d = decodeBlob(part.blob());
    ASSERT_TRUE(d.ok);
    // The stored information area is the uploaded one, byte for byte.
    EXPECT_EQ(std::memcmp(part.blob().data() + USRCONF_INFO_OFF, uploaded.data() + USRCONF_INFO_OFF, USRCONF_INFO_LEN), 0);
    EXPECT_TRUE(has(d.standalone, "\"siteId\":\"B-site\""));

    start();
    EXPECT_EQ(alpha()->level, 6u);
    EXPECT_STREQ(cloudMgt()->siteId, "B-site");
    EXPECT_STREQ(cloud(), "acc-B");
}

TEST_F(Store, RestoreRefusesBrokenUploads) {
    configuredDevice();
    const Slices before = slices();
    const auto stored = part.blob();
    const USRCONF_INFO info = currentInfo();
    std::string noise = pseudoRandomText(1000, 5);
    // Each upload must be refused with 0, with no write and no change to the running slices.
    const std::vector<std::pair<const char *, std::vector<unsigned char>>> cases = {
        {"head only", std::vector<unsigned char>(stored.begin(), stored.begin() + USRCONF_HEAD_LEN)},
        {"ragged data", std::vector<unsigned char>(stored.begin(), stored.end() - 3)},
        {"not a zlib stream", makeBlob(noise.data(), noise.size(), info, false)},
        {"not JSON", makeBlob("{{", 3, info)},
        {"longer than the loader reads", std::vector<unsigned char>(USRCONF_HEAD_LEN + 65544, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        const auto &blob = c.second;
        const int writes = part.writes;
        captured([&] {
            EXPECT_EQ(usrconf_reload_without_cloudinfo(blob.data(), static_cast<int>(blob.size()), stored.data() + 16), 0);
        });
        EXPECT_EQ(part.writes, writes);
        EXPECT_EQ(slices(), before);
    }
}

// ---------------------------------------------------------------- the compressed documents

// The stream a save writes inflates to a cleared JSON buffer holding the two
// documents: documents that leave no gap between them, gaps shorter than one
// copy and around multiples of 258 bytes, an empty half, full halves.
TEST(JsonStream, InflatesToTheTwoDocumentsInPlace) {
    constexpr size_t H = USRCONF_JSON_HALF_LEN;
    struct Case {
        size_t a, b;  // text lengths without the NUL
    };
    // Expected stream length: with a fit text it ends after the fit NUL at H + b + 1, otherwise
    // after the standalone NUL at a + 1. {300, 200} gives H + 201, {9, 0} gives 10, {0, 0} gives
    // 1.
    const Case cases[] = {{0, 0},         {0, 7},         {9, 0},         {300, 200},     {H - 2, 10},
                          {H - 3, 10},    {H - 4, 10},    {H - 5, 10},    {H - 1 - 258, 1}, {H - 1 - 259, 1},
                          {H - 1 - 257, 1}, {H - 1 - 516, 1}, {H - 1 - 517, 1}, {20000, 30000}, {H - 1, H - 1}};
    // The output room exceeds the JSON buffer, so only the stream's own length can limit it.
    std::vector<unsigned char> out(USRCONF_JSON_BUF_LEN + 4096);
    std::vector<unsigned char> back(USRCONF_JSON_BUF_LEN);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
        const auto img = jsonImage(pseudoRandomText(c.a, 1), pseudoRandomText(c.b, 2));
        const int n = usrconf_compressJson(reinterpret_cast<const char *>(img.data()), out.data(),
                                           static_cast<int>(out.size()));
        ASSERT_GT(n, 0);
        // Filling with 0xAA makes sure only the inflated bytes are compared.
        std::fill(back.begin(), back.end(), 0xAA);
        uLongf len = back.size();
        ASSERT_EQ(uncompress(back.data(), &len, out.data(), static_cast<uLong>(n)), Z_OK);
        EXPECT_EQ(len, c.b ? H + c.b + 1 : c.a + 1);  // nothing behind the last NUL
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + static_cast<long>(len), img.begin()));
    }
    // A stream longer than its room is refused, whatever the room.
    const auto big = jsonImage(pseudoRandomText(150000, 3), pseudoRandomText(150000, 4));
    // For each of these rooms, -2 means the stream did not fit.
    for (int room : {6, 100, 65392}) {
        EXPECT_EQ(usrconf_compressJson(reinterpret_cast<const char *>(big.data()), out.data(), room), -2) << room;
    }
}

// A save writes both documents as they are at that moment, also when only
// the other mode's document changed, keeping its length.
TEST_F(Store, ASaveWritesBothDocumentsAsTheyAreNow) {
    start();
    save();
    // Points straight into the fit half of the store's JSON buffer, which a save writes as it
    // stands.
    char *fit = usrconf_jsonBuffer() + USRCONF_JSON_HALF_LEN;
    const std::string before(fit);
    const size_t at = before.find("\"value\":200");
    ASSERT_NE(at, std::string::npos) << before;
    // "\"value\":" is 8 characters, so index at + 9 is the first 0 of 200. Writing '7' gives 270
    // at the same length.
    fit[at + 9] = '7';  // 270: same length
    save();
    Decoded d = decodeBlob(part.blob());
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(has(d.fit, "\"value\":270")) << d.fit;
    fit[at + 9] = '0';
    setGammaValue(55);
    save();
    d = decodeBlob(part.blob());
    // With the digit put back, the fit half is again the text read before.
    EXPECT_EQ(d.fit, before);
    EXPECT_TRUE(has(d.standalone, "\"value\":55")) << d.standalone;
}

// A stored stream may end anywhere: the buffer reads as if it had been
// cleared before, whatever an earlier load left in it.
TEST_F(Store, LoadedDocumentsEndWhereTheStreamEnds) {
    envState().fit = 1;
    start();
    setGammaValue(201);
    save();
    start();
    // After the fit start the fit half holds the saved fit document, which the cases must not
    // leave behind.
    const std::string fitBefore(usrconf_jsonBuffer() + USRCONF_JSON_HALF_LEN);
    ASSERT_TRUE(has(fitBefore, "\"value\":201"));
    struct Case {
        const char *what;
        std::string stream;  // what the blob's stream inflates to
        std::string standalone, fit;
    };
    const std::string head = "{\"ALPHA\":{\"level\":1}}";
    const std::vector<Case> cases = {
        {"standalone document only", head + std::string(1, '\0'), head, ""},
        {"text without its NUL", "{\"AL", "{\"AL", ""},
        {"empty stream", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        part.setBlob(makeBlob(c.stream.data(), c.stream.size(), currentInfo()));
        // With the second copy gone, the loader has only the new first copy.
        part.dropSecond();
        USRCONF_INFO info{};
        captured([&] { EXPECT_EQ(l_load_flash_config(1, &info), 0); });
        EXPECT_EQ(std::string(usrconf_jsonBuffer()), c.standalone);
        EXPECT_EQ(std::string(usrconf_jsonBuffer() + USRCONF_JSON_HALF_LEN), c.fit);
        // Load the saved configuration again (its fit half fills the buffer).
        part.erase();
        // The erased flash gives a factory start in fit mode, which fills the fit half again for
        // the next case.
        start();
        save();
    }
}

// ---------------------------------------------------------------- power cut during a write

// What a start makes of the flash: the modules' settings and the device words
// kept in the information area.
struct Boot {
    Slices slices;
    uint32_t flags = 0, upgradeTimes = 0;
    uint8_t factoryState = 0;
    bool operator==(const Boot &) const = default;
};

// Cut points of a series of writes: every 512-byte step of each write and
// every byte boundary of its frame head, of the second copy's head and of
// the blob's head fields. Cuts count bytes over all writes together.
std::vector<size_t> cutPoints(const std::vector<MemPartition::Write> &log) {
    // Positions within each write are offset by base, the total length of the earlier writes, so
    // one number k cuts across the whole series. A 1000-byte first write puts byte 8 of the second
    // write at 1008. The set removes duplicates and sorts.
    std::set<size_t> cuts;
    size_t base = 0;
    for (const auto &w : log) {
        const size_t len = w.bytes.size();
        std::vector<size_t> at;
        for (size_t k = 0; k <= MemPartition::kHead; ++k) at.push_back(k);
        size_t blob = MemPartition::kHead;
        if (w.at == USRCONF_COPY_OFFSET) {
            // Byte boundaries in the second copy's head, right after its frame head.
            for (size_t f : {0, 4, 8, 12, 28, 32}) at.push_back(blob + f);
            blob += USRCONF_COPY_HEAD_LEN;
        }
        for (size_t f : {size_t{0}, size_t{USRCONF_DIGEST_LEN}, size_t{USRCONF_INFO_OFF + USRCONF_INFO_LEN},
                         size_t{USRCONF_HEAD_LEN}})
            for (size_t d : {blob + f - 1, blob + f, blob + f + 1}) at.push_back(d);
        for (size_t k = 0; k <= len; k += 512) at.push_back(k);
        at.push_back(len - 1);
        at.push_back(len);
        // Points beyond the end of a short write are dropped.
        for (size_t k : at)
            if (k <= len) cuts.insert(base + k);
        base += len;
    }
    return {cuts.begin(), cuts.end()};
}

// A write of the configuration is cut after k bytes (frame heads and data,
// copy after copy, in the order they reach the flash): the device must start
// with the old or the new configuration, and what it starts with must load
// as it is at the next start. The table printed here is the evidence.
TEST_F(Store, APowerCutAnywhereKeepsTheOldOrTheNewConfiguration) {
    // Stores level 4 and gamma 1111, then starts, so the device runs that configuration.
    auto storedOld = [this] {
        start();
        alpha()->level = 4;
        beta()->count = 1;
        setGammaValue(1111);
        save();
        start();
    };
    // Returns the write itself as a closure. The item count and bulk set the blob length, and the
    // bulk is cleared afterward so later starts do not add it.
    auto saveNew = [this](int items, size_t bulk) {
        return [this, items, bulk] {
            alpha()->level = 7;
            setGammaValue(2222);
            std::snprintf(reinterpret_cast<char *>(gamma()) + 4, gammaNoteLen(), "new settings");
            beta()->count = static_cast<uint32_t>(items);
            for (int i = 0; i < items; ++i) beta()->items[i] = BetaItem{{2, 0, 0, 0, 0, static_cast<uint8_t>(i)}, 7};
            gammaBulk() = pseudoRandomText(bulk, 17);
            save();
            gammaBulk().clear();
        };
    };
    // Flags 0x40 make the restored information area differ from the stored one.
    const auto uploaded = [] {
        USRCONF_INFO info = currentInfo();
        info.flags = 0x40;
        return blobOf(fullDoc(2, "10.9.9.9", "uploaded", "other-site"), "", info);
    }();

    struct Scenario {
        const char *what;
        std::function<void()> before;  // flash and running device before the write
        std::function<void()> write;   // the write that is cut
        bool oldIsErased = false;      // nothing stored before: the old configuration is the factory one
    };
    const std::vector<Scenario> scenarios = {
        {"save, same blob length", storedOld, saveNew(1, 0)},
        {"save, longer blob", storedOld, saveNew(16, 0)},
        {"save, 24 KB blob", storedOld, saveNew(16, 32000)},
        {"save on erased flash", [this] { start(); part.erase(); }, saveNew(1, 0), true},
        {"first start on erased flash", [] {}, [this] { start(); }, true},
        {"flag-word rewrite (-c)", storedOld, [] { EXPECT_EQ(usrconf_setFlagBit(3, 1), 0); }},
        {"upgrade-counter rewrite", storedOld, [] { EXPECT_EQ(usrconf_addUpgradeTimes(), 0); }},
        {"factory load (reset)", storedOld, [] { captured([] { EXPECT_EQ(usrconf_load_factory_setting(), 0); }); }},
        {"restore of an uploaded blob", storedOld,
         [&uploaded] {
             captured([&] {
                 EXPECT_EQ(usrconf_reload_without_cloudinfo(uploaded.data(), static_cast<int>(uploaded.size()),
                                                            uploaded.data() + USRCONF_INFO_OFF),
                           1);
             });
         }},
        {"save while only the second copy verifies",
         [&, this] {
             storedOld();
             auto torn = part.blob();
             torn[300] ^= 0xFF;
             part.setBlob(torn);
             part.failWrites = 1;  // the start cannot write the first copy again
             start();
         },
         saveNew(1, 0)},
        {"start on flash of older firmware (writes the second copy)",
         [&, this] {
             storedOld();
             part.dropSecond();
         },
         [this] { start(); }},
        {"start after a cut between the copies (writes the first copy)",
         [&, this] {
             storedOld();
             const auto oldFirst = part.blob();
             saveNew(1, 0)();
             part.setBlob(oldFirst);  // the second copy is new, the first copy still old
         },
         [this] { start(); }},
    };

    std::string table;
    for (const Scenario &sc : scenarios) {
        SCOPED_TRACE(sc.what);
        // Replaces the flash, starts, and records the slices and the information words the start
        // loaded.
        auto boot = [this](const std::vector<unsigned char> &raw, std::string *console = nullptr) {
            part.raw = raw;
            const std::string out = start();
            if (console) *console = out;
            Boot b;
            b.slices = slices();
            USRCONF_INFO info{};
            usrconf_getInfo(&info);
            b.flags = info.flags;
            b.upgradeTimes = info.upgradeTimes;
            b.factoryState = info.factoryState;
            return b;
        };
        // Puts the flash and store back as they were before the write. Clearing the log leaves
        // only the writes of the write under test.
        auto prepare = [&] {
            part.erase();
            part.failWrites = 0;
            usrconf_resetForTest();
            sc.before();
            part.log.clear();
        };
        prepare();
        const std::vector<unsigned char> oldRaw = part.raw;
        const Boot oldBoot = boot(oldRaw);
        // A boot may write to the flash, so the device is prepared again. The equality check shows
        // that before() gives the same flash each time.
        prepare();  // the device as it was before the write
        ASSERT_EQ(part.raw, oldRaw);
        sc.write();
        const std::vector<MemPartition::Write> log = part.log;
        ASSERT_FALSE(log.empty());
        const std::vector<unsigned char> newRaw = part.raw;
        const Boot newBoot = boot(newRaw);

        const std::vector<size_t> cuts = cutPoints(log);
        std::map<std::string, std::vector<size_t>> outcomes;
        for (size_t k : cuts) {
            // Starting from the old flash, the first k bytes of the logged writes are replayed in
            // order. Each write uses up its length from the remaining count.
            part.raw = oldRaw;
            size_t left = k;
            for (const auto &w : log) {
                part.apply(w, left);
                left -= std::min(left, w.bytes.size());
            }
            std::string out;
            const Boot now = boot(std::vector<unsigned char>(part.raw), &out);
            const bool factory = has(out, "load factory setting done.");
            std::string what = "other";
            // A factory load counts as old or new only when the old configuration was the factory
            // one.
            if (now == newBoot && !(factory && !sc.oldIsErased))
                what = oldBoot == newBoot ? "old = new" : "new";
            else if (now == oldBoot && !(factory && !sc.oldIsErased))
                what = sc.oldIsErased ? "old (factory defaults)" : "old";
            EXPECT_NE(what, "other") << "cut at " << k << "\n" << out;
            outcomes[what].push_back(k);
            // What the device left behind loads as it is at the next start.
            const std::string again = start();
            EXPECT_FALSE(has(again, "load factory setting")) << "cut at " << k << "\n" << again;
            EXPECT_FALSE(has(again, "copy")) << "cut at " << k << "\n" << again;
            EXPECT_EQ(slices(), now.slices) << "cut at " << k;
        }
        EXPECT_EQ(outcomes.count("other"), 0u);

        size_t total = 0;
        std::string writes;
        for (const auto &w : log) {
            total += w.bytes.size();
            writes += (writes.empty() ? "" : " + ") + std::string(w.at == 0 ? "first" : "second") + " " +
                      std::to_string(w.bytes.size());
        }
        char line[256];
        std::snprintf(line, sizeof line, "%s: writes %s = %zu bytes, %zu cuts\n", sc.what, writes.c_str(), total,
                      cuts.size());
        table += line;
        for (const auto &[what, ks] : outcomes) {
            std::string ranges;
            size_t from = ks.front(), prev = ks.front();
            // Consecutive cut points in the cut list, not consecutive integers, are merged into
            // one range.
            auto flush = [&] {
                ranges += " " + std::to_string(from);
                if (from != prev) ranges += "-" + std::to_string(prev);
            };
            for (size_t i = 1; i < ks.size(); ++i) {
                // The next cut after prev: when it is the next cut with this outcome, the range
                // grows.
                const auto next = std::upper_bound(cuts.begin(), cuts.end(), prev);
                if (next != cuts.end() && *next == ks[i]) {
                    prev = ks[i];
                    continue;
                }
                flush();
                from = prev = ks[i];
            }
            flush();
            std::snprintf(line, sizeof line, "  %-24s %3zu cuts, k =", what.c_str(), ks.size());
            table += line + ranges + "\n";
        }
    }
    std::printf("%s", table.c_str());
}

}  // namespace
