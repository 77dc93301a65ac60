/*
 * libaddrconv: IPv4 / MAC address checks and conversions, shell quoting,
 * small formatting helpers and LAN interface queries.
 *
 * Address forms:
 *   network-order address  a 32-bit word whose bytes in memory are the four
 *                          octets of the dotted text in order (in_addr.s_addr)
 *   host-order address     a.b.c.d has the value (a << 24) | (b << 16) | (c << 8) | d
 *   MAC address            6 bytes in transmission order
 *
 * Text buffers are supplied by the caller:
 *   dotted quad            ADDRCONV_IP_STR_LEN   (16) bytes
 *   MAC text               ADDRCONV_MAC_STR_LEN  (18) bytes
 *   shell-quoted text      ADDRCONV_QUOTED_LEN(n) = 3 * n + 1 bytes for a source of n bytes
 *   Time2Str               ADDRCONV_TIME_STR_LEN (24) bytes
 *   mhz2ChannelName        ADDRCONV_CHAN_STR_LEN (12) bytes
 *
 * Plain C interface; usable from C and C++.
 */
#ifndef HUB_ADDRCONV_H
#define HUB_ADDRCONV_H

#include <stddef.h>
#include <stdint.h>
#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ADDRCONV_IP_STR_LEN 16
#define ADDRCONV_MAC_STR_LEN 18
#define ADDRCONV_TIME_STR_LEN 24
#define ADDRCONV_CHAN_STR_LEN 12
#define ADDRCONV_QUOTED_LEN(n) (3 * (size_t)(n) + 1)

/* ---- checks: 1 = legal, 0 = not ---- */

/* First octet 1..223 and not 127. */
int ChkLegalIpAddr(uint32_t addr);
/* Address is neither the network's own address nor its broadcast, and the
 * network part is neither all zeros nor all ones. */
int ChkLegalIpMask(uint32_t addr, uint32_t mask);
/* Non-zero mask with contiguous one bits from the top (255.255.255.255 legal). */
int ChkLegalMask(uint32_t mask);
/* Trims leading blanks in place (TrimLeft); NULL or empty is legal; legal
 * when 1..5 characters, all decimal digits (no range check). */
int ChkLegalPort(char *text);
/* 0 for the all-zero, all-ones and any group (multicast) address. */
int ChkValidMacAddr(const unsigned char *mac);
/* Class letter of the first octet: 'A' .. 'E'. */
int GetNetidRange(uint32_t addr);

/* ---- conversions ---- */

/* "%d.%d.%d.%d" of a network-order address; 1 on success, -1 for a NULL buffer. */
int IpAddr2Str(uint32_t addr, char *buf);
/* Strict dotted quad to 4 bytes (network order, written to out[0..3] only
 * on success); 0 on success, -1 on error. */
int IpStr2Int(const char *text, void *out);
/* inet_ntoa copied into buf (when both are non-NULL; returns buf), else
 * the system library's static text. */
char *inet_ntoa_b(struct in_addr addr, char *buf);
/* Host-order address to dotted text; returns buf (NULL for a NULL buf). */
char *strconv_ip2Str(uint32_t hostAddr, char *buf);
/* "%3d.%3d.%3d.%3d" to a host-order address (low 8 bits of each field);
 * 0 when fewer than four fields are read. */
uint32_t strconv_str2Ip(const char *text);
/* Upper-case hex pairs separated by ':' (colon != 0) or '-' (colon == 0);
 * 0 on success, -1 for a NULL pointer. */
int Mac2Str(const unsigned char *mac, char *buf, int colon);
/* Mac2Str with '-' separators; returns buf. */
char *strconv_mac2Str(const unsigned char *mac, char *buf);
/* Six hex pairs, each optionally preceded by one '-' or ':'; trailing text
 * is ignored. 0 on success, -1 on error (mac written only on success). */
int MacStr2Eth(const char *text, unsigned char *mac);
int strconv_str2Mac(const char *text, unsigned char *mac);
/* Replaces every '-' by ':' in place; returns text. */
char *MacFormatChange(char *text);

/* Shell quoting: every byte c of src becomes 'c', a single quote becomes "'".
 * out needs ADDRCONV_QUOTED_LEN(strlen(src)) bytes. The result is one shell
 * word ONLY when placed outside any quotes (e.g. "iwpriv ra0 set SSID=%s");
 * never put it inside '...' or "..." of the command text. An empty source
 * gives an empty result (no word at all). Returns out. */
char *StrToChars(const char *src, char *out);
/* Bounded form of StrToChars: NULL (out untouched) when src or out is NULL
 * or out (outSize bytes) cannot hold the quoted text and its terminator. */
char *StrToCharsN(const char *src, char *out, size_t outSize);
/* Removes leading spaces in place; NULL (text unchanged) for a text of 255
 * or more characters that starts with a space; returns text otherwise. */
char *TrimLeft(char *text);
/* "%d days %02d:%02d:%02d"; returns buf (ADDRCONV_TIME_STR_LEN bytes). */
char *Time2Str(unsigned int seconds, char *buf);
/* Frequency (MHz) to channel number. */
unsigned int mhz2Channel(unsigned int mhz);
/* Channel number as "%-3d" into buf (ADDRCONV_CHAN_STR_LEN bytes); its
 * strlen into *outLen; returns buf. */
char *mhz2ChannelName(char *buf, int *outLen, unsigned int mhz);
/* Largest byte of arr[start .. start+count-1], stored in *out and returned;
 * -1 for invalid input. */
int getMaxValue(const unsigned char *arr, int count, int start, int *out);
/* 1 on a big-endian host, 0 on a little-endian one. */
int isBigEndian(void);

/* ---- interface and system queries ---- */

/* Hardware address of an interface into mac (6 bytes); returns mac, or NULL
 * for "lo" and on failure. */
unsigned char *GetMacByName(unsigned char *mac, const char *ifname);
/* IPv4 address (network order) of an interface; 0 on failure. */
uint32_t GetIP32ByName(const char *ifname);
/* Dotted address / netmask of "br0" (vlan 0) or "br0.<vlan>" into out
 * (16 bytes); out is left untouched on failure; returns out (NULL for NULL). */
char *getLanIpAddress(char *out, int vlan);
char *getLanNetMask(char *out, int vlan);
/* Gateway of the first gateway route of "br0" / "br0.<vlan>" in
 * /proc/net/route, as dotted text (16 bytes); out untouched when none. */
char *getLanGateWay(char *out, int vlan);
/* Second word of line 1 / line 2 of "/tmp/resolv.conf" into out (16 bytes);
 * NULL when absent or longer than a dotted quad. */
char *getPriDnsServer(char *out);
char *getSecDnsServer(char *out);
/* Sets every IPv4 address of the interface to 0.0.0.0. */
void clearIfAddr(const char *ifname, int family);

#ifdef __cplusplus
}
#endif

#endif /* HUB_ADDRCONV_H */
