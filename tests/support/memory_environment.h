#pragma once
// Process-wide allocators for test programs.
//
// Including this header registers MemoryEnvironment once per test program:
// memory_init runs before the first test and memory_shutdown after the last,
// so tests can use default_allocator(), TempAllocator and trace allocators.
// Link the target test_support_memory. Tests that need fresh allocators of
// their own (without this header) can use ScopedMemory instead.
//
//   #include "support/memory_environment.h"
//   TEST(Thing, Works) { TempAllocator ta; ... }

#include <gtest/gtest.h>

#include "foundation/memory/memory.h"

namespace torven::test {

class MemoryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!memory_initialized())
            memory_init();
    }
    void TearDown() override { memory_shutdown(); }
};

// memory_init for the life of the object; memory_shutdown when it ends.
class ScopedMemory {
public:
    ScopedMemory() { memory_init(); }
    ~ScopedMemory() { memory_shutdown(); }
    ScopedMemory(const ScopedMemory&) = delete;
    ScopedMemory& operator=(const ScopedMemory&) = delete;
};

// One registration per program, however many files include this header.
inline ::testing::Environment* const memory_environment =
    ::testing::AddGlobalTestEnvironment(new MemoryEnvironment);

}  // namespace torven::test
