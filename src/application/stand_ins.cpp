/*
 * Makes and frees render settings through the caller's allocator, and lets a fence wait pump the
 * window last given to create_swap_chain, if there is one.
 */
#include "application/stand_ins.h"

namespace torven {

RenderSettings* create_render_settings(Allocator& allocator) { return allocator.make_new<RenderSettings>(); }

void destroy_render_settings(Allocator& allocator, RenderSettings* settings) { allocator.delete_object(settings); }

i32 RenderInterface::create_swap_chain(Window* window, bool) {
    window_ = window;
    return 0;
}

void RenderInterface::wait_for_fence(i32) {
    if (window_)
        window_->update();
}

}  // namespace torven
