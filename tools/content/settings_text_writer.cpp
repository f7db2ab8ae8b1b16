/*
 * Turns a value tree into text by appending to one string that is passed down through the helpers.
 * write_settings_text walks the root's entries itself, because the root has no braces, and hands
 * each value to write_value, which calls itself for array elements and object entries and carries
 * the indent along.
 */
#include "content/settings_text_writer.h"

#include "foundation/config/number_text.h"

namespace torven::content {

namespace {

bool is_bare_key(const std::string& key) {
    for (char c : key) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_')
            return false;
    }
    return true;
}

void write_quoted(const std::string& text, std::string& out) {
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

void write_key(const std::string& key, std::string& out) {
    if (is_bare_key(key))
        out += key;
    else
        write_quoted(key, out);
}

// depth is the number of tabs before an object's closing brace; its entries get one more. Array
// elements count one deeper too, though they stay on the array's line, so an object inside an
// array indents further than the line it opens on.
void write_value(const Value& value, int depth, std::string& out) {
    switch (value.type) {
    case Value::Type::nil:
        out += "null";
        return;
    case Value::Type::boolean:
        out += value.boolean ? "true" : "false";
        return;
    case Value::Type::integer:
        out += std::to_string(value.integer);
        return;
    case Value::Type::real: {
        char number[32];
        format_float(value.real, number);
        out += number;
        return;
    }
    case Value::Type::string:
        write_quoted(value.text, out);
        return;
    case Value::Type::array:
        out.push_back('[');
        for (const Value& element : value.elements) {
            out.push_back(' ');
            write_value(element, depth + 1, out);
        }
        out += " ]";
        return;
    case Value::Type::object:
        out.push_back('{');
        for (const auto& [key, entry] : value.entries) {
            out.push_back('\n');
            out.append(depth + 1, '\t');
            write_key(key, out);
            out += " = ";
            write_value(entry, depth + 1, out);
        }
        out.push_back('\n');
        out.append(depth, '\t');
        out.push_back('}');
        return;
    }
}

}  // namespace

std::string write_settings_text(const Value& root) {
    std::string out;
    for (const auto& [key, entry] : root.entries) {
        // The line break comes before the entry, so the text opens with an empty line and an empty
        // root gives a single line break.
        out.push_back('\n');
        write_key(key, out);
        out += " = ";
        write_value(entry, 0, out);
    }
    out.push_back('\n');
    return out;
}

}  // namespace torven::content
