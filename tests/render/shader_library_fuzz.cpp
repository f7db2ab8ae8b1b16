// Arbitrary bytes as a loaded "shader_library": it is refused, or every
// template registers, binds its passes to five layer configurations (the
// fifth without a slot), fills shader contexts through its selectors,
// writes its engine and material variables and carries them over on a
// reload, all within the variable blocks and shared buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/memory.h"
#include "render/layer_config.h"
#include "render/render_settings.h"
#include "render/shader_context.h"
#include "render/shader_library.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"

using namespace torven;

namespace {

// Runs the loader on the bytes and returns null when they are refused. The input and the reader
// end with this call while the library lives on, and the caller destroys it.
ShaderLibrary* load(const uint8_t* data, size_t size) {
    MemoryInputBuffer input(data, static_cast<u32>(size));
    StreamReader reader(SharedBuffer::view(input));
    return static_cast<ShaderLibrary*>(load_shader_library_callback(nullptr, nullptr, reader, default_allocator(), 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The initializer of a function-local static runs once, so the global setup is done on the
    // first input and kept for the later ones.
    static const bool ready = [] {
        memory_init();
        create_render_settings();
        texture_channels().push_back(0);
        return true;
    }();
    (void)ready;
    // Bounds the work for one input, and keeps the cast to u32 in load() lossless.
    if (size > (1u << 20))
        return 0;
    ShaderLibrary* library = load(data, size);
    if (!library)
        return 0;
    // A second library from the same bytes has the same names at other addresses, which is what a
    // reload looks like to the manager.
    ShaderLibrary* reloaded = load(data, size);

    for (u32 slot = 0; slot < 5; ++slot) {
        LayerConfig config(default_allocator());
        config.index = slot;
        LayerRecord layer{};
        for (const ShaderTemplateRecord& record : library->templates)
            for (u32 i = 0; i < record.pass_count; ++i) {
                std::memcpy(&layer.name, &record.pass_layers[i], 4);
                layer.key = static_cast<u64>(slot + 1) << 55;
                // Leaves a name out of every other slot: an even one is found in slots 0, 2 and 4,
                // an odd one in 1 and 3. Binding thus meets both present and missing layers.
                if ((layer.name + slot) % 2 == 0)
                    config.layers.push_back(layer);
            }
        bind_shader_passes(*library, config);
    }

    {
        // The inner scope ends the manager before the libraries it refers to are destroyed.
        ShaderManager shaders(nullptr, default_allocator());
        shaders.add_libraries(*library);
        shaders.add_selectors(library->selectors);
        const Matrix4x4 identity = matrix4x4_identity();
        const RenderResource slots[1] = {{0, 7}};
        ShaderVariableList values(default_allocator());
        for (const ShaderSelectorRecord& selector : library->selectors) {
            ShaderContext context(default_allocator());
            if (!shaders.find_template(selector.name, context))
                continue;
            for (const ShaderContextPass& pass : context.passes)
                if (pass.shader && pass.variables) {
                    // The remainder keeps the types to 0, 1 and 2, so a value may differ in type
                    // from the variable of the same name. The list also grows across passes and
                    // selectors, which repeats names.
                    for (const MaterialVariable& v : pass.shader->object_bindings.material_variables)
                        values.add({v.type % 3, 0, v.name, 0});
                    values.allocate();
                    pass.shader->apply_object_variables(*pass.variables, identity, identity, identity,
                                                        MaterialTextures{slots, 1}, &values);
                    pass.variables->find_variable(selector.name);
                }
            // Template names serve as variable names here. Whether they match does not matter,
            // since the results are ignored.
            for (const ShaderTemplateRecord& record : library->templates) {
                context.set_scalar(record.name, 1.0f);
                context.set_matrix4x4(record.name, identity);
                Vector3 out;
                context.get_vector3(record.name, out);
            }
            ShaderFrameInfo frame{};
            shaders.apply_frame_variables(frame);
            // Switches to the second copy and back with the same context, so values are carried
            // over in both directions and `library` is the registered one again when it is removed
            // below.
            if (reloaded) {
                shaders.add_libraries(*reloaded);
                shaders.find_template(selector.name, context);
                shaders.add_libraries(*library);
                shaders.find_template(selector.name, context);
            }
            // The context's blocks are released while the shaders they belong to are still
            // registered.
            context.release();
        }
        shaders.remove_selectors(library->selectors);
        shaders.remove_libraries(*library);
    }
    if (reloaded)
        destroy_shader_library(reloaded, default_allocator());
    destroy_shader_library(library, default_allocator());
    return 0;
}
