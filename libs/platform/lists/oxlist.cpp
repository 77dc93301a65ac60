// Counted intrusive doubly linked list.
#include "lists.h"

extern "C" void oxcom_lstInit(OXCOM_LIST *list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}

extern "C" void oxcom_lstAdd(OXCOM_LIST *list, OXCOM_NODE *node)
{
    // Passing the tail as prev appends; on an empty list the tail is NULL, so the node becomes
    // both head and tail.
    oxcom_lstInsert(list, list->tail, node);
}

extern "C" int oxcom_lstInsert(OXCOM_LIST *list, OXCOM_NODE *prev, OXCOM_NODE *node)
{
    OXCOM_NODE *next;
    // Example: with A, B listed and prev = A, next is B; A and B are pointed at node, node gets A
    // and B, and count goes from 2 to 3.
    if (prev == nullptr) {
        next = list->head;
        list->head = node;
    } else {
        next = prev->next;
        prev->next = node;
    }
    if (next == nullptr)
        list->tail = node;
    else
        next->previous = node;
    node->previous = prev;
    node->next = next;
    return ++list->count;
}

extern "C" void oxcom_lstDelete(OXCOM_LIST *list, OXCOM_NODE *node)
{
    // The node must be in this list: nothing checks membership, and a NULL previous or next is
    // taken to mean the node is the head or the tail.
    if (node->previous == nullptr)
        list->head = node->next;
    else
        node->previous->next = node->next;
    if (node->next == nullptr)
        list->tail = node->previous;
    else
        node->next->previous = node->previous;
    list->count--;
}

extern "C" OXCOM_NODE *oxcom_lstGet(OXCOM_LIST *list)
{
    OXCOM_NODE *node = list->head;
    if (node != nullptr)
        oxcom_lstDelete(list, node);
    return node;
}

extern "C" OXCOM_NODE *oxcom_lstFirst(const OXCOM_LIST *list)
{
    return list->head;
}

extern "C" OXCOM_NODE *oxcom_lstLast(const OXCOM_LIST *list)
{
    return list->tail;
}

extern "C" OXCOM_NODE *oxcom_lstNext(const OXCOM_NODE *node)
{
    return node->next;
}

extern "C" OXCOM_NODE *oxcom_lstPrevious(const OXCOM_NODE *node)
{
    return node->previous;
}

extern "C" int oxcom_lstCount(const OXCOM_LIST *list)
{
    return list->count;
}

extern "C" void oxcom_lstConcat(OXCOM_LIST *dst, OXCOM_LIST *src)
{
    if (src->head == nullptr)
        return;
    // An empty dst simply takes over src's ends and count; otherwise src's first node is spliced
    // behind dst's tail.
    if (dst->head == nullptr) {
        dst->head = src->head;
        dst->tail = src->tail;
        dst->count = src->count;
    } else {
        dst->tail->next = src->head;
        src->head->previous = dst->tail;
        dst->tail = src->tail;
        dst->count += src->count;
    }
    // Resetting src keeps the moved nodes from being reachable through two lists.
    oxcom_lstInit(src);
}
