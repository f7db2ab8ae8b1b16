// Worlds and their viewports: each world is made with its render world and
// proxy, registered with the render interface, and kept in creation order
// until it is released.

#include "application/application.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "application/resources/resource_names.h"
#include "application/window.h"
#include "input/mouse_cursor.h"
#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "render/material.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "sound/sound_world.h"
#include "world/level_resource.h"
#include "world/particle_world.h"
#include "world/world.h"

namespace torven {

World* Application::new_world(LuaEnvironment* script_environment) {
    RenderWorld* render_world = nullptr;
    RenderWorldProxy* proxy = nullptr;
    render_interface_->create_render_world(render_world, proxy);
    // The world makes its own animation (state machines, players, blenders)
    // on the job system and frees it with itself.
    WorldSubsystems subsystems;
    subsystems.physics_sdk = physics_sdk_;
    subsystems.audio_system = audio_system_;
    subsystems.sound_disabled = sound_disabled_;
    World* world = make_new<World>(resource_manager_, job_system_, proxy, subsystems, script_environment);
    render_interface_->register_world(world, render_world);
    worlds_.push_back(world);
    return world;
}

bool Application::owns_world(const World* world) const {
    for (const World* candidate : worlds_)
        if (candidate == world)
            return true;
    return false;
}

bool Application::any_world_busy() const {
    for (const World* world : worlds_)
        if (world->busy())
            return true;
    return false;
}

void Application::release_world(World* world) {
    u32 index = 0;
    while (index < worlds_.size() && worlds_[index] != world)
        ++index;
    if (index == worlds_.size()) {
        log_message("Application", "release_world: %p is not a world of this application", static_cast<void*>(world));
        return;
    }
    if (world->busy()) {
        // A script called from inside the world's own update, spawn or flow
        // run: the world's call would go on in freed memory.
        log_message("Application", "release_world: a world cannot be released while it is updating, spawning or "
                                   "running flow");
        return;
    }
    // The world's last messages go to its proxy; unregistering posts them and
    // has the render thread destroy the pair. From here on the world's address
    // is only the render table's key.
    delete_object(world);
    render_interface_->unregister_world(world);
    // Creation order is kept for the worlds that stay.
    for (u32 i = index + 1; i < worlds_.size(); ++i)
        worlds_[i - 1] = worlds_[i];
    worlds_.pop_back();
}

void Application::release_worlds_left() {
    while (!worlds_.empty()) {
        World* world = worlds_[worlds_.size() - 1];
        // The scripts' state is gone with the game object: nothing may be
        // released into it any more.
        world->detach_script_environment();
        release_world(world);
    }
}

void Application::apply_world_frames(const Array<World*>& worlds) {
    if (!render_interface_)
        return;
    for (World* world : worlds)
        render_interface_->update_world(world, world->time(), 0.0f);
    render_interface_->wait_until_idle();
}

namespace {

// What world made of a resource that is about to be freed goes (see
// resource_users.h), logged; true when the render side may read the resource
// until the world's current frame has been applied there: the render objects
// of destroyed units read their resource's geometry, running effects their
// "particles" block, and the render materials of a texture's materials its
// render resource. What is counted over every world is added to ended and
// logged once by the caller.
bool release_world_users(World& world, const Id64& type, const void* resource, u32& ended) {
    static const Id64 material_type = resource_type_id("material");
    static const Id64 particles_type = resource_type_id("particles");
    static const Id64 unit_type = resource_type_id("unit");
    static const Id64 level_type = resource_type_id("level");
    static const Id64 shading_environment_type = resource_type_id("shading_environment");
    static const Id64 texture_type = resource_type_id("texture");
    static const Id64 state_machine_type = resource_type_id("state_machine");
    static const Id64 animation_type = resource_type_id("animation");
    static const Id64 wav_type = resource_type_id("wav");
    if (type == material_type) {
        world.forget_material_resource(resource);
        return false;
    }
    if (type == particles_type) {
        const bool ended_here = world.particle_world() && world.particle_world()->end_effects_of(resource);
        ended += ended_here ? 1 : 0;
        return ended_here;
    }
    if (type == unit_type) {
        const u32 units = world.destroy_units_of(static_cast<const UnitResource*>(resource));
        if (units > 0)
            log_message("Application", "%u units destroyed: their unit resource is unloaded", units);
        return units > 0;
    }
    if (type == level_type) {
        const u32 before = world.units().size();
        if (world.unload_level_of(static_cast<const LevelResource*>(resource)))
            log_message("Application", "level unloaded: its level resource is unloaded");
        const u32 units = before - world.units().size();
        if (units > 0)
            log_message("Application", "%u units destroyed: their level resource is unloaded", units);
        return units > 0;
    }
    if (type == shading_environment_type) {
        if (const u32 environments = world.destroy_shading_environments_of(resource))
            log_message("Application",
                        "%u shading environments destroyed: their shading_environment resource is unloaded",
                        environments);
        return false;
    }
    if (type == texture_type) {
        const u32 materials = world.forget_texture(static_cast<const TextureImage*>(resource));
        if (materials > 0)
            log_message("Application", "%u materials have no texture in its place: their texture resource is unloaded",
                        materials);
        return materials > 0;
    }
    // The animation runs on the main thread and the pool inside the world's
    // update, and the sounds on the audio device: nothing of these waits for
    // the render thread.
    if (type == state_machine_type)
        ended += world.stop_state_machines_of(resource);
    else if (type == animation_type)
        ended += world.stop_animations_of(resource);
    else if (type == wav_type && world.sound_world())
        ended += world.sound_world()->stop_resource(resource);
    return false;
}

// The materials of every loaded "material" resource that bind texture (the
// ones units, environments, effects and guis copy) have none there.
void forget_texture_in_material_resources(const ResourceManager& resources, const TextureImage* texture) {
    resources.for_each_resource(resource_type_id("material"), [texture](void* resource) {
        for (MaterialEntry* entry : static_cast<MaterialResource*>(resource)->entries)
            entry->material.forget_texture(texture);
    });
}

}  // namespace

// The frames of the worlds whose render side may still read the resource are
// handed over and the render thread is waited for before it goes (as a
// reload hands over its replace messages). For a "particles" block the wait
// also covers worlds released just before, whose effects the render thread
// may still be tearing down. Once it has drained, the waits for the other
// resources of the same package return at once.
void Application::release_resource_users(void* context, const Id64& type, const void* resource) {
    auto* application = static_cast<Application*>(context);
    TempAllocator scratch;
    Array<World*> read_by(scratch);
    u32 ended = 0;
    for (World* world : application->worlds_)
        if (release_world_users(*world, type, resource, ended))
            read_by.push_back(world);
    if (type == resource_type_id("texture"))
        forget_texture_in_material_resources(*application->resource_manager_,
                                             static_cast<const TextureImage*>(resource));
    application->release_own_users(type, resource, ended);
    if (!read_by.empty() || type == resource_type_id("particles"))
        application->apply_world_frames(read_by);
}

// What the application itself made of the resource goes, and what ended in
// the worlds is logged, in one line naming the resource.
void Application::release_own_users(const Id64& type, const void* resource, u32 ended) {
    char name[resource_description_size];
    describe_resource(resource_manager_->names(), type, resource_manager_->name_brought_out(), name);
    if (type == resource_type_id("network_game_config")) {
        const bool had_game = network_manager_ && network_manager_->game();
        if (network_manager_ && network_manager_->release_config(resource) && had_game)
            log_message("Application", "the network game is shut down: its %s is unloaded", name);
        return;
    }
    if (type == resource_type_id("mouse_cursor")) {
        const auto* cursor = static_cast<const MouseCursor*>(resource);
        if (window_ && cursor->cursor && window_->cursor() == cursor->cursor) {
            window_->set_cursor(nullptr);
            log_message("Application", "the window shows the arrow: its %s is unloaded", name);
        }
        return;
    }
    if (ended == 0)
        return;
    if (type == resource_type_id("state_machine"))
        log_message("Application", "%u animation state machines stopped: their %s is unloaded", ended, name);
    else if (type == resource_type_id("animation"))
        log_message("Application", "%u animations stopped: their %s is unloaded", ended, name);
    else if (type == resource_type_id("wav"))
        log_message("Application", "%u sounds stopped: their %s is unloaded", ended, name);
    else if (type == resource_type_id("particles"))
        log_message("Application", "particle effects ended: their %s is unloaded", name);
}

GameViewport* Application::create_viewport(World* world, u32 template_id) {
    const ViewportTemplate* from = render_interface_->find_viewport_template(template_id);
    return from ? world->create_viewport(from) : nullptr;
}

void Application::destroy_viewport(World* world, GameViewport* viewport) { world->destroy_viewport(viewport); }

}  // namespace torven
