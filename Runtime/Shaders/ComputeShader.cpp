/*
 * Picks the variant that fits the graphics device, builds its programs and constant buffers, and
 * keeps what callers set until a dispatch hands it over. PrepareForDevice has to run first: until
 * then there are no kernels, and the setters have nothing to write to. Constant-buffer values
 * collect in one CPU block shared by the kernels, with a dirty bit per buffer, while textures and
 * buffers go into tables of the single kernel they are set on. Loose values skip this storage and
 * go straight to the device. Both dispatch calls go through PrepareComputeDispatch to check,
 * upload and bind, and clear dirty bits only after dispatching.
 */
#include "Runtime/Shaders/ComputeShader.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GPUSkinningCompute.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Textures/Texture.h"

namespace
{
// Variants of these renderer types are told apart by level as well; for other types
// ComputeShaderFindVariant compares the type alone.
bool IsOpenGLFamily(int32_t renderer) { return renderer == 8 || renderer == 11 || renderer == 17; }
// OpenGL ES levels are 1 to 4, desktop levels 5 to 12.
bool SameLevelFamily(int32_t a, int32_t b) { return (a >= 1 && a <= 4) == (b >= 1 && b <= 4) && a >= 1 && b >= 1 && a <= 12 && b <= 12; }

// Bytes a parameter takes in its constant buffer. Matrix columns and array elements each fill a
// 16-byte register: a 4x4 matrix takes 64 bytes, an array of three of them 192, and a float array
// of 5 takes 80. A lone vector is packed, so three columns take 12.
size_t ParameterSize(const ComputeParameter& p)
{
    if (p.rows > 1)
        return static_cast<size_t>(p.columns) * 16 * static_cast<size_t>(p.arraySize >= 1 ? p.arraySize : 1);
    // An array of one element still takes a whole register, 16 bytes, where the same value with
    // arraySize 0 and one column takes 4.
    if (p.arraySize >= 1)
        return static_cast<size_t>(p.arraySize) * 16;
    return static_cast<size_t>(p.columns) * 4;
}

// Index of the first binding with the name, or -1. The search stops at kComputeMaxBindings, so a
// result can index the fixed tables of ComputeKernelState without another check.
int32_t FirstNamed(const std::vector<ComputeBinding>& list, int32_t name)
{
    for (size_t i = 0; i < list.size() && i < static_cast<size_t>(kComputeMaxBindings); ++i)
        if (list[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

// Clamps to the table size: a kernel listing 20 textures binds the first 16, and the rest are
// ignored.
int32_t BindingCount(const std::vector<ComputeBinding>& list) { return static_cast<int32_t>(std::min<size_t>(list.size(), kComputeMaxBindings)); }

constexpr int32_t kComputeShaderClassID = 72;

// GPU skinning's kernel is a built-in resource. No object class of this player is a compute shader, so the
// table finds the entry but never an object: the look-up reports its miss and the device asks again at its
// next skinning.
GPUSkinningComputeShader* LoadBuiltinSkinningShader()
{
    GetBuiltinResourceManager().GetBuiltinResource(kComputeShaderClassID, "internalskinning.compute");
    return nullptr;
}
// The first callback installs the loader and the second takes it out again, so the device keeps no
// pointer to it after cleanup.
RuntimeInitializeAndCleanupRegistrar s_SkinningShaderLoader([](void*) { SetGPUSkinningComputeLoader(&LoadBuiltinSkinningShader); },
    [](void*) { SetGPUSkinningComputeLoader(nullptr); });
} // namespace

// The release calls through the raw m_Device pointer, so a prepared shader has to be destroyed
// before its device.
ComputeShader::~ComputeShader() { ReleaseDeviceObjects(); }

// Returns the shader to its unprepared state but keeps m_Variants, so it can be prepared again.
// Values, textures and buffers set so far are lost.
void ComputeShader::ReleaseDeviceObjects()
{
    if (m_Device)
    {
        // The program handles live only in the kernel states and the buffer count only in
        // m_BufferCount, so both are used here before being cleared below.
        for (ComputeKernelState& state : m_Kernels)
            m_Device->DestroyComputeProgram(state.program);
        m_Device->DestroyComputeConstantBuffers(m_BufferCount, m_DeviceBuffers);
    }
    m_Kernels.clear();
    m_Memory.clear();
    m_BufferCount = 0;
    m_DirtyMask = 0;
    m_HasActive = false;
    m_Device = nullptr;
}

// Rebuilds everything from the variant description, so callers have to set their values and
// bindings again after each call. The variant is searched by the type of the device GetGfxDevice
// returns, while the objects are created on the device passed in.
void ComputeShader::PrepareForDevice(GfxDevice& device)
{
    ReleaseDeviceObjects();
    // The search may append to m_Variants and move its elements, so the index is taken from the
    // returned reference afterwards. Nothing below appends, which keeps the reference valid to the
    // end.
    ComputePlatformVariant& variant = ComputeShaderFindVariant(*this, kComputeRunningRenderer, 0);
    m_ActiveIndex = static_cast<size_t>(&variant - m_Variants.data());
    m_HasActive = true;
    m_Device = &device;

    m_BufferCount = static_cast<int32_t>(std::min<size_t>(variant.constantBuffers.size(), kComputeMaxConstantBuffers));
    if (variant.constantBuffers.size() > static_cast<size_t>(kComputeMaxConstantBuffers))
        WarningStringObject("A compute shader has more than 16 constant buffers; the rest are left out.", m_InstanceID);
    uint32_t sizes[kComputeMaxConstantBuffers] = {};
    int32_t total = 0;
    for (int32_t i = 0; i < m_BufferCount; ++i)
    {
        const ComputeConstantBufferDesc& desc = variant.constantBuffers[static_cast<size_t>(i)];
        m_Names[i] = desc.name;
        m_Sizes[i] = std::max(desc.byteSize, 0);
        // Buffers lie back to back in m_Memory: sizes 64, 32 and 16 get offsets 0, 64 and 96, with
        // a total of 112. A negative size counts as 0.
        m_Offsets[i] = total;
        sizes[i] = static_cast<uint32_t>(m_Sizes[i]);
        total += m_Sizes[i];
    }
    m_Memory.assign(static_cast<size_t>(total), 0);
    // Marks each buffer dirty, so the zeroed block counts as changed at the first dispatch. Three
    // buffers give (1 << 3) - 1 = 7. The case of 32 stands apart because shifting a 32-bit value
    // by 32 is undefined.
    m_DirtyMask = m_BufferCount > 0 ? (m_BufferCount == 32 ? ~0u : (1u << m_BufferCount) - 1u) : 0u;
    device.CreateComputeConstantBuffers(m_BufferCount, sizes, m_DeviceBuffers);

    m_Kernels.resize(variant.kernels.size());
    for (size_t k = 0; k < variant.kernels.size(); ++k)
    {
        const ComputeKernelDesc& desc = variant.kernels[k];
        ComputeKernelState& state = m_Kernels[k];
        state = ComputeKernelState();
        // A kernel without program bytes keeps a null program; it can still take bindings, but
        // PrepareComputeDispatch rejects it as invalid.
        if (!desc.program.empty())
            state.program = device.CreateComputeProgram(desc.program.data(), desc.program.size());
        for (int32_t i = 0; i < kComputeMaxConstantBuffers; ++i)
        {
            // Maps the shader's buffer i to the index where this kernel binds it, or -1 when the
            // kernel does not use it. With shader buffers A and B and a kernel listing only B at
            // index 0, the table starts -1, 0. Entries past m_BufferCount are -1 too, which
            // ClearUsedDirtyBits relies on as it walks all 16.
            const int32_t use = i < m_BufferCount ? FirstNamed(desc.constantBuffers, m_Names[i]) : -1;
            state.constantBufferUse[i] = use >= 0 ? desc.constantBuffers[static_cast<size_t>(use)].index : -1;
        }
        for (int32_t i = 0; i < kComputeMaxBindings; ++i)
        {
            state.textureSlots[i] = i < BindingCount(desc.textures) ? desc.textures[static_cast<size_t>(i)].index : 0;
            state.textureIds[i] = 0;
            state.textureMips[i] = 0;
            state.samplerSlots[i] = i < BindingCount(desc.samplers) ? static_cast<uint32_t>(desc.samplers[static_cast<size_t>(i)].index) : 0u;
            state.inputSlots[i] = i < BindingCount(desc.inputBuffers) ? desc.inputBuffers[static_cast<size_t>(i)].index : 0;
            state.inputHandles[i] = 0;
            // The top bit is kComputeOutputTexture, so it is masked off the slot: outputs start as
            // buffers until ComputeShaderSetTexture sets the bit.
            state.outputFlags[i] = i < BindingCount(desc.outputs) ? desc.outputs[static_cast<size_t>(i)].index & 0x7FFFFFFF : 0;
            state.outputHandles[i] = 0;
            state.outputMips[i] = 0;
        }
        state.looseValues = desc.looseValues;
    }
}

// Explicit OpenGL-family requests need the exact level; only a search for the running device may
// settle for a lower one. A miss appends an empty variant under the searched type and level, so
// the same search finds that entry next time instead of appending again. Appending can invalidate
// references to variants obtained earlier.
ComputePlatformVariant& ComputeShaderFindVariant(ComputeShader& shader, int32_t rendererType, int32_t level)
{
    std::vector<ComputePlatformVariant>& variants = shader.Variants();
    bool exact = true;
    if (rendererType == kComputeRunningRenderer)
    {
        // Without a device the search goes on with type 0, which is outside the OpenGL family and
        // so matched by type alone.
        rendererType = IsGfxDeviceCreated() ? GetGfxDevice().GetRenderer() : 0;
        if (IsOpenGLFamily(rendererType))
        {
            level = GetGraphicsCaps().gles.level;
            exact = false;
        }
    }
    if (IsOpenGLFamily(rendererType))
    {
        ComputePlatformVariant* best = nullptr;
        for (ComputePlatformVariant& variant : variants)
        {
            if (variant.rendererType != rendererType)
                continue;
            if (variant.level == level)
                return variant;
            // Keeps the highest level below the wanted one within the same family. For device
            // level 9 and variants 4, 5, 7 and 11 this ends at 7: 4 is an ES level and 11 is too
            // high. An exact match later in the list still wins, as it returns at once.
            if (!exact && SameLevelFamily(variant.level, level) && variant.level < level && (best == nullptr || variant.level > best->level))
                best = &variant;
        }
        if (best)
            return *best;
    }
    else
    {
        for (ComputePlatformVariant& variant : variants)
            if (variant.rendererType == rendererType)
                return variant;
    }
    ComputePlatformVariant empty{};
    empty.rendererType = rendererType;
    empty.level = level;
    variants.push_back(std::move(empty));
    return variants.back();
}

// A constant-buffer match ends the search, so a later parameter of the same name, or a loose
// value, is left untouched. The true result therefore does not tell whether anything was written.
bool ComputeShaderSetValue(ComputeShader& shader, int32_t name, size_t byteCount, const void* data)
{
    const ComputePlatformVariant* variant = shader.GetActiveVariant();
    if (variant == nullptr || data == nullptr)
        return true;
    for (int32_t i = 0; i < shader.m_BufferCount; ++i)
        for (const ComputeParameter& parameter : variant->constantBuffers[static_cast<size_t>(i)].parameters)
        {
            if (parameter.name != name)
                continue;
            // A parameter reaching past its buffer gets what fits.
            const size_t offset = static_cast<size_t>(std::max(parameter.offset, 0));
            // Room left in the buffer after the offset. A 64-byte matrix at offset 48 of a 64-byte
            // buffer has room for 16 bytes, and only those are copied, which keeps the write out
            // of the next buffer in the shared block. When the caller passes fewer bytes than the
            // parameter holds, the remainder keeps its old value.
            const size_t room = offset < static_cast<size_t>(shader.m_Sizes[i]) ? static_cast<size_t>(shader.m_Sizes[i]) - offset : 0;
            const size_t length = std::min({ParameterSize(parameter), byteCount, room});
            memcpy(shader.m_Memory.data() + shader.m_Offsets[i] + offset, data, length);
            shader.m_DirtyMask |= 1u << i;
            return true;
        }
    if (shader.m_Device == nullptr)
        return true;
    // Loose values have no CPU copy here; they are sent at once to each kernel program that has a
    // record of the name.
    for (ComputeKernelState& state : shader.m_Kernels)
        for (const ComputeParameterRecord& value : state.looseValues)
            if (value.name == name)
                shader.m_Device->SetComputeUniform(state.program, value, byteCount, data);
    return true;
}

// Fills each texture entry of the name but only the first output of the name, so one call can bind
// a texture for reading and writing. Id 0 skips the look-up and is stored as it is.
bool ComputeShaderSetTexture(ComputeShader& shader, uint32_t kernel, int32_t name, TextureID texture, int32_t mipLevel)
{
    // Kernels exist only after PrepareForDevice, so this check also covers an unprepared shader,
    // whose active variant is null.
    if (kernel >= shader.GetKernelCount())
        return false;
    // A texture that refuses binding leaves the kernel's bindings as they were.
    if (texture != 0)
        if (const Texture* object = FindTextureByID(texture); object != nullptr && object->RefusesBinding())
            return true;
    const ComputeKernelDesc& desc = shader.GetActiveVariant()->kernels[kernel];
    ComputeKernelState& state = shader.m_Kernels[kernel];
    for (int32_t i = 0; i < BindingCount(desc.textures); ++i)
        if (desc.textures[static_cast<size_t>(i)].name == name)
        {
            state.textureIds[i] = texture;
            state.textureMips[i] = mipLevel;
        }
    const int32_t output = FirstNamed(desc.outputs, name);
    if (output >= 0)
    {
        state.outputHandles[output] = static_cast<int32_t>(texture);
        state.outputMips[output] = mipLevel;
        // The handle table holds both texture ids and buffer handles, and this bit tells which.
        // Slot 2 becomes 0x80000002; ComputeShaderSetBuffer turns it back into 2.
        state.outputFlags[output] = static_cast<int32_t>(static_cast<uint32_t>(state.outputFlags[output]) | kComputeOutputTexture);
    }
    return true;
}

// Binds to the first input and the first output of the name. A name the kernel does not have
// changes nothing and still returns true; only a bad kernel index fails.
bool ComputeShaderSetBuffer(ComputeShader& shader, uint32_t kernel, int32_t name, ComputeBufferID buffer)
{
    if (kernel >= shader.GetKernelCount())
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, shader.GetInstanceID(), "Kernel index (%i) out of range", static_cast<int32_t>(kernel));
        return false;
    }
    const ComputeKernelDesc& desc = shader.GetActiveVariant()->kernels[kernel];
    ComputeKernelState& state = shader.m_Kernels[kernel];
    const int32_t input = FirstNamed(desc.inputBuffers, name);
    if (input >= 0)
        state.inputHandles[input] = buffer;
    const int32_t output = FirstNamed(desc.outputs, name);
    if (output >= 0)
    {
        state.outputHandles[output] = buffer;
        state.outputFlags[output] = static_cast<int32_t>(static_cast<uint32_t>(state.outputFlags[output]) & ~kComputeOutputTexture);
    }
    return true;
}

// Shared first half of both dispatches. Failures are logged and return false before the device is
// touched, so the caller must not dispatch then. The dirty mask is left as it is, for the caller
// to clear.
bool PrepareComputeDispatch(ComputeShader* shader, uint32_t kernel)
{
    const int32_t id = shader ? shader->GetInstanceID() : 0;
    if (!(GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute))
    {
        ErrorStringObject("Platform does not support compute shaders", id);
        return false;
    }
    if (shader == nullptr || kernel >= shader->GetKernelCount())
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, id, "Kernel index (%i) out of range", static_cast<int32_t>(kernel));
        return false;
    }
    ComputeKernelState& state = shader->m_Kernels[kernel];
    if (state.program == nullptr || shader->m_Device == nullptr)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, id, "Kernel at index (%i) is invalid", static_cast<int32_t>(kernel));
        return false;
    }
    const ComputeKernelDesc& desc = shader->GetActiveVariant()->kernels[kernel];
    GfxDevice& device = *shader->m_Device;
    device.BeginComputeDispatch(state.program);
    // Only the first m_BufferCount entries are filled; the count passed along marks where they
    // end.
    uint32_t sizes[kComputeMaxConstantBuffers], offsets[kComputeMaxConstantBuffers];
    for (int32_t i = 0; i < shader->m_BufferCount; ++i)
    {
        sizes[i] = static_cast<uint32_t>(shader->m_Sizes[i]);
        offsets[i] = static_cast<uint32_t>(shader->m_Offsets[i]);
    }
    device.UpdateComputeConstantBuffers(shader->m_BufferCount, shader->m_DeviceBuffers, shader->m_DirtyMask, shader->m_Memory.size(),
        shader->m_Memory.data(), sizes, offsets, state.constantBufferUse);

    // The bindings point into the kernel state instead of copying it, so the state must stay in
    // place during the call.
    ComputeResourceBindings bindings = {};
    bindings.textureCount = BindingCount(desc.textures);
    bindings.textures = state.textureIds;
    bindings.textureBindings = state.textureSlots;
    bindings.textureMips = state.textureMips;
    bindings.samplerCount = BindingCount(desc.samplers);
    bindings.samplers = state.samplerSlots;
    bindings.bufferCount = BindingCount(desc.inputBuffers);
    bindings.buffers = state.inputHandles;
    bindings.bufferBindings = state.inputSlots;
    bindings.uavCount = BindingCount(desc.outputs);
    bindings.uavs = state.outputHandles;
    bindings.uavBindings = state.outputFlags;
    bindings.uavFlags = state.outputFlags;
    device.UpdateComputeResources(bindings);
    return true;
}

