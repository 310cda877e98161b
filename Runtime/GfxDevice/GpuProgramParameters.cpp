/*
 * Parameter tables describe what a program reads; the code here builds them, resolves their values
 * and serialises these into a flat stream. Back ends add parameters by name, then MakeReady sorts
 * and sizes the table, and only then may streams be written, since records refer to parameters by
 * their place in the sorted lists. WriteValues resolves each parameter from the local sheet, the
 * global sheet or the device and can note patches for what did not come from the local sheet,
 * while WriteValuesFromSheet writes only what one sheet holds. The Read functions walk the texture
 * and sampler parts of such a stream.
 */
#include "Runtime/GfxDevice/GpuProgramParameters.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

namespace
{
// Zero stands for no default. Each entry is a lone identifier with no other data published through
// it, so relaxed access is enough.
std::atomic<int32_t> s_DefaultTextures[kTexDimCount] = {};

// These numbers index the two tables below and also serve as the patch kind handed to AddPatch, so
// they must stay equal to the positions of the value lists in ParameterPatchList.
enum ValueClass : int32_t
{
    kClassScalar = 0,
    kClassVector = 1,
    kClassMatrix = 2,
};
// Bytes one element takes in the stream, whatever its declared shape: a two-component vector still
// takes 16, and a matrix with fewer than four rows still takes 64.
const int32_t kClassBytes[3] = {4, 16, 64};
const int32_t kClassSheetKind[3] = {kShaderPropFloat, kShaderPropVector, kShaderPropMatrix};

ValueClass ClassOf(const ValueParameter& p)
{
    // The matrix flag is tested first because a matrix of one column would otherwise pass for a
    // scalar.
    if (p.flags & kValueParamMatrix)
        return kClassMatrix;
    return p.colCount == 1 ? kClassScalar : kClassVector;
}

void NoteUsedName(int32_t name, dynamic_array<int32_t>* usedNames)
{
    // The identifier -1 has all bits set and would look built-in to the mask test, so it is let
    // through explicitly. Built-in names are left out, as the device supplies them.
    if (usedNames != nullptr && (name == -1 || (static_cast<uint32_t>(name) & kShaderPropBuiltinMask) == 0))
        usedNames->push_back(name);
}

int32_t ResolveName(const char* name)
{
    ShaderPropertyName id = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(id, name);
    return id;
}

// Orders by rows, then columns, then puts plain values before matrices of the same shape.
// SortAndCount relies on this order to find its groups as runs.
bool ValueLess(const ValueParameter& a, const ValueParameter& b)
{
    if (a.rowCount != b.rowCount)
        return a.rowCount < b.rowCount;
    if (a.colCount != b.colCount)
        return a.colCount < b.colCount;
    return (a.flags & kValueParamMatrix) < (b.flags & kValueParamMatrix);
}

// The sort is stable, so equal shapes keep the order in which they were added. The counts are
// lengths of consecutive runs: a float, a 4x4 matrix, a float4 and another float sort to float,
// float, float4, matrix and give 2, 1 and 1. Everything from the first matrix on is counted as a
// matrix.
void SortAndCount(dynamic_array<ValueParameter>& list, int32_t& scalars, int32_t& vectors, int32_t& matrices)
{
    if (list.size() > 1)
        std::stable_sort(list.begin(), list.end(), ValueLess);
    const int32_t n = static_cast<int32_t>(list.size());
    int32_t i = 0;
    while (i < n && list[i].colCount == 1 && !(list[i].flags & kValueParamMatrix))
        ++i;
    scalars = i;
    while (i < n && !(list[i].flags & kValueParamMatrix))
        ++i;
    vectors = i - scalars;
    matrices = n - i;
}

// Must agree with what WriteValueBlock appends: a 4-byte header for each parameter, its elements,
// and one end word. A float and a float4 make 4 + 8 + 20 = 32 bytes. The sum is 64-bit so that
// large arrays cannot wrap it.
int64_t ListStreamSize(const dynamic_array<ValueParameter>& list)
{
    int64_t size = 4;
    for (const ValueParameter& p : list)
    {
        const int64_t bytes = kClassBytes[ClassOf(p)];
        size += p.arraySize > 0 ? bytes * p.arraySize + 4 : bytes + 4;
    }
    return size;
}

// One name binds at most 64 KiB of values (the largest constant range a device takes): a stored array size
// beyond that is damage, and kept it would overflow the stream and cache sizes made from it.
const int32_t kMaxValueParamBytes = 64 * 1024;

int32_t BoundedArraySize(const char* name, int32_t arraySize, int32_t elementBytes)
{
    // The floor of 4 bytes avoids a division by zero and caps the count at 16384, which fits the
    // 16-bit count of a stream header. For a float4 the cap is 4096 elements, so a claimed 5000 is
    // cut to 4096. Zero and negative sizes pass through and are later treated as one element.
    const int32_t most = kMaxValueParamBytes / std::max(elementBytes, 4);
    if (arraySize <= most)
        return arraySize;
    ErrorStringFormat("Shader parameter '%s' claims %d array elements; at most %d fit, so %d are kept.", name ? name : "", arraySize, most, most);
    return most;
}

// Where a value comes from: a sheet entry or a device table, with the element count it holds.
struct ValueSource
{
    const uint8_t* data = nullptr;
    int32_t available = 0;
    int32_t sourceIndex = -1;
    bool local = false;
};

// Built-in names are answered by the device alone and never fall through to the sheets; other
// names try the local sheet, then the global one. Null data means that the caller must write
// defaults. The use flags record which sources the answer depended on, including those that were
// asked and had nothing.
ValueSource FindValue(const ValueParameter& p, ValueClass cls, const ShaderPropertySheet* local, const ShaderPropertySheet* global, const GfxDevice* device,
    ValueSourceUse& use)
{
    ValueSource source;
    const uint32_t bits = GetShaderPropertyKindBits(p.name);
    if (p.name != -1 && bits != 0)
    {
        use.device = true;
        const int32_t index = GetBuiltinShaderPropertyIndex(p.name);
        if (device == nullptr)
            return source;
        // A built-in holds its own array's elements: a program asking for more gets defaults past them.
        if (bits == kShaderPropBuiltinVector && index < kBuiltinVectorCount && cls != kClassMatrix)
        {
            source.data = reinterpret_cast<const uint8_t*>(&device->GetBuiltinVector(index));
            // The table holds whole vectors, so the count is converted to elements of the wanted
            // class: one vector offers 1 * 16 / 4 = 4 floats to a scalar array.
            source.available = GetBuiltinVectorArraySize(index) * 16 / kClassBytes[cls];
        }
        else if (bits == kShaderPropBuiltinMatrix && index < kBuiltinMatrixCount && cls == kClassMatrix)
        {
            source.data = reinterpret_cast<const uint8_t*>(&device->GetBuiltinMatrix(index));
            source.available = GetBuiltinMatrixArraySize(index);
        }
        // The index is returned even when kind and class disagree and data stays null, so a patch
        // can still name the entry.
        source.sourceIndex = index;
        return source;
    }
    const int32_t kind = kClassSheetKind[cls];
    // Render jobs write values of one program at once: the hint is read and stored relaxed.
    std::atomic_ref<int16_t> hint(p.sheetHint);
    for (const ShaderPropertySheet* sheet : {local, global})
    {
        // Past the local sheet the result depends on the global one, even when there is none.
        use.global |= sheet != local;
        if (sheet == nullptr)
            continue;
        int32_t index = hint.load(std::memory_order_relaxed);
        // The hint is only a guess, shared by both sheets and by whichever sheets were used
        // before. It counts only if it lies in the right kind's group and the name there matches;
        // otherwise the sheet is searched.
        if (index < sheet->GetGroupStart(kind) || index >= sheet->GetGroupEnd(kind) || sheet->GetName(index) != p.name)
        {
            index = sheet->Find(p.name, kind);
            // An index that does not fit 16 bits is still used but not remembered. A failed search
            // leaves the hint alone, so a miss in the local sheet does not spoil a hint that suits
            // the global one.
            if (index >= 0 && index <= INT16_MAX)
                hint.store(static_cast<int16_t>(index), std::memory_order_relaxed);
        }
        if (index >= 0)
        {
            source.data = sheet->GetValueData(index);
            source.available = sheet->GetElementCount(index);
            source.sourceIndex = index;
            source.local = sheet == local;
            return source;
        }
    }
    return source;
}

// Most values are one float or one vector found whole: fixed-size copies, no fill.
inline void CopyValue(uint8_t* out, const uint8_t* data, size_t bytes, int32_t copied, int32_t count)
{
    if (copied == 1 && count == 1)
    {
        if (bytes == 16)
            memcpy(out, data, 16);
        else if (bytes == 4)
            memcpy(out, data, 4);
        else
            memcpy(out, data, bytes);
        return;
    }
    if (copied > 0)
        memcpy(out, data, bytes * static_cast<size_t>(copied));
    // Elements the source lacks become zero: with 3 copied of 5 vectors, the last 32 bytes are
    // cleared. For matrices the caller then overwrites this part with the identity.
    memset(out + bytes * static_cast<size_t>(copied), 0, bytes * static_cast<size_t>(count - copied));
}

// The location is an absolute stream offset, base included. The totals add up element counts, not
// patches, so an array of 8 raises its kind's total by 8.
void AddPatch(ParameterPatchList* patches, int32_t kind, uint64_t location, int32_t name, int32_t sourceIndex, int32_t unit, int32_t sampler, int32_t available,
    int32_t count)
{
    ParameterPatch patch;
    patch.location = location;
    patch.name = name;
    patch.sourceIndex = sourceIndex;
    patch.unit = unit;
    patch.sampler = static_cast<uint16_t>(sampler);
    patch.available = static_cast<uint16_t>(available);
    patch.count = static_cast<uint16_t>(count);
    patches->patches[kind].push_back(patch);
    patches->totals[kind] += static_cast<uint64_t>(count);
}

// A single float or vector of the local sheet where the hint says: most values of a material's draw. Null
// when the general lookup must decide.
inline const uint8_t* FindPlainLocalValue(const ValueParameter& p, const ShaderPropertySheet* local)
{
    // An array, a matrix or a built-in name needs defaults, a different size or the device, so it
    // goes the long way, as does a stale hint. This path only reads the hint; FindValue is what
    // refreshes it.
    if (local == nullptr || GetShaderPropertyKindBits(p.name) != 0 || (p.flags & kValueParamMatrix) || p.arraySize > 1)
        return nullptr;
    const int32_t kind = p.colCount == 1 ? kShaderPropFloat : kShaderPropVector;
    const int32_t index = std::atomic_ref<int16_t>(p.sheetHint).load(std::memory_order_relaxed);
    if (index < local->GetGroupStart(kind) || index >= local->GetGroupEnd(kind) || local->GetName(index) != p.name || local->GetElementCount(index) < 1)
        return nullptr;
    return local->GetValueData(index);
}

// Writes one record for each parameter, in list order, and the end word. The header holds the
// element count in the high 16 bits and the list index in the low ones. For a float and a float4
// the headers are 0x00010000 at byte 0 and 0x00010001 at byte 8, the values start at 4 and 12, and
// the end word is at 28. Parameters found nowhere are still written, with defaults, so the block's
// size depends on the list alone.
void WriteValueBlock(const dynamic_array<ValueParameter>& list, const ShaderPropertySheet* local, const ShaderPropertySheet* global, const GfxDevice* device,
    ParameterValueStream& stream, uint64_t baseOffset, ParameterPatchList* patches, ValueSourceUse& use)
{
    // The block's size is known from the list: one append, then plain writes.
    const size_t n = list.size();
    size_t total = 4;
    for (size_t i = 0; i < n; ++i)
        total += 4 + static_cast<size_t>(kClassBytes[ClassOf(list[i])]) * static_cast<size_t>(std::max(list[i].arraySize, 1));
    // Must be read before the append, which moves the stream's size past this block.
    const uint64_t start = baseOffset + stream.Size();
    uint8_t* const out = stream.Append(total);
    size_t at = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const ValueParameter& p = list[i];
        if (const uint8_t* data = FindPlainLocalValue(p, local))
        {
            const uint32_t header = (1u << 16) | static_cast<uint32_t>(i);
            memcpy(out + at, &header, 4);
            if (p.colCount == 1)
            {
                memcpy(out + at + 4, data, 4);
                at += 8;
            }
            else
            {
                memcpy(out + at + 4, data, 16);
                at += 20;
            }
            // The value came from the local sheet, so neither a patch nor a use flag is due.
            continue;
        }
        const ValueClass cls = ClassOf(p);
        const int32_t count = std::max(p.arraySize, 1);
        const ValueSource source = FindValue(p, cls, local, global, device, use);
        // Null data makes this zero, which keeps CopyValue from touching the source pointer.
        const int32_t copied = source.data ? std::min(count, source.available) : 0;
        const size_t bytes = static_cast<size_t>(kClassBytes[cls]);
        const uint32_t header = (static_cast<uint32_t>(count) << 16) | static_cast<uint32_t>(i);
        memcpy(out + at, &header, 4);
        at += 4;
        CopyValue(out + at, source.data, bytes, copied, count);
        // A matrix not found is the identity, as display-list patches resolve it.
        if (cls == kClassMatrix)
            for (int32_t m = copied; m < count; ++m)
                memcpy(out + at + bytes * static_cast<size_t>(m), &Matrix4x4f::identity, bytes);
        // By now the offset is past the header, so the patch points at the values themselves.
        // Values found nowhere are patched too, since a later lookup may find them; local values
        // are final.
        if (patches != nullptr && !source.local)
            AddPatch(patches, cls, start + at, p.name, source.sourceIndex, 0, 0, source.available, count);
        at += bytes * static_cast<size_t>(count);
    }
    const uint32_t end = kParamStreamEnd;
    memcpy(out + at, &end, 4);
}

