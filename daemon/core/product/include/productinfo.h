/*
 * Product information of hubcfgd: the KEY=VALUE tokens of
 * "/etc/product_info/config.ox" turned into typed values with built-in
 * fallbacks, read-only accessors for every module, and the device identity
 * (host name, "/tmp" identity files, firmware version numbers).
 *
 * Start-up calls readOxConfig() once (after nm_init), then sysInfo_init().
 * Accessors may be called from any thread afterwards.
 */
#ifndef HUB_PRODUCTINFO_H
#define HUB_PRODUCTINFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRODUCT_INFO_PATH "/etc/product_info/config.ox"
#define PRODUCT_INFO_READ_MAX 8192
#define PRODUCT_RADIO_MAX 4 /* list entries kept per key */

/* Two-part feature value: bit 0 present, bits 1-7 parameter. */
typedef struct PROD_FEATURE {
  int present;
  int param;
} PROD_FEATURE;

/* Fixed DHCP server constants offered with the product values. */
#define PROD_DHCP_POOL_START "192.168.1.100"
#define PROD_DHCP_POOL_END "192.168.1.199"
#define PROD_DHCP_POOL_MAX 256
#define PROD_DHCP_LEASE_DEFAULT 7200
#define PROD_DHCP_LEASE_MIN 60
#define PROD_DHCP_LEASE_MAX 172800
#define PROD_DHCP_RESERVED_MAX 32

#define PROD_SNTP_SERVERS_LEN 240
#define PROD_SNTP_SERVERS_DEFAULT                                                              \
  "216.239.35.0 216.239.35.4 216.239.35.8 216.239.35.12 162.159.200.1 162.159.200.123 "         \
  "129.6.15.26 129.6.15.27 129.6.15.28 129.6.15.29 129.6.15.30 132.163.96.1 132.163.96.2 "      \
  "132.163.97.1 132.163.97.2"

/* Reads PRODUCT_INFO_PATH and derives every value (fallbacks first). 0, or -1
 * when the file cannot be opened or is empty (values stay at fallbacks). */
int readOxConfig(void);
/* The same from another file (tools, tests). */
int readOxConfigFrom(const char *path);
/* The same from text in memory (at most PRODUCT_INFO_READ_MAX bytes used). */
int readOxConfigText(const char *text, size_t len);
/* Fallbacks only. */
void prod_resetDefaults(void);

/* Accounts */
const char *prod_getLoginUsername(void);
const char *prod_getLoginPwd(void);
const char *prod_getGuestUsername(void);
const char *prod_getGuestPwd(void);
/* Pre-shared keys of the default SSIDs: standalone and controller-managed */
const char *prod_getDefaultWifiPsk(void);
const char *prod_getFitDefaultWifiKey(void);
/* Identity */
const char *prod_getCompanyName(void);
const char *prod_getModelName(void);
const char *prod_getModelVersion(void);
int prod_getProductId(void);
/* Network defaults: texts and IPv4 numbers in network byte order (0 when the text is no address) */
const char *prod_getDefaultIpStr(void);
const char *prod_getDefaultMaskStr(void);
const char *prod_getDefaultGatewayStr(void);
uint32_t prod_getDefaultIp(void);
uint32_t prod_getDefaultMask(void);
uint32_t prod_getDefaultGateway(void);
const char *prod_getDefaultDomain(void);
const char *prod_getBridgeName(void);
const char *prod_getEth0Name(void);
const char *prod_getEth1Name(void);
int prod_getAllPortNumber(void);
int prod_getUserNum(void);
int prod_getTrunkPortBitmap(void);
/* Services */
int prod_getSessionTime(void);    /* values <= 0 give 10 */
int prod_getSessionTimeRaw(void); /* as written */
int prod_getTimeZone(void);
int prod_getWebctrlPort(void);
void prod_getIncludeLog(PROD_FEATURE *out);
void prod_getIncludeLogSrv(PROD_FEATURE *out);
void prod_getAcceptTelnet(PROD_FEATURE *out);
int prod_getMaxChannelGroupNumber(void);
int prod_getIncludeSsh(void);
int prod_getIncludeSsl(void);
int prod_getSsidPortal(void);
int prod_getRegionCode(void);
const char *prod_getRegionName(void);
/* Radios */
int prod_getRadioNum(void); /* 0 .. PRODUCT_RADIO_MAX */
int prod_getRadioMaxSta(void);
int prod_getMssidNumPerRadio(void);
int prod_getMacfilterMaxNum(void);
/* Per radio: the list entry for 0 <= radio < RADIO_NUM, -1 otherwise. */
int prod_getRadioDevIdx(int radio);
int prod_getRadioSptFreqMode(int radio);
int prod_getRadioSptFreqBand(int radio);
int prod_getRadioDftFreqType(int radio);
int prod_getRadioTxPower(int radio);
int prod_getRadioMaxTxPower(int radio);
int prod_isRadio5G(int radio); /* 1 when the frequency mode is 2 or 4, 0 otherwise */
/* GPIO assignment */
int prod_getSysLedBit(void);
int prod_getSysLedOn(void);
int prod_getResetFacBit(void);
int prod_getResetFacOn(void);
int prod_getApModeBit(void);
int prod_getApModeFit(void);
int prod_getWdEnBit(void);
int prod_getWdOn(void);
int prod_getWdFeedBit(void);
int prod_getWdClkBit(void);
/* Calibration */
const char *prod_getCalIp(void);
const char *prod_getCalServerIp(void);
const char *prod_getCalScriptName(void);
/* Built-in SNTP servers, tried after the configured ones: addresses separated
 * by blanks or commas (SNTP_SERVER_LIST, at most PROD_SNTP_SERVERS_LEN
 * characters; the fallback is a list of public servers). */
const char *prod_getSntpServers(void);
/* Firmware build date ("Mar 19 2021") and its year */
const char *prod_getBuildDateText(void);
int prod_getBuildYear(void);
/* DHCP pool bounds as IPv4 numbers in network byte order */
uint32_t prod_getDhcpPoolStart(void);
uint32_t prod_getDhcpPoolEnd(void);

/* Helpers, exposed for tests */
long prod_parseNumber(const char *text); /* "-", "0b", "0o", "0x" or decimal; stops at the first other character */
int prod_yearOfDate(const char *date);   /* third word as a number, 0 if none */

/*
 * Device identity: initialises the partition manager, writes the host name,
 * "/tmp/device-info", "/tmp/firmware-version" and "/tmp/vendor". 0 or -1.
 */
int sysInfo_init(void);
const char *sysInfo_getModelName(void);     /* 32 characters at most */
const char *sysInfo_getHwVersion(void);     /* 16 */
const char *sysInfo_getProductString(void); /* "model:hardware version", 64 */
const char *sysInfo_getFwVersion(void);     /* "%d.%d.%d Build %08x Rel. %d" */
uint32_t sysInfo_getVersionNumber(void);    /* major << 16 | minor << 8 | patch */
uint32_t sysInfo_getBuildDate(void);
uint32_t sysInfo_getReleaseNumber(void);
/* Parses a firmware version text "%d.%d.%d Build %8lx Rel. %ld"; returns the
 * number of fields found (missing ones are 0). */
int sysInfo_parseFwVersion(const char *text, int *major, int *minor, int *patch, unsigned long *date, long *release);

/* Factory MAC address (factory record 1). 6 or -1. */
int sysInfo_getFactoryMac(unsigned char mac[6]);
int sysInfo_setFactoryMac(const unsigned char mac[6]);

#ifdef __cplusplus
}
#endif

#endif /* HUB_PRODUCTINFO_H */
