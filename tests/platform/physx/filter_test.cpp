// The groups-mask filter equation, case by case.

#include <gtest/gtest.h>

#include "physx/filtering.h"

namespace nxi {
namespace {

NxGroupsMask m(NxU32 a, NxU32 b, NxU32 c, NxU32 d) { return NxGroupsMask{a, b, c, d}; }

TEST(PhysxFilterOps, CombineWordByWord) {
    // The words cover different overlaps: 0xF0 and 0x3C share 0x30, the second words are equal,
    // the third has bits just in b, the fourth just in a. The swapped AND pairs word 0 with 2 and
    // 1 with 3, so only its last word is non-zero: 0xFFFFFFFF & 1.
    NxGroupsMask a = m(0xF0, 1, 0, 0xFFFFFFFF), b = m(0x3C, 1, 5, 0);
    struct Case {
        NxFilterOp op;
        NxGroupsMask expected;
    } cases[] = {
        {NX_FILTEROP_AND, m(0x30, 1, 0, 0)},
        {NX_FILTEROP_OR, m(0xFC, 1, 5, 0xFFFFFFFF)},
        {NX_FILTEROP_XOR, m(0xCC, 0, 5, 0xFFFFFFFF)},
        {NX_FILTEROP_NAND, m(~0x30u, ~1u, ~0u, ~0u)},
        {NX_FILTEROP_NOR, m(~0xFCu, ~1u, ~5u, 0)},
        {NX_FILTEROP_NXOR, m(~0xCCu, ~0u, ~5u, 0)},
        {NX_FILTEROP_SWAP_AND, m(0xF0 & 5, 1 & 0, 0 & 0x3C, 0xFFFFFFFF & 1)},
    };
    for (const Case& c : cases) {
        NxGroupsMask r = apply_filter_op(c.op, a, b);
        EXPECT_EQ(r.bits0, c.expected.bits0) << c.op;
        EXPECT_EQ(r.bits1, c.expected.bits1) << c.op;
        EXPECT_EQ(r.bits2, c.expected.bits2) << c.op;
        EXPECT_EQ(r.bits3, c.expected.bits3) << c.op;
    }
}

TEST(PhysxFilterPass, DefaultsLetEverythingMeet) {
    FilterSettings f;
    EXPECT_TRUE(filter_pass(f, m(0, 0, 0, 0), m(0, 0, 0, 0)));
    EXPECT_TRUE(filter_pass(f, m(1, 2, 3, 4), m(1, 2, 3, 4))) << "AND with zero constants is always zero";
    // With the constants all ones, the masks reach the final AND unchanged: 1 & 1 is non-zero and
    // fails, 1 & 2 is zero and passes.
    f.constant0 = f.constant1 = m(~0u, ~0u, ~0u, ~0u);
    EXPECT_FALSE(filter_pass(f, m(1, 0, 0, 0), m(1, 0, 0, 0))) << "a shared bit gives a non-zero result";
    EXPECT_TRUE(filter_pass(f, m(1, 0, 0, 0), m(2, 0, 0, 0)));
}

TEST(PhysxFilterPass, EngineSettingsMatchFirstAgainstSecondMask) {
    FilterSettings f;
    // OR with the zero constants leaves both masks as they are.
    f.op0 = f.op1 = NX_FILTEROP_OR;
    f.op2 = NX_FILTEROP_SWAP_AND;
    // Now a non-zero result passes. In the first row word 0 of one mask meets word 2 of the other
    // (1 & 1); in the third, 1 & 2 is zero both ways.
    f.boolean = true;
    struct Case {
        NxGroupsMask a, b;
        bool pass;
    } cases[] = {
        {m(1, 0, 0, 0), m(0, 0, 1, 0), true},
        {m(0, 0, 0, 8), m(0, 8, 0, 0), true},
        {m(1, 0, 1, 0), m(2, 0, 2, 0), false},
        {m(0, 0, 0, 0), m(0xFFFFFFFF, 0xFFFFFFFF, 0, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter_pass(f, c.a, c.b), c.pass);
        // The swapped pairs work in both directions, so exchanging the masks must not change the
        // answer.
        EXPECT_EQ(filter_pass(f, c.b, c.a), c.pass) << "symmetric";
    }
}

} // namespace
} // namespace nxi
