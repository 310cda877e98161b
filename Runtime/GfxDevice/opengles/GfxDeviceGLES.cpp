/*
 * Drives the engine's rendering through OpenGL and OpenGL ES. State descriptions are translated
 * once into cached objects, one per distinct content, so the setters can tell by pointer whether
 * something changed and then send GL just the differing parts. That works only while the
 * current-object pointers match what GL holds, and InvalidateState is where the two are brought
 * back together after a context switch, a plug-in event or a lost context. Overrides such as
 * global depth bias, forced culling, clears and surfaces without storage derive a changed
 * description and go through the same caches. InitAtLevel has to run before rendering calls: it
 * creates the context registry and, through SetActiveContext, the first current states. Texture,
 * buffer and skinning calls are mostly checked, counted and passed to helpers that share the
 * device's GLApi.
 */
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/SkinningGLES.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/GPUSkinningCompute.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/ContextGLES.h"
#include "Runtime/GfxDevice/opengles/GLFormatGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/SurfacesGLES.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

const char* const kGLESPluginErrorContext = "OPENGL NATIVE PLUG-IN ERROR";

namespace
{
// Stands in until a platform installs its own query: the context counts as usable and not lost, so
// HandleInvalidState then just resets state and never rebuilds resources.
bool ContextUsableNotLost(bool* lost)
{
    *lost = false;
    return true;
}
GLContextStateQuery s_ContextStateQuery = &ContextUsableNotLost;
GLThreadContextHook s_ThreadContextHook = nullptr;

const char* const kDeviceSourceFile = "Runtime/GfxDevice/opengles/GfxDeviceGLES";
constexpr int32_t kRendererOpenGLES2 = 8;
constexpr int32_t kRendererOpenGLES3 = 11;
constexpr int32_t kRendererOpenGLCore = 17;

// The position in the table is the engine's blend factor number, so the order must not change.
// Entry 0 also serves numbers outside the table.
const GLenum kBlendFactors[] = {GL_ZERO, GL_ONE, GL_DST_COLOR, GL_SRC_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_SRC_ALPHA};
static_assert(sizeof(kBlendFactors) / sizeof(kBlendFactors[0]) == 11, "one GL factor per blend factor");
// Operations 5-20 are the logic operations, kept under their GL names.
const GLenum kBlendOps[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX,
    kGLLogicClear, kGLLogicSet, kGLLogicCopy, kGLLogicCopyInverted, kGLLogicNoop, kGLLogicInvert, kGLLogicAnd, kGLLogicNand,
    kGLLogicOr, kGLLogicNor, kGLLogicXor, kGLLogicEquiv, kGLLogicAndReverse, kGLLogicAndInverted, kGLLogicOrReverse, kGLLogicOrInverted,
    GL_MULTIPLY_KHR, GL_SCREEN_KHR, GL_OVERLAY_KHR, GL_DARKEN_KHR, GL_LIGHTEN_KHR, GL_COLORDODGE_KHR, GL_COLORBURN_KHR,
    GL_HARDLIGHT_KHR, GL_SOFTLIGHT_KHR, GL_DIFFERENCE_KHR, GL_EXCLUSION_KHR, GL_HSL_HUE_KHR, GL_HSL_SATURATION_KHR,
    GL_HSL_COLOR_KHR, GL_HSL_LUMINOSITY_KHR};
static_assert(sizeof(kBlendOps) / sizeof(kBlendOps[0]) == 36, "one GL equation per blend operation");
// Entries 0 and 8 are both GL_ALWAYS. Entry 0 covers a zeroed description and numbers out of
// range, while InvalidateState asks for 8 explicitly.
const GLenum kCompare[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
static_assert(sizeof(kCompare) / sizeof(kCompare[0]) == 9, "one GL function per comparison");
const GLenum kStencilOps[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
static_assert(sizeof(kStencilOps) / sizeof(kStencilOps[0]) == 8, "one GL operation per stencil operation");

// The table length is deduced from the argument, so the range check follows the table when it
// grows. A number outside it yields entry 0: index 9 in kCompare gives GL_ALWAYS, index -1 in
// kBlendFactors gives GL_ZERO.
template <size_t N>
GLenum Lookup(const GLenum (&table)[N], int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : table[0];
}

// Finds the object equal to value, byte for byte, or adds it; elements of a deque never move.
template <typename T>
const T* FindOrInsert(std::deque<T>& cache, const T& value)
{
    // Padding counts in this comparison, which is why the translated objects are zeroed before
    // they are filled. Two equal states that differed in padding would get two addresses, and the
    // setters' pointer comparisons would miss the match. The search is linear, so its cost grows
    // with the number of distinct states.
    for (const T& e : cache)
        if (memcmp(&e, &value, sizeof(T)) == 0)
            return &e;
    cache.push_back(value);
    return &cache.back();
}

// For each target, slots 0-3 of gl hold the colour and alpha factors, slots 4 and 5 the two
// equations, and slot 6 flags the kind of equation. Source factor 5 with destination factor 10 and
// operation 0 becomes GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA and GL_FUNC_ADD, which turns blending
// on.
DeviceBlendStateGLES TranslateBlend(const GfxBlendStateDesc& desc)
{
    DeviceBlendStateGLES s;
    memset(&s, 0, sizeof(s));
    s.sourceState = desc;
    for (int32_t i = 0; i < 8; ++i)
    {
        const GfxBlendTargetDesc& t = desc.targets[i];
        uint16_t* gl = s.gl[i];
        gl[0] = static_cast<uint16_t>(Lookup(kBlendFactors, t.srcColor));
        gl[1] = static_cast<uint16_t>(Lookup(kBlendFactors, t.dstColor));
        gl[2] = static_cast<uint16_t>(Lookup(kBlendFactors, t.srcAlpha));
        gl[3] = static_cast<uint16_t>(Lookup(kBlendFactors, t.dstAlpha));
        gl[4] = static_cast<uint16_t>(Lookup(kBlendOps, t.colorOp));
        gl[5] = static_cast<uint16_t>(Lookup(kBlendOps, t.alphaOp));
        // Bit 0 marks min or max (3 and 4), bit 1 the advanced equations (21 to 35); the rest give
        // 0. The two operations are merged, so colour 3 with alpha 0 gives 1, and ApplyBlend
        // checks the min/max capability for the pair as a whole.
        auto kind = [](int32_t op) { return (op == 3 || op == 4) ? 1 : (op >= 21 && op <= 35) ? 2 : 0; };
        gl[6] = static_cast<uint16_t>(kind(t.colorOp) | kind(t.alphaOp));
        // One, zero and add return the source unchanged, so blending can stay off. All eight
        // targets are examined even when the state is shared: a target left zeroed has GL_ZERO as
        // its source factor, is not the default, and switches blending on for the whole state.
        const bool isDefault = gl[0] == GL_ONE && gl[1] == GL_ZERO && gl[2] == GL_ONE && gl[3] == GL_ZERO && gl[4] == GL_FUNC_ADD && gl[5] == GL_FUNC_ADD;
        if (!isDefault)
            s.blendEnabled = 1;
    }
    // Alpha-to-mask counts as blending even with default factors, so ApplyBlend then enables GL
    // blending and sends the factors and equations as well.
    if (desc.alphaToMask)
        s.blendEnabled = 1;
    return s;
}

// Fills all eight targets with factor numbers 1 and 0 (GL_ONE, GL_ZERO) and leaves the operations
// at 0 (add), which TranslateBlend recognises as blending off. Callers pass 15 to write all
// channels or 0 to write none.
GfxBlendStateDesc DefaultBlendDesc(uint8_t writeMask)
{
    GfxBlendStateDesc desc;
    memset(&desc, 0, sizeof(desc));
    for (GfxBlendTargetDesc& t : desc.targets)
    {
        t.writeMask = writeMask;
        t.srcColor = t.srcAlpha = 1;
        t.dstColor = t.dstAlpha = 0;
    }
    return desc;
}
} // namespace

GfxDeviceGLES::GfxDeviceGLES(int32_t renderer) : GfxThreadableDevice(kMemGfxDevice), m_Textures(m_Api), m_ConstantBuffers(m_Api)
{
    SetRenderer(renderer);
    // The GL wrapper is given the address of a flag inside this device, so the device has to stay
    // where it is while the wrapper is in use.
    m_Api.SetDrawStateChangedFlag(&m_State.stateChanged);
}

GfxDeviceGLES::~GfxDeviceGLES() { ReleaseGLResources(); }

void GfxDeviceGLES::ReleaseGLResources()
{
    // The destructor calls this too, so the flag makes a release done earlier by hand harmless to
    // repeat. The context must still be current, as most steps below delete GL objects.
    if (m_GLResourcesReleased)
        return;
    m_GLResourcesReleased = true;
    ClearSkinningProgramCache(m_Api);
    OrvixDelete(m_Skinning, kMemGfxDevice);
    m_Skinning = nullptr;
    ReleaseBaseResources();
    m_ConstantBuffers.Clear();
    // The dynamic buffer's own buffers go through the device that made them.
    DeleteDynamicVBO();
    // Storage and buffers the caller left behind go with the device, before the pool they came from.
    ReleaseComputeStorage(true);
    // The list is circular and is empty when its head points to itself. The loop ends because
    // DeleteBuffer takes the first buffer off the list through UnregisterBuffer before freeing it.
    while (m_LiveBuffers.m_Next != &m_LiveBuffers)
        DeleteBuffer(m_LiveBuffers.m_Next);
    DataBufferPoolGLES::Destroy(m_Api);
    DeleteVertexDeclarationCacheGLES(m_VertexDeclarations);
    m_Samplers.DestroyAll(m_Api);
    // The context entries go with the device (their framebuffers on the current context with them).
    OrvixDelete(m_Contexts, kMemGfxDevice);
    // InvalidateState, SetActiveContext and BeforePluginEvent test this pointer, so after the
    // release they skip their framebuffer work instead of using a deleted registry.
    m_Contexts = nullptr;
    m_PendingMips.clear();
    // Another device may have become current since, and its GLApi must stay in place.
    if (GetCurrentGLApi() == &m_Api)
        SetCurrentGLApi(nullptr);
}

// The desktop kind asks for the highest core level; the caps probe lowers it to what the context offers.
bool GfxDeviceGLES::Init(GLProcLookup lookup)
{
    const int32_t renderer = GetRenderer();
    return InitAtLevel(renderer == kRendererOpenGLCore ? kGL45 : renderer == kRendererOpenGLES3 ? kGLES30 : kGLES20, lookup);
}

// ES 2.0 has a renderer number of its own and is therefore tested ahead of the general ES check.
// Desktop levels from kGL32 up to the end of the list give 17, and a level in neither family keeps
// the number passed as otherwise.
int32_t GLESRendererForLevel(uint32_t level, int32_t otherwise)
{
    if (level == kGLES20)
        return kRendererOpenGLES2;
    if (IsGLESLevel(level))
        return kRendererOpenGLES3;
    return level >= kGL32 && level < kGLContextLevelCount ? kRendererOpenGLCore : otherwise;
}

void LogGLESDeviceStart(GLApi& api, uint32_t level)
{
    // The marker goes into GL's own debug stream, so a capture shows where the device began. The
    // length of -1 tells GL that the text is null-terminated.
    if (GetGraphicsCaps().gles.hasKHRDebug && api.gl.glDebugMessageInsert)
        api.gl.glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 0, GL_DEBUG_SEVERITY_NOTIFICATION, -1,
            "OPENGL LOG: GfxDeviceGLES::Init - CreateMasterGraphicsContext\n");
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    // The log prints the context as a 32-bit number, so on 64-bit platforms just the low half of
    // the pointer appears.
    const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(api.GetContext()));
    ConsolePrint("OPENGL LOG: Creating OpenGL%s%d.%d graphics device ; Context level %s ; Context handle %d\n", IsGLESLevel(level) ? " ES " : " ",
        g.majorVersion, g.minorVersion, GetGLContextLevelName(level), static_cast<int32_t>(handle));
}

