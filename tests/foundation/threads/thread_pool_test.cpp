/*
 * Checks that ThreadPool runs each job once, respects dependencies, priorities and group age, and
 * shuts down properly. The usual path is create_group, add_jobs, finish_job and wait: create_group
 * leaves the caller a hold, and the group cannot finish until finish_job gives that hold up. Jobs
 * report through counters or a shared Trace, which the tests read after waiting. The parameterised
 * tests run with 0 and 3 workers; with 0, the jobs run on whichever thread waits. Later tests
 * cover destruction and fatal misuse, and two stress tests mix several submitting threads.
 */
#include "foundation/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/threads/thread_registry.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

// Records which jobs ran, on which thread and in which order.
struct Trace {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<u32> threads;

    void add(int tag) {
        // One lock covers both vectors, so order[i] and threads[i] describe the same job even when
        // several workers report at once.
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(tag);
        threads.push_back(current_thread_id());
    }
};

// Jobs receive the address of this object, so it must stay in place until its group has finished.
struct TaggedJob {
    Trace* trace;
    int tag;
};

void trace_job(JobContext* context) {
    auto* job = static_cast<TaggedJob*>(context->data);
    job->trace->add(job->tag);
}

// The increment is not atomic. Jobs that may run at the same time need a counter each, and the
// total may be read only after the wait.
void count_job(JobContext* context) { ++*static_cast<int*>(context->data); }

void set_event_job(JobContext* context) { static_cast<Event*>(context->data)->set(); }

class ThreadPoolTest : public ::testing::TestWithParam<u32> {
protected:
    // Membership is added by hand because the pool counts only its own workers at first. With 3
    // workers the test thread is the fourth member.
    ThreadPoolTest() : pool(allocator, GetParam(), registry) { pool.add_thread(current_thread_id()); }

    // Submits one job per tag into a new group and returns it (hold kept).
    u32 submit(std::vector<TaggedJob>& jobs, int priority = 0, u32 dependency = no_group) {
        std::vector<JobDesc> descs;
        for (TaggedJob& job : jobs)
            descs.push_back(JobDesc{&trace_job, &job, "tagged", priority});
        // The descriptors end with this function, but the jobs may run much later. Only the
        // objects behind their data pointers have to live on, and the caller owns those.
        u32 group = pool.create_group();
        pool.add_jobs(group, static_cast<u32>(descs.size()), descs.data(), dependency);
        return group;
    }

    test::CountingAllocator allocator;
    ThreadRegistry registry{allocator, "main"};
    ThreadPool pool;
    Trace trace;
};

TEST_P(ThreadPoolTest, EveryJobRunsExactlyOnce) {
    constexpr u32 count = 2000;
    std::vector<int> runs(count, 0);
    std::vector<JobDesc> descs;
    for (u32 i = 0; i < count; ++i)
        descs.push_back(JobDesc{&count_job, &runs[i], "count", 0});
    u32 group = pool.create_group();
    pool.add_jobs(group, count, descs.data(), no_group);
    // Without this call the wait below would never return, even after all 2000 jobs had run.
    pool.finish_job(group);
    pool.wait(group);
    for (u32 i = 0; i < count; ++i)
        ASSERT_EQ(runs[i], 1) << "job " << i;
}

