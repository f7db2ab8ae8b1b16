/*
 * Checks the order in which ReadyJobs hands out jobs and that it returns its memory. No job is
 * ever run: each carries a number in its data pointer, and the tests read back the sequence of
 * numbers. Three tests use small fixed lists, and the last one compares the container with a plain
 * sorted vector over thousands of random steps. The tests call free on the container themselves
 * before the allocator's live blocks are counted.
 */
#include "foundation/threads/ready_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/counting_allocator.h"

namespace torven {
namespace {

Job make_job(u32 group, int priority, uintptr_t tag) {
    // The function is null because nothing calls it here. The tag is stored as a pointer value and
    // must never be dereferenced.
    return Job{group, nullptr, reinterpret_cast<void*>(tag), "job", priority, no_group};
}

// The order the pool serves: priority, then group, then submission.
struct Model {
    std::vector<Job> jobs;
    void push(const Job* added, u32 count) {
        for (u32 i = 0; i < count; ++i) {
            // upper_bound places a job behind those that compare equal, which keeps submission
            // order. With lower_bound, the second of two equal jobs would come out first.
            auto at = std::upper_bound(jobs.begin(), jobs.end(), added[i], &runs_before);
            jobs.insert(at, added[i]);
        }
    }
    bool pop(Job& job) {
        if (jobs.empty())
            return false;
        job = jobs.front();
        jobs.erase(jobs.begin());
        return true;
    }
};

TEST(ReadyJobs, ServesByPriorityThenGroupThenSubmission) {
    test::CountingAllocator allocator;
    ReadyJobs ready(allocator);
    const Job jobs[] = {make_job(5, 0, 1), make_job(5, 0, 2), make_job(3, 0, 3),
                        make_job(9, 2, 4), make_job(3, 0, 5), make_job(1, -1, 6)};
    EXPECT_FALSE(ready.push(jobs, 2)) << "the first jobs go at the back";
    // push reports whether a job went in front of one already waiting. Job 6 below returns false
    // although its group 1 is the oldest, since its priority of -1 counts first. Job 5 lands
    // between 3 and 1, so it returns true.
    EXPECT_TRUE(ready.push(jobs + 2, 2)) << "an older group and a greater priority go before";
    EXPECT_FALSE(ready.push(jobs + 5, 1));
    EXPECT_TRUE(ready.push(jobs + 4, 1));
    std::vector<uintptr_t> order;
    Job job;
    while (ready.pop(job))
        order.push_back(reinterpret_cast<uintptr_t>(job.data));
    EXPECT_EQ(order, (std::vector<uintptr_t>{4, 3, 5, 1, 2, 6}));
    EXPECT_TRUE(ready.empty());
    ready.free();
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST(ReadyJobs, PopRunTakesOnlyJobsOfTheFrontGroupAndPriority) {
    test::CountingAllocator allocator;
    ReadyJobs ready(allocator);
    const Job jobs[] = {make_job(1, 0, 1), make_job(1, 0, 2), make_job(1, 0, 3), make_job(2, 0, 4)};
    ready.push(jobs, 4);
    Job out[8];
    // The first call is cut by its limit of 2. The second has room for 8 but stops after job 3,
    // because the next job belongs to group 2.
    EXPECT_EQ(ready.pop_run(out, 2), 2u);
    EXPECT_EQ(ready.pop_run(out, 8), 1u);
    EXPECT_EQ(out[0].data, reinterpret_cast<void*>(3));
    EXPECT_EQ(ready.pop_run(out, 8), 1u);
    EXPECT_EQ(out[0].group, 2u);
    EXPECT_EQ(ready.pop_run(out, 8), 0u);
    ready.free();
}

TEST(ReadyJobs, ReusesTheTakenFrontBeforeGrowing) {
    test::CountingAllocator allocator;
    ReadyJobs ready(allocator);
    std::vector<Job> jobs;
    for (uintptr_t tag = 1; tag <= 20; ++tag)
        jobs.push_back(make_job(1, 0, tag));
    ready.push(jobs.data(), 16);
    Job job;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(ready.pop(job));
    // Ten of the sixteen jobs are gone, so 11 to 16 remain when 17 to 20 arrive. However push
    // makes room, the older six must still come out first.
    ready.push(jobs.data() + 16, 4);
    std::vector<uintptr_t> order;
    while (ready.pop(job))
        order.push_back(reinterpret_cast<uintptr_t>(job.data));
    EXPECT_EQ(order, (std::vector<uintptr_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    ready.free();
}

// Random pushes (runs of equal jobs, older groups, higher priorities) and pops,
// against a sorted model: covers appends, reuse of the taken front, inserts in
// the middle and at the head.
TEST(ReadyJobs, AgreesWithASortedModelOverRandomUse) {
    test::CountingAllocator allocator;
    ReadyJobs ready(allocator);
    Model model;
    // The fixed seed repeats the same steps in each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    uintptr_t tag = 0;
    u32 newest_group = 0;
    for (int step = 0; step < 8000; ++step) {
        // Phases that fill the list and phases that drain it.
        bool filling = (step / 1000) % 2 == 0;
        if (random() % 4 < (filling ? 3u : 1u)) {
            u32 count = 1 + random() % 5;
            std::vector<Job> added;
            for (u32 i = 0; i < count; ++i) {
                bool older = random() % 8 == 0;
                // The step back is limited to newest_group, since the unsigned subtraction would
                // wrap below 0: from group 1, a step of 3 becomes 1 and gives group 0.
                u32 group = older ? newest_group - std::min<u32>(newest_group, random() % 4) : newest_group;
                // About one job in ten draws a priority from -1 to 1. The cast comes before the
                // subtraction because an unsigned 0 - 1 would wrap.
                int priority = random() % 10 == 0 ? static_cast<int>(random() % 3) - 1 : 0;
                added.push_back(make_job(group, priority, ++tag));
            }
            if (random() % 4 == 0)
                ++newest_group;
            ready.push(added.data(), count);
            model.push(added.data(), count);
        } else {
            Job a{}, b{};
            bool got_a = ready.pop(a);
            // The return values are compared as well, which covers pops from an empty list. Tags
            // are unique, so equal data means the same job.
            ASSERT_EQ(got_a, model.pop(b));
            if (got_a) {
                ASSERT_EQ(a.data, b.data) << "step " << step;
            }
        }
        ASSERT_EQ(ready.size(), model.jobs.size());
    }
    ready.free();
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

}  // namespace
}  // namespace torven
