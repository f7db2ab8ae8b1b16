#pragma once
// Writes bundle and patch files: the resources of a package (a patch holds
// newer versions of some of them) in one segment-compressed stream.
//
// File: u32 leading word (readers ignore it), then the segment stream of
//   u32 n; 32 property slots of u64 (0 = unused; the non-zero ids in slot
//   order are properties 0, 1, ...); n x {u64 type, u64 name}; then per
//   resource in list order {u64 type, u64 name, u32 variant count v,
//   v x {u32 property mask, u32 size}, the v variants' data back to back}.
//
// A patch is written like a bundle and named patch_file_name(package, i).
//
// Pure; any thread.
//
//   BundleDesc d; d.resources.push_back({content_id("lua"), content_id("main"), {{0, lua_bytes}}});
//   std::vector<std::uint8_t> file; std::string why; if (!write_bundle(d, file, &why)) fail(why);

#include <cstdint>
#include <string>
#include <vector>

#include "content/segment_stream_writer.h"

namespace torven::content {

struct ResourceVariant {
    // Bit j: property j (the j-th non-zero slot).
    std::uint32_t property_mask = 0;
    std::vector<std::uint8_t> data;
};

struct BundleResource {
    std::uint64_t type = 0;
    std::uint64_t name = 0;
    std::vector<ResourceVariant> variants;
};

struct BundleDesc {
    // Up to 32 slots in order; 0 leaves a slot unused.
    std::vector<std::uint64_t> property_slots;
    std::vector<BundleResource> resources;
    std::uint32_t leading_word = 0;
    SegmentMode mode = SegmentMode::compressed;
};

// The decompressed stream of the bundle.
bool write_bundle_stream(const BundleDesc& desc, std::vector<std::uint8_t>& out, std::string* error);
// The whole file. False (error set) when the description breaks a rule:
// more than 32 slots, a mask naming a property that no slot holds, a
// resource without variants, or a stream of 4 GiB or more.
bool write_bundle(const BundleDesc& desc, std::vector<std::uint8_t>& out, std::string* error);

}  // namespace torven::content
