// Arbitrary text through the settings reader, its lines on repeated keys and
// ints out of range gathered. The reader must end within the
// text; what it reads must print and read back to the same tree (floats by
// type: their text is lossy), print the same text twice when there are no
// floats, and build a blob that passes relocate and answers every lookup the
// tree answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/config/value_blob.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/config/value_text_writer.h"
#include "foundation/core/allocator.h"
#include "foundation/memory/memory.h"

using namespace torven;

namespace {

bool has_floats = false;

// Tree equality; a float must stay a float (or a NaN become nil).
bool same(const ConfigTree& a, const ConfigTree& b) {
    if (a.type == ConfigTree::type_float) {
        has_floats = true;
        return b.type == ConfigTree::type_float || (a.float_value != a.float_value && b.type == ConfigTree::type_nil);
    }
    if (a.type != b.type)
        return false;
    switch (a.type) {
        case ConfigTree::type_bool: return a.bool_value == b.bool_value;
        case ConfigTree::type_int: return a.int_value == b.int_value;
        case ConfigTree::type_string: return a.string == b.string;
        case ConfigTree::type_array:
            if (a.array.size() != b.array.size())
                return false;
            for (u32 i = 0; i < a.array.size(); ++i)
                if (!same(a.array[i], b.array[i]))
                    return false;
            return true;
        case ConfigTree::type_object: {
            if (a.object.size() != b.object.size())
                return false;
            for (auto it = a.object.begin(); it != a.object.end(); ++it) {
                auto other = b.object.find(it->key);
                if (other == b.object.end() || !same(it->value, other->value))
                    return false;
            }
            return true;
        }
        default: return true;
    }
}

// The blob's view answers what the tree answers.
bool answers(const ConfigTree& tree, ConfigView view) {
    switch (tree.type) {
        case ConfigTree::type_bool: return view.type() == ConfigView::type_bool && view.to_bool() == tree.bool_value;
        case ConfigTree::type_int: return view.type() == ConfigView::type_int && view.to_int() == tree.int_value;
        case ConfigTree::type_float: {
            f32 f = view.to_float();
            return view.type() == ConfigView::type_float && std::memcmp(&f, &tree.float_value, 4) == 0;
        }
        case ConfigTree::type_string:
            return view.type() == ConfigView::type_string && std::strcmp(view.to_string(), tree.string.c_str()) == 0;
        case ConfigTree::type_array: {
            if (view.type() != ConfigView::type_array || view.size() != tree.array.size())
                return false;
            // Elements are read by the first element's type: compare uniform arrays only.
            for (u32 i = 0; i < tree.array.size(); ++i)
                if (tree.array[i].type == tree.array[0].type && !answers(tree.array[i], view.at(static_cast<int>(i))))
                    return false;
            return true;
        }
        case ConfigTree::type_object: {
            if (view.type() != ConfigView::type_object || view.size() != tree.object.size())
                return false;
            for (auto it = tree.object.begin(); it != tree.object.end(); ++it)
                if (!answers(it->value, view.get(it->key.c_str())))
                    return false;
            return true;
        }
        default: return view.is_nil();
    }
}

std::string write(const ConfigTree& tree, bool multiline) {
    std::ostringstream out;
    ValueTextWriter::write(tree, out, multiline);
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    Allocator& allocator = default_allocator();
    // An exact copy: nothing readable behind the text.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    std::memcpy(text.get(), data, size);
    bool multiline = size > 0 && (data[0] & 1);

    // The lines on what was taken with a change are well formed and few.
    u32 told = 0;
    const ValueTextNotes notes{[](void* context, const char* line) {
                                   if (std::strncmp(line, "line ", 5) != 0)
                                       __builtin_trap();
                                   ++*static_cast<u32*>(context);
                               },
                               &told};
    ConfigTree first(allocator);
    ValueTextReader::parse(text.get(), text.get() + size, first, &notes);
    if (told > ValueTextReader::max_notes)
        __builtin_trap();
    std::string once = write(first, multiline);
    ConfigTree second(allocator);
    ValueTextReader::parse(once.data(), once.data() + once.size(), second);
    has_floats = false;
    if (!same(first, second))
        __builtin_trap();
    if (!has_floats && write(second, multiline) != once)
        __builtin_trap();

    u32 blob_size = 0;
    void* blob = ValueBlob::build(first, blob_size, allocator);
    if (!blob || !ValueBlob::relocate(blob, blob_size) || !answers(first, ValueBlob::root(blob)))
        __builtin_trap();
    allocator.deallocate(blob);
    return 0;
}
