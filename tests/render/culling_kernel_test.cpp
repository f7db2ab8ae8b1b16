// The culling kernel against a brute-force reference: every record whose box
// reaches the clip volume keeps cull_flag_inside, through the function linked
// into the program, through the job module loaded from the program's folder,
// and through the pool in slices.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/memory/memory.h"
#include "foundation/threads/job.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/kernel_registry.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "job_corvel/cull_kernel.h"
#include "render/render_culling.h"
#include "render/render_world.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using Matrix = std::array<f32, 16>;

// With row vectors the left factor acts first, so multiply(a, b) transforms by a and then by b.
// The callers depend on that order, and the sums start from the zeroed out.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out[r * 4 + c] += a[r * 4 + k] * b[k * 4 + c];
    return out;
}

// A rotation from three angles, scaled per axis, then moved (row vectors).
Matrix pose(f32 yaw, f32 pitch, f32 roll, f32 sx, f32 sy, f32 sz, f32 x, f32 y, f32 z) {
    const Matrix rz{std::cos(roll), std::sin(roll), 0, 0, -std::sin(roll), std::cos(roll), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Matrix rx{1, 0, 0, 0, 0, std::cos(pitch), std::sin(pitch), 0, 0, -std::sin(pitch), std::cos(pitch), 0, 0, 0, 0, 1};
    const Matrix ry{std::cos(yaw), 0, -std::sin(yaw), 0, 0, 1, 0, 0, std::sin(yaw), 0, std::cos(yaw), 0, 0, 0, 0, 1};
    const Matrix scale{sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1};
    // Scale comes first, so it stretches the box along its own axes, then roll, pitch and yaw turn
    // it. None of the four factors moves anything, so row 3 is still 0, 0, 0, 1 here and the
    // position can be written straight in, neither scaled nor rotated.
    Matrix m = multiply(multiply(multiply(scale, rz), rx), ry);
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// A view-projection: the inverse of a rigid camera pose times a perspective
// (depth 0 to 1, looking along +z) or an orthographic projection.
Matrix view_projection(std::mt19937& random) {
    std::uniform_real_distribution<f32> angle(-3.14159f, 3.14159f);
    std::uniform_real_distribution<f32> place(-20.0f, 20.0f);
    const Matrix camera = pose(angle(random), angle(random), angle(random), 1, 1, 1, place(random), place(random),
                               place(random));
    // Inverse of a rigid pose: transposed rotation, moved back.
    Matrix view{};
    // The transpose equals the inverse only because the camera was built with scale 1 on each
    // axis.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            view[r * 4 + c] = camera[c * 4 + r];
    // The camera position is turned by the inverse rotation and negated, so the camera itself
    // lands on the origin. This reads the rows filled just above and must follow them.
    for (int c = 0; c < 3; ++c)
        view[12 + c] = -(camera[12] * view[c] + camera[13] * view[4 + c] + camera[14] * view[8 + c]);
    view[15] = 1;
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    // far is at least 5 beyond near, so the divisions by far - near below cannot hit zero.
    const f32 near = 0.05f + unit(random), far = near + 5.0f + 200.0f * unit(random);
    Matrix projection{};
    if (unit(random) < 0.8f) {
        // The angle runs from 0.3 to 2.3 radians, below pi, so the tangent of its half stays
        // finite and positive.
        const f32 fov = 0.3f + 2.0f * unit(random), aspect = 0.5f + 1.5f * unit(random);
        const f32 h = 1.0f / std::tan(fov / 2);
        // The third column puts view depth into w. At z = near the clip z is 0, and at z = far it
        // is far, the same as w, which gives depth 0 to 1 after the division.
        projection = {h / aspect, 0, 0, 0, 0, h, 0, 0, 0, 0, far / (far - near), 1, 0, 0, -near * far / (far - near), 0};
    } else {
        const f32 w = 2.0f + 30.0f * unit(random), h = 2.0f + 30.0f * unit(random);
        // Here w stays 1 and depth is linear: near maps to 0 and far to 1. The volume is w wide
        // and h high, centred on the view axis.
        projection = {2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (far - near), 0, 0, 0, -near / (far - near), 1};
    }
    return multiply(view, projection);
}

// Positions reach 60 units on each axis while cameras stay within 20, so a view meets records both
// in and out of its volume. Building box_min and box_max from a centre and a positive half size
// keeps min below max.
CullObject random_record(std::mt19937& random, u32 index) {
    std::uniform_real_distribution<f32> angle(-3.14159f, 3.14159f);
    std::uniform_real_distribution<f32> place(-60.0f, 60.0f);
    std::uniform_real_distribution<f32> scale(0.2f, 3.0f);
    std::uniform_real_distribution<f32> size(0.001f, 8.0f);
    std::uniform_real_distribution<f32> offset(-2.0f, 2.0f);
    CullObject record{};
    const Matrix world = pose(angle(random), angle(random), angle(random), scale(random), scale(random),
                              scale(random), place(random), place(random), place(random));
    std::memcpy(record.world, world.data(), sizeof record.world);
    for (int j = 0; j < 3; ++j) {
        const f32 centre = offset(random), half = size(random);
        record.box_min[j] = centre - half;
        record.box_max[j] = centre + half;
    }
    // A kernel that let these values into its box arithmetic would drift from the reference, which
    // reads only the first three components.
    record.box_min[3] = -7.0f;  // w is not part of the box
    record.box_max[3] = 7.0f;
    record.type_id = 2;
    record.object_index = index;
    // Records 0, 3, 6 and so on are invisible. They still go through the test, because the inside
    // flag is expected whatever the visible flag says.
    record.flags = index % 3 == 0 ? 0u : cull_flag_visible;
    // A non-zero pattern lets the byte comparison in check_against_reference notice a kernel that
    // fails to carry this field over.
    record.unused = 0xA5A5A5A5u;
    return record;
}

// Brute force in long double: the box is outside only when all eight corners
// lie outside one of the six half-spaces of the clip volume.
bool reference_may_be_inside(const CullObject& record, const Matrix& vp) {
    long double m[16] = {};
    // The cast widens the first operand, so each product and sum is done in long double and not in
    // f32.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                m[r * 4 + c] += (long double)record.world[r * 4 + k] * vp[k * 4 + c];
    int outside[6] = {};
    // Bits 0, 1 and 2 of corner pick max or min for x, y and z. Corner 5, binary 101, takes max x,
    // min y and max z.
    for (int corner = 0; corner < 8; ++corner) {
        const long double p[3] = {corner & 1 ? record.box_max[0] : record.box_min[0],
                                  corner & 2 ? record.box_max[1] : record.box_min[1],
                                  corner & 4 ? record.box_max[2] : record.box_min[2]};
        long double clip[4];
        for (int c = 0; c < 4; ++c)
            clip[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
        const long double x = clip[0], y = clip[1], z = clip[2], w = clip[3];
        // The volume is -w <= x <= w, -w <= y <= w and 0 <= z <= w. Testing against w without
        // dividing keeps corners with negative w correct. The strict comparisons count a corner
        // lying on a plane as inside.
        outside[0] += x + w < 0;
        outside[1] += w - x < 0;
        outside[2] += y + w < 0;
        outside[3] += w - y < 0;
        outside[4] += z < 0;
        outside[5] += w - z < 0;
    }
    // Corners spread over different planes do not add up: with four beyond the right plane and the
    // other four beyond the top one, no count reaches 8 and the box is kept, even if it misses the
    // volume.
    for (int count : outside)
        if (count == 8)
            return false;
    return true;
}

// Describes one kernel call: stream 0 is read, stream 1 is written and stream 2 holds the matrix.
// The matrix has size 0 where the records have sizeof(CullObject), as one matrix serves the whole
// call. Only pointers are stored, so the buffers must outlive the call.
KernelData slice(CullObject* outputs, const CullObject* inputs, u32 count, const f32* vp) {
    KernelData data{};
    data.streams[0] = {const_cast<CullObject*>(inputs), sizeof(CullObject), 0};
    data.streams[1] = {outputs, sizeof(CullObject), 1};
    data.streams[2] = {const_cast<f32*>(vp), 0, 3};
    data.stream_count = 3;
    data.item_count = count;
    return data;
}

// inside and culled add up to the number of records. missed is a part of inside, and kept_outside
// a part of culled.
struct Tally {
    u32 inside = 0;       // by the reference
    u32 culled = 0;       // by the reference
    u32 missed = 0;       // false negatives (must stay 0)
    u32 kept_outside = 0; // false positives
};

// 100,000 boxes, a new view every 100 records.
Tally check_against_reference(KernelUpdateFunction kernel) {
    // The fixed seed gives the linked kernel and the module kernel the same records and views.
    std::mt19937 random(20261214);
    constexpr u32 total = 100000, per_view = 100;
    Tally tally;
    std::vector<CullObject> inputs(per_view), outputs(per_view);
    for (u32 first = 0; first < total; first += per_view) {
        const Matrix vp = view_projection(random);
        for (u32 i = 0; i < per_view; ++i)
            inputs[i] = random_record(random, first + i);
        KernelData data = slice(outputs.data(), inputs.data(), per_view, vp.data());
        // outputs still holds the previous view's records, whose object_index is 100 lower, so a
        // record the kernel skips fails the byte comparison below.
        kernel(&data);
        for (u32 i = 0; i < per_view; ++i) {
            const bool expected = reference_may_be_inside(inputs[i], vp);
            const bool inside = (outputs[i].flags & cull_flag_inside) != 0;
            (expected ? tally.inside : tally.culled) += 1;
            tally.missed += expected && !inside;
            tally.kept_outside += !expected && inside;
            // Taking over the output flags leaves every other byte to be compared, so a change to
            // any field besides flags shows up.
            CullObject same = inputs[i];
            same.flags = outputs[i].flags;
            EXPECT_EQ(std::memcmp(&same, &outputs[i], sizeof same), 0) << "record " << first + i;
            // The inputs never carry the inside flag here, so masking it out of the output must
            // give back the input flags exactly.
            EXPECT_EQ(outputs[i].flags & ~cull_flag_inside, inputs[i].flags);
        }
    }
    return tally;
}

void expect_no_false_negative(KernelUpdateFunction kernel) {
    const Tally tally = check_against_reference(kernel);
    EXPECT_EQ(tally.missed, 0u);
    // Both outcomes are well represented, and the kernel culls nearly all
    // that the corner test culls (it keeps boxes within its rounding margin).
    EXPECT_GT(tally.inside, 5000u);
    // Without this floor the next check would mean little. With 30,000 records culled by the
    // reference, for example, the kernel may keep at most 299 of them.
    EXPECT_GT(tally.culled, 20000u);
    EXPECT_LT(tally.kept_outside, tally.culled / 100);
}

TEST(CullingKernel, LinkedKernelMatchesTheBruteForceReference) { expect_no_false_negative(&cull_records); }

TEST(CullingKernel, ModuleKernelMatchesTheBruteForceReference) {
    char path[4096];
    ASSERT_TRUE(KernelRegistry::module_path("job_corvel", path, sizeof path));
    // RTLD_NOW resolves the module's symbols during loading, so a missing one fails at the assert
    // below and not in the middle of a kernel run.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // dlsym yields an untyped pointer and checks no signature, so the module's function must
    // really match KernelUpdateFunction.
    auto kernel = reinterpret_cast<KernelUpdateFunction>(dlsym(module, "update_kernel"));
    ASSERT_NE(kernel, nullptr);
    expect_no_false_negative(kernel);
}

TEST(CullingKernel, EdgeCases) {
    // Identity view: the clip volume is x, y in [-1, 1], z in [0, 1].
    const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        f32 min[3], max[3];
        u32 flags;
        u32 expected_flags;
    };
    // World and view are both identity, so box coordinates are clip coordinates with w = 1. In the
    // flags, 1 is visible and 2 is inside. The right face is exact: a box starting at 1.0 is kept,
    // one starting at 1.01 is culled. A set inside flag is never cleared (3 stays 3), and reversed
    // or NaN bounds must keep the record, not lose it.
    const Case cases[] = {
        {"inside", {-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.8f}, 1, 3},
        {"touching the right face", {1.0f, 0, 0.5f}, {2.0f, 0.1f, 0.6f}, 1, 3},
        {"covering the volume", {-9, -9, -9}, {9, 9, 9}, 0, 2},
        {"right of it", {1.01f, 0, 0.5f}, {2.0f, 0.1f, 0.6f}, 1, 1},
        {"behind it", {0, 0, -2}, {0.1f, 0.1f, -0.01f}, 1, 1},
        {"outside, inside already set", {5, 5, 5}, {6, 6, 6}, 3, 3},
        {"outside, invisible", {5, 5, 5}, {6, 6, 6}, 0, 0},
        {"min past max, inside", {0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, 0.2f}, 1, 3},
        {"not a number", {NAN, 0, 0}, {5, 5, 5}, 1, 3},
    };
    for (const Case& c : cases) {
        CullObject in{};
        std::memcpy(in.world, identity.data(), sizeof in.world);
        std::memcpy(in.box_min, c.min, sizeof c.min);
        std::memcpy(in.box_max, c.max, sizeof c.max);
        in.flags = c.flags;
        CullObject out{};
        KernelData data = slice(&out, &in, 1, identity.data());
        cull_records(&data);
        EXPECT_EQ(out.flags, c.expected_flags) << c.what;
    }
}

TEST(CullingKernel, WritesOnlyItsSliceAndNothingWithoutStreams) {
    const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::mt19937 random(7);
    std::vector<CullObject> inputs(10), outputs(12);
    for (u32 i = 0; i < 10; ++i)
        inputs[i] = random_record(random, i);
    std::memset(outputs.data(), 0xEE, outputs.size() * sizeof(CullObject));
    // The slice starts at element 1 and covers eight records, so elements 1 to 8 are written,
    // while 0 and 9 are the neighbours that must keep their 0xEE bytes.
    KernelData data = slice(outputs.data() + 1, inputs.data() + 1, 8, identity.data());
    cull_records(&data);
    const std::vector<u8> untouched(sizeof(CullObject), 0xEE);
    EXPECT_EQ(std::memcmp(&outputs[0], untouched.data(), sizeof(CullObject)), 0);
    EXPECT_EQ(std::memcmp(&outputs[9], untouched.data(), sizeof(CullObject)), 0);
    // object_index equals the position in inputs, so this shows that the first item of the slice
    // came from inputs[1] and went to outputs[1].
    EXPECT_EQ(outputs[1].object_index, 1u);
    EXPECT_EQ(outputs[8].object_index, 8u);

    // Refilling wipes the first call's results, so a write by any of the next three calls is
    // visible.
    std::memset(outputs.data(), 0xEE, outputs.size() * sizeof(CullObject));
    data.stream_count = 2;
    cull_records(&data);
    // The count goes back to 3 so that the null matrix pointer alone is what stops this call.
    data.stream_count = 3;
    data.streams[2].pointer = nullptr;
    cull_records(&data);
    cull_records(nullptr);
    for (const CullObject& record : outputs)
        EXPECT_EQ(std::memcmp(&record, untouched.data(), sizeof record), 0);
}

// Slices of 300 on a pool of three workers and the main thread give the same
// flags as one call over all records.
TEST(CullingKernel, PoolSlicesMatchOneCall) {
    // The pool uses the registry and the job system uses the pool, so they are declared in this
    // order and destroyed in reverse.
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 3, registry};
    pool.add_thread(current_thread_id());
    JobSystem jobs{pool};
    const u32 kernel_index = kernel_registry().find_or_add("job_corvel", &cull_records);
    // If the index led to another function, the comparison below would be between two different
    // kernels.
    ASSERT_EQ(kernel_registry().update_function(kernel_index), &cull_records);

    std::mt19937 random(11);
    // This is not a multiple of 300: slices of that size leave a last one of 100 records.
    constexpr u32 count = 10000;
    std::vector<CullObject> inputs(count), pooled(count), direct(count);
    for (u32 i = 0; i < count; ++i)
        inputs[i] = random_record(random, i);
    // A plain Matrix is only guaranteed the alignment of f32, hence the explicit 16 bytes.
    alignas(16) Matrix vp = view_projection(random);
    const u32 group = submit_culling_job(pooled.data(), inputs.data(), count, vp.data(), jobs, kernel_index);
    ASSERT_NE(group, no_group);
    // The group is released before it is waited for. Until wait returns, the pool may still be
    // using inputs, vp and pooled, so none of them may be touched or freed earlier.
    jobs.release_group(group);
    jobs.wait(group);
    KernelData data = slice(direct.data(), inputs.data(), count, vp.data());
    cull_records(&data);
    // Whole records are compared, so a slice that was skipped or written to the wrong place fails
    // too, not only a wrong flag.
    EXPECT_EQ(std::memcmp(pooled.data(), direct.data(), count * sizeof(CullObject)), 0);

    // With no records there is no group, so a caller has nothing to release or wait for.
    EXPECT_EQ(submit_culling_job(pooled.data(), inputs.data(), 0, vp.data(), jobs, kernel_index), no_group);
}

// A kernel without a function culls nothing: every record comes out marked
// inside, so visible records are still drawn.
TEST(CullingKernel, MissingKernelKeepsEveryRecord) {
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 0, registry};
    pool.add_thread(current_thread_id());
    JobSystem jobs{pool};
    std::mt19937 random(5);
    std::vector<CullObject> inputs(5), outputs(5);
    for (u32 i = 0; i < 5; ++i)
        inputs[i] = random_record(random, i);
    const Matrix vp{};
    // no_group does not mean failure here: the outputs are already complete when the call returns,
    // as the loop below reads them without waiting.
    EXPECT_EQ(submit_culling_job(outputs.data(), inputs.data(), 5, vp.data(), jobs, KernelRegistry::invalid_index),
              no_group);
    for (u32 i = 0; i < 5; ++i)
        EXPECT_EQ(outputs[i].flags, inputs[i].flags | cull_flag_inside);
}

