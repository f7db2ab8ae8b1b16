#pragma once
// The render thread's side of a gui (type id 8): its primitives, grouped
// into one batch per {layer, material}, each batch drawn with one draw call
// in screen space (screen gui, template "gui") or on the world gui's plane
// (template "gui:DEPTH_TEST_ENABLED"; a batch's material's shader wins).
//
// Primitives arrive as messages (render/gui_description.h). An update that
// keeps a primitive's size, layer and material rewrites its bytes in place;
// any other update removes its bytes from their batch and appends the new
// ones at the end of the new batch. Removal leaves a hole that the next
// compact() closes in one pass, moving the later primitives down, so a
// frame of many resized texts costs one pass per batch rather than one per
// update; after compact() every batch holds its live primitives back to back
// in the order they were last appended.
//
// Made on the main thread (RenderWorldProxy::create_gui); from its creation
// message on only the render thread and the render world's render job touch
// it. Its GPU resources are made on the render thread before the drawing
// jobs run (record_gpu_creations, into a short-lived resource context, never
// the frame's): the device executes resource contexts on the render thread
// alone, and many guis are drawn by several jobs at once. It releases them
// through a context of its own when it goes.
//
//   gui.apply_message(kind, payload, size, lookup);   // per message
//   gui.record_gpu_creations(device, resources);      // per drawn view, render thread
//   gui.render(context, camera);                      // per drawn view, drawing job
//   gui.reset_immediate();                            // after each render

#include "foundation/containers/hash_map.h"
#include "foundation/core/array.h"
#include "render/d3d11/render_resource.h"
#include "render/draw_batch.h"
#include "render/gui_description.h"
#include "render/render_object.h"
#include "render/shader_context.h"

namespace torven {

class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderMaterial;
class RenderResourceContext;
class ShaderManager;

struct GuiBatch {
    explicit GuiBatch(Allocator& allocator) : vertices(allocator), segments(allocator) {}

    // One primitive's bytes in vertices; id dead_segment once removed.
    struct Segment {
        u32 id;
        u32 offset;
        u32 size;
    };
    static constexpr u32 dead_segment = 0xFFFFFFFFu;

    Array<u8> vertices;  // GuiVertex of its primitives (and holes before compact)
    Array<Segment> segments;  // in offset order
    u32 hole_bytes = 0;
    DrawBatch draw{};
    DrawResourceEntry bindings[2]{};
    VertexBufferDescription vertex_buffer{};
    u32 layer = 0;
    RenderMaterial* material = nullptr;
    u8 changed = 0;
};

class RenderGui final : public RenderObject {
public:
    // Where a primitive's bytes are.
    struct Primitive {
        u32 id;
        u32 layer;
        RenderMaterial* material;
        GuiBatch* batch;
        u32 offset;
        u32 size;
        u32 segment;  // index in its batch's segments
    };

    // shader_manager null: nothing is drawn (no templates).
    RenderGui(Allocator& allocator, const GuiDescription& description, ShaderManager* shader_manager);
    // Releases the GPU resources through a context of the last device drawn
    // with, then frees the batches.
    ~RenderGui() override;

    // Kind 0 sets a primitive, kind 1 replaces the description; lookup
    // resolves material handles. False (nothing changed) for a payload too
    // short for its kind or its vertex count, or another kind.
    bool apply_message(u32 kind, const void* payload, u32 payload_size, RenderObjectLookup& lookup);
    // n vertices (0: remove) for id on layer with material (null: none).
    void set_primitive(u32 id, u32 layer, u32 n, const void* vertices, RenderMaterial* material);
    GuiBatch* batch_for(u32 layer, RenderMaterial* material);
    // Closes every batch's holes; counts then match the bytes.
    void compact();
    // Records the creation of the vertex declaration (first time) and of the
    // vertex buffers of new batches into resources, acquiring it from device
    // when null, and remembers device for the release. Render thread, before
    // render.
    void record_gpu_creations(RenderDevice& device, RenderResourceContext*& resources);
    // Records the draws of every non-empty batch into context (render job).
    void render(RenderContext& context, const RenderCamera& camera);
    // Forgets every primitive of an immediate gui; batches stay.
    void reset_immediate();

    // The world matrix of this frame's draws (screen gui: applies docking
    // to target_width and target_height first).
    Matrix4x4 screen_world_matrix(f32 target_width, f32 target_height, f32 aspect);

    const Primitive* primitive(u32 id) const { return primitives.lookup(id); }

    Allocator* allocator;
    ShaderManager* shader_manager;
    ShaderContext screen_context;
    ShaderContext world_context;
    VertexDeclarationDescription* declaration = nullptr;
    RenderDevice* device = nullptr;
    GuiDescription description;
    Array<GuiBatch*> batches;
    Array<GuiBatch*> new_batches;
    HashMap<u64, GuiBatch*> batch_map;
    HashMap<u32, Primitive> primitives;

private:
    void remove_bytes(Primitive& primitive);
};

// How the messages Gui writes fold (state_reflection_fold.h): a description
// sets the whole description; a primitive places its item, of shape {vertex
// count, layer, material}, in the draw order of its batch. The proxy
// declares them.
struct FoldRules;
FoldRules gui_fold_rules();

// Depth value of a batch's layer: ((1000 - layer) x 0.001) x 0.1 on a
// screen gui, ((1000 - layer) x 0.001 + 1) x 0.1 on a world gui.
f32 gui_layer_depth(u32 layer, bool screen);

}  // namespace torven
