/*
 * Tests the allocator registry, object creation and reallocation through the base allocator, the
 * static and system allocators, and the fatal error path. CountingAllocator serves both as the
 * heap and as the probe, since it counts live blocks and can be told to fail. The registry tests
 * replace the global registry pointer, so named allocators built in a test enter that test's own
 * registry; they must be gone before TearDown deletes it.
 */
#include "foundation/core/allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/core/allocator_registry.h"
#include "foundation/core/fatal_error.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

// Reads the names through the global pointer and copies them into strings. The scratch allocator
// has no name, so it does not show up in the list it helps to fetch.
std::vector<std::string> registered_names() {
    test::CountingAllocator scratch;
    Array<const char*> names(scratch);
    allocator_registry()->names(names);
    std::vector<std::string> out;
    for (const char* n : names)
        out.push_back(n);
    return out;
}

// A registry of its own for the duration of one test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = allocator_registry();
        registry_ = new AllocatorRegistry(storage_);
        set_allocator_registry(registry_);
    }
    void TearDown() override {
        // The old pointer goes back before the delete, so the global pointer does not refer to a
        // destroyed registry.
        set_allocator_registry(previous_);
        delete registry_;
    }
    // Being a member of the fixture, the storage is built before SetUp and outlives the registry
    // that allocates from it.
    test::CountingAllocator storage_;
    AllocatorRegistry* registry_ = nullptr;
    AllocatorRegistry* previous_ = nullptr;
};

TEST_F(RegistryTest, NamedAllocatorsEnterInOrderAndLeaveKeepingIt) {
    // The named allocators live on the heap so that the test can destroy the middle one first and
    // see the other two keep their order.
    auto* a = new test::CountingAllocator("first");
    auto* b = new test::CountingAllocator("second");
    test::CountingAllocator unnamed;
    auto* c = new test::CountingAllocator("third");
    EXPECT_EQ(registered_names(), (std::vector<std::string>{"first", "second", "third"}));
    delete b;
    EXPECT_EQ(registered_names(), (std::vector<std::string>{"first", "third"}));
    // Removing an allocator that never entered must leave the list as it is.
    registry_->remove(&unnamed);
    EXPECT_EQ(registered_names(), (std::vector<std::string>{"first", "third"}));
    delete a;
    delete c;
    EXPECT_TRUE(registered_names().empty());
}

TEST_F(RegistryTest, ListsTheRegisteredAllocatorsThemselvesInOrder) {
    test::CountingAllocator first("first");
    test::CountingAllocator unnamed;
    auto* second = new test::CountingAllocator("second");
    test::CountingAllocator scratch;
    Array<Allocator*> listed(scratch);
    registry_->allocators(listed);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], &first);
    EXPECT_EQ(listed[1], second);
    delete second;
    // Emptied first, so the count below covers the second listing alone.
    listed.resize(0);
    registry_->allocators(listed);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], &first);
}

TEST_F(RegistryTest, AllocatorsOutlivingTheRegistryDoNotTouchIt) {
    // With no registry installed, the named allocator has nowhere to enter. The registry is back
    // before it leaves scope, so its destructor runs beside a registry that never listed it.
    set_allocator_registry(nullptr);
    test::CountingAllocator late("late");
    set_allocator_registry(registry_);
    EXPECT_TRUE(registered_names().empty());
}

struct Counted {
    // Shared by all instances and never reset, so the expected 1 counts from the start of the
    // process.
    static inline int destroyed = 0;
    virtual ~Counted() { ++destroyed; }
    double value = 1.5;
};

TEST(Allocator, MakeNewAndDeleteObject) {
    test::CountingAllocator heap;
    Counted* c = heap.make_new<Counted>();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % alignof(Counted), 0u);
    heap.delete_object(c);
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_EQ(heap.live_blocks(), 0u);
    heap.delete_object<Counted>(nullptr);

    // Makes the next allocation fail. make_new must then return null, and the unchanged destructor
    // count shows that no object was torn down on the way.
    heap.fail_next = 1;
    EXPECT_EQ(heap.make_new<Counted>(), nullptr);
    EXPECT_EQ(Counted::destroyed, 1);
}

TEST(Allocator, Reallocate) {
    test::CountingAllocator heap;
    // The arguments are heap, old block, old size, new size and alignment. A null block means a
    // plain allocation, an equal size returns the same pointer, and a new size of zero frees the
    // block and returns null.
    void* a = Allocator::reallocate(heap, nullptr, 0, 16, 8);
    ASSERT_NE(a, nullptr);
    std::memcpy(a, "0123456789abcdef", 16);
    EXPECT_EQ(Allocator::reallocate(heap, a, 16, 16, 8), a);
    void* b = Allocator::reallocate(heap, a, 16, 4, 8);
    EXPECT_EQ(std::memcmp(b, "0123", 4), 0);
    EXPECT_EQ(heap.allocated_size(b), 4u);
    // Only the four bytes that survived the shrink are compared, because growth has no more than
    // the old size to copy.
    void* c = Allocator::reallocate(heap, b, 4, 64, 8);
    EXPECT_EQ(std::memcmp(c, "0123", 4), 0);
    EXPECT_EQ(Allocator::reallocate(heap, c, 64, 0, 8), nullptr);
    EXPECT_EQ(heap.live_blocks(), 0u);

    // A failed growth keeps the old block.
    void* d = Allocator::reallocate(heap, nullptr, 0, 8, 8);
    heap.fail_next = 1;
    // Null here does not mean the block is gone: one block is still live, and the caller still has
    // to free it.
    EXPECT_EQ(Allocator::reallocate(heap, d, 8, 32, 8), nullptr);
    EXPECT_EQ(heap.live_blocks(), 1u);
    heap.deallocate(d);
}

TEST(Allocator, StaticAllocatorHandsOutItsOneBlock) {
    char block[64];
    StaticAllocator a;
    a.set_block(block, sizeof block);
    // Neither size nor alignment of a request changes the answer: asking for 1000 bytes of a
    // 64-byte block gives the same pointer. The total reports the whole block, 64, and not the sum
    // of requests.
    EXPECT_EQ(a.allocate(10, 4), block);
    EXPECT_EQ(a.allocate(1000, 16), block);
    EXPECT_EQ(a.total_allocated(), 64u);
    a.deallocate(block);
    EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(Allocator, SystemAllocatorCountsUsableSizes) {
    SystemAllocator a(nullptr);
    void* p = a.allocate(100, 4);
    // The system may round a request up, so only a lower bound is certain. The total must count
    // the same usable size that deallocation subtracts, or it would not return to zero.
    EXPECT_GE(a.total_allocated(), 100u);
    EXPECT_EQ(a.total_allocated(), a.allocated_size(p));
    a.deallocate(p);
    EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(FatalError, WritesTitleAndTextAndExitsWithMinusOne) {
    // An exit status keeps only its low eight bits on POSIX, so -1 is seen as 255. The call runs
    // in a child process, which lets the test program survive it.
    EXPECT_EXIT(fatal_error("device %s failed with %d", "d3d", 7), ::testing::ExitedWithCode(255),
                "Fatal Error!\ndevice d3d failed with 7");
}

TEST(FatalError, LongMessagesAreCutTo4095Characters) {
    std::string long_text(5000, 'x');
    // Room for 4095 characters and the terminator; the 5000-character text must be cut to fit.
    char out[4096];
    format_fatal_message(out, "%s", long_text.c_str());
    EXPECT_EQ(std::strlen(out), 4095u);
}

}  // namespace
}  // namespace torven
