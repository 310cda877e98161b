#pragma once
// The OpenGL ES back end's gateway to GL: the table of entry points resolved by name at device start, the
// cached GL state (every state change compares before it calls), and the context level the table serves.
// Nothing in the back end calls GL through link-time imports, so a test can hand it a table of fakes.
//
// Threads: a GLApi belongs to the thread that owns its context (recorded when the state is reset).
#include <cstdint>

#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/opengles/GLFormatGLES.h"

struct GraphicsCaps;

// Names the OpenGL ES headers lack: desktop-only entry points and enums the desktop levels use.
typedef void (*GLDrawBufferProc)(GLenum buffer);
typedef void (*GLClearDepthProc)(double depth);
typedef void (*GLGetTextureParameterivProc)(GLuint texture, GLenum name, GLint* values);
typedef void (*GLGetTextureLevelParameterivProc)(GLuint texture, GLint level, GLenum name, GLint* values);
enum : GLenum
{
    kGLStereo = 0x0C33,
    kGLLineSmooth = 0x0B20,
    kGLMultisample = 0x809D,
    kGLPolygonOffsetLine = 0x2A02,
    kGLFramebufferSRGB = 0x8DB9,
    kGLTextureCubeMapSeamless = 0x884F,
    kGLProgramPointSize = 0x8642,
    kGLDepthClamp = 0x864F,
    kGLLine = 0x1B01,
    kGLFill = 0x1B02,
    kGLDebugOutputSynchronous = 0x8242,
    kGLRasterizerDiscard = 0x8C89,
    kGLMaxTransformFeedbackBuffersQuery = 0x8E70,
    kGLHalfFloatOES = 0x8D61, // the half-float type of OpenGL ES 2's extension
    // The logic operations, the desktop names of blend operations 5-20.
    kGLLogicClear = 0x1500,
    kGLLogicAnd = 0x1501,
    kGLLogicAndReverse = 0x1502,
    kGLLogicCopy = 0x1503,
    kGLLogicAndInverted = 0x1504,
    kGLLogicNoop = 0x1505,
    kGLLogicXor = 0x1506,
    kGLLogicOr = 0x1507,
    kGLLogicNor = 0x1508,
    kGLLogicEquiv = 0x1509,
    kGLLogicInvert = 0x150A,
    kGLLogicOrReverse = 0x150B,
    kGLLogicCopyInverted = 0x150C,
    kGLLogicOrInverted = 0x150D,
    kGLLogicNand = 0x150E,
    kGLLogicSet = 0x150F,
};

enum GLContextLevel : uint32_t
{
    kGLContextLevelNone = 0,
    kGLES20 = 1,
    kGLES30 = 2,
    kGLES31 = 3,
    kGLES31AEP = 4,
    kGL32 = 5,
    kGL33 = 6,
    kGL40 = 7,
    kGL41 = 8,
    kGL42 = 9,
    kGL43 = 10,
    kGL44 = 11,
    kGL45 = 12,
    kGLContextLevelCount = 13,
};
// Unsigned ranges: level 0 is in none of them.
inline bool IsGLESLevel(uint32_t level) { return level - 1u < 4u; }
inline bool IsGLES3Level(uint32_t level) { return level - 2u < 3u; }
inline bool IsGLES31Level(uint32_t level) { return level - 3u < 2u; }
inline bool IsGLDesktopLevel(uint32_t level) { return level - 5u < 8u; }
inline bool IsGLDesktop43Level(uint32_t level) { return level - 10u < 3u; }

struct GLContextLevelDesc
{
    int32_t major;
    int32_t minor;
    uint32_t featureBits;
};
const GLContextLevelDesc& GetGLContextLevelDesc(uint32_t level);
// " <OpenGL ES 3.0>", or " <OpenGL ES 3.0 (no extensions)>" under "-force-clamped".
const char* GetGLContextLevelName(uint32_t level);

// One slot per entry point, named after the GL function it holds; null when the process lacks it.
struct GLFunctions
{
#define GL_CORE(name, needed) decltype(&::name) name;
#define GL_EXT(name, type, needed) type name;
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
};

