// The OpenGL ES device's render targets: surfaces, binding, clears and discards, resolves, grabs,
// read-back and texture copies.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ContextGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/SurfacesGLES.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
// With this flag set, SetRenderTargetsImpl skips its early return and prepares the framebuffer at
// once instead of leaving that to the next draw.
constexpr uint32_t kRenderTargetApplyNow = 0x10;
constexpr int32_t kReadColor0 = 3;
constexpr int32_t kMaskColor = 0;
constexpr int32_t kMaskDepth = 1;

RenderSurfaceGLES* AsGLES(RenderSurfaceBase* s) { return static_cast<RenderSurfaceGLES*>(s); }

// A copy may drop components but cannot invent them: RGBA covers RGB, while RGB does not cover
// RGBA.
bool ComponentsCover(const GLFormatTraits& source, const GLFormatTraits& destination)
{
    return source.colorComponents >= destination.colorComponents && source.alphaComponents >= destination.alphaComponents;
}

// The bound colour surface is multisampled (the back buffer says so through GL).
bool IsMultisampled(GLApi& api, const RenderSurfaceGLES* surface)
{
    if (!surface)
        return false;
    if (surface->backBuffer)
    {
        // GL_SAMPLES describes the framebuffer bound at this moment, so for a back buffer the
        // answer holds only while that one is bound.
        GLint samples = 0;
        api.gl.glGetIntegerv(GL_SAMPLES, &samples);
        return samples > 0;
    }
    return surface->samples > 1;
}

// No surface counts as RGBA8, so callers can pass a missing colour target.
int32_t SurfaceFormat(const RenderSurfaceGLES* s) { return s ? GetSurfaceGLFormat(*s) : kGLFormatRGBA8; }
} // namespace

void GfxDeviceGLES::SetDefaultFramebuffer(const RenderSurfaceGLES* color, const RenderSurfaceGLES* depth, GLuint framebuffer)
{
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    // Has to be read before the defaults are replaced, as the comparison is with the old back
    // buffer. If that was the requested target, the new default setup is activated below, so
    // drawing follows the new surfaces.
    const bool wasDefault = framebuffers.GetRequestedSetup().color[0] == framebuffers.GetDefaultColor();
    m_Api.SetDefaultFramebuffer(framebuffer);
    framebuffers.SetDefaultSurfaces(color, depth, GLFramebufferGLES{framebuffer, m_Api.GetContext()});
    if (wasDefault)
        framebuffers.ActivateSetup(framebuffers.GetDefaultSetup());
}

// Records the wanted targets; the framebuffer itself is prepared by the next draw or read-back,
// unless the flag asks for it now. Work that depends on the targets, such as substituted states,
// the sRGB gate and the stereo mode, is refreshed here.
void GfxDeviceGLES::SetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    // Binding what is already asked for costs a key comparison.
    if (!(setup.flags & kRenderTargetApplyNow) && MakeFramebufferSetup(setup) == MakeFramebufferSetup(framebuffers.GetRequestedSetup()) &&
        framebuffers.GetRequestedFramebuffer() != kGLNoFramebuffer)
        return;
    ++m_Stats.renderTargetChanges;
    const RenderTargetSetup& previous = framebuffers.GetRequestedSetup();
    // Both answers are taken before ActivateSetup, because previous refers to the manager's own
    // setup, which that call replaces. A setup without colour targets counts as having storage.
    const bool colorStorageBefore = !(previous.colorCount > 0 && IsPlaceholderSurface(previous.color[0]));
    const bool depthStorageBefore = !IsPlaceholderSurface(previous.depth);
    framebuffers.ActivateSetup(setup);
    // States substituted for targets without storage (or to be substituted now) are set again.
    const bool colorStorage = !(setup.colorCount > 0 && IsPlaceholderSurface(setup.color[0]));
    // Only a change between real and placeholder storage matters, and only if a state was ever
    // requested. The requested state is set again, not the substituted one, so the original comes
    // back once there is storage.
    if (colorStorage != colorStorageBefore && m_BlendRequested)
        SetBlendState(m_BlendRequested);
    if (!IsPlaceholderSurface(setup.depth) != depthStorageBefore && m_DepthRequested)
        SetDepthState(m_DepthRequested);
    if (setup.flags & kRenderTargetApplyNow)
        framebuffers.Prepare();
    if (GetGraphicsCaps().gles.srgbWriteDependsOnTargets)
    {
        // Closed (1) when no bound colour surface is sRGB and the first is not the back buffer.
        bool open = setup.colorCount > 0 && setup.color[0] && AsGLES(setup.color[0])->backBuffer;
        for (int32_t i = 0; i < setup.colorCount && i < kMaxSupportedRenderTargets; ++i)
            if (setup.color[i] && (AsGLES(setup.color[i])->flags & kSurfaceGLESSRGB))
                open = true;
        // Two linear textures close the gate (1); making either of them sRGB opens it (0), and so
        // does a back buffer in slot 0.
        m_SRGBGate = open ? 0 : 1;
        ApplySRGBWrite();
    }
    ReapplyStereoMode();
}

