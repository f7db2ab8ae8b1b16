/*
 * Turns resource commands into Direct3D 11 objects held in per-kind tables, and finds those
 * objects again by handle. A context replays its messages through execute_resource_command, which
 * ends in create_resource or release_resource; these pick the table by the resource's type, while
 * slot_of_index and the free lists record which slot belongs to which handle. The Direct3D work on
 * textures, targets, buffers and declarations is handed to the texture and geometry creators, so
 * both must outlive the records they fill. Lookups, updates and copies all go through slot_of, and
 * a handle with no slot gives null or does nothing.
 */
#include "render/d3d11/d3d_resource_manager.h"

#include <cstdio>

#include "foundation/core/log.h"
#include "render/d3d11/d3d_geometry_creator.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_shader_program.h"
#include "render/d3d11/d3d_texture_creator.h"
#include "render/d3d11/resource_command_decoder.h"
#include "render/texture_image.h"

namespace torven {

namespace {

// Marks an index that maps to no slot. Being the largest u32, it also fails a plain "slot < table
// size" test, so callers need no separate check for it.
constexpr u32 no_slot = 0xFFFFFFFFu;

}  // namespace

// The manager is itself an allocator, so its containers and helpers are given *this and their
// memory is accounted to it. The six shader maps are listed one by one because each needs that
// allocator; their positions are the D3DShaderStageIndex values.
D3DResourceManager::D3DResourceManager(D3DRenderDevice* owner, Allocator& parent)
    : TraceAllocator("D3DResourceManager", parent),
      device(owner),
      rasterizer_states(*this),
      depth_stencil_states(*this),
      blend_states(*this),
      sampler_states(*this),
      shaders{BTreeMap<BytecodeKey, ShaderEntry, BytecodeKeyLess>(*this),
              BTreeMap<BytecodeKey, ShaderEntry, BytecodeKeyLess>(*this),
              BTreeMap<BytecodeKey, ShaderEntry, BytecodeKeyLess>(*this),
              BTreeMap<BytecodeKey, ShaderEntry, BytecodeKeyLess>(*this),
              BTreeMap<BytecodeKey, ShaderEntry, BytecodeKeyLess>(*this),
              BTreeMap<BytecodeKey, ShaderEntry, BytecodeKeyLess>(*this)},
      slot_of_index(*this),
      shader_programs(*this),
      free_shader_slots(*this),
      shader_failures(*this),
      render_targets(*this),
      free_render_target_slots(*this),
      textures(*this),
      free_texture_slots(*this),
      vertex_buffers(*this),
      free_vertex_buffer_slots(*this),
      index_buffers(*this),
      free_index_buffer_slots(*this),
      vertex_declarations(*this),
      free_vertex_declaration_slots(*this),
      input_layouts(*this) {
    constant_buffers = make_new<D3DConstantBufferManager>(device, *this);
    texture_creator = make_new<D3DTextureCreator>(device, *this);
    geometry_creator = make_new<D3DGeometryCreator>(device, this, *this);
    // Built after the texture creator because it is handed that pointer, which is still null until
    // the line that creates it has run.
    copy_cache = make_new<D3DRenderTargetCopyCache>(device, texture_creator, *this);
}

// Tears down in dependency order: records first, since releasing them needs the creators, then the
// helpers, then the cached state objects, layouts and shaders, and last the memory of the tables.
D3DResourceManager::~D3DResourceManager() {
    // Only the views and resources go here. The record objects stay allocated until the end of the
    // destructor, and a record whose slot was released earlier is skipped by its valid flag.
    for (D3DRenderTargetRecord* record : render_targets)
        if (record->valid)
            texture_creator->release_render_target(*record);
    // Programs go while the shader and layout caches are still filled. Taking the pointer by
    // reference lets each entry be nulled, so the table never keeps the address of a deleted
    // program.
    for (D3DShaderProgram*& program : shader_programs) {
        delete_shader_program(program);
        program = nullptr;
    }
    // Resources still alive when the device goes are released with it.
    for (D3DTextureRecord& record : textures)
        if (record.texture)
            texture_creator->release_texture(record);
    for (D3DBufferRecord& record : vertex_buffers)
        geometry_creator->release_buffer(record);
    for (D3DBufferRecord& record : index_buffers)
        geometry_creator->release_buffer(record);
    for (D3DVertexDeclarationRecord& record : vertex_declarations)
        geometry_creator->release_vertex_declaration(record);

    delete_object(constant_buffers);
    // Goes before the texture creator, whose pointer it was given at construction.
    delete_object(copy_cache);
    delete_object(texture_creator);
    delete_object(geometry_creator);

    // The state caches hold one reference per entry, given back here. An entry may be null because
    // a failed creation is cached too, hence the test in each of these four loops.
    for (auto it = rasterizer_states.begin(); it != rasterizer_states.end(); ++it)
        if (it->value)
            it->value->Release();
    for (auto it = depth_stencil_states.begin(); it != depth_stencil_states.end(); ++it)
        if (it->value)
            it->value->Release();
    for (auto it = blend_states.begin(); it != blend_states.end(); ++it)
        if (it->value)
            it->value->Release();
    for (auto it = sampler_states.begin(); it != sampler_states.end(); ++it)
        if (it->value)
            it->value->Release();
    rasterizer_states.clear();
    depth_stencil_states.clear();
    blend_states.clear();
    sampler_states.clear();
    // Release is called once per entry, whatever its count says. The element array in the key is
    // memory of this allocator, so it has to be freed by hand before clear() drops the only
    // pointer to it.
    for (auto it = input_layouts.begin(); it != input_layouts.end(); ++it) {
        if (it->value.layout)
            it->value.layout->Release();
        deallocate(const_cast<D3D11_INPUT_ELEMENT_DESC*>(it->key.elements));
    }
    input_layouts.clear();
    // The table holds pointers, so freeing it alone would leave the records behind; each one is
    // deleted first.
    for (auto* record : render_targets)
        delete_object(record);
    slot_of_index.free();
    shader_programs.free();
    free_shader_slots.free();
    render_targets.free();
    free_render_target_slots.free();
    textures.free();
    free_texture_slots.free();
    vertex_buffers.free();
    free_vertex_buffer_slots.free();
    index_buffers.free();
    free_index_buffer_slots.free();
    vertex_declarations.free();
    free_vertex_declaration_slots.free();
    // Same pattern as the input layouts, for each stage: one Release per entry, then the bytecode
    // copy the key points to, then the map itself.
    for (auto& cache : shaders) {
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->value.shader)
                it->value.shader->Release();
            deallocate(const_cast<u8*>(it->key.bytes));
        }
        cache.clear();
    }
}

