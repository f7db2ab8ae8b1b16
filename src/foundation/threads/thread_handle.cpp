/*
 * Shares one control block among handles, counting them under reference_mutex, so that the thread
 * is either joined by the first waiter or detached by the last release.
 */
#include "foundation/threads/thread_handle.h"

namespace torven {

ThreadHandle::ThreadHandle(const ThreadHandle& other) : control_(other.control_) {
    if (control_) {
        std::lock_guard<std::mutex> lock(control_->reference_mutex);
        ++control_->references;
    }
}

ThreadHandle& ThreadHandle::operator=(const ThreadHandle& other) {
    if (control_ == other.control_)
        return *this;
    // The copy counts itself before the old reference is dropped; clearing its pointer hands that
    // count to this handle.
    ThreadHandle copy(other);
    release();
    control_ = copy.control_;
    copy.control_ = nullptr;
    return *this;
}

bool ThreadHandle::has_ended() const { return control_ && control_->ended.is_set(); }

void ThreadHandle::wait() const {
    if (!control_)
        return;
    std::lock_guard<std::mutex> lock(control_->join_mutex);
    // Later waiters block on join_mutex until the join returns, then skip it, since joining a
    // thread twice is undefined.
    if (!control_->joined) {
        pthread_join(control_->thread, nullptr);
        control_->joined = true;
    }
}

void ThreadHandle::release() {
    Control* control = control_;
    if (!control)
        return;
    control_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(control->reference_mutex);
        if (--control->references > 0)
            return;
    }
    // Nobody can wait any more: let the system reclaim the thread itself.
    {
        // The scope unlocks join_mutex before the block containing it is deleted.
        std::lock_guard<std::mutex> lock(control->join_mutex);
        if (!control->joined)
            pthread_detach(control->thread);
    }
    control->allocator->delete_object(control);
}

}  // namespace torven