// The capabilities are read only after GLApiInit has succeeded. When it fails, the renderer number
// has already changed, but no states, context registry or skinning helper have been created.
bool GfxDeviceGLES::InitAtLevel(uint32_t level, GLProcLookup lookup)
{
    // Listeners learn the renderer of the level asked for, whatever the driver answers.
    SetRenderer(GLESRendererForLevel(level, GetRenderer()));
    if (!GLApiInit(m_Api, level, lookup))
        return false;
    // Render targets are accepted up to the size the driver renders to, not a fixed guess.
    if (GetGraphicsCaps().maxRenderbufferSize > 0)
        m_MaxRenderTextureSize = GetGraphicsCaps().maxRenderbufferSize;
    // Programs of the OpenGL family are built on the current GLApi, which is this device's from now on.
    SetGpuProgramFactory(kGpuProgramFamilyGL, &CreateGlslProgramGLES);
    // Function number 0 becomes GL_ALWAYS and writing is off, so this state neither rejects nor
    // stores depth. It has to exist before SetActiveContext below, because InvalidateState makes
    // it the current depth state.
    GfxDepthStateDesc noDepth = {0, 0};
    m_NoDepth = static_cast<const DeviceDepthStateGLES*>(CreateDepthState(noDepth));
    m_ColorOff = static_cast<const DeviceBlendStateGLES*>(CreateBlendState(DefaultBlendDesc(0)));
    m_Contexts = OrvixNew<ContextRegistryGLES>(kMemGfxDevice, m_Api, m_Textures, this);
    // Comes after the registry is made, since SetActiveContext returns at once without one. This
    // call also gives m_Blend, m_Depth, m_Stencil and m_Raster their first values, which the
    // setters dereference without a check.
    SetActiveContext(kGLMainContext);
    LogGLESDeviceStart(m_Api, level);
    SetStereoImpl(this);
    m_State.activeStereoEyes = 3;
    m_Barriers.Reset();
    if (!m_Skinning)
        m_Skinning = OrvixNew<SkinningGLES>(kMemGfxDevice, m_Api);
    CreateVertexDeclarationCache();
    CreateStereoBuffers();
    return true;
}

void SetGLThreadContextHook(GLThreadContextHook hook) { s_ThreadContextHook = hook; }

void GfxDeviceGLES::AcquireThreadOwnership()
{
    if (s_ThreadContextHook)
        s_ThreadContextHook(true);
}

// The flush comes before the hook, so that commands issued on this thread are on their way to GL
// before the context is given up. The hook receives true on acquiring and false on releasing, and
// having no hook is allowed.
void GfxDeviceGLES::ReleaseThreadOwnership()
{
    if (m_Api.gl.glFlush)
        m_Api.gl.glFlush();
    if (s_ThreadContextHook)
        s_ThreadContextHook(false);
}

