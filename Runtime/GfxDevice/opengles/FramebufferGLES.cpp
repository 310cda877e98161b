/*
 * Builds, caches and switches the framebuffer objects of one GL context, on top of free functions
 * that wrap the raw framebuffer, blit and label calls. A setup of surfaces is reduced to a key of
 * storage names, and GetFramebuffer returns the cached object for that key or builds one.
 * ActivateSetup merely records what is requested; Prepare later binds it, applies viewport and
 * scissor and settles the load actions, so it has to run before anything is drawn. Destroyed
 * surfaces take their cache entries with them, at once on the current context and otherwise when
 * ActivateContext next runs.
 */
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

namespace
{
// GL names the OpenGL ES headers lack.
enum : GLenum
{
    kGLScaledResolveNicest = 0x90BB,
    kGLBufferObjectEXT = 0x9151,
    kGLShaderObjectEXT = 0x8B48,
    kGLProgramObjectEXT = 0x8B40,
    kGLVertexArrayObjectEXT = 0x9154,
    kGLQueryObjectEXT = 0x9153,
    kGLCoverageBuffersNV = 0x8ED3,
    kGLCoverageSamplesNV = 0x8ED4,
};

// A framebuffer name means something only in the context that generated it. Name 0 passes through
// whatever the context, since GL gives it to the default framebuffer; any other name from a
// foreign context becomes kGLNoName. With context B current, {5, A} gives kGLNoName and {0, A}
// gives 0.
GLuint NameOnContext(const GLApi& api, const GLFramebufferGLES& framebuffer)
{
    if (framebuffer.name == 0)
        return 0;
    return framebuffer.context == api.GetContext() ? framebuffer.name : kGLNoName;
}

bool FormatHasStencil(int32_t format) { return GetGLFormatTraits(format).hasStencil; }

// The cast is unchecked, so every surface put into a setup here has to be a RenderSurfaceGLES. A
// null pointer stays null, which MakeFramebufferSetup relies on when it skips empty colour slots.
const RenderSurfaceGLES* Surface(const RenderSurfaceBase* s) { return static_cast<const RenderSurfaceGLES*>(s); }

// A colour surface of a setup that holds storage.
bool IsRealColor(const RenderTargetSetup& setup, int32_t i) { return setup.color[i] && !IsPlaceholderSurface(setup.color[i]); }
bool HasRealDepth(const RenderTargetSetup& setup) { return setup.depth && !IsPlaceholderSurface(setup.depth); }

// The first colour surface gives the size, and depth is asked only when there is no such surface.
// A setup with neither yields an empty rectangle.
RectInt FullRect(const RenderTargetSetup& setup)
{
    const RenderSurfaceBase* s = setup.colorCount > 0 && setup.color[0] ? setup.color[0] : setup.depth;
    return s ? RectInt{0, 0, s->width, s->height} : RectInt{0, 0, 0, 0};
}

bool SameRect(const RectInt& a, const RectInt& b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }

// Surfaces are compared by address. A null argument would match an empty depth slot, so
// SurfaceDestroyed and DiscardContents return on null before they ask.
bool SetupUsesSurface(const RenderTargetSetup& setup, const RenderSurfaceBase* surface)
{
    for (int32_t i = 0; i < setup.colorCount && i < kMaxSupportedRenderTargets; ++i)
        if (setup.color[i] == surface)
            return true;
    return setup.depth == surface;
}

// The unused last parameter gives this the same signature as KeyUsesRenderbuffer, so DeleteEntries
// can take either as its test. The texture passed must not be 0: attachments without a texture
// hold 0 in the key and would all match.
bool KeyUsesTexture(const FramebufferSetupGLES& key, int32_t texture, uint32_t)
{
    for (uint32_t i = 0; i < key.colorCount; ++i)
        if (key.colorTextures[i] == texture)
            return true;
    return key.hasDepth && key.depthTexture == texture;
}

// Counterpart of KeyUsesTexture with the same rule against 0. A separate stencil renderbuffer
// counts as a use too, which is why SurfaceDestroyed can pass either of a surface's two
// renderbuffer names.
bool KeyUsesRenderbuffer(const FramebufferSetupGLES& key, int32_t, uint32_t renderbuffer)
{
    for (uint32_t i = 0; i < key.colorCount; ++i)
        if (key.colorRenderbuffers[i] == renderbuffer)
            return true;
    return key.hasDepth && (key.depthRenderbuffer == renderbuffer || key.stencilRenderbuffer == renderbuffer);
}

// Maps the callers' kind index to a GL object type. Kinds 0 to 4 have different enums in the two
// label extensions, while 5 to 9 share one: without KHR debug, kind 0 gives kGLBufferObjectEXT but
// kind 7 still gives GL_TEXTURE. A kind outside 0 to 9 gives 0, on which both label functions do
// nothing.
GLenum LabelType(int32_t kind)
{
    static const GLenum kKHR[10] = {GL_BUFFER, GL_SHADER, GL_PROGRAM, GL_VERTEX_ARRAY, GL_QUERY, GL_TRANSFORM_FEEDBACK, GL_SAMPLER, GL_TEXTURE,
        GL_RENDERBUFFER, GL_FRAMEBUFFER};
    static const GLenum kEXT[5] = {kGLBufferObjectEXT, kGLShaderObjectEXT, kGLProgramObjectEXT, kGLVertexArrayObjectEXT, kGLQueryObjectEXT};
    if (kind < 0 || kind > 9)
        return 0;
    return !GetGraphicsCaps().gles.hasKHRDebug && kind < 5 ? kEXT[kind] : kKHR[kind];
}

// Leaves a 1x1 single-sampled back buffer record with no texture or renderbuffer name. A size that
// should survive has to be saved by the caller first, as SetDefaultSurfaces does.
void ResetDefaultRecord(RenderSurfaceGLES& s, bool color)
{
    memset(static_cast<void*>(&s), 0, sizeof(s));
    s.dimension = 2;
    s.samples = 1;
    s.width = s.height = 1;
    s.backBuffer = 1;
    s.colorSurface = color ? 1 : 0;
}
} // namespace

// --- GL layer ----------------------------------------------------------------------------------------------

GLFramebufferGLES CreateGLFramebuffer(GLApi& api)
{
    // The name is stored together with the context that is current now, because NameOnContext
    // later decides by that context whether the name may be used.
    GLFramebufferGLES framebuffer = {0, api.GetContext()};
    api.gl.glGenFramebuffers(1, &framebuffer.name);
    return framebuffer;
}

// The caller's handle is overwritten with kGLNoFramebuffer, so a second call on it does nothing.
// Code that still needs to compare the old handle must do so before calling.
void DeleteGLFramebuffer(GLApi& api, GLFramebufferGLES& framebuffer, const GLFramebufferGLES& defaultFramebuffer)
{
    if (framebuffer.name == 0 || framebuffer == kGLNoFramebuffer)
        return;
    const GLuint name = NameOnContext(api, framebuffer);
    // Deleting a bound framebuffer makes GL fall back to name 0, which need not be the default
    // framebuffer in use here. Both bindings are therefore moved to the default first; if the
    // default itself is being deleted, they go to 0.
    for (int32_t binding = 0; binding < 2; ++binding)
        if (name != kGLNoName && api.GetBoundFramebuffer(binding) == name)
            BindGLFramebuffer(api, binding, framebuffer == defaultFramebuffer ? GLFramebufferGLES{0, api.GetContext()} : defaultFramebuffer);
    api.gl.glDeleteFramebuffers(1, &name);
    framebuffer = kGLNoFramebuffer;
}