TEST_P(ThreadPoolTest, WaitingForFinishedOrUnknownGroupsReturnsAtOnceAndUnknownFinishesAreIgnored) {
    u32 group = pool.create_group();
    pool.finish_job(group);
    pool.wait(group);
    pool.wait(group + 100);

    // A held group stays open through finishes of other ids; a non-member
    // waiter sees it end only when its own hold goes.
    u32 held = pool.create_group();
    // Written by the waiter thread and read by the test thread while both run, so it has to be
    // atomic.
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        pool.wait(held);
        returned = true;
    });
    pool.finish_job(held + 100);
    pool.finish_job(group);
    // Gives the waiter time to return wrongly. On a slow machine the pause can only hide an error,
    // never report a false one, because the group is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned) << "finishing other ids released a held group";
    pool.finish_job(held);
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST_P(ThreadPoolTest, DependentJobsStartOnlyAfterTheCreatorsHoldIsReleased) {
    std::vector<TaggedJob> first_jobs = {{&trace, 1}, {&trace, 2}};
    std::vector<TaggedJob> dependent_jobs = {{&trace, 10}, {&trace, 11}, {&trace, 12}};
    std::vector<TaggedJob> other_jobs = {{&trace, 20}, {&trace, 21}};
    u32 first = submit(first_jobs);
    u32 dependent = submit(dependent_jobs, 0, first);
    // This gives up the hold on the dependent group itself. Its jobs still may not start, because
    // the first group remains held.
    pool.finish_job(dependent);
    u32 other = submit(other_jobs);
    pool.finish_job(other);
    // Without workers this wait runs ready jobs on the test thread, so a dependent job that was
    // released too early would show up in the trace.
    pool.wait(other);
    {
        // Workers may still be running the first group's jobs here, so the trace is read under its
        // lock.
        std::lock_guard<std::mutex> lock(trace.mutex);
        for (int tag : trace.order)
            EXPECT_TRUE(tag < 10 || tag >= 20) << "dependent job " << tag << " ran while the group it waits for was held";
    }
    pool.finish_job(first);
    pool.wait(dependent);
    std::lock_guard<std::mutex> lock(trace.mutex);
    EXPECT_EQ(trace.order.size(), 7u);
    std::multiset<int> seen(trace.order.begin(), trace.order.end());
    EXPECT_EQ(seen, (std::multiset<int>{1, 2, 10, 11, 12, 20, 21}));
    // Every dependent job follows both jobs of the first group.
    size_t last_first = 0, first_dependent = trace.order.size();
    for (size_t i = 0; i < trace.order.size(); ++i) {
        if (trace.order[i] < 10)
            last_first = i;
        if (trace.order[i] >= 10 && trace.order[i] < 20 && i < first_dependent)
            first_dependent = i;
    }
    EXPECT_LT(last_first, first_dependent);
}

TEST_P(ThreadPoolTest, DependencyOnAFinishedGroupIsMet) {
    u32 done = pool.create_group();
    pool.finish_job(done);
    std::vector<TaggedJob> jobs = {{&trace, 1}};
    // The finish of the group it depends on has already happened. Jobs left waiting for that event
    // would never start, and the wait would hang.
    u32 group = submit(jobs, 0, done);
    pool.finish_job(group);
    pool.wait(group);
    EXPECT_EQ(trace.order, (std::vector<int>{1}));
}

TEST_P(ThreadPoolTest, RunOnAllThreadsRunsOncePerMemberOnThatMember) {
    TaggedJob job{&trace, 5};
    // The caller gets no hold on this group, so it is waited for without finish_job. The test
    // thread is a member too and runs its own copy inside the wait.
    u32 group = pool.run_on_all_threads(JobDesc{&trace_job, &job, "init_script_job", 0});
    pool.wait(group);
    std::lock_guard<std::mutex> lock(trace.mutex);
    EXPECT_EQ(trace.order.size(), pool.member_count());
    std::set<u32> threads(trace.threads.begin(), trace.threads.end());
    // As many distinct threads as copies means that no member ran two of them.
    EXPECT_EQ(threads.size(), pool.member_count()) << "each copy on its own member";
    EXPECT_EQ(threads.count(current_thread_id()), 1u);
}

TEST_P(ThreadPoolTest, JobsSubmittedFromJobsAreWaitedForInsideJobs) {
    struct Outer {
        ThreadPool* pool;
        std::vector<int> runs = std::vector<int>(16, 0);
    };
    auto outer_job = [](JobContext* context) {
        auto* outer = static_cast<Outer*>(context->data);
        std::vector<JobDesc> descs;
        for (int& run : outer->runs)
            descs.push_back(JobDesc{&count_job, &run, "inner", 0});
        u32 inner = outer->pool->create_group();
        outer->pool->add_jobs(inner, static_cast<u32>(descs.size()), descs.data(), no_group);
        outer->pool->finish_job(inner);
        // A member that waits here has to run jobs itself. There are 8 outer jobs for 1 or 4
        // members, so if waiting only blocked, all members could be stuck with nobody left for the
        // inner jobs.
        outer->pool->wait(inner);
    };
    std::vector<Outer> outers(8);
    std::vector<JobDesc> descs;
    for (Outer& outer : outers) {
        // Job addresses are taken only after outers has its final size, since growing the vector
        // would move the objects.
        outer.pool = &pool;
        descs.push_back(JobDesc{outer_job, &outer, "outer", 0});
    }
    u32 group = pool.create_group();
    pool.add_jobs(group, static_cast<u32>(descs.size()), descs.data(), no_group);
    pool.finish_job(group);
    pool.wait(group);
    for (Outer& outer : outers)
        EXPECT_EQ(outer.runs, std::vector<int>(16, 1));
}

