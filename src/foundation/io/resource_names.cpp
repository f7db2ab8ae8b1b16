/*
 * Turns ids back into readable text for messages. Texts lie back to back in one character block,
 * and a map leads from the 64-bit murmur hash of each to its offset there. The add functions fill
 * both, directly or from a list file through read_list(), while find() and the describe functions
 * only read. An id without a text is printed in hex, so a description can be made even with no
 * table.
 */
#include "foundation/io/resource_names.h"

#include <cstdio>
#include <cstring>

#include "foundation/containers/string.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/temp_allocator.h"

namespace torven {

ResourceNames::ResourceNames(Allocator& allocator) : text_(allocator), offsets_(allocator) {}

void ResourceNames::add(const char* text, u32 length) {
    const Id64 id(murmur_hash_64(text, length, 0));
    // Checked before the block grows, so a repeated text takes no second copy. An empty table
    // given "unit" uses bytes 0 to 4, and the next text starts at offset 5.
    if (id.is_zero() || offsets_.contains(id))
        return;
    const u32 offset = text_.size();
    text_.resize(offset + length + 1);
    std::memcpy(text_.data() + offset, text, length);
    text_[offset + length] = 0;
    offsets_[id] = offset;
}

void ResourceNames::add(const char* text) { add(text, static_cast<u32>(std::strlen(text))); }

bool ResourceNames::read_list(const DiskFileSystem& files) {
    TempAllocator scratch;
    SharedBuffer file = files.open_read(resource_names_file, scratch, false);
    if (file.empty())
        return false;
    StreamReader reader(file);
    String list(scratch);
    if (!reader.read_all(list))
        return false;
    const char* line = list.c_str();
    const char* end = line + list.length();
    while (line < end) {
        const char* line_end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        // A last line without a newline ends with the list; stepping past it then ends the loop.
        if (!line_end)
            line_end = end;
        const char* blank = static_cast<const char*>(std::memchr(line, ' ', static_cast<size_t>(line_end - line)));
        // Both words must be non-empty. In "unit a/b" the blank is at 4, which adds "unit" (4
        // bytes) and "a/b" (3 bytes); any later blank stays part of the name.
        if (blank && blank > line && blank + 1 < line_end) {
            add(line, static_cast<u32>(blank - line));
            add(blank + 1, static_cast<u32>(line_end - blank - 1));
        }
        line = line_end + 1;
    }
    return true;
}

const char* ResourceNames::find(Id64 id) const {
    const u32* offset = offsets_.lookup(id);
    // The pointer leads into text_, so it must not be kept across an add(), which resizes that
    // block.
    return offset ? text_.data() + *offset : nullptr;
}

const char* describe_resource(const ResourceNames* names, Id64 type, Id64 name,
                              char (&out)[resource_description_size]) {
    const char* type_text = names ? names->find(type) : nullptr;
    const char* name_text = names ? names->find(name) : nullptr;
    // Declared outside the branch because type_text may still point at it when the description is
    // written below.
    char type_hex[id64_hex_size];
    if (!type_text) {
        std::snprintf(type_hex, sizeof type_hex, "%016llx", static_cast<unsigned long long>(type.to_u64()));
        type_text = type_hex;
    }
    if (name_text)
        std::snprintf(out, sizeof out, "%s \"%s\"", type_text, name_text);
    else
        std::snprintf(out, sizeof out, "%s %016llx", type_text, static_cast<unsigned long long>(name.to_u64()));
    return out;
}

const char* describe_resource(const ResourceNames* names, const char* type, Id64 name,
                              char (&out)[resource_description_size]) {
    // Uses the same hash and seed 0 as add(); with another seed no registered type would be found.
    return describe_resource(names, Id64(murmur_hash_64(type, static_cast<u32>(std::strlen(type)), 0)), name, out);
}

const char* describe_name(const ResourceNames* names, u32 id, char (&out)[resource_description_size]) {
    if (const char* text = names ? names->find_id32(id) : nullptr)
        std::snprintf(out, sizeof out, "\"%s\"", text);
    else
        std::snprintf(out, sizeof out, "%08x", id);
    return out;
}

const char* describe_name(const ResourceNames* names, Id64 id, char (&out)[resource_description_size]) {
    if (const char* text = names ? names->find(id) : nullptr)
        std::snprintf(out, sizeof out, "\"%s\"", text);
    else
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(id.to_u64()));
    return out;
}

}  // namespace torven
