/*
 * Declares a table of OpenGL function pointers that start out null and are filled by one call to
 * load, which has to succeed before the table is used. GlContext loads its table while it creates
 * a context, then checks the version and extensions through it and sets the lasting state. Most
 * object calls are the direct state access kind, which name the buffer, texture or framebuffer
 * they change, so editing an object does not disturb what is bound.
 */
#pragma once
// The OpenGL 4.5 core entry points the stand-in calls, loaded through the
// context's own lookup (eglGetProcAddress or SDL_GL_GetProcAddress).
//
// One table per device; the render thread alone calls through it, with the
// device's GL context current.
//
//   GlApi gl; if (!gl.load(eglGetProcAddress_adapter)) fail();
//   gl.Enable(GL_FRAMEBUFFER_SRGB);

#include <GL/glcorearb.h>

namespace d3d11_gl {

// Formats the core header leaves to EXT_texture_sRGB.
constexpr GLenum GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1 = 0x8C4D;
// DXT3 and DXT5 take 16 bytes per 4 x 4 block where DXT1 takes 8: a row of blocks 256 pixels wide
// is 64 x 16 = 1024 bytes.
constexpr GLenum GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3 = 0x8C4E;
constexpr GLenum GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5 = 0x8C4F;

using GlProcLookup = void* (*)(const char* name);

// Plain pointers with no ownership, so a table can be copied: make_compile_current copies the
// device's table when the compile context shares its objects, and loads a separate one when it
// does not.
struct GlApi {
    // Returns false when a core entry point is missing. Optional ones
    // (PolygonOffsetClamp) stay null.
    bool load(GlProcLookup lookup);

    PFNGLGETERRORPROC GetError = nullptr;
    PFNGLGETSTRINGPROC GetString = nullptr;
    PFNGLGETSTRINGIPROC GetStringi = nullptr;
    PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
    PFNGLENABLEPROC Enable = nullptr;
    PFNGLDISABLEPROC Disable = nullptr;
    PFNGLENABLEIPROC Enablei = nullptr;
    PFNGLDISABLEIPROC Disablei = nullptr;
    PFNGLFLUSHPROC Flush = nullptr;
    PFNGLFINISHPROC Finish = nullptr;
    PFNGLFENCESYNCPROC FenceSync = nullptr;
    PFNGLDELETESYNCPROC DeleteSync = nullptr;
    // A timeout of 0 polls without blocking. GL_TIMEOUT_EXPIRED then means not done yet, which
    // settle keeps apart from a failed wait.
    PFNGLCLIENTWAITSYNCPROC ClientWaitSync = nullptr;
    // finish_setup sets both alignments to 1, so rows are tightly packed: a row of three one-byte
    // pixels takes 3 bytes, not the 4 of GL's default.
    PFNGLPIXELSTOREIPROC PixelStorei = nullptr;
    PFNGLDEBUGMESSAGECALLBACKPROC DebugMessageCallback = nullptr;
    PFNGLMEMORYBARRIERPROC MemoryBarrier = nullptr;

    // Rasterizer.
    PFNGLCLIPCONTROLPROC ClipControl = nullptr;
    // A core profile accepts only GL_FRONT_AND_BACK as the face.
    PFNGLPOLYGONMODEPROC PolygonMode = nullptr;
    PFNGLCULLFACEPROC CullFace = nullptr;
    PFNGLFRONTFACEPROC FrontFace = nullptr;
    PFNGLPOLYGONOFFSETPROC PolygonOffset = nullptr;
    // Test for null before calling: finish_setup clears it when the extension is not listed, even
    // if the lookup gave an address.
    PFNGLPOLYGONOFFSETCLAMPPROC PolygonOffsetClamp = nullptr;
    PFNGLVIEWPORTINDEXEDFPROC ViewportIndexedf = nullptr;
    PFNGLDEPTHRANGEINDEXEDPROC DepthRangeIndexed = nullptr;
    PFNGLSCISSORINDEXEDPROC ScissorIndexed = nullptr;
    PFNGLPROVOKINGVERTEXPROC ProvokingVertex = nullptr;
    PFNGLPATCHPARAMETERIPROC PatchParameteri = nullptr;

