// Whole frames of `vantor` as it runs them, in this program (one child
// process per run; llvmpipe rasterises on its own threads): the sample game
// and crowds of 4,000, 1,000, 100 and no units (the sample's yard with that
// many more pillars), each headless and in a window. Without a DISPLAY the
// program starts Xvfb (1280x720, the game's window size, -noreset) for the
// window runs and waits until it answers; without Xvfb those goals are not
// measured. Each child has a time limit (a stop request, a second one, then
// SIGKILL, by its pid) and must reach its first frame within two minutes;
// a child that fails is reported as failed, and one that SIGKILL does not
// end within ten seconds (stuck in the kernel) as lost: the bench stops
// waiting for it and goes on.
//
// Per scene and mode, after warm-up frames (the first frames compile the
// driver's shaders and fill the caches; each pool thread keeps the scratch
// blocks of the jobs it has run, and which thread runs which job changes
// from frame to frame, so the crowd warms up longer):
//   - the wall time of Application::update_frame per frame (the median, as
//     the machine may be busy) and the render thread's processor time per
//     frame, in runs of their own: headless, window, window, headless, each
//     with half the timed frames, so that a change of pace between runs
//     falls on both modes alike (in a full run three such patterns, the
//     second window, headless, headless, window, each run with a sixth of
//     the timed frames, and the goal is their median);
//   - the system calls that map, unmap or advise memory (mmap, munmap,
//     mremap, madvise, brk) and the SysV shared-memory calls (shmget, shmat,
//     shmdt, shmctl) of every thread per frame, in another run (whose
//     warm-up also lasts 8 s: counted_warm_up), which a seccomp filter hands
//     to this program (ptrace) for counting and nothing else. mprotect is
//     counted apart: the script and shader compilers (LuaJIT, LLVM) switch
//     their code pages between writable and executable whenever they
//     compile, which maps and frees nothing. Each call counted
//     is printed with its frame and thread (the first dozen of each kind).
// Goals: a window frame at most 1.15x the headless frame of the same scene;
// no such system call in a steady-state frame. The rest are ratios of every
// thread's processor time per frame between two states of one frame, A and
// B, which one run takes in turn in blocks of frames (Alternation): before
// its block, a state's code runs in the game's Lua environment and spawns
// or destroys the crowd, moves the lamps' lights or sets the render
// settings that pick the lighting path. Runs of two scenes in separate
// processes, even interleaved, moved apart by up to a sixth when the
// machine changed pace between them (a frame with no units took 101 ms in
// three runs and 85 in the next two), more than any goal's distance to its
// target; blocks a few seconds apart in one process change pace together.
// The blocks follow A B B A and rounds take turns at which state leads
// (B A A B), so that a drift of pace within a run falls on both alike.
// A round's ratio is the median of its run's 3 patterns of four blocks (5
// in a full run; a block is 30 frames, the first 10 untimed, and 120 for
// the frame that only clears and presents, a ninth of the others' cost).
// Each goal is the median of interleaved rounds (5, or 7 for a full run),
// printed with their spread and whether every round fell on one side of
// the target, and each run also prints the processor time of the engine's
// own threads (those its thread registry knows, and the one running the
// frames) in each state. A round whose child failed is reported as failed
// and left out: the goal is taken from the rounds that ran.
//   - the fixed cost: the frame with no units (the yard, its lamps and
//     every full-screen pass) over the same frame that draws no world and
//     only clears and presents, at most 12x headless and 8x in a window
//     (the arithmetic is beside the targets);
//   - the lighting path: the sample's frame on the tiled path against the
//     per-light one, and the 100-unit frame on the tiled path against the
//     path it chose, are measured (the sample's four lamps are below the
//     tiled path's threshold, so the path it chooses is the per-light one
//     and there is nothing to compare it with);
//   - the point-light pass's share of the 100-unit frame (the yard's four
//     lamps' light volumes): at most 1.10x the same frame with the lamps'
//     lights out of view, where the pass has nothing to light (a run cannot
//     change its render configuration, so this stands for the
//     configuration without the pass that separate runs compared);
//   - the crowds: a frame of 100 (1,000) units over the frame with none
//     and a budget of 40 us a unit, at most 1, headless and in a window
//     (so that a cheaper frame with none asks no less of a unit, nor a
//     dearer one more). Their old targets (1.10x
//     and 2.00x headless, 1.20x and 2.98x in a window) came from a fit of
//     frame = fixed + n x per-unit through another program's frames of the
//     same scenes when our 100-unit frame took 1.24x its time, and asked
//     for the fixed cost to come down; a later measurement put ours at 0.95x
//     (headless) and 0.98x (window) of its processor time for 100 units,
//     0.67x and 0.71x for 1,000, so that aim is reached. These targets come
//     from what a unit costs instead. On 2 cores (2 rasteriser threads) the
//     frame with none took some 115 ms of processor time headless (123 in
//     a window; about 101 and 105 since the nearest cascade's mask marks
//     its pixels for the other two), nearly all of it llvmpipe's
//     full-screen passes at 1280 x 720 (g-buffer clear, three cascade
//     masks, the sun, the composite), which a unit does not add to. A pillar
//     adds one draw to the g-buffer and one to each cascade it stands in:
//     over 22 rounds on a busy machine, about 29 us a unit headless (35 in a
//     window), 17 of them on llvmpipe's threads and 12 on the engine's, most
//     of it the draws' submission on the render thread (about half of that
//     the driver's vertex work and constant uploads, which it runs on the
//     calling thread), a little the world update, culling and recording.
//     Every constant upload of such a frame writes values the buffer does
//     not hold already (166 of 340,000 were repeats), so none can be
//     skipped: a unit's cost is its draws. A budget of 40 us a unit gave
//     1.03 and 1.35 headless, 1.03 and 1.33 in a window, which were the
//     targets as ratios to the frame with none until one pass of the sun
//     over one shadow map took a tenth off that frame (about 60 ms, from
//     67, headless): the same ratios then asked some 30 and 21 us of a
//     unit, so the budget itself is the target now.
// The runs start from the crowd's content, which holds the sample's main
// script as sample_game and a settings file per crowd and for the sample
// (crowd/crowd_content.cmake); the crowd's script has the functions the
// states call.
// By hand: VANTOR_BENCH_FRAME_ROUNDS_ONLY=1 runs only the rounds,
// VANTOR_BENCH_FRAME_MODE=headless (window) one mode, VANTOR_BENCH_ROUNDS=n
// n rounds, VANTOR_BENCH_FRAMES=n n timed frames a run,
// VANTOR_BENCH_WARM_UP=n n warm-up frames a run of the rounds, and
// VANTOR_BENCH_FRAME_SCENES=4,5 only those goals of the rounds (their places
// in pair_goals), VANTOR_BENCH_FRAME_RUN_SCENE="the sample" (or
// "4,000 units") only that scene's runs before the rounds.
//
// The same counts by hand, for any run of `vantor` (frames after warm-up are
// those of the later seconds; strace -f -c, on one line):
//   xvfb-run -a -s '-screen 0 1280x720x24' strace -f -c
//     -e trace=shmget,shmat,shmdt,shmctl,mmap,munmap,madvise,brk
//     vantor -data-dir <build>/sample_content

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <lua.hpp>

