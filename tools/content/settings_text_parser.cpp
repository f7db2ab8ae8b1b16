/*
 * Reads settings text into a tree of Values by recursive descent, in one pass with a single
 * cursor. The root is an object without braces: its entries are read until the text ends, and each
 * entry hands its value to parse_value, which comes back to itself through arrays and objects. A
 * method starts with the cursor on the first character of its item and, on success, leaves it just
 * past the last; the callers skip what lies between items. A failure travels up as false, while
 * the message and its line wait in the parser for the caller to fetch.
 */
#include "content/settings_text_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace torven::content {

namespace {

// Whether text starts as UTF-16 does: with its byte order mark, or with a
// character below 0x100 (any character of a settings text's first key)
// written as a byte and a 0.
bool is_utf16(const std::string& text) {
    if (text.size() < 2)
        return false;
    const auto a = static_cast<unsigned char>(text[0]), b = static_cast<unsigned char>(text[1]);
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || ((a == 0) != (b == 0));
}

// As deep as the engine's settings reader goes.
constexpr int max_depth = 128;

// One instance reads one text, since the cursor, line and error are not reset between calls. The
// text is held by reference and the notes by pointer, so both must outlive the parser.
class Parser {
public:
    Parser(const std::string& text, RepeatedKeys repeated, std::vector<std::string>* notes)
        : text_(text), repeated_(repeated), notes_(notes) {}

    bool parse_root(Value& out) {
        out = Value::object();
        if (is_utf16(text_))
            return fail("the text is UTF-16; settings text is read as UTF-8 (save the file as UTF-8)");
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            at_ = 3;  // a UTF-8 byte order mark, as some editors write one
        // Blanks and comments are passed before the loop tests for the end, so a text of nothing
        // else gives an empty object.
        skip();
        while (at_ < text_.size()) {
            if (!parse_entry(out))
                return false;
            skip();
        }
        return true;
    }

    std::string error() const { return "line " + std::to_string(error_line_) + ": " + error_; }

private:
    bool fail(const std::string& why) { return fail_at(line_, why); }
    bool fail_at(int line, const std::string& why) {
        // The first message is kept, being the one nearest the mistake. The result is false so
        // that a caller can fail and return in one statement.
        if (error_.empty()) {
            error_ = why;
            error_line_ = line;
        }
        return false;
    }
    // A string, array or object the text ends inside: named by the line it
    // opens on and the key it is the value of, since the end of the text
    // says nothing of where the closing was forgotten.
    bool fail_unclosed(int opened, const char* what) {
        const std::string of = path_.empty() ? "" : " of " + path_;
        return fail_at(opened, std::string(what) + of + " opened here is never closed: the text ends inside it");
    }

    // Past the end this gives '\0', so looking ahead needs no bounds test. A loop that must notice
    // the end compares at_ with the size instead.
    char peek(size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

    // Text that may hold a newline has to be passed through here, or the lines in messages fall
    // behind. Keys without quotes, numbers and words hold none and move at_ directly.
    void advance() {
        if (text_[at_] == '\n')
            ++line_;
        ++at_;
    }

    // A comma counts as a blank, so [1, 2] and [1 2] read the same.
    void skip() {
        while (at_ < text_.size()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
                advance();
            } else if (c == '/' && peek(1) == '/') {
                while (at_ < text_.size() && peek() != '\n')
                    advance();
            } else if (c == '/' && peek(1) == '*') {
                advance();
                advance();
                while (at_ < text_.size() && !(peek() == '*' && peek(1) == '/'))
                    advance();
                if (at_ < text_.size()) {
                    advance();
                    advance();
                }
            } else {
                return;
            }
        }
    }

