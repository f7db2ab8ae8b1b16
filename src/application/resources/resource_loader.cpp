/*
 * Runs resource loads on a thread of their own for the resource manager. push copies a request
 * into the request ring, run takes it out, load fills it in, and run copies it into the done ring
 * for the two pops. The rings, the outstanding count and the stop flag are touched under one lock,
 * while loading runs outside it. Each push is followed by one release of that ring's semaphore.
 * Cancelled requests and ticket requests make the same trip without loading, so the done order
 * equals the push order.
 */
#include "application/resources/resource_loader.h"

#include <cstdarg>
#include <cstdio>

#include "application/resources/bundle.h"
#include "application/resources/exploded_database.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/thread_memory_stack.h"
#include "foundation/threads/thread_registry.h"

namespace torven {

namespace {

// Reads the reader's whole range into one block of exactly that size from
// allocator; the block and its size, or null.
void* read_raw_block(StreamReader& reader, Allocator& allocator, u32& size) {
    // Sizes are kept in 32 bits. Without this check a resource of 0x100000010 bytes would be cut
    // to 16.
    if (reader.size() > 0xFFFFFFFFu)
        return nullptr;
    size = static_cast<u32>(reader.size());
    // An empty resource still gets a (zeroed) block, so it counts as loaded.
    const u32 block_size = size > 0 ? size : 4;
    void* block = allocator.allocate(block_size, 4);
    if (!block)
        return nullptr;
    // A short read gives the block back, so the caller owns one only when the result is non-null.
    if (!reader.read(block, size)) {
        allocator.deallocate(block);
        return nullptr;
    }
    if (size == 0)
        *static_cast<u32*>(block) = 0;
    return block;
}

}  // namespace

ResourceLoader::ResourceLoader(ThreadRegistry& thread_registry, ExplodedDatabase* exploded_database,
                               const ResourceNames* names)
    : exploded_database_(exploded_database),
      names_(names),
      allocator_("resource_loader", default_allocator()),
      request_ring_(allocator_),
      done_ring_(allocator_),
      finished_(false, false) {
    // Started in the body, once the members are built, because run uses the rings, the lock and
    // the semaphores as soon as it begins.
    thread_ = thread_registry.create_thread("resource_loader", &ResourceLoader::thread_entry, this, 0, &handle_);
    if (thread_ == 0)
        fatal_error("The thread resource_loader could not be started");
}

ResourceLoader::~ResourceLoader() {
    {
        ScopedLock lock(&lock_);
        // Set before the release, so that the thread finds the flag when that release wakes it.
        stop_ = 1;
    }
    request_semaphore_.release();
    // run still uses the members until it sets finished_, so they may not be destroyed before
    // these waits return.
    finished_.wait();
    handle_.wait();
}

void ResourceLoader::push(const ResourceLoadRequest& request) {
    {
        ScopedLock lock(&lock_);
        request_ring_.push(request);
        // Taken off again only by the two pops, so the count covers requests that are waiting,
        // being loaded and done.
        ++outstanding_;
    }
    request_semaphore_.release();
}

bool ResourceLoader::try_pop_done(ResourceLoadRequest& out) {
    if (!done_semaphore_.try_acquire())
        return false;
    ScopedLock lock(&lock_);
    out = done_ring_.pop();
    --outstanding_;
    return true;
}

bool ResourceLoader::wait_pop_done(ResourceLoadRequest& out) {
    {
        ScopedLock lock(&lock_);
        // With nothing on its way the acquire below would block for good. The loader thread does
        // not change the count, so a non-zero value stays good after the lock is dropped, provided
        // one thread does the popping.
        if (outstanding_ == 0)
            return false;
    }
    done_semaphore_.acquire();
    ScopedLock lock(&lock_);
    out = done_ring_.pop();
    --outstanding_;
    return true;
}

bool ResourceLoader::cancel(Id64 type, Id64 name, u32 ticket) {
    ScopedLock lock(&lock_);
    const ResourceLoadRequest* cancelled = cancel_newest(request_ring_, type, name, ticket);
    // A request released as already loaded is marked too but gives false: pump counted its
    // reference, which the caller still has to unload.
    return cancelled && cancelled->already_loaded == 0;
}

void ResourceLoader::cancel_all() {
    ScopedLock lock(&lock_);
    // Entries are marked in place and not removed, so they still pass through run and outstanding_
    // needs no correction.
    for (u32 i = 0; i < request_ring_.size(); ++i)
        request_ring_[i].cancelled = 1;
}

u32 ResourceLoader::outstanding() {
    ScopedLock lock(&lock_);
    return outstanding_;
}

void ResourceLoader::thread_entry(void* loader) { static_cast<ResourceLoader*>(loader)->run(); }

void ResourceLoader::run() {
    ThreadMemoryStack stack(page_allocator(), ThreadMemoryStack::default_minimum_block_size,
                            ThreadMemoryStack::default_maximum_cached_blocks);
    request_semaphore_.acquire();
    for (;;) {
        ResourceLoadRequest request;
        {
            ScopedLock lock(&lock_);
            // Checked before the pop: the release that woke the thread may be the destructor's,
            // which has no request behind it.
            if (stop_)
                break;
            // From here on the thread works on its own copy, and a later cancel no longer finds
            // the request in the ring.
            request = request_ring_.pop();
        }
        if (request.kind == ResourceLoadRequest::kind_load && !request.cancelled) {
            // Everything taken for this request is released when it ends.
            TempAllocator scratch(stack);
            load(request, scratch);
        }
        {
            ScopedLock lock(&lock_);
            done_ring_.push(request);
        }
        done_semaphore_.release();
        request_semaphore_.acquire();
    }
    finished_.set();
}

void ResourceLoader::log_refusal(const ResourceLoadRequest& request, const char* format, ...) const {
    char why[512];
    va_list args;
    va_start(args, format);
    // A reason longer than 511 characters is cut there and still ends in a zero.
    std::vsnprintf(why, sizeof why, format, args);
    va_end(args);
    char resource[resource_description_size];
    log_message("resources", "%s refused: %s", describe_resource(names_, request.type, request.name, resource), why);
}

void ResourceLoader::load(ResourceLoadRequest& request, TempAllocator& scratch) {
    Bundle* bundle = request.bundle;
    if (request.already_loaded || request.duplicate) {
        // Nothing to load; the bundle's record is stepped over so that the
        // bundle's next request finds its own.
        if (bundle)
            bundle->skip(request.type, request.name);
        return;
    }
    // Stays null when opening fails. Those paths log their own reason, so the null check after
    // them only sets the flag.
    StreamReader* reader = nullptr;
    if (bundle) {
        reader = bundle->next(request.type, request.name, scratch);
        if (!reader)
            log_refusal(request, "%s: %s", bundle->label(), bundle->failure());
    } else if (!exploded_database_) {
        log_refusal(request, "it is in no bundle and there is no loose data");
    } else {
        SharedBuffer data = exploded_database_->open(request.type, request.name, scratch);
        if (data.empty())
            log_refusal(request, "the loose data has no file of it that fits");
        else
            reader = scratch.make_new<StreamReader>(data);
    }
    if (!reader) {
        request.failed = 1;
        return;
    }
    if (request.load) {
        // A result made before the reader failed stays in the request, and complete destroys it on
        // the main thread. The raw branch below frees its own block instead.
        request.result = request.load(request.user_data, &request.name, *reader, *request.allocator, request.tag);
        // Clamped, not cut: 0x100000001 bytes are reported as 0xFFFFFFFF and not as 1.
        request.result_size = reader->size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(reader->size());
        request.failed = reader->failed() || !request.result;
        if (request.failed)
            log_refusal(request, "%s",
                        reader->failure()  ? reader->failure()
                        : reader->failed() ? "its data is truncated or its counts run past it"
                                           : "its data is malformed");
    } else {
        request.result = read_raw_block(*reader, *request.allocator, request.result_size);
        // Stands as the reason when validate turns the block down without writing one.
        char why[256] = "its data is malformed";
        if (!request.result) {
            log_refusal(request, "its %llu bytes could not be read", static_cast<unsigned long long>(reader->size()));
        } else if (request.validate && !request.validate(request.result, request.result_size, why, sizeof why)) {
            log_refusal(request, "%s", why);
            request.allocator->deallocate(request.result);
            // Sends the request into the failure step below and keeps complete from seeing a freed
            // block.
            request.result = nullptr;
        }
        if (!request.result) {
            request.failed = 1;
            request.result_size = 0;
        }
    }
    // Done last, because the messages above still read the reader's size and failure text.
    scratch.delete_object(reader);
}

}  // namespace torven
