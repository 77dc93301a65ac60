/*
 * liblists: the counted intrusive list (oxcom_lst*) and the plain
 * intrusive list (LIST_NODE, list*).
 *
 * Neither family allocates or locks: the caller embeds the node as the
 * first member of its own record and guards the list itself.
 * Plain C interface, usable from C and C++.
 */
#ifndef HUB_LISTS_H
#define HUB_LISTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Counted list                                                        */
/* ------------------------------------------------------------------ */

typedef struct oxcom_node {
    struct oxcom_node *next;     /* NULL at the tail */
    struct oxcom_node *previous; /* NULL at the head */
} OXCOM_NODE;

typedef struct oxcom_list {
    OXCOM_NODE *head;  /* first node, NULL when empty */
    OXCOM_NODE *tail;  /* last node, NULL when empty */
    int32_t count;     /* number of nodes */
} OXCOM_LIST;

void oxcom_lstInit(OXCOM_LIST *list);
/* Appends node at the tail. */
void oxcom_lstAdd(OXCOM_LIST *list, OXCOM_NODE *node);
/* Inserts node after prev (prev NULL: at the head); returns the new count. */
int oxcom_lstInsert(OXCOM_LIST *list, OXCOM_NODE *prev, OXCOM_NODE *node);
/* Unlinks node; the node's own links are left as they were. */
void oxcom_lstDelete(OXCOM_LIST *list, OXCOM_NODE *node);
/* Unlinks and returns the first node, NULL when the list is empty. */
OXCOM_NODE *oxcom_lstGet(OXCOM_LIST *list);
OXCOM_NODE *oxcom_lstFirst(const OXCOM_LIST *list);
OXCOM_NODE *oxcom_lstLast(const OXCOM_LIST *list);
OXCOM_NODE *oxcom_lstNext(const OXCOM_NODE *node);
OXCOM_NODE *oxcom_lstPrevious(const OXCOM_NODE *node);
int oxcom_lstCount(const OXCOM_LIST *list);
/* Appends all of src behind dst and leaves src empty. */
void oxcom_lstConcat(OXCOM_LIST *dst, OXCOM_LIST *src);

#ifdef __cplusplus
}
#endif

#endif /* HUB_LISTS_H */
