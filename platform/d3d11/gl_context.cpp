#include "d3d11/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "d3d11/settings.h"
#include "window/win32_window.h"

namespace d3d11_gl {

namespace {

std::atomic<std::uint64_t> g_next_id{1};
// The id of the context current on this thread (0: none of ours).
thread_local std::uint64_t t_current_id = 0;

// Lets go of the thread's current context when the thread ends, so that
// another thread can take the device over (the main thread shutting the
// device down after the render thread has stopped, say).
struct ThreadRelease {
    bool egl = false;
    bool sdl = false;
    ~ThreadRelease() {
        if (egl)
            eglReleaseThread();
        if (sdl)
            SDL_GL_MakeCurrent(nullptr, nullptr);
    }
};
thread_local ThreadRelease t_release;

void* egl_lookup(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
void* sdl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

// The surfaceless display is initialised once and kept for the process: the
// driver holds process-wide caches anyway, and re-initialising it per device
// would cost every test its start-up.
EGLDisplay surfaceless_display() {
    static std::mutex lock;
    static EGLDisplay display = EGL_NO_DISPLAY;
    static bool tried = false;
    std::lock_guard<std::mutex> guard(lock);
    if (tried)
        return display;
    tried = true;
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display)
        return display;
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor))
        return display;
    display = d;
    return display;
}

EGLContext create_egl_context(EGLDisplay display, EGLContext share, bool debug) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_DEBUG,
                                 debug ? EGL_TRUE : EGL_FALSE,
                                 EGL_NONE};
    return eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
}

void APIENTRY debug_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* text, const void*) {
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION)
        return;
    std::fprintf(stderr, "d3d11 stand-in: GL %s: %s\n", type == GL_DEBUG_TYPE_ERROR ? "error" : "message", text);
}

}  // namespace

std::unique_ptr<GlContext> GlContext::create(bool debug) {
    std::unique_ptr<GlContext> c(new GlContext());
    c->id_ = g_next_id.fetch_add(1);
    c->debug_ = debug;
    if (win32::window_backend() == win32::Backend::sdl) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
        c->sdl_hidden_window_ = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!c->sdl_hidden_window_)
            return nullptr;
        c->sdl_context_ = SDL_GL_CreateContext(c->sdl_hidden_window_);
        if (!c->sdl_context_)
            return nullptr;
        t_current_id = c->id_;  // SDL made it current here
        if (!c->gl_.load(sdl_lookup))
            return nullptr;
    } else {
        EGLDisplay display = surfaceless_display();
        if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API))
            return nullptr;
        EGLContext context = create_egl_context(display, EGL_NO_CONTEXT, debug);
        if (context == EGL_NO_CONTEXT)
            return nullptr;
        c->egl_display_ = display;
        c->egl_context_ = context;
        if (!c->gl_.load(egl_lookup) || !c->make_current())
            return nullptr;
    }
    if (!c->finish_setup(debug))
        return nullptr;
    c->release_current();
    return c;
}

bool GlContext::finish_setup(bool debug) {
    GLint major = 0, minor = 0;
    gl_.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl_.GetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 4 || (major == 4 && minor < 5))
        return false;
    GLint count = 0;
    gl_.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    bool anisotropic = false;
    for (GLint i = 0; i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(gl_.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (!e)
            continue;
        if (std::strcmp(e, "GL_EXT_polygon_offset_clamp") == 0)
            has_offset_clamp_ = true;
        if (std::strcmp(e, "GL_EXT_texture_filter_anisotropic") == 0 ||
            std::strcmp(e, "GL_ARB_texture_filter_anisotropic") == 0)
            anisotropic = true;
    }
    if (!has_offset_clamp_)
        gl_.PolygonOffsetClamp = nullptr;
    GLint block = 0;
    gl_.GetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &block);
    max_uniform_block_size_ = block > 0 ? static_cast<unsigned>(block) : 16384u;
    if (anisotropic) {
        GLint max = 1;
        gl_.GetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &max);
        max_anisotropy_ = static_cast<float>(max);
    }
    // Direct3D's conventions: row 0 at the top, depth in [0, 1], seamless
    // cube filtering, the first vertex provoking flat attributes.
    gl_.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    gl_.Enable(GL_FRAMEBUFFER_SRGB);
    gl_.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    gl_.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
    if (debug) {
        gl_.Enable(GL_DEBUG_OUTPUT);
        gl_.Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        gl_.DebugMessageCallback(debug_message, nullptr);
    }
    return gl_.GetError() == GL_NO_ERROR;
}

