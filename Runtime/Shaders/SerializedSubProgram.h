#pragma once
// One compiled variant of one program stage as a shader asset stores it: its program type, tier and
// feature needs, keywords, vertex channel bindings and parameter layout. A record either holds all of it
// or only its selection fields and an index into the shader's program data, where the whole variant is
// stored as a binary entry (ShaderProgramBlob.h) with the program code.
//
// Names and keywords are stored as indices into the owning pass's name table; the names and the keyword
// set are filled after a read (SerializedPass) and are never stored themselves.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class BinaryStreamReader;

// A 32-bit member stored as one signed byte: the low byte is written, and a read widens the stored byte
// with its sign. A field the stored data lacks leaves the member's low byte, widened the same way.
template<class TransferFunction>
void TransferAsSInt8(TransferFunction& transfer, int32_t& member, const char* name)
{
    int8_t stored = static_cast<int8_t>(member);
    transfer.Transfer(stored, name);
    if constexpr (TransferFunction::IsReading())
        member = stored;
}

// The lists of these records pad after their elements. In the type tree the padding belongs to the
// list's "Array" node, as the stored trees have it; the stream forms pad at the same point either way.
template<class TransferFunction, class List>
void TransferPaddedList(TransferFunction& transfer, List& list, const char* name)
{
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        transfer.PushField(name, SerializeTraits<List>::GetTypeString(&list), &list, kNoTransferMetaFlags);
        SerializeTraits<List>::Transfer(list, transfer);
        transfer.Align();
        transfer.PopField();
    }
    else
    {
        transfer.Transfer(list, name);
        transfer.Align();
    }
}

struct ShaderBindChannel
{
    ORVIX_DECLARE_SERIALIZE(ShaderBindChannel)
    int32_t source = -1;
    int32_t target = -1; // -1 unbound; 12-27 the generic inputs 0-15

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferAsSInt8(transfer, source, "source");
        TransferAsSInt8(transfer, target, "target");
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
    int32_t m_Type = 0; // base type of the values
    int8_t m_Count = 0; // m_Dim or m_RowCount

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NameIndex, "m_NameIndex");
        transfer.Transfer(m_Index, "m_Index");
        transfer.Transfer(m_ArraySize, "m_ArraySize");
        TransferAsSInt8(transfer, m_Type, "m_Type");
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
    int32_t m_Dim = 0; // 2 2D, 3 3D, 4 cube, 5 2D array, 6 cube array

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NameIndex, "m_NameIndex");
        transfer.Transfer(m_Index, "m_Index");
        transfer.Transfer(m_SamplerIndex, "m_SamplerIndex");
        TransferAsSInt8(transfer, m_Dim, "m_Dim");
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
        TransferPaddedList(transfer, m_MatrixParams, "m_MatrixParams");
        TransferPaddedList(transfer, m_VectorParams, "m_VectorParams");
        transfer.Transfer(m_Size, "m_Size");
    }
};

// m_ShaderHardwareTier above 2 matches every tier.
constexpr int8_t kShaderHardwareTierAny = 3;
constexpr uint32_t kSubProgramNoBlob = 0xFFFFFFFFu;
// The most keywords a record kept as a selection (below) names; a record with more is read whole.
constexpr size_t kSelectionKeywords = 8;

struct StoredSubProgramSelection;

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

    // Held in this order; stored in the order of Transfer. The program code and the keyword set are not
    // stored: the code comes only from a program-data entry, the set from the keyword indices.
    int32_t m_ShaderHardwareTier = kShaderHardwareTierAny;
    int32_t m_GpuProgramType = 0;
    int32_t m_ShaderRequirements = 0;
    dynamic_array<uint8_t> programCode{kMemDynamicArray};
    uint32_t m_BlobIndex = kSubProgramNoBlob;
    ParserBindChannels m_Channels;
    dynamic_array<uint16_t> m_KeywordIndices{kMemShader};
    ShaderKeywordSet keywords;
    dynamic_array<SerializedVectorParameter> m_VectorParams{kMemShader};
    dynamic_array<SerializedMatrixParameter> m_MatrixParams{kMemShader};
    dynamic_array<SerializedTextureParameter> m_TextureParams{kMemShader};
    dynamic_array<SerializedUAVParameter> m_UAVParams{kMemShader};
    dynamic_array<SerializedBufferBinding> m_BufferParams{kMemShader};
    dynamic_array<SerializedConstantBuffer> m_ConstantBuffers{kMemShader};
    dynamic_array<SerializedBufferBinding> m_ConstantBufferBindings{kMemShader};
    dynamic_array<SerializedSamplerParameter> m_Samplers{kMemShader};

    // The plain reader's path: the same fields, with the lists a record leaves empty passed over at once.
    void ReadFromStream(BinaryStreamReader& transfer);
    // The whole record of what a selection kept (its lists empty).
    void AssignSelection(const StoredSubProgramSelection& selection);

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (std::is_same_v<TransferFunction, BinaryStreamReader>)
        {
            ReadFromStream(transfer);
            return;
        }
        transfer.SetVersion(2);
        transfer.Transfer(m_BlobIndex, "m_BlobIndex");
        transfer.Transfer(m_Channels, "m_Channels");
        TransferPaddedList(transfer, m_KeywordIndices, "m_KeywordIndices");
        TransferAsSInt8(transfer, m_ShaderHardwareTier, "m_ShaderHardwareTier");
        TransferAsSInt8(transfer, m_GpuProgramType, "m_GpuProgramType");
        transfer.Align();
        TransferPaddedList(transfer, m_VectorParams, "m_VectorParams");
        TransferPaddedList(transfer, m_MatrixParams, "m_MatrixParams");
        TransferPaddedList(transfer, m_TextureParams, "m_TextureParams");
        TransferPaddedList(transfer, m_BufferParams, "m_BufferParams");
        TransferPaddedList(transfer, m_ConstantBuffers, "m_ConstantBuffers");
        TransferPaddedList(transfer, m_ConstantBufferBindings, "m_ConstantBufferBindings");
        TransferPaddedList(transfer, m_UAVParams, "m_UAVParams");
        TransferPaddedList(transfer, m_Samplers, "m_Samplers");
        transfer.Transfer(m_ShaderRequirements, "m_ShaderRequirements");
    }
};

// What the plain reader keeps of a record that names a program-data entry: the fields that select the
// variant for the device. The entry holds everything else, so the record's empty lists are never built.
struct StoredSubProgramSelection
{
    uint32_t blobIndex = kSubProgramNoBlob;
    int32_t sourceMap = 0;
    int32_t requirements = 0;
    int8_t tier = kShaderHardwareTierAny;
    int8_t gpuProgramType = 0;
    uint8_t keywordCount = 0;
    uint16_t keywordIndices[kSelectionKeywords] = {};
    ShaderKeywordSet keywords; // filled after a read, as a record's

    // Reads the record at the cursor when it names an entry, has no channels, at most kSelectionKeywords keywords and
    // empty lists, and lies in one run; otherwise false, with nothing read.
    bool ReadFromStream(BinaryStreamReader& transfer);
    // The records of that kind lying whole in the run, as many as fit in room (filled from its first
    // element); the bytes they take are added to used.
    static size_t ReadRun(const uint8_t* run, size_t available, StoredSubProgramSelection* room, size_t roomCount, size_t& used);
};
