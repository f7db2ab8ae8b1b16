#pragma once
// The check a render configuration's resource list passes before its render
// targets are made: no render target may be sized from itself, directly or
// through others ("depends_on" naming each other in a cycle), since none of
// them could ever get a size.
//
// The list is read as RenderResourceSet reads it: render_target entries at
// the top and in the chosen arms of static branches. Pure function on the
// calling thread (scratch memory only); the list is outside input.
//
//   char cycle[256];
//   if (find_depends_on_cycle(config.get("global_resources"), cycle, sizeof cycle)) refuse(cycle);

#include "foundation/config/config_view.h"
#include "foundation/core/types.h"

namespace torven {

// True when the render targets of descriptions depend on each other in a
// cycle; out (out_size bytes) then names it, "a" -> "b" -> "a" (cut to fit).
// A depends_on naming no target of the list ends a chain, never a cycle.
bool find_depends_on_cycle(const ConfigView& descriptions, char* out, u32 out_size);

}  // namespace torven
