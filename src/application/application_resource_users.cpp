// The users of resources: what the worlds and the application keep reading
// after a resource was handed out, ended before the resource manager frees
// it (ResourceManager::set_users), one function per type.
//
// A "particles" block is read in place by every effect made from it, on the
// render thread, for as long as the effect runs. A "material" resource is
// kept by the units spawned with it (a unit reload copies its materials from
// it again) and names the particle worlds' material tables by its address.
// A "unit" resource is read by every unit made from it (and its meshes'
// render objects read its geometry), a "level" by the level made from it and
// the units of its prototype, a "shading_environment" by the environments
// bound to it, and a "texture" is named by the materials that bind it. A
// "state_machine" is run by the animation state machines made from it, an
// "animation" block is decoded by the blended animations that play it, a
// "wav" by the sounds playing it, a "network_game_config" is read by the
// network game and the LAN client it was given to, and a "mouse_cursor" is
// shown by the window. What ends is logged in one line that names it.
//
// Where the render side may read the resource until a world's current frame
// has been applied there (the render objects of destroyed units read their
// resource's geometry, running effects their "particles" block, and the
// render materials of a texture's materials its render resource), that
// world's frame is handed over and the render thread waited for before the
// resource goes (as a reload hands over its replace messages). Once it has
// drained, the waits for the other resources of the same package return at
// once.
//
// Main thread, like every bring-out.

#include "application/application.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "application/window.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/temp_allocator.h"
#include "input/mouse_cursor.h"
#include "render/material.h"
#include "sound/sound_world.h"
#include "world/level_resource.h"
#include "world/particle_world.h"
#include "world/world.h"

