// Accounts module (slot 5): the management account in the configuration
// store, the checks the web server asks for, and the SSH server's account
// file.
//
// Secrets: the account keeps only the password's digest text, never the
// plain password; no console line or log message carries either. The SSH
// account file must hold the digest text (the SSH server compares against
// it), so it is written owner-only (0600).
#include "password.h"

#include <cJSON.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "palcore.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "seal.h"
#include "syslog.h"
#include "ucl_op.h"
#include "ucm_file.h"
#include "ucm_lock.h"
#include "usrconf.h"

static_assert(sizeof(ACCOUNT_ENTRY) == 636, "ACCOUNT_ENTRY is 636 bytes");
static_assert(offsetof(ACCOUNT_ENTRY, username) == 4 && offsetof(ACCOUNT_ENTRY, password) == 316 &&
                  offsetof(ACCOUNT_ENTRY, level) == 628 && offsetof(ACCOUNT_ENTRY, status) == 632,
              "ACCOUNT_ENTRY layout");

#define PWD_ERR(fmt, ...) std::printf("[password_error: %s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

ACCOUNT_ENTRY *gSlice = nullptr;  // the module's slice of the data area
ACCOUNT_ENTRY gOwn{};             // until the store hands out the slice (tests)
ucm::ModuleLock gLock;
std::string gFilePath = ACCOUNT_FILE;
// The 64-byte record of GetPassword/SetPassword: kept in memory only.
unsigned char gPasswordRec[ACCOUNT_PASSWORD_REC_LEN] = {};

using Guard = ucm::LockGuard<gLock>;

ACCOUNT_ENTRY &stored() { return gSlice != nullptr ? *gSlice : gOwn; }

// A text field of a record: terminated inside its room.
bool terminated(const char *text, size_t room) { return memchr(text, '\0', room) != nullptr; }