    bool parse_entry(Value& object) {
        std::string key;
        if (peek() == '"') {
            if (!parse_quoted(key))
                return false;
        } else {
            // A key without quotes ends at a blank or '=', so speed=1 needs no spaces. Other
            // characters, dots included, become part of the key.
            while (at_ < text_.size() && peek() != ' ' && peek() != '\t' && peek() != '\n' && peek() != '\r' &&
                   peek() != '=')
                key.push_back(text_[at_++]);
            if (key.empty())
                return fail("a key is missing");
        }
        // Tested before the value is read, so the message gives the line of the repeated key and
        // not that of the value's end.
        if (repeated_ == RepeatedKeys::refused && object.find(key))
            return fail("the key " + key + " is given twice");
        // The old length is enough to undo the append below: under stage, the key number makes
        // stage.number, later cut back to 5 characters. Array elements add no part, so a key in
        // layers = [ { default = 1 } ] is layers.default.
        const size_t outer = path_.size();
        path_ += (outer ? "." : "") + key;
        if (notes_ && object.find(key))
            notes_->push_back("line " + std::to_string(line_) + ": the key " + path_ +
                              " is given twice; the later value is kept");
        skip();
        if (peek() != '=')
            return fail("'=' expected after the key " + key);
        advance();
        skip();
        Value value;
        if (!parse_value(value))
            return false;
        // Reached on success alone; after a failure reading stops, and the message has already
        // taken what it needs from the path.
        path_.resize(outer);
        object.set(key, std::move(value));
        return true;
    }

    // The value and the line it starts on.
    bool parse_value(Value& out) {
        // Taken first because a value over several lines moves line_, and stored last because
        // parse_value_text assigns out as a whole, which would replace a line set earlier.
        const int line = line_;
        const bool parsed = parse_value_text(out);
        out.line = line;
        return parsed;
    }

    bool parse_value_text(Value& out) {
        const char c = peek();
        if (c == '"') {
            std::string text;
            // An empty string is two quotes, so it must not be followed directly by a third, which
            // would open a long string.
            if (peek(1) == '"' && peek(2) == '"') {
                if (!parse_long(text))
                    return false;
            } else if (!parse_quoted(text)) {
                return false;
            }
            out = Value(std::move(text));
            return true;
        }
        // A number starts with a digit or a minus: 0.5 is read, but .5 and +1 are refused as no
        // value.
        if (c == '-' || (c >= '0' && c <= '9'))
            return parse_number(out);
        if (c == '[' || c == '{') {
            // The engine's reader stops at the same depth; refusing here also
            // bounds this parser's recursion.
            if (depth_ == max_depth)
                return fail("arrays and objects nest deeper than " + std::to_string(max_depth));
            // The root is not counted. The 128th nested level opens with depth_ at 127 and passes;
            // the 129th is refused.
            ++depth_;
            const bool ok = c == '[' ? parse_array(out) : parse_object(out);
            --depth_;
            return ok;
        }
        for (const char* word : {"true", "false", "null"}) {
            // compare shortens its range at the end of the text, so a cut-off "tru" merely differs
            // from the word.
            if (text_.compare(at_, std::char_traits<char>::length(word), word) == 0) {
                at_ += std::char_traits<char>::length(word);
                out = word[0] == 'n' ? Value() : Value(word[0] == 't');
                return true;
            }
        }
        return fail("a value is expected");
    }

    bool parse_array(Value& out) {
        const int opened = line_;
        out = Value::array();
        advance();
        skip();
        // At the end of the text peek gives '\0', which is not the closing bracket, so the loop is
        // entered once more and the size test reports the array as open. parse_object relies on
        // the same.
        while (peek() != ']') {
            if (at_ >= text_.size())
                return fail_unclosed(opened, "the array");
            Value element;
            if (!parse_value(element))
                return false;
            out.elements.push_back(std::move(element));
            skip();
        }
        advance();
        return true;
    }

    bool parse_object(Value& out) {
        const int opened = line_;
        out = Value::object();
        advance();
        skip();
        while (peek() != '}') {
            if (at_ >= text_.size())
                return fail_unclosed(opened, "the object");
            if (!parse_entry(out))
                return false;
            skip();
        }
        advance();
        return true;
    }

