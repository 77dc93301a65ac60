// Values derived from the product information file.
#ifndef HUB_PRODUCT_INTERNAL_H
#define HUB_PRODUCT_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "productinfo.h"

namespace product {

// Each char field's size includes the terminator, and copyText cuts longer values to size - 1, so
// regionName keeps two characters. Only the first radioNum slots of each per-radio array are
// reachable through the getters. The three *Num fields hold the matching address texts in network
// byte order, 0 when unparsable.
struct ProductInfo {
  char loginUser[21], loginPwd[21], guestUser[21], guestPwd[21];
  char companyName[41];
  char modelName[65];
  char modelVersion[17];
  char defaultIp[19], defaultMask[19], defaultGateway[19];
  uint32_t defaultIpNum, defaultMaskNum, defaultGatewayNum;
  char defaultDomain[65];
  char bridgeName[17], eth0Name[17], eth1Name[17];
  int allPortNumber, userNum, productId;
  int sessionTime, sessionTimeRaw, timeZone, webctrlPort;
  PROD_FEATURE includeLog, includeLogSrv, acceptTelnet;
  int maxChannelGroupNumber, includeSsh, includeSsl, ssidPortal;
  int regionCode;
  char regionName[3];
  int radioNum, radioMaxSta, mssidNumPerRadio, macfilterMaxNum;
  int radioDevIdx[PRODUCT_RADIO_MAX], radioSptFreqMode[PRODUCT_RADIO_MAX], radioSptFreqBand[PRODUCT_RADIO_MAX];
  int radioDftFreqType[PRODUCT_RADIO_MAX], radioTxPower[PRODUCT_RADIO_MAX], radioMaxTxPower[PRODUCT_RADIO_MAX];
  int sysLedBit, sysLedOn, resetFacBit, resetFacOn, apModeBit, apModeFit, wdEnBit, wdOn, wdFeedBit, wdClkBit;
  char calIp[19], calServerIp[19], calScriptName[33];
  char sntpServers[PROD_SNTP_SERVERS_LEN + 1];
  int trunkPortBitmap;
  char wifiPsk[65], fitWifiKey[65];  // pre-shared keys of the default SSIDs
};

// The one record read by every prod_ getter; resetDefaults and loadText overwrite it in place, so
// pointers returned by getters keep pointing into it.
extern ProductInfo gInfo;

void resetDefaults(ProductInfo &p);
void loadText(const char *text, size_t len);
uint32_t ipv4Number(const char *text);

}  // namespace product

#endif