TEST_P(ThreadPoolTest, RenderIdleWaitTouchesThePoolOnlyOnceTheRenderThreadJoined) {
    int runs = 0;
    JobDesc count{&count_job, &runs, "count", 0};
    u32 group = pool.create_group();
    Event command(true, true);
    // Tried only without workers, because a worker could run the job by itself and make the count
    // of 0 meaningless. Nobody sets this event later, so it has to be set from the start for the
    // call to return.
    if (GetParam() == 0) {
        pool.add_jobs(group, 1, &count, no_group);
        pool.wait_for_event_and_help(command);
        EXPECT_EQ(runs, 0) << "a plain wait before the render thread has joined";
    }
    pool.finish_job(group);
    pool.wait(group);

    pool.clear_no_render_member();
    Event arrived(false, false);
    // The signal has the lower priority, so a single member runs the counting job first. Without
    // workers the waiting thread must run both, or the event would never be set.
    JobDesc jobs[2] = {{&count_job, &runs, "count", 0}, {&set_event_job, &arrived, "signal", -1}};
    u32 second = pool.create_group();
    pool.add_jobs(second, 2, jobs, no_group);
    pool.finish_job(second);
    pool.wait_for_event_and_help(arrived);
    // With workers the signal can arrive while the counting job is still running, so the group
    // must be finished before the counter is read.
    pool.wait(second);
    // Without workers the job from the first part counts as well, which makes 2. With workers that
    // part was skipped.
    EXPECT_EQ(runs, GetParam() == 0 ? 2 : 1);
}

TEST_P(ThreadPoolTest, NonMemberThatWaitsHelpsWithReadyJobs) {
    std::vector<int> runs(50, 0);
    // This thread never joins the pool. Without workers the only member is blocked in join, so the
    // outsider has to run all 50 jobs itself.
    std::thread outsider([&] {
        std::vector<JobDesc> descs;
        for (int& run : runs)
            descs.push_back(JobDesc{&count_job, &run, "count", 0});
        u32 group = pool.create_group();
        pool.add_jobs(group, static_cast<u32>(descs.size()), descs.data(), no_group);
        pool.finish_job(group);
        pool.wait(group);
    });
    outsider.join();
    EXPECT_EQ(runs, std::vector<int>(50, 1));
}

INSTANTIATE_TEST_SUITE_P(Workers, ThreadPoolTest, ::testing::Values(0u, 3u),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return std::to_string(info.param) + "_workers";
                         });

// With no workers every job runs on the waiting member, in heap order.
class SingleMemberPoolTest : public ::testing::Test {
protected:
    SingleMemberPoolTest() { pool.add_thread(current_thread_id()); }
    test::CountingAllocator allocator;
    ThreadRegistry registry{allocator, "main"};
    ThreadPool pool{allocator, 0, registry};
    Trace trace;
};

TEST_F(SingleMemberPoolTest, PriorityFirstThenOlderGroupsFirst) {
    TaggedJob older[3] = {{&trace, 1}, {&trace, 2}, {&trace, 3}};
    TaggedJob newer[3] = {{&trace, 4}, {&trace, 5}, {&trace, 6}};
    TaggedJob urgent{&trace, 9};
    u32 a = pool.create_group();
    u32 b = pool.create_group();
    // The newer group's jobs are added first, so plain submission order would give a different
    // result from the one expected.
    for (TaggedJob& job : newer) {
        JobDesc desc{&trace_job, &job, "newer", 0};
        pool.add_jobs(b, 1, &desc, no_group);
    }
    for (TaggedJob& job : older) {
        JobDesc desc{&trace_job, &job, "older", 0};
        pool.add_jobs(a, 1, &desc, no_group);
    }
    JobDesc desc{&trace_job, &urgent, "urgent", 1};
    u32 c = pool.create_group();
    pool.add_jobs(c, 1, &desc, no_group);
    for (u32 group : {a, b, c})
        pool.finish_job(group);
    // Waiting for b is enough to see all seven jobs, since its jobs come last in the order. With
    // only one thread running jobs, the trace can be read without a lock.
    pool.wait(b);
    ASSERT_EQ(trace.order.size(), 7u);
    EXPECT_EQ(trace.order[0], 9);
    // Positions 1 to 3 are compared as a set, so the order inside the group is not checked here.
    std::multiset<int> middle(trace.order.begin() + 1, trace.order.begin() + 4);
    EXPECT_EQ(middle, (std::multiset<int>{1, 2, 3})) << "the older group's jobs before any newer one";
    for (u32 thread : trace.threads)
        EXPECT_EQ(thread, current_thread_id());
}

