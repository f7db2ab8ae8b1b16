/*
 * Creates the device on top of a GL context and makes its resources, views, shaders, states and
 * contexts. D3D11CreateDevice checks the arguments, picks a feature level and calls
 * Device::create; most creation methods then build an object and pass it through hand_out, which
 * applies the rules for the caller's out pointer. Lifetime rests on two counters: public_ holds
 * the references callers see, total_ adds the holds of child objects, and the device is deleted
 * when total_ reaches 0. GL names to be freed are queued in garbage_ under a lock until
 * take_garbage collects them.
 */
#include "d3d11/device.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "d3d11/deferred_context.h"
#include "d3d11/immediate_context.h"
#include "d3d11/settings.h"

namespace d3d11_gl {

// The immediate context is built in the body, when gl_context_ is already in place.
Device::Device(std::unique_ptr<GlContext> context, D3D_FEATURE_LEVEL level, bool debug)
    : gl_context_(std::move(context)), level_(level), debug_(debug) {
    immediate_ = std::make_unique<ImmediateContext>(*this);
}

// The GL context goes last: destroying it frees every GL object the device
// and its children made.
Device::~Device() {
    // Explicit resets fix this order whatever the order of the member declarations: the immediate
    // context still has its GL context while it is torn down.
    immediate_.reset();
    gl_context_.reset();
}

namespace {

// The GL driver frees large blocks every frame and takes them again in the
// next (its rasteriser's scene storage among them). With glibc's defaults
// each such free gives the top of a heap back to the system and the next
// frame maps it again, and blocks above a moving threshold are mapped and
// unmapped one by one. Heaps keep up to 64 MiB of free memory instead, and
// blocks up to 32 MiB (glibc's largest threshold) come from the heaps.
void keep_driver_heaps() {
    // mallopt changes the whole process, so one run serves all devices, even if several threads
    // create them at once. The values are 67108864 and 33554432 bytes. Setting them also stops
    // glibc from adjusting the mmap threshold by itself.
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
    });
}

}  // namespace

HRESULT Device::create(UINT flags, D3D_FEATURE_LEVEL level, Device** out) {
    // Runs before the GL context exists, so the driver's allocations for it already follow these
    // settings.
    keep_driver_heaps();
    bool debug = flags & D3D11_CREATE_DEVICE_DEBUG;
    std::unique_ptr<GlContext> context = GlContext::create(debug);
    if (!context)
        return E_FAIL;
    *out = new Device(std::move(context), level, debug);
    return S_OK;
}

// The device has several interface bases, so each answer needs its own static_cast to point at the
// right base. IUnknown goes through ID3D11Device so that it yields the same address each time,
// which COM uses to compare identity. The debug interface exists only on a device created with the
// debug flag.
HRESULT Device::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D11Device)
        *object = static_cast<ID3D11Device*>(this);
    else if (riid == IID_ID3D11StandInReadback)
        *object = static_cast<ID3D11StandInReadback*>(this);
    else if (riid == IID_ID3D11StandInShaderInfo)
        *object = static_cast<ID3D11StandInShaderInfo*>(this);
    else if (riid == IID_ID3D11Debug && debug_)
        *object = static_cast<ID3D11Debug*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

