/*
 * Builds a shader container in memory and checks it by reading it back. write_shader_container
 * tests the counts, writes the header, then the input and binding tables and the source in the
 * order the header counts them. The finished bytes go through parse_shader_container, and failures
 * before or after that point leave through refuse, which empties the output.
 */
#include "content/shader_container_writer.h"

namespace torven::content {

namespace {

// Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Returns false so that a caller can empty the output, give the reason and leave in one statement.
bool refuse(std::vector<std::uint8_t>& out, std::string* error, const char* why) {
    out.clear();
    if (error)
        *error = why;
    return false;
}

}  // namespace

bool write_shader_container(const ShaderContainerDesc& desc, std::vector<std::uint8_t>& out, std::string* error) {
    using namespace d3d11_gl;
    out.clear();
    // Counts past the limits would not fit the header's meaning; the parser
    // below checks the rest.
    if (desc.inputs.size() > kMaxShaderInputs || desc.bindings.size() > kMaxShaderBindings ||
        desc.source.size() > kMaxShaderSourceSize)
        return refuse(out, error, "too many inputs or bindings, or too long a source");
    for (char c : kShaderContainerMagic)
        out.push_back(static_cast<std::uint8_t>(c));
    put_u32(out, kShaderContainerVersion);
    put_u32(out, static_cast<std::uint32_t>(desc.stage));
    put_u32(out, static_cast<std::uint32_t>(desc.inputs.size()));
    put_u32(out, static_cast<std::uint32_t>(desc.bindings.size()));
    put_u32(out, static_cast<std::uint32_t>(desc.source.size()));
    for (const ShaderInput& in : desc.inputs) {
        // A name as long as the field is refused too, since the padding below must leave at least
        // one zero byte to end it.
        if (in.semantic.size() >= kSemanticNameSize)
            return refuse(out, error, "semantic name too long");
        for (std::size_t i = 0; i < kSemanticNameSize; ++i)
            out.push_back(i < in.semantic.size() ? static_cast<std::uint8_t>(in.semantic[i]) : 0);
        put_u32(out, in.semantic_index);
        put_u32(out, in.location);
        put_u32(out, static_cast<std::uint32_t>(in.type));
    }
    for (const BindingEntry& b : desc.bindings) {
        put_u32(out, static_cast<std::uint32_t>(b.kind));
        put_u32(out, b.slot);
        put_u32(out, b.gl_binding);
        put_u32(out, b.sampler_slot);
    }
    out.insert(out.end(), desc.source.begin(), desc.source.end());
    ParsedShader check;
    const char* why = nullptr;
    if (!parse_shader_container(out.data(), out.size(), &check, &why))
        return refuse(out, error, why);
    return true;
}

}  // namespace torven::content
