// Worlds and their viewports: each world is made with its render world and
// proxy, registered with the render interface, and kept in creation order
// until it is released.

#include "application/application.h"
#include "application/window.h"
#include "foundation/core/log.h"
#include "network/network_game_interface.h"
#include "network/network_manager.h"
#include "render/render_config.h"
#include "render/render_interface.h"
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
    // The network game's synchroniser must not spawn into a freed world.
    if (INetworkGame* game = network_manager_ ? network_manager_->game() : nullptr)
        game->release_world(world);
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

GameViewport* Application::create_viewport(World* world, u32 template_id) {
    const ViewportTemplate* from = render_interface_->find_viewport_template(template_id);
    return from ? world->create_viewport(from) : nullptr;
}

void Application::destroy_viewport(World* world, GameViewport* viewport) { world->destroy_viewport(viewport); }

}  // namespace torven