bool DimensionFits(int32_t wanted, int32_t dimension) { return wanted == kTexDimAny || wanted == dimension; }
} // namespace

GpuProgramParameters::GpuProgramParameters()
    : valueParams(kMemShader), textureParams(kMemShader), uavParams(kMemShader), bufferParams(kMemShader), samplers(kMemShader), constantBuffers(kMemShader),
      storageBindings(kMemShader), storageNames(kMemShader)
{
}

namespace
{
// Each table sits behind the block it belongs to (null for a table of its own), so that deleting a table
// finds its block from the table alone.
constexpr size_t RoundUp(size_t size, size_t alignment) { return (size + alignment - 1) / alignment * alignment; }
constexpr size_t kTableAlign = alignof(GpuProgramParameters) > alignof(void*) ? alignof(GpuProgramParameters) : alignof(void*);
// The owner pointer sits at the start of the slot and the table at this offset. With an 8-byte
// pointer and 16-byte alignment the offset is 16, so the pointer must be reached by stepping back
// kTableOffset, not one pointer's size.
constexpr size_t kTableOffset = RoundUp(sizeof(GpuProgramParametersBlock*), kTableAlign);
constexpr size_t kSlotStride = RoundUp(kTableOffset + sizeof(GpuProgramParameters), kTableAlign);
constexpr size_t kBlockHead = RoundUp(sizeof(GpuProgramParametersBlock), kTableAlign);
} // namespace

