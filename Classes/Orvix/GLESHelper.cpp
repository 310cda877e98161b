/*
 * Builds, rebuilds and presents the OpenGL ES buffers of one display surface, and switches the
 * current context around that work. The layer's renderbuffer comes first, then the optional
 * off-screen target and multisampled buffer, then depth, then the engine handles, because the
 * later steps read names, sizes and formats the earlier ones left in the surface record. At the
 * end of a frame the multisampled image is resolved, the off-screen one is blitted onto the system
 * buffers, and the system renderbuffer is presented. What the graphics can do is found once at
 * start and kept in a shared capability record that the create and present steps consult.
 */
#include "Classes/Orvix/GLESHelper.h"

#include <optional>

#include "Classes/Orvix/CVTextureCache.h"
#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Host/GL/GL.h"
#include "Host/Platform/Exceptions.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

// One record for the whole program, zeroed on first use. InitRenderingGLES fills it for OpenGL ES,
// and the Metal start sets its multisampling flag, so callers get a reference they may write
// through.
SurfaceCapabilities& GetSurfaceCapabilities()
{
    static SurfaceCapabilities capabilities = {};
    return capabilities;
}

namespace
{
constexpr uint32_t kColorFormatRGBA8 = 0x8058;
constexpr uint32_t kDepth24Stencil8 = 0x88F0;
constexpr uint32_t kDepthComponent24 = 0x81A6;

// A surface without a context counts as ES 2 here, so callers then take the extension path, where
// a missing function pointer means nothing is called.
bool IsES3(const OrvixDisplaySurfaceGLES* surface) { return surface->context && surface->context->API() >= 3; }

// OpenGL ES 2 reaches discarding and multisampling through extensions, found when the graphics start.
struct ES2Extensions
{
    PFNGLDISCARDFRAMEBUFFEREXTPROC discardFramebuffer;
    PFNGLRENDERBUFFERSTORAGEMULTISAMPLEAPPLEPROC renderbufferStorageMultisample;
    PFNGLRESOLVEMULTISAMPLEFRAMEBUFFERAPPLEPROC resolveMultisampleFramebuffer;
};
// Null until InitRenderingGLES runs with ES 2 selected, and still null under ES 3, where the core
// functions are called instead.
ES2Extensions s_ES2 = {};

// Allocates storage for the renderbuffer bound at the moment, so the caller must bind its own
// first. Colour and depth both come through here with the target size and the same sample count,
// which a complete multisampled framebuffer requires.
void MultisampleStorage(const OrvixDisplaySurfaceGLES* surface, uint32_t format)
{
    if (IsES3(surface))
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, surface->msaaSamples, format, surface->targetWidth, surface->targetHeight);
    else if (GetSurfaceCapabilities().discard && s_ES2.renderbufferStorageMultisample)
        s_ES2.renderbufferStorageMultisample(GL_RENDERBUFFER, surface->msaaSamples, format, surface->targetWidth, surface->targetHeight);
}

// Tells the driver that the attachments' contents are no longer needed, which spares it storing
// them. When ES 2 has no discard function the call does nothing: the contents merely stay, so the
// picture is the same.
void Invalidate(const OrvixDisplaySurfaceGLES* surface, GLenum target, GLsizei count, const GLenum* attachments)
{
    if (IsES3(surface))
        glInvalidateFramebuffer(target, count, attachments);
    else if (s_ES2.discardFramebuffer)
        s_ES2.discardFramebuffer(target, count, attachments);
}

