// HashMap against std::unordered_map and absl::flat_hash_map (u32, Id64 and
// pointer keys; hits, misses, inserts and erases), and BTreeMap against
// std::map. Every container draws from the C heap: ours through a
// SystemAllocator, the others through std::allocator.

#include <benchmark/benchmark.h>

#ifdef VANTOR_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/containers/btree_map.h"
#include "foundation/containers/hash_map.h"
#include "foundation/core/allocator.h"
#include "../goal_report.h"

#ifdef VANTOR_HAVE_ABSL
namespace torven {

// Abseil finds this overload by argument-dependent lookup, so it has to sit in namespace torven;
// absl::flat_hash_map then hashes an Id64 key with no hasher named in the map's type.
template <typename H>
H AbslHashValue(H state, const Id64& id) {
    return H::combine(std::move(state), id.to_u64());
}

}  // namespace torven
#endif

namespace {

using namespace torven;

// Built on the first call and shared by every HashMap and BTreeMap here. Being static, it outlives
// the maps, which are local to the benchmark functions.
SystemAllocator& heap() {
    static SystemAllocator allocator(nullptr);
    return allocator;
}

struct Id64StdHash {
    size_t operator()(const Id64& id) const { return std::hash<u64>()(id.to_u64()); }
};

// Keys that are present and keys that are absent, in random order.
template <class K>
struct KeySet {
    std::vector<K> present;
    std::vector<K> absent;
};

// Declared without a general body, so a new key type needs its own specialisation. Pointer keys
// need none, because keys() is specialised for them as a whole.
template <class K>
K make_key(u64 bits);
template <>
u32 make_key<u32>(u64 bits) {
    // Keeps the low 32 bits, so two different draws can give the same key; keys() has to drop such
    // repeats.
    return static_cast<u32>(bits);
}
template <>
Id64 make_key<Id64>(u64 bits) {
    return Id64(bits);
}
// Widens a key to u64, so that one set type in keys() can spot repeats for both key types.
u64 to_bits(u32 key) { return key; }
u64 to_bits(Id64 key) { return key.to_u64(); }

// Builds the set for a size once per key type and then returns the cached one. The seed is n, so
// the competing containers get the same keys in the same order. The reference stays valid as more
// sizes are added, since each set has its own heap block.
template <class K>
const KeySet<K>& keys(u32 n) {
    static std::map<u32, std::unique_ptr<KeySet<K>>> cache;
    auto& slot = cache[n];
    if (!slot) {
        slot = std::make_unique<KeySet<K>>();
        std::mt19937_64 random(n);
        std::unordered_set<u64> seen;
        // Runs until 2n distinct keys exist. The set's size after each insert deals them out in
        // turn: the first key makes it 1 and goes to present, the second makes it 2 and goes to
        // absent. For n = 1000 each list ends with 1000 keys.
        while (seen.size() < 2 * static_cast<size_t>(n)) {
            K key = make_key<K>(random());
            // The test is on the finished key, not on the raw draw, so no absent key can equal a
            // present one.
            if (!seen.insert(to_bits(key)).second)
                continue;
            (seen.size() % 2 ? slot->present : slot->absent).push_back(key);
        }
    }
    return *slot;
}

// Pointer keys: addresses of live 16-byte objects, each allocated on its own
// and interleaved with blocks of other sizes, as a map of objects sees them.
template <>
const KeySet<const void*>& keys<const void*>(u32 n) {
    static std::map<u32, std::unique_ptr<KeySet<const void*>>> cache;
    // Keeps the blocks alive until exit. If they were freed, the heap could hand out the same
    // address twice and a key would repeat.
    static std::vector<std::unique_ptr<char[]>> objects;
    auto& slot = cache[n];
    if (!slot) {
        slot = std::make_unique<KeySet<const void*>>();
        std::mt19937_64 random(n);
        std::vector<const void*> all;
        for (u32 i = 0; i < 2 * n; ++i) {
            objects.emplace_back(new char[16]);
            all.push_back(objects.back().get());
            // About one object in four is followed by a filler of 16 to 255 bytes, which makes the
            // distances between keys uneven.
            if (random() % 4 == 0)
                objects.emplace_back(new char[16 + random() % 240]);
        }
        // Without the shuffle, present would hold the earlier allocations and absent the later
        // ones, each in allocation order.
        std::shuffle(all.begin(), all.end(), random);
        slot->present.assign(all.begin(), all.begin() + n);
        slot->absent.assign(all.begin() + n, all.end());
    }
    return *slot;
}

// One interface over the three hash maps.
template <class K>
struct Ours {
    HashMap<K, u32> map{heap()};
    void insert(const K& k, u32 v) { map[k] = v; }
    // HashMap::find reports a miss with the not_found value, not with an end iterator as the other
    // maps do.
    bool contains(const K& k) const { return map.find(k) != HashMap<K, u32>::not_found; }
    void erase(const K& k) { map.remove(k); }
};

template <class K>
struct Std {
    using Hash = std::conditional_t<std::is_same_v<K, Id64>, Id64StdHash, std::hash<K>>;
    std::unordered_map<K, u32, Hash> map;
    void insert(const K& k, u32 v) { map[k] = v; }
    bool contains(const K& k) const { return map.find(k) != map.end(); }
    void erase(const K& k) { map.erase(k); }
};

#ifdef VANTOR_HAVE_ABSL
// Names no hasher, so Id64 keys go through AbslHashValue above.
template <class K>
struct Absl {
    absl::flat_hash_map<K, u32> map;
    void insert(const K& k, u32 v) { map[k] = v; }
    bool contains(const K& k) const { return map.find(k) != map.end(); }
    void erase(const K& k) { map.erase(k); }
};
#endif

// Each iteration grows a new map from empty with no reserve, and the map is destroyed inside the
// loop body, so growth and teardown are both timed. The key set is fetched before the loop and
// costs nothing here.
template <class M, class K>
void hash_insert(benchmark::State& state) {
    const auto& set = keys<K>(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        M m;
        for (const K& k : set.present)
            m.insert(k, 1);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * set.present.size());
}

// Fills the map once, untimed, then looks up n keys per iteration: the inserted ones in insertion
// order for hits, or the n that were never inserted for misses.
template <class M, class K, bool hits>
void hash_find(benchmark::State& state) {
    const auto& set = keys<K>(static_cast<u32>(state.range(0)));
    M m;
    for (const K& k : set.present)
        m.insert(k, 1);
    const std::vector<K>& probes = hits ? set.present : set.absent;
    for (auto _ : state) {
        u32 found = 0;
        // Summing the results keeps the lookups from being optimised away; the total is n for hits
        // and 0 for misses.
        for (const K& k : probes)
            found += m.contains(k);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * probes.size());
}

// Erasing empties the map, so each iteration needs a refilled one. Only the erase loop is meant to
// count; filling and destroying happen with the clock paused.
template <class M, class K>
void hash_erase(benchmark::State& state) {
    const auto& set = keys<K>(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that reset() below can destroy it while the clock is paused, not at
        // the end of the scope.
        auto m = std::make_unique<M>();
        for (const K& k : set.present)
            m->insert(k, 1);
        state.ResumeTiming();
        for (const K& k : set.present)
            m->erase(k);
        benchmark::DoNotOptimize(*m);
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * set.present.size());
}

// Offers the same insert, contains and erase as the hash map wrappers, so the hash_ templates
// above run on trees unchanged.
struct OurTree {
    BTreeMap<u32, u32> map{heap()};
    void insert(u32 k, u32 v) { map[k] = v; }
    bool contains(u32 k) const { return map.find(k) != map.end(); }
    void erase(u32 k) { map.erase(k); }
};

struct StdTree {
    std::map<u32, u32> map;
    void insert(u32 k, u32 v) { map[k] = v; }
    bool contains(u32 k) const { return map.find(k) != map.end(); }
    void erase(u32 k) { map.erase(k); }
};

// Quick runs take a small and the goal size; VANTOR_BENCH_FULL=1 every size.
void sizes(benchmark::internal::Benchmark* b) {
    if (bench::full_run()) {
        for (int n : {100, 1000, 10000, 100000, 1000000})
            b->Arg(n);
    } else {
        // Must keep 100000, as main() looks up results by names ending in that size.
        for (int n : {1000, 100000})
            b->Arg(n);
        b->MinTime(0.1);
    }
    b->Unit(benchmark::kMicrosecond);
}

// Names come out as operation/key/map, and the library appends the size, as in
// hit/u32/ours/100000. main() builds the same strings, so a change here must be made there too.
template <class K>
void register_hash_benches(const char* key_name) {
    auto add = [key_name](const char* op, const char* map, auto function) {
        std::string name = std::string(op) + "/" + key_name + "/" + map;
        benchmark::RegisterBenchmark(name.c_str(), function)->Apply(sizes);
    };
    add("insert", "ours", hash_insert<Ours<K>, K>);
    add("insert", "std", hash_insert<Std<K>, K>);
#ifdef VANTOR_HAVE_ABSL
    add("insert", "absl", hash_insert<Absl<K>, K>);
#endif
    add("hit", "ours", hash_find<Ours<K>, K, true>);
    add("hit", "std", hash_find<Std<K>, K, true>);
#ifdef VANTOR_HAVE_ABSL
    add("hit", "absl", hash_find<Absl<K>, K, true>);
#endif
    add("miss", "ours", hash_find<Ours<K>, K, false>);
    add("miss", "std", hash_find<Std<K>, K, false>);
#ifdef VANTOR_HAVE_ABSL
    add("miss", "absl", hash_find<Absl<K>, K, false>);
#endif
    add("erase", "ours", hash_erase<Ours<K>, K>);
    add("erase", "std", hash_erase<Std<K>, K>);
#ifdef VANTOR_HAVE_ABSL
    add("erase", "absl", hash_erase<Absl<K>, K>);
#endif
}

void register_tree_benches() {
    auto add = [](const char* name, auto function) { benchmark::RegisterBenchmark(name, function)->Apply(sizes); };
    add("tree_insert/u32/ours", hash_insert<OurTree, u32>);
    add("tree_insert/u32/std", hash_insert<StdTree, u32>);
    add("tree_hit/u32/ours", hash_find<OurTree, u32, true>);
    add("tree_hit/u32/std", hash_find<StdTree, u32, true>);
    add("tree_miss/u32/ours", hash_find<OurTree, u32, false>);
    add("tree_miss/u32/std", hash_find<StdTree, u32, false>);
    add("tree_erase/u32/ours", hash_erase<OurTree, u32>);
    add("tree_erase/u32/std", hash_erase<StdTree, u32>);
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered
    // by then. The key names must match the list in the goal loop below.
    register_hash_benches<u32>("u32");
    register_hash_benches<Id64>("id64");
    register_hash_benches<const void*>("pointer");
    register_tree_benches();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* key : {"u32", "id64", "pointer"}) {
        std::string ours = std::string("hit/") + key + "/ours/100000";
        std::string what = std::string("HashMap hit, ") + key + " keys, 100k entries, ours / ";
        // The ratio is our time over the other map's, with 0.5 as the goal figure against std and
        // 2.0 against absl.
        reporter.print_goal((what + "std::unordered_map").c_str(), ours, std::string("hit/") + key + "/std/100000",
                            0.5);
#ifdef VANTOR_HAVE_ABSL
        reporter.print_goal((what + "absl::flat_hash_map").c_str(), ours,
                            std::string("hit/") + key + "/absl/100000", 2.0);
#else
        std::printf("goal: %sabsl::flat_hash_map skipped: absl was not found at build time\n", what.c_str());
#endif
    }
    benchmark::Shutdown();
    return 0;
}
