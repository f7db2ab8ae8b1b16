// The render command ring: 1,000,000 posts of command records (12 to 32
// bytes) from the main thread to the render thread, and a fence round trip,
// through the render interface over a device that only counts its calls.
// The baseline sends the same records through a std::deque guarded by a
// std::mutex with a std::condition_variable to a consumer thread that runs
// the same device calls; its fence is a flag under the same mutex.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_interface.h"

namespace torven {
namespace {

// Compares two ways of handing command records to a thread that makes the device calls: the
// RenderInterface ring and LockedQueue, a mutex-guarded deque. Both sides post the same Records
// mix and end each pass with a fence, so the figures include executing the commands as well as
// posting them. The ring benchmarks share the global renderer, which main creates before the run
// and deletes after it. TimeCollector keeps each time by benchmark name, and print_goal turns
// pairs of them into ratios.
constexpr u32 post_count = 1000000;

// Does next to no work per call, so the transport dominates the timing. Adding an argument to
// calls gives most of the posted commands a small visible effect.
class CountingDevice final : public SwapChainDevice {
public:
    explicit CountingDevice(Allocator& parent) : SwapChainDevice(parent) {}
    bool initialize(const DeviceInitParams&) override { return true; }
    void present(u32 swap_chain) override { calls += swap_chain; }
    void execute_resource_contexts(u32, RenderResourceContext**) override {}
    void dispatch(u32, RenderContext**) override {}
    void enum_display_modes(Array<DisplayModeList>&) override {}
    IDXGIOutput* output(u32) override { return nullptr; }
    void write_caps(ConfigTree&) override {}
    u32 create_swap_chain(Window*, bool fullscreen) override { return fullscreen ? 1 : 0; }
    void resize_swap_chain(Window*, u32 width, u32) override { calls += width; }
    void set_fullscreen(Window*, bool, u32 output_index) override { calls += output_index; }
    void resize_target(Window*, u32 width, u32) override { calls += width; }
    u64 calls = 0;  // render thread only
};

// Factory handed to RenderInterface by pointer; this device has no use for the job system.
SwapChainDevice* make_device(Allocator& allocator, JobSystem*) { return allocator.make_new<CountingDevice>(allocator); }

// The posted mix: 12, 24, 24 and 32 bytes, commands that need no world. The
// swap-chain index goes to a slot only the consuming thread writes.
struct Records {
    Records() {
        present = make_render_command<PresentCommand>(render_command_present);
        // The arguments 1, 2 and 3 make the counter move. Through LockedQueue a million posts are
        // 250,000 rounds of 6, adding 1,500,000 to calls.
        present.swap_chain = 1;
        resize = make_render_command<ResizeSwapChainCommand>(render_command_resize_swap_chain);
        resize.width = 2;
        fullscreen = make_render_command<SetFullscreenCommand>(render_command_set_fullscreen);
        fullscreen.output_index = 3;
        swap_chain = make_render_command<CreateSwapChainCommand>(render_command_create_swap_chain);
        // The command points into this object, so Records must not be copied or moved and must
        // outlive the last execution. The fence that ends each iteration ensures the latter.
        swap_chain.result = &swap_chain_index;
    }
    const RenderCommandHeader& operator[](u32 i) const {
        // Cycles through the four kinds by the low two bits: i = 6 gives 2, the fullscreen record.
        // The header reference stands for the whole record, as consumers copy size bytes starting
        // there.
        switch (i & 3) {
        case 0: return present.header;
        case 1: return resize.header;
        case 2: return fullscreen.header;
        default: return swap_chain.header;
        }
    }
    PresentCommand present;
    ResizeSwapChainCommand resize;
    SetFullscreenCommand fullscreen;
    CreateSwapChainCommand swap_chain;
    u32 swap_chain_index = 0;
};

// Null until main sets it, so the ring benchmarks can run only from there.
RenderInterface* renderer;

void BM_RingPosts(benchmark::State& state) {
    Records records;
    for (auto _ : state) {
        for (u32 i = 0; i < post_count; ++i)
            renderer->post_command(records[i]);
        renderer->wait_for_fence(renderer->insert_fence());
    }
}
// A fixed iteration count adds "/iterations:3" to the reported name, and main looks the time up
// under that name.
BENCHMARK(BM_RingPosts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RingFence(benchmark::State& state) {
    for (auto _ : state)
        renderer->wait_for_fence(renderer->insert_fence());
}
BENCHMARK(BM_RingFence)->Unit(benchmark::kMicrosecond);

// The baseline: whole records in a locked queue, one consumer thread.
class LockedQueue {
public:
    struct Message {
        // Every message has room for the largest command; record.size must not exceed it. Bytes
        // beyond the record stay uninitialised.
        u8 bytes[render_command_max_size];
    };
    explicit LockedQueue(CountingDevice& device) : device_(device), consumer_([this] { run(); }) {}
    ~LockedQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that the consumer cannot miss it between testing its
            // condition and going to sleep.
            stop_ = true;
        }
        has_data_.notify_one();
        consumer_.join();
    }
    void post(const RenderCommandHeader& record) {
        Message message;
        // The copy is made before locking, which keeps the time under the mutex short.
        std::memcpy(message.bytes, &record, record.size);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(message);
        }
        has_data_.notify_one();
    }
    // Posts a fence and waits until the consumer reached it.
    void fence() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The ticket is the number of fences posted so far, taken under the lock that also covers
        // the push, so ticket order matches queue order. The third fence waits until three have
        // been reached.
        const u64 ticket = ++fences_posted_;
        Message message;
        RenderCommandHeader header{render_command_signal_fence, 8};
        std::memcpy(message.bytes, &header, sizeof header);
        queue_.push_back(message);
        has_data_.notify_one();
        // Waiting releases the mutex, without which the consumer could never take the message.
        fence_reached_.wait(lock, [&] { return fences_reached_ >= ticket; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            has_data_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // An empty queue here means stop_ is set. Messages still queued at shutdown are
            // executed before the thread ends.
            if (queue_.empty())
                return;
            Message message = queue_.front();
            queue_.pop_front();
            // Posters can go on while the device call runs. It is also required: the fence case
            // locks this non-recursive mutex again and would deadlock.
            lock.unlock();
            execute(message);
            lock.lock();
        }
    }
    void execute(const Message& message) {
        RenderCommandHeader header;
        // Copied out because a byte array is not guaranteed to be aligned for the command types.
        std::memcpy(&header, message.bytes, sizeof header);
        switch (header.kind) {
        case render_command_present: {
            PresentCommand command;
            std::memcpy(&command, message.bytes, sizeof command);
            device_.present(command.swap_chain);
            break;
        }
        case render_command_resize_swap_chain: {
            ResizeSwapChainCommand command;
            std::memcpy(&command, message.bytes, sizeof command);
            device_.resize_swap_chain(command.window, command.width, command.height);
            break;
        }
        case render_command_set_fullscreen: {
            SetFullscreenCommand command;
            std::memcpy(&command, message.bytes, sizeof command);
            device_.set_fullscreen(command.window, command.fullscreen != 0, static_cast<u32>(command.output_index));
            break;
        }
        case render_command_create_swap_chain: {
            // Only the low byte of fullscreen counts, so 0x100 would read as false. The result is
            // written on the consumer thread.
            CreateSwapChainCommand command;
            std::memcpy(&command, message.bytes, sizeof command);
            *command.result = device_.create_swap_chain(command.window, (command.fullscreen & 0xFF) != 0);
            break;
        }
        case render_command_signal_fence: {
            // Counting under the mutex means a waiter cannot miss the change, and notify_all lets
            // each waiter check its own ticket.
            std::lock_guard<std::mutex> lock(mutex_);
            ++fences_reached_;
            fence_reached_.notify_all();
            break;
        }
        default:
            break;
        }
    }

