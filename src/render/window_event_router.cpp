/*
 * Carries a window's new size to the render thread as a posted command that holds the window
 * pointer and both dimensions.
 */
#include "render/window_event_router.h"

#include "render/render_command.h"
#include "render/render_interface.h"

namespace torven {

void WindowEventRouter::on_resize(Window* window, i32 width, i32 height) {
    if (!render_interface_)
        return;
    auto command = make_render_command<ResizeSwapChainCommand>(render_command_resize_swap_chain);
    command.window = window;
    // The casts check no sign, so both sizes must be zero or more.
    command.width = static_cast<u32>(width);
    command.height = static_cast<u32>(height);
    render_interface_->post_command(command.header);
}

}  // namespace torven
