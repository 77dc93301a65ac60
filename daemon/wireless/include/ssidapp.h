/*
 * SSID application: what turns an SSID item into a running VAP besides the
 * sequences declared in mssid.h (wlanCreateVap and its companions) and
 * wlsec.h (wlanSetApSecurity): the check that every user text of an item can
 * reach the driver and the dat file whole, the driver command that carries
 * one user text, and the steps other wireless modules contribute.
 */
#ifndef HUB_SSIDAPP_H
#define HUB_SSIDAPP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct MssidItem;

/* Result code of the add and edit operations for an item with a text that
 * the driver's dat file cannot hold (a line break, or a text that fills its
 * field without a terminator). */
#define MSSID_ERR_TEXT 1005

/* 0 when the SSID and the texts of the item's security mode (WEP keys,
 * RADIUS secret, pre-shared key) end inside their fields and hold no line
 * break, else MSSID_ERR_TEXT (with a console line naming the field). */
int wlanCheckItemTexts(const struct MssidItem *item);

/* "iwpriv IFNAME set KEY=TEXT" with TEXT shell-quoted character by
 * character, through the command service. A command that would not fit one
 * command message takes TEXT from a file of its own, written now and
 * removed by the command. 0 or -1. */
int wlanSetUserText(const char *ifname, const char *key, const char *text);

/* Steps of other wireless modules (MAC filters, fit-mode MAC filter, band
 * steering) and the LAN address; until those modules register theirs the
 * steps do nothing. The LAN address is by default the LAN module's
 * configured address (the product's default before that module loaded). */
typedef struct WlanSsidAppHooks {
    int (*applyMacFilter)(int radio);              /* the radio's MAC filter */
    int (*applyFitMacFilter)(int radio, int apIdx); /* apIdx -1: the whole radio */
    int (*applyBandSteering)(int radio);
    uint32_t (*lanIp)(void);                        /* configured LAN address, host order */
} WlanSsidAppHooks;
void wlanSetSsidAppHooks(const WlanSsidAppHooks *h); /* NULL: the defaults */
/* The MAC filter modules' steps, which the default hooks call (installed by
 * those modules at registration; NULL: nothing to do). */
void wlanSetMacFilterSteps(int (*fat)(int radio), int (*fit)(int radio, int apIdx));

#ifdef __cplusplus
}
#endif

#endif /* HUB_SSIDAPP_H */
