#pragma once
// The engine's unordered map from fixed-size keys to values (HashMap) and its
// set form (HashSet).
//
// Every entry {key, value, next} lives in one Array on the map's allocator: the
// first num_slots entries are home slots, the rest an overflow area from which
// chained entries are taken in index order. A map is full when the overflow
// area is used up and no freed entry is left; operator[] and HashSet::insert
// then rebuild it with max(2 x used + 1, 19) slots and trunc(0.37 x slots + 1)
// overflow entries before inserting. Nothing else allocates. Indices returned
// by find stay valid only until the next insertion or removal. No lock: one
// thread at a time, or under the owner's lock.
//
//   HashMap<u32, Unit*> units(allocator);
//   units[id] = unit;   u32 i = units.find(id);

#include "foundation/containers/element_helpers.h"
#include "foundation/containers/hash_key.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/assert.h"
#include "foundation/core/types.h"

namespace torven {

template <class K, class V>
struct HashMapEntry {
    K key;
    V value;
    i32 next = 0;

    explicit HashMapEntry(Allocator& allocator)
        : key(element::make_default<K>(allocator)), value(element::make_default<V>(allocator)) {}

    void reset(Allocator& allocator) {
        element::reset_to_default(key, allocator);
        element::reset_to_default(value, allocator);
    }
    void take_payload(HashMapEntry& other) {
        element::swap_bytes(key, other.key);
        element::swap_bytes(value, other.value);
    }
};

template <class K>
struct HashSetEntry {
    K key;
    i32 next = 0;

    explicit HashSetEntry(Allocator& allocator) : key(element::make_default<K>(allocator)) {}

    void reset(Allocator& allocator) { element::reset_to_default(key, allocator); }
    void take_payload(HashSetEntry& other) { element::swap_bytes(key, other.key); }
};

// The table shared by HashMap and HashSet; Entry is one of the two entry types.
template <class K, class Entry, class Hash>
class HashTable {
public:
    // Values of Entry::next.
    static constexpr i32 empty_next = -2;
    static constexpr i32 end_of_chain = 0x7FFFFFFF;
    static constexpr i32 free_list_end = -1;
    static constexpr u32 free_bit = 0x80000000u;
    // What every lookup that finds nothing returns.
    static constexpr u32 not_found = 0x7FFFFFFF;
    static constexpr u32 min_slots = 19;

    // No entries: full, so the first insertion builds 19 slots.
    explicit HashTable(Allocator& allocator) : entries_(allocator) {}

    HashTable(u32 num_slots, u32 overflow_count, Allocator& allocator) : entries_(allocator) {
        entries_.resize(num_slots + overflow_count);
        for (Entry& entry : entries_)
            entry.next = empty_next;
        num_slots_ = num_slots;
        overflow_left_ = overflow_count;
    }

    // Overflow entries a rebuild with num_slots slots gets: trunc(n x 0.37f + 1)
    // with the single-precision constant, evaluated in double precision.
    static u32 overflow_count_for(u32 num_slots) {
        return static_cast<u32>(static_cast<double>(num_slots) * static_cast<double>(0.37f) + 1.0);
    }

    // The index of key's entry, or not_found.
    u32 find(const K& key) const {
        if (used_ == 0 || num_slots_ == 0)
            return not_found;
        u32 i = home_slot(key);
        if (entries_[i].next == empty_next)
            return not_found;
        for (;;) {
            const Entry& entry = entries_[i];
            if (entry.key == key)
                return i;
            if (entry.next == end_of_chain)
                return not_found;
            i = static_cast<u32>(entry.next);
        }
    }

    bool contains(const K& key) const { return find(key) != not_found; }

