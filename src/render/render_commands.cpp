// The render thread's side of the command ring: what each command does, and
// the main-thread calls that post the set_render_variable command.

#include <cstring>

#include "application/window.h"
#include "foundation/config/config_tree.h"
#include "foundation/containers/string.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/threads/event.h"
#include "render/d3d11/render_resource_context.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"

namespace torven {

namespace {

// The record is raw bytes, so it is copied into a typed local and not cast in place. Command has
// to match the kind in the record's header: sizeof(Command) bytes are read whatever size the
// header gives. Pointers in the payload are copied as addresses, so what they point to must still
// be alive.
template <class Command>
Command read_command(const u8* record) {
    Command command;
    std::memcpy(&command, record, sizeof command);
    return command;
}

// The store's value under name, or null.
ConfigTree* find_value(ConfigTree& store, const char* name) {
    // A store that is not an object has no members to search, so every name is unknown in it. The
    // pointer returned leads into the store itself: writing through it changes the setting, as
    // set_render_variable does.
    if (store.type != ConfigTree::type_object)
        return nullptr;
    auto it = store.object.find(String(name));
    return it == store.object.end() ? nullptr : &it->value;
}

}  // namespace

// Runs one record on the render thread. The header is copied first to learn the kind, then the
// case reads the whole record again as that kind's struct.
void RenderInterface::execute_command(const u8* record) {
    RenderCommandHeader header;
    std::memcpy(&header, record, sizeof header);
    switch (header.kind) {
    case render_command_stop:
        // Only raises the flag; the function returns as it does after any other command.
        stop_ = 1;
        break;
    case render_command_initialize_device: {
        auto command = read_command<InitializeDeviceCommand>(record);
        // Every later command needs the device.
        if (!device_->initialize(*command.settings))
            fatal_error("The render device could not be initialised");
        break;
    }
    case render_command_create_swap_chain: {
        // The index is written through the poster's pointer from this thread, so the poster must
        // keep that u32 alive and wait for the command before reading it. Only the low byte of
        // fullscreen counts: 0x100 reads as false, 0x101 as true.
        auto command = read_command<CreateSwapChainCommand>(record);
        *command.result = device_->create_swap_chain(command.window, (command.fullscreen & 0xFF) != 0);
        break;
    }
    case render_command_resize_swap_chain: {
        auto command = read_command<ResizeSwapChainCommand>(record);
        device_->resize_swap_chain(command.window, command.width, command.height);
        break;
    }
    case render_command_present:
        device_->present(read_command<PresentCommand>(record).swap_chain);
        break;
    case render_command_execute_resource_contexts: {
        // The command owns the array but not the contexts in it. Their in-flight marks are cleared
        // only after the device has executed them, and the array is deleted last because the loop
        // still walks it.
        Array<RenderResourceContext*>* contexts = read_command<ExecuteResourceContextsCommand>(record).contexts;
        device_->execute_resource_contexts(contexts->size(), contexts->data());
        for (RenderResourceContext* context : *contexts)
            context->set_in_flight(false);
        allocator_.delete_object(contexts);
        break;
    }
    case render_command_signal_fence:
        // Once the event is set, its waiter may let go of it and of whatever earlier commands
        // pointed to, so nothing may touch the fence after this call.
        read_command<SignalFenceCommand>(record).fence->set();
        break;
    case render_command_set_render_variable:
        set_render_variable(read_command<SetRenderVariableCommand>(record));
        break;
    case render_command_set_fullscreen: {
        auto command = read_command<SetFullscreenCommand>(record);
        device_->set_fullscreen(command.window, (command.fullscreen & 0xFF) != 0,
                                static_cast<u32>(command.output_index));
        break;
    }
    case render_command_resize_target: {
        auto command = read_command<ResizeTargetCommand>(record);
        device_->resize_target(command.window, command.width, command.height);
        break;
    }
    case render_command_render_world: {
        const auto command = read_command<RenderWorldCommand>(record);
        // The check comes before the world is used: an unregistered world has been deleted, and
        // this command may still carry its address.
        if (!accepts_world_command(command.render_world, header.kind))
            break;
        // Selected before rendering, so the world renders with this command's swap chain active
        // and not the one an earlier command left.
        device_->set_active_swap_chain(command.swap_chain);
        command.render_world->render(*device_, command.camera, command.viewport, command.shading_environment,
                                     *global_resources_, *layer_configs_, resource_generators_, shader_manager_,
                                     command.aspect_ratio);
        break;
    }
    case render_command_register_world:
    case render_command_unregister_world:
    case render_command_update_world:
        execute_world_command(record, header.kind);
        break;
    default:
        break;
    }
}

// Compares addresses and never follows the pointer, so it can judge a world that is already
// deleted. A register command is let through before the search, since its world cannot be in the
// list yet; a null world is refused for every kind.
bool RenderInterface::accepts_world_command(const RenderWorld* render_world, u32 kind) {
    if (!render_world) {
        log_message("RenderInterface", "World command %u ignored: it names no render world", kind);
        return false;
    }
    if (kind == render_command_register_world)
        return true;
    for (const RenderWorld* registered : registered_render_worlds_)
        if (registered == render_world)
            return true;
    log_message("RenderInterface", "World command %u ignored: its render world is not registered", kind);
    return false;
}

// Shared path of register, update and unregister: find the world, check it, record its resource
// work into a fresh context, execute that, then clean up. The world pointer is read through each
// kind's own struct because its offset differs: byte 8 in an unregister record, byte 16 in the
// other two.
void RenderInterface::execute_world_command(const u8* record, u32 kind) {
    RenderWorld* render_world = nullptr;
    if (kind == render_command_register_world)
        render_world = read_command<RegisterWorldCommand>(record).render_world;
    else if (kind == render_command_update_world)
        render_world = read_command<UpdateWorldCommand>(record).render_world;
    else
        render_world = read_command<UnregisterWorldCommand>(record).render_world;
    if (!accepts_world_command(render_world, kind))
        return;
    // Made only after the check, so a refused command leaves no context to free.
    RenderResourceContext* context = device_->new_resource_context();
    switch (kind) {
    case render_command_register_world:
        registered_render_worlds_.push_back(render_world);
        render_world->create_gpu_resources(context);
        break;
    case render_command_update_world: {
        const auto command = read_command<UpdateWorldCommand>(record);
        // The frame's changes are applied before time advances, so the step and the particles work
        // on the new state. The frame goes back to the world last and must not be read after that.
        render_world->update(*command.frame, context);
        render_world->step(command.time, command.delta_time);
        render_world->update_particles(command.delta_time, context);
        render_world->return_frame(command.frame);
        break;
    }
    default:
        render_world->release_gpu_resources(context);
        break;
    }
    // The recorded work runs before its context is freed, and objects destroyed by this command
    // are freed only after that work has run.
    device_->execute_resource_contexts(1, &context);
    device_->free_resource_context(context);
    render_world->free_destroyed_objects();
    if (kind == render_command_unregister_world) {
        // The proxy's current frame came from the world's pool, which the
        // world frees with itself.
        registered_render_worlds_.remove_first(render_world);
        // The world has left the list by now, so a later command that still carries its address is
        // refused and not run on freed memory.
        allocator_.delete_object(render_world);
        allocator_.delete_object(read_command<UnregisterWorldCommand>(record).proxy);
    }
}

namespace {

// Names a text that the setting of its name could not take, by what the
// setting kept.
void report_render_variable_text(const char* name, const ConfigTree& target, const char* text) {
    if (target.type == ConfigTree::type_int)
        log_message("RenderInterface",
                    "The render setting %s is a whole number: its value must be digits, a whole number from "
                    "-2147483648 to 2147483647, not \"%s\"; it keeps %d",
                    name, text, target.int_value);
    else if (target.type == ConfigTree::type_float)
        log_message("RenderInterface",
                    "The render setting %s is a number: its value must be a number, not \"%s\"; it keeps %g", name,
                    text, static_cast<double>(target.float_value));
    else
        log_message("RenderInterface",
                    "The render setting %s is a switch: its value must be \"true\" or \"false\", not \"%s\", which "
                    "reads as false",
                    name, text);
}

}  // namespace

// Looks the name up in one of the two stores and assigns the typed value if there is one,
// otherwise the text. With neither, the setting stays as it is. The payload is freed at the end on
// every path, an unknown name included.
void RenderInterface::set_render_variable(const SetRenderVariableCommand& command) {
    ConfigTree& store = command.settings ? render_settings() : render_caps();
    const char* name = command.name->c_str();
    if (ConfigTree* target = find_value(store, name)) {
        if (command.value)
            assign_render_variable(*target, *command.value);
        else if (command.text && !assign_render_variable_text(*target, command.text->c_str()))
            report_render_variable_text(name, *target, command.text->c_str());
    } else {
        log_message("RenderInterface", "Could not find variable: %s in %s", name,
                    command.settings ? "RenderSettings" : "RenderCaps");
    }
    // The name used in the messages above points into this String, so it can be deleted only here,
    // after the last of them.
    allocator_.delete_object(command.name);
    if (command.text)
        allocator_.delete_object(command.text);
    if (command.value)
        allocator_.delete_object(command.value);
}

// Takes over text and value, which the render thread deletes after the command ran. The name is
// copied, as the caller's characters may be gone by then.
void RenderInterface::post_render_variable(bool settings, const char* name, String* text,
                                           RenderVariableValue* value) {
    auto command = make_render_command<SetRenderVariableCommand>(render_command_set_render_variable);
    command.name = allocator_.make_new<String>(name, allocator_);
    command.text = text;
    command.value = value;
    command.settings = settings ? 1 : 0;
    post_command(command.header);
}

void RenderInterface::set_render_setting(bool settings, const char* name, const char* value_text) {
    post_render_variable(settings, name, allocator_.make_new<String>(value_text, allocator_), nullptr);
}

// The value travels as 64 raw bits that type explains: the float 1.0 is passed as 0x3F800000. For
// a string only the address is carried, not the characters.
void RenderInterface::set_render_setting_value(bool settings, const char* name, u32 type, u64 value) {
    auto* typed = allocator_.make_new<RenderVariableValue>();
    typed->type = type;
    typed->unused = 0;
    typed->value = value;
    post_render_variable(settings, name, nullptr, typed);
}

// Waits first, so the lookup does not run while the render thread is still changing a setting. The
// pointer leads into the live store, so a setting posted later can change what it shows.
const ConfigTree* RenderInterface::render_config_value(bool settings, const char* name) {
    wait_until_idle();
    return find_value(settings ? render_settings() : render_caps(), name);
}

}  // namespace torven
