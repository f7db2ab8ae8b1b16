/*
 * Collects resource variants in memory and writes them as a sorted index plus one file per
 * variant. add hands out file numbers, index_bytes lays out the index, and write stores it and the
 * data through write_file. The file number ties an index record to its data file, so both are
 * derived from the same Variant.
 */
#include "content/loose_data_writer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "content/byte_writer.h"

namespace torven::content {

std::uint32_t LooseDataWriter::add(ResourceId resource, std::uint32_t property_mask, std::vector<std::uint8_t> data) {
    // Numbers follow the position in variants_, so they stay unique only while nothing is removed
    // from it.
    const std::uint32_t file = static_cast<std::uint32_t>(variants_.size() + 1);
    variants_.push_back(Variant{resource, property_mask, file, std::move(data)});
    return file;
}

std::vector<std::uint8_t> LooseDataWriter::index_bytes() const {
    std::vector<const Variant*> sorted;
    for (const Variant& variant : variants_)
        sorted.push_back(&variant);
    // Pointers are sorted, so variants_ keeps its order and no data is copied; the unique file
    // number settles ties.
    std::sort(sorted.begin(), sorted.end(), [](const Variant* a, const Variant* b) {
        return std::tie(a->resource.type, a->resource.name, a->property_mask, a->file) <
               std::tie(b->resource.type, b->resource.name, b->property_mask, b->file);
    });
    std::vector<std::uint8_t> out;
    put_u32(out, version);
    put_u32(out, static_cast<std::uint32_t>(sorted.size()));
    for (const Variant* variant : sorted) {
        put_u64(out, variant->resource.type);
        put_u64(out, variant->resource.name);
        put_u32(out, variant->property_mask);
        put_u32(out, variant->file);
    }
    put_u32(out, static_cast<std::uint32_t>(properties_.size()));
    for (std::uint64_t id : properties_)
        put_u64(out, id);
    return out;
}

std::string LooseDataWriter::data_file_path(std::uint32_t file) {
    return std::to_string(file / 100) + "/" + std::to_string(file);
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
    // A failed directory creation shows up below, when the file cannot be opened.
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check so that a failure while flushing buffered bytes is caught as well.
    out.close();
    if (!out) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

// Stops at the first failure; files written before it stay on disk.
bool LooseDataWriter::write(const std::string& directory, std::string* error) const {
    if (!write_file(directory + "/exploded_database.db", index_bytes(), error))
        return false;
    for (const Variant& variant : variants_)
        if (!write_file(directory + "/" + data_file_path(variant.file), variant.data, error))
            return false;
    return true;
}

}  // namespace torven::content