// One allocation holds the block's head, the slots and then the extra bytes, so all of it lives
// until the last hold is dropped. The alignment of the extra bytes must be a power of two up to
// 64; anything else, zero included, is replaced by 64.
GpuProgramParametersBlock* GpuProgramParametersBlock::Create(size_t count, size_t extraBytes, size_t extraAlign)
{
    if (extraAlign == 0 || extraAlign > 64 || (extraAlign & (extraAlign - 1)) != 0)
        extraAlign = 64;
    const size_t extraAt = RoundUp(kBlockHead + count * kSlotStride, extraAlign);
    const size_t alignment = std::max(kTableAlign, std::max(extraAlign, alignof(GpuProgramParametersBlock)));
    uint8_t* memory = static_cast<uint8_t*>(AllocateWithLabel(extraAt + extraBytes, alignment, kMemShader, kAllocateOptionNone, __FILE__, __LINE__));
    GpuProgramParametersBlock* block = new (memory) GpuProgramParametersBlock();
    block->m_Count = count;
    block->m_Slots = memory + kBlockHead;
    block->m_Extra = memory + extraAt;
    // One hold for each slot and one for the maker. Relaxed is enough, as no other thread knows
    // the block yet.
    block->m_Holds.store(count + 1, std::memory_order_relaxed);
    return block;
}

