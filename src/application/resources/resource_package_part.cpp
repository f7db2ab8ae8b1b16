#include "application/resources/resource_package_part.h"

#include "application/resources/bundle.h"
#include "application/resources/resource_manager.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/temp_allocator.h"

namespace torven {

ResourcePackagePart::ResourcePackagePart(Allocator& package, ResourceManager* resource_manager)
    : TraceAllocator("ResourcePackage", package), resource_manager_(resource_manager), entries_(package) {}

ResourcePackagePart::~ResourcePackagePart() {
    if (state_ == state_loading || state_ == state_loaded || state_ == state_online)
        unload();
    delete_object(bundle_);
    bundle_ = nullptr;
    entries_.free();
}

void ResourcePackagePart::add_resource(Id64 type, Id64 name) { entries_.push_back(Entry{type, name}); }

bool ResourcePackagePart::open_bundle(const DiskFileSystem& directory, const char* file_name,
                                      const Array<Id64>& order, const char* package_name) {
    delete_object(bundle_);
    bundle_ = make_new<Bundle>(directory, file_name, resource_manager_->names(), package_name);
    const bool opened = bundle_->open(*this);
    bundle_->set_preference_order(order);
    return opened;
}

void ResourcePackagePart::close_bundle() {
    if (bundle_)
        bundle_->close();
}

void ResourcePackagePart::load() {
    if (state_ != state_new && state_ != state_unloaded)
        return;
    // A bundle's stream only moves forward and closes with the load: loading
    // again opens the file anew and reads its list again. One that cannot be
    // read now (logged) leaves the part unloaded.
    if (state_ == state_unloaded && bundle_) {
        entries_.resize(0);
        if (!bundle_->open(*this))
            return;
    }
    all_loaded_ = false;
    for (const Entry& entry : entries_) {
        // Content may name types this build does not know: those are not
        // requested (a bundle steps over their records).
        if (!resource_manager_->is_registered(entry.type)) {
            char resource[resource_description_size];
            log_message("resources", "%s has an unknown type and is not loaded",
                        describe_resource(resource_manager_->names(), entry.type, entry.name, resource));
            continue;
        }
        resource_manager_->load(entry.type, entry.name, bundle_, *resource_manager_);
    }
    ticket_ = resource_manager_->add_ticket();
    state_ = state_loading;
}

void ResourcePackagePart::take_loaded() {
    state_ = state_loaded;
    // A resource whose load was refused (the loader logged why) is not
    // there: the part did not load whole. Types this build does not know
    // were never asked for.
    all_loaded_ = true;
    for (const Entry& entry : entries_)
        if (resource_manager_->is_registered(entry.type) && !resource_manager_->can_get(entry.type, entry.name))
            all_loaded_ = false;
}

bool ResourcePackagePart::has_loaded() {
    if (state_ == state_loading) {
        resource_manager_->poll();
        if (resource_manager_->is_ticket_done(ticket_))
            take_loaded();
    }
    return (state_ == state_loaded || state_ == state_online) && all_loaded_;
}

void ResourcePackagePart::flush() {
    // A part that never loaded has nothing to wait for and nothing to bring
    // online; one that is online already stays so.
    if (state_ != state_loading && state_ != state_loaded)
        return;
    resource_manager_->wait_for_ticket(ticket_);
    if (state_ == state_loading)
        take_loaded();
    for (const Entry& entry : entries_)
        if (resource_manager_->is_registered(entry.type))
            resource_manager_->online(entry.type, entry.name);
    state_ = state_online;
    close_bundle();
}

void ResourcePackagePart::unload() {
    if (state_ == state_new || state_ == state_unloaded)
        return;
    TempAllocator scratch;
    Array<u8> holds_reference(scratch);
    holds_reference.resize(entries_.size());
    for (u32 i = 0; i < entries_.size(); ++i)
        holds_reference[i] = resource_manager_->is_registered(entries_[i].type) ? 1 : 0;
    if (state_ == state_loading || state_ == state_loaded) {
        for (u32 i = 0; i < entries_.size(); ++i)
            if (holds_reference[i] && resource_manager_->cancel(entries_[i].type, entries_[i].name, ticket_))
                holds_reference[i] = 0;
        resource_manager_->wait_for_ticket(ticket_);
        close_bundle();
    }
    for (u32 i = 0; i < entries_.size(); ++i)
        if (holds_reference[i])
            resource_manager_->unload(entries_[i].type, entries_[i].name, *resource_manager_);
    state_ = state_unloaded;
}

void ResourcePackagePart::reload(Id64 type, Id64 name, Array<ReloadRecord>& records) {
    for (const Entry& entry : entries_) {
        if (entry.type != type || (!name.is_zero() && entry.name != name))
            continue;
        void* old_resource = resource_manager_->reload(type, entry.name, *resource_manager_);
        // Without loose data nothing was queued again (the manager logs it):
        // no record, so nothing acts as if the resource had changed.
        if (resource_manager_->can_reload())
            records.push_back(ReloadRecord{type, entry.name, this, old_resource});
    }
    resource_manager_->flush();
    for (const Entry& entry : entries_)
        if (resource_manager_->is_registered(entry.type))
            resource_manager_->online(entry.type, entry.name);
}

void ResourcePackagePart::release_reloaded(Array<ReloadRecord>& records) {
    for (ReloadRecord& record : records) {
        if (record.part != this)
            continue;
        resource_manager_->destroy_reloaded(record.type, record.name, record.old_resource, *resource_manager_);
        record.part = nullptr;
        record.old_resource = nullptr;
    }
}

}  // namespace torven
