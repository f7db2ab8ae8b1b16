/*
 * Lends out render contexts and keeps, for each swap chain, a sorted row that pairs templates with
 * the instances made for them. add_swap_chain fills its row from dependent_targets and
 * add_dependent_target extends the existing rows, so templates and swap chains may arrive in
 * either order. find_render_target reads the rows to turn a template into its instance. The two
 * swap-chain methods execute a resource context of their own before they return, while the
 * dependent-target methods only record into the caller's.
 */
#include "render/d3d11/render_device.h"

#include <functional>

namespace torven {

namespace {

// Position of the first pair whose template is not below target (pointers
// compared as unsigned addresses).
u32 lower_bound(const SwapChainTargets& row, const RenderResource* target) {
    // Pairs before low are below target and pairs from high on are not, until the two meet. An
    // empty row gives 0 and a target above every entry gives row.size(), so callers check the
    // index before they read the pair.
    u32 low = 0;
    u32 high = row.size();
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        // std::less gives a total order over pointers to separate objects, which the built-in <
        // does not promise.
        if (std::less<const RenderResource*>()(row[mid].target, target))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// The pair's index, or the row's size.
u32 find_pair(const SwapChainTargets& row, const RenderResource* target) {
    const u32 i = lower_bound(row, target);
    return i < row.size() && row[i].target == target ? i : row.size();
}

// Keeps the row sorted; a template already present gets the new instance.
void insert_pair(SwapChainTargets& row, SwapChainTarget pair) {
    const u32 i = lower_bound(row, pair.target);
    if (i < row.size() && row[i].target == pair.target)
        row[i].instance = pair.instance;
    else
        row.insert(row.begin() + i, pair);
}

// These kinds have records that derive from RenderTarget, so a RenderResource pointer may be cast
// to it once this holds.
bool is_render_target_kind(u32 kind) {
    return kind == render_resource_kind_render_target || kind == render_resource_kind_dependent_render_target ||
           kind == render_resource_kind_back_buffer;
}

// The description of target's copy in a swap chain whose back buffer (the
// placeholder back_buffer stands for it) is buffer, sized as the texture
// creator sizes it (resolve_size): a dependent target from the back buffer,
// from its template's copy (a chain of at most 16) or from a fixed target;
// anything else as it is described.
TextureDescription copy_description(const RenderTarget& target, const RenderResource* back_buffer,
                                    const TextureDescription& buffer, u32 depth) {
    if (target.type != render_resource_kind_dependent_render_target)
        return target.description();
    const auto& dependent = static_cast<const DependentRenderTarget&>(target);
    const RenderResource* on = dependent.depends_on;
    if (on == back_buffer)
        return dependent_target_description(dependent, buffer);
    // The kind check makes the cast valid, and the depth limit ends the recursion when two targets
    // depend on each other. With a 1280 wide buffer, a half-scale target of a half-scale target
    // resolves to 640, then 320.
    if (on && on != &target && is_render_target_kind(on->type) && depth < 16)
        return dependent_target_description(
            dependent, copy_description(static_cast<const RenderTarget&>(*on), back_buffer, buffer, depth + 1));
    return target.description();
}

// Bytes of the image; a mip chain adds a third of the top level.
u64 image_bytes(const TextureDescription& d) {
    // The lookup is guarded because the unknown format has no table entry; it counts as 32 bits.
    // Dividing by 8 last keeps 4-bit formats from rounding to 0, and 64-bit arithmetic is needed
    // since a 16384 x 16384 image at 128 bits takes 2^32 bytes.
    const u64 bits = d.format < texture_format_count ? texture_format_bits_per_pixel[d.format] : 32;
    const u64 top = static_cast<u64>(d.width) * d.height * (d.faces ? d.faces : 1) * bits / 8;
    return d.mip_levels > 1 ? top + top / 3 : top;
}

}  // namespace

// For 1280 x 720 the two buffers take 2 x 3,686,400 bytes; one half-scale dependent template of
// the same format adds 640 x 360 x 4 = 921,600, which gives 8,294,400.
u64 RenderDevice::swap_chain_bytes(u32 width, u32 height) const {
    const TextureDescription buffer{texture_format_r8g8b8a8, 0, width, height, 1, 1};
    u64 total = swap_chain_buffer_count * image_bytes(buffer);
    for (const RenderTarget* target : dependent_targets)
        total += image_bytes(copy_description(*target, placeholder_back_buffer, buffer, 0));
    return total;
}

// Members are built in declaration order, so allocator must stay declared before the arrays that
// take it.
RenderDevice::RenderDevice(Allocator& parent)
    : allocator("RenderDevice", parent, true),
      all_contexts(allocator),
      free_contexts(allocator),
      swap_chain_targets(allocator),
      dependent_targets(allocator) {
    handles = allocator.make_new<RenderResourceHandleAllocator>(allocator);
    placeholder_back_buffer = allocator.make_new<BackBufferWrapper>();
}

RenderDevice::~RenderDevice() {
    delete_and_clear(allocator, handles);
    delete_and_clear(allocator, placeholder_back_buffer);
    for (RenderContext* context : all_contexts)
        allocator.delete_object(context);
    // Copies in rows that the implementation did not remove.
    for (SwapChainTargets& row : swap_chain_targets) {
        // Looking up by template passes over the back buffer's pair, whose wrapper came from the
        // caller of add_swap_chain and is not deleted here.
        for (RenderTarget* target : dependent_targets) {
            const u32 i = find_pair(row, target);
            if (i < row.size())
                allocator.delete_object(static_cast<RenderTarget*>(row[i].instance));
        }
        row.free();
    }
    dependent_targets.free();
    swap_chain_targets.free();
    free_contexts.free();
    all_contexts.free();
}

// all_contexts holds every context made here until the destructor deletes them; free_contexts
// holds just the idle ones. The pool therefore grows only when no idle context is left.
RenderContext* RenderDevice::acquire_render_context() {
    if (!free_contexts.empty()) {
        RenderContext* context = free_contexts.back();
        free_contexts.pop_back();
        return context;
    }
    RenderContext* context = allocator.make_new<RenderContext>(allocator);
    all_contexts.push_back(context);
    return context;
}

void RenderDevice::release_render_context(RenderContext* context) {
    if (!context)
        return;
    context->reset();
    // Release a context once per acquire: listed twice, it would be handed to two users at the
    // same time.
    free_contexts.push_back(context);
}

RenderResourceContext* RenderDevice::new_resource_context() {
    return allocator.make_new<RenderResourceContext>(allocator, allocator, *handles, this);
}

void RenderDevice::free_resource_context(RenderResourceContext* context) { allocator.delete_object(context); }

RenderResource* RenderDevice::find_render_target(RenderResource* resource, i32 swap_chain) {
    if (!resource)
        return nullptr;
    // A row that does not exist is no error: the lookup is skipped and the checks below decide, as
    // for a resource the row lacks.
    const u32 row = swap_chain == -1 ? active_swap_chain : static_cast<u32>(swap_chain);
    if (row < swap_chain_targets.size()) {
        const SwapChainTargets& pairs = swap_chain_targets[row];
        const u32 i = find_pair(pairs, resource);
        if (i < pairs.size())
            return pairs[i].instance;
    }
    // The kind is tested first because only render targets have a swap_chain field. A copy carries
    // its row's index there, so passing in a copy gives back that copy instead of null.
    if (is_render_target_kind(resource->type) && static_cast<RenderTarget*>(resource)->swap_chain == -1)
        return nullptr;
    return resource;
}

void RenderDevice::collect_swap_chain_targets(Array<RenderResource*>& out, u32 swap_chain) {
    if (swap_chain >= swap_chain_targets.size())
        return;
    // The pairs come in order of template address, not in order of registration.
    for (const SwapChainTarget& pair : swap_chain_targets[swap_chain])
        out.push_back(pair.instance);
}

void RenderDevice::create_target_copy(RenderTarget* target, RenderResourceContext* context, u32 row) {
    RenderTarget* copy;
    if (target->type == render_resource_kind_dependent_render_target) {
        copy = allocator.make_new<DependentRenderTarget>(*static_cast<DependentRenderTarget*>(target));
    } else {
        copy = allocator.make_new<RenderTarget>(*target);
        // A template of another kind, such as a back buffer, is copied as a plain RenderTarget, so
        // its kind must change to match the object.
        copy->type = render_resource_kind_render_target;
    }
    // The copy constructor also took the template's handle and its row of -1. Both are replaced
    // before create, so that the copy does not pass for the template.
    copy->handle = invalid_render_resource_handle;
    copy->swap_chain = static_cast<i32>(row);
    context->create(*copy);
    insert_pair(swap_chain_targets[row], SwapChainTarget{target, copy});
}

void RenderDevice::destroy_target_copy(RenderTarget* target, RenderResourceContext* context, u32 row) {
    SwapChainTargets& pairs = swap_chain_targets[row];
    const u32 i = find_pair(pairs, target);
    if (i == pairs.size())
        return;
    auto* copy = static_cast<RenderTarget*>(pairs[i].instance);
    context->release(*copy);
    allocator.delete_object(copy);
    pairs.erase(pairs.begin() + i);
}

void RenderDevice::add_swap_chain(u32 index, BackBufferWrapper* back_buffer) {
    // An index beyond the end also makes the rows in between, which stay without a back buffer
    // until they are added themselves.
    if (index >= swap_chain_targets.size())
        swap_chain_targets.resize(index + 1);
    back_buffer->swap_chain = static_cast<i32>(index);
    RenderResourceContext* context = new_resource_context();
    insert_pair(swap_chain_targets[index], SwapChainTarget{placeholder_back_buffer, back_buffer});
    for (RenderTarget* target : dependent_targets) {
        // Adding an index again replaces its back buffer but keeps the copies already there;
        // insert_pair would overwrite their pointers and nothing could delete them afterwards.
        if (find_pair(swap_chain_targets[index], target) == swap_chain_targets[index].size())
            create_target_copy(target, context, index);
    }
    execute_resource_contexts(1, &context);
    free_resource_context(context);
}

void RenderDevice::remove_swap_chain(u32 index) {
    if (index >= swap_chain_targets.size())
        return;
    RenderResourceContext* context = new_resource_context();
    for (RenderTarget* target : dependent_targets)
        destroy_target_copy(target, context, index);
    execute_resource_contexts(1, &context);
    free_resource_context(context);
    // Only the pair of the back buffer is left by now; it goes with the row, and the wrapper
    // itself is not deleted.
    swap_chain_targets[index].free();
    swap_chain_targets.erase(swap_chain_targets.begin() + index);
}

void RenderDevice::add_dependent_target(RenderTarget* target, RenderResourceContext* context) {
    // A second registration must stop here, or each row's copy would be replaced without being
    // released.
    for (RenderTarget* listed : dependent_targets) {
        if (listed == target)
            return;
    }
    dependent_targets.push_back(target);
    for (u32 row = 0; row < swap_chain_targets.size(); ++row)
        create_target_copy(target, context, row);
}

void RenderDevice::remove_dependent_target(RenderTarget* target, RenderResourceContext* context) {
    bool listed = false;
    for (RenderTarget* entry : dependent_targets)
        listed = listed || entry == target;
    if (!listed)
        return;
    dependent_targets.remove_first(target);
    for (u32 row = 0; row < swap_chain_targets.size(); ++row)
        destroy_target_copy(target, context, row);
}

}  // namespace torven
