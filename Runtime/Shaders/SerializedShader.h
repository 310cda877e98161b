#pragma once
// The parsed form of a shader as its asset stores it: properties, sub-shaders with their tags, passes with
// their name table, render state and one program list per stage. It lives from the read until the
// shader's runtime form is built from it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Shaders/SerializedSubProgram.h"
#include "Runtime/Shaders/ShaderTags.h"

// Every record of the tree, and every vector and map in it, is read by a converting reader whatever type
// name its stored node carries.

// A vector of the tree holds exactly its stored count once read: a loaded tree keeps no spare room.
template<class T>
void FitStoredCapacity(dynamic_array<T>& data)
{
    if (data.capacity() == data.size())
        return;
    dynamic_array<T> fresh(data.get_label());
    fresh.reserve(data.size());
    for (T& element : data)
        fresh.push_back(std::move(element));
    data.swap(fresh);
}
template<class TransferFunction, class T>
void TransferStoredVector(TransferFunction& transfer, dynamic_array<T>& data, const char* name)
{
    TransferAnyStoredType(transfer, data, name);
    if constexpr (TransferFunction::IsReading())
        FitStoredCapacity(data);
}

// A stored "map": pairs in ascending key order, kept as a list (the trees are small).
template<class K, class V>
struct StoredMap
{
    dynamic_array<std::pair<K, V>> pairs{kMemShader};
};
template<class K, class V>
struct SerializeTraits<StoredMap<K, V>>
{
    static const char* GetTypeString(const StoredMap<K, V>*) { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(StoredMap<K, V>& data, TransferFunction& transfer) { transfer.TransferSTLStyleArray(data.pairs); }
};

// Ascending unsigned byte order of texts; a prefix sorts first.
inline bool StoredTextLess(const CoreString& a, const CoreString& b)
{
    const size_t n = std::min(a.size(), b.size());
    const int c = memcmp(a.c_str(), b.c_str(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
}

template<class V>
void SortStoredPairs(dynamic_array<std::pair<CoreString, V>>& pairs)
{
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return StoredTextLess(a.first, b.first); });
}

// Stored pairs as the map a reader fills: in key order, a repeated key keeping its first stored value.
template<class V>
void MakeStoredPairsAMap(dynamic_array<std::pair<CoreString, V>>& pairs)
{
    auto less = [](const auto& a, const auto& b) { return StoredTextLess(a.first, b.first); };
    if (!std::is_sorted(pairs.begin(), pairs.end(), less))
        std::stable_sort(pairs.begin(), pairs.end(), less);
    auto end = std::unique(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    pairs.resize(static_cast<size_t>(end - pairs.begin()));
}

// Tag name identifier to tag value identifier (the tag registry's); texts only while transferred.
struct SerializedTagMap
{
    ORVIX_DECLARE_SERIALIZE(SerializedTagMap)
    static constexpr bool kReadsAnyStoredType = true;
    dynamic_array<std::pair<int32_t, int32_t>> tags{kMemShader};

    int32_t Find(int32_t name) const; // the value identifier, 0 when absent
    void Set(int32_t name, int32_t value);

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A property name crosses the stream as its text ("<noninit>" for the unset name).
inline constexpr std::string_view kUnsetPropertyNameText = "<noninit>";
template<class TransferFunction>
void TransferPropertyNameText(TransferFunction& transfer, ShaderPropertyName& name)
{
    if constexpr (std::is_same_v<TransferFunction, BinaryStreamReader>)
    {
        // A pass state stores dozens of values, nearly all unnamed: the unset name is recognised in place.
        constexpr size_t kStoredSize = 4 + ((kUnsetPropertyNameText.size() + 3) & ~size_t(3));
        size_t available = 0;
        if (const uint8_t* run = transfer.GetCachedReader().ContiguousRun(kStoredSize, available))
        {
            uint32_t length;
            memcpy(&length, run, 4);
            if (length == kUnsetPropertyNameText.size() && memcmp(run + 4, kUnsetPropertyNameText.data(), length) == 0)
            {
                transfer.GetCachedReader().SkipInBlock(kStoredSize);
                name = kShaderPropertyNameUnset;
                return;
            }
        }
    }
    if constexpr (TransferFunction::IsReading() && !TransferFunction::IsConvertingRead())
    {
        CoreString text(kMemString);
        transfer.Transfer(text, "name");
        name = kShaderPropertyNameUnset;
        // A pass state stores dozens of values, nearly all unnamed: the unset name needs no registry lookup.
        if (text.size() != kUnsetPropertyNameText.size() || memcmp(text.c_str(), kUnsetPropertyNameText.data(), text.size()) != 0)
            ShaderPropertyNameInit(name, text.c_str());
    }
    else
    {
        // A converting read that misses the field keeps the current name; it reads the text whatever type
        // the stored node carries.
        CoreString text(ShaderPropertyNameGetName(name));
        TransferAnyStoredType(transfer, text, "name");
        if constexpr (TransferFunction::IsReading())
        {
            name = kShaderPropertyNameUnset;
            ShaderPropertyNameInit(name, text.c_str());
        }
    }
}

struct SerializedShaderFloatValue
{
    ORVIX_DECLARE_SERIALIZE(SerializedShaderFloatValue)
    static constexpr bool kReadsAnyStoredType = true;
    float val = 0.0f;
    ShaderPropertyName name = kShaderPropertyNameUnset; // a material property that replaces val

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (std::is_same_v<TransferFunction, BinaryStreamReader>)
        {
            // The value and an unset name in one look at the block: a pass state stores dozens of them.
            constexpr size_t kStoredSize = 8 + ((kUnsetPropertyNameText.size() + 3) & ~size_t(3));
            size_t available = 0;
            if (const uint8_t* run = transfer.GetCachedReader().ContiguousRun(kStoredSize, available))
            {
                uint32_t length;
                memcpy(&length, run + 4, 4);
                if (length == kUnsetPropertyNameText.size() && memcmp(run + 8, kUnsetPropertyNameText.data(), length) == 0)
                {
                    memcpy(&val, run, 4);
                    name = kShaderPropertyNameUnset;
                    transfer.GetCachedReader().SkipInBlock(kStoredSize);
                    return;
                }
            }
        }
        transfer.Transfer(val, "val");
        TransferPropertyNameText(transfer, name);
    }
};

struct SerializedShaderVectorValue
{
    ORVIX_DECLARE_SERIALIZE(SerializedShaderVectorValue)
    static constexpr bool kReadsAnyStoredType = true;
    SerializedShaderFloatValue x, y, z, w;
    ShaderPropertyName name = kShaderPropertyNameUnset;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
        TransferPropertyNameText(transfer, name);
    }
};

struct SerializedShaderRTBlendState
{
    ORVIX_DECLARE_SERIALIZE(SerializedShaderRTBlendState)
    static constexpr bool kReadsAnyStoredType = true;
    SerializedShaderRTBlendState();
    SerializedShaderFloatValue srcBlend, destBlend, srcBlendAlpha, destBlendAlpha, blendOp, blendOpAlpha, colMask;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(srcBlend, "srcBlend");
        transfer.Transfer(destBlend, "destBlend");
        transfer.Transfer(srcBlendAlpha, "srcBlendAlpha");
        transfer.Transfer(destBlendAlpha, "destBlendAlpha");
        transfer.Transfer(blendOp, "blendOp");
        transfer.Transfer(blendOpAlpha, "blendOpAlpha");
        transfer.Transfer(colMask, "colMask");
    }
};

