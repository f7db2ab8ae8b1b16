#pragma once
// A headless Direct3D render device for the back end's tests, with helpers
// that run resource contexts, read textures back and sample a view through a
// full-target draw.
//
//   TEST_F(D3DDeviceTest, Something) { RenderResourceContext* c = context(); ...; run(c); }

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "d3d11/standin.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"

namespace torven::test {

struct Pixel {
    int r, g, b, a;
};

::testing::AssertionResult near(const Pixel& actual, const Pixel& expected, int tolerance = 2);

class D3DDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    RenderResourceContext* context() { return device->new_resource_context(); }
    // Executes the context and frees it.
    void run(RenderResourceContext* context);
    D3DResourceManager& manager() { return device->resources(); }

    // Mip 0 of one slice as RGBA8 rows.
    std::vector<std::uint8_t> read(ID3D11Resource* texture, UINT slice = 0);
    Pixel pixel(ID3D11Resource* texture, UINT x, UINT y, UINT slice = 0);
    // Draws a width x height target whose pixels sample view at their centres
    // (point filtering, clamped) and returns the target's pixel (x, y).
    Pixel sample(ID3D11ShaderResourceView* view, UINT width, UINT height, UINT x, UINT y);
    // A shader container for a stage (d3d11_gl::ShaderStage numbering).
    static std::vector<std::uint8_t> shader(std::uint32_t stage, const char* glsl, bool position_input = false);

    D3DRenderDevice* device = nullptr;
    ID3D11StandInReadback* readback = nullptr;
};

}  // namespace torven::test