    // The index of key's entry, made when absent. Callers check is_full first
    // (operator[] and insert do); should a new chained entry still find no
    // room, the map is rebuilt larger instead of writing past its entries.
    u32 find_or_make(const K& key) {
        if (num_slots_ == 0)
            rehash(min_slots);
        u32 s = home_slot(key);
        if (entries_[s].next == empty_next) {
            entries_[s].next = end_of_chain;
            entries_[s].key = key;
            ++used_;
            return s;
        }
        u32 last = s;
        for (;;) {
            if (entries_[last].key == key)
                return last;
            if (entries_[last].next == end_of_chain)
                break;
            last = static_cast<u32>(entries_[last].next);
        }
        if (is_full()) {
            // Doubling the slot count makes room even when every key shares one
            // home slot (many ids with the same high word), so this terminates.
            u32 grown = 2 * num_slots_;
            rehash(grown > growth_slots() ? grown : growth_slots());
            return find_or_make(key);
        }
        u32 e = allocate_entry();
        entries_[last].next = static_cast<i32>(e);
        entries_[e].key = key;
        entries_[e].next = end_of_chain;
        return e;
    }

    // Removes key when present. The key that followed it in its chain may move
    // into its home slot; the freed entry goes on the free list.
    void remove(const K& key) {
        if (num_slots_ == 0)
            return;
        u32 s = home_slot(key);
        Entry& home = entries_[s];
        if (home.next == empty_next)
            return;
        Allocator& allocator = entries_.allocator();
        if (home.key == key) {
            if (home.next == end_of_chain) {
                home.next = empty_next;
                home.reset(allocator);
            } else {
                u32 d = static_cast<u32>(home.next);
                home.take_payload(entries_[d]);
                home.next = entries_[d].next;
                entries_[d].reset(allocator);
                push_free(d);
            }
            --used_;
            return;
        }
        u32 previous = s;
        i32 i = home.next;
        while (i != end_of_chain) {
            Entry& entry = entries_[static_cast<u32>(i)];
            if (entry.key == key) {
                entries_[previous].next = entry.next;
                entry.reset(allocator);
                push_free(static_cast<u32>(i));
                --used_;
                return;
            }
            previous = static_cast<u32>(i);
            i = entry.next;
        }
    }

    // Takes a free entry for a chain: a freed one first, else the next
    // untouched overflow entry.
    u32 allocate_entry() {
        ++used_;
        if (free_head_ == free_list_end) {
            TORVEN_ASSERT(overflow_left_ > 0, "hash map has no free entry");
            u32 e = entries_.size() - overflow_left_;
            --overflow_left_;
            entries_[e].next = empty_next;
            return e;
        }
        u32 e = static_cast<u32>(free_head_) & ~free_bit;
        free_head_ = entries_[e].next;
        return e;
    }

    // Marks every entry on the free list empty and empties the list.
    void clear_free_list() {
        while (free_head_ != free_list_end) {
            u32 e = static_cast<u32>(free_head_) & ~free_bit;
            free_head_ = entries_[e].next;
            entries_[e].next = empty_next;
        }
    }

    // Rebuilds the map with num_slots home slots and its overflow count,
    // keeping every key and value.
    void rehash(u32 num_slots) {
        HashTable fresh(num_slots, overflow_count_for(num_slots), entries_.allocator());
        clear_free_list();
        for (Entry& entry : entries_) {
            if (entry.next == empty_next)
                continue;
            u32 j = fresh.find_or_make(entry.key);
            fresh.entries_[j].take_payload(entry);
        }
        element::swap_bytes(entries_, fresh.entries_);  // same allocator
        swap_counter(used_, fresh.used_);
        swap_counter(num_slots_, fresh.num_slots_);
        swap_counter(overflow_left_, fresh.overflow_left_);
        i32 head = free_head_;
        free_head_ = fresh.free_head_;
        fresh.free_head_ = head;
    }

    bool is_full() const { return overflow_left_ == 0 && free_head_ == free_list_end; }

    // Rebuilds with max(2 x used + 1, 19) slots when full.
    void grow_if_full() {
        if (is_full())
            rehash(growth_slots());
    }

