#include "Runtime/Shaders/SerializedSubProgram.h"

#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"

void ParserBindChannels::Add(int32_t source, int32_t target)
{
    if (target != -1)
    {
        bool replaced = false;
        for (ShaderBindChannel& channel : m_Channels)
            if (channel.target == target)
            {
                channel.source = static_cast<int8_t>(source);
                replaced = true;
                break;
            }
        if (!replaced)
        {
            ShaderBindChannel channel;
            channel.source = static_cast<int8_t>(source);
            channel.target = static_cast<int8_t>(target);
            m_Channels.push_back(channel);
        }
    }
    m_SourceMap |= static_cast<int32_t>(1u << (static_cast<uint32_t>(source) % 32));
}

// No reservations: a shader holds a record per variant and stage, most with few parameters or none, and
// the readers size the lists they fill.
SerializedSubProgram::SerializedSubProgram() = default;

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
    p.m_Type = static_cast<int8_t>(type);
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
    p.m_Dim = static_cast<int8_t>(dim);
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
// A stored count of 0 empties the list without the general array path; any other count takes that path.
template<class List>
void ReadList(BinaryStreamReader& transfer, List& list)
{
    uint32_t count;
    if (transfer.GetCachedReader().PeekInBlock(count) && count == 0)
    {
        transfer.GetCachedReader().SkipPeeked();
        list.clear();
    }
    else
        transfer.TransferSTLStyleArray(list);
    transfer.Align();
}
} // namespace

void SerializedSubProgram::ReadFromStream(BinaryStreamReader& transfer)
{
    CacheBlockReader& cache = transfer.GetCachedReader();
    cache.Read(m_BlobIndex);
    ReadList(transfer, m_Channels.m_Channels);
    cache.Read(m_Channels.m_SourceMap);
    ReadList(transfer, m_KeywordIndices);
    cache.Read(m_ShaderHardwareTier);
    cache.Read(m_GpuProgramType);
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
    programType = m_GpuProgramType;
}
