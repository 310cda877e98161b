#pragma once
// What a GPU program reads (value parameters, textures, random-write textures, buffers, samplers, constant
// buffers and the per-draw built-in matrices), and the parameter value stream: the current property values
// packed in the order of these parameters, which the back ends walk to upload uniforms and bind resources.
//
// Threads: a record is built on the thread that creates its program and only read afterwards. The writers
// run where passes are applied (main thread, render jobs on their own sheets).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

class GfxDevice;
class ShaderPropertySheet;

// A property identifier's top two bits: 00 sheet property, 01 built-in vector, 10 built-in matrix,
// 11 built-in texture; the low 30 bits index the device's built-in table.
enum : uint32_t
{
    kShaderPropBuiltinMask = 0xC0000000u,
    kShaderPropBuiltinVector = 0x40000000u,
    kShaderPropBuiltinMatrix = 0x80000000u,
    kShaderPropBuiltinTexture = 0xC0000000u,
    kShaderPropBuiltinIndexMask = 0x3FFFFFFFu,
};
inline bool IsBuiltinShaderProperty(int32_t name) { return name != -1 && (static_cast<uint32_t>(name) & kShaderPropBuiltinMask) != 0; }
inline uint32_t GetShaderPropertyKindBits(int32_t name) { return static_cast<uint32_t>(name) & kShaderPropBuiltinMask; }
inline int32_t GetBuiltinShaderPropertyIndex(int32_t name) { return static_cast<int32_t>(static_cast<uint32_t>(name) & kShaderPropBuiltinIndexMask); }

// Data type codes of value parameters (other codes pass through).
enum : int32_t
{
    kShaderParamFloat = 0,
    kShaderParamInt = 1,
    kShaderParamBool = 2,
    kShaderParamUInt = 5,
};
// ValueParameter::flags.
enum : uint8_t
{
    kValueParamMatrix = 1,
    kValueParamMatrixAsVectors = 2,
};
// TextureParameter::dimension 1 accepts every texture.
constexpr int32_t kTexDimAny = 1;
constexpr int32_t kTexDimCount = 7;

struct ValueParameter
{
    int32_t name;
    int32_t index;
    int32_t arraySize; // 0: not an array
    int32_t type;
    uint8_t rowCount;
    uint8_t colCount;
    uint8_t flags;
    // Where the value writers last found this name in a sheet (-1: nowhere yet): sheets of one shader's
    // materials share their layout, so it is usually right, and it is checked before it is trusted.
    mutable int16_t sheetHint = -1;
};
struct TextureParameter
{
    int32_t name;
    int32_t index;
    int32_t samplerIndex;
    int32_t dimension;
};
struct UAVParameter
{
    int32_t name;
    int32_t index;
    int32_t originalIndex;
};
struct BufferParameter
{
    int32_t name;
    int32_t index;
    int32_t extra[2];
};

enum ConstantBufferKind : int32_t
{
    kConstantBufferOrdinary = 0,
    kConstantBufferInstancing = 1, // "OrvixInstancing..." blocks
    kConstantBufferDeviceFilled = 2,
};
struct ConstantBuffer
{
    ConstantBuffer() : valueParams(kMemShader) {}
    int32_t name = -1;
    dynamic_array<ValueParameter> valueParams;
    int32_t size = 0;
    int32_t bindIndex = -1;
    int32_t kind = kConstantBufferOrdinary;
    int32_t scalarCount = 0, vectorCount = 0, matrixCount = 0;
};

// The per-draw matrices a program may read, in this order.
enum BuiltinPerDrawMatrix : int32_t
{
    kPerDrawObjectToWorld = 0,
    kPerDrawWorldToObject = 1,
    kPerDrawMatrixV = 2,
    kPerDrawMatrixInvV = 3,
    kPerDrawProjection = 4,
    kPerDrawMatrixVP = 5,
    kPerDrawMatrixCount = 6,
};
struct BuiltinMatrixParam
{
    int32_t index = -1; // -1: not used by the program
    int16_t rowCount = 0;
    int16_t colCount = 0;
    uint32_t cbTag = 0; // buffer name in the low 16 bits, its size << 16; 0 for a plain uniform
    uint8_t asVectorArray = 0;
};