// Looks a GL name up; the loader takes one so tests can feed it fakes.
typedef void* (*GLProcLookup)(const char* name);
// The running program's own symbol: the executable links the OpenGL ES library.
void* GetGLProcAddress(const char* name);

constexpr int32_t kGLMaxTextureUnits = 32;
constexpr int32_t kGLMaxVertexAttributes = 15;
constexpr int32_t kGLMaxUniformBufferBindings = 64;
constexpr int32_t kGLMaxTransformFeedbackBindings = 4;
constexpr int32_t kGLMaxStorageBufferBindings = 24;
constexpr int32_t kGLMaxAtomicCounterBindings = 8;
constexpr GLuint kGLNoName = 0xFFFFFFFFu; // "nothing cached" for names; 0 binds nothing
// The context handle that means no context is current.
void* const kGLNoContext = reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeaddeaddeaddeadull));

// Vertex array objects are not shared between contexts: a name means something only on the context that
// made it.
struct GLVertexArrayGLES
{
    GLuint name;
    void* context;
};
inline bool operator==(const GLVertexArrayGLES& a, const GLVertexArrayGLES& b) { return a.name == b.name && a.context == b.context; }
inline bool operator!=(const GLVertexArrayGLES& a, const GLVertexArrayGLES& b) { return !(a == b); }
// The handle where vertex array objects are not supported.
const GLVertexArrayGLES kGLNoVertexArray = {0, reinterpret_cast<void*>(static_cast<intptr_t>(-1))};

// A framebuffer name and the context that made it. Name 0 is the context's default framebuffer.
struct GLFramebufferGLES
{
    GLuint name;
    void* context;
};
inline bool operator==(const GLFramebufferGLES& a, const GLFramebufferGLES& b) { return a.name == b.name && a.context == b.context; }
inline bool operator!=(const GLFramebufferGLES& a, const GLFramebufferGLES& b) { return !(a == b); }
const GLFramebufferGLES kGLNoFramebuffer = {kGLNoName, kGLNoContext};

// How the GL target of a texture name made outside the engine is found, per texture dimension: decided on
// the first name of the dimension and kept.
enum GLTextureTargetMethod : uint8_t
{
    kGLTargetMethodUndecided = 0,
    kGLTargetMethodStandard,    // the dimension's own target
    kGLTargetMethodQuery,       // glGetTextureParameteriv(GL_TEXTURE_TARGET)
    kGLTargetMethodBindError,   // the first candidate that binds without an error
    kGLTargetMethodFramebuffer, // the first candidate that attaches into a complete framebuffer
};
constexpr int32_t kGLTextureDimensionCount = 8;
constexpr int32_t kGLMaxExtraTextureTargets = 4;
struct GLTextureTargetProbe
{
    GLTextureTargetMethod method = kGLTargetMethodUndecided;
    // Targets a name of the dimension may have besides its own; none on the platforms this build serves.
    GLenum extraTargets[kGLMaxExtraTextureTargets] = {};
    int32_t extraTargetCount = 0;
};

// Bit indices of the cached capabilities.
enum GLCapability : int32_t
{
    kGLCapBlend = 0,
    kGLCapCullFace,
    kGLCapDebugOutput,
    kGLCapDebugOutputSynchronous,
    kGLCapDepthTest,
    kGLCapDither,
    kGLCapFramebufferSRGB,
    kGLCapLineSmooth,
    kGLCapMultisample,
    kGLCapPolygonOffsetFill,
    kGLCapPolygonOffsetLine,
    kGLCapRasterizerDiscard,
    kGLCapSampleAlphaToCoverage,
    kGLCapScissorTest,
    kGLCapStencilTest,
    kGLCapTextureCubeMapSeamless,
    kGLCapProgramPointSize,
    kGLCapDepthClamp,
    kGLCapCount,
};

// Buffer binding slots with one binding each.
enum GLBufferSlot : int32_t
{
    kGLBufferElementArray = 0,
    kGLBufferArray,
    kGLBufferCopyWrite,
    kGLBufferCopyRead,
    kGLBufferDispatchIndirect,
    kGLBufferDrawIndirect,
    kGLBufferSlotCount,
};

