#include "application/resources/resource_users.h"

#include "application/resources/register_resource_types.h"

namespace torven {

namespace {

ResourceUsersRelease users_release = nullptr;
void* users_context = nullptr;

void release_users(const Id64& type, const void* resource) {
    if (users_release)
        users_release(users_context, type, resource);
}

}  // namespace

void set_resource_users_release(ResourceUsersRelease release, void* context) {
    users_release = release;
    users_context = context;
}

void bring_out_particles_resource(void*, void* resource) {
    static const Id64 particles = resource_type_id("particles");
    release_users(particles, resource);
}

void bring_out_material_resource(void*, void* resource) {
    static const Id64 material = resource_type_id("material");
    release_users(material, resource);
}

}  // namespace torven
