// The global tostring: Lua's rules for plain values, and the engine's own
// texts for its light userdata (temporaries, units, actors, levels,
// materials, guis, and the module names of cameras, lights, meshes, line
// objects, viewports and shading environments).

#include <cstdio>

#include "application/application.h"
#include "application/resources/resource_manager.h"
#include "application/resources/register_resource_types.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/io/resource_names.h"
#include "foundation/io/string_stream.h"
#include "foundation/memory/temp_allocator.h"
#include "physics/physics_world.h"
#include "render/material.h"
#include "render/shading_environment.h"
#include "script/id_debug_string.h"
#include "script/lua_environment.h"
#include "script/math_script_values.h"
#include "script/script_application.h"
#include "script/unit_reference.h"
#include "script/utility_script_api.h"
#include "world/gui.h"
#include "world/level.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {

namespace {

// The actor p names when it is a live actor record of the physics of one of
// the application's worlds (found by its address among the record blocks
// before anything is read); null otherwise.
const Actor* live_actor(const void* p) {
    Application* application = script_application();
    if (!application)
        return nullptr;
    const auto* actor = static_cast<const Actor*>(p);
    for (World* world : application->worlds())
        if (auto* physics = dynamic_cast<SimulatedPhysicsWorld*>(world->physics_world());
            physics && physics->holds_actor(actor))
            return actor;
    return nullptr;
}

// The content's list of names, when the game has one: it gives the names
// the author wrote, where ids stand in for the names it does not hold.
const ResourceNames* content_names() {
    const Application* application = script_application();
    const ResourceManager* resources = application ? application->resource_manager() : nullptr;
    return resources ? resources->names() : nullptr;
}

void write_unit(StringStream& text, const void* reference) {
    const Unit* unit = UnitReference::resolve(reference);
    if (!unit) {
        text << "[Unit (deleted)]";
        return;
    }
    const Id64* name = unit_resource_name(*unit);
    if (!name) {
        text << "[World unit]";
        return;
    }
    const ResourceNames* names = content_names();
    const char* known = names ? names->find(*name) : nullptr;
    text << "[Unit '" << (known ? known : id_debug_string(*name)) << "']";
}

// A level handle is the current level of one of the application's worlds
// (a replaced one's memory may be gone, so nothing else is read): its
// resource's name, or null when p is none.
const char* live_level_name(const void* p, char (&hex)[17]) {
    Application* application = script_application();
    if (!application || !p)
        return nullptr;
    for (const World* world : application->worlds()) {
        const Level* level = world->level();
        if (level != p)
            continue;
        const ResourceManager* resources = application->resource_manager();
        Id64 name;
        if (!resources || !resources->is_registered(resource_type_id("level")) ||
            !resources->find_name(resource_type_id("level"), level->resource(), name))
            return "";
        const ResourceNames* names = resources->names();
        if (const char* known = names ? names->find(name) : nullptr)
            return known;
        std::snprintf(hex, sizeof hex, "%08x%08x", name.high, name.low);
        return hex;
    }
    return nullptr;
}

// The material p names when it is a live material of one of the
// application's worlds (a unit mesh's or a shading environment's, found by
// its address before anything is read); null otherwise.
const Material* live_material(const void* p) {
    Application* application = script_application();
    if (!application)
        return nullptr;
    for (const World* world : application->worlds()) {
        for (const ShadingEnvironment* environment : world->shading_environments())
            for (const ShadingEnvironment::MaterialSlot& slot : environment->materials)
                if (&slot.material == p)
                    return &slot.material;
        for (const Unit* unit : world->units())
            for (const Mesh* mesh : unit->meshes)
                for (const Material& material : mesh->materials)
                    if (&material == p)
                        return &material;
    }
    return nullptr;
}

// The module name of the engine object p is when it is a live camera,
// light or mesh of a unit, or a line object, viewport or shading
// environment of one of the application's worlds (found by its address,
// nothing read); null otherwise.
const char* live_object_module(const void* p) {
    Application* application = script_application();
    if (!application)
        return nullptr;
    const auto among = [p](const auto& list) {
        for (const auto* entry : list)
            if (entry == p)
                return true;
        return false;
    };
    for (const World* world : application->worlds()) {
        if (among(world->viewports()))
            return "Viewport";
        if (among(world->shading_environments()))
            return "ShadingEnvironment";
        if (world->holds_line_object(static_cast<const LineObject*>(p)))
            return "LineObject";
        for (const Unit* unit : world->units()) {
            if (among(unit->cameras))
                return "Camera";
            if (among(unit->lights))
                return "Light";
            if (among(unit->meshes))
                return "Mesh";
        }
    }
    return nullptr;
}

void write_material(StringStream& text, const Material& material) {
    const ResourceNames* names = content_names();
    const char* known = names ? names->find_id32(material.name) : nullptr;
    text << "[Material '" << (known ? known : id32_debug_string(material.name)) << "']";
}

void write_actor(StringStream& text, const Actor& actor) {
    const ResourceNames* names = content_names();
    const char* known = names ? names->find_id32(actor.name_id) : nullptr;
    text << "[Actor '" << (known ? known : id32_debug_string(actor.name_id)) << "']";
}

// A temporary of the state's own pools, by its tag. False when p is not one
// of their entries (or an entry not made yet): such a pointer is not read
// past its first word.
bool write_temporary(StringStream& text, LuaEnvironment& environment, const void* p) {
    if (environment.vector3_pool().contains(p)) {
        const auto* v = static_cast<const Vector3Temporary*>(p);
        if (v->tag != Vector3Temporary::type_tag)
            return false;
        const f32 values[3] = {v->x, v->y, v->z};
        text << "Vector3(";
        write_floats(text, values, 3);
        text << ")";
        return true;
    }
    if (environment.quaternion_pool().contains(p)) {
        const auto* q = static_cast<const QuaternionTemporary*>(p);
        if (q->tag != QuaternionTemporary::type_tag)
            return false;
        const f32 values[4] = {q->x, q->y, q->z, q->w};
        text << "Quaternion(";
        write_floats(text, values, 4);
        text << ")";
        return true;
    }
    if (environment.matrix4x4_pool().contains(p)) {
        const auto* m = static_cast<const Matrix4x4Temporary*>(p);
        if (m->tag != Matrix4x4Temporary::type_tag)
            return false;
        text << "Matrix4x4(";
        for (u32 r = 0; r < 4; ++r) {
            text << "    ";
            write_floats(text, m->m + 4 * r, 3);
            text << (r < 3 ? ",\n" : "\n");
        }
        text << ")";
        return true;
    }
    return false;
}

void write_light_userdata(lua_State* L, StringStream& text, const void* p) {
    if (!p) {
        text << "[NULL]";
        return;
    }
    if (UnitReference::is_reference(p)) {
        write_unit(text, p);
        return;
    }
    LuaEnvironment* environment = environment_of(L);
    if (environment && write_temporary(text, *environment, p))
        return;
    // Guis, levels, actors, materials and the other engine objects are found
    // among the live ones before they are read: a destroyed one's memory may
    // be gone, so no other pointer is read at all.
    char hex[17];
    if (GuiWorld::is_live_gui(p))
        text << "[GUI]";
    else if (const char* level = live_level_name(p, hex))
        text << (*level ? "[Level '" : "[Level") << level << (*level ? "']" : "]");
    else if (const Actor* actor = live_actor(p))
        write_actor(text, *actor);
    else if (const Material* material = live_material(p))
        write_material(text, *material);
    else if (const char* module = live_object_module(p))
        text << "[" << module << "]";
    else
        text << "[Unknown C object " << p << "]";
}

// "[" + the text _name of the metatable + "]"; read raw, so no metamethod
// runs and nothing can raise.
void write_full_userdata(lua_State* L, StringStream& text) {
    text << "[";
    if (lua_getmetatable(L, 1)) {
        lua_pushstring(L, "_name");
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TSTRING)
            text << lua_tostring(L, -1);
        lua_pop(L, 2);
    }
    text << "]";
}

}  // namespace

int script_tostring(lua_State* L) {
    TempAllocator ta;
    StringStream text(ta);
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
        text << static_cast<f32>(lua_tonumber(L, 1));
        break;
    case LUA_TSTRING:
        lua_settop(L, 1);
        return 1;
    case LUA_TBOOLEAN:
        text << (lua_toboolean(L, 1) ? "true" : "false");
        break;
    case LUA_TNIL:
    case LUA_TNONE:
        text << "nil";
        break;
    case LUA_TUSERDATA:
        write_full_userdata(L, text);
        break;
    case LUA_TLIGHTUSERDATA:
        write_light_userdata(L, text, lua_touserdata(L, 1));
        break;
    case LUA_TTABLE:
        text << "table";
        break;
    case LUA_TFUNCTION:
        text << "function";
        break;
    default:
        text << "[Unknown]";
        break;
    }
    lua_pushlstring(L, text.chars().data(), text.length());
    return 1;
}

}  // namespace torven
