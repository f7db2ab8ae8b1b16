// The application's resource system: the loose-data index or the bundle
// file system, the loader thread, the resource manager and the open packages.
// The resource system itself is not built yet: these steps keep their place
// in the start-up, frame and shutdown sequences and hold no packages.

#include "application/application.h"
#include "foundation/core/log.h"

namespace torven {

void Application::create_resource_system() {
    packages_ = statics_.make_new<Array<ResourcePackage*>>(statics_);
}

void Application::poll_resources() {}

void Application::load_package(ResourcePackage*& out, Id64 package_id) { out = nullptr; }

void Application::unload_package(ResourcePackage*& package) { package = nullptr; }

void Application::set_resource_property_preference_order(const Id64* properties, u32 count) {
    property_preference_order_.resize(0);
    for (u32 i = 0; i < count; ++i)
        property_preference_order_.push_back(properties[i]);
}

void Application::open_render_config() {
    ConfigView name = settings_.get("render_config");
    if (name.type() != ConfigView::type_string) {
        log_message("Application", "the setting \"render_config\" is missing or not a string");
        return;
    }
    Id64 id(name.to_string());
    load_package(render_config_package_, id);
    render_interface_->load_render_config(id);
    swap_chain_ = render_interface_->create_swap_chain(window_, renderer_bool("fullscreen", false));
}

void Application::load_boot_packages() {
    load_package(boot_package_, boot_package_id_);
    if (editor_boot_package_id_ != Id64())
        load_package(editor_boot_package_, editor_boot_package_id_);
    else
        editor_boot_package_ = nullptr;
}

void Application::release_render_config() {
    if (window_)
        window_->close();
    if (render_interface_)
        render_interface_->unload_render_config();
    unload_package(render_config_package_);
}

void Application::unload_boot_packages() {
    unload_package(boot_package_);
    unload_package(editor_boot_package_);
}

void Application::shutdown_resource_system() {
    statics_.delete_object(packages_);
    packages_ = nullptr;
}

}  // namespace torven