int32_t GfxDeviceGLES::GetBackendCapsValue() { return GetGraphicsCaps().gles.level; }
int32_t GfxDeviceGLES::GetDefaultRenderTextureFormat() { return GetGraphicsCaps().gles.defaultRenderTextureFormat; }
// The two constants belong to different numberings: 48 is a GLFormat, asked of the capabilities,
// and 2 is a render-texture format, handed back. Where half floats cannot be rendered to, the
// caller gets the ordinary default format.
int32_t GfxDeviceGLES::GetDefaultHDRRenderTextureFormat()
{
    constexpr int32_t kGLFormatRGBAHalf = 48;
    constexpr int32_t kRenderTextureFormatARGBHalf = 2;
    return GetGraphicsCaps().IsFormatRenderable(kGLFormatRGBAHalf) ? kRenderTextureFormatARGBHalf : GetDefaultRenderTextureFormat();
}

// Passing null puts the default query back, so the pointer is never null and HandleInvalidState
// can call it without a check.
void SetGLContextStateQuery(GLContextStateQuery query) { s_ContextStateQuery = query ? query : &ContextUsableNotLost; }

// There are three outcomes. An unusable context returns false with nothing touched; a usable one
// that was lost gets its resources rebuilt and its state reset; a usable one that was not lost
// gets just the state reset. The last two return true.
bool GfxDeviceGLES::HandleInvalidState()
{
    bool lost = false;
    if (!s_ContextStateQuery(&lost))
        return false;
    if (lost)
        RebuildDeviceResources();
    InvalidateState();
    return true;
}

// Object names from the lost context mean nothing in the new one, so the caches drop theirs before
// anything is created or bound again. A stale number kept here could later match an unrelated new
// object.
void GfxDeviceGLES::RebuildDeviceResources()
{
    m_ConstantBuffers.ForgetGLObjects();
    m_Samplers.ForgetAll();
    // Compute storage went with the context; the records stay and get fresh storage on their next use.
    ReleaseComputeStorage(false);
    if (DataBufferPoolGLES* pool = DataBufferPoolGLES::Find(m_Api))
        pool->ReleaseAll();
    ClearSkinningProgramCache(m_Api);
    DeleteDynamicVBO();
    GetDynamicVBO();
    // The list refers to surfaces whose contents went with the context, so nothing is left to
    // generate mips from.
    m_PendingMips.clear();
    // Textures and render-texture surfaces went with the context.
    ReloadGraphicsResources(7);
    if (!m_Contexts)
        return;
    // The entries describe framebuffers of the lost context. They are dropped first, so activating
    // the main context starts with fresh ones and resets the state as on a normal switch.
    m_Contexts->ReleaseAll();
    SetActiveContext(kGLMainContext);
}

// Needs the registry made by InitAtLevel. Code that can run without one, such as InvalidateState,
// tests m_Contexts before coming here.
FramebufferManagerGLES& GfxDeviceGLES::GetFramebuffers() { return m_Contexts->GetFramebuffers(); }

// The order matters: the registry switches first, then the remembered state is dropped because it
// described the previous context, and only then do the mip generation and framebuffer set-up issue
// GL calls that rely on that state.
void GfxDeviceGLES::SetActiveContext(void* context)
{
    if (!m_Contexts)
        return;
    m_Contexts->SetActiveContext(context);
    InvalidateState();
    // Surfaces rendered before the switch get their mips now: the list does not outlive the context.
    GeneratePendingMips();
    GetFramebuffers().ActivateContext();
    GetFramebuffers().ActivateDefaultSetup(false);
}

// Resets GL and then sets the members that mirror it. A mirror left out here would keep a value
// from before the reset, and its setter would wrongly skip the next change as already applied.
void GfxDeviceGLES::InvalidateState()
{
    GfxThreadableDevice::InvalidateState();
    m_TextureUnits.Forget();
    m_Api.ResetState();
    // The reset unbound the program: the next draw's program is set afresh.
    m_Program = nullptr;
    m_ProgramParams = nullptr;
    SetupBuiltinBindings();
    if (m_Contexts && m_Contexts->GetCurrent())
    {
        if (m_Api.GetContext() == kGLNoContext)
            m_Api.SetContext(m_Contexts->GetCurrent()->context);
        // The target set-up is marked to be made again, because the framebuffer binding may not
        // have survived the event that led here.
        GetFramebuffers().MarkPending();
    }
    // The GL defaults the reset made, as current objects.
    m_Depth = m_NoDepth;
    // All channels written and blending off, as in a fresh GL context. The object comes from the
    // cache, so repeated resets yield the same pointer and add no entries.
    m_Blend = static_cast<const DeviceBlendStateGLES*>(CreateBlendState(DefaultBlendDesc(15)));
    GfxStencilStateDesc stencil = {};
    // The operations stay 0, which is GL_KEEP, and function 8 is GL_ALWAYS, so together with full
    // masks the stencil test passes and changes nothing.
    stencil.readMask = stencil.writeMask = 0xFF;
    stencil.frontFunc = stencil.backFunc = 8;
    m_Stencil = static_cast<const DeviceStencilStateGLES*>(CreateStencilState(stencil));
    // Stands for no reference applied yet, so the next SetStencilState with an ordinary reference
    // reaches GL even if it asks for this very state object.
    m_StencilRefApplied = -1;
    GfxRasterStateDesc raster = {};
    // The bias fields stay zero, meaning polygon offset off, and depthClip 1 corresponds to depth
    // clamping disabled. SetRasterState works out its differences from these values.
    raster.cullMode = 2;
    raster.depthClip = 1;
    m_Raster = m_RasterRequested = static_cast<const DeviceRasterStateGLES*>(CreateRasterState(raster));
    m_Mirrored = false;
    m_ScissorEnabled = false;
    m_SRGBWrite = false;
    // Matches neither 0 nor 1, so the next ApplySRGBWrite does not return early. The gate below is
    // also -1, which lets sRGB writing through, since only a value of 1 or more blocks it.
    m_SRGBApplied = -1;
    m_SRGBGate = -1;
    ApplyFrontFace();
}

void GfxDeviceGLES::BeforePluginEvent()
{
    // The plug-in draws into the target the engine set up, so a set-up still pending is made first.
    if (m_Contexts && m_Contexts->GetCurrent())
        GetFramebuffers().Prepare();
    CheckGLError(m_Api, kGLESPluginErrorContext, kDeviceSourceFile, 368);
}

// A plug-in may have changed GL state without the device noticing, so every remembered value is
// dropped afterwards. Errors are collected before the reset, so they are not mixed with its own GL
// calls.
void GfxDeviceGLES::AfterPluginEvent()
{
    CheckGLError(m_Api, kGLESPluginErrorContext, kDeviceSourceFile, 373);
    InvalidateState();
}

// Translation comes first, so descriptions that lead to the same bytes share one object. The
// returned pointer belongs to the device's cache and stays valid as the cache grows; callers do
// not free it.
const DeviceBlendState* GfxDeviceGLES::CreateBlendState(const GfxBlendStateDesc& state) { return FindOrInsert(m_BlendStates, TranslateBlend(state)); }