// An index outside the requested colour targets gives null. The answer is the requested setup,
// which may not be bound in GL yet.
RenderSurfaceHandle GfxDeviceGLES::GetActiveRenderColorSurface(int32_t index)
{
    const RenderTargetSetup& setup = GetFramebuffers().GetRequestedSetup();
    return index >= 0 && index < setup.colorCount && index < kMaxSupportedRenderTargets ? setup.color[index] : nullptr;
}

RenderSurfaceHandle GfxDeviceGLES::GetActiveRenderDepthSurface() { return GetFramebuffers().GetRequestedSetup().depth; }

int32_t GfxDeviceGLES::GetActiveRenderTargetCount() { return GetFramebuffers().GetRequestedSetup().colorCount; }

RenderSurfaceHandle GfxDeviceGLES::GetBackBufferColorSurface() { return GetFramebuffers().GetDefaultColor(); }

RenderSurfaceHandle GfxDeviceGLES::GetBackBufferDepthSurface() { return GetFramebuffers().GetDefaultDepth(); }

void GfxDeviceGLES::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    const bool wasDefault = framebuffers.GetRequestedSetup().color[0] == framebuffers.GetDefaultColor();
    framebuffers.SetDefaultSurfaces(AsGLES(color), AsGLES(depth));
    // The state reset binds the back buffer.
    const GLFramebufferGLES& back = framebuffers.GetDefaultFramebuffer();
    // Framebuffer names are not shared between contexts, so the name is handed on only if it
    // belongs to the current one.
    if (back.context == m_Api.GetContext())
        m_Api.SetDefaultFramebuffer(back.name);
    if (wasDefault)
        framebuffers.ActivateSetup(framebuffers.GetDefaultSetup());
}

bool GfxDeviceGLES::CreateColorSurface(RenderSurfaceBase* surface, int32_t format)
{
    RenderSurfaceGLES& s = *AsGLES(surface);
    // The surface's own sRGB flag picks between the linear and sRGB variant of the format, so it
    // has to be set before this call.
    return CreateColorSurfaceGLES(m_Api, m_Textures, s, GLFormatFromRenderTextureFormat(format, (s.flags & kSurfaceGLESSRGB) != 0), this);
}

bool GfxDeviceGLES::CreateDepthSurface(RenderSurfaceBase* surface, int32_t format)
{
    return CreateDepthSurfaceGLES(m_Api, m_Textures, *AsGLES(surface), GLFormatFromDepthFormat(format), this);
}

// The order matters: other contexts are told, then the mip queue and the framebuffers let go of
// the surface, and only then is its storage released. A surface left in the queue would be a
// dangling pointer for GeneratePendingMips.
void GfxDeviceGLES::DestroyRenderSurfacePlatform(RenderSurfaceBase* surface)
{
    if (!surface || !m_Contexts)
        return;
    RenderSurfaceGLES* s = AsGLES(surface);
    m_Contexts->NotifyOtherContexts(s);
    m_PendingMips.erase(std::remove(m_PendingMips.begin(), m_PendingMips.end(), s), m_PendingMips.end());
    GetFramebuffers().SurfaceDestroyed(s);
    ReleaseSurfaceStorage(m_Api, m_Textures, *s);
}

void GfxDeviceGLES::AliasRenderSurface(RenderSurfaceBase* surface, uint32_t sourceTextureID)
{
    if (surface)
        AliasSurface(m_Textures, *AsGLES(surface), static_cast<TextureID>(sourceTextureID));
}

void GfxDeviceGLES::DiscardContents(RenderSurfaceHandle& surface) { GetFramebuffers().DiscardContents(AsGLES(surface)); }

void GfxDeviceGLES::DiscardDepthStencil(int32_t)
{
    const uint8_t none[kMaxSupportedRenderTargets] = {};
    GetFramebuffers().Invalidate(none, true, GetGraphicsCaps().gles.separateStencilInvalidation != 0);
}

// The desktop names of the two back buffers; the ES headers leave them out.
constexpr GLenum kGLBackLeft = 0x0402;
constexpr GLenum kGLBackRight = 0x0403;

