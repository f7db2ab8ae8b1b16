#pragma once
// Folding a state reflection frame that has gathered several world steps
// without going to the render thread (a world that is updated but not
// rendered), so that it holds what the live objects need and no more. The
// render world does with the folded frame what it would have done with the
// whole one:
//
// - An object of a unit (scene graph, mesh, material, camera, light, LOD
//   object) created and destroyed within the frame never reaches the render
//   side: its creation, its destruction and every message addressed to it
//   go, its render object is deleted here (the render thread has never seen
//   it) and its handle is reported free.
// - So does a particle effect created and ended within the frame, by its
//   destruction or by a link that destroys it with a scene graph the frame
//   destroys: every message naming it goes. A scene graph that a staying
//   effect is linked to stays, since the particle world acts on its
//   destruction.
// - A state message that a later one of the same object and field replaces
//   goes: visibility, camera, light and viewport states, material variables
//   and dropped textures, shading environment variables and blocks, gui
//   descriptions and primitives (by id), line object lists (by id), particle
//   moves (by effect id), and repeated particle stops and destructions.
//   The only trace left is the order in which a gui draws the primitives of
//   one layer and material, and a line drawer its line objects, which may
//   differ where a primitive or a list changed size meanwhile.
// - The scene-graph matrix messages of every block become one message per
//   graph in block 1, each changed node once with its latest matrix.
// Everything else stays, in order.
//
// Main thread, on the proxy's current frame, between world steps (no pool
// job writes a block meanwhile).
//
//   Array<u32> freed(scratch);
//   fold_state_reflection_frame(frame, handle_limit, freed);

#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class StateReflectionFrame;

// Folds frame in place. handle_limit: every render handle the frame names is
// below it. Appends to cancelled the handles whose creation and destruction
// were taken out.
void fold_state_reflection_frame(StateReflectionFrame& frame, u32 handle_limit, Array<u32>& cancelled);

}  // namespace torven