#include "application/application.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_interface.h"
#include "script/lua_environment.h"
#include "script/my_game.h"
#include "window/win32_window.h"
#include "../child_wait.h"
#include "../goal_lines.h"

namespace {

using namespace torven;
using Clock = std::chrono::steady_clock;

struct Scene {
    const char* name;
    const char* data_dir;
    const char* settings;  // the settings file, null for settings.ini
    int warm_up_frames;
    int measured_frames;
};

// Calls per frame are counted for these; the marker (an unused system call
// number) starts and stops the counting.
constexpr long marker_call = 0x7ff0;
const std::map<long, const char*> memory_calls = {
    {SYS_mmap, "mmap"}, {SYS_munmap, "munmap"}, {SYS_mremap, "mremap"}, {SYS_madvise, "madvise"}, {SYS_brk, "brk"}};
const std::map<long, const char*> code_calls = {{SYS_mprotect, "mprotect"}};
const std::map<long, const char*> shared_memory_calls = {
    {SYS_shmget, "shmget"}, {SYS_shmat, "shmat"}, {SYS_shmdt, "shmdt"}, {SYS_shmctl, "shmctl"}};

struct RunResult {
    bool ok = false;
    long frames = 0;
    double wall_seconds = 0;
    double median_frame_seconds = 0;
    double render_seconds = 0;
    double process_seconds = 0;  // every thread's processor time
    double engine_seconds = 0;   // that of the engine's own threads
    std::map<long, long> calls;  // by system call number, counted runs only
    // Of a counted run, each call counted: the timed frame it fell in (from
    // 0), the thread that made it and the length it asked for.
    struct Call {
        long frame = -1;
        long number = 0;
        pid_t thread = 0;
        std::string thread_name;
        unsigned long length = 0;
    };
    std::vector<Call> call_log;
    // A run that takes a frame's two states in turn: the timed frames of
    // each, with their processor time (every thread's, and the engine's).
    struct State {
        long frames = 0;
        double process_seconds = 0, engine_seconds = 0;
        double process_ms_per_frame() const { return frames ? 1000 * process_seconds / frames : -1; }
        double engine_ms_per_frame() const { return frames ? 1000 * engine_seconds / frames : -1; }
    } states[2];
    // Of such a run: B's processor time per frame over A's in each whole
    // pattern of blocks (see Alternation), in order.
    std::vector<double> pattern_ratios;

    double ms_per_frame() const { return frames ? 1000 * median_frame_seconds : -1; }
    double render_ms_per_frame() const { return frames ? 1000 * render_seconds / frames : -1; }
    double process_ms_per_frame() const { return frames ? 1000 * process_seconds / frames : -1; }
    double engine_ms_per_frame() const { return frames ? 1000 * engine_seconds / frames : -1; }
    long count(long number) const {
        auto found = calls.find(number);
        return found == calls.end() ? 0 : found->second;
    }
    double per_frame(const std::map<long, const char*>& which) const {
        long sum = 0;
        for (const auto& [number, name] : which)
            sum += count(number);
        return frames ? static_cast<double>(sum) / frames : -1;
    }
};

void mark_counting(bool on) { syscall(marker_call, on ? 1L : 0L); }
// In a counted run, the timed frame about to start (from 0), so that a call
// counted in a steady frame can be told by its frame.
constexpr long marker_frame = 2;
void mark_frame(long frame) { syscall(marker_call, marker_frame, frame); }

// The processor time of another thread of this process, through the clock
// id the kernel gives a thread's scheduler time: (~thread id << 3) | 6
// (per thread, scheduler clock).
double thread_seconds(u32 thread_id) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(thread_id) << 3) | 6);
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The processor time of the engine's own threads: the one that runs the
// frames (this process's first) and those the engine's thread registry
// started (the renderer, the pool's workers, the loaders), driver work done
// on them included. Every other thread is the driver's: llvmpipe's drawing
// threads ("llvmpipe-<n>"), its compute threads, which take the name of
// whichever thread made the GL screen (the renderer headless, the main
// thread in a window), and its shader-cache threads; a name tells them
// apart from the engine's only by chance, so they are told by the registry.
double engine_seconds(ThreadRegistry& registry) {
    const u32 main_thread = static_cast<u32>(getpid());
    double sum = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        const u32 thread = static_cast<u32>(std::strtoul(entry.path().filename().c_str(), nullptr, 10));
        if (thread == main_thread || registry.thread_handle(thread).valid())
            sum += thread_seconds(thread);
    }
    return sum;
}

