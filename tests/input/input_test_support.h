#pragma once
// Fakes for input tests: every input stand-in on its scripted back end, reset
// before each test.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
    void TearDown() override {}
};

}  // namespace torven::test
