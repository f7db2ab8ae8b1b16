/*
 * Turns Lua's memory count into a time budget and spends it on incremental collection. A call to
 * step folds the count and live estimate into the current record, weighs it with the previous one,
 * then collects until the deadline. A finished cycle refreshes the estimate and shifts the
 * records. set_state must precede the first step.
 */
#include "script/lua_garbage_collector.h"

#include <chrono>

namespace torven {

namespace {

u64 monotonic_counter() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

LuaGarbageCollector::LuaGarbageCollector() : counter_(&monotonic_counter), frequency_(1000000000u) {}

void LuaGarbageCollector::set_counter(Counter counter, u64 frequency) {
    counter_ = counter;
    frequency_ = frequency;
}

// High 3000 and low 2000 give 1.5 - 1.1 = 0.4, about 6.7 ms per frame.
f32 LuaGarbageCollector::budget_fraction(i32 high, i32 low) {
    const f32 ratio = low == 0 ? 0.0f : static_cast<f32>(high) / static_cast<f32>(low);
    return ratio - 1.1f;
}

// Peak restarts at 0 and lowest at the i32 maximum, so the next sample replaces both.
void LuaGarbageCollector::start_new_record() {
    previous_peak_ = peak_;
    peak_ = 0;
    previous_lowest_estimate_ = lowest_estimate_;
    lowest_estimate_ = 2147483647;
}

void LuaGarbageCollector::record_live_estimate() { live_estimate_ = lua_gc(state_, LUA_GCCOUNT, 0); }

int LuaGarbageCollector::step() {
    const i32 count = lua_gc(state_, LUA_GCCOUNT, 0);
    const i32 estimate = live_estimate_ >= 0 ? live_estimate_ : count;

    if (count > peak_)
        peak_ = count;
    const i32 high = peak_ > previous_peak_ ? peak_ : previous_peak_;
    if (estimate < lowest_estimate_)
        lowest_estimate_ = estimate;
    const i32 low = lowest_estimate_ < previous_lowest_estimate_ ? lowest_estimate_ : previous_lowest_estimate_;

    f32 fraction = budget_fraction(high, low);
    if (fraction > 1.0f) {
        lua_gc(state_, LUA_GCCOLLECT, 0);
        record_live_estimate();
        start_new_record();
        fraction = 1.0f;
    } else if (fraction < 0.025f) {
        fraction = 0.025f;
    }

    const u64 now = counter_();
    const u64 deadline =
        now + static_cast<u64>(static_cast<f64>(frequency_) * fraction * frame_seconds);
    for (u32 i = 0; i < max_steps; ++i) {
        // The first pass skips the clock, so at least one step runs.
        if (i > 0 && counter_() > deadline)
            break;
        if (lua_gc(state_, LUA_GCSTEP, 0) == 1) {
            record_live_estimate();
            start_new_record();
        }
    }
    // Collecting and stepping re-arm automatic collection, so the stop comes last.
    return lua_gc(state_, LUA_GCSTOP, 0);
}

}  // namespace torven
