#pragma once
// Writes the loose-data directory: the index "exploded_database.db" and one
// data file per resource variant.
//
// Index (little-endian, no padding): u32 version (readers ignore it), u32 n,
// n x {u64 type, u64 name, u32 property mask, u32 file number} sorted by
// type, name, mask and file number as unsigned numbers, u32 m, m x u64
// property ids (bit j of a mask is property j). Data file k holds the
// variant's bytes as they are, at "k/100/k" below the directory (file 1234 is
// 12/1234). Files are numbered from 1 in the order variants are added; 0
// means "none" to the reader.
//
// Not thread-safe (one writer per thread).
//
//   LooseDataWriter loose; loose.add({content_id("lua"), content_id("main")}, 0, lua_bytes);
//   std::string why; if (!loose.write(dir, &why)) fail(why);

#include <cstdint>
#include <string>
#include <vector>

#include "content/resource_encoders.h"

namespace torven::content {

class LooseDataWriter {
public:
    static constexpr std::uint32_t version = 1;

    // Bit j of a mask stands for the j-th property added (at most 32).
    void add_property(std::uint64_t id) { properties_.push_back(id); }
    // Adds one variant of a resource; returns its file number.
    std::uint32_t add(ResourceId resource, std::uint32_t property_mask, std::vector<std::uint8_t> data);

    // The index file's bytes.
    std::vector<std::uint8_t> index_bytes() const;
    // The data file path of a file number, relative to the directory.
    static std::string data_file_path(std::uint32_t file);
    // Writes the index and every data file below directory (made as needed).
    // False (error set) when a file cannot be written.
    bool write(const std::string& directory, std::string* error) const;

private:
    struct Variant {
        ResourceId resource;
        std::uint32_t property_mask;
        std::uint32_t file;
        std::vector<std::uint8_t> data;
    };
    std::vector<std::uint64_t> properties_;
    std::vector<Variant> variants_;
};

// Writes bytes to path (its directories made as needed); false on failure.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error);

}  // namespace torven::content
