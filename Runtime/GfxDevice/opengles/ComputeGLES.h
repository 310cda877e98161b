#pragma once
// Ordering of shader writes on OpenGL ES: GL leaves it to the application through glMemoryBarrier. Each
// barrier kind remembers the sequence number at which it was last issued and every shader-written resource
// the number of its last write; a flush issues only the kinds some resource still needs and the next
// operation can observe, so a frame without random writes issues none.
//
// Threads: the thread that owns the GL context.
#include <cstdint>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"

enum BarrierKindGLES : int32_t
{
    kBarrierVertexAttribute = 0,
    kBarrierElementArray,
    kBarrierUniform,
    kBarrierTextureFetch,
    kBarrierImageAccess,
    kBarrierCommand,
    kBarrierPixelBuffer,
    kBarrierTextureUpdate,
    kBarrierBufferUpdate,
    kBarrierFramebuffer,
    kBarrierTransformFeedback,
    kBarrierAtomicCounter,
    kBarrierShaderStorage,
    kBarrierKindCount,
};

// What the next operation can observe.
enum : uint32_t
{
    kBarrierMaskDraw = 0x3C2F,
    kBarrierMaskIndirectDraw = 0x3C6F,
    kBarrierMaskDispatch = 0x382C,
};

class BarrierStateGLES
{
public:
    BarrierStateGLES() { Reset(); }
    void Reset();

    // The number a write made by the next operation carries is Sequence() + 1; a write made now (from the
    // CPU) carries Sequence().
    uint64_t Sequence() const { return m_Sequence; }
    uint64_t LastBarrier(int32_t kind) const { return m_LastBarrier[kind]; }
    uint32_t Pending() const { return m_Pending; }
    uint32_t Mask() const { return m_Mask; }
    static uint32_t Bit(int32_t kind);

    // The kind becomes pending when the resource was written after its last barrier of that kind.
    void NeedIfWrittenAfter(int32_t kind, uint64_t lastWrite);
    void SetMask(uint32_t mask) { m_Mask = mask; }
    // Issues the pending kinds the mask lets through; the mask returns to the draw mask.
    void Flush(GLApi& api);
    // Before a CPU-side access: the kind's barrier now, when the resource was written after the last one.
    void Immediate(GLApi& api, int32_t kind, uint64_t lastWrite);

private:
    uint64_t m_LastBarrier[kBarrierKindCount];
    uint64_t m_Sequence;
    uint32_t m_Pending;
    uint32_t m_Mask;
};

// A compute buffer: its storage, for append and counter buffers a one-counter buffer, and where its
// counter sits while shaders use it (a slot of the device's shared counter buffer). A device buffer of a
// compute kind owns its storage: its record reads the buffer's and never holds storage of its own.
struct DataBufferGLES;
class BufferGLES;
struct ComputeBufferGLES
{
    BufferGLES* owner = nullptr;
    DataBufferGLES* data = nullptr;
    DataBufferGLES* counter = nullptr; // made on use when hasCounter
    bool hasCounter = false;
    uint64_t size = 0;
    bool indirectArguments = false;
    uint64_t lastWrite = 0;
    int32_t counterBinding = -1;
    int32_t counterOffset = 0;
    int32_t atomicSlot = -1;
    uint64_t counterWrite = 0;
    int32_t texture = 0; // buffer-texture view (0: none)
};
constexpr int32_t kSharedCounterSlots = 256;

// Counter info of a buffer binding: the atomic-counter binding in the high half, the counter's byte offset
// in the low half; a negative half means the binding has no counter.
inline intptr_t MakeComputeCounterInfo(int32_t binding, int32_t offset)
{
    return static_cast<intptr_t>((static_cast<uint64_t>(static_cast<uint32_t>(binding)) << 32) | static_cast<uint32_t>(offset));
}
constexpr intptr_t kComputeNoCounter = -1;
// Binding words: the top bit of a write binding marks a texture; either top bit of a buffer binding marks
// a buffer-texture view; 0x7FFFFFFF binds nothing.
constexpr uint32_t kComputeBindingTexture = 0x80000000u;
constexpr uint32_t kComputeBindingNone = 0x7FFFFFFFu;
// The GLSL image types (plain, signed and unsigned): bound for random writes.
bool IsGLImageType(GLenum type);

// The slots a draw's shaders write into at random: each holds a texture or a compute buffer.
constexpr int32_t kRandomWriteSlotCount = 8;
struct RandomWriteTargetsGLES
{
    int32_t textures[kRandomWriteSlotCount] = {};
    int32_t buffers[kRandomWriteSlotCount] = {};
    int32_t highest = -1;
};
