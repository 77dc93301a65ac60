/*
 * Cloud settings of hubcfgd: what the outside cloud client keeps in the
 * daemon across restarts.
 *   slot 29 "CLOUD":    the account binding and the state of cloud-driven
 *                       firmware upgrades, one record read and written whole;
 *   slot 30 "cloudMgt": the reporting mode, binding and site, management
 *                       switches, configuration ID, device name and two web
 *                       page flags, each read and written on its own; the DSN
 *                       code of the factory information; the restart flag.
 * The daemon keeps the values without interpreting them, and keeps two marker
 * files in /tmp for the cloud client's start scripts.
 */
#ifndef HUB_CLOUD_H
#define HUB_CLOUD_H

#include <stdint.h>

#include "ucm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLOUD_SLOT 29
#define CLOUDMGT_SLOT 30

#define CLOUD_SITEID_FILE "/tmp/cloudSiteId"
#define CLOUD_ENABLED_FILE "/tmp/cloudIsEnabled"

#define CLOUD_NAME_LEN 32
#define CLOUD_UPGRADE_VERSION_LEN 128
#define CLOUD_UPGRADE_DATE_LEN 256
#define CLOUD_UPGRADE_URL_LEN 256
#define CLOUD_UPGRADE_LOCATION_LEN 64
#define CLOUD_UPGRADE_LOG_LEN 1027

#define CLOUD_SITE_ID_LEN 32
#define CLOUD_SITE_NAME_LEN 68
#define CLOUD_CONFIG_ID_LEN 32
#define CLOUD_DEV_NAME_LEN 68

#define CLOUD_DSN_LEN 17      /* the stored code */
#define CLOUD_DSN_IN_LEN 16   /* characters the set operation takes */
#define CLOUD_TIME_INTERVAL_DEFAULT 600
#define CLOUD_FW_UPDATE_TYPE_DEFAULT 1

/* The CLOUD record (1832 bytes), also the input and output of its operations.
 * Texts are NUL-terminated within their fields. */
typedef struct CLOUD_INFO {
    int32_t id;
    char name[CLOUD_NAME_LEN];
    uint32_t owner;
    uint32_t action_status;
    uint32_t download_fw_action_status;
    int32_t err_code;
    uint32_t fw_download_progress;
    uint32_t fw_download_status;
    uint32_t fw_new_notify;
    uint32_t fw_update_type;
    int32_t fw_notify_time;
    uint32_t fw_verify_status;
    uint32_t not_show;
    uint32_t illegal;
    uint8_t illegal_type;
    uint8_t pad[3];
    int32_t reconnect_time;
    int32_t global_flag;
    int32_t notify_time;
    uint8_t upgrade_info_type;
    char upgrade_info_version[CLOUD_UPGRADE_VERSION_LEN];
    char upgrade_info_release_date[CLOUD_UPGRADE_DATE_LEN];
    char upgrade_info_download_url[CLOUD_UPGRADE_URL_LEN];
    char upgrade_info_location[CLOUD_UPGRADE_LOCATION_LEN];
    char upgrade_info_release_log[CLOUD_UPGRADE_LOG_LEN];
} CLOUD_INFO;

/* The sub-records of the cloudMgt record: the units of its operations. */
typedef struct CLOUD_REPORT_MODE {
    uint32_t reportMode;
    uint32_t timeInterval;
    uint32_t countLimit;
} CLOUD_REPORT_MODE;

typedef struct CLOUD_DEVICE_STATUS {
    uint32_t bindStatus;
    char siteId[CLOUD_SITE_ID_LEN];
    char siteName[CLOUD_SITE_NAME_LEN];
} CLOUD_DEVICE_STATUS;

typedef struct CLOUD_MANAGEMENT {
    uint32_t cloudMngtEnable;
    uint32_t cloudConfigEnable;
} CLOUD_MANAGEMENT;

