/* The public headers are plain C: this unit includes them all as C. */
#include "lists.h"
#include "palcore.h"
#include "poolmgr.h"
#include "clock.h"

int platformHeadersAsC(void);

int platformHeadersAsC(void)
{
    OXCOM_LIST list;
    UCL_MEM_BLK blk = {0, 0, -1, 0};
    oxcom_lstInit(&list);
    return oxcom_lstCount(&list) + ucl_isMemBlkValid(&blk);
}
