#pragma once
// A hash table of records keyed by a block start in units of 64 KiB, for the
// allocators that must find their blocks again from an address: open
// addressing with linear probing, at most half full, with backward-shift
// removal (no tombstones). Its storage comes straight from the operating
// system, outside every engine allocator. Record is trivially copyable and
// starts with `u32 start`; a start of 0 marks an empty slot (no block starts
// at address 0). Not thread-safe: its owner's lock guards it.
//
//   AddressTable<Record> table;
//   if (table.reserve_one()) table.insert(Record{key, ...});
//   Record* r = table.find(key);

#include <cstring>

#include "foundation/core/types.h"
#include "foundation/memory/os_memory.h"

namespace torven {

template <class Record>
class AddressTable {
public:
    AddressTable() = default;
    AddressTable(const AddressTable&) = delete;
    AddressTable& operator=(const AddressTable&) = delete;
    ~AddressTable() {
        if (slots_)
            os_unmap(slots_, bytes(capacity_), os_page_size(), 0);
    }

    u32 size() const { return count_; }

    // Makes room for one more record; false when the system refuses memory.
    bool reserve_one() { return 2 * (count_ + 1) <= capacity_ || grow(); }

    // The record of key, or null.
    Record* find(u32 key) const {
        if (capacity_ == 0 || key == 0)
            return nullptr;
        Record* r = slots_ + slot_of(key);
        return r->start == key ? r : nullptr;
    }

    // Adds a record whose key is not in the table; needs reserve_one first.
    void insert(const Record& record) {
        slots_[slot_of(record.start)] = record;
        ++count_;
    }

    // Removes the record of key, if any.
    void remove(u32 key) {
        Record* r = find(key);
        if (!r)
            return;
        u32 mask = capacity_ - 1;
        u32 hole = static_cast<u32>(r - slots_);
        for (u32 next = (hole + 1) & mask; slots_[next].start != 0; next = (next + 1) & mask) {
            u32 home = hash(slots_[next].start) & mask;
            // The record may fill the hole unless its home lies in (hole, next].
            bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (stays)
                continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        std::memset(static_cast<void*>(slots_ + hole), 0, sizeof(Record));
        --count_;
    }

    // Calls f(record) for every record.
    template <class F>
    void for_each(F f) const {
        for (u32 i = 0; i < capacity_; ++i)
            if (slots_[i].start != 0)
                f(slots_[i]);
    }

private:
    static u32 hash(u32 key) { return key * 0x9E3779B1u; }
    static u64 bytes(u32 capacity) {
        u64 page = os_page_size();
        return (static_cast<u64>(capacity) * sizeof(Record) + page - 1) / page * page;
    }

    // The slot holding key, or the empty slot where it would go.
    u32 slot_of(u32 key) const {
        u32 mask = capacity_ - 1;
        u32 at = hash(key) & mask;
        while (slots_[at].start != 0 && slots_[at].start != key)
            at = (at + 1) & mask;
        return at;
    }

    bool grow() {
        u32 capacity = capacity_ == 0 ? 1024 : 2 * capacity_;
        u32 lead = 0;
        auto* fresh = static_cast<Record*>(os_map(bytes(capacity), os_page_size(), &lead));
        if (!fresh)
            return false;
        std::memset(static_cast<void*>(fresh), 0, bytes(capacity));
        Record* old = slots_;
        u32 old_capacity = capacity_;
        slots_ = fresh;
        capacity_ = capacity;
        for (u32 i = 0; i < old_capacity; ++i)
            if (old[i].start != 0)
                slots_[slot_of(old[i].start)] = old[i];
        if (old)
            os_unmap(old, bytes(old_capacity), os_page_size(), 0);
        return true;
    }

    Record* slots_ = nullptr;
    u32 count_ = 0;
    u32 capacity_ = 0;
};

}  // namespace torven
