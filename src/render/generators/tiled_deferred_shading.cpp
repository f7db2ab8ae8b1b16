// Reading and recording tiled deferred shading: the visible lights handed to
// a compute shader that culls them per 16 x 16 pixel tile and shades them as
// deferred shading's light templates do, each by its own falloff.

#include <cmath>
#include <cstring>

#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/generators/lighting_modifiers.h"
#include "render/generators/modifier_shading.h"
#include "render/render_config.h"
#include "render/render_scene_graph.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"

namespace torven::resource_generator {

namespace {

// Bytes of one light's slot in the "Lights" arrays.
constexpr u32 light_slot_bytes = 16;

struct LightArray {
    u8* data = nullptr;
    u32 capacity = 0;  // slots
};

LightArray find_array(const ShaderResources& shader, VariableBlock& block, const char* name) {
    const MaterialVariable* variable = shader.object_bindings.find_material_variable(name_id(name));
    if (!variable || !block.data)
        return {};
    const u64 bytes = shader_variable_size(ShaderVariableRecord{variable->type, variable->count, 0, 0});
    return {block.data + variable->offset, static_cast<u32>(bytes / light_slot_bytes)};
}

void write_scalar(const ShaderResources& shader, VariableBlock& block, const char* name, f32 value) {
    const MaterialVariable* variable = shader.object_bindings.find_material_variable(name_id(name));
    if (variable && block.data)
        std::memcpy(block.data + variable->offset, &value, sizeof value);
}

template <u32 n>
void write_slot(const LightArray& array, u32 index, const f32 (&value)[n]) {
    static_assert(n * sizeof(f32) <= light_slot_bytes);
    if (array.data && index < array.capacity)
        std::memcpy(array.data + index * light_slot_bytes, value, sizeof value);
}

// A light's y axis, the way a spot light points; (0, 1, 0) for a pose
// without one.
void light_axis(const Matrix4x4* pose, f32 (&axis)[3]) {
    const f32 x = pose ? pose->m[1][0] : 0, y = pose ? pose->m[1][1] : 1, z = pose ? pose->m[1][2] : 0;
    const f32 length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.0001f)) {
        axis[0] = 0;
        axis[1] = 1;
        axis[2] = 0;
        return;
    }
    axis[0] = x / length;
    axis[1] = y / length;
    axis[2] = z / length;
}

// Where the tangents from the eye to a circle of radius r around (lateral
// a, depth b) cross the plane at depth 1; b > r.
void tangent_span(f32 a, f32 b, f32 r, f32& low, f32& high) {
    const f32 t = std::sqrt(a * a + b * b - r * r);
    const f32 d = b * b - r * r;
    low = (a * b - r * t) / d;
    high = (a * b + r * t) / d;
}

// A circle about the screen's centre that holds every tile.
constexpr f32 whole_screen_radius = 2.0f;

// Added to each side of a light's outline when its tiles are marked, in
// normalised device coordinates (under a pixel of a 1280-pixel-wide output),
// for the rounding of the surfaces' positions: a tile marked in excess only
// costs its culling, while one missed would lose its light.
constexpr f32 tile_mark_margin = 0.001f;

// A lit tile's place in "lit_tiles": column | row << 16.
constexpr u32 lit_tile_row_shift = 16;
// Outputs of more tiles (past 16384 x 16384 pixels) are dispatched whole.
constexpr u64 max_mapped_tiles = u64{1} << 20;
// Tiles one 16-byte slot of "lit_tiles" holds.
constexpr u32 lit_tiles_per_slot = light_slot_bytes / sizeof(u32);

// Which tiles of the output some light reaches, one byte per tile in rows
// from the top; the tile of column c and row r spans, as the shader computes
// it, x from 2 c 16 / width - 1 to 2 (c + 1) 16 / width - 1 and y from
// 1 - 2 (r + 1) 16 / height to 1 - 2 r 16 / height.
struct TileMap {
    u32 width = 0, height = 0;  // of the output, pixels
    u32 columns = 0, rows = 0;
    u8* lit = nullptr;  // columns x rows
    u32 count = 0;      // tiles marked
};

// The tiles [first, last] of count along one axis that the span from low to
// high meets, tiles of `step` starting at `origin` and going up (down when
// step is below 0); false when it meets none.
bool tile_range(f64 low, f64 high, f64 origin, f64 step, u32 count, u32& first, u32& last) {
    f64 from = std::floor(((step > 0 ? low : high) - origin) / step);
    f64 to = std::floor(((step > 0 ? high : low) - origin) / step);
    if (!(to >= 0 && from < count))
        return false;
    first = from < 0 ? 0 : static_cast<u32>(from);
    last = to >= count ? count - 1 : static_cast<u32>(to);
    return true;
}

