// A benchmark's child past its time limit: ended by a stop request, a second
// one, then SIGKILL, and collected; or, when even SIGKILL does not end it,
// given up as lost so that the bench returns. A child that SIGKILL cannot
// end is made here as the kernel keeps one: a thread of it that another
// process traces (this test, which never collects that thread) holds its
// main thread back from being collected after SIGKILL, as a thread stuck in
// the kernel does.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

#include "child_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int thread_ends[2];

void* report_and_wait(void*) {
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    (void)!write(thread_ends[1], &thread, sizeof thread);
    for (;;)
        pause();
}

enum class Child { ends_itself, ignores_stop_requests, held_in_the_kernel };

struct Row {
    const char* name;
    Child child;
    bool expired, lost;
    int code;  // the exit code, 128 + the signal that ended it; -1 when lost
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ChildWait : public ::testing::TestWithParam<Row> {};

TEST_P(ChildWait, AChildPastItsLimitIsEndedOrGivenUp) {
    const Row& row = GetParam();
    ASSERT_EQ(pipe(thread_ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (row.child == Child::ends_itself)
            _exit(7);
        signal(SIGTERM, SIG_IGN);
        pthread_t thread;
        pthread_create(&thread, nullptr, &report_and_wait, nullptr);
        for (;;)
            pause();
    }
    ASSERT_GT(pid, 0);
    pid_t traced = -1;
    if (row.child != Child::ends_itself) {
        ASSERT_EQ(read(thread_ends[0], &traced, sizeof traced), static_cast<ssize_t>(sizeof traced));
        if (row.child == Child::held_in_the_kernel) {
            ASSERT_EQ(ptrace(PTRACE_SEIZE, traced, 0, 0), 0) << "the test could not trace its own child";
        }
    }
    close(thread_ends[0]);
    close(thread_ends[1]);

    const Clock::time_point start = Clock::now();
    int status = 0;
    pid_t waited = -1;
    bool expired = false, lost = false;
    {
        ChildDeadline deadline(pid, milliseconds(300), milliseconds(200), milliseconds(500));
        waited = wait_or_give_up(pid, &status, 0, [&deadline] { return deadline.lost(); });
        expired = deadline.expired();
        lost = deadline.lost();
    }
    const auto took = Clock::now() - start;
    EXPECT_EQ(expired, row.expired);
    EXPECT_EQ(lost, row.lost);
    EXPECT_EQ(waited, row.lost ? 0 : pid);
    if (!row.lost) {
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), row.code);
    }
    EXPECT_LT(took, std::chrono::seconds(30));

    if (row.child == Child::held_in_the_kernel) {
        // Let the traced thread go: the child can then be collected.
        EXPECT_EQ(waitpid(traced, nullptr, __WALL), traced);
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChildWait,
    ::testing::Values(Row{"EndsWithinItsLimit", Child::ends_itself, false, false, 7},
                      Row{"IgnoresStopRequestsAndIsKilled", Child::ignores_stop_requests, true, false, 128 + SIGKILL},
                      Row{"NotEndedBySigkillIsLost", Child::held_in_the_kernel, true, true, -1}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
