// The immediate context's transfers: maps, updates, copies, clears, readback
// and presentation. Each runs on GL at once, on the render thread.

#include <algorithm>

#include "d3d11/immediate_context.h"

namespace d3d11_gl {

namespace {

// Mirrors what glCopyImageSubData demands: compatible formats and equal sample counts. Formats
// need only share a family, not be identical.
bool same_class(const Texture2D& a, const Texture2D& b) {
    return a.format().family == b.format().family && a.desc().SampleDesc.Count == b.desc().SampleDesc.Count &&
           is_depth_storage(a.storage()) == is_depth_storage(b.storage());
}

// The region of a box on a 2D subresource; false for an empty or
// three-dimensional box. Without a box the region stays as given.
bool box_region(const D3D11_BOX* box, UINT* x, UINT* y, UINT* width, UINT* height) {
    if (!box)
        return true;
    // Right, bottom and back are exclusive, so a flat box has front 0 and back 1. Refusing
    // inverted edges here also keeps the unsigned subtractions below from wrapping; left 16 and
    // right 48 give a width of 32.
    if (box->front != 0 || box->back != 1 || box->right <= box->left || box->bottom <= box->top)
        return false;
    *x = box->left;
    *y = box->top;
    *width = box->right - box->left;
    *height = box->bottom - box->top;
    return true;
}

}  // namespace

// Supports only dynamic buffers, mapped for discard or no-overwrite, with no flags. A null
// resource or a texture fails the cast and is refused along with the rest, before GL is touched.
// The result is written only on success, and both pitches report the full buffer size because a
// buffer has no rows.
HRESULT ImmediateContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                              D3D11_MAPPED_SUBRESOURCE* mapped) {
    auto* buffer = dynamic_cast<Buffer*>(resource);
    if (!buffer || !mapped || subresource != 0 || flags != 0 || !buffer->dynamic() ||
        (type != D3D11_MAP_WRITE_DISCARD && type != D3D11_MAP_WRITE_NO_OVERWRITE))
        return E_INVALIDARG;
    if (!begin_gl())
        return E_FAIL;
    void* p = buffer->map(device_.gl(), type);
    if (!p)
        return E_INVALIDARG;  // already mapped
    *mapped = D3D11_MAPPED_SUBRESOURCE{p, buffer->size(), buffer->size()};
    return S_OK;
}

void ImmediateContext::Unmap(ID3D11Resource* resource, UINT subresource) {
    auto* buffer = dynamic_cast<Buffer*>(resource);
    if (buffer && subresource == 0 && begin_gl())
        buffer->unmap(device_.gl());
}

// No size is passed, so data must cover the whole buffer.
void ImmediateContext::replace_buffer(Buffer* buffer, const void* data) {
    if (begin_gl())
        buffer->replace(device_.gl(), data);
}

void ImmediateContext::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                         const void* data, UINT row_pitch, UINT) {
    if (!resource || !data)
        return;
    if (auto* buffer = dynamic_cast<Buffer*>(resource)) {
        // For buffers only the box's left and right count, as byte offsets. The data pointer
        // starts at the region, not at the buffer: a box from 16 to 48 writes the first 32 bytes
        // of data at offset 16.
        UINT left = box ? box->left : 0, right = box ? box->right : buffer->size();
        // Requiring left below right rules out empty updates and keeps right - left from wrapping;
        // right is then the only edge to check against the size.
        if (subresource != 0 || buffer->desc().Usage != D3D11_USAGE_DEFAULT || left >= right || right > buffer->size())
            return;
        if (begin_gl())
            buffer->update(device_.gl(), left, right - left, data);
        return;
    }
    auto* texture = dynamic_cast<Texture2D*>(resource);
    if (!texture || texture->desc().Usage != D3D11_USAGE_DEFAULT || texture->multisampled() ||
        is_depth_storage(texture->storage()) || subresource >= texture->subresource_count())
        return;
    // Subresources are numbered by mip level first, then by array slice, so the remainder gives
    // the level.
    UINT mip = subresource % texture->desc().MipLevels;
    // The region starts as the whole level and box_region narrows it only when there is a box.
    UINT w = texture->mip_width(mip), h = texture->mip_height(mip);
    UINT x = 0, y = 0;
    if (!box_region(box, &x, &y, &w, &h))
        return;
    const FormatInfo& f = texture->format();
    if (!region_fits(f, texture->mip_width(mip), texture->mip_height(mip), x, y, w, h))
        return;
    // The pitch is the step from one row to the next, so it matters only when there are several; a
    // single row may come with a pitch of 0.
    if (row_count(f, h) > 1 && row_pitch < row_bytes(f, w))
        return;
    if (begin_gl())
        texture->upload(device_.gl(), subresource, x, y, w, h, data, row_pitch);
}

