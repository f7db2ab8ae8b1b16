/*
 * Follows jobs on their round trip: submit puts a job into a ring, the command thread runs
 * execute, and a later update on the caller's thread runs complete and destroys the job if that
 * returned true. RecordingJob writes each stage into a JobLog under its id, so the tests can
 * compare order and count destructions. The log and the allocator are fixture members and outlive
 * the CommandThread, which tests keep in an inner block so that its destructor has run before the
 * final checks.
 */
#include "foundation/threads/command_thread.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/threads/thread_registry.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

// What happened to the jobs, by id, in order; shared with the command thread.
struct JobLog {
    std::mutex mutex;
    std::vector<int> executed;
    std::vector<int> completed;
    std::map<int, int> destroyed;  // id -> times

    // Called from both threads: by execute on the command thread and by complete on the caller's.
    void add(std::vector<int>& list, int id) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(id);
    }
    size_t count(std::vector<int>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
};

class RecordingJob : public CommandThreadJob {
public:
    RecordingJob(JobLog& log, int id, bool destroy_when_complete = true)
        : log_(&log), id_(id), destroy_when_complete_(destroy_when_complete) {}
    ~RecordingJob() override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        ++log_->destroyed[id_];
    }
    void execute() override { log_->add(log_->executed, id_); }
    bool complete() override {
        log_->add(log_->completed, id_);
        // Decides who owns the job afterwards: true lets the CommandThread destroy it, false
        // leaves it to the test.
        return destroy_when_complete_;
    }

protected:
    JobLog* log_;
    int id_;
    bool destroy_when_complete_;
};

// Hands a progress report back from inside execute.
class ReportingJob : public RecordingJob {
public:
    // Keeps the address of the caller's pointer variable and reads it only on execution, so the
    // variable must be set before the job is submitted.
    ReportingJob(JobLog& log, int id, CommandThread*& thread, Allocator& allocator)
        : RecordingJob(log, id), thread_(&thread), allocator_(&allocator) {}
    void execute() override {
        (*thread_)->post_done(allocator_->make_new<RecordingJob>(*log_, id_ + 1000));
        // The report was posted while this job was still executing, so it comes back first: for id
        // 1, job 1001 completes before job 1.
        RecordingJob::execute();
    }

private:
    CommandThread** thread_;
    Allocator* allocator_;
};

class CommandThreadTest : public ::testing::Test {
protected:
    void update_until_completed(CommandThread& thread, size_t count) {
        // The count is checked between updates, so when the loop ends the counted jobs have been
        // through the whole of update, including their destruction.
        while (log.count(log.completed) < count) {
            thread.update();
            std::this_thread::yield();
        }
    }
    // operator[] gives 0 for an id without an entry, so a job never destroyed fails just like one
    // destroyed twice. The log is read without its mutex, so no job may still be under way.
    void expect_each_destroyed_once(int first, int last) {
        for (int id = first; id <= last; ++id)
            EXPECT_EQ(log.destroyed[id], 1) << "job " << id;
    }

    test::CountingAllocator allocator;
    ThreadRegistry registry{allocator, "main"};
    // Must stay declared after registry: members are initialised in order, and this counts the
    // blocks the registry already holds.
    size_t registry_blocks = allocator.live_blocks();
    JobLog log;
};

