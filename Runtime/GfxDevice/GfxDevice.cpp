/*
 * Implements what graphics devices share: the built-in shader values, stereo matrices, render
 * surfaces, emulated render passes, frame statistics and the process-wide device pointers. Setters
 * write into one state block and raise its change flags; matrices shaders need are converted to
 * the device's clip space on the way in. Render passes are checked and copied first, then played
 * as one SetRenderTargets and an optional Clear per subpass. Work that differs by back end goes
 * through overridable operations, whose neutral bodies are generated here from a list.
 */
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/AsyncUploadManagerInterface.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include <cstddef>

#include "Runtime/GfxDevice/GfxDeviceImmediate.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDevicePlugins.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/utilities/VertexKernels.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// The device callers use and the device that draws. They may be the same object, which
// DestroyGfxDevice allows for; when they differ, clip space and depth direction are taken from the
// drawing one.
GfxDevice* s_GfxDevice = nullptr;
GfxDevice* s_RenderThreadGfxDevice = nullptr;
ThreadId s_OwnerThread = ThreadId();
// Until an owner is recorded, IsGfxDeviceOwnerThread treats the main thread as the owner, so
// s_OwnerThread is not compared before it holds a real id.
bool s_OwnerThreadSet = false;
int32_t s_ThreadingMode = kGfxThreadingModeDirect;
// Both counters hold the last identifier given out. Starting at zero makes 1 the first identifier,
// and the atomic increment lets several threads create identifiers without sharing one.
std::atomic<int32_t> s_TextureIDCounter{0};
std::atomic<int32_t> s_ComputeBufferIDCounter{0};

// Gives the value-initialized result of a neutral operation: zero, false or null. It also works
// for void, because returning the expression void() is allowed, so one macro body serves every
// return type.
template<class T>
T GfxNeutral()
{
    return T();
}
// Takes arguments by reference and does nothing with them, which keeps unused parameters from
// raising warnings and copies nothing.
template<class... A>
void GfxIgnore(const A&...)
{
}

constexpr int32_t kParallelJobBatchSize = 128;
constexpr int32_t kPluginCustomBlitEvent = 6;

// A memoryless surface neither loads nor stores its contents, where the device has such surfaces.
void ApplyMemoryless(RenderSurfaceBase& surface)
{
    if ((surface.flags & kSurfaceCreateMemoryless) && GetGraphicsCaps().hasMemorylessRenderTargets)
    {
        surface.loadAction = 2;
        surface.storeAction = 3;
    }
}
} // namespace

// Brings a state block to its starting values. The memset needs the whole structure to be plain
// data, and the values that do not start at zero must be written after it.
void MakeFreshGfxDeviceState(GfxDeviceState& state)
{
    memset(&state, 0, sizeof(state));
    // The eight light positions default to +x.
    for (int32_t i = 8; i < 16; ++i)
        state.vectors[i].x = 1.0f;
    // A texture slot is not empty when all zero: two of its fields start at 1 and -1, so each slot
    // is assigned explicitly.
    for (GfxBuiltinTexture& t : state.textures)
        t = {0, 0, 1, 0, -1};
}

GfxDevice::GfxDevice(MemoryLabel label) : m_MemoryLabel(label), m_LiveBuffers(GfxBufferDesc{})
{
    // The built-in values start as a fresh block: until the engine sets a value, shaders read zero.
    MakeFreshGfxDeviceState(m_State);
    // These fields differ from the fresh block, so they are set after MakeFreshGfxDeviceState has
    // cleared everything. A device that later restores a merely fresh block loses them, for
    // example the identity world matrix.
    m_State.world = Matrix4x4f::identity;
    m_Stereo.Setup(this, nullptr);
    m_State.activeCubeFace = -1;
    m_State.activeStereoEyes = 3;
    m_State.forceCullMode = -1;
    m_State.stateChanged = 1;
    m_Immediate = OrvixNew<GfxImmediateState>(kMemGfxDevice);
    // The framebuffer-input names exist before any pass reads them, whichever thread first runs one.
    GetFramebufferInputName(0);
}

GfxDevice::~GfxDevice()
{
    // Declarations it handed out are not a later device's.
    AdvanceVertexDeclarationGeneration();
    // Geometry jobs are ended before the immediate state is deleted.
    DestroyGeometryJobs();
    OrvixDelete(m_Immediate, kMemGfxDevice);
    // Buffers a back end forgot stay its leak; the list head must not point at them.
    m_LiveBuffers.m_Prev->m_Next = m_LiveBuffers.m_Next;
    // The buffers still registered stay linked to one another in a ring without the head, so
    // unregistering one later does not write into this destroyed device.
    m_LiveBuffers.m_Next->m_Prev = m_LiveBuffers.m_Prev;
    m_LiveBuffers.m_Prev = m_LiveBuffers.m_Next = &m_LiveBuffers;
}

// Frees what the base created on the device while the back end can still delete buffers. The
// pointers are cleared, so InvalidateState skips the immediate state afterwards and a second call
// finds no buffers to delete.
void GfxDevice::ReleaseBaseResources()
{
    OrvixDelete(m_Immediate, kMemGfxDevice);
    m_Immediate = nullptr;
    for (GfxBuffer*& buffer : m_DefaultVertexBuffers)
    {
        if (buffer)
            DeleteBuffer(buffer);
        buffer = nullptr;
    }
}

// The exchange takes the pointer out in one atomic step, so two callers cannot both delete the
// same object.
void GfxDevice::DeleteDynamicVBO() { OrvixDelete(m_DynamicVBO.exchange(nullptr), kMemGfxDevice); }

// Returns a stream of constant vertex data for channels a mesh lacks. One buffer per kind is kept
// and replaced only when more vertices are wanted than it holds. The caller does not own the
// result, and a later, larger request deletes the buffer it names.
VertexStreamSource GfxDevice::GetDefaultVertexBuffer(int32_t kind, int32_t vertexCount)
{
    // An unknown kind gives an empty stream with a stride of zero, whereas a failed allocation
    // below keeps the stride and leaves only the buffer null.
    if (kind < 0 || kind > 2)
        return {nullptr, 0, 0};
    const uint32_t elementSize = kind == 2 ? 28u : 8u;
    const uint32_t wanted = vertexCount > 1 ? static_cast<uint32_t>(vertexCount) : 1u;
    GfxBuffer*& buffer = m_DefaultVertexBuffers[kind];
    // Dividing the size by the stride compares whole vertices and avoids the overflow that
    // multiplying the wanted count could cause.
    if (buffer && buffer->GetBufferSize() / elementSize >= wanted)
        return {buffer, elementSize, 0};
    if (buffer)
        DeleteBuffer(buffer);
    // The slot is cleared before the steps that can fail; otherwise an early return would leave it
    // pointing at the deleted buffer. A null slot also makes the next call try again.
    buffer = nullptr;
    // The count is rounded up to a power of two so that slowly growing requests seldom recreate
    // the buffer. Five vertices of kind 1 give a count of 8 and 8 * 8 = 64 bytes.
    uint64_t count = 1;
    while (count < wanted)
        count <<= 1;
    // Computed in 64 bits because a buffer description holds a 32-bit size: 2^29 vertices of 8
    // bytes are 2^32 bytes, one more than fits, and are refused.
    const uint64_t bytes = count * elementSize;
    if (bytes > UINT32_MAX)
        return {nullptr, elementSize, 0};
    uint32_t* data = static_cast<uint32_t*>(ORVIX_MALLOC_NULL(kMemTempAlloc, static_cast<size_t>(bytes)));
    if (!data)
        return {nullptr, elementSize, 0};
    static const float kNormalTangent[7] = {0, 0, -1, 1, 0, 0, -1};
    static const uint32_t kPairs[2][2] = {{0xFFFFFFFFu, 0u}, {0x00FF0000u, 0x000000FFu}};
    // Every vertex gets the same bytes. The data is written as 32-bit words, so a vertex is 7
    // words for kind 2 and 2 words for the others.
    for (uint64_t i = 0; i < count; ++i)
    {
        if (kind == 2)
            memcpy(data + i * 7, kNormalTangent, sizeof(kNormalTangent));
        else
            memcpy(data + i * 2, kPairs[kind], sizeof(kPairs[kind]));
    }
    const GfxBufferDesc desc = {static_cast<uint32_t>(bytes), kGfxBufferVertex, 0, elementSize};
    buffer = CreateBuffer(desc, data, 0);
    ORVIX_FREE(kMemTempAlloc, data);
    return {buffer, elementSize, 0};
}