// Copies colour from the framebuffer bound for reading to the one bound for drawing, so both must
// be bound beforehand. The two rectangles are identical because ES 3 does not allow a multisampled
// blit to scale or move the image.
void Resolve(const OrvixDisplaySurfaceGLES* surface)
{
    if (IsES3(surface))
        glBlitFramebuffer(0, 0, surface->targetWidth, surface->targetHeight, 0, 0, surface->targetWidth, surface->targetHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    else if (s_ES2.resolveMultisampleFramebuffer)
        s_ES2.resolveMultisampleFramebuffer();
}

// Target creation, depth creation and the resolve share this one test, so they agree on whether a
// multisampled buffer is in use. A sample count of 0 or 1 means plain rendering, even where
// multisampling is available.
bool UsesMultisampling(const OrvixDisplaySurfaceGLES* surface) { return GetSurfaceCapabilities().multisampling && surface->msaaSamples >= 2; }

// The record keeps the cache, its texture and the pixel buffer behind opaque pointers.
typedef std::shared_ptr<CVTextureCache> CacheHolder;
// Each opaque pointer holds a heap-allocated shared_ptr, so the object behind it lives until
// DestroyTargetSurfaceGLES deletes the holder. The casts there must name these same types.
typedef std::shared_ptr<CVTextureCacheTexture> CacheTextureHolder;
typedef std::shared_ptr<host::CVPixelBuffer> PixelBufferHolder;

// A target whose pixels the CPU can read: its texture lives in a pixel buffer's memory. Zero when the
// cache or its texture cannot be made, and the target is then an ordinary texture.
uint32_t CreateReadableTargetTexture(OrvixDisplaySurfaceGLES* surface)
{
    CacheHolder cache = CreateCVTextureCache();
    if (!cache)
        return 0;
    // Stored before the texture is tried, so a failure further down leaves the cache in the
    // record, and DestroyTargetSurfaceGLES frees it with the rest.
    surface->cvTextureCache = new CacheHolder(cache);
    PixelBufferHolder pixels;
    CacheTextureHolder texture = CreateReadableRTFromCVTextureCache(cache.get(), surface->targetWidth, surface->targetHeight, &pixels);
    const uint32_t name = texture ? GetGLTextureFromCVTextureCache(texture.get()) : 0;
    if (name == 0)
        return 0;
    // Set only once a usable texture name exists. A non-null cvTexture is what later tells the
    // destroy step that the name belongs to the cache and must not be deleted directly.
    surface->cvTexture = new CacheTextureHolder(texture);
    surface->cvPixelBuffer = new PixelBufferHolder(pixels);
    return name;
}
} // namespace

// With a parent, the requested api is ignored: contexts in one sharegroup must use the same API
// version, so the parent's is taken. Textures and renderbuffers are then visible from both
// contexts, but framebuffer objects are not.
std::shared_ptr<host::EAGLContext> CreateSharedEAGLContext(const std::shared_ptr<host::EAGLContext>& parent, int api)
{
    if (parent)
        return host::EAGLContext::Create(parent->API(), parent->Sharegroup());
    return host::EAGLContext::Create(api);
}

bool SetCurrentEAGLContext(const std::shared_ptr<host::EAGLContext>& context) { return host::EAGLContext::SetCurrentContext(context); }
std::shared_ptr<host::EAGLContext> GetCurrentEAGLContext() { return host::EAGLContext::CurrentContext(); }

EAGLContextScope::EAGLContextScope(const std::shared_ptr<host::EAGLContext>& context, const char* caller) { Enter(context, caller); }

// For a null or Metal surface both context members stay null, so they compare equal in the
// destructor and nothing is switched. The api test must come before the cast, since only a GLES
// record has a context field.
EAGLContextScope::EAGLContextScope(const OrvixDisplaySurfaceBase* surface, const char* caller)
{
    if (surface && surface->api != apiMetal)
        Enter(static_cast<const OrvixDisplaySurfaceGLES*>(surface)->context, caller);
}

// Saves the current context before switching and tells the engine of a real change only. Nested
// scopes on the same context therefore cost no switch. A null context is accepted and makes no
// context current, but then no call check is begun.
void EAGLContextScope::Enter(const std::shared_ptr<host::EAGLContext>& context, const char* caller)
{
    m_Previous = GetCurrentEAGLContext();
    m_Current = context;
    if (m_Current != m_Previous)
    {
        SetCurrentEAGLContext(m_Current);
        EngineGLESContextChanged(m_Current.get());
    }
    if (m_Current)
        m_Calls.Begin(caller);
}

// Compares the two saved contexts rather than asking for the current one, so it undoes exactly the
// switch that Enter made. Scopes must end in reverse order of creation, which block scoping gives.
EAGLContextScope::~EAGLContextScope()
{
    if (m_Current != m_Previous)
    {
        SetCurrentEAGLContext(m_Previous);
        EngineGLESContextChanged(m_Previous.get());
    }
}

