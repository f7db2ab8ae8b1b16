/*
 * Checks the Direct3D 11 program layer without creating a device. The state tests start from a
 * default description, apply a list of state entries to it in place and compare the resulting
 * fields. The key tests call the comparison functors directly on pairs that differ in one awkward
 * spot. The record test feeds the content writer's bytes to the runtime parser, first whole, then
 * cut short, then with one illegal slot.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "content/program_record_writer.h"
#include "foundation/memory/memory.h"
#include "render/d3d11/d3d_shader_program.h"
#include "render/d3d11/d3d_state_keys.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

Array<RenderStateEntry> states(std::initializer_list<RenderStateEntry> list) {
    Array<RenderStateEntry> out(default_allocator());
    for (const RenderStateEntry& e : list)
        out.push_back(e);
    return out;
}

TEST(ShaderProgram, PassWithoutStatesGetsTheDefaults) {
    // Three of the values expected here differ from Direct3D 11's own defaults, which are FALSE
    // for FrontCounterClockwise and ScissorEnable and LESS for DepthFunc, so a stock default
    // description cannot replace these functions.
    D3D11_RASTERIZER_DESC r = default_rasterizer_desc();
    apply_rasterizer_states(r, states({}));
    EXPECT_EQ(r.CullMode, D3D11_CULL_BACK);
    EXPECT_TRUE(r.FrontCounterClockwise);
    EXPECT_TRUE(r.ScissorEnable);
    D3D11_DEPTH_STENCIL_DESC d = default_depth_stencil_desc();
    EXPECT_TRUE(d.DepthEnable);
    EXPECT_EQ(d.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
    EXPECT_EQ(d.DepthFunc, D3D11_COMPARISON_LESS_EQUAL);
    D3D11_BLEND_DESC b = default_blend_desc();
    for (const auto& t : b.RenderTarget) {
        EXPECT_FALSE(t.BlendEnable);
        EXPECT_EQ(t.SrcBlend, D3D11_BLEND_ONE);
        EXPECT_EQ(t.DestBlend, D3D11_BLEND_ZERO);
        EXPECT_EQ(t.RenderTargetWriteMask, 0x0F);
    }
}

TEST(ShaderProgram, BlendAlphaFollowsColourUnlessSeparate) {
    struct Case {
        // The list does not own its entries. Aggregate initialisation of cases keeps the backing
        // arrays alive as long as cases itself; a constructor on Case would leave them dangling.
        std::initializer_list<RenderStateEntry> list;
        u32 target;
        D3D11_BLEND src_alpha;
    };
    const Case cases[] = {
        // Shared blending: target 0's source alpha factor reaches every target.
        {{{38, 0, 5, 0}}, 7, D3D11_BLEND_SRC_ALPHA},
        // Source colour does not carry over: alpha keeps its own factor.
        {{{38, 0, 3, 0}}, 0, D3D11_BLEND_ONE},
        // Separate alpha on target 0.
        {{{38, 0, 5, 0}, {62, 0, 1, 0}}, 0, D3D11_BLEND_ONE},
        // Independent blending: target 3 on its own.
        {{{29, 0, 1, 0}, {41, 0, 6, 0}}, 3, D3D11_BLEND_INV_SRC_ALPHA},
        {{{29, 0, 1, 0}, {41, 0, 6, 0}}, 0, D3D11_BLEND_ONE},
    };
    for (const Case& c : cases) {
        // A fresh holder per case keeps one row's blend state from leaking into the next.
        BlendHolder h = {};
        h.desc = default_blend_desc();
        apply_blend_states(h, states(c.list));
        EXPECT_EQ(h.desc.RenderTarget[c.target].SrcBlendAlpha, c.src_alpha);
    }
}

TEST(ShaderProgram, StateKeysOrderNaNAndFieldsStrictly) {
    D3D11_RASTERIZER_DESC a = default_rasterizer_desc(), b = a;
    b.DepthBiasClamp = std::nanf("");
    RasterizerDescLess less;
    // On booleans != means exactly one direction holds. A plain < on the floats is false both ways
    // with NaN, which would make a and b count as the same key.
    EXPECT_TRUE(less(a, b) != less(b, a));
    EXPECT_FALSE(less(b, b));
    D3D11_BLEND_DESC x = default_blend_desc(), y = x;
    // The last target is changed so that the comparison has to reach the end of the array.
    y.RenderTarget[7].RenderTargetWriteMask = 0x07;
    EXPECT_TRUE(BlendDescLess()(x, y) || BlendDescLess()(y, x));
    const u8 shorter[2] = {1, 2}, longer[3] = {1, 2, 0};
    // As a signed byte 0x80 is -128, so it sorts before 1; an unsigned comparison would put 128
    // last.
    const u8 high[1] = {0x80}, low[1] = {0x01};
    EXPECT_TRUE(BytecodeKeyLess()({shorter, 2}, {longer, 3}));
    EXPECT_TRUE(BytecodeKeyLess()({high, 1}, {low, 1}));  // signed bytes
}

TEST(ShaderProgram, RecordsRoundTripAndDamageIsRefused) {
    content::ProgramRecordSource pass;
    pass.states = {{1, 0, 1, 0}};
    pass.samplers = {{77, {{13, 0, 1, 0}}}};
    pass.stages[0].bytecode = {1, 2, 3};
    pass.stages[1].bytecode = {9};  // hull: written after domain
    pass.stages[4].bytecode = {4, 5};
    pass.stages[4].constant_buffers = {{{0, 64, 2, 0}}};
    pass.stages[4].views = {{{77, 1, 3, 0}}};
    pass.stages[4].samplers = {{{77, 0, 0}}};
    // The pass is written twice and the second copy inspected, so the parser must also step over
    // the first record by exactly its length.
    const std::vector<std::uint8_t> bytes = content::write_program_records({pass, pass});
    ParsedPrograms parsed(default_allocator());
    const char* why = nullptr;
    ASSERT_TRUE(parse_program_records(bytes.data(), static_cast<u32>(bytes.size()), parsed, &why)) << why;
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1].stages[0].bytecode_size, 3u);
    EXPECT_EQ(parsed[1].stages[1].bytecode_size, 1u);
    // Stage 2 was given no bytecode, which parses as a null pointer.
    EXPECT_EQ(parsed[1].stages[2].bytecode, nullptr);
    EXPECT_EQ(parsed[1].stages[4].constant_buffers[0].slot, 2u);
    EXPECT_EQ(parsed[1].stages[4].views[0].name_id, 77u);
    EXPECT_EQ(parsed[1].samplers[0].states[0].id, 13u);

    // Starts at 0, so an empty buffer must be refused too, and stays below the full size, so each
    // length tried is a real truncation.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        ParsedPrograms damaged(default_allocator());
        EXPECT_FALSE(parse_program_records(bytes.data(), static_cast<u32>(cut), damaged, &why)) << cut;
    }
    // Only the slot changes, from 2 to 99, so the refusal can be put down to it.
    content::ProgramRecordSource bad = pass;
    bad.stages[4].constant_buffers = {{{0, 64, 99, 0}}};  // slot beyond the stage's limit
    const auto bad_bytes = content::write_program_records({bad});
    EXPECT_FALSE(parse_program_records(bad_bytes.data(), static_cast<u32>(bad_bytes.size()), parsed, &why));
}

}  // namespace
}  // namespace torven
