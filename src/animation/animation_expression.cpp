/*
 * Runs postfix word programs over a caller-owned float stack, and separately walks the same words
 * to prove that a run stays in bounds. The evaluator carries values while the validator carries
 * only the stack depth. Both take pop counts from one arity table and advance by the same word
 * sizes, so a change to either walk needs the matching change in the other. Validation has to come
 * first, because the evaluator does not know how long the code is.
 */
#include "animation/animation_expression.h"

#include <cmath>
#include <cstring>

namespace torven {

namespace {

u32 read_word(const u8* p) {
    u32 word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Values each function pops; each pushes one (5 and 11+ change nothing).
u32 function_arity(u32 function) {
    // Zero also marks a function that does nothing. A new function needs its pop count here and a
    // case in apply_expression_function, or it ends up computing match.
    switch (function) {
    case 0: case 1: case 2: case 3: case 8: return 2;
    case 4: case 6: case 7: case 10: return 1;
    case 9: return 4;
    default: return 0;
    }
}

// Equal inputs score 1, falling linearly to 0 at a distance of 1 or more: 0.25 against 0.5 gives
// 0.75.
f32 match(f32 a, f32 b) { return 1.0f - std::fmin(std::fabs(a - b), 1.0f); }

f32 pop(Array<f32>& stack) {
    const f32 value = stack.back();
    stack.pop_back();
    return value;
}

}  // namespace

void apply_expression_function(u32 function, Array<f32>& stack) {
    const u32 arity = function_arity(function);
    if (arity == 0 || stack.size() < arity)
        return;
    const f32 b = pop(stack);
    f32 result;
    switch (function) {
    case 4: result = -b; break;
    case 6: result = f32(std::sin(f64(b))); break;
    case 7: result = f32(std::cos(f64(b))); break;
    case 10: result = std::fabs(b); break;
    // Operands were pushed as a, bb, c, d and pair up as neighbours: 0, 0.5, 1, 1 gives 1 * 0.5 =
    // 0.5.
    case 9: {
        const f32 d = b;
        const f32 c = pop(stack);
        const f32 bb = pop(stack);
        const f32 a = pop(stack);
        result = match(c, d) * match(a, bb);
        break;
    }
    default: {
        // The top of the stack is the right operand, so pushing 5 then 3 and subtracting gives 2.
        const f32 a = pop(stack);
        switch (function) {
        case 0: result = a + b; break;
        case 1: result = a - b; break;
        case 2: result = a * b; break;
        case 3: result = a / b; break;
        default: result = match(a, b); break;
        }
    }
    }
    stack.push_back(result);
}

u32 evaluate_expression(const u8* code, const Array<f32>& variables, Array<f32>& stack) {
    for (const u8* p = code;; p += 4) {
        const u32 word = read_word(p);
        const u32 op = word >> 24;
        const u32 operand = word & 0xFFFFFFu;
        switch (op) {
        case expression_op::function:
            apply_expression_function(operand, stack);
            break;
        case expression_op::push_integer: {
            // Sign-extends 24 bits: 0xFFFFFF becomes 16777215 - 16777216 = -1. Every such integer
            // is exact in an f32.
            const i32 value = (operand & 0x800000u) ? i32(operand) - 0x1000000 : i32(operand);
            stack.push_back(f32(value));
            break;
        }
        case expression_op::push_float: {
            f32 value;
            std::memcpy(&value, p + 4, sizeof value);
            stack.push_back(value);
            // Steps over the constant, whose bits would otherwise be run as an operation.
            p += 4;
            break;
        }
        case expression_op::push_variable:
            stack.push_back(operand < variables.size() ? variables[operand] : 0.0f);
            break;
        case expression_op::end:
            return operand;
        default:
            break;
        }
    }
}

bool validate_expression(const u8* code, u32 code_size, u32 offset, u32 variable_count, const char** why) {
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    u32 depth = 0;
    // The 64-bit position keeps at + 4 from wrapping when offset is near the top of the u32 range.
    for (u64 at = offset;; at += 4) {
        if (at + 4 > code_size)
            return fail("expression runs past its code without an end word");
        const u32 word = read_word(code + at);
        const u32 op = word >> 24;
        const u32 operand = word & 0xFFFFFFu;
        switch (op) {
        case expression_op::function: {
            const u32 arity = function_arity(operand);
            if (arity == 0)
                break;
            if (depth < arity)
                return fail("expression function pops more values than were pushed");
            // The result takes one place back, so a function never deepens the stack and needs no
            // limit check.
            depth = depth - arity + 1;
            break;
        }
        case expression_op::push_float:
            if (at + 8 > code_size)
                return fail("expression constant runs past its code");
            at += 4;
            [[fallthrough]];
        case expression_op::push_integer:
            // A 64th value passes and a 65th is refused.
            if (++depth > max_expression_stack)
                return fail("expression stack too deep");
            break;
        case expression_op::push_variable:
            if (operand >= variable_count)
                return fail("expression names a variable the state machine does not have");
            if (++depth > max_expression_stack)
                return fail("expression stack too deep");
            break;
        case expression_op::end:
            if (depth == 0)
                return fail("expression leaves no value");
            return true;
        default:
            break;
        }
    }
}

}  // namespace torven