    // Output merger.
    PFNGLDEPTHFUNCPROC DepthFunc = nullptr;
    // Masks and the scissor apply to the ClearNamedFramebuffer calls as well, so a depth clear
    // with the depth mask off changes nothing.
    PFNGLDEPTHMASKPROC DepthMask = nullptr;
    PFNGLSTENCILFUNCSEPARATEPROC StencilFuncSeparate = nullptr;
    PFNGLSTENCILOPSEPARATEPROC StencilOpSeparate = nullptr;
    PFNGLSTENCILMASKSEPARATEPROC StencilMaskSeparate = nullptr;
    // The forms ending in i set one draw buffer; those without it set all of them at once,
    // overwriting earlier per-buffer state.
    PFNGLBLENDFUNCSEPARATEIPROC BlendFuncSeparatei = nullptr;
    PFNGLBLENDEQUATIONSEPARATEIPROC BlendEquationSeparatei = nullptr;
    PFNGLCOLORMASKIPROC ColorMaski = nullptr;
    PFNGLBLENDFUNCSEPARATEPROC BlendFuncSeparate = nullptr;
    PFNGLBLENDEQUATIONSEPARATEPROC BlendEquationSeparate = nullptr;
    PFNGLCOLORMASKPROC ColorMask = nullptr;
    PFNGLBLENDCOLORPROC BlendColor = nullptr;
    PFNGLSAMPLEMASKIPROC SampleMaski = nullptr;

    // Buffers.
    PFNGLCREATEBUFFERSPROC CreateBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
    PFNGLNAMEDBUFFERDATAPROC NamedBufferData = nullptr;
    PFNGLNAMEDBUFFERSUBDATAPROC NamedBufferSubData = nullptr;
    PFNGLMAPNAMEDBUFFERRANGEPROC MapNamedBufferRange = nullptr;
    // Returns GL_FALSE when the contents were lost while mapped, and the data must then be written
    // again.
    PFNGLUNMAPNAMEDBUFFERPROC UnmapNamedBuffer = nullptr;
    PFNGLCOPYNAMEDBUFFERSUBDATAPROC CopyNamedBufferSubData = nullptr;
    PFNGLGETNAMEDBUFFERSUBDATAPROC GetNamedBufferSubData = nullptr;
    PFNGLBINDBUFFERRANGEPROC BindBufferRange = nullptr;
    PFNGLBINDBUFFERBASEPROC BindBufferBase = nullptr;

    // Textures and samplers.
    PFNGLGENTEXTURESPROC GenTextures = nullptr;
    PFNGLCREATETEXTURESPROC CreateTextures = nullptr;
    PFNGLDELETETEXTURESPROC DeleteTextures = nullptr;
    PFNGLTEXTURESTORAGE2DPROC TextureStorage2D = nullptr;
    PFNGLTEXTURESTORAGE3DPROC TextureStorage3D = nullptr;
    PFNGLTEXTURESTORAGE2DMULTISAMPLEPROC TextureStorage2DMultisample = nullptr;
    PFNGLTEXTURESTORAGE3DMULTISAMPLEPROC TextureStorage3DMultisample = nullptr;
    PFNGLTEXTURESUBIMAGE2DPROC TextureSubImage2D = nullptr;
    PFNGLTEXTURESUBIMAGE3DPROC TextureSubImage3D = nullptr;
    PFNGLCOMPRESSEDTEXTURESUBIMAGE2DPROC CompressedTextureSubImage2D = nullptr;
    PFNGLCOMPRESSEDTEXTURESUBIMAGE3DPROC CompressedTextureSubImage3D = nullptr;
    // The source texture must have immutable storage, which the TextureStorage calls give it.
    PFNGLTEXTUREVIEWPROC TextureView = nullptr;
    PFNGLTEXTUREPARAMETERIPROC TextureParameteri = nullptr;
    PFNGLBINDTEXTUREUNITPROC BindTextureUnit = nullptr;
    PFNGLGETTEXTURESUBIMAGEPROC GetTextureSubImage = nullptr;
    PFNGLCOPYIMAGESUBDATAPROC CopyImageSubData = nullptr;
    PFNGLBINDIMAGETEXTUREPROC BindImageTexture = nullptr;
    PFNGLCREATESAMPLERSPROC CreateSamplers = nullptr;
    PFNGLDELETESAMPLERSPROC DeleteSamplers = nullptr;
    PFNGLSAMPLERPARAMETERIPROC SamplerParameteri = nullptr;
    PFNGLSAMPLERPARAMETERFPROC SamplerParameterf = nullptr;
    PFNGLSAMPLERPARAMETERFVPROC SamplerParameterfv = nullptr;
    // A bound sampler overrides the texture's own filtering and wrapping parameters on that unit.
    PFNGLBINDSAMPLERPROC BindSampler = nullptr;

