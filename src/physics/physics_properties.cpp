#include "physics/physics_properties.h"

#include <cmath>
#include <cstring>

#include "foundation/core/log.h"

namespace torven {
namespace {

PhysicsProperties* current_properties = nullptr;

const MaterialValues default_material{};
const ShapeTemplateValues default_shape_template{};
const ActorTemplateValues default_actor_template{};
const CollisionFilter default_filter{};

// The binary search of the tables: the row with id or null.
template <class Row>
const Row* find_row(const Array<Row>& rows, u32 id, const char* table) {
    u32 lo = 0, hi = rows.size();
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (rows[mid].id < id)
            lo = mid + 1;
        else if (rows[mid].id == id)
            return &rows[mid];
        else
            hi = mid;
    }
    log_message("physics", "physics_properties has no %s 0x%08x; using the default", table, id);
    return nullptr;
}

class Reader {
public:
    Reader(const u8* bytes, u64 size) : at_(bytes), left_(size) {}
    bool read(void* out, u64 n) {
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

bool valid(const MaterialValues& v) { return finite(&v.value0, 4); }
bool valid(const ShapeTemplateValues&) { return true; }
bool valid(const CollisionFilter&) { return true; }
bool valid(const ActorTemplateValues& v) {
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
    std::memcpy(&out.flags, raw, 4);
    std::memcpy(&out.filter, raw + 4, 16);
}

// A u32 count and count rows of row_bytes each: {u32 id, values}.
template <class Row>
bool read_table(Reader& reader, Array<Row>& rows, u32 row_bytes) {
    u32 count = 0;
    if (!reader.read(&count, 4) || static_cast<u64>(count) * row_bytes > reader.left())
        return false;
    rows.resize(count);
    for (u32 i = 0; i < count; ++i) {
        Row row{};
        u8 raw[36];
        if (row_bytes > sizeof raw || !reader.read(raw, row_bytes))
            return false;
        std::memcpy(&row.id, raw, 4);
        decode(raw + 4, row.values);
        if ((i > 0 && row.id <= rows[i - 1].id) || !valid(row.values))
            return false;
        rows[i] = row;
    }
    return true;
}

}  // namespace

const MaterialValues& PhysicsProperties::find_material(u32 id) const {
    const MaterialRow* row = find_row(materials, id, "material");
    return row ? row->values : default_material;
}

const ShapeTemplateValues& PhysicsProperties::find_shape_template(u32 id) const {
    const ShapeTemplateRow* row = find_row(shape_templates, id, "shape template");
    return row ? row->values : default_shape_template;
}

const ActorTemplateValues& PhysicsProperties::find_actor_template(u32 id) const {
    const ActorTemplateRow* row = find_row(actor_templates, id, "actor template");
    return row ? row->values : default_actor_template;
}

const CollisionFilter& PhysicsProperties::find_collision_filter(u32 id) const {
    const CollisionFilterRow* row = find_row(filters, id, "collision filter");
    return row ? row->values : default_filter;
}

PhysicsProperties* load_physics_properties(const u8* bytes, u64 size, Allocator& allocator) {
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
    if (current_properties == properties)
        current_properties = nullptr;
    allocator.delete_object(properties);
}

void bring_in_physics_properties(PhysicsProperties* properties) { current_properties = properties; }
void bring_out_physics_properties() { current_properties = nullptr; }
PhysicsProperties* current_physics_properties() { return current_properties; }

}  // namespace torven