// Any eye other than 0 selects the right back buffer.
void GfxDeviceGLES::SetStereoTarget(int32_t eye)
{
    const GLenum buffer = eye != 0 ? kGLBackRight : kGLBackLeft;
    SetGLDrawBuffers(m_Api, 1, &buffer);
}

// Resolves the source's renderbuffer into the destination's texture, so it needs both kinds of
// storage to exist. Either failure only logs a warning and leaves the destination as it was.
void GfxDeviceGLES::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    if (!source || !destination || !source->colorSurface || !destination->colorSurface)
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    RenderSurfaceGLES* from = AsGLES(source);
    RenderSurfaceGLES* to = AsGLES(destination);
    const TextureGLES* record = to->textureID ? m_Textures.Find(to->textureID) : nullptr;
    if (from->renderbuffer == 0 || from->renderbuffer == kGLNoName || !record || record->name == 0 || record->name == kGLNoName)
    {
        WarningString("RenderTexture: Resolving NULL buffers.");
        return;
    }
    // Shader writes into the target land before the resolve overwrites it.
    m_Barriers.Immediate(m_Api, kBarrierFramebuffer, record->lastWrite);
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    framebuffers.Prepare();
    const GLFramebufferGLES read = framebuffers.GetFramebufferForColor(from);
    const GLFramebufferGLES draw = framebuffers.GetFramebufferForColor(to);
    // The Apple resolve is the route for levels below ES 3. It is given the source's size, and the
    // helper puts the caller's bindings back.
    if (!IsGLES3Level(m_Api.GetLevel()) && m_Api.gl.glResolveMultisampleFramebufferAPPLE)
    {
        ResolveColorFramebuffer(read, kReadColor0, draw, true, from->width, from->height);
        return;
    }
    // OpenGL ES 2.0 multisampling to textures without the Apple resolve has no entry point to resolve with.
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.gles.hasFramebufferBlit)
        return;
    // A driver that cannot scale while it resolves resolves at the source's size into a surface of its own first.
    const bool scaled = from->width != to->width || from->height != to->height;
    // For example, a multisampled 1024x1024 source going into 512x512 is first resolved into a
    // 1024x1024 temporary and then scaled from there. Everywhere else this stays null and a single
    // blit is enough.
    RenderSurfaceGLES* intermediate =
        scaled && !caps.gles.hasBlitScaled && IsMultisampled(m_Api, from) ? CreateTemporaryColorSurface(from->width, from->height, SurfaceFormat(from)) : nullptr;
    BlitGLFramebuffer(m_Api, read, kReadColor0, draw, intermediate ? framebuffers.GetFramebufferForColor(intermediate) : kGLNoFramebuffer,
        RectInt{0, 0, from->width, from->height}, RectInt{0, 0, to->width, to->height}, kMaskColor);
    // Null is accepted, so the case without an intermediate needs no branch.
    ReleaseTemporarySurface(intermediate);
}

// Copies colour at equal size, by the Apple resolve or by a blit. With neither available it
// returns without copying, so callers that need the result ask CanResolveColor first.
void GfxDeviceGLES::ResolveColorFramebuffer(const GLFramebufferGLES& read, int32_t readKind, const GLFramebufferGLES& draw, bool multisampled,
    int32_t width, int32_t height)
{
    if (multisampled && !IsGLES3Level(m_Api.GetLevel()) && m_Api.gl.glResolveMultisampleFramebufferAPPLE)
    {
        // Slot 0 is the draw binding and slot 1 the read binding. The Apple call takes no
        // arguments and works on whatever is bound, so both are replaced for the call and put back
        // afterwards.
        const GLFramebufferGLES savedDraw = GetBoundGLFramebuffer(m_Api, 0);
        const GLFramebufferGLES savedRead = GetBoundGLFramebuffer(m_Api, 1);
        BindGLFramebuffer(m_Api, 1, read);
        BindGLFramebuffer(m_Api, 0, draw);
        m_Api.gl.glResolveMultisampleFramebufferAPPLE();
        BindGLFramebuffer(m_Api, 1, savedRead);
        BindGLFramebuffer(m_Api, 0, savedDraw);
        return;
    }
    if (!GetGraphicsCaps().gles.hasFramebufferBlit)
        return;
    const RectInt rect = {0, 0, width, height};
    BlitGLFramebuffer(m_Api, read, readKind, draw, kGLNoFramebuffer, rect, rect, kMaskColor);
}

// Repeats the conditions of ResolveColorFramebuffer, and the two have to stay in step. A
// single-sampled source never qualifies for the Apple route and needs the blit.
bool GfxDeviceGLES::CanResolveColor(bool multisampled)
{
    const bool apple = multisampled && !IsGLES3Level(m_Api.GetLevel()) && m_Api.gl.glResolveMultisampleFramebufferAPPLE;
    return apple || GetGraphicsCaps().gles.hasFramebufferBlit;
}