const DeviceDepthState* GfxDeviceGLES::CreateDepthState(const GfxDepthStateDesc& state)
{
    DeviceDepthStateGLES s;
    memset(&s, 0, sizeof(s));
    s.sourceState = state;
    s.glFunc = static_cast<uint16_t>(Lookup(kCompare, state.depthFunc));
    return FindOrInsert(m_DepthStates, s);
}

const DeviceStencilState* GfxDeviceGLES::CreateStencilState(const GfxStencilStateDesc& state)
{
    DeviceStencilStateGLES s;
    memset(&s, 0, sizeof(s));
    s.sourceState = state;
    // The raw description travels with the GL values, since ApplyStencil receives just the gl
    // part. The size is that of the destination, so the description must be at least that large.
    memcpy(s.gl.source, &state, sizeof(s.gl.source));
    s.gl.frontFunc = static_cast<uint16_t>(Lookup(kCompare, state.frontFunc));
    s.gl.frontPass = static_cast<uint16_t>(Lookup(kStencilOps, state.frontPass));
    s.gl.frontFail = static_cast<uint16_t>(Lookup(kStencilOps, state.frontFail));
    s.gl.frontZFail = static_cast<uint16_t>(Lookup(kStencilOps, state.frontZFail));
    s.gl.backFunc = static_cast<uint16_t>(Lookup(kCompare, state.backFunc));
    s.gl.backPass = static_cast<uint16_t>(Lookup(kStencilOps, state.backPass));
    s.gl.backFail = static_cast<uint16_t>(Lookup(kStencilOps, state.backFail));
    s.gl.backZFail = static_cast<uint16_t>(Lookup(kStencilOps, state.backZFail));
    return FindOrInsert(m_StencilStates, s);
}

// Nothing needs translating here, as SetRasterState reads the description directly. The cache
// still matters, because it gives equal descriptions, including the derived biased and culled
// ones, a single address to compare.
const DeviceRasterState* GfxDeviceGLES::CreateRasterState(const GfxRasterStateDesc& state)
{
    DeviceRasterStateGLES s;
    memset(&s, 0, sizeof(s));
    s.sourceState = state;
    return FindOrInsert(m_RasterStates, s);
}

// Sends the difference between m_Blend and the next state, so m_Blend must already be set and must
// match GL. It does not touch m_BlendRequested, which lets clears and substitutes pass through
// without replacing the engine's choice.
void GfxDeviceGLES::ApplyBlend(const DeviceBlendStateGLES* next)
{
    const DeviceBlendStateGLES* previous = m_Blend;
    if (next == previous)
        return;
    m_Blend = next;
    const GraphicsCaps& caps = GetGraphicsCaps();
    auto& gl = m_Api.gl;
    // Per-target state needs the indexed entry points; without them every target takes target 0's.
    const bool indexed = caps.hasBlendPerTarget && gl.glColorMaski && gl.glBlendFuncSeparatei && gl.glBlendEquationSeparatei;
    const bool perTarget = indexed && next->sourceState.separateTargets;
    // Shared and per-target calls leave different things in GL, so after a switch between them the
    // previous object is no basis for comparison. Write masks are then sent again, and so are
    // factors and equations if blending is on.
    const bool modeChanged = indexed && next->sourceState.separateTargets != previous->sourceState.separateTargets;
    // Target 0 is handled even when no colour target is active, and the index stays inside the
    // eight-entry arrays.
    const int32_t active = std::clamp(GetActiveRenderTargetCount(), 1, 8);
    const int32_t targets = perTarget ? active : 1;
    // Advanced equations have no separate alpha form in GL, so the colour operation in slot 4 is
    // used for both. Advanced and min/max equations are sent only where the capabilities include
    // them.
    auto equation = [&](int32_t i, const uint16_t* n) {
        if (n[6] & 2)
        {
            if (!caps.hasAdvancedBlend)
                return;
            if (perTarget && gl.glBlendEquationi)
                gl.glBlendEquationi(static_cast<GLuint>(i), n[4]);
            else if (!perTarget)
                gl.glBlendEquation(n[4]);
        }
        else if (!(n[6] & 1) || caps.hasBlendMinMax)
        {
            if (perTarget)
                gl.glBlendEquationSeparatei(static_cast<GLuint>(i), n[4], n[5]);
            else
                gl.glBlendEquationSeparate(n[4], n[5]);
        }
    };
    // Factors are not sent while blending is off, so the previous object's factors may never have
    // reached GL. Going from alpha blending to off and then to additive must send the additive
    // factors without comparing them to those of the off state.
    const bool forced = modeChanged || !previous->blendEnabled;
    if (next->blendEnabled)
        m_Api.Enable(kGLCapBlend);
    else
        m_Api.Disable(kGLCapBlend);
    for (int32_t i = 0; i < targets; ++i)
    {
        const GfxBlendTargetDesc& t = next->sourceState.targets[i];
        const GfxBlendTargetDesc& p = previous->sourceState.targets[i];
        if (modeChanged || t.writeMask != p.writeMask)
        {
            // The mask runs from red in the highest bit to alpha in the lowest: 8 red, 4 green, 2
            // blue, 1 alpha. A mask of 14 writes colour and leaves alpha alone.
            const GLboolean r = (t.writeMask & 8) != 0, g = (t.writeMask & 4) != 0, b = (t.writeMask & 2) != 0, a = (t.writeMask & 1) != 0;
            if (perTarget)
                gl.glColorMaski(static_cast<GLuint>(i), r, g, b, a);
            else
                gl.glColorMask(r, g, b, a);
        }
        // Write masks hold with blending off too, so they are handled above this exit, while
        // factors and equations would have no effect.
        if (!next->blendEnabled)
            continue;
        const uint16_t* n = next->gl[i];
        const uint16_t* o = previous->gl[i];
        // Compares just the four factors in slots 0 to 3. The equations are checked on their own
        // below, so a change in one does not resend the other.
        if (forced || memcmp(n, o, 4 * sizeof(uint16_t)) != 0)
        {
            if (perTarget)
                gl.glBlendFuncSeparatei(static_cast<GLuint>(i), n[0], n[1], n[2], n[3]);
            else
                gl.glBlendFuncSeparate(n[0], n[1], n[2], n[3]);
        }
        if (forced || n[4] != o[4] || n[5] != o[5])
            equation(i, n);
    }
    if (next->sourceState.alphaToMask)
        m_Api.Enable(kGLCapSampleAlphaToCoverage);
    else
        m_Api.Disable(kGLCapSampleAlphaToCoverage);
}

// Without coherent support, an advanced blend equation may read a pixel before an earlier
// overlapping draw has finished writing it. The barrier orders the two; with coherent hardware, or
// no advanced blending, the call does nothing.
void GfxDeviceGLES::BlendBarrier()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.hasAdvancedBlend && !caps.hasAdvancedBlendCoherent && m_Api.gl.glBlendBarrier)
        m_Api.gl.glBlendBarrier();
}

