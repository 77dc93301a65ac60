/*
 * Read-side services over the wireless driver: the stations associated with
 * each SSID and their kick (slot 15), the site survey through the radio's
 * WDS client (slot 17), and the neighbour thread that hands every VAP the
 * access points nearby that carry the same SSID, for client roaming
 * (slot 31).
 *
 * The records cross the request socket or the driver byte for byte; their
 * layouts are fixed (asserted below).
 */
#ifndef HUB_STA_H
#define HUB_STA_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STA_SLOT       15
#define SEARCH_SLOT    17
#define NEIGHBOR_SLOT  31

#define STA_TABLE_MAX  100  /* station records in a table */
#define STA_KICK_MAX   200  /* addresses in a kick request */
#define STA_MAC_TEXT   19
#define SURVEY_MAX     64   /* entries of a survey result */
#define SURVEY_HEADER  112  /* first line of the driver's survey text */
#define NEIGHBOR_BAND_MAX 32 /* neighbours per band of a slot */
#define NEIGHBOR_VAP_MAX  12 /* neighbours handed to a VAP */
#define NEIGHBOR_VAP_BAND 6  /* ... at most this many per band */
#define NEIGHBOR_TAB_MAX  256
#define NEIGHBOR_SLOTS_PER_RADIO 8

/* One associated station. */
typedef struct StaInfo {
    char mac[18];        /* "%02X-%02X-%02X-%02X-%02X-%02X" */
    uint8_t pad18;
    char ssid[33];       /* SSID of the VAP */
    char signalText[8];  /* "%d" of signal + 95 */
    uint8_t pad60[20];
    uint32_t valueB;
    uint32_t valueC;
    uint32_t valueA;
    uint32_t isGuestNet;
    int8_t signal;       /* dBm */
    uint8_t pad97;
    uint16_t codeType;
    int16_t apIdx;
    uint16_t vlan;
    int32_t radio;
    uint8_t pad108[20];
} StaInfo;

typedef struct StaTable {
    StaInfo sta[STA_TABLE_MAX];
    int32_t count;
    uint8_t pad12804[4];
} StaTable;

/* Input of GetStaTable. */
typedef struct StaTableRequest {
    int32_t radio;
    int32_t apIdx;  /* -1: every SSID of the radio */
} StaTableRequest;

typedef struct StaKickRequest {
    int32_t radio;
    int32_t count;
    char mac[STA_KICK_MAX][STA_MAC_TEXT];
} StaKickRequest;

/* Security of a surveyed access point. */
#define SURVEY_SEC_OPEN    0
#define SURVEY_SEC_WEP     1
#define SURVEY_SEC_WPA     2
#define SURVEY_SEC_WPA2    3
#define SURVEY_SEC_WPA1WPA2 4

typedef struct SurveyEntry {
    uint8_t number;  /* k + 1 */
    uint8_t bssid[6];
    uint8_t pad7;
    char ssid[33];
    uint8_t pad41[19];
    int32_t signal;
    uint8_t pad64[4];
    int16_t channel;
    uint8_t security;  /* SURVEY_SEC_* */
    uint8_t psk;       /* 1: pre-shared key */
    uint8_t pad72;
    uint8_t utf8;      /* 1: the SSID is valid UTF-8 */
    uint8_t pad74[2];
} SurveyEntry;

typedef struct SurveyResult {
    int32_t zero;
    int32_t region;  /* of the radio */
    int32_t mode;
    int32_t chwidth;
    uint8_t zero16;
    uint8_t count;   /* entries, at most SURVEY_MAX */
    uint8_t pad18[2];
    SurveyEntry entry[SURVEY_MAX];
} SurveyResult;

/* One access point of the driver's neighbour table; the bytes not named
 * belong to the driver and are carried unchanged. */
typedef struct ApNeighborEntry {
    uint8_t pad0[6];
    uint8_t bssid[6];
    uint8_t channel;
    uint8_t pad13[3];
    int8_t signal;
    uint8_t pad17[6];
    char ssid[33];
    uint8_t pad56[16];
} ApNeighborEntry;

/* The neighbours of one SSID item (radio, table position). */
typedef struct ApNeighborSlot {
    char ssid[32];
    uint8_t pad32;
    uint8_t count24;
    uint8_t count5;
    uint8_t pad35;
    int16_t apIdx;
    uint8_t pad38[2];
    int32_t enable;
    int32_t radio;
    ApNeighborEntry list24[NEIGHBOR_BAND_MAX];
    ApNeighborEntry list5[NEIGHBOR_BAND_MAX];
} ApNeighborSlot;

/* The neighbour list handed to a VAP. */
typedef struct VapNeighborList {
    char ssid[32];
    uint8_t pad32;
    uint8_t count;
    int16_t apIdx;
    int32_t radio;
    ApNeighborEntry entry[NEIGHBOR_VAP_MAX];
} VapNeighborList;

/* ---- driver layer ---- */
/* Appends the stations of one VAP (apIdx, or WLAN_WDS_APIDX for the WDS
 * client) to the table; 0, or -1 (no SSID, no table, table full). */
int wlanGetStaInfo(StaTable *table, int apIdx, int radio);
/* The last survey into result (offsets 4..12 are the caller's), then the
 * next survey started; 0 or -1. */
int wlanScanAp(SurveyResult *result, const char *ifname, int radio);
/* The survey text of the driver into result's entries and count (pure);
 * the number of entries. */
