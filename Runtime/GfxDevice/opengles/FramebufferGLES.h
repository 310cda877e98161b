#pragma once
// Framebuffers on OpenGL ES: the device's render-surface record, framebuffer handles tied to the context
// that made them, the GL layer's framebuffer and renderbuffer operations (bind, blit, copy, labels), and the
// per-context framebuffer manager that turns a render-target setup into a cached framebuffer object, applies
// load and store actions lazily (invalidation, clears), keeps viewport and scissor, and forgets framebuffers
// whose surfaces go, also on contexts that are not current (deferred until they are).
//
// Threads: the thread that owns the GL context.
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"

class TextureMapGLES;
struct TextureGLES;

// Surface flag bits this back end reads.
enum : uint32_t
{
    kSurfaceGLESMips = 0x2,
    kSurfaceGLESSRGB = 0x4,
    kSurfaceGLESShadowCompare = 0x8,
    kSurfaceGLESPlaceholder = 0x40,
    kSurfaceGLESAutoMips = 0x80, // with kSurfaceGLESMips: mips regenerated after rendering
    kSurfaceGLESMultiviewRender = 0x200,
    kSurfaceGLESVRStorage = 0x400,
    kSurfaceGLESMultiview = 0x2000,
};

// The device's surface record: the shared part, then the GL objects behind it. Aliases of one surface
// share its storage count.
struct RenderSurfaceGLES : RenderSurfaceBase
{
    GLuint renderbuffer;        // when not a texture; also the multisample colour buffer
    int32_t format;             // GLFormat
    GLuint stencilRenderbuffer; // separate stencil of a depth surface, 0 when none
    std::atomic<int32_t>* sharedCount;
};
inline bool IsPlaceholderSurface(const RenderSurfaceBase* s) { return s && (s->flags & kSurfaceGLESPlaceholder) != 0; }

// --- the GL layer's framebuffer operations --------------------------------------------------------------
GLFramebufferGLES CreateGLFramebuffer(GLApi& api);
// Bindings holding it go back to the default handle (to 0 when it is the default); a framebuffer of
// another context is left to that context. The handle becomes the no-framebuffer pair.
void DeleteGLFramebuffer(GLApi& api, GLFramebufferGLES& framebuffer, const GLFramebufferGLES& defaultFramebuffer);
// Binding 0 draw, 1 read. A handle of another context binds as 0xFFFFFFFF: never someone else's object.
void BindGLFramebuffer(GLApi& api, int32_t binding, const GLFramebufferGLES& framebuffer);
GLFramebufferGLES GetBoundGLFramebuffer(const GLApi& api, int32_t binding);
void SetGLDrawBuffers(GLApi& api, int32_t count, const GLenum* buffers);
// Attachment object type and name of a framebuffer (the draw binding is restored).
void QueryGLFramebufferAttachment(GLApi& api, const GLFramebufferGLES& framebuffer, GLenum attachment, GLint& type, GLint& name);
// The bit depths of the bound framebuffer; the sample and coverage counts stay 0 where the device has no
// multisampled renderbuffers or no coverage sampling.
struct GLFramebufferBitsGLES
{
    GLint red, green, blue, alpha, depth, stencil;
    GLint samples, sampleBuffers;
    GLint coverageSamples, coverageBuffers;
};
GLFramebufferBitsGLES QueryGLFramebufferBits(GLApi& api);
GLuint CreateGLRenderbuffer(GLApi& api, int32_t samples, int32_t format, int32_t width, int32_t height);
// Unless 0 or kGLNoName; the name becomes kGLNoName.
void DeleteGLRenderbuffer(GLApi& api, GLuint& renderbuffer);
// Read-buffer kinds: 0 none, 1 leave as is, 2 back, 3-10 colour attachment 0-7. Mask kinds: 0 colour,
// 1 depth, 2 stencil, 3 colour and depth. A scaled multisample source without scaled resolves goes through
// the intermediate framebuffer.
void BlitGLFramebuffer(GLApi& api, const GLFramebufferGLES& source, int32_t readKind, const GLFramebufferGLES& destination,
    const GLFramebufferGLES& intermediate, const RectInt& from, const RectInt& to, int32_t maskKind);
