// The application tests run between memory start-up and shutdown, as the
// program does.

#include <gtest/gtest.h>

#include "foundation/memory/memory.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    torven::memory_init();
    int result = RUN_ALL_TESTS();
    torven::memory_shutdown();
    return result;
}
