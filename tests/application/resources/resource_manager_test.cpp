// The resource manager with its loader thread over loose data: tickets and
// batches, cancelling, reference counts, the render-context hooks, failed
// loads and shutdown with requests still queued.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "resource_test_support.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using content::ContentMode;

// Each test starts with loose content on disk and a running resource system over it. Tests queue
// loads by name, close a batch with add_ticket and wait for that ticket. To look at requests that
// are still queued they first block the loader in the gate resource, and they read the recorded
// counters to see which callbacks ran.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        content::ContentProject project;
        project.add(GateType::name, "g", bytes("gate"));
        for (const char* name : {"a", "b", "x"})
            project.add(RecordingType::name, name, bytes(name));
        project.add("data", "raw", bytes("raw bytes"));
        for (int i = 0; i < 20; ++i)
            project.add("data", "raw" + std::to_string(i), bytes(std::string(5000, 'r')));
        project.add("overread", "o", bytes("four"));
        std::string why;
        // The content must be on disk before the resource system is built over the same folder. An
        // assertion here stops the test, with the reason, before a system without content is
        // started.
        ASSERT_TRUE(content::write_project(project, folder.path(), ContentMode::loose, {}, &why)) << why;
        system = std::make_unique<ResourceSystem>(folder.path(), ContentMode::loose);
        manager = system->manager;
    }

    // This queues a request and returns. The third argument carries no user data, and the last is
    // the allocator for the request; the manager is an allocator itself and serves here.
    void load(const char* type, const char* name) { manager->load(id(type), id(name), nullptr, *manager); }
    void load_recorded(const char* name) { load(RecordingType::name, name); }
    bool cancel(const char* name, u32 ticket) { return manager->cancel(id(RecordingType::name), id(name), ticket); }
    u32 count(const char* name) { return manager->reference_count(id(RecordingType::name), id(name)); }
    void unload(const char* name) { manager->unload(id(RecordingType::name), id(name), *manager); }
    // Holds the loader inside the gate's load: every later request stays queued.
    void hold_loader() {
        // Whoever calls this must open the gate before waiting for a ticket, flushing or shutting
        // down, or the wait does not end. It also takes one reference to the gate resource, which
        // most tests give back at their end.
        load(GateType::name, "g");
        system->gate.wait_until_entered();
    }

    // Members are destroyed in reverse order, so the system stops before its folder goes away. The
    // manager pointer is borrowed from the system and dangles once the system is reset.
    TempDirectory folder;
    std::unique_ptr<ResourceSystem> system;
    ResourceManager* manager = nullptr;
};

TEST_F(ManagerTest, RegistersTheApplicationsTypesOnce) {
    const char* const types[] = {"config", "render_config", "unit", "shader_library_group", "shader_library",
                                 "texture", "material", "animation", "camera_animation", "bones", "state_machine",
                                 "lua", "physics_properties", "package", "particles", "wav", "sound_environment",
                                 "font", "level", "spu_job", "data", "shading_environment", "strings",
                                 "network_game_config", "mouse_cursor"};
    for (const char* type : types)
        EXPECT_TRUE(manager->is_registered(resource_type_id(type))) << type;
    // An unregistered name must be denied, or the loop above would pass for a function that
    // accepts everything.
    EXPECT_FALSE(manager->is_registered(resource_type_id("sound")));
    // A second registration is ignored: the first callbacks stay.
    ResourceTypeCallbacks raw_again;
    // These callbacks have a type but no load function. Had they replaced the first ones, the load
    // below would not raise the recorded count to 1.
    raw_again.type = id(RecordingType::name);
    manager->register_type(raw_again);
    load_recorded("a");
    manager->flush();
    EXPECT_EQ(system->recorded.loads, 1);
    unload("a");
}

TEST_F(ManagerTest, ATicketIsDoneOnlyOnceItHasComeBack) {
    const u32 ticket = manager->add_ticket();
    EXPECT_FALSE(manager->is_ticket_done(ticket));  // nothing was taken back yet
    manager->wait_for_ticket(ticket);
    EXPECT_TRUE(manager->is_ticket_done(ticket));
    // A ticket never issued (a part that never loaded) does not wait.
    manager->wait_for_ticket(0xFFFFFFFFu);
    // The number after the last issued ticket must not count as done, although waiting for such a
    // number returns.
    EXPECT_FALSE(manager->is_ticket_done(ticket + 1));
}