TEST_F(SingleMemberPoolTest, WaitingMemberRunsOtherGroupsJobs) {
    TaggedJob other{&trace, 1};
    TaggedJob mine{&trace, 2};
    u32 older = pool.create_group();
    JobDesc desc{&trace_job, &other, "other", 0};
    pool.add_jobs(older, 1, &desc, no_group);
    pool.finish_job(older);
    u32 waited = pool.create_group();
    // The descriptor is overwritten while its first job is still pending, so add_jobs must have
    // taken what it needs from it before returning.
    desc = JobDesc{&trace_job, &mine, "mine", 0};
    pool.add_jobs(waited, 1, &desc, no_group);
    pool.finish_job(waited);
    pool.wait(waited);
    EXPECT_EQ(trace.order, (std::vector<int>{1, 2}));
}

// A member waiting for one group runs other groups' jobs meanwhile, but
// returns soon after its group is done rather than after every job it took.
TEST_F(SingleMemberPoolTest, WaiterReturnsSoonAfterItsGroupFinishesWhileOtherJobsRemain) {
    constexpr int count = 64;
    std::atomic<int> runs{0};
    auto slow_job = [](JobContext* context) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        static_cast<std::atomic<int>*>(context->data)->fetch_add(1);
    };
    // 64 jobs of at least 2 ms take 128 ms or more on one thread, while the awaited group ends
    // after about 10 ms. The limit of 32 jobs leaves a wide margin for slow timers.
    std::vector<JobDesc> descs(count, JobDesc{slow_job, &runs, "slow", 0});
    u32 other = pool.create_group();
    pool.add_jobs(other, count, descs.data(), no_group);
    pool.finish_job(other);
    // This group has no jobs. Only the releaser's finish_job ends it, while the waiter is busy
    // with the other group.
    u32 waited = pool.create_group();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pool.finish_job(waited);
    });
    pool.wait(waited);
    int ran_when_returned = runs.load();
    releaser.join();
    EXPECT_LT(ran_when_returned, count / 2) << "the waiter ran the other group's jobs to the end first";
    // The remaining jobs still use the local counter, so they must finish before it goes out of
    // scope.
    pool.wait(other);
    EXPECT_EQ(runs.load(), count);
}

TEST(ThreadPoolLifetime, DestroyingThePoolStopsAndJoinsItsWorkers) {
    test::CountingAllocator allocator;
    ThreadRegistry registry(allocator, "main");
    {
        ThreadPool pool(allocator, 4, registry);
        // Four workers plus the main thread are registered, but the main thread was not added to
        // the pool, so it has only four members.
        EXPECT_EQ(registry.thread_count(), 5u);
        EXPECT_EQ(pool.member_count(), 4u);
    }
    // Read directly after the destructor, so each worker must have left the registry by the time
    // the destructor returns.
    EXPECT_EQ(registry.thread_count(), 1u);
}

TEST(ThreadPoolMisuse, RunOnAllThreadsWithoutMembersIsRefused) {
    test::CountingAllocator allocator;
    ThreadRegistry registry(allocator, "main");
    ThreadPool pool(allocator, 0, registry);
    int runs = 0;
    // There are no workers and add_thread was not called, so no thread could ever run a copy. The
    // pool answers with no_group and does not open a group that never ends.
    u32 group = pool.run_on_all_threads(JobDesc{&count_job, &runs, "init_script_job", 0});
    EXPECT_EQ(group, no_group);
    pool.wait(group);  // returns at once
    EXPECT_EQ(runs, 0);
}

