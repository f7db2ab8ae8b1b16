#pragma once
// The value rules of the Gui module and its globals, as pure functions the
// bindings use: colour packing, truncation of script numbers, the screen
// resolution a script sees and the pose of Rotation2D. Any thread.
//
//   const f32 argb[4] = {1.9f, 300, -1, 0};
//   pack_gui_colour(argb);   // 0x012CFF00

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

// Toward zero; NaN is 0 and values past +-9e18 saturate, so no conversion
// is undefined.
i64 gui_truncate(f64 value);

// (a, r, g, b): each truncated, its low 8 bits packed a << 24 | r << 16 |
// g << 8 | b (256 packs as 0, -1 as 255).
u32 pack_gui_colour(const f32 argb[4]);

// (aspect ratio x height, height) when the aspect ratio is not -1, else
// (width, height).
void gui_screen_resolution(u32 width, u32 height, f32 aspect_ratio, f32 out[2]);

// A pose that moves a gui point by position, then rotates it by angle
// (radians) about pivot, in the gui plane (gui (x, y) is (x, 0, y)).
Matrix4x4 gui_rotation_2d(const f32 position[2], f32 angle, const f32 pivot[2]);

}  // namespace torven
