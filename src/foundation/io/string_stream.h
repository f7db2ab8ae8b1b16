#pragma once
// A standard output stream that builds text in an engine array.
//
// StringStreamBuf keeps its characters in an Array of char on the allocator
// given at construction (no global heap); StringStream is the std::ostream over
// it, for code that formats with operator<<. The text is not terminated in the
// array; c_str() adds a terminator behind it. One thread at a time; on a
// TempAllocator, only while that allocator lives.
//
//   StringStream text(temp_allocator);
//   text << "level " << 3;  use text.c_str()

#include <ostream>
#include <streambuf>

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"

namespace torven {

class StringStreamBuf final : public std::streambuf {
public:
    explicit StringStreamBuf(Allocator& allocator) : chars_(allocator) {}

    Array<char>& chars() { return chars_; }
    const Array<char>& chars() const { return chars_; }

protected:
    // Appends c (end-of-file is ignored); always succeeds.
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

private:
    Array<char> chars_;
};

class StringStream final : public std::ostream {
public:
    explicit StringStream(Allocator& allocator) : std::ostream(nullptr), buffer_(allocator) { rdbuf(&buffer_); }

    StringStreamBuf& buffer() { return buffer_; }
    const Array<char>& chars() const { return buffer_.chars(); }
    u32 length() const { return buffer_.chars().size(); }
    // The text so far followed by a terminator (not counted in length()).
    const char* c_str();

private:
    StringStreamBuf buffer_;
};

}  // namespace torven