void CopyGLFramebuffer(GLApi& api, const GLFramebufferGLES& source, int32_t readKind, const GLFramebufferGLES& destination, int32_t width,
    int32_t height, int32_t maskKind);
// Object kinds 0 buffer, 1 shader, 2 program, 3 vertex array, 4 query, 5 transform feedback, 6 sampler,
// 7 texture, 8 renderbuffer, 9 framebuffer. Nothing without debug labels.
void SetGLObjectLabel(GLApi& api, int32_t kind, GLuint name, const char* label);
void GetGLObjectLabel(GLApi& api, int32_t kind, GLuint name, char* buffer, int32_t bufferSize);

// The cache key of a framebuffer, built from a render-target setup.
struct FramebufferSetupGLES
{
    uint32_t colorCount;
    int32_t colorTextures[kMaxSupportedRenderTargets];
    uint32_t colorRenderbuffers[kMaxSupportedRenderTargets];
    int32_t depthTexture;
    uint32_t depthRenderbuffer;
    uint32_t stencilRenderbuffer;
    int32_t mipLevel;
    int32_t depthSlice; // -1 all slices
    int32_t cubeFace;   // -1 all faces
    uint8_t hasDepth;
};
FramebufferSetupGLES MakeFramebufferSetup(const RenderTargetSetup& setup);
// A setup of at most one colour surface and a depth surface, mip 0, all faces.
RenderTargetSetup MakeSingleTargetSetup(RenderSurfaceBase* color, RenderSurfaceBase* depth);
bool operator<(const FramebufferSetupGLES& a, const FramebufferSetupGLES& b);
bool operator==(const FramebufferSetupGLES& a, const FramebufferSetupGLES& b);

// What the framebuffer manager asks of its device.
class FramebufferClientGLES
{
public:
    // The device's clear routine on what is bound (flags as kGfxClear*).
    virtual void ClearBoundTarget(uint32_t clearFlags, const float color[4], float depth, int32_t stencil) = 0;
    // The same clear for attachments whose contents are not needed, made while preparing the next draw:
    // the states current before it are current again after it.
    virtual void ClearForLoadAction(uint32_t clearFlags, const float color[4], float depth, int32_t stencil) = 0;
    // The surfaces queued for mip generation after rendering get their mips; the queue empties.
    virtual void GeneratePendingMips() = 0;
    virtual void QueueMipGeneration(RenderSurfaceGLES* surface) = 0;

protected:
    ~FramebufferClientGLES() = default;
};

class FramebufferManagerGLES
{
public:
    FramebufferManagerGLES(GLApi& api, TextureMapGLES& textures, FramebufferClientGLES* client);
    ~FramebufferManagerGLES();
    FramebufferManagerGLES(const FramebufferManagerGLES&) = delete;
    FramebufferManagerGLES& operator=(const FramebufferManagerGLES&) = delete;

    // Default surfaces: fresh back-buffer records over the framebuffer; the shell's records over its
    // framebuffer; or the given records with a framebuffer made for them.
    void SetDefaultSurfaces(const GLFramebufferGLES& framebuffer);
    void SetDefaultSurfaces(const RenderSurfaceGLES* color, const RenderSurfaceGLES* depth, const GLFramebufferGLES& framebuffer);
    void SetDefaultSurfaces(const RenderSurfaceGLES* color, const RenderSurfaceGLES* depth);
    RenderSurfaceGLES* GetDefaultColor() { return &m_DefaultColor; }
    RenderSurfaceGLES* GetDefaultDepth() { return &m_DefaultDepth; }
    const RenderTargetSetup& GetDefaultSetup() const { return m_DefaultSetup; }
    const GLFramebufferGLES& GetDefaultFramebuffer() const { return m_DefaultFramebuffer; }

    // Find or create.
    GLFramebufferGLES GetFramebuffer(const RenderTargetSetup& setup);
    GLFramebufferGLES GetFramebufferForColor(RenderSurfaceGLES* color);
    GLFramebufferGLES GetFramebufferForDepth(RenderSurfaceGLES* depth);
    // Someone else's framebuffer for a setup (the shell's): cached, and never deleted here. One this
    // manager made stays its own.
    void RegisterFramebuffer(const RenderTargetSetup& setup, const GLFramebufferGLES& framebuffer);
    int32_t GetCachedFramebufferCount() const { return static_cast<int32_t>(m_Cache.size()); }