// Makes a box of half size 0.1 with no rotation or scale, centred on y = 0 and z = 0.5. Under an
// identity view y and z are well inside, so x alone decides: at 0.5 it spans 0.4 to 0.6 and is
// kept, at 5 it spans 4.9 to 5.1 and is culled.
CullObject box_record(u32 type, u32 index, u32 flags, f32 x) {
    CullObject record{};
    record.world[0] = record.world[5] = record.world[10] = record.world[15] = 1.0f;
    record.world[12] = x;
    for (int j = 0; j < 3; ++j) {
        record.box_min[j] = -0.1f;
        record.box_max[j] = 0.1f;
    }
    record.world[14] = 0.5f;
    record.type_id = type;
    record.object_index = index;
    record.flags = flags;
    return record;
}

// Keeps the order of the records, so comparing the result checks sorting as well as content.
std::vector<std::pair<u32, u32>> type_and_index(const Array<CullObject>& records) {
    std::vector<std::pair<u32, u32>> out;
    for (const CullObject& record : records)
        out.emplace_back(record.type_id, record.object_index);
    return out;
}

// A world's view through the job module: culled, invisible and never-culled
// records, lights apart, each list sorted by type and index.
TEST(CullRenderWorld, KeepsVisibleRecordsInsideTheViewSorted) {
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 2, registry};
    pool.add_thread(current_thread_id());
    JobSystem jobs{pool};
    RenderWorld world(default_allocator());
    // Without a working kernel every record is marked inside and the lists below would be wrong,
    // so these two asserts name the cause first.
    ASSERT_FALSE(kernel_registry().load_failed(world.culling_kernel));
    ASSERT_NE(kernel_registry().update_function(world.culling_kernel), nullptr);

    // Identity view: inside when x is within [-1, 1].
    const CullingSet::Source none{nullptr, 0};
    world.main_set.insert(box_record(11, 7, cull_flag_visible, 0.0f), none);   // inside
    world.main_set.insert(box_record(2, 9, cull_flag_visible, 0.5f), none);    // inside
    world.main_set.insert(box_record(2, 3, cull_flag_visible, -0.9f), none);   // inside
    world.main_set.insert(box_record(2, 4, cull_flag_visible, 5.0f), none);    // culled
    world.main_set.insert(box_record(2, 5, 0, 0.0f), none);                    // invisible
    // At x = 50 the view test would reject this record. It survives because it bypasses the
    // kernel, and it has to carry the inside flag already, since nothing else sets it before
    // invisible and outside records are dropped.
    world.unculled.push_back(box_record(4, 1, cull_flag_visible | cull_flag_inside, 50.0f));  // never culled
    world.unculled.push_back(box_record(2, 6, cull_flag_inside, 0.0f));                       // invisible
    world.light_set.insert(box_record(5, 8, cull_flag_visible, 3.0f), none);   // culled
    world.light_set.insert(box_record(5, 2, cull_flag_visible, 0.2f), none);   // inside

    alignas(16) const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Array<CullObject> main_results(default_allocator()), light_results(default_allocator());
    for (int view = 0; view < 2; ++view) {  // the arrays are reused
        // The second pass must give the same lists as the first, so earlier results have to be
        // replaced and not added to.
        cull_render_world(world, identity, jobs, main_results, light_results);
        // The never-culled record {4, 1} is sorted in among the culled set's survivors, and types
        // compare as numbers, so 11 comes last.
        const std::vector<std::pair<u32, u32>> main{{2, 3}, {2, 9}, {4, 1}, {11, 7}};
        const std::vector<std::pair<u32, u32>> lights{{5, 2}};
        EXPECT_EQ(type_and_index(main_results), main);
        EXPECT_EQ(type_and_index(light_results), lights);
    }

    // An empty world culls nothing and keeps nothing.
    RenderWorld empty(default_allocator());
    // Both arrays still hold the previous view's records here, so this also shows that they are
    // emptied when there is nothing to cull.
    cull_render_world(empty, identity, jobs, main_results, light_results);
    EXPECT_TRUE(main_results.empty());
    EXPECT_TRUE(light_results.empty());
    main_results.free();
    light_results.free();
}

