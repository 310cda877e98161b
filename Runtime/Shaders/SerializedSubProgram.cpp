#include "Runtime/Shaders/SerializedSubProgram.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"

void ParserBindChannels::Add(int32_t source, int32_t target)
{
    if (target != -1)
    {
        bool replaced = false;
        for (ShaderBindChannel& channel : m_Channels)
            if (channel.target == target)
            {
                channel.source = source;
                replaced = true;
                break;
            }
        if (!replaced)
        {
            ShaderBindChannel channel;
            channel.source = source;
            channel.target = target;
            m_Channels.push_back(channel);
        }
    }
    m_SourceMap |= static_cast<int32_t>(1u << (static_cast<uint32_t>(source) % 32));
}

// Room for the parameters a binary entry adds one by one. The stream readers give the room back and size
// each list they read to its stored count, so a loaded record holds no spare capacity.
SerializedSubProgram::SerializedSubProgram()
{
    m_VectorParams.reserve(8);
    m_MatrixParams.reserve(4);
    m_TextureParams.reserve(4);
}

void SerializedSubProgram::AddConstantBuffer(const CoreString& name, int32_t size)
{
    SerializedConstantBuffer cb;
    cb.name = name;
    cb.m_Size = size;
    m_ConstantBuffers.push_back(cb);
}

namespace
{
template<class Param>
Param MakeValueParam(const CoreString& name, int32_t index, int32_t arraySize, int32_t type, int32_t count)
{
    Param p;
    p.name = name;
    p.m_Index = index;
    p.m_ArraySize = arraySize;
    p.m_Type = type;
    p.m_Count = static_cast<int8_t>(count);
    return p;
}
} // namespace

void SerializedSubProgram::AddVectorParam(const CoreString& name, int32_t index, int32_t arraySize, int32_t type, int32_t dim)
{
    (m_ConstantBuffers.empty() ? m_VectorParams : m_ConstantBuffers.back().m_VectorParams)
        .push_back(MakeValueParam<SerializedVectorParameter>(name, index, arraySize, type, dim));
}

void SerializedSubProgram::AddMatrixParam(const CoreString& name, int32_t index, int32_t arraySize, int32_t type, int32_t rowCount)
{
    (m_ConstantBuffers.empty() ? m_MatrixParams : m_ConstantBuffers.back().m_MatrixParams)
        .push_back(MakeValueParam<SerializedMatrixParameter>(name, index, arraySize, type, rowCount));
}

void SerializedSubProgram::AddTextureParam(const CoreString& name, int32_t index, int32_t samplerIndex, int32_t dim)
{
    SerializedTextureParameter p;
    p.name = name;
    p.m_Index = index;
    p.m_SamplerIndex = samplerIndex;
    p.m_Dim = dim;
    m_TextureParams.push_back(p);
}

void SerializedSubProgram::AddBufferParam(const CoreString& name, int32_t index)
{
    SerializedBufferBinding b;
    b.name = name;
    b.m_Index = index;
    m_BufferParams.push_back(b);
}

void SerializedSubProgram::AddConstantBufferBinding(const CoreString& name, int32_t index)
{
    SerializedBufferBinding b;
    b.name = name;
    b.m_Index = index;
    m_ConstantBufferBindings.push_back(b);
}

void SerializedSubProgram::AddUAVParam(const CoreString& name, int32_t index, int32_t originalIndex)
{
    SerializedUAVParameter p;
    p.name = name;
    p.m_Index = index;
    p.m_OriginalIndex = originalIndex;
    m_UAVParams.push_back(p);
}

void SerializedSubProgram::AddSampler(uint32_t sampler, int32_t bindPoint)
{
    SerializedSamplerParameter s;
    s.sampler = sampler;
    s.bindPoint = bindPoint;
    m_Samplers.push_back(s);
}

