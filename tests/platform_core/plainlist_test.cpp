/*
 * Tests a doubly linked list whose head is a sentinel node: the chain of next links ends in
 * nullptr, and the first node's prev points back at the head. The fixture links up to ten Items
 * into that head. Most checks compare the key vector that keys() builds while it also checks every
 * prev link. The calls follow one convention: 0 means success or "yes", and -1 means failure or
 * "no". Table-driven tests call SetUp again for each case, so that every node is unlinked and the
 * head is empty before the case refills it.
 */
#include "lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Item {
    // Must stay first so that a LIST_NODE pointer has the address of its Item, which is what lets
    // keyOf cast it back.
    LIST_NODE node; // first member
    int key;
};

int keyOf(const LIST_NODE *n)
{
    return reinterpret_cast<const Item *>(n)->key;
}

// Checks every link of a plain list and gives its keys in order.
std::vector<int> keys(const LIST_NODE &head)
{
    std::vector<int> out;
    const LIST_NODE *prev = &head;
    // The walk stops at nullptr and not at &head, so it also checks that the last node's next link
    // is null.
    for (const LIST_NODE *n = head.next; n != nullptr; n = n->next) {
        EXPECT_EQ(n->prev, prev) << "broken prev link at key " << keyOf(n);
        out.push_back(keyOf(n));
        prev = n;
        // There are only ten items, so a count above 1000 means a link cycle; stopping turns a
        // hang into a failure.
        if (out.size() > 1000) {
            ADD_FAILURE() << "runaway list";
            break;
        }
    }
    return out;
}

class PlainList : public testing::Test {
protected:
    void SetUp() override
    {
        INIT_LIST_HEAD(&head);
        for (int i = 0; i < 10; ++i) {
            items[i].key = i;
            // Each node starts unlinked, the same state in which listRemove leaves a removed node.
            items[i].node.prev = items[i].node.next = nullptr;
        }
    }
    LIST_NODE *n(int i) { return &items[i].node; }
    // ASSERT_EQ in this void helper only returns from fill; the calling test keeps running after a
    // failed insert.
    void fill(std::initializer_list<int> order)
    {
        for (int i : order)
            ASSERT_EQ(listInsertTail(n(i), &head), 0);
    }
    LIST_NODE head;
    Item items[10];
};