// The source is whatever framebuffer is bound once the targets are prepared; the first argument is
// not used. Both rectangles have the destination's size, so nothing is scaled.
void GfxDeviceGLES::ResolveDepthIntoTexture(RenderSurfaceHandle, RenderSurfaceHandle depth)
{
    if (!depth)
        return;
    RenderSurfaceGLES* d = AsGLES(depth);
    if (const TextureGLES* record = d->textureID ? m_Textures.Find(d->textureID) : nullptr)
        m_Barriers.Immediate(m_Api, kBarrierFramebuffer, record->lastWrite);
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    framebuffers.Prepare();
    if (!GetGraphicsCaps().gles.hasFramebufferBlit)
        return;
    const GLFramebufferGLES bound = framebuffers.GetBoundFramebuffer();
    const GLFramebufferGLES into = framebuffers.GetFramebufferForDepth(d);
    const RectInt rect = {0, 0, d->width, d->height};
    BlitGLFramebuffer(m_Api, bound, 1, into, kGLNoFramebuffer, rect, rect, kMaskDepth);
}

// Gives a single-sampled copy of the bound surface when it cannot be read directly, and null when
// it can. Null also means that a needed resolve is impossible, which only the optional flag tells
// apart. The caller owns the copy and hands it to ReleaseTemporarySurface.
RenderSurfaceGLES* GfxDeviceGLES::ResolveForRead(RenderSurfaceGLES* bound, int32_t destinationFormat, bool full, bool* unresolvable)
{
    (void)full;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasMSAA || caps.hasMSAARenderToTexture || !bound)
        return nullptr;
    const int32_t sourceFormat = SurfaceFormat(bound);
    // A destination format of 0 means no preference: there is then no mismatch, and the copy takes
    // the source's format.
    const bool floatMismatch = caps.gles.hasFramebufferBlit && destinationFormat != 0 &&
        GetGLFormatTraits(sourceFormat).isFloat != GetGLFormatTraits(destinationFormat).isFloat;
    const bool multisampled = IsMultisampled(m_Api, bound);
    if (!floatMismatch && !multisampled)
        return nullptr;
    // A surface nothing resolved into holds no pixels of the source to read.
    if (!CanResolveColor(multisampled))
    {
        if (unresolvable)
            *unresolvable = true;
        return nullptr;
    }
    RenderSurfaceGLES* temporary = CreateTemporaryColorSurface(bound->width, bound->height, destinationFormat ? destinationFormat : sourceFormat);
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    const GLFramebufferGLES into = framebuffers.GetFramebufferForColor(temporary);
    ResolveColorFramebuffer(framebuffers.GetBoundFramebuffer(), 1, into, multisampled, bound->width, bound->height);
    // The copy stays bound for reading, so the caller's next read takes its pixels. Restoring the
    // earlier read binding is left to the caller.
    BindGLFramebuffer(m_Api, 1, into);
    return temporary;
}

// Makes a plain 2D colour texture with one sample and its own texture ID. The caller owns it until
// ReleaseTemporarySurface.
RenderSurfaceGLES* GfxDeviceGLES::CreateTemporaryColorSurface(int32_t width, int32_t height, int32_t format)
{
    RenderSurfaceGLES* temporary = AsGLES(AllocRenderSurface(true));
    temporary->textureID = CreateTextureID();
    temporary->width = width;
    temporary->height = height;
    temporary->depth = 1;
    temporary->samples = 1;
    temporary->dimension = 2;
    CreateColorSurfaceGLES(m_Api, m_Textures, *temporary, format, this);
    return temporary;
}

void GfxDeviceGLES::ReleaseTemporarySurface(RenderSurfaceGLES* surface)
{
    if (!surface)
        return;
    // GL storage and references go first, while the surface object that describes them still
    // exists.
    DestroyRenderSurfacePlatform(surface);
    DeallocRenderSurface(surface);
}

// Uses the bound setup and not the requested one, so it is meaningful after Prepare. Depth stands
// in when there is no first colour surface, and with neither the size is 0 by 0.
void GfxDeviceGLES::GetTargetSize(int32_t& width, int32_t& height)
{
    const RenderTargetSetup& setup = GetFramebuffers().GetBoundSetup();
    const RenderSurfaceBase* s = setup.colorCount > 0 && setup.color[0] ? setup.color[0] : setup.depth;
    width = s ? s->width : 0;
    height = s ? s->height : 0;
}