namespace
{
// Only the pointer is kept, so the hooks must outlive their use or be replaced with null first.
const GfxResourceReloadHooks* s_ReloadHooks = nullptr;
}
void SetGfxResourceReloadHooks(const GfxResourceReloadHooks* hooks) { s_ReloadHooks = hooks; }
const GfxResourceReloadHooks* GetGfxResourceReloadHooks() { return s_ReloadHooks; }

// Each flag bit asks for one step, and textures are reloaded before render textures are released:
// flags 5 does both in that order. The reset callback runs whatever the flags are.
void GfxDevice::ReloadGraphicsResources(uint32_t flags)
{
    if ((flags & 4u) && s_ReloadHooks && s_ReloadHooks->reloadAllTextures)
        s_ReloadHooks->reloadAllTextures();
    if (flags & 2u)
        ErrorString("Cannot reload shaders on this platform");
    if (flags & 1u)
    {
        // Releasing the render textures is left to the hook when there is one; without it, the
        // device only returns to the back buffer.
        if (s_ReloadHooks && s_ReloadHooks->releaseAllRenderTextures)
            s_ReloadHooks->releaseAllRenderTextures();
        else
            SetBackBufferActive();
    }
    GetEngineCallbacks().gfxDeviceReset.Invoke();
}

// Neutral bodies of the operations no device needs to implement.
#define GFX_OP_ABSTRACT(Ret, Name, Params, Args)
// The list's Base column selects one of these three macros by token pasting. Abstract operations
// and those with a base body written by hand expand to nothing, so an entry marked BASE must have
// its definition elsewhere or linking fails.
#define GFX_OP_BASE(Ret, Name, Params, Args)
#define GFX_OP_NOOP(Ret, Name, Params, Args) \
    Ret GfxDevice::Name Params               \
    {                                        \
        GfxIgnore Args;                      \
        return GfxNeutral<Ret>();            \
    }
// The arguments reach GFX_OP in a different order from the helper macros: name first here, return
// type first there.
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) GFX_OP_##Base(Ret, Name, Params, Args)
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP
#undef GFX_OP_ABSTRACT
#undef GFX_OP_BASE
#undef GFX_OP_NOOP

// Lifetime, capabilities and state reset.
void GfxDevice::InvalidateState()
{
    // The immediate state is gone after ReleaseBaseResources, while invalidation may still be
    // requested.
    if (m_Immediate)
        m_Immediate->ResetVertex();
    m_State.userBackfaceMode = 0;
    m_State.forceCullMode = -1;
    m_State.stateChanged = 1;
}
void GfxDevice::BeforePluginEvent() { InvalidateState(); }
void GfxDevice::AfterPluginEvent() { InvalidateState(); }
// Writes to the shared capabilities, not to this device, so everything that reads GetGraphicsCaps
// sees the new value.
void GfxDevice::SetCapsValue(int32_t value) { GetGraphicsCaps().clipSpaceValue = value; }
void GfxDevice::SetMaxBufferedFrames(int32_t frames) { m_MaxBufferedFrames = frames; }
// A renderer splits its items over the job system's workers only with graphics jobs on; otherwise the jobs
// would run one after another on the calling thread, each breaking the batches of the one before.
int32_t GfxDevice::GetParallelJobCount(int32_t itemCount)
{
    GfxIgnore(itemCount);
    // The answer is at least 1 even when the queue reports no workers, so callers can divide by
    // it.
    return GfxGraphicsJobsEnabled() && IsJobQueueCreated() ? std::max(1, GetJobQueueWorkerCount()) : 1;
}
int32_t GfxDevice::GetParallelJobBatchSize() { return kParallelJobBatchSize; }
void GfxDevice::SetStencilRef(int32_t stencilRef) { m_StencilRef = stencilRef; }

// Records whether the target is upside down and applies the current backface mode again.
void GfxDevice::SetTargetFlipped(bool flipped)
{
    if (m_TargetFlipped == flipped)
        return;
    m_TargetFlipped = flipped;
    // The mode itself does not change. Passing it through the setter again lets the setter run
    // with the new flip, which is why m_TargetFlipped is stored first.
    SetUserBackfaceMode(GetUserBackfaceMode());
}

void GfxDevice::SetInvertProjection(bool invert)
{
    // The guard matters beyond saving work: the code below negates matrix entries in place, so
    // running it twice for the same value would undo the inversion.
    if ((m_State.invertProjection != 0) == invert)
        return;
    m_State.invertProjection = invert ? 1 : 0;
    m_State.stateChanged = 1;
    m_State.builtinValuesChanged = 1;
    m_State.vectors[kBuiltinVectorProjectionParams].x = invert ? -1.0f : 1.0f;
    Matrix4x4f& projection = m_State.matrices[kBuiltinMatrixProjection];
    projection.Get(1, 1) = -projection.Get(1, 1);
    projection.Get(1, 3) = -projection.Get(1, 3);
    m_TransformChanges |= 2;
    // Unlike SetProjectionMatrix, this refreshes the view-projection product at once, so it stays
    // in step with the changed projection.
    MultiplyMatrices4x4(projection, m_State.matrices[kBuiltinMatrixView], m_State.matrices[kBuiltinMatrixViewProjection]);
}

// Transforms.
void GfxDevice::SetWorldMatrixAndType(const Matrix4x4f& matrix, int32_t transformType)
{
    SetWorldMatrix(matrix);
    // Bit 2 of the type marks a mirrored transform: type 4 gives true, type 3 gives false.
    SetMirroredWorld(((transformType >> 2) & 1) != 0);
}

void GfxDevice::SetWorldMatrix(const Matrix4x4f& matrix)
{
    CopyMatrix4x4(matrix, m_State.world);
    // The world-view product is not computed here. GetWorldViewMatrix does it on demand, so a run
    // of world changes costs no multiplication until someone reads the result.
    m_State.worldViewDirty = 1;
}

// Sets the view with its inverse and the view-projection product. It also resets the world matrix
// to identity, so a world matrix must be set after the view, not before it.
void GfxDevice::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_State.worldViewDirty = 1;
    m_State.builtinValuesChanged = 1;
    m_State.matrices[kBuiltinMatrixView] = matrix;
    // A view that cannot be inverted stores a zero inverse instead of leaving the previous view's
    // inverse in place.
    if (!InvertAffineMatrix(matrix, m_State.matrices[kBuiltinMatrixInverseView]))
        m_State.matrices[kBuiltinMatrixInverseView] = Matrix4x4f::zero;
    m_State.world = Matrix4x4f::identity;
    MultiplyMatrices4x4(m_State.matrices[kBuiltinMatrixProjection], matrix, m_State.matrices[kBuiltinMatrixViewProjection]);
    m_TransformChanges |= 1;
    // With stereo on, the single view is given to both eyes as well, so eyes that need their own
    // views must be set after this call.
    if (m_StereoEnabled)
    {
        SetStereoMatrix(kStereoscopicEyeLeft, kStereoMatrixView, matrix);
        SetStereoMatrix(kStereoscopicEyeRight, kStereoMatrixView, matrix);
    }
}

// Keeps two forms of the projection: the matrix as given, which GetProjectionMatrix returns, and
// one converted for the device, which shaders use. The view-projection product keeps its old value
// until UpdateViewProjectionMatrix, SetViewMatrix or a change of inversion recomputes it.
void GfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_State.builtinValuesChanged = 1;
    Matrix4x4f& device = m_State.matrices[kBuiltinMatrixProjection];
    device = matrix;
    // A client device records for another one, so the clip space of the device that draws is used
    // when there is one.
    GfxDevice* real = s_RenderThreadGfxDevice ? s_RenderThreadGfxDevice : this;
    CalculateDeviceProjectionMatrix(device, real->m_UsesOpenGLClipSpace, m_State.invertProjection != 0);
    m_State.projection = matrix;
    m_TransformChanges |= 2;
    if (m_StereoEnabled)
    {
        SetStereoMatrix(kStereoscopicEyeLeft, kStereoMatrixProjection, matrix);
        SetStereoMatrix(kStereoscopicEyeRight, kStereoMatrixProjection, matrix);
    }
}

