/*
 * libcloudsdk: client library of the cloud bridge daemon ("cloud-brd").
 *
 * Programs talk to the daemon over the local stream socket "/tmp/cloud-brd"
 * with framed JSON messages: an 8-byte header (magic 0xA1B2, type, body
 * length, all big-endian) followed by the JSON body.  Link with
 *   $(pkg-config --cflags --libs libcloudsdk)
 * (the library needs cJSON and POSIX threads).
 *
 * Everything the library hands out as "newly allocated" is released by the
 * caller with free().  Functions return 0 (or a count, id or status) on
 * success and one of the negative CLOUD_ERR_* codes, or the daemon's own
 * nonzero error code, on failure.
 */
#ifndef CLOUDSDK_H
#define CLOUDSDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLOUD_BRD_SOCKET_PATH "/tmp/cloud-brd"

/* Result codes. */
#define CLOUD_ERR_GENERAL (-1000)      /* memory, wrong message type, pool full, bad magic, short body */
#define CLOUD_ERR_SERVER (-2000)       /* server socket: create, bind or listen failed */
#define CLOUD_ERR_SEND (-2001)         /* connect or write failed; the API handle cannot be created */
#define CLOUD_ERR_RECV (-2002)         /* header read failed: end of stream, time-out or error */
#define CLOUD_ERR_NOT_YET (-3001)      /* the response has not arrived yet */
#define CLOUD_ERR_TIMEOUT (-3002)      /* time-out */
#define CLOUD_ERR_PARSE (-6000)        /* a reply that cannot be parsed or lacks a key */
#define CLOUD_ERR_PARAM (-7004)        /* bad parameter */

/* Message types (header field). */
#define CLOUD_MSG_ACCEPT 0x10             /* daemon: first message on every connection */
#define CLOUD_MSG_REGISTER 0x20           /* library: register, {"hellocloud":0|1} */
#define CLOUD_MSG_HELLO_RESULT 0x22       /* daemon: helloCloud result */
#define CLOUD_MSG_REQUEST 0x40            /* library: request to the cloud */
#define CLOUD_MSG_GET_RESPONSE 0x42       /* library: ask for a response, {"id":n} */
#define CLOUD_MSG_RESPONSE 0x43           /* daemon: response of a request */
#define CLOUD_MSG_REQUEST_NOACCOUNT 0x44  /* library: request sent without the account */
#define CLOUD_MSG_NOTIFY 0x50             /* library: event, {"event":n} */
#define CLOUD_MSG_LINK_STATUS 0x60        /* library: link status, no body */
#define CLOUD_MSG_LOGIC_STATUS 0x62       /* library: logic status, no body */
#define CLOUD_MSG_CLOUD_REQUEST 0x70      /* daemon: forwarded cloud request */
#define CLOUD_MSG_CLOUD_RESPONSE 0x71     /* library: answer to a forwarded cloud request */
#define CLOUD_MSG_HELLO_REQUEST 0x80      /* daemon: asks for the helloCloud request */
#define CLOUD_MSG_HELLO_RESPONSE 0x81     /* library: the helloCloud request */

/* Longest message body the library accepts (bytes). */
#define CLOUD_MSG_MAX_BODY (1024u * 1024u)

/* ---- Framing over the local socket -------------------------------------- */

/* Listening socket on path (backlog 512), or CLOUD_ERR_SERVER. */
int sdklink_server_init(const char *path);
/* Connected socket, or CLOUD_ERR_GENERAL (socket) / CLOUD_ERR_SEND (connect). */
int sdklink_client_init(const char *path);
/* Sends one message; body may be NULL (length 0). 0 or CLOUD_ERR_SEND. */
int sdklink_send(int fd, uint16_t type, const char *body);
/* Receives one message: 0 with *type and a newly allocated NUL-terminated *body
 * (left untouched when the body is empty), or CLOUD_ERR_GENERAL / CLOUD_ERR_RECV. */
int sdklink_recv(int fd, uint16_t *type, char **body);

/* ---- Utilities ------------------------------------------------------------ */