TEST(ThreadPoolMisuse, JobsAddedToAFinishedGroupAreAFatalError) {
    // In this style the child process starts the test program anew. The pool is created inside the
    // tested statement, so its worker thread is started in the child that has to fail.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CountingAllocator allocator;
    ThreadRegistry registry(allocator, "main");
    auto add_to_finished_group = [&] {
        ThreadPool pool(allocator, 1, registry);
        u32 group = pool.create_group();
        pool.finish_job(group);
        int runs = 0;
        JobDesc late{&count_job, &runs, "late_job", 0};
        pool.add_jobs(group, 1, &late, no_group);
    };
    EXPECT_EXIT(add_to_finished_group(),
        ::testing::ExitedWithCode(255), "jobs \\(first: late_job\\) were added to group 0, which has finished");
}

// Jobs still pending when a pool without workers goes run on the destroying
// thread, so nothing they own leaks; a job that can never run stops the
// program instead of vanishing.
TEST(ThreadPoolLifetime, PendingJobsOfAPoolWithoutWorkersRunWhenItIsDestroyed) {
    test::CountingAllocator allocator;
    ThreadRegistry registry(allocator, "main");
    std::vector<int> runs(5, 0);
    {
        ThreadPool pool(allocator, 0, registry);
        pool.add_thread(current_thread_id());
        u32 first = pool.create_group();
        u32 second = pool.create_group();
        for (int& run : runs) {
            JobDesc desc{&count_job, &run, "pending", 0};
            // The first three jobs go into the first group without a dependency. The last two go
            // into the second group and wait for the first, so destruction must also release
            // dependent jobs and not just run the ready ones.
            pool.add_jobs(&run < &runs[3] ? first : second, 1, &desc, &run < &runs[3] ? no_group : first);
        }
        // Lets the first group end once its jobs have run. The second group's own hold is never
        // given up, which does not keep its jobs from running.
        pool.finish_job(first);
    }
    EXPECT_EQ(runs, std::vector<int>(5, 1));

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto destroy_with_stranded_job = [&] {
        ThreadPool pool(allocator, 0, registry);
        u32 held = pool.create_group();
        u32 waiting = pool.create_group();
        int run = 0;
        JobDesc desc{&count_job, &run, "stranded_job", 0};
        // The group this job depends on is never finished, so the job cannot become ready. The
        // exit message gives the number of such jobs and the name of the first.
        pool.add_jobs(waiting, 1, &desc, held);
    };
    EXPECT_EXIT(destroy_with_stranded_job(),
        ::testing::ExitedWithCode(255), "destroyed with 1 jobs that can never run \\(first: stranded_job\\)");
}

// Several submitters and every member take, claim, finish and wake at once:
// each job runs exactly once and dependent groups start after their group.
TEST(ThreadPoolStress, ManySubmittersWithDependenciesAndPriorities) {
    test::CountingAllocator allocator;
    ThreadRegistry registry(allocator, "main");
    ThreadPool pool(allocator, 3, registry);
    pool.add_thread(current_thread_id());
    constexpr int rounds = 200;
    constexpr int jobs_per_group = 37;
    struct Round {
        std::atomic<int> first_done{0};
        std::atomic<int> second_runs{0};
        std::atomic<int> early{0};
    };
    // Each of the three submitters owns 200 consecutive rounds, so submitter 1 starts at index
    // 200. The vector is built at full size because atomics can be neither copied nor moved.
    std::vector<Round> all(3 * rounds);
    struct Work {
        Round* round;
        bool second;
    };
    auto job = [](JobContext* context) {
        auto* work = static_cast<Work*>(context->data);
        if (!work->second) {
            work->round->first_done.fetch_add(1);
        } else {
            // All 37 jobs of the first group must have counted themselves before a second job
            // starts. A lower number is recorded as an early start.
            if (work->round->first_done.load() != jobs_per_group)
                work->round->early.fetch_add(1);
            work->round->second_runs.fetch_add(1);
        }
    };
    auto submitter = [&](int index, bool member) {
        if (member)
            pool.add_thread(current_thread_id());
        for (int r = 0; r < rounds; ++r) {
            Round& round = all[index * rounds + r];
            // The work items belong to a single round and the jobs point into them, which is why
            // both groups are waited for before the iteration ends.
            std::vector<Work> work(2 * jobs_per_group);
            std::vector<JobDesc> first, second;
            for (int j = 0; j < jobs_per_group; ++j) {
                work[j] = Work{&round, false};
                work[jobs_per_group + j] = Work{&round, true};
                // The priority cycles through -1, 0 and 1 over the rounds, so first jobs rank
                // below, level with and above the second jobs of other rounds.
                first.push_back(JobDesc{job, &work[j], "first", r % 3 - 1});
                second.push_back(JobDesc{job, &work[jobs_per_group + j], "second", 0});
            }
            u32 a = pool.create_group();
            u32 b = pool.create_group();
            // The dependent jobs are added while group a is still empty. The hold on a keeps it
            // from counting as finished, and it is given up only after a's own jobs are in.
            pool.add_jobs(b, jobs_per_group, second.data(), a);
            pool.add_jobs(a, jobs_per_group, first.data(), no_group);
            pool.finish_job(a);
            pool.finish_job(b);
            pool.wait(b);
            pool.wait(a);
        }
    };
    // This thread joins the pool itself before submitting. The outsider never joins, and the test
    // thread passes false because it is already a member.
    std::thread other_member(submitter, 1, true);
    std::thread outsider(submitter, 2, false);
    submitter(0, false);
    other_member.join();
    outsider.join();
    for (Round& round : all) {
        ASSERT_EQ(round.first_done.load(), jobs_per_group);
        ASSERT_EQ(round.second_runs.load(), jobs_per_group);
        ASSERT_EQ(round.early.load(), 0);
    }
}

