/*
 * Builds array and object nodes and reads and writes object entries, without checking the node's
 * type.
 */
#include "content/content_value.h"

namespace torven::content {

Value Value::array(std::vector<Value> elements) {
    Value value;
    value.type = Type::array;
    value.elements = std::move(elements);
    return value;
}

Value Value::object() {
    Value value;
    value.type = Type::object;
    return value;
}

// Map nodes stay put, so the returned reference survives later insertions.
Value& Value::set(const std::string& key, Value value) { return entries[key] = std::move(value); }

const Value* Value::find(const std::string& key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

}  // namespace torven::content
