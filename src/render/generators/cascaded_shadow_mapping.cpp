// Reading and recording cascaded shadow maps: per slice a light camera fitted
// to a depth range of the main camera's frustum, the casters drawn into the
// slice's rectangle, and the matrices handed to the slice's materials.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/containers/murmur_hash.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/generators/lighting_modifiers.h"
#include "render/generators/modifier_shading.h"
#include "render/render_config.h"
#include "render/render_material.h"
#include "render/render_shading_environment.h"
#include "render/render_world_objects.h"
#include "render/shadow_cascades.h"
#include "render/shadow_casters.h"

namespace torven::resource_generator {

namespace {

const char* string_or(const ConfigView& value, const char* fallback) {
    return value.type() == ConfigView::type_string ? value.to_string() : fallback;
}

// 0 for an empty name, as "none".
u32 optional_name(const char* text) { return text && *text ? name_id(text) : 0; }

RenderMaterial* environment_material(const ExecutionRecord& record, u32 name) {
    if (name == 0 || !record.shading_environment)
        return nullptr;
    RenderObject* object = record.shading_environment->find_material(name);
    return object && object->type_id == render_object_type_material ? static_cast<RenderMaterial*>(object) : nullptr;
}

u64 key_of(u32 low, u32 high) { return static_cast<u64>(high) << 32 | low; }

constexpr u32 cascade_restore_bit = 0x1000;

// The depth, after camera's projection, of the farthest point of a cascade's
// light box (the points whose coordinates along pose's rows lie within
// +-radius across and low to high along the light), pushed a little beyond.
// A mask pass drawn at that depth and tested "greater or equal" against the
// scene's depth reaches every pixel whose surface can lie in the box; the
// pixels it passes over are those the mask would discard. 1 (every pixel)
// where that cannot be told: a pose whose rows are not orthonormal, a
// projection whose depth depends on more than the distance along the view,
// or one whose depth does not grow with that distance.
f32 box_depth_limit(const RenderCamera& camera, const Matrix4x4& pose, f32 radius, f32 low, f32 high) {
    const Matrix4x4& p = camera.projection;
    if (p.m[0][2] != 0 || p.m[2][2] != 0 || p.m[0][3] != 0 || p.m[2][3] != 0)
        return 1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const f32 dot = pose.m[i][0] * pose.m[j][0] + pose.m[i][1] * pose.m[j][1] + pose.m[i][2] * pose.m[j][2];
            if (!(std::fabs(dot - (i == j ? 1.0f : 0.0f)) < 1e-4f))
                return 1;
        }
    const Matrix4x4& v = camera.view;
    // The distance along the view of a world point is its view-space y.
    auto along_view = [&](const f32 (&w)[3]) {
        return w[0] * v.m[0][1] + w[1] * v.m[1][1] + w[2] * v.m[2][1] + v.m[3][1];
    };
    f32 farthest = -std::numeric_limits<f32>::infinity();
    for (int corner = 0; corner < 8; ++corner) {
        const f32 u[3] = {corner & 1 ? radius : -radius, corner & 2 ? high : low, corner & 4 ? radius : -radius};
        f32 w[3];
        for (int c = 0; c < 3; ++c)
            w[c] = pose.m[3][c] + u[0] * pose.m[0][c] + u[1] * pose.m[1][c] + u[2] * pose.m[2][c];
        farthest = std::max(farthest, along_view(w));
    }
    const f32 limit = farthest + 0.01f * std::fabs(farthest) + 0.1f;
    auto depth_at = [&](f32 d, f32& out) {
        const f32 w = d * p.m[1][3] + p.m[3][3];
        if (!(w > 0))
            return false;
        out = (d * p.m[1][2] + p.m[3][2]) / w;
        return std::isfinite(out);
    };
    f32 depth = 0, beyond = 0;
    if (!depth_at(limit, depth) || !depth_at(limit + 1, beyond) || !(beyond > depth))
        return 1;
    return std::clamp(depth, 0.0f, 1.0f);
}

// Whether a slice's rectangle covers some of its output: a width and a
// height above 0 (NaN is not).
bool viewport_has_area(const CascadedShadowMapping::Slice& slice) {
    return slice.viewport[2] > 0 && slice.viewport[3] > 0;
}

// Whether two slices draw on a common part of one target.
bool slices_overlap(const CascadedShadowMapping::Slice& a, const CascadedShadowMapping::Slice& b) {
    if (a.output != b.output)
        return false;
    const f32 across = std::min(a.viewport[0] + a.viewport[2], b.viewport[0] + b.viewport[2]) -
                       std::max(a.viewport[0], b.viewport[0]);
    const f32 down = std::min(a.viewport[1] + a.viewport[3], b.viewport[1] + b.viewport[3]) -
                     std::max(a.viewport[1], b.viewport[1]);
    return across > 0 && down > 0;
}

// Marks the slices whose output their slices cover whole, none overlapping
// another: the areas of slices that lie within the output and do not
// overlap add up to the output's only when they cover it (up to a
// millionth, the rounding of shares such as a third).
void mark_outputs_cleared_whole(CascadedShadowMapping& shadows) {
    for (CascadedShadowMapping::Slice& slice : shadows.slices) {
        slice.clears_whole_output = 0;
        if (!viewport_has_area(slice))
            continue;
        f32 area = 0;
        bool apart = true;
        for (const CascadedShadowMapping::Slice& other : shadows.slices) {
            if (other.output != slice.output || !viewport_has_area(other))
                continue;
            const f32* v = other.viewport;
            apart &= v[0] >= 0 && v[1] >= 0 && v[0] + v[2] <= 1.000001f && v[1] + v[3] <= 1.000001f;
            for (const CascadedShadowMapping::Slice& third : shadows.slices)
                apart &= &third == &other || !viewport_has_area(third) || !slices_overlap(third, other);
            area += v[2] * v[3];
        }
        slice.clears_whole_output = apart && area >= 0.999999f ? 1 : 0;
    }
}

}  // namespace

