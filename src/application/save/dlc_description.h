#pragma once
// A downloadable-content description: the file that names one DLC and its
// package, and the rule for the names of such files.
//
// The file lies directly in the content's "dlc" folder, is named by exactly
// 16 hexadecimal digits (either case, no extension) and holds, little-endian:
// u32 (unchecked), u32 name_length, name_length bytes of text and a zero, u32
// package_length, package_length bytes of text and a zero. The texts are taken
// up to their first zero byte. Every length is checked against the bytes the
// file still holds before anything is read. Any thread.
//
//   if (is_dlc_file_name(name) && read_dlc_description(reader, entry)) keep(entry);

#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/io/stream_reader.h"

namespace torven {

struct DlcEntry {
    explicit DlcEntry(Allocator& a) : allocator(&a), name(a), package(a) {}
    // A copy of other's texts on a.
    DlcEntry(const DlcEntry& other, Allocator& a)
        : allocator(&a), name(other.name, a), package(other.package, a) {}

    Allocator* allocator;
    String name;
    String package;
};

// Exactly 16 characters, each one of "0123456789abcdefABCDEF".
bool is_dlc_file_name(const String& name);

// Reads one description into out's texts. False, with the reader failed, when
// the file ends before a length or a text it states.
bool read_dlc_description(StreamReader& reader, DlcEntry& out);

}  // namespace torven