TEST_F(ManagerTest, NamesNeverLoadedAreAbsentAndUnloadingThemChangesNothing) {
    EXPECT_EQ(manager->get(resource_type_id("lua"), id("nothing")), nullptr);
    EXPECT_FALSE(manager->can_get(resource_type_id("lua"), id("nothing")));
    EXPECT_EQ(manager->get_raw(resource_type_id("lua"), id("nothing")).size, 0u);
    // Unloading a name that was not loaded must leave no negative balance behind: the load after
    // it still needs exactly one unload to be destroyed.
    unload("a");
    EXPECT_EQ(count("a"), 0u);
    load_recorded("a");
    manager->flush();
    unload("a");
    unload("a");  // one too many: no underflow, no second destroy
    EXPECT_EQ(system->recorded.destroys, 1);
    EXPECT_EQ(count("a"), 0u);
}

TEST_F(ManagerTest, LaterBatchesWaitForTheTicketBeforeThem) {
    hold_loader();
    const u32 first = manager->add_ticket();
    load_recorded("a");  // next batch: stays with the manager
    const u32 second = manager->add_ticket();
    EXPECT_EQ(second, first + 1);
    // Had the request for "a" been handed over with the first batch, this would be 3.
    EXPECT_EQ(system->loader->outstanding(), 2u);  // the gate and the first ticket only
    system->gate.open();
    // Tickets come back in order, so waiting for the second covers the first as well.
    manager->wait_for_ticket(second);
    EXPECT_TRUE(manager->is_ticket_done(first));
    EXPECT_EQ(count("a"), 1u);
    unload("a");
    manager->unload(id(GateType::name), id("g"), *manager);
}

TEST_F(ManagerTest, CancelledRequestsLoadNothingAndHoldNoReference) {
    hold_loader();
    load_recorded("a");
    load_recorded("b");
    const u32 ticket = manager->add_ticket();
    // cancel takes the ticket that closed the batch of the request, which is why add_ticket runs
    // before it.
    EXPECT_TRUE(cancel("a", ticket));
    EXPECT_TRUE(cancel("b", ticket));
    EXPECT_FALSE(cancel("b", ticket));  // nothing left to cancel
    // The loader is already inside the gate's load, so that request can no longer be withdrawn and
    // its reference must be unloaded at the end.
    EXPECT_FALSE(manager->cancel(id(GateType::name), id("g"), ticket));  // already taken
    system->gate.open();
    manager->wait_for_ticket(ticket);
    EXPECT_EQ(system->recorded.loads, 0);
    EXPECT_FALSE(manager->can_get(id(RecordingType::name), id("a")));
    EXPECT_EQ(count("a"), 0u);
    EXPECT_EQ(count("b"), 0u);
    manager->unload(id(GateType::name), id("g"), *manager);
}

TEST_F(ManagerTest, CancellingARequestReleasedAsAlreadyLoadedLeavesItsReference) {
    // After the flush x is loaded with a count of 1, so the next request for it needs no work from
    // the loader.
    load_recorded("x");
    manager->flush();
    hold_loader();
    load_recorded("x");  // released at once: x is loaded, its count goes up
    const u32 ticket = manager->add_ticket();
    EXPECT_EQ(count("x"), 2u);
    EXPECT_FALSE(cancel("x", ticket));  // the caller must unload it
    system->gate.open();
    manager->wait_for_ticket(ticket);
    // The refused cancel changed nothing: two loads are answered by two unloads, with one call of
    // the load callback and one of destroy.
    EXPECT_EQ(count("x"), 2u);
    unload("x");
    unload("x");
    EXPECT_EQ(system->recorded.loads, 1);
    EXPECT_EQ(system->recorded.destroys, 1);
    manager->unload(id(GateType::name), id("g"), *manager);
}