TEST_F(CommandThreadTest, JobsExecuteInOrderThenCompleteOnTheCallerAndGoOnce) {
    {
        CommandThread thread(allocator, registry, 32, "save_system");
        for (int id = 0; id < 5; ++id)
            thread.submit(allocator.make_new<RecordingJob>(log, id));
        update_until_completed(thread, 5);
        EXPECT_EQ(log.executed, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(log.completed, (std::vector<int>{0, 1, 2, 3, 4}));
        expect_each_destroyed_once(0, 4);
    }
    expect_each_destroyed_once(0, 4);
    EXPECT_EQ(allocator.live_blocks(), registry_blocks) << "only the registry's own blocks remain";
}

TEST_F(CommandThreadTest, StopRunsEarlierJobsAndTheDestructorDestroysTheRest) {
    {
        CommandThread thread(allocator, registry, 32, "save_system");
        for (int id = 0; id < 3; ++id)
            thread.submit(allocator.make_new<RecordingJob>(log, id));
        thread.stop();
        EXPECT_FALSE(thread.running());
        EXPECT_EQ(log.executed, (std::vector<int>{0, 1, 2}));
        // Submitting hands over ownership even now: job 3 is never executed, and the destructor
        // destroys it. Jobs 0 to 2 ran but saw no update, so they go without being completed.
        thread.submit(allocator.make_new<RecordingJob>(log, 3));  // after the stop request
        thread.stop();                                             // a second stop does nothing
    }
    EXPECT_EQ(log.executed, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(log.completed.empty());
    expect_each_destroyed_once(0, 3);
    EXPECT_EQ(registry.thread_count(), 1u);
}

TEST_F(CommandThreadTest, FullRingsInBothDirectionsDoNotDeadlock) {
    constexpr int count = 40;
    {
        CommandThread thread(allocator, registry, 2, "save_system");
        for (int id = 0; id < count; ++id)
            thread.submit(allocator.make_new<RecordingJob>(log, id));
        // No update has run so far, so two finished jobs fill the done ring. The command thread
        // has to go on taking and executing all the same, or submit and stop would wait for ever.
        thread.stop();
        EXPECT_EQ(log.count(log.executed), static_cast<size_t>(count));
        // One update completes just the two jobs in the ring; the other 38 are destroyed without
        // complete.
        thread.update();
        ASSERT_EQ(log.completed.size(), 2u) << "the done ring holds two";
        EXPECT_EQ(log.completed, (std::vector<int>{0, 1}));
    }
    expect_each_destroyed_once(0, count - 1);
}

TEST_F(CommandThreadTest, ManyJobsWithUpdatesInterleaved) {
    constexpr int count = 300;
    {
        CommandThread thread(allocator, registry, 4, "save_system");
        for (int id = 0; id < count; ++id) {
            thread.submit(allocator.make_new<RecordingJob>(log, id));
            if (id % 7 == 0)
                thread.update();
        }
        update_until_completed(thread, count);
    }
    std::vector<int> in_order(count);
    for (int id = 0; id < count; ++id)
        in_order[id] = id;
    EXPECT_EQ(log.completed, in_order);
    expect_each_destroyed_once(0, count - 1);
}

TEST_F(CommandThreadTest, JobWhoseCompleteReturnsFalseIsKept) {
    RecordingJob* kept = allocator.make_new<RecordingJob>(log, 7, false);
    {
        CommandThread thread(allocator, registry, 32, "save_system");
        thread.submit(kept);
        update_until_completed(thread, 1);
    }
    EXPECT_EQ(log.destroyed.count(7), 0u);
    allocator.delete_object(kept);
    EXPECT_EQ(log.destroyed[7], 1);
}

TEST_F(CommandThreadTest, PostDoneHandsAReportBackBeforeItsJob) {
    CommandThread* self = nullptr;
    {
        CommandThread thread(allocator, registry, 32, "save_system");
        self = &thread;
        thread.submit(allocator.make_new<ReportingJob>(log, 1, self, allocator));
        update_until_completed(thread, 2);
    }
    EXPECT_EQ(log.completed, (std::vector<int>{1001, 1}));
    EXPECT_EQ(log.executed, (std::vector<int>{1})) << "the report itself is not executed";
    EXPECT_EQ(log.destroyed[1001], 1);
}

TEST_F(CommandThreadTest, ThreadWhoseRingCannotHoldAJobStopsTheProgramOnSubmit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no room for even one pointer, submit would otherwise wait for space that never comes.
    EXPECT_EXIT(
        {
            CommandThread thread(allocator, registry, 0, "save_system");
            thread.submit(allocator.make_new<RecordingJob>(log, 1));
        },
        ::testing::ExitedWithCode(255), "cannot hold one pointer");
}

}  // namespace
}  // namespace torven