// Binding 0 is the one drawn to and binding 1 the one read from, as the blit below uses them. The
// handle is filtered through NameOnContext, so a framebuffer of another context is never bound
// under a number that may belong to a different object here.
void BindGLFramebuffer(GLApi& api, int32_t binding, const GLFramebufferGLES& framebuffer)
{
    api.BindFramebuffer(binding, NameOnContext(api, framebuffer));
}

GLFramebufferGLES GetBoundGLFramebuffer(const GLApi& api, int32_t binding) { return {api.GetBoundFramebuffer(binding), api.GetContext()}; }

// OpenGL ES has no glDrawBuffer, so even a single buffer goes through glDrawBuffers there.
// Elsewhere a single buffer uses glDrawBuffer, which reads buffers[0]; the array must hold at
// least one entry.
void SetGLDrawBuffers(GLApi& api, int32_t count, const GLenum* buffers)
{
    if ((count > 1 || IsGLESLevel(api.GetLevel())) && api.gl.glDrawBuffers)
        api.gl.glDrawBuffers(count, buffers);
    else if (api.gl.glDrawBuffer)
        api.gl.glDrawBuffer(buffers[0]);
}

// Type and name both come back as 0 when nothing is attached. The name is asked for only after the
// type, because OpenGL ES 2.0 raises an error for that query on an empty attachment point. The
// draw binding is borrowed and put back.
void QueryGLFramebufferAttachment(GLApi& api, const GLFramebufferGLES& framebuffer, GLenum attachment, GLint& type, GLint& name)
{
    const GLFramebufferGLES previous = GetBoundGLFramebuffer(api, 0);
    BindGLFramebuffer(api, 0, framebuffer);
    type = name = 0;
    api.gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type != GL_NONE)
        api.gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    BindGLFramebuffer(api, 0, previous);
}

// The answers describe whichever framebuffer is bound at the time, so the caller has to bind the
// one it means. Counts whose capability is absent are not queried, which avoids a GL error, and
// stay 0.
GLFramebufferBitsGLES QueryGLFramebufferBits(GLApi& api)
{
    GLFramebufferBitsGLES bits = {};
    const GraphicsCaps& caps = GetGraphicsCaps();
    auto& gl = api.gl;
    gl.glGetIntegerv(GL_RED_BITS, &bits.red);
    gl.glGetIntegerv(GL_GREEN_BITS, &bits.green);
    gl.glGetIntegerv(GL_BLUE_BITS, &bits.blue);
    gl.glGetIntegerv(GL_ALPHA_BITS, &bits.alpha);
    gl.glGetIntegerv(GL_DEPTH_BITS, &bits.depth);
    gl.glGetIntegerv(GL_STENCIL_BITS, &bits.stencil);
    if (caps.hasMSAA)
    {
        gl.glGetIntegerv(GL_SAMPLES, &bits.samples);
        gl.glGetIntegerv(GL_SAMPLE_BUFFERS, &bits.sampleBuffers);
    }
    if (caps.gles.hasNVCoverageSample)
    {
        gl.glGetIntegerv(kGLCoverageSamplesNV, &bits.coverageSamples);
        gl.glGetIntegerv(kGLCoverageBuffersNV, &bits.coverageBuffers);
    }
    return bits;
}

// A multisampled request falls back to single-sampled storage when the capability or the entry
// point is missing, so the result may have fewer samples than asked for.
GLuint CreateGLRenderbuffer(GLApi& api, int32_t samples, int32_t format, int32_t width, int32_t height)
{
    GLuint renderbuffer = 0;
    auto& gl = api.gl;
    gl.glGenRenderbuffers(1, &renderbuffer);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    const GLenum internalFormat = api.translate.Get(format).internalFormat;
    if (samples > 1 && GetGraphicsCaps().hasMSAA && gl.glRenderbufferStorageMultisample)
        gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, width, height);
    else
        gl.glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, width, height);
    // The renderbuffer binding is not saved: it is 0 after this call, and a caller that had
    // another one bound must bind it again.
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return renderbuffer;
}

// Accepts 0 and kGLNoName as nothing to delete and leaves kGLNoName behind, so repeating the call
// is harmless. The renderbuffer binding ends at 0 here too.
void DeleteGLRenderbuffer(GLApi& api, GLuint& renderbuffer)
{
    if (renderbuffer == 0 || renderbuffer == kGLNoName)
        return;
    api.gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    api.gl.glDeleteRenderbuffers(1, &renderbuffer);
    renderbuffer = kGLNoName;
}

// Copies a rectangle between framebuffers, then puts back both bindings. A readKind of 0 reads no
// colour, 1 leaves the read buffer alone, 2 means the back buffer and 3 to 10 mean colour
// attachments 0 to 7. A maskKind of 0 is colour, 1 depth, 2 stencil and 3 colour with depth.
void BlitGLFramebuffer(GLApi& api, const GLFramebufferGLES& source, int32_t readKind, const GLFramebufferGLES& destination,
    const GLFramebufferGLES& intermediate, const RectInt& from, const RectInt& to, int32_t maskKind)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    auto& gl = api.gl;
    const GLFramebufferGLES savedDraw = GetBoundGLFramebuffer(api, 0);
    const GLFramebufferGLES savedRead = GetBoundGLFramebuffer(api, 1);
    // GL_SAMPLES is answered for the draw framebuffer, so the source is bound for drawing just to
    // learn its sample count. The real destination is bound further down.
    BindGLFramebuffer(api, 0, source);
    GLint samples = 0;
    gl.glGetIntegerv(GL_SAMPLES, &samples);
    const bool sameSize = from.width == to.width && from.height == to.height;
    // Equal sizes need no filtering. From 256x256 to 128x128, a single-sampled source uses
    // GL_LINEAR and a multisampled one the scaled resolve filter. GL accepts only GL_NEAREST for
    // depth and stencil, so blits of those need rectangles of equal size.
    const GLenum filter = sameSize ? GLenum(GL_NEAREST) : samples > 0 ? GLenum(kGLScaledResolveNicest) : GLenum(GL_LINEAR);
    const bool srgbOff = caps.hasSRGB && caps.gles.hasSRGBWriteControl && api.IsEnabled(kGLCapFramebufferSRGB) && (maskKind & 1);
    if (srgbOff)
        api.Disable(kGLCapFramebufferSRGB);

    // OpenGL ES 2.0 has a read buffer to choose only through an extension; without it the framebuffer's
    // first colour attachment is read.
    const bool choosesReadBuffer = readKind != 1 && gl.glReadBuffer;
    // The read buffer is state of the framebuffer object, not of the context. It is therefore
    // queried while the caller's read framebuffer is still bound, and written back only after that
    // framebuffer has been bound again.
    GLint savedReadBuffer = GL_NONE;
    if (choosesReadBuffer)
        gl.glGetIntegerv(GL_READ_BUFFER, &savedReadBuffer);
    BindGLFramebuffer(api, 1, source);
    if (choosesReadBuffer)
    {
        // The default framebuffer has no colour attachments to name, so GL_BACK is chosen for it
        // whatever readKind asked for.
        const bool isDefault = NameOnContext(api, source) == 0 || source.context != api.GetContext();
        const int32_t kind = isDefault ? 2 : readKind;
        // For example, kind 3 selects colour attachment 0 and kind 5 attachment 2. Kinds above 10
        // are clamped to attachment 7.
        const GLenum buffer = kind == 0 ? GL_NONE : kind == 2 ? GL_BACK : GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(std::clamp(kind, 3, 10) - 3);
        gl.glReadBuffer(buffer);
    }
    static const GLbitfield kMasks[4] = {GL_COLOR_BUFFER_BIT, GL_DEPTH_BUFFER_BIT, GL_STENCIL_BUFFER_BIT, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT};
    const GLbitfield mask = kMasks[std::clamp(maskKind, 0, 3)];
    const GLint sx1 = from.x + from.width, sy1 = from.y + from.height;
    // OpenGL ES refuses to scale while resolving a multisampled source, so without the scaled blit
    // extension the work takes two blits. The intermediate must then be single-sampled, of a
    // matching format and large enough to hold the source rectangle at its own position.
    if (!sameSize && samples > 0 && !caps.gles.hasBlitScaled)
    {
        // Resolve at the source size first, then scale the resolved pixels.
        BindGLFramebuffer(api, 0, intermediate);
        gl.glBlitFramebuffer(from.x, from.y, sx1, sy1, from.x, from.y, sx1, sy1, mask, GL_NEAREST);
        BindGLFramebuffer(api, 1, intermediate);
        BindGLFramebuffer(api, 0, destination);
        gl.glBlitFramebuffer(from.x, from.y, sx1, sy1, to.x, to.y, to.x + to.width, to.y + to.height, mask, GL_LINEAR);
    }
    else
    {
        BindGLFramebuffer(api, 0, destination);
        gl.glBlitFramebuffer(from.x, from.y, sx1, sy1, to.x, to.y, to.x + to.width, to.y + to.height, mask, filter);
    }
    // The read framebuffer has to come back before its read buffer is restored, since glReadBuffer
    // changes whichever framebuffer is bound for reading.
    BindGLFramebuffer(api, 1, savedRead);
    if (choosesReadBuffer)
        gl.glReadBuffer(static_cast<GLenum>(savedReadBuffer));
    BindGLFramebuffer(api, 0, savedDraw);
    if (srgbOff)
        api.Enable(kGLCapFramebufferSRGB);
}

