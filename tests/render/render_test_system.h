#pragma once
// The renderer as the application starts it, over the recording device: a
// thread registry, a pool without workers (a two-processor machine) or with
// the workers a test asks for, joined by the main and render threads, the resource system with the application's
// types, the settings file and user settings, the render settings stores and
// the render interface.
//
//   RenderTestSystem system;            // settings: an empty object
//   system.start();                     // render interface and its thread
//   system.renderer->present(0); system.device->log ...

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_load_request.h"
#include "application/resources/resource_loader.h"
#include "application/resources/resource_manager.h"
#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/core/log.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/resource_names.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "render/render_interface.h"
#include "render/render_settings.h"
#include "support/recording_render_device.h"

namespace torven::test {

// Log lines of one system, captured while the object lives; with a null
// system, the lines of every system as "[system] message".
class LogCapture {
public:
    explicit LogCapture(const char* system) {
        system_ = system;
        lines().clear();
        previous_ = set_log_sink(&sink);
    }
    ~LogCapture() { set_log_sink(previous_); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }

private:
    static void sink(const char* system, const char* message) {
        if (!system_)
            lines().push_back(std::string("[") + system + "] " + message);
        else if (std::string(system) == system_)
            lines().push_back(message);
    }
    static inline const char* system_ = "";
    LogSink previous_ = nullptr;
};

class RenderTestSystem {
public:
    explicit RenderTestSystem(u32 workers = 0) : pool(default_allocator(), workers, registry) {
        pool.add_thread(current_thread_id());
        register_resource_types(manager, nullptr);
        add_resource_type_names(names);
        set_settings(ConfigTree(default_allocator()));
    }
    ~RenderTestSystem() {
        stop();
        default_allocator().delete_object(user_settings);
    }

    // The settings file (replaces the previous one): its renderer keys.
    void set_settings(const ConfigTree& tree) {
        settings_tree = tree;
        ConfigReader root(settings_tree, nullptr, "settings.ini");
        ConfigReader renderer = root.section("win32").section("renderer");
        settings = read_renderer_settings(renderer);
    }

    // Start-up step 12 up to the device: stores, render interface, the
    // render thread in the pool, helping waits.
    void start() {
        create_render_settings();
        RenderInterfaceServices services{&settings, user_settings, &registry, &jobs, &manager};
        renderer = new RenderInterface(services, &make_device);
        device = static_cast<RecordingRenderDevice*>(&renderer->device());
        pool.add_thread(renderer->render_thread_id());
        pool.clear_no_render_member();
    }

    void stop() {
        if (!renderer)
            return;
        delete renderer;
        renderer = nullptr;
        device = nullptr;
        destroy_render_settings();
    }

    // A "render_config" resource of that name, stored as the loader hands
    // a finished load back.
    void add_render_config(const char* name, const ConfigTree& tree) {
        ResourceLoadRequest request;
        request.type = resource_type_id("render_config");
        request.name = Id64(String(name));
        request.allocator = &manager;
        u32 size = 0;
        request.result = ValueBlob::build(tree, size, manager);
        request.result_size = size;
        manager.complete(request);
    }
    void remove_render_config(const char* name) {
        manager.unload(resource_type_id("render_config"), Id64(String(name)), manager);
    }

    static SwapChainDevice* make_device(Allocator& allocator, JobSystem*) {
        return allocator.make_new<RecordingRenderDevice>(allocator);
    }

    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool;
    JobSystem jobs{pool};
    // The content's list of names, which messages name resources by; tests
    // add what their content would list.
    ResourceNames names{default_allocator()};
    ResourceLoader loader{registry, nullptr, &names};
    ResourceManager manager{&loader};
    ConfigTree settings_tree{default_allocator()};
    RendererSettings settings;
    ConfigTree* user_settings = ConfigTree::create(default_allocator(), default_allocator());
    RenderInterface* renderer = nullptr;
    RecordingRenderDevice* device = nullptr;
};

// A resource of that type and name as its load callback makes it from bytes,
// stored as the loader hands a finished load back.
template <class Load>
void add_resource(ResourceManager& manager, const char* type, const char* name, const std::vector<std::uint8_t>& bytes,
                  Load load) {
    MemoryInputBuffer input(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(input));
    ResourceLoadRequest request;
    request.type = resource_type_id(type);
    request.name = Id64(String(name));
    request.allocator = &manager;
    request.result = load(nullptr, &request.name, reader, manager, 0);
    ASSERT_NE(request.result, nullptr) << name;
    manager.complete(request);
}

// A value tree from a few lines of code: tree["a"] = 1 and so on.
inline void set(ConfigTree& tree, i32 value) {
    tree.type = ConfigTree::type_int;
    tree.int_value = value;
}
inline void set(ConfigTree& tree, f32 value) {
    tree.type = ConfigTree::type_float;
    tree.float_value = value;
}
inline void set(ConfigTree& tree, bool value) {
    tree.type = ConfigTree::type_bool;
    tree.bool_value = value;
}
inline void set(ConfigTree& tree, const char* value) { tree.set_string(value); }

}  // namespace torven::test