// Marks every tile that the rectangle {x low, y low, x high, y high}
// (normalised device coordinates), widened by the margin, meets; a
// rectangle that is not a number marks them all.
void mark_lit_tiles(TileMap& map, const f32 (&rectangle)[4]) {
    bool finite = true;
    for (const f32 value : rectangle)
        finite = finite && std::isfinite(value);
    if (!finite) {
        std::memset(map.lit, 1, static_cast<size_t>(map.columns) * map.rows);
        map.count = map.columns * map.rows;
        return;
    }
    u32 first_column, last_column, first_row, last_row;
    if (!tile_range(rectangle[0] - tile_mark_margin, rectangle[2] + tile_mark_margin, -1.0,
                    2.0 * tile_size / map.width, map.columns, first_column, last_column) ||
        !tile_range(rectangle[1] - tile_mark_margin, rectangle[3] + tile_mark_margin, 1.0,
                    -2.0 * tile_size / map.height, map.rows, first_row, last_row))
        return;
    for (u32 row = first_row; row <= last_row; ++row) {
        u8* tiles = map.lit + static_cast<u64>(row) * map.columns;
        for (u32 column = first_column; column <= last_column; ++column) {
            map.count += tiles[column] == 0;
            tiles[column] = 1;
        }
    }
}

}  // namespace

void light_screen_extent(const f32 (&in_view)[3], f32 reach, f32 near_range, const Matrix4x4& p, f32 (&circle)[3],
                         f32 (&rectangle)[4]) {
    if (p.m[1][3] == 0.0f) {
        // Orthographic: the outline is the sphere's own, scaled per axis.
        const f32 sx = std::fabs(p.m[0][0]), sy = std::fabs(p.m[2][1]);
        circle[0] = in_view[0] * p.m[0][0] + p.m[3][0];
        circle[1] = in_view[2] * p.m[2][1] + p.m[3][1];
        circle[2] = reach * std::sqrt(sx * sx + sy * sy);
        rectangle[0] = circle[0] - reach * sx;
        rectangle[1] = circle[1] - reach * sy;
        rectangle[2] = circle[0] + reach * sx;
        rectangle[3] = circle[1] + reach * sy;
        return;
    }
    const f32 depth = in_view[1];
    if (!(depth - reach > near_range)) {
        circle[0] = circle[1] = 0;
        circle[2] = whole_screen_radius;
        rectangle[0] = rectangle[1] = -whole_screen_radius;
        rectangle[2] = rectangle[3] = whole_screen_radius;
        return;
    }
    f32 x0, x1, y0, y1;
    tangent_span(in_view[0], depth, reach, x0, x1);
    tangent_span(in_view[2], depth, reach, y0, y1);
    const f32 sx = p.m[0][0], sy = p.m[2][1];
    const f32 half_width = 0.5f * (x1 - x0) * std::fabs(sx), half_height = 0.5f * (y1 - y0) * std::fabs(sy);
    circle[0] = 0.5f * (x0 + x1) * sx;
    circle[1] = 0.5f * (y0 + y1) * sy;
    circle[2] = std::sqrt(half_width * half_width + half_height * half_height);
    rectangle[0] = std::fmin(x0 * sx, x1 * sx);
    rectangle[1] = std::fmin(y0 * sy, y1 * sy);
    rectangle[2] = std::fmax(x0 * sx, x1 * sx);
    rectangle[3] = std::fmax(y0 * sy, y1 * sy);
}

void light_screen_circle(const f32 (&in_view)[3], f32 reach, f32 near_range, const Matrix4x4& p, f32 (&circle)[3]) {
    f32 rectangle[4];
    light_screen_extent(in_view, reach, near_range, p, circle, rectangle);
}

ModifierBase* read_tiled_deferred_shading(ConfigReader& description, const BuildParameters& parameters) {
    const char* shader = description.required_text("shader");
    const char* output = description.required_text("output");
    if (!shader || !output) {
        refuse("tiled deferred shading needs \"shader\" and \"output\" strings");
        return nullptr;
    }
    auto* shading = parameters.table->make_new<CSTiledDeferredShading>(*parameters.table);
    if (parameters.shaders)
        parameters.shaders->find_template(name_id(shader), shading->context, shader);
    resource_names_known(parameters, output, "tiled deferred shading's \"output\"");
    shading->output = name_id(output);
    shading->batch.instance_count = 1;
    shading->batch.copy_constants = false;
    return shading;
}

