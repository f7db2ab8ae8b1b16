/*
 * Parses a packed block of bytes into four tables of physics values keyed by id, and answers
 * lookups in them. Loading reads a version word, then materials, shape templates, actor templates
 * and collision filters in that fixed order, and one bad row fails the whole load. The strict id
 * order enforced while reading is what the lookups later depend on. A single pointer names the
 * current set without owning it, and unloading that set clears the pointer.
 */
#include "physics/physics_properties.h"

#include <cmath>
#include <cstring>

#include "foundation/core/log.h"

namespace torven {
namespace {

PhysicsProperties* current_properties = nullptr;

// The fallback rows live as long as the program, so a find function can hand out a reference even
// when the id is missing.
const MaterialValues default_material{};
const ShapeTemplateValues default_shape_template{};
const ActorTemplateValues default_actor_template{};
const CollisionFilter default_filter{};

// The binary search of the tables: the values of the row with id, or null.
template <class Row>
const decltype(Row::values)* row_values(const Array<Row>& rows, u32 id) {
    // The search covers lo up to but not including hi, so an empty table gives null at once. With
    // ids 10, 20 and 30 and a search for 30, mid is 1, lo becomes 2, and the next mid, 2, matches.
    u32 lo = 0, hi = rows.size();
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (rows[mid].id < id)
            lo = mid + 1;
        else if (rows[mid].id == id)
            return &rows[mid].values;
        else
            hi = mid;
    }
    return nullptr;
}

// The row's values, or the default ones with a line naming what is missing:
// as written when the caller has the name, else by its id.
template <class Values>
const Values& or_default(const Values* values, const Values& fallback, const char* table, u32 id,
                         const char* written) {
    if (values)
        return *values;
    if (written)
        log_message("physics", "physics_properties has no %s \"%s\"; using the default", table, written);
    else
        log_message("physics", "physics_properties has no %s 0x%08x; using the default", table, id);
    return fallback;
}

class Reader {
public:
    Reader(const u8* bytes, u64 size) : at_(bytes), left_(size) {}
    bool read(void* out, u64 n) {
        // A read that asks for more than is left fails whole: out and the position stay as they
        // were.
        if (n > left_)
            return false;
        std::memcpy(out, at_, n);
        at_ += n;
        left_ -= n;
        return true;
    }
    u64 left() const { return left_; }

private:
    const u8* at_;
    u64 left_;
};

bool finite(const f32* v, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Checks the four floats from value0 to density; extra holds integers and is left out.
bool valid(const MaterialValues& v) { return finite(&v.value0, 4); }
bool valid(const ShapeTemplateValues&) { return true; }
bool valid(const CollisionFilter&) { return true; }
bool valid(const ActorTemplateValues& v) {
    // The seven floats run from mass to angular_damping. Flags sits before them and is not a
    // float.
    if (!finite(&v.mass, 7))
        return false;
    return v.mass >= 0 && v.min_inertia_ratio >= 0 && v.inertia[0] >= 0 && v.inertia[1] >= 0 && v.inertia[2] >= 0 &&
           v.linear_damping >= 0 && v.angular_damping >= 0;
}

template <class Values>
void decode(const u8* raw, Values& out) {
    std::memcpy(&out, raw, sizeof out);
}
// Flags, then the filter at the natural alignment of its masks.
void decode(const u8* raw, ShapeTemplateValues& out) {
    // In the packed row the filter starts 4 bytes in, but the struct pads flags to 8 bytes before
    // the u64 masks. Copying the struct in one piece would put the masks in the wrong place.
    std::memcpy(&out.flags, raw, 4);
    std::memcpy(&out.filter, raw + 4, 16);
}

// A u32 count and count rows of row_bytes each: {u32 id, values}.
template <class Row>
bool read_table(Reader& reader, Array<Row>& rows, u32 row_bytes) {
    u32 count = 0;
    // The product is taken in 64 bits so that a huge count cannot wrap and pass. The check comes
    // before resize, so a damaged count cannot ask for more rows than the data holds: 3 materials
    // need 3 * 28 = 84 bytes.
    if (!reader.read(&count, 4) || static_cast<u64>(count) * row_bytes > reader.left())
        return false;
    rows.resize(count);
    for (u32 i = 0; i < count; ++i) {
        Row row{};
        u8 raw[36];
        // The largest row is an actor template, 4 bytes of id and 32 of values, which just fills
        // raw.
        if (row_bytes > sizeof raw || !reader.read(raw, row_bytes))
            return false;
        std::memcpy(&row.id, raw, 4);
        decode(raw + 4, row.values);
        // Ids must rise strictly, so a repeated id is refused as well as a lower one; row_values
        // would miss rows in an unsorted table.
        if ((i > 0 && row.id <= rows[i - 1].id) || !valid(row.values))
            return false;
        rows[i] = row;
    }
    return true;
}

}  // namespace

const MaterialValues& PhysicsProperties::find_material(u32 id, const char* written) const {
    return or_default(material(id), default_material, "material", id, written);
}

const ShapeTemplateValues& PhysicsProperties::find_shape_template(u32 id, const char* written) const {
    return or_default(shape_template(id), default_shape_template, "shape template", id, written);
}

const ActorTemplateValues& PhysicsProperties::find_actor_template(u32 id, const char* written) const {
    return or_default(actor_template(id), default_actor_template, "actor template", id, written);
}

const CollisionFilter& PhysicsProperties::find_collision_filter(u32 id, const char* written) const {
    return or_default(row_values(filters, id), default_filter, "collision filter", id, written);
}

const MaterialValues* PhysicsProperties::material(u32 id) const { return row_values(materials, id); }

const ShapeTemplateValues* PhysicsProperties::shape_template(u32 id) const { return row_values(shape_templates, id); }

const ActorTemplateValues* PhysicsProperties::actor_template(u32 id) const { return row_values(actor_templates, id); }

PhysicsProperties* load_physics_properties(const u8* bytes, u64 size, Allocator& allocator) {
    // Null bytes count as an empty block, so the version read fails and the result is null.
    Reader reader(bytes, bytes ? size : 0);
    u32 version = 0;
    PhysicsProperties* properties = allocator.make_new<PhysicsProperties>(allocator);
    // The version word is read and not checked.
    if (reader.read(&version, 4) && read_table(reader, properties->materials, 28) &&
        read_table(reader, properties->shape_templates, 24) && read_table(reader, properties->actor_templates, 36) &&
        read_table(reader, properties->filters, 20))
        return properties;
    allocator.delete_object(properties);
    return nullptr;
}

void unload_physics_properties(PhysicsProperties* properties, Allocator& allocator) {
    // Without this, current_physics_properties would keep returning a deleted set.
    if (current_properties == properties)
        current_properties = nullptr;
    allocator.delete_object(properties);
}

void bring_in_physics_properties(PhysicsProperties* properties) { current_properties = properties; }
void bring_out_physics_properties() { current_properties = nullptr; }
PhysicsProperties* current_physics_properties() { return current_properties; }

}  // namespace torven
