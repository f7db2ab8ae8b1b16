/*
 * Steers flock agents by trial. avoid_rvo_slice unpacks its streams for avoid_rvo_kernel, which
 * builds candidates from a random sequence and asks rvo_min_time_to_collision, and through it
 * rvo_time_to_collision, how soon each would meet a neighbour. That sequence carries on from agent
 * to agent within a call, so agent order and the number of draws shape the results.
 */
#include "ai/avoidance_kernel.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace torven {

namespace {

f32 dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// s = s x 1664525 + 1013904223 (mod 2^32); u = s x 2^-31 - 1 in [-1, 1).
f32 draw(u32& s) {
    s = s * 1664525u + 1013904223u;
    return static_cast<f32>(s) * (1.0f / 2147483648.0f) - 1.0f;
}

// Dividing by the larger squared length marks down both slower and faster candidates: preferred
// (2,0,0) gives 0.5 for (1,0,0) and for (4,0,0), but 1 for itself. Two zero vectors give 0/0,
// which loses every comparison, so with a zero preferred velocity the zero candidate is not
// displaced on a tie.
f32 alignment(const Vector3& preferred, const Vector3& c) {
    const f32 pp = dot(preferred, preferred), cc = dot(c, c);
    return dot(preferred, c) / (pp > cc ? pp : cc);
}

}  // namespace

f32 rvo_time_to_collision(const FlockAgent& agent, const FlockNeighbour& n, const Vector3& c) {
    const f32 r = n.radius + agent.radius;
    const Vector3 p{n.position.x - agent.position.x, n.position.y - agent.position.y, n.position.z - agent.position.z};
    const Vector3 w{c.x - n.velocity.x, c.y - n.velocity.y, c.z - n.velocity.z};
    const f32 e = dot(p, p);
    const f32 d = dot(w, p);
    const f32 f = dot(w, w);
    if (r * r > e) {
        // The zero-x / zero-y rule reads like a test for a zero candidate but
        // is kept as it stands: scores of held agents depend on it.
        if (d > 0.0f || c.x == 0.0f || c.y == 0.0f)
            return -FLT_MAX;
        return -(d / f);
    }
    if (d < 0.0f)
        return FLT_MAX;
    // Solves |p - w t| = r for t. With p (10,0,0), w (2,0,0) and r 2: d = 20, f = 4, disc = 400 -
    // 96 x 4 = 16, so t = (20 - 4) / 4 = 4. Equal velocities end in 0/0, which the minimum skips.
    const f32 disc = d * d - (e - r * r) * f;
    if (disc < 0.0f)
        return FLT_MAX;
    const f32 root = std::sqrt(disc);
    return root > d ? (d + root) / f : (d - root) / f;
}

bool rvo_record_counts(const FlockNeighbour& n, i32 self) { return n.agent != self && n.radius != 0.0f; }

f32 rvo_min_time_to_collision(const FlockAgent& agent, i32 self, const Vector3& c) {
    f32 best = FLT_MAX;
    for (const FlockNeighbour& n : agent.neighbours) {
        if (!rvo_record_counts(n, self))
            continue;
        const f32 t = rvo_time_to_collision(agent, n, c);
        if (t < best)
            best = t;
    }
    return best;
}

void avoid_rvo_kernel(u32 count, FlockAgent* agents, u32 seed, u32 first) {
    u32 s = seed;
    for (u32 i = 0; i < count; ++i) {
        FlockAgent& agent = agents[i];
        if (agent.goal_mode == FlockGoalMode::removed)
            continue;
        const Vector3& pref = agent.preferred_velocity;
        const f32 g = std::sqrt(dot(pref, pref)) * 0.2f + 0.1f;
        f32 best_score = -FLT_MAX;
        Vector3 best{0, 0, 0};
        f32 best_alignment = 0.0f;
        for (u32 sample = 0; sample < 20; ++sample) {
            // Sample 0 draws too, though its candidate is replaced by zero below; skipping that
            // would shift every later draw.
            const f32 u1 = draw(s), u2 = draw(s), u3 = draw(s);
            Vector3 c{agent.velocity.x + u3 * g, agent.velocity.y + u2 * g, agent.velocity.z + u1 * g};
            const f32 length = std::sqrt(dot(c, c));
            if (length > agent.speed) {
                // Reached only when the agent's speed is also below 0.0001; avoids dividing by a
                // length near zero.
                if (length < 0.0001f) {
                    c = Vector3{0, 0, 0};
                } else {
                    c = Vector3{agent.speed * c.x / length, agent.speed * c.y / length, agent.speed * c.z / length};
                }
            }
            if (sample == 0)
                c = Vector3{0, 0, 0};
            const f32 t = rvo_min_time_to_collision(agent, static_cast<i32>(first + i), c);
            const f32 a = alignment(pref, c);
            // A score of -FLT_MAX can enter only through the tie branch, with alignment above 0;
            // otherwise best stays zero and the velocity is halved.
            if (t > best_score) {
                best_score = t;
                best = c;
                best_alignment = a;
            } else if (t == best_score && a > best_alignment) {
                best = c;
                best_alignment = a;
            }
        }
        agent.velocity = Vector3{(agent.velocity.x + best.x) * 0.5f, (agent.velocity.y + best.y) * 0.5f,
                                 (agent.velocity.z + best.z) * 0.5f};
    }
}

void avoid_rvo_slice(KernelData* data) {
    auto* agents = static_cast<FlockAgent*>(data->streams[0].pointer);
    const u32 seed = static_cast<u32>(reinterpret_cast<uintptr_t>(data->streams[1].pointer));
    const auto* all = static_cast<const FlockAgent*>(data->streams[2].pointer);
    // The subtraction counts whole agents, so both pointers must lie in the same array.
    avoid_rvo_kernel(data->item_count, agents, seed, static_cast<u32>(agents - all));
}

}  // namespace torven