// Buffer targets with a binding per point (glBindBufferBase), each point cached.
enum GLBufferBase : int32_t
{
    kGLBufferBaseUniform = 0,
    kGLBufferBaseTransformFeedback,
    kGLBufferBaseStorage,
    kGLBufferBaseAtomicCounter,
    kGLBufferBaseCount,
};

// What a stencil state of the device sends to GL: its engine description and the translated values.
struct GLStencilState
{
    uint8_t source[12]; // enabled, read mask, write mask, unused, front func/pass/fail/zfail, back func/pass/fail/zfail
    uint16_t frontFunc, frontPass, frontFail, frontZFail;
    uint16_t backFunc, backPass, backFail, backZFail;
};

class GLApi
{
public:
    GLApi();
    GLFunctions gl;
    // GL formats for the caps and level (built at start-up).
    GLTranslateTables translate;

    // --- state cache ------------------------------------------------------------------------------------
    // While the cache is invalid every operation issues its call.
    bool IsCacheValid() const { return m_CacheValid != 0; }
    void InvalidateCache() { m_CacheValid = 0; }

    void Enable(GLCapability cap);
    void Disable(GLCapability cap);
    bool IsEnabled(GLCapability cap) const { return (m_EnabledCaps >> cap) & 1u; }
    void UseProgram(GLuint program, bool hasTessellation = false);
    GLuint GetCurrentProgram() const { return m_Program; }
    // A program made current for drawing: rebound where the driver needs it, its patch size and clip
    // planes set, and the device told its draw state changed.
    void SwitchProgram(GLuint program, bool hasTessellation, int32_t patchVertices, uint32_t clipPlanes);
    void BindBuffer(GLBufferSlot slot, GLuint buffer);
    // The index buffer is part of the device's draw state: binding one tells the device its state changed.
    void BindElementArrayBuffer(GLuint buffer);
    void SetDrawStateChangedFlag(uint8_t* flag) { m_DrawStateChanged = flag; }
    GLuint GetBoundBuffer(GLBufferSlot slot) const { return m_Buffers[slot]; }
    // glBindBufferBase on the target, skipped when the point already holds the buffer; points past the
    // target's cache are bound uncached.
    void BindBufferBase(GLBufferBase target, int32_t point, GLuint buffer);
    GLuint GetBoundBufferBase(GLBufferBase target, int32_t point) const;
    static int32_t BufferBasePoints(GLBufferBase target);
    void BindUniformBuffer(int32_t point, GLuint buffer) { BindBufferBase(kGLBufferBaseUniform, point, buffer); }
    void CopyBuffer(GLuint source, GLuint destination, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t size);
    GLuint GetBoundUniformBuffer(int32_t point) const { return GetBoundBufferBase(kGLBufferBaseUniform, point); }
    // The stencil description and reference, skipped when both equal the last ones.
    void ApplyStencil(const GLStencilState* state, int32_t reference);
    void SetCullMode(int32_t mode); // 0 off, 1 front, 2 back
    void SetWireframe(bool on);
    void SetClipPlanes(uint32_t mask);
    void SetPatchVertices(int32_t count);
    void ActiveTextureUnit(int32_t unit);
    int32_t GetActiveUnit() const { return m_ActiveUnit; }
    void BindTexture(int32_t unit, GLuint texture, GLenum target);
    GLuint GetBoundTexture(int32_t unit) const { return m_Textures[unit & 31]; }
    GLenum GetBoundTextureTarget(int32_t unit) const { return m_TextureTargets[unit & 31]; }
    GLuint GetBoundSampler(int32_t unit) const { return m_Samplers[unit & 31]; }
    void BindSampler(int32_t unit, GLuint sampler);
    void BindFramebuffer(int32_t binding, GLuint framebuffer); // 0 draw, 1 read
    // The framebuffer the texture target probe attaches its test textures to (made on first need).
    GLFramebufferGLES& TestFramebuffer() { return m_TestFramebuffer; }
    GLTextureTargetProbe& TextureTargetProbe(int32_t dimension) { return m_TargetProbes[dimension & (kGLTextureDimensionCount - 1)]; }
    GLuint GetBoundFramebuffer(int32_t binding) const { return m_Framebuffers[binding & 1]; }
    // Made on the current context. Another context's handle binds and tests as no name GL knows.
    GLVertexArrayGLES CreateVertexArray();
    void BindVertexArray(const GLVertexArrayGLES& vertexArray);
    bool IsVertexArray(const GLVertexArrayGLES& vertexArray);
    const GLVertexArrayGLES& GetBoundVertexArray() const { return m_VertexArray; }
    // What the reset binds: the context's default framebuffer for drawing and its default vertex array.
    void SetDefaultFramebuffer(GLuint framebuffer) { m_DefaultFramebuffer = framebuffer; }
    GLuint GetDefaultFramebuffer() const { return m_DefaultFramebuffer; }
    void SetDefaultVertexArray(const GLVertexArrayGLES& vertexArray) { m_DefaultVertexArray = vertexArray; }
    uint32_t GetEnabledAttributes() const { return m_EnabledAttributes; }
    // Vertex attribute arrays, each pointer call skipped when it repeats the last one of its location.
    // Formats: the engine's vertex component formats (0 float ... 12 signed 32-bit integer).
    // asFloat: an integer format reaches the shader converted to float values.
    void SetVertexAttribute(int32_t index, GLuint buffer, int32_t format, int32_t components, uint64_t stride, uint64_t offset, bool asFloat = false);
    void DisableVertexAttribute(int32_t index);