// A caller's reference counts in both counters. total_ goes up first here and comes down last in
// Release, so it never falls below public_. Relaxed order is enough because whoever adds a
// reference already has one.
ULONG Device::AddRef() {
    total_.fetch_add(1, std::memory_order_relaxed);
    return public_.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The caller's share of total_ is given back only after drop_state, so the device cannot be
// deleted while that runs. Say one reference is left and a bound buffer has no other owner:
// public_ is 1 and total_ 2. Dropping the state frees the buffer and takes total_ to 1, and
// release_hold then takes it to 0. If the caller still owns the buffer, the device lives until
// that is released.
ULONG Device::Release() {
    ULONG left = public_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // Bound objects hold the device through their own holds; let go of them
    // so that the device can end once the caller's children are gone.
    if (left == 0)
        immediate_->drop_state();
    release_hold();
    return left;
}

void Device::release_hold() {
    // fetch_sub returns the value before the subtraction, so 1 marks the last hold. The acquire
    // and release order makes the other threads' earlier writes visible to the thread that
    // deletes.
    if (total_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// Makes no GL call, only a queue entry, so it does not need the GL context to be current on the
// calling thread. The flag lets a reader see that something waits without taking the lock.
void Device::discard(GlObject kind, GLuint name) {
    std::lock_guard<std::mutex> guard(garbage_lock_);
    garbage_.push_back({kind, name, 0});
    garbage_pending_.store(true, std::memory_order_release);
}

// Shares the queue with discard, but the entry carries the view's serial and the name 0 in place
// of a GL name.
void Device::forget_view(std::uint64_t serial) {
    std::lock_guard<std::mutex> guard(garbage_lock_);
    garbage_.push_back({GlObject::framebuffer, 0, serial});
    garbage_pending_.store(true, std::memory_order_release);
}

// out should come in empty, since the swap puts its old contents into the queue. The flag is
// cleared inside the lock: outside it, the store could wipe out the true of a discard that came in
// just after the swap, and that entry would go unnoticed until the next one.
void Device::take_garbage(std::vector<Garbage>& out) {
    std::lock_guard<std::mutex> guard(garbage_lock_);
    out.swap(garbage_);
    garbage_pending_.store(false, std::memory_order_release);
}

namespace {

// Settles the out pointer for a finished creation. On success with an out pointer the object's
// reference passes to the caller; without one the object is released and the result is S_FALSE,
// which in D3D11 says the parameters were valid. On failure the object is not touched, a given out
// pointer becomes null and hr is returned unchanged.
template <class T, class Out>
HRESULT hand_out(HRESULT hr, T* object, Out** out) {
    if (out)
        *out = SUCCEEDED(hr) ? object : nullptr;
    else if (SUCCEEDED(hr))
        object->Release();  // a validation-only call
    return SUCCEEDED(hr) && !out ? S_FALSE : hr;
}

}  // namespace

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                             ID3D11Buffer** buffer) {
    if (!desc)
        return E_INVALIDARG;
    Buffer* b = nullptr;
    HRESULT hr = Buffer::create(this, *desc, initial, &b);
    return hand_out(hr, b, buffer);
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                ID3D11Texture2D** texture) {
    if (!desc)
        return E_INVALIDARG;
    Texture2D* t = nullptr;
    HRESULT hr = Texture2D::create(this, *desc, initial, &t);
    return hand_out(hr, t, texture);
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                         ID3D11ShaderResourceView** view) {
    // The types of v and desc select the create_view overload or instance, here and in the three
    // methods below. A null desc is passed on instead of refused, as D3D11 allows views without a
    // description.
    ShaderResourceView* v = nullptr;
    HRESULT hr = create_view(this, resource, desc, &v);
    return hand_out(hr, v, view);
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                       ID3D11RenderTargetView** view) {
    RenderTargetView* v = nullptr;
    HRESULT hr = create_view(this, resource, desc, &v);
    return hand_out(hr, v, view);
}

HRESULT Device::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                       ID3D11DepthStencilView** view) {
    DepthStencilView* v = nullptr;
    HRESULT hr = create_view(this, resource, desc, &v);
    return hand_out(hr, v, view);
}

HRESULT Device::CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                          ID3D11UnorderedAccessView** view) {
    UnorderedAccessView* v = nullptr;
    HRESULT hr = create_view(this, resource, desc, &v);
    return hand_out(hr, v, view);
}

HRESULT Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                  SIZE_T length, ID3D11InputLayout** layout) {
    InputLayout* l = nullptr;
    HRESULT hr = InputLayout::create(this, elements, count, bytecode, length, &l);
    return hand_out(hr, l, layout);
}

// A registered callback replaces the message on stderr and gets no stage. The text it receives
// belongs to log, so a callback that wants to keep it should copy it.
void Device::report_late_shader_failure(IUnknown* shader, int stage, const std::string& log) {
    if (late_failure_)
        late_failure_(late_failure_user_, shader, log.c_str());
    else
        std::fprintf(stderr, "d3d11 stand-in: shader of stage %d does not compile: %s\n", stage, log.c_str());
}

SIZE_T Device::LastShaderError(char* text, SIZE_T size) {
    if (!text || size == 0)
        return 0;
    const std::string& log = last_shader_error();
    // One byte is kept for the terminator, and the check for size 0 above stops size - 1 from
    // wrapping. A log of 100 characters read into 16 bytes gives 15 characters and returns 15, so
    // a result of size - 1 can mean that the text was cut.
    const SIZE_T length = std::min<SIZE_T>(log.size(), size - 1);
    std::memcpy(text, log.data(), length);
    text[length] = 0;
    return length;
}

HRESULT Device::CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11VertexShader** out) {
    return create_shader(this, code, length, ShaderStage::vertex, out);
}

// Tessellation needs 11_0; geometry and compute shaders 10_0.
HRESULT Device::CreateHullShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11HullShader** out) {
    // Feature level constants grow with the level, so a plain comparison works: a 10_1 device
    // refuses hull and domain shaders here but accepts geometry and compute shaders.
    if (level_ < D3D_FEATURE_LEVEL_11_0)
        return E_INVALIDARG;
    return create_shader(this, code, length, ShaderStage::hull, out);
}

HRESULT Device::CreateDomainShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11DomainShader** out) {
    if (level_ < D3D_FEATURE_LEVEL_11_0)
        return E_INVALIDARG;
    return create_shader(this, code, length, ShaderStage::domain, out);
}

HRESULT Device::CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11GeometryShader** out) {
    if (level_ < D3D_FEATURE_LEVEL_10_0)
        return E_INVALIDARG;
    return create_shader(this, code, length, ShaderStage::geometry, out);
}

HRESULT Device::CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11PixelShader** out) {
    return create_shader(this, code, length, ShaderStage::pixel, out);
}

