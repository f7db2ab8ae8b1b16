#pragma once
// A value tree as content sources describe it: nil, bool, int, float, string,
// array or object (keys kept in byte order, each once). The settings text
// writer and the value blob writer read it; the settings text parser makes it.
//
// Plain value type; any thread.
//
//   Value root = Value::object();
//   root.set("boot_package", Value("boot")); root.set("size", Value::array({Value(1280), Value(720)}));

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace torven::content {

struct Value {
    enum class Type { nil, boolean, integer, real, string, array, object };

    Value() = default;
    explicit Value(bool value) : type(Type::boolean), boolean(value) {}
    explicit Value(int value) : type(Type::integer), integer(value) {}
    explicit Value(float value) : type(Type::real), real(value) {}
    explicit Value(const char* value) : type(Type::string), text(value) {}
    explicit Value(std::string value) : type(Type::string), text(std::move(value)) {}

    static Value array(std::vector<Value> elements = {});
    static Value object();

    // Objects: adds or replaces key. Returns the stored value.
    Value& set(const std::string& key, Value value);
    // Objects: the value of key, or null.
    const Value* find(const std::string& key) const;

    Type type = Type::nil;
    bool boolean = false;
    std::int32_t integer = 0;
    float real = 0;
    std::string text;
    std::vector<Value> elements;
    std::map<std::string, Value> entries;
    // The line of the source text the value starts on (from 1); 0 for a
    // value not read from text.
    int line = 0;
};

}  // namespace torven::content
