#pragma once
// Told by the windows about size changes; has the render thread resize the
// window's swap chain (render command 3). Main thread (the message pump).
// The render interface clears the back pointer when it shuts down, after
// which size changes are dropped.
//
//   window.set_event_listener(&router);   // done by render command 2

#include "application/window.h"

namespace torven {

class RenderInterface;

class WindowEventRouter final : public win32::WindowEventListener {
public:
    explicit WindowEventRouter(RenderInterface* render_interface) : render_interface_(render_interface) {}

    void on_resize(Window* window, i32 width, i32 height) override;
    void clear() { render_interface_ = nullptr; }

private:
    RenderInterface* render_interface_;
};

}  // namespace torven
