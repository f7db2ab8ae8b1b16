// Drawing jobs side by side: a mesh of the main set that a LOD object also
// selects is drawn by several jobs at once, each into its own context, and
// none of them writes what the others read (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_split.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "job_corvel/cull_object.h"
#include "mesh_drawing_fixture.h"
#include "render/d3d11/command_messages.h"
#include "render/render_world_drawing.h"

namespace torven::test {
namespace {

// Each member is built from the one before it, so the declaration order is also the construction
// order, and destruction runs from the job system back to the registry.
class MeshDrawingThreads : public MeshDrawingFixture {
protected:
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 3, registry};
    JobSystem jobs{pool};
};

CullObject record_of(u32 type, u32 index) {
    CullObject record{};
    record.type_id = type;
    record.object_index = index;
    record.flags = 3;
    return record;
}

// Runs the drawing kernel over one shared mesh from eight jobs, then checks two things: each
// context received its own complete draw, and the material's variable block kept its bytes.
TEST_F(MeshDrawingThreads, OneMeshDrawnByManyJobsWritesOnlyTheirContexts) {
    pool.add_thread(current_thread_id());
    SkinnedMesh skinned({2, 0, 1}, f.shaders, material, geometry);
    ASSERT_TRUE(skinned.render_material.context.valid);
    // A LOD object on the mesh's graph whose one step always takes the mesh
    // (object 0).
    const u32 mesh_handle = 0;
    const LodStepDescription step{1.0f, -1.0f, &mesh_handle, 1};
    const LodDescription lod_description{0, 0, culling_main_set, {-1, -1, -1}, {1, 1, 1}, &step, 1};
    RenderLODObject lod(default_allocator(), lod_description);
    lod.graph = &skinned.graph;
    // Positions matter: the records and the LOD step refer to objects by index, the mesh as 0 and
    // the LOD object as 1.
    Array<RenderObject*> objects(default_allocator());
    objects.push_back(&skinned.mesh);
    objects.push_back(&lod);

    const ShaderBinding binding = skinned.render_material.context.binding(0);
    const u32 block_size = binding.shader->variable_block_size;
    // A copy taken before any job runs. Bone matrices written into the shared block instead of a
    // job's own constants would show up as a difference at the end.
    const std::vector<u8> shared_before(binding.variables->data, binding.variables->data + block_size);

    // One record per job, the mesh's and the LOD object's alternating.
    constexpr u32 job_count = 8;
    std::vector<CullObject> records;
    for (u32 i = 0; i < job_count; ++i)
        records.push_back(i % 2 ? record_of(render_object_type_lod_object, 1)
                                : record_of(render_object_type_mesh_object, 0));
    // The unique pointers own the contexts; the plain array beside them exists because the
    // kernel's stream needs consecutive RenderContext pointers.
    std::vector<std::unique_ptr<RenderContext>> owned;
    std::vector<RenderContext*> contexts;
    for (u32 i = 0; i < job_count; ++i) {
        owned.push_back(std::make_unique<RenderContext>(default_allocator()));
        contexts.push_back(owned.back().get());
        contexts.back()->set_layer(layer(), nullptr);
    }
    // Stream 0 steps through the records and stream 3 hands each job its own context pointer. The
    // others have a stride of 0: camera, object list, device and resources are shared by all jobs.
    // Everything bound here must stay alive until the wait below returns.
    KernelDescriptor kernel("render_kernel", 0);
    kernel.set_update_function(&draw_render_records);
    KernelDescriptorWriter streams(&kernel);
    streams.set_stream(0, {records.data(), sizeof(CullObject)}, 0);
    streams.set_stream(1, {&camera, 0}, 3);
    streams.set_stream(2, {&objects, 0}, 3);
    streams.set_stream(3, {contexts.data(), sizeof(RenderContext*)}, kernel_stream_per_job);
    streams.set_stream(4, {&f.device, 0}, 3);
    streams.set_stream(5, {&resources, 0}, 3);
    streams.set_stream(6, {nullptr, 0}, 3);
    kernel.set_count(job_count);
    // Fixed pieces of one record turn 8 records into 8 jobs, matching the 8 contexts. Another job
    // count would leave contexts empty or run past their array, hence the check before the kernel
    // starts.
    KernelSplit split(&kernel);
    split.mode = KernelSplit::fixed;
    split.n = 1;
    split.alignment = 1;
    ASSERT_EQ(split.job_count(), job_count);
    // The contexts may be read only after this wait; until then the jobs are still writing to
    // them.
    jobs.wait(jobs.run_kernel(kernel, &split));

    const auto* shader = static_cast<const ShaderResources*>(binding.shader);
    for (u32 i = 0; i < job_count; ++i) {
        // One item for odd jobs too: the LOD object draws the selected mesh once and adds nothing
        // of its own.
        ASSERT_EQ(contexts[i]->items.size(), 1u) << "job " << i;
        CommandMessage message;
        CommandWalk walk(contexts[i]->stream);
        ASSERT_TRUE(walk.next(message));
        const DrawMessage draw = read_payload<DrawMessage>(message.payload);
        ASSERT_NE(draw.constants_offset, 0u);
        Matrix4x4 bones[3];
        std::memcpy(bones, static_cast<const u8*>(message.payload) + draw.constants_offset +
                               shader->object_bindings.bones_offset,
                    sizeof bones);
        // Palette entry e is translated by e + 1, and the bone set is 2, 0, 1, so the slots read
        // 3, 1 and 2. The matrices are stored transposed, which puts the translation in the last
        // column.
        EXPECT_FLOAT_EQ(bones[0].m[0][3], 3.0f) << "job " << i;
        EXPECT_FLOAT_EQ(bones[1].m[0][3], 1.0f) << "job " << i;
        EXPECT_FLOAT_EQ(bones[2].m[0][3], 2.0f) << "job " << i;
    }
    EXPECT_EQ(std::vector<u8>(binding.variables->data, binding.variables->data + block_size), shared_before)
        << "the material's variable block is the material's own";
    objects.free();
}

}  // namespace
}  // namespace torven::test