void GfxDevice::UpdateViewProjectionMatrix()
{
    m_State.builtinValuesChanged = 1;
    MultiplyMatrices4x4(m_State.matrices[kBuiltinMatrixProjection], m_State.matrices[kBuiltinMatrixView], m_State.matrices[kBuiltinMatrixViewProjection]);
}

// Stereo. Eye 2 is the single view: its CPU copies live in the left eye's slots, its constants in the
// single-view block.
namespace
{
// Maps a matrix type to its place in an eye's CPU copies, or -1 for a type without one. Slots 0, 1
// and 3 are the device projection, the view and their product, which UpdateStereoViewProjection
// addresses by number.
int StereoSlot(int32_t type)
{
    switch (type)
    {
    case kStereoMatrixProjection: return 0;
    case kStereoMatrixView: return 1;
    case kStereoMatrixViewProjection: return 3;
    case kStereoMatrixCameraProjection: return 4;
    case kStereoMatrixCameraInverseProjection: return 5;
    case kStereoMatrixWorldToCamera: return 6;
    case kStereoMatrixCameraToWorld: return 7;
    default: return -1;
    }
}
// The projection before conversion has a slot of its own, because slot 0 holds the converted one
// and getters must return what the caller set.
constexpr int kStereoSlotProjectionAsGiven = 8;

typedef Matrix4x4f (GfxStereoBlock::*StereoBlockField)[2];

// Gives the byte offset of one eye's matrix inside the stereo block, measured on a static probe.
// Eye 1 lies one matrix, 64 bytes, after eye 0 in the same field.
int32_t BlockOffset(StereoBlockField field, int32_t e)
{
    static const GfxStereoBlock probe = {};
    return static_cast<int32_t>(reinterpret_cast<const char*>(&(probe.*field)[e]) - reinterpret_cast<const char*>(&probe));
}
} // namespace

void GfxDevice::UpdateStereoViewProjectionMatrix(int32_t eye)
{
    UpdateStereoViewProjection(eye, false);
}

// Multiplies an eye's projection and view twice: once for the CPU copies, and unless cpuOnly is
// set, once for the constant block, which is then uploaded. SetStereoMatrix uses cpuOnly while the
// block's own view is not stored yet.
void GfxDevice::UpdateStereoViewProjection(int32_t eye, bool cpuOnly)
{
    const int32_t e = eye == 1 ? 1 : 0;
    Matrix4x4f* cpu = m_Stereo.cpu[e];
    MultiplyMatrices4x4(cpu[0], cpu[1], cpu[3]);
    m_State.builtinValuesChanged = 1;
    if (cpuOnly)
        return;
    // An eye other than 0 or 1 means the single view. It shares index 0 with the left eye but
    // writes to its own constant block.
    const bool single = eye != 0 && eye != 1;
    GfxStereoBlock& block = single ? m_Stereo.singleView : m_Stereo.bothEyes;
    MultiplyMatrices4x4(block.deviceProjection[e], block.view[e], block.viewProjection[e]);
    m_Stereo.impl->StereoUploadMatrix(single ? kStereoSetSingleView : kStereoSetBothEyes, BlockOffset(&GfxStereoBlock::viewProjection, e),
        block.viewProjection[e]);
}

// Stores one matrix in the CPU copies and in the constant block of the eye, and uploads it.
// Setting a projection leaves the view-projection product alone, so
// UpdateStereoViewProjectionMatrix or a later view must follow; setting a view refreshes the
// product itself.
void GfxDevice::SetStereoMatrix(int32_t eye, int32_t matrixType, const Matrix4x4f& matrix)
{
    const bool single = eye != 0 && eye != 1;
    const int32_t e = single ? 0 : eye;
    const bool openGLClip = (s_RenderThreadGfxDevice ? s_RenderThreadGfxDevice : this)->m_UsesOpenGLClipSpace;
    Matrix4x4f* cpu = m_Stereo.cpu[e];
    const int slot = StereoSlot(matrixType);
    // The view-projection has a slot but may not be set directly, because it is always derived
    // from the projection and the view.
    if (slot < 0 || matrixType == kStereoMatrixViewProjection)
        ErrorString("Trying to set an unsupported stereo matrix.");
    else if (matrixType == kStereoMatrixProjection)
    {
        // Both forms are kept: the given matrix for the getters and the converted one for the
        // product.
        cpu[kStereoSlotProjectionAsGiven] = matrix;
        cpu[0] = matrix;
        CalculateDeviceProjectionMatrix(cpu[0], openGLClip, m_State.invertProjection != 0);
    }
    else
    {
        cpu[slot] = matrix;
        if (matrixType == kStereoMatrixView)
            UpdateStereoViewProjection(e, true);
    }
    // A single-view matrix reaches both eyes when stereo is on; only views do, so that a camera's
    // single-view projection or camera transforms never land in the eyes' view slots.
    if (single && m_StereoEnabled && matrixType == kStereoMatrixView)
        for (int32_t other = 0; other < 2; ++other)
        {
            // The view is stored before either product is computed, since
            // UpdateStereoViewProjection reads the view from the CPU copies and from the block.
            m_Stereo.cpu[other][1] = matrix;
            UpdateStereoViewProjection(other, true);
            m_Stereo.bothEyes.view[other] = matrix;
            if (!InvertAffineMatrix(matrix, m_Stereo.bothEyes.inverseView[other]))
                m_Stereo.bothEyes.inverseView[other] = Matrix4x4f::zero;
            m_Stereo.impl->StereoUploadMatrix(kStereoSetBothEyes, BlockOffset(&GfxStereoBlock::view, other), matrix);
            m_Stereo.impl->StereoUploadMatrix(kStereoSetBothEyes, BlockOffset(&GfxStereoBlock::inverseView, other), m_Stereo.bothEyes.inverseView[other]);
            UpdateStereoViewProjection(other, false);
        }

    GfxStereoBlock& block = single ? m_Stereo.singleView : m_Stereo.bothEyes;
    const int32_t set = single ? kStereoSetSingleView : kStereoSetBothEyes;
    ISinglePassStereoImpl& impl = *m_Stereo.impl;
    // Writes a matrix to the block and uploads the same bytes, which keeps the block and the
    // device's constants equal.
    auto store = [&](StereoBlockField field, const Matrix4x4f& value) {
        (block.*field)[e] = value;
        impl.StereoUploadMatrix(set, BlockOffset(field, e), value);
    };
    switch (matrixType)
    {
    case kStereoMatrixProjection:
    {
        Matrix4x4f device = matrix;
        CalculateDeviceProjectionMatrix(device, openGLClip, m_State.invertProjection != 0);
        store(&GfxStereoBlock::deviceProjection, device);
        break;
    }
    case kStereoMatrixView:
    {
        Matrix4x4f inverse;
        if (!InvertAffineMatrix(matrix, inverse))
            inverse = Matrix4x4f::zero;
        store(&GfxStereoBlock::view, matrix);
        store(&GfxStereoBlock::inverseView, inverse);
        // The original eye value is passed, not e, because e is 0 for the single view and would
        // select the block of both eyes.
        UpdateStereoViewProjection(eye, false);
        break;
    }
    case kStereoMatrixWorldToCamera: store(&GfxStereoBlock::worldToCamera, matrix); break;
    case kStereoMatrixCameraToWorld:
        store(&GfxStereoBlock::cameraToWorld, matrix);
        // The last column of the camera-to-world matrix, elements 12 to 14, is the camera's
        // position, so it is derived here and cannot disagree with the matrix.
        block.cameraPosition[e] = Vector4f(matrix[12], matrix[13], matrix[14], 1.0f);
        // A position takes 16 bytes, so the right eye's lies 16 bytes after the left eye's.
        impl.StereoUploadVector(set, static_cast<int32_t>(offsetof(GfxStereoBlock, cameraPosition)) + 16 * e, block.cameraPosition[e]);
        break;
    case kStereoMatrixCameraProjection: store(&GfxStereoBlock::cameraProjection, matrix); break;
    case kStereoMatrixCameraInverseProjection: store(&GfxStereoBlock::cameraInverseProjection, matrix); break;
    default: ErrorString("Invalid param to SetStereoMatrix()"); return;
    }
    m_State.builtinValuesChanged = 1;
}

void GfxDevice::GetStereoMatrix(int32_t eye, int32_t matrixType, Matrix4x4f& out)
{
    const int32_t e = eye == 1 ? 1 : 0;
    // Callers get the projection as it was set, not the clip-space form in slot 0.
    const int slot = matrixType == kStereoMatrixProjection ? kStereoSlotProjectionAsGiven : StereoSlot(matrixType);
    if (slot < 0)
    {
        ErrorString("Trying to get an unsupported stereo matrix.");
        return;
    }
    out = m_Stereo.cpu[e][slot];
}