void CopyGLFramebuffer(GLApi& api, const GLFramebufferGLES& source, int32_t readKind, const GLFramebufferGLES& destination, int32_t width,
    int32_t height, int32_t maskKind)
{
    // Without blit support this returns silently and the destination keeps its old contents, so a
    // caller that needs the copy has to check the capability itself.
    if (!GetGraphicsCaps().gles.hasFramebufferBlit)
        return;
    const RectInt rect = {0, 0, width, height};
    // Source and destination rectangles are the same, so the two-step path that needs an
    // intermediate is never taken and kGLNoFramebuffer can stand in for it.
    BlitGLFramebuffer(api, source, readKind, destination, kGLNoFramebuffer, rect, rect, maskKind);
}

// The two entry points mark a null-terminated string differently: glObjectLabel wants a negative
// length, glLabelObjectEXT wants 0. The -1 and 0 below must not be swapped.
void SetGLObjectLabel(GLApi& api, int32_t kind, GLuint name, const char* label)
{
    const GLenum type = LabelType(kind);
    if (!GetGraphicsCaps().gles.hasDebugLabel || type == 0 || !label)
        return;
    // The object types follow the extension, so the entry point must too: a driver that exports the debug
    // entry points without reporting the debug extension refuses the label extension's types there.
    if (GetGraphicsCaps().gles.hasKHRDebug)
    {
        if (api.gl.glObjectLabel)
            api.gl.glObjectLabel(type, name, -1, label);
    }
    else if (api.gl.glLabelObjectEXT)
        api.gl.glLabelObjectEXT(type, name, 0, label);
}

// With a positive bufferSize the buffer holds a terminated string on every path, empty when labels
// are unsupported or the kind is unknown. With a size of 0 or less it is not touched at all.
void GetGLObjectLabel(GLApi& api, int32_t kind, GLuint name, char* buffer, int32_t bufferSize)
{
    if (bufferSize > 0)
        buffer[0] = '\0';
    const GLenum type = LabelType(kind);
    if (!GetGraphicsCaps().gles.hasDebugLabel || type == 0 || bufferSize <= 0)
        return;
    if (GetGraphicsCaps().gles.hasKHRDebug)
    {
        if (api.gl.glGetObjectLabel)
            api.gl.glGetObjectLabel(type, name, bufferSize, nullptr, buffer);
    }
    else if (api.gl.glGetObjectLabelEXT)
        api.gl.glGetObjectLabelEXT(type, name, bufferSize, nullptr, buffer);
    // Pins a terminator on the last byte whatever the driver wrote, so a label that fills the
    // buffer is cut rather than left unterminated.
    buffer[bufferSize - 1] = '\0';
}

// --- cache key ---------------------------------------------------------------------------------------------

FramebufferSetupGLES MakeFramebufferSetup(const RenderTargetSetup& setup)
{
    // The key holds storage names, not surface addresses, so two setups whose different surface
    // records name the same storage, level, slice and face share one framebuffer. Unused slots
    // stay 0 from the memset.
    FramebufferSetupGLES key;
    memset(&key, 0, sizeof(key));
    const int32_t count = std::clamp(setup.colorCount, 0, kMaxSupportedRenderTargets);
    key.colorCount = static_cast<uint32_t>(count);
    // A lone placeholder colour is treated as no colour at all, so such a setup shares its
    // framebuffer with the plain depth-only one. With two or more targets placeholders stay
    // counted, because the real ones must keep their attachment index.
    if (count == 1 && IsPlaceholderSurface(setup.color[0]))
        key.colorCount = 0;
    for (uint32_t i = 0; i < key.colorCount; ++i)
        if (const RenderSurfaceGLES* s = Surface(setup.color[i]))
        {
            key.colorTextures[i] = s->textureID;
            key.colorRenderbuffers[i] = s->renderbuffer;
        }
    if (HasRealDepth(setup))
    {
        const RenderSurfaceGLES* d = Surface(setup.depth);
        key.hasDepth = 1;
        key.depthTexture = d->textureID;
        key.depthRenderbuffer = d->renderbuffer;
        key.stencilRenderbuffer = d->stencilRenderbuffer;
    }
    key.mipLevel = setup.mipLevel;
    key.depthSlice = setup.depthSlice;
    key.cubeFace = setup.cubemapFace;
    return key;
}

