/*
 * Assembles small postfix programs out of 32-bit words and runs them through the validator and the
 * evaluator. The evaluator is given no code size, so a program has to pass validate_expression
 * before it is run; the first test keeps that order and then reads the result from the top of the
 * stack. The second test holds programs that the validator must refuse with a reason. Both go
 * through the same word-to-byte conversion.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/animation_expression.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

std::vector<u8> code_of(const std::vector<u32>& words) {
    std::vector<u8> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Yields the float's bit pattern, which a program stores in the word after 0x02000000.
u32 float_word(f32 v) {
    u32 w;
    std::memcpy(&w, &v, 4);
    return w;
}

TEST(AnimationExpression, Cases) {
    // The top byte selects the kind of word: 01 pushes a signed 24-bit integer (0x01FFFFFF is -1),
    // 02 a float from the next word, 03 a variable by index, 00 applies an operator and 04 ends
    // the program. The operand pushed first is the left one: 9 / 3 - 1 = 2. The one-dimensional
    // match gives 1 - |2 - 2.25| = 0.75 and stops at 0 for distant values.
    const struct {
        const char* name;
        std::vector<u32> words;
        f32 expected;
    } rows[] = {
        {"3 x 4", {0x01000003, 0x01000004, 0x00000002, 0x04000000}, 12.0f},
        {"signed operand", {0x01FFFFFF, 0x04000000}, -1.0f},
        {"float word", {0x02000000, float_word(2.5f), 0x04000000}, 2.5f},
        {"variable", {0x03000001, 0x01000002, 0x00000001, 0x04000000}, 5.0f},
        {"match 1d", {0x02000000, float_word(2.0f), 0x02000000, float_word(2.25f), 0x00000008, 0x04000000}, 0.75f},
        {"match 1d far", {0x01000000, 0x01000005, 0x00000008, 0x04000000}, 0.0f},
        {"match 2d",
         {0x01000000, 0x02000000, float_word(0.5f), 0x01000001, 0x01000001, 0x00000009, 0x04000000},
         0.5f},
        {"op 7 skipped", {0x07000000, 0x01000002, 0x0000000A, 0x04000000}, 2.0f},
        {"negate, abs", {0x01000003, 0x00000004, 0x0000000A, 0x04000000}, 3.0f},
        {"divide, subtract", {0x01000009, 0x01000003, 0x00000003, 0x01000001, 0x00000001, 0x04000000}, 2.0f},
        {"sin 0, cos 0", {0x01000000, 0x00000006, 0x01000000, 0x00000007, 0x00000000, 0x04000000}, 1.0f},
    };
    Array<f32> variables(default_allocator());
    // The "variable" row reads index 1, so it computes 7 - 2 = 5.
    variables.push_back(1.0f);
    variables.push_back(7.0f);
    Array<f32> stack(default_allocator());
    for (const auto& r : rows) {
        const std::vector<u8> code = code_of(r.words);
        ASSERT_TRUE(validate_expression(code.data(), u32(code.size()), 0, variables.size(), nullptr)) << r.name;
        // The stack is shared between rows; emptying it makes back() the result of this row.
        stack.resize(0);
        evaluate_expression(code.data(), variables, stack);
        ASSERT_FALSE(stack.empty()) << r.name;
        EXPECT_FLOAT_EQ(stack.back(), r.expected) << r.name;
    }
}

TEST(AnimationExpression, DryRunRefusesBadCode) {
    std::vector<u32> deep;
    // The bound is inclusive, so this pushes one constant more than the stack may hold.
    for (u32 i = 0; i <= max_expression_stack; ++i)
        deep.push_back(0x01000001);
    deep.push_back(0x04000000);
    // Offsets count bytes: 8 is the exact size of the two-word program, so that row starts just
    // past its end. Index 2 is unknown because the validator is told of two variables.
    const struct {
        const char* name;
        std::vector<u32> words;
        u32 offset;
    } rows[] = {
        {"no end", {0x01000003}, 0},
        {"empty at end", {0x04000000}, 0},
        {"pop from empty", {0x01000003, 0x00000002, 0x04000000}, 0},
        {"two-dimensional on three", {0x01000001, 0x01000001, 0x01000001, 0x00000009, 0x04000000}, 0},
        {"unknown variable", {0x03000002, 0x04000000}, 0},
        {"constant cut", {0x01000001, 0x02000000}, 0},
        {"offset past code", {0x01000001, 0x04000000}, 8},
        {"too deep", deep, 0},
    };
    for (const auto& r : rows) {
        const std::vector<u8> code = code_of(r.words);
        // Starts null to show that a refusal supplies a reason. The pointer is optional: the first
        // test passes null.
        const char* why = nullptr;
        EXPECT_FALSE(validate_expression(code.data(), u32(code.size()), r.offset, 2, &why)) << r.name;
        EXPECT_NE(why, nullptr) << r.name;
    }
}

}  // namespace
}  // namespace torven
