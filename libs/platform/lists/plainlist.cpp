// Plain intrusive doubly linked list with a head node.
#include "lists.h"

namespace {

// Walks from the head, so finding the end costs one step per node; returning the head for an empty
// list lets callers insert behind it as behind any node.
LIST_NODE *lastNode(LIST_NODE *head)
{
    LIST_NODE *n = head;
    while (n->next != nullptr)
        n = n->next;
    return n; // the head itself when the list is empty
}

// Links node in between prev and next (next may be nullptr: the end).
void linkBetween(LIST_NODE *node, LIST_NODE *prev, LIST_NODE *next)
{
    // prev must be non-NULL (the head or a linked node); next may be NULL at the end of the list.
    prev->next = node;
    node->prev = prev;
    node->next = next;
    if (next != nullptr)
        next->prev = node;
}

} // namespace

extern "C" int INIT_LIST_HEAD(LIST_NODE *head)
{
    if (head == nullptr)
        return -1;
    head->prev = nullptr;
    head->next = nullptr;
    return 0;
}

extern "C" int listIsEmpty(const LIST_NODE *head)
{
    if (head == nullptr)
        return -1;
    return head->next == nullptr ? 0 : -1;
}

extern "C" int listIsLast(const LIST_NODE *node, const LIST_NODE *head)
{
    // The head is never reported as last, even for an empty list; head is only compared and
    // checked for NULL, not searched.
    if (node == nullptr || head == nullptr || node == head)
        return -1;
    return node->next == nullptr ? 0 : -1;
}

extern "C" int listInsert(LIST_NODE *node, LIST_NODE *after)
{
    if (node == nullptr || after == nullptr)
        return -1;
    // after->next is read before it is overwritten, so node takes over after's old successor and
    // becomes that successor's prev.
    node->next = after->next;
    node->prev = after;
    if (after->next != nullptr)
        after->next->prev = node;
    after->next = node;
    return 0;
}

extern "C" int listInsertTail(LIST_NODE *node, LIST_NODE *head)
{
    if (node == nullptr || head == nullptr)
        return -1;
    return listInsert(node, lastNode(head));
}

extern "C" int listRemove(LIST_NODE *node, LIST_NODE *head)
{
    // A NULL prev marks a node that is not linked, as listRemove itself leaves it, so a second
    // removal fails; head is only checked for NULL.
    if (node == nullptr || head == nullptr || node->prev == nullptr)
        return -1;
    node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
    return 0;
}

extern "C" int listDelete(LIST_NODE *node, LIST_NODE *head, LIST_RELEASE_FUNC release)
{
    if (node == nullptr || head == nullptr || release == nullptr)
        return -1;
    if (listRemove(node, head) != 0)
        return -1;
    release(node);
    return 0;
}

extern "C" int listMoveHead(LIST_NODE *node, LIST_NODE *head)
{
    if (listRemove(node, head) != 0)
        return -1;
    return listInsert(node, head);
}

extern "C" int listMoveTail(LIST_NODE *node, LIST_NODE *head)
{
    if (listRemove(node, head) != 0)
        return -1;
    return listInsertTail(node, head);
}

extern "C" int listNodeSwap(LIST_NODE *a, LIST_NODE *b)
{
    // No function here sets the head's prev after INIT_LIST_HEAD clears it, so this check rejects
    // the head node as well as unlinked nodes.
    if (a == nullptr || b == nullptr || a->prev == nullptr || b->prev == nullptr)
        return -1;
    if (a == b)
        return 0;
    if (b->next == a) {
        LIST_NODE *t = a;
        a = b;
        b = t;
    }
    if (a->next == b) {
        // ... p a b n ...  ->  ... p b a n ...
        LIST_NODE *p = a->prev;
        LIST_NODE *n = b->next;
        linkBetween(b, p, a);
        linkBetween(a, b, n);
        return 0;
    }
    // All four neighbours are saved first because each linkBetween call overwrites links the other
    // one needs.
    LIST_NODE *ap = a->prev;
    LIST_NODE *an = a->next;
    LIST_NODE *bp = b->prev;
    LIST_NODE *bn = b->next;
    linkBetween(b, ap, an);
    linkBetween(a, bp, bn);
    return 0;
}

extern "C" LIST_NODE *listMerge(LIST_NODE *a, LIST_NODE *b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr || b->next == nullptr)
        return a;
    // lastNode returns a itself when a is empty, so b's first node then hangs directly off a and
    // gets a as its prev.
    LIST_NODE *last = lastNode(a);
    last->next = b->next;
    b->next->prev = last;
    b->next = nullptr;
    return a;
}

extern "C" int listSort(LIST_NODE *head, LIST_BEFORE_FUNC before)
{
    if (head == nullptr || before == nullptr)
        return -1;
    // Selection sort by exchange: the node standing at each position is
    // compared with every later node and swapped with any that must come
    // first; the node that moved forward then takes over the comparisons.
    for (LIST_NODE *pos = head->next; pos != nullptr; pos = pos->next) {
        for (LIST_NODE *later = pos->next; later != nullptr;) {
            // following is saved before any swap, since the swap moves later into pos's old place
            // and changes its next.
            LIST_NODE *following = later->next;
            // Example with before(x, y) as x <= y on 3, 1, 2: 3 and 1 swap, pos becomes 1, and 1
            // against 2 holds; the next pass swaps 3 and 2, giving 1, 2, 3.
            if (before(pos, later) == 0) {
                listNodeSwap(pos, later);
                pos = later;
            }
            later = following;
        }
    }
    return 0;
}

extern "C" int listDestroy(LIST_NODE *head, LIST_RELEASE_FUNC release)
{
    if (head == nullptr || release == nullptr)
        return -1;
    for (LIST_NODE *n = head->next; n != nullptr;) {
        // next is read before release, which may free the node; the released nodes keep their old
        // links.
        LIST_NODE *next = n->next;
        release(n);
        n = next;
    }
    head->next = nullptr;
    return 0;
}

extern "C" int listPrint(LIST_NODE *head, LIST_SHOW_FUNC show)
{
    if (head == nullptr || show == nullptr)
        return -1;
    for (LIST_NODE *n = head->next; n != nullptr; n = n->next)
        show(n);
    return 0;
}

extern "C" intptr_t listFind(LIST_NODE *head, LIST_MATCH_FUNC match, void *data)
{
    if (head == nullptr || match == nullptr)
        return 0;
    for (LIST_NODE *n = head->next; n != nullptr; n = n->next) {
        // A match that would report 0 cannot be told apart from no match at all.
        const intptr_t r = match(n, data);
        if (r != 0)
            return r;
    }
    return 0;
}
