/*
 * Hands out blocks by moving a cursor through chunks from a backing allocator. allocate pads the
 * cursor for the size field and alignment, and calls new_chunk when the current chunk cannot hold
 * the block. The chunks form a list through the link at their start, which the destructor and
 * chunk_count follow. new_chunk takes no lock itself and relies on allocate to hold it.
 */
#include "foundation/memory/arena_allocator.h"

#include <cstring>

#include "foundation/core/array.h"

namespace torven {

namespace {

// A chunk starts with the link to the next chunk; blocks follow it.
constexpr u32 chunk_header = sizeof(u8*);
static_assert(chunk_header == 8, "arena chunk link (docs/layout.md)");
// Each block is preceded by its requested size.
constexpr u32 size_field = sizeof(u32);

u8* next_chunk(const u8* chunk) {
    u8* next;
    std::memcpy(&next, chunk, sizeof(u8*));
    return next;
}

}  // namespace

ArenaAllocator::ArenaAllocator(const char* name, Allocator& backing, u32 chunk_size, bool thread_safe)
    : Allocator(name), backing_(&backing), chunk_size_(chunk_size), thread_safe_(thread_safe) {}

ArenaAllocator::~ArenaAllocator() {
    u8* chunk = first_chunk_;
    while (chunk) {
        // The link lies inside the chunk, so it must be read before the chunk is given back.
        u8* next = next_chunk(chunk);
        backing_->deallocate(chunk);
        chunk = next;
    }
    first_chunk_ = last_chunk_ = cursor_ = nullptr;
    remaining_ = 0;
    requested_ = 0;
    chunk_total_ = 0;
}

bool ArenaAllocator::new_chunk(u64 minimum) {
    u64 want = minimum + chunk_header;
    if (want < chunk_size_)
        want = chunk_size_;
    if (want > 0xFFFFFFFFull)
        return false;
    auto* chunk = static_cast<u8*>(backing_->allocate(static_cast<u32>(want), 8));
    if (!chunk)
        return false;
    // The backing may report more than was asked for, and the surplus becomes usable space in the
    // chunk.
    u32 size = backing_->allocated_size(chunk);
    if (size < want)
        size = static_cast<u32>(want);
    chunk_total_ += size;
    u8* none = nullptr;
    std::memcpy(chunk, &none, sizeof none);
    if (last_chunk_)
        std::memcpy(last_chunk_, &chunk, sizeof chunk);
    else
        first_chunk_ = chunk;
    last_chunk_ = chunk;
    cursor_ = chunk + chunk_header;
    remaining_ = static_cast<i64>(size) - chunk_header;
    return true;
}

void* ArenaAllocator::allocate(u32 size, u32 alignment) {
    // The mask arithmetic below needs a power of two, and zero would make alignment - 1 wrap.
    if (alignment == 0)
        alignment = 1;
    OptionalScopedLock lock(&lock_, thread_safe_);
    // Bytes from the cursor to an aligned block that has room for its size
    // field before it. Remaining is signed: the padding may exceed it, and an
    // unsigned comparison would then let the block run past the chunk.
    auto padding = [&](const u8* cursor) {
        // For a cursor at 0x1008 and alignment 16, at is 0x100C and the block starts at 0x1010: 8
        // bytes of padding, the last 4 holding the size.
        u64 at = reinterpret_cast<u64>(cursor) + size_field;
        u64 aligned = (at + alignment - 1) & ~static_cast<u64>(alignment - 1);
        return static_cast<i64>(aligned - reinterpret_cast<u64>(cursor));
    };
    i64 pad = cursor_ ? padding(cursor_) : 0;
    if (!cursor_ || static_cast<i64>(size) > remaining_ - pad) {
        // The extra bytes cover the worst padding, size_field + alignment - 1. A size of 100 with
        // alignment 16 asks for 136 bytes, while at most 119 are used.
        if (!new_chunk(static_cast<u64>(size) + 2ull * alignment + size_field))
            return nullptr;
        // The new chunk has a different address, so the earlier padding no longer applies.
        pad = padding(cursor_);
    }
    cursor_ += pad;
    remaining_ -= pad;
    // memcpy is used because the size field need not be aligned, for instance after an odd-sized
    // block when alignment is 1.
    std::memcpy(cursor_ - size_field, &size, sizeof size);
    u8* block = cursor_;
    cursor_ += size;
    remaining_ -= size;
    requested_ += size;
    return block;
}

u32 ArenaAllocator::allocated_size(void* block) {
    if (!block)
        return 0;
    u32 size;
    std::memcpy(&size, static_cast<u8*>(block) - size_field, sizeof size);
    return size;
}

u32 ArenaAllocator::total_allocated() {
    OptionalScopedLock lock(&lock_, thread_safe_);
    return chunk_total_;
}

void ArenaAllocator::append_backing_allocators(Array<Allocator*>& out) { out.push_back(backing_); }

u32 ArenaAllocator::chunk_count() {
    OptionalScopedLock lock(&lock_, thread_safe_);
    u32 n = 0;
    for (u8* chunk = first_chunk_; chunk; chunk = next_chunk(chunk))
        ++n;
    return n;
}

}  // namespace torven
