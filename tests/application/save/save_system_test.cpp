/*
 * Runs the save system against real files in a temporary directory. Jobs run on a save thread, and
 * a token stands for each one until it is closed. The fixture's save() and load() queue a job,
 * call update() until the token's record is done, take the result and close the token, so tests
 * can treat them as plain calls once start() has run. The tests then check the file names and
 * bytes on disk, and compare live block counts to show that closed jobs keep no memory. One test
 * kills a forked child at chosen steps of a save to show what a later load finds.
 */
#include "application/save/save_system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "application/save/save_blob.h"
#include "application/save/save_commands.h"
#include "application/save/save_files.h"
#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"
#include "support/counting_allocator.h"
#include "support/file_size_limit.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"

namespace save {
namespace {

namespace fs = std::filesystem;
using torven::SharedBlob;
using torven::String;
using torven::test::TempDirectory;

SharedBlob blob_of(torven::Allocator& allocator, const std::string& bytes) {
    SharedBlob blob = SharedBlob::allocate(allocator, static_cast<u32>(bytes.size()));
    // A blob of size 0 is empty and has no storage to copy into.
    if (!bytes.empty())
        std::memcpy(blob.data(), bytes.data(), bytes.size());
    return blob;
}

// Each seed gives different bytes, so a loaded payload tells which save it came from. The numbers
// 0 to 499 take 10 + 180 + 1200 = 1390 digits, so a four-letter seed gives 2000 + 1390 = 3390
// bytes.
std::string payload(const std::string& seed) {
    std::string bytes;
    for (int i = 0; i < 500; ++i)
        bytes += seed + std::to_string(i);
    return bytes;
}

class SaveSystemTest : public ::testing::Test {
protected:
    SaveSystemTest() : registry(torven::default_allocator(), "main") {}

    // Call stop() before starting again: the pointer is simply overwritten, and the earlier system
    // would never be deleted.
    void start() { system = new SaveSystem(registry, dir.path().c_str()); }
    // Safe to call twice, as the pointer is null after the first call; tests that stop by
    // themselves still get TearDown().
    void stop() {
        delete system;
        system = nullptr;
    }
    // Runs before the fixture's members are destroyed, and also after a failed ASSERT, so the
    // system goes while its registry and directory still exist.
    void TearDown() override { stop(); }

    // Completes jobs until the token's record is done (or gone).
    ProgressInformation* wait_for(u32 token) {
        // The sleeps alone add up to at least 10 seconds (100000 times 100 microseconds) before a
        // stuck job is given up.
        for (int i = 0; i < 100000; ++i) {
            // Results reach the records only through update() on this thread; sleeping without it
            // would wait in vain.
            system->update();
            ProgressInformation* record = system->translate(token);
            if (!record || record->done)
                return record;
            usleep(100);
        }
        // After a timeout this hands back a record that is not done, which the progress check in
        // save() then reports.
        return system->translate(token);
    }

    // Saves and waits; the error text or null.
    const char* save(const char* name, const std::string& bytes) {
        // Taken from the system's own allocator, so the live block counts in the tests cover the
        // payload as well.
        SharedBlob data = blob_of(system->allocator(), bytes);
        const u32 token = system->auto_save(name, data, static_cast<u32>(bytes.size()));
        // The queued job holds its own share, so the payload outlives this release.
        data.release();
        ProgressInformation* record = wait_for(token);
        EXPECT_NE(record, nullptr);
        EXPECT_EQ(record->kind, ProgressInformation::kind_save);
        EXPECT_EQ(record->progress, 1.0f);
        // Read before close(), which drops the record; callers use the text after that.
        const char* error = record->error;
        system->close(token);
        return error;
    }