struct SerializedStencilOp
{
    ORVIX_DECLARE_SERIALIZE(SerializedStencilOp)
    static constexpr bool kReadsAnyStoredType = true;
    SerializedShaderFloatValue pass, fail, zFail, comp;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(pass, "pass");
        transfer.Transfer(fail, "fail");
        transfer.Transfer(zFail, "zFail");
        transfer.Transfer(comp, "comp");
    }
};

struct SerializedShaderState
{
    ORVIX_DECLARE_SERIALIZE(SerializedShaderState)
    static constexpr bool kReadsAnyStoredType = true;
    CoreString m_Name{kMemString};
    SerializedShaderFloatValue zClip, zTest, zWrite, culling, offsetFactor, offsetUnits, alphaToMask;
    SerializedShaderRTBlendState rtBlend[8];
    SerializedStencilOp stencilOp, stencilOpFront, stencilOpBack;
    SerializedShaderFloatValue stencilReadMask, stencilWriteMask, stencilRef, fogStart, fogEnd, fogDensity;
    SerializedShaderVectorValue fogColor;
    int32_t fogMode = -1;
    int32_t gpuProgramID = -1;
    SerializedTagMap m_Tags;
    int32_t m_LOD = 0;
    bool lighting = false;
    bool rtSeparateBlend = false;

