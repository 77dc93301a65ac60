// The accounts module: login and old-password checks, changes and their
// refusals, factory-default detection, the stored JSON and the SSH account
// file (its contents, its mode, a reader of the old file never seeing a
// partial one, no hostile user name adding a line).
#include <gtest/gtest.h>

#include <cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_texts.h"
#include "op_direct.h"
#include "password.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "ucl_op.h"
#include "usrconf_env.h"

namespace {

namespace fs = std::filesystem;

// This shell hook runs nothing and reports 0, so no test starts a process when the module calls
// runShell.
int noShell(const char *) { return 0; }

class Env : public ::testing::Environment {
public:
    // Runs once before any test: it reads the configuration, creates the memory pool and installs
    // noShell.
    void SetUp() override {
        ASSERT_EQ(readOxConfig(), 0);
        ASSERT_EQ(ucl_initMemPool(), 0);
        usrconf_env()->runShell = noShell;
    }
};
// Registered during static initialisation; googletest takes ownership of the Env object.
[[maybe_unused]] auto *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

using opdirect::call;
using opdirect::Out;

// Reads a four-byte result. If the output is not exactly four bytes, the size check fails and the
// initial value comes back, which no check here expects.
uint32_t u32Of(const Out &o) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(o.data.size(), 4u);
    if (o.data.size() == 4) std::memcpy(&v, o.data.data(), 4);
    return v;
}

// Same as u32Of, but for a whole entry; a wrong output size gives a zeroed entry.
ACCOUNT_ENTRY entryOf(const Out &o) {
    ACCOUNT_ENTRY e{};
    EXPECT_EQ(o.data.size(), sizeof e);
    if (o.data.size() == sizeof e) std::memcpy(&e, o.data.data(), sizeof e);
    return e;
}

std::string digest(const std::string &plain) {
    char d[ACCOUNT_DIGEST_TEXT_LEN + 1];
    // The length passed includes the terminator. d holds ACCOUNT_DIGEST_TEXT_LEN characters plus a
    // terminator.
    passwordDigestText(d, plain.c_str(), plain.size() + 1);
    return d;
}

// Copies at most the field size, so a string of ACCOUNT_TEXT_LEN characters leaves the field
// without a terminator, which the unterminated cases rely on. Level 2 and ACCOUNT_KEY_ADMIN are
// the defaults.
ACCOUNT_ENTRY entry(const std::string &user, const std::string &pwd, uint32_t level = 2,
                    uint32_t key = ACCOUNT_KEY_ADMIN) {
    ACCOUNT_ENTRY e{};
    e.key = key;
    std::memcpy(e.username, user.data(), std::min(user.size(), sizeof e.username));
    std::memcpy(e.password, pwd.data(), std::min(pwd.size(), sizeof e.password));
    e.level = level;
    return e;
}

// These checks return 0 on a match and otherwise ACCOUNT_USER_DIFFERS or ACCOUNT_PASSWORD_DIFFERS.
uint32_t chkUser(const ACCOUNT_ENTRY &e) { return u32Of(call(ucl_opfun_ChkUserAccount, &e, sizeof e)); }
uint32_t chkOld(const ACCOUNT_ENTRY &e) { return u32Of(call(ucl_opfun_ChkOldPassword, &e, sizeof e)); }
// Only the return code is kept: 0 means the change was accepted, -1 means it was refused.
int set(const ACCOUNT_ENTRY &e) { return call(ucl_opfun_SetAccountEntryByUcmkey, &e, sizeof e).rc; }
uint32_t isDefault() { return u32Of(call(ucl_opfun_isPasswordDefault, nullptr, 0)); }
// Get-by-key takes an ACCOUNT_TEXT_LEN buffer with the key in its first four bytes, in host byte
// order.
ACCOUNT_ENTRY byKey(uint32_t key) {
    char in[ACCOUNT_TEXT_LEN] = {};
    std::memcpy(in, &key, 4);
    return entryOf(call(ucl_opfun_GetAccountEntryByUcmkey, in, sizeof in));
}

// Reads the whole file as bytes; a missing file reads as empty.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Account : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name includes the process id so separate runs do not share a file. It is
        // removed first in case a previous run left it behind.
        dir_ = fs::temp_directory_path() / ("account-test-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "account").string();
        // The module is pointed at the temporary file before defaults are loaded, because loading
        // defaults already writes the account file.
        password_setAccountFilePath(file_.c_str());
        ASSERT_EQ(passwordModCfg()->pfnSetBuffer(&store_), 0);
        ASSERT_EQ(passwordModCfg()->pfnLoadDefault(), 0);
    }
    // nullptr resets the module's path before the directory is deleted.
    void TearDown() override {
        password_setAccountFilePath(nullptr);
        fs::remove_all(dir_);
    }
    // The file holds exactly two lines, the user name and the password's digest text, each ending
    // in a newline.
    std::string expectedFile(const std::string &user, const std::string &pwdText) {
        return "username:" + user + "\npassword:" + pwdText + "\n";
    }
    fs::path dir_;
    std::string file_;
    ACCOUNT_ENTRY store_{};
};

