#pragma once
// One file's share of a resource package: the resources listed in one bundle
// or patch, or (loose-data mode) the entries of a "package" resource, loaded,
// brought online and unloaded together under one ticket.
//
// States: new -> (load) loading -> (has_loaded sees the ticket done) loaded ->
// (flush) online -> (unload) unloaded -> (load) loading again. flush may
// follow loading or loaded; unload may follow any state. Unloading while
// loading cancels the requests the loader has not taken, waits for the rest
// and releases them; no online callback runs then. The bundle file stays
// open from open_bundle (or a load after an unload, which opens it again)
// until the part is flushed or unloaded.
//
// Owns its bundle (on itself, a trace allocator "ResourcePackage" over its
// package) and its entries (on the package). Main thread only.
//
//   ResourcePackagePart* part = package.add_part(); part->add_resource(lua, name);
//   part->load(); part->flush(); ...; part->unload();

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class Bundle;
class DiskFileSystem;
class ResourceManager;
class ResourcePackagePart;

// A resource taken out of the table by a reload, kept until its replacement
// is online (see reload_resources_in_packages).
struct ReloadRecord {
    Id64 type;
    Id64 name;
    ResourcePackagePart* part = nullptr;
    void* old_resource = nullptr;
};

class ResourcePackagePart : public TraceAllocator {
public:
    enum State : u32 { state_new = 0, state_loading = 1, state_loaded = 2, state_online = 3, state_unloaded = 4 };
    static constexpr u32 no_ticket = 0xFFFFFFFFu;

    struct Entry {
        Id64 type;
        Id64 name;
    };

    // package: the package's allocator (entries live there).
    ResourcePackagePart(Allocator& package, ResourceManager* resource_manager);
    // Unloads a part that is loading, loaded or online, then frees the bundle.
    ~ResourcePackagePart() override;

    void add_resource(Id64 type, Id64 name);
    // Makes the bundle of file_name in directory, opens it (which adds the
    // entries) and gives it the order. False (logged) when the file cannot be
    // read; the part then holds no entries. package_name (may be null) names
    // the bundle in messages.
    bool open_bundle(const DiskFileSystem& directory, const char* file_name, const Array<Id64>& order,
                     const char* package_name = nullptr);

    // Queues every entry, then takes the part's ticket. A new or unloaded
    // part only; an unloaded one with a bundle opens it again first.
    void load();
    // True once the ticket is done and every entry of a registered type was
    // loaded: a resource the loader refused keeps it false until the part
    // is unloaded and loaded again.
    bool has_loaded();
    // Waits for the ticket, then brings every entry online and closes the bundle.
    void flush();
    void unload();
    // Queues the entries of type (and name; every name of that type when name
    // is 0) again and records their old resources; then flushes the manager
    // and brings every entry online again. Without loose data nothing can be
    // reloaded and nothing is recorded.
    void reload(Id64 type, Id64 name, Array<ReloadRecord>& records);
    // Brings out and destroys the old resources of this part's records
    // (ResourceManager::destroy_reloaded) and clears them.
    void release_reloaded(Array<ReloadRecord>& records);

    State state() const { return state_; }
    u32 ticket() const { return ticket_; }
    const Array<Entry>& entries() const { return entries_; }
    Bundle* bundle() const { return bundle_; }

private:
    void close_bundle();
    // The ticket is done: the part is loaded, whole or not.
    void take_loaded();

    ResourceManager* resource_manager_;
    State state_ = state_new;
    u32 ticket_ = no_ticket;
    Array<Entry> entries_;
    Bundle* bundle_ = nullptr;
    // Every entry of a registered type was loaded by the last load.
    bool all_loaded_ = false;
};

}  // namespace torven
