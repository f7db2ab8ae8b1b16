/*
 * Turns gui calls into finished vertices written straight into render messages, and owns the guis
 * and their material copies. A drawing call finds its material or font, reserves a message with
 * write_primitive, fills the vertices and, for the 3D variants, transforms them in place.
 * GuiWorld::create_gui builds and sorts the material table that Gui::find_material searches.
 * Destroying a gui runs the other way: render objects go first, then the table and the gui. Live
 * worlds form a process-wide list, through which is_live_gui can judge a handle without reading
 * it.
 */
#include "world/gui.h"

#include <algorithm>
#include <cstring>

#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "render/render_material.h"
#include "render/render_world_proxy.h"
#include "world/font.h"

namespace torven {

namespace {

constexpr Vector3 flat_normal{0, -1, 0};
constexpr f32 largest_float = 3.4028235e38f;
// A primitive message's byte size must fit 32 bits with its header.
constexpr u32 max_primitive_vertices = (0xFFFFFFFFu - gui_primitive_header_size - 64) / sizeof(GuiVertex);

using MaterialTable = Array<GuiMaterial*>;

Id64 font_type() { return Id64(String("font")); }

// Row-vector convention: p' = p x pose, translation added; normals take the
// upper 3 x 3 only.
Vector3 transform_point(const Vector3& p, const Matrix4x4& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

Vector3 rotate_vector(const Vector3& n, const Matrix4x4& m) {
    return {n.x * m.m[0][0] + n.y * m.m[1][0] + n.z * m.m[2][0], n.x * m.m[0][1] + n.y * m.m[1][1] + n.z * m.m[2][1],
            n.x * m.m[0][2] + n.y * m.m[1][2] + n.z * m.m[2][2]};
}

void transform_vertices(GuiVertex* vertices, u32 count, const Matrix4x4& pose) {
    for (u32 i = 0; i < count; ++i) {
        vertices[i].position = transform_point(vertices[i].position, pose);
        vertices[i].normal = rotate_vector(vertices[i].normal, pose);
    }
}

// Gui coordinates map to x and z, with depth on the y axis, hence the argument order: x, depth, y.
GuiVertex vertex(f32 x, f32 depth, f32 y, u32 colour, f32 u, f32 v) {
    return GuiVertex{{x, depth, y}, flat_normal, colour, u, v};
}

// Asks can_get before get_raw, so an unavailable font becomes an empty Font that callers handle
// like one without glyphs. The result points into the resource's block, so it is fetched anew for
// each call and not stored.
Font font_of(const ResourceManager* resources, const Id64& name) {
    if (!resources || !resources->can_get(font_type(), name))
        return Font{};
    const ResourceManager::RawBlock block = resources->get_raw(font_type(), name);
    return Font::from_block(block.data, block.size);
}

}  // namespace

// --- Gui ---

Gui::Gui(const GuiDescription& from, ResourceManager* resource_manager)
    : description(from), resources(resource_manager) {}

// Binary search that depends on the ascending key order create_gui gives the table. The returned
// pointer refers to the gui's own copy and is valid until clear() deletes it.
const Material* Gui::find_material(u32 key) const {
    const auto* table = static_cast<const MaterialTable*>(description.material_table);
    if (!table)
        return nullptr;
    u32 low = 0;
    u32 high = table->size();
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        const u32 k = (*table)[mid]->key;
        if (k == key)
            return &(*table)[mid]->material;
        if (k < key)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

void Gui::clear() {
    owner.reserved = 0;
    auto* table = static_cast<MaterialTable*>(description.material_table);
    if (!table)
        return;
    // The table came from this allocator too, so the reference is taken before the table is
    // deleted.
    Allocator& allocator = table->allocator();
    for (GuiMaterial* entry : *table)
        allocator.delete_object(entry);
    allocator.delete_object(table);
    // Nulling the pointer makes a second clear() return early and later lookups find no material.
    description.material_table = nullptr;
}

GuiVertex* Gui::write_primitive(u32 id, u32 layer, u32 vertex_count, const Material* material) {
    // Checked before the size is computed, because the 32-bit product below would wrap for a huge
    // count and reserve too small a message.
    if (vertex_count > max_primitive_vertices)
        return nullptr;
    const u32 size = gui_primitive_header_size + vertex_count * static_cast<u32>(sizeof(GuiVertex));
    auto* payload = static_cast<u8*>(
        RenderWorldProxy::write_state(owner, render_object_type_gui, size, gui_primitive_message_kind));
    if (!payload)
        return nullptr;
    // The header carries the vertex offset and the material's render handle, not a pointer to the
    // material. With vertex_count 0 the message is a header alone, which is how destroy_primitive
    // and empty text remove what an id showed; the returned pointer must then not be written
    // through.
    write_payload(payload, GuiPrimitiveMessage{{render_object_type_gui, owner.render_handle},
                                               id,
                                               layer,
                                               vertex_count,
                                               gui_primitive_header_size,
                                               material ? material->owner.render_handle : no_render_handle});
    return reinterpret_cast<GuiVertex*>(payload + gui_primitive_header_size);
}

void Gui::triangle(u32 id, const Vector3& a, const Vector3& b, const Vector3& c, u32 layer, u32 colour) {
    GuiVertex* out = write_primitive(id, layer, 3, nullptr);
    if (!out)
        return;
    out[0] = GuiVertex{a, flat_normal, colour, 0, 0};
    out[1] = GuiVertex{b, flat_normal, colour, 0, 0};
    out[2] = GuiVertex{c, flat_normal, colour, 0, 0};
}

void Gui::bitmap_or_rect(u32 id, const GuiRect& r, bool textured, const Matrix4x4* pose) {
    // An unknown key gives null, so the bitmap is still sent, with its uvs but with
    // no_render_handle as its material.
    const Material* material = textured ? find_material(r.material) : nullptr;
    GuiVertex* out = write_primitive(id, r.layer, 6, material);
    if (!out)
        return;
    const f32 left = r.x, right = r.x + r.width, bottom = r.y, top = r.y + r.height;
    // Untextured primitives carry uv 0.
    const f32 u0 = textured ? r.u0 : 0, u1 = textured ? r.u1 : 0;
    const f32 v0 = textured ? r.v0 : 0, v1 = textured ? r.v1 : 0;
    // Two triangles share the diagonal from bottom right to top left. v0 goes with the top edge: a
    // default bitmap has uv (0, 1) at its corner (0, 0) and uv (1, 0) at (100, 100).
    out[0] = vertex(left, r.depth, bottom, r.colour, u0, v1);
    out[1] = vertex(right, r.depth, bottom, r.colour, u1, v1);
    out[2] = vertex(left, r.depth, top, r.colour, u0, v0);
    out[3] = vertex(left, r.depth, top, r.colour, u0, v0);
    out[4] = vertex(right, r.depth, bottom, r.colour, u1, v1);
    out[5] = vertex(right, r.depth, top, r.colour, u1, v0);
    if (pose)
        transform_vertices(out, 6, *pose);
}

void Gui::write_text(u32 id, const GuiTextParameters& text, const Matrix4x4* pose) {
    TempAllocator scratch;
    Array<u32> code_points(scratch);
    decode_utf8_text(text.text ? text.text : "", code_points);
    const Font font = font_of(resources, text.font);
    // A font without glyphs draws nothing, which also removes what the id
    // showed before.
    const u32 count = font.empty() ? 0 : code_points.size();
    // Limits the count before it is multiplied by 6, so 6 * count cannot wrap. A longer text
    // returns without sending a message.
    if (count > max_primitive_vertices / 6)
        return;
    GuiVertex* out = write_primitive(id, text.layer, 6 * count, find_material(text.material));
    if (!out)
        return;
    // One pen runs through the whole text; glyph_quad moves it by each glyph's advance, so the
    // loop must go in text order.
    f32 pen = text.x;
    const f32 d = text.depth;
    const u32 c = text.colour;
    for (u32 i = 0; i < count; ++i) {
        Vector3 lo, hi;
        f32 uv_lo[2], uv_hi[2];
        // The result can be ignored: it is false only for an empty font, and count is 0 then.
        font.glyph_quad(code_points[i], pen, text.y, text.size, lo, uv_lo, hi, uv_hi);
        GuiVertex* q = out + 6 * i;
        // The low z corner takes the high v, because glyph rows run downwards in the texture while
        // z runs up.
        q[0] = vertex(lo.x, d, lo.z, c, uv_lo[0], uv_hi[1]);
        q[1] = vertex(lo.x, d, hi.z, c, uv_lo[0], uv_lo[1]);
        q[2] = vertex(hi.x, d, lo.z, c, uv_hi[0], uv_hi[1]);
        q[3] = vertex(hi.x, d, lo.z, c, uv_hi[0], uv_hi[1]);
        q[4] = vertex(lo.x, d, hi.z, c, uv_lo[0], uv_lo[1]);
        q[5] = vertex(hi.x, d, hi.z, c, uv_hi[0], uv_lo[1]);
    }
    // The pose is applied after layout, so position, size and pen are all in the gui's own plane
    // and the whole text moves as one piece.
    if (pose)
        transform_vertices(out, 6 * count, *pose);
}

// A null pose keeps the stored one, while x and y are replaced on every call. The description is
// updated before the message is requested, so the gui holds the new values even when there is no
// payload to write.
void Gui::move(const Matrix4x4* pose, f32 x, f32 y) {
    if (pose)
        description.pose = *pose;
    description.x = x;
    description.y = y;
    auto* payload = static_cast<u8*>(RenderWorldProxy::write_state(
        owner, render_object_type_gui, gui_description_message_size, gui_description_message_kind));
    // Sends the whole description, not just the changed fields, and leaves the first 8 bytes of
    // the payload as write_state returned them.
    if (payload)
        std::memcpy(payload + 8, &description, sizeof description);
}

void Gui::text_extents(const GuiTextParameters& text, Vector3& min, Vector3& max) const {
    // An inverted box, so the first quad replaces both corners without a special case.
    min = {largest_float, largest_float, largest_float};
    max = {-largest_float, -largest_float, -largest_float};
    TempAllocator scratch;
    Array<u32> code_points(scratch);
    decode_utf8_text(text.text ? text.text : "", code_points);
    const Font font = font_of(resources, text.font);
    f32 pen = text.x;
    for (u32 code_point : code_points) {
        Vector3 lo, hi;
        f32 uv_lo[2], uv_hi[2];
        // Fails on the first code point or not at all, since only an empty font returns false; the
        // box is then still inverted.
        if (!font.glyph_quad(code_point, pen, text.y, text.size, lo, uv_lo, hi, uv_hi))
            return;
        min = {std::min(min.x, lo.x), std::min(min.y, lo.y), std::min(min.z, lo.z)};
        max = {std::max(max.x, hi.x), std::max(max.y, hi.y), std::max(max.z, hi.z)};
    }
}

bool Gui::has_all_glyphs(const char* text, const Id64& font_name) const {
    TempAllocator scratch;
    Array<u32> code_points(scratch);
    decode_utf8_text(text ? text : "", code_points);
    const Font font = font_of(resources, font_name);
    // Uses find_glyph rather than glyph_quad, which would hide a missing glyph behind the font's
    // first one.
    for (u32 code_point : code_points)
        if (!font.find_glyph(code_point))
            return false;
    return true;
}

// --- GuiWorld ---

namespace {

// The first of the process's live gui worlds (main thread).
GuiWorld*& first_live_gui_world() {
    static GuiWorld* first = nullptr;
    return first;
}

}  // namespace

GuiWorld::GuiWorld(RenderWorldProxy* proxy, ResourceManager* resources)
    : allocator_("gui_world", default_allocator()), proxy_(proxy), resources_(resources), guis_(allocator_),
      next_live_(first_live_gui_world()) {
    // next_live_ took the previous head in the initializer list, so the new world can now become
    // the head without losing the rest.
    first_live_gui_world() = this;
}

// Compares addresses only and never dereferences handle, so a pointer to a freed gui can be passed
// in. The cost grows with the number of guis in all live worlds.
bool GuiWorld::is_live_gui(const void* handle) {
    for (const GuiWorld* world = first_live_gui_world(); world; world = world->next_live_)
        for (const Gui* gui : world->guis_)
            if (gui == handle)
                return true;
    return false;
}

GuiWorld::~GuiWorld() {
    // Walks the links themselves rather than the worlds, so removing the head and removing a later
    // world are the same assignment.
    for (GuiWorld** at = &first_live_gui_world(); *at; at = &(*at)->next_live_)
        if (*at == this) {
            *at = next_live_;
            break;
        }
    for (Gui* gui : guis_)
        free_gui(gui);
    guis_.free();
}

Gui* GuiWorld::create_gui(const GuiDescription* from, const void* const* materials, u32 material_count) {
    GuiDescription description = *from;
    // The caller's table pointer is dropped: the gui must own its table, because clear() deletes
    // it.
    description.material_table = nullptr;
    MaterialTable* table = nullptr;
    for (u32 i = 0; i < material_count; ++i) {
        const auto* resource = static_cast<const MaterialResource*>(materials[i]);
        if (!resource)
            continue;
        for (const MaterialEntry* entry : resource->entries) {
            // Made on the first entry, so a gui without materials keeps a null table, which
            // find_material, clear and forget_texture all accept.
            if (!table)
                table = allocator_.make_new<MaterialTable>(allocator_);
            // Each gui gets its own copy of every entry, so its render materials can be destroyed
            // with it without touching another gui's.
            auto* copy = allocator_.make_new<GuiMaterial>(allocator_, entry->name);
            copy->material.copy_from(entry->material);
            table->push_back(copy);
        }
    }
    if (table) {
        // Stable, so entries of one key keep their resource order.
        std::stable_sort(table->begin(), table->end(),
                         [](const GuiMaterial* a, const GuiMaterial* b) { return a->key < b->key; });
        if (proxy_ && proxy_->frame())
            for (GuiMaterial* entry : *table)
                create_render_material(*proxy_, entry->material);
        // Must be set before the gui is made below, because Gui copies the description.
        description.material_table = table;
    }
    Gui* gui = allocator_.make_new<Gui>(description, resources_);
    if (proxy_ && proxy_->frame())
        proxy_->create_gui(gui->owner, gui->description);
    gui->owner.reserved = gui_tag;
    guis_.push_back(gui);
    return gui;
}

void GuiWorld::destroy_gui(Gui* gui) {
    u32 index = 0;
    // Looks the pointer up before using it, so a gui that is null, already destroyed or from
    // another world is ignored.
    while (index < guis_.size() && guis_[index] != gui)
        ++index;
    if (index == guis_.size())
        return;
    if (proxy_) {
        // Has to precede free_gui, which deletes the table holding the material owners that are
        // handed to the proxy here.
        proxy_->destroy_object(gui->owner);
        // The render materials go with the gui that alone uses them.
        if (auto* table = static_cast<MaterialTable*>(gui->description.material_table))
            for (GuiMaterial* entry : *table)
                proxy_->destroy_object(entry->material.owner);
    }
    free_gui(gui);
    // Closes the gap by shifting: with guis A, B, C, destroying B moves C to index 1 and pop_back
    // drops the stale last slot.
    for (u32 i = index + 1; i < guis_.size(); ++i)
        guis_[i - 1] = guis_[i];
    guis_.pop_back();
}

u32 GuiWorld::forget_texture(const TextureImage* texture) {
    u32 count = 0;
    for (Gui* gui : guis_)
        if (auto* table = static_cast<MaterialTable*>(gui->description.material_table))
            for (GuiMaterial* entry : *table)
                count += entry->material.forget_texture(texture) ? 1 : 0;
    return count;
}

void GuiWorld::free_gui(Gui* gui) {
    // Runs first because it needs the gui's table pointer and resets the tag while the gui's
    // memory is still valid.
    gui->clear();
    allocator_.delete_object(gui);
}

}  // namespace torven
