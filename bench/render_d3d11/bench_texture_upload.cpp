// 200 textures of 256 x 256 DXT1 with their nine mip levels, uploaded through
// a resource context and the resource manager, against the same uploads as
// direct GL calls. Both sides end with glFinish, so both include the GL
// upload; the stand-in makes its GL textures at once on the thread where its
// context is current (the render thread), and at first use elsewhere, so the
// engine side makes them there too. Both sides upload 200 images of their own
// and delete their textures between rounds, untimed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "content/dds_writer.h"
#include "d3d11/device.h"
#include "d3d11/immediate_context.h"
#include "d3d11/texture.h"
#include "foundation/memory/memory.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"
#include "render/d3d11/dds_reader.h"
#include "render/texture_image.h"
#include "window/win32_window.h"

namespace {

using namespace torven;

constexpr int kTextures = 200;
constexpr u32 kSide = 256;
constexpr u32 kLevels = 9;

struct Fixture {
    D3DRenderDevice* device = nullptr;
    bool ok = false;
    std::vector<std::uint8_t> dds;

    Fixture() {
        setenv("LP_NUM_THREADS", "0", 0);
        win32::init_window_system(win32::Backend::headless);
        device = default_allocator().make_new<D3DRenderDevice>(default_allocator());
        ok = device->initialize({0, 0, 1, 0, false, false, 0xA000});
        dds = content::write_dds(content::make_dds_image(content::DdsFormat::dxt1, kSide, kSide, kLevels, false));
    }
    ~Fixture() { default_allocator().delete_object(device); }
    d3d11_gl::Device& internal() { return *static_cast<d3d11_gl::Device*>(device->d3d_device()); }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// The images both sides upload: each its own copy of the source, so neither
// side reads data another upload has just brought into the cache.
std::vector<TextureImage*> read_images(const Fixture& f) {
    std::vector<TextureImage*> images;
    for (int i = 0; i < kTextures; ++i) {
        auto* image = default_allocator().make_new<TextureImage>(default_allocator());
        const char* why = nullptr;
        read_dds(*image, f.dds.data(), f.dds.size(), default_allocator(), &why);
        images.push_back(image);
    }
    return images;
}

void free_images(const std::vector<TextureImage*>& images) {
    for (TextureImage* image : images) {
        for (u8* surface : image->surfaces)
            default_allocator().deallocate(surface);
        default_allocator().delete_object(image);
    }
}

void BM_ResourceContextUploads(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok || !f.internal().gl_context().make_current()) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    const std::vector<TextureImage*> images = read_images(f);
    const d3d11_gl::GlApi& gl = f.internal().gl();
    D3DResourceManager& manager = f.device->resources();
    for (auto _ : state) {
        RenderResourceContext* context = f.device->new_resource_context();
        for (TextureImage* image : images)
            context->create(*image);
        f.device->execute_resource_contexts(1, &context);
        for (TextureImage* image : images) {
            D3DTextureRecord* record = manager.texture(image->handle);
            static_cast<d3d11_gl::Texture2D*>(record->texture->texture())->realize(gl);
        }
        gl.Finish();
        state.PauseTiming();
        for (TextureImage* image : images)
            context->release(*image);
        f.device->execute_resource_contexts(1, &context);
        f.device->free_resource_context(context);
        // The stand-in deletes released GL textures at its next GL call, as
        // in every frame; the direct side deletes its own here too.
        f.internal().immediate().Flush();
        state.ResumeTiming();
    }
    free_images(images);
    state.SetItemsProcessed(state.iterations() * kTextures);
}

void BM_DirectGlUploads(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok || !f.internal().gl_context().make_current()) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    const d3d11_gl::GlApi& gl = f.internal().gl();
    const std::vector<TextureImage*> images = read_images(f);
    GLuint names[kTextures];
    for (auto _ : state) {
        gl.CreateTextures(GL_TEXTURE_2D, kTextures, names);
        for (int i = 0; i < kTextures; ++i) {
            const GLuint name = names[i];
            const TextureImage& image = *images[static_cast<size_t>(i)];
            gl.TextureStorage2D(name, kLevels, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, kSide, kSide);
            u32 side = kSide;
            for (u32 level = 0; level < kLevels; ++level) {
                const u32 size = static_cast<u32>(texture_surface_size(texture_format_dxt1, side, side));
                gl.CompressedTextureSubImage2D(name, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(side),
                                               static_cast<GLsizei>(side), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                                               static_cast<GLsizei>(size), image.surfaces[level]);
                side = side / 2 ? side / 2 : 1;
            }
        }
        gl.Finish();
        state.PauseTiming();
        gl.DeleteTextures(kTextures, names);
        state.ResumeTiming();
    }
    free_images(images);
    state.SetItemsProcessed(state.iterations() * kTextures);
}

BENCHMARK(BM_ResourceContextUploads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectGlUploads)->Unit(benchmark::kMillisecond);

class TimeCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median" || (run.aggregate_name.empty() && !times.count(run.run_name.str())))
                times[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    memory_init();
    benchmark::Initialize(&argc, argv);
    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto ours = collector.times.find("BM_ResourceContextUploads");
    auto baseline = collector.times.find("BM_DirectGlUploads");
    if (ours != collector.times.end() && baseline != collector.times.end() && baseline->second > 0) {
        const double ratio = ours->second / baseline->second;
        // Informational: the engine side adds the context walk and the
        // stand-in's copy of the initial data.
        std::printf("goal: 200 DXT1 256x256 uploads, resource context / direct GL ratio %.2f target <= 1.50 %s\n",
                    ratio, ratio <= 1.50 ? "met" : "NOT met");
    }
    delete &fixture();
    benchmark::Shutdown();
    memory_shutdown();
    return 0;
}