namespace
{
template <typename T>
int Compare(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// Gives std::map the strict ordering it needs: a field decides only when all fields before it are
// equal, and the depth names are compared only when both keys have depth. The unsigned casts just
// fix a consistent order, so -1 sorts after every non-negative value. A field added to the key
// does not affect look-ups until it is compared here.
int CompareKeys(const FramebufferSetupGLES& a, const FramebufferSetupGLES& b)
{
    if (int c = Compare(a.colorCount, b.colorCount))
        return c;
    for (uint32_t i = 0; i < a.colorCount; ++i)
    {
        if (int c = Compare(static_cast<uint32_t>(a.colorTextures[i]), static_cast<uint32_t>(b.colorTextures[i])))
            return c;
        if (int c = Compare(a.colorRenderbuffers[i], b.colorRenderbuffers[i]))
            return c;
    }
    if (int c = Compare(a.hasDepth, b.hasDepth))
        return c;
    if (a.hasDepth)
    {
        if (int c = Compare(a.depthRenderbuffer, b.depthRenderbuffer))
            return c;
        if (int c = Compare(static_cast<uint32_t>(a.depthTexture), static_cast<uint32_t>(b.depthTexture)))
            return c;
        if (int c = Compare(a.stencilRenderbuffer, b.stencilRenderbuffer))
            return c;
    }
    if (int c = Compare(static_cast<uint32_t>(a.mipLevel), static_cast<uint32_t>(b.mipLevel)))
        return c;
    if (int c = Compare(a.depthSlice, b.depthSlice))
        return c;
    return Compare(a.cubeFace, b.cubeFace);
}
} // namespace

bool operator<(const FramebufferSetupGLES& a, const FramebufferSetupGLES& b) { return CompareKeys(a, b) < 0; }
// Built on the same comparison as the ordering, so two keys are equal exactly when the map treats
// them as one entry.
bool operator==(const FramebufferSetupGLES& a, const FramebufferSetupGLES& b) { return CompareKeys(a, b) == 0; }

// --- manager -----------------------------------------------------------------------------------------------

FramebufferManagerGLES::FramebufferManagerGLES(GLApi& api, TextureMapGLES& textures, FramebufferClientGLES* client)
    : m_Api(api), m_Textures(textures), m_Client(client), m_BlitProgram(api)
{
    // Until RegisterDefault fills it in, the default setup has no surfaces, and the bound and
    // requested setups start out equally empty.
    memset(&m_DefaultSetup, 0, sizeof(m_DefaultSetup));
    m_BoundSetup = m_RequestedSetup = m_DefaultSetup;
    ResetDefaultRecord(m_DefaultColor, true);
    ResetDefaultRecord(m_DefaultDepth, false);
}

// When the registry goes, it calls Release on the managers of other contexts first, so their
// caches are already empty here. Externally registered framebuffers and the default one are
// skipped because this manager does not own them.
FramebufferManagerGLES::~FramebufferManagerGLES()
{
    // Framebuffers of the current context go with the manager; another context's are that context's.
    for (auto& entry : m_Cache)
        if (entry.second != m_DefaultFramebuffer && entry.second.context == m_Api.GetContext() &&
            std::find(m_External.begin(), m_External.end(), entry.second) == m_External.end())
            DeleteGLFramebuffer(m_Api, entry.second, m_DefaultFramebuffer);
    m_Cache.clear();
}

// Drops the cache without deleting any framebuffer in GL. The registry uses it for contexts that
// are not current or are gone, where the same numbers could name unrelated framebuffers of the
// current context.
void FramebufferManagerGLES::Release()
{
    m_Cache.clear();
    m_BlitProgram.Destroy();
}

// The default setup points at this manager's own two records, so later changes to m_DefaultColor
// or m_DefaultDepth show through it without registering again.
void FramebufferManagerGLES::RegisterDefault(const GLFramebufferGLES& framebuffer)
{
    memset(&m_DefaultSetup, 0, sizeof(m_DefaultSetup));
    m_DefaultSetup.color[0] = &m_DefaultColor;
    m_DefaultSetup.depth = &m_DefaultDepth;
    m_DefaultSetup.colorCount = 1;
    m_DefaultSetup.cubemapFace = -1;
    m_DefaultFramebuffer = framebuffer;
    RegisterFramebuffer(m_DefaultSetup, framebuffer);
}

void FramebufferManagerGLES::SetDefaultSurfaces(const GLFramebufferGLES& framebuffer)
{
    // Read before the reset, which sets both to 1. A 1920x1080 back buffer would otherwise get a
    // 1x1 viewport from FullRect.
    const int32_t width = m_DefaultColor.width, height = m_DefaultColor.height;
    ResetDefaultRecord(m_DefaultColor, true);
    ResetDefaultRecord(m_DefaultDepth, false);
    // The size the shell last gave is kept: viewports are made from it.
    m_DefaultColor.width = m_DefaultDepth.width = width;
    m_DefaultColor.height = m_DefaultDepth.height = height;
    RegisterDefault(framebuffer);
}

// The surfaces are copied into the manager's records, so the caller's need not outlive the call. A
// null argument leaves that record as it was. The back buffer flag is forced on because the copied
// surface may be an ordinary one.
void FramebufferManagerGLES::SetDefaultSurfaces(const RenderSurfaceGLES* color, const RenderSurfaceGLES* depth, const GLFramebufferGLES& framebuffer)
{
    if (color)
        m_DefaultColor = *color;
    if (depth)
        m_DefaultDepth = *depth;
    m_DefaultColor.backBuffer = m_DefaultDepth.backBuffer = 1;
    RegisterDefault(framebuffer);
}

// Here no framebuffer is given, so one is built from the surfaces. The default setup must be
// filled in before GetFramebuffer reads it. The result is then already in the cache when
// RegisterDefault runs, which keeps it out of m_External and this manager's to delete.
void FramebufferManagerGLES::SetDefaultSurfaces(const RenderSurfaceGLES* color, const RenderSurfaceGLES* depth)
{
    if (color)
        m_DefaultColor = *color;
    if (depth)
        m_DefaultDepth = *depth;
    m_DefaultColor.backBuffer = m_DefaultDepth.backBuffer = 1;
    memset(&m_DefaultSetup, 0, sizeof(m_DefaultSetup));
    m_DefaultSetup.color[0] = &m_DefaultColor;
    m_DefaultSetup.depth = &m_DefaultDepth;
    m_DefaultSetup.colorCount = 1;
    m_DefaultSetup.cubemapFace = -1;
    RegisterDefault(GetFramebuffer(m_DefaultSetup));
}

void FramebufferManagerGLES::RegisterFramebuffer(const RenderTargetSetup& setup, const GLFramebufferGLES& framebuffer)
{
    // One the cache already holds was made here (the back buffer's from the given surfaces, or the default
    // registered again): it stays this manager's to delete.
    const bool cached = std::any_of(m_Cache.begin(), m_Cache.end(), [&](const Cache::value_type& e) { return e.second == framebuffer; });
    // This must follow the search above: once stored, the framebuffer would always be found in the
    // cache and no outside one would ever be listed as external.
    m_Cache[MakeFramebufferSetup(setup)] = framebuffer;
    // Name 0 is not listed, since no one deletes the default framebuffer object of GL. Being in
    // m_External makes the destructor and DeleteEntries leave the GL object to its owner.
    if (!cached && framebuffer.name != 0 && std::find(m_External.begin(), m_External.end(), framebuffer) == m_External.end())
        m_External.push_back(framebuffer);
}

// Attaches to whatever framebuffer is bound for drawing, so GetFramebuffer binds the new one
// first. The surface's dimension picks the GL call, and a depthSlice of -1 asks for all layers at
// once.
void FramebufferManagerGLES::AttachTexture(const RenderTargetSetup& setup, const RenderSurfaceGLES& surface, GLenum attachment, const TextureGLES& texture,
    bool multiview)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    auto& gl = m_Api.gl;
    const GLenum target = caps.gles.defaultFramebufferTarget ? caps.gles.defaultFramebufferTarget : GL_FRAMEBUFFER;
    int32_t level = setup.mipLevel;
    if (level != 0 && !caps.gles.hasFramebufferRenderMipmap)
    {
        ReportLogMessage("Warning: Rendering to mipmap levels other than zero is not supported on this device", 0, "", 0, kLogModeWarning, 0);
        level = 0;
    }
    // Keeps the level inside the texture: with 5 mips a request for level 7 attaches level 4, and
    // a texture recorded with 0 mips uses level 0.
    if (level >= texture.mips)
        level = std::max(texture.mips - 1, 0);
    const GLuint name = texture.name;
    switch (surface.dimension)
    {
    // A cube is attached whole when all layers are wanted and layered attachment exists, otherwise
    // one face at a time. The clamp turns a cubemapFace of -1 into the first face.
    case 4:
        if (setup.depthSlice == -1 && gl.glFramebufferTexture)
            gl.glFramebufferTexture(target, attachment, name, level);
        else
            gl.glFramebufferTexture2D(target, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(std::clamp(setup.cubemapFace, 0, 5)),
                name, level);
        return;
    case 3:
    case 5:
    case 6:
        // Multiview renders the array's layers in one pass: surface.depth views starting at layer
        // 0. It is used only for a whole array whose caller asked for it.
        if (surface.dimension == 5 && setup.depthSlice == -1 && multiview && caps.gles.hasMultiview)
        {
            const bool msaa = surface.samples > 1 && caps.hasMultiviewMSAA && gl.glFramebufferTextureMultisampleMultiviewOVR;
            // A stencil attachment takes two passes, first at the stencil point and then at the
            // combined depth-stencil point. Colour and depth take one.
            for (int32_t pass = 0; pass < (attachment == GL_STENCIL_ATTACHMENT ? 2 : 1); ++pass)
            {
                const GLenum point = pass == 0 ? attachment : GL_DEPTH_STENCIL_ATTACHMENT;
                if (msaa)
                    gl.glFramebufferTextureMultisampleMultiviewOVR(GL_DRAW_FRAMEBUFFER, point, name, level, surface.samples, 0, surface.depth);
                else if (gl.glFramebufferTextureMultiviewOVR)
                    gl.glFramebufferTextureMultiviewOVR(GL_DRAW_FRAMEBUFFER, point, name, level, 0, surface.depth);
            }
            return;
        }
        // Where layered attachment is missing, a depthSlice of -1 becomes layer 0; a slice of 3
        // attaches layer 3 on its own.
        if (setup.depthSlice == -1 && gl.glFramebufferTexture)
            gl.glFramebufferTexture(target, attachment, name, level);
        else
            gl.glFramebufferTextureLayer(target, attachment, name, level, std::max(setup.depthSlice, 0));
        return;
    default:
        // With multisampled render to texture the texture itself stays single-sampled: the driver
        // keeps the samples while rendering and resolves them into the texture.
        if (surface.samples > 1 && caps.hasMSAARenderToTexture && gl.glFramebufferTexture2DMultisample)
            gl.glFramebufferTexture2DMultisample(target, attachment, GL_TEXTURE_2D, name, level, surface.samples);
        else
            gl.glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, name, level);
        return;
    }
}

