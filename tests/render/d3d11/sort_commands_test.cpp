#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "render/d3d11/sort_commands.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

TEST(SortCommands, GathersInContextOrderAndStampsTheContext) {
    RenderContext a(default_allocator()), b(default_allocator());
    a.items.push_back(SortItem{5, 0, 0, 4, 0});
    b.items.push_back(SortItem{1, 0, 8, 4, 0});
    b.items.push_back(SortItem{3, 0, 16, 4, 1});
    RenderContext* contexts[] = {&a, &b};
    Array<SortItem> items(default_allocator());
    items.push_back(SortItem{});  // cleared first
    sort_commands(2, contexts, items);
    ASSERT_EQ(items.size(), 3u);
    const u64 keys[] = {1, 3, 5};
    const u32 owners[] = {1, 1, 0};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i].key, keys[i]);
        EXPECT_EQ(items[i].context, owners[i]);
    }
    EXPECT_EQ(items[1].group, 1);
    EXPECT_EQ(items[1].offset, 16u);
    sort_commands(0, contexts, items);
    EXPECT_TRUE(items.empty());
    // Past the radix threshold, with a scratch array: the same order.
    for (u32 i = 0; i < 5000; ++i)
        a.items.push_back(SortItem{static_cast<u64>(i % 7) << 61, 0, i, 4, 0});
    Array<SortItem> scratch(default_allocator());
    sort_commands(2, contexts, items, scratch);
    ASSERT_EQ(items.size(), 5003u);
    for (u32 i = 1; i < items.size(); ++i)
        ASSERT_FALSE(sort_key_less(items[i].key, items[i - 1].key));
    EXPECT_EQ(items[0].key, 4ull << 61);  // the most negative keys first
}

// Sizes around the insertion-sort limit and large ones, with keys drawn from
// few values (many equal keys), clustered layers, and the full signed range.
TEST(SortCommands, MatchesAReferenceSortOfSignedKeys) {
    struct Case {
        u32 count;
        u32 distinct;  // 0: any 64-bit value
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 2}, {15, 3}, {16, 0}, {17, 2}, {100, 1}, {1000, 0},
                          {5000, 7}, {20000, 0}, {20000, 64}};
    std::mt19937_64 random(17);
    for (const Case& c : cases) {
        std::vector<SortItem> items(c.count);
        for (u32 i = 0; i < c.count; ++i) {
            u64 key = c.distinct == 0 ? random() : (random() % c.distinct) << 55;
            if (c.distinct != 0 && (random() & 1))
                key |= 1ull << 63;  // some layers sort before all others
            items[i] = SortItem{key, i, i * 4, 4, 0};
        }
        std::vector<SortItem> expected = items;
        std::sort(expected.begin(), expected.end(),
                  [](const SortItem& x, const SortItem& y) { return sort_key_less(x.key, y.key); });
        std::vector<SortItem> by_radix = items;
        std::vector<SortItem> scratch(c.count);
        radix_sort_items_by_key(by_radix.data(), scratch.data(), c.count);
        sort_items_by_key(items.data(), c.count);
        for (const auto* sorted : {&items, &by_radix}) {
            for (u32 i = 0; i < c.count; ++i)
                ASSERT_EQ((*sorted)[i].key, expected[i].key) << "count " << c.count << " at " << i;
            // Nothing lost or duplicated: every original position is still there.
            std::vector<bool> seen(c.count, false);
            for (const SortItem& item : *sorted) {
                ASSERT_FALSE(seen[item.context]);
                seen[item.context] = true;
            }
        }
    }
}

TEST(SortCommands, SortedAndReversedInputsStayFast) {
    // Inputs that defeat a naive pivot: the depth limit keeps them n log n.
    std::vector<SortItem> items(200000);
    for (u32 i = 0; i < items.size(); ++i)
        items[i] = SortItem{i, i, 0, 0, 0};
    sort_items_by_key(items.data(), static_cast<u32>(items.size()));
    EXPECT_EQ(items.back().key, items.size() - 1);
    std::reverse(items.begin(), items.end());
    sort_items_by_key(items.data(), static_cast<u32>(items.size()));
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                               [](const SortItem& x, const SortItem& y) { return sort_key_less(x.key, y.key); }));
}

}  // namespace
}  // namespace torven