TEST_F(PlainList, InsertRemoveAndQueries)
{
    // This is inverted from a boolean: listIsEmpty gives 0 for an empty list and -1 for a list
    // with nodes. listIsLast follows the same pattern.
    EXPECT_EQ(listIsEmpty(&head), 0);
    ASSERT_EQ(listInsertTail(n(1), &head), 0);
    EXPECT_EQ(head.next, n(1)) << "first element of an empty list";
    EXPECT_EQ(n(1)->prev, &head);
    EXPECT_EQ(listIsEmpty(&head), -1);
    EXPECT_EQ(listIsLast(n(1), &head), 0);
    ASSERT_EQ(listInsertTail(n(3), &head), 0);
    // listInsert puts the node after the given position, so 2 goes after 1, and inserting after
    // &head makes 0 the new front.
    ASSERT_EQ(listInsert(n(2), n(1)), 0);
    ASSERT_EQ(listInsert(n(0), &head), 0);
    EXPECT_EQ(keys(head), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(listIsLast(n(2), &head), -1);
    EXPECT_EQ(listIsLast(n(3), &head), 0);

    // A successful remove clears both links of the node, and a second remove of the same node is
    // refused.
    ASSERT_EQ(listRemove(n(2), &head), 0);
    EXPECT_EQ(n(2)->prev, nullptr);
    EXPECT_EQ(n(2)->next, nullptr);
    EXPECT_EQ(listRemove(n(2), &head), -1) << "not linked any more";
    ASSERT_EQ(listRemove(n(3), &head), 0);
    ASSERT_EQ(listRemove(n(0), &head), 0);
    EXPECT_EQ(keys(head), (std::vector<int>{1}));

    // Null arguments fail.
    EXPECT_EQ(INIT_LIST_HEAD(nullptr), -1);
    EXPECT_EQ(listIsEmpty(nullptr), -1);
    EXPECT_EQ(listInsert(nullptr, &head), -1);
    EXPECT_EQ(listInsertTail(n(4), nullptr), -1);
    EXPECT_EQ(listRemove(n(1), nullptr), -1);
    // The null calls above were refused without touching the list, so node 1 is still its only
    // member.
    EXPECT_EQ(keys(head), (std::vector<int>{1}));
}

std::vector<int> g_released;
// Records the keys in call order so that the tests can check which nodes were released and in what
// sequence.
void release(LIST_NODE *node)
{
    g_released.push_back(keyOf(node));
    node->next = reinterpret_cast<LIST_NODE *>(0x1); // the list must not read it afterwards
}

TEST_F(PlainList, DeleteAndDestroyCallRelease)
{
    fill({0, 1, 2, 3});
    g_released.clear();
    EXPECT_EQ(listDelete(n(1), &head, release), 0);
    EXPECT_EQ(g_released, (std::vector<int>{1}));
    // Node 1 is no longer linked, so deleting it again fails and release is not called a second
    // time.
    EXPECT_EQ(listDelete(n(1), &head, release), -1);
    // A null release callback is refused, and node 2 stays in the list, as the following keys
    // check shows.
    EXPECT_EQ(listDelete(n(2), &head, nullptr), -1);
    EXPECT_EQ(keys(head), (std::vector<int>{0, 2, 3}));
    g_released.clear();
    // listDestroy calls release once per node, from front to back, and leaves the head empty.
    EXPECT_EQ(listDestroy(&head, release), 0);
    EXPECT_EQ(g_released, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(listIsEmpty(&head), 0);
}

TEST_F(PlainList, MoveHeadAndTail)
{
    fill({0, 1, 2, 3});
    ASSERT_EQ(listMoveHead(n(2), &head), 0);
    EXPECT_EQ(keys(head), (std::vector<int>{2, 0, 1, 3}));
    ASSERT_EQ(listMoveTail(n(2), &head), 0);
    EXPECT_EQ(keys(head), (std::vector<int>{0, 1, 3, 2}));
    // Moving the tail to the tail, or the head to the head, leaves the order unchanged.
    ASSERT_EQ(listMoveTail(n(2), &head), 0);
    EXPECT_EQ(keys(head), (std::vector<int>{0, 1, 3, 2}));
    ASSERT_EQ(listMoveHead(n(0), &head), 0);
    EXPECT_EQ(keys(head), (std::vector<int>{0, 1, 3, 2}));
}

TEST_F(PlainList, SwapAnyTwoNodes)
{
    const struct {
        int a, b;
        std::vector<int> expect;
    } cases[] = {
        {0, 1, {1, 0, 2, 3, 4}}, {1, 0, {1, 0, 2, 3, 4}}, // adjacent at the head, both orders
        {3, 4, {0, 1, 2, 4, 3}}, {4, 3, {0, 1, 2, 4, 3}}, // adjacent at the tail
        {1, 2, {0, 2, 1, 3, 4}}, {0, 4, {4, 1, 2, 3, 0}}, // middle; far apart at the ends
        {3, 1, {0, 3, 2, 1, 4}}, {2, 2, {0, 1, 2, 3, 4}}, // far apart reversed; same node
    };
    // The cases cover adjacent and distant pairs in both argument orders, plus a node swapped with
    // itself.
    for (const auto &c : cases) {
        SetUp();
        fill({0, 1, 2, 3, 4});
        ASSERT_EQ(listNodeSwap(n(c.a), n(c.b)), 0);
        EXPECT_EQ(keys(head), c.expect) << c.a << "<->" << c.b;
        // After the swap, listIsLast must report the new last key as the tail, so the swap also
        // fixes up the end of the chain.
        EXPECT_EQ(listIsLast(n(c.expect.back()), &head), 0);
    }
    EXPECT_EQ(listNodeSwap(n(0), nullptr), -1);
}

// Returns nonzero when x may come before y; equal keys count as ordered, which covers the
// duplicates in {2, 2, 2, 1, 1}.
int ascending(LIST_NODE *x, LIST_NODE *y)
{
    return keyOf(x) <= keyOf(y);
}

TEST_F(PlainList, SortOrdersAscending)
{
    const std::vector<std::vector<int>> inputs = {
        {}, {5}, {0, 1, 2, 3}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3},
        {2, 2, 2, 1, 1},
    };
    for (const auto &in : inputs) {
        SetUp();
        for (size_t i = 0; i < in.size(); ++i) {
            // Item i takes the i-th input key; no input has more than ten entries, the size of the
            // items array.
            items[i].key = in[i];
            ASSERT_EQ(listInsertTail(n(static_cast<int>(i)), &head), 0);
        }
        ASSERT_EQ(listSort(&head, ascending), 0);
        std::vector<int> want = in;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(keys(head), want);
    }
    EXPECT_EQ(listSort(&head, nullptr), -1);
}

TEST_F(PlainList, Merge)
{
    LIST_NODE other;
    INIT_LIST_HEAD(&other);
    // When one side is empty or null, listMerge returns the other head unchanged.
    EXPECT_EQ(listMerge(&head, &other), &head) << "empty b";
    EXPECT_EQ(listMerge(nullptr, &other), &other);
    EXPECT_EQ(listMerge(&head, nullptr), &head);

    ASSERT_EQ(listInsertTail(n(2), &other), 0);
    ASSERT_EQ(listInsertTail(n(3), &other), 0);
    // Merging moves every node of other to the end of head and leaves other empty, so other can be
    // refilled at once.
    EXPECT_EQ(listMerge(&head, &other), &head) << "empty a";
    EXPECT_EQ(keys(head), (std::vector<int>{2, 3}));
    EXPECT_EQ(listIsEmpty(&other), 0);

    ASSERT_EQ(listInsertTail(n(4), &other), 0);
    ASSERT_EQ(listInsertTail(n(5), &other), 0);
    EXPECT_EQ(listMerge(&head, &other), &head);
    EXPECT_EQ(keys(head), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(listIsEmpty(&other), 0);
}

std::vector<int> g_shown;
void show(LIST_NODE *node)
{
    g_shown.push_back(keyOf(node));
}

// On a match it returns the node's address as an integer and otherwise 0; listFind hands back the
// first nonzero result, or 0.
intptr_t matchKey(LIST_NODE *node, void *data)
{
    return keyOf(node) == *static_cast<int *>(data) ? reinterpret_cast<intptr_t>(node) : 0;
}

TEST_F(PlainList, PrintAndFindVisitInOrder)
{
    fill({4, 2, 7});
    g_shown.clear();
    EXPECT_EQ(listPrint(&head, show), 0);
    EXPECT_EQ(g_shown, (std::vector<int>{4, 2, 7}));
    int want = 2;
    EXPECT_EQ(listFind(&head, matchKey, &want), reinterpret_cast<intptr_t>(n(2)));
    want = 9;
    EXPECT_EQ(listFind(&head, matchKey, &want), 0);
    EXPECT_EQ(listFind(nullptr, matchKey, &want), 0);
    EXPECT_EQ(listFind(&head, nullptr, &want), 0);
}

} // namespace
