/*
 * Creates, resizes and switches the swap chains of the device's windows, and lists the display
 * modes of the outputs. A swap chain lives in a slot of swap_chains together with its window and a
 * back buffer wrapper; the other calls find the slot by window and skip free slots and slots
 * without a swap chain. The wrapper passes through the resource manager like other render targets,
 * so a resize has to release it and its dependents before DXGI may change the buffers, and create
 * them again afterwards. The output chosen for fullscreen is kept in chosen_output, which owns a
 * reference.
 */
#include "application/window.h"
#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/d3d_command_executor.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"

namespace torven {

namespace {

// Appends the UTF-8 form of a zero-terminated UTF-16 text of at most max
// units; an unpaired surrogate becomes U+FFFD.
void append_utf8(String& out, const WCHAR* text, u32 max) {
    char bytes[4 * 128 + 1];
    u32 n = 0;
    // A code point takes at most 4 bytes, so n is at most 508 when a pass starts and at most 512
    // after it, which leaves the last of the 513 bytes for the terminator.
    for (u32 i = 0; i < max && text[i] != 0 && n + 4 < sizeof bytes; ++i) {
        u32 c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // written below as F0 9F 98 80. The extra increment steps over the second unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    bytes[n] = 0;
    // The assignment replaces whatever out held before.
    out = static_cast<const char*>(bytes);
}

void list_modes(IDXGIOutput* output, Array<DisplayModeSize>& out) {
    UINT count = 0;
    // The first call only asks for the number of modes, the second fills the array. If either
    // fails, out is left as it was.
    if (output->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_ENUM_MODES_INTERLACED, &count, nullptr) != S_OK ||
        count == 0)
        return;
    TempAllocator temp;
    Array<DXGI_MODE_DESC> modes(temp);
    modes.resize(count);
    if (output->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_ENUM_MODES_INTERLACED, &count, modes.data()) !=
        S_OK)
        return;
    for (u32 i = 0; i < count && i < modes.size(); ++i) {
        const DisplayModeSize size = {modes[i].Width, modes[i].Height};
        // Modes of one size that differ in refresh rate or scaling usually follow each other, so
        // comparing with the last entry is enough to fold such a run into one. A size that returns
        // later in the list is added again.
        if (out.size() > 0 && out.back().width == size.width && out.back().height == size.height)
            continue;
        out.push_back(size);
    }
}

}  // namespace

u32 D3DRenderDevice::create_swap_chain(Window* window, bool fullscreen) {
    DXGI_SWAP_CHAIN_DESC desc = {};
    // Width and height of 0 make DXGI take the size of the window's client area;
    // create_back_buffer_views reads the resulting size back.
    desc.BufferDesc = {0, 0, {0, 0}, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                       DXGI_MODE_SCALING_UNSPECIFIED};
    desc.SampleDesc = {sample_count, sample_quality};
    // Shader input is needed because create_back_buffer_views also makes a shader resource view of
    // the buffer.
    desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = swap_chain_buffer_count;
    desc.OutputWindow = window->hwnd();
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;

    auto* back_buffer = d3d_allocator.make_new<BackBufferWrapper>();
    back_buffer->handle = handles->acquire(render_resource_kind_render_target);
    back_buffer->image_type = 0;
    back_buffer->faces = 1;
    back_buffer->sample_count = 1;
    back_buffer->sample_quality = 0;
    back_buffer->multisampled = 0;
    back_buffer->hint_needs_clearing = 1;
    back_buffer->window = window;

    IDXGISwapChain* swap_chain = nullptr;
    factory->CreateSwapChain(device, &desc, &swap_chain);
    factory->MakeWindowAssociation(window->hwnd(), 0);
    // A null chosen_output leaves the choice of the output to DXGI.
    if (fullscreen && swap_chain)
        swap_chain->SetFullscreenState(TRUE, chosen_output);

    // The first free slot is reused, so the indices of the swap chains in use do not move.
    u32 index = 0;
    while (index < swap_chains.size() && swap_chains[index].in_use)
        ++index;
    if (index == swap_chains.size())
        swap_chains.push_back({});
    // The slot is filled before create_resource, because create_back_buffer_views looks up the
    // swap chain by the wrapper's window.
    swap_chains[index] = {window, swap_chain, back_buffer, true};

    resource_manager->create_resource(back_buffer, nullptr);
    add_swap_chain(index, back_buffer);
    present(index);
    return index;
}