// The buffer has to hold width * height * 4 bytes, so 1920x1080 needs 8,294,400. The read binding
// is borrowed for the call and put back.
bool GfxDeviceGLES::CaptureScreenshot(int32_t left, int32_t bottom, int32_t width, int32_t height, uint8_t* rgba)
{
    if (!rgba)
        return false;
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    framebuffers.Prepare();
    const GLFramebufferGLES savedRead = GetBoundGLFramebuffer(m_Api, 1);
    BindGLFramebuffer(m_Api, 1, framebuffers.GetBoundFramebuffer());
    m_Api.gl.glReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    BindGLFramebuffer(m_Api, 1, savedRead);
    return true;
}

// Reads from the bound target into the image, through a resolved temporary if the target is
// multisampled. Coordinates are relative to the target, whose size is passed along with them.
bool GfxDeviceGLES::ReadbackImage(ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destX, int32_t destY)
{
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    framebuffers.Prepare();
    const GLFramebufferGLES savedDraw = GetBoundGLFramebuffer(m_Api, 0);
    const GLFramebufferGLES savedRead = GetBoundGLFramebuffer(m_Api, 1);
    BindGLFramebuffer(m_Api, 1, framebuffers.GetBoundFramebuffer());
    const RenderTargetSetup& setup = framebuffers.GetBoundSetup();
    RenderSurfaceGLES* bound = setup.colorCount > 0 ? AsGLES(setup.color[0]) : nullptr;
    // A texture surface without a recorded format is taken as RGBA8. This is written into the
    // surface itself, so later format queries see it as well.
    if (bound && !bound->backBuffer && bound->format == 0)
        bound->format = kGLFormatRGBA8;
    bool unresolvable = false;
    RenderSurfaceGLES* temporary = ResolveForRead(bound, 0, true, &unresolvable);
    if (unresolvable)
    {
        // A multisampled framebuffer cannot be read unresolved: the image is left as it was.
        BindGLFramebuffer(m_Api, 1, savedRead);
        return false;
    }
    int32_t targetWidth = 0, targetHeight = 0;
    GetTargetSize(targetWidth, targetHeight);
    // Asks about the surface that is really being read, which is the temporary if there is one.
    const bool floatSource = GetGLFormatTraits(SurfaceFormat(temporary ? temporary : bound)).isFloat;
    const bool result = ReadbackImageGLES(m_Api, image, left, bottom, width, height, destX, destY, targetWidth, targetHeight, floatSource);
    if (temporary)
    {
        // The draw binding leaves the temporary before that is destroyed, and the read binding is
        // restored right after, so neither ends on a framebuffer whose surface is gone.
        BindGLFramebuffer(m_Api, 0, savedDraw);
        ReleaseTemporarySurface(temporary);
    }
    BindGLFramebuffer(m_Api, 1, savedRead);
    return result;
}