    // --- draws ------------------------------------------------------------------------------------------
    void DrawArrays(int32_t topology, int32_t first, int32_t count, int32_t instances);
    void DrawIndexed(int32_t topology, uintptr_t byteOffset, int32_t count, int32_t baseVertex, int32_t instances);
    // Vertices 0..count-1 captured into the bound transform feedback buffers.
    void DrawArraysWithTransformFeedback(int32_t topology, int32_t count);
    void DrawArraysIndirect(int32_t topology, GLuint buffer, uintptr_t byteOffset);
    void DrawIndexedIndirect(int32_t topology, GLuint buffer, uintptr_t byteOffset);
    void Dispatch(uint32_t x, uint32_t y, uint32_t z);
    void DispatchIndirect(GLuint buffer, uintptr_t byteOffset);
    // bits: GL clear bits; alphaOnly writes only alpha (the colour mask is all-true afterwards).
    void Clear(GLbitfield bits, const float color[4], bool alphaOnly, int32_t stencil, float depth);
    void Submit(int32_t kind); // 0 flush, 1 finish
    // A note in the driver's debug output (only where the caps report the debug extension).
    void InsertDebugMessage(const char* text);

    // Back to the back end's default GL state, every cached value issued once (the cache is valid after).
    // The context is the one the caller made current (the platform's current one when null).
    void ResetState(void* context = nullptr);

    // --- context ----------------------------------------------------------------------------------------
    void* GetContext() const { return m_Context; }
    // No-context is refused and changes nothing.
    bool SetContext(void* context)
    {
        if (context == kGLNoContext)
            return false;
        m_Context = context;
        return true;
    }
    uint32_t GetLevel() const { return m_Level; }
    void SetLevel(uint32_t level) { m_Level = level; }
    // The GL capability of a cached bit; the topology's GL mode (0 for quads).
    static GLenum CapabilityEnum(GLCapability cap);
    static GLenum TopologyMode(int32_t topology);

private:
    GLenum DrawMode(int32_t topology) const;

