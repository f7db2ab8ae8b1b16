/*
 * Moves a crowd of agents through one time step, each stage reading what the one before left in
 * the shared agent array. Goals become preferred velocities, a spatial hash then finds neighbours
 * and separates overlapping discs, a kernel job runs over the whole array, and integration turns
 * velocities into positions on the mesh or on the plane z = 0. Neighbour records hold copies of
 * other agents' state, refreshed in the gathering step, so that step has to come before the
 * kernel. The stages hold references and raw pointers into the array, so no agent may be added
 * while one runs.
 */
#include "ai/flock.h"

#include <cmath>
#include <cstdint>

#include "ai/avoidance_kernel.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_split.h"

namespace torven {

namespace {

constexpr u32 bucket_count = 50;

// The process-wide bucket offset of the gathering step: toggled by every
// update of every flock, so pairs straddling a cell edge meet every other
// update. Main thread only.
bool g_gather_offset = false;

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 scale(const Vector3& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
f32 dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f32 distance_squared(const Vector3& a, const Vector3& b) { return dot(sub(a, b), sub(a, b)); }

// v / |v|, or zero when |v| < 0.0001.
Vector3 normalise_or_zero(const Vector3& v) {
    const f32 l = std::sqrt(dot(v, v));
    return l < 0.0001f ? Vector3{0, 0, 0} : scale(v, 1.0f / l);
}

// trunc(v) toward zero; a value that is not a number, or beyond the i32
// range, is clamped so the conversion is defined.
i32 truncate_clamped(f32 v) {
    // The negated comparison is also true for a NaN, which would slip through a plain v <= limit
    // test. 2147483520 is the largest 32-bit float below 2^31, so both limits convert to i32
    // exactly.
    if (!(v > -2147483520.0f))
        return v > 0.0f ? 2147483520 : (std::isnan(v) ? 0 : -2147483520);
    if (!(v < 2147483520.0f))
        return 2147483520;
    return static_cast<i32>(v);
}

// Cells are 10 units wide and z is ignored, so agents above one another share a bucket. For p =
// (12, 25) and offset 0, bx = 1 and by = 2, giving (1 ^ 54) % 50 = 5; with offset 0.5 they are 1
// and 3, giving (1 ^ 81) % 50 = 30. Negative cells wrap to large unsigned values, which the modulo
// still brings into range. Distant cells can share a bucket, so callers must still test distances.
u32 bucket_of(const Vector3& p, f32 offset) {
    const u32 bx = static_cast<u32>(truncate_clamped(p.x * 0.1f + offset));
    const u32 by = static_cast<u32>(truncate_clamped(p.y * 0.1f + offset));
    return (bx ^ (by * 27u)) % bucket_count;
}

// Toward target at full speed; dir is zero closer than 0.0001.
Vector3 toward(const Vector3& from, const Vector3& target, f32 speed, f32* length_out) {
    const Vector3 d = sub(target, from);
    const f32 l = std::sqrt(dot(d, d));
    *length_out = l;
    // The cutoff avoids dividing by a length near zero; the true length still goes out through
    // length_out, so callers can tell arrival from travel.
    const Vector3 dir = l < 0.0001f ? Vector3{0, 0, 0} : scale(d, 1.0f / l);
    return scale(dir, speed);
}

// How far a record is from agent `index` for the gathering, squared: a record
// naming the agent itself (as a new agent 0's records do) is no neighbour and
// counts as the farthest, so a real neighbour takes its place first.
f32 record_distance_squared(const FlockAgent& agent, i32 index, const FlockNeighbour& record) {
    return record.agent == index ? INFINITY : distance_squared(agent.position, record.position);
}

// Keeps one neighbour from filling several of the six records, since the same pair usually meets
// again on later updates.
bool names_agent(const FlockAgent& agent, i32 index) {
    for (const FlockNeighbour& n : agent.neighbours)
        if (n.agent == index)
            return true;
    return false;
}

}  // namespace

// allocator_ is declared before the arrays that draw on it, so it is built before them and
// destroyed after them.
Flock::Flock(JobSystem* jobs)
    : allocator_("flock", default_allocator()), agents_(allocator_), paths_(allocator_), jobs_(jobs) {
    avoid_job_.set_update_function(&avoid_rvo_slice);
}

Flock::~Flock() { destroy_agent_storage(); }

// The point arrays are freed first, while paths_ can still be walked to reach them.
void Flock::destroy_agent_storage() {
    for (FlockPath& path : paths_)
        path.points.free();
    paths_.free();
    agents_.free();
}

// The returned index stays valid because agents are never erased, but a reference from agent() may
// dangle once this append grows the array.
i32 Flock::add_agent(const Vector3& position, f32 radius, f32 speed) {
    FlockAgent agent{};
    agent.radius = radius;
    agent.speed = speed;
    agent.position = position;
    agent.heading = Vector3{1, 0, 0};
    agent.up = Vector3{0, 0, 1};
    agent.goal_mode = FlockGoalMode::hold;
    // Index 0 exists as soon as the first agent is appended, so the record refresh in
    // gather_and_separate can index agents_ without a check.
    for (FlockNeighbour& n : agent.neighbours)
        n = FlockNeighbour{0, {0, 0, 0}, {0, 0, 0}, 0.0f};
    // This is the one place that looks a polygon up from a position, so set the mesh before adding
    // agents that should start on the polygon beneath them.
    agent.polygon = navigation_mesh_ && navigation_mesh_->count != 0 ? navigation_mesh_->find_polygon(position) : 0;
    agents_.push_back(agent);
    return static_cast<i32>(agents_.size() - 1);
}

i32 Flock::add_path() {
    paths_.push_back(FlockPath(allocator_));
    return static_cast<i32>(paths_.size() - 1);
}

bool Flock::add_path_point(i32 path, const Vector3& point, f32 radius) {
    if (!has_path(path)) {
        log_message("AI", "Flock.add_path_point: no path %d", path);
        return false;
    }
    paths_[static_cast<u32>(path)].points.push_back(FlockPathPoint{point.x, point.y, point.z, radius});
    return true;
}

void Flock::set_navigation_mesh(const NavigationMesh* mesh, const void* source) {
    navigation_mesh_source_ = mesh ? source : nullptr;
    if (!mesh) {
        navigation_mesh_ = nullptr;
        return;
    }
    // The pointer is aimed at the flock's own copy, so the caller's NavigationMesh object may go
    // away while the tables it refers to may not.
    mesh_view_ = *mesh;
    navigation_mesh_ = &mesh_view_;
}

void Flock::update(f32 dt) {
    // Written as !(dt > 0) so that a NaN is refused too. integrate divides by dt and does not
    // check it again.
    if (!(dt > 0.0f) || !std::isfinite(dt)) {
        log_message("AI", "Flock.update: time step %g is not a positive number; nothing moves", static_cast<double>(dt));
        return;
    }
    steer();
    gather_and_separate();
    avoid();
    integrate(dt);
}

// Changes no position, so a follower sees its leader where the last update left it, whichever of
// the two comes first in the array.
void Flock::steer() {
    for (FlockAgent& a : agents_) {
        switch (a.goal_mode) {
        case FlockGoalMode::hold:
            a.preferred_velocity = Vector3{0, 0, 0};
            break;
        case FlockGoalMode::go_to: {
            f32 l;
            const Vector3 v = toward(a.position, Vector3{a.goal_a.f, a.goal_b.f, a.goal_c}, a.speed, &l);
            if (l == 0.0f)
                a.preferred_velocity = Vector3{0, 0, 0};
            else if (a.radius > l)
                a.preferred_velocity = scale(v, l / a.radius);
            else
                a.preferred_velocity = v;
            break;
        }
        case FlockGoalMode::follow: {
            if (!has_agent(a.goal_a.i)) {
                a.preferred_velocity = Vector3{0, 0, 0};
                break;
            }
            f32 l;
            const Vector3 v = toward(a.position, agent(a.goal_a.i).position, a.speed, &l);
            // A follower stops within two of its own radii of the leader's centre; the leader's
            // radius plays no part. With radius 0.5 it stands still closer than 1 unit.
            a.preferred_velocity = 2.0f * a.radius > l ? Vector3{0, 0, 0} : v;
            break;
        }
        case FlockGoalMode::follow_path: {
            const bool valid = has_path(a.goal_a.i) && a.goal_b.i >= 0 &&
                               static_cast<u32>(a.goal_b.i) < path(a.goal_a.i).points.size();
            if (!valid) {
                // A path without the point to steer to ends the walk.
                a.preferred_velocity = Vector3{0, 0, 0};
                a.goal_mode = FlockGoalMode::hold;
                break;
            }
            const Array<FlockPathPoint>& points = path(a.goal_a.i).points;
            const FlockPathPoint& point = points[static_cast<u32>(a.goal_b.i)];
            f32 l;
            a.preferred_velocity = toward(a.position, Vector3{point.x, point.y, point.z}, a.speed, &l);
            // The preferred velocity set above still aims at the point just reached; the next
            // point, or the stop after the last one, takes effect on the following update.
            if (l < point.arrival_radius) {
                if (static_cast<u32>(a.goal_b.i) + 1 == points.size())
                    a.goal_mode = FlockGoalMode::hold;
                else
                    ++a.goal_b.i;
            }
            break;
        }
        // A removed agent keeps the preferred velocity it last had.
        default:
            break;
        }
    }
}

void Flock::gather_and_separate() {
    // Toggled before the empty check, so updating an empty flock also flips the offset for the
    // other flocks.
    g_gather_offset = !g_gather_offset;
    const f32 offset = g_gather_offset ? 0.5f : 0.0f;
    const u32 n = agents_.size();
    if (n == 0)
        return;

    // The bucket lists, in agent order, as one counting sort.
    TempAllocator scratch;
    Array<u32> bucket(scratch);
    Array<u32> members(scratch);
    bucket.resize(n);
    // Counts are stored one place up, so the running sum turns them into start positions. Agents
    // 0, 1, 2 in buckets 3, 1, 3 give starts[1] = 0, starts[2] = 1, starts[3] = 1 and starts[4] =
    // 3, and members becomes 1, 0, 2.
    u32 starts[bucket_count + 1] = {};
    for (u32 i = 0; i < n; ++i) {
        // Removed agents get the out-of-range value bucket_count, which keeps them out of every
        // list: they neither push nor are picked up as new neighbours.
        bucket[i] = agents_[i].goal_mode == FlockGoalMode::removed ? bucket_count
                                                                   : bucket_of(agents_[i].position, offset);
        if (bucket[i] < bucket_count)
            ++starts[bucket[i] + 1];
    }
    for (u32 b = 0; b < bucket_count; ++b)
        starts[b + 1] += starts[b];
    members.resize(starts[bucket_count]);
    // A separate cursor per bucket, because starts must survive to delimit the lists below.
    u32 fill[bucket_count];
    for (u32 b = 0; b < bucket_count; ++b)
        fill[b] = starts[b];
    for (u32 i = 0; i < n; ++i)
        if (bucket[i] < bucket_count)
            members[fill[bucket[i]]++] = i;

    for (u32 b = 0; b < bucket_count; ++b) {
        const u32* list = members.begin() + starts[b];
        const u32 size = starts[b + 1] - starts[b];
        // The lists are not rebuilt while agents are pushed, so one shoved across a cell edge
        // keeps its bucket until the next update. Each pair is visited from both sides, and the
        // second visit works on the positions the first one left.
        for (u32 ai = 0; ai < size; ++ai) {
            const i32 a_index = static_cast<i32>(list[ai]);
            FlockAgent& a = agents_[list[ai]];
            f32 g = record_distance_squared(a, a_index, a.neighbours[0]);
            for (u32 hi = 0; hi < size; ++hi) {
                if (hi == ai)
                    continue;
                const i32 h_index = static_cast<i32>(list[hi]);
                FlockAgent& h = agents_[list[hi]];
                const f32 e = distance_squared(a.position, h.position);
                // Only record 0 is ever replaced, and g then shrinks to the newcomer's distance,
                // so within one pass each further candidate must be nearer than the last one
                // taken.
                if (g > e && !names_agent(a, h_index)) {
                    a.neighbours[0] = FlockNeighbour{h_index, h.position, h.velocity, h.radius};
                    g = e;
                }
                const f32 reach = a.radius + h.radius;
                if (reach * reach > e) {
                    const Vector3 normal = normalise_or_zero(sub(h.position, a.position));
                    // Each agent takes half the overlap, at most 0.1 per visit. Two discs of
                    // radius 0.5 at distance 0.9 overlap by 0.1 and move 0.05 each. Agents at the
                    // same spot have a zero normal and are not moved.
                    f32 push = (reach - std::sqrt(e)) * 0.5f;
                    if (push > 0.1f)
                        push = 0.1f;
                    // When just one of the pair has speed 0 it stays put and the other takes both
                    // halves.
                    if (h.speed == 0.0f) {
                        a.position = add(a.position, scale(normal, -2.0f * push));
                    } else if (a.speed == 0.0f) {
                        h.position = add(h.position, scale(normal, 2.0f * push));
                    } else {
                        h.position = add(h.position, scale(normal, push));
                        a.position = add(a.position, scale(normal, -push));
                    }
                }
            }
            // Re-read every named agent, since pushes and integration have moved them since their
            // records were written; this includes agents outside this bucket and removed ones.
            for (FlockNeighbour& record : a.neighbours) {
                const FlockAgent& named = agents_[static_cast<u32>(record.agent)];
                record.position = named.position;
                record.velocity = named.velocity;
                record.radius = named.radius;
            }
            // One bubble pass, not a full sort: squared distances 1, 4, 9, 16, 25, 36 become 4, 9,
            // 16, 25, 36, 1. The farthest record moves forward one place per update until it
            // reaches slot 0, where it can be replaced.
            for (u32 k = 0; k + 1 < flock_neighbour_count; ++k)
                if (record_distance_squared(a, a_index, a.neighbours[k + 1]) >
                    record_distance_squared(a, a_index, a.neighbours[k])) {
                    const FlockNeighbour t = a.neighbours[k];
                    a.neighbours[k] = a.neighbours[k + 1];
                    a.neighbours[k + 1] = t;
                }
        }
    }
}

void Flock::avoid() {
    const u32 n = agents_.size();
    // Advanced even for an empty flock, so the seed depends only on how many times this was
    // called. The arithmetic wraps modulo 2^32.
    seed_ = seed_ * 1664525u + 1013904223u;
    if (n == 0)
        return;
    KernelDescriptorWriter writer(&avoid_job_);
    writer.set_stream(0, KernelStreamSource{agents_.begin(), static_cast<u32>(sizeof(FlockAgent))}, 2);
    // The pointer field carries the seed's value itself, not an address, so it must not be
    // dereferenced.
    writer.set_stream(1, KernelStreamSource{reinterpret_cast<void*>(static_cast<uintptr_t>(seed_)), 0}, 3);
    writer.set_stream(2, KernelStreamSource{agents_.begin(), 0}, 3);
    avoid_job_.set_count(n);
    if (jobs_) {
        jobs_->wait(jobs_->run_kernel(avoid_job_, nullptr));
        return;
    }
    // Without a pool the same split is run slice by slice, in order, on this thread.
    const KernelSplit split(&avoid_job_);
    const u32 per_job = split.items_per_job();
    for (u32 j = 0; j < split.job_count(); ++j) {
        KernelData slice;
        make_kernel_slice(avoid_job_, per_job, j, slice);
        avoid_rvo_slice(&slice);
    }
}

void Flock::integrate(f32 dt) {
    for (FlockAgent& a : agents_) {
        // Taken after the separation pushes, so being shoved apart does not count as velocity
        // below.
        a.previous_position = a.position;
        const Vector3 step = scale(a.velocity, dt);
        a.position = add(a.position, step);
        // Adding the step to the unit heading makes the agent turn gradually, and faster the
        // further it moves. Heading (1, 0, 0) with step (0, 1, 0) becomes about (0.71, 0.71, 0); a
        // zero step leaves the direction as it was.
        a.heading = normalise_or_zero(add(a.heading, step));
    }
    if (navigation_mesh_ && navigation_mesh_->count != 0) {
        for (FlockAgent& a : agents_) {
            if (a.goal_mode == FlockGoalMode::removed)
                continue;
            const Vector3 normal = navigation_mesh_->move_on(a.position, a.polygon);
            // Blending a tenth of the new normal per update tilts the agent smoothly over polygon
            // edges. The rate is per update, not per second.
            a.up = normalise_or_zero(add(scale(a.up, 0.9f), scale(normal, 0.1f)));
        }
    } else {
        for (FlockAgent& a : agents_)
            a.position.z = 0.0f;
    }
    // Derived from the distance really covered, so any correction made by the grounding above also
    // shows up in the velocity.
    for (FlockAgent& a : agents_)
        a.velocity = Vector3{(a.position.x - a.previous_position.x) / dt, (a.position.y - a.previous_position.y) / dt,
                             (a.position.z - a.previous_position.z) / dt};
}

// The index is not checked here; callers test has_agent first. A new agent, with heading (1, 0, 0)
// and up (0, 0, 1), gets forward (1, 0, 0) and x (0, -1, 0). A heading parallel to up leaves both
// of those rows zero.
Matrix4x4 Flock::agent_pose(i32 index) const {
    const FlockAgent& a = agent(index);
    const Vector3 forward = normalise_or_zero(sub(a.heading, scale(a.up, dot(a.heading, a.up))));
    const Vector3 x = cross(forward, a.up);
    Matrix4x4 m = matrix4x4_identity();
    const Vector3 rows[4] = {x, forward, a.up, a.position};
    for (u32 r = 0; r < 4; ++r) {
        m.m[r][0] = rows[r].x;
        m.m[r][1] = rows[r].y;
        m.m[r][2] = rows[r].z;
    }
    return m;
}

}  // namespace torven