// Hands out the slots in order and returns null once they are used up. The check and the increment
// are separate steps, so one thread at a time may take. The hold was already counted in Create.
GpuProgramParameters* GpuProgramParametersBlock::Take()
{
    if (m_Taken == m_Count)
        return nullptr;
    uint8_t* slot = m_Slots + m_Taken++ * kSlotStride;
    *reinterpret_cast<GpuProgramParametersBlock**>(slot) = this;
    return new (slot + kTableOffset) GpuProgramParameters();
}

// Gives up the maker's hold together with those of slots never taken, so call it once and take
// nothing afterwards. With 3 slots and 2 taken, the 4 holds drop by 1 + 1 to 2, one for each live
// table.
void GpuProgramParametersBlock::ReleaseMaker() { Release(1 + (m_Count - m_Taken)); }

void GpuProgramParametersBlock::Release(size_t holds)
{
    // The release orders this holder's use of the block before the last holder frees it.
    if (m_Holds.fetch_sub(holds, std::memory_order_acq_rel) == holds)
    {
        // The block was constructed at the very start of its allocation, so its own address is the
        // one to free. Tables are not destroyed here: each was destroyed before its hold was given
        // up.
        this->~GpuProgramParametersBlock();
        FreeWithLabel(this, kMemShader);
    }
}

// A table of its own gets the same slot layout with a null owner, which tells
// DeleteGpuProgramParameters to free the slot directly.
GpuProgramParameters* NewGpuProgramParameters()
{
    uint8_t* slot = static_cast<uint8_t*>(AllocateWithLabel(kTableOffset + sizeof(GpuProgramParameters), kTableAlign, kMemShader, kAllocateOptionNone, __FILE__, __LINE__));
    *reinterpret_cast<GpuProgramParametersBlock**>(slot) = nullptr;
    return new (slot + kTableOffset) GpuProgramParameters();
}

// Accepts null, and otherwise only tables from Take or NewGpuProgramParameters, because it reads
// the owner pointer stored in front of the table.
void DeleteGpuProgramParameters(GpuProgramParameters* table)
{
    if (table == nullptr)
        return;
    uint8_t* slot = reinterpret_cast<uint8_t*>(table) - kTableOffset;
    GpuProgramParametersBlock* const block = *reinterpret_cast<GpuProgramParametersBlock**>(slot);
    // The table is destroyed before its hold is released, as the release may free the memory it
    // lies in.
    table->~GpuProgramParameters();
    if (block != nullptr)
        block->Release(1);
    else
        FreeWithLabel(slot, kMemShader);
}

namespace
{
template<class List>
void AssignList(List& to, const List& from)
{
    // Two empty lists need no assignment, which leaves little to do for tables with few
    // parameters.
    if (!to.empty() || !from.empty())
        to = from;
}
} // namespace

// Copies the counts and the stream size as well, so a copy of a ready table is itself ready. The
// owner pointer lies outside the object, so assignment does not change which block the target
// belongs to.
GpuProgramParameters& GpuProgramParameters::operator=(const GpuProgramParameters& other)
{
    if (this == &other)
        return *this;
    scalarCount = other.scalarCount;
    vectorCount = other.vectorCount;
    matrixCount = other.matrixCount;
    valuesSize = other.valuesSize;
    AssignList(valueParams, other.valueParams);
    AssignList(textureParams, other.textureParams);
    AssignList(uavParams, other.uavParams);
    AssignList(bufferParams, other.bufferParams);
    AssignList(samplers, other.samplers);
    AssignList(constantBuffers, other.constantBuffers);
    AssignList(storageBindings, other.storageBindings);
    AssignList(storageNames, other.storageNames);
    for (int32_t i = 0; i < kPerDrawMatrixCount; ++i)
        builtinMatrices[i] = other.builtinMatrices[i];
    return *this;
}