/* Newly allocated local time "YYYY-MM-DD hh:mm:ss.mmm", or NULL. */
char *cloud_time_string(void);
/* Milliseconds since the epoch, 0 when the clock cannot be read. */
int64_t cloud_time_ms(void);
/* Newly allocated copy of text, or NULL. */
char *cloud_string_dup(const char *text);

/* ---- Request API ---------------------------------------------------------- */

/* Completion of an asynchronous request: the response text, or
 * {"error_code":-3002,"msg":"Request timeout"}; valid only during the call.
 * Called in the library's callback thread. */
typedef void (*cloud_response_cb)(int id, const char *response);

/* Forwarded cloud request: set *response to a newly allocated text (the
 * library sends and frees it). Called in the library's register thread. */
typedef int (*cloud_request_handler)(const char *request, char **response);

/* helloCloud information: every text newly allocated (or NULL, sent as "");
 * the library frees the texts and the record. */
typedef struct hellocloud_info {
    char *deviceId;
    char *cloudUserName;
    char *deviceName;
    char *alias;
    char *deviceMac;
    char *hwId;
    char *deviceModel;
    char *deviceHwVer;
    char *fwId;
    char *oemId;
    char *fwVer;
} hellocloud_info;

/* helloCloud result, built and freed by the library: the handler copies what
 * it keeps. */
typedef struct resStruct {
    int32_t errorCode;     /* "error_code" */
    int32_t status;        /* "miraStatus" */
    char *fwDlPage;        /* "fwDlPage" */
    char *info;            /* "miraInfo" */
    int32_t illegalType;   /* "illegalType" */
    int32_t stopConnect;   /* "stopConnect" */
    int32_t reconnectTime; /* "reconnectTime" */
} resStruct;

/* Hands over a newly allocated record in *info (NULL: none). */
typedef int (*hellocloud_info_provider)(hellocloud_info **info);
/* Receives the daemon's helloCloud result. */
typedef void (*hellocloud_result_handler)(resStruct *result);

typedef struct hellocloud_callbacks {
    hellocloud_info_provider getInfo;      /* may be NULL: {"hellocloud":0} */
    hellocloud_result_handler onResult;
} hellocloud_callbacks;

/* Request id (> 0) or a negative code; timeout in ms (negative: 5000). */
int zenc_send_request_async(const char *request, int timeout, int flag, cloud_response_cb callback);
int zenc_send_request_async_noaccount(const char *request, int timeout, int flag, cloud_response_cb callback);
/* 0 with a newly allocated *response, or a negative code (CLOUD_ERR_TIMEOUT). */
int zenc_send_request_sync(const char *request, int timeout, int flag, char **response);
/* 0 with a newly allocated *response, CLOUD_ERR_NOT_YET, or a negative code. */
int zenc_get_response(int id, char **response);
/* The daemon's error code, or a negative code. */
int zenc_notify_cloud_brd(int event);
/* The daemon's status value, its nonzero error code, or a negative code. */
int zenc_get_link_status(void);
int zenc_get_logic_status(void);
/* Registers the program's handlers and waits (at most 5 s) for the daemon
 * to accept the registration: 0 or a negative code. */
int zenc_register_callback_v2(cloud_request_handler handler, const hellocloud_callbacks *hello);

/* ---- Handle and threads --------------------------------------------------- */

/* The process-wide API handle (opaque). */
typedef struct sdk_core sdk_core;

/* The handle, created (with its main connection) when absent; NULL on failure. */
sdk_core *sdkcore_init(void);
void sdkcore_destroy(void);
void sdkcore_dump(sdk_core *api);

int register_thread_create(sdk_core *api);
int register_thread_destroy(sdk_core *api);
int callback_thread_create(sdk_core *api);
int callback_thread_destroy(sdk_core *api);
/* 0, CLOUD_ERR_PARAM, or CLOUD_ERR_GENERAL when the pool is full. */
int callback_insert(sdk_core *api, int id, int64_t timeout, cloud_response_cb callback);
void callback_dump(sdk_core *api);

#ifdef __cplusplus
}
#endif

#endif /* CLOUDSDK_H */
