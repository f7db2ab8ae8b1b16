#pragma once
// The table of loaded resources of every registered type, with reference
// counts, and the queue that feeds the loader thread in ticket batches.
//
// A resource is named by {type id, name id}. Load requests are queued in the
// order they are made and stamped with next_ticket; add_ticket closes the
// batch. A batch reaches the loader only after the ticket request of the
// batch before it has come back and been completed, so every resource of
// batch n is stored before any request of batch n + 1 is released: a request
// for a name that is already loaded then only adds a reference (this is how
// patches override their bundles). Finished requests are taken back and
// stored on the main thread (poll, flush, wait_for_ticket).
//
// Owns: the type table, the request ring and the per-name records (all on
// itself, a trace allocator named "resource_manager" over the default
// allocator). Resources belong to the allocators their requests named; the
// destructor does not destroy resources still loaded.
//
// Threads: main thread only. The manager is also the thread-safe allocator
// that packages hand to load, which the loader thread uses. get, get_raw and
// can_get only read and may run on other threads while the main thread
// changes nothing (for example from jobs the main thread waits for).
//
//   ResourceManager manager(&loader);
//   manager.load(lua, name, nullptr, manager); u32 t = manager.add_ticket(); manager.wait_for_ticket(t);

#include "application/resources/resource_load_request.h"
#include "application/resources/resource_type_callbacks.h"
#include "foundation/containers/hash_map.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/queue.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class Bundle;
class ResourceLoader;
class ResourceNames;

class ResourceManager : public TraceAllocator {
public:
    // Opens a render resource context and returns it as the tag (non-zero).
    using BeginHook = u32 (*)(void* context);
    // Has the render thread execute the context and waits until it has.
    using EndHook = void (*)(void* context, u32 tag);

    // A raw type's block and its exact byte size; {null, 0} when not loaded.
    // For types with a load callback, size is the byte size of the data the
    // callback read.
    struct RawBlock {
        const void* data = nullptr;
        u32 size = 0;
    };

    explicit ResourceManager(ResourceLoader* loader);
    ~ResourceManager() override;

    // Adds a type with an empty name table. A type registered twice keeps its
    // first registration (logged).
    void register_type(ResourceTypeCallbacks callbacks);
    bool is_registered(Id64 type) const;
    // The users of a registered type's resources: what the program made of
    // a resource that outlives the calls that made it (units of a "unit",
    // sounds of a "wav", ...). users(context, resource) ends those uses when
    // the resource is about to go, right before the type's bring_out: after
    // its last reference is unloaded, and for a copy a reload replaced (once
    // its users had their chance to move onto the new copy). One function
    // per type; null removes it.
    void set_users(Id64 type, ResourceUsersFunction users, void* context);
    bool has_users(Id64 type) const { return type_or_die(type).users != nullptr; }

    // Installed by the render interface, cleared with all null.
    void set_resource_context_hooks(void* context, BeginHook begin, EndHook end);

    // Queues a load of {type, name} from bundle (null: the loose-data
    // directory) into allocator, then pumps. Every operation below that takes
    // a type needs it registered; an unknown type is a fatal error.
    void load(Id64 type, Id64 name, Bundle* bundle, Allocator& allocator);
    // Closes the current batch; returns its ticket number.
    u32 add_ticket();
    bool is_ticket_done(u32 ticket) const { return ticket < released_tickets_; }
    // Completes finished requests until the ticket's batch is done. Returns at
    // once for a ticket that was never issued (such as -1).
    void wait_for_ticket(u32 ticket);
    // Completes every request queued or outstanding.
    void flush();
    // Completes what has come back, without waiting. Once per frame.
    void poll();

    // The loaded resource, null when the name holds none.
    void* get(Id64 type, Id64 name) const;
    // The resource with its size (see RawBlock).
    RawBlock get_raw(Id64 type, Id64 name) const;
    bool can_get(Id64 type, Id64 name) const;
    // Calls visit(void* resource) with every resource of type stored now, in
    // no order. visit must not load or unload.
    template <class Visit>
    void for_each_resource(Id64 type, Visit visit) const {
        for (const auto& entry : type_or_die(type).names)
            if (entry.value.resource)
                visit(entry.value.resource);
    }
    // The name under which resource of type is stored, for messages: false
    // when it is not stored now. Walks the type's names.
    bool find_name(Id64 type, const void* resource, Id64& name) const {
        for (const auto& entry : type_or_die(type).names)
            if (entry.value.resource == resource) {
                name = entry.key;
                return true;
            }
        return false;
    }
    // References the name holds (0 when none); for diagnostics and tests.
    u32 reference_count(Id64 type, Id64 name) const;