bool GlContext::current_here() const { return t_current_id == id_; }

bool GlContext::make_current() {
    if (t_current_id == id_)
        return true;
    bool ok;
    if (sdl_context_)
        ok = SDL_GL_MakeCurrent(sdl_hidden_window_, sdl_context_) == 0;
    else
        ok = eglMakeCurrent(egl_display_, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_context_) == EGL_TRUE;
    if (ok) {
        t_current_id = id_;
        drawable_window_ = 0;
        (sdl_context_ ? t_release.sdl : t_release.egl) = true;
    }
    return ok;
}

void GlContext::release_current() {
    if (t_current_id != id_)
        return;
    if (sdl_context_)
        SDL_GL_MakeCurrent(sdl_hidden_window_, nullptr);
    else
        eglMakeCurrent(egl_display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_current_id = 0;
    drawable_window_ = 0;
}

bool GlContext::present_to_window(SDL_Window* window, GLuint read_fbo, int width, int height, int sync_interval) {
    if (!sdl_context_ || !window)
        return false;
    // The context stays on the window it presented to last: the window
    // system's drawable of a window lives only while a context is current on
    // it, so going back to the hidden window every frame would make and free
    // the window's buffers (shared memory with the X server) every frame.
    const Uint32 id = SDL_GetWindowID(window);
    if (drawable_window_ != id) {
        if (SDL_GL_MakeCurrent(window, sdl_context_) != 0)
            return false;
        drawable_window_ = id;
        swap_interval_ = -1;  // the interval belongs to the drawable
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    gl_.BlitNamedFramebuffer(read_fbo, 0, 0, 0, width, height, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    if (sync_interval != swap_interval_) {
        SDL_GL_SetSwapInterval(sync_interval);
        swap_interval_ = sync_interval;
    }
    SDL_GL_SwapWindow(window);
    return true;
}

void GlContext::leave_window() {
    if (!sdl_context_ || drawable_window_ == 0 || t_current_id != id_)
        return;
    // Nothing is drawn to the window's buffers here: letting them go asks
    // nothing of the (possibly destroyed) window.
    if (SDL_GL_MakeCurrent(sdl_hidden_window_, sdl_context_) == 0)
        drawable_window_ = 0;
}

bool GlContext::compile_program(GLenum type, const char* source, GLuint& program, std::string& log) {
    program = 0;
    if (t_current_id == id_) {
        program = compile_here(gl_, type, source, log);
        return program != 0;
    }
    std::lock_guard<std::mutex> guard(compile_lock_);
    // Whatever this thread has current (another device's context, say) is
    // current again afterwards.
    // (SDL is asked only when its contexts are in use: it keeps per-thread
    // state for every thread that asks.)
    SDL_Window* sdl_window = sdl_context_ ? SDL_GL_GetCurrentWindow() : nullptr;
    SDL_GLContext sdl_previous = sdl_context_ ? SDL_GL_GetCurrentContext() : nullptr;
    eglBindAPI(EGL_OPENGL_API);
    EGLDisplay egl_display = eglGetCurrentDisplay();
    EGLContext egl_previous = eglGetCurrentContext();
    EGLSurface egl_draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface egl_read = eglGetCurrentSurface(EGL_READ);
    if (!configured_shaders_checked_when_made() || !make_compile_current()) {
        // Nothing to check the source with here: the render thread compiles
        // it at first use and reports a failure then, naming the shader.
        if (!said_no_compile_context_)
            std::fprintf(stderr,
                         "d3d11 stand-in: no context to compile shaders in off the render thread; they compile on "
                         "it at first use\n");
        said_no_compile_context_ = true;
        return true;
    }
    GLuint compiled = compile_here(compile_gl_, type, source, log);
    if (compiled && compile_shares_) {
        // The render thread uses the program next: it must be complete there.
        compile_gl_.Finish();
        program = compiled;
    } else if (compiled) {
        compile_gl_.DeleteProgram(compiled);
    }
    eglMakeCurrent(compile_display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (egl_previous != EGL_NO_CONTEXT)
        eglMakeCurrent(egl_display, egl_draw, egl_read, egl_previous);
    else if (sdl_previous)
        SDL_GL_MakeCurrent(sdl_window, sdl_previous);
    return compiled != 0;
}

// The compile context is an EGL surfaceless one: sharing the device's
// objects when the device's context is EGL too; a mere checker beside an SDL
// context, since SDL shares only with the context current on the calling
// thread.
bool GlContext::make_compile_current() {
    if (!compile_context_) {
        compile_shares_ = sdl_context_ == nullptr;
        compile_display_ = compile_shares_ ? egl_display_ : surfaceless_display();
        if (compile_display_ == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API))
            return false;
        if (compile_shares_)
            compile_gl_ = gl_;
        else if (!compile_gl_.load(egl_lookup))
            return false;
        EGLContext c = create_egl_context(compile_display_, compile_shares_ ? egl_context_ : EGL_NO_CONTEXT, debug_);
        if (c == EGL_NO_CONTEXT)
            return false;
        compile_context_ = c;
    }
    return eglMakeCurrent(compile_display_, EGL_NO_SURFACE, EGL_NO_SURFACE, compile_context_) == EGL_TRUE;
}

GLuint GlContext::compile_here(const GlApi& gl, GLenum type, const char* source, std::string& log) {
    GLuint p = gl.CreateShaderProgramv(type, 1, &source);
    GLint linked = GL_FALSE;
    if (p)
        gl.GetProgramiv(p, GL_LINK_STATUS, &linked);
    if (linked)
        return p;
    char text[2048] = "";
    if (p) {
        gl.GetProgramInfoLog(p, sizeof text, nullptr, text);
        gl.DeleteProgram(p);
    }
    log = text[0] ? text : "the driver gave no log";
    return 0;
}

// Mesa's llvmpipe (22.3) ends each scene on its rasteriser threads with a
// fence: the last thread to finish takes the fence's mutex, counts itself,
// wakes waiters and unlocks. The context thread reads that count without the
// mutex when it looks for a scene to reuse (and when it waits on a fence), and
// once it reads "done" it lets the scene go and with it the scene's reference
// to the fence, often the last: the fence is freed while the last thread may
// still be between its count and its unlock. The unlock then writes a zero
// into freed memory, 8 bytes in, where glibc keeps a free block's back link;
// a later malloc on the render thread follows the broken link and faults.
// A thread is preempted in that window rarely, so the fault came about once
// in some hundreds of runs of a few hundred frames on two busy cores.
//
// So the render thread keeps a reference of its own, a GL sync, to the fence
// of each scene it ends, and lets go of them only once a later scene's fence
// has been seen done: that scene's threads had left every earlier scene,
// unlock included, before they started it. A sync seen done lets go of its
// fence at once, so the one looked at (probe_) is made with a partner that
// holds the same fence. Scenes the driver ends on its own (a scene that
// fills up, a map of a resource the scene uses) are not covered.
void GlContext::hold_scene() {
    if (GLsync sync = gl_.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
        held_.push_back(sync);
    // A device that does not present (or a frame of very many scenes) waits
    // for the driver rather than hold more.
    if (held_.size() > kMaxHeldScenes)
        settle(true);
}

void GlContext::end_frame() {
    hold_scene();
    settle(false);
}

void GlContext::settle(bool wait) {
    if (probe_) {
        const GLenum state = gl_.ClientWaitSync(probe_, 0, wait ? GL_TIMEOUT_IGNORED : 0);
        if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED) {
            auto partner = std::find(held_.begin(), held_.end(), probe_partner_);
            for (auto it = held_.begin(); it != partner; ++it)
                gl_.DeleteSync(*it);
            held_.erase(held_.begin(), partner);
        }
        if (state != GL_TIMEOUT_EXPIRED) {
            gl_.DeleteSync(probe_);  // seen done, or failed: a new one is made below
            probe_ = nullptr;
        }
    }
    if (!probe_ && !held_.empty()) {
        probe_partner_ = held_.back();
        probe_ = gl_.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
}

void GlContext::release_scenes() {
    if (held_.empty() && !probe_)
        return;
    gl_.Finish();
    for (GLsync sync : held_)
        gl_.DeleteSync(sync);
    held_.clear();
    if (probe_)
        gl_.DeleteSync(probe_);
    probe_ = nullptr;
}

GlContext::~GlContext() {
    // A context still current on another thread is destroyed by the driver
    // once that thread lets it go, with the syncs it still holds.
    if (t_current_id == id_)
        release_scenes();
    release_current();
    if (compile_context_)
        eglDestroyContext(compile_display_, compile_context_);
    if (sdl_context_)
        SDL_GL_DeleteContext(sdl_context_);
    if (sdl_hidden_window_)
        SDL_DestroyWindow(sdl_hidden_window_);
    if (egl_context_)
        eglDestroyContext(egl_display_, egl_context_);
}

}  // namespace d3d11_gl