// The processor time of every thread of this process.
double process_seconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Two states of one frame, A and B, taken in turn by one run in blocks of
// frames: each state's code runs in the game's Lua environment before its
// block, and only the later frames of a block are timed (in its first ones
// the frame before still draws on llvmpipe's threads, and the change takes
// effect). Runs of the same scene in separate processes moved by up to a
// sixth when the machine changed pace between them; blocks a few seconds
// apart in one process do not.
// The blocks follow A B B A (B A A B when B leads), again and again, and
// rounds take turns at which state leads: a steady drift of the machine's
// pace within a run then falls on both states alike. A run's ratio is the
// median of its patterns' ratios, so that a burst of other work on the
// machine, which lands in one pattern, does not decide it.
// A state whose frame is cheap (the frame that only clears and presents
// takes a ninth of the others) has longer blocks, so that its sum holds
// enough processor time not to be decided by a few frames' noise.
constexpr int settle_frames = 10, default_block_frames = 30;
struct Alternation {
    const char* code[2];  // of A, the baseline, and of B
    int block_frames[2] = {default_block_frames, default_block_frames};  // of A and B, settle_frames included
    int lead = 0;  // the state of the first block
    // The state of the block-th block of timed frames.
    int state_of_block(int block) const {
        static constexpr int order[4] = {0, 1, 1, 0};
        return order[block % 4] ^ lead;
    }
    // The frames of a whole A B B A pattern.
    int pattern_frames() const { return 2 * (block_frames[0] + block_frames[1]); }
};

// Runs code in the game's Lua environment; false when it fails.
bool run_code(Application& app, const char* code) {
    LuaEnvironment& environment = static_cast<MyGame*>(app.game())->environment();
    lua_State* L = environment.state();
    const int top = lua_gettop(L);
    const bool ok = !environment.load_string(code).failed && !environment.protected_call(0, 0).failed;
    lua_settop(L, top);
    return ok;
}

// A counted run warms up for at least this long from the game's start, its
// warm-up frames permitting: threads that libraries start with the game do
// their first work later, and a thread's first allocation gives it a heap
// of its own (an mmap of 128 MiB and an munmap of what lies outside its
// alignment), once. SDL's device-watching thread, started with the sound,
// first looks at the devices 5 s later, at the lowest priority: in a
// window, the sample's 100 warm-up frames on two busy cores ended about
// then, and a run counted that heap in its first steady frame.
constexpr std::chrono::seconds counted_warm_up{8};

// One run of the game in this (child) process; the frames after the warm-up
// are timed, and counted between the markers. With an alternation, the
// warm-up's first half is in the state of the first block and its second in
// the other, and the timed frames are blocks of A and B in turn.
// start_up_seconds bounds the time to the first frame: past it the process
// ends (SIGALRM), as one stuck before its frames does.
RunResult run_game(const Scene& scene, bool windowed, const Alternation* alternation, unsigned start_up_seconds,
                   bool counted) {
    RunResult result;
    const std::string base = std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp");
    std::string config = base + "/bench_frame_XXXXXX";
    std::vector<char> chars(config.begin(), config.end());
    chars.push_back(0);
    if (!mkdtemp(chars.data()))
        return result;
    config = chars.data();
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    memory_init();
    alarm(start_up_seconds);
    const ::win32::Backend backend = ::win32::init_window_system(windowed ? ::win32::Backend::sdl
                                                                          : ::win32::Backend::headless);
    if ((backend == ::win32::Backend::sdl) == windowed) {
        Array<String> arguments(default_allocator());
        for (const char* a : {"/bin/vantor", "-data-dir", scene.data_dir})
            arguments.push_back(String(a, default_allocator()));
        if (scene.settings)
            for (const char* a : {"-ini", scene.settings})
                arguments.push_back(String(a, default_allocator()));
        auto* options = default_allocator().make_new<CommandLineOptions>(arguments, default_allocator());
        const Clock::time_point started = Clock::now();
        auto* app = default_allocator().make_new<Application>(options, &make_my_game);
        app->init();
        const int first = alternation ? alternation->state_of_block(0) : 0;
        bool going = !alternation || run_code(*app, alternation->code[first]);
        auto warming_up = [&](int frame) {
            return frame < scene.warm_up_frames || (counted && Clock::now() - started < counted_warm_up);
        };
        for (int i = 0; warming_up(i) && going; ++i) {
            if (alternation && i == scene.warm_up_frames / 2)
                going = run_code(*app, alternation->code[first ^ 1]);
            going = going && app->update_frame();
            alarm(0);
        }
        alarm(0);
        // Only the frames are counted: this program's own readings allocate
        // (a growing list of frame times took one brk in 80 frames).
        const u32 render_thread = app->render_interface()->render_thread_id();
        std::vector<double> frame_seconds;
        frame_seconds.reserve(static_cast<size_t>(std::max(scene.measured_frames, 0)));
        const double render_start = thread_seconds(render_thread);
        const double process_start = process_seconds();
        const double engine_start = engine_seconds(*app->thread_registry());
        const Clock::time_point start = Clock::now();
        mark_counting(true);
        double block_process = 0, block_engine = 0;  // at the block's first timed frame
        int block = 0, in_block = 0;
        RunResult::State pattern[2];  // the current pattern's sums per state
        for (int i = 0; i < scene.measured_frames && going; ++i) {
            const int state = alternation ? alternation->state_of_block(block) : 0;
            const int length = alternation ? alternation->block_frames[state] : 0;
            if (alternation && in_block == 0)
                going = run_code(*app, alternation->code[state]);
            if (alternation && in_block == settle_frames) {
                block_process = process_seconds();
                block_engine = engine_seconds(*app->thread_registry());
            }
            if (counted)
                mark_frame(i);
            const Clock::time_point frame_start = Clock::now();
            going = going && app->update_frame();
            frame_seconds.push_back(std::chrono::duration<double>(Clock::now() - frame_start).count());
            ++result.frames;
            if (alternation && ++in_block == length) {
                const double process = process_seconds() - block_process;
                const double engine = engine_seconds(*app->thread_registry()) - block_engine;
                for (RunResult::State* sums : {&result.states[state], &pattern[state]}) {
                    sums->process_seconds += process;
                    sums->engine_seconds += engine;
                    sums->frames += length - settle_frames;
                }
                in_block = 0;
                if (++block % 4 == 0) {
                    result.pattern_ratios.push_back(pattern[1].process_ms_per_frame() /
                                                    pattern[0].process_ms_per_frame());
                    pattern[0] = pattern[1] = RunResult::State{};
                }
            }
        }
        mark_counting(false);
        result.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!frame_seconds.empty()) {
            std::sort(frame_seconds.begin(), frame_seconds.end());
            result.median_frame_seconds = frame_seconds[frame_seconds.size() / 2];
        }
        result.render_seconds = thread_seconds(render_thread) - render_start;
        result.process_seconds = process_seconds() - process_start;
        result.engine_seconds = engine_seconds(*app->thread_registry()) - engine_start;
        result.ok = going;
        default_allocator().delete_object(app);
        default_allocator().delete_object(options);
        arguments.free();
    }
    ::win32::shutdown_window_system();
    memory_shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    return result;
}