ModifierBase* read_cascaded_shadow_mapping(ConfigReader& description, const BuildParameters& parameters) {
    const char* direction = description.required_text("light_direction");
    const ConfigValue slices = description.value("slices");
    const char* colon = direction ? std::strchr(direction, ':') : nullptr;
    if (!colon || slices.type() != ConfigValue::array) {
        refuse("cascaded shadow mapping needs a \"light_direction\" of the form material:variable and a "
               "\"slices\" array");
        return nullptr;
    }
    if (slices.size() > max_cascade_slices) {
        description.report("slices", "%s: \"%s\" lists %u slices; at most %u fit: the modifier is refused",
                           slices.size(), max_cascade_slices);
        return nullptr;
    }
    if (slices.size() == 0)
        description.report("slices", "%s: \"%s\" is empty: the light casts no shadows");
    auto* shadows = parameters.table->make_new<CascadedShadowMapping>(*parameters.table);
    shadows->description = description.object_value().view();
    shadows->light_direction_material =
        static_cast<u32>(murmur_hash_64(direction, static_cast<u32>(colon - direction), 0) >> 32);
    shadows->light_direction_variable = name_id(colon + 1);
    shadows->slices.resize(slices.size());
    char subject[192];
    modifier_record_subject(subject, parameters, "a slice", "cascaded_shadow_mapping");
    for (u32 i = 0; i < slices.size(); ++i) {
        ConfigReader entry(slices.at(i), "ResourceGenerator", subject);
        CascadedShadowMapping::Slice& slice = shadows->slices[i];
        std::memset(&slice, 0, sizeof slice);
        const char* output = entry.required_text("output");
        const char* depth_range = entry.text("depth_range", "");
        slice.depth_start = entry.number("depth_start", 0.0f);
        slice.depth_end = entry.number("depth_end", 0.0f);
        slice.cutter_material = optional_name(entry.text("cutter_material", ""));
        slice.mask_material = optional_name(entry.text("mask_material", ""));
        const ConfigValue rect = entry.value("viewport");
        entry.report_unknown_keys();
        slice.output = optional_name(output);
        resource_names_known(parameters, output ? output : "", "a cascade slice's \"output\"");
        // A slice draws depth: into a colour target it casts no shadow.
        const i32 colour = parameters.resources ? colour_target_format(parameters.resources->find(slice.output)) : -1;
        if (colour >= 0)
            entry.report("output",
                         "%s: \"%s\" names \"%s\", a colour target (format %d), not a DEPTH_STENCIL or SHADOW_MAP "
                         "one: the slice casts no shadow",
                         output, colour);
        slice.depth_range_variable = optional_name(depth_range);
        if (slice.depth_range_variable && !set_by_enclosing_loop(parameters, slice.depth_range_variable))
            entry.report("depth_range",
                         "%s: \"%s\" names \"%s\", which no loop around the modifier sets: the slice keeps "
                         "depth_start and depth_end",
                         depth_range);
        else if (!slice.depth_range_variable && slice.depth_start > slice.depth_end)
            entry.report("depth_start", "%s: \"%s\" is %g, after its depth_end %g: the slice holds no depth",
                         static_cast<double>(slice.depth_start), static_cast<double>(slice.depth_end));
        else if (!slice.depth_range_variable && slice.depth_start < 0)
            entry.report("depth_start",
                         "%s: \"%s\" is %g, below 0: the slice also covers the depths before the camera's near "
                         "range, where nothing is seen",
                         static_cast<double>(slice.depth_start));
        bool complete = rect.type() == ConfigValue::array && rect.size() >= 4;
        for (u32 j = 0; complete && j < 4; ++j) {
            complete = value_has_kind(rect.at(j), ValueKind::number);
            slice.viewport[j] = rect.at(j).to_number();
        }
        if (!complete || slice.output == 0) {
            refuse("a cascade slice needs an \"output\" and a \"viewport\" of four numbers");
            shadows->~CascadedShadowMapping();
            parameters.table->deallocate(shadows);
            return nullptr;
        }
        // A rectangle without area (a width or height of 0 or below, or no
        // number) holds no shadow map: the device would draw it mirrored or
        // not at all, and the sun's pass would read depths no slice wrote.
        if (!viewport_has_area(slice)) {
            entry.report("viewport",
                         "%s: \"%s\" [%g, %g, %g, %g] has a width or height of 0 or below: the slice casts no shadow",
                         static_cast<double>(slice.viewport[0]), static_cast<double>(slice.viewport[1]),
                         static_cast<double>(slice.viewport[2]), static_cast<double>(slice.viewport[3]));
            continue;
        }
        // Two slices drawn on one part of a map each clear and draw over the
        // other's depths: both then read the later one's.
        for (u32 earlier = 0; earlier < i; ++earlier)
            if (viewport_has_area(shadows->slices[earlier]) && slices_overlap(shadows->slices[earlier], slice)) {
                entry.report("viewport",
                             "%s: \"%s\" [%g, %g, %g, %g] overlaps that of slice %u on \"%s\": each draws over the "
                             "other's shadows",
                             static_cast<double>(slice.viewport[0]), static_cast<double>(slice.viewport[1]),
                             static_cast<double>(slice.viewport[2]), static_cast<double>(slice.viewport[3]),
                             earlier + 1, output);
                break;
            }
    }
    mark_outputs_cleared_whole(*shadows);
    return shadows;
}

