/*
 * Exercises the intrusive doubly linked list, whose nodes are embedded as the first member of a
 * record so that a node pointer casts back to its record. The fixture gives eight records ids 0 to
 * 7 and starts from an empty list. Each test links records with add, insert, delete, get and
 * concat. It then calls expectList, which walks the list both ways and checks the previous links,
 * the ends, the count, and null head and tail when the list is empty. A final test pins the struct
 * layout and runs a C unit that includes the headers.
 */
#include "lists.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Rec {
    // idOf depends on this: the node's address is the record's address.
    OXCOM_NODE node; // first member
    int id;
};

int idOf(const OXCOM_NODE *n)
{
    return reinterpret_cast<const Rec *>(n)->id;
}

// Walks the list both ways and checks every link, the ends and the count.
void expectList(const OXCOM_LIST &l, const std::vector<int> &ids)
{
    std::vector<int> fwd, bwd;
    const OXCOM_NODE *prev = nullptr;
    for (const OXCOM_NODE *n = oxcom_lstFirst(&l); n != nullptr; n = oxcom_lstNext(n)) {
        EXPECT_EQ(oxcom_lstPrevious(n), prev);
        fwd.push_back(idOf(n));
        prev = n;
        // Stops a cyclic list from looping forever; one extra element is allowed so that the
        // mismatch shows up in the comparison below.
        ASSERT_LE(fwd.size(), ids.size() + 1) << "runaway list";
    }
    EXPECT_EQ(oxcom_lstLast(&l), prev);
    for (const OXCOM_NODE *n = oxcom_lstLast(&l); n != nullptr; n = oxcom_lstPrevious(n)) {
        // Inserting at the front turns the backward walk back into forward order, so both vectors
        // compare against the same ids.
        bwd.insert(bwd.begin(), idOf(n));
        ASSERT_LE(bwd.size(), ids.size() + 1) << "runaway list";
    }
    EXPECT_EQ(fwd, ids);
    EXPECT_EQ(bwd, ids);
    EXPECT_EQ(oxcom_lstCount(&l), static_cast<int>(ids.size()));
    if (ids.empty()) {
        EXPECT_EQ(l.head, nullptr);
        EXPECT_EQ(l.tail, nullptr);
    }
}

class CountedList : public testing::Test {
protected:
    void SetUp() override
    {
        oxcom_lstInit(&list);
        for (int i = 0; i < 8; ++i)
            recs[i].id = i;
    }
    OXCOM_NODE *n(int i) { return &recs[i].node; }
    OXCOM_LIST list;
    Rec recs[8];
};

TEST_F(CountedList, AddAndInsertKeepOrderAndLinks)
{
    expectList(list, {});
    oxcom_lstAdd(&list, n(1));
    oxcom_lstAdd(&list, n(3));
    expectList(list, {1, 3});
    // The second argument is the node to insert after, and null means the head; for example,
    // inserting 2 after 1 gives 0 1 2 3.
    EXPECT_EQ(oxcom_lstInsert(&list, nullptr, n(0)), 3) << "head insert returns new count";
    EXPECT_EQ(oxcom_lstInsert(&list, n(1), n(2)), 4) << "middle insert";
    EXPECT_EQ(oxcom_lstInsert(&list, n(3), n(4)), 5) << "insert after tail";
    expectList(list, {0, 1, 2, 3, 4});
    oxcom_lstAdd(&list, n(5));
    expectList(list, {0, 1, 2, 3, 4, 5});
}

TEST_F(CountedList, InsertIntoEmptyListSetsHeadAndTail)
{
    EXPECT_EQ(oxcom_lstInsert(&list, nullptr, n(4)), 1);
    expectList(list, {4});
    EXPECT_EQ(list.head, n(4));
    EXPECT_EQ(list.tail, n(4));
}

TEST_F(CountedList, DeleteHeadMiddleTailAndOnlyNode)
{
    for (int i = 0; i < 5; ++i)
        oxcom_lstAdd(&list, n(i));
    oxcom_lstDelete(&list, n(2));
    expectList(list, {0, 1, 3, 4});
    // The deleted node keeps its own links.
    EXPECT_EQ(n(2)->previous, n(1));
    EXPECT_EQ(n(2)->next, n(3));
    oxcom_lstDelete(&list, n(0));
    expectList(list, {1, 3, 4});
    oxcom_lstDelete(&list, n(4));
    expectList(list, {1, 3});
    oxcom_lstDelete(&list, n(1));
    oxcom_lstDelete(&list, n(3));
    expectList(list, {});
}

TEST_F(CountedList, GetTakesFromHeadAndEmptyGivesNull)
{
    EXPECT_EQ(oxcom_lstGet(&list), nullptr);
    EXPECT_EQ(oxcom_lstCount(&list), 0);
    for (int i = 0; i < 3; ++i)
        oxcom_lstAdd(&list, n(i));
    EXPECT_EQ(oxcom_lstGet(&list), n(0));
    expectList(list, {1, 2});
    EXPECT_EQ(oxcom_lstGet(&list), n(1));
    EXPECT_EQ(oxcom_lstGet(&list), n(2));
    expectList(list, {});
    EXPECT_EQ(oxcom_lstGet(&list), nullptr);
    EXPECT_EQ(oxcom_lstCount(&list), 0);
}

TEST_F(CountedList, Concat)
{
    OXCOM_LIST src;
    oxcom_lstInit(&src);

    // Empty source: nothing changes.
    oxcom_lstAdd(&list, n(0));
    // Concatenating an empty source must leave both lists as they were.
    oxcom_lstConcat(&list, &src);
    expectList(list, {0});
    expectList(src, {});

    // Onto a non-empty destination.
    oxcom_lstAdd(&src, n(1));
    oxcom_lstAdd(&src, n(2));
    // After the move the source is empty again, so its nodes are not linked from two lists.
    oxcom_lstConcat(&list, &src);
    expectList(list, {0, 1, 2});
    expectList(src, {});

    // Onto an empty destination: it becomes the source.
    OXCOM_LIST empty;
    oxcom_lstInit(&empty);
    // An empty destination simply takes over the source's head, tail and count.
    oxcom_lstConcat(&empty, &list);
    expectList(empty, {0, 1, 2});
    expectList(list, {});
    EXPECT_EQ(empty.head, n(0));
    EXPECT_EQ(empty.tail, n(2));
}

TEST(CountedListLayout, NodeAndListAreWordRecords)
{
    // Fixes the field order for code that reads these records as words: a node holds next and then
    // previous, and a list holds head, tail and then count.
    static_assert(sizeof(OXCOM_NODE) == 2 * sizeof(void *));
    static_assert(offsetof(OXCOM_NODE, next) == 0);
    static_assert(offsetof(OXCOM_LIST, head) == 0);
    static_assert(offsetof(OXCOM_LIST, tail) == sizeof(void *));
    static_assert(offsetof(OXCOM_LIST, count) == 2 * sizeof(void *));
}

} // namespace

extern "C" int platformHeadersAsC(void);

TEST(PlatformHeaders, CompileAsC)
{
    // A freshly initialised list counts 0, so the sum can be 0 only if ucl_isMemBlkValid also
    // returns 0 for the block built in the C unit.
    EXPECT_EQ(platformHeadersAsC(), 0);
}
