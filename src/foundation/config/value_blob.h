#pragma once
// The value blob: the compact read-only form of a value tree, one block of
// little-endian 32-bit words in which every composite value refers to its
// parts by offset from the start of the blob.
//
//   0   u32 root type, u32 root value word (the root record)
//   8   blocks, each starting at a multiple of 4:
//       string  its text and a 0 byte (each distinct text stored once)
//       array   u32 element type, u32 count, count value words
//       object  u32 count, count entries {u32 key offset, u32 type, u32 word}
//
// The blob keeps these offsets in memory as well (an address does not fit a
// 32-bit word here), so a loaded blob is used in place: relocate only checks
// it. Blobs come from settings (build) and from content (relocate), and are
// read through ConfigView. A blob that no one changes may be read from any
// thread.
//
//   u32 size; void* blob = ValueBlob::build(tree, size, allocator);
//   ConfigView root = ValueBlob::root(blob);

#include "foundation/config/config_tree.h"
#include "foundation/config/config_view.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

class ValueBlob {
public:
    // Deepest nesting of arrays and objects relocate accepts.
    static constexpr u32 max_depth = 256;

    // Builds the blob of root in one block of exactly size bytes from
    // allocator (alignment 4; the caller frees it). Null when allocation
    // fails. Byte strings become nil. An array holds values of one type, its
    // first element's: a later element of another type is stored as that
    // type's empty value (0, false, "", an empty array or object), except
    // that ints and floats are converted to each other. Uses scratch memory
    // of the calling thread (needs memory_init).
    static void* build(const ConfigTree& root, u32& size, Allocator& allocator);

    // Checks a loaded blob of size bytes before it is read: every type code is
    // known, every block and every count lies inside the blob, every text
    // ends inside it, nesting stays within max_depth, and the array and
    // object blocks reached add up to no more words than the blob holds (a
    // blob built from a tree reaches each block once; a cycle or a block
    // shared over and over runs out of words, so checking ends). False
    // when any check fails; the blob must then not be read. Nothing is
    // written.
    static bool relocate(const void* blob, u32 size);

    // The root view of a built or successfully relocated blob.
    static ConfigView root(const void* blob);
};

}  // namespace torven