    uint32_t m_Level = 0;
    uint32_t m_EnabledCaps = 0;
    GLuint m_Program = 0;
    uint8_t m_ProgramHasTessellation = 0;
    GLuint m_Framebuffers[2] = {kGLNoName, kGLNoName};
    GLuint m_Buffers[kGLBufferSlotCount];
    GLuint m_UniformBuffers[kGLMaxUniformBufferBindings];
    GLuint m_TransformFeedbackBuffers[kGLMaxTransformFeedbackBindings];
    GLuint m_StorageBuffers[kGLMaxStorageBufferBindings];
    GLuint m_AtomicCounterBuffers[kGLMaxAtomicCounterBindings];
    GLuint* BufferBaseCache(GLBufferBase target);
    GLVertexArrayGLES m_VertexArray = {kGLNoName, kGLNoContext};
    GLuint m_DefaultFramebuffer = 0;
    GLVertexArrayGLES m_DefaultVertexArray = kGLNoVertexArray;
    uint32_t m_EnabledAttributes = 0;
    struct AttributeEntry
    {
        GLuint buffer;
        uint16_t format;
        uint8_t components;
        uint64_t stride;
        uint64_t offset;
    };
    AttributeEntry m_Attributes[kGLMaxVertexAttributes] = {};
    int32_t m_CullMode = -1;
    int32_t m_PatchVertices = -1;
    int8_t m_Wireframe = -1;
    uint32_t m_ClipPlanes = 0;
    const GLStencilState* m_Stencil = nullptr;
    int32_t m_StencilRef = -1;
    int32_t m_ActiveUnit = -1;
    GLuint m_Textures[kGLMaxTextureUnits];
    GLenum m_TextureTargets[kGLMaxTextureUnits];
    GLuint m_Samplers[kGLMaxTextureUnits];
    GLFramebufferGLES m_TestFramebuffer = kGLNoFramebuffer;
    GLTextureTargetProbe m_TargetProbes[kGLTextureDimensionCount];
    void* m_Context = kGLNoContext;
    uint64_t m_OwnerThread = 0;
    uint8_t m_CacheValid = 0;
    uint8_t* m_DrawStateChanged = nullptr;
};

// The GLApi initialised last; every operation not handed one uses it.
GLApi* GetCurrentGLApi();
void SetCurrentGLApi(GLApi* api);

// Fills the table for the level (fallbacks by extension, in the loader's fixed order).
void LoadGLEntryPoints(GLApi& api, uint32_t level, GLProcLookup lookup = &GetGLProcAddress);
// Routes every filled slot through the GL thread check (see Host/GL/GLThreadCheck.h); GLApiInit does it
// while the check is on. The driver's entry points behind the checked ones are the process's: a table of
// fakes installed later replaces those of an earlier one.
void InstallGLCallCheck(GLApi& api);
// The highest level at or below the given one whose own entry points the table holds, each missing name
// reported once; 0 when not even OpenGL ES 2.0's are there. Desktop levels are taken as given.
uint32_t CheckGLEntryPointsForLevel(const GLApi& api, uint32_t level);
bool HasGLExtension(const GLApi& api, const char* name);
CoreString GetGLExtensionsString(const GLApi& api);
// glGetString of GL_VENDOR + which (0 vendor, 1 renderer, 2 version, 3 extensions); "" when null.
const char* GetGLString(const GLApi& api, int32_t which);

// Start-up for the context current on this thread: records it, becomes the current GLApi, loads the
// entry points, probes the capabilities (the level may come down) and resets the state. False, with a
// report, when the process lacks what OpenGL ES 2.0 needs.
bool GLApiInit(GLApi& api, uint32_t& level, GLProcLookup lookup = &GetGLProcAddress);
// For drivers on which binding an element array buffer disturbs the array buffer binding (the caps'
// bindBufferWorkaround): the table's glBindBuffer binds the last array buffer again after every
// element-array bind. Installed once per table; the remembered name starts at 0.
void InstallGLBindBufferWorkaround(GLApi& api);
// The remembered array buffer becomes 0 (a state reset).
void ResetGLBindBufferWorkaround();
// The shell's context handle for the context current on this thread (kGLNoContext when none). Tests may
// replace it.
typedef void* (*GLCurrentContextQuery)();
void SetGLCurrentContextQuery(GLCurrentContextQuery query);
void* GetGLCurrentContext();

// Drains the GL error queue and reports each error (eleven at most per call). True when none was queued.
bool CheckGLError(const GLApi& api, const char* context, const char* file, int32_t line);
void ReportGLError(const char* context, const char* text, const char* file, int32_t line);
const char* GetGLErrorText(GLenum error);

// The capability probe (GraphicsCapsGLES.cpp): may lower the level and writes the final value back.
void DetectGLESCaps(GLApi& api, GraphicsCaps& caps, uint32_t& level);
