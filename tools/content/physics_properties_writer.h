#pragma once
// Writes "physics_properties" blocks as the physics subsystem loads them:
// u32 version 9, then four tables (u32 count, rows sorted by id): materials
// (28 bytes), shape templates (24), actor templates (36), collision filters
// (20). The writer sorts the rows; repeated ids are kept for the loader to
// refuse.
//
//   PhysicsPropertiesSource p; p.materials.push_back({id, {0.1f, 0.1f, 0.2f, 1.0f}});
//   std::vector<std::uint8_t> block = write_physics_properties(p);

#include <cstdint>
#include <vector>

namespace torven::content {

struct PhysicsMaterialSource {
    std::uint32_t id;
    float values[4] = {0.1f, 0.1f, 0.2f, 1.0f};  // value 0, static friction, restitution, density
    std::uint32_t extra[2] = {0, 0};
};

struct PhysicsShapeTemplateSource {
    std::uint32_t id;
    std::uint32_t flags = 0;
    std::uint64_t masks[2] = {0, 0};
};

struct PhysicsActorTemplateSource {
    std::uint32_t id;
    std::uint32_t flags = 0;
    // mass, minimum inertia ratio, inertia x, y, z, linear and angular damping
    float values[7] = {0, 0.1f, 0, 0, 0, 0.01f, 0.05f};
};

struct PhysicsFilterSource {
    std::uint32_t id;
    std::uint64_t masks[2] = {0, 0};
};

struct PhysicsPropertiesSource {
    std::vector<PhysicsMaterialSource> materials;
    std::vector<PhysicsShapeTemplateSource> shape_templates;
    std::vector<PhysicsActorTemplateSource> actor_templates;
    std::vector<PhysicsFilterSource> filters;
};

std::vector<std::uint8_t> write_physics_properties(PhysicsPropertiesSource source);

}  // namespace torven::content
