/*
 * Fills a GlApi table by asking a caller-supplied lookup for each OpenGL function by its C name.
 * The load method hands the members one after another to get, which stores the address and reports
 * whether there was one, and the reports are folded into a single result. No GL function is called
 * here, so whether a context must be current first depends on the lookup alone: GlContext::create
 * loads through SDL once its context is current, but through EGL before make_current.
 */
#include "d3d11/gl_api.h"

namespace d3d11_gl {

namespace {

// F is deduced from the member passed in, so each address is cast to that member's own function
// type and no type is spelled out at the call. Nothing ties the name to the member, though: a
// mismatched pair compiles, and goes wrong only when the pointer is called.
template <class F>
bool get(F& f, GlProcLookup lookup, const char* name) {
    // The lookup's result is stored even when it is null, so loading a table again replaces
    // whatever it held. Turning a void* into a function pointer is only conditionally supported by
    // C++; the platforms with these lookups support it.
    f = reinterpret_cast<F>(lookup(name));
    return f != nullptr;
}

}  // namespace

// Takes one line per member. A new member needs its line here too, or it stays null while load
// still returns true.
bool GlApi::load(GlProcLookup lookup) {
    bool ok = true;
    // The &= does not short-circuit, unlike ok = ok && get(...), so a miss does not stop the later
    // lookups. If glClipControl is missing, ok turns false there and stays false, yet
    // glPolygonMode and the rest are still looked up.
    ok &= get(GetError, lookup, "glGetError");
    ok &= get(GetString, lookup, "glGetString");
    // finish_setup reads the extension list through this one, a name at a time, because a core
    // profile no longer accepts GL_EXTENSIONS in glGetString.
    ok &= get(GetStringi, lookup, "glGetStringi");
    ok &= get(GetIntegerv, lookup, "glGetIntegerv");
    ok &= get(Enable, lookup, "glEnable");
    ok &= get(Disable, lookup, "glDisable");
    ok &= get(Enablei, lookup, "glEnablei");
    ok &= get(Disablei, lookup, "glDisablei");
    ok &= get(Flush, lookup, "glFlush");
    ok &= get(Finish, lookup, "glFinish");
    ok &= get(FenceSync, lookup, "glFenceSync");
    ok &= get(DeleteSync, lookup, "glDeleteSync");
    ok &= get(ClientWaitSync, lookup, "glClientWaitSync");
    ok &= get(PixelStorei, lookup, "glPixelStorei");
    ok &= get(DebugMessageCallback, lookup, "glDebugMessageCallback");
    ok &= get(MemoryBarrier, lookup, "glMemoryBarrier");
    // Core since 4.5, as are the direct state access calls below (glCreateBuffers,
    // glTextureStorage2D and the like), which is why create_egl_context asks for 4.5 and
    // finish_setup turns down anything older.
    ok &= get(ClipControl, lookup, "glClipControl");
    ok &= get(PolygonMode, lookup, "glPolygonMode");
    ok &= get(CullFace, lookup, "glCullFace");
    ok &= get(FrontFace, lookup, "glFrontFace");
    ok &= get(PolygonOffset, lookup, "glPolygonOffset");
    ok &= get(ViewportIndexedf, lookup, "glViewportIndexedf");
    ok &= get(DepthRangeIndexed, lookup, "glDepthRangeIndexed");
    ok &= get(ScissorIndexed, lookup, "glScissorIndexed");
    ok &= get(ProvokingVertex, lookup, "glProvokingVertex");
    ok &= get(PatchParameteri, lookup, "glPatchParameteri");
    ok &= get(DepthFunc, lookup, "glDepthFunc");
    ok &= get(DepthMask, lookup, "glDepthMask");
    ok &= get(StencilFuncSeparate, lookup, "glStencilFuncSeparate");
    ok &= get(StencilOpSeparate, lookup, "glStencilOpSeparate");
    ok &= get(StencilMaskSeparate, lookup, "glStencilMaskSeparate");
    ok &= get(BlendFuncSeparatei, lookup, "glBlendFuncSeparatei");
    ok &= get(BlendEquationSeparatei, lookup, "glBlendEquationSeparatei");
    ok &= get(ColorMaski, lookup, "glColorMaski");
    ok &= get(BlendFuncSeparate, lookup, "glBlendFuncSeparate");
    ok &= get(BlendEquationSeparate, lookup, "glBlendEquationSeparate");
    ok &= get(ColorMask, lookup, "glColorMask");
    ok &= get(BlendColor, lookup, "glBlendColor");
    ok &= get(SampleMaski, lookup, "glSampleMaski");
    ok &= get(CreateBuffers, lookup, "glCreateBuffers");
    ok &= get(DeleteBuffers, lookup, "glDeleteBuffers");
    ok &= get(NamedBufferData, lookup, "glNamedBufferData");
    ok &= get(NamedBufferSubData, lookup, "glNamedBufferSubData");
    ok &= get(MapNamedBufferRange, lookup, "glMapNamedBufferRange");
    ok &= get(UnmapNamedBuffer, lookup, "glUnmapNamedBuffer");
    ok &= get(CopyNamedBufferSubData, lookup, "glCopyNamedBufferSubData");
    ok &= get(GetNamedBufferSubData, lookup, "glGetNamedBufferSubData");
    ok &= get(BindBufferRange, lookup, "glBindBufferRange");
    ok &= get(BindBufferBase, lookup, "glBindBufferBase");
    // Loaded beside glCreateTextures because glTextureView wants a name that has been reserved but
    // has no texture behind it yet; a name from glCreateTextures already has its target and is
    // refused.
    ok &= get(GenTextures, lookup, "glGenTextures");
    ok &= get(CreateTextures, lookup, "glCreateTextures");
    ok &= get(DeleteTextures, lookup, "glDeleteTextures");
    ok &= get(TextureStorage2D, lookup, "glTextureStorage2D");
    ok &= get(TextureStorage3D, lookup, "glTextureStorage3D");
    ok &= get(TextureStorage2DMultisample, lookup, "glTextureStorage2DMultisample");
    ok &= get(TextureStorage3DMultisample, lookup, "glTextureStorage3DMultisample");
    ok &= get(TextureSubImage2D, lookup, "glTextureSubImage2D");
    ok &= get(TextureSubImage3D, lookup, "glTextureSubImage3D");
    ok &= get(CompressedTextureSubImage2D, lookup, "glCompressedTextureSubImage2D");
    ok &= get(CompressedTextureSubImage3D, lookup, "glCompressedTextureSubImage3D");
    ok &= get(TextureView, lookup, "glTextureView");
    ok &= get(TextureParameteri, lookup, "glTextureParameteri");
    ok &= get(BindTextureUnit, lookup, "glBindTextureUnit");
    ok &= get(GetTextureSubImage, lookup, "glGetTextureSubImage");
    ok &= get(CopyImageSubData, lookup, "glCopyImageSubData");
    ok &= get(BindImageTexture, lookup, "glBindImageTexture");
    ok &= get(CreateSamplers, lookup, "glCreateSamplers");
    ok &= get(DeleteSamplers, lookup, "glDeleteSamplers");
    ok &= get(SamplerParameteri, lookup, "glSamplerParameteri");
    ok &= get(SamplerParameterf, lookup, "glSamplerParameterf");
    ok &= get(SamplerParameterfv, lookup, "glSamplerParameterfv");
    ok &= get(BindSampler, lookup, "glBindSampler");
    ok &= get(CreateFramebuffers, lookup, "glCreateFramebuffers");
    ok &= get(DeleteFramebuffers, lookup, "glDeleteFramebuffers");
    ok &= get(NamedFramebufferTexture, lookup, "glNamedFramebufferTexture");
    ok &= get(NamedFramebufferDrawBuffers, lookup, "glNamedFramebufferDrawBuffers");
    ok &= get(NamedFramebufferReadBuffer, lookup, "glNamedFramebufferReadBuffer");
    ok &= get(BindFramebuffer, lookup, "glBindFramebuffer");
    ok &= get(CheckNamedFramebufferStatus, lookup, "glCheckNamedFramebufferStatus");
    ok &= get(ClearNamedFramebufferfv, lookup, "glClearNamedFramebufferfv");
    ok &= get(ClearNamedFramebufferiv, lookup, "glClearNamedFramebufferiv");
    ok &= get(ClearNamedFramebufferuiv, lookup, "glClearNamedFramebufferuiv");
    ok &= get(ClearNamedFramebufferfi, lookup, "glClearNamedFramebufferfi");
    ok &= get(BlitNamedFramebuffer, lookup, "glBlitNamedFramebuffer");
    // Compiles and links a single stage in one call, so no separate glCompileShader or
    // glLinkProgram is loaded.
    ok &= get(CreateShaderProgramv, lookup, "glCreateShaderProgramv");
    ok &= get(GetProgramiv, lookup, "glGetProgramiv");
    ok &= get(GetProgramInfoLog, lookup, "glGetProgramInfoLog");
    ok &= get(DeleteProgram, lookup, "glDeleteProgram");
    ok &= get(CreateProgramPipelines, lookup, "glCreateProgramPipelines");
    ok &= get(DeleteProgramPipelines, lookup, "glDeleteProgramPipelines");
    ok &= get(BindProgramPipeline, lookup, "glBindProgramPipeline");
    ok &= get(UseProgramStages, lookup, "glUseProgramStages");
    ok &= get(CreateVertexArrays, lookup, "glCreateVertexArrays");
    ok &= get(DeleteVertexArrays, lookup, "glDeleteVertexArrays");
    ok &= get(BindVertexArray, lookup, "glBindVertexArray");
    ok &= get(EnableVertexArrayAttrib, lookup, "glEnableVertexArrayAttrib");
    ok &= get(VertexArrayAttribFormat, lookup, "glVertexArrayAttribFormat");
    ok &= get(VertexArrayAttribIFormat, lookup, "glVertexArrayAttribIFormat");
    ok &= get(VertexArrayAttribBinding, lookup, "glVertexArrayAttribBinding");
    ok &= get(VertexArrayBindingDivisor, lookup, "glVertexArrayBindingDivisor");
    ok &= get(VertexArrayVertexBuffers, lookup, "glVertexArrayVertexBuffers");
    ok &= get(VertexArrayElementBuffer, lookup, "glVertexArrayElementBuffer");
    ok &= get(DrawArraysInstancedBaseInstance, lookup, "glDrawArraysInstancedBaseInstance");
    ok &= get(DrawElementsInstancedBaseVertexBaseInstance, lookup, "glDrawElementsInstancedBaseVertexBaseInstance");
    ok &= get(DispatchCompute, lookup, "glDispatchCompute");
    // Core in 4.6 only; the context keeps it when the extension is listed.
    get(PolygonOffsetClamp, lookup, "glPolygonOffsetClampEXT");
    // True says only that each required lookup gave a non-null address. EGL may return one for a
    // function the context does not support, so finish_setup still checks the version and, for
    // PolygonOffsetClamp, the extension list.
    return ok;
}

}  // namespace d3d11_gl