// Copies a region of the bound target to the destination's origin. The routes are tried in order:
// a direct resolve, drawing with the copy program, a texture copy, a blit, and last a read through
// CPU memory. Which one applies depends on sample counts, formats and what the driver offers.
void GfxDeviceGLES::GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!color || color->backBuffer || width <= 0 || height <= 0)
        return;
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    framebuffers.Prepare();
    const GraphicsCaps& caps = GetGraphicsCaps();
    RenderSurfaceGLES* destination = AsGLES(color);
    const GLFramebufferGLES savedDraw = GetBoundGLFramebuffer(m_Api, 0);
    const GLFramebufferGLES savedRead = GetBoundGLFramebuffer(m_Api, 1);
    const GLFramebufferGLES bound = framebuffers.GetBoundFramebuffer();
    BindGLFramebuffer(m_Api, 1, bound);
    const RenderTargetSetup& setup = framebuffers.GetBoundSetup();
    RenderSurfaceGLES* boundSurface = setup.colorCount > 0 ? AsGLES(setup.color[0]) : nullptr;
    const int32_t destinationFormat = SurfaceFormat(destination);
    // Only a grab of the whole surface can resolve straight into the destination; a partial one
    // needs a temporary to cut the region from.
    const bool full = boundSurface && x == 0 && y == 0 && width == boundSurface->width && height == boundSurface->height;

    RenderSurfaceGLES* source = boundSurface;
    GLFramebufferGLES readFramebuffer = bound;
    RenderSurfaceGLES* temporary = nullptr;
    // Shader writes into the destination are made visible before the framebuffer, the texture update
    // or the pixel read reaches it.
    const TextureGLES* written = destination->textureID ? m_Textures.Find(destination->textureID) : nullptr;
    // Kept as a value because several barriers below need it, each for a different kind of access.
    const uint64_t lastWrite = written ? written->lastWrite : 0;
    if (caps.hasMSAA && !caps.hasMSAARenderToTexture && boundSurface)
    {
        const int32_t sourceFormat = SurfaceFormat(boundSurface);
        const bool floatMismatch = caps.gles.hasFramebufferBlit && GetGLFormatTraits(sourceFormat).isFloat != GetGLFormatTraits(destinationFormat).isFloat;
        const bool multisampled = IsMultisampled(m_Api, boundSurface);
        if (floatMismatch || multisampled)
        {
            // Without a resolve there is nothing of the bound surface to copy: the destination is left as it was.
            if (!CanResolveColor(multisampled))
            {
                BindGLFramebuffer(m_Api, 1, savedRead);
                BindGLFramebuffer(m_Api, 0, savedDraw);
                return;
            }
            m_Barriers.Immediate(m_Api, kBarrierFramebuffer, lastWrite);
            // For example, a multisampled RGBA8 target may resolve straight into an RGB
            // destination, but an RGB one into RGBA takes the temporary.
            const bool compatible = sourceFormat == destinationFormat || ComponentsCover(GetGLFormatTraits(sourceFormat), GetGLFormatTraits(destinationFormat));
            if (full && compatible)
            {
                // The grabbed framebuffer stays bound for reading; only the draw binding is the caller's again.
                ResolveColorFramebuffer(bound, 1, framebuffers.GetFramebufferForColor(destination), multisampled, width, height);
                BindGLFramebuffer(m_Api, 0, savedDraw);
                return;
            }
            // No flag for an impossible resolve is passed, as CanResolveColor has already answered
            // above.
            temporary = ResolveForRead(boundSurface, destinationFormat, full);
            if (temporary)
            {
                // From here on the temporary replaces the bound surface as the source. It has the
                // same size, so x and y still apply.
                source = temporary;
                readFramebuffer = framebuffers.GetFramebufferForColor(temporary);
            }
        }
    }

    // Looked up again here, because ResolveForRead may have registered another texture in
    // m_Textures in between.
    const TextureGLES* target = destination->textureID ? m_Textures.Find(destination->textureID) : nullptr;
    const GfxTextureParam binding = {0, 0, destination->textureID};
    // glCopyTexSubImage2D takes no texture argument and writes to the one bound on the active
    // unit, so the destination has to be bound before that route.
    SetTextures(2, 1, &binding);
    m_Barriers.Immediate(m_Api, kBarrierTextureUpdate, lastWrite);
    const TextureGLES* sourceTexture = source && source->textureID ? m_Textures.Find(source->textureID) : nullptr;
    const int32_t sourceFormat = SurfaceFormat(source);
    const GLFormatTraits from = GetGLFormatTraits(sourceFormat);
    const GLFormatTraits to = GetGLFormatTraits(destinationFormat);
    const bool sameClass = from.isNormalized == to.isNormalized;
    // The copy program samples its source, so this route needs a texture behind it. A back buffer
    // without one falls through to the copies below.
    if (sourceTexture && sourceTexture->name != 0 && from.isNormalized && source->width > 0 && source->height > 0)
    {
        // Draw the region with the copy program: it converts between any normalised formats.
        const GLFramebufferGLES into = framebuffers.GetFramebufferForColor(destination);
        // Both bindings move to the destination, so the source is no longer attached to the
        // current framebuffer while it is being sampled.
        BindGLFramebuffer(m_Api, 0, into);
        BindGLFramebuffer(m_Api, 1, into);
        BlitProgramGLES& blit = framebuffers.GetBlitProgram();
        if (blit.Create(*this, 1, 0))
            blit.DrawIntoRect(*this, source->width, source->height, source->textureID, x, y, width, height, RectInt{0, 0, width, height});
        BindGLFramebuffer(m_Api, 0, savedDraw);
        BindGLFramebuffer(m_Api, 1, savedRead);
        if (temporary)
            ReleaseTemporarySurface(temporary);
        return;
    }
    // Equal formats can be copied directly. Otherwise both must be normalised or both not, and on
    // ES the source must also be non-float and have every component the destination needs: RGBA8
    // into RGB8 passes, the reverse does not.
    const bool copyable = sourceFormat == destinationFormat ||
        (sameClass && (IsGLDesktopLevel(m_Api.GetLevel()) ||
            (!from.isFloat && (from.colorComponents + from.alphaComponents) > 0 && (to.colorComponents + to.alphaComponents) > 0 && ComponentsCover(from, to))));
    if (target && copyable)
        m_Api.gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    else if (caps.gles.hasFramebufferBlit && sameClass)
        BlitGLFramebuffer(m_Api, readFramebuffer, 1, framebuffers.GetFramebufferForColor(destination), kGLNoFramebuffer, RectInt{x, y, width, height},
            RectInt{0, 0, width, height}, kMaskColor);
    else if (target)
    {
        // This route goes through client memory, so shader writes are ordered against pixel
        // transfers too.
        m_Barriers.Immediate(m_Api, kBarrierPixelBuffer, lastWrite);
        dynamic_array<uint8_t> pixels(kMemTempAlloc);
        // Widened before multiplying: 32768 by 32768 pixels at 4 bytes would overflow 32-bit
        // arithmetic.
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        // Rows have to be tightly packed to fit the buffer. With an alignment of 8, a 3 pixel row
        // of 12 bytes would advance by 16 and run past the end.
        m_Api.gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        m_Api.gl.glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        UpdateGLTextureRegion(m_Api, target->name, target->target, kGLFormatRGBA8, 0, 0, 0, 0, width, height, 1, pixels.size(), pixels.data());
    }
    BindGLFramebuffer(m_Api, 1, savedRead);
    if (temporary)
    {
        BindGLFramebuffer(m_Api, 0, savedDraw);
        ReleaseTemporarySurface(temporary);
    }
}

