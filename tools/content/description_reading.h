#pragma once
// The readers the scene descriptions share: each checks one value of a
// parsed settings text and refuses a missing or mistyped one with a reason
// naming the place (where). Pure; any thread.
//
//   Value root;  if (!read_root(text, root, error) || !root_with(root, {"layers"}, error)) return false;
//   const std::vector<Value>* layers;  optional_list(root, "layers", layers, error);

#include <initializer_list>
#include <string>
#include <vector>

#include "content/content_value.h"

namespace torven::content::description {

// Sets *error (when given) to why; returns false.
bool refuse(std::string* error, const std::string& why);
// "line N: " for a value read from text (N its first line), else "".
std::string line_of(const Value& v);
bool is_number(const Value& v);
float number_of(const Value& v);
// An object whose keys are all among the allowed ones.
bool object_with(const Value& value, std::initializer_list<const char*> allowed, const std::string& where,
                 std::string* error);
// A finite number of at least 0 at key; absent: out keeps its value.
bool optional_number(const Value& object, const char* key, float& out, const std::string& where,
                     std::string* error);
bool optional_flag(const Value& object, const char* key, bool& out, const std::string& where, std::string* error);
// A non-empty text at key.
bool required_text(const Value& object, const char* key, std::string& out, const std::string& where,
                   std::string* error);
// The elements of the array at key (none when absent).
bool optional_list(const Value& root, const char* key, const std::vector<Value>*& out, std::string* error);
// The object at key, or null when absent.
bool optional_table(const Value& root, const char* key, const Value*& out, std::string* error);
// Parses text into root.
bool read_root(const std::string& text, Value& root, std::string* error);
// A description's root, whose top-level keys must be among the allowed ones.
bool root_with(const Value& root, std::initializer_list<const char*> allowed, std::string* error);

}  // namespace torven::content::description
