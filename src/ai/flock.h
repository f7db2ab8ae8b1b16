#pragma once
// A flock: agents (discs with a radius and a top speed) moving over the
// ground or over a level's navigation mesh toward goals of their own.
//
// Each update turns the goals into preferred velocities, gathers each
// agent's six nearest neighbours in a coarse 50-bucket hash while pushing
// overlapping agents apart, runs the avoidance job "avoid_rvo" over all
// agents on the thread pool (the calling thread waits) and integrates. The
// flock is tied to no world: it moves only when update is called. Agents are
// never deleted; the removed mode only retires them (they keep drifting
// with their last velocity).
//
// Indexes handed in (leaders, paths, path points) are checked where they are
// used: one that names nothing steers nowhere instead of reading past an
// array. A time step that is not a positive number is refused (logged).
// The bucket offset toggles process-wide on every update, shared by all
// flocks, so flocks are updated from the main thread only.
//
//   Flock flock(&jobs);
//   i32 a = flock.add_agent({0, 0, 0}, 0.5f, 2.0f);  flock.agent(a).goal_mode = FlockGoalMode::hold;
//   flock.update(1.0f / 60.0f);

#include "ai/flock_agent.h"
#include "ai/navigation_mesh.h"
#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/kernel_descriptor.h"

namespace torven {

class JobSystem;

struct FlockPathPoint {
    f32 x, y, z;
    f32 arrival_radius;
};

struct FlockPath {
    explicit FlockPath(Allocator& allocator) : points(allocator) {}
    Array<FlockPathPoint> points;
};

class Flock {
public:
    // jobs may be null: the avoidance slices then run on the calling thread,
    // cut exactly as the pool would cut them.
    explicit Flock(JobSystem* jobs);
    ~Flock();
    Flock(const Flock&) = delete;
    Flock& operator=(const Flock&) = delete;

    // Appends an agent at rest, holding, heading (1, 0, 0), up (0, 0, 1),
    // with six records naming agent 0 (so agent 0 is a phantom neighbour of
    // every agent that has fewer than six real ones), on the mesh's polygon
    // under it when a mesh is set.
    i32 add_agent(const Vector3& position, f32 radius, f32 speed);
    i32 add_path();
    // False (logged) for a path that does not exist.
    bool add_path_point(i32 path, const Vector3& point, f32 radius);
    // Goal steering, gathering and separation, avoidance, integration,
    // grounding, velocity = displacement / dt. dt must be a positive number.
    void update(f32 dt);
    // forward = heading without its part along up, normalised; rows
    // forward x up, forward, up, then the position.
    Matrix4x4 agent_pose(i32 index) const;
    void destroy_agent_storage();

    // The steps of update, public for measurement; run in this order.
    void steer();
    void gather_and_separate();
    void avoid();
    void integrate(f32 dt);

    // The mesh is copied as a view; its tables stay the level's and must
    // outlive their use here. Null (or a mesh of count 0) grounds at z = 0.
    // source is the caller's tag of where the tables live (kept, never read).
    void set_navigation_mesh(const NavigationMesh* mesh, const void* source = nullptr);
    const NavigationMesh* navigation_mesh() const { return navigation_mesh_; }
    const void* navigation_mesh_source() const { return navigation_mesh_source_; }

    u32 agent_count() const { return agents_.size(); }
    FlockAgent& agent(i32 index) { return agents_[static_cast<u32>(index)]; }
    const FlockAgent& agent(i32 index) const { return agents_[static_cast<u32>(index)]; }
    bool has_agent(i32 index) const { return index >= 0 && static_cast<u32>(index) < agents_.size(); }
    u32 path_count() const { return paths_.size(); }
    const FlockPath& path(i32 index) const { return paths_[static_cast<u32>(index)]; }
    bool has_path(i32 index) const { return index >= 0 && static_cast<u32>(index) < paths_.size(); }
    u32 seed() const { return seed_; }
    TraceAllocator& allocator() { return allocator_; }

    // Raised by a visualiser of the flock for the length of each call that
    // spawns units, whose spawn events run scripts: while it is above 0 the
    // flock must not be freed, which the script binding refuses. Calls nest.
    u32 busy_depth = 0;

private:
    u32 seed_ = 0;
    TraceAllocator allocator_;
    Array<FlockAgent> agents_;
    Array<FlockPath> paths_;
    const NavigationMesh* navigation_mesh_ = nullptr;
    JobSystem* jobs_;
    KernelDescriptor avoid_job_{"avoid_rvo", 0};
    NavigationMesh mesh_view_{};
    const void* navigation_mesh_source_ = nullptr;
};

}  // namespace torven
