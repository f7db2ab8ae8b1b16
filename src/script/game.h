#pragma once
// The game object interface through which the application drives the game.
//
// The application creates the game once during start-up (through its game
// factory), calls init as the last start-up step, update and render every
// frame on the main thread, and destroys it first at shutdown. Calls into
// scripts that fail without ending the program call on_script_error. Every
// operation has an empty default.
//
//   Game* game = factory(application);  game->init();
//   game->update(dt); game->render(); ... allocator.delete_object(game);

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/types.h"

namespace torven {

class ConfigTree;

class Game {
public:
    virtual ~Game() = default;
    virtual void init() {}
    virtual void update(f32 dt) {}
    virtual void render() {}
    virtual void on_script_error() {}
    // A resource of that type and name (name 0: every name of the type) is to be reloaded.
    virtual void reload(const Id64& type, const Id64& name) {}
    virtual void console_command(ConfigTree& command) {}
};

}  // namespace torven