HRESULT Device::CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11ComputeShader** out) {
    if (level_ < D3D_FEATURE_LEVEL_10_0)
        return E_INVALIDARG;
    return create_shader(this, code, length, ShaderStage::compute, out);
}

HRESULT Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
    if (!desc)
        return E_INVALIDARG;
    RasterizerState* s = nullptr;
    HRESULT hr = RasterizerState::create(this, *desc, &s);
    return hand_out(hr, s, state);
}

HRESULT Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) {
    if (!desc)
        return E_INVALIDARG;
    DepthStencilState* s = nullptr;
    HRESULT hr = DepthStencilState::create(this, *desc, &s);
    return hand_out(hr, s, state);
}

HRESULT Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
    if (!desc)
        return E_INVALIDARG;
    BlendState* s = nullptr;
    HRESULT hr = BlendState::create(this, *desc, &s);
    return hand_out(hr, s, state);
}

HRESULT Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
    if (!desc)
        return E_INVALIDARG;
    SamplerState* s = nullptr;
    HRESULT hr = SamplerState::create(this, *desc, &s);
    return hand_out(hr, s, state);
}

// The flags are reserved in D3D11 and must be 0. The new context's first reference goes straight
// to the caller.
HRESULT Device::CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) {
    if (flags != 0 || !context)
        return E_INVALIDARG;
    *context = new DeferredContext(this);
    return S_OK;
}

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
    if (!context)
        return;
    // The immediate context is a member owned by the device, so the reference handed out is
    // counted on the device itself. That keeps both alive for a caller who holds nothing but the
    // context.
    AddRef();
    *context = immediate_.get();
}

HRESULT Device::ReadTexture(ID3D11Texture2D* texture, UINT array_slice, void* rgba8, SIZE_T size) {
    // The cast gives null for a null texture or one of another implementation, so read_texture
    // must be ready for null; read_buffer likewise.
    return immediate_->read_texture(dynamic_cast<Texture2D*>(texture), array_slice, rgba8, size);
}

HRESULT Device::ReadBuffer(ID3D11Buffer* buffer, UINT offset, UINT size, void* data) {
    return immediate_->read_buffer(dynamic_cast<Buffer*>(buffer), offset, size, data);
}

}  // namespace d3d11_gl

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT level_count, UINT sdk_version, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* achieved_level, ID3D11DeviceContext** immediate_context) {
    using namespace d3d11_gl;
    // Cleared before any check, so a caller finds null in both after every failure.
    if (device)
        *device = nullptr;
    if (immediate_context)
        *immediate_context = nullptr;
    if (sdk_version != D3D11_SDK_VERSION || software || (flags & ~D3D11_CREATE_DEVICE_DEBUG) != 0)
        return E_INVALIDARG;
    // An explicit adapter goes with driver type UNKNOWN, as D3D11 demands; without one only
    // HARDWARE is accepted.
    if (adapter ? driver_type != D3D_DRIVER_TYPE_UNKNOWN : driver_type != D3D_DRIVER_TYPE_HARDWARE)
        return E_INVALIDARG;
    static constexpr D3D_FEATURE_LEVEL kDefaults[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                      D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                                      D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
    if (!levels) {
        // A missing list means all known levels, highest first. The count passed with it is
        // ignored, and the 6 must match the length of kDefaults.
        levels = kDefaults;
        level_count = 6;
    } else if (level_count == 0) {
        return E_INVALIDARG;
    }
    D3D_FEATURE_LEVEL max = configured_max_feature_level();
    const D3D_FEATURE_LEVEL* chosen = nullptr;
    // The list is in the caller's order of preference, and the first level not above the
    // configured maximum wins, even if a later one is higher. With a maximum of 10_1, the list
    // 11_0, 10_0, 9_3 gives 10_0. An unknown value fails the call if it is met before a level is
    // chosen; entries after the chosen one are not looked at.
    for (UINT i = 0; i < level_count && !chosen; ++i) {
        bool known = false;
        for (D3D_FEATURE_LEVEL k : kDefaults)
            known = known || k == levels[i];
        if (!known)
            return E_INVALIDARG;
        if (levels[i] <= max)
            chosen = &levels[i];
    }
    if (!chosen)
        return E_FAIL;
    // Written before the device is made, so a caller can pass only this pointer to ask for the
    // level; the call then returns S_FALSE and creates no device.
    if (achieved_level)
        *achieved_level = *chosen;
    if (!device && !immediate_context)
        return S_FALSE;
    Device* d = nullptr;
    HRESULT hr = Device::create(flags, *chosen, &d);
    if (FAILED(hr))
        return hr;
    // The context's reference has to be taken before the Release below. If only the context is
    // wanted, the count goes from 1 to 2 and back to 1, and the device lives on through the
    // context; in the other order the Release would delete it first.
    if (immediate_context)
        d->GetImmediateContext(immediate_context);
    if (device)
        *device = d;
    else
        d->Release();
    return S_OK;
}
