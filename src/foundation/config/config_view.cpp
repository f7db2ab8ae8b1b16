/*
 * Decodes values in place from a blob, following offsets that count from the blob's start. Each
 * lookup checks type and index before it reads a word, because a nil view has no blob behind it,
 * and the child view is made from a stored type and word without copying.
 */
#include "foundation/config/config_view.h"

#include <cstring>

namespace torven {

// Blocks are read through memcpy: a blob embedded in other data need not be
// 4-aligned in memory.
u32 ConfigView::word(u32 offset) const {
    u32 w;
    std::memcpy(&w, blob_ + offset, sizeof w);
    return w;
}

u32 ConfigView::size() const {
    if (type_ == type_array)
        return word(value_ + 4);
    if (type_ == type_object)
        return word(value_);
    return 0;
}

ConfigView ConfigView::get(const char* key) const {
    if (type_ != type_object || !key)
        return ConfigView();
    u32 count = word(value_);
    for (u32 i = 0; i < count; ++i) {
        // An object block is a count, then 12-byte entries of key offset, type and value word:
        // entry 2 starts at value_ + 28.
        u32 entry = value_ + 4 + 12 * i;
        if (std::strcmp(reinterpret_cast<const char*>(blob_ + word(entry)), key) == 0)
            return ConfigView(word(entry + 4), word(entry + 8), blob_);
    }
    return ConfigView();
}

ConfigView ConfigView::at(int index) const {
    if (type_ != type_array || index < 0 || static_cast<u32>(index) >= word(value_ + 4))
        return ConfigView();
    // The block holds one type shared by all elements, the count, then 4-byte words: element 3 is
    // at value_ + 20.
    return ConfigView(word(value_), word(value_ + 8 + 4 * static_cast<u32>(index)), blob_);
}

ConfigView ConfigView::entry_at(int index, const char** key_out) const {
    if (type_ != type_object || index < 0 || static_cast<u32>(index) >= word(value_))
        return ConfigView();
    u32 entry = value_ + 4 + 12 * static_cast<u32>(index);
    if (key_out)
        *key_out = reinterpret_cast<const char*>(blob_ + word(entry));
    return ConfigView(word(entry + 4), word(entry + 8), blob_);
}

f32 ConfigView::to_float() const {
    // The word goes through i32 first, so 0xFFFFFFFF gives -1 and not about 4.29e9.
    if (type_ == type_int)
        return static_cast<f32>(static_cast<i32>(value_));
    if (type_ != type_float)
        return 0.0f;
    f32 f;
    std::memcpy(&f, &value_, sizeof f);
    return f;
}

const char* ConfigView::to_string() const {
    return type_ == type_string ? reinterpret_cast<const char*>(blob_ + value_) : "";
}

}  // namespace torven
