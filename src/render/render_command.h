#pragma once
// The records of the render command ring: {u32 kind, u32 size, payload}, size
// being the whole record's bytes. Payloads hold pointers at natural 64-bit
// alignment, so the records are 12 to 40 bytes (docs/layout.md). Every record
// is built zeroed, padding included, before its fields are set.
//
// Payload memory: the name, text and typed value of set_render_variable and
// the context array of execute_resource_contexts are allocated by the poster
// on the render interface's allocator and freed by the render thread after
// the command ran; everything else a payload points to belongs to the poster,
// which waits on a fence before letting it go.
//
//   auto command = make_render_command<PresentCommand>(render_command_present);
//   command.swap_chain = 0; render_interface.post_command(command.header);

#include <cstring>

#include "foundation/core/types.h"

namespace torven {

class Event;
class RenderResourceContext;
class RenderWorld;
class RenderWorldProxy;
class StateReflectionFrame;
class String;
class Window;
class World;
struct DeviceInitParams;
template <class T>
class Array;

enum RenderCommandKind : u32 {
    render_command_stop = 0,
    render_command_initialize_device = 1,
    render_command_create_swap_chain = 2,
    render_command_resize_swap_chain = 3,
    render_command_register_world = 4,
    render_command_unregister_world = 5,
    render_command_render_world = 6,
    render_command_update_world = 7,
    render_command_present = 8,
    render_command_execute_resource_contexts = 9,
    render_command_signal_fence = 10,
    render_command_set_render_variable = 11,
    render_command_set_fullscreen = 12,
    render_command_resize_target = 13,
    render_command_kind_count = 14,
};

struct RenderCommandHeader {
    u32 kind;
    u32 size;  // of the whole record
};

struct StopCommand {
    RenderCommandHeader header;
    u32 unused;
};

struct InitializeDeviceCommand {
    RenderCommandHeader header;
    const DeviceInitParams* settings;
};

struct CreateSwapChainCommand {
    RenderCommandHeader header;
    Window* window;
    u32* result;     // receives the swap-chain index
    u32 fullscreen;  // in the low byte
};

struct ResizeSwapChainCommand {
    RenderCommandHeader header;
    Window* window;
    u32 width;
    u32 height;
};

struct RegisterWorldCommand {
    RenderCommandHeader header;
    World* world;
    RenderWorld* render_world;
};

struct UnregisterWorldCommand {
    RenderCommandHeader header;
    RenderWorld* render_world;
    RenderWorldProxy* proxy;
};

struct RenderWorldCommand {
    RenderCommandHeader header;
    RenderWorld* render_world;
    u32 camera;               // render handle, -1: the default camera
    u32 viewport;             // render handle
    u32 shading_environment;  // render handle, -1: none
    u32 swap_chain;
    f32 aspect_ratio;  // -1: width / height of the output target
};

struct UpdateWorldCommand {
    RenderCommandHeader header;
    RenderWorldProxy* proxy;
    RenderWorld* render_world;
    StateReflectionFrame* frame;
    f32 time;
    f32 delta_time;
};

struct PresentCommand {
    RenderCommandHeader header;
    u32 swap_chain;
};

struct ExecuteResourceContextsCommand {
    RenderCommandHeader header;
    Array<RenderResourceContext*>* contexts;  // owned by the command
};

struct SignalFenceCommand {
    RenderCommandHeader header;
    Event* fence;  // owned by the fence's waiter
};

// Types of the settings text format.
enum RenderVariableType : u32 {
    render_variable_bool = 1,
    render_variable_int = 2,
    render_variable_float = 3,
    render_variable_string = 4,
};

// A typed value for set_render_variable. value holds a bool in its low byte,
// an int, a float's bits, or (type string) the address of characters that
// live as long as the loaded settings.
struct RenderVariableValue {
    u32 type;
    u32 unused;
    u64 value;
};

struct SetRenderVariableCommand {
    RenderCommandHeader header;
    String* name;                // owned by the command
    String* text;                // owned by the command, or null
    RenderVariableValue* value;  // owned by the command, or null
    u32 settings;                // nonzero: render settings, 0: render caps
};

struct SetFullscreenCommand {
    RenderCommandHeader header;
    u32 fullscreen;  // in the low byte
    i32 output_index;
    Window* window;
};

struct ResizeTargetCommand {
    RenderCommandHeader header;
    Window* window;
    u32 width;
    u32 height;
};

static_assert(sizeof(StopCommand) == 12 && sizeof(PresentCommand) == 12);
static_assert(sizeof(InitializeDeviceCommand) == 16 && sizeof(ExecuteResourceContextsCommand) == 16 &&
              sizeof(SignalFenceCommand) == 16);
static_assert(sizeof(ResizeSwapChainCommand) == 24 && sizeof(ResizeTargetCommand) == 24 &&
              sizeof(SetFullscreenCommand) == 24 && sizeof(RegisterWorldCommand) == 24 &&
              sizeof(UnregisterWorldCommand) == 24);
static_assert(sizeof(CreateSwapChainCommand) == 32);
static_assert(sizeof(RenderWorldCommand) == 40 && sizeof(UpdateWorldCommand) == 40 &&
              sizeof(SetRenderVariableCommand) == 40);
static_assert(sizeof(RenderVariableValue) == 16);

// The largest record; the render thread's receive buffer is larger still.
inline constexpr u32 render_command_max_size = 40;

// A zeroed record of that kind with its size filled in.
template <class Command>
Command make_render_command(RenderCommandKind kind) {
    Command command;
    std::memset(&command, 0, sizeof command);
    command.header.kind = kind;
    command.header.size = sizeof(Command);
    return command;
}

}  // namespace torven
