#pragma once
// A list of resources loaded, brought online and unloaded together.
//
// Bundle mode: a package is the bundle file named by its id in lower-case
// hexadecimal (id 171 is "ab") plus its patches "ab.patch_0", "ab.patch_1",
// ... as long as they exist. Its parts are the patches, newest first, then
// the bundle; each part takes its own ticket, so the newest version of each
// resource is the one that loads and the older files skip it. Loose-data
// mode: one part holding the entries of the "package" resource of that id.
//
// Owns its parts (on itself, a trace allocator "ResourcePackage" over the
// parent allocator, the application's); the part array lives on the parent.
// Main thread only.
//
//   ResourcePackage* package = app.make_new<ResourcePackage>(app, manager);
//   package->open_bundle(bundle_files, id, order); package->load(); package->flush();

#include "application/resources/resource_package_part.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class DiskFileSystem;
class ResourceManager;

class ResourcePackage : public TraceAllocator {
public:
    // The most resources a package lists, its parts together: while it
    // loads, every one of them is in flight at once, each with a render
    // resource context of its own.
    static constexpr u32 max_resources = 65536;

    ResourcePackage(Allocator& parent, ResourceManager* resource_manager);
    // Destroys every part (unloading those that hold resources).
    ~ResourcePackage() override;

    // Adds the parts read from the bundle of package_id and its patches.
    // False (logged) when the bundle or one of its patches cannot be read,
    // or they list more than max_resources; the package is then
    // incomplete. name (may be null) is the package's name, which messages
    // give for it and its files.
    bool open_bundle(const DiskFileSystem& directory, Id64 package_id, const Array<Id64>& order,
                     const char* name = nullptr);
    // Appends an empty part without a bundle (loose-data mode).
    ResourcePackagePart* add_part();
    // Loose-data mode: appends a part holding the entries of the loaded
    // "package" resource package_id, in order. Null when that resource is
    // not loaded (its load logged why) or lists more than max_resources
    // (logged, naming the package by name); the package is then
    // incomplete.
    ResourcePackagePart* add_part_from_package_resource(Id64 package_id, const char* name = nullptr);

    // An incomplete package (a file or list that could not be read) loads
    // nothing, and has_loaded stays false: the package did not load. It
    // stays so; opening the package again reads its files anew. A package
    // unloaded loads again, its bundles opened and read anew.
    void load();
    // True when every part has loaded every resource it lists; stops at the
    // first that has not. False for an incomplete package, and for one a
    // resource of which was refused (the loader logged why) until it is
    // unloaded and loaded again.
    bool has_loaded();
    // False when a file or the list of the package could not be read.
    bool complete() const { return complete_; }
    void flush();
    void unload();

    ResourceManager* resource_manager() const { return resource_manager_; }
    // The id the package's parts were read for (0 for parts added alone).
    Id64 id() const { return id_; }
    u32 part_count() const { return parts_.size(); }
    ResourcePackagePart* part(u32 index) const { return parts_[index]; }

private:
    // False (logged) when the parts list more than max_resources.
    bool within_limit(const char* name);

    ResourceManager* resource_manager_;
    // Patches first (highest number first), the base part last.
    Array<ResourcePackagePart*> parts_;
    Id64 id_;
    bool complete_ = true;
};

// The package side of a resource reload: reloads {type, name} (every name of
// type when name is 0) in every part of every package whose base part is
// online, recording the old resources (none in bundle mode, where nothing can
// be reloaded).
void reload_resources_in_packages(const Array<ResourcePackage*>& packages, Id64 type, Id64 name,
                                  Array<ReloadRecord>& records);
// Destroys the old resources of the records once their replacements are in.
void release_reloaded_resources(const Array<ResourcePackage*>& packages, Array<ReloadRecord>& records);

}  // namespace torven
