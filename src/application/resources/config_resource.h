#pragma once
// The "config" and "render_config" resource types: value blobs.
//
// The load callback reads the resource's whole data into one block (alignment
// 4) and checks it as a value blob (ValueBlob::relocate); a blob that fails
// the check is refused (logged) and nothing is kept. The resource is the blob
// block itself: read it through ValueBlob::root(resource). The destroy
// callback frees the block.
//
// load runs on the loader thread, destroy on the main thread.
//
//   ConfigView root = ValueBlob::root(manager.get(resource_type_id("config"), name));

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

class StreamReader;

void* load_value_blob_resource(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag);
void destroy_value_blob_resource(void* user_data, void* resource, Allocator& allocator, u32 tag);

}  // namespace torven
