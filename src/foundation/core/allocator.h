#pragma once
// The allocator interface that every subsystem receives, the registry of named
// allocators, and the two simplest allocators.
//
// Every block goes back to the allocator that handed it out. Objects are made
// with make_new (allocate, then construct in place) and destroyed with
// delete_object (destructor, then deallocate) on the same allocator.
//
//   Foo* foo = allocator.make_new<Foo>(args...);
//   allocator.delete_object(foo);
//
// Allocators are thread-safe only where their class says so.

#include <new>
#include <type_traits>
#include <utility>

#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"

namespace torven {

template <class T>
class Array;

class Allocator {
public:
    // A named allocator enters the registry (when there is one) and leaves it
    // when destroyed. The name is not copied: it must outlive the allocator.
    explicit Allocator(const char* name);
    virtual ~Allocator();
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    // A block of at least size bytes aligned to alignment (a power of two), or null.
    virtual void* allocate(u32 size, u32 alignment) = 0;
    // Gives a block back; null does nothing.
    virtual void deallocate(void* block) = 0;
    // Bytes the allocator accounts for the block (at least its size); 0 here.
    virtual u32 allocated_size(void* block);
    // A running byte total whose meaning each allocator states; 0 here.
    virtual u32 total_allocated();
    // Appends the allocators this one takes its memory from; none here.
    virtual void append_backing_allocators(Array<Allocator*>& out);

    const char* name() const { return name_; }

    // Allocates sizeof(T) with T's alignment and constructs T there; null
    // (nothing constructed) when the allocation fails.
    template <class T, class... Args>
    T* make_new(Args&&... args) {
        void* block = allocate(static_cast<u32>(sizeof(T)), static_cast<u32>(alignof(T)));
        if (!block)
            return nullptr;
        return new (block) T(std::forward<Args>(args)...);
    }

    // Runs the object's destructor, then deallocates it here. Null does nothing.
    template <class T>
    void delete_object(T* object) {
        if (!object)
            return;
        void* block = object;
        if constexpr (std::is_polymorphic_v<T>)
            block = dynamic_cast<void*>(object);
        object->~T();
        deallocate(block);
    }

    // A null block is allocated; equal sizes return the block; otherwise a new
    // block gets min(old, new) bytes and the old block is freed. A new size of 0
    // frees the block and returns null.
    static void* reallocate(Allocator& allocator, void* block, u32 old_size, u32 new_size, u32 alignment);

private:
    const char* name_;
};

// Destroys object on the allocator that made it (null does nothing) and
// clears the pointer, for owners that tear down in a fixed order.
template <class T>
void delete_and_clear(Allocator& allocator, T*& object) {
    allocator.delete_object(object);
    object = nullptr;
}

// zlib's allocation functions; opaque is the Allocator* to draw from. Blocks
// are aligned for any fundamental type.
void* zlib_alloc(void* opaque, u32 items, u32 size);
void zlib_free(void* opaque, void* block);

// Over the C runtime heap; ignores the alignment beyond what malloc gives.
// Total: the usable sizes of its live blocks. Thread-safe through the C heap;
// the total is kept without a lock, as a statistic.
class SystemAllocator final : public Allocator {
public:
    explicit SystemAllocator(const char* name) : Allocator(name) {}
    void* allocate(u32 size, u32 alignment) override;
    void deallocate(void* block) override;
    u32 allocated_size(void* block) override;
    u32 total_allocated() override { return total_; }

private:
    u32 total_ = 0;
};

// Hands out one fixed block, set by its owner. Never registers.
class StaticAllocator final : public Allocator {
public:
    StaticAllocator() : Allocator(nullptr) {}
    void set_block(void* block, u32 size) {
        block_ = block;
        block_size_ = size;
    }
    void* allocate(u32 size, u32 alignment) override;
    void deallocate(void* block) override;
    u32 allocated_size(void* block) override { return block_size_; }
    u32 total_allocated() override { return in_use_ ? block_size_ : 0; }

private:
    void* block_ = nullptr;
    u32 block_size_ = 0;
    bool in_use_ = false;
};

}  // namespace torven