TEST_F(Account, DigestTextIsUpperCaseMd5) {
    EXPECT_EQ(digest(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(digest("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // At most 312 characters count, with or without a terminator.
    const std::string longPwd(400, 'p');
    char d[ACCOUNT_DIGEST_TEXT_LEN + 1];
    passwordDigestText(d, longPwd.c_str(), longPwd.size());
    // A 400-character input with no terminator gives the same digest as its first 312 characters.
    EXPECT_EQ(std::string(d), digest(std::string(312, 'p')));
}

TEST_F(Account, DefaultsFromTheProductAndTheAccountFile) {
    const std::string user = prod_getLoginUsername();
    const std::string pwd = digest(prod_getLoginPwd());
    const ACCOUNT_ENTRY e = byKey(ACCOUNT_KEY_ADMIN);
    // Status 0 means the entry was found; the unknown key below gives 6.
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(e.level, 2u);
    EXPECT_EQ(std::string(e.username), user);
    EXPECT_EQ(std::string(e.password), pwd);
    EXPECT_EQ(byKey(0x7FFF4001).status, 6u);
    EXPECT_EQ(isDefault(), 1u);
    EXPECT_EQ(slurp(file_), expectedFile(user, pwd));
    struct stat st{};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    char name[ACCOUNT_TEXT_LEN] = {};
    std::memcpy(name, user.data(), user.size());
    EXPECT_EQ(entryOf(call(ucl_opfun_GetAccountEntryByUsername, name, sizeof name)).status, 0u);
    // A name with one extra character does not match, and neither does a buffer with no
    // terminator.
    name[user.size()] = 'x';
    EXPECT_EQ(entryOf(call(ucl_opfun_GetAccountEntryByUsername, name, sizeof name)).status, 6u);
    std::memset(name, 'a', sizeof name);  // no terminator
    EXPECT_EQ(entryOf(call(ucl_opfun_GetAccountEntryByUsername, name, sizeof name)).status, 6u);
}

// The login check hashes the plain password, compares names exactly and case-sensitively, and
// accepts only the admin key.
TEST_F(Account, LoginAndOldPasswordChecks) {
    const std::string user = prod_getLoginUsername();
    const std::string plain = prod_getLoginPwd();
    struct Case {
        const char *name;
        ACCOUNT_ENTRY in;
        uint32_t login;  // ChkUserAccount with the plain password
    } cases[] = {
        {"right", entry(user, plain), 0},
        {"wrong password", entry(user, plain + "x"), ACCOUNT_PASSWORD_DIFFERS},
        {"empty password", entry(user, ""), ACCOUNT_PASSWORD_DIFFERS},
        {"other user", entry(user + "x", plain), ACCOUNT_USER_DIFFERS},
        {"user prefix", entry(user.substr(0, user.size() - 1), plain), ACCOUNT_USER_DIFFERS},
        {"user in other case", entry("ADMIN", plain), ACCOUNT_USER_DIFFERS},
        {"other key", entry(user, plain, 2, 0x7FFF4001), ACCOUNT_USER_DIFFERS},
        {"user without terminator", entry(std::string(ACCOUNT_TEXT_LEN, 'a'), plain), ACCOUNT_USER_DIFFERS},
        {"password without terminator", entry(user, std::string(ACCOUNT_TEXT_LEN, 'p')), ACCOUNT_PASSWORD_DIFFERS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chkUser(c.in), c.login);
    }
    // The old-password check takes the digest text (either case of hex digits).
    EXPECT_EQ(chkOld(entry(user, digest(plain))), 0u);
    std::string lower = digest(plain);
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(chkOld(entry(user, lower)), 0u);
    EXPECT_EQ(chkOld(entry(user, plain)), ACCOUNT_PASSWORD_DIFFERS);
    EXPECT_EQ(chkOld(entry("root", digest(plain))), ACCOUNT_USER_DIFFERS);

    // For each of these three operations, an input one byte shorter than an entry, or a null
    // input, gives -1.
    for (auto op : {ucl_opfun_ChkUserAccount, ucl_opfun_ChkOldPassword, ucl_opfun_SetAccountEntryByUcmkey}) {
        const ACCOUNT_ENTRY e = entry(user, plain);
        EXPECT_EQ(call(op, &e, sizeof e - 1).rc, -1);
        EXPECT_EQ(call(op, nullptr, sizeof e).rc, -1);
    }
}

TEST_F(Account, ChangesAndTheirRefusals) {
    const std::string user = prod_getLoginUsername();
    const std::string before = slurp(file_);

    // Refused whole: nothing stored, the file unchanged.
    struct Case {
        const char *name;
        ACCOUNT_ENTRY in;
    } refused[] = {
        {"level 4", entry("ops", digest("n3w"), 4)},
        {"unknown key", entry("ops", digest("n3w"), 2, 0x7FFF4001)},
        {"password not a digest text", entry("ops", "n3w")},
        {"digest text one too long", entry("ops", digest("n3w") + "A")},
        {"user without terminator", entry(std::string(ACCOUNT_TEXT_LEN, 'u'), digest("n3w"))},
        {"line break in the user name", entry("ops\npassword:00", digest("n3w"))},
        {"carriage return in the user name", entry("ops\r", digest("n3w"))},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set(c.in), -1);
        EXPECT_EQ(std::string(byKey(ACCOUNT_KEY_ADMIN).username), user);
        EXPECT_EQ(isDefault(), 1u);
        EXPECT_EQ(slurp(file_), before);
    }

    // A new password with an empty user name keeps the name.
    ASSERT_EQ(set(entry("", digest("n3w-secret"), 1)), 0);
    ACCOUNT_ENTRY e = byKey(ACCOUNT_KEY_ADMIN);
    EXPECT_EQ(std::string(e.username), user);
    EXPECT_EQ(std::string(e.password), digest("n3w-secret"));
    EXPECT_EQ(e.level, 1u);
    EXPECT_EQ(isDefault(), 0u);
    EXPECT_EQ(chkUser(entry(user, "n3w-secret")), 0u);
    EXPECT_EQ(chkUser(entry(user, prod_getLoginPwd())), ACCOUNT_PASSWORD_DIFFERS);
    EXPECT_EQ(slurp(file_), expectedFile(user, digest("n3w-secret")));

    // A new name with an empty password keeps the password; a lower-case
    // digest text is stored upper-case.
    ASSERT_EQ(set(entry("operator", "")), 0);
    EXPECT_EQ(chkUser(entry("operator", "n3w-secret")), 0u);
    std::string lower = digest("third");
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A lower-case digest text is accepted; it is stored upper-case, as both the entry and the
    // file show.
    ASSERT_EQ(set(entry("operator", lower)), 0);
    EXPECT_EQ(std::string(byKey(ACCOUNT_KEY_ADMIN).password), digest("third"));
    EXPECT_EQ(slurp(file_), expectedFile("operator", digest("third")));

    // The factory defaults bring the product's account back.
    ASSERT_EQ(passwordModCfg()->pfnLoadDefault(), 0);
    EXPECT_EQ(isDefault(), 1u);
    EXPECT_EQ(slurp(file_), before);
}

// Every hostile user name is either refused (control characters) or written
// as the one user line of the file, byte for byte.
TEST_F(Account, HostileUserNamesNeverAddALine) {
    for (const auto &t : hostile::texts()) {
        SCOPED_TRACE(t.name);
        // Each name is cut to ACCOUNT_TEXT_LEN - 1 characters so it fits with its terminator.
        const std::string name = hostile::cPart(t.value).substr(0, ACCOUNT_TEXT_LEN - 1);
        bool control = false;
        // Any byte below 0x20, or 0x7F, marks the name as one that must be refused.
        for (unsigned char c : name) control = control || c < 0x20 || c == 0x7F;
        const std::string before = slurp(file_);
        const int rc = set(entry(name, digest("pw")));
        if (control) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(slurp(file_), before);
            continue;
        }
        ASSERT_EQ(rc, 0);
        // An empty name keeps the stored name, so the file is compared with whatever name was
        // kept.
        const std::string shown = name.empty() ? std::string(byKey(ACCOUNT_KEY_ADMIN).username) : name;
        EXPECT_EQ(slurp(file_), expectedFile(shown, digest("pw")));
        EXPECT_EQ(chkUser(entry(shown, "pw")), 0u);
    }
    // Nothing left beside the file.
    std::vector<std::string> names;
    // After all the writes, only the account file may remain in the directory.
    for (const auto &f : fs::directory_iterator(dir_)) names.push_back(f.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"account"});
}

// A change replaces the file: a reader holding the old one reads it whole.
TEST_F(Account, FileIsReplacedNotRewritten) {
    const std::string before = slurp(file_);
    // The descriptor is opened before the change, so it keeps pointing at the old contents once
    // the file is replaced.
    const int fd = open(file_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(set(entry("second", digest("pw2"))), 0);
    // Asks for 16 bytes more than the old length so that longer contents under the old descriptor
    // would show.
    std::string old(before.size() + 16, '\0');
    const ssize_t n = pread(fd, old.data(), old.size(), 0);
    close(fd);
    ASSERT_GE(n, 0);
    old.resize(static_cast<size_t>(n));
    EXPECT_EQ(old, before);
    EXPECT_EQ(slurp(file_), expectedFile("second", digest("pw2")));
    struct stat st{};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    // The new file keeps mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Account, StoredJson) {
    // Quotes and a backslash in the name check that JSON escaping survives the round trip.
    ASSERT_EQ(set(entry("ops \"x\" \\", digest("pw"))), 0);
    auto *obj = static_cast<cJSON *>(passwordModCfg()->pfnToJson());
    char *text = cJSON_PrintUnformatted(obj);
    const std::string json = text;
    cJSON_free(text);
    cJSON_Delete(obj);
    // The JSON has the keys usr and pwd; the password appears as its digest text.
    EXPECT_EQ(json, "{\"usr\":\"ops \\\"x\\\" \\\\\",\"pwd\":\"" + digest("pw") + "\"}");

    // Defaults are loaded first so the effect of each load below can be seen on its own.
    ASSERT_EQ(passwordModCfg()->pfnLoadDefault(), 0);
    auto load = [](const std::string &t) {
        cJSON *o = cJSON_Parse(t.c_str());
        const int rc = passwordModCfg()->pfnFromJson(o);
        cJSON_Delete(o);
        return rc;
    };
    ASSERT_EQ(load(json), 0);
    EXPECT_EQ(chkUser(entry("ops \"x\" \\", "pw")), 0u);
    // A stored name with a line break, or a password that is no digest text,
    // keeps the product's value for that field.
    ASSERT_EQ(load("{\"usr\":\"evil\\nusername:root\",\"pwd\":\"" + digest("pw") + "\"}"), 0);
    // The name with a line break is dropped in favour of the product's name, while the digest
    // password from the same document is taken.
    EXPECT_EQ(chkUser(entry(prod_getLoginUsername(), "pw")), 0u);
    ASSERT_EQ(load("{\"usr\":\"ops\",\"pwd\":\"plain\"}"), 0);
    // A plain password in the document is dropped, and the product's password remains.
    EXPECT_EQ(chkUser(entry("ops", prod_getLoginPwd())), 0u);
    // Over-long texts are cut to 311 characters.
    ASSERT_EQ(load("{\"usr\":\"" + std::string(400, 'u') + "\"}"), 0);
    EXPECT_EQ(std::string(byKey(ACCOUNT_KEY_ADMIN).username), std::string(311, 'u'));
    // The start step writes the loaded account to the file.
    ASSERT_EQ(passwordModCfg()->pfnExecute(), 0);
    // The file's password line shows the product's digest, since none of the later loads set a
    // digest password.
    EXPECT_EQ(slurp(file_), expectedFile(std::string(311, 'u'), digest(prod_getLoginPwd())));

    // Fit-mode defaults keep the account.
    ASSERT_EQ(passwordModCfg()->pfnLoadFitDefault(), 0);
    EXPECT_EQ(std::string(byKey(ACCOUNT_KEY_ADMIN).username), std::string(311, 'u'));
}

TEST_F(Account, PasswordRecordKeepsOnlyTheName) {
    // SetPassword takes an ACCOUNT_PASSWORD_REC_LEN record whose name starts at byte 32.
    unsigned char rec[ACCOUNT_PASSWORD_REC_LEN] = {};
    std::memcpy(rec, "secret-half", 11);
    std::memcpy(rec + 32, "alice", 5);
    ASSERT_EQ(call(ucl_opfun_SetPassword, rec, sizeof rec).rc, 0);
    const Out o = call(ucl_opfun_GetPassword, nullptr, 0);
    ASSERT_EQ(o.data.size(), sizeof rec);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.data.data()) + 32), "alice");
    // The first 32 bytes come back zero, so the password half passed to SetPassword is never
    // returned.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(o.data[i], 0) << i;
    // A record one byte short is refused with -1.
    EXPECT_EQ(call(ucl_opfun_SetPassword, rec, sizeof rec - 1).rc, -1);
}

}  // namespace
