// The log message catalogue: the tables of logcat.def and their lookups.
#include "logcat.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "log_internal.h"
#include "logfmt.h"

#define LOG_L2_NONE ""
// A second-language text given as nullptr is skipped by the compile-time length and conversion
// checks, and lookups fall back to the English text through l2OrEnglish.
#define LOG_L2_OPEN nullptr

namespace {

// Each level name must be exactly seven characters, which levelsInOrder checks; name2 is the
// optional second-language name.
struct LevelRow {
    int level;
    const char *name;
    const char *name2;
};

// Each table includes logcat.def with only its own macro expanding, so all three tables take their
// rows from the one file.
constexpr LevelRow kLevels[] = {
#define LOG_LEVEL(level, name, name2) {level, name, name2},
#define LOG_MOD(number, name, code)
#define LOG_MSG(id, text, text2)
#include "logcat.def"
#undef LOG_LEVEL
#undef LOG_MOD
#undef LOG_MSG
};

}  // namespace

// The tables (external, constant, usable by the compile-time checks below).
extern "C" {
extern constexpr LOG_MOD_ENTRY logModTable[] = {
#define LOG_LEVEL(level, name, name2)
#define LOG_MOD(number, name, code) {number, name, code},
#define LOG_MSG(id, text, text2)
#include "logcat.def"
#undef LOG_LEVEL
#undef LOG_MOD
#undef LOG_MSG
};

// The closing LOGCAT_END_ID row is the sentinel that the scan in logGetFormat stops at.
extern constexpr LOG_MSG_ENTRY logMsgTable[] = {
#define LOG_LEVEL(level, name, name2)
#define LOG_MOD(number, name, code)
#define LOG_MSG(id, text, text2) {id, text, text2},
#include "logcat.def"
#undef LOG_LEVEL
#undef LOG_MOD
#undef LOG_MSG
    {LOGCAT_END_ID, "", ""},
};
}

