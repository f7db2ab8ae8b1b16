#pragma once
// The collection stepper of the main Lua state: instead of letting the
// collector pace itself, the game runs one time-budgeted incremental
// collection per frame at a fixed point (the start of the game's update), so
// that no collection work happens inside script calls.
//
// The budget compares the highest memory in use over the current and the
// previous record with the lowest live-memory estimate over the same two:
// f = high / low - 1.1, clamped to [0.025, 1.0] of a 60 Hz frame; past 1.0 a
// full collection runs at once and a new record starts. The Lua API does not
// expose the collector's own live estimate, so the stepper records the memory
// in use whenever a step finishes a cycle and after each full collection;
// before the first finished cycle the memory in use stands in for it (which
// gives the minimum budget). One thread: the owner of the state.
//
//   LuaGarbageCollector& gc = environment.collector();
//   gc.step();   // once per frame

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

class LuaGarbageCollector {
public:
    // A performance counter: ticks, and ticks per second.
    using Counter = u64 (*)();

    static constexpr u32 max_steps = 5000;
    static constexpr f32 frame_seconds = 0.016666668f;

    LuaGarbageCollector();

    void set_state(lua_State* state) { state_ = state; }
    // For tests: the counter the budget is measured with (default: the
    // monotonic clock in nanoseconds).
    void set_counter(Counter counter, u64 frequency);

    // One frame's collection work; returns the result of the final lua_gc
    // call, which stops automatic collection until the next step.
    int step();

    // The budget as a fraction of a frame before clamping, as step computes
    // it: high / low - 1.1 in single precision (high / low is 0 when low is 0).
    static f32 budget_fraction(i32 high, i32 low);

    i32 peak() const { return peak_; }
    i32 previous_peak() const { return previous_peak_; }
    i32 lowest_estimate() const { return lowest_estimate_; }
    i32 previous_lowest_estimate() const { return previous_lowest_estimate_; }
    // The memory in use (KB) after the last finished cycle; -1 before one.
    i32 live_estimate() const { return live_estimate_; }

private:
    void start_new_record();
    void record_live_estimate();

    lua_State* state_ = nullptr;
    i32 peak_ = 0;
    i32 previous_peak_ = 0;
    i32 lowest_estimate_ = 2147483647;
    i32 previous_lowest_estimate_ = 2147483647;
    i32 live_estimate_ = -1;
    Counter counter_;
    u64 frequency_;
};

}  // namespace torven
