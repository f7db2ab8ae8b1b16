// How a render world draws one view: the camera and culling on the render
// thread and the pool, the render job that sorts what is visible and cuts
// it into drawing jobs, each recording into a render context of its own, and
// the dispatch of every context.

#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_split.h"
#include "render/d3d11/render_device.h"
#include "render/render_config.h"
#include "render/render_culling.h"
#include "render/render_line_object_drawer.h"
#include "render/render_gui.h"
#include "render/render_world.h"
#include "render/render_world_drawing.h"
#include "render/render_particle_world_base.h"
#include "render/render_shading_environment.h"
#include "render/render_world_objects.h"
#include "render/resource_generator.h"
#include "render/shader_manager.h"

namespace torven {

namespace {

// Records per drawing job: enough work per context to pay for its set-up.
constexpr u32 drawing_slice_size = 100;

// A kernel stream carries no type, so T must match what the code that filled the stream stored
// under that number. Stream 3 of the drawing kernel, for one, leads to a RenderContext* and not to
// a context.
template <class T>
T* stream_pointer(const KernelData& data, u32 stream) {
    return static_cast<T*>(data.streams[stream].pointer);
}

// Draws the steps that select_lod_step picks for this view. The selection holds object indices,
// not pointers, so each is looked up in the object table again; an index past its end, a null
// entry or an object that is not a mesh is passed over.
void draw_lod(RenderLODObject& lod, const Array<RenderObject*>& objects, const Matrix4x4& view_projection,
              const DrawingTarget& target) {
    TempAllocator scratch;
    Array<u32> selected(scratch);
    select_lod_step(lod, view_projection, selected);
    for (u32 index : selected) {
        RenderObject* object = index < objects.size() ? objects[index] : nullptr;
        if (!object || object->type_id != render_object_type_mesh_object)
            continue;
        auto* mesh = static_cast<RenderMeshObject*>(object);
        // A selected step draws only while its mesh carries the main-set flag, so a mesh without
        // it stays out of the view even when its LOD object is visible.
        if (mesh->culling_flags & culling_main_set)
            mesh->render(*target.context, *target.camera, *target.device, *target.global_resources,
                         target.environment_variables, 0, 0);
    }
}

}  // namespace

// The body of one drawing job. Streams 0 and 3 differ from job to job (its slice of the sorted
// records and its own context); the others are shared by the whole view, so the object table must
// not change while these jobs run.
void draw_render_records(KernelData* data) {
    const auto* records = stream_pointer<const CullObject>(*data, 0);
    const Array<RenderObject*>& objects = *stream_pointer<const Array<RenderObject*>>(*data, 2);
    DrawingTarget target;
    target.camera = stream_pointer<RenderCamera>(*data, 1);
    // Stream 3 points at this job's slot in the contexts list, hence the extra dereference. No
    // other drawing job records into that context.
    target.context = *stream_pointer<RenderContext*>(*data, 3);
    target.device = stream_pointer<RenderDevice>(*data, 4);
    target.global_resources = stream_pointer<const RenderResourceSet>(*data, 5);
    target.environment_variables = stream_pointer<const ShaderVariableList>(*data, 6);
    // Needed by LOD objects only, but computed once per job instead of once per LOD record.
    const Matrix4x4 view_projection = matrix_product(target.camera->view, target.camera->projection);

    for (u32 i = 0; i < data->item_count; ++i) {
        const CullObject& record = records[i];
        RenderObject* object = record.object_index < objects.size() ? objects[record.object_index] : nullptr;
        // The casts below go by record.type_id alone, so the object now in the table must still be
        // of that type; a record whose object is gone or differs draws nothing.
        if (!object || object->type_id != record.type_id)
            continue;
        switch (record.type_id) {
        case render_object_type_mesh_object:
            static_cast<RenderMeshObject*>(object)->render(*target.context, *target.camera, *target.device,
                                                           *target.global_resources, target.environment_variables,
                                                           0, 0);
            break;
        case render_object_type_lod_object:
            draw_lod(*static_cast<RenderLODObject*>(object), objects, view_projection, target);
            break;
        case render_object_type_line_object_drawer:
            static_cast<RenderLineObjectDrawer*>(object)->render(*target.context, *target.camera);
            break;
        case render_object_type_gui:
            static_cast<RenderGui*>(object)->render(*target.context, *target.camera);
            break;
        default:
            // Other render-object types do not draw.
            break;
        }
    }
}

// Turns the main culling output into drawing jobs: appends the never-culled records, drops the
// invisible ones, sorts, then gives each slice a context and waits for the slices. It changes the
// world's result and context lists in place, so it must run as a single job and after the main
// culling has finished.
void run_render_job(KernelData* data) {
    Array<CullObject>& results = *stream_pointer<Array<CullObject>>(*data, 0);
    const Array<CullObject>& unculled = *stream_pointer<const Array<CullObject>>(*data, 1);
    const DrawingParameters& parameters = *stream_pointer<const DrawingParameters>(*data, 2);
    Array<RenderObject*>& objects = *stream_pointer<Array<RenderObject*>>(*data, 3);
    Array<RenderContext*>& contexts = *stream_pointer<Array<RenderContext*>>(*data, 4);

    for (const CullObject& record : unculled)
        results.push_back(record);
    // The kept records end up at the front and the returned count cuts off the rest. Sorting comes
    // after, so that it handles only visible records and the slices follow type, then object
    // index.
    results.resize(keep_visible(results.data(), results.size()));
    sort_by_type_and_index(results.data(), results.size());

    KernelDescriptor kernel("render_kernel", 0);
    kernel.set_update_function(&draw_render_records);
    KernelDescriptorWriter streams(&kernel);
    // The stream numbers must agree with those draw_render_records reads. Stream 3 is missing here
    // because its array does not exist until the job count is known.
    streams.set_stream(0, {results.data(), sizeof(CullObject)}, 0);
    streams.set_stream(1, {parameters.camera, 0}, 3);
    streams.set_stream(2, {&objects, 0}, 3);
    streams.set_stream(4, {parameters.device, 0}, 3);
    streams.set_stream(5, {const_cast<RenderResourceSet*>(parameters.global_resources), 0}, 3);
    streams.set_stream(6, {const_cast<ShaderVariableList*>(parameters.environment_variables), 0}, 3);
    kernel.set_count(results.size());
    KernelSplit split(&kernel);
    split.mode = KernelSplit::fixed;
    split.n = drawing_slice_size;
    split.alignment = 1;

    // With 250 visible records and slices of 100 this gives three jobs, the last with 50 records.
    const u32 jobs = split.job_count();
    // Nothing visible: no context is acquired, and the list still ends with the last context
    // recorded before this job.
    if (jobs == 0)
        return;
    // Marks where the drawing contexts begin; the entries before it already hold the layer passes
    // and what the generators recorded.
    const u32 first = contexts.size();
    for (u32 i = 0; i < jobs; ++i) {
        RenderContext* context = parameters.device->acquire_render_context();
        context->set_layer(parameters.layer_config, parameters.global_resources);
        contexts.push_back(context);
    }
    // Taken after the appends, which may move the list.
    streams.set_stream(3, {contexts.data() + first, sizeof(RenderContext*)}, kernel_stream_per_job);
    // The wait keeps the local kernel and split alive while the slices run, and means that whoever
    // waits for the render job has waited for the drawing too.
    parameters.jobs->wait(parameters.jobs->run_kernel(kernel, &split));
}

// The resource context stays null until a gui has something to create, so a view without new gui
// resources executes nothing. Otherwise the creations are executed at once, ahead of the view's
// dispatch.
void RenderWorld::record_gui_creations(RenderDevice& device) {
    RenderResourceContext* resources = nullptr;
    for (const CullObject& record : unculled)
        if (record.type_id == render_object_type_gui && record.object_index < objects.size() &&
            objects[record.object_index])
            static_cast<RenderGui*>(objects[record.object_index])->record_gpu_creations(device, resources);
    if (!resources)
        return;
    device.execute_resource_contexts(1, &resources);
    device.free_resource_context(resources);
}

// One camera shared by all callers, built on first use with an identity pose. Since render updates
// whichever camera it draws through, this one keeps the size and aspect of the last view that fell
// back to it.
RenderCamera& default_render_camera() {
    static const CameraState state{0.1f, 1000.0f, 1.22f, 0, 0, 0, 0, camera_projection_perspective};
    static RenderCamera camera(state, matrix4x4_identity());
    return camera;
}

void RenderWorld::render(RenderDevice& device, u32 camera_handle, u32 viewport_handle, u32 shading_environment_handle,
                         RenderResourceSet& global_resources, const LayerConfigTable& layer_configs,
                         ResourceGeneratorTable* generators, ShaderManager* shader_manager, f32 aspect) {
    TORVEN_ASSERT(job_system, "a render world draws through its job system");
    RenderObject* viewport_object = object(viewport_handle);
    if (!job_system || !viewport_object || viewport_object->type_id != render_object_type_viewport)
        return;
    auto& viewport = *static_cast<RenderViewport*>(viewport_object);
    RenderObject* camera_object = camera_handle == no_render_handle ? nullptr : object(camera_handle);
    // A handle that names no camera falls back to the default one, whereas a bad viewport handle
    // ends the render.
    RenderCamera& camera = camera_object && camera_object->type_id == render_object_type_camera
                               ? *static_cast<RenderCamera*>(camera_object)
                               : default_render_camera();
    RenderObject* environment = object(shading_environment_handle);
    if (environment && environment->type_id != render_object_type_shading_environment)
        environment = nullptr;

    const LayerConfig* layer_config = layer_configs.find(viewport.layer_config);
    RenderResource* output = global_resources.find(viewport.output_rt);
    RenderResource* target = output ? device.find_render_target(output, -1) : nullptr;
    // The cast to RenderTarget below depends on this range of kinds. It is also the last early
    // return: no view has begun and no context has been acquired yet.
    if (!layer_config || !target || target->type < render_resource_kind_render_target ||
        target->type > render_resource_kind_back_buffer)
        return;
    device.begin_view(target);
    const auto& render_target = *static_cast<RenderTarget*>(target);
    // Converted before dividing, since the ratio must not be an integer one: 1920 by 1080 gives
    // about 1.78, not 1.
    const f32 width = static_cast<f32>(render_target.width);
    const f32 height = static_cast<f32>(render_target.height);
    const f32 target_aspect = aspect == -1.0f ? width / height : aspect;
    // Must come before the frame variables and the culling matrix, which both read the view and
    // projection updated here.
    camera.update(width, height, viewport.aspect(target_aspect));
    if (shader_manager)
        shader_manager->apply_frame_variables(ShaderFrameInfo{camera.pose, camera.view, camera.projection,
                                                              camera.state.near_range, camera.state.far_range, width,
                                                              height, time, delta_time});

    // The per-render debug lines are drawn again only if something adds
    // them during this render.
    if (own_line_drawer_)
        debug_lines()->reset();

    // Culling reads the world matrices in the records, so pending changes have to be copied in
    // before either culling job is submitted.
    update_matrices();
    const u32 main_count = main_set.objects.size();
    const u32 light_count = light_set.objects.size();
    // Both result lists get their size before the jobs receive raw pointers into them. The reserve
    // leaves room for what run_render_job appends: 5000 culled and 40 unculled records reserve
    // 5040 entries and start at 5000.
    main_results.reserve(main_count + unculled.size());
    main_results.resize(main_count);
    light_results.resize(light_count);

    TempAllocator scratch;
    // The culling jobs are given a pointer into this scratch memory, which lasts until render
    // returns, past the waits below.
    auto* view_projection = static_cast<Matrix4x4*>(scratch.allocate(sizeof(Matrix4x4), 16));
    *view_projection = matrix_product(camera.view, camera.projection);
    const f32* vp = &view_projection->m[0][0];

    JobSystem& jobs = *job_system;
    const u32 light_group =
        submit_culling_job(light_results.data(), light_set.objects.data(), light_count, vp, jobs, culling_kernel);
    jobs.release_group(light_group);
    const u32 main_group =
        submit_culling_job(main_results.data(), main_set.objects.data(), main_count, vp, jobs, culling_kernel);

    // Position in this list is the order of dispatch, so the context with the layer passes goes in
    // first.
    contexts.resize(0);
    RenderContext* first = device.acquire_render_context();
    contexts.push_back(first);
    first->set_layer(layer_config, &global_resources);
    record_layer_passes(*first, device, global_resources, layer_config->layers, viewport);

    // Lights are settled before the generators run, because those receive this world and with it
    // light_results. The main culling may still be writing main_results at that point.
    jobs.wait(light_group);
    light_results.resize(keep_visible(light_results.data(), light_count));
    sort_by_type_and_index(light_results.data(), light_results.size());

    if (generators) {
        resource_generator::ExecutionRecord record{&device,
                                                   &jobs,
                                                   &contexts,
                                                   &global_resources,
                                                   layer_config,
                                                   &camera,
                                                   this,
                                                   &viewport,
                                                   static_cast<RenderShadingEnvironment*>(environment),
                                                   &viewport.variable_overrides};
        run_resource_generators(*layer_config, *generators, record);
    }

    record_gui_creations(device);

    DrawingParameters parameters;
    parameters.camera = &camera;
    parameters.device = &device;
    parameters.global_resources = &global_resources;
    parameters.jobs = &jobs;
    parameters.layer_config = layer_config;
    parameters.environment_variables = environment ? shading_environment_variables(*environment) : nullptr;

    KernelDescriptorWriter streams(&render_job_kernel);
    render_job_kernel.set_update_function(&run_render_job);
    streams.set_stream(0, {&main_results, 0}, 3);
    streams.set_stream(1, {&unculled, 0}, 3);
    streams.set_stream(2, {&parameters, 0}, 3);
    streams.set_stream(3, {&objects, 0}, 3);
    streams.set_stream(4, {&contexts, 0}, 3);
    // One item in one slice makes exactly one render job.
    render_job_kernel.set_count(1);
    KernelSplit split(&render_job_kernel);
    split.mode = KernelSplit::fixed;
    split.n = 1;
    split.alignment = 1;
    // render never waits for main_group itself. The group is passed here so that the render job
    // follows the culling whose results it compacts, and is released only after this submission
    // has named it.
    const u32 render_group = jobs.submit_kernel(render_job_kernel, main_group, &split);
    jobs.release_group(main_group);
    jobs.release_group(render_group);
    // The parameters, the split and the scratch matrix are locals the jobs use, and the contexts
    // list is complete only after this wait.
    jobs.wait(render_group);
    // Particles, then lines, go into the last context, so they follow the drawn objects in
    // dispatch order. If nothing was visible, that is the generators' last context or the first
    // one.
    if (particle_world)
        particle_world->render(*contexts[contexts.size() - 1], camera, device, global_resources);
    if (own_line_drawer_) {
        own_line_drawer_->set_lines(*debug_lines());
        own_line_drawer_->set_lines(*permanent_lines());
        own_line_drawer_->render(*contexts[contexts.size() - 1], camera);
    }

    device.dispatch(contexts.size(), contexts.data());
    for (RenderContext* context : contexts)
        device.release_render_context(context);
    // The pointers have just been given back to the device, so none may stay in the list.
    contexts.resize(0);
    // Immediate guis are rebuilt by their scripts for every render.
    for (const CullObject& record : unculled)
        if (record.type_id == render_object_type_gui && record.object_index < objects.size() &&
            objects[record.object_index])
            static_cast<RenderGui*>(objects[record.object_index])->reset_immediate();
}

}  // namespace torven
