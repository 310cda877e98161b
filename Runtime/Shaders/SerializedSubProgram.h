#pragma once
// One compiled variant of one program stage as a shader asset stores it: its program type, tier and
// feature needs, keywords, vertex channel bindings and parameter layout. A record either holds all of it
// or only its selection fields and an index into the shader's program data, where the whole variant is
// stored as a binary entry (ShaderProgramBlob.h) with the program code.
//
// Names and keywords are stored as indices into the owning pass's name table; the names and the keyword
// set are filled after a read (SerializedPass) and are never stored themselves.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Shaders/ShaderKeywords.h"

struct ShaderBindChannel
{
    ORVIX_DECLARE_SERIALIZE(ShaderBindChannel)
    int8_t source = -1;
    int8_t target = -1; // -1 unbound; 12-27 the generic inputs 0-15

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(source, "source");
        transfer.Transfer(target, "target");
    }
};

struct ParserBindChannels
{
    ORVIX_DECLARE_SERIALIZE(ParserBindChannels)
    dynamic_array<ShaderBindChannel> m_Channels{kMemShader};
    int32_t m_SourceMap = 0; // bit i: vertex channel i is read

    // Replaces the source of the pair with that target, else appends; the source's bit is set either way.
    void Add(int32_t source, int32_t target);

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Channels, "m_Channels");
        transfer.Align();
        transfer.Transfer(m_SourceMap, "m_SourceMap");
    }
};

// Vector and matrix parameters differ only in their last field: the component count of a vector, the row
// count of a matrix (which always has 4 columns).
template<class Kind>
struct SerializedValueParameter
{
    static const char* GetTypeString() { return Kind::kTypeName; }
    CoreString name{kMemString};
    int32_t m_NameIndex = -1;
    int32_t m_Index = 0;
    int32_t m_ArraySize = 0;
    int8_t m_Type = 0;
    int8_t m_Count = 0; // m_Dim or m_RowCount

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NameIndex, "m_NameIndex");
        transfer.Transfer(m_Index, "m_Index");
        transfer.Transfer(m_ArraySize, "m_ArraySize");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_Count, Kind::kCountName);
        transfer.Align();
    }
};
struct VectorParameterKind
{
    static constexpr const char* kTypeName = "VectorParameter";
    static constexpr const char* kCountName = "m_Dim";
};
struct MatrixParameterKind
{
    static constexpr const char* kTypeName = "MatrixParameter";
    static constexpr const char* kCountName = "m_RowCount";
};
typedef SerializedValueParameter<VectorParameterKind> SerializedVectorParameter;
typedef SerializedValueParameter<MatrixParameterKind> SerializedMatrixParameter;

struct SerializedTextureParameter
{
    static const char* GetTypeString() { return "TextureParameter"; }
    CoreString name{kMemString};
    int32_t m_NameIndex = -1;
    int32_t m_Index = 0;
    int32_t m_SamplerIndex = -1;
    int8_t m_Dim = 0; // 2 2D, 3 3D, 4 cube, 5 2D array, 6 cube array

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NameIndex, "m_NameIndex");
        transfer.Transfer(m_Index, "m_Index");
        transfer.Transfer(m_SamplerIndex, "m_SamplerIndex");
        transfer.Transfer(m_Dim, "m_Dim");
        transfer.Align();
    }
};

struct SerializedBufferBinding
{
    static const char* GetTypeString() { return "BufferBinding"; }
    CoreString name{kMemString};
    int32_t m_NameIndex = -1;
    int32_t m_Index = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NameIndex, "m_NameIndex");
        transfer.Transfer(m_Index, "m_Index");
    }
};

struct SerializedUAVParameter
{
    static const char* GetTypeString() { return "UAVParameter"; }
    CoreString name{kMemString};
    int32_t m_NameIndex = -1;
    int32_t m_Index = 0;
    int32_t m_OriginalIndex = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NameIndex, "m_NameIndex");
        transfer.Transfer(m_Index, "m_Index");
        transfer.Transfer(m_OriginalIndex, "m_OriginalIndex");
    }
};

struct SerializedSamplerParameter
{
    static const char* GetTypeString() { return "SamplerParameter"; }
    uint32_t sampler = 0;
    int32_t bindPoint = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(sampler, "sampler");
        transfer.Transfer(bindPoint, "bindPoint");
    }
};

