// Flocking AI speed: the avoidance kernel (agents per ms on one thread and on
// the pool), the flock update at constant density split into gathering,
// kernel and integration against an all-pairs search for the six nearest
// neighbours feeding the same kernel, and the broadphase's add, move and
// query (uniform and clustered) against a vector kept sorted on x.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ai/avoidance_kernel.h"
#include "ai/broadphase.h"
#include "ai/flock.h"
#include "foundation/threads/thread_allocator.h"
#include "bench/goal_lines.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"

namespace torven {
namespace {

// Times each AI part beside a simpler baseline, then turns the kept medians into ratios. main
// registers the benchmarks, runs them through a KeepingReporter and calls print_goals, which
// rebuilds the registered names to look the medians up. The flock runs fill a Flock from a fixed
// seed and bring it to a working state before the timed loop. The grid runs push one template
// through both Broadphase and SortedVectorGrid, so the two see the same points, radii and order of
// calls. A median that is missing must not be divided, so the ratios are guarded by tests for
// values above zero.
constexpr f32 dt = 1.0f / 60.0f;

// The pool's size: the machine's threads, at most 3 (the machine is shared).
u32 pool_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 3u); }

// The calling thread joins the pool as a worker, so the pool itself is asked for threads - 1:
// Pool(3) asks for two more threads, and Pool(1) for none.
struct Pool {
    explicit Pool(u32 threads) : registry(default_allocator(), "main"), pool(default_allocator(), threads - 1, registry), jobs(pool) {
        pool.add_thread(current_thread_id());
    }
    // Declaration order matters: the pool is built from the registry and the job system from the
    // pool, and destruction runs the other way round.
    ThreadRegistry registry;
    ThreadPool pool;
    JobSystem jobs;
};

// N agents uniform in a square of side 4 sqrt(N), radius 0.5, speed 2, each
// going to its mirrored point.
void fill_crowd(Flock& flock, u32 n, u32 seed) {
    // A fixed seed repeats the same crowd on each run with a given standard library, so timings of
    // different parts start from equal positions.
    std::mt19937 random(seed);
    // The area is 16 n, which leaves 16 square units per agent whatever n is. 1,000 agents get a
    // side of about 126 and 10,000 a side of 400, so the expected number of agents near any one
    // stays the same as n grows.
    const f32 side = 4.0f * std::sqrt(static_cast<f32>(n));
    std::uniform_real_distribution<f32> at(-side / 2, side / 2);
    for (u32 i = 0; i < n; ++i) {
        const Vector3 p{at(random), at(random), 0};
        const i32 a = flock.add_agent(p, 0.5f, 2.0f);
        FlockAgent& agent = flock.agent(a);
        agent.goal_mode = FlockGoalMode::go_to;
        // The goal is the start point negated, so each straight path leads through the origin and
        // the crowd converges there instead of drifting apart.
        agent.goal_a.f = -p.x;
        agent.goal_b.f = -p.y;
        agent.goal_c = 0;
    }
}

// The six nearest other agents of every agent by an all-pairs search, as
// records farthest first: the baseline of the bucket gathering.
void brute_force_gather(Flock& flock) {
    const u32 n = flock.agent_count();
    for (u32 i = 0; i < n; ++i) {
        FlockAgent& a = flock.agent(static_cast<i32>(i));
        // A max-heap ordered by squared distance, then by index. best[0] is the farthest neighbour
        // kept so far, the one a closer agent has to beat.
        std::pair<f32, i32> best[flock_neighbour_count];
        u32 count = 0;
        for (u32 j = 0; j < n; ++j) {
            // An agent is at distance zero from itself and would otherwise take one of its own
            // slots.
            if (j == i)
                continue;
            const FlockAgent& h = flock.agent(static_cast<i32>(j));
            const f32 dx = h.position.x - a.position.x, dy = h.position.y - a.position.y;
            // Squared distance orders agents as the distance does and saves the root. The index
            // breaks ties: at squared distance 4, agent 7 replaces agent 9, so the choice does not
            // depend on the order of the search.
            const std::pair<f32, i32> entry{dx * dx + dy * dy, static_cast<i32>(j)};
            if (count < flock_neighbour_count) {
                best[count++] = entry;
                std::push_heap(best, best + count);
            } else if (entry < best[0]) {
                // pop_heap moves the farthest entry to the last slot, where the new one overwrites
                // it, and push_heap then restores the heap. The count stays at
                // flock_neighbour_count.
                std::pop_heap(best, best + count);
                best[count - 1] = entry;
                std::push_heap(best, best + count);
            }
        }
        // Sorts nearest first, so the loop below reads from the back to write the farthest into
        // slot 0. With six kept, k = 0 takes best[5] and k = 5 takes best[0]. With fewer than
        // seven agents, count is n - 1 and fewer slots are written.
        std::sort_heap(best, best + count);
        for (u32 k = 0; k < count; ++k) {
            const FlockAgent& h = flock.agent(best[count - 1 - k].second);
            a.neighbours[k] = FlockNeighbour{best[count - 1 - k].second, h.position, h.velocity, h.radius};
        }
    }
}

