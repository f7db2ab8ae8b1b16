#pragma once
// The renderer's registry of shader templates. Every template of a
// registered shader library becomes a ShaderResources (its GPU shader and its
// binding tables), found by name id; selectors map a name that render
// objects ask for to one template per shader context id, chosen by the
// render caps; constant buffers that carry per-frame values are shared
// between templates by name, with a reference count.
//
// Created by the render interface with the device. Registration, removal and
// destruction run on the main thread while the render thread idles (the
// render configuration is loaded or unloaded) and execute their resource
// contexts at once: creations and releases only, never a draw.
// find_template runs on whichever thread fills a shader context while no
// registration runs; the manager's allocator is thread-safe because variable
// blocks are made and freed from several threads.
//
//   ShaderManager shaders(&device, allocator);
//   shaders.add_libraries(*library); shaders.add_selectors(library->selectors);
//   ShaderContext context(allocator); shaders.find_template(name_id("mesh"), context);

#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/render_resource.h"
#include "render/engine_shader_variables.h"
#include "render/shader_library.h"

namespace torven {

class RenderDevice;
class ResourceNames;
class ShaderContext;
class ShaderResources;

// A constant buffer shared by every template that names it; its data block
// is what their variable blocks point at. The binding value is {low word 1,
// high word 0xFFFFFFFF}.
struct SharedConstantBuffer {
    explicit SharedConstantBuffer(Allocator& allocator) : variables(allocator), bindings(allocator) {}

    i32 reference_count = 0;
    Array<ShaderVariableRecord> variables;
    u32 size = 0;
    u32 offset = 0;
    u64 binding_value = shared_binding_value;
    u8* data = nullptr;  // size bytes, 16-byte aligned
    FrameVariableBindings bindings;
    u32 name = 0;  // the buffer's resource name id

    static constexpr u64 shared_binding_value = 0xFFFFFFFF00000001ull;
};

class ShaderManager : public TraceAllocator {
public:
    // A selector entry: for every context index its template (or null) and
    // no variable block.
    struct SelectorPass {
        ShaderResources* shader;
        VariableBlock* variables;
    };

    ShaderManager(RenderDevice* device, Allocator& allocator);
    // Releases every template's device resource, then frees everything.
    ~ShaderManager() override;
    ShaderManager(const ShaderManager&) = delete;
    ShaderManager& operator=(const ShaderManager&) = delete;

    // Registers every template of the library, or reloads in place the ones
    // registered under the same names. A template whose program the device
    // leaves out (a stage that does not compile) is logged, once, by the
    // library's name (library_name: how messages name the library, e.g.
    // shader_library "core/lighting"; null: not named), its template,
    // variation and stage and the driver's message; it stays registered and
    // draws nothing, as a missing material does. A device that can only
    // compile a stage at its first draw reports it then, on the render
    // thread, in the same line.
    void add_libraries(const ShaderLibrary& library, const char* library_name = nullptr);
    // Unregisters every template of the library that is registered.
    void remove_libraries(const ShaderLibrary& library);
    // Enters or replaces the selectors, resolved against the templates
    // registered now (add a library's templates first).
    void add_selectors(const Array<ShaderSelectorRecord>& selectors);
    void remove_selectors(const Array<ShaderSelectorRecord>& selectors);

    // Copies the selector into context (a new variable block per template,
    // values carried over from the context's previous blocks). False, with
    // the context unchanged, when the selector is not registered; that is
    // logged once per selector until libraries are added again, by name
    // (the caller's text, else the content's name list's, else the id as
    // #ID[hex]) together with the material that names it when material is
    // not 0, and not at all while a library the configuration names is
    // missing, whose own line stands for all of its templates.
    bool find_template(u32 selector, ShaderContext& context, const char* name = nullptr, u32 material = 0);
    // The content's list of names, which messages name selectors and
    // materials by; null: none. Main thread, before contexts are filled.
    void set_names(const ResourceNames* names) { names_ = names; }
    // Set by the library loader while a library group or library that the
    // render configuration names is not loaded; cleared when the
    // configuration is loaded again or unloaded. Main thread.
    void set_libraries_missing(bool missing) { libraries_missing_ = missing; }

    SharedConstantBuffer* acquire_shared_buffer(u32 name, const ConstantBufferRecord& record);
    void release_shared_buffer(u32 name);

    // Writes the per-frame values of every shared buffer.
    void apply_frame_variables(const ShaderFrameInfo& frame);

    // Null when no template of that name id is registered.
    ShaderResources* find_template_resources(u32 template_name) const;
    // The context index of a shader context id; -1 when no selector named it.
    i32 context_index(u32 context_id) const;
    // Null when no buffer of that name is shared.
    const SharedConstantBuffer* shared_buffer(u32 name) const;
    // Null when no selector of that name is registered.
    const Array<SelectorPass>* selector(u32 name) const;
    u32 template_count() const { return templates_.size(); }
    u32 selector_count() const { return selectors_.size(); }
    u32 shared_buffer_count() const { return shared_buffers_.size(); }

private:
    struct TemplateEntry {
        u32 name;
        ShaderResources* resources;
    };
    struct SelectorEntry {
        u32 name;
        Array<SelectorPass>* passes;
    };
    struct SharedEntry {
        u32 name;
        SharedConstantBuffer* buffer;
    };

    void bind_shared_buffers(ShaderResources& resources, const ShaderTemplateRecord& record);
    void release_shared_buffers(ShaderResources& resources);
    void destroy_resources(ShaderResources* resources);
    u32 context_slot(u32 context_id);
    void report_missing(u32 selector_name, const char* name, u32 material);
    void report_failed_program(const ShaderResources& resources, const char* library_name) const;
    void report_failure(const ShaderResources& resources, const char* library_name, const char* failure) const;
    static void report_late_failure(void* manager, RenderResourceHandle handle, const char* why);
    bool fits_device(const ShaderTemplateRecord& record, const char* library_name) const;

    RenderDevice* device_;
    Array<TemplateEntry> templates_;   // sorted by name
    Array<u32> contexts_;              // in order of first appearance
    Array<SelectorEntry> selectors_;   // sorted by name
    Array<SharedEntry> shared_buffers_;  // sorted by name
    bool libraries_missing_ = false;
    const ResourceNames* names_ = nullptr;
    // Selectors whose absence was logged; find_template may run on several
    // threads at once.
    CriticalSection reported_lock_;
    Array<u32> reported_missing_;
    // How messages name each registered template's library, for a failure
    // the device reports later.
    struct LibraryName {
        const ShaderResources* resources;
        char name[128];
    };
    Array<LibraryName> library_names_;
};

}  // namespace torven
