/*
 * Accounts module of hubcfgd (slot 5, configuration "PASSWORD"): the
 * management account (user name, password as the upper-case hex text of its
 * MD5 digest, level), login and old-password checks, factory-default
 * detection and the account file the SSH server reads.
 */
#ifndef HUB_PASSWORD_H
#define HUB_PASSWORD_H

#include <stddef.h>
#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PASSWORD_SLOT 5
#define ACCOUNT_KEY_ADMIN 0x7FFF4000u
#define ACCOUNT_TEXT_LEN 312
#define ACCOUNT_DIGEST_TEXT_LEN 32   /* 16 bytes as upper-case hex */
#define ACCOUNT_LEVEL_MAX 3
#define ACCOUNT_LEVEL_ADMIN 2
#define ACCOUNT_FILE "/tmp/dropbear_info"
#define ACCOUNT_PASSWORD_REC_LEN 64

/* status of an entry */
#define ACCOUNT_OK 0
#define ACCOUNT_NO_KEY 1
#define ACCOUNT_BAD_LEVEL 4
#define ACCOUNT_NOT_FOUND 6

/* results of the checks */
#define ACCOUNT_USER_DIFFERS 41001
#define ACCOUNT_PASSWORD_DIFFERS 41002

/* Operation record and storage element (636 bytes). */
typedef struct ACCOUNT_ENTRY {
    uint32_t key;
    char username[ACCOUNT_TEXT_LEN];
    char password[ACCOUNT_TEXT_LEN];  /* digest text, or the plain password for ChkUserAccount */
    uint32_t level;
    uint32_t status;
} ACCOUNT_ENTRY;

void passwordModRegister(void);

/* Digest text of a password: MD5 over its characters (at most 312), 32
 * upper-case hex digits and a terminator. */
void passwordDigestText(char out[ACCOUNT_DIGEST_TEXT_LEN + 1], const char *plain, size_t room);

/* Tests: another account file path (NULL: the default). */
void password_setAccountFilePath(const char *path);
struct ucl_mod_cfg;
const struct ucl_mod_cfg *passwordModCfg(void);

int ucl_opfun_GetPassword(UCM_MSG_INFO *info);
int ucl_opfun_SetPassword(UCM_MSG_INFO *info);
int ucl_opfun_ChkOldPassword(UCM_MSG_INFO *info);
int ucl_opfun_GetAccountEntryByUsername(UCM_MSG_INFO *info);
int ucl_opfun_GetAccountEntryByUcmkey(UCM_MSG_INFO *info);
int ucl_opfun_SetAccountEntryByUcmkey(UCM_MSG_INFO *info);
int ucl_opfun_isPasswordDefault(UCM_MSG_INFO *info);
int ucl_opfun_ChkUserAccount(UCM_MSG_INFO *info);

#ifdef __cplusplus
}
#endif

#endif
