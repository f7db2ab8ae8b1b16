#pragma once
// A named counting layer over a parent allocator.
//
// Every long-lived object owns one and allocates its members through it, so the
// live blocks, live bytes and their peaks of each subsystem are known. Live
// bytes count the parent's allocated size of each block. The object registers
// under its name; it may be derived from (an object that is itself its own
// trace allocator). Thread-safe when made so (all engine instances are); the
// counters are read without the lock. The parent must outlive it.
//
//   TraceAllocator allocator("resource_manager", default_allocator());
//   void* p = allocator.allocate(64, 4); allocator.deallocate(p);

#include "foundation/core/allocator.h"
#include "foundation/memory/light_lock.h"

namespace torven {

class TraceAllocator : public Allocator {
public:
    TraceAllocator(const char* name, Allocator& parent, bool thread_safe = true);
    ~TraceAllocator() override;

    // A size of 0 returns null without asking the parent and counts nothing; a
    // null from the parent counts nothing either.
    void* allocate(u32 size, u32 alignment) override;
    void deallocate(void* block) override;
    // The parent's allocated size, without the lock.
    u32 allocated_size(void* block) override;
    // Live bytes.
    u32 total_allocated() override { return live_bytes_; }
    void append_backing_allocators(Array<Allocator*>& out) override;

    // Counts a block of bytes (the parent's allocated size) that an owner
    // took from the parent directly on this allocator's behalf, as allocate
    // would have; and one given back so, as deallocate would have.
    void count_allocation(u32 bytes) {
        OptionalLightGuard lock(&lock_, thread_safe_);
        counted(bytes);
    }
    void count_deallocation(u32 bytes) {
        OptionalLightGuard lock(&lock_, thread_safe_);
        --live_blocks_;
        live_bytes_ -= bytes;
    }

    Allocator& parent() const { return *parent_; }
    u32 live_blocks() const { return live_blocks_; }
    u32 live_bytes() const { return live_bytes_; }
    u32 peak_blocks() const { return peak_blocks_; }
    u32 peak_bytes() const { return peak_bytes_; }

private:
    void counted(u32 bytes) {
        ++live_blocks_;
        live_bytes_ += bytes;
        if (live_blocks_ > peak_blocks_)
            peak_blocks_ = live_blocks_;
        if (live_bytes_ > peak_bytes_)
            peak_bytes_ = live_bytes_;
    }

    Allocator* parent_;
    u32 live_blocks_ = 0;
    u32 live_bytes_ = 0;
    u32 peak_blocks_ = 0;
    u32 peak_bytes_ = 0;
    bool thread_safe_;
    LightLock lock_;
};

// Makes a thread-safe trace allocator named name on storage, with the default
// allocator as its parent; null when storage is exhausted. Destroy it with
// storage.delete_object.
TraceAllocator* new_trace_allocator(Allocator& storage, const char* name);

}  // namespace torven