namespace
{
// An empty list without storage, so that the read that follows allocates exactly the stored count.
template<class List>
void ReleaseList(List& list)
{
    if constexpr (requires { list.capacity(); })
    {
        if (list.capacity() != 0)
            list = List(list.get_label());
    }
    else
        list.clear();
}

// A stored count of 0 empties the list without the general array path; any other count takes that path.
template<class List>
void ReadList(BinaryStreamReader& transfer, List& list)
{
    size_t available = 0;
    uint32_t count = 1;
    if (const uint8_t* run = transfer.GetCachedReader().ContiguousRun(4, available))
        memcpy(&count, run, 4);
    if (count == 0)
    {
        transfer.GetCachedReader().SkipInBlock(4);
        ReleaseList(list);
    }
    else
    {
        // A new record's room goes: the read allocates the stored count. Elements already there are kept.
        if (list.empty())
            ReleaseList(list);
        transfer.TransferSTLStyleArray(list);
    }
    transfer.Align();
}

uint32_t Word(const uint8_t* at)
{
    uint32_t value;
    memcpy(&value, at, 4);
    return value;
}

// The bytes of a record with no channels, at most kSelectionKeywords keywords and all its
// parameter lists empty (as records that name a program-data entry are) when they lie in one run; 0 when
// the record is not of that kind or not all there.
constexpr size_t kHead = 16; // blob index, channel count, source map, keyword count
constexpr size_t kTail = 4 + 8 * 4 + 4; // tier and type padded, eight list counts, requirements
constexpr size_t kLongestPlainRecord = kHead + kSelectionKeywords * 2 + kTail;

// Inlined into the sweep: it runs for every stage record of a load.
inline __attribute__((always_inline)) size_t PlainRecordSize(const uint8_t* run, size_t available, uint32_t& keywordCount)
{
    if (available < kHead + kTail || Word(run + 4) != 0)
        return 0;
    keywordCount = Word(run + 12);
    if (keywordCount > kSelectionKeywords)
        return 0;
    const size_t keywordBytes = (keywordCount * 2 + 3) & ~size_t(3);
    const size_t size = kHead + keywordBytes + kTail;
    if (available < size)
        return 0;
    // The eight counts, in four double words.
    uint64_t counts[4];
    memcpy(counts, run + kHead + keywordBytes + 4, sizeof(counts));
    return (counts[0] | counts[1] | counts[2] | counts[3]) == 0 ? size : 0;
}

// The selection fields of a record PlainRecordSize took, keywordCount numbers long; the keyword set is
// filled after the pass is read.
inline __attribute__((always_inline)) void FillSelection(const uint8_t* run, uint32_t keywordCount, StoredSubProgramSelection& selection)
{
    selection.blobIndex = Word(run);
    memcpy(&selection.sourceMap, run + 8, 4);
    selection.keywordCount = static_cast<uint8_t>(keywordCount);
    // A fixed copy of the whole room: the record runs past it, and the numbers after the count mean nothing.
    static_assert(sizeof(selection.keywordIndices) <= kTail);
    memcpy(selection.keywordIndices, run + 16, sizeof(selection.keywordIndices));
    const uint8_t* tail = run + 16 + ((keywordCount * 2 + 3) & ~size_t(3));
    memcpy(&selection.tier, tail, 1);
    memcpy(&selection.gpuProgramType, tail + 1, 1);
    memcpy(&selection.requirements, tail + 36, 4);
    selection.keywords.Reset();
}
} // namespace

size_t StoredSubProgramSelection::ReadRun(const uint8_t* run, size_t available, StoredSubProgramSelection* room, size_t roomCount, size_t& used)
{
    size_t read = 0;
    while (read < roomCount)
    {
        uint32_t keywordCount = 0;
        const size_t size = PlainRecordSize(run + used, available - used, keywordCount);
        if (size == 0 || Word(run + used) == kSubProgramNoBlob)
            break;
        FillSelection(run + used, keywordCount, room[read++]);
        used += size;
    }
    return read;
}