void GfxDeviceGLES::SetBlendState(const DeviceBlendState* state)
{
    if (!state)
        return;
    const DeviceBlendStateGLES* s = static_cast<const DeviceBlendStateGLES*>(state);
    // Keeps what the engine asked for apart from the substitute that may be applied below, so the
    // choice can be made again when the targets change.
    m_BlendRequested = s;
    // Looks at the requested set-up, not the bound one, because a target change may still be
    // pending when the blend state arrives.
    const RenderTargetSetup& targets = GetFramebuffers().GetRequestedSetup();
    if (targets.colorCount > 0 && IsPlaceholderSurface(targets.color[0]))
    {
        // A colour surface without storage takes no writes at all.
        GfxBlendStateDesc none = s->sourceState;
        bool anyWrites = false;
        for (GfxBlendTargetDesc& t : none.targets)
        {
            anyWrites = anyWrites || t.writeMask != 0;
            t.writeMask = 0;
        }
        // If all masks were zero already, the state does what is needed and the cache lookup is
        // skipped.
        if (anyWrites)
            s = static_cast<const DeviceBlendStateGLES*>(CreateBlendState(none));
    }
    // A first target that writes nothing writes nothing anywhere.
    else if (s->sourceState.targets[0].writeMask == 0)
        s = ColorOffState();
    ApplyBlend(s);
}

// Normally this is the state with zero write masks. Where the capabilities flag those as a
// problem, a blended replacement is built on first use and kept; its factors are not the default,
// so blending is enabled for it.
const DeviceBlendStateGLES* GfxDeviceGLES::ColorOffState()
{
    if (!GetGraphicsCaps().gles.colorMaskZeroWorkaround)
        return m_ColorOff;
    if (!m_ColorOffBlended)
    {
        // Every channel written, blended as (zero, one): the target keeps what it holds.
        GfxBlendStateDesc keep = DefaultBlendDesc(15);
        for (GfxBlendTargetDesc& t : keep.targets)
        {
            t.srcColor = t.srcAlpha = 0;
            t.dstColor = t.dstAlpha = 1;
        }
        m_ColorOffBlended = static_cast<const DeviceBlendStateGLES*>(CreateBlendState(keep));
    }
    return m_ColorOffBlended;
}

void GfxDeviceGLES::SetDepthState(const DeviceDepthState* state)
{
    const DeviceDepthStateGLES* s = static_cast<const DeviceDepthStateGLES*>(state);
    if (!s)
        return;
    m_DepthRequested = s;
    // A depth surface without storage neither tests nor writes.
    if (IsPlaceholderSurface(GetFramebuffers().GetRequestedSetup().depth))
        s = m_NoDepth;
    // Compared after the substitution, so changing between two engine states over a surface
    // without storage costs no GL call.
    if (s == m_Depth)
        return;
    if (s->glFunc != m_Depth->glFunc)
        m_Api.gl.glDepthFunc(s->glFunc);
    if (s->sourceState.depthWrite != m_Depth->sourceState.depthWrite)
        m_Api.gl.glDepthMask(s->sourceState.depthWrite ? GL_TRUE : GL_FALSE);
    m_Depth = s;
}

// The reference is part of the comparison because GL sets it together with the function: the same
// state object with a new reference must still be applied.
void GfxDeviceGLES::SetStencilState(const DeviceStencilState* state, int32_t stencilRef)
{
    const DeviceStencilStateGLES* s = static_cast<const DeviceStencilStateGLES*>(state);
    if (!s || (s == m_Stencil && stencilRef == m_StencilRefApplied))
        return;
    m_Stencil = s;
    m_StencilRefApplied = stencilRef;
    SetStencilRef(stencilRef);
    m_Api.ApplyStencil(&s->gl, stencilRef);
}

// Passing null applies the last requested state again under the present overrides, which is how
// SetForceCullMode takes effect at once. m_RasterRequested keeps the state without overrides, so
// global biases are not added twice when it is applied again.
void GfxDeviceGLES::SetRasterState(const DeviceRasterState* state)
{
    const DeviceRasterStateGLES* requested = state ? static_cast<const DeviceRasterStateGLES*>(state) : m_RasterRequested;
    if (!requested)
        return;
    m_RasterRequested = requested;
    const DeviceRasterStateGLES* s = requested;
    if (m_State.globalDepthBias != 0.0f || m_State.globalSlopeDepthBias != 0.0f)
    {
        GfxRasterStateDesc biased = s->sourceState;
        // The sum is cut towards zero to a whole number: a global 0.5 plus the state's 1.25 is
        // 1.75 and becomes 1, and -1.75 becomes -1. The slope bias keeps its fraction.
        biased.depthBias = std::trunc(m_State.globalDepthBias + biased.depthBias);
        biased.slopeScaledDepthBias = m_State.globalSlopeDepthBias + biased.slopeScaledDepthBias;
        s = static_cast<const DeviceRasterStateGLES*>(CreateRasterState(biased));
    }
    // A value of -1 means no forced mode. This comes after the bias step and starts from its
    // result, so both overrides can hold at once.
    if (m_State.forceCullMode != -1)
    {
        GfxRasterStateDesc culled = s->sourceState;
        culled.cullMode = m_State.forceCullMode;
        s = static_cast<const DeviceRasterStateGLES*>(CreateRasterState(culled));
    }
    if (s == m_Raster)
        return;
    const GfxRasterStateDesc& n = s->sourceState;
    const GfxRasterStateDesc& o = m_Raster->sourceState;
    m_Raster = s;
    if (n.cullMode != o.cullMode)
        m_Api.SetCullMode(n.cullMode);
    if (GetGraphicsCaps().gles.hasDepthClamp && n.depthClip != o.depthClip)
    {
        // Clipping and clamping are opposites: with depth clipping on, GL's depth clamp must be
        // off. Where depth clamp is not supported the setting is ignored.
        if (n.depthClip)
            m_Api.Disable(kGLCapDepthClamp);
        else
            m_Api.Enable(kGLCapDepthClamp);
    }
    if (n.slopeScaledDepthBias != o.slopeScaledDepthBias || n.depthBias != o.depthBias)
    {
        // GL takes the slope factor first and the constant units second. The offset is enabled
        // only when one of them is non-zero, and the values are set before it is switched on.
        m_Api.gl.glPolygonOffset(n.slopeScaledDepthBias, n.depthBias);
        if (n.slopeScaledDepthBias != 0.0f || n.depthBias != 0.0f)
            m_Api.Enable(kGLCapPolygonOffsetFill);
        else
            m_Api.Disable(kGLCapPolygonOffsetFill);
    }
}

void GfxDeviceGLES::SetForceCullMode(int32_t cullMode)
{
    if (cullMode == m_State.forceCullMode)
        return;
    m_State.forceCullMode = cullMode;
    MarkStateChanged();
    SetRasterState(nullptr);
}

// Inverted back faces, a flipped target and a mirrored world each reverse the winding, so two of
// them cancel out. With none or two set the front face is GL_CW, with one or three GL_CCW. The
// target's orientation is remembered so that SetUserBackfaceMode notices when it has changed.
void GfxDeviceGLES::ApplyFrontFace()
{
    m_FrontFaceTargetFlipped = IsTargetFlipped();
    m_Api.gl.glFrontFace(((m_State.userBackfaceMode != 0) != m_FrontFaceTargetFlipped) == m_Mirrored ? GL_CW : GL_CCW);
}

void GfxDeviceGLES::SetUserBackfaceMode(bool invert)
{
    // An unchanged mode is not enough to return: if the target's orientation differs from the one
    // last used, the winding has to be set again.
    if ((m_State.userBackfaceMode != 0) == invert && m_FrontFaceTargetFlipped == IsTargetFlipped())
        return;
    m_State.userBackfaceMode = invert ? 1 : 0;
    MarkStateChanged();
    ApplyFrontFace();
}