namespace
{
// Buffers this kernel does not use stay dirty for a later kernel that does. With mask 7 and a
// kernel using buffers 0 and 2, mask 2 remains.
void ClearUsedDirtyBits(const ComputeKernelState& state, uint32_t& mask)
{
    for (int32_t i = 0; i < kComputeMaxConstantBuffers; ++i)
        if (state.constantBufferUse[i] >= 0)
            mask &= ~(1u << i);
}
} // namespace

bool ComputeShaderDispatch(ComputeShader* shader, uint32_t kernel, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ)
{
    if (!PrepareComputeDispatch(shader, kernel))
        return false;
    const ComputeKernelState& state = shader->m_Kernels[kernel];
    shader->m_Device->NotifyComputeDispatch(shader->GetInstanceID(), &shader->GetActiveVariant()->kernels[kernel], groupsX, groupsY, groupsZ);
    shader->m_Device->DispatchComputeProgram(state.program, static_cast<int32_t>(groupsX), static_cast<int32_t>(groupsY), static_cast<int32_t>(groupsZ));
    ClearUsedDirtyBits(state, shader->m_DirtyMask);
    return true;
}

bool ComputeShaderDispatchIndirect(ComputeShader* shader, uint32_t kernel, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    if (!PrepareComputeDispatch(shader, kernel))
        return false;
    const ComputeKernelState& state = shader->m_Kernels[kernel];
    // The group counts sit in the argument buffer and are not known here, so the notification
    // carries zeros.
    shader->m_Device->NotifyComputeDispatch(shader->GetInstanceID(), &shader->GetActiveVariant()->kernels[kernel], 0, 0, 0);
    shader->m_Device->DispatchComputeProgramIndirect(state.program, argsBuffer, argsOffset);
    ClearUsedDirtyBits(state, shader->m_DirtyMask);
    return true;
}

// Buffers of other types, or without a device handle, are skipped silently.
void ComputeBufferSetCounterValue(const ComputeBuffer& buffer, uint32_t value)
{
    if (buffer.handle != 0 && (buffer.type & (kComputeBufferAppend | kComputeBufferCounter)) && IsGfxDeviceCreated())
        GetGfxDevice().SetComputeBufferCounterValue(buffer.handle, value);
}

// Returns the source whether or not a count was copied, and null only for a null source, so the
// result is no sign of success.
const ComputeBuffer* ComputeBufferCopyCount(const ComputeBuffer* source, const ComputeBuffer* destination, uint32_t destinationOffset)
{
    if (source == nullptr)
        return nullptr;
    if (destination == nullptr || source->handle == 0 || destination->handle == 0 || !IsGfxDeviceCreated())
        return source;
    if (destinationOffset % 4 != 0)
        WarningString("dstOffsetBytes must be a multiple of 4");
    if (source->type & (kComputeBufferAppend | kComputeBufferCounter))
        GetGfxDevice().CopyComputeBufferCount(source->handle, destination->handle, destinationOffset);
    return source;
}
