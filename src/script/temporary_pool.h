#pragma once
// Script temporaries: the small math values the engine hands to scripts as
// light userdata pointing into a per-environment pool, and the pool itself.
//
// An entry is a tag word followed by its floats. A pool hands out entries
// that never move until the pool is next emptied: the first chunk is reserved
// once (50000 entries for an environment), and when it is full, further
// chunks are added so that the total storage follows the Array growth rule
// (2 x capacity + 10) without copying any entry. Emptying sets the count to 0
// and keeps every chunk. Chunks are zero-filled when made, so reading any
// entry of the storage (also one past the count) reads defined values.
// One thread only: the thread that owns the environment.
//
//   TemporaryPool<Vector3Temporary> pool(allocator);  pool.reserve(50000);
//   Vector3Temporary* v = pool.make();  v->x = 1.0f;

#include <cstring>

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/types.h"

namespace torven {

struct Vector3Temporary {
    static constexpr u32 type_tag = 0x02B4DAB5u;
    u32 tag;
    f32 x, y, z;
};

struct QuaternionTemporary {
    static constexpr u32 type_tag = 0x3743AF16u;
    u32 tag;
    f32 x, y, z, w;
};

// Row-major: four rows of four, the fourth row the translation.
struct Matrix4x4Temporary {
    static constexpr u32 type_tag = 0x7FD2E074u;
    u32 tag;
    f32 m[16];
};

static_assert(sizeof(Vector3Temporary) == 16 && sizeof(QuaternionTemporary) == 20 &&
              sizeof(Matrix4x4Temporary) == 68, "temporaries are a tag word and packed floats");

template <class T>
class TemporaryPool {
public:
    explicit TemporaryPool(Allocator& allocator) : chunks_(allocator) {}
    ~TemporaryPool() { free(); }
    TemporaryPool(const TemporaryPool&) = delete;
    TemporaryPool& operator=(const TemporaryPool&) = delete;

    // Makes the first chunk hold exactly n entries. Only on an empty pool.
    void reserve(u32 n) {
        if (chunks_.empty())
            add_chunk(n);
    }

    // The next entry, tagged; its floats are the caller's to write.
    T* make() {
        if (count_ == capacity_)
            add_chunk(capacity_ + 10);
        while (count_ - current_start_ >= chunks_[current_].size) {
            current_start_ += chunks_[current_].size;
            ++current_;
        }
        T* entry = chunks_[current_].entries + (count_ - current_start_);
        entry->tag = T::type_tag;
        ++count_;
        return entry;
    }

    // Sets the count; entries between the old and the new count get their tag
    // and keep their floats.
    void set_count(u32 n) {
        while (capacity_ < n)
            add_chunk(capacity_ + 10 > n - capacity_ ? capacity_ + 10 : n - capacity_);
        u32 start = 0;
        for (Chunk& chunk : chunks_) {
            for (u32 i = count_ > start ? count_ - start : 0; i < chunk.size && start + i < n; ++i)
                chunk.entries[i].tag = T::type_tag;
            start += chunk.size;
        }
        count_ = n;
        current_ = 0;
        current_start_ = 0;
    }

    void empty() {
        count_ = 0;
        current_ = 0;
        current_start_ = 0;
    }

    // True when p is the address of an entry of this pool's storage.
    bool contains(const void* p) const {
        const u8* address = static_cast<const u8*>(p);
        for (const Chunk& chunk : chunks_) {
            const u8* first = reinterpret_cast<const u8*>(chunk.entries);
            if (address >= first && address < first + static_cast<u64>(chunk.size) * sizeof(T))
                return (address - first) % sizeof(T) == 0;
        }
        return false;
    }

    void free() {
        for (Chunk& chunk : chunks_)
            chunks_.allocator().deallocate(chunk.entries);
        chunks_.free();
        count_ = capacity_ = current_ = current_start_ = 0;
    }

    u32 count() const { return count_; }
    u32 capacity() const { return capacity_; }
    u32 chunk_count() const { return chunks_.size(); }

private:
    struct Chunk {
        T* entries;
        u32 size;
    };

    void add_chunk(u32 n) {
        const u64 bytes = static_cast<u64>(n) * sizeof(T);
        if (bytes > 0xFFFFFFFFu || static_cast<u64>(capacity_) + n > 0xFFFFFFFFu)
            fatal_error("Script temporary pool of %u entries is too large", n);
        void* block = chunks_.allocator().allocate(static_cast<u32>(bytes), alignof(T));
        if (!block)
            fatal_error("Out of memory: script temporary pool of %u entries", n);
        std::memset(block, 0, bytes);
        chunks_.push_back(Chunk{static_cast<T*>(block), n});
        capacity_ += n;
    }

    Array<Chunk> chunks_;
    u32 count_ = 0;
    u32 capacity_ = 0;
    // The chunk the next entry goes into, and the index of its first entry.
    u32 current_ = 0;
    u32 current_start_ = 0;
};

}  // namespace torven