// Expects checked regions and a current GL context: both callers test the formats and sizes and
// call begin_gl first.
void ImmediateContext::copy_texture(Texture2D& dst, UINT dst_sub, UINT x, UINT y, Texture2D& src, UINT src_sub, UINT sx,
                                    UINT sy, UINT width, UINT height) {
    const GlApi& gl = device_.gl();
    // The destination may be a depth texture that remembers a clear, which stops being true once
    // it is copied over.
    dst.note_write();
    // GL addresses a layer through the z coordinate, so each index is split in two. With 3 mip
    // levels, subresource 7 is level 7 % 3 = 1 of slice 7 / 3 = 2. Each side divides by its own
    // level count, since the two textures may differ in it.
    UINT dst_mip = dst_sub % dst.desc().MipLevels, dst_slice = dst_sub / dst.desc().MipLevels;
    UINT src_mip = src_sub % src.desc().MipLevels, src_slice = src_sub / src.desc().MipLevels;
    gl.CopyImageSubData(src.realize(gl), src.target(), src_mip, sx, sy, src_slice, dst.realize(gl), dst.target(),
                        dst_mip, x, y, dst_slice, width, height, 1);
}

void ImmediateContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    if (!destination || !source || destination == source)
        return;
    auto* dst_buffer = dynamic_cast<Buffer*>(destination);
    auto* src_buffer = dynamic_cast<Buffer*>(source);
    // A buffer paired with a texture skips this branch and is dropped below, where one of the
    // texture casts yields null.
    if (dst_buffer && src_buffer) {
        if (dst_buffer->size() != src_buffer->size() || dst_buffer->desc().Usage == D3D11_USAGE_IMMUTABLE)
            return;
        if (begin_gl()) {
            const GlApi& gl = device_.gl();
            gl.CopyNamedBufferSubData(src_buffer->realize(gl), dst_buffer->realize(gl), 0, 0, src_buffer->size());
        }
        return;
    }
    auto* dst = dynamic_cast<Texture2D*>(destination);
    auto* src = dynamic_cast<Texture2D*>(source);
    if (!dst || !src || !same_class(*dst, *src) || dst->desc().Usage == D3D11_USAGE_IMMUTABLE)
        return;
    const D3D11_TEXTURE2D_DESC &a = dst->desc(), &b = src->desc();
    // With equal sizes, level counts and slice counts, one subresource index and one extent serve
    // both textures in the loop below.
    if (a.Width != b.Width || a.Height != b.Height || a.MipLevels != b.MipLevels || a.ArraySize != b.ArraySize)
        return;
    if (!begin_gl())
        return;
    for (UINT sub = 0; sub < dst->subresource_count(); ++sub) {
        UINT mip = sub % a.MipLevels;
        copy_texture(*dst, sub, 0, 0, *src, sub, 0, 0, dst->mip_width(mip), dst->mip_height(mip));
    }
}

void ImmediateContext::CopySubresourceRegion(ID3D11Resource* destination, UINT dst_sub, UINT x, UINT y, UINT z,
                                             ID3D11Resource* source, UINT src_sub, const D3D11_BOX* box) {
    if (!destination || !source)
        return;
    auto* dst_buffer = dynamic_cast<Buffer*>(destination);
    auto* src_buffer = dynamic_cast<Buffer*>(source);
    if (dst_buffer && src_buffer) {
        UINT left = box ? box->left : 0, right = box ? box->right : src_buffer->size();
        // In a buffer copy x is the destination byte offset. It is compared with the size before
        // being subtracted from it, so the subtraction can't wrap: for a 256-byte destination and
        // x = 200, a 64-byte range is refused because only 56 bytes remain.
        if (dst_sub != 0 || src_sub != 0 || left >= right || right > src_buffer->size() || x > dst_buffer->size() ||
            right - left > dst_buffer->size() - x || dst_buffer->desc().Usage == D3D11_USAGE_IMMUTABLE ||
            (dst_buffer == src_buffer))
            return;
        if (begin_gl()) {
            const GlApi& gl = device_.gl();
            gl.CopyNamedBufferSubData(src_buffer->realize(gl), dst_buffer->realize(gl), left, x, right - left);
        }
        return;
    }
    auto* dst = dynamic_cast<Texture2D*>(destination);
    auto* src = dynamic_cast<Texture2D*>(source);
    if (!dst || !src || z != 0 || !same_class(*dst, *src) || dst->desc().Usage == D3D11_USAGE_IMMUTABLE ||
        dst_sub >= dst->subresource_count() || src_sub >= src->subresource_count())
        return;
    UINT src_mip = src_sub % src->desc().MipLevels, dst_mip = dst_sub % dst->desc().MipLevels;
    UINT sx = 0, sy = 0, w = src->mip_width(src_mip), h = src->mip_height(src_mip);
    if (!box_region(box, &sx, &sy, &w, &h))
        return;
    // The extent comes from the source alone, so it must be checked against the destination level
    // as well, at the destination position.
    if (!region_fits(src->format(), src->mip_width(src_mip), src->mip_height(src_mip), sx, sy, w, h) ||
        !region_fits(dst->format(), dst->mip_width(dst_mip), dst->mip_height(dst_mip), x, y, w, h))
        return;
    if (begin_gl())
        copy_texture(*dst, dst_sub, x, y, *src, src_sub, sx, sy, w, h);
}

void ImmediateContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
    if (!view || !color || !begin_gl())
        return;
    auto* v = static_cast<RenderTargetView*>(view);
    const GlApi& gl = device_.gl();
    // This framebuffer has the view as its single attachment, so the clears below address draw
    // buffer 0 whatever slot the target is bound to for drawing.
    GLuint fbo = pipeline_.target_framebuffer(*v);
    device_.gl_context().hold_scene();  // a clear of another target ends the scene
    // Clears ignore scissors and write masks, as Direct3D's do; sRGB views
    // encode the colour on the way in.
    gl.Disable(GL_SCISSOR_TEST);
    // The last draw's blend state may have masked some channels, and GL clears obey the mask.
    gl.ColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const FormatInfo& f = *v->format();
    // GL needs the clear call that matches the format's type; a float clear of an integer target
    // gives undefined results. The conversion drops the fraction, so 2.7 clears to 2.
    if (f.flags & kSignedInt) {
        GLint c[4] = {static_cast<GLint>(color[0]), static_cast<GLint>(color[1]), static_cast<GLint>(color[2]),
                      static_cast<GLint>(color[3])};
        gl.ClearNamedFramebufferiv(fbo, GL_COLOR, 0, c);
    } else if (f.flags & kUnsignedInt) {
        GLuint c[4] = {static_cast<GLuint>(color[0]), static_cast<GLuint>(color[1]), static_cast<GLuint>(color[2]),
                       static_cast<GLuint>(color[3])};
        gl.ClearNamedFramebufferuiv(fbo, GL_COLOR, 0, c);
    } else {
        gl.ClearNamedFramebufferfv(fbo, GL_COLOR, 0, color);
    }
    // The scissor test and colour mask were changed without the pipeline's knowledge; without this
    // the next draw could trust its shadow and leave them wrong.
    pipeline_.invalidate_output_state();
}

void ImmediateContext::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) {
    if (!view || !(flags & (D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL)) || !begin_gl())
        return;
    auto* v = static_cast<DepthStencilView*>(view);
    // Of the depth formats only this one is treated as having stencil; on others the stencil flag
    // is ignored.
    bool has_stencil = v->shape().internal == GL_DEPTH24_STENCIL8;
    // Clamped before it is compared or stored, so a depth of 1.5 is treated as the same clear as
    // 1.0.
    GLfloat d = std::clamp(depth, 0.0f, 1.0f);
    GLint s = stencil;
    bool clear_depth = flags & D3D11_CLEAR_DEPTH, clear_stencil = (flags & D3D11_CLEAR_STENCIL) && has_stencil;
    // A target that holds this clear already (the after-present clear, then
    // the first pass's own) is not cleared again: a clear writes every
    // pixel of the region, which costs a software rasteriser as much as a
    // full-screen pass.
    Texture2D* texture = v->texture();
    const TextureViewShape& shape = v->shape();
    // The remembered clear is tied to the view's level and layers, so clearing one slice doesn't
    // pass for a clear of another.
    const Texture2D::Region region{shape.min_level, shape.min_layer, shape.layers};
    if (texture && (clear_depth || clear_stencil) && texture->holds_clear(region, clear_depth, d, clear_stencil, stencil))
        return;
    const GlApi& gl = device_.gl();
    GLuint fbo = pipeline_.depth_framebuffer(*v);
    device_.gl_context().hold_scene();  // a clear of another target ends the scene
    // GL clears obey the scissor, the depth mask and the stencil write mask, all of which an
    // earlier draw may have left restrictive.
    gl.Disable(GL_SCISSOR_TEST);
    gl.DepthMask(GL_TRUE);
    gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
    // Depth and stencil share one packed attachment, so clearing both takes a single combined
    // call.
    if (clear_depth && clear_stencil) {
        gl.ClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, d, s);
    } else if (clear_depth) {
        gl.ClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &d);
    } else if (clear_stencil) {
        gl.ClearNamedFramebufferiv(fbo, GL_STENCIL, 0, &s);
    }
    // Recorded for holds_clear. Draws, copies, dispatches and partial clears call note_write on
    // the texture, which ends the record.
    if (texture)
        texture->note_clear(region, clear_depth, d, clear_stencil, stencil);
    pipeline_.invalidate_output_state();
}