// Idle members first poll, then poll while yielding, then block. Bursts of
// work separated by pauses of every length make members pass between those
// states while jobs, copies for every member and finished groups arrive:
// nothing is lost, every job runs once and every wait returns.
TEST(ThreadPoolStress, BurstsAfterPausesOfEveryLengthReachPollingYieldingAndBlockedMembers) {
    test::CountingAllocator allocator;
    ThreadRegistry registry(allocator, "main");
    ThreadPool pool(allocator, 3, registry);
    pool.add_thread(current_thread_id());
    constexpr int rounds = 48;
    constexpr int jobs_per_group = 20;
    const std::chrono::microseconds pauses[] = {std::chrono::microseconds(0), std::chrono::microseconds(20),
                                                std::chrono::microseconds(120), std::chrono::microseconds(2000)};
    auto count = [](JobContext* context) { static_cast<std::atomic<int>*>(context->data)->fetch_add(1); };
    std::atomic<int> copies{0};
    // The member also hands every member a copy now and then; an outsider
    // may not wait for those.
    auto bursts = [&](std::vector<std::atomic<int>>& runs, int offset, bool member) {
        for (int r = 0; r < rounds; ++r) {
            // All 20 jobs of a round share one counter, which is why these counters are atomic.
            std::vector<JobDesc> descs(jobs_per_group, JobDesc{count, &runs[r], "burst", 0});
            u32 group = pool.create_group();
            pool.add_jobs(group, jobs_per_group, descs.data(), no_group);
            pool.finish_job(group);
            pool.wait(group);
            if (member && r % 4 == 3)
                pool.wait(pool.run_on_all_threads(JobDesc{count, &copies, "every_member", 0}));
            // The offset shifts the cycle of pauses, so in round 0 the member does not pause while
            // the outsider sleeps for 20 microseconds. The two therefore wake the pool at
            // different points of its idle phases.
            std::this_thread::sleep_for(pauses[(r + offset) % 4]);
        }
    };
    std::vector<std::atomic<int>> member_runs(rounds);
    std::vector<std::atomic<int>> outsider_runs(rounds);
    std::thread outsider([&] { bursts(outsider_runs, 1, false); });
    bursts(member_runs, 0, true);
    outsider.join();
    for (int r = 0; r < rounds; ++r) {
        ASSERT_EQ(member_runs[r].load(), jobs_per_group) << "round " << r;
        ASSERT_EQ(outsider_runs[r].load(), jobs_per_group) << "round " << r;
    }
    // Every fourth round sends copies, so 48 / 4 = 12 rounds with 4 members each make 48 runs.
    EXPECT_EQ(copies.load(), static_cast<int>(rounds / 4 * pool.member_count()));
}

}  // namespace
}  // namespace torven
