#pragma once
// The device's OpenGL 4.5 core context: EGL surfaceless on Mesa when the window
// system is headless, an SDL2 GL context (made on a hidden window of its own)
// when windows are SDL windows. One per device.
//
// create() may run on any thread; it leaves the context current nowhere.
// make_current() binds it to the calling thread, which from then on is the
// render thread; it is cheap when the context is already current there.
//
//   std::unique_ptr<GlContext> c = GlContext::create(false);
//   c->make_current(); c->gl().Flush();

#include <cstdint>
#include <memory>

#include "d3d11/gl_api.h"

struct SDL_Window;

namespace d3d11_gl {

class GlContext {
public:
    // Null when no 4.5 core context can be made or a core entry point is
    // missing.
    static std::unique_ptr<GlContext> create(bool debug);
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    const GlApi& gl() const { return gl_; }
    bool make_current();
    bool windowed() const { return sdl_context_ != nullptr; }
    bool has_polygon_offset_clamp() const { return has_offset_clamp_; }
    float max_anisotropy() const { return max_anisotropy_; }

    // Windowed contexts only: copies the colour attachment 0 of read_fbo
    // (width x height, top row first) over the window's drawable, flipped to
    // the window's bottom-up rows and stretched to its size, then swaps. The
    // caller turns off scissoring and sRGB writes first.
    bool present_to_window(SDL_Window* window, GLuint read_fbo, int width, int height, int sync_interval);

private:
    GlContext() = default;
    bool finish_setup(bool debug);
    void release_current();

    GlApi gl_;
    std::uint64_t id_ = 0;
    void* egl_display_ = nullptr;
    void* egl_context_ = nullptr;
    void* sdl_context_ = nullptr;
    SDL_Window* sdl_hidden_window_ = nullptr;
    bool has_offset_clamp_ = false;
    float max_anisotropy_ = 1.0f;
};

}  // namespace d3d11_gl