TEST_F(ManagerTest, ARequestCancelledBeforeItsBatchIsReleasedTakesNoReference) {
    load_recorded("x");
    manager->flush();
    hold_loader();
    const u32 first = manager->add_ticket();
    load_recorded("x");  // waits behind the first ticket, x still loaded
    const u32 second = manager->add_ticket();
    // Unlike in the test before, this batch was still waiting behind the first ticket, so x had
    // not gained its second reference. The cancel succeeds and the count stays at 1.
    EXPECT_TRUE(cancel("x", second));
    system->gate.open();
    manager->wait_for_ticket(second);
    EXPECT_TRUE(manager->is_ticket_done(first));
    EXPECT_EQ(count("x"), 1u);
    unload("x");
    EXPECT_EQ(system->recorded.destroys, 1);
    manager->unload(id(GateType::name), id("g"), *manager);
}

TEST_F(ManagerTest, ANameQueuedTwiceInOneBatchLoadsOnce) {
    hold_loader();
    load_recorded("a");
    load_recorded("a");
    load_recorded("a");
    const u32 ticket = manager->add_ticket();
    EXPECT_TRUE(cancel("a", ticket));  // the newest: a duplicate, it holds nothing
    system->gate.open();
    manager->wait_for_ticket(ticket);
    EXPECT_EQ(system->recorded.loads, 1);
    // Three requests less the cancelled one leave two references to a resource loaded once, so
    // just the second unload destroys it.
    EXPECT_EQ(count("a"), 2u);
    unload("a");
    EXPECT_EQ(system->recorded.destroys, 0);
    unload("a");
    EXPECT_EQ(system->recorded.destroys, 1);
    manager->unload(id(GateType::name), id("g"), *manager);
}

TEST_F(ManagerTest, EveryTagOfTheHooksEndsExactlyOnce) {
    struct Hooks {
        // Counting up from 100 keeps each tag distinct and different from the 0 that the tests
        // pass when there is no tag.
        u32 next = 100;
        // Multisets keep repeats, so a tag ended twice shows up as a difference; a plain set would
        // hide it.
        std::multiset<u32> begun;
        std::multiset<u32> ended;
        static u32 begin(void* self) {
            auto* hooks = static_cast<Hooks*>(self);
            hooks->begun.insert(hooks->next);
            return hooks->next++;
        }
        static void end(void* self, u32 tag) { static_cast<Hooks*>(self)->ended.insert(tag); }
    } hooks;
    manager->set_resource_context_hooks(&hooks, &Hooks::begin, &Hooks::end);

    load_recorded("x");
    manager->flush();
    // x is the first load after the hooks are set, so it must receive the first tag handed out,
    // 100.
    EXPECT_EQ(system->recorded.last_load_tag, 100u);
    hold_loader();
    // The three requests leave the queue by different ways: cancelled, released as already loaded,
    // and loaded without the recording callbacks. A tag begun on any of these ways has to be ended
    // too.
    load_recorded("a");        // cancelled below
    load_recorded("x");        // already loaded
    load("data", "raw");       // raw
    const u32 ticket = manager->add_ticket();
    EXPECT_TRUE(cancel("a", ticket));
    system->gate.open();
    manager->wait_for_ticket(ticket);
    unload("x");
    unload("x");  // destroyed: with a tag of its own
    EXPECT_NE(system->recorded.last_destroy_tag, 0u);
    manager->unload(id("data"), id("raw"), *manager);
    manager->unload(id(GateType::name), id("g"), *manager);
    // The hooks object is local to this test while the manager lives until the fixture is
    // destroyed. Without this line, unloading or shutting down later could call into a dead
    // object.
    manager->set_resource_context_hooks(nullptr, nullptr, nullptr);

    EXPECT_EQ(hooks.begun, hooks.ended);
    for (u32 tag : hooks.begun)
        EXPECT_EQ(hooks.ended.count(tag), 1u) << tag;
}

