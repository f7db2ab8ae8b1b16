#include "foundation/config/value_text_reader.h"

#include "foundation/config/number_text.h"
#include "foundation/containers/text_encoding.h"
#include "foundation/core/array.h"
#include "foundation/memory/temp_allocator.h"

namespace torven {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Parser {
public:
    Parser(const char* begin, const char* end, Allocator& scratch) : cursor_(begin), end_(end), text_(scratch) {}

    void root(ConfigTree& out) {
        out.make_object();
        skip();
        while (more()) {
            entry(out, 0);
            skip();
        }
    }

private:
    bool more() const { return cursor_ < end_ && !stopped_; }
    bool at(char c) const { return cursor_ < end_ && *cursor_ == c; }
    void step() {
        if (cursor_ < end_)
            ++cursor_;
    }
    // Moves count characters on, or to the end when fewer are left.
    void advance(long count) { cursor_ = end_ - cursor_ < count ? end_ : cursor_ + count; }

    void skip() {
        while (cursor_ < end_) {
            char c = *cursor_;
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',') {
                ++cursor_;
            } else if (c == '/' && end_ - cursor_ >= 2 && cursor_[1] == '/') {
                cursor_ += 2;
                while (cursor_ < end_ && *cursor_ != '\n')
                    ++cursor_;
                step();
            } else if (c == '/' && end_ - cursor_ >= 2 && cursor_[1] == '*') {
                cursor_ += 2;
                while (end_ - cursor_ >= 2 && !(cursor_[0] == '*' && cursor_[1] == '/'))
                    ++cursor_;
                cursor_ = end_ - cursor_ >= 2 ? cursor_ + 2 : end_;
            } else {
                return;
            }
        }
    }

    // key, skip, one character (the '=' expected there), skip, value.
    void entry(ConfigTree& object, u32 depth) {
        key();
        skip();
        step();
        skip();
        value(object[String(text_.data())], depth);
    }

    // Leaves the key's text, terminated, in text_.
    void key() {
        if (at('"')) {
            quoted();
            return;
        }
        text_.resize(0);
        while (cursor_ < end_) {
            char c = *cursor_;
            if (c == ' ' || c == '\t' || c == '\n' || c == '=')
                break;
            text_.push_back(c);
            ++cursor_;
        }
        text_.push_back(0);
    }

    // Leaves the string's text, terminated, in text_.
    void quoted() {
        text_.resize(0);
        ++cursor_;
        while (cursor_ < end_) {
            char c = *cursor_++;
            if (c == '"')
                break;
            if (c != '\\') {
                text_.push_back(c);
                continue;
            }
            if (cursor_ >= end_)
                break;
            char e = *cursor_++;
            switch (e) {
                case '"':
                case '/':
                case '\\': text_.push_back(e); break;
                case 'b': text_.push_back('\b'); break;
                case 'f': text_.push_back('\f'); break;
                case 'n': text_.push_back('\n'); break;
                case 'r': text_.push_back('\r'); break;
                case 't': text_.push_back('\t'); break;
                case 'u': unicode_escape(); break;
                default: break;  // an unknown escape yields nothing
            }
        }
        text_.push_back(0);
    }

    // After "\u": four hex digits give a code point in UTF-8; anything else
    // yields nothing and is read on as ordinary text.
    void unicode_escape() {
        if (end_ - cursor_ < 4)
            return;
        u32 code_point = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_value(cursor_[i]);
            if (digit < 0)
                return;
            code_point = code_point * 16 + static_cast<u32>(digit);
        }
        cursor_ += 4;
        char bytes[4];
        char* after = utf8_encode(code_point, bytes);
        for (char* b = bytes; b < after; ++b)
            text_.push_back(*b);
    }

    void long_string() {
        cursor_ += 3;
        text_.resize(0);
        while (cursor_ < end_) {
            if (end_ - cursor_ >= 3 && cursor_[0] == '"' && cursor_[1] == '"' && cursor_[2] == '"') {
                cursor_ += 3;
                break;
            }
            text_.push_back(*cursor_++);
        }
        text_.push_back(0);
    }

    void value(ConfigTree& out, u32 depth) {
        if (cursor_ >= end_) {
            out.type = ConfigTree::type_nil;
            return;
        }
        char c = *cursor_;
        if (c == '"') {
            if (end_ - cursor_ >= 3 && cursor_[1] == '"' && cursor_[2] == '"')
                long_string();
            else
                quoted();
            out.set_string(text_.data());
        } else if (c == '-' || is_digit(c)) {
            number(out);
        } else if (c == '[' || c == '{') {
            if (depth >= ValueTextReader::max_depth) {
                out.type = ConfigTree::type_nil;
                stopped_ = true;
                cursor_ = end_;
            } else if (c == '[') {
                array(out, depth + 1);
            } else {
                object(out, depth + 1);
            }
        } else if (c == 't' || c == 'f') {
            out.type = ConfigTree::type_bool;
            out.bool_value = c == 't';
            advance(c == 't' ? 4 : 5);  // only the first letter is examined
        } else if (c == 'n') {
            out.type = ConfigTree::type_nil;
            advance(4);
        } else {
            out.type = ConfigTree::type_nil;  // not a value: nothing is taken
        }
    }

    void array(ConfigTree& out, u32 depth) {
        out.make_array();
        ++cursor_;
        skip();
        if (at(']')) {
            ++cursor_;
            return;
        }
        while (more()) {
            const char* before = cursor_;
            u32 index = out.array.size();
            value(out.element(index), depth);
            if (cursor_ == before) {
                // A character that starts no value: drop it and go on.
                out.array.resize(index);
                ++cursor_;
            }
            skip();
            if (at(']')) {
                ++cursor_;
                return;
            }
        }
    }

    void object(ConfigTree& out, u32 depth) {
        out.make_object();
        ++cursor_;
        skip();
        if (at('}')) {
            ++cursor_;
            return;
        }
        while (more()) {
            entry(out, depth);
            skip();
            if (at('}')) {
                ++cursor_;
                return;
            }
        }
    }

    void number(ConfigTree& out) {
        ParsedNumber number;
        cursor_ = read_number(cursor_, end_, number);
        if (number.is_float) {
            out.type = ConfigTree::type_float;
            out.float_value = number.float_value;
        } else {
            out.type = ConfigTree::type_int;
            out.int_value = number.int_value;
        }
    }

    const char* cursor_;
    const char* end_;
    bool stopped_ = false;
    Array<char> text_;
};

}  // namespace

void ValueTextReader::parse(const char* begin, const char* end, ConfigTree& out) {
    TempAllocator scratch;
    Parser parser(begin, end, scratch);
    parser.root(out);
}

}  // namespace torven
