/*
 * cloudsdk-example: a small client of libcloudsdk. Asks the cloud bridge
 * daemon for its link and logic status, registers (answering the daemon's
 * helloCloud and cloud requests), sends one request synchronously and one
 * asynchronously, then serves the daemon for a while.
 *
 *   cloudsdk-example [-w SECONDS] [-e EVENT] [REQUEST]
 *
 * Build against an installed tree:
 *   cc example.c $(pkg-config --cflags --libs libcloudsdk)
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "cloudsdk.h"

static volatile int g_asyncDone = 0;

static void pause50ms(void)
{
    struct timespec ts = {0, 50 * 1000 * 1000};
    nanosleep(&ts, NULL);
}

static void onResponse(int id, const char *response)
{
    printf("async response %d: %s\n", id, response);
    fflush(stdout);
    g_asyncDone = 1;
}

static int onCloudRequest(const char *request, char **response)
{
    printf("cloud request: %s\n", request);
    fflush(stdout);
    *response = cloud_string_dup("{\"error_code\":0}");
    return 0;
}

static int provideInfo(hellocloud_info **out)
{
    hellocloud_info *info = calloc(1, sizeof *info);
    if (!info)
        return -1;
    info->deviceId = cloud_string_dup("EXAMPLE-DEVICE-0001");
    info->deviceName = cloud_string_dup("example-ap");
    info->deviceMac = cloud_string_dup("00-11-22-33-44-55");
    info->deviceModel = cloud_string_dup("EXAMPLE");
    info->fwVer = cloud_string_dup("1.0.0");
    *out = info;
    return 0;
}

static void onHelloResult(resStruct *res)
{
    printf("helloCloud result: error_code %d status %d info %s\n", (int)res->errorCode, (int)res->status,
           res->info ? res->info : "(none)");
    fflush(stdout);
}

int main(int argc, char **argv)
{
    int waitSeconds = 0, event = 1, opt;
    while ((opt = getopt(argc, argv, "w:e:")) != -1) {
        if (opt == 'w')
            waitSeconds = atoi(optarg);
        else if (opt == 'e')
            event = atoi(optarg);
        else {
            fprintf(stderr, "usage: cloudsdk-example [-w SECONDS] [-e EVENT] [REQUEST]\n");
            return 2;
        }
    }
    const char *request = optind < argc ? argv[optind] : "{\"method\":\"getDeviceInfo\"}";

    printf("link status: %d\n", zenc_get_link_status());
    printf("logic status: %d\n", zenc_get_logic_status());
    printf("notify event %d: %d\n", event, zenc_notify_cloud_brd(event));
    hellocloud_callbacks hello = {provideInfo, onHelloResult};
    printf("register: %d\n", zenc_register_callback_v2(onCloudRequest, &hello));

    char *response = NULL;
    int rc = zenc_send_request_sync(request, 3000, 0, &response);
    printf("sync request: %d %s\n", rc, response ? response : "");
    free(response);

    int id = zenc_send_request_async(request, 3000, 0, onResponse);
    printf("async request id: %d\n", id);
    fflush(stdout);
    for (int i = 0; id > 0 && !g_asyncDone && i < 80; i++)
        pause50ms();
    for (int i = 0; i < waitSeconds * 20; i++)
        pause50ms();
    sdkcore_destroy();
    printf("done\n");
    return rc == 0 && id > 0 && g_asyncDone ? 0 : 1;
}
