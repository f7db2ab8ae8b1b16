#pragma once
// The "physics_properties" resource: materials, shape templates, actor
// templates and collision filters, each a table of rows sorted by unsigned
// id. Bringing a set in makes it the current one for actor, mover and script
// lookups. A lookup of an id the table lacks yields the default row and logs
// the id.
//
//   PhysicsProperties* p = load_physics_properties(bytes, size, allocator);
//   bring_in_physics_properties(p); ... current_physics_properties()->find_material(id);

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

// Collision filter: shapes collide when one's first mask shares a bit with
// the other's second mask.
struct CollisionFilter {
    u64 first = 0;
    u64 second = 0;
};

struct MaterialValues {
    f32 value0 = 0.1f;
    f32 static_friction = 0.1f;
    f32 restitution = 0.2f;
    f32 density = 1.0f;  // also the dynamic friction
    u32 extra[2] = {0, 0};
};
static_assert(sizeof(MaterialValues) == 24);

struct ShapeTemplateValues {
    u32 flags = 0;
    CollisionFilter filter;
};

struct ActorTemplateValues {
    u32 flags = 0;
    f32 mass = 0;
    f32 min_inertia_ratio = 0.1f;
    f32 inertia[3] = {0, 0, 0};
    f32 linear_damping = 0.01f;
    f32 angular_damping = 0.05f;
};
static_assert(sizeof(ActorTemplateValues) == 32);

struct MaterialRow {
    u32 id;
    MaterialValues values;
};
struct ShapeTemplateRow {
    u32 id;
    ShapeTemplateValues values;
};
struct ActorTemplateRow {
    u32 id;
    ActorTemplateValues values;
};
struct CollisionFilterRow {
    u32 id;
    CollisionFilter values;
};

class PhysicsProperties {
public:
    explicit PhysicsProperties(Allocator& allocator)
        : materials(allocator), shape_templates(allocator), actor_templates(allocator), filters(allocator) {}

    // The row of id, or the default one with a line naming what is missing:
    // as written (the name a script gave, when given), else by its id.
    const MaterialValues& find_material(u32 id, const char* written = nullptr) const;
    const ShapeTemplateValues& find_shape_template(u32 id, const char* written = nullptr) const;
    const ActorTemplateValues& find_actor_template(u32 id, const char* written = nullptr) const;
    const CollisionFilter& find_collision_filter(u32 id, const char* written = nullptr) const;

    // The row of id, or null without a line: for callers that name what
    // lacks it themselves.
    const MaterialValues* material(u32 id) const;
    const ShapeTemplateValues* shape_template(u32 id) const;
    const ActorTemplateValues* actor_template(u32 id) const;

    Array<MaterialRow> materials;
    Array<ShapeTemplateRow> shape_templates;
    Array<ActorTemplateRow> actor_templates;
    Array<CollisionFilterRow> filters;
};

// Null when the bytes are truncated, rows are unsorted or repeated, a value
// is not finite, or a mass, damping or inertia is negative.
PhysicsProperties* load_physics_properties(const u8* bytes, u64 size, Allocator& allocator);
void unload_physics_properties(PhysicsProperties* properties, Allocator& allocator);
void bring_in_physics_properties(PhysicsProperties* properties);
void bring_out_physics_properties();
PhysicsProperties* current_physics_properties();

// The resource-type callbacks of "physics_properties".
class StreamReader;
struct Id64;
void* load_physics_properties_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator,
                                       u32 tag);
void unload_physics_properties_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);
void bring_in_physics_properties_callback(void* user_data, void* resource);
void bring_out_physics_properties_callback(void* user_data, void* resource);

}  // namespace torven