// Traces the listed calls and the marker: the kernel stops the caller and
// tells its tracer, every other call runs untraced.
bool install_call_filter() {
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    std::vector<long> traced = {marker_call};
    for (const auto* calls : {&memory_calls, &shared_memory_calls, &code_calls})
        for (const auto& [number, name] : *calls)
            traced.push_back(number);
    for (long number : traced) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<u32>(number), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Follows the child and all its threads until it ends, counting the traced
// calls made between the markers. The child's exit status, or -1 (also
// when the deadline gives it up as lost).
int count_calls(pid_t child, ChildDeadline& deadline, std::map<long, long>& calls,
                std::vector<RunResult::Call>& log) {
    auto lost = [&deadline] { return deadline.lost(); };
    // The child's threads wait at each traced call until it is seen here.
    const std::chrono::microseconds every(100);
    int status = 0;
    if (wait_or_give_up(child, &status, 0, lost) != child || !WIFSTOPPED(status))
        return -1;
    ptrace(PTRACE_SETOPTIONS, child, 0, PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, child, 0, 0);
    std::set<pid_t> seen = {child};
    bool counting = false;
    long frame = -1;
    for (;;) {
        const pid_t thread = wait_or_give_up(-1, &status, __WALL, lost, every);
        if (thread <= 0)
            return -1;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (thread == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        const int signal_number = WSTOPSIG(status);
        const int event = status >> 16;
        int pass_on = 0;
        if (signal_number == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
            user_regs_struct registers{};
            ptrace(PTRACE_GETREGS, thread, 0, &registers);
            const long number = static_cast<long>(registers.orig_rax);
            if (number == marker_call && registers.rdi == marker_frame) {
                frame = static_cast<long>(registers.rsi);
            } else if (number == marker_call) {
                counting = registers.rdi != 0;
            } else if (counting) {
                ++calls[number];
                // mmap, munmap, mremap and madvise take a length second;
                // brk an address first.
                RunResult::Call call{frame, number, thread, {}, number == SYS_brk ? registers.rdi : registers.rsi};
                std::ifstream comm("/proc/" + std::to_string(thread) + "/comm");
                std::getline(comm, call.thread_name);
                if (log.size() < 1000)
                    log.push_back(std::move(call));
            }
        } else if (signal_number == SIGTRAP && event != 0) {
            // A new thread is being made; it stops once on its own.
        } else if (signal_number == SIGSTOP && seen.insert(thread).second) {
            // The first stop of a new thread.
        } else {
            pass_on = signal_number;
        }
        ptrace(PTRACE_CONT, thread, 0, pass_on);
    }
}

// A child's time to its first frame: past it the child ends itself.
constexpr unsigned start_up_seconds = 120;

// The time a child may take in all, VANTOR_BENCH_CHILD_SECONDS when given:
// its start-up and two seconds a frame, many times what a frame of the
// 4,000 units takes on two busy cores.
unsigned child_seconds(const Scene& scene) {
    const char* given = std::getenv("VANTOR_BENCH_CHILD_SECONDS");
    if (given && std::atoi(given) > 0)
        return static_cast<unsigned>(std::atoi(given));
    return start_up_seconds + 2 * static_cast<unsigned>(scene.warm_up_frames + scene.measured_frames);
}

// Runs the game once in a child process; counted: under the call filter. A
// child that fails, is killed or outlives its time limit (child_seconds)
// gives a result that is not ok, and a line that says so.
RunResult run_in_child(const Scene& scene, bool windowed, bool counted, const Alternation* alternation = nullptr) {
    RunResult result;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return result;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // it goes when this program does
        close(pipe_ends[0]);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (counted) {
            if (ptrace(PTRACE_TRACEME, 0, 0, 0) != 0)
                _exit(4);
            raise(SIGSTOP);
            if (!install_call_filter())
                _exit(5);
        }
        const RunResult run = run_game(scene, windowed, alternation, start_up_seconds, counted);
        std::ostringstream out;
        out.precision(17);
        out << run.frames << " " << run.wall_seconds << " " << run.median_frame_seconds << " " << run.render_seconds
            << " " << run.process_seconds << " " << run.engine_seconds;
        for (const RunResult::State& state : run.states)
            out << " " << state.frames << " " << state.process_seconds << " " << state.engine_seconds;
        out << " " << run.pattern_ratios.size();
        for (double ratio : run.pattern_ratios)
            out << " " << ratio;
        out << "\n";
        const std::string text = out.str();
        if (write(pipe_ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(3);
        _exit(run.ok ? 0 : 2);
    }
    close(pipe_ends[1]);
    int exit_status = -1;
    bool expired = false, lost = false;
    if (pid > 0) {
        const unsigned limit = child_seconds(scene);
        ChildDeadline deadline(pid, std::chrono::seconds(limit));
        if (counted) {
            exit_status = count_calls(pid, deadline, result.calls, result.call_log);
        } else {
            int status = 0;
            if (wait_or_give_up(pid, &status, 0, [&deadline] { return deadline.lost(); }) == pid)
                exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        expired = deadline.expired();
        lost = deadline.lost();
        if (lost)
            std::printf("a %s run of %s (%s) took more than %u s and was lost: SIGKILL did not end it, the "
                        "bench goes on without it (pid %d)\n",
                        counted ? "counted" : "timed", scene.name, windowed ? "window" : "headless", limit,
                        static_cast<int>(pid));
        else if (expired)
            std::printf("a %s run of %s (%s) took more than %u s: it was ended\n", counted ? "counted" : "timed",
                        scene.name, windowed ? "window" : "headless", limit);
    }
    // A lost child may still hold the pipe's other end: what it wrote is not
    // waited for.
    std::string text;
    char buffer[256];
    if (!lost)
        for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
    close(pipe_ends[0]);
    std::istringstream read(text);
    read >> result.frames >> result.wall_seconds >> result.median_frame_seconds >> result.render_seconds >>
        result.process_seconds >> result.engine_seconds;
    for (RunResult::State& state : result.states)
        read >> state.frames >> state.process_seconds >> state.engine_seconds;
    size_t patterns = 0;
    read >> patterns;
    for (double ratio; patterns > 0 && patterns <= 1000 && read >> ratio; --patterns)
        result.pattern_ratios.push_back(ratio);
    result.ok = exit_status == 0 && result.frames > 0 && !expired;
    if (!result.ok)
        std::printf("a %s run of %s (%s) failed: it ended with status %d%s\n", counted ? "counted" : "timed",
                    scene.name, windowed ? "window" : "headless", exit_status,
                    exit_status == 128 + SIGALRM ? " (no first frame within its start-up time)" : "");
    return result;
}

// Whether the X server of that display number answers a connection on its
// local socket within seconds: the connection set-up (little-endian,
// protocol 11.0, no authorisation) gets its first reply byte, 1 for
// success.
bool x_server_answers(const std::string& number, int seconds) {
    const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (socket_fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", number.c_str());
    const unsigned char set_up[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char reply = 0;
    pollfd readable{socket_fd, POLLIN, 0};
    const bool answered = connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                          write(socket_fd, set_up, sizeof set_up) == static_cast<ssize_t>(sizeof set_up) &&
                          poll(&readable, 1, seconds * 1000) == 1 && read(socket_fd, &reply, 1) == 1 && reply == 1;
    close(socket_fd);
    return answered;
}

// An X server of our own when there is no display: Xvfb names its display
// on the pipe given to -displayfd, and is then asked until it answers.
// -noreset: without it the server starts over whenever its last client
// goes (each child is one), re-making its socket, and a child that opens
// the display at that moment waits for ever. 0 when none could be started.
pid_t start_xvfb() {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // it goes when this program does
        close(pipe_ends[0]);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        const std::string fd = std::to_string(pipe_ends[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string number;
    pollfd wait_for{pipe_ends[0], POLLIN, 0};
    char c;
    while (poll(&wait_for, 1, 10000) > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipe_ends[0]);
    bool answers = false;
    for (int attempt = 0; attempt < 10 && !number.empty() && !answers; ++attempt) {
        answers = x_server_answers(number, 5);
        if (!answers)
            usleep(500 * 1000);
    }
    if (pid <= 0 || !answers) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return 0;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

// The lowest, the median and the highest of values (at least one).
std::vector<double> spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return {values.front(), n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.back()};
}

// The patterns of timed runs (H W W H, then W H H W, ...) the frame in a
// window is set against the headless frame in, and the fewest timed frames a
// run of them takes. A run of the crowd takes some 30 s before its first
// timed frame (its start and warm-up), so each pattern adds minutes to a run
// of this program: one pattern, three in a full run, whose single pattern
// read from 1.06 to 1.32 for the crowd on a busy machine.
constexpr int window_patterns_quick = 1, window_patterns_full = 3, min_timed_frames = 20;

// The counts per frame, and where each call of a steady frame came from
// (at most a few of them).
void print_calls(const char* what, const RunResult& run, const std::map<long, const char*>& which) {
    std::printf("  %s per frame:", what);
    for (const auto& [number, name] : which)
        std::printf(" %s %.2f", name, run.frames ? double(run.count(number)) / run.frames : 0.0);
    std::printf("\n");
    int shown = 0;
    for (const RunResult::Call& call : run.call_log) {
        const auto found = which.find(call.number);
        if (found == which.end())
            continue;
        if (++shown > 12)
            break;
        std::printf("    frame %ld of %ld: %s (length or address %#lx) on thread %d \"%s\"\n", call.frame, run.frames,
                    found->second, call.length, call.thread, call.thread_name.c_str());
    }
}

}  // namespace

int main() {
    const bool full = bench::full_run();
    const Scene scenes[] = {
        {"the sample", SAMPLE_CONTENT_DIR, nullptr, 100, full ? 240 : 80},
        {"4,000 units", CROWD_CONTENT_DIR, nullptr, 120, full ? 120 : 30},
    };
    pid_t xvfb = 0;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        xvfb = start_xvfb();
    const bool have_display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    if (!have_display)
        std::printf("bench_frame: no X server (Xvfb not found, or it did not answer): window runs are skipped\n");

    // VANTOR_BENCH_FRAME_ROUNDS_ONLY=1 runs the interleaved rounds alone,
    // VANTOR_BENCH_FRAME_MODE=headless (window) only that mode's rounds.
    const char* rounds_only = std::getenv("VANTOR_BENCH_FRAME_ROUNDS_ONLY");
    const std::string only_mode = std::getenv("VANTOR_BENCH_FRAME_MODE") ? std::getenv("VANTOR_BENCH_FRAME_MODE") : "";
    bool all_ran = true;
    // VANTOR_BENCH_FRAME_RUN_SCENE: only the scene of that name among these
    // runs (the sample's, or the 4,000 units').
    const char* run_scene = std::getenv("VANTOR_BENCH_FRAME_RUN_SCENE");
    for (const Scene& scene : scenes) {
        if (rounds_only && *rounds_only && std::string(rounds_only) != "0")
            break;
        if (run_scene && *run_scene && std::string(run_scene) != scene.name)
            continue;
        // A run that fails is run once more: one failed child decides no goal.
        auto run_twice = [](const Scene& which, bool windowed, bool counted) {
            const RunResult first = run_in_child(which, windowed, counted);
            return first.ok ? first : run_in_child(which, windowed, counted);
        };
        // The frame in a window against the headless frame: a process draws
        // in one or the other from its start, so the timed runs are separate
        // processes, taken in patterns H W W H (W H H W in the next), each run
        // with a share of the scene's timed frames. A pattern's ratio is the
        // sum of its window runs' median frame times over its headless runs';
        // the goal is the median of the patterns'. A headless run and a window
        // run a minute apart read up to a sixth apart when the machine changed
        // pace between them (another program's build on the other cores);
        // within a pattern a steady drift falls on both modes alike.
        Scene timed = scene;
        const int window_patterns = full ? window_patterns_full : window_patterns_quick;
        timed.measured_frames = std::max(min_timed_frames, scene.measured_frames / (2 * window_patterns));
        std::vector<RunResult> timed_runs[2];  // headless, window
        std::vector<double> window_ratios;
        int failed_runs = 0;
        std::string run_order;  // each timed run's mode and median frame time, in order
        for (int pattern = 0; pattern < window_patterns; ++pattern) {
            double sums[2] = {0, 0};
            bool whole = true;
            for (int place = 0; place < 4; ++place) {
                const bool windowed = (place == 1 || place == 2) != (pattern % 2 == 1);
                if (windowed && !have_display)
                    continue;
                const RunResult run = run_twice(timed, windowed, false);
                whole = whole && run.ok;
                if (!run.ok) {
                    ++failed_runs;
                    continue;
                }
                sums[windowed] += run.ms_per_frame();
                timed_runs[windowed].push_back(run);
                char item[32];
                std::snprintf(item, sizeof item, " %s %.2f", windowed ? "W" : "H", run.ms_per_frame());
                run_order += item;
            }
            if (whole && have_display)
                window_ratios.push_back(sums[1] / sums[0]);
        }
        const RunResult headless_calls = run_twice(scene, false, true);
        RunResult window_calls;
        if (have_display)
            window_calls = run_twice(scene, true, true);
        all_ran = all_ran && failed_runs == 0 && headless_calls.ok && (!have_display || window_calls.ok);
        // Each mode's median frame time and render-thread time per frame over
        // its runs (0 runs: -1).
        auto median_ms = [&timed_runs](int windowed, double (RunResult::*per_frame)() const) {
            std::vector<double> v;
            for (const RunResult& run : timed_runs[windowed])
                v.push_back((run.*per_frame)());
            return v.empty() ? -1.0 : spread(v)[1];
        };
        std::printf("%s: headless %.2f ms a frame (render thread %.2f ms)", scene.name,
                    median_ms(0, &RunResult::ms_per_frame), median_ms(0, &RunResult::render_ms_per_frame));
        if (!timed_runs[1].empty())
            std::printf(", window %.2f ms a frame (render thread %.2f ms)", median_ms(1, &RunResult::ms_per_frame),
                        median_ms(1, &RunResult::render_ms_per_frame));
        std::printf(", medians of %zu and %zu runs of %d frames after %d%s\n", timed_runs[0].size(),
                    timed_runs[1].size(), timed.measured_frames, scene.warm_up_frames,
                    failed_runs ? (", " + std::to_string(failed_runs) + " runs failed").c_str() : "");
        if (!window_ratios.empty()) {
            const std::vector<double> r = spread(window_ratios);
            std::printf("%s: frame in a window / headless frame, %zu pattern(s) of runs: %.3f-%.3f, median %.3f "
                        "(ms a frame:%s)\n",
                        scene.name, window_ratios.size(), r[0], r[2], r[1], run_order.c_str());
        }
        if (headless_calls.ok) {
            print_calls("headless, memory calls", headless_calls, memory_calls);
            print_calls("headless, code protection calls", headless_calls, code_calls);
        }
        if (window_calls.ok) {
            print_calls("window, memory calls", window_calls, memory_calls);
            print_calls("window, code protection calls", window_calls, code_calls);
            print_calls("window, shared-memory calls", window_calls, shared_memory_calls);
        }
        const std::string name = scene.name;
        bench::print_goal(name + ": frame in a window (Xvfb) / headless frame",
                          window_ratios.empty() ? -1 : spread(window_ratios)[1], 1.15);
        bench::print_goal(name + ", headless: memory map, unmap and advise calls per steady frame",
                          headless_calls.ok ? headless_calls.per_frame(memory_calls) : -1, 0);
        bench::print_goal(name + ", window: memory map, unmap and advise calls per steady frame",
                          window_calls.ok ? window_calls.per_frame(memory_calls) : -1, 0);
        bench::print_goal(name + ", window: SysV shared-memory calls per steady frame",
                          window_calls.ok ? window_calls.per_frame(shared_memory_calls) : -1, 0);
        if (!timed_runs[0].empty())
            bench::print_measurement(name + ", headless: render-thread processor time / frame time",
                                     timed_runs[0][0].render_seconds / timed_runs[0][0].wall_seconds);
    }
    // The crowds and the lighting paths: each goal is a frame in two states,
    // A and B, that one run takes in turn (see Alternation), and its ratio is
    // B's processor time per frame (every thread's: llvmpipe draws on threads
    // of its own) over A's. A round runs every goal of a mode once; each goal
    // is the median of its rounds, printed with their spread. A target of 0
    // is a ratio measured for the record.
    struct PairGoal {
        const char* settings;  // the crowd content's settings file to start from
        const char* name;      // the frame in state B
        const char* what;      // what B is set against
        Alternation states;
        double target;              // headless, and in a window unless window_target is given
        double window_target = -1;  // in a window; below 0: target
        // The units B has more than A: then B is set against A and those
        // units' budget (unit_budget_ms each), and the target is 1.
        int units = 0;
    };
    // What a unit may add to a frame's processor time: see the crowds in
    // this file's opening comment.
    constexpr double unit_budget_ms = 0.040;
    // The lighting paths through the render settings the lighting branch
    // reads; the path the branch chooses puts back the threshold the
    // configuration gave.
    static const char* const chosen_path =
        "BENCH_MIN_LIGHTS = BENCH_MIN_LIGHTS or Application.render_config('settings', 'tiled_shading_min_lights') "
        "or error('the render configuration has no tiled_shading_min_lights') "
        "Application.set_render_setting('per_light_shading', 'false') "
        "Application.set_render_setting('tiled_shading_min_lights', BENCH_MIN_LIGHTS)";
    static const char* const tiled_path =
        "BENCH_MIN_LIGHTS = BENCH_MIN_LIGHTS or Application.render_config('settings', 'tiled_shading_min_lights') "
        "or error('the render configuration has no tiled_shading_min_lights') "
        "Application.set_render_setting('per_light_shading', 'false') "
        "Application.set_render_setting('tiled_shading_min_lights', 0)";
    static const char* const per_light_path = "Application.set_render_setting('per_light_shading', 'true')";
    // The fixed cost's targets. On two busy cores, headless, the frame with
    // no units took 108 ms of processor time and the frame that only clears
    // and presents 7.3 (14.7x; up to 21x when the machine was busier); a
    // 100-unit frame is the empty one and some 3 ms for its units (29 us
    // each), and cost as much as another program's frame of the same scene.
    // At 0.8x of that (89 ms) the empty frame has 86 ms: 11.8x the frame that
    // clears and presents. In a window the present copies the frame to the
    // X server: 116 ms against 11.7 (9.9x), and the same cut leaves 92 ms,
    // 7.9x. Measured side by side with that program since (the same scene,
    // in a window on two cores, 7 interleaved rounds), our 100-unit frame
    // took 0.59x its processor time and its wall time (0.56-0.65 a round).
    constexpr double fixed_cost_target = 12.0, fixed_cost_window_target = 8.0;
    // The fixed cost of a frame: what the frame with no units (the yard and
    // its lamps, every full-screen pass) costs over one that draws no world
    // and only clears and presents. See fixed_cost_target.
    const PairGoal pair_goals[] = {
        {"settings_100", "the frame with no units",
         "frame / the same frame that only clears and presents (its fixed cost)",
         {{"crowd_set(0) crowd_draw(false)", "crowd_set(0) crowd_draw(true)"}, {120, default_block_frames}},
         fixed_cost_target,
         fixed_cost_window_target},
        {"settings_100", "100 units", "frame / (the frame with no units + 100 units at 40 us)",
         {{"crowd_set(0)", "crowd_set(100)"}}, 1.0, -1, 100},
        {"settings_1000", "1,000 units", "frame / (the frame with no units + 1,000 units at 40 us)",
         {{"crowd_set(0)", "crowd_set(1000)"}}, 1.0, -1, 1000},
        {"settings_100", "100 units",
         "frame / the same frame with the yard's lamps out of view (the point-light pass lights nothing)",
         {{"crowd_lamps(false)", "crowd_lamps(true)"}}, 1.10},
        {"settings_100", "100 units on the tiled path", "frame / the same frame on the path it chose",
         {{chosen_path, tiled_path}}, 0},
        {"settings_sample", "the sample on the tiled path", "frame / the same frame on the per-light path",
         {{per_light_path, tiled_path}}, 0},
    };
    constexpr int pair_count = sizeof pair_goals / sizeof pair_goals[0];
    // A round's run takes 3 whole A B B A patterns of blocks (5 in a full
    // run); VANTOR_BENCH_FRAMES: about that many timed frames instead (at
    // least one pattern), for quicker rounds by hand.
    const int frames_given = std::getenv("VANTOR_BENCH_FRAMES") ? std::atoi(std::getenv("VANTOR_BENCH_FRAMES")) : 0;
    auto pair_frames = [frames_given, full](const Alternation& states) {
        const int patterns = frames_given > 0 ? std::max(1, frames_given / states.pattern_frames()) : full ? 5 : 3;
        return patterns * states.pattern_frames();
    };
    // VANTOR_BENCH_WARM_UP: the warm-up frames of a round's run, 100 when
    // not given (the first few compile the driver's shaders; processor time
    // holds steady after some 30; each pool thread keeps the scratch blocks
    // of the jobs it has run, and which thread runs which job changes from
    // frame to frame, so the crowd warms up longer than its first frames).
    const int warm_up_given = std::getenv("VANTOR_BENCH_WARM_UP") ? std::atoi(std::getenv("VANTOR_BENCH_WARM_UP")) : 0;
    const int pair_warm_up = warm_up_given > 0 ? warm_up_given : 100;
    const int rounds = bench::rounds(full ? 7 : 5);
    // VANTOR_BENCH_FRAME_SCENES: the goals of the rounds by their place in
    // pair_goals (from 0, separated by commas); all of them when not given.
    bool chosen[pair_count];
    const char* goals_given = std::getenv("VANTOR_BENCH_FRAME_SCENES");
    for (bool& c : chosen)
        c = !goals_given || !*goals_given;
    for (const char* at = goals_given; at && *at;) {
        char* end = nullptr;
        const long i = std::strtol(at, &end, 10);
        if (end == at)
            break;
        if (i >= 0 && i < pair_count)
            chosen[i] = true;
        at = *end == ',' ? end + 1 : end;
    }
    for (int windowed = 0; windowed < (have_display ? 2 : 1); ++windowed) {
        const char* mode = windowed ? "window" : "headless";
        if (!only_mode.empty() && only_mode != mode)
            continue;
        // Per goal and round: the ratio, and each state's processor time per
        // frame, every thread's and the engine's.
        std::vector<double> ratios[pair_count], all_ms[pair_count][2], engine_ms[pair_count][2];
        int failed[pair_count] = {};
        for (int round = 0; round < rounds; ++round)
            for (int i = 0; i < pair_count; ++i) {
                if (!chosen[i])
                    continue;
                const PairGoal& goal = pair_goals[i];
                Alternation states = goal.states;
                states.lead = round % 2;
                const Scene scene{goal.name, CROWD_CONTENT_DIR, goal.settings, pair_warm_up, pair_frames(states)};
                const RunResult run = run_in_child(scene, windowed != 0, false, &states);
                const RunResult::State &a = run.states[0], &b = run.states[1];
                const bool ok = run.ok && a.frames > 0 && b.frames > 0 && !run.pattern_ratios.empty();
                all_ran = all_ran && ok;
                if (!ok) {
                    ++failed[i];
                    std::printf("%s, %s (round %d): failed, left out of the goal\n", goal.name, mode, round + 1);
                    continue;
                }
                // The round's ratio: the median of its patterns', set against
                // the units' budget too where the goal has units.
                const std::vector<double> patterns = spread(run.pattern_ratios);
                const double a_ms = a.process_ms_per_frame();
                const double value = patterns[1] * a_ms / (a_ms + goal.units * unit_budget_ms);
                char budget[64] = "";
                if (goal.units)
                    std::snprintf(budget, sizeof budget, ", with the units' budget %.3f", value);
                std::printf("%s, %s (round %d, %s first): all threads' processor time %.2f ms a frame (%.2f ms on the "
                            "engine's threads) against %.2f ms (%.2f ms), %ld and %ld frames; %zu patterns %.3f-%.3f, "
                            "median %.3f%s\n",
                            goal.name, mode, round + 1, states.lead ? "B" : "A", b.process_ms_per_frame(),
                            b.engine_ms_per_frame(), a.process_ms_per_frame(), a.engine_ms_per_frame(), b.frames,
                            a.frames, run.pattern_ratios.size(), patterns[0], patterns[2], patterns[1],
                            budget);
                ratios[i].push_back(value);
                for (int state = 0; state < 2; ++state) {
                    all_ms[i][state].push_back(run.states[state].process_ms_per_frame());
                    engine_ms[i][state].push_back(run.states[state].engine_ms_per_frame());
                }
            }
        // Each goal from the rounds that ran; one that no round measured is
        // not met. It is decided when every round falls on the same side of
        // its target.
        for (int i = 0; i < pair_count; ++i) {
            if (!chosen[i])
                continue;
            const PairGoal& goal = pair_goals[i];
            const std::string what = std::string(goal.name) + ", " + mode + ": processor time per " + goal.what;
            const double target = windowed && goal.window_target >= 0 ? goal.window_target : goal.target;
            const int ran = static_cast<int>(ratios[i].size());
            if (ran == 0) {
                std::printf("%s: every one of %d rounds failed\n", what.c_str(), rounds);
                if (target > 0)
                    bench::print_goal(what, -1, target);
                continue;
            }
            for (int state = 1; state >= 0; --state) {
                const std::vector<double> all = spread(all_ms[i][state]), own = spread(engine_ms[i][state]);
                std::printf("%s, %s, %s: processor time per frame, median of %d rounds: all threads %.2f ms "
                            "(%.2f-%.2f), the engine's threads %.2f ms (%.2f-%.2f)\n",
                            goal.name, mode, state ? "state B" : "state A", ran, all[1], all[0], all[2], own[1],
                            own[0], own[2]);
            }
            const std::vector<double> r = spread(ratios[i]);
            std::string failures;
            if (failed[i])
                failures = " (" + std::to_string(failed[i]) + " of " + std::to_string(rounds) + " rounds failed)";
            std::string decided;
            if (target > 0)
                decided = r[2] <= target  ? ", every round within the target"
                          : r[0] > target ? ", every round past the target"
                                               : ", rounds on both sides of the target";
            std::printf("%s: rounds %.3f-%.3f, median %.3f of %d%s%s\n", what.c_str(), r[0], r[2], r[1], ran,
                        failures.c_str(), decided.c_str());
            if (target > 0)
                bench::print_goal(what, r[1], target);
            else
                bench::print_measurement(what, r[1]);
        }
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return all_ran ? 0 : 1;
}