void GfxDeviceGLES::SetMirroredWorld(bool mirrored)
{
    if (m_Mirrored == mirrored)
        return;
    m_Mirrored = mirrored;
    ApplyFrontFace();
}

void GfxDeviceGLES::SetSRGBWrite(bool enable)
{
    m_SRGBWrite = enable;
    ApplySRGBWrite();
}

// Reports the requested value, not what the target gate allowed, and gives false where GL offers
// no control over sRGB writing.
bool GfxDeviceGLES::GetSRGBWrite()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    return caps.hasSRGB && caps.gles.hasSRGBWriteControl && m_SRGBWrite;
}

void GfxDeviceGLES::ApplySRGBWrite()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasSRGB)
        return;
    bool wanted = m_SRGBWrite;
    // On devices where writing depends on the targets, a gate of 1 or more turns it off; -1 and 0
    // leave the request as it is. The request itself stays in m_SRGBWrite.
    if (caps.gles.srgbWriteDependsOnTargets)
        wanted = wanted && m_SRGBGate < 1;
    if (static_cast<int32_t>(wanted) == m_SRGBApplied)
        return;
    if (caps.gles.hasSRGBWriteControl)
    {
        if (wanted)
            m_Api.Enable(kGLCapFramebufferSRGB);
        else
            m_Api.Disable(kGLCapFramebufferSRGB);
    }
    m_SRGBApplied = wanted ? 1 : 0;
}

void GfxDeviceGLES::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    // Two-pass stereo applies each eye's own viewport.
    if (m_State.singlePassStereo != 1)
        GetFramebuffers().SetViewport(rect);
}

void GfxDeviceGLES::SetScissorRect(const RectInt& rect)
{
    if (!m_ScissorEnabled)
    {
        m_Api.Enable(kGLCapScissorTest);
        m_ScissorEnabled = true;
    }
    m_Scissor = rect;
    GetFramebuffers().SetScissor(rect);
}

void GfxDeviceGLES::DisableScissor()
{
    if (!m_ScissorEnabled)
        return;
    m_Api.Disable(kGLCapScissorTest);
    m_ScissorEnabled = false;
}

void GfxDeviceGLES::Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil)
{
    const float rgba[4] = {color.r, color.g, color.b, color.a};
    GetFramebuffers().Clear(clearFlags, rgba, depth, stencil);
}

// GL clears obey the write masks, so each requested buffer has its mask opened first. The opened
// states stay current afterwards; a caller in the middle of preparing a draw uses
// ClearForLoadAction, which puts them back.
void GfxDeviceGLES::ClearBoundTarget(uint32_t clearFlags, const float rgba[4], float depth, int32_t stencil)
{
    GLbitfield bits = 0;
    if (clearFlags & kGfxClearColor)
    {
        // Clearing writes every channel whatever the current blend state masks.
        GfxBlendStateDesc all = m_Blend->sourceState;
        for (GfxBlendTargetDesc& t : all.targets)
            t.writeMask = 15;
        // Goes to ApplyBlend directly, because SetBlendState would record this state as the
        // engine's request and might replace it with a substitute.
        ApplyBlend(static_cast<const DeviceBlendStateGLES*>(CreateBlendState(all)));
        bits |= GL_COLOR_BUFFER_BIT;
        // Coverage-sampled anti-aliasing keeps its coverage samples in a buffer of their own.
        if (GetGraphicsCaps().gles.hasNVCoverageSample)
            bits |= GL_COVERAGE_BUFFER_BIT_NV;
    }
    if (clearFlags & kGfxClearDepth)
    {
        GfxDepthStateDesc writing = m_Depth->sourceState;
        writing.depthWrite = 1;
        // The writing state is current, not asked for: a later target change substitutes for the engine's.
        const DeviceDepthStateGLES* requested = m_DepthRequested;
        SetDepthState(CreateDepthState(writing));
        m_DepthRequested = requested;
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (clearFlags & kGfxClearStencil)
    {
        GfxStencilStateDesc writing = m_Stencil->sourceState;
        writing.writeMask = 0xFF;
        // Changes just the write mask and passes the reference already applied, so the functions
        // and operations stay as they were.
        SetStencilState(CreateStencilState(writing), m_StencilRefApplied);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    m_Api.Clear(bits, rgba, false, stencil, depth);
}

void GfxDeviceGLES::ClearForLoadAction(uint32_t clearFlags, const float rgba[4], float depth, int32_t stencil)
{
    // The draw being prepared set its states already and sets nothing after this: without them it would
    // write through the clear's masks.
    const DeviceBlendStateGLES* blend = m_Blend;
    const DeviceDepthStateGLES* depthState = m_Depth;
    const DeviceDepthStateGLES* depthRequested = m_DepthRequested;
    const DeviceStencilStateGLES* stencilState = m_Stencil;
    const int32_t reference = m_StencilRefApplied;
    ClearBoundTarget(clearFlags, rgba, depth, stencil);
    ApplyBlend(blend);
    SetDepthState(depthState);
    // SetDepthState records its argument as the requested state, and here that argument may be a
    // substitute. The engine's own request is therefore put back after the call.
    m_DepthRequested = depthRequested;
    SetStencilState(stencilState, reference);
}

// The first parameter is not used, as each entry names its own texture unit. An entry with a unit
// out of range is skipped without affecting the others.
void GfxDeviceGLES::SetTextures(int32_t, int32_t count, const GfxTextureParam* textures)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const GfxTextureParam& t = textures[i];
        if (t.textureUnit < 0 || t.textureUnit >= kGLMaxTextureUnits)
            continue;
        const TextureGLES* record = m_Textures.Find(t.texture);
        // If a shader wrote the texture, a barrier is noted so that the coming fetch sees those
        // writes.
        if (record)
            m_Barriers.NeedIfWrittenAfter(kBarrierTextureFetch, record->lastWrite);
        // An unknown texture binds name 0, so the unit does not go on showing what an earlier draw
        // left there.
        m_TextureUnits.Bind(m_Api, m_Samplers, t.textureUnit, record ? record->name : 0, record ? record->target : GL_TEXTURE_2D, kGLNoSamplerKey);
    }
}

void GfxDeviceGLES::SetTextureParams(TextureID texture, const GfxTextureSamplingSettings& settings)
{
    if (texture == 0 || settings.dimension < 2 || settings.dimension > 6)
        return;
    // Settings may come before the first upload: the GL texture is made now and keeps them.
    TextureGLES& record = m_Textures.FindOrCreateRecord(texture);
    // Both 0 and kGLNoName mean that the record has no GL texture yet. Dimensions outside 2 to 6
    // were turned away above, so the target chosen here is a sampled texture, not a buffer.
    if (record.name == 0 || record.name == kGLNoName)
    {
        m_Api.gl.glGenTextures(1, &record.name);
        record.target = GLTextureTarget(settings.dimension);
    }
    // Unit 0 is borrowed for the change. What it held is bound again at the end, unless no target
    // was recorded for it, so the draw state appears untouched.
    const GLuint previous = m_Api.GetBoundTexture(0);
    const GLenum previousTarget = m_Api.GetBoundTextureTarget(0);
    m_Api.BindTexture(0, record.name, record.target);
    // The device picks an sRGB format only where the texture samples as sRGB, so its reads always decode.
    ApplyGLSamplerSettings(m_Api, record.target, settings, record.mips > 1, 1);
    if (previousTarget != 0)
        m_Api.BindTexture(0, previous, previousTarget);
}