GLFramebufferGLES FramebufferManagerGLES::GetFramebuffer(const RenderTargetSetup& setup)
{
    // On a hit no GL call is made. On a miss the framebuffer is built once and kept until one of
    // its storages is destroyed or the cache goes.
    const FramebufferSetupGLES key = MakeFramebufferSetup(setup);
    Cache::iterator found = m_Cache.find(key);
    if (found != m_Cache.end())
        return found->second;

    const GraphicsCaps& caps = GetGraphicsCaps();
    auto& gl = m_Api.gl;
    const GLenum target = caps.gles.defaultFramebufferTarget ? caps.gles.defaultFramebufferTarget : GL_FRAMEBUFFER;
    GLFramebufferGLES framebuffer = CreateGLFramebuffer(m_Api);
    const GLFramebufferGLES previous = GetBoundGLFramebuffer(m_Api, 0);
    BindGLFramebuffer(m_Api, 0, framebuffer);

    // Texture records are read under the identifier map's read lock (each look-up takes it).
    bool multiview = false;
    const int32_t count = static_cast<int32_t>(key.colorCount);
    // The attachment number is the target's index, so skipped slots leave gaps: real, placeholder,
    // real uses attachments 0 and 2. The count comes from the key, so a lone placeholder does not
    // enter the loop.
    for (int32_t i = 0; i < count; ++i)
    {
        const RenderSurfaceGLES* s = Surface(setup.color[i]);
        if (!s || IsPlaceholderSurface(s))
            continue;
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        const TextureGLES* texture = s->textureID ? m_Textures.Find(s->textureID) : nullptr;
        // A surface whose texture is unknown or has no GL name yet falls through to its
        // renderbuffer instead.
        if (texture && texture->name != 0 && texture->name != kGLNoName && s->format != 0)
        {
            // Each colour surface's flag decides its own attachment, while depth below follows if
            // any colour was multiview. GL requires all attachments to have the same number of
            // views, so the colours have to be handled before depth.
            const bool own = (s->flags & kSurfaceGLESMultiviewRender) != 0;
            AttachTexture(setup, *s, attachment, *texture, own);
            multiview = multiview || own;
        }
        else
            gl.glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, s->renderbuffer);
    }
    if (HasRealDepth(setup))
    {
        const RenderSurfaceGLES* d = Surface(setup.depth);
        const bool stencil = FormatHasStencil(d->format);
        const TextureGLES* texture = d->textureID ? m_Textures.Find(d->textureID) : nullptr;
        if (texture && texture->name != 0 && texture->name != kGLNoName)
        {
            AttachTexture(setup, *d, GL_DEPTH_ATTACHMENT, *texture, multiview);
            // Stencil has three outcomes: detached when the format has none or the device cannot
            // combine them, a renderbuffer of its own when the surface has one, or the depth
            // texture itself when both are packed together.
            if (!stencil || caps.gles.noStencilWithDepthWorkaround)
                gl.glFramebufferTexture2D(target, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
            else if (d->stencilRenderbuffer)
                gl.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, d->stencilRenderbuffer);
            else
                AttachTexture(setup, *d, GL_STENCIL_ATTACHMENT, *texture, multiview);
        }
        else
        {
            gl.glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, d->renderbuffer);
            // A separate stencil renderbuffer wins; otherwise a packed format reuses the depth
            // one. With renderbuffer 7, no separate stencil and a packed format, 7 is attached at
            // both points. A depth-only format attaches 0.
            const GLuint stencilName = d->stencilRenderbuffer ? d->stencilRenderbuffer : stencil ? d->renderbuffer : 0;
            gl.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencilName);
        }
    }

    // Draw buffers are state of the framebuffer object, so they are set once here while it is
    // bound. A new object draws to attachment 0 alone, and without this the further targets would
    // receive nothing.
    if (count > 0 && caps.gles.hasDrawBuffers)
    {
        GLenum buffers[kMaxSupportedRenderTargets];
        for (int32_t i = 0; i < count; ++i)
            buffers[i] = IsPlaceholderSurface(setup.color[i]) ? GL_NONE : GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        SetGLDrawBuffers(m_Api, count, buffers);
    }
    else if (count == 0 && caps.gles.needsDrawBufferNoneForDepthOnly)
    {
        const GLenum none = GL_NONE;
        SetGLDrawBuffers(m_Api, 1, &none);
    }

    if (caps.gles.hasDebugLabel)
    {
        // A framebuffer of one texture's surfaces is named after it.
        char first[128] = {};
        char other[128] = {};
        // The first real surface's label goes into first, and later ones go into other and are
        // compared with it. If colour and depth both read "Shadow" the framebuffer gets that
        // label; one differing or an empty first label leaves it unnamed.
        bool same = true, any = false;
        auto label = [&](const RenderSurfaceGLES* s, char* into) {
            const TextureGLES* t = s->textureID ? m_Textures.Find(s->textureID) : nullptr;
            if (t)
                GetGLObjectLabel(m_Api, 7, t->name, into, 128);
            else
                GetGLObjectLabel(m_Api, 8, s->renderbuffer, into, 128);
        };
        for (int32_t i = 0; i < count; ++i)
            if (IsRealColor(setup, i))
            {
                label(Surface(setup.color[i]), any ? other : first);
                same = same && (!any || strcmp(first, other) == 0);
                any = true;
            }
        if (HasRealDepth(setup))
        {
            label(Surface(setup.depth), any ? other : first);
            same = same && (!any || strcmp(first, other) == 0);
            any = true;
        }
        if (any && same && first[0])
            SetGLObjectLabel(m_Api, 9, framebuffer.name, first);
    }

    // Building must not disturb the draw binding: ActivateSetup calls this while the old setup is
    // still bound, and m_BoundFramebuffer goes on describing it until Prepare.
    BindGLFramebuffer(m_Api, 0, previous);
    m_Cache[key] = framebuffer;
    return framebuffer;
}

