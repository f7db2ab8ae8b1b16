#pragma once
// How a unit appears to scripts: a light userdata whose value is odd.
//
// From a unit handle h = generation << 16 | slot the value is
// 2 x slot + 1 + (generation << 16); decoding gives slot = (v >> 1) & 0x7FFF
// and generation = v >> 16. A reference names a unit only while the handle
// table's slot still has that generation, so a stale reference resolves to
// nothing instead of to freed memory. Pure functions; any thread.
//
//   void* v = UnitReference::from_handle(unit_handle);
//   Unit* unit = UnitReference::resolve(v);

#include <cstdint>

#include "foundation/core/types.h"

namespace torven {

class Unit;
struct Id64;

struct UnitReference {
    // Slots of the unit handle table; a decoded slot at or past it names no unit.
    static constexpr u32 slot_count = 16384;

    static void* from_handle(u32 handle) {
        const u32 slot = handle & 0xFFFFu;
        const u32 generation = handle >> 16;
        return reinterpret_cast<void*>(static_cast<uintptr_t>(2u * slot + 1u + (generation << 16)));
    }
    static bool is_reference(const void* value) { return (reinterpret_cast<uintptr_t>(value) & 1u) != 0; }
    static u32 slot(const void* value) { return (static_cast<u32>(reinterpret_cast<uintptr_t>(value)) >> 1) & 0x7FFFu; }
    static u32 generation(const void* value) { return static_cast<u32>(reinterpret_cast<uintptr_t>(value)) >> 16; }

    // The unit the reference names, or null (also for a slot past the table).
    static Unit* resolve(const void* value);
};

// The handle of a live unit.
u32 unit_handle(const Unit& unit);
// The name id of a live unit's resource; null for a unit made without one.
const Id64* unit_resource_name(const Unit& unit);

}  // namespace torven