    u32 used() const { return used_; }
    u32 size() const { return used_; }
    bool empty() const { return used_ == 0; }
    u32 num_slots() const { return num_slots_; }
    u32 overflow_left() const { return overflow_left_; }
    i32 free_head() const { return free_head_; }
    u32 num_entries() const { return entries_.size(); }
    Entry& entry(u32 index) { return entries_[index]; }
    const Entry& entry(u32 index) const { return entries_[index]; }
    // True when the entry holds a key (not empty and not on the free list).
    bool holds_key(u32 index) const { return entries_[index].next >= 0; }
    Allocator& allocator() const { return entries_.allocator(); }

    // Walks the entries that hold keys, in index order.
    template <class E>
    class BasicIterator {
    public:
        BasicIterator(E* entries, u32 index, u32 count) : entries_(entries), index_(index), count_(count) {
            skip();
        }
        E& operator*() const { return entries_[index_]; }
        E* operator->() const { return entries_ + index_; }
        BasicIterator& operator++() {
            ++index_;
            skip();
            return *this;
        }
        bool operator!=(const BasicIterator& other) const { return index_ != other.index_; }
        bool operator==(const BasicIterator& other) const { return index_ == other.index_; }
        u32 index() const { return index_; }

    private:
        void skip() {
            while (index_ < count_ && entries_[index_].next < 0)
                ++index_;
        }
        E* entries_;
        u32 index_;
        u32 count_;
    };
    using iterator = BasicIterator<Entry>;
    using const_iterator = BasicIterator<const Entry>;

    iterator begin() { return iterator(entries_.data(), 0, entries_.size()); }
    iterator end() { return iterator(entries_.data(), entries_.size(), entries_.size()); }
    const_iterator begin() const { return const_iterator(entries_.data(), 0, entries_.size()); }
    const_iterator end() const { return const_iterator(entries_.data(), entries_.size(), entries_.size()); }

private:
    u32 home_slot(const K& key) const { return hash_(key) % num_slots_; }

    u32 growth_slots() const {
        u32 n = 2 * used_ + 1;
        return n > min_slots ? n : min_slots;
    }

    void push_free(u32 e) {
        entries_[e].next = free_head_;
        free_head_ = static_cast<i32>(e | free_bit);
    }

    static void swap_counter(u32& a, u32& b) {
        u32 t = a;
        a = b;
        b = t;
    }

    [[no_unique_address]] Hash hash_;
    Array<Entry> entries_;
    u32 used_ = 0;
    u32 num_slots_ = 0;
    u32 overflow_left_ = 0;
    i32 free_head_ = free_list_end;
};

template <class K, class V, class Hash = KeyHash<K>>
class HashMap : public HashTable<K, HashMapEntry<K, V>, Hash> {
    using Base = HashTable<K, HashMapEntry<K, V>, Hash>;

public:
    using Entry = HashMapEntry<K, V>;
    using Base::Base;

    // The value of key, inserted with the default value when absent. A full
    // map is rebuilt first, whether or not the key exists.
    V& operator[](const K& key) {
        this->grow_if_full();
        return this->entry(this->find_or_make(key)).value;
    }

    // The value of key, or null.
    V* lookup(const K& key) {
        u32 i = this->find(key);
        return i == Base::not_found ? nullptr : &this->entry(i).value;
    }
    const V* lookup(const K& key) const {
        u32 i = this->find(key);
        return i == Base::not_found ? nullptr : &this->entry(i).value;
    }

    V& value(u32 index) { return this->entry(index).value; }
    const V& value(u32 index) const { return this->entry(index).value; }
    const K& key(u32 index) const { return this->entry(index).key; }
};

template <class K, class Hash = KeyHash<K>>
class HashSet : public HashTable<K, HashSetEntry<K>, Hash> {
    using Base = HashTable<K, HashSetEntry<K>, Hash>;

public:
    using Entry = HashSetEntry<K>;
    using Base::Base;

    // Adds key (rebuilding a full set first); returns its entry's index.
    u32 insert(const K& key) {
        this->grow_if_full();
        return this->find_or_make(key);
    }
    void erase(const K& key) { this->remove(key); }
    const K& key(u32 index) const { return this->entry(index).key; }
};

}  // namespace torven