typedef struct CLOUD_WEB_FLAG {
    uint8_t webRemindFlag;
    uint8_t webDeployFlag;
} CLOUD_WEB_FLAG;

/* The cloudMgt record (228 bytes). */
typedef struct CLOUD_MGT_CFG {
    CLOUD_REPORT_MODE reportInfoMode;
    CLOUD_DEVICE_STATUS deviceStatus;
    CLOUD_MANAGEMENT cloudManagement;
    char configId[CLOUD_CONFIG_ID_LEN];
    char devName[CLOUD_DEV_NAME_LEN];
    CLOUD_WEB_FLAG webFlag;
    uint8_t pad[2];
} CLOUD_MGT_CFG;

void cloudModRegister(void);
void cloudMgtModRegister(void);

/* slot 29 */
int cloud_ucl_opfun_getCloudInfo(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setCloudInfo(UCM_MSG_INFO *info);

/* slot 30 */
int cloud_ucl_opfun_getReportInfoMode(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setReportInfoMode(UCM_MSG_INFO *info);
int cloud_ucl_opfun_getDeviceStatus(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setDeviceStatus(UCM_MSG_INFO *info);
int cloud_ucl_opfun_getCloudManagement(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setCloudManagement(UCM_MSG_INFO *info);
int cloud_ucl_opfun_getCloudConfigId(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setCloudConfigId(UCM_MSG_INFO *info);
int cloud_ucl_opfun_getDeviceName(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setDeviceName(UCM_MSG_INFO *info);
int cloud_ucl_opfun_getDsnCode(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setDsnCode(UCM_MSG_INFO *info);
int cloud_ucl_opfun_getDutRebootFlag(UCM_MSG_INFO *info);
int cloud_ucl_opfun_clearDutRebootFlag(UCM_MSG_INFO *info);
int cloud_ucl_opfun_getCloudWebFlag(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setCloudWebRemindFlag(UCM_MSG_INFO *info);
int cloud_ucl_opfun_setCloudWebDeployFlag(UCM_MSG_INFO *info);

/* Accessors of the cloudMgt record: copy a sub-record out of or into the
 * stored record; 0, or -1 for a missing record. */
int ucGetReportInfoMode(CLOUD_REPORT_MODE *out);
int ucSetReportInfoMode(const CLOUD_REPORT_MODE *in);
int ucGetDeviceStatus(CLOUD_DEVICE_STATUS *out);
int ucSetDeviceStatus(const CLOUD_DEVICE_STATUS *in);
int ucGetCloudManagement(CLOUD_MANAGEMENT *out);
int ucSetCloudManagement(const CLOUD_MANAGEMENT *in);
int ucGetCloudConfigId(char out[CLOUD_CONFIG_ID_LEN]);
int ucSetCloudConfigId(const char in[CLOUD_CONFIG_ID_LEN]);
int ucGetDeviceName(char out[CLOUD_DEV_NAME_LEN]);
int ucSetDeviceName(const char in[CLOUD_DEV_NAME_LEN]);
int ucGetDutRebootFlag(uint32_t *out);
int ucGetCloudWebFlag(CLOUD_WEB_FLAG *out);
int ucSetCloudWebRemindFlag(uint8_t flag);
int ucSetCloudWebDeployFlag(uint8_t flag);

/* 1 when "cloudConfigEnable" is on: the configuration store's cloud switch. */
int cloudMgt_configEnabled(void);

/* Tests: the configuration descriptors, and the DSN code's reader and writer
 * (the factory information by default; null restores it). Each returns the
 * bytes handled or -1. */
struct ucl_mod_cfg;
const struct ucl_mod_cfg *cloudModCfg(void);
const struct ucl_mod_cfg *cloudMgtModCfg(void);
void cloudMgt_setDsnIo(int (*read)(unsigned char dsn[CLOUD_DSN_LEN]),
                       int (*write)(const unsigned char dsn[CLOUD_DSN_LEN]));

#ifdef __cplusplus
}
#endif

#endif
