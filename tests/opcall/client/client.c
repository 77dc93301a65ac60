/* A client of libopcall as an outside program builds it: the public header
 * from the one include directory of the build, the libraries from pkg-config.
 * It stays off the network: it only prepares what a request needs. */
#include <stdio.h>
#include <string.h>

#include "opcall.h"

int main(void)
{
    WRP_COMMDATA ctx;
    unsigned char msg[24];
    int transId = -1;

    if (ucl_initMemPool() != 0) {
        puts("pool");
        return 1;
    }
    if (wrpCommdataInit(&ctx) != 0 || wrpSetCommdataOwner(&ctx, WRP_OP_OWNER) != 0 || wrpCommdataCheck(&ctx) != 0) {
        puts("context");
        return 1;
    }
    if (ucm_ui_req_msg_size() != (int)sizeof msg || ucm_ui_req_trans_commit(msg, 0x1234) != 0) {
        puts("message");
        return 1;
    }
    /* A commit carries the transaction ID behind its 20-byte header. */
    if (ucm_ui_resp_get_transId(msg, &transId) != 0 || transId != 0x1234) {
        puts("transaction ID");
        return 1;
    }
    void *block = ucl_memMalloc(100);
    if (block == NULL) {
        puts("block");
        return 1;
    }
    ucl_memFree(block);
    puts("client ok");
    return 0;
}