// A null colour gives a depth-only setup with a colour count of 0. The memset selects mip level 0
// and slice 0, and -1 stands for no cube face.
RenderTargetSetup MakeSingleTargetSetup(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    RenderTargetSetup setup;
    memset(&setup, 0, sizeof(setup));
    setup.color[0] = color;
    setup.colorCount = color ? 1 : 0;
    setup.depth = depth;
    setup.cubemapFace = -1;
    return setup;
}

GLFramebufferGLES FramebufferManagerGLES::GetFramebufferForColor(RenderSurfaceGLES* color) { return GetFramebuffer(MakeSingleTargetSetup(color, nullptr)); }

GLFramebufferGLES FramebufferManagerGLES::GetFramebufferForDepth(RenderSurfaceGLES* depth) { return GetFramebuffer(MakeSingleTargetSetup(nullptr, depth)); }

// Records the new target without binding it, so several activations in a row cost no binds until
// Prepare carries out the last one.
void FramebufferManagerGLES::ActivateSetup(const RenderTargetSetup& setup)
{
    // Contents the bound setup does not keep are dropped before it is left.
    uint8_t mask[kMaxSupportedRenderTargets] = {};
    bool any = false, depth = false;
    for (int32_t i = 0; i < m_BoundSetup.colorCount && i < kMaxSupportedRenderTargets; ++i)
        if (RenderSurfaceBase* s = m_BoundSetup.color[i]; s && s->storeAction == 3)
        {
            // The mark is set by DiscardContents and used up here, so the surface's contents are
            // dropped once and kept again afterwards.
            mask[i] = 1;
            s->storeAction = 0;
            any = true;
        }
    if (m_BoundSetup.depth && m_BoundSetup.depth->storeAction == 3)
    {
        m_BoundSetup.depth->storeAction = 0;
        any = depth = true;
    }
    // Invalidate acts on the framebuffer still bound, so this has to come before any switch. It is
    // skipped when a surface of the bound setup was destroyed, because the setup's indices then no
    // longer match the attachments.
    if (any && m_BoundValid)
        Invalidate(mask, depth, GetGraphicsCaps().gles.separateStencilInvalidation != 0);

    m_RequestedSetup = setup;
    m_RequestedValid = 1;
    m_Pending = 1;
    // Activation resets viewport and scissor to the whole target, so a caller that wants a smaller
    // area must set it after activating.
    m_RequestedViewport = m_RequestedScissor = FullRect(setup);
    m_RequestedFramebuffer = GetFramebuffer(setup);
}

void FramebufferManagerGLES::ActivateDefaultSetup(bool contentsNotNeeded)
{
    // Prepare treats a load action of 2 as contents that need not be loaded. It takes the value
    // from the surface records, which is why those are marked as well as the setup.
    if (contentsNotNeeded)
    {
        m_DefaultColor.loadAction = m_DefaultDepth.loadAction = 2;
        m_DefaultSetup.colorLoadAction[0] = m_DefaultSetup.depthLoadAction = 2;
    }
    ActivateSetup(m_DefaultSetup);
}

// Sends a rectangle to GL only when it differs from the one last sent. If GL state was changed
// elsewhere the remembered values are stale, and MarkPending clears them.
void FramebufferManagerGLES::ApplyViewportAndScissor()
{
    if (!SameRect(m_RequestedViewport, m_AppliedViewport))
    {
        m_AppliedViewport = m_RequestedViewport;
        m_Api.gl.glViewport(m_AppliedViewport.x, m_AppliedViewport.y, m_AppliedViewport.width, m_AppliedViewport.height);
    }
    if (!SameRect(m_RequestedScissor, m_AppliedScissor))
    {
        m_AppliedScissor = m_RequestedScissor;
        m_Api.gl.glScissor(m_AppliedScissor.x, m_AppliedScissor.y, m_AppliedScissor.width, m_AppliedScissor.height);
    }
}

// Records the setup as bound and applies the rectangles after the bind. It does not touch
// m_Pending, so load actions are still left for Prepare.
void FramebufferManagerGLES::Switch(const RenderTargetSetup& setup, const GLFramebufferGLES& framebuffer)
{
    m_BoundSetup = setup;
    m_BoundFramebuffer = framebuffer;
    m_BoundValid = 1;
    BindGLFramebuffer(m_Api, 0, framebuffer);
    ApplyViewportAndScissor();
}

void FramebufferManagerGLES::SwitchToRequested() { Switch(m_RequestedSetup, m_RequestedFramebuffer); }

void FramebufferManagerGLES::SwitchToDefault() { Switch(m_DefaultSetup, m_DefaultFramebuffer); }

// Carries out the last activation and does nothing when none is waiting, so it can be called
// before every draw.
void FramebufferManagerGLES::Prepare()
{
    if (!m_Pending)
        return;
    SwitchToRequested();
    // Comes after the switch, when the targets queued by an earlier Prepare are no longer being
    // drawn to, and before the loop below queues the new ones, whose contents are not there yet.
    if (m_Client)
        m_Client->GeneratePendingMips();
    uint8_t mask[kMaxSupportedRenderTargets] = {};
    bool anyColor = false;
    bool depthDontCare = false;
    if (m_BoundSetup.depth)
    {
        // Load actions are used up here: the don't-care state is noted and the surface goes back
        // to 0, so activating it again keeps what was drawn.
        depthDontCare = m_BoundSetup.depth->loadAction == 2;
        m_BoundSetup.depth->loadAction = 0;
    }
    for (int32_t i = 0; i < m_BoundSetup.colorCount && i < kMaxSupportedRenderTargets; ++i)
    {
        RenderSurfaceBase* s = m_BoundSetup.color[i];
        if (!s)
            continue;
        mask[i] = s->loadAction == 2 ? 1 : 0;
        anyColor = anyColor || mask[i];
        s->loadAction = 0;
        // Both flags are needed: the surface must have mips and must want them generated
        // automatically. The work is only queued, since rendering into the top level has yet to
        // happen.
        if ((s->flags & (kSurfaceGLESAutoMips | kSurfaceGLESMips)) == (kSurfaceGLESAutoMips | kSurfaceGLESMips) && m_Client)
            m_Client->QueueMipGeneration(static_cast<RenderSurfaceGLES*>(s));
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.gles.isAdrenoCopy && (anyColor || depthDontCare))
        Invalidate(mask, depthDontCare, caps.gles.separateStencilInvalidation != 0);
    // A tile-based GPU loads a target's old contents into tile memory at the start of a pass
    // unless they are cleared or invalidated. Clearing the don't-care surfaces avoids that load.
    if (caps.gles.isTileBasedGpu && (anyColor || depthDontCare) && m_Client)
    {
        // Only the don't-care colours are cleared: with several targets the others are taken out of the
        // draw buffers for the clear, so they keep what they hold.
        const int32_t count = std::clamp(m_BoundSetup.colorCount, 0, kMaxSupportedRenderTargets);
        GLenum all[kMaxSupportedRenderTargets];
        GLenum masked[kMaxSupportedRenderTargets];
        bool partial = false;
        for (int32_t i = 0; i < count; ++i)
        {
            const bool placeholder = IsPlaceholderSurface(m_BoundSetup.color[i]);
            all[i] = placeholder ? GL_NONE : GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
            masked[i] = mask[i] ? all[i] : GL_NONE;
            partial = partial || (!mask[i] && !placeholder && m_BoundSetup.color[i]);
        }
        // With three real targets and a mask of 1, 0, 1, the clear draws to attachments 0 and 2
        // and the middle one is GL_NONE. If some colours must be kept and draw buffers cannot be
        // chosen, no colour is cleared at all.
        const bool narrowed = anyColor && partial && count > 1 && caps.gles.hasDrawBuffers;
        const bool clearColor = anyColor && (!partial || narrowed);
        if (narrowed)
            SetGLDrawBuffers(m_Api, count, masked);
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const uint32_t flags = (clearColor ? kGfxClearColor : 0u) | (depthDontCare ? (kGfxClearDepth | kGfxClearStencil) : 0u);
        if (flags != 0)
            m_Client->ClearForLoadAction(flags, black, 1.0f, 0);
        // The framebuffer is cached and keeps its draw buffers, so a narrowed list left in place
        // would suppress drawing to the other targets from then on.
        if (narrowed)
            SetGLDrawBuffers(m_Api, count, all);
    }
    m_Pending = 0;
}