ID3D11Device* D3DResourceManager::d3d() const { return device->d3d_device(); }

// The context calls back into execute_resource_command for its messages, through the
// ResourceCommandHandler interface. A null context is accepted and does nothing.
void D3DResourceManager::execute_resource_context(RenderResourceContext* context) {
    if (context)
        context->execute(*this);
}

// Decodes one message and forwards it to create_resource or release_resource. The decoded
// structure is local, so whatever is passed on from it is good only for the duration of the call.
void D3DResourceManager::execute_resource_command(const CommandMessage& message) {
    DecodedResourceCommand c;
    const char* why = nullptr;
    // A message that does not decode is logged with its reason and dropped, so the commands after
    // it still run.
    if (!decode_resource_command(message, c, &why)) {
        log_message("RenderDevice", "Resource command %u skipped: %s", message.kind, why);
        return;
    }
    if (is_release_command(c.kind)) {
        // Releasing needs no more than the kind, to pick the table, and the handle, to find the
        // slot, so a temporary resource made of these two is enough.
        release_resource(RenderResource{c.release.kind, c.release.handle});
        return;
    }
    switch (c.kind) {
    case resource_command_create_vertex_buffer:
        // The description is itself a RenderResource, so create_resource can switch on its type
        // and cast it back; the initial contents travel separately as data.
        create_resource(&c.vertex_buffer.description, c.vertex_buffer.data);
        break;
    case resource_command_create_index_buffer:
        create_resource(&c.index_buffer.description, c.index_buffer.data);
        break;
    case resource_command_create_vertex_declaration:
        create_resource(&c.vertex_declaration, nullptr);
        break;
    case resource_command_create_shader:
    case resource_command_create_render_target:
        create_resource(c.resource, nullptr);
        break;
    case resource_command_create_texture: {
        // Rebuilds an image on the stack because create_resource expects a TextureImage. Its
        // fields are copied from the decoded description.
        TextureImage image(*this);
        image.handle = c.texture.handle;
        image.format = c.texture.description.format;
        image.image_type = c.texture.description.image_type;
        image.width = c.texture.description.width;
        image.height = c.texture.description.height;
        image.faces = c.texture.description.faces;
        image.mip_levels = c.texture.description.mip_levels;
        image.surfaces.resize(c.texture.surface_count);
        // The table is filled with pointers to the surfaces inside the message, not with copies,
        // so the message must stay alive until create_resource returns. The const_cast only fits
        // the element type of the surface array.
        for (u32 i = 0; i < c.texture.surface_count; ++i)
            image.surfaces[i] = const_cast<u8*>(texture_surface(message, c.texture, i));
        // With no surfaces, null is passed instead of the address of an empty table, which tells
        // the creator there are no initial contents.
        create_resource(&image, c.texture.surface_count ? image.surfaces.data() : nullptr);
        break;
    }
    default:
        break;
    }
}

