/*
 * The log message catalogue: identifier -> text in the current language,
 * the log modules (name, code, enabled flag) and the level names. The
 * tables are constant data (logcat.def); lookups are linear scans.
 */
#ifndef HUB_LOGCAT_H
#define HUB_LOGCAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOGCAT_END_ID 0xFFFFFFFFu

enum { LOG_LANG_EN = 0, LOG_LANG_L2 = 1 };

/* One message: identifier, English text, second-language text (GBK).
 * text2 is "" when the message has none and NULL while its wording is
 * still open (the English text then serves). */
typedef struct LOG_MSG_ENTRY {
    uint32_t id;
    const char *text;
    const char *text2;
} LOG_MSG_ENTRY;

typedef struct LOG_MOD_ENTRY {
    uint32_t number;
    const char *name;
    uint8_t code;
} LOG_MOD_ENTRY;

/* The message table, ended by an entry with id LOGCAT_END_ID, and its size
 * without the end entry; the module table and its size. */
extern const LOG_MSG_ENTRY logMsgTable[];
extern const int logMsgCount;
extern const LOG_MOD_ENTRY logModTable[];
extern const int logModCount;

/* Current language: the second language when the product's region name
 * starts with "CN", else English. */
int logGetLanguage(void);
/* Forces a language (tests); -1 returns to the product's choice. */
void logSetLanguage(int lang);

/* The format text of id in the current language, or NULL when id is not
 * listed. An empty text is "". */
const char *logGetFormat(uint32_t id);

/* Copies the text of id (current language) into text and copy (either may
 * be NULL; each holds 214 bytes). 0, or -1 when id is not listed. */
int logGetContent(uint32_t id, char *text, char *copy);

/* Module name by number ("NULL" when none), code (0 when none). */
const char *logGetModName(uint32_t number);
uint8_t logGetModCode(uint32_t number);
/* Module number of a formatted record: the name after its first "[" (up to
 * "]" or the end, at most 18 characters). -1 when none matches. */
int logGetModNumByName(const char *record);
/* Level name, padded to seven characters ("NULL" above 7). */
const char *logGetLevelName(uint32_t level);

/* Enabled flags of the module table (initially 1). Index = table row. */
int logModEnabled(int row);
void logModSetEnabled(int row, int on);

#ifdef __cplusplus
}
#endif

#endif /* HUB_LOGCAT_H */