void execute_tiled_deferred_shading(ModifierBase& modifier, RenderContext& context, u32 low, u32 high,
                                    ExecutionRecord& record) {
    auto& shading = static_cast<CSTiledDeferredShading&>(modifier);
    const ShaderBinding binding = shading.context.valid ? shading.context.binding(context.shader_context_index)
                                                        : ShaderBinding{};
    if (!binding.shader || !binding.variables)
        return;
    const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
    auto& block = *const_cast<VariableBlock*>(binding.variables);
    shader.apply_material_resources(block, *record.device, *record.resources);

    RenderResource* output = find_resource(record, shading.output);
    TileMap tiles;
    u32 faces = 0;
    if (!output || !resource_size(*output, tiles.width, tiles.height, faces) || tiles.width == 0 ||
        tiles.height == 0)
        return;
    tiles.columns = (tiles.width + tile_size - 1) / tile_size;
    tiles.rows = (tiles.height + tile_size - 1) / tile_size;
    // Without a map (an output past any real screen, or no scratch memory)
    // every tile is dispatched while a light is visible.
    TempAllocator scratch;
    const u64 tile_count = static_cast<u64>(tiles.columns) * tiles.rows;
    if (tile_count <= max_mapped_tiles) {
        tiles.lit = static_cast<u8*>(scratch.allocate(static_cast<u32>(tile_count), 1));
        if (tiles.lit)
            std::memset(tiles.lit, 0, tile_count);
    }

    const LightArray positions = find_array(shader, block, "light_positions");
    const LightArray spheres = find_array(shader, block, "light_screen_spheres");
    const LightArray colors = find_array(shader, block, "light_colors");
    const LightArray falloffs = find_array(shader, block, "light_falloffs");
    const LightArray spot_falloffs = find_array(shader, block, "light_spot_falloffs");
    const LightArray directions = find_array(shader, block, "light_directions");
    // The shader culls n_lights entries of every array: never more than the
    // smallest of them holds.
    u32 capacity = ~0u;
    for (const LightArray* array : {&positions, &spheres, &colors, &falloffs, &spot_falloffs, &directions})
        if (array->data && array->capacity < capacity)
            capacity = array->capacity;

    const RenderCamera& camera = *record.camera;
    const Matrix4x4& v = camera.view;
    u32 n = 0;
    if (record.world) {
        RenderWorld& world = *record.world;
        for (const CullObject& result : world.light_results) {
            if (n == capacity)
                break;
            RenderObject* object =
                result.object_index < world.objects.size() ? world.objects[result.object_index] : nullptr;
            if (!object || object->type_id != render_object_type_light)
                continue;
            const auto& light = *static_cast<RenderLight*>(object);
            const Matrix4x4* pose = light.graph && light.node < light.graph->matrices.size()
                                        ? &light.graph->matrices[light.node]
                                        : nullptr;
            const f32 position[3] = {pose ? pose->m[3][0] : 0, pose ? pose->m[3][1] : 0, pose ? pose->m[3][2] : 0};
            f32 in_view[3];
            for (int c = 0; c < 3; ++c)
                in_view[c] = position[0] * v.m[0][c] + position[1] * v.m[1][c] + position[2] * v.m[2][c] + v.m[3][c];
            f32 sphere[3], outline[4];
            light_screen_extent(in_view, light.state.falloff_end, camera.state.near_range, camera.projection, sphere,
                                outline);
            if (tiles.lit)
                mark_lit_tiles(tiles, outline);
            f32 falloff[3], axis[3];
            light_falloff_values(light.state, falloff);
            light_axis(pose, axis);
            // An omni light's (0, 1) leaves it unfaded in every direction.
            f32 spot[2] = {0, 1};
            if (light.state.type == light_type_spot)
                light_spot_falloff_values(light.state, spot);
            write_slot(positions, n, position);
            write_slot(spheres, n, sphere);
            write_slot(colors, n, light.state.colour);
            write_slot(falloffs, n, falloff);
            write_slot(spot_falloffs, n, spot);
            write_slot(directions, n, axis);
            ++n;
        }
    }
    write_scalar(shader, block, "n_lights", static_cast<f32>(n));
    // A tile that no light reaches keeps what "hdr" holds, so only the lit
    // tiles are dispatched, and nothing at all when no light reaches one.
    // They are the tiles that the rectangles around the lights' outlines
    // meet, inside the circles the shader culls by: a pixel outside a
    // light's outline sees a surface beyond its reach, which it lights with
    // nothing, so a tile the shader would add only such lights to keeps its
    // value bit for bit.
    if (n == 0 || (tiles.lit && tiles.count == 0))
        return;
    const LightArray listed = find_array(shader, block, "lit_tiles");
    const MaterialVariable* listed_count = shader.object_bindings.find_material_variable(name_id("n_lit_tiles"));
    const bool list = tiles.lit && listed.data && listed_count &&
                      tiles.count <= static_cast<u64>(listed.capacity) * lit_tiles_per_slot;
    if (list) {
        u8* entry = listed.data;
        for (u32 row = 0; row < tiles.rows; ++row)
            for (u32 column = 0; column < tiles.columns; ++column)
                if (tiles.lit[row * tiles.columns + column]) {
                    const u32 place = column | row << lit_tile_row_shift;
                    std::memcpy(entry, &place, sizeof place);
                    entry += sizeof place;
                }
        shading.batch.thread_groups[0] = tiles.count;
        shading.batch.thread_groups[1] = 1;
    } else {
        shading.batch.thread_groups[0] = tiles.columns;
        shading.batch.thread_groups[1] = tiles.rows;
    }
    shading.batch.thread_groups[2] = 1;
    write_scalar(shader, block, "n_lit_tiles", list ? static_cast<f32>(tiles.count) : 0.0f);
    context.render(shading.batch, binding, static_cast<u64>(high) << 32 | low);
}

}  // namespace torven::resource_generator