    // The plain reader's path: the runs of unnamed values read in place, the rest field by field.
    void ReadFromStream(BinaryStreamReader& transfer);
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    // The fields after the fog colour, which both paths transfer one by one.
    template<class TransferFunction>
    void TransferAfterFogColor(TransferFunction& transfer)
    {
        transfer.Transfer(fogMode, "fogMode");
        transfer.Transfer(gpuProgramID, "gpuProgramID");
        transfer.Transfer(m_Tags, "m_Tags");
        transfer.Transfer(m_LOD, "m_LOD");
        transfer.Transfer(lighting, "lighting");
        transfer.Align();
    }
};

struct SerializedProgram
{
    ORVIX_DECLARE_SERIALIZE(SerializedProgram)
    static constexpr bool kReadsAnyStoredType = true;
    dynamic_array<SerializedSubProgram> m_SubPrograms{kMemShader};
    // The plain reader's form of a list whose records all name program-data entries, in place of
    // m_SubPrograms (which is then empty): a shader's records are read once and live only until its runtime
    // form is built, and the entries carry everything but the selection.
    dynamic_array<StoredSubProgramSelection> m_Selections{kMemShader};

    size_t GetRecordCount() const { return m_SubPrograms.size() + m_Selections.size(); }
    // The selections as whole records at the front of m_SubPrograms, for the code that wants records.
    void ExpandSelections();
    // Room for the selections of a pass's stage lists in one block: the first list read sizes it for every
    // stage left, as long as its own; a later list that fits takes its part of it.
    struct SelectionRoom
    {
        dynamic_array<StoredSubProgramSelection>* block;
        size_t used;
        size_t listsLeft; // the lists still to be read that may take a part
    };
    void ReadFromStream(BinaryStreamReader& transfer, SelectionRoom* room = nullptr);

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer, SelectionRoom* room = nullptr)
    {
        if constexpr (std::is_same_v<TransferFunction, BinaryStreamReader>)
        {
            ReadFromStream(transfer, room);
            FitStoredCapacity(m_SubPrograms);
            FitStoredCapacity(m_Selections);
        }
        else
        {
            if constexpr (TransferFunction::IsReading())
                m_Selections.clear();
            else
                ExpandSelections();
            TransferStoredVector(transfer, m_SubPrograms, "m_SubPrograms");
        }
        transfer.Align();
    }
};

enum SerializedPassType : int32_t
{
    kSerializedPassNormal = 0,
    kSerializedPassUse = 1,
    kSerializedPassGrab = 2,
};
constexpr int32_t kShaderStageListCount = 6; // 0 unused, 1 vertex, 2 fragment, 3 geometry, 4 hull, 5 domain