// Chooses a slot for a new resource and maps the handle's index to it. The result is either a
// freed slot or table_size itself, one past the end; in the second case the caller must grow its
// table by one entry before using it. An existing mapping of the index is overwritten, so a handle
// has to be released before it is created again.
u32 D3DResourceManager::take_slot(Array<u32>& free_slots, u32 table_size, RenderResourceHandle handle) {
    const u32 index = render_resource_index(handle);
    if (slot_of_index.size() <= index) {
        const u32 old = slot_of_index.size();
        slot_of_index.resize(index + 1);
        // The indexes skipped over by the growth must read as unmapped. With 4 entries and index
        // 9, the array grows to 10 and entries 4 to 9 are set to no_slot before entry 9 gets its
        // slot.
        for (u32 i = old; i <= index; ++i)
            slot_of_index[i] = no_slot;
    }
    u32 slot = table_size;
    // With a free list of {0, 2}, slot 2 is handed out and {0} remains; with an empty list and a
    // table of 3 records, the answer is 3.
    if (!free_slots.empty()) {
        slot = free_slots.back();
        free_slots.pop_back();
    }
    slot_of_index[index] = slot;
    return slot;
}

// Gives no_slot for the invalid handle, for an index beyond the array and for one that was
// released. The range test comes before the array access, so any handle may be asked for.
u32 D3DResourceManager::slot_of(RenderResourceHandle handle) const {
    const u32 index = render_resource_index(handle);
    return handle != invalid_render_resource_handle && index < slot_of_index.size() ? slot_of_index[index] : no_slot;
}

// Checks the slot against the size of one table and not the kind of the handle, so the caller must
// pass the size of the table that matches the handle's kind.
bool D3DResourceManager::known(RenderResourceHandle handle, u32 table_size) const {
    return slot_of(handle) < table_size;
}

