/*
 * Checks that threads started through a registry are listed and named, and that their records go
 * away when they end. A started thread runs probe_entry, which notes in a Probe what it sees of
 * itself and then blocks on the probe's event, so a test can inspect the registry while the thread
 * is known to be running. The Probe lives on the creator's stack, so the creator must set the
 * event and wait on the handle before it leaves scope.
 */
#include "foundation/threads/thread_registry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

// Asks the kernel for the name, not the registry. If the thread is already gone the file does not
// open and the result is empty.
std::string thread_comm(u32 thread_id) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread_id) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// What a started thread saw of itself, filled in on that thread.
struct Probe {
    ThreadRegistry* registry = nullptr;
    // Keeps the thread alive until the test sets it. It may also be set before the thread starts,
    // as the priority test does.
    Event go{true, false};
    bool found_own_record = false;
    std::string name;
    int nice = 0;
    u32 id = 0;
};

void probe_entry(void* user_data) {
    auto* probe = static_cast<Probe*>(user_data);
    probe->id = current_thread_id();
    probe->found_own_record = probe->registry->thread_handle(probe->id).valid();
    probe->name = thread_comm(probe->id);
    // On Linux, PRIO_PROCESS with 0 means the calling thread, so this has to run on the thread
    // being examined.
    probe->nice = getpriority(PRIO_PROCESS, 0);
    // The fields above are written before this wait and read by the tests only after the handle's
    // wait, so they need no lock.
    probe->go.wait();
}

class ThreadRegistryTest : public ::testing::Test {
protected:
    test::CountingAllocator allocator;
};

TEST_F(ThreadRegistryTest, ConstructorRegistersTheCallingThreadWithoutHandle) {
    ThreadRegistry registry(allocator, "main");
    EXPECT_EQ(registry.thread_count(), 1u);
    EXPECT_FALSE(registry.thread_handle(current_thread_id()).valid());
}

TEST_F(ThreadRegistryTest, ThreadRunsListedNamedAndLeavesItsRecordWhenItEnds) {
    {
        ThreadRegistry registry(allocator, "main");
        Probe probe;
        probe.registry = &registry;
        u32 id = registry.create_thread("thread pool worker", &probe_entry, &probe, 0);
        ASSERT_NE(id, 0u);
        ThreadHandle handle = registry.thread_handle(id);
        ASSERT_TRUE(handle.valid());
        EXPECT_FALSE(handle.has_ended());
        // The constructing thread plus the worker, which cannot have ended because go is still
        // unset.
        EXPECT_EQ(registry.thread_count(), 2u);

        probe.go.set();
        ThreadRegistry::wait_for_thread(handle);
        EXPECT_TRUE(handle.has_ended());
        EXPECT_EQ(probe.id, id);
        EXPECT_TRUE(probe.found_own_record) << "the record is listed before the thread runs";
        // Linux stores 16 bytes with the terminator, so the 18 bytes of the given name lose "ker".
        EXPECT_EQ(probe.name, "thread pool wor") << "names show their first 15 bytes";
        EXPECT_FALSE(registry.thread_handle(id).valid());
        EXPECT_EQ(registry.thread_count(), 1u);

        ThreadHandle copy = handle;
        copy.wait();  // a second wait returns at once
        EXPECT_TRUE(copy.has_ended());
    }
    // The registry and both handles are out of scope here, so a live block would be one that was
    // not given back.
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST_F(ThreadRegistryTest, UnknownIdGivesTheInvalidHandle) {
    ThreadRegistry registry(allocator, "main");
    ThreadHandle handle = registry.thread_handle(0x7FFFFFFF);
    EXPECT_FALSE(handle.valid());
    EXPECT_FALSE(handle.has_ended());
    handle.wait();  // returns at once
}

TEST_F(ThreadRegistryTest, BelowNormalPriorityLowersTheThread) {
    ThreadRegistry registry(allocator, "main");
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    Probe probe;
    probe.registry = &registry;
    probe.go.set();
    // The thread may end before create_thread returns, so its handle is taken
    // from create_thread, not looked up afterwards.
    ThreadHandle handle;
    u32 id = registry.create_thread("LightFX", &probe_entry, &probe, -1, &handle);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(handle.valid());
    handle.wait();
    EXPECT_EQ(probe.id, id);
    // Nice values stop at 19. A base of 0 gives 5, but a base of 15 would ask for 20, so the exact
    // check is skipped there.
    if (base + 5 <= 19) {
        EXPECT_EQ(probe.nice, base + 5);
    }
    EXPECT_EQ(probe.name, "LightFX");
}

TEST_F(ThreadRegistryTest, ThreadsMayBeCreatedFromSeveralThreadsAtOnce) {
    ThreadRegistry registry(allocator, "main");
    std::vector<std::thread> creators;
    for (int c = 0; c < 4; ++c) {
        creators.emplace_back([&registry] {
            for (int i = 0; i < 8; ++i) {
                Probe probe;
                probe.registry = &registry;
                ThreadHandle handle;
                registry.create_thread("dlclist", &probe_entry, &probe, 0, &handle);
                // Must come before the wait, or the probe thread would block forever and the
                // creator with it.
                probe.go.set();
                handle.wait();
                EXPECT_TRUE(probe.found_own_record);
            }
        });
    }
    for (std::thread& creator : creators)
        creator.join();
    EXPECT_EQ(registry.thread_count(), 1u);
}

TEST_F(ThreadRegistryTest, DestroyingTheRegistryWhileAThreadRunsIsAFatalError) {
    // This style runs the child as a fresh start of the test program instead of carrying on from a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto* registry = new ThreadRegistry(allocator, "main");
            Probe probe;
            probe.registry = registry;
            registry->create_thread("resource_loader", &probe_entry, &probe, 0);
            delete registry;
        },
        ::testing::ExitedWithCode(255), "destroyed while thread resource_loader still runs");
}

TEST(SetThreadName, NamesTheCallingThreadAndIgnoresUnknownIds) {
    std::string shown;
    std::thread named([&shown] {
        set_thread_name(current_thread_id(), "renderer");
        shown = thread_comm(current_thread_id());
    });
    named.join();
    EXPECT_EQ(shown, "renderer");
    set_thread_name(0x7FFFFFFF, "nobody");  // returns normally
}

}  // namespace
}  // namespace torven
