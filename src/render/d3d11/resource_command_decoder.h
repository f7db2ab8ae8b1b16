#pragma once
// Reads one resource-context command into typed form and checks it before
// the resource manager acts on it: the payload must hold its record, a
// release must name a handle, buffer sizes must fit, a declaration's
// semantics, element types and streams must be in range, and a texture's
// surface table must be empty or hold one pointer per face and level. Pure;
// any thread.
//
//   DecodedResourceCommand c; const char* why;
//   if (decode_resource_command(message, c, &why)) ...;

#include "render/d3d11/command_messages.h"

namespace torven {

struct DecodedResourceCommand {
    u32 kind = 0;
    RenderResource* resource = nullptr;  // shaders and render targets
    VertexBufferData vertex_buffer = {};
    IndexBufferData index_buffer = {};
    VertexDeclarationDescription vertex_declaration = {};
    TextureData texture = {};
    ReleaseData release = {};
};

// False with *error for a malformed command; kinds above 11 decode as
// themselves and are skipped by the manager.
bool decode_resource_command(const CommandMessage& message, DecodedResourceCommand& out, const char** error);

}  // namespace torven