// Must run before surfaces are created, since they read the capability flags and the ES 2 function
// pointers set here. ES 3 has discarding, multisampling and packed depth-stencil in its core, so
// its flags are set without asking.
void InitRenderingGLES()
{
    const int32_t api = OrvixSelectedRenderingAPI();
    if (!(api == apiOpenGLES2 || api == apiOpenGLES3))
        host::RaiseAssertion("api == apiOpenGLES2 || api == apiOpenGLES3");
    SurfaceCapabilities& caps = GetSurfaceCapabilities();
    if (api == apiOpenGLES2)
    {
        caps.discard = EngineGLESHasExtension("GL_EXT_discard_framebuffer");
        caps.multisampling = EngineGLESHasExtension("GL_APPLE_framebuffer_multisample");
        caps.packedDepthStencil = EngineGLESHasExtension("GL_OES_packed_depth_stencil");
        s_ES2.discardFramebuffer = reinterpret_cast<PFNGLDISCARDFRAMEBUFFEREXTPROC>(host::EAGLContext::ExtensionFunction("glDiscardFramebufferEXT"));
        s_ES2.renderbufferStorageMultisample =
            reinterpret_cast<PFNGLRENDERBUFFERSTORAGEMULTISAMPLEAPPLEPROC>(host::EAGLContext::ExtensionFunction("glRenderbufferStorageMultisampleAPPLE"));
        s_ES2.resolveMultisampleFramebuffer =
            reinterpret_cast<PFNGLRESOLVEMULTISAMPLEFRAMEBUFFERAPPLEPROC>(host::EAGLContext::ExtensionFunction("glResolveMultisampleFramebufferAPPLE"));
    }
    else
        caps.discard = caps.multisampling = caps.packedDepthStencil = true;
}

// Starts by destroying the old buffers, so it can be called again after a size change. It also
// records the colour format that the multisampled storage and the engine handles read later, and
// so precedes both.
void CreateSystemSurfaceGLES(OrvixDisplaySurfaceGLES* surface)
{
    DestroySystemSurfaceGLES(surface);
    EAGLContextScope scope(surface->context);
    surface->layer->SetOpaque(true);
    // The layer's drawable format is set before RenderbufferStorage, which takes the
    // renderbuffer's size and format from the layer.
    surface->layer->SetDrawableProperties(false, host::kEAGLColorFormatRGBA8);
    surface->colorFormat = kColorFormatRGBA8;
    glGenRenderbuffers(1, &surface->systemColorRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer);
    surface->context->RenderbufferStorage(GL_RENDERBUFFER, surface->layer);
    glGenFramebuffers(1, &surface->systemFramebuffer);
    EngineGLESBindFramebuffer(0, surface->systemFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, surface->systemColorRenderbuffer);
}

// Returns early without a context, which makes it harmless on a record that was never set up.
// Names are zeroed after deletion, so a second call finds nothing to delete.
void DestroySystemSurfaceGLES(OrvixDisplaySurfaceGLES* surface)
{
    if (!surface->context)
        return;
    EAGLContextScope scope(surface->context);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EngineGLESBindFramebuffer(0, 0);
    if (surface->systemColorRenderbuffer)
    {
        // RenderbufferStorage acts on the bound renderbuffer, so it is bound once more to detach
        // the layer's storage before its name is deleted.
        glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer);
        surface->context->RenderbufferStorage(GL_RENDERBUFFER, nullptr);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glDeleteRenderbuffers(1, &surface->systemColorRenderbuffer);
        surface->systemColorRenderbuffer = 0;
    }
    // Without a target or multisampled framebuffer the depth buffer belongs to the system framebuffer.
    if (!surface->targetFramebuffer && !surface->msaaFramebuffer && surface->depthRenderbuffer)
    {
        glDeleteRenderbuffers(1, &surface->depthRenderbuffer);
        surface->depthRenderbuffer = 0;
    }
    if (surface->systemFramebuffer)
        glDeleteFramebuffers(1, &surface->systemFramebuffer);
    surface->systemFramebuffer = 0;
}

