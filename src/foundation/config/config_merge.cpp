// ConfigTree::merge and ConfigTree::matches: how the render settings and caps
// stores take a configuration's values and how conditional configuration
// tests them.

#include <cstring>

#include "foundation/config/config_tree.h"
#include "foundation/config/config_view.h"

namespace torven {

void ConfigTree::merge(ConfigTree& target, const ConfigView& source) {
    switch (source.type()) {
    case ConfigView::type_bool:
        target.type = type_bool;
        target.bool_value = source.to_bool();
        break;
    case ConfigView::type_int:
        target.type = type_int;
        target.int_value = source.to_int();
        break;
    case ConfigView::type_float:
        target.type = type_float;
        target.float_value = source.to_float();
        break;
    case ConfigView::type_string:
        // Every tree string owns its allocator, so the text is always copied.
        target.set_string(source.to_string());
        break;
    case ConfigView::type_array: {
        target.make_array();
        const u32 count = source.size();
        for (u32 i = 0; i < count; ++i)
            merge(target.element(i), source.at(static_cast<int>(i)));
        break;
    }
    case ConfigView::type_object: {
        target.make_object();
        const u32 count = source.size();
        for (u32 i = 0; i < count; ++i) {
            const char* key = nullptr;
            ConfigView value = source.entry_at(static_cast<int>(i), &key);
            merge(target[String(key)], value);
        }
        break;
    }
    default:
        break;
    }
}

namespace {

// The store's value under key, or null.
const ConfigTree* find_entry(const ConfigTree& store, const char* key) {
    if (store.type != ConfigTree::type_object)
        return nullptr;
    auto it = store.object.find(String(key));
    return it == store.object.end() ? nullptr : &it->value;
}

bool condition_holds(const ConfigTree& value, const ConfigView& condition) {
    switch (condition.type()) {
    case ConfigView::type_bool:
        return value.type == ConfigTree::type_bool && value.bool_value == condition.to_bool();
    case ConfigView::type_int:
        // Only an int store value compares: another type's int field would be
        // a stale or unrelated number.
        return value.type == ConfigTree::type_int && value.int_value == condition.to_int();
    case ConfigView::type_float:
        if (value.type != ConfigTree::type_float && value.type != ConfigTree::type_int)
            return false;
        return value.to_float() == condition.to_float();  // NaN never equals
    case ConfigView::type_string:
        return value.type == ConfigTree::type_string && std::strcmp(value.string.c_str(), condition.to_string()) == 0;
    default:
        return true;
    }
}

}  // namespace

bool ConfigTree::matches(const ConfigTree& store, const ConfigView& conditions) {
    if (conditions.type() != ConfigView::type_object)
        return true;
    const u32 count = conditions.size();
    for (u32 i = 0; i < count; ++i) {
        const char* key = nullptr;
        ConfigView condition = conditions.entry_at(static_cast<int>(i), &key);
        const ConfigTree* value = find_entry(store, key);
        if (!value || !condition_holds(*value, condition))
            return false;
    }
    return true;
}

}  // namespace torven