// Does nothing for a null surface, one without a live texture, or a texture with a single level.
void GfxDeviceGLES::GenerateMips(RenderSurfaceHandle surface)
{
    RenderSurfaceGLES* s = AsGLES(surface);
    const TextureGLES* record = s && s->textureID ? m_Textures.Find(s->textureID) : nullptr;
    if (record && record->name != 0 && record->name != kGLNoName && record->mips > 1)
        GenerateGLMipmaps(m_Api, record->name, record->target);
}

void GfxDeviceGLES::GeneratePendingMips()
{
    dynamic_array<RenderSurfaceGLES*> pending{kMemDynamicArray};
    // The queue is emptied before the work starts, so a surface queued meanwhile lands in the
    // fresh list and does not disturb the loop.
    pending.swap(m_PendingMips);
    for (RenderSurfaceGLES* s : pending)
        GenerateMips(s);
}

// Each surface is queued once, however often it was rendered to. The pointer is not owned;
// DestroyRenderSurfacePlatform takes it out.
void GfxDeviceGLES::QueueMipGeneration(RenderSurfaceGLES* surface)
{
    if (std::find(m_PendingMips.begin(), m_PendingMips.end(), surface) == m_PendingMips.end())
        m_PendingMips.push_back(surface);
}

// Targets come first: SendBuiltinMatrices checks the current program afterwards and binds the
// draw's own again if preparing them left another one current.
void GfxDeviceGLES::BeforeDrawCall()
{
    GetFramebuffers().Prepare();
    SendBuiltinMatrices();
}

// The statistics skip these draws, but not the after-draw hook: the eye the draw collapsed must be whole
// again for the next draw that targets both eyes.
void GfxDeviceGLES::DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    BeforeDrawCall();
    m_Api.DrawArrays(topology, 0, vertexCount, instanceCount);
    UpdateStereoInstancingConstants();
}

// The first index counts indices while GL wants bytes, so 6 becomes an offset of 12. Without an
// index buffer nothing is touched. If the buffer has no data yet, the draw is skipped but the
// collapsed eye is still restored.
void GfxDeviceGLES::DrawIndexedNullGeometry(int32_t topology, GfxBuffer* indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t firstIndex)
{
    if (!indexBuffer)
        return;
    BeforeDrawCall();
    BufferGLES* buffer = static_cast<BufferGLES*>(indexBuffer);
    if (DataBufferGLES* data = buffer->GetDataBuffer())
    {
        m_Api.BindElementArrayBuffer(data->name);
        buffer->MarkUsed();
        // Indices are 16-bit.
        m_Api.DrawIndexed(topology, static_cast<uintptr_t>(firstIndex) * 2u, indexCount, 0, instanceCount);
    }
    UpdateStereoInstancingConstants();
}

void GfxDeviceGLES::BeginFrame()
{
    m_State.insideFrame = 1;
    MarkStateChanged();
    // Last frame's contents are not needed: the first draw invalidates or clears instead of loading them.
    GetFramebuffers().ActivateDefaultSetup(true);
}

void GfxDeviceGLES::EndFrame()
{
    m_State.insideFrame = 0;
    GetFramebuffers().InvalidateBackBuffer(true);
    // The pool is looked up and not created, so a device that has none has nothing to advance.
    if (DataBufferPoolGLES* pool = DataBufferPoolGLES::Find(m_Api))
        pool->AdvanceFrame();
    m_FinishedBeforeUpload = false;
    MarkStateChanged();
}

