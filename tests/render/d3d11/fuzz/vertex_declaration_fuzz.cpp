// Vertex declarations come from content: any 332 bytes are refused or turn
// into input elements whose names, formats, slots and offsets are in range.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "render/d3d11/d3d_geometry_creator.h"
#include "render/d3d11/vertex_element_types.h"

using namespace torven;

namespace {
void quiet(const char*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_log_sink(&quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Shorter inputs are skipped and bytes past the struct are ignored; the copy also gives the
    // declaration the alignment that raw input lacks.
    if (size < sizeof(VertexDeclarationDescription))
        return 0;
    VertexDeclarationDescription d;
    std::memcpy(&d, data, sizeof d);
    D3DGeometryCreator creator(nullptr, nullptr, default_allocator());
    {
        D3DVertexDeclarationRecord record(creator);
        creator.build_input_elements(record, d);
        // The builder and the separate check must agree: a record is valid exactly when the check
        // returns no complaint.
        if (record.valid != (check_vertex_declaration(d) == nullptr))
            __builtin_trap();
        // Next free byte in each slot. Elements of 12 and 8 bytes in slot 0 must sit at 0 and 12,
        // while slot 1 starts again at 0. The slot is tested before it is used as an index here.
        u32 offsets[16] = {};
        for (const D3D11_INPUT_ELEMENT_DESC& e : record.elements) {
            if (e.InputSlot >= 16 || e.AlignedByteOffset != offsets[e.InputSlot] || !e.SemanticName)
                __builtin_trap();
            bool known = false;
            // Finds the element's type again from its format, since the size needed to advance the
            // offset is stored by type.
            for (u32 t = 0; t < vertex_element_type_count; ++t)
                if (vertex_element_dxgi_format[t] == static_cast<u32>(e.Format)) {
                    offsets[e.InputSlot] += vertex_element_bytes[t];
                    known = true;
                    break;
                }
            if (!known)
                __builtin_trap();
        }
        record.elements.free();
        record.layouts.free();
    }
    return 0;
}
