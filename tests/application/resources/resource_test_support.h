#pragma once
// A resource system for tests, built as the application builds it: a thread
// registry, the loose-data index (loose mode) or the bundle directory (bundle
// mode), the names of the types and of the content's name list, the loader
// thread and the manager with the application's 25 types; plus a recording
// resource type whose callbacks count what they see.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "application/resources/bundle.h"
#include "application/resources/exploded_database.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_loader.h"
#include "application/resources/resource_manager.h"
#include "application/resources/resource_package.h"
#include "content/content_ids.h"
#include "content/content_project.h"
#include "foundation/containers/string.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/resource_names.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"

namespace torven::test {

inline Id64 id(const std::string& text) { return Id64(content::content_id(text)); }

// The bytes of a loaded resource, by its raw block.
inline std::string block_bytes(const ResourceManager::RawBlock& block) {
    return block.data ? std::string(static_cast<const char*>(block.data), block.size) : std::string();
}

inline std::vector<std::uint8_t> bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The type "recorded": its resource is a copy of its bytes behind a u32 size.
// Every callback counts; online also records the order of names.
struct RecordingType {
    static constexpr const char* name = "recorded";

    std::atomic<int> loads{0};
    std::atomic<u32> last_load_tag{0};
    u32 last_destroy_tag = 0;
    int destroys = 0;
    int bring_ins = 0;
    int bring_outs = 0;
    int onlines = 0;
    // The texts of the resources, in the order the callbacks saw them.
    std::vector<std::string> online_order;
    std::vector<std::string> bring_in_order;

    static void* load(void* self, const Id64*, StreamReader& data, Allocator& allocator, u32 tag) {
        static_cast<RecordingType*>(self)->loads++;
        static_cast<RecordingType*>(self)->last_load_tag = tag;
        const u32 size = static_cast<u32>(data.size());
        u8* block = static_cast<u8*>(allocator.allocate(4 + size, 4));
        std::memcpy(block, &size, 4);
        data.read(block + 4, size);
        return block;
    }
    static void destroy(void* self, void* resource, Allocator& allocator, u32 tag) {
        static_cast<RecordingType*>(self)->destroys++;
        static_cast<RecordingType*>(self)->last_destroy_tag = tag;
        allocator.deallocate(resource);
    }
    static void bring_in(void* self, void* resource) {
        auto* me = static_cast<RecordingType*>(self);
        me->bring_ins++;
        me->bring_in_order.push_back(text(resource));
    }
    static void bring_out(void* self, void*) { static_cast<RecordingType*>(self)->bring_outs++; }
    static void online(void* self, void* resource, ResourceManager*) {
        auto* me = static_cast<RecordingType*>(self);
        me->onlines++;
        me->online_order.push_back(text(resource));
    }

    // A recorded resource's bytes as text.
    static std::string text(const void* resource) {
        u32 size;
        std::memcpy(&size, resource, 4);
        return std::string(static_cast<const char*>(resource) + 4, size);
    }

    ResourceTypeCallbacks callbacks() {
        ResourceTypeCallbacks c;
        c.type = id(name);
        c.user_data = this;
        c.load = &load;
        c.destroy = &destroy;
        c.bring_in = &bring_in;
        c.bring_out = &bring_out;
        c.online = &online;
        return c;
    }
};

// The type "gate": its load holds the loader thread until the test opens the
// gate, so that the requests behind it are certainly still queued.
class GateType {
public:
    static constexpr const char* name = "gate";

    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }
    // Waits until the loader is inside the gate's load.
    void wait_until_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return entered_; });
    }

    ResourceTypeCallbacks callbacks() {
        ResourceTypeCallbacks c;
        c.type = id(name);
        c.user_data = this;
        c.load = &load;
        return c;
    }

private:
    static void* load(void* self, const Id64*, StreamReader&, Allocator& allocator, u32) {
        auto* gate = static_cast<GateType*>(self);
        std::unique_lock<std::mutex> lock(gate->mutex_);
        gate->entered_ = true;
        gate->condition_.notify_all();
        gate->condition_.wait(lock, [gate] { return gate->open_; });
        return allocator.allocate(4, 4);
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    bool entered_ = false;
    bool open_ = false;
};

class ResourceSystem {
public:
    ResourceSystem(const std::string& content_directory, content::ContentMode mode)
        : registry_(default_allocator(), "main") {
        add_resource_type_names(names);
        names.read_list(DiskFileSystem(content_directory.c_str(), default_allocator()));
        if (mode == content::ContentMode::bundle) {
            bundle_files = default_allocator().make_new<DiskFileSystem>(content_directory.c_str(), default_allocator());
        } else {
            database = default_allocator().make_new<ExplodedDatabase>(content_directory.c_str(), default_allocator());
            database->set_preference_order(order);
        }
        loader = default_allocator().make_new<ResourceLoader>(registry_, database, &names);
        manager = default_allocator().make_new<ResourceManager>(loader);
        register_resource_types(*manager, nullptr);
        manager->register_type(recorded.callbacks());
        manager->register_type(gate.callbacks());
    }

    ~ResourceSystem() {
        default_allocator().delete_object(manager);
        default_allocator().delete_object(loader);
        default_allocator().delete_object(database);
        default_allocator().delete_object(bundle_files);
    }

    // As the application opens a package: the bundle and its patches, or the
    // loose "package" resource. Not loaded yet.
    ResourcePackage* open_package(const std::string& package_name) {
        ResourcePackage* package = default_allocator().make_new<ResourcePackage>(default_allocator(), manager);
        const Id64 package_id = id(package_name);
        if (bundle_files) {
            package->open_bundle(*bundle_files, package_id, order);
        } else {
            const Id64 package_type = resource_type_id("package");
            manager->load(package_type, package_id, nullptr, *manager);
            manager->flush();
            package->add_part_from_package_resource(package_id);
            manager->unload(package_type, package_id, *manager);
        }
        return package;
    }

    // open_package, then load and flush.
    ResourcePackage* load_package(const std::string& package_name) {
        ResourcePackage* package = open_package(package_name);
        package->load();
        package->flush();
        return package;
    }

    void release(ResourcePackage* package) {
        package->unload();
        default_allocator().delete_object(package);
    }

    std::string raw(const char* type, const std::string& name) const {
        return block_bytes(manager->get_raw(resource_type_id(type), id(name)));
    }

    ThreadRegistry registry_;
    ResourceNames names{default_allocator()};
    DiskFileSystem* bundle_files = nullptr;
    ExplodedDatabase* database = nullptr;
    ResourceLoader* loader = nullptr;
    ResourceManager* manager = nullptr;
    Array<Id64> order{default_allocator()};
    RecordingType recorded;
    GateType gate;
};

}  // namespace torven::test
