#pragma once
// The two registrars that fill a state with the engine's script modules, in
// a fixed order (a later registration wins where two write the same key).
//
// register_script_modules (main state): records the application for the
// script-error path, then the math modules; Application, Window and the world
// and render modules; the utility modules; physics; input; AI; gui; network
// game; LAN; DLC; save system; LightFX. register_script_modules_reduced (the
// state of a pool thread): the math modules, the Unit module and the reduced
// utility modules only. Main thread for the full set; the owning pool thread
// for the reduced one.
//
//   register_script_modules(environment, application, &script_allocator);

namespace torven {

class Allocator;
class Application;
class LuaEnvironment;

void register_script_modules(LuaEnvironment& environment, Application* application, Allocator* allocator);
void register_script_modules_reduced(LuaEnvironment& environment);

}  // namespace torven