void ImmediateContext::ClearDepthStencilRects(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil,
                                              const D3D11_RECT* rects, UINT count) {
    if (!view || !rects || count == 0 || !(flags & (D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL)) || !begin_gl())
        return;
    auto* v = static_cast<DepthStencilView*>(view);
    const bool has_stencil = v->shape().internal == GL_DEPTH24_STENCIL8;
    const GLfloat d = std::clamp(depth, 0.0f, 1.0f);
    const GLint s = stencil;
    const bool clear_depth = flags & D3D11_CLEAR_DEPTH, clear_stencil = (flags & D3D11_CLEAR_STENCIL) && has_stencil;
    // Reached when only stencil was asked for and the format has none. Leaving here also
    // guarantees that the last branch in the loop really means stencil alone.
    if (!clear_depth && !clear_stencil)
        return;
    const GlApi& gl = device_.gl();
    const GLuint fbo = pipeline_.depth_framebuffer(*v);
    device_.gl_context().hold_scene();  // a clear of another target ends the scene
    // The opposite of the full clears: here the scissor is what confines each clear to its
    // rectangle.
    gl.Enable(GL_SCISSOR_TEST);
    gl.DepthMask(GL_TRUE);
    gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
    bool cleared = false;
    for (UINT i = 0; i < count; ++i) {
        const D3D11_RECT& r = rects[i];
        // Empty or inverted rectangles are skipped, as GL reports an error for a negative scissor
        // size. A rectangle from (10, 20) to (110, 70) becomes a 100 by 50 scissor at (10, 20),
        // with no vertical flip.
        if (r.right <= r.left || r.bottom <= r.top)
            continue;
        // The scissor takes the rectangle as the viewports take theirs.
        gl.ScissorIndexed(0, r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (clear_depth && clear_stencil)
            gl.ClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, d, s);
        else if (clear_depth)
            gl.ClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &d);
        else
            gl.ClearNamedFramebufferiv(fbo, GL_STENCIL, 0, &s);
        cleared = true;
    }
    gl.Disable(GL_SCISSOR_TEST);
    // Scissor 0 in GL now holds the last rectangle used, so the recorded scissors must be sent
    // again before the next draw.
    dirty_ |= kDirtyScissors;
    // Part of a level cleared: the texture holds no clear of a whole view.
    if (cleared && v->texture())
        v->texture()->note_write();
    pipeline_.invalidate_output_state();
}

GLuint ImmediateContext::resolve(Texture2D& texture) {
    const GlApi& gl = device_.gl();
    const D3D11_TEXTURE2D_DESC& d = texture.desc();
    GLuint resolved = 0;
    gl.CreateTextures(GL_TEXTURE_2D, 1, &resolved);
    // One level in the source's own storage format, because a multisample resolve needs matching
    // formats.
    gl.TextureStorage2D(resolved, 1, texture.storage(), d.Width, d.Height);
    // Two scratch slots are used because the blit needs its read and draw framebuffers at the same
    // time.
    GLuint read = pipeline_.scratch_framebuffer(0, texture.realize(gl), 0);
    GLuint draw = pipeline_.scratch_framebuffer(1, resolved, 0);
    // Blits are clipped by the scissor, and with sRGB conversion on they could alter the stored
    // values.
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_FRAMEBUFFER_SRGB);
    // A blit draws a scene of its own between two ends.
    device_.gl_context().hold_scene();
    // Source and destination rectangles must be equal in size for a multisampled read; the filter
    // has no effect at that scale.
    gl.BlitNamedFramebuffer(read, draw, 0, 0, d.Width, d.Height, 0, 0, d.Width, d.Height, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
    device_.gl_context().hold_scene();
    // Conversion on is the resting state that sRGB target views rely on, so it is restored after
    // each use.
    gl.Enable(GL_FRAMEBUFFER_SRGB);
    pipeline_.invalidate_output_state();
    return resolved;
}

