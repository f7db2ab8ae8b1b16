#pragma once
// A named thread that runs jobs one after another and hands each back to the
// main thread, which completes it.
//
// Jobs travel main thread (submit) -> in ring -> command thread (execute) ->
// done ring -> main thread (update: complete, then destroy). Jobs are made by
// the owner on the owner's allocator and destroyed through it. The command
// thread never waits for the main thread: when the done ring is full it keeps
// executed jobs in its own list, in order, until the main thread has drained
// the ring, so a main thread blocked in submit or stop always gets room.
// submit, update, stop and the destructor run on the main thread; execute and
// post_done on the command thread.
//
//   CommandThread saves(allocator, registry, 32, "save_system");
//   saves.submit(allocator.make_new<SaveJob>(...));  ...  saves.update();

#include "foundation/core/allocator.h"
#include "foundation/core/types.h"
#include "foundation/threads/blocking_ring_buffer.h"
#include "foundation/threads/thread_handle.h"

namespace torven {

class ThreadRegistry;

class CommandThreadJob {
public:
    virtual ~CommandThreadJob() = default;
    // Runs on the command thread.
    virtual void execute() {}
    // Runs on the main thread once the job is back; true when the job is to be
    // destroyed now, false when its owner keeps it.
    virtual bool complete() { return true; }

private:
    friend class CommandThread;
    // Link in the command thread's list of executed jobs that wait for room
    // in the done ring; touched by the command thread only.
    CommandThreadJob* next_waiting_ = nullptr;
};

class CommandThread {
public:
    // Both rings hold capacity job pointers. The thread runs until stop.
    CommandThread(Allocator& owner, ThreadRegistry& registry, u32 capacity, const char* name);
    // Stops the thread, then destroys every job that was never executed or
    // never completed.
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Queues a job; waits while the in ring is full. After stop the job is
    // queued only when there is room, else destroyed at once: it can never
    // run either way.
    void submit(CommandThreadJob* job);
    // From the command thread (inside execute): hands a job straight back,
    // without execution, behind the jobs already handed back.
    void post_done(CommandThreadJob* job);
    // Completes every job handed back so far and destroys those whose complete
    // returns true.
    void update();
    // Queues the stop request behind the jobs already submitted and waits for
    // the thread to end. Nothing when already stopped.
    void stop();

    bool running() const { return running_; }

private:
    static void command_loop(void* self);
    // Command thread: hands job back, or keeps it while the done ring is full.
    void hand_back(CommandThreadJob* job);
    // Command thread: moves waiting jobs into the done ring while they fit.
    void flush_waiting();
    void destroy(CommandThreadJob* job);

    Allocator* owner_;
    bool running_ = false;
    ThreadHandle handle_;
    BlockingRingBuffer in_;
    BlockingRingBuffer done_;
    // Executed jobs waiting for room in the done ring, oldest first.
    CommandThreadJob* waiting_first_ = nullptr;
    CommandThreadJob* waiting_last_ = nullptr;
};

}  // namespace torven
