/*
 * Reads settings text into a ConfigTree by recursive descent. The root and each object loop over
 * entry, which takes a key, one separator and a value; value chooses by the first character and
 * recurses through array and object. Keys and strings pass through one shared buffer, text_, which
 * the next key or string overwrites, so its content has to be used at once. Malformed text raises
 * no error: each turn of a loop takes at least one character, and the loops stop at the end of the
 * text. When notes are wanted, a dotted path is kept alongside for the messages.
 */
#include "foundation/config/value_text_reader.h"

#include <cstdio>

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

// The cursor moves forward only, and line() relies on that to count each line feed once. Lookahead
// compares end_ - cursor_ with a length instead of forming a pointer that could lie past the text.
class Parser {
public:
    Parser(const char* begin, const char* end, const ValueTextNotes* notes, Allocator& scratch)
        : cursor_(begin), end_(end), counted_(begin), notes_(notes), text_(scratch), path_(scratch) {}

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

    // Commas count as blanks, so [1920 1080] and [1920, 1080] read the same. A '/' that opens no
    // comment ends the skipping.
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
                // Fewer than two characters left means the comment was not closed; the rest of the
                // text then belongs to it.
                cursor_ = end_ - cursor_ >= 2 ? cursor_ + 2 : end_;
            } else {
                return;
            }
        }
    }

    // key, skip, one character (the '=' expected there), skip, value.
    void entry(ConfigTree& object, u32 depth) {
        // An entry takes at least one character. Callers have skipped blanks, so key() can come
        // back empty-handed only at '=', and step() then takes that. The loops in root and object
        // end because of this.
        key();
        const u32 outer = path_.size();
        if (notes_)
            enter(text_.data());
        // Taken out of text_ before value() refills it.
        String key(text_.data());
        // Looked up before object[key] makes the entry, and before skip(), so that the note gives
        // the line on which the key ends.
        if (notes_ && object.type == ConfigTree::type_object && object.object.find(key) != object.object.end())
            note("the key %s is given twice; the later value is kept", path_.data(), "");
        skip();
        // The character is not compared: "a : 1" reads like "a = 1".
        step();
        skip();
        value(object[key], depth);
        if (notes_)
            cut_path(outer);
    }

    // Keeps the first size characters of the path, terminated.
    void cut_path(u32 size) {
        // Pushing the 0 and shrinking again leaves it in storage just past the size. data() then
        // reads as a C string, and the next push_back overwrites the 0.
        path_.resize(size);
        path_.push_back(0);
        path_.resize(size);
    }

    // Appends ".key" (or "key" at the root) to the path of the lines.
    void enter(const char* key) {
        if (path_.size() > 0)
            path_.push_back('.');
        for (const char* c = key; *c; ++c)
            path_.push_back(*c);
        cut_path(path_.size());
    }

    // The line the cursor is on, counted on from where the last count ended.
    u32 line() {
        for (; counted_ < cursor_ && counted_ < end_; ++counted_)
            if (*counted_ == '\n')
                ++line_;
        return line_;
    }

    // One line to the notes: format takes the path and one more text.
    void note(const char* format, const char* path, const char* more) {
        if (!notes_ || notes_given_ >= ValueTextReader::max_notes)
            return;
        ++notes_given_;
        char said[320];
        // The prefix has at most 17 characters (ten of them digits), so head stays inside said.
        // The second call cuts a long path to the room that is left.
        const int head = std::snprintf(said, sizeof said, "line %u: ", line());
        std::snprintf(said + head, sizeof said - static_cast<size_t>(head), format, path, more);
        notes_->note(notes_->context, said);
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
            // A key that contains one of these characters has to be quoted; '.' and '-' may stand
            // in a bare one.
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
            // A backslash that ends the text has nothing to escape, and reading on would pass
            // end_.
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

    // Backslashes are kept as they are, and the first three quotes in a row end the string.
    // Without them it runs to the end of the text.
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
            // Tested first, because quoted() would take the first two of three quotes as a
            // complete empty string.
            if (end_ - cursor_ >= 3 && cursor_[1] == '"' && cursor_[2] == '"')
                long_string();
            else
                quoted();
            out.set_string(text_.data());
        } else if (c == '-' || is_digit(c)) {
            number(out);
        } else if (c == '[' || c == '{') {
            // Values of root entries have depth 0, so 128 nested arrays and objects are read and
            // the 129th stops the parse. With the cursor at the end, the enclosing loops finish
            // and keep what they hold.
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
            // In { a = } this leaves the '}' for object() to close on, and a becomes nil.
            out.type = ConfigTree::type_nil;  // not a value: nothing is taken
        }
    }

    void array(ConfigTree& out, u32 depth) {
        out.make_array();
        ++cursor_;
        skip();
        // Checked before the loop, which would take this ']' for a character that starts no value
        // and drop it.
        if (at(']')) {
            ++cursor_;
            return;
        }
        while (more()) {
            const char* before = cursor_;
            u32 index = out.array.size();
            // The element is made before it is known whether a value follows. In [1 ; 2] the ';'
            // gives a nil element at index 1 and takes nothing; the resize removes it, and the
            // array ends as 1 and 2.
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
        // Checked before the loop, since entry() would read the '}' as part of a key.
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
        const char* start = cursor_;
        cursor_ = read_number(cursor_, end_, number);
        if (number.clamped && notes_) {
            // The digits as written, cut short when there are many.
            char written[96];
            const long length = cursor_ - start;
            const int shown = static_cast<int>(length < 24 ? length : 24);
            // The precision limits the read, as no 0 follows the digits in the text. 24
            // characters, the dots, the wording and an int of up to 11 characters make 76, which
            // fits written.
            std::snprintf(written, sizeof written, "%.*s%s is out of the int range; it reads as %d", shown, start,
                          length > shown ? "..." : "", number.int_value);
            // The path is empty when a root entry has an empty key, as in "= 3000000000". Array
            // elements share the path of their array.
            const char* place = path_.size() > 0 ? path_.data() : "a value";
            note("%s = %s", place, written);
        }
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
    const char* counted_;  // lines are counted up to here
    u32 line_ = 1;
    const ValueTextNotes* notes_;
    u32 notes_given_ = 0;
    Array<char> text_;
    Array<char> path_;  // the dotted key of the value being read, terminated past size
};

}  // namespace

void ValueTextReader::parse(const char* begin, const char* end, ConfigTree& out, const ValueTextNotes* notes) {
    // Declared before the parser so that it outlives the arrays allocated from it.
    TempAllocator scratch;
    // Notes without a function count as none, so note() can call the pointer untested.
    Parser parser(begin, end, notes && notes->note ? notes : nullptr, scratch);
    parser.root(out);
}

}  // namespace torven