namespace {

// The outputs cleared whole in one execution, so far.
struct WholeClears {
    u32 outputs[max_cascade_slices];
    u32 count = 0;

    bool holds(u32 output) const { return std::find(outputs, outputs + count, output) != outputs + count; }
};

// Each slice clears its own rectangle of its output, and only where its
// casters draw or the rectangle may still hold depths drawn since its last
// clear: a rectangle that nothing draws into stays clear from frame to frame
// without being cleared again, and the other slices' rectangles keep what
// they drew. Where the slices cover their output whole, the first that needs
// a clear clears the whole output instead, and the later ones none: the
// earlier slices' rectangles needed none (they held a clear and their
// casters drew nothing), and the later ones' hold that clear until their
// own casters draw. Records the clear in the slice's open group and ends it,
// before the casters' draws.
class SliceClear final : public ShadowCasterHook {
public:
    SliceClear(RenderContext& context, CascadedShadowMapping::Slice& slice, WholeClears& whole)
        : context_(context), slice_(slice), whole_(whole) {}

    void before_draws(u32 casters) override {
        if (casters > 0 || !slice_.rectangle_clear) {
            if (!slice_.clears_whole_output) {
                record_clear_targets(context_, 2 | clear_message_within_viewport);
            } else if (!whole_.holds(slice_.output) && whole_.count < max_cascade_slices) {
                record_clear_targets(context_, 2);
                whole_.outputs[whole_.count++] = slice_.output;
            }
        }
        slice_.rectangle_clear = casters == 0 ? 1 : 0;
        context_.end_sort_group();
    }

private:
    RenderContext& context_;
    CascadedShadowMapping::Slice& slice_;
    WholeClears& whole_;
};

}  // namespace

