/*
 * Prints a ConfigTree as settings text on a stream. The root's entries are written without braces;
 * value then handles each type and recurses through array and object, passing on a depth that
 * serves just for indentation. No commas are written, since blanks and line feeds are enough to
 * separate values for the reader.
 */
#include "foundation/config/value_text_writer.h"

#include "foundation/config/number_text.h"

namespace torven {

namespace {

// ASCII only: a byte of a multi-byte UTF-8 character fails, and its key is quoted.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

class Writer {
public:
    Writer(std::ostream& out, bool multiline_arrays) : out_(out), multiline_(multiline_arrays) {}

    void root(const ConfigTree& root) {
        if (root.type == ConfigTree::type_object) {
            for (auto it = root.object.begin(); it != root.object.end(); ++it) {
                out_ << '\n';
                key(it->key);
                out_ << " = ";
                value(it->value, 0);
            }
        }
        out_ << '\n';
    }

private:
    void tabs(u32 count) {
        for (u32 i = 0; i < count; ++i)
            out_ << '\t';
    }

    void quoted(const char* bytes, u32 length) {
        out_ << '"';
        for (u32 i = 0; i < length; ++i) {
            // Line feeds and tabs go out raw; the reader keeps them as they are inside quotes.
            if (bytes[i] == '"' || bytes[i] == '\\')
                out_ << '\\';
            out_ << bytes[i];
        }
        out_ << '"';
    }

    void key(const String& text) {
        // The whole key is examined before anything is written, because the opening quote has to
        // come first. A bare "a b" would end at the blank when read.
        for (const char* c = text.c_str(); *c; ++c) {
            if (!is_bare_key_char(*c)) {
                quoted(text.c_str(), text.length());
                return;
            }
        }
        out_ << text.c_str();
    }

    void value(const ConfigTree& v, u32 depth) {
        switch (v.type) {
            case ConfigTree::type_bool: out_ << (v.bool_value ? "true" : "false"); return;
            // Formatted by the stream, so its base and locale settings apply.
            case ConfigTree::type_int: out_ << v.int_value; return;
            case ConfigTree::type_float: {
                char text[32];
                format_float(v.float_value, text);
                out_ << text;
                return;
            }
            case ConfigTree::type_string: quoted(v.string.c_str(), v.string.length()); return;
            case ConfigTree::type_bytes:
                // Byte strings look like strings in the text and are read back as such.
                quoted(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size());
                return;
            case ConfigTree::type_array: array(v, depth); return;
            case ConfigTree::type_object: object(v, depth); return;
            default: out_ << "null"; return;
        }
    }

    void array(const ConfigTree& v, u32 depth) {
        out_ << '[';
        // On one line, 1 and 2 print as [ 1 2 ] and an empty array as [ ].
        for (const ConfigTree& element : v.array) {
            if (multiline_) {
                out_ << '\n';
                tabs(depth + 1);
            } else {
                out_ << ' ';
            }
            value(element, depth + 1);
        }
        if (multiline_) {
            out_ << '\n';
            tabs(depth);
        } else {
            out_ << ' ';
        }
        out_ << ']';
    }

    void object(const ConfigTree& v, u32 depth) {
        out_ << '{';
        for (auto it = v.object.begin(); it != v.object.end(); ++it) {
            out_ << '\n';
            // Entries stand one tab deeper than the closing brace: at depth 0 they get one tab and
            // the brace none.
            tabs(depth + 1);
            key(it->key);
            out_ << " = ";
            value(it->value, depth + 1);
        }
        out_ << '\n';
        tabs(depth);
        out_ << '}';
    }

    std::ostream& out_;
    bool multiline_;
};

}  // namespace

void ValueTextWriter::write(const ConfigTree& root, std::ostream& out, bool multiline_arrays) {
    Writer(out, multiline_arrays).root(root);
}

}  // namespace torven
