/*
 * Keeps a sorted table of types, each with its records of loaded names, and moves load requests
 * through it. load and add_ticket append to a queue, pump hands over the front while its ticket
 * equals released_tickets_, and complete stores what comes back. Completing a ticket request
 * raises released_tickets_, so pump has to run again before the next batch can go; poll, flush and
 * wait_for_ticket see to that. A name's record is kept while it has a resource, a reference or a
 * pending load. The loader has to outlive the manager, whose destructor still drains it.
 */
#include "application/resources/resource_manager.h"

#include "application/resources/resource_loader.h"
#include "foundation/containers/element_helpers.h"
#include "foundation/core/assert.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"

namespace torven {

namespace {

unsigned long long hex(Id64 id) { return static_cast<unsigned long long>(id.to_u64()); }

}  // namespace

ResourceManager::ResourceManager(ResourceLoader* loader)
    : TraceAllocator("resource_manager", default_allocator()),
      requests_(*this),
      loader_(loader),
      types_(*this),
      main_thread_(current_thread_id()) {}

void ResourceManager::check_main_thread() const {
    TORVEN_ASSERT(current_thread_id() == main_thread_, "the resource manager is used off the main thread");
}

ResourceManager::~ResourceManager() {
    // Nothing may still be on its way to memory of the manager's or its
    // clients': requests never released are dropped, those at the loader are
    // cancelled and taken back, and anything the loader still made is
    // destroyed. Resources stored in the table stay as they are.
    while (!requests_.empty()) {
        ResourceLoadRequest request = requests_.pop();
        // The loader never had this request, so there is no result, but load may already have
        // opened a context for it.
        if (request.tag != 0 && end_hook_)
            end_hook_(hook_context_, request.tag);
    }
    loader_->cancel_all();
    ResourceLoadRequest request;
    // Ends once the loader has nothing outstanding. A load its thread had already taken still
    // finishes, so a result can arrive after the cancel.
    while (loader_->wait_pop_done(request)) {
        if (request.kind != ResourceLoadRequest::kind_load)
            continue;
        if (request.tag != 0 && end_hook_)
            end_hook_(hook_context_, request.tag);
        if (request.result)
            destroy_resource(request.type, request.result, *request.allocator);
    }
}

void ResourceManager::register_type(ResourceTypeCallbacks callbacks) {
    if (find_type(callbacks.type)) {
        log_message("resources", "Resource type %016llx is registered already", hex(callbacks.type));
        return;
    }
    types_.resize(types_.size() + 1);
    ResourceTypeEntry* entry = &types_.back();
    entry->id = callbacks.type;
    entry->type.callbacks = callbacks;
    // Keep the table sorted by type id: move the new entry down into place.
    for (u32 i = types_.size() - 1; i > 0 && types_[i].id < types_[i - 1].id; --i)
        element::swap_bytes(types_[i], types_[i - 1]);
}

bool ResourceManager::is_registered(Id64 type) const { return find_type(type) != nullptr; }

void ResourceManager::set_users(Id64 type, ResourceUsersFunction users, void* context) {
    ResourceType& resource_type = type_or_die(type);
    resource_type.users = users;
    resource_type.users_context = context;
}

// Binary search over [low, high), relying on the order register_type keeps. With ids 10, 20 and
// 30, a search for 30 tries index 1, sets low to 2 and finds it there; a search for 25 ends with
// low and high both 2 and gives null.
ResourceManager::ResourceType* ResourceManager::find_type(Id64 type) const {
    u32 low = 0;
    u32 high = types_.size();
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        if (types_[mid].id == type)
            return &types_[mid].type;
        if (types_[mid].id < type)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

ResourceManager::ResourceType& ResourceManager::type_or_die(Id64 type) const {
    ResourceType* found = find_type(type);
    if (!found)
        fatal_error("Resource type %016llx is not registered", hex(type));
    return *found;
}

void ResourceManager::set_resource_context_hooks(void* context, BeginHook begin, EndHook end) {
    // Requests carry only their tag, so a context is ended through whichever end hook is installed
    // when its request comes back.
    hook_context_ = context;
    begin_hook_ = begin;
    end_hook_ = end;
}

void ResourceManager::load(Id64 type, Id64 name, Bundle* bundle, Allocator& allocator) {
    check_main_thread();
    const ResourceType& resource_type = type_or_die(type);
    ResourceLoadRequest request;
    request.kind = ResourceLoadRequest::kind_load;
    request.type = type;
    request.name = name;
    request.bundle = bundle;
    request.allocator = &allocator;
    // Opened on the main thread; the load callback on the loader thread is given just the tag.
    // Zero means no context, and the end hook is skipped for it.
    request.tag = begin_hook_ ? begin_hook_(hook_context_) : 0;
    // The callbacks are copied into the request, so the loader thread does not read the type table
    // while the main thread may change it.
    request.load = resource_type.callbacks.load;
    request.user_data = resource_type.callbacks.user_data;
    request.validate = resource_type.callbacks.validate;
    request.ticket = next_ticket_;
    requests_.push(request);
    pump();
}

u32 ResourceManager::add_ticket() {
    check_main_thread();
    ResourceLoadRequest request;
    request.kind = ResourceLoadRequest::kind_ticket;
    // The last request stamped with its batch's number. At the start both counters are 0: this
    // returns 0, next_ticket_ becomes 1, and later loads wait in the queue until completing this
    // request raises released_tickets_ to 1.
    request.ticket = next_ticket_;
    ++next_ticket_;
    requests_.push(request);
    pump();
    return request.ticket;
}

void ResourceManager::pump() {
    check_main_thread();
    while (!requests_.empty()) {
        ResourceLoadRequest& request = requests_.front();
        if (request.ticket != released_tickets_)
            return;  // its predecessor batch has not come back yet
        // A cancelled request loads nothing and holds nothing: it takes no
        // reference and does not count as the name's load in flight.
        if (request.kind == ResourceLoadRequest::kind_load && !request.cancelled) {
            NameTable& names = type_or_die(request.type).names;
            LoadedResource* loaded = names.lookup(request.name);
            if (loaded && loaded->resource) {
                request.already_loaded = 1;
                // Counted at release, not at completion, so an unload in between cannot destroy
                // the resource: one reference becomes two here, and the unload leaves one.
                ++loaded->reference_count;
            } else if (loaded && loaded->pending > 0) {
                // The name is already at the loader. This request goes through without loading and
                // adds its reference in complete.
                request.duplicate = 1;
            } else {
                ++names[request.name].pending;
                request.pending = 1;
            }
        }
        loader_->push(request);
        requests_.pop();
    }
}

void ResourceManager::complete(const ResourceLoadRequest& request) {
    check_main_thread();
    if (request.kind == ResourceLoadRequest::kind_ticket) {
        // Requests come back in order, so the loads of this batch have been completed by now.
        ++released_tickets_;
        return;
    }
    // The end hook waits until the context has been executed, so it comes before the result is
    // stored or destroyed.
    if (request.tag != 0 && end_hook_)
        end_hook_(hook_context_, request.tag);
    ResourceType& type = type_or_die(request.type);
    // Undone for cancelled requests too; otherwise the name would count as in flight for good and
    // later loads of it would go out as duplicates.
    if (request.pending) {
        LoadedResource* loaded = type.names.lookup(request.name);
        if (loaded && loaded->pending > 0)
            --loaded->pending;
    }
    if (request.cancelled || request.already_loaded) {
        // Neither kind adds a reference here: a cancelled load holds none, and an already loaded
        // one took its own in pump.
        drop_if_unused(type.names, request.name);
        return;
    }
    void* result = request.result;
    if (request.failed && result) {
        destroy_with_hooks(type, result, *request.allocator);
        result = nullptr;
    }
    // Looked up after the destroy callback above, which may change the table. A failed load counts
    // its reference as well: the name then has a null resource, can_get is false, and the matching
    // unload removes the record.
    LoadedResource& loaded = type.names[request.name];
    ++loaded.reference_count;
    if (request.duplicate)
        return;  // the first request of the name loaded it
    if (loaded.resource) {
        // Stored meanwhile by another load of the name: keep that one.
        if (result)
            destroy_with_hooks(type, result, *request.allocator);
        return;
    }
    loaded.resource = result;
    loaded.size = result ? request.result_size : 0;
    // Runs last, since a callback that loads or unloads other names can move the entry loaded
    // refers to.
    if (result && type.callbacks.bring_in)
        type.callbacks.bring_in(type.callbacks.user_data, result);
}

void ResourceManager::wait_for_ticket(u32 ticket) {
    if (ticket >= next_ticket_)
        return;  // never issued: nothing to wait for
    while (ticket >= released_tickets_) {
        // Pumped before each wait, as the last completion may have opened a batch. For ticket 2
        // with released_tickets_ at 0, batches 0, 1 and 2 go out and return in turn until the
        // count is 3.
        pump();
        ResourceLoadRequest request;
        if (!loader_->wait_pop_done(request))
            break;
        complete(request);
    }
    // Sets the batch after this ticket going without waiting for it.
    pump();
}

void ResourceManager::flush() {
    for (;;) {
        pump();
        ResourceLoadRequest request;
        if (!loader_->wait_pop_done(request))
            return;
        complete(request);
    }
}

void ResourceManager::poll() {
    ResourceLoadRequest request;
    while (loader_->try_pop_done(request)) {
        complete(request);
        // A completed ticket opens the next batch at once, and results that arrive in time are
        // taken in this same call.
        pump();
    }
}

void* ResourceManager::get(Id64 type, Id64 name) const { return const_cast<void*>(get_raw(type, name).data); }

ResourceManager::RawBlock ResourceManager::get_raw(Id64 type, Id64 name) const {
    const LoadedResource* loaded = type_or_die(type).names.lookup(name);
    // A name still loading or whose load failed gives the same empty block as an unknown one, even
    // when it holds references.
    if (!loaded || !loaded->resource)
        return RawBlock{};
    return RawBlock{loaded->resource, loaded->size};
}

bool ResourceManager::can_get(Id64 type, Id64 name) const { return get_raw(type, name).data != nullptr; }

u32 ResourceManager::reference_count(Id64 type, Id64 name) const {
    const LoadedResource* loaded = type_or_die(type).names.lookup(name);
    return loaded ? loaded->reference_count : 0;
}

void ResourceManager::drop_if_unused(NameTable& names, Id64 name) {
    const LoadedResource* loaded = names.lookup(name);
    // Each test guards a different holder: a failed load leaves references without a resource, and
    // a load in flight may have a pending count and nothing else.
    if (loaded && loaded->reference_count == 0 && loaded->pending == 0 && !loaded->resource)
        names.remove(name);
}

void ResourceManager::destroy_with_hooks(ResourceType& type, void* resource, Allocator& allocator) {
    if (!type.callbacks.destroy) {
        allocator.deallocate(resource);
        return;
    }
    // Without a begin hook the callback gets tag 0 and no end follows.
    const u32 tag = begin_hook_ ? begin_hook_(hook_context_) : 0;
    type.callbacks.destroy(type.callbacks.user_data, resource, allocator, tag);
    if (tag != 0 && end_hook_)
        end_hook_(hook_context_, tag);
}

void ResourceManager::unload(Id64 type, Id64 name, Allocator& allocator) {
    check_main_thread();
    ResourceType& resource_type = type_or_die(type);
    LoadedResource* loaded = resource_type.names.lookup(name);
    if (!loaded || loaded->reference_count == 0)
        return;  // holds no reference: nothing to drop
    // With two references the first unload stops here and the second goes on. allocator has to be
    // the one the resource was loaded into.
    if (--loaded->reference_count != 0)
        return;
    void* resource = loaded->resource;
    // Cleared before the callbacks run: they may load or unload other names,
    // which can move the table's entries.
    loaded->resource = nullptr;
    loaded->size = 0;
    if (resource) {
        bring_out(resource_type, name, resource);
        destroy_with_hooks(resource_type, resource, allocator);
    }
    // Looks the name up afresh, because the callbacks may have moved or removed its record, or
    // started a new load that must keep it.
    drop_if_unused(resource_type.names, name);
}

void ResourceManager::bring_out(ResourceType& type, Id64 name, void* resource) {
    if (!type.users && !type.callbacks.bring_out)
        return;
    // Ending the uses or a bring-out may unload other resources, whose own
    // bring-outs come back here: the outer name is restored after them.
    const Id64 outer = name_brought_out_;
    name_brought_out_ = name;
    if (type.users)
        type.users(type.users_context, resource);
    if (type.callbacks.bring_out)
        type.callbacks.bring_out(type.callbacks.user_data, resource);
    // If bringing out A unloads B, the name goes from zero to A, to B, back to A when the inner
    // call returns, and to zero at the end.
    name_brought_out_ = outer;
}

const ResourceNames* ResourceManager::names() const { return loader_->names(); }

bool ResourceManager::can_reload() const { return loader_->exploded_database() != nullptr; }

void* ResourceManager::reload(Id64 type, Id64 name, Allocator& allocator) {
    ResourceType& resource_type = type_or_die(type);
    if (!can_reload()) {
        // Reloads read loose data; bundles are read once, in order.
        char resource[resource_description_size];
        log_message("resources", "%s cannot be reloaded without loose data",
                    describe_resource(names(), type, name, resource));
        return nullptr;
    }
    LoadedResource* loaded = resource_type.names.lookup(name);
    if (!loaded)
        return nullptr;
    // Both values are copied before the record may be removed. A name whose load failed gives null
    // here, yet its references are queued again and the load gets another try.
    void* result = loaded->resource;
    const u32 count = loaded->reference_count;
    // Cleared before the loads below, or pump would find the old resource and release them as
    // already loaded.
    loaded->resource = nullptr;
    loaded->size = 0;
    loaded->reference_count = 0;
    drop_if_unused(resource_type.names, name);
    // One load and count - 1 duplicates of it: the count comes back whole.
    for (u32 i = 0; i < count; ++i)
        load(type, name, nullptr, allocator);
    return result;
}

void ResourceManager::online(Id64 type, Id64 name) {
    ResourceType& resource_type = type_or_die(type);
    if (!resource_type.callbacks.online)
        return;
    const LoadedResource* loaded = resource_type.names.lookup(name);
    if (loaded && loaded->resource)
        resource_type.callbacks.online(resource_type.callbacks.user_data, loaded->resource, this);
}

bool ResourceManager::cancel(Id64 type, Id64 name, u32 ticket) {
    check_main_thread();
    // The requests not yet released are newer than those at the loader.
    if (const ResourceLoadRequest* cancelled = cancel_newest(requests_, type, name, ticket))
        return cancelled->already_loaded == 0;
    // Reached when the queue holds no match. If the loader has taken the request by now, the
    // answer is false and its reference is the caller's to unload.
    return loader_->cancel(type, name, ticket);
}

void ResourceManager::destroy_resource(Id64 type, void* resource, Allocator& allocator) {
    if (!resource)
        return;
    // Runs no users or bring_out callback, which suits a result that was not brought in, such as
    // one the destructor takes back.
    destroy_with_hooks(type_or_die(type), resource, allocator);
}

void ResourceManager::destroy_reloaded(Id64 type, Id64 name, void* resource, Allocator& allocator) {
    if (!resource)
        return;
    ResourceType& resource_type = type_or_die(type);
    // The new copy may already be stored under this name, so the old one is passed by pointer and
    // the table is left alone.
    bring_out(resource_type, name, resource);
    destroy_with_hooks(resource_type, resource, allocator);
}

}  // namespace torven