    // Loads and waits; the payload through out, the error text or null.
    const char* load(const char* name, std::string* out = nullptr) {
        const u32 token = system->auto_load(name);
        // The cast relies on the token coming from auto_load(), whose records are of the load
        // kind.
        auto* record = static_cast<LoadProgressInformation*>(wait_for(token));
        EXPECT_NE(record, nullptr);
        EXPECT_EQ(record->kind, ProgressInformation::kind_load);
        const char* error = record->error;
        if (!error && out)
            out->assign(reinterpret_cast<const char*>(record->data.data()), record->size);
        // A failed load must not hand out part of a payload.
        if (error) {
            EXPECT_TRUE(record->data.empty());
        }
        system->close(token);
        return error;
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting lets the tests compare against a literal
        // list, which also exposes a leftover .new file.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDirectory dir;
    torven::ThreadRegistry registry;
    SaveSystem* system = nullptr;
};

TEST_F(SaveSystemTest, TwoSavesLeaveSavAndOld) {
    start();
    EXPECT_EQ(SaveSystem::instance(), system);
    ASSERT_EQ(save("slot_1", payload("first")), nullptr);
    // From here on: the token list has its block; nothing else stays.
    const u32 blocks_at_start = system->allocator().live_blocks();
    EXPECT_EQ(files(), (std::vector<std::string>{"slot_1.sav"}));
    // Kept as raw file bytes, so the later comparison shows that slot_1.old is the first file
    // unchanged.
    const std::string first_file = dir.read_file("slot_1.sav");

    ASSERT_EQ(save("slot_1", payload("second")), nullptr);
    EXPECT_EQ(files(), (std::vector<std::string>{"slot_1.old", "slot_1.sav"}));
    EXPECT_EQ(dir.read_file("slot_1.old"), first_file);

    std::string loaded;
    ASSERT_EQ(load("slot_1", &loaded), nullptr);
    EXPECT_EQ(loaded, payload("second"));
    // Closed tokens leave no record, command, blob or name behind.
    EXPECT_EQ(system->allocator().live_blocks(), blocks_at_start);
    stop();
    EXPECT_EQ(SaveSystem::instance(), nullptr);
}

// Drives one save command by hand, without a SaveSystem, so that each stage can be seen before the
// next begins.
TEST_F(SaveSystemTest, ProgressReadsZeroThenHalfThenOne) {
    torven::test::CountingAllocator allocator;
    torven::CommandThread thread(allocator, registry, 32, "save_test");
    struct OneRecord final : TokenTranslator {
        ProgressInformation* translate(u32 token) override { return token == 7 ? &record : nullptr; }
        SaveProgressInformation record;
    } translator;
    torven::DiskFileSystem directory(dir.path().c_str(), allocator);
    const std::string bytes = payload("x");
    {
        AutoSaveCmd command(allocator, thread, translator, 7, directory, "slot", blob_of(allocator, bytes),
                            static_cast<u32>(bytes.size()));
        EXPECT_EQ(translator.record.progress, 0.0f);
        // Called on the test's own thread, so the save has finished when this returns; its
        // progress report still waits for thread.update().
        command.execute();
        thread.update();  // the report the save posted
        EXPECT_EQ(translator.record.progress, 0.5f);
        EXPECT_FALSE(translator.record.done);
        EXPECT_TRUE(command.complete());
    }
    // The record turns done only after the block: complete() has returned and the command has been
    // destroyed.
    EXPECT_TRUE(translator.record.done);
    EXPECT_EQ(translator.record.progress, 1.0f);
    EXPECT_EQ(translator.record.error, nullptr);
    // The translator and directory are declared after the thread and so are destroyed before it;
    // stopping here ends the thread while they still exist.
    thread.stop();
}

TEST_F(SaveSystemTest, NamesThatCouldLeaveTheDirectoryAreRefused) {
    start();
    const char* names[] = {"Slot", "a.b", "../escape", "a/b", "a\\b", "slot ", "caf\xc3\xa9", "/tmp/x", "..", "%s"};
    for (const char* name : names) {
        // A refused name still gets a token. Its record ends with progress 1.0 and carries the
        // error, which is why save() can be used unchanged.
        EXPECT_EQ(save(name, "data"), error_invalid_filename) << name;
        EXPECT_EQ(load(name), error_invalid_filename) << name;
    }
    EXPECT_TRUE(files().empty());
    // Every allowed character, and the empty name.
    EXPECT_EQ(save("abcdefghijklmnopqrstuvwxyz0123456789_-", "data"), nullptr);
    EXPECT_EQ(save("", "data"), nullptr);
    // The empty name gives just ".sav", which sorts first because '.' comes before the letters.
    EXPECT_EQ(files(), (std::vector<std::string>{".sav", "abcdefghijklmnopqrstuvwxyz0123456789_-.sav"}));
}

TEST_F(SaveSystemTest, BrokenAndMissingSavesAreReported) {
    start();
    ASSERT_EQ(save("good", payload("good")), nullptr);
    const u32 blocks_at_start = system->allocator().live_blocks();
    const std::string good = dir.read_file("good.sav");
    // No file at all is reported differently from a file that is there but cannot be decoded.
    EXPECT_EQ(load("never_saved"), error_missing);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    // One bit changes and the length stays right, so the content itself has to be checked.
    flipped[good.size() / 2] ^= 0x10;
    const Case cases[] = {
        {"empty", ""},
        {"11 bytes", good.substr(0, 11)},
        {"12 bytes", good.substr(0, 12)},
        {"cut short", good.substr(0, good.size() - 1)},
        {"one flipped byte", flipped},
    };
    for (const Case& c : cases) {
        dir.write_file("broken.sav", c.bytes);
        EXPECT_EQ(load("broken"), error_broken) << c.what;
    }
    // The file has to go first, since a directory cannot be created under a name that is taken.
    fs::remove(dir / "broken.sav");
    fs::create_directory(dir / "broken.sav");
    EXPECT_EQ(load("broken"), error_broken) << "a folder";
    EXPECT_EQ(system->allocator().live_blocks(), blocks_at_start);
}

TEST_F(SaveSystemTest, AFailedWriteKeepsTheLastGoodSave) {
    start();
    ASSERT_EQ(save("slot", payload("good")), nullptr);
    const u32 blocks_at_start = system->allocator().live_blocks();
    const std::string good = dir.read_file("slot.sav");

    // A full disk: every write of slot.new fails.
    fs::create_symlink("/dev/full", dir / "slot.new");
    // Writing to /dev/full fails with "no space left", while opening it works, so this reaches the
    // write step.
    EXPECT_EQ(save("slot", payload("lost")), error_io);
    EXPECT_EQ(dir.read_file("slot.sav"), good);
    // The failure comes before slot.sav is touched, so nothing has been moved to slot.old.
    EXPECT_FALSE(fs::exists(dir / "slot.old"));
    fs::remove(dir / "slot.new");

    // The disk fills part-way through slot.new: the part written goes too.
    {
        // The payload is 3390 bytes before encoding. The limit holds only inside this block, so
        // the later saves can write in full.
        torven::test::FileSizeLimit limit(1024);
        EXPECT_EQ(save("slot", payload("lost")), error_io);
    }
    EXPECT_EQ(dir.read_file("slot.sav"), good);
    EXPECT_EQ(files(), (std::vector<std::string>{"slot.sav"}));

    // slot.new cannot be created at all.
    fs::create_directory(dir / "slot.new");
    EXPECT_EQ(save("slot", payload("lost")), error_io);
    EXPECT_EQ(dir.read_file("slot.sav"), good);
    fs::remove(dir / "slot.new");

    // slot.sav cannot become slot.old.
    fs::create_directories(dir / "slot.old/keep");
    // The folder slot.old is not empty, so it can neither be removed as a file nor replaced by a
    // rename. slot.new is complete by then and has to be cleaned up.
    EXPECT_EQ(save("slot", payload("lost")), error_io);
    EXPECT_EQ(dir.read_file("slot.sav"), good);
    EXPECT_FALSE(fs::exists(dir / "slot.new"));
    fs::remove_all(dir / "slot.old");

    std::string loaded;
    ASSERT_EQ(load("slot", &loaded), nullptr);
    EXPECT_EQ(loaded, payload("good"));
    // And the next save goes through.
    EXPECT_EQ(save("slot", payload("next")), nullptr);
    ASSERT_EQ(load("slot", &loaded), nullptr);
    EXPECT_EQ(loaded, payload("next"));
    EXPECT_EQ(system->allocator().live_blocks(), blocks_at_start);
}

TEST_F(SaveSystemTest, AClosedTokensJobStillRunsAndChangesNothing) {
    start();
    const std::string bytes = payload("closed");
    // This reference ends with the test body, before TearDown() deletes the system whose allocator
    // made the blob.
    SharedBlob data = blob_of(system->allocator(), bytes);
    const u32 token = system->auto_save("closed", data, static_cast<u32>(bytes.size()));
    system->close(token);
    EXPECT_EQ(system->translate(token), nullptr);
    // Jobs run in order: once this load is done, the save has run.
    std::string loaded;
    ASSERT_EQ(load("closed", &loaded), nullptr);
    EXPECT_EQ(loaded, bytes);
    // The load's update() calls also completed the save; that must not bring its record back.
    EXPECT_EQ(system->translate(token), nullptr);
    system->close(token);  // unknown now: ignored
}

TEST_F(SaveSystemTest, TokensCountUpAndRecordsLiveUntilClosed) {
    start();
    const u32 a = system->auto_load("a");
    const u32 b = system->auto_load("b");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // Nothing has called update() yet, so the record still shows its starting state even if the
    // job has already run.
    EXPECT_EQ(system->translate(a)->progress, 0.0f);
    EXPECT_FALSE(system->translate(a)->done);
    EXPECT_EQ(system->translate(3), nullptr);
    // Jobs run in order, so a has run as well once b is done.
    wait_for(b);
    // Records that are never closed go with the save system.
}

TEST_F(SaveSystemTest, JobsQueuedBeforeShutdownStillRun) {
    start();
    for (int i = 0; i < 40; ++i) {
        const std::string name = "queued" + std::to_string(i % 4);
        SharedBlob data = blob_of(system->allocator(), "bytes");
        // The name and blob go out of scope each round, so the job needs its own copy of the name
        // and its own share of the data.
        system->auto_save(name.c_str(), data, 5);
    }
    // No update() came before this; the shutdown itself has to run the queue. Each of the four
    // names is saved ten times, which leaves a .sav and an .old for each.
    stop();
    EXPECT_EQ(files(), (std::vector<std::string>{"queued0.old", "queued0.sav", "queued1.old", "queued1.sav",
                                                 "queued2.old", "queued2.sav", "queued3.old", "queued3.sav"}));
}

TEST_F(SaveSystemTest, ALoadFallsBackToOldWhenASaveWasCutBetweenItsRenames) {
    start();
    ASSERT_EQ(save("slot", payload("only old")), nullptr);
    // Recreates the moment when the current save has become slot.old and the new one is not yet in
    // place.
    fs::rename(dir / "slot.sav", dir / "slot.old");
    std::string loaded;
    ASSERT_EQ(load("slot", &loaded), nullptr);
    EXPECT_EQ(loaded, payload("only old"));
    // The next save makes a new current save and keeps the old one.
    ASSERT_EQ(save("slot", payload("new")), nullptr);
    ASSERT_EQ(load("slot", &loaded), nullptr);
    EXPECT_EQ(loaded, payload("new"));
    // With no slot.sav to move aside, the save must leave slot.old alone instead of removing it.
    EXPECT_TRUE(fs::exists(dir / "slot.old"));
}

// The save process dies at every step of a save; a load afterwards gets the
// last complete save.
TEST_F(SaveSystemTest, AKilledSaveLeavesTheLastGoodSave) {
    const SaveStep steps[] = {SaveStep::new_file_durable, SaveStep::old_removed, SaveStep::current_moved_to_old,
                              SaveStep::new_moved_to_current};
    for (SaveStep step : steps) {
        // Each step starts from an empty directory, so no file from an earlier round can satisfy
        // the load.
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        start();
        ASSERT_EQ(save("slot", payload("older")), nullptr);
        ASSERT_EQ(save("slot", payload("good")), nullptr);
        stop();

        // The system is stopped before the fork, because a child gets only the calling thread and
        // could inherit a lock held by the save thread.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only this thread lives in the child; it runs the save thread's steps.
            torven::test::CountingAllocator allocator;
            torven::DiskFileSystem directory(dir.path().c_str(), allocator);
            const std::string bytes = payload("next");
            SharedBlob data = blob_of(allocator, bytes);
            u32 size = static_cast<u32>(bytes.size());
            // The load in the parent decodes the file, so the child has to encode the payload
            // itself. The exit codes 2 and 3 tell a failed encoding from a step that was never
            // reached.
            if (!torven::encode_save_blob(allocator, data, size))
                _exit(2);
            struct Kill {
                static void at(SaveStep passed, void* context) {
                    if (passed == *static_cast<SaveStep*>(context))
                        raise(SIGKILL);
                }
            };
            put_save_file(directory, "slot", allocator, data, size, &Kill::at, &step);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Without this check a child that failed early would leave "good" in place and let most
        // rounds pass for nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << static_cast<int>(step);

        start();
        std::string loaded;
        ASSERT_EQ(load("slot", &loaded), nullptr) << "step " << static_cast<int>(step);
        // Only the last step makes the new file current. After current_moved_to_old, for example,
        // there is no slot.sav and the load takes "good" from slot.old.
        const bool finished = step == SaveStep::new_moved_to_current;
        EXPECT_EQ(loaded, payload(finished ? "next" : "good")) << "step " << static_cast<int>(step);
        // Saving again after the cut leaves a current and a previous save.
        ASSERT_EQ(save("slot", payload("after")), nullptr);
        ASSERT_EQ(load("slot", &loaded), nullptr);
        EXPECT_EQ(loaded, payload("after"));
        stop();
    }
}

// Points XDG_CONFIG_HOME at a temporary folder for each test and puts it back afterwards, because
// the environment is shared by the whole process.
class CreateSaveSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Copied at once, since the setenv() below may invalidate the pointer from getenv().
        saved_ = old ? old : "";
        had_ = old != nullptr;
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    void TearDown() override {
        if (had_)
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    TempDirectory config;
    std::string saved_;
    // Tells a variable that was unset from one that was set to an empty string, so each is
    // restored as it was.
    bool had_ = false;
};

TEST_F(CreateSaveSystemTest, MakesTheDirectoryUnderTheConfigurationFolder) {
    torven::ThreadRegistry registry(torven::default_allocator(), "main");
    SaveSystem* system = create_save_system(registry, "%APPDATA%/game/saves");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(SaveSystem::instance(), system);
    // %APPDATA% stands for the XDG_CONFIG_HOME folder here, and both "game" and "saves" have to be
    // created below it.
    EXPECT_EQ(std::string(system->directory().root().c_str()), config.path() + "/game/saves");
    EXPECT_TRUE(fs::is_directory(config / "game/saves"));
    destroy_save_system(system);
    EXPECT_EQ(SaveSystem::instance(), nullptr);
}

TEST_F(CreateSaveSystemTest, NoSaveSystemWithoutTheSetting) {
    torven::ThreadRegistry registry(torven::default_allocator(), "main");
    // A null path gives no system at all, not one in some default directory.
    EXPECT_EQ(create_save_system(registry, nullptr), nullptr);
}

}  // namespace
}  // namespace save