    void ActivateSetup(const RenderTargetSetup& setup);
    void ActivateDefaultSetup(bool contentsNotNeeded);
    void SwitchToRequested();
    void SwitchToDefault();
    // Before every draw, clear, resolve, copy and plug-in event: applies the pending setup and its loads.
    void Prepare();
    void Clear(uint32_t clearFlags, const float color[4], float depth, int32_t stencil);
    void SetViewport(const RectInt& rect);
    void SetScissor(const RectInt& rect);
    const RectInt& GetViewport() const { return m_RequestedViewport; }
    // The state was reset behind the manager's back: everything is sent again.
    void MarkPending();
    bool IsPending() const { return m_Pending != 0; }
    // This context became current: default surfaces over its default framebuffer, then the deletions
    // other contexts left for it.
    void ActivateContext();

    void DiscardContents(RenderSurfaceGLES* surface);
    void InvalidateBackBuffer(bool boundOnly);
    void Invalidate(const uint8_t colorMask[kMaxSupportedRenderTargets], bool depth, bool separateStencil);
    // The surface goes: framebuffers using it on this context are deleted, the setups forget it. True when
    // the requested setup used it (the default setup is current afterwards).
    bool SurfaceDestroyed(const RenderSurfaceGLES* surface);
    // The same for a context that is not current: its framebuffers are deleted when it next is.
    void SurfaceDestroyedElsewhere(const RenderSurfaceGLES* surface);
    void ProcessDeferredDeletions();
    // Forgets every cached framebuffer without deleting it (the context is gone) and the blit program.
    void Release();

    const RenderTargetSetup& GetRequestedSetup() const { return m_RequestedSetup; }
    const RenderTargetSetup& GetBoundSetup() const { return m_BoundSetup; }
    const GLFramebufferGLES& GetBoundFramebuffer() const { return m_BoundFramebuffer; }
    const GLFramebufferGLES& GetRequestedFramebuffer() const { return m_RequestedFramebuffer; }
    BlitProgramGLES& GetBlitProgram() { return m_BlitProgram; }

private:
    typedef std::map<FramebufferSetupGLES, GLFramebufferGLES> Cache;
    void RegisterDefault(const GLFramebufferGLES& framebuffer);
    void Switch(const RenderTargetSetup& setup, const GLFramebufferGLES& framebuffer);
    void ApplyViewportAndScissor();
    void AttachTexture(const RenderTargetSetup& setup, const RenderSurfaceGLES& surface, GLenum attachment, const TextureGLES& texture, bool multiview);
    void DeleteEntries(bool (*uses)(const FramebufferSetupGLES&, int32_t, uint32_t), int32_t texture, uint32_t renderbuffer);
    bool ForgetSurface(RenderTargetSetup& setup, const RenderSurfaceGLES* surface);
    void RebindAfterDestroy();

    GLApi& m_Api;
    TextureMapGLES& m_Textures;
    FramebufferClientGLES* m_Client;
    Cache m_Cache;
    RenderTargetSetup m_DefaultSetup;
    RenderTargetSetup m_BoundSetup;
    RenderTargetSetup m_RequestedSetup;
    GLFramebufferGLES m_BoundFramebuffer = kGLNoFramebuffer;
    GLFramebufferGLES m_RequestedFramebuffer = kGLNoFramebuffer;
    GLFramebufferGLES m_DefaultFramebuffer = kGLNoFramebuffer;
    RectInt m_AppliedViewport = {};
    RectInt m_AppliedScissor = {};
    RectInt m_RequestedViewport = {};
    RectInt m_RequestedScissor = {};
    uint8_t m_BoundValid = 0;
    uint8_t m_RequestedValid = 0;
    uint8_t m_Pending = 0;
    BlitProgramGLES m_BlitProgram;
    RenderSurfaceGLES m_DefaultColor;
    RenderSurfaceGLES m_DefaultDepth;
    std::vector<GLFramebufferGLES> m_External;
    std::vector<int32_t> m_DestroyedTextures;
    std::vector<GLuint> m_DestroyedRenderbuffers;
};