// An index that names no existing constant buffer, such as -1, puts the parameter in the table's
// own list, so buffers must be added before their members. Adding disturbs sorted order, counts
// and size, so MakeReady has to run afterwards.
void GpuProgramParameters::AddVectorParam(const char* name, int32_t index, int32_t arraySize, int32_t type, int32_t dimension, int32_t cbIndex,
    dynamic_array<int32_t>* usedNames)
{
    ValueParameter p;
    p.name = ResolveName(name);
    p.index = index;
    p.arraySize = BoundedArraySize(name, arraySize, 4 * dimension);
    p.type = type;
    p.rowCount = 1;
    p.colCount = static_cast<uint8_t>(dimension);
    p.flags = 0;
    NoteUsedName(p.name, usedNames);
    if (cbIndex >= 0 && static_cast<size_t>(cbIndex) < constantBuffers.size())
        constantBuffers[cbIndex].valueParams.push_back(p);
    else
        valueParams.push_back(p);
}

void GpuProgramParameters::AddMatrixParam(const char* name, int32_t index, int32_t arraySize, int32_t type, int32_t rowCount, int32_t colCount, int32_t cbIndex,
    uint8_t flags, dynamic_array<int32_t>* usedNames)
{
    const int32_t id = ResolveName(name);
    NoteUsedName(id, usedNames);
    const bool inBuffer = cbIndex >= 0 && static_cast<size_t>(cbIndex) < constantBuffers.size();
    int32_t perDraw = -1;
    // A per-draw matrix is recorded in its own fixed entry. Those other than the two object
    // transforms go on to be listed as ordinary values too.
    if (FindBuiltinPerDrawMatrix(name, &perDraw))
    {
        BuiltinMatrixParam& entry = builtinMatrices[perDraw];
        entry.index = index;
        entry.rowCount = static_cast<int16_t>(rowCount);
        entry.colCount = static_cast<int16_t>(colCount);
        // Packs the buffer's low 16 name bits with its size above them: name 5 and size 256 give
        // 0x01000005. Zero means the matrix is outside any constant buffer.
        entry.cbTag = inBuffer ? ((static_cast<uint32_t>(constantBuffers[cbIndex].name) & 0xFFFF) | (static_cast<uint32_t>(constantBuffers[cbIndex].size) << 16)) : 0;
        entry.asVectorArray = (flags & kValueParamMatrixAsVectors) ? 1 : 0;
        // The object transforms are set per draw by the device alone.
        if (perDraw == kPerDrawObjectToWorld || perDraw == kPerDrawWorldToObject)
            return;
    }
    ValueParameter p;
    p.name = id;
    p.index = index;
    p.arraySize = BoundedArraySize(name, arraySize, 4 * rowCount * colCount);
    p.type = type;
    p.rowCount = static_cast<uint8_t>(rowCount);
    p.colCount = static_cast<uint8_t>(colCount);
    p.flags = flags;
    if (inBuffer)
        constantBuffers[cbIndex].valueParams.push_back(p);
    else
        valueParams.push_back(p);
}

void GpuProgramParameters::AddTextureParam(const char* name, int32_t index, int32_t samplerIndex, int32_t dimension, dynamic_array<int32_t>* usedNames)
{
    const TextureParameter p{ResolveName(name), index, samplerIndex, dimension};
    NoteUsedName(p.name, usedNames);
    textureParams.push_back(p);
}

// Neither MakeReady nor the stream writers look at this list, so these bindings take no space in
// the stream.
void GpuProgramParameters::AddUAVParam(const char* name, int32_t index, int32_t originalIndex, dynamic_array<int32_t>* usedNames)
{
    const UAVParameter p{ResolveName(name), index, originalIndex};
    NoteUsedName(p.name, usedNames);
    uavParams.push_back(p);
}

void GpuProgramParameters::AddBufferParam(const char* name, int32_t index, dynamic_array<int32_t>* usedNames)
{
    const BufferParameter p{ResolveName(name), index, {-1, -1}};
    NoteUsedName(p.name, usedNames);
    bufferParams.push_back(p);
}

// The returned index is what the Add functions take as cbIndex; it follows the order of addition.
int32_t GpuProgramParameters::AddConstantBuffer(const char* name, int32_t size, int32_t bindIndex)
{
    ConstantBuffer cb;
    cb.name = ResolveName(name);
    cb.size = size;
    cb.bindIndex = bindIndex;
    // A prefix test over 15 characters, so any name that begins this way counts. WriteValues
    // writes only an end word for such a buffer, whereas WriteValuesFromSheet does write its
    // members.
    cb.kind = name != nullptr && strncmp(name, "OrvixInstancing", 15) == 0 ? kConstantBufferInstancing : kConstantBufferOrdinary;
    constantBuffers.push_back(cb);
    return static_cast<int32_t>(constantBuffers.size()) - 1;
}