// Works on the framebuffer bound now and reads m_BoundSetup to name its parts, so the two have to
// match. Nothing happens where invalidation is unsupported.
void FramebufferManagerGLES::Invalidate(const uint8_t colorMask[kMaxSupportedRenderTargets], bool depth, bool separateStencil)
{
    if (!GetGraphicsCaps().gles.hasInvalidateFramebuffer || !m_Api.gl.glInvalidateFramebuffer)
        return;
    const bool isDefault = m_BoundFramebuffer.name == 0;
    GLenum list[kMaxSupportedRenderTargets + 2];
    GLsizei count = 0;
    // GL names the parts of framebuffer 0 GL_COLOR, GL_DEPTH and GL_STENCIL, while framebuffer
    // objects take attachment points. The list has two places beyond the colours, for depth and
    // stencil.
    for (int32_t i = 0; i < m_BoundSetup.colorCount && i < kMaxSupportedRenderTargets; ++i)
        if (colorMask[i])
            list[count++] = isDefault ? GL_COLOR : GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
    bool withDepth = depth;
    if (isDefault && depth)
        withDepth = m_BoundSetup.depth && FormatHasStencil(Surface(m_BoundSetup.depth)->format);
    if (withDepth)
    {
        const GLenum stencilPoint = isDefault ? GL_STENCIL : GL_STENCIL_ATTACHMENT;
        list[count++] = isDefault ? GL_DEPTH : GL_DEPTH_ATTACHMENT;
        // Where the device needs it, stencil goes in a call of its own ahead of the rest;
        // otherwise it joins the same list as depth.
        if (separateStencil)
            m_Api.gl.glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &stencilPoint);
        else
            list[count++] = stencilPoint;
    }
    if (count > 0)
        m_Api.gl.glInvalidateFramebuffer(GL_FRAMEBUFFER, count, list);
}

void FramebufferManagerGLES::InvalidateBackBuffer(bool boundOnly)
{
    if (!GetGraphicsCaps().gles.hasInvalidateFramebuffer)
        return;
    if (boundOnly && m_BoundFramebuffer != m_DefaultFramebuffer)
        return;
    // The colour mask is all zero, so just depth and stencil are given up and the image to be
    // shown is kept.
    const uint8_t none[kMaxSupportedRenderTargets] = {};
    Invalidate(none, true, GetGraphicsCaps().gles.separateStencilInvalidation != 0);
}

void FramebufferManagerGLES::DiscardContents(RenderSurfaceGLES* surface)
{
    if (!surface)
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The store mark makes the next ActivateSetup invalidate the surface as it is left, which
    // makes sense only for a surface in the requested setup. The load mark makes Prepare skip
    // loading it, and is used on tile-based GPUs alone.
    surface->storeAction = SetupUsesSurface(m_RequestedSetup, surface) && caps.gles.hasInvalidateFramebuffer ? 3 : 0;
    surface->loadAction = caps.gles.isTileBasedGpu ? 2 : 0;
}

void FramebufferManagerGLES::Clear(uint32_t clearFlags, const float color[4], float depth, int32_t stencil)
{
    if (GetGraphicsCaps().gles.isTileBasedGpu && m_Pending && m_RequestedViewport.x == 0 && m_RequestedViewport.y == 0)
    {
        // A clear of the whole target covers its don't-care loads.
        const RectInt full = FullRect(m_RequestedSetup);
        if (m_RequestedViewport.width == full.width && m_RequestedViewport.height == full.height)
        {
            // This has to precede Prepare, which would otherwise issue its own clear for the same
            // surfaces. Only the first colour and depth are released; further don't-care colours
            // are still cleared by Prepare.
            if (m_RequestedSetup.colorCount > 0 && m_RequestedSetup.color[0])
                m_RequestedSetup.color[0]->loadAction = 0;
            if (m_RequestedSetup.depth)
                m_RequestedSetup.depth->loadAction = 0;
        }
    }
    // Makes the requested setup the bound one, so the flags below are judged against the surfaces
    // that will really be cleared.
    Prepare();
    uint32_t flags = 0;
    if ((clearFlags & kGfxClearColor) && m_BoundSetup.colorCount > 0 && !IsPlaceholderSurface(m_BoundSetup.color[0]))
        flags |= kGfxClearColor;
    const bool depthReal = HasRealDepth(m_BoundSetup);
    if ((clearFlags & kGfxClearDepth) && depthReal)
        flags |= kGfxClearDepth;
    // A back buffer's stencil is accepted without looking at its format, because the default
    // record may carry none after a reset.
    if ((clearFlags & kGfxClearStencil) && depthReal && (m_BoundSetup.depth->backBuffer || FormatHasStencil(Surface(m_BoundSetup.depth)->format)))
        flags |= kGfxClearStencil;
    if (m_Client && flags)
        m_Client->ClearBoundTarget(flags, color, depth, stencil);
}

// While an activation is pending the rectangle is only stored, since GL still has the old target
// bound; Switch applies it later. Otherwise it takes effect at once.
void FramebufferManagerGLES::SetViewport(const RectInt& rect)
{
    m_RequestedViewport = rect;
    if (!m_Pending)
        ApplyViewportAndScissor();
}

void FramebufferManagerGLES::SetScissor(const RectInt& rect)
{
    m_RequestedScissor = rect;
    if (!m_Pending)
        ApplyViewportAndScissor();
}

// Used when GL state may have changed outside this manager. The real draw binding is read back,
// and the remembered rectangles are emptied so that the next non-empty ones are sent again.
void FramebufferManagerGLES::MarkPending()
{
    m_Pending = 1;
    m_BoundFramebuffer = GetBoundGLFramebuffer(m_Api, 0);
    m_AppliedViewport = m_AppliedScissor = RectInt{0, 0, 0, 0};
}

void FramebufferManagerGLES::ActivateContext()
{
    // The context must already be current. The default framebuffer is registered first because the
    // steps below fall back on it: rebinding after lost surfaces, then the deferred deletions,
    // which can only be done on the context that owns the framebuffers.
    SetDefaultSurfaces(GLFramebufferGLES{m_Api.GetDefaultFramebuffer(), m_Api.GetContext()});
    MarkPending();
    RebindAfterDestroy();
    ProcessDeferredDeletions();
}