int wlanParseSurvey(const char *text, size_t len, int radio, SurveyResult *result);
int wlanSurveySecurity(const char *text, size_t len);
int wlanIsUtf8(const unsigned char *s, size_t len);
/* The driver's neighbour table of a radio (WLAN_NEIGHBOR_TAB_BUF bytes);
 * 0 or -1. */
int wlanGetNeighborTab(unsigned char *buffer, int radio);
/* Hands a VAP its neighbour list; its device must be up; 0 or -1. */
int wlanSetNeighborTab(const VapNeighborList *list, int radio, int apIdx);

/* ---- station table ---- */
int swGetRunTimeStaTable(StaTable *table, int apIdx, int radio);

/* ---- neighbour thread ---- */
/* Step by step, for tests: */
/* The neighbours of a driver table (len bytes) into every filled slot
 * (ssid[0] != 0) whose SSID they carry. */
void apNeighborAssign(ApNeighborSlot *slots, int nslots, const unsigned char *table, size_t len);
/* Lists of more than NEIGHBOR_VAP_BAND entries sorted strongest first. */
void apNeighborSort(ApNeighborSlot *slot);
/* The slot's VAP neighbour list: both bands merged by signal. */
void apNeighborBuildList(const ApNeighborSlot *slot, VapNeighborList *out);
void apNeighborPrint(FILE *out, const ApNeighborSlot *slots, int nslots);
/* One round: fill the store, read the driver, hand out the lists. */
int apNeighborRound(ApNeighborSlot *slots, int nslots);
/* Milliseconds between rounds (HUB_NEIGHBOR_PERIOD_MSEC; default 60000). */
int apNeighborPeriodMs(void);
/* Starts the neighbour thread on a calibrated device; 0 or -1. */
int swApNeighborsSetup(void);

/* ---- operations ---- */
int ucl_opfun_GetStaTable(UCM_MSG_INFO *info);
int ucl_opfun_KickSta(UCM_MSG_INFO *info);
int ucl_opfun_GetSearch(UCM_MSG_INFO *info);

void staModRegister(void);
void searchModRegister(void);
void apNeighborModRegister(void);

#ifdef __cplusplus
}

static_assert(sizeof(StaInfo) == 128);
static_assert(offsetof(StaInfo, ssid) == 19);
static_assert(offsetof(StaInfo, signalText) == 52);
static_assert(offsetof(StaInfo, valueB) == 80);
static_assert(offsetof(StaInfo, valueC) == 84);
static_assert(offsetof(StaInfo, valueA) == 88);
static_assert(offsetof(StaInfo, isGuestNet) == 92);
static_assert(offsetof(StaInfo, signal) == 96);
static_assert(offsetof(StaInfo, codeType) == 98);
static_assert(offsetof(StaInfo, apIdx) == 100);
static_assert(offsetof(StaInfo, vlan) == 102);
static_assert(offsetof(StaInfo, radio) == 104);
static_assert(sizeof(StaTable) == 12808);
static_assert(offsetof(StaTable, count) == 12800);
static_assert(sizeof(StaTableRequest) == 8);
static_assert(sizeof(StaKickRequest) == 3808);
static_assert(offsetof(StaKickRequest, mac) == 8);
static_assert(sizeof(SurveyEntry) == 76);
static_assert(offsetof(SurveyEntry, bssid) == 1);
static_assert(offsetof(SurveyEntry, ssid) == 8);
static_assert(offsetof(SurveyEntry, signal) == 60);
static_assert(offsetof(SurveyEntry, channel) == 68);
static_assert(offsetof(SurveyEntry, security) == 70);
static_assert(offsetof(SurveyEntry, psk) == 71);
static_assert(offsetof(SurveyEntry, utf8) == 73);
static_assert(sizeof(SurveyResult) == 4884);
static_assert(offsetof(SurveyResult, region) == 4);
static_assert(offsetof(SurveyResult, mode) == 8);
static_assert(offsetof(SurveyResult, chwidth) == 12);
static_assert(offsetof(SurveyResult, count) == 17);
static_assert(offsetof(SurveyResult, entry) == 20);
static_assert(sizeof(ApNeighborEntry) == 72);
static_assert(offsetof(ApNeighborEntry, bssid) == 6);
static_assert(offsetof(ApNeighborEntry, channel) == 12);
static_assert(offsetof(ApNeighborEntry, signal) == 16);
static_assert(offsetof(ApNeighborEntry, ssid) == 23);
static_assert(sizeof(ApNeighborSlot) == 4656);
static_assert(offsetof(ApNeighborSlot, count24) == 33);
static_assert(offsetof(ApNeighborSlot, count5) == 34);
static_assert(offsetof(ApNeighborSlot, apIdx) == 36);
static_assert(offsetof(ApNeighborSlot, enable) == 40);
static_assert(offsetof(ApNeighborSlot, radio) == 44);
static_assert(offsetof(ApNeighborSlot, list24) == 48);
static_assert(offsetof(ApNeighborSlot, list5) == 2352);
static_assert(sizeof(VapNeighborList) == 904);
static_assert(offsetof(VapNeighborList, count) == 33);
static_assert(offsetof(VapNeighborList, apIdx) == 34);
static_assert(offsetof(VapNeighborList, radio) == 36);
static_assert(offsetof(VapNeighborList, entry) == 40);
#endif

#endif /* HUB_STA_H */
