/*
 * Lays out shader templates and turns them into library bytes. layout_shader_library resolves the
 * names in a description to ids, indices, offsets and GL binding points, and builds the shader
 * containers and program records on the way. The rows it yields are then written word by word by
 * the write_shader_library that takes a ShaderLibrarySource, which checks nothing, so a
 * description has to be refused during layout. Within a template the buffers must be laid out
 * before the passes, because the stages use the buffers' indices and sizes.
 */
#include "content/shader_library_writer.h"

#include <algorithm>

#include "content/byte_writer.h"
#include "content/content_ids.h"

namespace torven::content {

namespace {

constexpr std::uint32_t constant_buffer_binding_bytes = 16;
constexpr std::uint32_t resource_value_bytes = 8;
// What every device binds of one constant buffer (the engine leaves out a
// template with a larger one).
constexpr std::uint32_t max_constant_buffer_bytes = 65536;

bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// Rounds up by integer division, for an alignment above zero: 20 to 16 gives 35 / 16 = 2, so 32; a
// multiple stays as it is.
std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// std140 alignment and size of a variable.
void std140(const ShaderVariableDesc& v, std::uint32_t& alignment, std::uint32_t& size) {
    // Both tables are indexed by ShaderValueType, so their order must follow the enum. A vector3
    // aligns to 16 but takes 12 bytes, so a scalar can follow it within the same 16.
    static constexpr std::uint32_t alignments[] = {4, 8, 16, 16};
    static constexpr std::uint32_t sizes[] = {4, 8, 12, 64};
    const auto type = static_cast<std::uint32_t>(v.type);
    alignment = alignments[type];
    size = sizes[type] * (v.count ? v.count : 1);
}

}  // namespace

std::vector<std::uint8_t> write_shader_library(const ShaderLibrarySource& source) {
    std::vector<std::uint8_t> out;
    put_u32(out, source.version);
    put_u32(out, static_cast<std::uint32_t>(source.templates.size()));
    for (const TemplateRow& t : source.templates) {
        put_u32(out, t.name);
        put_u32(out, t.variable_block_size);
        put_u32(out, static_cast<std::uint32_t>(t.resources.size()));
        for (const auto& r : t.resources)
            for (std::uint32_t word : r)
                put_u32(out, word);
        put_u32(out, static_cast<std::uint32_t>(t.constant_buffers.size()));
        for (const ConstantBufferRow& b : t.constant_buffers) {
            put_u32(out, static_cast<std::uint32_t>(b.variables.size()));
            for (const ShaderVariableRow& v : b.variables) {
                put_u32(out, v.type);
                put_u32(out, v.count);
                put_u32(out, v.name);
                put_u32(out, v.offset);
            }
            put_u32(out, b.size);
            put_u32(out, b.offset);
        }
        put_u32(out, static_cast<std::uint32_t>(t.pass_layers.size()));
        for (std::uint32_t layer : t.pass_layers)
            put_u32(out, layer);
        put_u32(out, t.pass_in_key);
    }
    put_u32(out, static_cast<std::uint32_t>(source.selectors.size()));
    for (const SelectorRow& s : source.selectors) {
        put_u32(out, s.name);
        put_u32(out, static_cast<std::uint32_t>(s.choices.size()));
        for (const SelectorChoiceRow& c : s.choices) {
            put_u32(out, c.context);
            put_u32(out, static_cast<std::uint32_t>(c.alternatives.size()));
            for (const SelectorAlternativeRow& a : c.alternatives) {
                put_u32(out, a.template_name);
                put_u32(out, static_cast<std::uint32_t>(a.condition.size()));
                put_bytes(out, a.condition);
            }
        }
    }
    // The device data is a second run over the templates, after the selectors and with its own
    // count, so it must keep the order of the first run. An empty blob is written as one zero
    // word, a program count of 0, so that the template still has its place.
    put_u32(out, static_cast<std::uint32_t>(source.templates.size()));
    for (const TemplateRow& t : source.templates) {
        if (t.device_data.empty())
            put_u32(out, 0);
        else
            put_bytes(out, t.device_data);
    }
    return out;
}

std::vector<std::uint8_t> write_shader_library_group(const std::vector<std::string>& libraries) {
    std::vector<std::uint8_t> out;
    put_u32(out, 18);
    put_u32(out, static_cast<std::uint32_t>(libraries.size()));
    // Library names become 64-bit ids here, not the 32-bit ids used for the names inside a
    // library.
    for (const std::string& name : libraries)
        put_u64(out, content_id(name));
    return out;
}

// On refusal out keeps the templates finished before the one that failed; the overload that writes
// bytes drops them with its local source.
bool layout_shader_library(const ShaderLibraryDesc& desc, ShaderLibrarySource& out, std::string* error) {
    out = ShaderLibrarySource();
    for (const TemplateDesc& t : desc.templates) {
        TemplateRow row;
        row.name = content_id32(t.name);
        row.pass_in_key = t.pass_in_key ? 1 : 0;
        // Filled in the order of row.resources, buffers first, so an index below t.buffers.size()
        // is a constant buffer, and the lookups below tell the two sorts apart by it. std::find
        // takes the first match, so a resource that shares a buffer's name cannot be bound as a
        // texture or an image.
        std::vector<std::string> names;  // resource index -> name
        std::uint32_t block = 0;
        for (const ConstantBufferDesc& b : t.buffers) {
            row.resources.push_back({content_id32(b.name), b.shared ? 1u : 0u, block});
            block += constant_buffer_binding_bytes;
            names.push_back(b.name);
        }
        for (const ResourceDesc& r : t.resources) {
            if (r.kind < 2 || r.kind > 4)
                return refuse(error, t.name + ": resource " + r.name + " has a kind other than 2, 3 or 4");
            row.resources.push_back({content_id32(r.name), r.kind, block});
            block += resource_value_bytes;
            names.push_back(r.name);
        }
        std::vector<std::uint32_t> buffer_sizes;
        // The buffers are walked a second time because their data may start only after the binding
        // records of all buffers and resources. One per-object buffer and one texture give 16 + 8
        // = 24 bytes of records; the data then starts at 32, and with a single matrix in it ends
        // at 96.
        for (const ConstantBufferDesc& b : t.buffers) {
            ConstantBufferRow cb;
            std::uint32_t size = 0;
            for (const ShaderVariableDesc& v : b.variables) {
                if (v.count > 0 && v.type != ShaderValueType::matrix)
                    return refuse(error, t.name + ": " + v.name + ": arrays are only of matrices");
                std::uint32_t alignment, bytes;
                std140(v, alignment, bytes);
                // Scalar, vector3, scalar get the offsets 0, 16 and 28 and end at 32.
                size = align_up(size, alignment);
                cb.variables.push_back({static_cast<std::uint32_t>(v.type), v.count, content_id32(v.name), size});
                size += bytes;
            }
            // A buffer without variables still takes 16 bytes.
            cb.size = align_up(std::max<std::uint32_t>(size, 16), 16);
            if (cb.size > max_constant_buffer_bytes)
                return refuse(error, "template \"" + t.name + "\": its constant buffer \"" + b.name + "\" takes " +
                                         std::to_string(cb.size) + " bytes, more than the " +
                                         std::to_string(max_constant_buffer_bytes) + " a device binds whole");
            // A shared buffer has its size worked out for the binding records but takes no room in
            // the block, and its offset stays 0.
            if (!b.shared) {
                block = align_up(block, 16);
                cb.offset = block;
                block += cb.size;
            }
            buffer_sizes.push_back(cb.size);
            row.constant_buffers.push_back(std::move(cb));
        }
        row.variable_block_size = align_up(block, 16);

        std::vector<ProgramRecordSource> programs;
        for (const PassDesc& pass : t.passes) {
            row.pass_layers.push_back(pass.layer.empty() ? 0 : content_id32(pass.layer));
            ProgramRecordSource program;
            program.states = pass.states;
            program.samplers = pass.samplers;
            for (std::uint32_t stage = 0; stage < 6; ++stage) {
                const StageDesc& s = pass.stages[stage];
                if (s.glsl.empty())
                    continue;
                ShaderContainerDesc container;
                container.stage = static_cast<d3d11_gl::ShaderStage>(stage);
                container.source = s.glsl;
                container.inputs = s.inputs;
                StageSource& record = program.stages[stage];
                for (const auto& [buffer, slot] : s.buffers) {
                    const auto it = std::find(names.begin(), names.end(), buffer);
                    if (it == names.end() || static_cast<size_t>(it - names.begin()) >= t.buffers.size())
                        return refuse(error, t.name + ": no constant buffer " + buffer);
                    const auto index = static_cast<std::uint32_t>(it - names.begin());
                    record.constant_buffers.push_back({index, buffer_sizes[index], slot, 0});
                    // Each stage has 14 binding points for constant buffers: slot 2 of the pixel
                    // stage, number 4, gets 4 x 14 + 2 = 58.
                    container.bindings.push_back({d3d11_gl::BindingKind::constant_buffer, slot, stage * 14 + slot, 0});
                }
                for (std::uint32_t k = 0; k < s.textures.size(); ++k) {
                    const auto& [texture, sampler] = s.textures[k];
                    const auto it = std::find(names.begin(), names.end(), texture);
                    if (it == names.end() || static_cast<size_t>(it - names.begin()) < t.buffers.size())
                        return refuse(error, t.name + ": no resource " + texture);
                    const auto index = static_cast<std::uint32_t>(it - names.begin());
                    // A name that matches no sampler of the pass leaves kNoSampler. When two
                    // samplers have the same id the later position wins, since the loop runs on
                    // after a match.
                    std::uint32_t sampler_slot = d3d11_gl::kNoSampler;
                    for (std::uint32_t n = 0; n < pass.samplers.size(); ++n)
                        if (pass.samplers[n].name_id == content_id32(sampler))
                            sampler_slot = n;
                    record.views.push_back({content_id32(sampler), index, k, 0});
                    // Texture 3 of the pixel stage gets 4 x 16 + 3 = 67. The compute stage, number
                    // 5, folds to 0 and so uses the same units as the vertex stage.
                    container.bindings.push_back(
                        {d3d11_gl::BindingKind::texture, k, (stage % 5) * 16 + k, sampler_slot});
                }
                if (!s.images.empty() && stage != 5)
                    return refuse(error, t.name + ": only a compute stage writes images");
                for (std::uint32_t k = 0; k < s.images.size(); ++k) {
                    const auto it = std::find(names.begin(), names.end(), s.images[k]);
                    const auto index = static_cast<std::uint32_t>(it - names.begin());
                    // index is worked out before the lookup is checked but used only after it. The
                    // order of these tests keeps t.resources from being read for a missing name or
                    // a constant buffer. With two buffers, index 3 is t.resources[1].
                    if (it == names.end() || index < t.buffers.size() ||
                        t.resources[index - t.buffers.size()].kind != 4)
                        return refuse(error, t.name + ": no unordered-access resource " + s.images[k]);
                    record.unordered_access.push_back({index, k, 0, 0});
                    container.bindings.push_back({d3d11_gl::BindingKind::texture_uav, k, k, d3d11_gl::kNoSampler});
                }
                // Only the pixel and compute records list samplers, and they list all of the pass,
                // whether or not a texture of the stage uses them.
                if (stage == 4 || stage == 5)
                    for (std::uint32_t n = 0; n < pass.samplers.size(); ++n)
                        record.samplers.push_back({pass.samplers[n].name_id, n, 0});
                std::string why;
                if (!write_shader_container(container, record.bytecode, &why))
                    return refuse(error, t.name + ": " + why);
            }
            programs.push_back(std::move(program));
        }
        row.device_data = write_program_records(programs);
        out.templates.push_back(std::move(row));
    }
    for (const SelectorDesc& s : desc.selectors) {
        SelectorRow row;
        row.name = content_id32(s.name);
        for (const auto& [context, templates] : s.choices) {
            SelectorChoiceRow choice;
            choice.context = content_id32(context);
            // The names keep their order, which is the order of preference, and each gets an empty
            // condition.
            for (const std::string& name : templates)
                choice.alternatives.push_back({content_id32(name), {}});
            row.choices.push_back(std::move(choice));
        }
        out.selectors.push_back(std::move(row));
    }
    return true;
}

bool write_shader_library(const ShaderLibraryDesc& desc, std::vector<std::uint8_t>& out, std::string* error) {
    ShaderLibrarySource source;
    // A refused layout empties out, so that no bytes from an earlier call remain in it.
    if (!layout_shader_library(desc, source, error)) {
        out.clear();
        return false;
    }
    out = write_shader_library(source);
    return true;
}

}  // namespace torven::content
