#pragma once
// The plain records a flock keeps per agent, shared by the flock update and
// the avoidance kernel, which strides over the agent array (stride = the
// record's size). No pointers: the records move with the array.

#include <cstddef>

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

enum class FlockGoalMode : i32 {
    hold = 0,
    go_to = 1,
    follow = 2,
    follow_path = 4,
    removed = 5,
};

// A copy of another agent's state as of the last neighbour gathering.
struct FlockNeighbour {
    i32 agent;
    Vector3 position;
    Vector3 velocity;
    f32 radius;
};
static_assert(sizeof(FlockNeighbour) == 32);

// One goal word: a float for go_to's goal, an index for the others.
union FlockGoalWord {
    f32 f;
    i32 i;
};
static_assert(sizeof(FlockGoalWord) == 4);

constexpr u32 flock_neighbour_count = 6;

struct alignas(16) FlockAgent {
    f32 radius;
    f32 speed;  // top speed; 0 makes the agent static in the separation step
    Vector3 previous_position;
    Vector3 position;
    Vector3 velocity;
    Vector3 preferred_velocity;
    Vector3 heading;  // unit direction the agent faces
    Vector3 up;
    FlockGoalMode goal_mode;
    FlockGoalWord goal_a;  // go_to: goal x; follow: leader index; follow_path: path index
    FlockGoalWord goal_b;  // go_to: goal y; follow_path: next path point
    f32 goal_c;            // go_to: goal z
    FlockNeighbour neighbours[flock_neighbour_count];  // roughly farthest first
    i32 polygon;  // the navigation-mesh polygon the agent is on
};
static_assert(offsetof(FlockAgent, previous_position) == 8 && offsetof(FlockAgent, position) == 20);
static_assert(offsetof(FlockAgent, velocity) == 32 && offsetof(FlockAgent, preferred_velocity) == 44);
static_assert(offsetof(FlockAgent, heading) == 56 && offsetof(FlockAgent, up) == 68);
static_assert(offsetof(FlockAgent, goal_mode) == 80 && offsetof(FlockAgent, goal_c) == 92);
static_assert(offsetof(FlockAgent, neighbours) == 96 && offsetof(FlockAgent, polygon) == 288);
static_assert(sizeof(FlockAgent) == 304 && alignof(FlockAgent) == 16);

}  // namespace torven
