#pragma once
// The engine's mutable value tree: nil, bool, int, float, string, byte string,
// array, or object with text keys kept in byte order.
//
// The settings reader produces it, the settings writer prints it, the blob
// builder turns it into the compact read-only form, and the application edits
// it for the user and render settings. Every member exists at once, made on
// the allocator given at construction; the type says which one is the value.
// An operation that changes the type empties the member that becomes current
// and leaves the others (they are freed with the value). Scalars are set by
// assigning the type and the member directly. A value owns its members and
// its children; copies are deep. No lock: one thread at a time.
//
//   ConfigTree settings(allocator);
//   ConfigTree& fullscreen = settings["win32"]["fullscreen"];
//   fullscreen.type = ConfigTree::type_bool; fullscreen.bool_value = true;

#include "foundation/containers/btree_map.h"
#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class ConfigView;

class ConfigTree {
public:
    enum Type : u32 {
        type_nil = 0,
        type_bool = 1,
        type_int = 2,
        type_float = 3,
        type_string = 4,
        type_bytes = 5,
        type_array = 6,
        type_object = 7,
    };

    // Nil, with an empty object, array, string and byte string on allocator.
    explicit ConfigTree(Allocator& allocator);
    // A deep copy whose members use the allocator of other.
    ConfigTree(const ConfigTree& other);
    // A deep copy that keeps this value's allocator. other may be a part of
    // this value: it is copied before anything here is freed.
    ConfigTree& operator=(const ConfigTree& other);
    ~ConfigTree() = default;

    // Allocates a nil value from storage with its members on allocator (the
    // application makes its settings roots this way). Null when storage is
    // exhausted; free it with storage.delete_object.
    static ConfigTree* create(Allocator& storage, Allocator& allocator);

    // Type array, array emptied.
    void make_array();
    // Type object, every entry removed.
    void make_object();
    // Makes the value an array first when it is not one, grows it to index + 1
    // elements (new ones nil) and returns element index. The reference holds
    // until the array grows again. Index 0xFFFFFFFF (no room for the size)
    // is a fatal error.
    ConfigTree& element(u32 index);
    // Makes the value an object first when it is not one and returns the value
    // under key, inserting nil when absent. The reference holds until the
    // next insertion into this object.
    ConfigTree& operator[](const String& key);
    // Type string with a copy of text.
    void set_string(const char* text);
    // The float when the type is float, otherwise the int as a float.
    f32 to_float() const;

    Allocator& allocator() const { return array.allocator(); }

    // Gives target the shape and values of source, recursively: scalars and
    // strings (copied) replace it, an array or object source empties it first
    // and then fills it element by element, a nil source leaves it as it is.
    static void merge(ConfigTree& target, const ConfigView& source);
    // True when store (an object) has every {key: value} of conditions with an
    // equal value of a comparable type: a bool, int or string condition needs
    // a store value of its own type, a float condition a float or an int. A
    // nil or empty conditions view, or one that is not an object, matches.
    static bool matches(const ConfigTree& store, const ConfigView& conditions);

    u32 type = type_nil;
    BTreeMap<String, ConfigTree> object;
    Array<ConfigTree> array;
    String string;
    Array<u8> bytes;
    // Zero in a new value, so that reading them unset is defined.
    f32 float_value = 0;
    i32 int_value = 0;
    bool bool_value = false;

private:
    // Deep copy from other, which must not be a part of this value.
    void copy_from(const ConfigTree& other);
};

}  // namespace torven
