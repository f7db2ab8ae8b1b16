#pragma once
// The device's OpenGL 4.5 core context: EGL surfaceless on Mesa when the window
// system is headless, an SDL2 GL context (made on a hidden window of its own)
// when windows are SDL windows. One per device.
//
// create() may run on any thread; it leaves the context current nowhere.
// make_current() binds it to the calling thread, which from then on is the
// render thread; it is cheap when the context is already current there.
// compile_program() runs on any thread: off the render thread it compiles in
// a second context that shares the device's objects.
//
//   std::unique_ptr<GlContext> c = GlContext::create(false);
//   c->make_current(); c->gl().Flush();

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // Whether this context is current on the calling thread.
    bool current_here() const;
    bool windowed() const { return sdl_context_ != nullptr; }
    bool has_polygon_offset_clamp() const { return has_offset_clamp_; }
    float max_anisotropy() const { return max_anisotropy_; }
    // GL_MAX_UNIFORM_BLOCK_SIZE: the bytes of the largest constant buffer a
    // stage can read (GL guarantees 16384; Direct3D 11 gives 65536).
    unsigned max_uniform_block_size() const { return max_uniform_block_size_; }

    // Windowed contexts only: copies the colour attachment 0 of read_fbo
    // (width x height, top row first) over the window's drawable, flipped to
    // the window's bottom-up rows and stretched to its size, then swaps. The
    // caller turns off scissoring and sRGB writes first. The context stays
    // current on that window until it presents to another one or
    // leave_window() is called, so that a steady run of frames keeps the
    // window's buffers.
    bool present_to_window(SDL_Window* window, GLuint read_fbo, int width, int height, int sync_interval);
    // Back on the hidden window (when presenting left the context on a
    // window): call it once the window presented to is gone.
    void leave_window();

    // The driver's scenes (see gl_context.cpp): hold_scene() where the render
    // thread ends one (before it draws into other targets, clears another
    // target or blits), end_frame() once a frame is presented. Render thread
    // only.
    void hold_scene();
    void end_frame();
    // The syncs held now.
    std::size_t held_scenes() const { return held_.size(); }

    // Any thread: compiles and links a separable program of one stage; false,
    // with the driver's log in log, when the source does not compile or link.
    // On the thread where this context is current it compiles there and
    // program is the result; elsewhere it compiles in a compile context, one
    // thread at a time, leaving the thread's current context as it was. When
    // that context cannot share objects with this one (SDL), the source is
    // only checked and program is 0: compile it again on the render thread.
    // (So too, unchecked, when no compile context can be made.)
    bool compile_program(GLenum type, const char* source, GLuint& program, std::string& log);
    // The same with gl on the calling thread's current context.
    static GLuint compile_here(const GlApi& gl, GLenum type, const char* source, std::string& log);

private:
    GlContext() = default;
    bool finish_setup(bool debug);
    void release_current();
    // Lets go of the held syncs made before the probe's partner once the
    // probe is seen done (waiting for it with wait), then puts a probe on the
    // newest held sync when there is none.
    void settle(bool wait);
    // Waits for the driver and lets go of every held sync.
    void release_scenes();
    static constexpr std::size_t kMaxHeldScenes = 1024;
    bool make_compile_current();

    GlApi gl_;
    std::uint64_t id_ = 0;
    void* egl_display_ = nullptr;
    void* egl_context_ = nullptr;
    void* sdl_context_ = nullptr;
    SDL_Window* sdl_hidden_window_ = nullptr;
    // The SDL id of the window the context is current on (0: the hidden one
    // or none), and the swap interval last set (-1: never).
    std::uint32_t drawable_window_ = 0;
    int swap_interval_ = -1;
    // Syncs that keep the driver's fences of ended scenes, oldest first, and
    // the one looked at to learn when they may go, with its partner in held_.
    std::vector<GLsync> held_;
    GLsync probe_ = nullptr;
    GLsync probe_partner_ = nullptr;
    // The context for compiles off the render thread, made at the first.
    std::mutex compile_lock_;
    GlApi compile_gl_;
    void* compile_display_ = nullptr;
    void* compile_context_ = nullptr;
    bool compile_shares_ = false;
    // Whether the standard error was told that shaders are compiled at first
    // use for want of that context: once per context, not once per shader.
    bool said_no_compile_context_ = false;
    bool debug_ = false;
    bool has_offset_clamp_ = false;
    float max_anisotropy_ = 1.0f;
    unsigned max_uniform_block_size_ = 16384;
};

}  // namespace d3d11_gl