const Matrix4x4f& GfxDevice::GetStereoMatrixRef(int32_t eye, int32_t type) const
{
    const int slot = type == kStereoMatrixProjection ? kStereoSlotProjectionAsGiven : StereoSlot(type);
    // A reference must refer to something, so an unsupported type gets slot 2, which StereoSlot
    // never returns for a valid type. Unlike GetStereoMatrix, this reports no error.
    return m_Stereo.cpu[eye == 1 ? 1 : 0][slot < 0 ? 2 : slot];
}

void GfxDevice::SetStereoViewport(int32_t eye, const RectInt& rect)
{
    SetStereoViewportStored(eye, rect, false);
}

// Keeps an eye's viewport and applies it only when that eye is being drawn in single-pass mode 1.
// Otherwise it waits in the array; SetSinglePassStereo applies the left eye's when mode 1 begins.
void GfxDevice::SetStereoViewportStored(int32_t eye, const RectInt& rect, bool storeOnly)
{
    if (eye != 0 && eye != 1)
        return;
    m_Stereo.viewports[eye] = rect;
    if (!storeOnly && m_State.singlePassStereo == 1 && eye == m_Stereo.currentEye)
        m_Stereo.impl->StereoSetViewport(rect);
}

void GfxDevice::SetStereoScissorRects(const StereoScissorRects& rects)
{
    m_Stereo.impl->StereoEnableScissor();
    // Both rectangles are remembered, but only the current eye's goes to the device now. With the
    // single view current, neither is applied.
    m_Stereo.scissors[0] = rects.rects[0];
    m_Stereo.scissors[1] = rects.rects[1];
    if (m_Stereo.currentEye == 0 || m_Stereo.currentEye == 1)
        m_Stereo.impl->StereoSetScissorRect(m_Stereo.scissors[m_Stereo.currentEye]);
}

void GfxDevice::SetActiveStereoEyes(uint32_t eyeMask)
{
    m_State.activeStereoEyes = static_cast<int32_t>(eyeMask);
    m_State.stateChanged = 1;
}

// There is one place to save to, so a second save replaces the first. It covers the block of both
// eyes, not the single-view block or the CPU copies that GetStereoMatrix reads.
void GfxDevice::SaveStereoConstants()
{
    m_Stereo.savedBothEyes = m_Stereo.bothEyes;
    m_Stereo.saved = true;
}

void GfxDevice::RestoreStereoConstants()
{
    m_Stereo.bothEyes = m_Stereo.savedBothEyes;
    // The whole block is uploaded, because single matrices may have changed since the save and
    // nothing records which.
    m_Stereo.impl->StereoUploadBlock(kStereoSetBothEyes, m_Stereo.bothEyes);
    m_Stereo.saved = false;
    m_State.builtinValuesChanged = 1;
}

void GfxDevice::SetStereoEyeIndex(int32_t eye)
{
    // Shaders see 0 or 1, while the state keeps the index as given: eye 2 is stored as 2 and read
    // by shaders as 1.
    m_State.vectors[kBuiltinVectorStereoEyeIndex].x = eye != 0 ? 1.0f : 0.0f;
    m_State.stereoEyeIndex = eye;
    m_State.stateChanged = 1;
}

void GfxDevice::SetStereoImpl(ISinglePassStereoImpl* impl)
{
    // Null selects the default implementation, so the stereo code can call through impl without
    // checking it.
    m_Stereo.impl = impl ? impl : &GetDefaultGfxDeviceImpl();
}

const Matrix4x4f& GfxDevice::GetWorldViewMatrix()
{
    // SetWorldMatrix and SetViewMatrix raise this flag. Code that writes the world or view in the
    // state by another way must raise it too, or the old product is returned.
    if (m_State.worldViewDirty)
    {
        MultiplyMatrices4x4(m_State.matrices[kBuiltinMatrixView], m_State.world, m_State.worldView);
        m_State.worldViewDirty = 0;
    }
    return m_State.worldView;
}
const Matrix4x4f& GfxDevice::GetWorldMatrix() { return m_State.world; }
const Matrix4x4f& GfxDevice::GetViewMatrix() { return m_State.matrices[kBuiltinMatrixView]; }
const Matrix4x4f& GfxDevice::GetProjectionMatrix() { return m_State.projection; }
const Matrix4x4f& GfxDevice::GetDeviceProjectionMatrix() { return m_State.matrices[kBuiltinMatrixProjection]; }

// Converts a projection in place to the device's clip space. OpenGL clip space keeps the depth
// range and ignores invertY; other devices get the vertical flip and the narrower depth range.
void GfxDevice::CalculateDeviceProjectionMatrix(Matrix4x4f& m, bool usesOpenGLClipSpace, bool invertY)
{
    // Behind a client the device that draws decides, as for the clip space.
    const bool reversed = (s_RenderThreadGfxDevice ? s_RenderThreadGfxDevice : this)->m_UsesReverseZ;
    if (usesOpenGLClipSpace)
    {
        if (reversed)
            for (int32_t c = 0; c < 4; ++c)
                m.Get(2, c) = -m.Get(2, c);
        return;
    }
    if (invertY)
        for (int32_t c = 0; c < 4; ++c)
            m.Get(1, c) = -m.Get(1, c);
    // Clip depth from -w..w to 0..w (w..0 when reversed).
    const float s = reversed ? -0.5f : 0.5f;
    // Row 3 is read and left unchanged, so working in place is sound. For a point at z = -w the
    // new depth is -0.5w + 0.5w = 0, or w when reversed; at z = w it is w, or 0 when reversed.
    for (int32_t c = 0; c < 4; ++c)
        m.Get(2, c) = s * m.Get(2, c) + 0.5f * m.Get(3, c);
}

RectInt GfxDevice::GetViewportForRendering() { return GetViewport(); }

void GfxDevice::SetShaderPropertiesShared(const ShaderPropertySheet& properties) { SetShaderPropertiesCopied(properties); }

GpuProgram* GfxDevice::CreateGpuProgram(int32_t programType, const ProgramSource& source, CreateGpuProgramOutput& output)
{
    return CreateGpuProgramFromBlob(programType, source, output);
}
void GfxDevice::DestroyGpuProgram(GpuProgram* program) { delete program; }

void GfxDevice::AddBatchingStats() { ++m_Stats.batchingCounters[8]; }
void GfxDevice::ReleaseSharedTextureData(SharedTextureData* data)
{
    // The subtraction returns the count before it, so 1 identifies the last holder. Only that
    // caller goes on to destroy the record.
    if (data == nullptr || data->refCount.fetch_sub(1, std::memory_order_release) != 1)
        return;
    // What the other holders wrote before letting go is seen before the record goes.
    std::atomic_thread_fence(std::memory_order_acquire);
    // The label lives inside the record, so it is copied before the destructor runs.
    const MemoryLabel label = data->label;
    data->~SharedTextureData();
    FreeWithLabel(data, label);
}
void GfxDevice::ReleaseAsyncCommandArg(GfxDeviceAsyncCommandArg* argument) { GfxReleaseAsyncCommandArg(argument); }

// Drops one reference and destroys the argument with the last one. A caller must not use the
// argument after this call, whether or not it was the last holder.
void GfxReleaseAsyncCommandArg(GfxDeviceAsyncCommandArg* argument)
{
    if (argument == nullptr || argument->refCount.fetch_sub(1, std::memory_order_release) != 1)
        return;
    // Whatever the other holders wrote before letting go is seen by the destructor.
    std::atomic_thread_fence(std::memory_order_acquire);
    const MemoryLabel label = argument->label;
    // This must come before the destructor call, because dynamic_cast needs the living object to
    // find its start.
    void* memory = dynamic_cast<void*>(argument); // the whole object, wherever the argument lies in it
    argument->~GfxDeviceAsyncCommandArg();
    FreeWithLabel(memory, label);
}

// Render surfaces.
RenderSurfaceBase* GfxDevice::AllocRenderSurface(bool color)
{
    const int32_t size = GetRenderSurfaceRecordSize(color);
    RenderSurfaceBase* surface = static_cast<RenderSurfaceBase*>(ORVIX_MALLOC_ALIGNED(m_MemoryLabel, size, 16));
    memset(static_cast<void*>(surface), 0, size);
    surface->samples = 1;
    surface->colorSurface = color ? 1 : 0;
    return surface;
}