// One sampler entry: sampler in the high half, bind point in the low half.
inline uint64_t MakeSamplerEntry(uint32_t sampler, uint32_t bindPoint) { return (static_cast<uint64_t>(sampler) << 32) | bindPoint; }

struct GpuProgramParameters
{
    GpuProgramParameters();
    GpuProgramParameters(const GpuProgramParameters& other) = default;
    // Passes over lists empty on both sides: most records of a GLES shader have none (it reflects its
    // uniforms), and each variant copies one. Every member is listed there.
    GpuProgramParameters& operator=(const GpuProgramParameters& other);

    // Each appends to the global lists or, with cbIndex >= 0, to that constant buffer's list; the name's
    // identifier goes to usedNames (when given) unless it is a built-in.
    void AddVectorParam(const char* name, int32_t index, int32_t arraySize, int32_t type, int32_t dimension, int32_t cbIndex, dynamic_array<int32_t>* usedNames);
    void AddMatrixParam(const char* name, int32_t index, int32_t arraySize, int32_t type, int32_t rowCount, int32_t colCount, int32_t cbIndex, uint8_t flags,
        dynamic_array<int32_t>* usedNames);
    void AddTextureParam(const char* name, int32_t index, int32_t samplerIndex, int32_t dimension, dynamic_array<int32_t>* usedNames);
    void AddUAVParam(const char* name, int32_t index, int32_t originalIndex, dynamic_array<int32_t>* usedNames);
    void AddBufferParam(const char* name, int32_t index, dynamic_array<int32_t>* usedNames);
    // A constant buffer named name; its index for the cbIndex of the Add operations.
    int32_t AddConstantBuffer(const char* name, int32_t size, int32_t bindIndex);
    void AddSampler(uint32_t sampler, uint32_t bindPoint) { samplers.push_back(MakeSamplerEntry(sampler, bindPoint)); }

    // Sorts the value lists (scalars, vectors, matrices) and computes the counts and valuesSize.
    void MakeReady();

    int32_t scalarCount = 0, vectorCount = 0, matrixCount = 0;
    int32_t valuesSize = 0; // upper bound of the stream bytes this record writes
    dynamic_array<ValueParameter> valueParams;
    dynamic_array<TextureParameter> textureParams;
    dynamic_array<UAVParameter> uavParams;
    dynamic_array<BufferParameter> bufferParams;
    dynamic_array<uint64_t> samplers;
    dynamic_array<ConstantBuffer> constantBuffers;
    // Filled by the OpenGL ES reflection: {name, binding} pairs of the images, and the bindings of the
    // atomic-counter buffers in index order.
    dynamic_array<int32_t> storageBindings;
    dynamic_array<int32_t> storageNames;
    BuiltinMatrixParam builtinMatrices[kPerDrawMatrixCount];
};

// Heap tables a device frees (DestroySubProgram) once the draws queued with them have run, so a table may
// outlive its maker and go on the render thread. A table is made alone or taken from a block that holds
// many and its maker's own bytes (a shader's program makes dozens of variants at load: one allocation for
// all). A block goes when its last hold does: each table taken holds it until deleted, and the maker holds
// it for its bytes and for the tables it never took.
class GpuProgramParametersBlock
{
public:
    // Room for count tables and extraBytes of the maker's own (aligned to extraAlign, at most 64).
    static GpuProgramParametersBlock* Create(size_t count, size_t extraBytes, size_t extraAlign);
    void* Extra() const { return m_Extra; }
    // The next table, freshly made; null once all are taken. The maker's thread only.
    GpuProgramParameters* Take();
    // The maker lets go: its own hold and those of the tables it never took. Nothing of its may be used after.
    void ReleaseMaker();

private:
    friend void DeleteGpuProgramParameters(GpuProgramParameters* table);
    GpuProgramParametersBlock() = default;
    void Release(size_t holds);
    std::atomic<size_t> m_Holds{0};
    size_t m_Count = 0;
    size_t m_Taken = 0;
    uint8_t* m_Slots = nullptr;
    void* m_Extra = nullptr;
};
// A table of its own.
GpuProgramParameters* NewGpuProgramParameters();
// Destroys a table made by either of the above and frees it, or its block with the block's last hold. Any thread.
void DeleteGpuProgramParameters(GpuProgramParameters* table);

