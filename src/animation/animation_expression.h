#pragma once
// Animation expressions: the small postfix programs of a state machine's
// states that compute playback speeds and blend weights from the machine's
// variables.
//
// An expression is a run of little-endian 32-bit words at a byte offset into
// a state's code; each word holds an operation in its top byte and an operand
// in the low 24 bits (op 0 apply a function, 1 push a signed 24-bit integer,
// 2 push the f32 of the next word, 3 push a variable, 4 end, others nothing).
// Code is checked once when its resource loads (validate_expression), so the
// evaluator trusts it. Any thread, on its own stack array.
//
//   stack.resize(0);
//   evaluate_expression(code + offset, variables, stack);
//   f32 value = stack.back();

#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

namespace expression_op {
constexpr u32 function = 0;
constexpr u32 push_integer = 1;
constexpr u32 push_float = 2;
constexpr u32 push_variable = 3;
constexpr u32 end = 4;
}  // namespace expression_op

// Deepest stack an expression may need; deeper code is refused at load.
constexpr u32 max_expression_stack = 64;

// Runs words from code until an end word; returns the end word's operand.
// The value is the stack's last element.
u32 evaluate_expression(const u8* code, const Array<f32>& variables, Array<f32>& stack);
// Function number (0 add, 1 subtract, 2 multiply, 3 divide, 4 negate, 5 none,
// 6 sin, 7 cos, 8 one-dimensional match, 9 two-dimensional match, 10 abs, 11
// and above none) on the top of stack.
void apply_expression_function(u32 function, Array<f32>& stack);

// Dry run of the expression at offset in code (code_size bytes): every word
// inside the code, an end word reached, no pop from an empty stack, at most
// max_expression_stack values, at least one value at the end, and variables
// below variable_count. On false, *why (when given) names the fault.
bool validate_expression(const u8* code, u32 code_size, u32 offset, u32 variable_count, const char** why);

}  // namespace torven