// Makes the off-screen target only when something needs it. With a system size of 1280x720, a
// target of 1280x720 and no texture cache, the target names stay 0 and the frame goes straight to
// the system framebuffer; a target of 640x360 gets its own texture and framebuffer.
void CreateTargetSurfaceGLES(OrvixDisplaySurfaceGLES* surface)
{
    DestroyTargetSurfaceGLES(surface);
    EAGLContextScope scope(surface->context);
    if (surface->targetWidth != surface->systemWidth || surface->targetHeight != surface->systemHeight || surface->useCVTextureCache)
    {
        if (surface->useCVTextureCache)
            surface->targetColorTexture = CreateReadableTargetTexture(surface);
        // The destroy call above zeroed the name, so a non-zero one can only have come from the
        // cache. Such a texture already has the pixel buffer as its storage, and glTexImage2D
        // would replace that with memory the CPU cannot reach.
        const bool fromCache = surface->targetColorTexture != 0;
        if (!fromCache)
            glGenTextures(1, &surface->targetColorTexture);
        // The 2D binding found here is put back below, so that setting up this texture does not
        // disturb the state of whoever was using the context.
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, surface->targetColorTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!fromCache)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, surface->targetWidth, surface->targetHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &surface->targetFramebuffer);
        EngineGLESBindFramebuffer(0, surface->targetFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface->targetColorTexture, 0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }
    // The multisampled buffer does not depend on the off-screen target: either, both or neither
    // may exist. When both do, the frame is drawn here and resolved into the target.
    if (UsesMultisampling(surface))
    {
        glGenRenderbuffers(1, &surface->msaaColorRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, surface->msaaColorRenderbuffer);
        glGenFramebuffers(1, &surface->msaaFramebuffer);
        EngineGLESBindFramebuffer(0, surface->msaaFramebuffer);
        MultisampleStorage(surface, surface->colorFormat);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, surface->msaaColorRenderbuffer);
    }
}

// The cvTexture test has to come before the holders are deleted, as it decides who owns the
// texture name. The texture holder goes before the cache that made it, and deleting null holders
// is harmless.
void DestroyTargetSurfaceGLES(OrvixDisplaySurfaceGLES* surface)
{
    if (!surface->context)
        return;
    EAGLContextScope scope(surface->context);
    // A cache's texture goes with the cache's texture object.
    if (surface->targetColorTexture && !surface->cvTexture)
        glDeleteTextures(1, &surface->targetColorTexture);
    surface->targetColorTexture = 0;
    // Both framebuffer bindings are cleared first, so that no framebuffer deleted below is still
    // bound.
    EngineGLESBindFramebuffer(0, 0);
    EngineGLESBindFramebuffer(1, 0);
    delete static_cast<CacheTextureHolder*>(surface->cvTexture);
    delete static_cast<PixelBufferHolder*>(surface->cvPixelBuffer);
    delete static_cast<CacheHolder*>(surface->cvTextureCache);
    surface->cvTexture = surface->cvPixelBuffer = surface->cvTextureCache = nullptr;
    if (surface->targetFramebuffer)
        glDeleteFramebuffers(1, &surface->targetFramebuffer);
    if (surface->msaaColorRenderbuffer)
        glDeleteRenderbuffers(1, &surface->msaaColorRenderbuffer);
    if (surface->msaaFramebuffer)
        glDeleteFramebuffers(1, &surface->msaaFramebuffer);
    surface->targetFramebuffer = surface->msaaColorRenderbuffer = surface->msaaFramebuffer = 0;
}

// Needs the system and target surfaces in place, since it attaches the buffer to a framebuffer
// they made. With depth disabled the old buffer is still destroyed, leaving the name 0, which
// CreateEngineBuffersGLES answers with a placeholder.
void CreateDepthSurfaceGLES(OrvixDisplaySurfaceGLES* surface)
{
    DestroyDepthSurfaceGLES(surface);
    if (surface->disableDepthAndStencil)
        return;
    EAGLContextScope scope(surface->context);
    const bool packed = GetSurfaceCapabilities().packedDepthStencil;
    // Without the packed format there is depth but no stencil, and the stencil attachment below is
    // skipped.
    surface->depthFormat = packed ? kDepth24Stencil8 : kDepthComponent24;
    glGenRenderbuffers(1, &surface->depthRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, surface->depthRenderbuffer);
    if (UsesMultisampling(surface))
        MultisampleStorage(surface, surface->depthFormat);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, surface->depthFormat, surface->targetWidth, surface->targetHeight);
    // The buffer goes to the framebuffer the frame is drawn into: the multisampled one if present,
    // else the target, else the system one. Its target size also suits the system framebuffer,
    // because that is chosen only when no target was made, which means the sizes are equal.
    const uint32_t framebuffer = surface->msaaFramebuffer ? surface->msaaFramebuffer : surface->targetFramebuffer ? surface->targetFramebuffer : surface->systemFramebuffer;
    EngineGLESBindFramebuffer(0, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, surface->depthRenderbuffer);
    if (packed)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, surface->depthRenderbuffer);
}

