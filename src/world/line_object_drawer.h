#pragma once
// The game side's owner of line objects: a LineObjectDrawer fixes the shader
// template its line objects are drawn with and whether their coordinates
// are world or screen pixels, and sends a line object's lines to its render
// drawer (render/render_line_object_drawer.h) when dispatched.
//
// Dispatch message: LineDispatchMessage (world/line_object.h), into block 0
// of the current reflection frame. Main thread only.
//
//   LineObject* lines = drawer.create_line_object();
//   lines->add_line(0xFFFF0000, from, to); drawer.dispatch(lines);

#include "foundation/core/array.h"
#include "render/render_object.h"
#include "world/line_object.h"

namespace torven {

// How dispatch messages fold (state_reflection_fold.h); the world declares
// them to its proxy.
struct FoldRules;
FoldRules line_object_fold_rules();

class LineObjectDrawer {
public:
    // name_key: the high word of the shader template name's Id64; 0 for the
    // default "line_object" template.
    LineObjectDrawer(Allocator& allocator, bool screen_space, u32 name_key);
    ~LineObjectDrawer();
    LineObjectDrawer(const LineObjectDrawer&) = delete;
    LineObjectDrawer& operator=(const LineObjectDrawer&) = delete;

    LineObject* create_line_object();
    // Frees the line object; its lines stay on the render side.
    void destroy_line_object(LineObject* line_object);
    // Takes the line object out of the drawer without freeing it: the caller
    // owns it from here (it was made from the drawer's allocator). False for
    // one that is not the drawer's.
    bool release_line_object(LineObject* line_object);
    // Sends the line object's lines. An emptied line object (one whose last
    // dispatch had lines) sends its empty list, which clears its lines on
    // the render side, so lines redrawn every frame do not stay drawn; one
    // that has sent nothing since it was last empty sends nothing.
    void dispatch(LineObject* line_object) const;

    RenderObjectOwner owner;  // the render drawer's handle and frame slot
    Allocator* allocator;
    Array<LineObject*> line_objects;
    u32 next_id = 0;
    u32 shader_name_key;
    u8 screen_space;
};
static_assert(sizeof(LineObjectDrawer) == 64, "see docs/layout.md");

}  // namespace torven
