#pragma once
// The engine's text type: zero-terminated UTF-8 characters and the allocator
// that owns them.
//
// A string with an allocator owns its characters: a non-empty text is one block
// of exactly length + 1 bytes (alignment 4) from that allocator. A string
// without an allocator is a view of characters someone else keeps alive. Every
// empty text, owned or viewed, points at one shared read-only literal, so empty
// strings cost no allocation. Texts are compared and searched byte by byte.
// Modifications need an owning string; each builds a new block of exactly the
// new length + 1 and frees the old one. No lock: one thread at a time.
//
//   String path("data/boot", allocator);
//   path.append("/settings.ini");

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class String {
public:
    // An empty view.
    String() = default;
    // An empty owning string (arrays default-construct elements this way).
    explicit String(Allocator& allocator) : allocator_(&allocator) {}
    // An owning copy of text (null reads as empty).
    String(const char* text, Allocator& allocator);
    // A view of text (null reads as empty); nothing is copied.
    String(const char* text);  // NOLINT: literals convert to views implicitly
    // Takes other's allocator: a copy of the characters when it has one, else
    // a view of the same characters.
    String(const String& other);
    // A copy of other's text on allocator.
    String(const String& other, Allocator& allocator);
    // Takes other's allocator and characters; other becomes empty and keeps
    // its allocator, so it stays an owning string.
    String(String&& other) noexcept;
    ~String();

    // Keeps this string's allocator: with one, copies other's text onto it;
    // without one, becomes a view of other's characters. Safe when other is
    // this string or views its characters.
    String& operator=(const String& other);
    String& operator=(const char* text) { return *this = String(text); }

    // Copies text onto this string's allocator (empty text gives the literal).
    // Does not free what the string held: callers free first.
    void copy_chars(const char* text);
    // Frees the characters as the destructor does and holds the literal.
    void clear();
    // Moves the text onto allocator (a copy there, then the old block freed).
    void set_allocator(Allocator* allocator);

    bool operator==(const String& other) const;
    bool operator!=(const String& other) const { return !(*this == other); }
    // Byte-wise (strcmp) order, for ordered maps keyed by text.
    bool operator<(const String& other) const;

    // Index of the first occurrence of needle, -1 when there is none; an empty
    // needle is found at 0.
    int find(const String& needle) const;
    bool starts_with(const String& prefix) const;
    // True when every byte of the text occurs in allowed (true for empty text).
    bool consists_of(const String& allowed) const;
    // strtol in base 10 (leading blanks and a sign accepted, 0 when nothing
    // parses), clamped to the int range.
    int to_int() const;

    // Length length: min(old length + 1, length + 1) bytes of the old text are
    // kept and a terminator is written at length; bytes between the old end
    // and length are left for the caller to fill (through data()).
    void resize(u32 length);
    String& append(const String& other);
    // text = text[0, position) + with + text[position + count, end).
    void replace(u32 position, u32 count, const String& with);
    // Replaces the first occurrence of what, if any.
    void replace_first(const String& what, const String& with);

    const char* c_str() const { return chars_; }
    // Writable characters of an owning, non-empty string.
    char* data();
    u32 length() const;
    bool empty() const { return chars_[0] == 0; }
    char operator[](u32 index) const { return chars_[index]; }
    Allocator* allocator() const { return allocator_; }
    bool is_view() const { return allocator_ == nullptr; }
    // True while the string holds the shared empty literal.
    bool is_literal() const;

private:
    void free_chars();
    // A block of length + 1 bytes on this string's allocator.
    char* allocate_chars(u32 length) const;

    Allocator* allocator_ = nullptr;
    char* chars_ = const_cast<char*>(empty_literal());

    static const char* empty_literal();
};

static_assert(sizeof(String) == 2 * sizeof(void*), "String is {allocator, chars}");

// When separator occurs at p: head = text[0, p), tail = the text after the
// separator (each on its own allocator). Otherwise head = text and tail is
// left as it was. Returns whether the separator occurred.
bool split_at_first(const String& text, const String& separator, String& head, String& tail);

// Appends to out the pieces of text between separators, up to the first empty
// piece: "a b c" gives a, b, c; "a  b" gives a; " a" and "" give nothing; a
// trailing separator adds no empty piece. Pieces take out's allocator.
void split(const String& text, const String& separator, Array<String>& out);

}  // namespace torven