void execute_cascaded_shadow_mapping(ModifierBase& modifier, RenderContext&, u32 low, u32 high,
                                     ExecutionRecord& record) {
    auto& shadows = static_cast<CascadedShadowMapping&>(modifier);
    Vector3 direction{0, 0, 0};
    RenderMaterial* light = environment_material(record, shadows.light_direction_material);
    const bool found = light && light->context.get_vector3(shadows.light_direction_variable, direction);
    if (!found && record.shading_environment && !record.shading_environment->is_blank() &&
        !shadows.direction_reported) {
        shadows.direction_reported = 1;
        const char* named = string_or(shadows.description.get("light_direction"), "");
        const char* colon = std::strchr(named, ':');
        const int material_length = colon ? static_cast<int>(colon - named) : static_cast<int>(std::strlen(named));
        if (!light)
            refuse("cascaded shadow mapping's \"light_direction\" \"%s\": the shading environment has no material "
                   "\"%.*s\"; the light casts no shadows",
                   named, material_length, named);
        else
            refuse("cascaded shadow mapping's \"light_direction\" \"%s\": material \"%.*s\" has no three-vector "
                   "\"%s\"; the light casts no shadows",
                   named, material_length, named, colon ? colon + 1 : "");
    }
    direction = cascade_normalised(direction);
    const Viewport main_viewport = record.viewport->device_viewport();
    const RenderCamera& camera = *record.camera;
    const ShadowCasterScene scene{record.world, record.device, record.jobs, record.resources,
                                  record.shading_environment ? &record.shading_environment->variables : nullptr};

    WholeClears whole_clears;
    for (u32 s = 0; s < shadows.slices.size(); ++s) {
        CascadedShadowMapping::Slice& slice = shadows.slices[s];
        // A slice whose target the configuration could not make (its line
        // says why) casts no shadow, and its materials keep no light box: the
        // sun lights the slice's depths unshadowed, as without the modifier.
        // So does one whose rectangle has no area (named when read).
        RenderResource* output = find_resource(record, slice.output);
        u32 width = 0, height = 0, faces = 0;
        if (!output || !resource_size(*output, width, height, faces) || width == 0 || height == 0 ||
            colour_target_format(output) >= 0 || !viewport_has_area(slice))
            continue;
        RenderContext& context = *record.device->acquire_render_context();
        context.set_layer(record.layers, record.resources);
        context.shader_context_index = 1;

        // Each slice sorts after the previous one's casters, so its binding
        // and viewport hold while its own casters draw.
        const u32 slice_high = high | s << lighting_substep_shift;
        context.begin_sort_group(key_of(low, slice_high));
        const Viewport viewport{slice.viewport[0], slice.viewport[1], slice.viewport[2], slice.viewport[3], 0, 1};
        context.set_viewports(1, &viewport);
        for (u32 slot = 0; slot < max_outputs; ++slot)
            record_set_render_target(context, slot, nullptr);
        record_set_depth_stencil_target(context, output);
        // The group stays open until the casters are culled: SliceClear ends
        // it, with the clear of the slice's rectangle where one is needed.

        f32 start = slice.depth_start, end = slice.depth_end;
        if (slice.depth_range_variable && record.variable_overrides) {
            const auto found = record.variable_overrides->find(slice.depth_range_variable);
            const VariableOverride* range = found != record.variable_overrides->end() && found->value.value
                                                ? &found->value
                                                : nullptr;
            f32 values[2];
            if (range && range->size >= sizeof values) {
                std::memcpy(values, range->value, sizeof values);
                start = values[0];
                end = values[1];
            } else if (range && !slice.short_range_reported) {
                // A loop over scalars, or a variable at the end of the block:
                // the two floats are not all there.
                slice.short_range_reported = 1;
                const ConfigView named = shadows.description.get("slices").at(static_cast<int>(s));
                refuse("cascade slice %u: its depth range \"%s\" holds %u bytes, not two floats; the slice keeps "
                       "depth_start and depth_end",
                       s, string_or(named.get("depth_range"), ""), range->size);
            }
        }
        // The light camera spans the slice's rectangle: it snaps to that
        // rectangle's texels, not to the whole output's.
        const CascadeFit fit = fit_cascade(camera, direction, start, end, static_cast<f32>(width) * slice.viewport[2],
                                           static_cast<f32>(height) * slice.viewport[3]);
        RenderCamera light_camera(fit.light_state, fit.light_pose);
        light_camera.update(1, 1, 1);
        slice.radius = fit.radius;
        slice.far_range = fit.light_state.far_range;
        slice.light_pose = fit.light_pose;
        slice.world_to_shadow_map = matrix_product(matrix_product(light_camera.view, light_camera.projection),
                                                   slice_viewport_transform(slice.viewport));

        // One material may take every slice's matrix, slice s in element s
        // of an array, and pick each pixel's cascade itself in one pass.
        // It may also take the factors of those matrices: the light space
        // they share and each slice's scale and offset from it.
        if (RenderMaterial* mask = environment_material(record, slice.mask_material)) {
            mask->context.set_matrix4x4_element(name_id("world_to_shadow_map"), s, slice.world_to_shadow_map);
            const Matrix4x4 world_to_light = cascade_world_to_light(fit);
            mask->context.set_matrix4x4(name_id("world_to_light"), world_to_light);
            mask->context.set_matrix4x4_element(name_id("light_to_shadow_map"), s,
                                                cascade_light_to_shadow_map(world_to_light, slice.world_to_shadow_map));
        }
        if (RenderMaterial* cutter = environment_material(record, slice.cutter_material)) {
            cutter->context.set_matrix4x4(name_id("box_wtm"), fit.light_pose);
            cutter->context.set_vector3(name_id("box_scale"), Vector3{fit.radius, slice.far_range, fit.radius});
            cutter->context.set_vector3(name_id("box_translation"), Vector3{0, cascade_light_near, 0});
            cutter->context.set_scalar(name_id("box_depth_limit"),
                                       box_depth_limit(camera, fit.light_pose, fit.radius, cascade_light_near,
                                                       slice.far_range));
        }

        SliceClear clear(context, slice, whole_clears);
        if (record.world)
            render_shadow_casters(context, low, slice_high, camera, light_camera, scene, nullptr, &clear);
        else
            clear.before_draws(0);

        // After every slice: the main viewport again.
        context.begin_sort_group(key_of(low, high | cascade_restore_bit));
        context.set_viewports(1, &main_viewport);
        context.end_sort_group();
        record.contexts->push_back(&context);
    }
}

}  // namespace torven::resource_generator