struct SerializedConstantBuffer
{
    static const char* GetTypeString() { return "ConstantBuffer"; }
    CoreString name{kMemString};
    int32_t m_NameIndex = -1;
    dynamic_array<SerializedMatrixParameter> m_MatrixParams{kMemShader};
    dynamic_array<SerializedVectorParameter> m_VectorParams{kMemShader};
    int32_t m_Size = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NameIndex, "m_NameIndex");
        transfer.Transfer(m_MatrixParams, "m_MatrixParams");
        transfer.Align();
        transfer.Transfer(m_VectorParams, "m_VectorParams");
        transfer.Align();
        transfer.Transfer(m_Size, "m_Size");
    }
};

// m_ShaderHardwareTier above 2 matches every tier.
constexpr int8_t kShaderHardwareTierAny = 3;
constexpr uint32_t kSubProgramNoBlob = 0xFFFFFFFFu;

struct SerializedSubProgram
{
    ORVIX_DECLARE_SERIALIZE(SerializedSubProgram)
    SerializedSubProgram();

    // Filled by the binary entry reader; the parameters go into the last constant buffer once one exists.
    void AddConstantBuffer(const CoreString& name, int32_t size);
    void AddVectorParam(const CoreString& name, int32_t index, int32_t arraySize, int32_t type, int32_t dim);
    void AddMatrixParam(const CoreString& name, int32_t index, int32_t arraySize, int32_t type, int32_t rowCount);
    void AddTextureParam(const CoreString& name, int32_t index, int32_t samplerIndex, int32_t dim);
    void AddBufferParam(const CoreString& name, int32_t index);
    void AddConstantBufferBinding(const CoreString& name, int32_t index);
    void AddUAVParam(const CoreString& name, int32_t index, int32_t originalIndex);
    void AddSampler(uint32_t sampler, int32_t bindPoint);

    uint32_t m_BlobIndex = kSubProgramNoBlob;
    ParserBindChannels m_Channels;
    dynamic_array<uint16_t> m_KeywordIndices{kMemShader};
    int8_t m_ShaderHardwareTier = kShaderHardwareTierAny;
    int8_t m_GpuProgramType = 0;
    dynamic_array<SerializedVectorParameter> m_VectorParams{kMemShader};
    dynamic_array<SerializedMatrixParameter> m_MatrixParams{kMemShader};
    dynamic_array<SerializedTextureParameter> m_TextureParams{kMemShader};
    dynamic_array<SerializedBufferBinding> m_BufferParams{kMemShader};
    dynamic_array<SerializedConstantBuffer> m_ConstantBuffers{kMemShader};
    dynamic_array<SerializedBufferBinding> m_ConstantBufferBindings{kMemShader};
    dynamic_array<SerializedUAVParameter> m_UAVParams{kMemShader};
    dynamic_array<SerializedSamplerParameter> m_Samplers{kMemShader};
    int32_t m_ShaderRequirements = 0;

    // Not stored.
    dynamic_array<uint8_t> programCode{kMemDynamicArray};
    ShaderKeywordSet keywords;
    // The wider program type a binary entry carries (the stored field is one byte).
    int32_t programType = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_BlobIndex, "m_BlobIndex");
        transfer.Transfer(m_Channels, "m_Channels");
        transfer.Transfer(m_KeywordIndices, "m_KeywordIndices");
        transfer.Align();
        transfer.Transfer(m_ShaderHardwareTier, "m_ShaderHardwareTier");
        transfer.Transfer(m_GpuProgramType, "m_GpuProgramType");
        transfer.Align();
        transfer.Transfer(m_VectorParams, "m_VectorParams");
        transfer.Align();
        transfer.Transfer(m_MatrixParams, "m_MatrixParams");
        transfer.Align();
        transfer.Transfer(m_TextureParams, "m_TextureParams");
        transfer.Align();
        transfer.Transfer(m_BufferParams, "m_BufferParams");
        transfer.Align();
        transfer.Transfer(m_ConstantBuffers, "m_ConstantBuffers");
        transfer.Align();
        transfer.Transfer(m_ConstantBufferBindings, "m_ConstantBufferBindings");
        transfer.Align();
        transfer.Transfer(m_UAVParams, "m_UAVParams");
        transfer.Align();
        transfer.Transfer(m_Samplers, "m_Samplers");
        transfer.Align();
        transfer.Transfer(m_ShaderRequirements, "m_ShaderRequirements");
        if constexpr (TransferFunction::IsReading())
            programType = m_GpuProgramType;
    }
};
