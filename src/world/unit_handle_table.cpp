/*
 * Issues and frees unit handles by stamping a table slot with a new generation, and turns script
 * references back into that handle form to look units up.
 */
#include "world/unit_handle_table.h"

#include "foundation/core/fatal_error.h"
#include "script/unit_reference.h"
#include "world/unit.h"

namespace torven {

u32 UnitHandleTable::acquire(Unit* unit) {
    for (u32 tried = 0; tried < slot_count; ++tried) {
        const u32 slot = cursor_;
        cursor_ = (cursor_ + 1) % slot_count;
        Slot& s = slots_[slot];
        if (s.unit)
            continue;
        // Raised on each reuse so handles to the slot's previous unit stop matching: slot 5 first
        // gives 0x00010005, then 0x00020005.
        ++s.generation;
        s.unit = unit;
        ++live_count_;
        return static_cast<u32>(s.generation) << 16 | slot;
    }
    fatal_error("Too many units: all %u unit handles are in use", slot_count);
}

void UnitHandleTable::release(u32 handle) {
    const u32 slot = handle & 0xFFFFu;
    if (slot >= slot_count || !slots_[slot].unit)
        return;
    --live_count_;
    // The generation stays; the null unit alone makes the old handle resolve to nothing until the
    // slot is reused.
    slots_[slot].unit = nullptr;
}

UnitHandleTable& unit_handle_table() {
    static UnitHandleTable table;
    return table;
}

// The script layer's view of units: a reference decodes to a handle.
Unit* UnitReference::resolve(const void* value) {
    if (!is_reference(value))
        return nullptr;
    // Must pack the same layout as acquire.
    return unit_handle_table().resolve(generation(value) << 16 | slot(value));
}

u32 unit_handle(const Unit& unit) { return unit.handle(); }

const Id64* unit_resource_name(const Unit& unit) { return unit.resource() ? &unit.resource()->name : nullptr; }

}  // namespace torven