struct SerializedPass
{
    ORVIX_DECLARE_SERIALIZE(SerializedPass)
    static constexpr bool kReadsAnyStoredType = true;
    int32_t m_Type = kSerializedPassNormal;
    SerializedShaderState m_State;
    uint32_t m_ProgramMask = 0;
    SerializedProgram programs[kShaderStageListCount];
    bool m_HasInstancingVariant = false;
    CoreString m_UseName{kMemString};
    CoreString m_Name{kMemString};
    CoreString m_TextureName{kMemString};
    SerializedTagMap m_Tags;
    StoredMap<CoreString, int32_t> m_NameIndices;
    // Not stored: the keywords the last ResolveNames looked up, each by its name's place in the name table,
    // so that the pass build's entry reads need not ask the registry for them again.
    struct ResolvedKeyword
    {
        uint32_t pair;
        int32_t keyword;
    };
    static constexpr size_t kResolvedKeywords = 16;
    ResolvedKeyword m_ResolvedKeywords[kResolvedKeywords] = {};
    uint32_t m_ResolvedKeywordCount = 0;
    // Not stored: the block the plain reader puts the stage lists' selections in (they refer into it), one
    // allocation for the pass rather than one per list. Empty when each list holds its own, as a copy's do.
    struct SelectionBlock
    {
        dynamic_array<StoredSubProgramSelection> data{kMemShader};
        SelectionBlock() = default;
        SelectionBlock(const SelectionBlock&) {}
        SelectionBlock(SelectionBlock&&) noexcept = default;
        // The lists, assigned before it, hold copies of their own by now.
        SelectionBlock& operator=(const SelectionBlock& other)
        {
            // A pass assigned to itself keeps its lists where they are.
            if (this != &other)
                data = dynamic_array<StoredSubProgramSelection>(kMemShader);
            return *this;
        }
        SelectionBlock& operator=(SelectionBlock&&) noexcept = default;
    };
    SelectionBlock m_SelectionBlock;
    uint32_t m_ResolvedGeneration = 0; // the keyword registry's, when they were looked up

    // After a read: parameter names and keyword bits from the name table.
    void ResolveNames();
    // The stage lists that refer into the selection block take copies of their own, and the block goes.
    void ReleaseSelectionBlock();
    // Before a write: the name table and the numbers from the names and keyword bits.
    void BuildNameIndices();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct SerializedTextureProperty
{
    ORVIX_DECLARE_SERIALIZE(SerializedTextureProperty)
    static constexpr bool kReadsAnyStoredType = true;
    CoreString m_DefaultName{kMemString};
    int32_t m_TexDim = 1;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_DefaultName, "m_DefaultName");
        transfer.Transfer(m_TexDim, "m_TexDim");
    }
};

enum SerializedPropertyType : int32_t
{
    kSerializedPropColor = 0,
    kSerializedPropVector = 1,
    kSerializedPropFloat = 2,
    kSerializedPropRange = 3,
    kSerializedPropTexture = 4,
};
constexpr uint32_t kSerializedPropGammaFlag = 0x20;

struct SerializedProperty
{
    ORVIX_DECLARE_SERIALIZE(SerializedProperty)
    static constexpr bool kReadsAnyStoredType = true;
    CoreString m_Name{kMemString};
    CoreString m_Description{kMemString};
    dynamic_array<CoreString> m_Attributes{kMemShader};
    int32_t m_Type = 0;
    uint32_t m_Flags = 0;
    float m_DefValue[4] = {};
    SerializedTextureProperty m_DefTexture;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Description, "m_Description");
        TransferStoredVector(transfer, m_Attributes, "m_Attributes");
        transfer.Align();
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_Flags, "m_Flags");
        transfer.Transfer(m_DefValue[0], "m_DefValue[0]");
        transfer.Transfer(m_DefValue[1], "m_DefValue[1]");
        transfer.Transfer(m_DefValue[2], "m_DefValue[2]");
        transfer.Transfer(m_DefValue[3], "m_DefValue[3]");
        transfer.Transfer(m_DefTexture, "m_DefTexture");
    }
};

struct SerializedProperties
{
    ORVIX_DECLARE_SERIALIZE(SerializedProperties)
    static constexpr bool kReadsAnyStoredType = true;
    dynamic_array<SerializedProperty> m_Props{kMemShader};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferStoredVector(transfer, m_Props, "m_Props");
        transfer.Align();
    }
};

