#pragma once
// Guis of one world: retained sets of coloured, optionally textured
// triangles that scripts build primitive by primitive, drawn by their
// RenderGui on the render thread in screen space (screen gui) or on a plane
// in the world (world gui).
//
// The game side keeps no primitives: every primitive operation writes the
// primitive's final vertices at once as a message to the gui's RenderGui
// (layout: render/gui_description.h), which keeps and batches them. A
// primitive is named by a 32-bit id the gui hands out (next_primitive_id);
// creating and updating are the same message, destroying sends no vertices.
// Main thread only.
//
//   GuiWorld guis(&proxy, &resources);
//   Gui* gui = guis.create_gui(&description, materials, 0);
//   gui->rect(gui->next_primitive_id++, GuiRect{});
//   guis.destroy_gui(gui);

#include <cstddef>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "render/gui_description.h"
#include "render/material.h"
#include "render/render_object.h"
#include "world/world_subsystems.h"

namespace torven {

class RenderWorldProxy;
class ResourceManager;

// The first word of a live Gui.
constexpr u32 gui_tag = 0x45324383u;

// One of a gui's materials, under the key (name id) of its material entry.
struct GuiMaterial {
    GuiMaterial(Allocator& allocator, u32 material_key) : key(material_key), material(allocator) {}
    u32 key;
    Material material;
};
static_assert(offsetof(GuiMaterial, material) == 8 && sizeof(GuiMaterial) == 64, "see docs/layout.md");

// A rectangle or bitmap: where, how big, which layer and colour; bitmaps
// add a material key and a uv rectangle.
struct GuiRect {
    f32 x = 0;
    f32 y = 0;
    f32 depth = 0;
    f32 width = 100;
    f32 height = 100;
    u32 layer = 0;
    u32 colour = 0xFFFFFFFFu;
    u32 material = 0;
    f32 u0 = 0;
    f32 v0 = 0;
    f32 u1 = 1;
    f32 v1 = 1;
};

// A text primitive or query. text is UTF-8, zero-terminated, read during
// the call only; font is the "font" resource's name, material the key of
// the gui material holding the glyph texture.
struct GuiTextParameters {
    f32 x = 0;
    f32 y = 0;
    f32 depth = 0;
    f32 width = 100;
    f32 height = 100;
    u32 layer = 0;
    u32 colour = 0xFFFFFFFFu;
    const char* text = "";
    Id64 font;
    f32 size = 12;
    u32 material = 0;
};

class Gui {
public:
    // Made by GuiWorld::create_gui only.
    Gui(const GuiDescription& description, ResourceManager* resources);

    // Reserves a primitive message of vertex_count vertices for id and
    // returns its vertex area, which the caller fills; null when there is no
    // frame to write into or the vertices cannot fit one message.
    GuiVertex* write_primitive(u32 id, u32 layer, u32 vertex_count, const Material* material);

    void triangle(u32 id, const Vector3& a, const Vector3& b, const Vector3& c, u32 layer, u32 colour);
    void rect(u32 id, const GuiRect& rect) { bitmap_or_rect(id, rect, false, nullptr); }
    void rect_3d(u32 id, const GuiRect& rect, const Matrix4x4& pose) { bitmap_or_rect(id, rect, false, &pose); }
    void bitmap(u32 id, const GuiRect& rect) { bitmap_or_rect(id, rect, true, nullptr); }
    void bitmap_3d(u32 id, const GuiRect& rect, const Matrix4x4& pose) { bitmap_or_rect(id, rect, true, &pose); }
    void text(u32 id, const GuiTextParameters& text) { write_text(id, text, nullptr); }
    void text_3d(u32 id, const GuiTextParameters& text, const Matrix4x4& pose) { write_text(id, text, &pose); }
    void destroy_primitive(u32 id) { write_primitive(id, 0, 0, nullptr); }

    // Stores the pose and the screen position, then sends the description.
    void move(const Matrix4x4* pose, f32 x, f32 y);

    // The box of the text's quads (y 0); an empty text, or one in a font
    // that is not loaded or has no glyphs, leaves min at +max float and max
    // at -max float.
    void text_extents(const GuiTextParameters& text, Vector3& min, Vector3& max) const;
    // False once a code point of text has no glyph in the font (a font that
    // is not loaded has none); true for an empty text.
    bool has_all_glyphs(const char* text, const Id64& font) const;

    // The material of key in the gui's table; null without one.
    const Material* find_material(u32 key) const;
    // Tag 0 and the material table's entries freed (their render objects
    // are destroyed by the gui world first).
    void clear();

    // owner.reserved is the tag.
    RenderObjectOwner owner;
    GuiDescription description;
    ResourceManager* resources;
    u32 next_primitive_id = 0;

private:
    void bitmap_or_rect(u32 id, const GuiRect& rect, bool textured, const Matrix4x4* pose);
    void write_text(u32 id, const GuiTextParameters& text, const Matrix4x4* pose);
};
static_assert(offsetof(Gui, description) == 16 && offsetof(Gui, resources) == 136 &&
                  offsetof(Gui, next_primitive_id) == 144 && sizeof(Gui) == 152,
              "see docs/layout.md");

class GuiWorld {
public:
    GuiWorld(RenderWorldProxy* proxy, ResourceManager* resources);
    // Clears and frees every gui; the render guis go with the render world.
    ~GuiWorld();
    GuiWorld(const GuiWorld&) = delete;
    GuiWorld& operator=(const GuiWorld&) = delete;

    // materials: loaded "material" resources (MaterialResource), each of
    // whose materials enters the gui's table under its name id.
    Gui* create_gui(const GuiDescription* description, const void* const* materials, u32 material_count);
    // Destroys the gui's render object and its materials' render objects,
    // then frees it; the other guis keep their order.
    void destroy_gui(Gui* gui);
    void update(f32 dt) {}
    // Before the texture is freed: the guis' materials that bound it have
    // none there (Material::forget_texture); returns how many did.
    u32 forget_texture(const TextureImage* texture);

    const Array<Gui*>& guis() const { return guis_; }
    TraceAllocator& allocator() { return allocator_; }

    // Whether handle is a live gui of any gui world of the process: a
    // script's gui handle is checked here before anything reads it, since a
    // destroyed gui's memory may be gone (main thread).
    static bool is_live_gui(const void* handle);

private:
    void free_gui(Gui* gui);

    TraceAllocator allocator_;
    RenderWorldProxy* proxy_;
    ResourceManager* resources_;
    Array<Gui*> guis_;
    // The process's live gui worlds, linked through this member.
    GuiWorld* next_live_ = nullptr;
};

// The services a World makes for itself when given none: gui calls go to its
// gui world, particle calls to the ParticleWorld the world attaches.
class GuiWorldServices : public WorldServices {
public:
    explicit GuiWorldServices(GuiWorld* guis) : guis_(guis) {}
    void update_gui(f32 dt) override { guis_->update(dt); }
    void* create_gui(const GuiDescription& description, const void* const* materials, u32 material_count) override {
        return guis_->create_gui(&description, materials, material_count);
    }
    void destroy_gui(void* gui) override { guis_->destroy_gui(static_cast<Gui*>(gui)); }

private:
    GuiWorld* guis_;
};

}  // namespace torven