// A user name that may go into the account file: terminated, and no control
// character (a line break would add a line to the file).
bool validUserName(const char *name, size_t room) {
    if (!terminated(name, room)) return false;
    for (const char *p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// A password digest text: exactly 32 hex digits (written back upper-case).
bool validDigestText(const char *text, size_t room) {
    if (!terminated(text, room) || std::strlen(text) != ACCOUNT_DIGEST_TEXT_LEN) return false;
    for (int i = 0; i < ACCOUNT_DIGEST_TEXT_LEN; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

void setText(char *dst, const char *src) {
    std::memset(dst, 0, ACCOUNT_TEXT_LEN);
    std::snprintf(dst, ACCOUNT_TEXT_LEN, "%s", src);
}

void setDigestText(char *dst, const char *hex) {
    std::memset(dst, 0, ACCOUNT_TEXT_LEN);
    for (int i = 0; i < ACCOUNT_DIGEST_TEXT_LEN; ++i)
        dst[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
}

void defaultDigest(char out[ACCOUNT_DIGEST_TEXT_LEN + 1]) {
    const char *pwd = prod_getLoginPwd();
    passwordDigestText(out, pwd != nullptr ? pwd : "", ACCOUNT_TEXT_LEN);
}

void productAccount(ACCOUNT_ENTRY &e) {
    const char *user = prod_getLoginUsername();
    setText(e.username, user != nullptr && validUserName(user, ACCOUNT_TEXT_LEN) ? user : "");
    char digest[ACCOUNT_DIGEST_TEXT_LEN + 1];
    defaultDigest(digest);
    setDigestText(e.password, digest);
}

void fixedFields(ACCOUNT_ENTRY &e) {
    e.key = ACCOUNT_KEY_ADMIN;
    e.level = ACCOUNT_LEVEL_ADMIN;
    e.status = ACCOUNT_OK;
}

// Writes the account file: a new file beside it (owner-only), synced, then
// renamed over the old one, so that a reader (or a power cut) sees the old
// file or the new one and never a partial one.
int writeAccountFile(const ACCOUNT_ENTRY &e) {
    if (!validUserName(e.username, ACCOUNT_TEXT_LEN) || !terminated(e.password, ACCOUNT_TEXT_LEN) ||
        std::strpbrk(e.password, "\r\n") != nullptr) {
        PWD_ERR("account not written: bad user name or password text\n");
        return -1;
    }
    const std::string text = std::string("username:") + e.username + "\npassword:" + e.password + "\n";
    switch (ucm::replaceFile(gFilePath, text, S_IRUSR | S_IWUSR, true)) {
    case ucm::kReplaced: return 0;
    case ucm::kCannotCreate: PWD_ERR("open %s failed!\n", gFilePath.c_str()); return -1;
    case ucm::kCannotWrite: break;
    }
    PWD_ERR("write %s failed!\n", gFilePath.c_str());
    return -1;
}

int writeStoredAccountFile() {
    ACCOUNT_ENTRY copy;
    {
        Guard g;
        copy = stored();
    }
    return writeAccountFile(copy);
}

int replyWith(UCM_MSG_INFO *info, const void *data, size_t size, const char *what, const char *fn, int line) {
    void *p = ucl_memMalloc(size);
    if (p == nullptr) {
        std::printf("[password_error: %s:%d]malloc for %s failed!\n", fn, line, what);
        return -1;
    }
    std::memcpy(p, data, size);
    info->pOutData = p;
    info->outSize = static_cast<int>(size);
    info->pfnFree = ucl_memFree;
    return 0;
}
#define REPLY(info, data, size, what) replyWith(info, data, size, what, __func__, __LINE__)

bool input(const UCM_MSG_INFO *info, int size, const char *fn, int line) {
    if (info == nullptr || info->pInData == nullptr) {
        std::printf("[password_error: %s:%d]pMsgData is NULL!\n", fn, line);
        return false;
    }
    if (info->inSize != size) {
        std::printf("[password_error: %s:%d]Msg is error! pMsgInfo->inSize is %d!\n", fn, line, info->inSize);
        return false;
    }
    return true;
}
#define INPUT(info, size) input(info, size, __func__, __LINE__)

ACCOUNT_ENTRY inputEntry(const UCM_MSG_INFO *info) {
    ACCOUNT_ENTRY e;
    std::memcpy(&e, info->pInData, sizeof e);
    return e;
}

// Exact comparison of a record's text field with a stored text.
bool sameText(const char *given, const char *kept) {
    return terminated(given, ACCOUNT_TEXT_LEN) && std::strncmp(given, kept, ACCOUNT_TEXT_LEN) == 0;
}

uint32_t check(const ACCOUNT_ENTRY &in, const char *digestText) {
    Guard g;
    const ACCOUNT_ENTRY &e = stored();
    if (in.key != e.key || !sameText(in.username, e.username)) return ACCOUNT_USER_DIFFERS;
    if (std::strncmp(digestText, e.password, ACCOUNT_TEXT_LEN) != 0) return ACCOUNT_PASSWORD_DIFFERS;
    return 0;
}

// ---- configuration descriptor ----

int ucPassword_execute() {
    {
        Guard g;
        fixedFields(stored());
    }
    writeStoredAccountFile();
    syslogAdd(0x70900001);
    return 0;
}

int ucPassword_loadDefault() {
    {
        Guard g;
        ACCOUNT_ENTRY &e = stored();
        std::memset(&e, 0, sizeof e);
        fixedFields(e);
        productAccount(e);
    }
    writeStoredAccountFile();
    return 0;
}

// Fit mode keeps user name and password; an account that has none (a data
// area never loaded) takes the product's so that a login stays possible.
int ucPassword_loadFitDefault() {
    Guard g;
    ACCOUNT_ENTRY &e = stored();
    fixedFields(e);
    if (e.username[0] == '\0' || !validDigestText(e.password, ACCOUNT_TEXT_LEN)) productAccount(e);
    return 0;
}

int ucPassword_getSize() { return static_cast<int>(sizeof(ACCOUNT_ENTRY)); }

int ucPassword_setBuffer(void *buf) {
    Guard g;
    gSlice = static_cast<ACCOUNT_ENTRY *>(buf);
    return 0;
}

void *ucPassword_dataToJson() {
    cJSON *obj = cJSON_CreateObject();
    if (obj == nullptr) return nullptr;
    Guard g;
    const ACCOUNT_ENTRY &e = stored();
    char user[ACCOUNT_TEXT_LEN];
    char pwd[ACCOUNT_TEXT_LEN];
    std::snprintf(user, sizeof user, "%.*s", ACCOUNT_TEXT_LEN - 1, e.username);
    std::snprintf(pwd, sizeof pwd, "%.*s", ACCOUNT_TEXT_LEN - 1, e.password);
    cJSON_AddStringToObject(obj, "usr", user);
    cJSON_AddStringToObject(obj, "pwd", pwd);
    return obj;
}

// Each text is read up to 311 characters; a user name or digest text that
// could not be written to the account file keeps the product's value.
int ucPassword_JsonToData(void *json) {
    const auto *obj = static_cast<const cJSON *>(json);
    ACCOUNT_ENTRY e{};
    fixedFields(e);
    productAccount(e);
    if (cJSON_IsObject(obj)) {
        const cJSON *usr = cJSON_GetObjectItemCaseSensitive(obj, "usr");
        if (cJSON_IsString(usr) && usr->valuestring != nullptr) {
            char text[ACCOUNT_TEXT_LEN] = {};
            std::snprintf(text, sizeof text, "%s", usr->valuestring);
            if (text[0] != '\0' && validUserName(text, sizeof text)) setText(e.username, text);
            else PWD_ERR("stored user name refused\n");
        }
        const cJSON *pwd = cJSON_GetObjectItemCaseSensitive(obj, "pwd");
        if (cJSON_IsString(pwd) && pwd->valuestring != nullptr) {
            if (validDigestText(pwd->valuestring, std::strlen(pwd->valuestring) + 1)) setDigestText(e.password, pwd->valuestring);
            else PWD_ERR("stored password text refused\n");
        }
    }
    Guard g;
    stored() = e;
    return 0;
}

const UCL_MOD_CFG kPasswordCfg = {
    "PASSWORD",
    ucPassword_execute,
    ucPassword_loadDefault,
    ucPassword_getSize,
    ucPassword_setBuffer,
    ucPassword_dataToJson,
    ucPassword_JsonToData,
    ucPassword_loadFitDefault,
};

const UCL_FUNC_DATA kPasswordOps[] = {
    {0, nullptr},
    {UCL_OPID(PASSWORD_SLOT, 0x01), ucl_opfun_GetPassword},
    {UCL_OPID(PASSWORD_SLOT, 0x02), ucl_opfun_SetPassword},
    {UCL_OPID(PASSWORD_SLOT, 0x03), ucl_opfun_ChkOldPassword},
    {UCL_OPID(PASSWORD_SLOT, 0x04), ucl_opfun_GetAccountEntryByUsername},
    {UCL_OPID(PASSWORD_SLOT, 0x05), ucl_opfun_GetAccountEntryByUcmkey},
    {UCL_OPID(PASSWORD_SLOT, 0x06), ucl_opfun_SetAccountEntryByUcmkey},
    {UCL_OPID(PASSWORD_SLOT, 0x07), ucl_opfun_isPasswordDefault},
    {UCL_OPID(PASSWORD_SLOT, 0x08), ucl_opfun_ChkUserAccount},
    {UCL_OP_END, nullptr},
};

int passwordModInit(int slot) {
    gLock.ready();
    return ucl_op_addMod(slot, kPasswordOps) | ucl_op_setModCfg(slot, &kPasswordCfg);
}

}  // namespace

extern "C" {

void passwordModRegister(void) { ucl_op_registerOpApiArray(PASSWORD_SLOT, passwordModInit); }
const UCL_MOD_CFG *passwordModCfg(void) { return &kPasswordCfg; }

void password_setAccountFilePath(const char *path) { gFilePath = path != nullptr ? path : ACCOUNT_FILE; }

void passwordDigestText(char out[ACCOUNT_DIGEST_TEXT_LEN + 1], const char *plain, size_t room) {
    unsigned char d[SEAL_DIGEST_LEN];
    const size_t n = plain != nullptr ? strnlen(plain, room < ACCOUNT_TEXT_LEN ? room : ACCOUNT_TEXT_LEN) : 0;
    md5_make_digest(d, plain != nullptr ? plain : "", n);
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < SEAL_DIGEST_LEN; ++i) {
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 0x0F];
    }
    out[ACCOUNT_DIGEST_TEXT_LEN] = '\0';
}

// The 64-byte record: no storage of its own; bytes 32-63 hold the name that
// a change reports. Only those bytes are handed back.
int ucl_opfun_GetPassword(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    unsigned char rec[ACCOUNT_PASSWORD_REC_LEN] = {};
    {
        Guard g;
        std::memcpy(rec + 32, gPasswordRec + 32, 32);
    }
    return REPLY(info, rec, sizeof rec, "result");
}

int ucl_opfun_SetPassword(UCM_MSG_INFO *info) {
    if (!INPUT(info, ACCOUNT_PASSWORD_REC_LEN)) return -1;
    unsigned char rec[ACCOUNT_PASSWORD_REC_LEN];
    std::memcpy(rec, info->pInData, sizeof rec);
    bool changed;
    {
        Guard g;
        changed = std::memcmp(rec, gPasswordRec, sizeof rec) != 0;
        std::memcpy(gPasswordRec, rec, sizeof rec);
    }
    if (changed) {
        char name[33] = {};
        std::memcpy(name, rec + 32, 32);
        syslogAdd(0x5091000A, static_cast<const char *>(name));
    }
    return 0;
}

int ucl_opfun_ChkOldPassword(UCM_MSG_INFO *info) {
    if (!INPUT(info, static_cast<int>(sizeof(ACCOUNT_ENTRY)))) return -1;
    const ACCOUNT_ENTRY in = inputEntry(info);
    uint32_t rc = ACCOUNT_PASSWORD_DIFFERS;
    if (terminated(in.password, ACCOUNT_TEXT_LEN)) {
        char given[ACCOUNT_TEXT_LEN] = {};
        std::memcpy(given, in.password, ACCOUNT_TEXT_LEN);
        // Digest texts compare without regard to the case of their hex digits.
        if (validDigestText(given, sizeof given))
            for (int i = 0; i < ACCOUNT_DIGEST_TEXT_LEN; ++i)
                given[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(given[i])));
        rc = check(in, given);
    } else {
        rc = check(in, "") == ACCOUNT_USER_DIFFERS ? ACCOUNT_USER_DIFFERS : ACCOUNT_PASSWORD_DIFFERS;
    }
    return REPLY(info, &rc, sizeof rc, "result");
}

int ucl_opfun_ChkUserAccount(UCM_MSG_INFO *info) {
    if (!INPUT(info, static_cast<int>(sizeof(ACCOUNT_ENTRY)))) return -1;
    const ACCOUNT_ENTRY in = inputEntry(info);
    char digest[ACCOUNT_DIGEST_TEXT_LEN + 1];
    passwordDigestText(digest, in.password, ACCOUNT_TEXT_LEN);
    const uint32_t rc = check(in, digest);
    return REPLY(info, &rc, sizeof rc, "result");
}

int ucl_opfun_GetAccountEntryByUsername(UCM_MSG_INFO *info) {
    if (!INPUT(info, ACCOUNT_TEXT_LEN)) return -1;
    char name[ACCOUNT_TEXT_LEN];
    std::memcpy(name, info->pInData, sizeof name);
    ACCOUNT_ENTRY out{};
    {
        Guard g;
        if (sameText(name, stored().username)) out = stored();
        else out.status = ACCOUNT_NOT_FOUND;
    }
    if (out.status != ACCOUNT_NOT_FOUND) out.status = ACCOUNT_OK;
    return REPLY(info, &out, sizeof out, "accountEntryData");
}

int ucl_opfun_GetAccountEntryByUcmkey(UCM_MSG_INFO *info) {
    if (!INPUT(info, ACCOUNT_TEXT_LEN)) return -1;
    uint32_t key;
    std::memcpy(&key, info->pInData, sizeof key);
    ACCOUNT_ENTRY out{};
    {
        Guard g;
        if (key == stored().key) {
            out = stored();
            out.status = ACCOUNT_OK;
        } else {
            out.status = ACCOUNT_NOT_FOUND;
        }
    }
    return REPLY(info, &out, sizeof out, "accountEntryData");
}

// Changes the account: a level above 3 or an unknown key changes nothing; an
// empty user name or password keeps the stored one. A user name with a line
// break or another control character, a password that is not a digest text
// or a field without its terminator is refused whole.
int ucl_opfun_SetAccountEntryByUcmkey(UCM_MSG_INFO *info) {
    if (!INPUT(info, static_cast<int>(sizeof(ACCOUNT_ENTRY)))) return -1;
    ACCOUNT_ENTRY in = inputEntry(info);
    if (in.level > ACCOUNT_LEVEL_MAX) {
        in.status = ACCOUNT_BAD_LEVEL;
        PWD_ERR("level %u out of range\n", in.level);
        return -1;
    }
    if (!validUserName(in.username, ACCOUNT_TEXT_LEN)) {
        PWD_ERR("user name refused\n");
        return -1;
    }
    if (!terminated(in.password, ACCOUNT_TEXT_LEN) ||
        (in.password[0] != '\0' && !validDigestText(in.password, ACCOUNT_TEXT_LEN))) {
        PWD_ERR("password text refused\n");
        return -1;
    }
    ACCOUNT_ENTRY now;
    {
        Guard g;
        ACCOUNT_ENTRY &e = stored();
        if (in.key != e.key) {
            in.status = ACCOUNT_NO_KEY;
            PWD_ERR("key %#x not found\n", in.key);
            return -1;
        }
        if (in.username[0] != '\0') setText(e.username, in.username);
        if (in.password[0] != '\0') setDigestText(e.password, in.password);
        e.level = in.level;
        e.status = ACCOUNT_OK;
        now = e;
    }
    usrconf_setFactoryState(0);
    writeAccountFile(now);
    syslogAdd(0x5091000A, static_cast<const char *>(now.username));
    return 0;
}

int ucl_opfun_isPasswordDefault(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    char digest[ACCOUNT_DIGEST_TEXT_LEN + 1];
    defaultDigest(digest);
    uint32_t isDefault;
    {
        Guard g;
        isDefault = std::strncmp(stored().password, digest, ACCOUNT_TEXT_LEN) == 0 ? 1 : 0;
    }
    return REPLY(info, &isDefault, sizeof isDefault, "pIsDefault");
}

}  // extern "C"