namespace torven {

namespace {

// Calls end(world) for every world of the application. end returns true when
// the world's render side may read the resource until the world's current
// frame is applied there; those worlds have it applied, and the render
// thread is waited for, after finish has run (it ends what the application
// itself made of the resource and logs what ended over every world). With
// always_wait the render thread is waited for even when no world reads it.
template <class End, class Finish>
void end_uses(void* context, End end, Finish finish, bool always_wait = false) {
    Application& application = *static_cast<Application*>(context);
    TempAllocator scratch;
    Array<World*> read_by(scratch);
    for (World* world : application.worlds())
        if (end(*world))
            read_by.push_back(world);
    finish(application);
    if (!read_by.empty() || always_wait)
        application.apply_world_frames(read_by);
}

// The same when nothing else ends and nothing is logged over every world.
template <class End>
void end_uses(void* context, End end) {
    end_uses(context, end, [](Application&) {});
}

// The resource whose uses end now, as messages name it: type "name".
const char* brought_out(Application& application, const char* type, char (&out)[resource_description_size]) {
    const ResourceManager& resources = *application.resource_manager();
    return describe_resource(resources.names(), resource_type_id(type), resources.name_brought_out(), out);
}

// The units keep their copies of the materials; the particle worlds forget
// the tables named by its address.
void end_material_uses(void* context, const void* resource) {
    end_uses(context, [resource](World& world) {
        world.forget_material_resource(resource);
        return false;
    });
}

// The wait also covers worlds released just before, whose effects the
// render thread may still be tearing down.
void end_particles_uses(void* context, const void* resource) {
    u32 ended = 0;
    end_uses(
        context,
        [resource, &ended](World& world) {
            const bool ended_here = world.particle_world() && world.particle_world()->end_effects_of(resource);
            ended += ended_here ? 1 : 0;
            return ended_here;
        },
        [&ended](Application& application) {
            if (ended == 0)
                return;
            char name[resource_description_size];
            log_message("Application", "particle effects ended: their %s is unloaded",
                        brought_out(application, "particles", name));
        },
        true);
}

void end_unit_uses(void* context, const void* resource) {
    end_uses(context, [resource](World& world) {
        const u32 units = world.destroy_units_of(static_cast<const UnitResource*>(resource));
        if (units > 0)
            log_message("Application", "%u units destroyed: their unit resource is unloaded", units);
        return units > 0;
    });
}

void end_level_uses(void* context, const void* resource) {
    end_uses(context, [resource](World& world) {
        const u32 before = world.units().size();
        if (world.unload_level_of(static_cast<const LevelResource*>(resource)))
            log_message("Application", "level unloaded: its level resource is unloaded");
        const u32 units = before - world.units().size();
        if (units > 0)
            log_message("Application", "%u units destroyed: their level resource is unloaded", units);
        return units > 0;
    });
}

void end_shading_environment_uses(void* context, const void* resource) {
    end_uses(context, [resource](World& world) {
        if (const u32 environments = world.destroy_shading_environments_of(resource))
            log_message("Application",
                        "%u shading environments destroyed: their shading_environment resource is unloaded",
                        environments);
        return false;
    });
}

// The materials of the worlds, and of every loaded "material" resource (the
// ones units, environments, effects and guis copy), have no texture there.
void end_texture_uses(void* context, const void* resource) {
    const auto* texture = static_cast<const TextureImage*>(resource);
    end_uses(
        context,
        [texture](World& world) {
            const u32 materials = world.forget_texture(texture);
            if (materials > 0)
                log_message("Application",
                            "%u materials have no texture in its place: their texture resource is unloaded",
                            materials);
            return materials > 0;
        },
        [texture](Application& application) {
            application.resource_manager()->for_each_resource(resource_type_id("material"), [texture](void* material) {
                for (MaterialEntry* entry : static_cast<MaterialResource*>(material)->entries)
                    entry->material.forget_texture(texture);
            });
        });
}

// Ends in every world what stop(world) stops there, counted, and logs the
// count once over every world: format holds %u, then %s for the resource.
// The animation runs on the main thread and the pool inside the world's
// update, and the sounds on the audio device: nothing of these waits for the
// render thread.
template <class Stop>
void stop_uses(void* context, const char* type, const char* format, Stop stop) {
    u32 ended = 0;
    end_uses(
        context,
        [&stop, &ended](World& world) {
            ended += stop(world);
            return false;
        },
        [type, format, &ended](Application& application) {
            if (ended == 0)
                return;
            char name[resource_description_size];
            log_message("Application", format, ended, brought_out(application, type, name));
        });
}

void end_state_machine_uses(void* context, const void* resource) {
    stop_uses(context, "state_machine", "%u animation state machines stopped: their %s is unloaded",
              [resource](World& world) { return world.stop_state_machines_of(resource); });
}

void end_animation_uses(void* context, const void* resource) {
    stop_uses(context, "animation", "%u animations stopped: their %s is unloaded",
              [resource](World& world) { return world.stop_animations_of(resource); });
}

void end_wav_uses(void* context, const void* resource) {
    stop_uses(context, "wav", "%u sounds stopped: their %s is unloaded", [resource](World& world) {
        return world.sound_world() ? world.sound_world()->stop_resource(resource) : 0u;
    });
}

void end_network_game_config_uses(void* context, const void* resource) {
    Application& application = *static_cast<Application*>(context);
    NetworkManager* network = application.network_manager();
    const bool had_game = network && network->game();
    if (network && network->release_config(resource) && had_game) {
        char name[resource_description_size];
        log_message("Application", "the network game is shut down: its %s is unloaded",
                    brought_out(application, "network_game_config", name));
    }
}

void end_mouse_cursor_uses(void* context, const void* resource) {
    Application& application = *static_cast<Application*>(context);
    Window* window = application.window();
    const auto* cursor = static_cast<const MouseCursor*>(resource);
    if (window && cursor->cursor && window->cursor() == cursor->cursor) {
        window->set_cursor(nullptr);
        char name[resource_description_size];
        log_message("Application", "the window shows the arrow: its %s is unloaded",
                    brought_out(application, "mouse_cursor", name));
    }
}

// The types whose resources have users, each with the function that ends
// them; the other types' resources are not kept past the calls that read
// them (or are held by the application for its whole run).
struct TypeUsers {
    const char* type;
    ResourceUsersFunction end;
};

constexpr TypeUsers type_users[] = {
    {"material", &end_material_uses},
    {"particles", &end_particles_uses},
    {"unit", &end_unit_uses},
    {"level", &end_level_uses},
    {"shading_environment", &end_shading_environment_uses},
    {"texture", &end_texture_uses},
    {"state_machine", &end_state_machine_uses},
    {"animation", &end_animation_uses},
    {"wav", &end_wav_uses},
    {"network_game_config", &end_network_game_config_uses},
    {"mouse_cursor", &end_mouse_cursor_uses},
};

}  // namespace

void Application::register_resource_users() {
    for (const TypeUsers& users : type_users)
        resource_manager_->set_users(resource_type_id(users.type), users.end, this);
}

}  // namespace torven
