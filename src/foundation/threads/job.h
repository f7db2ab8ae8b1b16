#pragma once
// The records through which work enters the thread pool.
//
// A caller describes a job with a JobDesc; the pool queues it as a Job in a
// group and, when the job runs, hands its function a JobContext. Group ids
// count up from 0; no_group (-1) means "none" wherever a group is optional.
//
//   void job(JobContext* context) { auto* work = static_cast<Work*>(context->data); ... }
//   JobDesc desc{&job, &work, "my_job", 0};

#include "foundation/core/types.h"

namespace torven {

class Event;
class ThreadPool;
struct JobContext;

using JobFunction = void (*)(JobContext* context);

constexpr u32 no_group = 0xFFFFFFFFu;

struct JobDesc {
    JobFunction function;
    void* data;
    const char* name;  // for identification only
    int priority;      // larger runs first
};

struct JobContext {
    void* data;
    u32 group;
    ThreadPool* pool;
};

struct Job {
    u32 group;
    JobFunction function;
    void* data;
    const char* name;
    int priority;
    u32 dependency;  // no_group for none
};

struct JobGroup {
    u32 id;
    // Jobs not yet finished, plus the creator's hold.
    u32 open_count;
    // The wake event of the member that last started waiting, or null.
    Event* waiter;
    // Some deferred job waits for this group.
    bool has_dependents;
};

}  // namespace torven
