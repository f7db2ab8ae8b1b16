#pragma once
// A recording allocator for tests: serves blocks from the C heap with the asked
// alignment and counts what is live, so a test can check that a container or
// object gave back everything and how often it asked.

#include <cstdlib>
#include <map>
#include <mutex>

#include "foundation/core/allocator.h"

namespace torven::test {

class CountingAllocator final : public Allocator {
public:
    explicit CountingAllocator(const char* name = nullptr) : Allocator(name) {}
    ~CountingAllocator() override {
        for (auto& [block, size] : live_)
            std::free(block);
    }

    void* allocate(u32 size, u32 alignment) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++allocations;
        if (fail_next > 0) {
            --fail_next;
            return nullptr;
        }
        if (alignment < alignof(void*))
            alignment = alignof(void*);
        size_t rounded = (static_cast<size_t>(size) + alignment - 1) / alignment * alignment;
        void* block = std::aligned_alloc(alignment, rounded ? rounded : alignment);
        live_[block] = size;
        live_bytes += size;
        return block;
    }

    void deallocate(void* block) override {
        if (!block)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++deallocations;
        auto it = live_.find(block);
        if (it == live_.end()) {
            ++foreign_frees;
            return;
        }
        live_bytes -= it->second;
        live_.erase(it);
        std::free(block);
    }

    u32 allocated_size(void* block) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = live_.find(block);
        return it == live_.end() ? 0 : it->second;
    }
    u32 total_allocated() override { return static_cast<u32>(live_bytes); }

    size_t live_blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.size();
    }

    size_t allocations = 0;
    size_t deallocations = 0;
    size_t foreign_frees = 0;
    size_t live_bytes = 0;
    int fail_next = 0;  // the next n allocations return null

private:
    std::mutex mutex_;
    std::map<void*, u32> live_;
};

}  // namespace torven::test
