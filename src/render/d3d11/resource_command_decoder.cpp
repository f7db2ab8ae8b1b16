/*
 * Copies a raw command message into the typed member for its kind and checks the values there.
 * Releases share one record, while creations are read and checked by kind; members for other kinds
 * keep what they held. Only the return value tells success, since *error may still hold text after
 * a good decode.
 */
#include "render/d3d11/resource_command_decoder.h"

#include "render/d3d11/d3d_geometry_creator.h"

namespace torven {

namespace {

template <class T>
bool read_record(const CommandMessage& message, T& out) {
    // A longer payload is accepted and its tail ignored; a shorter one would be read past its end.
    if (message.payload_size < sizeof(T))
        return false;
    out = read_payload<T>(message.payload);
    return true;
}

}  // namespace

bool decode_resource_command(const CommandMessage& message, DecodedResourceCommand& out, const char** error) {
    out.kind = message.kind;
    *error = "resource command payload is too short";
    // The reason is preset to the short-payload text, so a failed read below can return at once.
    if (is_release_command(message.kind)) {
        if (!read_record(message, out.release))
            return false;
        if (out.release.handle == invalid_render_resource_handle) {
            *error = "release of an invalid handle";
            return false;
        }
        return true;
    }
    switch (message.kind) {
    case resource_command_create_vertex_buffer:
        if (!read_record(message, out.vertex_buffer))
            return false;
        *error = check_vertex_buffer(out.vertex_buffer.description);
        // The check returns null for a good description, which also clears the preset text.
        return *error == nullptr;
    case resource_command_create_index_buffer:
        if (!read_record(message, out.index_buffer))
            return false;
        *error = check_index_buffer(out.index_buffer.description);
        return *error == nullptr;
    case resource_command_create_vertex_declaration:
        if (!read_record(message, out.vertex_declaration))
            return false;
        *error = check_vertex_declaration(out.vertex_declaration);
        return *error == nullptr;
    case resource_command_create_shader:
    case resource_command_create_render_target: {
        ResourcePointer pointer;
        if (!read_record(message, pointer))
            return false;
        if (!pointer.resource) {
            *error = "resource command names no resource";
            return false;
        }
        out.resource = pointer.resource;
        return true;
    }
    case resource_command_create_texture: {
        if (!read_texture_data(message, out.texture))
            return false;
        // Six faces with 10 levels need 60 surfaces. A count of 0 passes too, for a texture
        // without a surface table.
        const u64 surfaces = static_cast<u64>(out.texture.description.faces) * out.texture.description.mip_levels;
        if (out.texture.surface_count != 0 && out.texture.surface_count != surfaces) {
            *error = "texture surface count does not match its faces and mip levels";
            return false;
        }
        return true;
    }
    default:
        return true;
    }
}

}  // namespace torven