    // Framebuffers.
    PFNGLCREATEFRAMEBUFFERSPROC CreateFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLNAMEDFRAMEBUFFERTEXTUREPROC NamedFramebufferTexture = nullptr;
    PFNGLNAMEDFRAMEBUFFERDRAWBUFFERSPROC NamedFramebufferDrawBuffers = nullptr;
    PFNGLNAMEDFRAMEBUFFERREADBUFFERPROC NamedFramebufferReadBuffer = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLCHECKNAMEDFRAMEBUFFERSTATUSPROC CheckNamedFramebufferStatus = nullptr;
    PFNGLCLEARNAMEDFRAMEBUFFERFVPROC ClearNamedFramebufferfv = nullptr;
    // The clear must match the attachment: fv for float and normalized colour or depth, iv for
    // signed colour or stencil, uiv for unsigned colour, fi for depth and stencil together.
    PFNGLCLEARNAMEDFRAMEBUFFERIVPROC ClearNamedFramebufferiv = nullptr;
    PFNGLCLEARNAMEDFRAMEBUFFERUIVPROC ClearNamedFramebufferuiv = nullptr;
    PFNGLCLEARNAMEDFRAMEBUFFERFIPROC ClearNamedFramebufferfi = nullptr;
    // Framebuffer 0 is the window. present_to_window swaps the destination's y ends to flip the
    // image: with a 600-pixel-high window, source row 0 lands at y = 600, the top.
    PFNGLBLITNAMEDFRAMEBUFFERPROC BlitNamedFramebuffer = nullptr;

    // Programs and pipelines.
    PFNGLCREATESHADERPROGRAMVPROC CreateShaderProgramv = nullptr;
    PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
    PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
    // Pipelines, like framebuffers and vertex arrays, belong to one context. Programs are shared,
    // which lets compile_program hand one to the render thread.
    PFNGLCREATEPROGRAMPIPELINESPROC CreateProgramPipelines = nullptr;
    PFNGLDELETEPROGRAMPIPELINESPROC DeleteProgramPipelines = nullptr;
    PFNGLBINDPROGRAMPIPELINEPROC BindProgramPipeline = nullptr;
    PFNGLUSEPROGRAMSTAGESPROC UseProgramStages = nullptr;

    // Vertex input and draws.
    PFNGLCREATEVERTEXARRAYSPROC CreateVertexArrays = nullptr;
    PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays = nullptr;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
    PFNGLENABLEVERTEXARRAYATTRIBPROC EnableVertexArrayAttrib = nullptr;
    PFNGLVERTEXARRAYATTRIBFORMATPROC VertexArrayAttribFormat = nullptr;
    // Keeps integers as integers for the shader, where VertexArrayAttribFormat converts them to
    // float.
    PFNGLVERTEXARRAYATTRIBIFORMATPROC VertexArrayAttribIFormat = nullptr;
    PFNGLVERTEXARRAYATTRIBBINDINGPROC VertexArrayAttribBinding = nullptr;
    PFNGLVERTEXARRAYBINDINGDIVISORPROC VertexArrayBindingDivisor = nullptr;
    PFNGLVERTEXARRAYVERTEXBUFFERSPROC VertexArrayVertexBuffers = nullptr;
    PFNGLVERTEXARRAYELEMENTBUFFERPROC VertexArrayElementBuffer = nullptr;
    PFNGLDRAWARRAYSINSTANCEDBASEINSTANCEPROC DrawArraysInstancedBaseInstance = nullptr;
    // The index position is a byte offset into the element buffer: starting at 16-bit index 6
    // means offset 12. The base vertex is added to each index after it is read.
    PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXBASEINSTANCEPROC DrawElementsInstancedBaseVertexBaseInstance = nullptr;
    PFNGLDISPATCHCOMPUTEPROC DispatchCompute = nullptr;
};

}  // namespace d3d11_gl