void GpuProgramParameters::MakeReady()
{
    // Most tables of a load are empty (entries of code alone): their size is the value list's end word and
    // the 12 bytes closing the texture, buffer and sampler parts, with nothing to sort or count.
    if (valueParams.empty() && constantBuffers.empty() && bufferParams.empty() && textureParams.empty() && samplers.empty())
    {
        scalarCount = vectorCount = matrixCount = 0;
        valuesSize = 4 + 12;
        return;
    }
    SortAndCount(valueParams, scalarCount, vectorCount, matrixCount);
    int64_t size = ListStreamSize(valueParams);
    for (ConstantBuffer& cb : constantBuffers)
    {
        SortAndCount(cb.valueParams, cb.scalarCount, cb.vectorCount, cb.matrixCount);
        // A buffer that is not ordinary contributes just its end word, matching WriteValues.
        size += cb.kind != kConstantBufferOrdinary ? 4 : ListStreamSize(cb.valueParams);
    }
    // With no values, one texture and one sampler the total is 4 + 12 + 8 + 12 = 36 bytes, the
    // last 12 being the texture count, the buffers' end word and the sampler count.
    size += 20 * static_cast<int64_t>(bufferParams.size()) + 12 * static_cast<int64_t>(textureParams.size()) + 8 * static_cast<int64_t>(samplers.size()) + 12;
    // Summed in 64 bits and clamped, so an oversized table cannot turn into a negative size.
    valuesSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

ParameterPatchList::ParameterPatchList()
    : patches{dynamic_array<ParameterPatch>(kMemShader), dynamic_array<ParameterPatch>(kMemShader), dynamic_array<ParameterPatch>(kMemShader),
          dynamic_array<ParameterPatch>(kMemShader), dynamic_array<ParameterPatch>(kMemShader)}
{
}

void SetDefaultTextureForDimension(int32_t dimension, int32_t textureID)
{
    if (dimension >= 0 && dimension < kTexDimCount)
        s_DefaultTextures[dimension].store(textureID, std::memory_order_relaxed);
}

// An unknown dimension gives 0, the same answer as a dimension whose default was never set.
int32_t GetDefaultTextureForDimension(int32_t dimension)
{
    return dimension >= 0 && dimension < kTexDimCount ? s_DefaultTextures[dimension].load(std::memory_order_relaxed) : 0;
}

// The stream is the table's value block, one block for each constant buffer, the textures with a
// leading count, the buffers with a closing word, and the samplers with a leading count. Patch
// locations are offset by baseOffset, the place where this stream will start in a larger one. The
// patch list, the missing-texture flag and the use record are all optional.
void WriteValues(const GpuProgramParameters& params, const ShaderPropertySheet* localSheet, const ShaderPropertySheet* globalSheet, ParameterValueStream& stream,
    uint64_t baseOffset, ParameterPatchList* patches, bool* missingTexture, ValueSourceUse* useOut)
{
    ValueSourceUse ignored;
    ValueSourceUse& use = useOut != nullptr ? *useOut : ignored;
    const GfxDevice* device = GetGfxDevicePtr();
    stream.Reserve(static_cast<size_t>(params.valuesSize));
    WriteValueBlock(params.valueParams, localSheet, globalSheet, device, stream, baseOffset, patches, use);
    for (const ConstantBuffer& cb : params.constantBuffers)
    {
        if (cb.kind != kConstantBufferOrdinary)
            stream.Write32(kParamStreamEnd);
        else
            WriteValueBlock(cb.valueParams, localSheet, globalSheet, device, stream, baseOffset, patches, use);
    }

    // The count can go first because each texture gets a record, even one that was not found.
    stream.Write32(static_cast<uint32_t>(params.textureParams.size()));
    for (const TextureParameter& t : params.textureParams)
    {
        int32_t textureID = 0;
        int32_t dimension = t.dimension;
        bool fromLocal = false, found = false;
        int32_t patchName = t.name, sourceIndex = -1;
        // Takes the device's texture if there is one and its dimension fits; on failure the outer
        // variables stay as they were. The use flag is set either way, because a miss also depends
        // on the device.
        auto takeBuiltin = [&](int32_t index) {
            use.device = true;
            if (device == nullptr || index < 0 || index >= kBuiltinTextureCount)
                return false;
            const GfxBuiltinTexture& builtin = device->GetBuiltinTexture(index);
            if (builtin.texture == 0 || !DimensionFits(t.dimension, builtin.dimension))
                return false;
            textureID = builtin.texture;
            dimension = builtin.dimension;
            // The patch must look in the device's table rather than a sheet, so it carries the
            // built-in's identifier. This also applies when a local sheet merely named the
            // built-in as its default, and fromLocal stays false so that the patch is made.
            patchName = static_cast<int32_t>(static_cast<uint32_t>(index) | kShaderPropBuiltinTexture);
            sourceIndex = index;
            return true;
        };
        // A built-in name is the device's first; a sheet may still set one the device lacks.
        if (t.name != -1 && GetShaderPropertyKindBits(t.name) == kShaderPropBuiltinTexture)
            found = takeBuiltin(GetBuiltinShaderPropertyIndex(t.name));
        if (!found)
        {
            for (const ShaderPropertySheet* sheet : {localSheet, globalSheet})
            {
                if (found)
                    continue;
                use.global |= sheet != localSheet;
                if (sheet == nullptr)
                    continue;
                const int32_t index = sheet->Find(t.name, kShaderPropTexture);
                if (index < 0)
                    continue;
                // A record without a fitting texture may still name a built-in as its default. If
                // that fails too, the search goes on to the next sheet.
                const SheetTexture& record = sheet->GetTexture(index);
                if (record.textureID != 0 && DimensionFits(t.dimension, record.dimension))
                {
                    textureID = record.textureID;
                    dimension = record.dimension;
                    fromLocal = sheet == localSheet;
                    sourceIndex = index;
                    found = true;
                }
                else if (record.defaultTextureName != -1 && GetShaderPropertyKindBits(record.defaultTextureName) == kShaderPropBuiltinTexture)
                    found = takeBuiltin(GetBuiltinShaderPropertyIndex(record.defaultTextureName));
            }
        }
        // Only ever set, never cleared, so the caller must initialise it and can gather the result
        // over several calls.
        if (!found && missingTexture != nullptr)
            *missingTexture = true;
        if (textureID == 0)
        {
            use.device = true;
            // A texture not found gets the default for the dimension the program declared, not
            // that of a record which failed to fit.
            textureID = GetDefaultTextureForDimension(found ? dimension : t.dimension);
        }
        // A texture patch rewrites the whole record: unit, sampler and texture.
        const uint64_t at = baseOffset + stream.Size();
        stream.Write32(static_cast<uint32_t>(t.index));
        stream.Write32(static_cast<uint32_t>(t.samplerIndex));
        stream.Write32(static_cast<uint32_t>(textureID));
        if (patches != nullptr && found && !fromLocal)
            AddPatch(patches, kPatchTexture, at, patchName, sourceIndex, t.index, t.samplerIndex, 1, 1);
    }

    for (size_t i = 0; i < params.bufferParams.size(); ++i)
    {
        const BufferParameter& b = params.bufferParams[i];
        int32_t handle = 0, sourceIndex = -1;
        bool fromLocal = false;
        for (const ShaderPropertySheet* sheet : {localSheet, globalSheet})
        {
            // Only a non-zero handle ends the search, so a local entry holding 0 does not hide the
            // global one.
            if (handle != 0)
                continue;
            use.global |= sheet != localSheet;
            if (sheet == nullptr)
                continue;
            const int32_t index = sheet->Find(b.name, kShaderPropBuffer);
            if (index < 0)
                continue;
            memcpy(&handle, sheet->GetValueData(index), 4);
            fromLocal = handle != 0 && sheet == localSheet;
            sourceIndex = index;
        }
        stream.Write32(static_cast<uint32_t>(i));
        // Taken after the parameter index is written, so the patch replaces the handle alone.
        // Unlike textures, a buffer found nowhere is patched as well.
        const uint64_t at = baseOffset + stream.Size();
        stream.Write32(static_cast<uint32_t>(handle));
        if (patches != nullptr && !fromLocal)
            AddPatch(patches, kPatchBuffer, at, b.name, sourceIndex, 0, 0, 1, 1);
    }
    stream.Write32(kParamStreamBuffersEnd);
    stream.Write32(static_cast<uint32_t>(params.samplers.size()));
    // Copied as raw 8-byte entries, the size ReadSamplers steps by.
    if (!params.samplers.empty())
        memcpy(stream.Append(8 * params.samplers.size()), params.samplers.data(), 8 * params.samplers.size());
}

namespace
{
// Parameters the sheet lacks get no record instead of defaults, so a reader must go by the index
// in each header. The count is the smaller of what is declared and what is held: for 8 declared
// and 4 held, 4 elements are written with no fill, where WriteValues would write 8.
void WriteSheetBlock(const dynamic_array<ValueParameter>& list, const ShaderPropertySheet& sheet, ParameterValueStream& stream)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        const ValueParameter& p = list[i];
        const ValueClass cls = ClassOf(p);
        const int32_t index = sheet.Find(p.name, kClassSheetKind[cls]);
        if (index < 0)
            continue;
        const int32_t count = std::min(sheet.GetElementCount(index), std::max(p.arraySize, 1));
        stream.Write32((static_cast<uint32_t>(count) << 16) | static_cast<uint32_t>(i));
        const size_t bytes = static_cast<size_t>(kClassBytes[cls]) * static_cast<size_t>(count);
        memcpy(stream.Append(bytes), sheet.GetValueData(index), bytes);
    }
    stream.Write32(kParamStreamEnd);
}
} // namespace

