/*
 * Moves jobs in a circle between the main thread and one command thread, with a ring for each
 * direction. A null pointer in the in ring is the stop request, so jobs queued ahead of it still
 * run. Executed jobs and those given to post_done leave through hand_back, which keeps them in
 * order when the done ring is full. The waiting list belongs to the command thread until stop has
 * waited for it to end; then the destructor may empty it.
 */
#include "foundation/threads/command_thread.h"

#include "foundation/core/log.h"
#include "foundation/threads/thread_registry.h"

namespace torven {

CommandThread::CommandThread(Allocator& owner, ThreadRegistry& registry, u32 capacity, const char* name)
    : owner_(&owner),
      in_(owner, capacity * BlockingRingBuffer::pointer_entry_size),
      done_(owner, capacity * BlockingRingBuffer::pointer_entry_size) {
    // Started in the body, when the rings and the list exist, because command_loop may use them at
    // once.
    u32 id = registry.create_thread(name, &CommandThread::command_loop, this, 0, &handle_);
    if (id == 0)
        return;  // logged by the registry; submitted jobs wait for the destructor
    running_ = true;
}

CommandThread::~CommandThread() {
    // Must come first: the loops below touch rings and list that the command thread uses while it
    // runs.
    stop();
    void* job;
    while (in_.take_pointer(job))
        destroy(static_cast<CommandThreadJob*>(job));
    while (done_.take_pointer(job))
        destroy(static_cast<CommandThreadJob*>(job));
    while (waiting_first_) {
        CommandThreadJob* next = waiting_first_->next_waiting_;
        destroy(waiting_first_);
        waiting_first_ = next;
    }
}

void CommandThread::submit(CommandThreadJob* job) {
    if (running_) {
        in_.push_blocking(job);
        return;
    }
    // With no thread to empty the ring, a blocking push could wait forever.
    if (!in_.post_pointer(job))
        destroy(job);
}

void CommandThread::post_done(CommandThreadJob* job) { hand_back(job); }

void CommandThread::update() {
    void* job;
    while (done_.take_pointer(job)) {
        auto* done = static_cast<CommandThreadJob*>(job);
        if (done->complete())
            destroy(done);
    }
}

void CommandThread::stop() {
    if (!running_)
        return;
    in_.push_blocking(nullptr);
    handle_.wait();
    handle_.release();
    running_ = false;
}

void CommandThread::command_loop(void* self_pointer) {
    auto* self = static_cast<CommandThread*>(self_pointer);
    for (;;) {
        // Kept jobs need a second wake-up: without drained() they would stay here until the next
        // submit.
        if (self->waiting_first_)
            wait_for_either(self->in_.has_data(), self->done_.drained());
        else
            self->in_.has_data().wait();
        self->flush_waiting();
        void* pointer;
        while (self->in_.take_pointer(pointer)) {
            // Jobs still in the waiting list now stay there for the destructor, which destroys
            // them without calling complete.
            if (!pointer)
                return;
            auto* job = static_cast<CommandThreadJob*>(pointer);
            job->execute();
            self->hand_back(job);
        }
    }
}

void CommandThread::hand_back(CommandThreadJob* job) {
    flush_waiting();
    // Posting directly is allowed only with an empty list. If C is still waiting when D finishes,
    // D queues behind C even if room has just appeared.
    if (!waiting_first_ && done_.post_pointer(job))
        return;
    job->next_waiting_ = nullptr;
    if (waiting_last_)
        waiting_last_->next_waiting_ = job;
    else
        waiting_first_ = job;
    waiting_last_ = job;
}

void CommandThread::flush_waiting() {
    while (waiting_first_) {
        // Read before posting: once posted, the main thread may complete and destroy the job.
        CommandThreadJob* next = waiting_first_->next_waiting_;
        if (!done_.post_pointer(waiting_first_))
            return;
        waiting_first_ = next;
        // Otherwise hand_back would link the next job to one that has already been handed over.
        if (!waiting_first_)
            waiting_last_ = nullptr;
    }
}

void CommandThread::destroy(CommandThreadJob* job) {
    if (job)
        owner_->delete_object(job);
}

}  // namespace torven
