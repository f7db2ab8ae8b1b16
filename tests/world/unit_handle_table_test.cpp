/*
 * Checks how a handle table names units by 32-bit values: the slot sits in the low 16 bits and a
 * generation above it. A handle from acquire finds its unit through resolve until release, and the
 * generation tells a later user of a slot from an earlier one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "script/unit_reference.h"
#include "world/unit_handle_table.h"

namespace torven {
namespace {

// Gives distinct, aligned addresses to stand for units; the tests here just compare them. Start at
// 1, since 0 would give null, which is also the answer for a stale handle.
Unit* fake(uintptr_t n) { return reinterpret_cast<Unit*>(n * 16); }

TEST(UnitHandleTable, FirstHandleAndItsScriptValue) {
    auto table = std::make_unique<UnitHandleTable>();
    const u32 handle = table->acquire(fake(1));
    EXPECT_EQ(handle, 0x00010000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(UnitReference::from_handle(handle)), 0x00010001u);
    EXPECT_EQ(table->resolve(handle), fake(1));
}

TEST(UnitHandleTable, SlotsAreReusedOnlyAfterTheWrapWithANewGeneration) {
    auto table = std::make_unique<UnitHandleTable>();
    const u32 first = table->acquire(fake(1));
    table->release(first);
    EXPECT_EQ(table->resolve(first), nullptr) << "a released handle resolves to nothing";
    u32 last = 0;
    // Starts at 1 because the first handle already took slot 0, so the loop ends on the last slot.
    for (u32 i = 1; i < UnitHandleTable::slot_count; ++i) {
        last = table->acquire(fake(2));
        table->release(last);
    }
    EXPECT_EQ(last & 0xFFFFu, UnitHandleTable::slot_count - 1) << "every later slot is taken first";
    const u32 again = table->acquire(fake(3));
    EXPECT_EQ(again, 0x00020000u) << "slot 0 again, one generation higher";
    EXPECT_EQ(table->resolve(first), nullptr);
    EXPECT_EQ(table->resolve(again), fake(3));
    EXPECT_EQ(table->live_count(), 1);
}

TEST(UnitHandleTable, HandlesPastTheTableResolveToNothing) {
    auto table = std::make_unique<UnitHandleTable>();
    EXPECT_EQ(table->resolve(0x0001FFFFu), nullptr);
    // This is the value the first acquire would return; before that it must find nothing.
    EXPECT_EQ(table->resolve(0x00010000u), nullptr);
}

TEST(UnitHandleTableDeathTest, AFullTableIsAFatalError) {
    // One acquire more than there are slots, with no release between.
    EXPECT_DEATH(
        {
            auto table = std::make_unique<UnitHandleTable>();
            for (u32 i = 0; i <= UnitHandleTable::slot_count; ++i)
                table->acquire(fake(1));
        },
        "Too many units");
}

}  // namespace
}  // namespace torven
