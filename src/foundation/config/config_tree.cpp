/*
 * Builds and edits the mutable value tree, whose members exist side by side with a type that picks
 * the current one. Copy construction and assignment share one recursive routine. Access by index
 * or key first turns a value of another type into an empty array or object, so a chain of lookups
 * creates the path it names.
 */
#include "foundation/config/config_tree.h"

#include "foundation/containers/element_helpers.h"
#include "foundation/core/fatal_error.h"

namespace torven {

ConfigTree::ConfigTree(Allocator& allocator)
    : object(allocator), array(allocator), string(allocator), bytes(allocator) {}

ConfigTree::ConfigTree(const ConfigTree& other) : ConfigTree(other.allocator()) { copy_from(other); }

ConfigTree& ConfigTree::operator=(const ConfigTree& other) {
    if (this == &other)
        return *this;
    // Built aside and swapped in, so that other may live inside this value.
    ConfigTree copy(allocator());
    copy.copy_from(other);
    // The former contents end up in copy, whose destructor frees them. Both sides use the same
    // allocator, so this value keeps its own.
    element::swap_bytes(*this, copy);
    return *this;
}

ConfigTree* ConfigTree::create(Allocator& storage, Allocator& allocator) {
    return storage.make_new<ConfigTree>(allocator);
}

// Copies every member, not just the current one. The members are emptied before they are filled,
// so a source inside this value would be destroyed before it was read.
void ConfigTree::copy_from(const ConfigTree& other) {
    type = other.type;
    object.clear();
    for (auto it = other.object.begin(); it != other.object.end(); ++it)
        object[it->key].copy_from(it->value);
    array.resize(0);
    array.resize(other.array.size());
    for (u32 i = 0; i < other.array.size(); ++i)
        array[i].copy_from(other.array[i]);
    string = other.string;
    bytes = other.bytes;
    float_value = other.float_value;
    int_value = other.int_value;
    bool_value = other.bool_value;
}

void ConfigTree::make_array() {
    type = type_array;
    array.resize(0);
}

void ConfigTree::make_object() {
    type = type_object;
    object.clear();
}

ConfigTree& ConfigTree::element(u32 index) {
    // index + 1 would wrap to 0 and shrink the array to nothing.
    if (index == 0xFFFFFFFFu)
        fatal_error("ConfigTree::element: index %u leaves no room for the array's size", index);
    if (type != type_array)
        make_array();
    if (array.size() <= index)
        array.resize(index + 1);
    return array[index];
}

ConfigTree& ConfigTree::operator[](const String& key) {
    if (type != type_object)
        make_object();
    return object[key];
}

void ConfigTree::set_string(const char* text) {
    type = type_string;
    string = String(text);
}

f32 ConfigTree::to_float() const {
    // A type other than float or int also gives int_value, which is 0 unless something set it.
    return type == type_float ? float_value : static_cast<f32>(int_value);
}

}  // namespace torven
