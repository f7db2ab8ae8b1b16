#pragma once
// The high-resolution clock the frame loop measures with.
//
// The counter is the monotonic clock in nanoseconds (frequency 1e9). Because
// some machines' counters disagree between processors, the frame loop may read
// it with the calling thread pinned to a configured set of processors (the pin
// mask, from the setting win32.query_performance_counter_affinity_mask; 0
// means no pinning). The mask is set once by the application on the main
// thread before the frame loop; the readings work on any thread.
//
//   u64 last = 0; seconds_since(last);           // start
//   double dt = seconds_since_pinned(last);      // every frame

#include "foundation/core/types.h"

namespace torven {

// Seconds between the reading stored in last_counter and now; stores now.
double seconds_since(u64& last_counter);

// seconds_since with the calling thread pinned to the pin mask's processors
// for the reading, its previous affinity restored afterwards. A mask of 0, or
// a system that refuses the pinning, leaves the affinity untouched.
double seconds_since_pinned(u64& last_counter);

// The low 32 bits of the counter (used as a seed).
u32 performance_counter_tick();

void set_performance_counter_affinity_mask(u32 mask);
u32 performance_counter_affinity_mask();

}  // namespace torven
