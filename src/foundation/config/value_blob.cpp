/*
 * Turns a ConfigTree into one block of 32-bit words, checks such a block, and gives a view of its
 * root. Building runs BlobLayout twice over the same tree: once without output to learn the size,
 * then into the allocated block. An array or object reserves its own block before its parts are
 * written, so the parts append behind it and their offsets go into words already set aside. Loaded
 * blocks are to pass BlobCheck, which walks down from the root record under a word budget, before
 * their root is read.
 */
#include "foundation/config/value_blob.h"

#include <cmath>
#include <cstring>

#include "foundation/containers/hash_map.h"
#include "foundation/core/assert.h"
#include "foundation/memory/temp_allocator.h"

namespace torven {

namespace {

u32 blob_type(u32 tree_type) {
    switch (tree_type) {
        case ConfigTree::type_bool: return ConfigView::type_bool;
        case ConfigTree::type_int: return ConfigView::type_int;
        case ConfigTree::type_float: return ConfigView::type_float;
        case ConfigTree::type_string: return ConfigView::type_string;
        case ConfigTree::type_array: return ConfigView::type_array;
        case ConfigTree::type_object: return ConfigView::type_object;
        default: return ConfigView::type_nil;  // nil and byte strings
    }
}

u32 float_bits(f32 f) {
    u32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

i32 float_to_int(f32 f) {
    // NaN is unequal to itself. It would fail both range tests below and reach the cast, where its
    // result is undefined.
    if (!(f == f))
        return 0;
    // The constant rounds to 2147483648.0f, as a float has 24 significant bits. The largest float
    // below it is 2147483520, so a value that passes both range tests fits an i32.
    if (f >= 2147483647.0f)
        return 2147483647;
    if (f <= -2147483648.0f)
        return -2147483647 - 1;
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<i32>(f);
}

// Lays a tree out as a blob. The measuring pass (no output) and the writing
// pass run the same code, so every block lands where it was measured.
class BlobLayout {
public:
    BlobLayout(u8* out, Allocator& scratch) : out_(out), interned_(scratch) {}

    void write_root(const ConfigTree& root) {
        u32 at = reserve(8);
        u32 type = blob_type(root.type);
        put(at, type);
        write_value(root, type, at + 4);
    }

    // Rounds up to whole words: a last text that ends at 13 gives 16.
    u32 size() const { return (end_ + 3) & ~3u; }

private:
    // Aligns end_ before handing out a block. A text of 5 bytes at 8 leaves end_ at 13, and the
    // next block starts at 16.
    u32 reserve(u32 bytes) {
        end_ = (end_ + 3) & ~3u;
        u32 at = end_;
        // The sum is taken in 64 bits, because in 32 bits it could wrap and pass the test.
        TORVEN_ASSERT(static_cast<u64>(end_) + bytes < 0xFFFFFFFFull, "value blob over 4 GiB");
        end_ += bytes;
        return at;
    }

    void put(u32 at, u32 word) {
        if (out_)
            std::memcpy(out_ + at, &word, sizeof word);
    }

    // The offset of text's block, appended when the text is new.
    u32 intern(const String& text) {
        if (const u32* known = interned_.lookup(text))
            return *known;
        u32 length = text.length();
        u32 at = reserve(length + 1);
        if (out_)
            std::memcpy(out_ + at, text.c_str(), length + 1);
        // Remembered in the measuring pass too; otherwise repeated texts would be counted again
        // and the two passes would disagree on the size.
        interned_[text] = at;
        return at;
    }

    // Writes value's word at word_at, read back as type (see ValueBlob::build).
    void write_value(const ConfigTree& value, u32 type, u32 word_at) {
        // own is what value holds, type is what the word will be read as. They can differ for the
        // later elements of an array: in [1, 2.5, true] type is int throughout, and the words are
        // 1, 2 and 0.
        u32 own = blob_type(value.type);
        switch (type) {
            case ConfigView::type_bool:
                put(word_at, own == type ? (value.bool_value ? 1 : 0) : 0);
                return;
            case ConfigView::type_int:
                put(word_at, static_cast<u32>(own == type ? value.int_value
                                                          : own == ConfigView::type_float ? float_to_int(value.float_value)
                                                                                          : 0));
                return;
            case ConfigView::type_float:
                put(word_at, float_bits(own == type ? value.float_value
                                                    : own == ConfigView::type_int ? static_cast<f32>(value.int_value)
                                                                                  : 0.0f));
                return;
            case ConfigView::type_string:
                put(word_at, intern(own == type ? value.string : String()));
                return;
            case ConfigView::type_array:
                write_array(value, own == type, word_at);
                return;
            case ConfigView::type_object:
                write_object(value, own == type, word_at);
                return;
            default:
                put(word_at, 0);
                return;
        }
    }

    void write_array(const ConfigTree& value, bool matches, u32 word_at) {
        u32 count = matches ? value.array.size() : 0;
        // The element words are reserved together with the header, because nested blocks are
        // appended at end_ and would otherwise split the run. Three ints take 8 + 12 = 20 bytes.
        u32 at = reserve(8 + 4 * count);
        put(word_at, at);
        // With no first element to take a type from, the array is marked nil.
        u32 element_type = count > 0 ? blob_type(value.array[0].type) : ConfigView::type_nil;
        put(at, element_type);
        put(at + 4, count);
        for (u32 i = 0; i < count; ++i)
            write_value(value.array[i], element_type, at + 8 + 4 * i);
    }

    void write_object(const ConfigTree& value, bool matches, u32 word_at) {
        u32 count = matches ? value.object.size() : 0;
        u32 at = reserve(4 + 12 * count);
        put(word_at, at);
        put(at, count);
        // A value of another type has no entries to walk; its block is just the count 0.
        if (!matches)
            return;
        u32 entry = at + 4;
        for (auto it = value.object.begin(); it != value.object.end(); ++it, entry += 12) {
            put(entry, intern(it->key));
            u32 type = blob_type(it->value.type);
            put(entry + 4, type);
            write_value(it->value, type, entry + 8);
        }
    }

    u8* out_;
    u32 end_ = 0;
    HashMap<String, u32> interned_;
};

// The checks of ValueBlob::relocate.
class BlobCheck {
public:
    BlobCheck(const u8* blob, u32 size) : blob_(blob), size_(size), words_left_(size / 4) {
        // A text is terminated inside the blob when a 0 byte follows its start.
        const void* last = memrchr(blob, 0, size);
        last_zero_ = last ? static_cast<u32>(static_cast<const u8*>(last) - blob) : 0;
        has_zero_ = last != nullptr;
    }

    // Scalars pass whatever their word holds; for the other types the word is an offset still to
    // be checked. depth is the number of arrays and objects already entered.
    bool value(u32 type, u32 word, u32 depth) {
        switch (type) {
            case ConfigView::type_nil:
            case ConfigView::type_bool:
            case ConfigView::type_int:
            case ConfigView::type_float:
                return true;
            case ConfigView::type_string:
                return text(word);
            case ConfigView::type_array:
                return array(word, depth);
            case ConfigView::type_object:
                return object(word, depth);
            default:
                return false;
        }
    }

    // The caller must have shown that offset + 4 lies within the blob.
    u32 word(u32 offset) const {
        u32 w;
        std::memcpy(&w, blob_ + offset, sizeof w);
        return w;
    }

private:
    // An offset up to the last 0 byte has a terminator at or after it, so one comparison replaces
    // a scan of the text.
    bool text(u32 offset) const { return has_zero_ && offset <= last_zero_; }

    // Takes a block of words from the budget; false when it does not fit.
    bool spend(u64 words) {
        // Comparing before subtracting keeps the unsigned budget from wrapping. In a blob of 24
        // bytes (6 words), a one-element array that refers to itself costs 3 words a visit: the
        // budget goes 6, 3, 0 and the third visit is refused.
        if (words > words_left_)
            return false;
        words_left_ -= words;
        return true;
    }

    bool array(u32 at, u32 depth) {
        // The 64-bit sum cannot wrap for an offset near 4 GiB. Passing it also puts at below
        // size_, so size_ - at is no negative number wrapped round.
        if (depth >= ValueBlob::max_depth || static_cast<u64>(at) + 8 > size_)
            return false;
        u32 element_type = word(at);
        u64 count = word(at + 4);
        // count is 64 bits wide, so 4 * count cannot wrap. With count 0 the loop below checks
        // nothing, and this test alone refuses an unknown element type.
        if (element_type > ConfigView::type_object || 8 + 4 * count > size_ - at || !spend(2 + count))
            return false;
        for (u32 i = 0; i < count; ++i) {
            if (!value(element_type, word(at + 8 + 4 * i), depth + 1))
                return false;
        }
        return true;
    }

    bool object(u32 at, u32 depth) {
        if (depth >= ValueBlob::max_depth || static_cast<u64>(at) + 4 > size_)
            return false;
        u64 count = word(at);
        // An entry is 3 words: two entries need 4 + 24 = 28 bytes and spend 7 words.
        if (4 + 12 * count > size_ - at || !spend(1 + 3 * count))
            return false;
        for (u32 i = 0; i < count; ++i) {
            u32 entry = at + 4 + 12 * i;
            if (!text(word(entry)) || !value(word(entry + 4), word(entry + 8), depth + 1))
                return false;
        }
        return true;
    }

    const u8* blob_;
    u32 size_;
    u64 words_left_;
    u32 last_zero_ = 0;
    bool has_zero_ = false;
};

}  // namespace

void* ValueBlob::build(const ConfigTree& root, u32& size, Allocator& allocator) {
    TempAllocator scratch;
    u32 measured;
    {
        BlobLayout measure(nullptr, scratch);
        measure.write_root(root);
        measured = measure.size();
    }
    u8* blob = static_cast<u8*>(allocator.allocate(measured, 4));
    if (!blob)
        return nullptr;
    // The bytes skipped for alignment are not written by the layout; clearing them keeps leftover
    // memory out of the blob.
    std::memset(blob, 0, measured);
    BlobLayout layout(blob, scratch);
    layout.write_root(root);
    TORVEN_ASSERT(layout.size() == measured, "blob layout changed between passes");
    size = measured;
    return blob;
}

bool ValueBlob::relocate(const void* blob, u32 size) {
    // The two words of the root record must exist before they are read below.
    if (!blob || size < 8)
        return false;
    BlobCheck check(static_cast<const u8*>(blob), size);
    return check.value(check.word(0), check.word(4), 0);
}

ConfigView ValueBlob::root(const void* blob) {
    const u8* bytes = static_cast<const u8*>(blob);
    u32 type, value;
    std::memcpy(&type, bytes, sizeof type);
    std::memcpy(&value, bytes + 4, sizeof value);
    return ConfigView(type, value, bytes);
}

}  // namespace torven