void DestroyDepthSurfaceGLES(OrvixDisplaySurfaceGLES* surface)
{
    if (!surface->depthRenderbuffer || !surface->context)
        return;
    EAGLContextScope scope(surface->context);
    glDeleteRenderbuffers(1, &surface->depthRenderbuffer);
    surface->depthRenderbuffer = 0;
}

// Wraps the GL names in engine handles, so it comes after the system, target and depth steps and
// must be repeated when they change those names. The engine pair describes where the frame is
// drawn, the system pair where it is shown.
void CreateEngineBuffersGLES(OrvixDisplaySurfaceGLES* surface)
{
    // Framebuffers belong to one context: the engine must know these under the display's own.
    EAGLContextScope scope(surface->context);
    const RenderSurfaceDesc target = {static_cast<int32_t>(surface->targetWidth), static_cast<int32_t>(surface->targetHeight), 1, surface->msaaSamples, 1};
    const RenderSurfaceDesc system = {static_cast<int32_t>(surface->systemWidth), static_cast<int32_t>(surface->systemHeight), 1, 1, 1};
    // Starts from direct rendering and is overridden when another framebuffer exists. A colour
    // buffer is backed by either a texture or a renderbuffer, so the unused name is 0.
    uint32_t framebuffer = surface->systemFramebuffer;
    uint32_t texture = 0, renderbuffer = surface->systemColorRenderbuffer;
    if (surface->msaaFramebuffer)
    {
        framebuffer = surface->msaaFramebuffer;
        renderbuffer = surface->msaaColorRenderbuffer;
    }
    else if (surface->targetFramebuffer)
    {
        framebuffer = surface->targetFramebuffer;
        texture = surface->targetColorTexture;
        renderbuffer = 0;
    }
    // The existing engine handles are passed back in for reuse, while the system and resolved ones
    // below are destroyed and made anew.
    surface->engineColorBuffer = CreateRenderBufferGLES(surface->engineColorBuffer, true, texture, renderbuffer, surface->colorFormat, target);
    surface->engineDepthBuffer = surface->depthRenderbuffer
        ? CreateRenderBufferGLES(surface->engineDepthBuffer, false, 0, surface->depthRenderbuffer, surface->depthFormat, target)
        : CreatePlaceholderRenderBuffer(surface->engineDepthBuffer, false, target);
    EngineRegisterFramebuffer(surface->engineColorBuffer, surface->engineDepthBuffer, framebuffer);

    DestroyRenderBuffer(surface->systemColorBuffer);
    DestroyRenderBuffer(surface->systemDepthBuffer);
    DestroyRenderBuffer(surface->resolvedColorBuffer);
    surface->systemColorBuffer = surface->systemDepthBuffer = surface->resolvedColorBuffer = nullptr;
    // Separate system handles are needed only when the frame is drawn elsewhere. Otherwise the
    // engine colour buffer already wraps the system renderbuffer.
    if (surface->msaaFramebuffer || surface->targetFramebuffer)
    {
        surface->systemColorBuffer = CreateRenderBufferGLES(nullptr, true, 0, surface->systemColorRenderbuffer, surface->colorFormat, system);
        surface->systemDepthBuffer = CreatePlaceholderRenderBuffer(nullptr, false, system);
        EngineRegisterFramebuffer(surface->systemColorBuffer, surface->systemDepthBuffer, surface->systemFramebuffer);
        // Only the present's source: nothing renders into it.
        if (surface->msaaFramebuffer && surface->targetFramebuffer)
            surface->resolvedColorBuffer = CreateRenderBufferGLES(nullptr, true, surface->targetColorTexture, 0, surface->colorFormat, target);
    }
}

