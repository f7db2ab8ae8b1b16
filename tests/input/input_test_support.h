#pragma once
// Fakes for input tests: every input stand-in on its scripted back end, reset
// before each test, and settings views made from a few keys.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/memory/memory.h"
#include "input/direct_input.h"
#include "input/input_backend.h"
#include "input/key_state.h"
#include "input/xinput.h"
#include "support/memory_environment.h"

namespace torven::test {

class FakeInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::set_input_backend(win32::InputBackend::fake);
        win32::fake_input::release_all_keys();
        win32::fake_pads::reset();
        dinput::fake::reset();
    }
    void TearDown() override { default_allocator().deallocate(blob_); }

    // The view of an "input" settings object holding the given string keys.
    ConfigView settings(const std::vector<std::pair<std::string, std::string>>& keys) {
        ConfigTree tree(default_allocator());
        tree.make_object();
        for (const auto& [key, value] : keys)
            tree[key.c_str()].set_string(value.c_str());
        u32 size = 0;
        default_allocator().deallocate(blob_);
        blob_ = ValueBlob::build(tree, size, default_allocator());
        return ValueBlob::root(blob_);
    }

private:
    void* blob_ = nullptr;
};

}  // namespace torven::test
