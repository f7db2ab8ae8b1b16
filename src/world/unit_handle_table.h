#pragma once
// The process's table of live units, through which everything outside a
// world names a unit: a handle is generation << 16 | slot, and it resolves
// only while the slot holds a unit of that generation, so a handle kept past
// its unit's destruction resolves to nothing.
//
// acquire searches from a cursor that only moves forward (wrapping), so a
// freed slot is reused only after the cursor has gone round the table. The
// table has no lock: units are made and destroyed on the main thread; jobs
// the main thread waits for may resolve.
//
//   u32 handle = unit_handle_table().acquire(unit);
//   Unit* same = unit_handle_table().resolve(handle);

#include "foundation/core/types.h"

namespace torven {

class Unit;

class UnitHandleTable {
public:
    static constexpr u32 slot_count = 16384;

    // A fatal error when every slot holds a live unit.
    u32 acquire(Unit* unit);
    void release(u32 handle);
    Unit* resolve(u32 handle) const {
        const u32 slot = handle & 0xFFFFu;
        if (slot >= slot_count)
            return nullptr;
        const Slot& s = slots_[slot];
        return s.generation == (handle >> 16) ? s.unit : nullptr;
    }
    i32 live_count() const { return live_count_; }

private:
    struct Slot {
        u16 generation;
        Unit* unit;
    };
    Slot slots_[slot_count] = {};
    u32 cursor_ = 0;
    i32 live_count_ = 0;
};

// The one table of the process.
UnitHandleTable& unit_handle_table();

}  // namespace torven