void GfxDevice::DeallocRenderSurface(RenderSurfaceBase* surface) { ORVIX_FREE(m_MemoryLabel, surface); }

// Copies the whole record at the size of the source's kind, so the destination must have been
// allocated for the same kind. A color record copied over a depth record could write past its end.
void GfxDevice::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    memcpy(static_cast<void*>(destination), source, GetRenderSurfaceRecordSize(source->colorSurface != 0));
}

// Builds a color surface record and asks the back end to create it. Failure still returns a
// record, marked with kSurfaceCreateFailed, so callers must test the flag and not the pointer.
RenderSurfaceBase* GfxDevice::CreateRenderColorSurface(TextureID texture, int32_t width, int32_t height, int32_t samples, int32_t depth, int32_t dimension, int32_t format, uint32_t flags)
{
    RenderSurfaceBase* s = AllocRenderSurface(true);
    s->textureID = texture;
    s->width = width;
    s->height = height;
    s->depth = depth;
    s->samples = samples;
    s->flags = flags;
    s->dimension = dimension;
    s->backBuffer = 0;
    // Runs before the back end creates the surface, so that it sees the final load and store
    // actions.
    ApplyMemoryless(*s);
    if (!CreateColorSurface(s, format))
        s->flags |= kSurfaceCreateFailed;
    return s;
}

RenderSurfaceBase* GfxDevice::CreateRenderDepthSurface(TextureID texture, int32_t width, int32_t height, int32_t samples, int32_t depth, int32_t dimension, int32_t format, uint32_t flags)
{
    RenderSurfaceBase* s = AllocRenderSurface(false);
    s->textureID = texture;
    s->width = width;
    s->height = height;
    // An array target's depth has a layer for each of its slices, so any slice can be drawn with depth.
    s->depth = depth;
    s->samples = samples;
    s->flags = flags;
    s->dimension = dimension;
    ApplyMemoryless(*s);
    if (!CreateDepthSurface(s, format))
        s->flags |= kSurfaceCreateFailed;
    return s;
}

// Destroys a surface and clears the caller's handle. Back-buffer surfaces are left alone, because
// the device keeps those records itself.
void GfxDevice::DestroyRenderSurface(RenderSurfaceHandle& surface)
{
    if (!surface || surface->backBuffer)
        return;
    // Pending jobs may still use the surface, so they finish first. The flush goes to the current
    // device, which can be null while it is being torn down.
    if (GfxDevice* current = GetGfxDevicePtr())
        current->FlushPendingJobs();
    DestroyRenderSurfacePlatform(surface);
    DeallocRenderSurface(surface);
    surface = nullptr;
}

// The colors array needs room for every active target; the depth handle is written even when it is
// null.
int32_t GfxDevice::GetActiveRenderColorSurfaces(RenderSurfaceHandle* colors, RenderSurfaceHandle* depth)
{
    const int32_t count = GetActiveRenderTargetCount();
    for (int32_t i = 0; i < count; ++i)
        colors[i] = GetActiveRenderColorSurface(i);
    *depth = GetActiveRenderDepthSurface();
    return count;
}

int32_t GfxDevice::GetCurrentTargetWidth()
{
    RenderSurfaceBase* s = GetActiveRenderColorSurface(0);
    return s ? s->width : 0;
}
int32_t GfxDevice::GetCurrentTargetHeight()
{
    RenderSurfaceBase* s = GetActiveRenderColorSurface(0);
    return s ? s->height : 0;
}
bool GfxDevice::IsRenderingToBackBuffer()
{
    RenderSurfaceBase* s = GetActiveRenderColorSurface(0);
    return s && s->backBuffer;
}
RenderSurfaceHandle GfxDevice::GetBackBufferColorSurface() { return m_BackBufferColor; }
RenderSurfaceHandle GfxDevice::GetBackBufferDepthSurface() { return m_BackBufferDepth; }

// Copies the descriptions into records the device owns, so handles to the back buffer stay valid
// when the surfaces behind them change. A null argument leaves that record's description as it
// was.
void GfxDevice::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (!m_BackBufferColor)
        m_BackBufferColor = AllocRenderSurface(true);
    if (!m_BackBufferDepth)
        m_BackBufferDepth = AllocRenderSurface(false);
    if (color)
        CopyRenderSurfaceDesc(m_BackBufferColor, color);
    if (depth)
        CopyRenderSurfaceDesc(m_BackBufferDepth, depth);
    // Set after the copies, which overwrite the flag with the source's value. Without it,
    // DestroyRenderSurface would free these records.
    m_BackBufferColor->backBuffer = m_BackBufferDepth->backBuffer = 1;
}

bool GfxDevice::IsRenderTargetSizeSupported(int32_t width, int32_t height)
{
    return width <= m_MaxRenderTextureSize && height <= m_MaxRenderTextureSize;
}

RenderSurfaceBase* GfxDevice::GetRealRenderSurface(RenderSurfaceHandle surface) { return surface; }

// Checks the whole setup before changing anything, so a refused setup leaves the active targets
// and state as they were. Empty color slots and a missing depth surface are accepted.
void GfxDevice::SetRenderTargets(const RenderTargetSetup& setup)
{
    for (int32_t i = 0; i < setup.colorCount; ++i)
        if (setup.color[i] && !setup.color[i]->colorSurface)
        {
            ErrorString("SetRenderTargets: Cannot set a depth surface as a color render target");
            return;
        }
    if (setup.depth && setup.depth->colorSurface)
    {
        ErrorString("SetRenderTargets: Cannot set a color surface as a depth render target");
        return;
    }
    m_State.activeCubeFace = setup.cubemapFace;
    m_State.activeMipLevel = setup.mipLevel;
    m_State.activeDepthSlice = setup.depthSlice;
    m_State.stateChanged = 1;
    SetRenderTargetsImpl(setup);
}

void GfxDevice::SetBackBufferActive()
{
    RenderTargetSetup setup = {};
    setup.color[0] = GetBackBufferColorSurface();
    setup.depth = GetBackBufferDepthSurface();
    setup.colorCount = setup.color[0] ? 1 : 0;
    // The zeroed setup would select cube face 0, so -1 is written to say that no face is meant.
    setup.cubemapFace = -1;
    SetRenderTargets(setup);
}

// Textures and identifiers.
TextureID GfxDevice::CreateTextureID() { return s_TextureIDCounter.fetch_add(1) + 1; }
ComputeBufferID GfxDevice::CreateComputeBufferID() { return s_ComputeBufferIDCounter.fetch_add(1) + 1; }

SparseTextureInfo GfxDevice::CreateSparseTexture(TextureID texture, int32_t width, int32_t height, int32_t format, int32_t mipCount)
{
    GfxIgnore(texture, width, height, format, mipCount);
    return SparseTextureInfo{1, 1};
}

// Frame.
void GfxDevice::PresentFrameForEye(int32_t eye)
{
    GfxIgnore(eye);
    PresentFrame();
}
bool GfxDevice::HandleInvalidState() { return true; }


// Statistics.
GfxDeviceStats::GfxDeviceStats()
{
    // The base's own, not an override's: a derived record is not built yet.
    GfxDeviceStats::SetScreenParameters(64, 64, 4, 4, 4);
}

namespace
{
// The bytes from first up to (not including) end, both members of one record.
template<class A, class B>
size_t StatsSpan(const A& first, const B& end)
{
    return static_cast<size_t>(reinterpret_cast<const char*>(&end) - reinterpret_cast<const char*>(&first));
}
} // namespace

// Stores the screen size and the per-pixel sizes and derives the screen's memory from them. A
// negative per-pixel size keeps the earlier one. The constructor's values give 64 * 64 * (4 + 4 +
// 4) = 49152 bytes.
void GfxDeviceStats::SetScreenParameters(int32_t width, int32_t height, int32_t a, int32_t b, int32_t c)
{
    screenWidth = width;
    screenHeight = height;
    if (b >= 0)
        perPixelA = b;
    if (a >= 0)
        perPixelB = a;
    if (c >= 0)
        perPixelC = c;
    screenBytes = screenWidth * screenHeight * (perPixelA + perPixelB + perPixelC);
}