// Gives a fresh target defined contents before its first use: depth 1 and stencil 0, or colour
// zero. Only the first view is cleared, and nothing happens when the device has no immediate
// context.
void D3DResourceManager::clear_new_target(D3DRenderTargetRecord& record) {
    ID3D11DeviceContext* context = device->immediate();
    if (!context)
        return;
    if (record.is_depth && record.dsvs.size() > 0 && record.dsvs[0].get()) {
        context->ClearDepthStencilView(record.dsvs[0].get<ID3D11DepthStencilView>(),
                                       D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
    } else if (record.rtvs.size() > 0 && record.rtvs[0].get()) {
        const FLOAT zero[4] = {0, 0, 0, 0};
        context->ClearRenderTargetView(record.rtvs[0].get<ID3D11RenderTargetView>(), zero);
    }
}

// Takes a slot in the table of the resource's type and lets a creator or a shader program fill it.
// The type decides which class the resource is cast to, so it must be right; null resources,
// invalid handles and unlisted types are ignored. Each case follows the same order: take the slot,
// grow the table if the slot is one past its end, then fill the record.
void D3DResourceManager::create_resource(RenderResource* resource, const void* data) {
    if (!resource || resource->handle == invalid_render_resource_handle)
        return;
    const RenderResourceHandle handle = resource->handle;
    switch (resource->type) {
    case render_resource_kind_texture: {
        const u32 slot = take_slot(free_texture_slots, textures.size(), handle);
        // Equality is enough here, because take_slot returns either a slot already inside the
        // table or exactly its size.
        if (slot == textures.size())
            textures.resize(slot + 1);
        const auto* image = static_cast<const TextureImage*>(resource);
        texture_creator->create_texture(textures[slot], image->description(), static_cast<const u8* const*>(data));
        break;
    }
    case render_resource_kind_render_target:
    case render_resource_kind_dependent_render_target:
    case render_resource_kind_back_buffer: {
        const u32 slot = take_slot(free_render_target_slots, render_targets.size(), handle);
        // A new record is allocated only when the table grows. A reused slot keeps its old record
        // object, so its address stays the same across release and creation.
        if (slot == render_targets.size())
            render_targets.push_back(make_new<D3DRenderTargetRecord>(*this));
        D3DRenderTargetRecord& record = *render_targets[slot];
        // A back buffer takes a path of its own that makes views for it, while the other two kinds
        // share the ordinary target creation.
        if (resource->type == render_resource_kind_back_buffer)
            texture_creator->create_back_buffer_views(record, *static_cast<BackBufferWrapper*>(resource));
        else
            texture_creator->create_render_target(record, *static_cast<RenderTarget*>(resource));
        clear_new_target(record);
        break;
    }
    case render_resource_kind_vertex_buffer:
    case render_resource_kind_index_buffer: {
        const bool vertices = resource->type == render_resource_kind_vertex_buffer;
        Array<D3DBufferRecord>& table = vertices ? vertex_buffers : index_buffers;
        const u32 slot = take_slot(vertices ? free_vertex_buffer_slots : free_index_buffer_slots, table.size(), handle);
        if (slot == table.size())
            table.resize(slot + 1);
        // A reused slot still holds the record of its previous buffer, so it is reset before the
        // geometry creator fills it.
        table[slot] = D3DBufferRecord{};
        if (vertices)
            geometry_creator->create_vertex_buffer(table[slot], *static_cast<const VertexBufferDescription*>(resource),
                                                   data);
        else
            geometry_creator->create_index_buffer(table[slot], *static_cast<const IndexBufferDescription*>(resource),
                                                  data);
        break;
    }
    case render_resource_kind_vertex_declaration: {
        const u32 slot = take_slot(free_vertex_declaration_slots, vertex_declarations.size(), handle);
        if (slot == vertex_declarations.size())
            vertex_declarations.resize(slot + 1);
        geometry_creator->build_input_elements(vertex_declarations[slot],
                                               *static_cast<const VertexDeclarationDescription*>(resource));
        break;
    }
    case render_resource_kind_shader: {
        const u32 slot = take_slot(free_shader_slots, shader_programs.size(), handle);
        // The entry is added as null and set once the outcome is known, so the slot exists even
        // when the program cannot be made.
        if (slot == shader_programs.size())
            shader_programs.push_back(nullptr);
        D3DShaderProgram* program = new_shader_program();
        program->handle = handle;
        ShaderFailure failure;
        failure.handle = handle;
        if (!program->create(*static_cast<const ShaderProgramSource*>(resource), failure.text, sizeof failure.text)) {
            // Left out as a missing shader is: draws with it draw nothing
            // rather than run a pass without its stage.
            delete_shader_program(program);
            program = nullptr;
            // Only a failure with a message is remembered; without one, shader_failure has nothing
            // to return for this handle.
            if (failure.text[0])
                shader_failures.push_back(failure);
        }
        // May store null. The handle still owns the slot, so release_resource can later free it in
        // the usual way.
        shader_programs[slot] = program;
        break;
    }
    default:
        break;
    }
}

// Frees what the slot holds and then puts the slot on its free list. An unknown handle has
// no_slot, which is not below any table size, so each case returns before touching a record or the
// mapping.
void D3DResourceManager::release_resource(const RenderResource& resource) {
    const u32 slot = slot_of(resource.handle);
    auto free_slot = [&](Array<u32>& free_slots) {
        // The last slot pushed is the next one take_slot hands out. This runs after the record was
        // released, so a slot on the free list holds nothing live.
        free_slots.push_back(slot);
        // A second release of the handle finds no slot.
        slot_of_index[render_resource_index(resource.handle)] = no_slot;
    };
    switch (resource.type) {
    case render_resource_kind_texture:
        if (slot >= textures.size())
            return;
        texture_creator->release_texture(textures[slot]);
        free_slot(free_texture_slots);
        break;
    case render_resource_kind_render_target:
    case render_resource_kind_dependent_render_target:
    case render_resource_kind_back_buffer:
        if (slot >= render_targets.size())
            return;
        texture_creator->release_render_target(*render_targets[slot]);
        free_slot(free_render_target_slots);
        break;
    case render_resource_kind_vertex_buffer:
    case render_resource_kind_index_buffer: {
        const bool vertices = resource.type == render_resource_kind_vertex_buffer;
        Array<D3DBufferRecord>& table = vertices ? vertex_buffers : index_buffers;
        if (slot >= table.size())
            return;
        geometry_creator->release_buffer(table[slot]);
        free_slot(vertices ? free_vertex_buffer_slots : free_index_buffer_slots);
        break;
    }
    case render_resource_kind_vertex_declaration:
        if (slot >= vertex_declarations.size())
            return;
        geometry_creator->release_vertex_declaration(vertex_declarations[slot]);
        free_slot(free_vertex_declaration_slots);
        break;
    case render_resource_kind_shader:
        if (slot >= shader_programs.size())
            return;
        // The program may be null if its creation failed; delete_shader_program accepts that. The
        // entry is then nulled because the slot stays in the table until it is reused.
        delete_shader_program(shader_programs[slot]);
        shader_programs[slot] = nullptr;
        for (u32 i = 0; i < shader_failures.size(); ++i)
            if (shader_failures[i].handle == resource.handle) {
                // Fills the gap with the last entry instead of shifting the rest, so the list of
                // failures keeps no particular order. For an entry that is already last, this is a
                // harmless self-assignment before the pop.
                shader_failures[i] = shader_failures.back();
                shader_failures.pop_back();
                break;
            }
        free_slot(free_shader_slots);
        break;
    default:
        break;
    }
}

// Creates without initial data, which suits resources that carry their own description, such as
// targets and shaders; buffers and textures made this way get null contents.
void D3DResourceManager::create_resources(const Array<RenderResource*>& resources) {
    for (RenderResource* resource : resources)
        create_resource(resource, nullptr);
}

// Null entries are skipped here because release_resource takes a reference.
void D3DResourceManager::release_resources(const Array<RenderResource*>& resources) {
    for (RenderResource* resource : resources)
        if (resource)
            release_resource(*resource);
}

// Records commands on the context it is given instead of the immediate one. Handles without a
// record and kinds other than textures and buffers are passed over silently.
void D3DResourceManager::update_resource(ID3D11DeviceContext* context, const RenderResource* resource,
                                         const void* data) {
    if (!resource || !context)
        return;
    switch (resource->type) {
    case render_resource_kind_texture: {
        D3DTextureRecord* record = texture(resource->handle);
        const auto* image = static_cast<const TextureImage*>(resource);
        // The surface count comes from the image's own array, so data must hold at least that many
        // pointers.
        if (record)
            texture_creator->update_texture(context, *record, image->description(),
                                            static_cast<const u8* const*>(data), image->surfaces.size());
        break;
    }
    case render_resource_kind_vertex_buffer:
        if (D3DBufferRecord* record = vertex_buffer(resource->handle))
            geometry_creator->update_vertex_buffer(context, *record,
                                                   *static_cast<const VertexBufferDescription*>(resource), data);
        break;
    case render_resource_kind_index_buffer:
        if (D3DBufferRecord* record = index_buffer(resource->handle))
            geometry_creator->update_index_buffer(context, *record,
                                                  *static_cast<const IndexBufferDescription*>(resource), data);
        break;
    default:
        break;
    }
}

void D3DResourceManager::copy_texture_region(ID3D11DeviceContext* context, RenderResourceHandle destination,
                                             RenderResourceHandle source, const CopyBox& box) {
    // Texture handles carry no kind bits, so a value above the index mask names some other kind.
    // It is refused here because the lookup below checks only the slot's range.
    if (destination > render_resource_index_mask || source > render_resource_index_mask)
        return;
    D3DTextureRecord* to = texture(destination);
    D3DTextureRecord* from = texture(source);
    if (!to || !from)
        return;
    // The fields are filled by position: the near corner (left, top, front) first, then the far
    // corner (right, bottom, back).
    D3D11_BOX d3d_box = {box.left, box.top, box.front, box.right, box.bottom, box.back};
    texture_creator->copy_region(context, *to, *from, d3d_box);
}

// Walks the targets the device lists for the swap chain and clears the first view of those that
// qualify. Depth targets get the fixed 1 and 0, colour targets their own clear_color.
void D3DResourceManager::clear_swap_chain_targets(ID3D11DeviceContext* context, u32 swap_chain,
                                                  const RenderResource* keep) {
    Array<RenderResource*> targets(*this);
    device->collect_swap_chain_targets(targets, swap_chain);
    for (RenderResource* resource : targets) {
        if (!resource || resource->handle == invalid_render_resource_handle)
            continue;
        // Without keep, no target is exempt. With it, the back buffer is exempt by its type even
        // when keep points to a different target.
        if (keep && (resource == keep || resource->type == render_resource_kind_back_buffer))
            continue;
        D3DRenderTargetRecord* record = render_target(resource->handle);
        if (!record || !record->valid)
            continue;
        const auto* target = static_cast<const RenderTarget*>(resource);
        if (record->is_depth) {
            // Colour targets must also be multisampled or ask for clearing; others keep their
            // contents. A depth target without a view is left alone and does not fall through to
            // the colour test.
            if (record->dsvs.size() > 0 && record->dsvs[0].get())
                context->ClearDepthStencilView(record->dsvs[0].get<ID3D11DepthStencilView>(),
                                               D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
        } else if (record->rtvs.size() > 0 && record->rtvs[0].get() &&
                   (target->multisampled || target->hint_needs_clearing)) {
            context->ClearRenderTargetView(record->rtvs[0].get<ID3D11RenderTargetView>(), target->clear_color);
        }
    }
}

// Pairs with delete_shader_program: the program comes from this allocator and has to be given back
// to it.
D3DShaderProgram* D3DResourceManager::new_shader_program() { return make_new<D3DShaderProgram>(*this, *this); }

void D3DResourceManager::delete_shader_program(D3DShaderProgram* program) {
    if (program)
        delete_object(program);
}

// Points into the table itself, so the result must not be kept across a creation, which may grow
// the table and move its records. The buffer and declaration lookups behave the same way.
D3DTextureRecord* D3DResourceManager::texture(RenderResourceHandle handle) {
    return known(handle, textures.size()) ? &textures[slot_of(handle)] : nullptr;
}
// Returns the separately allocated record, whose address does not change when the table grows.
D3DRenderTargetRecord* D3DResourceManager::render_target(RenderResourceHandle handle) {
    return known(handle, render_targets.size()) ? render_targets[slot_of(handle)] : nullptr;
}
D3DBufferRecord* D3DResourceManager::vertex_buffer(RenderResourceHandle handle) {
    return known(handle, vertex_buffers.size()) ? &vertex_buffers[slot_of(handle)] : nullptr;
}
D3DBufferRecord* D3DResourceManager::index_buffer(RenderResourceHandle handle) {
    return known(handle, index_buffers.size()) ? &index_buffers[slot_of(handle)] : nullptr;
}
D3DVertexDeclarationRecord* D3DResourceManager::vertex_declaration(RenderResourceHandle handle) {
    return known(handle, vertex_declarations.size()) ? &vertex_declarations[slot_of(handle)] : nullptr;
}
// Finds the affected programs by comparing shader pointers, since one shader object can serve
// several programs. The programs stay in the table; log must not be null, but may be empty.
void D3DResourceManager::late_shader_failure(IUnknown* shader, const char* log) {
    static const char* const stage_names[d3d_stage_count] = {"vertex",   "hull",  "domain",
                                                             "geometry", "pixel", "compute"};
    for (u32 slot = 0; slot < shader_programs.size(); ++slot) {
        D3DShaderProgram* program = shader_programs[slot];
        if (!program)
            continue;
        for (u32 pass = 0; pass < program->passes.size(); ++pass)
            for (u32 stage = 0; stage < d3d_stage_count; ++stage) {
                // A pass has a null entry for each stage it does not use.
                const D3DShaderStage* made = program->passes[pass]->stages[stage];
                if (!made || made->shader != shader)
                    continue;
                ShaderFailure failure;
                failure.handle = program->handle;
                // Passes are counted from 1 in the text: stage 4 of pass 0 reads "the pixel stage
                // of pass 1 does not compile", followed by a colon and the log if there is one. A
                // long log is cut to fit the fixed buffer.
                std::snprintf(failure.text, sizeof failure.text, "the %s stage of pass %u does not compile%s%s",
                              stage_names[stage], pass + 1, log[0] ? ": " : "", log);
                shader_failures.push_back(failure);
                device->report_late_shader_failure(failure.handle, failure.text);
                // One line per resource: its first stage of this shader.
                pass = program->passes.size() - 1;
                break;
            }
    }
}

// The text belongs to the list entry, so the pointer holds only until a failure is added or
// removed.
const char* D3DResourceManager::shader_failure(RenderResourceHandle handle) const {
    for (const ShaderFailure& failure : shader_failures)
        if (failure.handle == handle)
            return failure.text;
    return nullptr;
}

// Null has two meanings here: the handle has no slot, or its slot holds a shader that could not be
// made.
D3DShaderProgram* D3DResourceManager::shader_program(RenderResourceHandle handle) {
    return known(handle, shader_programs.size()) ? shader_programs[slot_of(handle)] : nullptr;
}

// Returns the cached copy and refreshes it from source while the budget lasts. With a null or
// spent budget the copy is returned with the contents it already has. A budget of 2 allows two
// refreshes and then stays at 0.
D3DRenderTargetRecord* D3DResourceManager::render_target_copy(ID3D11DeviceContext* context,
                                                              const RenderTarget& target,
                                                              const D3DRenderTargetRecord& source, i32* budget) {
    D3DRenderTargetRecord* copy = copy_cache->get_copy(target);
    if (!copy || !budget || *budget == 0)
        return copy;
    // The copy is made only when both sides have a live resource and the copy is a 2D texture.
    if (copy->resource && copy->resource->kind == d3d_resource_texture_2d && copy->resource->resource &&
        source.resource && source.resource->resource)
        context->CopyResource(copy->resource->resource, source.resource->resource);
    // The value -1 stands for no limit and must not be counted down.
    if (*budget != -1)
        --*budget;
    return copy;
}

}  // namespace torven