void GfxDeviceGLES::UploadTexture2D(TextureID texture, int32_t dimension, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height,
    int32_t format, int32_t mipCount, uint32_t uploadFlags, int32_t)
{
    NoteTextureUpload(texture);
    // Dimension 0 is taken as 2D. A negative size becomes 0, since converting -1 to size_t would
    // give the largest possible size and defeat length checks; the other uploads that take a
    // signed size do the same.
    m_Textures.UploadTexture(texture, dimension == 0 ? 2 : dimension, format, data, dataSize < 0 ? 0 : static_cast<size_t>(dataSize), width, height, 1,
        mipCount, (uploadFlags & kUploadTextureSRGB) != 0);
}

void GfxDeviceGLES::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t mipLevel, int32_t x, int32_t y,
    int32_t width, int32_t height, int32_t format)
{
    NoteTextureUpload(texture);
    m_Textures.UploadSubImage(texture, format, data, dataSize < 0 ? 0 : static_cast<size_t>(dataSize), mipLevel, x, y, width, height);
}

void GfxDeviceGLES::UploadTextureCube(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t faceDataSize, int32_t size, int32_t format,
    int32_t mipCount, uint32_t uploadFlags)
{
    NoteTextureUpload(texture);
    // A cube is uploaded as six layers of size x size, and faceDataSize tells where in the data
    // each face begins.
    m_Textures.UploadTexture(texture, 4, format, data, dataSize < 0 ? 0 : static_cast<size_t>(dataSize), size, size, 6, mipCount,
        (uploadFlags & kUploadTextureSRGB) != 0, faceDataSize < 0 ? 0 : static_cast<size_t>(faceDataSize));
}

void GfxDeviceGLES::UploadTexture3D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t depth,
    int32_t format, int32_t mipCount, uint32_t)
{
    // Volumes are always linear (as on the other devices): the upload flags' sRGB bit is not theirs.
    NoteTextureUpload(texture);
    m_Textures.UploadTexture(texture, 3, format, data, dataSize < 0 ? 0 : static_cast<size_t>(dataSize), width, height, depth, mipCount, false);
}

void GfxDeviceGLES::UploadTexture2DArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t height, int32_t depth,
    int32_t format, int32_t mipCount, uint32_t uploadFlags)
{
    // The element size covers one slice, so the total is the product, computed in size_t instead
    // of 32 bits. A depth of zero or less gives no data.
    const size_t size = depth > 0 ? elementSize * static_cast<size_t>(depth) : 0;
    NoteTextureUpload(texture);
    m_Textures.UploadTexture(texture, 5, format, data, size, width, height, depth, mipCount, (uploadFlags & kUploadTextureSRGB) != 0, elementSize);
}

void GfxDeviceGLES::UploadTextureCubeArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t cubeCount,
    int32_t format, int32_t mipCount, uint32_t uploadFlags)
{
    // Each cube is six layers; an element is one face, so the data holds six elements a cube.
    const size_t size = cubeCount > 0 ? elementSize * static_cast<size_t>(cubeCount) * 6 : 0;
    NoteTextureUpload(texture);
    // Two cubes go down as 12 layers; with faces of 4096 bytes the size is 2 x 6 x 4096, which is
    // 49152 bytes.
    m_Textures.UploadTexture(texture, 6, format, data, size, width, width, cubeCount > 0 ? cubeCount * 6 : 0, mipCount,
        (uploadFlags & kUploadTextureSRGB) != 0, elementSize);
}

SparseTextureInfo GfxDeviceGLES::CreateSparseTexture(TextureID texture, int32_t width, int32_t height, int32_t format, int32_t mipCount)
{
    return m_Textures.CreateSparseTexture(texture, width, height, format, mipCount, this);
}

void GfxDeviceGLES::UploadSparseTextureTile(TextureID texture, int32_t tileX, int32_t tileY, int32_t mip, const uint8_t* data, int32_t dataSize,
    int32_t)
{
    m_Textures.UploadSparseTile(texture, tileX, tileY, mip, data, dataSize < 0 ? 0 : static_cast<size_t>(dataSize), this);
}

void GfxDeviceGLES::DeleteTexture(TextureID texture) { m_Textures.Delete(texture); }

void GfxDeviceGLES::IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, TextureUpdateParams* params)
{
    if (!callback || !params)
        return;
    const TextureID id = static_cast<TextureID>(params->textureId);
    const TextureGLES* record = m_Textures.Find(id);
    if (!record)
        return;
    // Copied before the callback runs, because the callback can write to params. The upload below
    // uses these values, so its size and rectangle match the record whatever the callback leaves
    // there.
    const int32_t format = record->engineFormat;
    const int32_t width = record->width, height = record->height;
    params->texData = nullptr;
    params->format = static_cast<uint32_t>(format);
    params->width = static_cast<uint32_t>(width);
    params->height = static_cast<uint32_t>(height);
    params->rowPitch = static_cast<uint32_t>(TextureFormatBytesForPixels(width, format));
    callback(kGfxPluginEventTextureUpdateBegin, params);
    const uint64_t size = ComputeTextureSize(width, height, format);
    // The callback may provide no data, in which case nothing is uploaded. The limit exists
    // because the upload takes a signed 32-bit size. The end event is sent either way, so the
    // plug-in can release what it prepared at the beginning.
    if (params->texData && size > 0 && size <= static_cast<uint64_t>(INT32_MAX))
        UploadTextureSubData2D(id, static_cast<const uint8_t*>(params->texData), static_cast<int32_t>(size), 0, 0, 0, width, height, format);
    callback(kGfxPluginEventTextureUpdateEnd, params);
}
// Wraps a GL texture that someone else created. The record takes its name and asks GL for its
// target, starting from the given dimension, and the texture itself stays with its owner.
void GfxDeviceGLES::RegisterNativeTexture(TextureID texture, intptr_t nativeTexture, int32_t dimension)
{
    TextureGLES& record = m_Textures.FindOrCreateRecord(texture);
    record.name = static_cast<GLuint>(nativeTexture);
    record.target = ProbeGLTextureTarget(m_Api, dimension, record.name);
}
void GfxDeviceGLES::UnregisterNativeTexture(TextureID texture)
{
    // Its owner deletes the name behind the GL cache, and GL hands the name out again: a unit still showing it
    // would skip binding the next texture of that name, so the units let go of it now.
    if (const TextureGLES* record = m_Textures.Find(texture); record && record->name != 0 && record->name != kGLNoName)
    {
        // Binding can change the active unit, so the one in use is noted here and restored after
        // the loop.
        const int32_t active = m_Api.GetActiveUnit();
        const int32_t units = std::min(GetGraphicsCaps().maxTextureUnits, kGLMaxTextureUnits);
        for (int32_t unit = 0; unit < units; ++unit)
            if (m_Api.GetBoundTexture(unit) == record->name)
                m_Api.BindTexture(unit, 0, m_Api.GetBoundTextureTarget(unit));
        if (active >= 0)
            m_Api.ActiveTextureUnit(active);
    }
    // Forgets the record without deleting the GL texture, which belongs to its owner.
    // DeleteTexture is for textures the device made itself.
    m_Textures.Forget(texture);
}