// Produces the same layout as WriteValues, but from one sheet and without device values, default
// textures or patches. The result may therefore be a partial set.
void WriteValuesFromSheet(const GpuProgramParameters& params, const ShaderPropertySheet& sheet, ParameterValueStream& stream)
{
    stream.Reserve(static_cast<size_t>(params.valuesSize));
    WriteSheetBlock(params.valueParams, sheet, stream);
    for (const ConstantBuffer& cb : params.constantBuffers)
    {
        if (cb.kind == kConstantBufferDeviceFilled)
            stream.Write32(kParamStreamEnd);
        else
            WriteSheetBlock(cb.valueParams, sheet, stream);
    }
    // How many textures the sheet can supply is known only after the loop, so a zero holds the
    // place and is overwritten below. An offset is kept instead of a pointer, as it stays right if
    // the stream's storage moves.
    const size_t countAt = stream.Size();
    stream.Write32(0);
    uint32_t written = 0;
    for (const TextureParameter& t : params.textureParams)
    {
        const int32_t index = sheet.Find(t.name, kShaderPropTexture);
        if (index < 0)
            continue;
        const SheetTexture& record = sheet.GetTexture(index);
        // Textures that are unset or of the wrong dimension are left out and must not be counted.
        if (record.textureID == 0 || !DimensionFits(t.dimension, record.dimension))
            continue;
        stream.Write32(static_cast<uint32_t>(t.index));
        stream.Write32(static_cast<uint32_t>(t.samplerIndex));
        stream.Write32(static_cast<uint32_t>(record.textureID));
        ++written;
    }
    memcpy(const_cast<uint8_t*>(stream.Data()) + countAt, &written, 4);
    for (size_t i = 0; i < params.bufferParams.size(); ++i)
    {
        const int32_t index = sheet.Find(params.bufferParams[i].name, kShaderPropBuffer);
        if (index < 0)
            continue;
        stream.Write32(static_cast<uint32_t>(i));
        uint32_t handle;
        memcpy(&handle, sheet.GetValueData(index), 4);
        stream.Write32(handle);
    }
    stream.Write32(kParamStreamBuffersEnd);
    // The sampler count is zero: samplers belong to the program, not to a sheet, yet readers still
    // expect the word.
    stream.Write32(0);
}

