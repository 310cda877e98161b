#pragma once
// Compute shaders at run time: per graphics platform a set of kernels with their bindings and constant
// buffers; for the running device's platform, the values, textures and buffers callers set before a
// dispatch, and the dispatch itself through the device. No asset type loads these: whoever makes one fills
// its variants and calls PrepareForDevice.
//
// Threads: the main thread (the device's thread when graphics run direct).
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/ComputeKernelRecord.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

constexpr int32_t kComputeMaxConstantBuffers = 16;
constexpr int32_t kComputeMaxBindings = 16;
// The renderer type that stands for the running device in a variant search.
constexpr int32_t kComputeRunningRenderer = 23;

// A binding of a kernel: the property it answers to and the device's slot, unit or binding point.
struct ComputeBinding
{
    int32_t name;
    int32_t index;
};

struct ComputeParameter
{
    int32_t name;
    int32_t offset;    // bytes into the constant buffer
    int32_t arraySize; // 0: not an array
    int32_t rows;
    int32_t columns;
};

struct ComputeConstantBufferDesc
{
    int32_t name;
    int32_t byteSize;
    std::vector<ComputeParameter> parameters;
};

struct ComputeKernelDesc
{
    int32_t name;
    std::vector<ComputeBinding> constantBuffers;
    std::vector<ComputeBinding> textures;
    std::vector<ComputeBinding> samplers;
    std::vector<ComputeBinding> inputBuffers;
    std::vector<ComputeBinding> outputs;
    std::vector<ComputeParameterRecord> looseValues; // values outside constant buffers, with their device locations
    std::vector<uint8_t> program;                 // the device's program text or code
    uint32_t deviceWords[2];
};

struct ComputePlatformVariant
{
    int32_t rendererType;
    int32_t level;
    std::vector<ComputeKernelDesc> kernels;
    std::vector<ComputeConstantBufferDesc> constantBuffers;
    uint8_t flags;
};

// An output binding's flag: its slot, with this bit when a texture (not a buffer) is bound.
constexpr uint32_t kComputeOutputTexture = 0x80000000u;

struct ComputeKernelState
{
    ComputeProgramHandle program = nullptr;
    int32_t constantBufferUse[kComputeMaxConstantBuffers];
    int32_t textureSlots[kComputeMaxBindings];
    TextureID textureIds[kComputeMaxBindings];
    int32_t textureMips[kComputeMaxBindings];
    uint32_t samplerSlots[kComputeMaxBindings];
    int32_t inputSlots[kComputeMaxBindings];
    ComputeBufferID inputHandles[kComputeMaxBindings];
    int32_t outputFlags[kComputeMaxBindings];
    int32_t outputHandles[kComputeMaxBindings]; // a buffer handle, or a texture id when the flag says texture
    int32_t outputMips[kComputeMaxBindings];
    std::vector<ComputeParameterRecord> looseValues;
};

class ComputeShader
{
public:
    explicit ComputeShader(int32_t instanceID = 0) : m_InstanceID(instanceID) {}
    ~ComputeShader();
    ComputeShader(const ComputeShader&) = delete;
    ComputeShader& operator=(const ComputeShader&) = delete;

    int32_t GetInstanceID() const { return m_InstanceID; }
    std::vector<ComputePlatformVariant>& Variants() { return m_Variants; }

    // Takes the running device's variant: device programs for its kernels (a kernel the device refuses has
    // none), kernel states, the constant-buffer block and the device's constant buffers. The device must
    // stay alive until the shader goes or prepares again.
    void PrepareForDevice(GfxDevice& device);
    // The variant PrepareForDevice took (null before).
    const ComputePlatformVariant* GetActiveVariant() const { return m_HasActive && m_ActiveIndex < m_Variants.size() ? &m_Variants[m_ActiveIndex] : nullptr; }
    uint32_t GetKernelCount() const { return static_cast<uint32_t>(m_Kernels.size()); }
    ComputeKernelState& GetKernelState(uint32_t kernel) { return m_Kernels[kernel]; }
    uint32_t GetDirtyMask() const { return m_DirtyMask; }
    const uint8_t* GetConstantBufferMemory() const { return m_Memory.data(); }
    int32_t GetConstantBufferOffset(int32_t index) const { return m_Offsets[index]; }

private:
    friend bool ComputeShaderSetValue(ComputeShader&, int32_t, size_t, const void*);
    friend bool ComputeShaderSetTexture(ComputeShader&, uint32_t, int32_t, TextureID, int32_t);
    friend bool ComputeShaderSetBuffer(ComputeShader&, uint32_t, int32_t, ComputeBufferID);
    friend bool PrepareComputeDispatch(ComputeShader*, uint32_t);
    friend bool ComputeShaderDispatch(ComputeShader*, uint32_t, uint32_t, uint32_t, uint32_t);
    friend bool ComputeShaderDispatchIndirect(ComputeShader*, uint32_t, ComputeBufferID, uint32_t);
    void ReleaseDeviceObjects();

    int32_t m_InstanceID;
    std::vector<ComputePlatformVariant> m_Variants;
    size_t m_ActiveIndex = 0; // an index: appending variants moves them
    bool m_HasActive = false;
    std::vector<ComputeKernelState> m_Kernels;
    std::vector<uint8_t> m_Memory;
    uint32_t m_DirtyMask = 0;
    int32_t m_Offsets[kComputeMaxConstantBuffers] = {};
    int32_t m_Sizes[kComputeMaxConstantBuffers] = {};
    int32_t m_Names[kComputeMaxConstantBuffers] = {};
    ComputeConstantBuffer* m_DeviceBuffers[kComputeMaxConstantBuffers] = {};
    int32_t m_BufferCount = 0;
    GfxDevice* m_Device = nullptr;
};

// The variant for a renderer type and level: renderer type kComputeRunningRenderer searches the running
// device's type (the OpenGL family by level, at or below the device's); a miss appends an empty variant.
ComputePlatformVariant& ComputeShaderFindVariant(ComputeShader& shader, int32_t rendererType, int32_t level);
// Into the first constant-buffer parameter of the name (cut to its size), else every kernel's loose value
// of the name through the device. Always true.
bool ComputeShaderSetValue(ComputeShader& shader, int32_t name, size_t byteCount, const void* data);
bool ComputeShaderSetTexture(ComputeShader& shader, uint32_t kernel, int32_t name, TextureID texture, int32_t mipLevel);
bool ComputeShaderSetBuffer(ComputeShader& shader, uint32_t kernel, int32_t name, ComputeBufferID buffer);
bool ComputeShaderDispatch(ComputeShader* shader, uint32_t kernel, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ);
bool ComputeShaderDispatchIndirect(ComputeShader* shader, uint32_t kernel, ComputeBufferID argsBuffer, uint32_t argsOffset);

// A compute buffer as callers hold it: its kind and the device's handle (0 before it is made).
enum ComputeBufferTypeBits : uint8_t
{
    kComputeBufferRaw = 0x01,
    kComputeBufferAppend = 0x02,
    kComputeBufferCounter = 0x04,
    kComputeBufferIndirectArguments = 0x08,
};
struct ComputeBuffer
{
    uint8_t type;
    ComputeBufferID handle;
};
void ComputeBufferSetCounterValue(const ComputeBuffer& buffer, uint32_t value);
// Copies the source's counter into the destination at the offset (through the device); the source back.
const ComputeBuffer* ComputeBufferCopyCount(const ComputeBuffer* source, const ComputeBuffer* destination, uint32_t destinationOffset);
