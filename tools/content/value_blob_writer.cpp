/*
 * Flattens a value tree into one byte buffer in a single depth-first pass. write_value_blob puts a
 * BlobWriter on the caller's buffer, write_root fills the eight reserved bytes, and write recurses
 * through write_array and write_object. A composite's block is appended before its children are
 * written, so they fill words that already exist. Places are passed as offsets, not pointers,
 * because an append may move the buffer. finish comes last.
 */
#include "content/value_blob_writer.h"

#include <cstring>
#include <map>

namespace torven::content {

namespace {

// These numbers are stored in the blob, so changing one changes the format.
enum BlobType : std::uint32_t { nil = 0, boolean = 1, integer = 2, real = 3, string = 4, array = 5, object = 6 };

// The explicit mapping keeps the stored numbers independent of the order of Value::Type.
BlobType blob_type(const Value& value) {
    switch (value.type) {
    case Value::Type::nil:
        return nil;
    case Value::Type::boolean:
        return boolean;
    case Value::Type::integer:
        return integer;
    case Value::Type::real:
        return real;
    case Value::Type::string:
        return string;
    case Value::Type::array:
        return array;
    case Value::Type::object:
        return object;
    }
    return nil;
}

class BlobWriter {
public:
    // Drops whatever the buffer held and reserves the root's two words, so the first block lands
    // at offset 8.
    explicit BlobWriter(std::vector<std::uint8_t>& out) : out_(out) { out_.assign(8, 0); }

    bool write_root(const Value& root) {
        put(0, blob_type(root));
        return write(root, blob_type(root), 4);
    }

    // append pads only before a block, so the last one may end unaligned: the object {a = 1} ends
    // at 26 and is padded to 28.
    void finish() { out_.resize((out_.size() + 3) & ~size_t(3), 0); }

    std::string error;

private:
    void put(size_t at, std::uint32_t word) { std::memcpy(out_.data() + at, &word, 4); }

    // A block of size bytes at the next multiple of 4; returns its offset.
    std::uint32_t append(size_t size) {
        // Rounds up to a multiple of 4, for example 26 to 28; resize zeroes the gap and the new
        // block.
        const size_t at = (out_.size() + 3) & ~size_t(3);
        out_.resize(at + size, 0);
        return static_cast<std::uint32_t>(at);
    }

    // Keys and string values share one map, so a key and a value with equal text get the same
    // offset.
    std::uint32_t intern(const std::string& text) {
        auto it = interned_.find(text);
        if (it != interned_.end())
            return it->second;
        // The extra byte stays 0 from append and ends the text.
        const std::uint32_t at = append(text.size() + 1);
        std::memcpy(out_.data() + at, text.data(), text.size());
        interned_.emplace(text, at);
        return at;
    }

    // Writes value, read as type (its own or its array's element type), into
    // the word at word_at.
    bool write(const Value& value, BlobType type, size_t word_at) {
        switch (type) {
        case nil:
            put(word_at, 0);
            return true;
        case boolean:
            put(word_at, value.boolean ? 1 : 0);
            return true;
        case integer:
            put(word_at, static_cast<std::uint32_t>(
                             value.type == Value::Type::real ? static_cast<std::int32_t>(value.real) : value.integer));
            return true;
        case real: {
            const float f = value.type == Value::Type::integer ? static_cast<float>(value.integer) : value.real;
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put(word_at, bits);
            return true;
        }
        case string:
            put(word_at, intern(value.text));
            return true;
        case array:
            return write_array(value, word_at);
        case object:
            return write_object(value, word_at);
        }
        return false;
    }

    bool write_array(const Value& value, size_t word_at) {
        const std::uint32_t count = static_cast<std::uint32_t>(value.elements.size());
        // An empty array gets type nil and count 0, so its block is just 8 bytes.
        BlobType element_type = count > 0 ? blob_type(value.elements[0]) : nil;
        for (const Value& element : value.elements) {
            const BlobType t = blob_type(element);
            // Lets whole and fractional numbers stand side by side; the element type is settled
            // after this loop.
            const bool numbers = (t == integer || t == real) && (element_type == integer || element_type == real);
            if (t != element_type && !numbers) {
                error = "an array mixes values of different types";
                return false;
            }
        }
        // Whole and fractional numbers together are written as floats: read
        // as whole numbers, [0 0.5] would lose its fractions.
        if (element_type == integer)
            for (const Value& element : value.elements)
                if (blob_type(element) == real)
                    element_type = real;
        // For [1 0.5] as root this gives a 16-byte block at 8: type 3, count 2, then 1.0 and 0.5
        // as float words.
        const std::uint32_t at = append(8 + 4 * size_t(count));
        put(at, element_type);
        put(at + 4, count);
        put(word_at, at);
        for (std::uint32_t i = 0; i < count; ++i)
            if (!write(value.elements[i], element_type, at + 8 + 4 * size_t(i)))
                return false;
        return true;
    }

    bool write_object(const Value& value, size_t word_at) {
        const std::uint32_t count = static_cast<std::uint32_t>(value.entries.size());
        const std::uint32_t at = append(4 + 12 * size_t(count));
        // A count word and 12 bytes per entry are reserved up front, so entries stay contiguous
        // while keys and nested blocks land behind them.
        put(at, count);
        put(word_at, at);
        size_t entry = at + 4;
        for (const auto& [key, element] : value.entries) {
            const std::uint32_t key_at = intern(key);
            put(entry, key_at);
            put(entry + 4, blob_type(element));
            if (!write(element, blob_type(element), entry + 8))
                return false;
            entry += 12;
        }
        return true;
    }

    std::vector<std::uint8_t>& out_;
    std::map<std::string, std::uint32_t> interned_;
};

}  // namespace

bool write_value_blob(const Value& root, std::vector<std::uint8_t>& out, std::string* error) {
    BlobWriter writer(out);
    if (!writer.write_root(root)) {
        if (error)
            *error = writer.error;
        // A refused tree leaves no half-written blob behind.
        out.clear();
        return false;
    }
    writer.finish();
    return true;
}

}  // namespace torven::content