TEST_F(ManagerTest, ALoadThatReadsPastItsDataFailsAndKeepsTheCountRight) {
    // "overread" reads one byte more than its data and still returns a block.
    struct Overread {
        int destroys = 0;
        static void* load(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
            // The data is the 4 bytes of "four", so the read below asks for 5. The block of 64 has
            // room for them: the read runs past the input and not past the block.
            void* block = allocator.allocate(64, 4);
            data.read(block, static_cast<u32>(data.size()) + 1);
            return block;
        }
        static void destroy(void* self, void* resource, Allocator& allocator, u32) {
            static_cast<Overread*>(self)->destroys++;
            allocator.deallocate(resource);
        }
    } overread;
    ResourceTypeCallbacks callbacks;
    callbacks.type = id("overread");
    callbacks.user_data = &overread;
    callbacks.load = &Overread::load;
    callbacks.destroy = &Overread::destroy;
    manager->register_type(callbacks);
    // Taken after the registration, so that blocks allocated for the new type are not counted as
    // leaks of the load.
    const u32 baseline = manager->live_blocks();

    load("overread", "o");
    manager->flush();
    EXPECT_EQ(overread.destroys, 1);  // what it returned was destroyed
    EXPECT_EQ(manager->get(id("overread"), id("o")), nullptr);
    // A failed load still holds the reference its caller asked for, so callers can unload without
    // knowing whether the load worked.
    EXPECT_EQ(manager->reference_count(id("overread"), id("o")), 1u);
    manager->unload(id("overread"), id("o"), *manager);
    EXPECT_EQ(manager->reference_count(id("overread"), id("o")), 0u);
    // The block was destroyed when the load failed; giving back the last reference must not
    // destroy it again.
    EXPECT_EQ(overread.destroys, 1);
    EXPECT_LE(manager->live_blocks(), baseline + 2);  // the name table may have grown
}

TEST_F(ManagerTest, AMissingLooseFileFailsItsLoadAndCountsTheReference) {
    load_recorded("never_written");
    manager->flush();
    // With no file to read, the load callback is not called at all. The reference is counted as
    // for a load that failed inside its callback.
    EXPECT_EQ(system->recorded.loads, 0);
    EXPECT_FALSE(manager->can_get(id(RecordingType::name), id("never_written")));
    EXPECT_EQ(count("never_written"), 1u);
    unload("never_written");
    EXPECT_EQ(count("never_written"), 0u);
}

TEST_F(ManagerTest, ShutdownWithRequestsStillQueuedLosesNothing) {
    // The requests get an allocator of their own, so any request lost at shutdown is visible as a
    // live block. It is declared here so that it outlives the system, which frees requests while
    // it is being reset.
    CountingAllocator requests("requests");
    hold_loader();
    for (int i = 0; i < 20; ++i)
        manager->load(id("data"), id("raw" + std::to_string(i)), nullptr, requests);
    // This closes the first batch, which goes to the loader's queue behind the gate. The second
    // batch stays with the manager, so shutdown meets requests in both places.
    manager->add_ticket();
    for (int i = 0; i < 20; ++i)
        manager->load(id("data"), id("raw" + std::to_string(i)), nullptr, requests);  // never released
    manager->add_ticket();
    // The gate has to open first: a loader still held inside it could not be drained.
    system->gate.open();
    system.reset();  // the manager drains the loader, then the loader stops
    EXPECT_EQ(requests.live_blocks(), 0u);
}

TEST_F(ManagerTest, ThePreferenceOrderMayChangeWhileTheLoaderReads) {
    // Run under ThreadSanitizer: the order is read by the loader thread.
    Array<Id64> order(default_allocator());
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 20; ++i) {
            manager->load(id("data"), id("raw" + std::to_string(i)), nullptr, *manager);
            // The array is emptied and filled again for each request while the loader may be busy
            // with earlier ones, so the database must not depend on the caller's array after
            // set_preference_order returns.
            order.resize(0);
            if (i % 2)
                order.push_back(id("prop"));
            system->database->set_preference_order(order);
        }
        manager->flush();
        for (int i = 0; i < 20; ++i) {
            // Whichever order the loader met, an empty one or "prop" alone, each resource must
            // come out with the same 5000 bytes.
            EXPECT_EQ(system->raw("data", "raw" + std::to_string(i)), std::string(5000, 'r'));
            // Dropping the reference makes the next round read the file again. Kept loaded, the
            // resource would be released at once and the loader would no longer look at the order.
            manager->unload(id("data"), id("raw" + std::to_string(i)), *manager);
        }
    }
}

}  // namespace
}  // namespace torven::test
