/*
 * Checks a shader container's bytes and splits them into stage, input signature, binding table and
 * source. The parser works front to back: header fields and their limits, then the exact total
 * size, then the fixed-size entries, then the source that fills the rest. The first failure ends
 * the parse with a fixed reason string, and the caller's ParsedShader is written only after
 * everything has passed.
 */
#include "d3d11/shader_container.h"

#include <strings.h>

#include <cstring>

namespace d3d11_gl {

namespace {

// Assembles little-endian bytes one at a time, so neither the host's byte order nor the alignment
// of p matters.
std::uint32_t read_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool fail(const char** error, const char* why) {
    if (error)
        *error = why;
    return false;
}

// The binding-point namespace of a kind: buffer views and buffer UAVs share
// shader storage bindings.
int binding_space(BindingKind k) {
    switch (k) {
    case BindingKind::constant_buffer: return 0;
    case BindingKind::texture: return 1;
    case BindingKind::buffer_view:
    case BindingKind::buffer_uav: return 2;
    case BindingKind::texture_uav: return 3;
    }
    return -1;
}

// Returns null for an acceptable entry, otherwise the reason to refuse it.
const char* check_binding(const BindingEntry& b, ShaderStage stage) {
    switch (b.kind) {
    case BindingKind::constant_buffer:
        if (b.slot >= 14 || b.gl_binding >= kMaxUniformBinding)
            return "constant buffer slot or binding out of range";
        return nullptr;
    case BindingKind::texture:
        if (b.slot >= 128 || b.gl_binding >= kMaxTextureUnit)
            return "texture slot or unit out of range";
        // kNoSampler is 0xFFFFFFFF and would fail the range test, so it is let through first.
        if (b.sampler_slot != kNoSampler && b.sampler_slot >= 16)
            return "sampler slot out of range";
        return nullptr;
    case BindingKind::buffer_view:
        if (b.slot >= 128 || b.gl_binding >= kMaxStorageBinding)
            return "buffer view slot or binding out of range";
        return nullptr;
    case BindingKind::buffer_uav:
    case BindingKind::texture_uav:
        if (stage != ShaderStage::compute)
            return "unordered access outside a compute shader";
        if (b.slot >= 8 || b.gl_binding >= (b.kind == BindingKind::buffer_uav ? kMaxStorageBinding : kMaxImageUnit))
            return "unordered access slot or binding out of range";
        return nullptr;
    }
    return "unknown binding kind";
}

}  // namespace

bool parse_shader_container(const void* data, std::size_t size, ParsedShader* out, const char** error) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p || size < kShaderContainerHeaderSize)
        return fail(error, "shorter than the header");
    if (std::memcmp(p, kShaderContainerMagic, 4) != 0)
        return fail(error, "bad magic");
    if (read_u32(p + 4) != kShaderContainerVersion)
        return fail(error, "unknown version");
    std::uint32_t stage = read_u32(p + 8);
    std::uint32_t input_count = read_u32(p + 12);
    std::uint32_t binding_count = read_u32(p + 16);
    std::uint32_t source_size = read_u32(p + 20);
    if (stage >= kShaderStageCount)
        return fail(error, "unknown stage");
    // Stage 0 is vertex, the only one allowed an input signature.
    if (input_count > kMaxShaderInputs || (input_count > 0 && stage != 0))
        return fail(error, "bad input count");
    if (binding_count > kMaxShaderBindings)
        return fail(error, "too many bindings");
    if (source_size == 0 || source_size > kMaxShaderSourceSize)
        return fail(error, "bad source size");
    // Counts are bounded above, so the total cannot overflow.
    std::size_t expected = kShaderContainerHeaderSize + std::size_t{input_count} * kSignatureEntrySize +
                           std::size_t{binding_count} * kBindingEntrySize + source_size;
    // Two inputs, three bindings and 100 source bytes need 24 + 88 + 48 + 100 = 260. Demanding
    // equality refuses trailing bytes as well as truncation, and keeps the unchecked reads below
    // inside the buffer.
    if (size != expected)
        return fail(error, "size does not match the counts");

    ParsedShader s;
    s.stage = static_cast<ShaderStage>(stage);
    const unsigned char* q = p + kShaderContainerHeaderSize;
    for (std::uint32_t i = 0; i < input_count; ++i, q += kSignatureEntrySize) {
        SignatureEntry e{};
        std::memcpy(e.semantic, q, kSemanticNameSize);
        std::size_t length = strnlen(e.semantic, kSemanticNameSize);
        // A length of 32 means there is no terminating zero, and strcasecmp would read past the
        // array.
        if (length == 0 || length == kSemanticNameSize)
            return fail(error, "bad semantic name");
        e.semantic_index = read_u32(q + 32);
        e.location = read_u32(q + 36);
        std::uint32_t type = read_u32(q + 40);
        if (e.location >= kMaxShaderInputs || type > 2)
            return fail(error, "bad input location or type");
        e.type = static_cast<ComponentType>(type);
        // Names compare without case, as in InputLayout::create: TEXCOORD 0 and texcoord 0 clash,
        // while TEXCOORD 0 and TEXCOORD 1 clash only if they share a location.
        for (const SignatureEntry& o : s.inputs)
            if (o.location == e.location ||
                (o.semantic_index == e.semantic_index && strcasecmp(o.semantic, e.semantic) == 0))
                return fail(error, "duplicate input");
        s.inputs.push_back(e);
    }
    for (std::uint32_t i = 0; i < binding_count; ++i, q += kBindingEntrySize) {
        std::uint32_t kind = read_u32(q);
        // Tested before the cast, so the switches on BindingKind see only its named values.
        if (kind > 4)
            return fail(error, "unknown binding kind");
        BindingEntry b{static_cast<BindingKind>(kind), read_u32(q + 4), read_u32(q + 8), read_u32(q + 12)};
        if (const char* why = check_binding(b, s.stage))
            return fail(error, why);
        // A buffer view and a buffer UAV both at 3 clash; a constant buffer and a texture both at
        // 3 do not. Direct3D slots are not compared, so one t# may appear twice with different
        // samplers and units.
        for (const BindingEntry& o : s.bindings)
            if (binding_space(o.kind) == binding_space(b.kind) && o.gl_binding == b.gl_binding)
                return fail(error, "two bindings share a binding point");
        s.bindings.push_back(b);
    }
    // Nothing is copied here: the caller's bytes must outlive any use of the parsed source.
    s.source = std::string_view(reinterpret_cast<const char*>(q), source_size);
    // The source is later compiled as a C string, which would end early at an inner zero.
    if (s.source.find('\0') != std::string_view::npos)
        return fail(error, "zero byte in the source");
    *out = std::move(s);
    return true;
}

}  // namespace d3d11_gl
