/* The public header as a C program sees it: the records keep their layout
 * and the functions their types. */
#include <stddef.h>
#include <stdlib.h>

#include "cloudsdk.h"

_Static_assert(sizeof(hellocloud_info) == 11 * sizeof(char *), "eleven texts");
_Static_assert(offsetof(hellocloud_info, fwVer) == 10 * sizeof(char *), "fwVer is the last text");
_Static_assert(offsetof(resStruct, errorCode) == 0 && offsetof(resStruct, status) == 4, "result record head");

static int (*const sendAsync)(const char *, int, int, cloud_response_cb) = zenc_send_request_async;
static int (*const sendSync)(const char *, int, int, char **) = zenc_send_request_sync;
static int (*const reg)(cloud_request_handler, const hellocloud_callbacks *) = zenc_register_callback_v2;
static int (*const recvFrame)(int, uint16_t *, char **) = sdklink_recv;

/* Used from the C++ test so that the checks above are linked. */
int cloudsdk_c_check(void)
{
    char *t = cloud_string_dup("c");
    int ok = t && t[0] == 'c' && sendAsync && sendSync && reg && recvFrame;
    free(t);
    return ok ? 0 : -1;
}
