// The sample game as `vantor` runs it, in a window under Xvfb, its X requests
// counted on their way to the server: while the main thread waits for the
// render thread it pumps the window every millisecond, and a pump that asked
// the server for the cursor (and warped it back to the centre) each time
// would send more requests the longer a frame takes. A steady frame sends a
// few requests whatever it takes: presenting, and nothing per pump while the
// cursor stays where the window put it. A cursor moved away within the
// window still comes back to where the window holds it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/display_required.h"
#include "support/temp_directory.h"
#include "support/x_server.h"
#include "support/x_request_counter.h"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

struct Sample {
    long frames = -1;
    long requests = -1;
};

// Where the pointer is on the display's screen; false when it cannot be read.
bool pointer_at(::Display* display, int& x, int& y) {
    ::Window root, child;
    int window_x, window_y;
    unsigned mask;
    return XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y, &mask);
}

// Moves the pointer a little way from where the game holds it (inside its
// window) and waits, up to 10 s, for the game to bring it back.
bool cursor_comes_back(const std::string& display_name) {
    ::Display* display = XOpenDisplay(display_name.c_str());
    if (!display)
        return false;
    int held_x = 0, held_y = 0, x = 0, y = 0;
    bool back = false;
    if (pointer_at(display, held_x, held_y)) {
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, held_x - 100, held_y - 80);
        XSync(display, False);
        for (int tries = 0; tries < 200 && !back; ++tries) {
            usleep(50 * 1000);
            back = pointer_at(display, x, y) && x == held_x && y == held_y;
        }
    }
    XCloseDisplay(display);
    return back;
}

// Runs the sample in a window on `display` and takes the request count at
// its once-a-second frame counts: the first two seconds warm up, the next
// `seconds` are measured.
std::vector<Sample> run_sample(const std::string& display, const torven::test::XRequestCounter& counter,
                               const std::string& config, int seconds, std::string& log,
                               const std::string& server_display, bool& cursor_came_back) {
    std::vector<Sample> samples;
    int fds[2];
    if (pipe(fds) != 0)
        return samples;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("VANTOR_HEADLESS");
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        alarm(240);
        execl(VANTOR_EXECUTABLE, VANTOR_EXECUTABLE, "-data-dir", VANTOR_SAMPLE_CONTENT_BUILT,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char line[1024];
    int counts_seen = 0;
    bool stopped = false;
    while (fgets(line, sizeof line, in)) {
        log += line;
        long frames = 0;
        int whole_seconds = 0;
        const long requests = counter.requests();
        if (std::sscanf(line, "[Lua] sample: frame %ld after %d s", &frames, &whole_seconds) != 2)
            continue;
        if (++counts_seen > 2)
            samples.push_back(Sample{frames, requests});
        if (!stopped && static_cast<int>(samples.size()) > seconds) {
            cursor_came_back = cursor_comes_back(server_display);
            kill(pid, SIGTERM);
            stopped = true;
        }
    }
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!stopped || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        samples.clear();
    return samples;
}

TEST(WindowPump, SteadyFramesSendAFewXRequestsWhateverTheyTake) {
    if (!torven::test::program_on_path("Xvfb"))
        VANTOR_DISPLAY_UNAVAILABLE("Xvfb is not installed");
    torven::test::XServer server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    torven::test::XRequestCounter counter;
    ASSERT_TRUE(counter.start(server.display)) << "no display number for the counting display";
    torven::test::TempDirectory config;
    std::string log;
    bool cursor_came_back = false;
    const std::vector<Sample> samples =
        run_sample(counter.display(), counter, config.path(), 3, log, server.display, cursor_came_back);
    ASSERT_GE(samples.size(), 2u) << "the sample did not run its frames in a window:\n" << log;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    ASSERT_GT(last.frames, first.frames);
    const double per_frame =
        static_cast<double>(last.requests - first.requests) / static_cast<double>(last.frames - first.frames);
    std::printf("%ld X requests in %ld frames: %.2f a frame\n", last.requests - first.requests,
                last.frames - first.frames, per_frame);
    // Presenting a frame takes two or three; the pumps between frames none.
    EXPECT_LE(per_frame, 6.0);
    EXPECT_TRUE(cursor_came_back) << "a cursor moved within the window was not returned to where the window holds it";
}

}  // namespace
