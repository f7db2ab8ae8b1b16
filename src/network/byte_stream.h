#pragma once
// Little-endian byte reader and writer over a caller's buffer, unaligned.
//
// Each read or write of n bytes first tests that n bytes remain; when they do
// not, it sets the overflow flag and does nothing, so a value not read keeps
// the default the caller gave it. Neither owns its buffer. Any thread, one
// object per thread.
//
//   ByteWriter w(buffer, sizeof buffer); w.write_u8(7); w.write_u64(id);
//   ByteReader r(data, length); u64 id = 0; r.read_u64(id);

#include <cstring>

#include "foundation/core/types.h"

namespace torven {

class ByteWriter {
public:
    ByteWriter(void* start, u32 size) : start_(static_cast<u8*>(start)), size_(size) {}

    void write_bytes(const void* data, u32 n) {
        if (n > size_ - cursor_) {
            overflow_ = true;
            return;
        }
        if (n)
            std::memcpy(start_ + cursor_, data, n);
        cursor_ += n;
    }
    void write_u8(u8 v) { write_bytes(&v, 1); }
    void write_u16(u16 v) { write_le(v, 2); }
    void write_u32(u32 v) { write_le(v, 4); }
    void write_u64(u64 v) { write_le(v, 8); }

    u8* start() const { return start_; }
    u32 cursor() const { return cursor_; }
    u32 size() const { return size_; }
    bool overflow() const { return overflow_; }

private:
    void write_le(u64 v, u32 n) {
        u8 bytes[8];
        for (u32 i = 0; i < n; ++i)
            bytes[i] = static_cast<u8>(v >> (8 * i));
        write_bytes(bytes, n);
    }

    u8* start_;
    u32 cursor_ = 0;
    u32 size_;
    bool overflow_ = false;
};

class ByteReader {
public:
    ByteReader(const void* start, u32 size) : start_(static_cast<const u8*>(start)), size_(size) {}

    void read_bytes(void* out, u32 n) {
        if (n > size_ - cursor_) {
            overflow_ = true;
            return;
        }
        if (n)
            std::memcpy(out, start_ + cursor_, n);
        cursor_ += n;
    }
    void read_u8(u8& v) { read_le(v); }
    void read_u16(u16& v) { read_le(v); }
    void read_u32(u32& v) { read_le(v); }
    void read_u64(u64& v) { read_le(v); }

    const u8* start() const { return start_; }
    const u8* here() const { return start_ + cursor_; }
    u32 cursor() const { return cursor_; }
    u32 size() const { return size_; }
    u32 remaining() const { return size_ - cursor_; }
    bool overflow() const { return overflow_; }
    // Marks the rest as unreadable, as reading past the end does.
    void set_overflow() { overflow_ = true; }

private:
    template <class T>
    void read_le(T& v) {
        u8 bytes[sizeof(T)];
        if (sizeof(T) > size_ - cursor_) {
            overflow_ = true;
            return;
        }
        std::memcpy(bytes, start_ + cursor_, sizeof(T));
        cursor_ += sizeof(T);
        u64 value = 0;
        for (u32 i = 0; i < sizeof(T); ++i)
            value |= static_cast<u64>(bytes[i]) << (8 * i);
        v = static_cast<T>(value);
    }

    const u8* start_;
    u32 cursor_ = 0;
    u32 size_;
    bool overflow_ = false;
};

}  // namespace torven