// Expects the position of the count word and returns the one after the last record, where the
// buffers begin. The records are passed on in place, so GfxTextureParam must match the three words
// written: unit, sampler, texture. A count of 2 advances by 4 + 24 = 28 bytes; zero advances by 4
// without calling the device.
const uint8_t* ReadTextureBindings(const uint8_t* position, GfxDevice& device, int32_t shaderType)
{
    int32_t count;
    memcpy(&count, position, 4);
    position += 4;
    if (count > 0)
        device.SetTextures(shaderType, count, reinterpret_cast<const GfxTextureParam*>(position));
    return position + 12 * static_cast<size_t>(count > 0 ? count : 0);
}

const uint8_t* ReadSamplers(const uint8_t* position, GfxDevice& device, int32_t shaderType)
{
    int32_t count;
    memcpy(&count, position, 4);
    position += 4;
    // The stream keeps 4-byte alignment: the entries are copied out before the device sees them.
    for (int32_t done = 0; done < count;)
    {
        const void* entries[kMaxShaderResources];
        // The local array bounds a batch, so a longer list reaches the device in several calls.
        const int32_t n = std::min(count - done, static_cast<int32_t>(kMaxShaderResources));
        for (int32_t i = 0; i < n; ++i)
        {
            uint64_t entry;
            // The entry may sit on a 4-byte boundary, so it is copied instead of being read
            // through a 64-bit pointer.
            memcpy(&entry, position + 8 * static_cast<size_t>(done + i), 8);
            entries[i] = reinterpret_cast<const void*>(static_cast<uintptr_t>(entry));
        }
        device.SetShaderResourceList(shaderType, n, entries);
        done += n;
    }
    return position + 8 * static_cast<size_t>(count > 0 ? count : 0);
}

// Gives each value a starting cell, the table's own list first and then the constant buffers in
// order. Offsets follow the sorted lists, so MakeReady must come first. Cells are packed by
// declared shape, unlike the stream: a float, a float4[2] and a 4x4 matrix start at 0, 1 and 9 and
// need 25 cells.
void BuildUniformCacheLayout(UniformCacheLayout& cache, const GpuProgramParameters& params)
{
    size_t total = params.valueParams.size();
    for (const ConstantBuffer& cb : params.constantBuffers)
        total += cb.valueParams.size();
    cache.offsets.resize(total);
    int64_t cells = 0;
    size_t at = 0;
    auto walk = [&](const dynamic_array<ValueParameter>& list) {
        for (const ValueParameter& p : list)
        {
            cache.offsets[at++] = static_cast<int32_t>(std::min<int64_t>(cells, INT32_MAX));
            cells += static_cast<int64_t>(p.rowCount) * std::max(p.arraySize, 1) * p.colCount;
        }
    };
    walk(params.valueParams);
    for (const ConstantBuffer& cb : params.constantBuffers)
        walk(cb.valueParams);
    const size_t old = cache.cells.size();
    cache.cells.resize(static_cast<size_t>(cells));
    // Only cells beyond the old size get the fill pattern; those already there keep their
    // contents.
    for (size_t i = old; i < cache.cells.size(); ++i)
        cache.cells[i] = 0x7FC00000u;
}
