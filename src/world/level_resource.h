#pragma once
// The "level" resource: one blob of placed units, their data, light
// overrides, trigger volumes, flow links, particle effects, splines, a
// navigation mesh block, an embedded prototype unit and the level flow graph
// (see docs/content_formats.md, "level").
//
// The blob stays byte for byte as stored; what the running program adds to
// it (the decoded prototype unit and the navigation mesh's three table
// pointers) lives in the LevelResource record beside it. The blob is checked
// once at load: a malformed one is refused (null), so a Level never reads
// outside it.
//
// Threads: load on the loader thread (it only records the prototype's GPU
// creations in the given context); everything else on the main thread.
//
//   LevelResource* resource = load_level_resource(bytes, size, allocator, context);
//   bring_in_level_resource(resource);  ...  world.load_level(resource, -2);

#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

class RenderResourceContext;
class StreamReader;
struct UnitResource;

// The navigation mesh block's pointers, filled when the level is brought in.
struct LevelNavigationMesh {
    const u8* block;    // the block in the blob: {u32 a, u32 b, u32, 3 pointer slots as stored}
    const u8* table_a;  // a entries of 24 bytes
    const u8* table_b;  // b entries of 12 bytes
    const u8* rest;
};
static_assert(sizeof(LevelNavigationMesh) == 32, "four pointers");

struct LevelResource {
    u8* blob;
    u32 size;
    UnitResource* prototype;  // null when the level embeds none
    LevelNavigationMesh navigation_mesh;
};
static_assert(sizeof(LevelResource) == 56, "blob, size, prototype, navigation mesh");

// The little-endian u32 at offset of a level blob.
inline u32 read_level_u32(const u8* blob, u32 offset) {
    u32 v;
    std::memcpy(&v, blob + offset, 4);
    return v;
}

constexpr u32 level_header_size = 72;
constexpr u32 level_unit_record_size = 48;

// The units a level places (word 0 of its blob). A level that places more
// than a game has unit handles (UnitHandleTable::slot_count) is refused at
// load.
inline u32 level_unit_count(const LevelResource& level) { return read_level_u32(level.blob, 0); }

// Copies and checks a level blob and decodes its prototype unit. Null for a
// malformed blob.
LevelResource* load_level_resource(const u8* bytes, u32 size, Allocator& allocator, RenderResourceContext* context);
void unload_level_resource(LevelResource* resource, Allocator& allocator, RenderResourceContext* context);
// Makes the prototype's physics meshes (as a unit's bring-in) and fills the
// navigation mesh's table pointers.
void bring_in_level_resource(LevelResource* resource);
// Releases the prototype's physics meshes.
void bring_out_level_resource(LevelResource* resource);

// The resource manager's callbacks for "level" (the load's tag resolves as
// for "unit").
void* load_level_resource_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator,
                                   u32 tag);
void unload_level_resource_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);
void bring_in_level_resource_callback(void* user_data, void* resource);
void bring_out_level_resource_callback(void* user_data, void* resource);

}  // namespace torven
