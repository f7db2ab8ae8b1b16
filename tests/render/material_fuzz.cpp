// Arbitrary bytes as a "material" resource (first byte even) or a
// "shading_environment" resource (odd), after the mode byte. An accepted
// material gets a render material made from each entry (its defaults read at
// the file's offsets); an accepted environment is bound, updated and written,
// and its messages are applied to its render object (slots and offsets from
// the file). Nothing may read or write out of bounds.

#include <cstddef>
#include <cstdint>

#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "render/material.h"
#include "render/render_material.h"
#include "render/render_shading_environment.h"
#include "render/render_world_proxy.h"
#include "render/shading_environment.h"
#include "render/state_reflection_frame.h"

namespace {

using namespace torven;

// Resolves nothing: the fuzzed environment has no material resource.
class NoObjects final : public RenderObjectLookup {
public:
    RenderObject* get(u32) override { return nullptr; }
    u32 index(u32) override { return 0xFFFFFFFFu; }
};

void apply_stream(CommandStream& stream, RenderObject* target, NoObjects& lookup) {
    for (u32 offset = stream.start(); offset < stream.end();) {
        CommandStream::Message message;
        offset = stream.read_message(offset, message);
        u32 type = 0;
        std::memcpy(&type, message.payload, 4);
        if (type == render_object_type_shading_environment)
            static_cast<RenderShadingEnvironment*>(target)->apply_message(message.kind, message.payload,
                                                                            message.payload_size, lookup);
    }
}

void fuzz_material(StreamReader& reader) {
    MaterialResource* resource = load_material(reader, default_allocator());
    if (!resource)
        return;
    for (MaterialEntry* entry : resource->entries) {
        entry->material.tables = &entry->tables;
        RenderMaterial render(default_allocator(), entry->material, nullptr);
    }
    unload_material(resource);
}

void fuzz_environment(StreamReader& reader) {
    ShadingEnvironmentResource* resource = load_shading_environment(reader, default_allocator());
    if (!resource)
        return;
    TraceAllocator state("state_reflection", default_allocator());
    TraceAllocator objects("RenderWorld", default_allocator());
    {
        StateReflectionFrame frame(state, objects);
        RenderWorldProxy proxy(default_allocator(), nullptr);
        proxy.exchange_frame(&frame);
        ShadingEnvironment environment(default_allocator());
        environment.set_resource(resource, proxy, nullptr);
        environment.write_state();
        environment.update();
        environment.write_state();
        RenderObject* target = nullptr;
        CommandStream& created = frame.first_stream;
        for (u32 offset = created.start(); offset < created.end();) {
            CommandStream::Message message;
            offset = created.read_message(offset, message);
            std::memcpy(&target, static_cast<const u8*>(message.payload) + 12, sizeof target);
        }
        NoObjects lookup;
        apply_stream(frame.block(0), target, lookup);
        objects.delete_object(target);
        proxy.exchange_frame(nullptr);
    }
    unload_shading_environment(resource);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (!memory_initialized())
        memory_init();
    if (size < 1 || size > 1u << 20)
        return 0;
    MemoryInputBuffer buffer(data + 1, static_cast<u32>(size - 1));
    StreamReader reader(SharedBuffer::view(buffer));
    if (data[0] % 2 == 0)
        fuzz_material(reader);
    else
        fuzz_environment(reader);
    return 0;
}
