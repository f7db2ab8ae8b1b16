/*
 * Flattens four tables of physics rows into one byte block. The rows are sorted first, in the
 * function's own by-value copy of the source, and then each table is appended as a count and its
 * fields. Nothing is padded, so the order of the put calls is itself the layout.
 */
#include "content/physics_properties_writer.h"

#include <algorithm>
#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {
namespace {

// Copies the bit pattern rather than converting the number, so 1.0f goes out as 0x3F800000.
void put_f32(std::vector<std::uint8_t>& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put_u32(out, bits);
}

// Stable, so rows that share an id keep the order they were given in and the same source gives the
// same bytes.
template <class Row>
void sort_rows(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
}

}  // namespace

std::vector<std::uint8_t> write_physics_properties(PhysicsPropertiesSource s) {
    sort_rows(s.materials);
    sort_rows(s.shape_templates);
    sort_rows(s.actor_templates);
    sort_rows(s.filters);
    std::vector<std::uint8_t> out;
    put_u32(out, 9);
    put_u32(out, static_cast<std::uint32_t>(s.materials.size()));
    for (const PhysicsMaterialSource& m : s.materials) {
        put_u32(out, m.id);
        for (float v : m.values)
            put_f32(out, v);
        put_u32(out, m.extra[0]);
        put_u32(out, m.extra[1]);
    }
    put_u32(out, static_cast<std::uint32_t>(s.shape_templates.size()));
    for (const PhysicsShapeTemplateSource& t : s.shape_templates) {
        put_u32(out, t.id);
        put_u32(out, t.flags);
        put_u64(out, t.masks[0]);
        put_u64(out, t.masks[1]);
    }
    put_u32(out, static_cast<std::uint32_t>(s.actor_templates.size()));
    for (const PhysicsActorTemplateSource& t : s.actor_templates) {
        put_u32(out, t.id);
        put_u32(out, t.flags);
        for (float v : t.values)
            put_f32(out, v);
    }
    put_u32(out, static_cast<std::uint32_t>(s.filters.size()));
    for (const PhysicsFilterSource& f : s.filters) {
        put_u32(out, f.id);
        // Follows the 4-byte id directly, so the 64-bit masks are not 8-byte aligned within the
        // 20-byte row.
        put_u64(out, f.masks[0]);
        put_u64(out, f.masks[1]);
    }
    return out;
}

}  // namespace torven::content