intptr_t GfxDeviceGLES::GetNativeTexturePointer(TextureID texture)
{
    const TextureGLES* record = m_Textures.Find(texture);
    return record ? static_cast<intptr_t>(record->name) : 0;
}

namespace
{
// The result is the GL buffer's number in the form of a pointer, not an address, and must not be
// dereferenced. A null buffer, or one without GL storage, gives null.
void* NativeBufferName(GfxBuffer* buffer)
{
    const DataBufferGLES* data = buffer ? static_cast<BufferGLES*>(buffer)->GetDataBuffer() : nullptr;
    return data ? reinterpret_cast<void*>(static_cast<uintptr_t>(data->name)) : nullptr;
}
} // namespace
namespace
{
enum : int32_t
{
    kLabelBuffer = 0,
    kLabelProgram = 2,
    kLabelTexture = 7,
    kLabelRenderbuffer = 8,
};
} // namespace

void GfxDeviceGLES::SetTextureName(TextureID texture, const char* name)
{
    if (const TextureGLES* record = m_Textures.Find(texture); record && record->name)
        SetGLObjectLabel(m_Api, kLabelTexture, record->name, name);
}

void GfxDeviceGLES::SetRenderSurfaceName(RenderSurfaceHandle surface, const char* name)
{
    if (!surface)
        return;
    // A surface can live in a texture or in a renderbuffer, and GL labels them as different kinds
    // of object. The texture is tried first, and a surface with neither gets no label.
    const TextureGLES* texture = surface->textureID ? m_Textures.Find(surface->textureID) : nullptr;
    if (texture && texture->name)
        SetGLObjectLabel(m_Api, kLabelTexture, texture->name, name);
    else if (const GLuint renderbuffer = static_cast<const RenderSurfaceGLES*>(surface)->renderbuffer)
        SetGLObjectLabel(m_Api, kLabelRenderbuffer, renderbuffer, name);
}

void GfxDeviceGLES::SetBufferName(GfxBuffer* buffer, const char* name)
{
    if (const DataBufferGLES* data = buffer ? static_cast<BufferGLES*>(buffer)->GetDataBuffer() : nullptr)
        SetGLObjectLabel(m_Api, kLabelBuffer, data->name, name);
}

void GfxDeviceGLES::SetGpuProgramName(GpuProgram* program, const char* name)
{
    // The program may belong to another class, so the cast is checked; it also turns a null
    // program into null, which the next test stops.
    const GlslProgramGLES* glsl = dynamic_cast<GlslProgramGLES*>(program);
    if (glsl && glsl->IsSupported() && glsl->GetProgram())
        SetGLObjectLabel(m_Api, kLabelProgram, glsl->GetProgram(), name);
}

void* GfxDeviceGLES::GetNativeVertexBufferPointer(GfxBuffer* buffer) { return NativeBufferName(buffer); }
void* GfxDeviceGLES::GetNativeIndexBufferPointer(GfxBuffer* buffer) { return NativeBufferName(buffer); }

GfxBuffer* GfxDeviceGLES::CreateBuffer(const GfxBufferDesc& desc, const void* initialData, uint32_t)
{
    BufferGLES* buffer = OrvixNew<BufferGLES>(kMemGfxDevice, GetBufferPool(), desc, initialData);
    RegisterBuffer(buffer);
    // Makes the buffer reachable by its compute id as well. DeleteBuffer undoes both
    // registrations.
    RegisterComputeBuffer(*buffer);
    if (initialData)
        m_Stats.AddBufferUpload(GfxBufferUploadFlags(desc), desc.size);
    return buffer;
}

void GfxDeviceGLES::UpdateBuffer(GfxBuffer* buffer, const void* data, uint32_t)
{
    if (!buffer)
        return;
    static_cast<BufferGLES*>(buffer)->Update(data);
    if (data)
        m_Stats.AddBufferUpload(GfxBufferUploadFlags(buffer->GetDesc()), buffer->GetBufferSize());
}

void* GfxDeviceGLES::BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size)
{
    return buffer ? static_cast<BufferGLES*>(buffer)->BeginWrite(offset, size) : nullptr;
}

void GfxDeviceGLES::EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten)
{
    if (!buffer)
        return;
    // EndWrite returns the bytes really sent, and a write that sent none is left out of the upload
    // statistics.
    if (const size_t sent = static_cast<BufferGLES*>(buffer)->EndWrite(bytesWritten))
        m_Stats.AddBufferUpload(GfxBufferUploadFlags(buffer->GetDesc()), sent);
}

void GfxDeviceGLES::DeleteBuffer(GfxBuffer* buffer)
{
    if (!buffer)
        return;
    UnregisterBuffer(buffer);
    // The compute id's record goes with the buffer (unless another buffer has taken the id since).
    const ComputeBufferID id = static_cast<ComputeBufferID>(buffer->GetDesc().skinningID);
    if (ComputeBufferGLES* record = FindComputeBuffer(id); record && record->owner == buffer)
        DestroyComputeBuffer(id);
    OrvixDelete(static_cast<BufferGLES*>(buffer), kMemGfxDevice);
}

// Packed chunks go back to back into streaming buffers of at least these sizes; otherwise each chunk
// takes a dynamic buffer of its own.
DynamicVBO* GfxDeviceGLES::CreateDynamicVBO()
{
    if (GetGraphicsCaps().packsDynamicBufferChunks)
        return OrvixNew<GenericDynamicVBO>(kMemGfxDevice, *this, 2, 1024u * 1024u, 64u * 1024u);
    return OrvixNew<GenericDynamicVBO>(kMemGfxDevice, *this, 1, 0u, 0u);
}

GPUSkinPoseBuffer* GfxDeviceGLES::CreateGPUSkinPoseBuffer()
{
    // Null tells the caller that this device offers no transform-feedback skinning.
    // DeleteGPUSkinPoseBuffer and UpdateSkinPoseBones cast without a check, so they must be given
    // buffers made here.
    if (!GetGraphicsCaps().hasTransformFeedbackSkinning)
        return nullptr;
    return OrvixNew<TransformFeedbackSkinPoseBuffer>(kMemGfxDevice);
}

void GfxDeviceGLES::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) { DestroySkinPoseBuffer(static_cast<TransformFeedbackSkinPoseBuffer*>(buffer)); }

void GfxDeviceGLES::UpdateSkinPoseBones(GPUSkinPoseBuffer* buffer, const Matrix4x4f* bones, int32_t boneCount)
{
    // The leading colons are needed: inside the class the name would find the member function
    // UpdateSkinPoseBuffer, which takes other arguments.
    if (buffer)
        ::UpdateSkinPoseBuffer(m_Api, GetBufferPool(), *static_cast<TransformFeedbackSkinPoseBuffer*>(buffer), bones, boneCount);
}

void GfxDeviceGLES::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const GPUSkinRecord& skin)
{
    // The bone matrices must be complete before they are read, and the record may be released only
    // after the upload has used them, so these three calls keep this order.
    GPUSkinRecordWaitForBones(skin);
    UpdateSkinPoseBones(buffer, skin.boneMatrices, skin.boneCount);
    GPUSkinRecordRelease(skin);
}

void GfxDeviceGLES::SkinOnGPU(const GPUSkinningArgs& args)
{
    if (m_Skinning && GetGraphicsCaps().hasTransformFeedbackSkinning)
        m_Skinning->Skin(args);
}