    // The scan finds where the number ends and which type it has, and the conversion then has to
    // use up the whole of it. A point or an exponent makes a float: 1 is an integer, 1.0 and 1e3
    // are floats.
    bool parse_number(Value& out) {
        const size_t start = at_;
        bool is_float = false;
        if (peek() == '-')
            ++at_;
        while (peek() >= '0' && peek() <= '9')
            ++at_;
        if (peek() == '.') {
            is_float = true;
            ++at_;
            while (peek() >= '0' && peek() <= '9')
                ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            is_float = true;
            ++at_;
            if (peek() == '+' || peek() == '-')
                ++at_;
            while (peek() >= '0' && peek() <= '9')
                ++at_;
        }
        const std::string number = text_.substr(start, at_ - start);
        char* end = nullptr;
        // The conversions set errno on failure but do not clear it on success, so an older error
        // would be taken for theirs.
        errno = 0;
        if (is_float) {
            const float value = std::strtof(number.c_str(), &end);
            // Below the smallest float strtof still gives the nearest one (a
            // subnormal or 0) and only says it lost precision; beyond the
            // largest there is no float to give.
            if (errno == ERANGE && std::isinf(value))
                return fail("the number " + number + " is beyond the float range");
            if (errno == ERANGE)
                errno = 0;
            out = Value(value);
        } else {
            // Base 10 reads 010 as ten. Beyond 64 bits strtoll returns its nearest limit, which
            // the 32-bit test refuses as well.
            const long long value = std::strtoll(number.c_str(), &end, 10);
            if (value < INT32_MIN || value > INT32_MAX)
                return fail("the integer " + number + " does not fit in 32 bits");
            out = Value(static_cast<int>(value));
        }
        // Catches what the scan lets through: a lone minus converts nothing, and 1e stops after
        // the 1, so end falls short.
        if (errno != 0 || end != number.c_str() + number.size())
            return fail("malformed number " + number);
        return true;
    }

    // Each following byte carries six bits: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
    static void append_utf8(unsigned code, std::string& out) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Serves keys and values, and appends to out, so callers pass an empty string. A newline
    // between the quotes is kept as part of the string.
    bool parse_quoted(std::string& out) {
        const int opened = line_;
        advance();
        for (;;) {
            if (at_ >= text_.size())
                return fail_unclosed(opened, "the string");
            const char c = peek();
            advance();
            if (c == '"')
                return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size())
                return fail_unclosed(opened, "the string");
            const char e = peek();
            advance();
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                if (at_ + 4 > text_.size())
                    return fail("\\u needs four hexadecimal digits");
                const std::string digits = text_.substr(at_, 4);
                char* end = nullptr;
                const unsigned long code = std::strtoul(digits.c_str(), &end, 16);
                // strtoul stops at the first character that is no digit: for 12G4 end is 2
                // characters in, and the escape is refused.
                if (end != digits.c_str() + 4)
                    return fail("\\u needs four hexadecimal digits");
                at_ += 4;
                append_utf8(static_cast<unsigned>(code), out);
                break;
            }
            default:
                return fail(std::string("unknown escape \\") + e);
            }
        }
    }

    // No escapes are read here: backslashes and newlines are kept as written, up to the next three
    // quotes.
    bool parse_long(std::string& out) {
        at_ += 3;
        const size_t end = text_.find("\"\"\"", at_);
        // line_ is still the opening line, as only the three quotes have been passed.
        if (end == std::string::npos)
            return fail_unclosed(line_, "the long string");
        out = text_.substr(at_, end - at_);
        // Walks over the text already copied instead of jumping, so that its newlines are counted.
        while (at_ < end + 3)
            advance();
        return true;
    }

    const std::string& text_;
    const RepeatedKeys repeated_;
    std::vector<std::string>* notes_;
    std::string path_;  // the dotted key of the value being read
    size_t at_ = 0;
    int line_ = 1;
    int depth_ = 0;
    // Empty means nothing has failed yet, which fail_at relies on to keep the first message.
    std::string error_;
    int error_line_ = 1;
};

}  // namespace

bool parse_settings_text(const std::string& text, Value& out, std::string* error, RepeatedKeys repeated,
                         std::vector<std::string>* notes) {
    Parser parser(text, repeated, notes);
    if (parser.parse_root(out))
        return true;
    if (error)
        *error = parser.error();
    // Drops the part read before the failure, leaving the caller a null value. Notes gathered
    // until then stay in the list.
    out = Value();
    return false;
}

}  // namespace torven::content
