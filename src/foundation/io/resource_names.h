#pragma once
// The texts behind resource and resource type ids, for messages only.
//
// The engine finds resources by id. So that a message can say
// unit "e2e/motion/arm" where it would otherwise say two hex ids, the content
// tool writes the names it built beside the content (resource_names_file in
// the loose-data or bundle folder; docs/content_formats.md gives the format)
// and the application adds the names of the types it registers. Nothing but
// messages reads the table: a missing, partial or stale list changes no
// behaviour, and an id without a text is shown as 16 hex digits.
//
// Owns one block of text and a map from id to text (on the allocator given).
// Filled on the main thread before anything is loaded; from then on only
// read, from any thread (the loader thread names what it refuses).
//
//   ResourceNames names(allocator);
//   names.add("unit");
//   names.read_list(DiskFileSystem(content_root, allocator));
//   char text[resource_description_size];
//   log_message("resources", "%s refused", describe_resource(&names, type, name, text));

#include "foundation/containers/hash_map.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class DiskFileSystem;

// The list the content tool writes beside the content.
constexpr const char* resource_names_file = "resource_names.txt";
// Room for one description: a type, a quoted name and a terminator. Longer
// names are cut.
constexpr u32 resource_description_size = 256;

class ResourceNames {
public:
    explicit ResourceNames(Allocator& allocator);
    ResourceNames(const ResourceNames&) = delete;
    ResourceNames& operator=(const ResourceNames&) = delete;

    // Adds text (length bytes, no terminator needed) under its id; an id
    // already known keeps its first text.
    void add(const char* text, u32 length);
    void add(const char* text);
    // Adds both words of every "<type> <name>" line of the list in files'
    // root. False when there is no list (nothing added); lines without a
    // blank are skipped.
    bool read_list(const DiskFileSystem& files);

    // The text of id, terminated; null when unknown.
    const char* find(Id64 id) const;
    // The first text whose Id64's high word is id (the 32-bit name ids of
    // materials, meshes, shader templates and layers); null when unknown.
    // Walks every text: for messages only.
    const char* find_id32(u32 id) const {
        for (u32 at = 0; at < text_.size();) {
            const char* text = text_.data() + at;
            u32 length = 0;
            while (text[length])
                ++length;
            if (id != 0 && static_cast<u32>(murmur_hash_64(text, length, 0) >> 32) == id)
                return text;
            at += length + 1;
        }
        return nullptr;
    }

private:
    Array<char> text_;         // terminated texts back to back
    HashMap<Id64, u32> offsets_;  // id -> its text's offset in text_
};

// Writes how messages name the resource {type, name} into out and returns
// out: the type's text (16 hex digits when unknown), a blank, and the name's
// text in double quotes (16 hex digits, unquoted, when unknown). names may be
// null: every id is then shown in hex.
const char* describe_resource(const ResourceNames* names, Id64 type, Id64 name,
                              char (&out)[resource_description_size]);
// The same for a type given by its text ("unit"), for code below the
// resource manager that names a resource without its type registry.
const char* describe_resource(const ResourceNames* names, const char* type, Id64 name,
                              char (&out)[resource_description_size]);
// Writes how messages name a name inside a resource (a material, an actor,
// a template, a state) into out and returns out: its text in double quotes
// when the list holds it, otherwise its id in hex (8 digits for a 32-bit
// name id, 16 for an Id64), unquoted.
const char* describe_name(const ResourceNames* names, u32 id, char (&out)[resource_description_size]);
const char* describe_name(const ResourceNames* names, Id64 id, char (&out)[resource_description_size]);

}  // namespace torven
