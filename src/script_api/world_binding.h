#pragma once
// Reading a World box. A box keeps its world's address after the world is
// released, so the address is only trusted while it is still one of the
// bound application's worlds; a released world's box is logged and read as
// nothing, never dereferenced. Main state only.
//
//   World* world = read_world(L, 1, "World.update");
//   if (!world) return 0;

#include <lua.hpp>

namespace torven {

class Application;
class World;

// The application the main state's modules were registered with (null when
// none: every World box then reads as nothing).
Application* bound_application();

// The live world of the World box at index, or null (logged) for any other
// value and for the box of a world that was released.
World* read_world(lua_State* state, int index, const char* function);

}  // namespace torven