TEST(CullRenderWorld, KeepVisibleAndSort) {
    struct Case {
        u32 flags;
        u32 type;
        u32 index;
    };
    // A record stays only when both bit 1 and bit 2 are set, so 1, 2 and 0 are dropped. The 7
    // shows that a further bit does not matter.
    const Case records[] = {{3, 2, 5}, {1, 2, 1}, {2, 2, 2}, {3, 1, 9}, {7, 2, 0}, {0, 1, 1}, {3, 1, 4}};
    std::vector<CullObject> list;
    for (const Case& c : records) {
        CullObject record{};
        record.flags = c.flags;
        record.type_id = c.type;
        record.object_index = c.index;
        list.push_back(record);
    }
    // Survivors are moved to the front and counted, but the vector still has seven elements. Only
    // the first kept entries are meaningful, so the sort and the loop below stop there.
    const u32 kept = keep_visible(list.data(), static_cast<u32>(list.size()));
    ASSERT_EQ(kept, 4u);
    sort_by_type_and_index(list.data(), kept);
    const std::pair<u32, u32> expected[] = {{1, 4}, {1, 9}, {2, 0}, {2, 5}};
    for (u32 i = 0; i < kept; ++i)
        EXPECT_EQ(std::make_pair(list[i].type_id, list[i].object_index), expected[i]) << i;
    EXPECT_EQ(keep_visible(list.data(), 0), 0u);
}

}  // namespace
}  // namespace torven