    // Drops one reference; the last one brings the resource out and destroys
    // it. A name that holds no reference is left alone.
    void unload(Id64 type, Id64 name, Allocator& allocator);
    // Takes the name out of the table and queues it again from the loose-data
    // directory as many times as it was referenced; returns the resource that
    // was loaded, which the caller destroys later with destroy_resource.
    // Without a loose-data index (bundle mode) nothing can be reloaded: the
    // name stays as it is and null is returned (logged).
    void* reload(Id64 type, Id64 name, Allocator& allocator);
    // Whether reload can read anything: only with a loose-data index.
    bool can_reload() const;
    // Calls the type's online callback with the stored resource, if any.
    void online(Id64 type, Id64 name);
    // Marks the newest not yet cancelled load request of {type, name} in
    // batch ticket that the loader has not taken. True when one was found and
    // it holds no reference (so the caller must not unload it); false when
    // none was found or it had been released as already loaded.
    bool cancel(Id64 type, Id64 name, u32 ticket);
    // Destroys one resource block of the type (bracketed by the hooks), or
    // frees it to allocator when the type has no destroy callback. Null does
    // nothing.
    void destroy_resource(Id64 type, void* resource, Allocator& allocator);
    // Destroys a resource that reload took out of the table (it was name's).
    // It was brought in when it was stored, so it is brought out first, as
    // by an unload: what its users made of it ends (set_users) once they had
    // their chance to move onto the new copy. Null does nothing.
    void destroy_reloaded(Id64 type, Id64 name, void* resource, Allocator& allocator);
    // The name of the resource whose users or bring-out callback run now
    // (zero outside them), so that what ends its uses can name it.
    Id64 name_brought_out() const { return name_brought_out_; }

    // Hands the oldest requests to the loader while their batch may go.
    void pump();
    // Takes one finished request back: stores its result.
    void complete(const ResourceLoadRequest& request);

    ResourceLoader* loader() const { return loader_; }
    // The loader's names of resources, for messages (describe_resource); may
    // be null.
    const ResourceNames* names() const;
    u32 next_ticket() const { return next_ticket_; }
    u32 released_tickets() const { return released_tickets_; }

private:
    struct LoadedResource {
        void* resource = nullptr;
        u32 reference_count = 0;
        u32 size = 0;
        // Loads of this name released to the loader and not yet completed.
        u32 pending = 0;
    };
    using NameTable = HashMap<Id64, LoadedResource>;

    struct ResourceType {
        explicit ResourceType(Allocator& allocator) : names(allocator) {}
        ResourceTypeCallbacks callbacks;
        NameTable names;
        ResourceUsersFunction users = nullptr;
        void* users_context = nullptr;
    };
    struct ResourceTypeEntry {
        explicit ResourceTypeEntry(Allocator& allocator) : type(allocator) {}
        Id64 id;
        ResourceType type;
    };

    // Debug builds: asserts that the calling thread made the manager.
    void check_main_thread() const;
    ResourceType* find_type(Id64 type) const;
    ResourceType& type_or_die(Id64 type) const;
    // Removes the name when nothing holds it and nothing is on its way.
    static void drop_if_unused(NameTable& names, Id64 name);
    void destroy_with_hooks(ResourceType& type, void* resource, Allocator& allocator);
    void bring_out(ResourceType& type, Id64 name, void* resource);

    Queue<ResourceLoadRequest> requests_;
    ResourceLoader* loader_;
    u32 next_ticket_ = 0;
    u32 released_tickets_ = 0;
    mutable Array<ResourceTypeEntry> types_;
    void* hook_context_ = nullptr;
    BeginHook begin_hook_ = nullptr;
    EndHook end_hook_ = nullptr;
    u32 main_thread_;
    Id64 name_brought_out_;
};

}  // namespace torven
