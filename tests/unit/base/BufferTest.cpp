/*
 * Checks what callers can observe of the byte buffer: which calls keep, grow or replace its
 * storage, which ranges it accepts and how far copies are independent. The buffer tests build
 * input with bytes(), act on it and compare contents(), while comparing raw pointers shows whether
 * storage was reused. Expected failures go through thrownMessage(), which turns an exception into
 * text that can be compared. The cleanup stack test watches deletions through objects whose
 * destructors write an id into a shared vector, so that vector has to outlive them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plkutil/CBuffer.h"
#include "plkutil/CleanupStack.h"
#include "plkutil/Exception.h"

using plkutil::CBuffer;
using plkutil::Exception;

namespace {

// Relies on copyData taking its own copy, because the local vector is gone when the caller gets
// the buffer.
CBuffer bytes(std::initializer_list<uint8_t> list)
{
    CBuffer b;
    std::vector<uint8_t> v(list);
    b.copyData(v.data(), v.size());
    return b;
}

// Takes a snapshot, so later changes to the buffer do not show in it. An empty buffer has a null
// pointer and length 0, which gives an empty vector.
std::vector<uint8_t> contents(const CBuffer& b)
{
    return std::vector<uint8_t>(b.getData(), b.getData() + b.getDataLen());
}

// Runs `f` and returns the message of the plkutil::Exception it throws
// ("" when nothing is thrown); checks the code is -1.
template <typename F> std::string thrownMessage(F f)
{
    try {
        f();
    } catch (const Exception& e) {
        EXPECT_EQ(-1, e.getErrorCode());
        EXPECT_STREQ("Exception", e.getClassName());
        return e.getMessage();
    }
    return "";
}

} // namespace

TEST(CBuffer, AppendNothingKeepsDataPointer)
{
    CBuffer b = bytes({1, 2, 3});
    uint8_t* before = b.getData();
    const uint8_t extra[] = {9};
    // Three ways of appending nothing: a null source with a length, a real source with length 0,
    // and an empty slice of an empty buffer.
    b.Append(nullptr, 5);
    b.Append(extra, 0);
    b.Append(CBuffer(), 0, 0);
    EXPECT_EQ(before, b.getData());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), contents(b));
}

TEST(CBuffer, AppendGrowsExactlyAndKeepsOrder)
{
    CBuffer b;
    const uint8_t a[] = {1, 2};
    b.Append(a, 2);
    CBuffer other = bytes({7, 8, 9, 10});
    // The count comes before the position: 2 bytes from index 1 of {7, 8, 9, 10} are 8 and 9.
    b.Append(other, 2, 1);
    b.Append(bytes({11}));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 8, 9, 11}), contents(b));
}

TEST(CBuffer, AppendFromInsideItsOwnBytesIsSafe)
{
    // A raw pointer into our own storage must survive the reallocation.
    CBuffer b = bytes({1, 2, 3, 4});
    b.Append(b.getData() + 2, 2);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 3, 4}), contents(b));
}

TEST(CBuffer, AppendToItselfThrowsAndLeavesItUnchanged)
{
    CBuffer b = bytes({1, 2, 3});
    uint8_t* before = b.getData();
    // Passing the buffer object itself is refused, although a raw pointer into its bytes is
    // accepted.
    EXPECT_EQ("buffer cannot be appended to itself", thrownMessage([&] { b.Append(b); }));
    EXPECT_EQ(before, b.getData());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), contents(b));
}

TEST(CBuffer, RangeChecks)
{
    struct Case {
        const char* name;
        std::function<void(CBuffer&)> op;
        const char* error; // "" = succeeds
    };
    const uint8_t two[] = {0xAA, 0xBB};
    // The target holds 4 bytes, so Put of 2 at position 2 ends at 4 and fits, while position 3
    // would end at 5. SIZE_MAX + 2 wraps round to 1, which a check on the plain sum would let
    // through. Position 99 with a null source passes because null is handled before the range.
    // Putting the buffer's own data would fit, so only the pointer causes that refusal.
    const std::vector<Case> cases = {
        {"Put ending exactly at the end", [&](CBuffer& b) { b.Put(2, two, 2); }, ""},
        {"Put one byte further", [&](CBuffer& b) { b.Put(3, two, 2); }, "invalid buffer space"},
        {"Put far beyond, no wrap-around", [&](CBuffer& b) { b.Put(SIZE_MAX, two, 2); }, "invalid buffer space"},
        {"Put own data", [&](CBuffer& b) { b.Put(0, b.getData(), 1); }, "buffer cannot be appended to itself"},
        {"Put null does nothing", [&](CBuffer& b) { b.Put(99, nullptr, 2); }, ""},
        {"index length-1", [&](CBuffer& b) { (void)b[3]; }, ""},
        {"index equal to length", [&](CBuffer& b) { (void)b[4]; }, "buffer index out of range"},
        {"Append slice past the end", [&](CBuffer& b) { b.Append(bytes({1, 2, 3}), 2, 2); },
         "invalid buffer length specified"},
        {"Append slice with huge pos", [&](CBuffer& b) { b.Append(bytes({1, 2, 3}), 2, SIZE_MAX); },
         "invalid buffer length specified"},
        {"Append slice ending at the end", [&](CBuffer& b) { b.Append(bytes({1, 2, 3}), 2, 1); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh buffer for each row, since the successful operations modify it.
        CBuffer b = bytes({1, 2, 3, 4});
        EXPECT_EQ(c.error, thrownMessage([&] { c.op(b); }));
    }
}

TEST(CBuffer, PutWritesInPlace)
{
    CBuffer b = bytes({0, 0, 0, 0});
    const uint8_t two[] = {5, 6};
    b.Put(2, two, 2);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 5, 6}), contents(b));
    EXPECT_EQ(0u, b[0]);
    b[0] = 9;
    EXPECT_EQ(9u, b.getData()[0]);
}

TEST(CBuffer, Equals)
{
    CBuffer a = bytes({1, 2});
    CBuffer sameBytes = bytes({1, 2});
    EXPECT_TRUE(CBuffer().Equals(CBuffer()));
    EXPECT_FALSE(CBuffer().Equals(bytes({0})));
    EXPECT_FALSE(bytes({0}).Equals(CBuffer()));
    // Different storage makes sure the next check compares bytes and not addresses.
    EXPECT_NE(a.getData(), sameBytes.getData());
    EXPECT_TRUE(a.Equals(sameBytes));
    EXPECT_FALSE(a.Equals(bytes({1, 3})));
    EXPECT_FALSE(a.Equals(bytes({1, 2, 3})));
}

TEST(CBuffer, CopiesAreDeepAndSelfAssignmentIsHarmless)
{
    CBuffer a = bytes({1, 2, 3});
    CBuffer copy(a);
    EXPECT_NE(a.getData(), copy.getData());
    copy[0] = 42;
    EXPECT_EQ(1u, a[0]);

    CBuffer& alias = a;
    // The source is also the target, so its bytes must not be released before they are copied.
    a = alias;
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), contents(a));

    CBuffer assigned;
    assigned = a;
    EXPECT_TRUE(assigned.Equals(a));
    EXPECT_NE(assigned.getData(), a.getData());

    assigned = CBuffer();
    EXPECT_EQ(nullptr, assigned.getData());
    EXPECT_EQ(0u, assigned.getDataLen());
}

TEST(CBuffer, CopyDataEraseEmptyAndAdopt)
{
    CBuffer b = bytes({1, 2, 3});
    uint8_t* own = b.getData();
    b.copyData(own, 3);
    EXPECT_EQ(own, b.getData());

    // Erase zeroes the bytes but keeps the length, whereas Empty below drops both storage and
    // length.
    b.Erase();
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), contents(b));

    b.copyData(nullptr, 3);
    EXPECT_EQ(nullptr, b.getData());
    EXPECT_EQ(0u, b.getDataLen());

    uint8_t* raw = new uint8_t[2]{4, 5};
    // The buffer takes over the array itself without copying, so the test must not delete raw.
    b.setData(raw, 2);
    EXPECT_EQ(raw, b.getData());
    CBuffer adopted(new uint8_t[1]{7}, 1);
    EXPECT_EQ(7u, adopted[0]);
    b.Empty();
    EXPECT_EQ(0u, b.getDataLen());
    EXPECT_EQ(nullptr, b.getData());
}

TEST(TBufferList, HoldsDeepCopies)
{
    plkutil::TBufferList list;
    CBuffer b = bytes({1, 2});
    list.Add(b);
    // Changing the original after Add must not reach the list's element.
    b[0] = 9;
    ASSERT_EQ(1u, list.GetCount());
    EXPECT_EQ(1u, list[0][0]);
    plkutil::TBufferList copy(list);
    EXPECT_NE(list[0].getData(), copy[0].getData());
}

namespace {
struct Tracked : plkutil::CPLKObject {
    Tracked(std::vector<int>& log, int id) : m_log(log), m_id(id) {}
    ~Tracked() override { m_log.push_back(m_id); }
    std::vector<int>& m_log;
    int m_id;
};
} // namespace

TEST(CleanupStack, DeletesFirstPushedFirstAndHonoursPopAndDetach)
{
    std::vector<int> deleted;
    Tracked* kept = new Tracked(deleted, 99);
    {
        plkutil::CleanupStack stack;
        stack.Push(new Tracked(deleted, 1));
        stack.Push(new Tracked(deleted, 2));
        stack.Push(kept);
        // Pop takes the last pushed object off without deleting it, so id 99 stays out of the log
        // and the test deletes it at the end.
        stack.Pop();
        stack.DeleteAll();
        EXPECT_EQ((std::vector<int>{1, 2}), deleted);
        EXPECT_EQ(0u, stack.Count());

        Tracked* detached = new Tracked(deleted, 5);
        stack.Push(detached);
        // Detached objects belong to the caller again, hence the explicit delete, which logs 5.
        // Object 3 is still on the stack at the end of the block and is deleted by the stack's
        // destructor.
        stack.DetachAll();
        delete detached;
        stack.Push(new Tracked(deleted, 3));
    }
    EXPECT_EQ((std::vector<int>{1, 2, 5, 3}), deleted);
    delete kept;
}
