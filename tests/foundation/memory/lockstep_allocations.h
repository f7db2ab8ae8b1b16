#pragma once
// Two allocators driven through the same allocate and free steps, for tests
// that show one serves exactly what the other does: every block lands at the
// same offset within its 64 KiB region, in the same order. The steps come
// from one seeded generator, so a run repeats exactly.
//
//   test::LockstepAllocations run(ours, reference, 777);
//   ASSERT_NO_FATAL_FAILURE(run.allocate(64, 4, step));
//   run.free_one(run.next());
//   run.free_all();

#include <gtest/gtest.h>

#include <vector>

#include "foundation/core/types.h"

namespace torven::test {

template <class Ours, class Theirs>
class LockstepAllocations {
public:
    LockstepAllocations(Ours& ours, Theirs& theirs, u32 seed) : ours_(ours), theirs_(theirs), seed_(seed) {}

    // The generator's next value.
    u32 next() { return seed_ = seed_ * 1664525u + 1013904223u; }
    bool empty() const { return ours_blocks_.empty(); }

    // Allocates from both; a fatal failure when ours gives null or the blocks'
    // offsets in their regions differ.
    void allocate(u32 size, u32 alignment, int step) {
        void* a = ours_.allocate(size, alignment);
        void* b = theirs_.allocate(size, alignment);
        ASSERT_NE(a, nullptr) << "step " << step;
        ASSERT_EQ(reinterpret_cast<u64>(a) & 0xFFFF, reinterpret_cast<u64>(b) & 0xFFFF) << "step " << step;
        ours_blocks_.push_back(a);
        theirs_blocks_.push_back(b);
    }

    // Frees the live block pick picks (modulo the count) from both.
    void free_one(u32 pick) {
        const u32 k = pick % static_cast<u32>(ours_blocks_.size());
        ours_.deallocate(ours_blocks_[k]);
        theirs_.deallocate(theirs_blocks_[k]);
        ours_blocks_[k] = ours_blocks_.back();
        theirs_blocks_[k] = theirs_blocks_.back();
        ours_blocks_.pop_back();
        theirs_blocks_.pop_back();
    }

    void free_all() {
        for (size_t k = 0; k < ours_blocks_.size(); ++k) {
            ours_.deallocate(ours_blocks_[k]);
            theirs_.deallocate(theirs_blocks_[k]);
        }
        ours_blocks_.clear();
        theirs_blocks_.clear();
    }

private:
    Ours& ours_;
    Theirs& theirs_;
    u32 seed_;
    std::vector<void*> ours_blocks_;
    std::vector<void*> theirs_blocks_;
};

// Both slot allocators hold the same slots in use and in all, class by class.
template <class Slots>
void expect_same_classes(const Slots& ours, const Slots& theirs) {
    for (u32 i = 0; i < Slots::class_count; ++i) {
        EXPECT_EQ(ours.size_class(i).used_slots, theirs.size_class(i).used_slots) << i;
        EXPECT_EQ(ours.size_class(i).total_slots, theirs.size_class(i).total_slots) << i;
    }
}

}  // namespace torven::test
