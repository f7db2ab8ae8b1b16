#pragma once
// A recorder of GPU work: messages in a command stream, and beside them the
// sort items that say under which 64-bit key each range of the stream runs.
//
// The renderer records into many contexts at once (one per render job and
// per resource generator); the device gathers the items of all of them,
// sorts them by key and executes the ranges, so the key alone decides the
// order of execution. One thread records a context at a time; the device
// reads it only after recording has finished. Contexts are made and pooled
// by the device (RenderDevice::acquire_render_context); their stream and
// item array keep their capacity across reuse, so a steady frame allocates
// nothing.
//
//   context.set_layer(&config, &resources);
//   context.begin_sort_group(layer.key); context.set_viewports(1, &viewport); context.end_sort_group();
//   context.render(batch, binding, object_key);

#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/command_stream.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/render_resource.h"

namespace torven {

struct DrawBatch;
struct LayerConfig;
struct ShaderBinding;
struct ShaderPassLayer;

// Where and under which key a range of a context's stream runs. Keys compare
// as signed 64-bit integers (sort_key_less); equal keys have no order.
struct SortItem {
    u64 key;
    // The position of the context in the list the items were gathered from
    // (sort_commands fills it in; 0 as recorded).
    u32 context;
    u32 offset;  // of the range's first message
    u32 size;    // every message starting before offset + size runs
    u8 group;    // 1 for a sort-group item
};
static_assert(sizeof(SortItem) == 24, "sort items are 24 bytes, the stride of the dispatch stream");

inline bool sort_key_less(u64 a, u64 b) { return static_cast<i64>(a) < static_cast<i64>(b); }

class RenderContext {
public:
    static constexpr u32 initial_stream_bytes = 10240;

    explicit RenderContext(Allocator& parent);
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // Empties the stream and the items (capacities kept); index 0.
    void reset();

    // The layer configuration whose slot picks every following draw's pass
    // keys, and a renderer pointer carried with it.
    void set_layer(const LayerConfig* layer, const void* data);

    // Opens a group item at the stream's end; the caller then records only
    // messages without items of their own (kinds 5 to 9 and 12) until
    // end_sort_group, which sets the item's size to cover them. Groups do not
    // nest.
    void begin_sort_group(u64 key);
    void end_sort_group();

    // A viewport message inside the open group; at most max_viewports are
    // recorded.
    void set_viewports(u32 count, const Viewport* viewports);

    // Copies source into destination (only textures are copied into), the
    // box or everything; an item of its own.
    void copy(RenderResource& destination, RenderResource& source, u64 key, const CopyBox* box);

    // New contents for a texture, vertex buffer, index buffer or vertex
    // declaration, as the resource holds them when the item executes; other
    // kinds record nothing.
    void update_resource(RenderResource& resource, u64 key);

    // One draw message and one item per pass of the shader that draws in
    // this context's layer slot; nothing when no pass does, when no layer is
    // set or when its slot is not 0 to 3. Returns the draw's own copy of the
    // variable block's data (a copy_constants draw), which the caller may
    // fill with per-draw values until it records again into this context;
    // null when nothing was recorded or the draw carries no copy.
    u8* render(const DrawBatch& batch, const ShaderBinding& binding, u64 key);

    // The item key of one pass: key | pass key | depth bits, where the depth
    // bits are trunc(depth x 65536) as 32 bits (complemented for
    // back-to-front, none for "nothing") shifted left by 3. A NaN depth
    // counts as 0 and depths past the 64-bit range saturate.
    static u64 pass_sort_key(u64 key, const ShaderPassLayer& pass, f32 depth);

    TraceAllocator allocator;
    CommandStream stream;
    Array<SortItem> items;
    const LayerConfig* layer = nullptr;
    const void* layer_data = nullptr;
    bool group_open = false;
    u64 group_key = 0;
    // Which of an object's shader contexts applies in this context.
    u32 shader_context_index = 0;
};

}  // namespace torven