void D3DRenderDevice::resize_swap_chain(Window* window, u32 width, u32 height) {
    for (u32 index = 0; index < swap_chains.size(); ++index) {
        SwapChainEntry& entry = swap_chains[index];
        if (!entry.in_use || entry.window != window || !entry.swap_chain)
            continue;
        DXGI_SWAP_CHAIN_DESC desc;
        entry.swap_chain->GetDesc(&desc);
        // ResizeBuffers fails while anything still refers to the old buffers. The bindings are
        // cleared first, and Flush makes the context carry out destruction that Direct3D 11 would
        // otherwise defer.
        immediate_executor->reset();
        immediate_context->OMSetRenderTargets(0, nullptr, nullptr);
        immediate_context->ClearState();
        immediate_context->Flush();
        Array<RenderResource*> targets(d3d_allocator);
        collect_swap_chain_targets(targets, index);
        resource_manager->release_resources(targets);
        // Buffer count and format are passed on from the current description, and the mode switch
        // flag is repeated because ResizeBuffers sets the flags anew.
        entry.swap_chain->ResizeBuffers(desc.BufferCount, width, height, desc.BufferDesc.Format,
                                        DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH);
        entry.back_buffer->width = width;
        entry.back_buffer->height = height;
        resource_manager->create_resources(targets);
        targets.free();
        return;
    }
}

void D3DRenderDevice::set_fullscreen(Window* window, bool fullscreen, u32 output_index) {
    for (SwapChainEntry& entry : swap_chains) {
        if (!entry.in_use || entry.window != window || !entry.swap_chain)
            continue;
        BOOL state = FALSE;
        IDXGIOutput* target = nullptr;
        if (fullscreen) {
            // output returns a reference that chosen_output takes over, so the previous one is
            // released first. If there is no such output, the earlier choice stays.
            if (IDXGIOutput* chosen = output(output_index)) {
                if (chosen_output)
                    chosen_output->Release();
                chosen_output = chosen;
            }
            entry.swap_chain->GetFullscreenState(&state, &target);
            // The switch is skipped when the swap chain is already fullscreen on the chosen
            // output.
            if (!state || target != chosen_output)
                entry.swap_chain->SetFullscreenState(TRUE, chosen_output);
        } else {
            entry.swap_chain->GetFullscreenState(&state, &target);
            if (state)
                entry.swap_chain->SetFullscreenState(FALSE, nullptr);
        }
        // GetFullscreenState adds a reference to the output it returns.
        if (target)
            target->Release();
    }
}

void D3DRenderDevice::resize_target(Window* window, u32 width, u32 height) {
    for (SwapChainEntry& entry : swap_chains) {
        if (!entry.in_use || entry.window != window || !entry.swap_chain)
            continue;
        // The zero refresh rate and the unknown format leave both to DXGI. A windowed swap chain
        // resizes its window, a fullscreen one changes the display mode.
        const DXGI_MODE_DESC mode = {width, height, {0, 0}, DXGI_FORMAT_UNKNOWN, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                                     DXGI_MODE_SCALING_UNSPECIFIED};
        entry.swap_chain->ResizeTarget(&mode);
    }
}

// The caller owns the returned reference; the outputs passed on the way are released. Null means
// no adapter or an index past the last output.
IDXGIOutput* D3DRenderDevice::output(u32 index) {
    if (!adapter)
        return nullptr;
    IDXGIOutput* candidate = nullptr;
    for (UINT i = 0; adapter->EnumOutputs(i, &candidate) != DXGI_ERROR_NOT_FOUND; ++i) {
        if (i == index)
            return candidate;
        candidate->Release();
    }
    return nullptr;
}

// Appends one entry per output and does not clear out. It works through a factory of its own and
// touches none of the device's members.
void D3DRenderDevice::enum_display_modes(Array<DisplayModeList>& out) {
    IDXGIFactory* own = nullptr;
    if (CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&own)) != S_OK || !own)
        return;
    IDXGIAdapter* a = nullptr;
    for (UINT i = 0; own->EnumAdapters(i, &a) != DXGI_ERROR_NOT_FOUND; ++i) {
        DXGI_ADAPTER_DESC desc = {};
        a->GetDesc(&desc);
        IDXGIOutput* o = nullptr;
        for (UINT k = 0; a->EnumOutputs(k, &o) != DXGI_ERROR_NOT_FOUND; ++k) {
            out.resize(out.size() + 1);
            // The reference holds only until the next resize of out, so it is taken anew for each
            // output.
            DisplayModeList& list = out.back();
            append_utf8(list.adapter_description, desc.Description, 128);
            // The index restarts at 0 for each adapter, so it names an output only together with
            // its adapter.
            list.output_index = k;
            list_modes(o, list.modes);
            o->Release();
        }
        a->Release();
    }
    own->Release();
}

}  // namespace torven