bool StoredSubProgramSelection::ReadFromStream(BinaryStreamReader& transfer)
{
    CacheBlockReader& cache = transfer.GetCachedReader();
    size_t available = 0;
    uint32_t count = 0;
    const uint8_t* run = cache.ContiguousRun(0, available);
    size_t size = run != nullptr ? PlainRecordSize(run, available, count) : 0;
    // The reader's blocks are small: a record that may run across their end is looked at in a copy.
    uint8_t copy[kLongestPlainRecord];
    const uint64_t position = cache.GetPosition();
    if (size == 0 && (run == nullptr || available < kLongestPlainRecord))
    {
        if ((position & 3) != 0)
            return false;
        available = static_cast<size_t>(std::min<uint64_t>(kLongestPlainRecord, cache.GetBytesRemaining()));
        cache.ReadBytes(copy, available);
        run = copy;
        size = PlainRecordSize(run, available, count);
    }
    if (size == 0 || Word(run) == kSubProgramNoBlob)
    {
        if (run == copy)
            cache.Seek(position);
        return false;
    }
    FillSelection(run, count, *this);
    if (run == copy)
        cache.Seek(position + size);
    else
        cache.SkipInBlock(size);
    return true;
}

void SerializedSubProgram::AssignSelection(const StoredSubProgramSelection& selection)
{
    // The record stands for one read from the stream: its lists are empty and keep no room.
    ReleaseList(m_VectorParams);
    ReleaseList(m_MatrixParams);
    ReleaseList(m_TextureParams);
    m_BlobIndex = selection.blobIndex;
    m_Channels.m_SourceMap = selection.sourceMap;
    m_KeywordIndices.assign(selection.keywordIndices, selection.keywordIndices + selection.keywordCount);
    m_ShaderHardwareTier = selection.tier;
    m_GpuProgramType = selection.gpuProgramType;
    m_ShaderRequirements = selection.requirements;
    keywords = selection.keywords;
}

void SerializedSubProgram::ReadFromStream(BinaryStreamReader& transfer)
{
    CacheBlockReader& cache = transfer.GetCachedReader();
    size_t available = 0;
    uint32_t keywordCount = 0;
    if (const uint8_t* run = cache.ContiguousRun(0, available))
        if (const size_t size = PlainRecordSize(run, available, keywordCount))
        {
            // Most records: their fields straight from the bytes.
            m_BlobIndex = Word(run);
            ReleaseList(m_Channels.m_Channels);
            memcpy(&m_Channels.m_SourceMap, run + 8, 4);
            if (m_KeywordIndices.capacity() != keywordCount)
                ReleaseList(m_KeywordIndices);
            m_KeywordIndices.resize_uninitialized(keywordCount);
            if (keywordCount != 0) // an empty array has no storage to copy into
                memcpy(m_KeywordIndices.data(), run + 16, keywordCount * 2);
            const uint8_t* tail = run + 16 + ((keywordCount * 2 + 3) & ~size_t(3));
            m_ShaderHardwareTier = static_cast<int8_t>(tail[0]);
            m_GpuProgramType = static_cast<int8_t>(tail[1]);
            ReleaseList(m_VectorParams);
            ReleaseList(m_MatrixParams);
            ReleaseList(m_TextureParams);
            ReleaseList(m_BufferParams);
            ReleaseList(m_ConstantBuffers);
            ReleaseList(m_ConstantBufferBindings);
            ReleaseList(m_UAVParams);
            ReleaseList(m_Samplers);
            memcpy(&m_ShaderRequirements, tail + 36, 4);
            cache.SkipInBlock(size);
            return;
        }
    cache.Read(m_BlobIndex);
    ReadList(transfer, m_Channels.m_Channels);
    cache.Read(m_Channels.m_SourceMap);
    ReadList(transfer, m_KeywordIndices);
    int8_t tier = 0, type = 0;
    cache.Read(tier);
    cache.Read(type);
    m_ShaderHardwareTier = tier;
    m_GpuProgramType = type;
    transfer.Align();
    ReadList(transfer, m_VectorParams);
    ReadList(transfer, m_MatrixParams);
    ReadList(transfer, m_TextureParams);
    ReadList(transfer, m_BufferParams);
    ReadList(transfer, m_ConstantBuffers);
    ReadList(transfer, m_ConstantBufferBindings);
    ReadList(transfer, m_UAVParams);
    ReadList(transfer, m_Samplers);
    cache.Read(m_ShaderRequirements);
}