void GfxDeviceStats::ResetCounters()
{
    // Clears the members from vertexUploadBytes up to screenWidth in one go and leaves the screen
    // parameters from there on. Only plain counters may be declared in that stretch.
    memset(&vertexUploadBytes, 0, StatsSpan(vertexUploadBytes, screenWidth));
    memset(memoryTotals, 0, sizeof(memoryTotals));
}

void GfxDeviceStats::ResetMainCounters()
{
    shadowCasters = 0;
    setPassCalls = mainTicks = 0;
    mainThreadTime = 0.0f;
}

void GfxDeviceStats::BeginTiming()
{
    inFrame = 1;
    frameStartTime = GetTimeSinceStartup();
}

void GfxDeviceStats::EndTiming()
{
    inFrame = 0;
    // The elapsed time is added, so several timed spans in a frame sum up until ResetMainCounters
    // clears the total. BeginTiming must have run first to set the start time.
    mainThreadTime = static_cast<float>(static_cast<double>(mainThreadTime) + (GetTimeSinceStartup() - frameStartTime));
}

void GfxDeviceStats::EndTimingOnRenderThread()
{
    inFrame = 0;
    renderThreadTime = static_cast<float>(static_cast<double>(renderThreadTime) + (GetTimeSinceStartup() - frameStartTime));
}

// The flags say what the buffer holds: 1 for vertices, 2 for indices. With 3, the upload is
// counted in full under both.
void GfxDeviceStats::AddBufferUpload(uint32_t flags, uint64_t bytes)
{
    if (flags & 1u)
    {
        ++vertexUploads;
        vertexUploadBytes += bytes;
    }
    if (flags & 2u)
    {
        ++indexUploads;
        indexUploadBytes += bytes;
    }
}

// Copies the counters that belong to rendering. Together with CopyMainCounters it lets the two
// groups be taken from different records without one overwriting the other.
void GfxDeviceStats::CopyRenderCounters(GfxDeviceStats& destination, const GfxDeviceStats& source)
{
    memcpy(&destination.vertexUploadBytes, &source.vertexUploadBytes, StatsSpan(source.vertexUploadBytes, source.shadowCasters));
    memcpy(destination.memoryTotals, source.memoryTotals, sizeof(source.memoryTotals));
    destination.renderThreadTime = source.renderThreadTime;
}

void GfxDeviceStats::CopyMainCounters(GfxDeviceStats& destination, const GfxDeviceStats& source)
{
    destination.shadowCasters = source.shadowCasters;
    destination.setPassCalls = source.setPassCalls;
    destination.mainTicks = source.mainTicks;
    destination.mainThreadTime = source.mainThreadTime;
}

// Fits a source rectangle into a target with its proportions kept, and centers it. Bars appear at
// the sides when the source is narrower than the target, otherwise above and below.
RectInt FitRectCentered(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight)
{
    // Comparing cross products avoids fractions, and 64 bits keep them from overflowing. For
    // 1920x1080 in 1000x1000, p is 1080000 and q is 1920000, so the width is 1000, the height
    // 1080000 / 1920 = 562 and the top offset 219.
    const int64_t p = static_cast<int64_t>(sourceHeight) * targetWidth;
    const int64_t q = static_cast<int64_t>(sourceWidth) * targetHeight;
    int32_t width, height;
    if (q < p)
    {
        width = sourceHeight != 0 ? static_cast<int32_t>(q / sourceHeight) : 0;
        height = targetHeight;
    }
    else
    {
        width = targetWidth;
        height = sourceWidth != 0 ? static_cast<int32_t>(p / sourceWidth) : 0;
    }
    return RectInt{(targetWidth - width) / 2, (targetHeight - height) / 2, width, height};
}

void GfxDevice::ResetFrameStats() { m_Stats.ResetCounters(); }
void GfxDevice::BeginFrameStats() { m_Stats.BeginTiming(); }
// The render thread's replay of a frame's end times the render thread.
void GfxDevice::EndFrameStats()
{
    // Both conditions are needed: without threading the owner is also the thread that runs the
    // main loop, and its time belongs to the main counters.
    if (GetGfxThreadingMode() == kGfxThreadingModeThreaded && IsGfxDeviceOwnerThread())
        m_Stats.EndTimingOnRenderThread();
    else
        m_Stats.EndTiming();
}
// There is one saved copy, so saves do not nest. Screen parameters are not part of it.
void GfxDevice::SaveStats()
{
    GfxDeviceStats::CopyRenderCounters(m_SavedStats, m_Stats);
    GfxDeviceStats::CopyMainCounters(m_SavedStats, m_Stats);
}
void GfxDevice::RestoreStats()
{
    GfxDeviceStats::CopyRenderCounters(m_Stats, m_SavedStats);
    GfxDeviceStats::CopyMainCounters(m_Stats, m_SavedStats);
}
void GfxDevice::SetGlobalDepthBias(float bias, float slopeBias)
{
    m_State.globalDepthBias = bias;
    m_State.globalSlopeDepthBias = slopeBias;
    m_State.stateChanged = 1;
}
void GfxDevice::GetGlobalDepthBias(float& bias, float& slopeBias)
{
    bias = m_State.globalDepthBias;
    slopeBias = m_State.globalSlopeDepthBias;
}

int32_t GfxDevice::GetDefaultHDRRenderTextureFormat() { return 2; }

// Plug-ins.
void GfxDevice::IssuePluginEventAndData(GfxPluginEventAndDataCallback callback, int32_t eventId, void* data)
{
    if (callback)
        callback(eventId, data);
}
void GfxDevice::IssuePluginCustomBlit(GfxPluginEventAndDataCallback callback, const PluginCustomBlitParams* params)
{
    // The callback type takes a plain void pointer, hence the cast; the callback is checked for
    // null in the called method.
    IssuePluginEventAndData(callback, kPluginCustomBlitEvent, const_cast<PluginCustomBlitParams*>(params));
}
void GfxDevice::NotifyPluginsOfDeviceEvent(int32_t eventType) { GfxDevicePluginsDeviceEvent(*this, eventType); }
void GfxDevice::IssuePluginEvent(GfxPluginEventCallback callback, int32_t eventId)
{
    if (!callback)
        return;
    // Plug-in code may change the native state behind the device's back, so what is remembered of
    // it is invalidated on both sides of the callback.
    BeforePluginEvent();
    callback(eventId);
    AfterPluginEvent();
}

// Switches the single-pass mode, choosing the current eye and its viewport. Modes 1 to 3 start
// with the left eye, and mode 0 returns to the single view.
void GfxDevice::SetSinglePassStereo(int32_t mode)
{
    const int32_t previous = m_State.singlePassStereo;
    if (previous == mode)
        return;
    if (mode == 1)
        m_Stereo.impl->StereoSetViewport(m_Stereo.viewports[0]);
    if (mode >= 1 && mode <= 3)
        m_Stereo.currentEye = 0;
    else if (mode == 0)
    {
        // Only mode 1 replaced the viewport with an eye's, so only leaving it for mode 0 puts the
        // normal one back.
        if (previous == 1)
            m_Stereo.impl->StereoSetViewport(GetViewportForRendering());
        m_Stereo.currentEye = kStereoEyeSingleView;
    }
    m_State.singlePassStereo = mode;
    m_State.stateChanged = 1;
}

void GfxDevice::SendVRDeviceEvent(int32_t eventType, intptr_t data)
{
    if (IVRDevice* vr = GetVRDevice())
        vr->OnDeviceEvent(eventType, data);
}

bool GfxDevice::IsThreadable() { return true; }

namespace
{
IAsyncUploadManager* s_AsyncUploadManager = nullptr;
}

IAsyncUploadManager* GetAsyncUploadManager() { return s_AsyncUploadManager; }
void SetAsyncUploadManager(IAsyncUploadManager* manager) { s_AsyncUploadManager = manager; }

// The upload manager takes the flags as the texture to stop after; it uploads onto this device, which is
// the real one when a client's recorded command runs here.
void GfxDevice::ProcessAsyncResourceUploads(int32_t timeSliceMs, int32_t bufferSizeMB, uint32_t flags)
{
    if (IAsyncUploadManager* manager = GetAsyncUploadManager())
        manager->TimeSlicedUpdate(this, timeSliceMs, bufferSizeMB, static_cast<TextureID>(flags));
}
void GfxDevice::WaitForAsyncResourceUpload(uint32_t flags, AsyncUploadRequest* request, int32_t pendingStatus, int32_t bufferSizeMB)
{
    IAsyncUploadManager* manager = GetAsyncUploadManager();
    // Without a manager or a request there is nothing to wait for, and the call returns at once.
    if (manager && request)
        manager->WaitForRequest(this, request, static_cast<uint32_t>(pendingStatus), bufferSizeMB, static_cast<TextureID>(flags));
}

