#pragma once
// What the game side of a gui and its render object (RenderGui) share: the
// description a gui is made from, the vertex its primitives are built of and
// the layout of the two messages that carry them.
//
// A gui point (x, y) at depth d is the position (x, d, y): x to the right,
// y up, the depth along the world's y axis. Flat primitives face (0, -1, 0).
//
// Primitive message (kind 0, block 0 of the frame): a GuiPrimitiveMessage,
// then its n GuiVertex at its vertex offset (28). Zero vertices remove the
// primitive. Description message (kind 1): {8, handle}, then the
// GuiDescription (its material table pointer means nothing there).

#include <cstddef>

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"
#include "render/render_object.h"

namespace torven {

// A screen gui (kind 1) at a position on the back buffer, or a world gui
// (kind 0) on a plane at pose; the material table is the gui world's to fill.
struct GuiDescription {
    u8 kind = 0;
    u8 unused_a[3] = {};
    f32 width = 0;
    f32 height = 0;
    f32 x = 0;
    f32 y = 0;
    f32 scale_x = 1.0f;
    f32 scale_y = 1.0f;
    u8 dock_right = 0;
    u8 dock_top = 0;
    u8 unused_b[2] = {};
    Matrix4x4 pose{};
    f32 extent_x = 100.0f;
    f32 extent_y = 100.0f;
    void* material_table = nullptr;
    u8 immediate = 0;
    u8 unused_c[7] = {};
};
static_assert(offsetof(GuiDescription, pose) == 32 && offsetof(GuiDescription, extent_x) == 96 &&
                  offsetof(GuiDescription, material_table) == 104 && offsetof(GuiDescription, immediate) == 112 &&
                  sizeof(GuiDescription) == 120,
              "gui description layout (docs/layout.md)");

constexpr u8 gui_kind_world = 0;
constexpr u8 gui_kind_screen = 1;

// Colour ARGB: alpha in bits 24-31, then red, green, blue.
struct GuiVertex {
    Vector3 position;
    Vector3 normal;
    u32 colour;
    f32 u;
    f32 v;
};
static_assert(sizeof(GuiVertex) == 36, "gui vertices are 36 bytes in messages and vertex buffers");

constexpr u32 gui_primitive_message_kind = 0;
constexpr u32 gui_description_message_kind = 1;

// The head of a primitive message, written by Gui and read by RenderGui and
// the folding of frames alike.
struct GuiPrimitiveMessage {
    MessageHead head;
    u32 id;
    u32 layer;
    u32 vertex_count;
    u32 vertex_offset;  // from the payload's start
    u32 material;       // render handle of its material, or no_render_handle
};
constexpr u32 gui_primitive_header_size = sizeof(GuiPrimitiveMessage);
static_assert(gui_primitive_header_size == 28, "gui primitive message layout");
constexpr u32 gui_description_message_size = 8 + sizeof(GuiDescription);

}  // namespace torven
