#pragma once
// The 64-bit random seed and the process-wide random state.
//
// random_seed_64 mixes the PATH environment text with a block holding the wall
// clock, the process and thread ids and the monotonic counter; the program
// entry stores random_seed() into the state once at start-up, and the network
// layer takes one random_seed_64() as its peer id (an identifier, never a
// secret: it is guessable). next_random steps the one shared state with a
// single atomic read-modify-write, so every thread may call it and no two
// callers receive the same step.
//
//   set_random_state(random_seed());
//   f32 unit = next_random() * 0x1p-32f;   // [0, 1)

#include "foundation/core/types.h"

namespace torven {

u64 random_seed_64();

// The low word xor the high word of random_seed_64().
u32 random_seed();

// state = state x 1664525 + 1013904223 (mod 2^32), atomically; returns the new
// state.
u32 next_random();

// Sets the process-wide state (start-up; tests).
void set_random_state(u32 state);
u32 random_state();

}  // namespace torven
