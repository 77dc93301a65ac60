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

/* ------------------------------------------------------------------ */
/* Plain list                                                          */
/* ------------------------------------------------------------------ */

/*
 * A list is a head LIST_NODE whose next is the first element (NULL when
 * empty); its prev is not used.  The first element's prev points to the
 * head, the last element's next is NULL.
 * Results: 0 for yes / success, -1 for no / failure (a NULL argument is a
 * failure).
 */
typedef struct list_node {
    struct list_node *prev;
    struct list_node *next;
} LIST_NODE;

typedef void (*LIST_RELEASE_FUNC)(LIST_NODE *node);
typedef void (*LIST_SHOW_FUNC)(LIST_NODE *node);
/* Non-zero when x may stay ahead of y. */
typedef int (*LIST_BEFORE_FUNC)(LIST_NODE *x, LIST_NODE *y);
/* Non-zero result ends the search and is returned by listFind. */
typedef intptr_t (*LIST_MATCH_FUNC)(LIST_NODE *node, void *data);

int INIT_LIST_HEAD(LIST_NODE *head);
/* 0 when the list is empty, -1 when it holds nodes. */
int listIsEmpty(const LIST_NODE *head);
/* 0 when node is the last node of the list, else -1. */
int listIsLast(const LIST_NODE *node, const LIST_NODE *head);
/* Inserts node directly behind after (which may be the head node). */
int listInsert(LIST_NODE *node, LIST_NODE *after);
int listInsertTail(LIST_NODE *node, LIST_NODE *head);
/* Unlinks node and clears its links; -1 when node is not linked. */
int listRemove(LIST_NODE *node, LIST_NODE *head);
/* listRemove, then release(node). */
int listDelete(LIST_NODE *node, LIST_NODE *head, LIST_RELEASE_FUNC release);
int listMoveHead(LIST_NODE *node, LIST_NODE *head);
int listMoveTail(LIST_NODE *node, LIST_NODE *head);
/* Exchanges the places of two nodes of one list. */
int listNodeSwap(LIST_NODE *a, LIST_NODE *b);
/* Appends b's nodes behind a's last node and empties b; returns a
 * (b when a is NULL). */
LIST_NODE *listMerge(LIST_NODE *a, LIST_NODE *b);
/* Orders the list so that before(x, y) holds for x ahead of y. */
int listSort(LIST_NODE *head, LIST_BEFORE_FUNC before);
/* Calls release on every node, then marks the list empty. */
int listDestroy(LIST_NODE *head, LIST_RELEASE_FUNC release);
int listPrint(LIST_NODE *head, LIST_SHOW_FUNC show);
/* First non-zero match(node, data) in list order; 0 when none. */
intptr_t listFind(LIST_NODE *head, LIST_MATCH_FUNC match, void *data);

#ifdef __cplusplus
}
#endif

#endif /* HUB_LISTS_H */
