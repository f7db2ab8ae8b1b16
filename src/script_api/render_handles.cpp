/*
 * Turns a script argument into a pointer to a live render object by searching for its address in
 * what the bound application's worlds hold at that moment. Each reader takes the raw pointer from
 * read_handle, returns at once on null, and otherwise compares addresses until one matches; the
 * object's own fields are read only after that match. With no bound application there is nothing
 * to search, so the argument is logged and refused like an unknown one. A result is good only
 * while its world keeps the object, so read the handle again on each call instead of storing the
 * pointer.
 */
#include "script_api/render_handles.h"

#include "application/application.h"
#include "foundation/core/log.h"
#include "render/render_config.h"
#include "render/shading_environment.h"
#include "script_api/binding_conventions.h"
#include "script_api/world_binding.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {

namespace {

// The unnamed second parameter is a tag: its type alone picks the overload, so read_component can
// pass a null T* to get the unit's array for T. Another component type needs an overload here and
// one of node_of.
const Array<Camera*>& components(const Unit& unit, Camera*) { return unit.cameras; }
const Array<Light*>& components(const Unit& unit, Light*) { return unit.lights; }
const Array<Mesh*>& components(const Unit& unit, Mesh*) { return unit.meshes; }
u32 node_of(const Camera& camera) { return camera.record.node; }
u32 node_of(const Light& light) { return light.record.node; }
// A mesh without a record counts as attached to the root, node 0.
u32 node_of(const Mesh& mesh) { return mesh.record ? mesh.record->node : 0; }

// On failure the result is the default UnitComponent: null object, null unit and node -1, so
// callers test object before using the rest.
template <class T>
UnitComponent<T> read_component(lua_State* L, int index, const char* function, const char* what) {
    T* object = read_handle<T>(L, index, function);
    if (!object)
        return {};
    if (Application* application = bound_application())
        for (World* world : application->worlds())
            for (Unit* unit : world->units())
                for (T* candidate : components(*unit, static_cast<T*>(nullptr)))
                    if (candidate == object) {
                        // The node is unsigned, so one upper bound check is enough: with 5 nodes,
                        // node 4 stays 4 and node 7 becomes 0.
                        const u32 node = node_of(*object);
                        // A node past the graph is read as the root.
                        return {object, unit, node < unit->scene_graph.node_count ? static_cast<i32>(node) : 0};
                    }
    log_message("Script", "%s: argument %d is not a %s of a live unit", function, index, what);
    return {};
}

// Materials are compared by the address of the element inside its container. The loop variables
// must stay references, since a copy would have an address of its own and would not match.
bool holds_material(const World& world, const Material* material) {
    for (const Unit* unit : world.units())
        for (const Mesh* mesh : unit->meshes)
            for (const Material& candidate : mesh->materials)
                if (&candidate == material)
                    return true;
    for (ShadingEnvironment* environment : world.shading_environments())
        for (const ShadingEnvironment::MaterialSlot& slot : environment->materials)
            if (&slot.material == material)
                return true;
    return false;
}

}  // namespace

UnitComponent<Camera> read_camera(lua_State* L, int index, const char* function) {
    return read_component<Camera>(L, index, function, "camera");
}

UnitComponent<Light> read_light(lua_State* L, int index, const char* function) {
    return read_component<Light>(L, index, function, "light");
}

UnitComponent<Mesh> read_mesh(lua_State* L, int index, const char* function) {
    return read_component<Mesh>(L, index, function, "mesh");
}

Material* read_material(lua_State* L, int index, const char* function) {
    auto* material = read_handle<Material>(L, index, function);
    if (!material)
        return nullptr;
    if (Application* application = bound_application())
        for (const World* world : application->worlds())
            if (holds_material(*world, material))
                return material;
    log_message("Script", "%s: argument %d is not a material of a world", function, index);
    return nullptr;
}

// On failure world_out is left untouched, so a caller that passes it must test the returned
// pointer before using the world.
LineObject* read_line_object(lua_State* L, int index, const char* function, World** world_out) {
    auto* line_object = read_handle<LineObject>(L, index, function);
    if (!line_object)
        return nullptr;
    if (Application* application = bound_application())
        for (World* world : application->worlds())
            if (world->holds_line_object(line_object)) {
                if (world_out)
                    *world_out = world;
                return line_object;
            }
    log_message("Script", "%s: argument %d is not a line object of a world", function, index);
    return nullptr;
}

GameViewport* read_viewport(lua_State* L, int index, const char* function) {
    auto* viewport = read_handle<GameViewport>(L, index, function);
    if (!viewport)
        return nullptr;
    if (Application* application = bound_application())
        for (const World* world : application->worlds())
            for (GameViewport* candidate : world->viewports())
                if (candidate == viewport)
                    return viewport;
    log_message("Script", "%s: argument %d is not a viewport of a world", function, index);
    return nullptr;
}

ShadingEnvironment* read_shading_environment(lua_State* L, int index, const char* function) {
    auto* environment = read_handle<ShadingEnvironment>(L, index, function);
    if (!environment)
        return nullptr;
    if (Application* application = bound_application())
        for (const World* world : application->worlds())
            for (ShadingEnvironment* candidate : world->shading_environments())
                if (candidate == environment)
                    return environment;
    log_message("Script", "%s: argument %d is not a shading environment of a world", function, index);
    return nullptr;
}

}  // namespace torven
