/* The public header as a C program sees it. */
#include <stddef.h>

#include "opcall.h"

_Static_assert(sizeof(WRP_COMMDATA) == 24, "request context is six words");
_Static_assert(offsetof(WRP_COMMDATA, transId) == 8 && offsetof(WRP_COMMDATA, flags) == 16,
               "request context layout");
_Static_assert(sizeof(WRP_OP_ITEM) == 5 * sizeof(void *), "op item is five words");
_Static_assert(sizeof(WMNET_ADDR) == 18, "address record");
_Static_assert(sizeof(WMNET_SOCK_GROUP) == 33 * 4, "descriptor set");

/* Fills a context and a begin message through the C interface. */
int opcall_c_check(WRP_COMMDATA *ctx, unsigned char msg[24])
{
    if (wrpCommdataInit(ctx) != 0 || wrpSetCommdataOwner(ctx, WRP_OP_OWNER) != 0)
        return -1;
    if (ucm_ui_req_msg_size() != 24)
        return -1;
    return ucm_ui_req_trans_begin(msg, WRP_TRANS_SHARED);
}
