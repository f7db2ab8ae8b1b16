// HashMap against std::unordered_map and absl::flat_hash_map (u32, Id64 and
// pointer keys; hits, misses, inserts and erases), and BTreeMap against
// std::map. Every container draws from the C heap: ours through a
// SystemAllocator, the others through std::allocator.

#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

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

namespace torven {

template <typename H>
H AbslHashValue(H state, const Id64& id) {
    return H::combine(std::move(state), id.to_u64());
}

}  // namespace torven

namespace {

using namespace torven;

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

template <class K>
K make_key(u64 bits);
template <>
u32 make_key<u32>(u64 bits) {
    return static_cast<u32>(bits);
}
template <>
Id64 make_key<Id64>(u64 bits) {
    return Id64(bits);
}
u64 to_bits(u32 key) { return key; }
u64 to_bits(Id64 key) { return key.to_u64(); }

template <class K>
const KeySet<K>& keys(u32 n) {
    static std::map<u32, std::unique_ptr<KeySet<K>>> cache;
    auto& slot = cache[n];
    if (!slot) {
        slot = std::make_unique<KeySet<K>>();
        std::mt19937_64 random(n);
        std::unordered_set<u64> seen;
        while (seen.size() < 2 * static_cast<size_t>(n)) {
            K key = make_key<K>(random());
            if (!seen.insert(to_bits(key)).second)
                continue;
            (seen.size() % 2 ? slot->present : slot->absent).push_back(key);
        }
    }
    return *slot;
}

// Pointer keys: addresses of live 16-byte objects, as maps of objects see them.
template <>
const KeySet<const void*>& keys<const void*>(u32 n) {
    static std::map<u32, std::unique_ptr<KeySet<const void*>>> cache;
    static std::vector<std::unique_ptr<char[]>> blocks;
    auto& slot = cache[n];
    if (!slot) {
        slot = std::make_unique<KeySet<const void*>>();
        blocks.emplace_back(new char[2 * static_cast<size_t>(n) * 16]);
        char* base = blocks.back().get();
        std::vector<const void*> all;
        for (u32 i = 0; i < 2 * n; ++i)
            all.push_back(base + 16 * static_cast<size_t>(i));
        std::shuffle(all.begin(), all.end(), std::mt19937_64(n));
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

template <class K>
struct Absl {
    absl::flat_hash_map<K, u32> map;
    void insert(const K& k, u32 v) { map[k] = v; }
    bool contains(const K& k) const { return map.find(k) != map.end(); }
    void erase(const K& k) { map.erase(k); }
};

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

template <class M, class K, bool hits>
void hash_find(benchmark::State& state) {
    const auto& set = keys<K>(static_cast<u32>(state.range(0)));
    M m;
    for (const K& k : set.present)
        m.insert(k, 1);
    const std::vector<K>& probes = hits ? set.present : set.absent;
    for (auto _ : state) {
        u32 found = 0;
        for (const K& k : probes)
            found += m.contains(k);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * probes.size());
}

template <class M, class K>
void hash_erase(benchmark::State& state) {
    const auto& set = keys<K>(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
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

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {100, 1000, 10000, 100000, 1000000})
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

template <class K>
void register_hash_benches(const char* key_name) {
    auto add = [key_name](const char* op, const char* map, auto function) {
        std::string name = std::string(op) + "/" + key_name + "/" + map;
        benchmark::RegisterBenchmark(name.c_str(), function)->Apply(sizes);
    };
    add("insert", "ours", hash_insert<Ours<K>, K>);
    add("insert", "std", hash_insert<Std<K>, K>);
    add("insert", "absl", hash_insert<Absl<K>, K>);
    add("hit", "ours", hash_find<Ours<K>, K, true>);
    add("hit", "std", hash_find<Std<K>, K, true>);
    add("hit", "absl", hash_find<Absl<K>, K, true>);
    add("miss", "ours", hash_find<Ours<K>, K, false>);
    add("miss", "std", hash_find<Std<K>, K, false>);
    add("miss", "absl", hash_find<Absl<K>, K, false>);
    add("erase", "ours", hash_erase<Ours<K>, K>);
    add("erase", "std", hash_erase<Std<K>, K>);
    add("erase", "absl", hash_erase<Absl<K>, K>);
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
    register_hash_benches<u32>("u32");
    register_hash_benches<Id64>("id64");
    register_hash_benches<const void*>("pointer");
    register_tree_benches();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