// Reads the top mip level of one slice as tightly packed RGBA8. Integer and depth textures are
// refused, and so are multisampled arrays, since resolve makes a copy with a single layer.
HRESULT ImmediateContext::read_texture(Texture2D* texture, UINT slice, void* rgba8, SIZE_T size) {
    if (!texture || !rgba8)
        return E_INVALIDARG;
    const D3D11_TEXTURE2D_DESC& d = texture->desc();
    // Widened before multiplying so the product is computed in SIZE_T; 1920 by 1080 needs
    // 8,294,400 bytes.
    SIZE_T needed = SIZE_T{d.Width} * d.Height * 4;
    if (texture->format().integer() || is_depth_storage(texture->storage()) || slice >= d.ArraySize || size < needed ||
        (texture->multisampled() && d.ArraySize > 1))
        return E_INVALIDARG;
    if (!begin_gl())
        return E_FAIL;
    const GlApi& gl = device_.gl();
    // Makes earlier shader writes visible to the readback, and to the blit when the texture has to
    // be resolved first.
    gl.MemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
    GLuint name = texture->realize(gl);
    GLuint resolved = texture->multisampled() ? resolve(*texture) : 0;
    // The resolved copy has only layer 0, while a plain texture is read at its slice. Rows of
    // four-byte pixels already meet GL's default pack alignment of 4, so no padding appears
    // between them.
    gl.GetTextureSubImage(resolved ? resolved : name, 0, 0, 0, resolved ? 0 : slice, d.Width, d.Height, 1, GL_RGBA,
                          GL_UNSIGNED_BYTE, static_cast<GLsizei>(needed), rgba8);
    if (resolved)
        gl.DeleteTextures(1, &resolved);
    return S_OK;
}

HRESULT ImmediateContext::read_buffer(Buffer* buffer, UINT offset, UINT size, void* data) {
    // The offset is checked first so that the subtraction can't wrap; a size of 0 at the very end
    // is accepted.
    if (!buffer || !data || offset > buffer->size() || size > buffer->size() - offset)
        return E_INVALIDARG;
    if (!begin_gl())
        return E_FAIL;
    const GlApi& gl = device_.gl();
    // Without this barrier, GL doesn't promise that earlier shader writes to the buffer show up in
    // the readback.
    gl.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    gl.GetNamedBufferSubData(buffer->realize(gl), offset, size, data);
    return S_OK;
}

void ImmediateContext::present(Texture2D* back_buffer, SDL_Window* window, UINT sync_interval) {
    if (!begin_gl())
        return;
    const GlApi& gl = device_.gl();
    GlContext& context = device_.gl_context();
    // Any of the three ends the frame without showing anything, but only a null window makes the
    // context leave the one it had.
    if (!window || !context.windowed() || !back_buffer) {
        if (!window)
            context.leave_window();  // its window has closed
        context.end_frame();  // headless: the frame ends here (its sync flushes)
        return;
    }
    context.hold_scene();
    // Has to finish before the scratch framebuffer is set up below, because resolve uses scratch
    // slot 0 itself.
    GLuint resolved = back_buffer->multisampled() ? resolve(*back_buffer) : 0;
    GLuint source = resolved ? resolved : back_buffer->realize(gl);
    GLuint read = pipeline_.scratch_framebuffer(0, source, 0);
    gl.Disable(GL_SCISSOR_TEST);
    // Keeps GL from encoding the colours a second time on their way to the window.
    gl.Disable(GL_FRAMEBUFFER_SRGB);
    const D3D11_TEXTURE2D_DESC& d = back_buffer->desc();
    context.present_to_window(window, read, static_cast<int>(d.Width), static_cast<int>(d.Height),
                              static_cast<int>(sync_interval));
    context.end_frame();
    gl.Enable(GL_FRAMEBUFFER_SRGB);
    pipeline_.invalidate_output_state();
    // Deleted only now, since the scratch framebuffer read from it while presenting.
    if (resolved)
        gl.DeleteTextures(1, &resolved);
}

}  // namespace d3d11_gl
