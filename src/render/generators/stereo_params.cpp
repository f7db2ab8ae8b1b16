// Reading, recording and releasing the stereo parameters modifier.

#include "render/generators/stereo_params.h"

#include <cstring>

#include "nvapi/nvapi.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/d3d11/render_resource_context.h"
#include "render/generators/modifier_shading.h"
#include "render/render_config.h"

namespace torven::resource_generator {

namespace {

using Modifier = NVStereoParamsModifier;

// The flag that marks an image the renderer rewrites (loaded textures leave
// it clear).
constexpr u32 texture_updatable = 1;

// The surface entry is the caller's own pointer, so the image reads whatever the buffer holds at
// the time. execute_stereo_params relies on this: it rewrites stereo_data and then updates the
// resource from the same image.
void describe(TextureImage& image, u32 width, u32 height, u8* data) {
    image.format = texture_format_r32g32b32a32f;
    image.image_type = 0;
    image.width = width;
    image.height = height;
    image.faces = 1;
    image.mip_levels = 1;
    image.surfaces.push_back(data);
    image.last_word = texture_updatable;
}

// Rows are stereo_width texels apart, so this only fits the stereo image's buffer, and the caller
// keeps x below 16 and y below 5. Texel (8, 1) lies at (1 * 16 + 8) * 16 = byte 384.
void put_texel(u8* data, u32 x, u32 y, const f32 (&value)[4]) {
    std::memcpy(data + (y * Modifier::stereo_width + x) * Modifier::texel_bytes, value, sizeof value);
}

}  // namespace

NVStereoParamsModifier::NVStereoParamsModifier(ResourceGeneratorTable& table)
    : ModifierBase(modifier_nv_stereo_params),
      owner(&table),
      stereo_image(table.make_new<TextureImage>(table)),
      stereo_data(static_cast<u8*>(table.allocate(stereo_width * stereo_height * texel_bytes, 16))),
      zero_image(table.make_new<TextureImage>(table)),
      zero_data(static_cast<u8*>(table.allocate(zero_width * zero_height * texel_bytes, 16))) {
    std::memset(stereo_data, 0, stereo_width * stereo_height * texel_bytes);
    std::memset(zero_data, 0, zero_width * zero_height * texel_bytes);
    describe(*stereo_image, stereo_width, stereo_height, stereo_data);
    describe(*zero_image, zero_width, zero_height, zero_data);
    // Three zeros, the reading while stereo is off, differ from this pattern, so the first
    // execution gets past the comparison and fills the output even then.
    for (u32& value : last_values)
        value = 0xFFFFFFFFu;
}

// Frees only the table's memory. The render resources are given back by release_stereo_params,
// which dereferences both images and so has to run before this.
NVStereoParamsModifier::~NVStereoParamsModifier() {
    owner->delete_object(stereo_image);
    owner->delete_object(zero_image);
    owner->deallocate(stereo_data);
    owner->deallocate(zero_data);
}

ModifierBase* read_stereo_params(ConfigReader& description, const BuildParameters& parameters) {
    const char* output = description.text("output", "");
    // A missing or empty "output" becomes name 0 and skips the check. A name that is given but not
    // known refuses the modifier, before anything has been allocated.
    const u32 name = *output ? name_id(output) : 0;
    if (name != 0 && !resource_names_known(parameters, output, "the stereo parameters' \"output\""))
        return nullptr;
    auto* stereo = parameters.table->make_new<Modifier>(*parameters.table);
    stereo->output = name;
    if (parameters.resource_context) {
        parameters.resource_context->create(*stereo->stereo_image);
        parameters.resource_context->create(*stereo->zero_image);
    }
    return stereo;
}

void release_stereo_params(ModifierBase& modifier, RenderResourceContext& context) {
    auto& stereo = static_cast<Modifier&>(modifier);
    context.release(*stereo.stereo_image);
    context.release(*stereo.zero_image);
}

// Reads the driver's stereo state, returns early if it matches the last one seen, and otherwise
// records a copy into the output: from the zero image when stereo is off, from the freshly written
// stereo image when it is on.
void execute_stereo_params(ModifierBase& modifier, RenderContext& context, u32 key_low, u32 key_high,
                           ExecutionRecord& record) {
    auto& stereo = static_cast<Modifier&>(modifier);
    StereoHandle handle = record.device ? record.device->stereo_handle : nullptr;
    if (!handle)
        return;
    NvU8 activated = 0;
    // A query that fails counts as stereo being off.
    const bool active = NvAPI_Stereo_IsActivated(handle, &activated) == NVAPI_OK && activated != 0;
    f32 eye_separation = 0.0f, separation = 0.0f, convergence = 0.0f;
    if (active) {
        NvAPI_Stereo_GetEyeSeparation(handle, &eye_separation);
        NvAPI_Stereo_GetSeparation(handle, &separation);
        // The driver gives the separation as a percentage: 50 becomes 0.5.
        separation *= 0.01f;
        NvAPI_Stereo_GetConvergence(handle, &convergence);
    }
    // The values are compared as bits, so even a NaN equals itself and does not cause a new copy
    // on each execution.
    u32 values[3];
    std::memcpy(&values[0], &eye_separation, 4);
    std::memcpy(&values[1], &separation, 4);
    std::memcpy(&values[2], &convergence, 4);
    if (std::memcmp(values, stereo.last_values, sizeof values) == 0)
        return;
    std::memcpy(stereo.last_values, values, sizeof values);

    RenderResource* output = find_resource(record, stereo.output);
    u32 width = 0, height = 0, faces = 0;
    if (!output || !resource_size(*output, width, height, faces))
        return;
    // For an 8 x 4 output the box takes columns 0 to 7 and rows 0 to 3 of the source, which keeps
    // the header in row 4 out of the output.
    const CopyBox region{0, 0, 0, width, height, 1};
    const u64 key = static_cast<u64>(key_high) << 32 | key_low;
    const u64 copy_key = static_cast<u64>(key_high | early_step_bit) << 32 | key_low;
    if (!active) {
        context.copy(*output, *stereo.zero_image, copy_key, &region);
        return;
    }
    // With eye separation 0.05, separation 0.5 and convergence 4, s is 0.025: the left texels hold
    // (0.025, -0.1) and the right ones (-0.025, 0.1).
    const f32 s = eye_separation * separation;
    const f32 c = convergence;
    const f32 left[4] = {s, -c * s, 0.0f, 0.0f};
    const f32 right[4] = {-s, c * s, 0.0f, 0.0f};
    // Columns 0 to 7 get the left eye's value and 8 to 15 the right's. Each half is uniform, so it
    // does not matter which of its texels a shader reads.
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < Modifier::stereo_width; ++x)
            put_texel(stereo.stereo_data, x, y, x < Modifier::stereo_width / 2 ? left : right);
    // The fields are signature, width, height, bits per texel (16 * 8 = 128) and flags. They start
    // at byte 4 * 16 * 16 = 1024 and take 20 bytes; the rest of that row keeps the zeros from the
    // constructor.
    const u32 header[5] = {Modifier::header_signature, Modifier::stereo_width, Modifier::stereo_height,
                           Modifier::texel_bytes * 8, 0};
    std::memcpy(stereo.stereo_data + 4 * Modifier::stereo_width * Modifier::texel_bytes, header, sizeof header);
    context.update_resource(*stereo.stereo_image, key);
    context.copy(*output, *stereo.stereo_image, copy_key, &region);
}

}  // namespace torven::resource_generator
