#include "foundation/containers/string.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/containers/element_helpers.h"
#include "foundation/core/assert.h"

namespace torven {

namespace {

// The one empty text every empty string points at. Never written, never freed.
const char shared_empty_literal[1] = {0};

u32 text_length(const char* text) { return static_cast<u32>(std::strlen(text)); }

}  // namespace

const char* String::empty_literal() { return shared_empty_literal; }

bool String::is_literal() const { return chars_ == shared_empty_literal; }

char* String::allocate_chars(u32 length) const {
    TORVEN_ASSERT(allocator_ != nullptr, "modifying a string view");
    char* block = static_cast<char*>(allocator_->allocate(length + 1, 4));
    TORVEN_ASSERT(block != nullptr, "string of %u bytes not allocated", length);
    return block;
}

void String::free_chars() {
    if (allocator_ && !is_literal())
        allocator_->deallocate(chars_);
    chars_ = const_cast<char*>(shared_empty_literal);
}

String::String(const char* text, Allocator& allocator) : allocator_(&allocator) {
    copy_chars(text ? text : shared_empty_literal);
}

String::String(const char* text) {
    if (text && text[0])
        chars_ = const_cast<char*>(text);
}

String::String(const String& other) : allocator_(other.allocator_) {
    if (allocator_)
        copy_chars(other.chars_);
    else
        chars_ = other.chars_;
}

String::String(const String& other, Allocator& allocator) : allocator_(&allocator) { copy_chars(other.chars_); }

String::String(String&& other) noexcept : allocator_(other.allocator_), chars_(other.chars_) {
    // other keeps its allocator: a later assignment to it copies rather than
    // viewing, so it never writes into the text this string now owns.
    other.chars_ = const_cast<char*>(shared_empty_literal);
}

String::~String() { free_chars(); }

String& String::operator=(const String& other) {
    if (!allocator_) {
        chars_ = other.chars_;
        return *this;
    }
    // Copy before freeing: other may be this string or view its characters.
    char* old = chars_;
    bool old_owned = !is_literal();
    copy_chars(other.chars_);
    if (old_owned)
        allocator_->deallocate(old);
    return *this;
}

void String::copy_chars(const char* text) {
    u32 length = text_length(text);
    if (length == 0) {
        chars_ = const_cast<char*>(shared_empty_literal);
        return;
    }
    char* block = allocate_chars(length);
    std::memcpy(block, text, length + 1);
    chars_ = block;
}

void String::clear() { free_chars(); }

void String::set_allocator(Allocator* allocator) {
    TORVEN_ASSERT(allocator != nullptr, "a string cannot move its text onto no allocator");
    if (!allocator || allocator == allocator_)
        return;
    char* old = chars_;
    bool old_owned = allocator_ && !is_literal();
    Allocator* old_allocator = allocator_;
    allocator_ = allocator;
    copy_chars(old);
    if (old_owned)
        old_allocator->deallocate(old);
}

bool String::operator==(const String& other) const { return std::strcmp(chars_, other.chars_) == 0; }

bool String::operator<(const String& other) const { return std::strcmp(chars_, other.chars_) < 0; }

u32 String::length() const { return text_length(chars_); }

char* String::data() {
    TORVEN_ASSERT(allocator_ && !is_literal(), "writing a view or the empty literal");
    return chars_;
}

int String::find(const String& needle) const {
    u32 n = length();
    u32 k = needle.length();
    if (k > n)
        return -1;
    for (u32 i = 0; i + k <= n; ++i) {
        if (std::memcmp(chars_ + i, needle.chars_, k) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool String::starts_with(const String& prefix) const {
    u32 k = prefix.length();
    return std::strncmp(chars_, prefix.chars_, k) == 0;
}

bool String::consists_of(const String& allowed) const {
    for (const char* c = chars_; *c; ++c) {
        if (!std::strchr(allowed.chars_, *c))
            return false;
    }
    return true;
}

int String::to_int() const {
    long value = std::strtol(chars_, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

void String::resize(u32 length) {
    u32 old_length = this->length();
    char* block = allocate_chars(length);
    u32 keep = old_length < length ? old_length + 1 : length + 1;
    std::memcpy(block, chars_, keep);
    block[length] = 0;
    free_chars();
    chars_ = block;
}

String& String::append(const String& other) {
    u32 n = length();
    u32 k = other.length();
    if (k == 0)
        return *this;
    // The new block is filled before the old one goes: other may view this text.
    char* block = allocate_chars(n + k);
    std::memcpy(block, chars_, n);
    std::memcpy(block + n, other.chars_, k + 1);
    free_chars();
    chars_ = block;
    return *this;
}

void String::replace(u32 position, u32 count, const String& with) {
    u32 n = length();
    TORVEN_ASSERT(position <= n, "replace at %u past length %u", position, n);
    if (position > n)
        position = n;
    if (count > n - position)
        count = n - position;
    u32 k = with.length();
    u32 tail = n - position - count;
    u32 result = position + k + tail;
    if (result == 0) {
        free_chars();
        return;
    }
    // Built in a new block before the old one goes: with may view this text.
    char* block = allocate_chars(result);
    std::memcpy(block, chars_, position);
    std::memcpy(block + position, with.chars_, k);
    std::memcpy(block + position + k, chars_ + position + count, tail + 1);
    free_chars();
    chars_ = block;
}

void String::replace_first(const String& what, const String& with) {
    int at = find(what);
    if (at >= 0)
        replace(static_cast<u32>(at), what.length(), with);
}

namespace {

// A string on like's allocator holding text[begin, begin + count).
String piece_on(const String& like, const char* begin, u32 count) {
    TORVEN_ASSERT(like.allocator() != nullptr, "split into a string view");
    if (count == 0 || !like.allocator())
        return String();
    String piece(*like.allocator());
    piece.resize(count);
    std::memcpy(piece.data(), begin, count);
    return piece;
}

}  // namespace

bool split_at_first(const String& text, const String& separator, String& head, String& tail) {
    int at = text.find(separator);
    if (at < 0) {
        head = text;
        return false;
    }
    u32 p = static_cast<u32>(at);
    u32 k = separator.length();
    u32 n = text.length();
    // Both pieces are cut before either target changes: head or tail may be
    // text itself. Each piece is on its target's allocator, so taking it over
    // is an exchange of bytes.
    String new_tail = piece_on(tail, text.c_str() + p + k, n - p - k);
    String new_head = piece_on(head, text.c_str(), p);
    if (tail.allocator())
        element::swap_bytes(tail, new_tail);
    if (head.allocator())
        element::swap_bytes(head, new_head);
    return true;
}

void split(const String& text, const String& separator, Array<String>& out) {
    // The pieces are cut straight out of text: the same pieces as splitting
    // head from tail again and again, without scratch strings.
    const char* rest = text.c_str();
    u32 k = separator.length();
    for (;;) {
        String remainder(rest);
        int at = remainder.find(separator);
        u32 piece = at < 0 ? remainder.length() : static_cast<u32>(at);
        if (piece == 0)
            return;
        String* element = out.push_back(String(out.allocator()));
        element->resize(piece);
        std::memcpy(element->data(), rest, piece);
        if (at < 0)
            return;
        rest += piece + k;
        if (*rest == 0)
            return;
    }
}

}  // namespace torven