void GfxDeviceGLES::PresentFrame()
{
    // Only devices whose capabilities ask for an opaque back buffer do this work before
    // presenting.
    if (!GetGraphicsCaps().gles.opaqueBackBufferBeforePresent)
        return;
    FramebufferManagerGLES& framebuffers = GetFramebuffers();
    framebuffers.ActivateDefaultSetup(false);
    framebuffers.Prepare();
    // A GL clear is limited by the scissor rectangle, so leaving it on would cover only part of
    // the back buffer.
    DisableScissor();
    // The mask is all channels afterwards, so the cached blend state must say so too.
    GfxBlendStateDesc all = m_Blend->sourceState;
    for (GfxBlendTargetDesc& target : all.targets)
        target.writeMask = 15;
    ApplyBlend(static_cast<const DeviceBlendStateGLES*>(CreateBlendState(all)));
    const float opaque[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    m_Api.Clear(GL_COLOR_BUFFER_BIT, opaque, true, 0, 1.0f);
}

// Shared check of the three copy methods. The pointers are written even on failure, so they may be
// used only when this returns true.
bool GfxDeviceGLES::FindCopyTextures(TextureID source, TextureID destination, TextureGLES*& from, TextureGLES*& to)
{
    from = m_Textures.Find(source);
    to = m_Textures.Find(destination);
    if (!from || from->name == 0 || from->name == kGLNoName)
    {
        ErrorString("Graphics.CopyTexture could not find source GL texture object. Maybe it is a RenderTexture that is not created yet?");
        return false;
    }
    if (!to || to->name == 0 || to->name == kGLNoName)
    {
        ErrorString("Graphics.CopyTexture could not find destination GL texture object. Maybe it is a RenderTexture that is not created yet?");
        return false;
    }
    // Formats need not be equal, only their block sizes: RGBA8 and R32F both take 4 bytes and can
    // be copied, while RGBA16F takes 8 and is refused against either.
    const int32_t fromBlock = GetGLFormatBlock(from->format).bytes;
    const int32_t toBlock = GetGLFormatBlock(to->format).bytes;
    if (fromBlock != toBlock)
    {
        ErrorStringFormat("Graphics.CopyTexture can only copy between same texture format groups (OpenGL internal formats: src=%i, blockSize=%i ; dst=%i, "
                          "blockSize=%i)",
            static_cast<int>(m_Api.translate.Get(from->format).internalFormat), fromBlock, static_cast<int>(m_Api.translate.Get(to->format).internalFormat),
            toBlock);
        return false;
    }
    return true;
}

// Level count and extents come from the source, so the destination needs at least as many levels
// and elements of the same size. A recorded count of 0 is treated as 1.
void GfxDeviceGLES::CopyTexture(TextureID source, TextureID destination)
{
    TextureGLES* from = nullptr;
    TextureGLES* to = nullptr;
    if (!FindCopyTextures(source, destination, from, to))
        return;
    // A volume is one element whose depth halves per level; arrays and cubes copy every slice or face.
    const bool volume = from->target == GL_TEXTURE_3D;
    CopyGLImage(m_Api, {from->name, from->target, to->name, to->target, std::max(from->mips, 1), volume ? 1 : std::max(from->depth, 1), 0, 0, 0, 0, 0, 0,
                           0, 0, from->width, from->height, volume ? from->depth : 1});
}

// Copies one whole level of one slice or face to the destination's origin. The extent is halved
// per level and kept at 1 or more: a 256x4 texture at level 3 copies 32x1.
void GfxDeviceGLES::CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t, TextureID destination, int32_t destinationElement,
    int32_t destinationMip, int32_t)
{
    TextureGLES* from = nullptr;
    TextureGLES* to = nullptr;
    if (!FindCopyTextures(source, destination, from, to))
        return;
    CopyGLImage(m_Api, {from->name, from->target, to->name, to->target, 1, 1, sourceMip, 0, 0, sourceElement, destinationMip, 0, 0, destinationElement,
                           std::max(from->width >> sourceMip, 1), std::max(from->height >> sourceMip, 1), 1});
}

// The rectangle is passed on without clamping, so it has to lie inside the chosen level of both
// textures.
void GfxDeviceGLES::CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t, int32_t sourceX, int32_t sourceY, int32_t width,
    int32_t height, TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t, int32_t destinationX, int32_t destinationY)
{
    TextureGLES* from = nullptr;
    TextureGLES* to = nullptr;
    if (!FindCopyTextures(source, destination, from, to))
        return;
    CopyGLImage(m_Api, {from->name, from->target, to->name, to->target, 1, 1, sourceMip, sourceX, sourceY, sourceElement, destinationMip, destinationX,
                           destinationY, destinationElement, width, height, 1});
}
