/*
 * Lets other threads drive a render device owned by a separate render thread. Most public calls
 * fill a command record and post it to a ring; the render thread takes the records out one at a
 * time and executes them. A caller that needs a result, or lends memory to a command, posts a
 * fence behind it and waits for that. World changes travel as frames swapped between a proxy and
 * its render world, and resource loaders reach their open contexts through small integer tags.
 * Shutdown has to take the loader hooks away before it stops the thread, because ending a context
 * waits for that thread.
 */
#include "render/render_interface.h"
#include "render/resource_generator.h"

#include <cstdio>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "application/window.h"
#include "d3d11/dxgi.h"
#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/core/assert.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/blocking_ring_buffer.h"
#include "foundation/threads/event.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_config.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/render_object.h"
#include "render/render_settings.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"
#include "render/shader_library_loader.h"
#include "render/shader_manager.h"
#include "render/texture_resource.h"
#include "render/window_event_router.h"
#include "world/unit_resource.h"

namespace torven {

namespace {

// The untyped pointer is the render interface that the constructor registered together with this
// function.
RenderResourceContext* tagged_resource_context(void* renderer, u32 tag) {
    return static_cast<RenderInterface*>(renderer)->resource_context(tag);
}

// The unit loader's lookup carries no user pointer: it resolves through the
// render interface whose hooks are installed (one per process).
RenderInterface* unit_context_renderer = nullptr;

RenderResourceContext* unit_resource_context(u32 tag) {
    return unit_context_renderer ? unit_context_renderer->resource_context(tag) : nullptr;
}

}  // namespace

RenderInterface::RenderInterface(const RenderInterfaceServices& services, RenderDeviceFactory make_device)
    : allocator_("RenderInterface", default_allocator()),
      services_(services),
      windows_(allocator_),
      display_modes_(allocator_),
      worlds_(allocator_),
      registered_render_worlds_(allocator_),
      viewport_templates_(allocator_),
      fences_(allocator_),
      open_contexts_(allocator_) {
    object_manager_ = allocator_.make_new<RenderObjectManager>(services.job_system);
    object_manager_->register_types();
    router_ = allocator_.make_new<WindowEventRouter>(this);
    device_ = make_device(allocator_, services.job_system);
    TORVEN_ASSERT(device_ != nullptr, "no render device");
    device_->enum_display_modes(display_modes_);
    global_resources_ = allocator_.make_new<RenderResourceSet>(allocator_);
    layer_configs_ = allocator_.make_new<LayerConfigTable>(allocator_);
    resource_generators_ = allocator_.make_new<ResourceGeneratorTable>(allocator_);
    // The name is bound to the device's placeholder, not to a real target; back_buffer_size asks
    // the device which target it currently stands for.
    global_resources_->add(name_id("back_buffer"), &device_->placeholder());
    shader_manager_ = allocator_.make_new<ShaderManager>(device_, allocator_);
    shader_library_loader_ =
        allocator_.make_new<ShaderLibraryLoader>(allocator_, services.resource_manager, shader_manager_);
    receive_buffer_ = static_cast<u8*>(allocator_.allocate(receive_buffer_size, alignof(void*)));
    ring_ = allocator_.make_new<BlockingRingBuffer>(allocator_, ring_size);
    TORVEN_ASSERT(object_manager_ && router_ && receive_buffer_ && ring_, "no memory for the render interface");
    // The thread starts running commands at once, so the device, shader manager, receive buffer
    // and ring it works with have to exist before this call.
    render_thread_id_ = services.thread_registry->create_thread("renderer", &render_thread_main, this, 0,
                                                                &render_thread_);
    TORVEN_ASSERT(render_thread_id_ != 0, "the render thread could not be started");
    // The hooks go in after the thread has started, since ending a resource context posts a
    // command and waits for the thread to carry it out.
    if (services.resource_manager) {
        services.resource_manager->set_resource_context_hooks(this, &begin_resource_context, &end_resource_context);
        set_texture_resource_context_lookup(&tagged_resource_context, this);
        unit_context_renderer = this;
        set_unit_resource_context_lookup(&unit_resource_context);
    }
}

RenderInterface::RenderInterface(const RenderInterfaceServices& services)
    : RenderInterface(services, &make_d3d_device) {}

SwapChainDevice* RenderInterface::make_d3d_device(Allocator& allocator, JobSystem* job_system) {
    auto* device = allocator.make_new<D3DRenderDevice>(default_allocator(), job_system);
    TORVEN_ASSERT(device != nullptr, "no memory for the render device");
    device->set_render_caps(&render_caps());
    return device;
}

RenderInterface::~RenderInterface() {
    // Lets the commands already posted drain while everything they point to still exists.
    wait_until_idle();
    router_->clear();
    // From here on no new resource context can be opened through the hooks. Were they still
    // installed after the stop command, ending a context would wait for a thread that no longer
    // takes commands.
    if (services_.resource_manager) {
        services_.resource_manager->set_resource_context_hooks(nullptr, nullptr, nullptr);
        set_texture_resource_context_lookup(nullptr, nullptr);
        set_unit_resource_context_lookup(nullptr);
        unit_context_renderer = nullptr;
    }
    post_command(make_render_command<StopCommand>(render_command_stop).header);
    wait_until_idle();
    // The deletes below touch objects the render thread uses, so the thread must have ended first.
    render_thread_.wait();
    render_thread_.release();

    allocator_.deallocate(receive_buffer_);
    allocator_.delete_object(ring_);
    // Taken down in reverse order of dependence: the loader holds the shader manager, which in
    // turn was made with the device.
    allocator_.delete_object(shader_library_loader_);
    allocator_.delete_object(shader_manager_);
    allocator_.delete_object(device_);
    allocator_.delete_object(object_manager_);
    // The windows outlive this object and were given the router as listener, so they are detached
    // before it is deleted.
    for (Window* window : windows_)
        window->set_event_listener(nullptr);
    allocator_.delete_object(router_);
    for (Event* fence : fences_)
        allocator_.delete_object(fence);
    // Worlds still registered lose their render side here (the render thread
    // is gone, so no GPU resources are released).
    for (const WorldEntry& entry : worlds_) {
        allocator_.delete_object(entry.render_world);
        allocator_.delete_object(entry.proxy);
    }
    release_viewport_templates();
    viewport_templates_.free();
    allocator_.delete_object(resource_generators_);
    allocator_.delete_object(layer_configs_);
    global_resources_->remove_owned();
    allocator_.delete_object(global_resources_);
    fences_.free();
    worlds_.free();
    registered_render_worlds_.free();
    open_contexts_.free();
    windows_.free();
    display_modes_.free();
}

void RenderInterface::render_thread_main(void* self) {
    auto* renderer = static_cast<RenderInterface*>(self);
    while (!renderer->stop_) {
        // Sleeps only after polling has found the ring empty. With a job system the thread runs
        // pool work while it waits; without one it blocks on the ring's event alone.
        if (renderer->take_command())
            renderer->execute_command(renderer->receive_buffer_);
        else if (renderer->services_.job_system)
            renderer->services_.job_system->pool().wait_for_event_and_help(renderer->ring_->has_data());
        else
            renderer->ring_->has_data().wait();
    }
    renderer->ring_->reset();
}

bool RenderInterface::take_command() {
    // Commands come in bursts: polling the ring a little before sleeping
    // spares the poster a wake-up for every record.
    for (u32 poll = 0; poll < idle_polls; ++poll) {
        // Each record lands in the same buffer, overwriting the last one, so execute_command must
        // be done with a record before the next take.
        if (ring_->take(receive_buffer_, receive_buffer_size))
            return true;
    }
    return false;
}

// Can block the caller for as long as the render thread needs to drain the ring. The post is tried
// again in a loop because another thread may have filled the ring in the meantime.
void RenderInterface::post_command(const RenderCommandHeader& record) {
    // A full ring is waited out until the render thread has emptied it.
    while (!ring_->post(&record))
        ring_->drained().wait();
}

void RenderInterface::wait_until_idle() { ring_->drained().wait(); }

void RenderInterface::pump_windows() {
    for (Window* window : windows_)
        window->update();
}

// Posts a fence behind the commands sent so far and returns its slot. Each slot should go to
// wait_for_fence, which deletes the event; one that is not waited for stays until the destructor.
u32 RenderInterface::insert_fence() {
    Event* fence = allocator_.make_new<Event>(false, false);
    TORVEN_ASSERT(fence != nullptr, "no memory for a fence");
    // Takes the first free slot, so the table grows only when all are in use: with slots 0 and 2
    // taken, slot 1 is reused.
    u32 slot = 0;
    fence_lock_.enter();
    while (slot < fences_.size() && fences_[slot])
        ++slot;
    if (slot == fences_.size())
        fences_.push_back(fence);
    else
        fences_[slot] = fence;
    fence_lock_.leave();
    auto command = make_render_command<SignalFenceCommand>(render_command_signal_fence);
    // The command carries the event itself rather than the slot, so the render thread needs
    // neither the table nor its lock. Posting happens outside the lock because it may block on a
    // full ring.
    command.fence = fence;
    post_command(command.header);
    return slot;
}

void RenderInterface::wait_for_fence(u32 slot) {
    Event* fence = nullptr;
    fence_lock_.enter();
    if (slot < fences_.size()) {
        fence = fences_[slot];
        // Clearing the slot under the lock makes this call the sole owner of the event, so it can
        // be deleted below. The slot number may be handed out again right away and must not be
        // kept by the caller.
        fences_[slot] = nullptr;
    }
    fence_lock_.leave();
    if (!fence) {
        log_message("RenderInterface", "wait for fence %u, which is not waiting", slot);
        return;
    }
    // With windows open the wait is cut into short slices with a message pump between them. Work
    // on a swap chain can depend on the window's thread handling messages, and a plain wait could
    // then leave both threads stuck.
    if (windows_.empty()) {
        fence->wait();
    } else {
        while (!fence->wait_for(1))
            pump_windows();
    }
    allocator_.delete_object(fence);
}

void RenderInterface::initialize_device(const DeviceInitParams& params) {
    auto command = make_render_command<InitializeDeviceCommand>(render_command_initialize_device);
    // Only the address is posted, so the fence wait below also keeps the caller's params alive
    // until the render thread has read them.
    command.settings = &params;
    post_command(command.header);
    wait_for_fence(insert_fence());
}

u32 RenderInterface::create_swap_chain(Window* window, bool fullscreen) {
    if (fullscreen) {
        window->set_mouse_focus(true);
        window->set_focus();
    }
    // Added before the wait, so that even for the first window wait_for_fence finds the list
    // non-empty and pumps messages.
    windows_.push_back(window);
    // The router goes in here rather than on the render thread: the message
    // pump reads the listener while the main thread waits for the fence.
    window->set_event_listener(router_);
    // The render thread writes the index through a pointer to this local, so the function must not
    // return, nor read it, before the fence.
    u32 index = 0;
    auto command = make_render_command<CreateSwapChainCommand>(render_command_create_swap_chain);
    command.window = window;
    command.result = &index;
    command.fullscreen = fullscreen ? 1 : 0;
    post_command(command.header);
    wait_for_fence(insert_fence());
    return index;
}

void RenderInterface::back_buffer_size(u32& width, u32& height) {
    wait_until_idle();  // the swap-chain tables belong to the render thread
    RenderResource* target = device_->find_render_target(&device_->placeholder(), -1);
    // The lookup may give null or a resource of another kind; only these three kinds are read as a
    // RenderTarget, and anything else reports 0 by 0.
    const bool is_target = target && (target->type == render_resource_kind_render_target ||
                                      target->type == render_resource_kind_dependent_render_target ||
                                      target->type == render_resource_kind_back_buffer);
    width = is_target ? static_cast<RenderTarget*>(target)->width : 0;
    height = is_target ? static_cast<RenderTarget*>(target)->height : 0;
}

// Returns null when the size is acceptable and otherwise why, which is filled only in that case.
// The sides are 64-bit so that negative or huge requests are compared before any narrowing.
const char* RenderInterface::screen_side_refusal(i64 width, i64 height, char (&why)[160]) {
    if (width >= 1 && height >= 1 && width <= max_texture_side && height <= max_texture_side)
        return nullptr;
    std::snprintf(why, sizeof why, "a side of a frame is 1 to %u pixels", max_texture_side);
    return why;
}

// Adds a memory limit to the side limits. The side check runs first, which also guarantees that
// the casts to u32 below lose nothing.
const char* RenderInterface::screen_size_refusal(i64 width, i64 height, char (&why)[160]) {
    if (screen_side_refusal(width, height, why))
        return why;
    wait_until_idle();  // the dependent targets belong to the render thread
    const u64 needed = device_->swap_chain_bytes(static_cast<u32>(width), static_cast<u32>(height));
    const u64 memory = device_->memory_bytes();
    // A device reporting 0 bytes of memory is not held to the limit. One with 2048 MiB accepts
    // targets of up to 1024 MiB.
    if (memory == 0 || needed <= memory / 2)
        return nullptr;
    constexpr u64 mebibyte = 1024 * 1024;
    // The need is rounded up and the device's memory down, so a need of 1.5 MiB is shown as 2.
    std::snprintf(why, sizeof why,
                  "its render targets take %llu MiB and the device has %llu MiB, of which they may take half",
                  static_cast<unsigned long long>((needed + mebibyte - 1) / mebibyte),
                  static_cast<unsigned long long>(memory / mebibyte));
    return why;
}

// Returns as soon as the command is posted; a caller that must know the frame was handled needs a
// fence.
void RenderInterface::present(u32 swap_chain) {
    auto command = make_render_command<PresentCommand>(render_command_present);
    command.swap_chain = swap_chain;
    post_command(command.header);
}

void RenderInterface::execute_resource_contexts(u32 count, RenderResourceContext* const* contexts) {
    // The list is made on the heap because the command may run after this call has returned, when
    // the caller's array may be gone.
    auto* array = allocator_.make_new<Array<RenderResourceContext*>>(allocator_);
    TORVEN_ASSERT(array != nullptr, "no memory for a resource context list");
    array->reserve(count);
    for (u32 i = 0; i < count; ++i) {
        // Marked before posting, on the calling thread, so that a wait started right after this
        // call already finds the context in flight.
        contexts[i]->set_in_flight(true);
        array->push_back(contexts[i]);
    }
    auto command = make_render_command<ExecuteResourceContextsCommand>(render_command_execute_resource_contexts);
    command.contexts = array;
    post_command(command.header);
}

void RenderInterface::wait_for_resource_context(RenderResourceContext* context) {
    if (windows_.empty()) {
        context->wait();
    } else {
        while (!context->wait_for(1))
            pump_windows();
    }
    // The context goes back to the device here, so the caller's pointer must not be used after
    // this call.
    device_->free_resource_context(context);
}

void RenderInterface::execute_and_release_resource_context(RenderResourceContext* context) {
    execute_resource_contexts(1, &context);
    wait_for_resource_context(context);
}

// Makes both halves of a world: the render world for the render thread and the proxy that the main
// thread writes to. The entry has no World until register_world fills it in.
void RenderInterface::create_render_world(RenderWorld*& render_world, RenderWorldProxy*& proxy) {
    render_world = allocator_.make_new<RenderWorld>(allocator_, services_.job_system, shader_manager_);
    proxy = allocator_.make_new<RenderWorldProxy>(allocator_, shader_manager_);
    TORVEN_ASSERT(render_world && proxy, "no memory for a render world");
    // Gives the proxy a first frame to write into, before any update_world swaps it.
    proxy->exchange_frame(render_world->take_frame());
    worlds_.push_back(WorldEntry{nullptr, render_world, proxy});
}

// The result points into worlds_, so it holds only until an entry is added or removed.
RenderInterface::WorldEntry* RenderInterface::find_world(World* world) {
    for (WorldEntry& entry : worlds_)
        if (entry.world == world)
            return &entry;
    return nullptr;
}

void RenderInterface::register_world(World* world, RenderWorld* render_world) {
    WorldEntry* entry = nullptr;
    // Only an entry that has no world yet matches, so registering the same render world twice ends
    // in the assert below.
    for (WorldEntry& candidate : worlds_)
        if (candidate.render_world == render_world && !candidate.world)
            entry = &candidate;
    TORVEN_ASSERT(entry && world, "register_world takes a world and a render world made by create_render_world");
    entry->world = world;
    auto command = make_render_command<RegisterWorldCommand>(render_command_register_world);
    command.world = world;
    command.render_world = render_world;
    post_command(command.header);
}

void RenderInterface::update_world(World* world, f32 time, f32 delta_time) {
    WorldEntry* entry = find_world(world);
    TORVEN_ASSERT(entry != nullptr, "update_world on a world that is not registered");
    auto command = make_render_command<UpdateWorldCommand>(render_command_update_world);
    command.proxy = entry->proxy;
    command.render_world = entry->render_world;
    // Swaps a frame from the render world for the one the proxy has been filling. The filled frame
    // travels with the command, while the main thread goes on writing into the one it just
    // received.
    command.frame = entry->proxy->exchange_frame(entry->render_world->take_frame());
    command.time = time;
    command.delta_time = delta_time;
    post_command(command.header);
}

void RenderInterface::render_world(World* world, const RenderObjectOwner* camera, const RenderObjectOwner* viewport,
                                   const RenderObjectOwner* shading_environment, u32 swap_chain, f32 aspect_ratio) {
    WorldEntry* entry = find_world(world);
    TORVEN_ASSERT(entry != nullptr && viewport != nullptr, "render_world needs a registered world and a viewport");
    auto command = make_render_command<RenderWorldCommand>(render_command_render_world);
    command.render_world = entry->render_world;
    // Objects are named by render handle, not by pointer. Camera and shading environment are
    // optional and become no_render_handle when null; the viewport is required.
    command.camera = camera ? camera->render_handle : no_render_handle;
    command.viewport = viewport->render_handle;
    command.shading_environment = shading_environment ? shading_environment->render_handle : no_render_handle;
    command.swap_chain = swap_chain;
    command.aspect_ratio = aspect_ratio;
    post_command(command.header);
}

void RenderInterface::unregister_world(World* world) {
    // A last update with zero time sends off whatever the proxy has gathered since the previous
    // one, so it reaches the render world ahead of the unregister command.
    update_world(world, 0, 0);
    WorldEntry* entry = find_world(world);
    auto command = make_render_command<UnregisterWorldCommand>(render_command_unregister_world);
    // Both pointers are copied out before the entry is overwritten by the last one. Removing A
    // from A, B, C leaves C, B, so the order of worlds_ is not kept. After this the destructor's
    // loop no longer sees the pair.
    command.render_world = entry->render_world;
    command.proxy = entry->proxy;
    *entry = worlds_[worlds_.size() - 1];
    worlds_.pop_back();
    post_command(command.header);
}

// Opens a context for a loader and returns a tag for it. The lock covers only the slot search, as
// loaders may open and look up contexts from different threads.
u32 RenderInterface::begin_resource_context(void* self) {
    auto* renderer = static_cast<RenderInterface*>(self);
    RenderResourceContext* context = renderer->device_->new_resource_context();
    ScopedLock lock(&renderer->open_contexts_lock_);
    u32 slot = 0;
    while (slot < renderer->open_contexts_.size() && renderer->open_contexts_[slot])
        ++slot;
    if (slot == renderer->open_contexts_.size())
        renderer->open_contexts_.push_back(context);
    else
        renderer->open_contexts_[slot] = context;
    // Tags are slot plus one, which leaves 0 free to mean no context: slot 0 has tag 1.
    return slot + 1;
}

void RenderInterface::end_resource_context(void* self, u32 tag) {
    auto* renderer = static_cast<RenderInterface*>(self);
    RenderResourceContext* context = nullptr;
    {
        // The lock is let go before the context is executed below. That step waits for the render
        // thread, and holding the lock would stall every other lookup by tag meanwhile.
        ScopedLock lock(&renderer->open_contexts_lock_);
        if (tag != 0 && tag <= renderer->open_contexts_.size()) {
            context = renderer->open_contexts_[tag - 1];
            // With the slot cleared, ending the same tag again finds null and does nothing, unless
            // the slot has been reused since.
            renderer->open_contexts_[tag - 1] = nullptr;
        }
    }
    if (context)
        renderer->execute_and_release_resource_context(context);
}

RenderResourceContext* RenderInterface::resource_context(u32 tag) {
    ScopedLock lock(&open_contexts_lock_);
    // Tag 0, a tag beyond the table and a tag already ended all give null. A context that is found
    // stays usable only until its tag is ended, because that frees it.
    return tag != 0 && tag <= open_contexts_.size() ? open_contexts_[tag - 1] : nullptr;
}

}  // namespace torven
