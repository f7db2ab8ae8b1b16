#pragma once
// Names and ids in written content: the 64-bit name hash (the engine's own
// MurmurHash64A, the one piece of code the writers share with the readers),
// and the file names of bundles and patches.
//
// Pure; any thread.
//
//   std::uint64_t id = content_id("textures/wall");
//   std::string file = bundle_file_name(content_id("boot"));   // lower-case hex

#include <cstdint>
#include <string>

namespace torven::content {

// The Id64 of a text: MurmurHash64A of its bytes with seed 0 ("" gives 0).
std::uint64_t content_id(const std::string& text);
// The Id32 of a text: the high 32 bits of its Id64.
std::uint32_t content_id32(const std::string& text);

// The package id in lower-case hexadecimal without leading zeros (0 is "0").
std::string bundle_file_name(std::uint64_t package_id);
// Patch index of that bundle: bundle_file_name + ".patch_" + index.
std::string patch_file_name(std::uint64_t package_id, int index);

}  // namespace torven::content
