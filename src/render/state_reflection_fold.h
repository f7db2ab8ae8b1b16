#pragma once
// Folding a state reflection frame that has gathered several world steps
// without going to the render thread, so that it holds what the live objects
// need and no more. What a render shows from the folded frame is what it
// would have shown from the whole one:
//
// - A render object made and destroyed within the frame never reaches the
//   render side when its type's rules allow it (its destructor frees memory
//   only): its creation, its destruction and every message addressed to it
//   go, it is deleted here (the render thread has never seen it) and its
//   handle is reported free.
// - So does a part of an object (a particle effect) created and ended within
//   the frame: by a message that ends it, or with a scene graph the frame
//   destroys that it follows. A scene graph that a staying part follows
//   stays, since the part's object acts on its destruction.
// - A message whose field a later message of the same key sets again goes.
// - Of the messages that place one item in a drawing order (a gui's
//   primitive, a line drawer's list), those go that change neither the
//   item's last content nor its place in the order: an update of the same
//   shape keeps the item where it was, any other moves it last. The first
//   message that places an item in each group of its object (a gui's batch:
//   shape[1] and shape[2]) stays, since groups are made in the order they are
//   first named.
// - The scene-graph matrix messages of every block become one message per
//   graph in block 1, each changed node once with its latest matrix.
// Everything else stays, in order.
//
// Only where the world is not drawn (the clock says so) does a part created
// within the frame also go once its lifetime has passed: a render would
// start it long after it ended.
//
// The rules of each render-object type are declared by the code that writes
// its messages (FoldRuleTable::declare), so their layouts are read in one
// place.
//
// Main thread, on the proxy's current frame, between world steps (no pool
// job writes a block meanwhile).
//
//   Array<u32> cancelled(scratch);
//   fold_state_reflection_frame(frame, handle_limit, rules, clock, cancelled);

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "render/render_object.h"

namespace torven {

class StateReflectionFrame;

// What a message addressed to a render object does, as its type's rules
// read it.
struct FoldedMessage {
    enum Effect : u8 {
        stays,     // kept where it is
        replaced,  // sets the field key names: a later message of the key makes it void
        placed,    // sets item key in a drawing order (see shape)
    };
    // What the message does to a part of its object.
    enum PartRole : u8 {
        no_part,
        creates_part,
        ends_part,
        follows_graph,  // the part moves with scene graph `graph`
        names_part,     // any other message naming the part
    };

    Effect effect = stays;
    PartRole part_role = no_part;
    // The field or item, within the object.
    u32 key[4] = {};
    // placed: the item's vertex count (0 removes it) and what else decides
    // its place; an update of the same shape keeps the item where it is.
    u32 shape[3] = {};
    u32 part = 0;
    // follows_graph: the graph's render handle, and whether the part ends
    // when that graph's render object goes.
    u32 graph = no_render_handle;
    bool ends_with_graph = false;
    // creates_part: world seconds after which the part ends by itself
    // (negative: never known).
    f32 lifetime = -1.0f;
};

// How the messages of one render-object type fold.
struct FoldRules {
    // Reads a message of the type (payload from its MessageHead); false for a
    // message that stays as it is (one the render side would refuse among
    // them). Main thread.
    bool (*read)(u32 kind, const void* payload, u32 payload_size, FoldedMessage& folded) = nullptr;
    // The type's render object, made and destroyed within one frame, may be
    // deleted on the main thread: it has made no GPU resources and its
    // destructor frees memory only.
    bool cancellable = false;
};

class FoldRuleTable {
public:
    void declare(u32 type, const FoldRules& rules) {
        if (type < render_object_type_count)
            rules_[type] = rules;
    }
    // Empty rules (nothing folds) for a type nobody declared.
    const FoldRules& rules(u32 type) const { return type < render_object_type_count ? rules_[type] : none_; }

private:
    FoldRules rules_[render_object_type_count];
    FoldRules none_;
};

// The end of a world step that wrote creation messages: the first stream's
// end offset and the world time (seconds since the frame's first step began)
// when it ended. Marks are in increasing order; a creation was written in
// the step of the first mark past its offset.
struct StepMark {
    u32 first_stream_end;
    f32 time;
};

// The world time of the frame's steps, for parts that end by themselves.
struct FoldClock {
    // The frame's marks; the fold moves their offsets with the messages.
    Array<StepMark>* marks = nullptr;
    // World time now, on the marks' clock.
    f32 now = 0;
    // The world goes undrawn: parts past their lifetime go too.
    bool undrawn = false;
};

// Folds frame in place. handle_limit: every render handle the frame names is
// below it. Appends to cancelled the handles whose creation and destruction
// were taken out.
void fold_state_reflection_frame(StateReflectionFrame& frame, u32 handle_limit, const FoldRuleTable& rules,
                                 const FoldClock& clock, Array<u32>& cancelled);

}  // namespace torven