// Removes the surface and closes the gap: {A, B, C} without B becomes {A, C} with a count of 2, so
// C moves from index 2 to 1. The setup then no longer describes its framebuffer, so callers lower
// the matching valid flag when this returns true.
bool FramebufferManagerGLES::ForgetSurface(RenderTargetSetup& setup, const RenderSurfaceGLES* surface)
{
    bool removed = false;
    int32_t kept = 0;
    for (int32_t i = 0; i < setup.colorCount && i < kMaxSupportedRenderTargets; ++i)
    {
        if (setup.color[i] == surface)
        {
            removed = true;
            continue;
        }
        setup.color[kept++] = setup.color[i];
    }
    for (int32_t i = kept; i < kMaxSupportedRenderTargets; ++i)
        setup.color[i] = nullptr;
    setup.colorCount = kept;
    if (setup.depth == surface)
    {
        setup.depth = nullptr;
        removed = true;
    }
    return removed;
}

// Makes no GL call, since this manager's context is not the current one. The storage names are
// copied because the surface may be gone by the time ProcessDeferredDeletions uses them. The
// surface must not be null.
void FramebufferManagerGLES::SurfaceDestroyedElsewhere(const RenderSurfaceGLES* surface)
{
    if (ForgetSurface(m_RequestedSetup, surface))
        m_RequestedValid = 0;
    if (ForgetSurface(m_BoundSetup, surface))
        m_BoundValid = 0;
    if (surface->textureID)
        m_DestroyedTextures.push_back(surface->textureID);
    if (surface->renderbuffer)
        m_DestroyedRenderbuffers.push_back(surface->renderbuffer);
    if (surface->stencilRenderbuffer)
        m_DestroyedRenderbuffers.push_back(surface->stencilRenderbuffer);
}

// Removes the cache entries that the given test matches. Callers pass either a texture or a
// renderbuffer and 0 for the other.
void FramebufferManagerGLES::DeleteEntries(bool (*uses)(const FramebufferSetupGLES&, int32_t, uint32_t), int32_t texture, uint32_t renderbuffer)
{
    const GLFramebufferGLES previous = GetBoundGLFramebuffer(m_Api, 0);
    bool previousDeleted = false;
    const GLenum target = GetGraphicsCaps().gles.defaultFramebufferTarget ? GetGraphicsCaps().gles.defaultFramebufferTarget : GL_FRAMEBUFFER;
    for (Cache::iterator it = m_Cache.begin(); it != m_Cache.end();)
    {
        const FramebufferSetupGLES& key = it->first;
        if (it->second == m_DefaultFramebuffer || !uses(key, texture, renderbuffer) || (renderbuffer != 0 && it->second.name == 0))
        {
            ++it;
            continue;
        }
        GLFramebufferGLES framebuffer = it->second;
        if (std::find(m_External.begin(), m_External.end(), framebuffer) != m_External.end())
        {
            // Its owner deletes it; it is only forgotten here.
            for (int32_t binding = 0; binding < 2; ++binding)
                if (GetBoundGLFramebuffer(m_Api, binding) == framebuffer)
                    BindGLFramebuffer(m_Api, binding, m_DefaultFramebuffer);
            previousDeleted = previousDeleted || framebuffer == previous;
            it = m_Cache.erase(it);
            // One outside framebuffer can be registered under several setups. It leaves m_External
            // only with its last cache entry; otherwise a remaining entry would be taken for this
            // manager's own and deleted in GL.
            if (std::none_of(m_Cache.begin(), m_Cache.end(), [&](const Cache::value_type& e) { return e.second == framebuffer; }))
                m_External.erase(std::find(m_External.begin(), m_External.end(), framebuffer));
            continue;
        }
        if (framebuffer.context == m_Api.GetContext())
        {
            // The attachments are taken off before the object is deleted, which is possible only
            // on its own context. The key refers into the map entry, so it is last used here,
            // before the erase.
            BindGLFramebuffer(m_Api, 0, framebuffer);
            for (uint32_t i = 0; i < key.colorCount; ++i)
                m_Api.gl.glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
            if (key.hasDepth)
            {
                m_Api.gl.glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
                m_Api.gl.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
            }
        }
        // Compared before the deletion, because DeleteGLFramebuffer overwrites the handle.
        previousDeleted = previousDeleted || framebuffer == previous;
        DeleteGLFramebuffer(m_Api, framebuffer, m_DefaultFramebuffer);
        it = m_Cache.erase(it);
    }
    // If the framebuffer bound on entry was deleted there is nothing to go back to, and the draw
    // binding stays on the default.
    if (!previousDeleted)
        BindGLFramebuffer(m_Api, 0, previous);
}

void FramebufferManagerGLES::RebindAfterDestroy()
{
    // A lost bound setup is replaced at once, by the request if that is intact and by the default
    // if not. When only the request was lost, the default is requested and the bound target stays
    // until Prepare. With both intact nothing happens.
    if (!m_BoundValid && m_RequestedValid)
        SwitchToRequested();
    else if (!m_BoundValid && !m_RequestedValid)
    {
        SwitchToDefault();
        ActivateDefaultSetup(false);
    }
    else if (m_BoundValid && !m_RequestedValid)
        ActivateDefaultSetup(false);
}

bool FramebufferManagerGLES::SurfaceDestroyed(const RenderSurfaceGLES* surface)
{
    if (!surface)
        return false;
    // Both answers are taken up front, before the setups are changed below. The result tells the
    // caller whether the surface was part of the requested target.
    const bool requestedUsed = SetupUsesSurface(m_RequestedSetup, surface);
    const bool boundUsed = SetupUsesSurface(m_BoundSetup, surface);
    if (surface->textureID)
        DeleteEntries(&KeyUsesTexture, surface->textureID, 0);
    if (surface->renderbuffer)
        DeleteEntries(&KeyUsesRenderbuffer, 0, surface->renderbuffer);
    if (surface->stencilRenderbuffer)
        DeleteEntries(&KeyUsesRenderbuffer, 0, surface->stencilRenderbuffer);
    // DeleteEntries may have moved the draw binding to the default framebuffer, so the record is
    // read back before anything relies on it.
    m_BoundFramebuffer = GetBoundGLFramebuffer(m_Api, 0);
    if (requestedUsed)
    {
        ForgetSurface(m_RequestedSetup, surface);
        m_RequestedValid = 0;
        ReportLogMessage("RenderTexture warning: Destroying active render texture. Switching to main context.", 0, "", 0, kLogModeError, 0);
    }
    if (boundUsed)
    {
        ForgetSurface(m_BoundSetup, surface);
        m_BoundValid = 0;
    }
    // Needs the valid flags lowered above: they tell it which of the two setups lost a surface and
    // has to be replaced.
    RebindAfterDestroy();
    return requestedUsed;
}

void FramebufferManagerGLES::ProcessDeferredDeletions()
{
    // Runs the deletions that SurfaceDestroyedElsewhere queued while another context was current.
    // The lists are emptied afterwards, so a name handed out again later does not cost the new
    // object its framebuffers.
    for (int32_t texture : m_DestroyedTextures)
        DeleteEntries(&KeyUsesTexture, texture, 0);
    for (GLuint renderbuffer : m_DestroyedRenderbuffers)
        DeleteEntries(&KeyUsesRenderbuffer, 0, renderbuffer);
    m_DestroyedTextures.clear();
    m_DestroyedRenderbuffers.clear();
}