void BM_AvoidKernel(benchmark::State& state, u32 n, u32 threads) {
    // Declared before the flock, which receives a pointer to its job system, so the pool is
    // destroyed after the flock. For one thread there is no pool and the flock gets a null job
    // system.
    std::unique_ptr<Pool> pool = threads > 1 ? std::make_unique<Pool>(threads) : nullptr;
    Flock flock(pool ? &pool->jobs : nullptr);
    fill_crowd(flock, n, 1);
    // Steering and gathering run once, untimed, so that avoid() has wishes and neighbours to work
    // on. The loop then repeats avoid() alone, without moving the agents through integrate().
    flock.steer();
    flock.gather_and_separate();
    for (auto _ : state)
        flock.avoid();
    // Iterations times agents, so the reported rate is in agents per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// One step of the update at constant density, by part: 0 gathering and
// separation, 1 the kernel, 2 integration, 3 the whole update, 4 the
// all-pairs gathering, 5 the all-pairs gathering with the same kernel and
// integration.
void BM_FlockUpdate(benchmark::State& state, u32 n, int part) {
    Flock flock(nullptr);
    fill_crowd(flock, n, 2);
    // One whole update before timing, so that a part measured alone starts from the state a
    // running flock would have and not from freshly added agents.
    flock.update(dt);
    for (auto _ : state) {
        switch (part) {
        case 0: flock.gather_and_separate(); break;
        case 1: flock.avoid(); break;
        case 2: flock.integrate(dt); break;
        case 3: flock.update(dt); break;
        case 4: brute_force_gather(flock); break;
        default:
            // The same sequence of steps as a frame, with the all-pairs search in the place of
            // gather_and_separate(). The kernel reads the neighbours that the search has just
            // written, so the search has to come before avoid().
            flock.steer();
            brute_force_gather(flock);
            flock.avoid();
            flock.integrate(dt);
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// --- Broadphase against a vector sorted on x --------------------------------

struct SortedEntry {
    f32 x, y, z, radius;
    // The unit is the caller's own value, stored and handed back but not read by the grid. The id
    // is what move() takes to find the entry again.
    u32 unit, id;
};

// The baseline: entries sorted on x (insertion keeps the order), a query
// scans the x range that can hold a touching entry.
class SortedVectorGrid {
public:
    u32 add(u32 unit, const Vector3& p, f32 radius) {
        // Ids count up from zero in the order of adding and are not reused, since nothing is
        // removed for good. That lets x_of_ be a plain array indexed by id.
        const u32 id = static_cast<u32>(x_of_.size());
        x_of_.push_back(p.x);
        insert(SortedEntry{p.x, p.y, p.z, radius, unit, id});
        // Kept as the largest radius ever added. query() widens its scan by it, so it must cover
        // each stored entry.
        max_radius_ = std::max(max_radius_, radius);
        return id;
    }
    void move(u32 id, const Vector3& p) {
        auto at = find(id);
        // Copied out before the erase, which shifts the later entries down over this slot. Radius,
        // unit and id travel with the copy and just the position changes.
        SortedEntry e = *at;
        entries_.erase(at);
        e.x = p.x;
        e.y = p.y;
        e.z = p.z;
        // Must be updated together with the entry: find() searches by this value, and a stale x
        // would lead it to the wrong place. Erase and insert both shift elements, so a move costs
        // time linear in the number of entries.
        x_of_[id] = p.x;
        insert(e);
    }
    void query(const Vector3& p, f32 radius, std::vector<SortedEntry>& out) const {
        // The farthest an entry's x can lie from p.x and still overlap. With a query radius of 1
        // and entries of 0.5 the reach is 1.5, so a query at x = 10 scans from 8.5 to 11.5.
        const f32 reach = radius + max_radius_;
        auto it = std::lower_bound(entries_.begin(), entries_.end(), p.x - reach,
                                   [](const SortedEntry& e, f32 x) { return e.x < x; });
        for (; it != entries_.end() && it->x <= p.x + reach; ++it) {
            const f32 dx = it->x - p.x, dy = it->y - p.y, dz = it->z - p.z;
            // A strict comparison on the full 3D distance: an entry whose surface just meets the
            // query sphere is left out. At radii 1 and 0.5, a distance of 1.5 does not count.
            if (it->radius + radius > std::sqrt(dx * dx + dy * dy + dz * dz))
                out.push_back(*it);
        }
    }

private:
    void insert(const SortedEntry& e) {
        // upper_bound puts a new entry after those with an equal x, which keeps the order that the
        // binary searches depend on.
        entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), e.x,
                                         [](f32 x, const SortedEntry& s) { return x < s.x; }),
                        e);
    }
    std::vector<SortedEntry>::iterator find(u32 id) {
        // Jumps to the first entry with this x, then walks through the ties until the id matches.
        // The id must be one that add() returned, because the walk has no end check.
        auto it = std::lower_bound(entries_.begin(), entries_.end(), x_of_[id],
                                   [](const SortedEntry& e, f32 x) { return e.x < x; });
        while (it->id != id)
            ++it;
        return it;
    }
    std::vector<SortedEntry> entries_;
    std::vector<f32> x_of_;
    f32 max_radius_ = 0;
};

constexpr u32 grid_entries = 10000;

// Uniform: a square of side 2 sqrt(N); clustered: ten discs of radius 5.
std::vector<Vector3> grid_points(bool clustered, u32 seed) {
    std::mt19937 random(seed);
    std::vector<Vector3> points;
    // For 10,000 entries the side is 200, which gives 4 square units per entry when uniform.
    const f32 side = 2.0f * std::sqrt(static_cast<f32>(grid_entries));
    std::uniform_real_distribution<f32> at(0, side), unit(-1, 1);
    std::vector<Vector3> centres;
    for (int i = 0; i < 10; ++i)
        centres.push_back(Vector3{at(random), at(random), 0});
    for (u32 i = 0; i < grid_entries; ++i) {
        if (!clustered) {
            points.push_back(Vector3{at(random), at(random), 0});
            continue;
        }
        // Taking the centres in turn gives each of the ten exactly 1,000 points. The offset is
        // drawn per axis, up to 5 either way, so x and y vary independently around the centre.
        const Vector3& c = centres[i % centres.size()];
        points.push_back(Vector3{c.x + 5 * unit(random), c.y + 5 * unit(random), 0});
    }
    return points;
}

// op: 0 add every point, 1 move every entry, 2 query at every point.
template <class Grid>
void run_grid(benchmark::State& state, Grid& (*make)(std::unique_ptr<Grid>&), bool clustered, int op) {
    // Two seeds give two unrelated sets. Entries are added at points, while moves go to and
    // queries are made at moved, so a clustered query is made around other centres than those the
    // entries were spread about.
    const std::vector<Vector3> points = grid_points(clustered, 3), moved = grid_points(clustered, 4);
    for (auto _ : state) {
        // Building the grid, filling it for move and query, and destroying it are kept off the
        // clock. Each iteration needs a fresh grid, because adding and moving change it.
        state.PauseTiming();
        std::unique_ptr<Grid> holder;
        Grid& grid = make(holder);
        if (op != 0)
            for (u32 i = 0; i < grid_entries; ++i)
                grid.add(i, points[i], 0.5f);
        state.ResumeTiming();
        if (op == 0) {
            for (u32 i = 0; i < grid_entries; ++i)
                grid.add(i, points[i], 0.5f);
        } else if (op == 1) {
            // The loop index serves as the id. That matches SortedVectorGrid, which numbers
            // entries from zero in the order the fill loop added them.
            for (u32 i = 0; i < grid_entries; ++i)
                grid.move(i, moved[i]);
        } else {
            if constexpr (std::is_same_v<Grid, Broadphase>) {
                // Broadphase fills an Array and the baseline a std::vector, so the branch is
                // chosen at compile time. One list is reused for all queries in either case,
                // emptied before each, so a query does not start with a new list.
                Array<BroadphaseEntry> hits(default_allocator());
                for (u32 i = 0; i < grid_entries; ++i) {
                    hits.resize(0);
                    grid.query(moved[i], 1.0f, hits);
                }
                benchmark::DoNotOptimize(hits.size());
                hits.free();
            } else {
                std::vector<SortedEntry> hits;
                for (u32 i = 0; i < grid_entries; ++i) {
                    hits.clear();
                    grid.query(moved[i], 1.0f, hits);
                }
                benchmark::DoNotOptimize(hits.size());
            }
        }
        state.PauseTiming();
        // Destroys the grid while the clock is stopped, so freeing its storage does not count
        // against the operation.
        holder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * grid_entries);
}

// The holder owns the grid and the reference is for use, so run_grid can build either type through
// one function pointer though their constructors differ.
Broadphase& make_broadphase(std::unique_ptr<Broadphase>& holder) {
    holder = std::make_unique<Broadphase>(default_allocator(), 0.5f, static_cast<i32>(grid_entries));
    return *holder;
}
SortedVectorGrid& make_sorted(std::unique_ptr<SortedVectorGrid>& holder) {
    holder = std::make_unique<SortedVectorGrid>();
    return *holder;
}

void register_benchmarks() {
    // Measured in real time, because processor time is taken on the benchmark's own thread and
    // would miss the work done by the pool's other threads.
    for (u32 n : {1000u, 10000u, 100000u})
        for (u32 threads : {1u, pool_threads()})
            benchmark::RegisterBenchmark(("BM_AvoidKernel/" + std::to_string(n) + "/threads:" + std::to_string(threads)).c_str(),
                                         [n, threads](benchmark::State& s) { BM_AvoidKernel(s, n, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    for (u32 n : {1000u, 4000u, 10000u})
        for (int part = 0; part < 6; ++part)
            benchmark::RegisterBenchmark(("BM_FlockUpdate/" + std::to_string(n) + "/part:" + std::to_string(part)).c_str(),
                                         [n, part](benchmark::State& s) { BM_FlockUpdate(s, n, part); })
                ->Unit(benchmark::kMillisecond);
    for (int clustered = 0; clustered < 2; ++clustered)
        for (int op = 0; op < 3; ++op) {
            // print_goals builds the same string to look the result up, so a change to this
            // pattern has to be made in both places.
            const std::string args = "/clustered:" + std::to_string(clustered) + "/op:" + std::to_string(op);
            benchmark::RegisterBenchmark(("BM_Broadphase" + args).c_str(), [clustered, op](benchmark::State& s) {
                run_grid<Broadphase>(s, &make_broadphase, clustered != 0, op);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_SortedVector" + args).c_str(), [clustered, op](benchmark::State& s) {
                run_grid<SortedVectorGrid>(s, &make_sorted, clustered != 0, op);
            })->Unit(benchmark::kMillisecond);
        }
}

// Null until main sets it. median() dereferences it, so print_goals can run just after that point.
bench::KeepingReporter* g_reporter = nullptr;

double median(const std::string& name) { return g_reporter->median(name); }

void print_goals() {
    const u32 threads = pool_threads();
    for (const char* n : {"1000", "10000", "100000"}) {
        const std::string base = std::string("BM_AvoidKernel/") + n;
        const double one = median(base + "/threads:1"), pool = median(base + "/threads:" + std::to_string(threads));
        // Medians are in nanoseconds, so dividing by 1e6 gives milliseconds. For 1,000 agents a
        // median of 2,000,000 ns is 2 ms, printed as 500 agents/ms. The goal ratio is pool time
        // over single-thread time, so below 1 the pool is faster.
        if (one > 0 && pool > 0) {
            std::printf("avoid_rvo %s agents: %.0f agents/ms on 1 thread, %.0f on the pool (%u threads)\n", n,
                        std::atof(n) / (one / 1e6), std::atof(n) / (pool / 1e6), threads);
            bench::print_goal(std::string("avoidance kernel, ") + n + " agents, pool vs 1 thread", pool / one, 0.75);
        }
    }
    double gather_per_agent[3] = {};
    const char* sizes[] = {"1000", "4000", "10000"};
    for (int i = 0; i < 3; ++i) {
        const std::string base = std::string("BM_FlockUpdate/") + sizes[i] + "/part:";
        const double gather = median(base + "0"), kernel = median(base + "1"), integrate = median(base + "2"),
                     whole = median(base + "3"), brute_gather = median(base + "4"), brute_whole = median(base + "5");
        const double n = std::atof(sizes[i]);
        // Nanoseconds per agent, kept for the scaling check after the loop. 0.1 ms for 1,000
        // agents gives 100 ns.
        gather_per_agent[i] = gather / n;
        std::printf("flock update %s agents: gather %.3f ms, kernel %.3f ms, integration %.3f ms, whole %.3f ms; "
                    "all-pairs gather %.3f ms, all-pairs update %.3f ms\n",
                    sizes[i], gather / 1e6, kernel / 1e6, integrate / 1e6, whole / 1e6, brute_gather / 1e6,
                    brute_whole / 1e6);
        if (whole > 0 && brute_whole > 0)
            bench::print_goal(std::string("flock update, ") + sizes[i] + " agents, vs all-pairs search with the same kernel",
                              whole / brute_whole, 1.0);
    }
    if (gather_per_agent[0] > 0)
        std::printf("gather cost per agent: %.1f ns at 1k, %.1f ns at 4k, %.1f ns at 10k agents\n",
                    gather_per_agent[0], gather_per_agent[1], gather_per_agent[2]);
    // At a linear cost, 10,000 agents take ten times as long and the per-agent ratio is 1. At a
    // quadratic cost they take a hundred times as long and the ratio is 10, which is the limit
    // given here. A missing 1k result passes -1 instead of dividing by zero.
    bench::print_goal("gather cost per agent, 10k vs 1k agents (1 = linear, 10 = quadratic)",
                      gather_per_agent[0] > 0 ? gather_per_agent[2] / gather_per_agent[0] : -1, 10.0);
    const char* ops[] = {"add", "move", "query"};
    for (int clustered = 0; clustered < 2; ++clustered)
        for (int op = 0; op < 3; ++op) {
            const std::string args = "/clustered:" + std::to_string(clustered) + "/op:" + std::to_string(op);
            const double ours = median("BM_Broadphase" + args), baseline = median("BM_SortedVector" + args);
            bench::print_goal(std::string("broadphase ") + ops[op] + (clustered ? ", clustered" : ", uniform") +
                                  ", 10k entries, vs sorted vector",
                              ours > 0 && baseline > 0 ? ours / baseline : -1, 1.0);
        }
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) {
    torven::memory_init();
    torven::create_thread_allocator(torven::application_static_allocator());
    benchmark::Initialize(&argc, argv);
    torven::register_benchmarks();
    bench::KeepingReporter reporter;
    // Has to be set before print_goals, which reads the medians through it, and the run has to
    // come in between to fill them.
    torven::g_reporter = &reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    torven::print_goals();
    benchmark::Shutdown();
    // Teardown mirrors the start: the thread allocator goes before the memory system it was
    // created on.
    torven::destroy_thread_allocator(torven::application_static_allocator());
    torven::memory_shutdown();
    return 0;
}