// A slice or ring of 0 or less would stall every upload: such a quality level gets the defaults.
void GfxDevice::SetAsyncUploadSettings(int32_t timeSliceMs, int32_t bufferSizeMB)
{
    m_AsyncUploadTimeSlice = timeSliceMs > 0 ? timeSliceMs : kDefaultAsyncUploadTimeSlice;
    m_AsyncUploadBufferSize = bufferSizeMB > 0 ? bufferSizeMB : kDefaultAsyncUploadBufferSize;
}
bool GfxDevice::NeedsEndOfFrameFlush() { return true; }

void GfxDevice::SaveState(GfxDeviceState& out) { out = m_State; }
void GfxDevice::RestoreState(const GfxDeviceState& state) { m_State = state; }
void GfxDevice::CopyStateFrom(GfxDevice& other)
{
    GfxDeviceState block;
    // The block starts from defined values, so anything the other device's SaveState leaves
    // unwritten does not reach this one as garbage.
    MakeFreshGfxDeviceState(block);
    other.SaveState(block);
    RestoreState(block);
}

// Runs the commands one after another on the calling thread, once the jobs they depend on have
// finished. A device with real asynchronous execution replaces this.
void GfxDevice::ExecuteAsync(int32_t count, GfxAsyncCommandFunction function, GfxDeviceAsyncCommandArg** scratches, const void* argument, const JobFence& dependsOn)
{
    // SyncFence changes the fence it waits for, and the caller's is const, so the wait uses a
    // copy.
    JobCompletionFence fence = dependsOn;
    SyncFence(fence);
    for (int32_t i = 0; i < count; ++i)
    {
        GfxDeviceAsyncCommandArg* scratch = scratches[i];
        scratch->device = this;
        function(scratch, argument);
        // Releasing may free the scratch, so it comes last and the pointer is not used again.
        scratch->ReleaseScratch();
    }
}

void GfxDevice::BindSurfaceProxy(void** proxy, void* surface, int32_t value)
{
    // The base needs no wrapper: the proxy is the surface pointer itself, and freeing the proxy
    // only forgets that pointer without destroying the surface.
    GfxIgnore(value);
    *proxy = surface;
}
void GfxDevice::FreeSurfaceProxy(void** proxy) { *proxy = nullptr; }

// Render passes, emulated with SetRenderTargets and Clear.
void GfxDevice::BeginRenderPassImpl(const RenderPassSetup& setup)
{
    GfxIgnore(setup);
    // Attachments read by any subpass are found first, since the store action of an earlier
    // subpass depends on what later ones read.
    bool isInput[kMaxRenderPassAttachments] = {};
    for (int32_t p = 0; p < m_SubPassCount; ++p)
        for (int32_t i = 0; i < m_SubPasses[p].inputCount; ++i)
            isInput[m_SubPasses[p].inputs[i] & 7] = true;
    bool used[kMaxRenderPassAttachments] = {};
    auto actions = [&](int32_t a, uint8_t& load, uint8_t& store) {
        const RenderPassAttachment& at = m_Attachments[a];
        // A clear must happen only at an attachment's first use, or a later subpass would wipe
        // what an earlier one drew. An attachment with load action 1 used in subpasses 0 and 1
        // gets 1, then 0.
        load = static_cast<uint8_t>(at.loadAction == 1 && used[a] ? 0 : at.loadAction);
        // Contents read as an input must survive the change of targets, so the attachment's own
        // store action is overridden.
        store = static_cast<uint8_t>(isInput[a] ? 0 : at.storeAction);
        used[a] = true;
    };
    for (int32_t p = 0; p < m_SubPassCount; ++p)
    {
        for (int32_t c = 0; c < m_SubPasses[p].colorCount; ++c)
            actions(m_SubPasses[p].colors[c], m_SubPassLoad[p][c], m_SubPassStore[p][c]);
        // The depth actions use the column after the last color, so they cannot collide with a
        // color index.
        if (m_DepthAttachment >= 0)
            actions(m_DepthAttachment, m_SubPassLoad[p][kMaxRenderPassAttachments], m_SubPassStore[p][kMaxRenderPassAttachments]);
    }
    NextSubPassImpl();
}

// Binds the targets of the current subpass, clears those due for it and publishes its inputs.
// BeginRenderPassImpl calls it for subpass 0 and NextSubPass for the later ones, after
// m_CurrentSubPass was set.
void GfxDevice::NextSubPassImpl()
{
    const int32_t p = m_CurrentSubPass;
    if (p < 0 || p >= m_SubPassCount)
        return;
    const RenderPassSubPass& sub = m_SubPasses[p];
    RenderTargetSetup setup = {};
    setup.colorCount = sub.colorCount;
    uint32_t clearFlags = 0;
    ColorRGBA clearColor;
    float clearDepth = 1.0f;
    int32_t clearStencil = 0;
    for (int32_t c = 0; c < sub.colorCount; ++c)
    {
        const RenderPassAttachment& at = m_Attachments[sub.colors[c]];
        setup.color[c] = at.surface;
        setup.colorLoadAction[c] = m_SubPassLoad[p][c];
        setup.colorStoreAction[c] = m_SubPassStore[p][c];
        if (m_SubPassLoad[p][c] == 1)
        {
            clearFlags |= kGfxClearColor;
            clearColor = ColorRGBA(at.clearValue[0], at.clearValue[1], at.clearValue[2], at.clearValue[3]);
        }
    }
    const uint32_t target = sub.colorCount > 0 ? m_Attachments[sub.colors[0]].target : 0;
    // The target packs three values: a signed slice in the low 20 bits, the mip level in the next
    // 8 and a signed cube face in the top 4. For 0x20300005 that is slice 5, mip 3 and face 2; the
    // shifts left and right extend the slice's sign, so 0xFFFFF reads as -1.
    setup.depthSlice = static_cast<int32_t>(target << 12) >> 12;
    setup.mipLevel = static_cast<int32_t>((target >> 20) & 0xFF);
    setup.cubemapFace = static_cast<int32_t>(target) >> 28;
    setup.cubemapFace = setup.cubemapFace == 15 ? -1 : setup.cubemapFace;
    if (m_DepthAttachment >= 0)
    {
        const RenderPassAttachment& at = m_Attachments[m_DepthAttachment];
        setup.depth = at.surface;
        setup.depthLoadAction = m_SubPassLoad[p][kMaxRenderPassAttachments];
        setup.depthStoreAction = m_SubPassStore[p][kMaxRenderPassAttachments];
        if (setup.depthLoadAction == 1)
        {
            clearFlags |= kGfxClearDepth | kGfxClearStencil;
            clearDepth = at.clearValue[0];
            // The stencil value travels as raw integer bits in a float slot, so the bytes are
            // copied; a numeric conversion would change them.
            memcpy(&clearStencil, &at.clearValue[1], sizeof(clearStencil));
        }
    }
    if (sub.addFlag40)
        setup.flags |= 0x40;
    SetRenderTargets(setup);
    // Clearing follows the binding because Clear acts on the targets that are active.
    if (clearFlags)
        Clear(clearFlags, clearColor, clearDepth, clearStencil);
    // Framebuffer inputs are read as global textures of the attachments written before.
    if (sub.inputCount > 0)
        if (ShaderPropertySheet* globals = GetGfxGlobalShaderProperties())
            for (int32_t i = 0; i < sub.inputCount && i < 8; ++i)
                globals->SetTextureId(GetFramebufferInputName(i), m_Attachments[sub.inputs[i] & 7].surface->textureID, kTexDim2D, 0);
}

