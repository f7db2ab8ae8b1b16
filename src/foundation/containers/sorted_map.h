#pragma once
// A sorted array of {key, value} entries searched by halving.
//
// K is a 32-bit id or a pointer, compared as unsigned. insert appends; the
// owner calls sort() after a batch of insertions and before the next lookup.
// Lookups never allocate. No lock: one thread at a time.
//
//   SortedMap<u32, f32> volumes(allocator);
//   volumes.insert(group, 1.0f); volumes.sort(); u32 i = volumes.find_index(group);

#include <algorithm>
#include <type_traits>

#include "foundation/containers/element_helpers.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

template <class K, class V>
class SortedMap {
    static_assert(std::is_integral_v<K> || std::is_pointer_v<K>, "SortedMap keys are ids or pointers");

public:
    struct Entry {
        K key;
        V value;
    };

    explicit SortedMap(Allocator& allocator) : entries_(allocator) {}

    // The index of the entry with key, or size() when there is none.
    u32 find_index(K key) const {
        u64 wanted = as_unsigned(key);
        u32 low = 0;
        u32 high = entries_.size();
        while (low < high) {
            u32 mid = low + (high - low) / 2;
            u64 k = as_unsigned(entries_[mid].key);
            if (k == wanted)
                return mid;
            if (k < wanted)
                low = mid + 1;
            else
                high = mid;
        }
        return entries_.size();
    }
    u32 find(K key) const { return find_index(key); }

    // Appends {key, value}; sort() before the next lookup.
    void insert(K key, const V& value) { entries_.push_back(Entry{key, value}); }

    // Sorts the entries ascending by key (unsigned).
    void sort() {
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return as_unsigned(a.key) < as_unsigned(b.key); });
    }

    Entry& operator[](u32 index) { return entries_[index]; }
    const Entry& operator[](u32 index) const { return entries_[index]; }
    u32 size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.resize(0); }
    Entry* begin() { return entries_.begin(); }
    Entry* end() { return entries_.end(); }
    const Entry* begin() const { return entries_.begin(); }
    const Entry* end() const { return entries_.end(); }

private:
    static u64 as_unsigned(K key) {
        if constexpr (std::is_pointer_v<K>)
            return reinterpret_cast<u64>(key);
        else
            return static_cast<u64>(static_cast<std::make_unsigned_t<K>>(key));
    }

    Array<Entry> entries_;
};

}  // namespace torven