struct SerializedSubShader
{
    ORVIX_DECLARE_SERIALIZE(SerializedSubShader)
    static constexpr bool kReadsAnyStoredType = true;
    dynamic_array<SerializedPass> m_Passes{kMemShader};
    SerializedTagMap m_Tags;
    int32_t m_LOD = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferStoredVector(transfer, m_Passes, "m_Passes");
        transfer.Align();
        transfer.Transfer(m_Tags, "m_Tags");
        transfer.Transfer(m_LOD, "m_LOD");
    }
};

struct SerializedShaderDependency
{
    ORVIX_DECLARE_SERIALIZE(SerializedShaderDependency)
    static constexpr bool kReadsAnyStoredType = true;
    CoreString from{kMemString};
    CoreString to{kMemString};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(from, "from");
        transfer.Transfer(to, "to");
    }
};

struct SerializedShader
{
    ORVIX_DECLARE_SERIALIZE(SerializedShader)
    static constexpr bool kReadsAnyStoredType = true;
    SerializedProperties m_PropInfo;
    dynamic_array<SerializedSubShader> m_SubShaders{kMemShader};
    CoreString m_Name{kMemString};
    CoreString m_CustomEditorName{kMemString};
    CoreString m_FallbackName{kMemString};
    dynamic_array<SerializedShaderDependency> m_Dependencies{kMemShader};
    bool m_DisableNoSubshadersMessage = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_PropInfo, "m_PropInfo");
        TransferStoredVector(transfer, m_SubShaders, "m_SubShaders");
        transfer.Align();
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_CustomEditorName, "m_CustomEditorName");
        transfer.Transfer(m_FallbackName, "m_FallbackName");
        TransferStoredVector(transfer, m_Dependencies, "m_Dependencies");
        transfer.Align();
        transfer.Transfer(m_DisableNoSubshadersMessage, "m_DisableNoSubshadersMessage");
        transfer.Align();
    }
};

// Renderer kind to shader compiler platform.
uint32_t ShaderCompilerPlatformOfRenderer(int32_t renderer);
// The blob entry for the running device (0, with an error, when its platform is missing).
uint32_t SelectProgramPlatform(const dynamic_array<uint32_t>& platforms);

template<class TransferFunction>
void SerializedTagMap::Transfer(TransferFunction& transfer)
{
    StoredMap<CoreString, CoreString> texts;
    if constexpr (TransferFunction::IsWriting())
    {
        for (const auto& tag : tags)
            texts.pairs.push_back(std::make_pair(ShaderTagIdToName(tag.first), ShaderTagIdToName(tag.second)));
        SortStoredPairs(texts.pairs);
    }
    TransferAnyStoredType(transfer, texts, "tags");
    if constexpr (TransferFunction::IsReading())
    {
        if (!transfer.DidReadLastProperty())
            return;
        // The first value of a repeated name wins; of names the registry takes as one (they differ only in
        // letter case), the one later in byte order.
        MakeStoredPairsAMap(texts.pairs);
        for (const auto& pair : texts.pairs)
            Set(ShaderTagNameToId(pair.first), ShaderTagNameToId(pair.second));
    }
}