namespace {

constexpr const LOG_MOD_ENTRY *kMods = logModTable;
constexpr const LOG_MSG_ENTRY *kMsgs = logMsgTable;
constexpr int kModCount = static_cast<int>(sizeof logModTable / sizeof logModTable[0]);
// The minus one leaves the sentinel row out of the message count.
constexpr int kMsgCount = static_cast<int>(sizeof logMsgTable / sizeof logMsgTable[0]) - 1;

// ---- checks of the tables, at compile time ----

constexpr size_t textLen(const char *s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

constexpr bool levelsInOrder() {
    int i = 0;
    for (const LevelRow &r : kLevels) {
        // Each row's level must equal its position, so logGetLevelName can index kLevels by the
        // level directly.
        if (r.level != i++ || textLen(r.name) != 7) return false;
        if (r.name2 != nullptr && textLen(r.name2) >= SYSLOG_LEVELNAME_LEN) return false;
    }
    return i == 8;
}

constexpr bool modulesValid() {
    for (int i = 0; i < kModCount; ++i) {
        // SYSLOG_ID_MODULE yields only 8 bits, so a module number above 0xFF could never match an
        // identifier.
        if (kMods[i].number > 0xFF || textLen(kMods[i].name) >= SYSLOG_MODNAME_LEN) return false;
        for (int j = i + 1; j < kModCount; ++j)
            if (kMods[i].number == kMods[j].number) return false;
    }
    return true;
}

constexpr bool moduleKnown(uint32_t number) {
    for (int i = 0; i < kModCount; ++i)
        if (kMods[i].number == number) return true;
    return false;
}

constexpr bool messagesValid() {
    for (int i = 0; i < kMsgCount; ++i) {
        const LOG_MSG_ENTRY &m = kMsgs[i];
        // Level and module are taken from the identifier's bits. For example, 0x7A001FFF gives
        // level 7 and module 0xA0, which must be listed in logModTable.
        if (m.id == LOGCAT_END_ID || SYSLOG_ID_LEVEL(m.id) > 7 || !moduleKnown(SYSLOG_ID_MODULE(m.id)))
            return false;
        if (textLen(m.text) > SYSLOG_TEXT_MAX || !logfmt::supported(m.text)) return false;
        // The '*' widths and precisions count as arguments, and the limit matches the six that
        // syslogAdd accepts.
        if (logfmt::argumentsUsed(m.text) > SYSLOG_ARGS_MAX) return false;
        if (m.text2 != nullptr && (textLen(m.text2) > SYSLOG_TEXT_MAX || !logfmt::supported(m.text2)))
            return false;
        // Duplicates are rejected, so the first match found by logGetFormat is the only match.
        for (int j = i + 1; j < kMsgCount; ++j)
            if (kMsgs[j].id == m.id) return false;
    }
    return kMsgs[kMsgCount].id == LOGCAT_END_ID;
}

static_assert(levelsInOrder(), "eight level names, levels 0 to 7, seven characters each");
static_assert(modulesValid(), "module numbers unique and below 256, names below 18 characters");
static_assert(messagesValid(),
              "messages: unique identifiers, level <= 7, listed module, at most 213 characters, "
              "at most six arguments, conversions the formatter knows");

// ---- run-time state ----

std::atomic<int> g_forcedLang{-1};
// There is one flag per logModTable row, indexed by row and not by module number, and
// g_enabledInit sets every flag to 1 during static initialisation.
std::atomic<uint8_t> g_modEnabled[kModCount];

struct EnabledInit {
    EnabledInit() {
        for (auto &f : g_modEnabled) f.store(1);
    }
} g_enabledInit;

const char *l2OrEnglish(const char *english, const char *l2) { return l2 != nullptr ? l2 : english; }

}  // namespace

extern "C" {

const int logMsgCount = kMsgCount;
const int logModCount = kModCount;

int logGetLanguage(void) {
    const int forced = g_forcedLang.load(std::memory_order_relaxed);
    // A language set through logSetLanguage overrides the region, and -1 means none was set.
    if (forced >= 0) return forced;
    const auto &env = syslogEnv();
    const char *region = env.regionName != nullptr ? env.regionName() : nullptr;
    // A region name starting with "CN" selects the second language. A missing callback or a null
    // name gives English.
    return region != nullptr && std::strncmp(region, "CN", 2) == 0 ? LOG_LANG_L2 : LOG_LANG_EN;
}

// Any value other than the two languages clears the forced choice.
void logSetLanguage(int lang) { g_forcedLang.store(lang == LOG_LANG_EN || lang == LOG_LANG_L2 ? lang : -1); }

const char *logGetFormat(uint32_t id) {
    // Rejected up front because the sentinel row carries this identifier and would otherwise
    // match.
    if (id == LOGCAT_END_ID) return nullptr;
    for (const LOG_MSG_ENTRY *m = kMsgs; m->id != LOGCAT_END_ID; ++m) {
        if (m->id != id) continue;
        return logGetLanguage() == LOG_LANG_L2 ? l2OrEnglish(m->text, m->text2) : m->text;
    }
    return nullptr;
}

int logGetContent(uint32_t id, char *text, char *copy) {
    const char *fmt = logGetFormat(id);
    if (fmt == nullptr) return -1;
    // snprintf cuts the text at 213 characters and terminates it, so each buffer must hold
    // SYSLOG_TEXT_LEN bytes.
    if (text != nullptr) std::snprintf(text, SYSLOG_TEXT_LEN, "%s", fmt);
    if (copy != nullptr) std::snprintf(copy, SYSLOG_TEXT_LEN, "%s", fmt);
    return 0;
}

const char *logGetModName(uint32_t number) {
    for (const LOG_MOD_ENTRY &m : logModTable)
        if (m.number == number) return m.name;
    // An unknown module gives the text "NULL", never a null pointer.
    return "NULL";
}

uint8_t logGetModCode(uint32_t number) {
    for (const LOG_MOD_ENTRY &m : logModTable)
        if (m.number == number) return m.code;
    return 0;
}

int logGetModNumByName(const char *record) {
    if (record == nullptr) return -1;
    const char *open = std::strchr(record, '[');
    if (open == nullptr) return -1;
    // The name is read from just after the first '[' for at most 18 bytes, then cut at ']'. For
    // example, "x [Log] y" gives "Log".
    std::string_view name(open + 1, strnlen(open + 1, SYSLOG_MODNAME_LEN));
    if (const size_t close = name.find(']'); close != std::string_view::npos) name = name.substr(0, close);
    for (const LOG_MOD_ENTRY &m : logModTable)
        if (name == m.name) return static_cast<int>(m.number);
    return -1;
}

const char *logGetLevelName(uint32_t level) {
    // Any level above 7 gives "NULL".
    if (level >= sizeof kLevels / sizeof kLevels[0]) return "NULL";
    const LevelRow &r = kLevels[level];
    return logGetLanguage() == LOG_LANG_L2 ? l2OrEnglish(r.name, r.name2) : r.name;
}

// A row outside the table reads as disabled.
int logModEnabled(int row) { return row >= 0 && row < kModCount ? g_modEnabled[row].load() : 0; }

void logModSetEnabled(int row, int on) {
    if (row >= 0 && row < kModCount) g_modEnabled[row].store(on ? 1 : 0);
}

}  // extern "C"
