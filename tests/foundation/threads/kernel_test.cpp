/*
 * Checks how kernels are divided into jobs, run on a thread pool and looked up by name. The first
 * tests compare split sizes, slice pointers and stream counts with fixed values and start no
 * threads. KernelRunTest sends a kernel through JobSystem: prepare fills the buffers and the
 * descriptor, run_kernel or submit_kernel hands over the jobs, and after wait the buffers show
 * what ran. KernelRegistryTest covers names, module loading and module paths. Both fixtures
 * collect log output through the one global g_log_lines, so two of them must not be alive at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/core/log.h"
#include "foundation/threads/job_system.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/kernel_registry.h"
#include "foundation/threads/thread_allocator.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "support/counting_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

TEST(KernelSplit, ItemsPerJobAndJobCountFollowTheRule) {
    struct Case {
        u32 items, mode, n, alignment, per_job, jobs;
    };
    // In the mode 0 rows the items are divided by n and a result below 20 becomes 20: 1000 / 20
    // gives 50, but 399 / 20 gives 19 and is raised. In the mode 1 rows n is the job size itself,
    // cut to the item count (100 becomes 10) and rounded up to the alignment (8 becomes 9 for 3).
    // Job counts round up, so 401 items at 20 each need 21 jobs. An n of 0 gives no jobs, and an
    // alignment of 0 acts like 1.
    const Case cases[] = {
        {45, 0, 20, 1, 20, 3},    {1000, 0, 20, 1, 50, 20}, {10, 1, 100, 1, 10, 1}, {7, 0, 20, 4, 20, 1},
        {0, 0, 20, 1, 20, 0},     {399, 0, 20, 1, 20, 20},  {400, 0, 20, 1, 20, 20}, {401, 0, 20, 1, 20, 21},
        {30, 1, 8, 3, 9, 4},      {10, 1, 0, 1, 0, 0},      {10, 0, 0, 1, 0, 0},     {10, 0, 20, 0, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.items << " items, mode " << c.mode << ", n " << c.n
                                          << ", alignment " << c.alignment);
        KernelDescriptor kernel("k", 0);
        kernel.set_count(c.items);
        KernelSplit split(&kernel);
        split.mode = c.mode;
        split.n = c.n;
        split.alignment = c.alignment;
        EXPECT_EQ(split.items_per_job(), c.per_job);
        EXPECT_EQ(split.job_count(), c.jobs);
    }
}

TEST(KernelSplit, DefaultIsProportionalTwentyAligned1) {
    KernelDescriptor kernel("k", 0);
    KernelSplit split(&kernel);
    EXPECT_EQ(split.mode, 0u);
    EXPECT_EQ(split.n, 20u);
    EXPECT_EQ(split.alignment, 1u);
    EXPECT_EQ(split.descriptor, &kernel);
}

TEST(KernelSlice, PerItemStreamsMoveByItemsAndPerJobStreamsByJobs) {
    u8 items[45 * 4];
    u8 outputs[3 * 8];
    u8 fixed[4];
    KernelDescriptor kernel("k", 0);
    KernelDescriptorWriter writer(&kernel);
    writer.set_stream(0, {items, 4}, 0);
    writer.set_stream(2, {outputs, 8}, kernel_stream_per_job);
    // Stream 1 is set after stream 2, so the stream count of 3 has to come from the highest index
    // and not from the latest call.
    writer.set_stream(1, {fixed, 0}, 3);
    kernel.set_count(45);
    EXPECT_EQ(kernel.data.stream_count, 3u);
    const u32 expected_counts[3] = {20, 20, 5};
    for (u32 job = 0; job < 3; ++job) {
        KernelData slice;
        // Job 2 starts at item 40, so stream 0 moves by 40 * 4 = 160 bytes and the per-job stream
        // 2 by 2 * 8 = 16. Only 5 of the 45 items are left for it, so its item count is cut.
        make_kernel_slice(kernel, 20, job, slice);
        EXPECT_EQ(slice.item_count, expected_counts[job]);
        EXPECT_EQ(slice.streams[0].pointer, items + job * 20 * 4);
        EXPECT_EQ(slice.streams[1].pointer, fixed) << "a stride of 0 leaves the pointer";
        EXPECT_EQ(slice.streams[2].pointer, outputs + job * 8);
        EXPECT_EQ(slice.stream_count, 3u);
    }
}

TEST(KernelDescriptor, StartsEmptyAndIgnoresStreamsPastTheEighth) {
    KernelDescriptor kernel("animation_player_job", 0);
    EXPECT_EQ(kernel.data.stream_count, 0u);
    EXPECT_EQ(kernel.data.item_count, 0u);
    EXPECT_EQ(kernel.update_function, nullptr);
    EXPECT_STREQ(kernel.name, "animation_player_job");
    u32 value = 0;
    // Index 8 is one past the last slot, so the call must leave even the count alone. Index 7 then
    // raises the count to 8, the index plus one, although slots 0 to 6 were not set.
    KernelDescriptorWriter(&kernel).set_stream(8, {&value, 4}, 0);
    EXPECT_EQ(kernel.data.stream_count, 0u);
    KernelDescriptorWriter(&kernel).set_stream(7, {&value, 4}, 0);
    EXPECT_EQ(kernel.data.stream_count, 8u);
    KernelDescriptorWriter(&kernel).set_stream(2, {&value, 4}, 0);
    EXPECT_EQ(kernel.data.stream_count, 8u) << "never lowered";
}

// The same computation as the test module, for kernels in the executable.
void triple_plus_one(KernelData* data) {
    // The stream pointers already stand at this job's first item, so the index starts at 0 in each
    // job. Jobs write to separate elements and need no lock.
    auto* in = static_cast<const u32*>(data->streams[0].pointer);
    auto* out = static_cast<u32*>(data->streams[1].pointer);
    for (u32 i = 0; i < data->item_count; ++i)
        out[i] = in[i] * 3 + 1;
    *static_cast<u32*>(data->streams[2].pointer) = data->item_count;
}

// Collects log lines for the duration of a test.
std::vector<std::string>* g_log_lines = nullptr;
// The log sink gets no context argument, so the target vector is reached through the global. Lines
// that arrive while it is null are dropped.
void collect_log(const char* system, const char* message) {
    if (g_log_lines)
        g_log_lines->push_back(std::string(system) + ": " + message);
}

class KernelRunTest : public ::testing::TestWithParam<u32> {
protected:
    // The test thread joins the pool as a member. With 0 workers it is the only one, and the jobs
    // then run inside its calls to wait.
    KernelRunTest() : pool(pool_parent, GetParam(), registry), jobs(pool) {
        pool.add_thread(current_thread_id());
        previous_sink = set_log_sink(&collect_log);
        g_log_lines = &log_lines;
    }
    ~KernelRunTest() override {
        // The pointer is cleared before the old sink returns, so a line logged in between is
        // dropped and not written to a vector that is about to be destroyed.
        g_log_lines = nullptr;
        set_log_sink(previous_sink);
    }

    // A kernel over count items of inputs, outputs and per-job counts.
    void prepare(u32 count, KernelUpdateFunction function) {
        // The descriptor keeps raw pointers into these vectors, so they must not be resized again,
        // by another prepare for instance, until the submitted jobs are done.
        inputs.resize(count);
        for (u32 i = 0; i < count; ++i)
            inputs[i] = i;
        outputs.assign(count, 0);
        // The value 0xFFFFFFFF marks elements that no job wrote. The vector is longer than the job
        // count so that a test can look past the last job: 1000 items give 71 elements for 20
        // jobs.
        per_job.assign(count / 20 + 21, 0xFFFFFFFFu);
        kernel.set_update_function(function);
        kernel.set_count(count);
        KernelDescriptorWriter writer(&kernel);
        writer.set_stream(0, {inputs.data(), 4}, 0);
        writer.set_stream(1, {outputs.data(), 4}, 0);
        writer.set_stream(2, {per_job.data(), 4}, kernel_stream_per_job);
    }
    void expect_every_item_done_once() {
        // The outputs start at 0 and 3i + 1 is at least 1 for these inputs, so an item that was
        // skipped cannot pass.
        for (u32 i = 0; i < inputs.size(); ++i)
            ASSERT_EQ(outputs[i], 3 * i + 1) << "item " << i;
    }

    test::CountingAllocator allocator;  // the "thread" allocator: records and job blocks
    test::CountingAllocator pool_parent;
    // Members are built in declaration order and destroyed in reverse. The registry must stay
    // above the pool, and the pool above the job system, because each is passed to the next one's
    // constructor.
    ThreadRegistry registry{allocator, "main"};
    ThreadPool pool;
    JobSystem jobs;
    KernelDescriptor kernel{"test_kernel_job", 0};
    std::vector<u32> inputs, outputs, per_job;
    std::vector<std::string> log_lines;
    LogSink previous_sink;
};

TEST_P(KernelRunTest, EveryItemOfEverySliceIsProcessedOnce) {
    prepare(1000, &triple_plus_one);
    // Taken after prepare and before the submission, so the comparison at the end sees only blocks
    // that the run itself took and did not return.
    size_t blocks_before = allocator.live_blocks();
    u32 group = jobs.run_kernel(kernel, nullptr);
    ASSERT_NE(group, no_group);
    jobs.wait(group);
    expect_every_item_done_once();
    for (u32 job = 0; job < 20; ++job)
        EXPECT_EQ(per_job[job], 50u) << "job " << job;
    EXPECT_EQ(per_job[20], 0xFFFFFFFFu) << "no 21st job";
    EXPECT_EQ(allocator.live_blocks(), blocks_before) << "every job block went back";
}

TEST_P(KernelRunTest, FortyFiveItemsRunAsThreeJobs) {
    prepare(45, &triple_plus_one);
    // run_kernel needs no release_group before the wait, unlike submit_kernel, which leaves the
    // caller holding the group.
    jobs.wait(jobs.run_kernel(kernel, nullptr));
    expect_every_item_done_once();
    EXPECT_EQ(per_job[0], 20u);
    EXPECT_EQ(per_job[1], 20u);
    EXPECT_EQ(per_job[2], 5u);
    EXPECT_EQ(per_job[3], 0xFFFFFFFFu);
}

TEST_P(KernelRunTest, NothingIsSubmittedWithoutItemsOrFunction) {
    prepare(0, &triple_plus_one);
    // The caller need not test for an empty kernel: no_group can be passed on to wait and
    // release_group, and both must return without effect.
    EXPECT_EQ(jobs.run_kernel(kernel, nullptr), no_group);
    jobs.wait(no_group);
    jobs.release_group(no_group);
    prepare(10, nullptr);
    EXPECT_EQ(jobs.run_kernel(kernel, nullptr), no_group);
    EXPECT_EQ(outputs, std::vector<u32>(10, 0)) << "a kernel without a function never runs";
}

TEST_P(KernelRunTest, SubmittedKernelWaitsForItsDependencyAndItsHold) {
    prepare(100, &triple_plus_one);
    u32 before = pool.create_group();
    // Two things are open now: the group before, which the jobs depend on, and the caller's own
    // hold on the new group. Both must be released or the wait at the end would not return.
    u32 group = jobs.submit_kernel(kernel, before, nullptr);
    ASSERT_NE(group, no_group);
    // Another kernel runs to the end meanwhile; the held one does not start.
    std::vector<u32> other_in(60, 1), other_out(60, 0), other_jobs(3, 0);
    KernelDescriptor other("other_job", 0);
    other.set_update_function(&triple_plus_one);
    other.set_count(60);
    KernelDescriptorWriter writer(&other);
    writer.set_stream(0, {other_in.data(), 4}, 0);
    writer.set_stream(1, {other_out.data(), 4}, 0);
    writer.set_stream(2, {other_jobs.data(), 4}, kernel_stream_per_job);
    // With no workers this wait runs jobs on the test thread, which would also pick up the held
    // kernel's jobs if they were wrongly ready. The inputs are all 1, so each output is 3 * 1 + 1
    // = 4.
    jobs.wait(jobs.run_kernel(other, nullptr));
    EXPECT_EQ(other_out, std::vector<u32>(60, 4));
    EXPECT_EQ(outputs, std::vector<u32>(100, 0));

    jobs.release_group(before);
    jobs.release_group(group);
    jobs.wait(group);
    expect_every_item_done_once();
}

TEST_P(KernelRunTest, JobModuleBesideTheExecutableRunsOnThePool) {
    KernelRegistry kernels;
    u32 index = kernels.find_or_add("job_selftest", nullptr);
    ASSERT_NE(index, KernelRegistry::invalid_index);
    EXPECT_FALSE(kernels.load_failed(index));
    ASSERT_NE(kernels.update_function(index), nullptr) << (log_lines.empty() ? "" : log_lines[0]);
    // 333 items make 17 jobs, 16 of 20 items and a last one of 13, so the module's function also
    // gets a short slice.
    prepare(333, kernels.update_function(index));
    jobs.wait(jobs.run_kernel(kernel, nullptr));
    expect_every_item_done_once();
    EXPECT_TRUE(log_lines.empty());
}

TEST_P(KernelRunTest, MissingModuleIsReportedAndItsKernelNeverRuns) {
    KernelRegistry kernels;
    u32 index = kernels.find_or_add("job_missing", nullptr);
    // A failed load still takes an index. The entry remembers the failure, and its null function
    // is what later makes run_kernel refuse the kernel.
    ASSERT_NE(index, KernelRegistry::invalid_index);
    EXPECT_TRUE(kernels.load_failed(index));
    EXPECT_EQ(kernels.update_function(index), nullptr);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_NE(log_lines[0].find("/job_missing_win32_release.dll"), std::string::npos) << log_lines[0];
    EXPECT_NE(log_lines[0].find("cannot load job module"), std::string::npos) << log_lines[0];

    prepare(50, kernels.update_function(index));
    EXPECT_EQ(jobs.run_kernel(kernel, nullptr), no_group);
    EXPECT_EQ(outputs, std::vector<u32>(50, 0));

    EXPECT_EQ(kernels.find_or_add("job_missing", nullptr), index);
    EXPECT_EQ(log_lines.size(), 1u) << "a known name loads nothing again";
}

// With 0 workers the test thread does all the work, and with 3 the slices can run at the same
// time. The suffix lambda uses an underscore because test names may not contain spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Workers, KernelRunTest, ::testing::Values(0u, 3u),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return std::to_string(info.param) + "_workers";
                         });

class KernelRegistryTest : public ::testing::Test {
protected:
    KernelRegistryTest() {
        previous_sink = set_log_sink(&collect_log);
        g_log_lines = &log_lines;
    }
    ~KernelRegistryTest() override {
        g_log_lines = nullptr;
        set_log_sink(previous_sink);
    }
    KernelRegistry kernels;
    std::vector<std::string> log_lines;
    LogSink previous_sink;
};

void other_kernel(KernelData*) {}

TEST_F(KernelRegistryTest, KnownNamesKeepTheirIndexAndFunction) {
    EXPECT_EQ(kernels.find_or_add("culling", &triple_plus_one), 0u);
    EXPECT_EQ(kernels.find_or_add("render_job", &other_kernel), 1u);
    char same_text[] = "culling";
    // The array has another address than the literal, so a comparison of pointers would add a
    // third entry. The function passed with a known name is ignored, and the first one stays.
    EXPECT_EQ(kernels.find_or_add(same_text, &other_kernel), 0u) << "names compare as text";
    EXPECT_EQ(kernels.update_function(0), &triple_plus_one);
    EXPECT_EQ(kernels.count(), 2u);
    EXPECT_FALSE(kernels.load_failed(0));
    EXPECT_EQ(kernels.update_function(7), nullptr);
}

TEST_F(KernelRegistryTest, ModuleWithoutTheExportIsReported) {
    u32 index = kernels.find_or_add("job_noexport", nullptr);
    EXPECT_TRUE(kernels.load_failed(index));
    EXPECT_EQ(kernels.update_function(index), nullptr);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_NE(log_lines[0].find("update_kernel"), std::string::npos) << log_lines[0];
}

TEST_F(KernelRegistryTest, TwentyFirstKernelIsRefused) {
    // One name more than the registry holds. The names are static and so outlive the registry they
    // are given to.
    static char names[KernelRegistry::capacity + 1][8];
    for (u32 i = 0; i <= KernelRegistry::capacity; ++i)
        std::snprintf(names[i], sizeof names[i], "k%u", i);
    for (u32 i = 0; i < KernelRegistry::capacity; ++i)
        EXPECT_EQ(kernels.find_or_add(names[i], &other_kernel), i);
    // The refused name gets no entry and logs one line. Asking for the function of invalid_index
    // yields null and must not log a second one.
    EXPECT_EQ(kernels.find_or_add(names[KernelRegistry::capacity], &other_kernel), KernelRegistry::invalid_index);
    EXPECT_EQ(kernels.update_function(KernelRegistry::invalid_index), nullptr);
    EXPECT_EQ(log_lines.size(), 1u);
}

TEST_F(KernelRegistryTest, ModulePathIsInTheExecutablesDirectory) {
    char path[4096];
    ASSERT_TRUE(KernelRegistry::module_path("job_tarn", path, sizeof path));
    char executable[4096];
    // readlink does not add a terminating zero. One byte is kept free for it and it is written by
    // hand below.
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    ASSERT_GT(length, 0);
    executable[length] = 0;
    std::string expected(executable);
    expected = expected.substr(0, expected.rfind('/')) + "/job_tarn_win32_release.dll";
    EXPECT_EQ(std::string(path), expected);

    // Empty names and names with a slash are refused, so a module name cannot lead out of the
    // directory. A path that does not fit the buffer is also refused and not cut short.
    for (const char* bad : {"", "../job_tarn", "sub/job_tarn", "/tmp/job_tarn"})
        EXPECT_FALSE(KernelRegistry::module_path(bad, path, sizeof path)) << bad;
    EXPECT_FALSE(KernelRegistry::module_path("job_tarn", path, 8)) << "a path that does not fit";

    u32 index = kernels.find_or_add("../job_selftest", nullptr);
    EXPECT_EQ(kernels.update_function(index), nullptr) << "never loaded from outside the directory";
}

TEST(ThreadAllocator, IsAThreadSafeTraceAllocatorNamedThreadOnItsStorage) {
    // The object's storage comes from the static allocator, while its parent is the default
    // allocator. The same static allocator must be passed again to destroy it.
    TraceAllocator* made = create_thread_allocator(application_static_allocator());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(thread_allocator(), made);
    EXPECT_STREQ(made->name(), "thread");
    EXPECT_EQ(&made->parent(), &default_allocator());
    {
        // The registry lives in its own scope because it has to return its blocks before the
        // allocator it took them from is destroyed.
        ThreadRegistry registry(*made, "main");
        EXPECT_GT(made->live_blocks(), 0u);
    }
    EXPECT_EQ(made->live_blocks(), 0u);
    destroy_thread_allocator(application_static_allocator());
    EXPECT_EQ(thread_allocator(), nullptr);
}

}  // namespace
}  // namespace torven