template<class TransferFunction>
void SerializedShaderState::Transfer(TransferFunction& transfer)
{
    if constexpr (std::is_same_v<TransferFunction, BinaryStreamReader>)
    {
        ReadFromStream(transfer);
        return;
    }
    transfer.SetVersion(2);
    transfer.Transfer(m_Name, "m_Name");
    static const char* const kBlendNames[8] = {"rtBlend0", "rtBlend1", "rtBlend2", "rtBlend3", "rtBlend4", "rtBlend5", "rtBlend6", "rtBlend7"};
    for (int32_t i = 0; i < 8; ++i)
        transfer.Transfer(rtBlend[i], kBlendNames[i]);
    transfer.Transfer(rtSeparateBlend, "rtSeparateBlend");
    transfer.Align();
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (transfer.IsOldVersion(1))
        {
            transfer.Transfer(rtBlend[0].srcBlend, "srcBlend");
            transfer.Transfer(rtBlend[0].destBlend, "destBlend");
            transfer.Transfer(rtBlend[0].srcBlendAlpha, "srcBlendAlpha");
            transfer.Transfer(rtBlend[0].destBlendAlpha, "destBlendAlpha");
            transfer.Transfer(rtBlend[0].blendOp, "blendOp");
            transfer.Transfer(rtBlend[0].blendOpAlpha, "blendOpAlpha");
            transfer.Transfer(rtBlend[0].colMask, "colMask");
            rtSeparateBlend = false;
        }
    }
    transfer.Transfer(zClip, "zClip");
    transfer.Transfer(zTest, "zTest");
    transfer.Transfer(zWrite, "zWrite");
    transfer.Transfer(culling, "culling");
    transfer.Transfer(offsetFactor, "offsetFactor");
    transfer.Transfer(offsetUnits, "offsetUnits");
    transfer.Transfer(alphaToMask, "alphaToMask");
    transfer.Transfer(stencilOp, "stencilOp");
    transfer.Transfer(stencilOpFront, "stencilOpFront");
    transfer.Transfer(stencilOpBack, "stencilOpBack");
    transfer.Transfer(stencilReadMask, "stencilReadMask");
    transfer.Transfer(stencilWriteMask, "stencilWriteMask");
    transfer.Transfer(stencilRef, "stencilRef");
    transfer.Transfer(fogStart, "fogStart");
    transfer.Transfer(fogEnd, "fogEnd");
    transfer.Transfer(fogDensity, "fogDensity");
    transfer.Transfer(fogColor, "fogColor");
    TransferAfterFogColor(transfer);
}

template<class TransferFunction>
void SerializedPass::Transfer(TransferFunction& transfer)
{
    if constexpr (TransferFunction::IsWriting())
    {
        for (SerializedProgram& program : programs)
            program.ExpandSelections();
        BuildNameIndices();
    }
    if constexpr (TransferFunction::IsReading())
        m_NameIndices.pairs.clear();
    TransferAnyStoredType(transfer, m_NameIndices, "m_NameIndices");
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_State, "m_State");
    transfer.Transfer(m_ProgramMask, "m_ProgramMask");
    static const char* const kStageNames[kShaderStageListCount] = {nullptr, "progVertex", "progFragment", "progGeometry", "progHull", "progDomain"};
    if constexpr (std::is_same_v<TransferFunction, BinaryStreamReader>)
    {
        ReleaseSelectionBlock();
        SerializedProgram::SelectionRoom room{&m_SelectionBlock.data, 0, 0};
        for (int32_t stage = 1; stage < kShaderStageListCount; ++stage)
        {
            room.listsLeft = static_cast<size_t>(std::popcount(m_ProgramMask >> stage));
            programs[stage].Transfer(transfer, &room);
            transfer.Align();
        }
        // A block with room no list kept goes: the lists then hold their own, a loaded tree keeping no spare room.
        size_t kept = 0;
        for (const SerializedProgram& program : programs)
            kept += program.m_Selections.owns_data() ? 0 : program.m_Selections.size();
        if (kept != m_SelectionBlock.data.size())
            ReleaseSelectionBlock();
    }
    else
        for (int32_t stage = 1; stage < kShaderStageListCount; ++stage)
        {
            transfer.Transfer(programs[stage], kStageNames[stage]);
            transfer.Align();
        }
    transfer.Transfer(m_HasInstancingVariant, "m_HasInstancingVariant");
    transfer.Align();
    transfer.Transfer(m_UseName, "m_UseName");
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_TextureName, "m_TextureName");
    transfer.Transfer(m_Tags, "m_Tags");
    if constexpr (TransferFunction::IsReading())
        ResolveNames();
}