// Validates a pass, copies its description into the device and starts the first subpass. Nothing
// is stored until every check has passed, so a refused pass leaves the device outside a pass if it
// was outside before.
void GfxDevice::BeginRenderPass(const RenderPassSetup& rp)
{
    if (rp.attachmentCount <= 0)
        return ErrorString("BeginRenderPass: No attachments specified");
    if (rp.subPassCount <= 0)
        return ErrorString("BeginRenderPass: No subpasses specified");
    if (rp.attachmentCount > kMaxRenderPassAttachments || rp.subPassCount > kMaxRenderPassAttachments)
        return ErrorString("BeginRenderPass: Too many attachments or subpasses");
    int32_t refWidth = 0, refHeight = 0, refSamples = 0;
    for (int32_t i = 0; i < rp.attachmentCount; ++i)
    {
        const RenderSurfaceBase* s = rp.attachments[i].surface;
        if (!s)
            return ErrorString("BeginRenderPass: Attachment surface == NULL");
        // The first attachment with a real size sets the reference; those of size zero are not
        // compared. With 0x0, 1280x720 and 640x360, the second becomes the reference and the third
        // is refused.
        if (i == 0 || refWidth == 0 || refHeight == 0)
        {
            refWidth = s->width;
            refHeight = s->height;
            refSamples = s->samples;
            continue;
        }
        if (s->width == 0 || s->height == 0)
            continue;
        if (s->width != refWidth || s->height != refHeight)
            return ErrorStringFormat("BeginRenderPass: Attachment resolutions must match: (%dx%d) vs (%dx%d) in attachment %d", refWidth, refHeight, s->width, s->height, i);
        if (s->samples != refSamples)
            return ErrorString("BeginRenderPass: Attachment AA sample counts must match");
    }
    // The surfaces can be read here without a null check because the loop above has refused any
    // attachment that lacks one.
    if (rp.depthAttachment >= 0 && (rp.depthAttachment >= rp.attachmentCount || rp.attachments[rp.depthAttachment].surface->colorSurface))
        return ErrorString("BeginRenderPass: Cannot use color surface as depth attachment");
    for (int32_t p = 0; p < rp.subPassCount; ++p)
        for (int32_t c = 0; c < rp.subPasses[p].colorCount; ++c)
        {
            const int32_t a = rp.subPasses[p].colors[c];
            if (a < 0 || a >= rp.attachmentCount || !rp.attachments[a].surface->colorSurface)
                return ErrorString("BeginRenderPass: Cannot use depth surface as color attachment");
        }
    // A caller may have filled the device's own subpass array and passed it in; memcpy must not be
    // given the same memory as source and destination.
    if (rp.subPasses != m_SubPasses)
        memcpy(m_SubPasses, rp.subPasses, sizeof(RenderPassSubPass) * rp.subPassCount);
    memcpy(m_Attachments, rp.attachments, sizeof(RenderPassAttachment) * rp.attachmentCount);
    m_SubPassCount = rp.subPassCount;
    m_AttachmentCount = rp.attachmentCount;
    m_DepthAttachment = rp.depthAttachment;
    // Must be set before the pass begins, since NextSubPassImpl reads it to find the subpass to
    // bind.
    m_CurrentSubPass = 0;
    BeginRenderPassImpl(rp);
}

void GfxDevice::NextSubPass()
{
    // A negative index means that no pass is open. EndRenderPass restores that value.
    if (m_CurrentSubPass < 0)
        return ErrorString("NextSubPass: Not inside a renderpass");
    if (m_CurrentSubPass + 1 >= m_SubPassCount)
        return ErrorString("NextSubPass: Already at the last subpass");
    ++m_CurrentSubPass;
    NextSubPassImpl();
}

void GfxDevice::EndRenderPass()
{
    if (m_CurrentSubPass < 0)
        return ErrorString("EndRenderPass: Not inside a renderpass");
    // The back end's part runs while the subpass index is still valid; the pass counts as closed
    // only afterwards.
    EndRenderPassImpl();
    m_CurrentSubPass = -1;
}

// The live-buffer list.
void GfxDevice::RegisterBuffer(GfxBuffer* buffer)
{
    // Unlinking first makes a repeated registration harmless: the buffer moves to the front and is
    // not listed twice. It requires an unlisted buffer to point at itself, as UnregisterBuffer
    // leaves it.
    UnregisterBuffer(buffer);
    buffer->m_Next = m_LiveBuffers.m_Next;
    buffer->m_Prev = &m_LiveBuffers;
    m_LiveBuffers.m_Next->m_Prev = buffer;
    m_LiveBuffers.m_Next = buffer;
}
void GfxDevice::UnregisterBuffer(GfxBuffer* buffer)
{
    buffer->m_Prev->m_Next = buffer->m_Next;
    buffer->m_Next->m_Prev = buffer->m_Prev;
    // Pointing the buffer at itself lets it be unregistered again without touching its former
    // neighbours.
    buffer->m_Prev = buffer->m_Next = buffer;
}
int32_t GfxDevice::GetLiveBufferCount() const
{
    int32_t count = 0;
    // The list is a ring through m_LiveBuffers, which is only its head and is not counted. Each
    // call walks the whole list.
    for (const GfxBuffer* b = m_LiveBuffers.m_Next; b != &m_LiveBuffers; b = b->m_Next)
        ++count;
    return count;
}

void GfxThreadableDevice::SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet* localProps, const ShaderPropertySheet* globalProps)
{
    GfxIgnore(programs, localProps, globalProps);
    ErrorString("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead");
}

// The process-wide device.
GfxDevice& GetGfxDevice() { return *s_GfxDevice; }
GfxDevice* GetGfxDevicePtr() { return s_GfxDevice; }
bool IsGfxDeviceCreated() { return s_GfxDevice != nullptr; }
GfxDevice& GetRenderThreadGfxDevice() { return *s_RenderThreadGfxDevice; }
GfxDevice* GetRenderThreadGfxDevicePtr() { return s_RenderThreadGfxDevice; }
void SetGfxDevice(GfxDevice* device) { s_GfxDevice = device; }
void SetRenderThreadGfxDevice(GfxDevice* device) { s_RenderThreadGfxDevice = device; }
void SetGfxDeviceOwnerThread()
{
    s_OwnerThread = CurrentThreadId();
    s_OwnerThreadSet = true;
}
// Thread ids are compared with pthread_equal because their type is opaque and need not support the
// equality operator.
bool IsGfxDeviceOwnerThread() { return !s_OwnerThreadSet ? CurrentThreadIsMainThread() : pthread_equal(s_OwnerThread, CurrentThreadId()) != 0; }
void SetGfxThreadingMode(int32_t mode) { s_ThreadingMode = mode; }
int32_t GetGfxThreadingMode() { return s_ThreadingMode; }

// Deletes the main device and the lookup tables that go with it, and returns to direct mode. A
// separate drawing device is left for DestroyRenderThreadGfxDevice.
void DestroyGfxDevice()
{
    GfxDevice* device = s_GfxDevice;
    if (!device)
        return;
    const MemoryLabel label = device->GetMemoryLabel();
    // In direct mode both pointers name the same object, so the second is cleared too and does not
    // dangle.
    if (s_RenderThreadGfxDevice == device)
        s_RenderThreadGfxDevice = nullptr;
    // Cleared before the deletion, so code reached from the destructor finds no current device
    // instead of a half-destroyed one.
    s_GfxDevice = nullptr;
    OrvixDelete(device, label);
    s_ThreadingMode = kGfxThreadingModeDirect;
    DestroyTextureIdMap();
    DestroyRenderSurfaceToTextureMap();
    // The texts described the device that is gone.
    GraphicsCapsReleaseTexts(GetGraphicsCaps());
}

void DestroyRenderThreadGfxDevice()
{
    GfxDevice* device = s_RenderThreadGfxDevice;
    if (!device)
        return;
    s_RenderThreadGfxDevice = nullptr;
    OrvixDelete(device, device->GetMemoryLabel());
}

namespace
{
ColorRGBA s_DisplayClearColor(0.19f, 0.30f, 0.47f, 1.0f);
}
void SetGfxDisplayClearColor(const ColorRGBA& color) { s_DisplayClearColor = color; }
const ColorRGBA& GetGfxDisplayClearColor() { return s_DisplayClearColor; }

void FlushGfxDevicePendingJobs()
{
    if (s_GfxDevice)
        s_GfxDevice->FlushPendingJobs();
}

void EndFrameGfxDeviceJobs()
{
    GfxDevice* device = s_GfxDevice;
    // Only a device that answers false to NeedsEndOfFrameFlush goes on; the base answers true, so
    // for it this function does nothing.
    if (!device || device->NeedsEndOfFrameFlush())
        return;
    // Pending jobs finish before the dynamic buffer moves to its next frame, because they may
    // still use chunks of the frame that is ending.
    device->FlushPendingJobs();
    device->SetDynamicVBOFrame(DynamicVBOBeginMainFrame());
}
