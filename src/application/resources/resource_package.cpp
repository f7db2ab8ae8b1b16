/*
 * Keeps the files of one package as an ordered list of parts and passes load, flush and unload to
 * them in that order. Opening fills parts_ and settles complete_, which starts true and is cleared
 * by a failed read or an oversized list; load and has_loaded test it before they touch a part. The
 * two free functions at the end carry a reload across several packages: one fills the shared
 * records, the other uses them to destroy the replaced resources.
 */
#include "application/resources/resource_package.h"

#include <cstdio>

#include "application/resources/package_resource.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/core/log.h"
#include "foundation/io/disk_file_system.h"

namespace torven {

ResourcePackage::ResourcePackage(Allocator& parent, ResourceManager* resource_manager)
    : TraceAllocator("ResourcePackage", parent), resource_manager_(resource_manager), parts_(parent) {}

ResourcePackage::~ResourcePackage() {
    // The parts were allocated from this object, so they must go here, before the allocator base
    // class is destroyed.
    for (ResourcePackagePart* part : parts_)
        delete_object(part);
    parts_.free();
}

bool ResourcePackage::open_bundle(const DiskFileSystem& directory, Id64 package_id, const Array<Id64>& order,
                                  const char* name) {
    id_ = package_id;
    char base_name[id64_hex_size];
    id64_to_hex(base_name, package_id.to_u64());
    ResourcePackagePart* base = make_new<ResourcePackagePart>(*this, resource_manager_);
    bool opened = base->open_bundle(directory, base_name, order, name);
    // Patches are found by existence, 0 first; each newer one goes in front,
    // so the newest patch loads first and its resources win.
    const u32 first_patch = parts_.size();
    for (int i = 0;; ++i) {
        char patch_name[64];
        std::snprintf(patch_name, sizeof patch_name, "%s.patch_%i", base_name, i);
        // The first missing number ends the search: with patch_0 and patch_2 present, patch_2 is
        // not opened.
        if (!directory.exists(patch_name))
            break;
        ResourcePackagePart* patch = make_new<ResourcePackagePart>(*this, resource_manager_);
        // Without one of its patches the package is not what was built.
        opened = patch->open_bundle(directory, patch_name, order, name) && opened;
        // In a new package with patches 0 and 1 the array grows from [0] to [1, 0], and the base
        // makes it [1, 0, base].
        parts_.insert(parts_.begin() + first_patch, patch);
    }
    parts_.push_back(base);
    opened = opened && within_limit(name);
    // One failure sticks: a later successful call returns true but leaves the package incomplete.
    complete_ = complete_ && opened;
    return opened;
}

bool ResourcePackage::within_limit(const char* name) {
    // Summed in 64 bits so that the part sizes cannot wrap. Entries are counted, so a resource
    // listed by two parts counts twice; exactly 65536 still passes.
    u64 listed = 0;
    for (const ResourcePackagePart* part : parts_)
        listed += part->entries().size();
    if (listed <= max_resources)
        return true;
    char id_text[id64_hex_size];
    id64_to_hex(id_text, id_.to_u64());
    log_message("resources", "package \"%s\" refused: it lists %llu resources, more than the %u a package may hold",
                name ? name : id_text, static_cast<unsigned long long>(listed), max_resources);
    return false;
}

ResourcePackagePart* ResourcePackage::add_part() {
    ResourcePackagePart* part = make_new<ResourcePackagePart>(*this, resource_manager_);
    parts_.push_back(part);
    return part;
}

ResourcePackagePart* ResourcePackage::add_part_from_package_resource(Id64 package_id, const char* name) {
    id_ = package_id;
    const auto* list = static_cast<const PackageResource*>(
        resource_manager_->get(resource_type_id("package"), package_id));
    if (!list) {
        complete_ = false;
        return nullptr;  // the loader logged why
    }
    ResourcePackagePart* part = add_part();
    for (const PackageResourceEntry& entry : *list)
        part->add_resource(entry.type, entry.name);
    // A refused part stays in parts_ and is freed with the package; the cleared complete_ keeps
    // load from queuing it.
    if (!within_limit(name)) {
        complete_ = false;
        return nullptr;
    }
    return part;
}

void ResourcePackage::load() {
    if (!complete_)
        return;
    for (ResourcePackagePart* part : parts_)
        part->load();
}

bool ResourcePackage::has_loaded() {
    if (!complete_)
        return false;
    for (ResourcePackagePart* part : parts_)
        if (!part->has_loaded())
            return false;
    return true;
}

void ResourcePackage::flush() {
    // No test of complete_ is needed, since a part that was not loaded returns at once.
    for (ResourcePackagePart* part : parts_)
        part->flush();
}

void ResourcePackage::unload() {
    for (ResourcePackagePart* part : parts_)
        part->unload();
}

namespace {

bool base_part_online(const ResourcePackage& package) {
    // The count is unsigned, so it is tested before 1 is taken from it. The base is last and
    // flushed last.
    return package.part_count() > 0 &&
           package.part(package.part_count() - 1)->state() == ResourcePackagePart::state_online;
}

}  // namespace

void reload_resources_in_packages(const Array<ResourcePackage*>& packages, Id64 type, Id64 name,
                                  Array<ReloadRecord>& records) {
    for (ResourcePackage* package : packages) {
        if (!base_part_online(*package))
            continue;
        for (u32 i = 0; i < package->part_count(); ++i)
            package->part(i)->reload(type, name, records);
    }
}

void release_reloaded_resources(const Array<ResourcePackage*>& packages, Array<ReloadRecord>& records) {
    for (ResourcePackage* package : packages) {
        if (!base_part_online(*package))
            continue;
        // Each part picks out the records that point to it, so one array serves all the packages.
        for (u32 i = 0; i < package->part_count(); ++i)
            package->part(i)->release_reloaded(records);
    }
}

}  // namespace torven
