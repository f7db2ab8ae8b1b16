#pragma once
// The stereo parameters modifier: fills a named texture with the per-eye
// stereo values (eye separation x separation, convergence) once per change,
// through a 16 x 5 source image whose last row carries the driver's
// stereo-image header, so that the driver hands each eye its half. With
// stereo off it copies zeros instead; without the vendor library, or a
// device without a stereo handle, it records nothing.
//
//   // {"type": "nv_stereo_params", "output": "stereo_params"}   (an 8 x 4 R32G32B32A32F texture)

#include "render/resource_generator.h"
#include "render/texture_image.h"

namespace torven::resource_generator {

class NVStereoParamsModifier final : public ModifierBase {
public:
    static constexpr u32 stereo_width = 16;
    static constexpr u32 stereo_height = 5;
    static constexpr u32 zero_width = 8;
    static constexpr u32 zero_height = 4;
    static constexpr u32 texel_bytes = 16;  // four 32-bit floats
    // "NV3D" in memory order.
    static constexpr u32 header_signature = 0x4433564E;

    explicit NVStereoParamsModifier(ResourceGeneratorTable& table);
    ~NVStereoParamsModifier() override;

    ResourceGeneratorTable* owner;
    u32 output = 0;
    TextureImage* stereo_image;
    u8* stereo_data;  // 1280 bytes
    TextureImage* zero_image;
    u8* zero_data;  // 512 bytes of zeros
    u32 last_values[3];  // bits of eye separation, separation, convergence; all set at first
};

}  // namespace torven::resource_generator
