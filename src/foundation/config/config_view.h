#pragma once
// A read-only handle to one value in a value blob.
//
// A view is {type, value word, blob}: the word holds a nil, bool, int or float
// directly, or, for a string, array or object, the offset of its block from
// the start of the blob. Lookups never fail: a missing key, an index out of
// range or a lookup on the wrong type yields the nil view, so every reader
// falls back to its default. Views are made by ValueBlob (build, relocate,
// root) and stay valid while the blob lives. Any thread may read a blob that
// no one changes.
//
//   ConfigView win32 = ValueBlob::root(blob).get("win32");
//   bool fullscreen = win32.get("fullscreen").type() == ConfigView::type_bool && win32.get("fullscreen").to_bool();

#include "foundation/core/types.h"

namespace torven {

class ConfigView {
public:
    // Blob type codes (they differ from ConfigTree's).
    enum Type : u32 {
        type_nil = 0,
        type_bool = 1,
        type_int = 2,
        type_float = 3,
        type_string = 4,
        type_array = 5,
        type_object = 6,
    };

    // The nil view.
    ConfigView() = default;

    // On an object, the first entry whose key equals key byte for byte.
    ConfigView get(const char* key) const;
    // On an array, element index.
    ConfigView at(int index) const;
    // On an object, entry index, with its key stored through key_out when given.
    ConfigView entry_at(int index, const char** key_out) const;

    u32 type() const { return type_; }
    bool is_nil() const { return type_ == type_nil; }
    // The stored word: a scalar's bits, or a block's offset in the blob.
    u32 value() const { return value_; }
    // Elements of an array or entries of an object; 0 for other types.
    u32 size() const;

    // Scalar reads give the value when the type matches and 0, false or ""
    // otherwise (to_float also converts an int).
    bool to_bool() const { return type_ == type_bool && (value_ & 0xFF) != 0; }
    i32 to_int() const { return type_ == type_int ? static_cast<i32>(value_) : 0; }
    f32 to_float() const;
    const char* to_string() const;

private:
    friend class ValueBlob;
    // A value of a blob whose checks have passed (built or relocated).
    ConfigView(u32 type, u32 value, const u8* blob) : type_(type), value_(value), blob_(blob) {}
    u32 word(u32 offset) const;

    u32 type_ = type_nil;
    u32 value_ = 0;
    const u8* blob_ = nullptr;
};

// {type, word} as stored, plus the blob the word's offsets are relative to.
static_assert(sizeof(ConfigView) == 16, "ConfigView is {u32 type, u32 value, blob pointer}");

}  // namespace torven
