#pragma once
// The high-resolution clock the frame loop measures with.
//
// The counter is the monotonic clock in nanoseconds (frequency 1e9). Where a
// machine's counters disagree between processors, the frame loop reads it
// through seconds_since_pinned with a configured set of processors (the pin
// mask, from the setting win32.query_performance_counter_affinity_mask; 0
// means no pinning). The monotonic clock reads the same on every processor,
// so here the mask is kept but the thread is never moved for a reading. The
// mask is set once by the application on the main thread before the frame
// loop; the readings work on any thread.
//
//   u64 last = 0; seconds_since(last);           // start
//   double dt = seconds_since_pinned(last);      // every frame

#include "foundation/core/types.h"

namespace torven {

// Seconds between the reading stored in last_counter and now; stores now.
double seconds_since(u64& last_counter);

// seconds_since as the frame loop takes it, where the pin mask applies. The
// monotonic clock needs no pin: the calling thread keeps its processors and
// runs where it runs, whatever the mask.
double seconds_since_pinned(u64& last_counter);

// The low 32 bits of the counter (used as a seed).
u32 performance_counter_tick();

void set_performance_counter_affinity_mask(u32 mask);
u32 performance_counter_affinity_mask();

}  // namespace torven
