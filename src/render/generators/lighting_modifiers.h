#pragma once
// The lighting and shadow modifiers of the resource generators.
//
// Deferred shading lights the frame one visible light at a time with a proxy
// mesh around each light, rendering a shadow map first for a light that casts
// shadows. Tiled deferred shading lights the frame in one compute dispatch
// over the 16 x 16 pixel tiles that its visible lights reach (none when they
// reach none), handing the shader the lights, and the list of those tiles,
// in its "Lights" buffer. Cascaded shadow mapping renders a directional light's
// shadow over the main camera's view in depth slices, each into its own
// rectangle of a depth target, and hands the matrices to materials.
//
// Keys: each records under the key halves its run gives it; sub-steps go
// from bit 4 of the high half (below the sequence number), so a modifier has
// at most max_lighting_substeps of them.
//
//   {"type": "tiled_deferred_shading", "shader": "tiled_lighting", "output": "hdr"}

#include <cstddef>

#include "foundation/core/array.h"
#include "render/draw_batch.h"
#include "render/resource_generator.h"
#include "render/shader_context.h"

namespace torven {
struct LightState;
}

namespace torven::resource_generator {

constexpr u32 lighting_substep_shift = 4;
// Sub-step numbers k use bits 4 to 13 of the high half.
constexpr u32 max_lighting_substeps = 1023;
constexpr u32 deferred_light_variable_count = 7;

class DeferredShading final : public ModifierBase {
public:
    // One shader of a light type: its context, and where each of the light
    // variables sits in the variable block of the current pass index (-1:
    // the shader lacks it), in the order light_position, light_color,
    // light_falloff, light_proxy_scale, light_spot_falloff,
    // world_to_shadow_map, light_vector_to_shadow_map.
    struct ShaderHolder {
        explicit ShaderHolder(Allocator& allocator) : context(allocator) {}
        ShaderContext context;
        i32 offsets[deferred_light_variable_count];
    };
    struct LightType {
        explicit LightType(Allocator& allocator) : holders{ShaderHolder(allocator), ShaderHolder(allocator)} {}
        DrawBatch batch{};
        DrawResourceEntry resources[3]{};
        // 0 for lights without shadows, 1 for shadow-casting ones.
        ShaderHolder holders[2];
        bool has_mesh = false;
    };

    explicit DeferredShading(ResourceGeneratorTable& table);
    ~DeferredShading() override;

    ResourceGeneratorTable* owner;
    u32 output = 0;
    u32 depth_stencil_target = 0;  // 0: none
    Array<LightType*> light_types;  // by light type number (0 omni, 1 spot)
    u64 proxy_geometry = 0;
    // {"rt_index"}: the face (or 0) the shadow casters draw for.
    ShaderVariableList face_variables;
};

class CascadedShadowMapping final : public ModifierBase {
public:
    struct Slice {
        u32 output;
        u32 depth_range_variable;  // 0: none
        f32 depth_start;
        f32 depth_end;
        u32 cutter_material;  // 0: none
        u32 mask_material;    // 0: none
        f32 viewport[4];      // x, y, width, height within the output
        // Of the last execution.
        f32 radius;
        f32 far_range;
        Matrix4x4 light_pose;
        Matrix4x4 world_to_shadow_map;
        // Set once a depth range too short for two floats was logged.
        u8 short_range_reported;
        // Set while the slice's rectangle of its output holds the clear it
        // was last given: its casters drew nothing since.
        u8 rectangle_clear;
        // Set when the slices of its output cover the whole output and none
        // overlaps another: the first of them that needs a clear in a frame
        // clears the whole output (a software rasteriser clears a whole
        // target far faster than a rectangle, which it draws), and the
        // others' rectangles then hold that clear.
        u8 clears_whole_output;
    };

    explicit CascadedShadowMapping(ResourceGeneratorTable& table)
        : ModifierBase(modifier_cascaded_shadow_mapping), slices(table) {}
    ~CascadedShadowMapping() override { slices.free(); }

    Array<Slice> slices;
    u32 light_direction_material = 0;
    u32 light_direction_variable = 0;
    // The description in the loaded render configuration, whose texts name
    // what the shading environment lacks; logged once (render thread).
    ConfigView description;
    u8 direction_reported = 0;
};

static_assert(offsetof(CascadedShadowMapping::Slice, radius) == 40, "see docs/layout.md");

class CSTiledDeferredShading final : public ModifierBase {
public:
    explicit CSTiledDeferredShading(ResourceGeneratorTable& table)
        : ModifierBase(modifier_tiled_deferred_shading), context(table) {}

    ShaderContext context;
    DrawBatch batch{};
    u32 output = 0;
};

// Cascade slices a modifier may have, as the configurations are documented
// to hold (their sub-keys would stay below bit 12 up to 255).
constexpr u32 max_cascade_slices = 4;
constexpr u32 tile_size = 16;

// A light's falloff as both ways of shading hand it to their shaders, which
// light in full up to the falloff's start and not at all from its end:
// (falloff start, 1 / (falloff end - falloff start), falloff exponent).
void light_falloff_values(const LightState& light, f32 (&falloff)[3]);
// A spot light's fade between its inner and outer angle (full angles) as
// both ways hand it over: (1 - cos(start / 2), 1 - 1 / (cos(end / 2) -
// cos(start / 2))).
void light_spot_falloff_values(const LightState& light, f32 (&spot)[2]);

// The circle in normalised device coordinates {x, y, radius} that holds a
// light's reach, a sphere of radius reach around the view-space point
// in_view (y along the view), on the screen of the projection p: the circle
// around the smallest rectangle that holds the sphere's outline. A sphere
// that reaches the near plane gets a circle over the whole screen.
void light_screen_circle(const f32 (&in_view)[3], f32 reach, f32 near_range, const Matrix4x4& p, f32 (&circle)[3]);
// The same circle, and the rectangle {x low, y low, x high, y high} it is
// drawn around, which holds the sphere's outline (both over the whole screen
// for a sphere that reaches the near plane).
void light_screen_extent(const f32 (&in_view)[3], f32 reach, f32 near_range, const Matrix4x4& p, f32 (&circle)[3],
                         f32 (&rectangle)[4]);

}  // namespace torven::resource_generator