// The stream's markers.
enum : uint32_t
{
    kParamStreamEnd = 0xFFFF,
    kParamStreamBuffersEnd = 0xFFFFFFFFu,
};

// A growable byte stream the writers append to.
class ParameterValueStream
{
public:
    explicit ParameterValueStream(MemoryLabel label = kMemShader) : m_Bytes(label) {}
    void Reserve(size_t more) { m_Bytes.reserve(m_Bytes.size() + more); }
    void Clear() { m_Bytes.clear(); }
    size_t Size() const { return m_Bytes.size(); }
    const uint8_t* Data() const { return m_Bytes.data(); }
    uint8_t* Append(size_t bytes)
    {
        const size_t at = m_Bytes.size();
        m_Bytes.resize_uninitialized(at + bytes);
        return m_Bytes.data() + at;
    }
    void Write32(uint32_t value) { memcpy(Append(4), &value, 4); }

private:
    dynamic_array<uint8_t> m_Bytes;
};

// What the threaded client must re-read when it replays a recorded stream.
enum PatchKind : int32_t
{
    kPatchScalar = 0,
    kPatchVector = 1,
    kPatchMatrix = 2,
    kPatchTexture = 3,
    kPatchBuffer = 4,
    kPatchKindCount = 5,
};
struct ParameterPatch
{
    uint64_t location; // base offset plus the byte position in the stream
    int32_t name;      // textures from a built-in: its index with the top two bits set
    int32_t sourceIndex;
    int32_t unit;
    uint16_t sampler;
    uint16_t available;
    uint16_t count;
};
struct ParameterPatchList
{
    ParameterPatchList();
    dynamic_array<ParameterPatch> patches[kPatchKindCount];
    uint64_t totals[kPatchKindCount] = {};
};

// The default texture of each dimension (the texture layer installs them); used for missing textures.
void SetDefaultTextureForDimension(int32_t dimension, int32_t textureID);
int32_t GetDefaultTextureForDimension(int32_t dimension);

// What the written bytes depend on besides the program and the local sheet, for callers that keep them.
struct ValueSourceUse
{
    bool global = false; // the global sheet was consulted
    bool device = false; // a built-in or a default texture was written
};
// Every parameter: sheet values (local first, then global), built-ins from the device, zeros otherwise.
void WriteValues(const GpuProgramParameters& params, const ShaderPropertySheet* localSheet, const ShaderPropertySheet* globalSheet, ParameterValueStream& stream,
    uint64_t baseOffset, ParameterPatchList* patches, bool* missingTexture, ValueSourceUse* use = nullptr);
// Only what the sheet holds.
void WriteValuesFromSheet(const GpuProgramParameters& params, const ShaderPropertySheet& sheet, ParameterValueStream& stream);

// The shared readers: each hands its list to the device and returns the position after it.
const uint8_t* ReadTextureBindings(const uint8_t* position, GfxDevice& device, int32_t shaderType);
const uint8_t* ReadSamplers(const uint8_t* position, GfxDevice& device, int32_t shaderType);

// The OpenGL ES program's value cache: one offset (in cells) per value parameter, global list first, and
// the cells, NaN at first so that the first upload always happens.
struct UniformCacheLayout
{
    UniformCacheLayout() : offsets(kMemShader), cells(kMemShader) {}
    dynamic_array<int32_t> offsets;
    dynamic_array<uint32_t> cells;
};
void BuildUniformCacheLayout(UniformCacheLayout& cache, const GpuProgramParameters& params);