// The scope is optional so that the handles are still released and cleared when the surface has no
// context.
void DestroyEngineBuffersGLES(OrvixDisplaySurfaceGLES* surface)
{
    std::optional<EAGLContextScope> scope;
    if (surface->context)
        scope.emplace(surface->context);
    for (RenderSurfaceBase** buffer : {&surface->engineColorBuffer, &surface->systemColorBuffer, &surface->engineDepthBuffer, &surface->systemDepthBuffer, &surface->resolvedColorBuffer})
    {
        DestroyRenderBuffer(*buffer);
        *buffer = nullptr;
    }
}

// Resolves, lets the hook and the delegate see the frame, blits it, then discards what is no
// longer needed. The discards come last because the blit still reads the target's colour.
void PreparePresentGLES(OrvixDisplaySurfaceGLES* surface)
{
    {
        EAGLContextScope scope(surface->context);
        if (UsesMultisampling(surface))
        {
            // Binding 1 is the one read from and binding 0 the one drawn to. The resolve lands in
            // the target if there is one, else directly in the system framebuffer, and then no
            // blit follows.
            EngineGLESBindFramebuffer(1, surface->msaaFramebuffer);
            EngineGLESBindFramebuffer(0, surface->targetFramebuffer ? surface->targetFramebuffer : surface->systemFramebuffer);
            // Depth and stencil can go before the resolve, since that copies colour only.
            const GLenum depthStencil[] = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
            if (IsES3(surface) || GetSurfaceCapabilities().discard)
                Invalidate(surface, GL_READ_FRAMEBUFFER, 2, depthStencil);
            Resolve(surface);
        }
        if (surface->presentHookEnabled && PresentHookWantsFrame())
        {
            // The hook reads the single-sampled image, so the framebuffer holding the resolved
            // frame is bound for reading rather than the multisampled one.
            EngineGLESBindFramebuffer(1, surface->targetFramebuffer ? surface->targetFramebuffer : surface->systemFramebuffer);
            PresentHookFrameDone();
        }
    }
    // The surface's context scope has closed by now, so the delegate runs with the context that
    // was current on entry.
    NotifyRenderDelegateFrameResolved();
    if (surface->targetColorTexture)
    {
        if (!(surface->systemColorBuffer != nullptr && surface->systemDepthBuffer != nullptr))
            host::RaiseAssertion("surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0");
        EAGLContextScope scope(GetMainDisplayGLContext());
        // With both multisampling and a target, the engine colour buffer is the multisampled one,
        // so the resolved texture is the source. With a target alone, the engine colour buffer is
        // that texture already.
        BlitToSystemBuffers(surface->resolvedColorBuffer ? surface->resolvedColorBuffer : surface->engineColorBuffer, surface->systemColorBuffer, surface->systemDepthBuffer);
    }
    if (GetSurfaceCapabilities().discard)
    {
        EAGLContextScope scope(surface->context);
        const GLenum all[] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
        if (surface->msaaFramebuffer)
        {
            // The blit onto the system buffers leaves another framebuffer bound for reading.
            EngineGLESBindFramebuffer(1, surface->msaaFramebuffer);
            Invalidate(surface, GL_READ_FRAMEBUFFER, 3, all);
        }
        if (surface->targetFramebuffer)
        {
            EngineGLESBindFramebuffer(0, surface->targetFramebuffer);
            Invalidate(surface, GL_FRAMEBUFFER, 3, all);
        }
        EngineGLESBindFramebuffer(0, surface->systemFramebuffer);
        // Starting one past the first entry leaves out the colour attachment, which is the image
        // about to be presented.
        Invalidate(surface, GL_FRAMEBUFFER, 2, all + 1);
    }
}

// Presents whichever renderbuffer is bound, hence the bind just before. PreparePresentGLES must
// have run for this frame, or a resolved or off-screen image would not have reached this buffer.
void PresentGLES(OrvixDisplaySurfaceGLES* surface)
{
    if (!surface->context || !surface->systemColorRenderbuffer)
        return;
    EAGLContextScope scope(surface->context);
    glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRenderbuffer);
    surface->context->PresentRenderbuffer(GL_RENDERBUFFER);
}

// The GL buffers persist between frames, so there is nothing to acquire or hand back around one.
void StartFrameRenderingGLES(OrvixDisplaySurfaceGLES*) {}
void EndFrameRenderingGLES(OrvixDisplaySurfaceGLES*) {}
