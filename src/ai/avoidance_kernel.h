#pragma once
// The job "avoid_rvo": a new velocity for every agent of a flock that avoids
// its six neighbour records. A sampling method in the family of reciprocal
// velocity obstacles: around the current velocity it draws 20 candidates,
// scores each by the earliest contact with a record, keeps the best (ties go
// to the one best aligned with the preferred velocity) and moves the velocity
// halfway toward it.
//
// Bit-exact by construction: the generator restarts from the same seed in
// every slice, so the results depend on the split (fixed by the item count),
// never on how many threads run the slices; this library is built without
// fast-math and with floating-point contraction off, so the NaN and
// +-FLT_MAX rules below hold as written. A slice reads only its own agents'
// records and writes only their velocities: any pool thread, no lock.
//
//   kernel.set_update_function(&avoid_rvo_slice);   // stream 0 agents, stream 1 seed, stream 2 agent 0

#include "ai/flock_agent.h"
#include "foundation/threads/kernel_descriptor.h"

namespace torven {

// Slice entry: stream 0 = the agents (kind 2, stride sizeof(FlockAgent)),
// stream 1 = the seed held in the pointer word itself (kind 3, stride 0),
// stream 2 = the flock's agent 0 (kind 3, stride 0), so a slice knows the
// numbers of its agents.
void avoid_rvo_slice(KernelData* data);
// agents[0] is agent number `first` of its flock.
void avoid_rvo_kernel(u32 count, FlockAgent* agents, u32 seed, u32 first);

// Whether a record is a neighbour to avoid: not one naming the agent itself
// (number `self`; a new agent's records name agent 0, so agent 0's do), nor
// one still as a new agent's records are laid out (radius 0: the gathering
// has not filled it yet; an agent's radius is above 0).
bool rvo_record_counts(const FlockNeighbour& neighbour, i32 self);
// The smallest time to collision over the records that count, from FLT_MAX;
// a value that is not a number does not lower it.
f32 rvo_min_time_to_collision(const FlockAgent& agent, i32 self, const Vector3& candidate);
// Overlapping: -FLT_MAX while approaching (and, as the scores of the
// reference behaviour require, whenever c.x or c.y is exactly 0), else the
// non-negative -(d / f). Apart: FLT_MAX when moving apart or passing by,
// else the first contact time.
f32 rvo_time_to_collision(const FlockAgent& agent, const FlockNeighbour& neighbour, const Vector3& candidate);

}  // namespace torven