    CountingDevice& device_;
    std::mutex mutex_;
    std::condition_variable has_data_;
    std::condition_variable fence_reached_;
    std::deque<Message> queue_;
    u64 fences_posted_ = 0;
    u64 fences_reached_ = 0;
    bool stop_ = false;
    // Must stay the last member: the thread starts during construction and at once uses the mutex,
    // queue and flag declared above.
    std::thread consumer_;
};

void BM_QueuePosts(benchmark::State& state) {
    // Declared before the queue, whose destructor joins the consumer, so the device is still alive
    // for the final calls.
    CountingDevice device(default_allocator());
    LockedQueue queue(device);
    Records records;
    for (auto _ : state) {
        for (u32 i = 0; i < post_count; ++i)
            queue.post(records[i]);
        queue.fence();
    }
}
BENCHMARK(BM_QueuePosts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QueueFence(benchmark::State& state) {
    CountingDevice device(default_allocator());
    LockedQueue queue(device);
    for (auto _ : state)
        queue.fence();
}
BENCHMARK(BM_QueueFence)->Unit(benchmark::kMicrosecond);

class TimeCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Stored in each benchmark's own unit, so two compared benchmarks must use the same one. A
        // repeated name keeps its latest time.
        for (const Run& run : runs)
            times[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void print_goal(TimeCollector& collector, const char* what, const char* ours, const char* baseline) {
    // Looking up a name that did not run, such as one removed by a filter, inserts 0, and the
    // check below then prints no goal.
    const double a = collector.times[ours];
    const double b = collector.times[baseline];
    if (a <= 0 || b <= 0)
        return;
    const double ratio = a / b;
    // For information: the ring should not be slower than the locked queue.
    std::printf("goal: %s ratio %.2f target <= 1.00 %s\n", what, ratio, ratio <= 1.0 ? "met" : "NOT met");
}

}  // namespace
}  // namespace torven

int main(int argc, char** argv) {
    using namespace torven;
    memory_init();
    {
        // The inner block destroys the registry and collector before memory_shutdown.
        ThreadRegistry registry(default_allocator(), "main");
        RenderInterfaceServices services{nullptr, nullptr, &registry, nullptr, nullptr};
        renderer = new RenderInterface(services, &make_device);
        benchmark::Initialize(&argc, argv);
        TimeCollector collector;
        benchmark::RunSpecifiedBenchmarks(&collector);
        // The renderer was given the registry's address, so it goes first. The goals below need
        // only the collected times.
        delete renderer;
        print_goal(collector, "1M command posts to the render thread / mutex+condvar queue", "BM_RingPosts/iterations:3",
                   "BM_QueuePosts/iterations:3");
        print_goal(collector, "fence round trip / mutex+condvar queue", "BM_RingFence", "BM_QueueFence");
    }
    benchmark::Shutdown();
    memory_shutdown();
    return 0;
}
