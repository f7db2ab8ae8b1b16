/*
 * Keeps a gui's triangles as bytes on the CPU and draws them with one vertex buffer per batch.
 * Messages reach set_primitive, which edits a batch's bytes and segments and the primitives map; a
 * map entry and its segment refer to each other by id and index, so they have to change together.
 * A new batch waits in new_batches until record_gpu_creations makes its buffer, which has to
 * happen before render. Render then closes the holes, uploads the bytes and issues the draws.
 */
#include "render/render_gui.h"

#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_device.h"
#include "render/d3d11/render_resource_context.h"
#include "render/render_material.h"
#include "render/render_world_objects.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"
#include "render/state_reflection_fold.h"

namespace torven {

namespace {

constexpr u32 vertex_bytes = sizeof(GuiVertex);

u64 batch_key(u32 layer, const RenderMaterial* material) {
    // The material's address stands for it; the layer fills the other half
    // of the key's hash input. Distinct pairs stay distinct: the map compares
    // both through the batch it finds.
    u64 address;
    // Copies eight bytes out of the pointer variable, so this needs 64-bit pointers.
    std::memcpy(&address, &material, sizeof address);
    // The multiplication is done before the xor. A null material gives address 0, so the key is
    // then the layer itself: layer 5 gives key 5. For one material, different layers give
    // different keys.
    return address * 0x9E3779B97F4A7C15ull ^ layer;
}

u32 template_key(const char* name) { return Id64(String(name)).high; }

// Four per-vertex elements on slot 0: POSITION and NORMAL as three floats,
// COLOR as four bytes, TEXCOORD as two floats: 36 bytes.
void describe_vertices(VertexDeclarationDescription& d) {
    d.type = render_resource_kind_vertex_declaration;
    d.handle = invalid_render_resource_handle;
    d.element_count = 4;
    d.elements[0] = VertexElement{0, 2, 0, 0, 0};
    d.elements[1] = VertexElement{1, 2, 0, 0, 0};
    d.elements[2] = VertexElement{5, 4, 0, 0, 0};
    d.elements[3] = VertexElement{4, 1, 0, 0, 0};
}

// A description sets the whole description; a primitive places its item, of
// shape {vertex count, layer, material}, in the draw order of its batch.
bool read_gui_message(u32 kind, const void* payload, u32 payload_size, FoldedMessage& folded) {
    // Sets the key even when the message is then refused; the other fields hold good only when
    // true is returned.
    folded.key[0] = kind;
    if (kind == gui_description_message_kind) {
        folded.effect = FoldedMessage::replaced;
        return payload_size >= gui_description_message_size;
    }
    GuiPrimitiveMessage primitive;
    // The offset is checked first so that the subtraction cannot wrap, and dividing the remaining
    // bytes avoids overflow in a vertex count times size product. With a payload of 100 bytes and
    // an offset of 28, 72 bytes remain, which is room for two 36-byte vertices.
    if (kind != gui_primitive_message_kind || !read_payload(payload, payload_size, primitive) ||
        primitive.vertex_offset > payload_size ||
        primitive.vertex_count > (payload_size - primitive.vertex_offset) / sizeof(GuiVertex))
        return false;
    folded.effect = FoldedMessage::placed;
    // The primitive's id is part of the key, so messages for different primitives stay apart,
    // while a description is keyed by its kind alone.
    folded.key[1] = primitive.id;
    folded.shape[0] = primitive.vertex_count;
    folded.shape[1] = primitive.layer;
    folded.shape[2] = primitive.material;
    return true;
}

}  // namespace

FoldRules gui_fold_rules() {
    // A render gui makes its GPU resources when first drawn: unseen, it frees
    // memory only.
    return FoldRules{&read_gui_message, true};
}

f32 gui_layer_depth(u32 layer, bool screen) {
    // A higher layer gets a smaller depth. Over layers 0 to 1000 a screen gui runs from 0.1 down
    // to 0 and a world gui from 0.2 down to 0.1, so screen guis have the lower range.
    const f32 base = (1000.0f - static_cast<f32>(layer)) * 0.001f;
    return (screen ? base : base + 1.0f) * 0.1f;
}

RenderGui::RenderGui(Allocator& a, const GuiDescription& from, ShaderManager* shaders)
    : RenderObject(render_object_type_gui), allocator(&a), shader_manager(shaders), screen_context(a),
      world_context(a), description(from), batches(a), new_batches(a), batch_map(a), primitives(a) {
    // The pointer copied with the description is dropped, here and in apply_message; primitives
    // name their materials by handle instead.
    description.material_table = nullptr;
    if (shader_manager) {
        shader_manager->find_template(template_key("gui"), screen_context);
        shader_manager->find_template(template_key("gui:DEPTH_TEST_ENABLED"), world_context);
    }
}

RenderGui::~RenderGui() {
    // Both pointers are set by record_gpu_creations, so a gui that was never drawn skips this. The
    // release has to run before the deletes below, because the buffer descriptions it works on
    // live inside the batches.
    if (declaration && device) {
        RenderResourceContext* context = device->new_resource_context();
        context->release(*declaration);
        for (GuiBatch* batch : batches)
            context->release(batch->vertex_buffer);
        device->execute_resource_contexts(1, &context);
        device->free_resource_context(context);
    }
    for (GuiBatch* batch : batches)
        allocator->delete_object(batch);
    if (declaration)
        allocator->delete_object(declaration);
    screen_context.release();
    world_context.release();
}

bool RenderGui::apply_message(u32 kind, const void* payload, u32 payload_size, RenderObjectLookup& lookup) {
    const auto* bytes = static_cast<const u8*>(payload);
    if (kind == gui_description_message_kind) {
        if (payload_size < gui_description_message_size)
            return false;
        // The description starts 8 bytes into the payload and is copied whole; the length check
        // above has to come first.
        std::memcpy(&description, bytes + 8, sizeof description);
        description.material_table = nullptr;
        return true;
    }
    GuiPrimitiveMessage primitive;
    if (kind != gui_primitive_message_kind || !read_payload(payload, payload_size, primitive))
        return false;
    const u32 n = primitive.vertex_count, offset = primitive.vertex_offset;
    if (offset > payload_size || n > (payload_size - offset) / vertex_bytes)
        return false;
    // A handle that finds no object, or an object of another type, leaves the material null. The
    // primitive is still set and draws with the gui's own template.
    RenderMaterial* material = nullptr;
    if (primitive.material != no_render_handle) {
        RenderObject* object = lookup.get(primitive.material);
        if (object && object->type_id == render_object_type_material)
            material = static_cast<RenderMaterial*>(object);
    }
    set_primitive(primitive.id, primitive.layer, n, bytes + offset, material);
    return true;
}

// Marks the bytes as a hole without moving anything, so the offsets and segment indexes of the
// batch's other primitives stay valid until compact(). The caller removes the map entry.
void RenderGui::remove_bytes(Primitive& old) {
    GuiBatch& batch = *old.batch;
    batch.segments[old.segment].id = GuiBatch::dead_segment;
    batch.hole_bytes += old.size;
    batch.changed = 1;
}

void RenderGui::set_primitive(u32 id, u32 layer, u32 n, const void* vertices, RenderMaterial* material) {
    const u32 size = n * vertex_bytes;
    if (Primitive* old = primitives.lookup(id)) {
        // Stored sizes are never 0, because n == 0 returns before anything is stored. A removal
        // therefore cannot match here and goes on to remove_bytes.
        if (size == old->size && layer == old->layer && material == old->material) {
            std::memcpy(old->batch->vertices.data() + old->offset, vertices, size);
            old->batch->changed = 1;
            return;
        }
        remove_bytes(*old);
        primitives.remove(id);
    }
    if (n == 0)
        return;
    GuiBatch* batch = batch_for(layer, material);
    // The old end of the array is the new primitive's offset, which keeps segments in offset order
    // as compact() requires. The resize may move the bytes, so the data pointer is fetched after
    // it.
    const u32 offset = batch->vertices.size();
    batch->vertices.resize(offset + size);
    std::memcpy(batch->vertices.data() + offset, vertices, size);
    batch->segments.push_back(GuiBatch::Segment{id, offset, size});
    batch->changed = 1;
    primitives[id] = Primitive{id, layer, material, batch, offset, size, batch->segments.size() - 1};
}

GuiBatch* RenderGui::batch_for(u32 layer, RenderMaterial* material) {
    const u64 key = batch_key(layer, material);
    // Different pairs can share a key, so a hit counts only when both layer and material match.
    if (GuiBatch** found = batch_map.lookup(key))
        if ((*found)->layer == layer && (*found)->material == material)
            return *found;
    // A key shared by another pair (hash collision of the address) falls
    // back to a walk; the map keeps the first batch of the key.
    for (GuiBatch* batch : batches)
        if (batch->layer == layer && batch->material == material)
            return batch;
    auto* batch = allocator->make_new<GuiBatch>(*allocator);
    batch->layer = layer;
    batch->material = material;
    batch->vertex_buffer.type = render_resource_kind_vertex_buffer;
    batch->vertex_buffer.handle = invalid_render_resource_handle;
    batch->vertex_buffer.usage = buffer_usage_cpu_side;
    batch->vertex_buffer.stride = vertex_bytes;
    batch->vertex_buffer.data_from_owner = 1;
    // The buffer's source is the array object, not its current bytes, so the vertices may be
    // reallocated but the batch must stay at its address. The lists hold batches by pointer, so
    // their growth does not move one.
    batch->vertex_buffer.source.owner = &batch->vertices;
    batch->draw.primitive_type = primitive_triangle_list;
    batch->draw.instance_count = 1;
    // Depth is computed once, from the gui's kind at the moment the batch is made.
    batch->draw.depth = gui_layer_depth(layer, description.kind == gui_kind_screen);
    batches.push_back(batch);
    new_batches.push_back(batch);
    if (!batch_map.lookup(key))
        batch_map[key] = batch;
    return batch;
}

// Slides live segments down over the holes in offset order. With a dead segment of 72 bytes at 0,
// then 36 bytes at 72 and 108 bytes at 108, the live ones end up at 0 and 36 and the array shrinks
// from 216 to 144 bytes.
void RenderGui::compact() {
    for (GuiBatch* batch : batches) {
        if (batch->hole_bytes > 0) {
            u8* bytes = batch->vertices.data();
            u32 write = 0;
            u32 kept = 0;
            for (u32 i = 0; i < batch->segments.size(); ++i) {
                const GuiBatch::Segment segment = batch->segments[i];
                if (segment.id == GuiBatch::dead_segment)
                    continue;
                // Source and target can overlap, as when 108 bytes move from 108 to 36, so memmove
                // is needed rather than memcpy.
                if (segment.offset != write)
                    std::memmove(bytes + write, bytes + segment.offset, segment.size);
                // The lookup is not checked for null: every live segment must have its entry in
                // primitives, or this dereference fails.
                Primitive* primitive = primitives.lookup(segment.id);
                primitive->offset = write;
                primitive->segment = kept;
                batch->segments[kept++] = GuiBatch::Segment{segment.id, write, segment.size};
                write += segment.size;
            }
            batch->segments.resize(kept);
            batch->vertices.resize(write);
            batch->hole_bytes = 0;
        }
        // Recomputed even for batches without holes, since appends change the size as well.
        // Leftover vertices form no triangle: 7 vertices give 2 triangles.
        const u32 count = batch->vertices.size() / vertex_bytes;
        batch->draw.vertex_count = count;
        batch->draw.primitive_count = count / 3;
        batch->vertex_buffer.count = count;
    }
}

Matrix4x4 RenderGui::screen_world_matrix(f32 target_width, f32 target_height, f32 aspect) {
    // Docking moves the gui by the growth of the target and stores the new size, so a second call
    // with the same size changes nothing. Going from a width of 1280 to 1920 adds 640 to x once.
    if (target_width != description.width && description.dock_right) {
        description.x += target_width - description.width;
        description.width = target_width;
    }
    if (target_height != description.height && description.dock_top) {
        description.y += target_height - description.height;
        description.height = target_height;
    }
    const f32 h = target_height > 0 ? target_height : 1;
    Matrix4x4 w = matrix4x4_identity();
    w.m[0][0] = description.scale_x / h;
    w.m[2][2] = description.scale_y / h;
    // Positions become fractions of the target height, measured from the left edge of a centred
    // square. With h 1000 and aspect 1.5 the view is 1500 wide, so x = 0 maps to -0.25 and x =
    // 1500 to 1.25, which the projection in render takes to -1 and 1.
    w.m[3][0] = (description.x - (aspect * h - h) * 0.5f) / h;
    w.m[3][2] = description.y / h;
    return w;
}

void RenderGui::record_gpu_creations(RenderDevice& render_device, RenderResourceContext*& resources) {
    device = &render_device;
    // Returns before a context is acquired, so a view in which no gui has anything new needs none.
    if (declaration && new_batches.empty())
        return;
    if (!resources)
        resources = render_device.new_resource_context();
    if (!declaration) {
        declaration = allocator->make_new<VertexDeclarationDescription>();
        describe_vertices(*declaration);
        resources->create(*declaration);
    }
    for (GuiBatch* batch : new_batches) {
        // compact() has not run for this view yet, so this count may include holes; render sets
        // the exact one.
        batch->vertex_buffer.count = batch->vertices.size() / vertex_bytes;
        resources->create(batch->vertex_buffer);
        // The bindings hold copies of the handles, so the buffer and the declaration must both
        // have been created by now.
        batch->bindings[0] = DrawResourceEntry{render_resource_kind_vertex_buffer, batch->vertex_buffer.handle};
        batch->bindings[1] = DrawResourceEntry{render_resource_kind_vertex_declaration, declaration->handle};
        batch->draw.resources = batch->bindings;
        batch->draw.resource_count = 2;
    }
    // Emptying the list keeps the next view from creating the same buffers again.
    new_batches.resize(0);
}

void RenderGui::render(RenderContext& context, const RenderCamera& camera) {
    // Has to come first: the uploads and draws below use the packed bytes and the counts set here.
    compact();

    const bool screen = description.kind == gui_kind_screen;
    Matrix4x4 world, view, projection;
    if (screen) {
        const f32 a = camera.aspect > 0 ? camera.aspect : 1;
        world = screen_world_matrix(camera.width, camera.height, a);
        view = matrix4x4_identity();
        // Screen guis lie in the x-z plane: x becomes clip x, z becomes clip y, and clip z is 0.
        // World z from 0 to 1 covers the target from bottom to top, as y = 2z - 1.
        projection = Matrix4x4{{{2 / a, 0, 0, 0}, {0, 0, 0, 0}, {0, 2, 0, 0}, {-1 / a, -1, 0, 1}}};
    } else {
        world = description.pose;
        const f32 w = description.extent_x != 0 ? description.extent_x : 1;
        const f32 h = description.extent_y != 0 ? description.extent_y : 1;
        // Scales the pose's x and z axes so that a point at the full extent lies one pose unit
        // along its axis. An extent of 0 counts as 1 to avoid dividing by zero.
        for (int c = 0; c < 4; ++c) {
            world.m[0][c] /= w;
            world.m[2][c] /= h;
        }
        view = camera.view;
        projection = camera.projection;
    }

    for (GuiBatch* batch : batches) {
        context.update_resource(batch->vertex_buffer, 0);
        if (batch->draw.primitive_count == 0)
            continue;
        // A material's shader is used only if its context is valid; otherwise the batch falls back
        // to the template for the gui's kind.
        const ShaderContext& shaders = batch->material && batch->material->context.valid ? batch->material->context
                                       : screen                                           ? screen_context
                                                                                          : world_context;
        const ShaderBinding binding = shaders.binding(context.shader_context_index);
        if (!shaders.valid || !binding.shader || !binding.variables)
            continue;
        const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
        // The variable block belongs to the shader context, which several batches may share, so it
        // is filled again right before each draw.
        auto& block = *const_cast<VariableBlock*>(binding.variables);
        MaterialTextures textures{nullptr, 0};
        if (batch->material)
            textures = MaterialTextures{reinterpret_cast<const RenderResource*>(batch->material->textures.data()),
                                        batch->material->textures.size()};
        shader.apply_object_variables(block, world, view, projection, textures, nullptr);
        context.render(batch->draw, binding, 0);
        batch->changed = 0;
    }
}

void RenderGui::reset_immediate() {
    if (!description.immediate)
        return;
    for (GuiBatch* batch : batches) {
        // The segments are the only list of which ids belong to this batch, so the map entries go
        // before the segments are cleared. The emptied batches keep their GPU buffers for the next
        // frame, and render skips those still without triangles.
        for (const GuiBatch::Segment& segment : batch->segments)
            if (segment.id != GuiBatch::dead_segment)
                primitives.remove(segment.id);
        batch->vertices.resize(0);
        batch->segments.resize(0);
        batch->hole_bytes = 0;
        batch->draw.vertex_count = 0;
        batch->draw.primitive_count = 0;
        batch->vertex_buffer.count = 0;
        batch->changed = 1;
    }
}

}  // namespace torven
