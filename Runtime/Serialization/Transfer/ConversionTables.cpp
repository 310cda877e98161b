// The process-wide tables of the converting reader: conversions between stored and expected type names,
// and the former names of renamed fields. Both are filled at start-up and only read afterwards.
#include <cstring>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
int CompareNames(const char* a1, const char* a2, const char* b1, const char* b2)
{
    int c = strcmp(a1, b1);
    return c != 0 ? c : strcmp(a2, b2);
}

// ----- conversions

template<class Stored, class Expected>
bool ConvertNumber(void* data, ConvertingReader& reader)
{
    // A stored bool is read as its byte: the file may hold any value there, and only 0 and 1 are bools.
    std::conditional_t<std::is_same_v<Stored, bool>, uint8_t, Stored> stored;
    reader.ReadCurrentValue(stored);
    Expected& out = *static_cast<Expected*>(data);
    if constexpr (std::is_same_v<Expected, bool> && std::is_same_v<Stored, bool>)
        memcpy(&out, &stored, 1); // bool to bool keeps the stored byte
    else if constexpr (std::is_same_v<Expected, bool>)
        out = stored != 0;
    else if constexpr (std::is_same_v<Stored, bool>)
        out = static_cast<Expected>(stored != 0);
    else
        out = static_cast<Expected>(stored);
    return true;
}

// A "Type*" field holds the persistent class identifier (its owner resolves it after the read, as the type
// registry lives above this layer); -1, and 0xFFFF of a stored UInt16, mean none.
template<class Stored>
bool ConvertToClassID(void* data, ConvertingReader& reader)
{
    Stored stored;
    reader.ReadCurrentValue(stored);
    int32_t& out = *static_cast<int32_t*>(data);
    if constexpr (std::is_same_v<Stored, uint16_t>)
        out = stored == 0xFFFF ? -1 : static_cast<int32_t>(stored);
    else
        out = static_cast<int32_t>(stored);
    return true;
}

struct ConversionEntry
{
    CoreString stored;
    CoreString expected;
    ConversionFunction function;
};

template<class Stored, class... Expected>
void RegisterFrom(const char* storedName)
{
    (RegisterConversion(storedName, PrimitiveTypeName<Expected>(), &ConvertNumber<Stored, Expected>), ...);
}

template<class Stored>
void RegisterIntegerRow()
{
    RegisterFrom<Stored, uint64_t, int64_t, int32_t, uint32_t, uint16_t, int16_t, uint8_t, int8_t, bool>(PrimitiveTypeName<Stored>());
}

struct ConversionTable
{
    dynamic_array<ConversionEntry> entries{kMemSerialization};
};

ConversionTable* s_Conversions = nullptr;
bool s_ConversionsFilling = false;

void FillBuiltinConversions()
{
    s_ConversionsFilling = true;
    RegisterConversion("float", "double", &ConvertNumber<float, double>);
    RegisterConversion("double", "float", &ConvertNumber<double, float>);
    RegisterConversion("int", "float", &ConvertNumber<int32_t, float>);
    RegisterIntegerRow<uint64_t>();
    RegisterIntegerRow<int32_t>();
    RegisterIntegerRow<uint32_t>();
    RegisterIntegerRow<uint16_t>();
    RegisterIntegerRow<int16_t>();
    RegisterIntegerRow<uint8_t>();
    RegisterIntegerRow<int8_t>();
    RegisterIntegerRow<bool>();
    RegisterConversion("SInt16", "Type*", &ConvertToClassID<int16_t>);
    RegisterConversion("UInt16", "Type*", &ConvertToClassID<uint16_t>);
    RegisterConversion("int", "Type*", &ConvertToClassID<int32_t>);
    RegisterConversion("unsigned int", "Type*", &ConvertToClassID<uint32_t>);
    s_ConversionsFilling = false;
}

ConversionTable& Conversions()
{
    if (s_Conversions == nullptr)
    {
        s_Conversions = OrvixNew<ConversionTable>(kMemSerialization);
        FillBuiltinConversions();
    }
    return *s_Conversions;
}

// ----- former field names

struct RenameEntry
{
    CoreString typeName;
    CoreString newName;
    CoreString oldName;
};

struct RenameTable
{
    dynamic_array<RenameEntry> entries{kMemSerialization};
    // Old-name texts in entry order, so that the names of one key are one contiguous run.
    dynamic_array<const char*> oldNames{kMemSerialization};
};

RenameTable* s_Renames = nullptr;

const char* const kBuiltinRenames[][3] = {
    {"Camera", "is ortho graphic", "orthographic"},
    {"Light", "m_IndirectIntensity", "m_BounceIntensity"},
    {"Light", "m_Color", "m_ColorFilter"},
    {"RenderSettings", "m_Ambient", "m_AmbientLight"},
    {"RenderSettings", "m_AmbientSkyboxAmount", "m_AmbientIntensity"},
    {"MeshFilter", "m_LodMesh", "m_Mesh"},
    {"PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb"},
    {"PlayerSettings", "defaultWebScreenHeight", "defaultScreenHeightWeb"},
    {"PlayerSettings", "iPhoneBundleVersion", "bundleVersion"},
    {"PlayerSettings", "enableHWStatistics", "submitAnalytics"},
    {"PlayerSettings", "preloadShaders", "keepLoadedShadersAlive"},
    {"PlayerSettings", "Override IPod Music", "muteOtherAudioSources"},
    {"PlayerSettings", "singlePassStereoRendering", "m_StereoRenderingPath"},
    {"RectTransform", "m_Position", "m_AnchoredPosition"},
    {"PhysicMaterial", "bouncyness", "bounciness"},
    {"PhysicsManager", "m_BounceTreshold", "m_BounceThreshold"},
    {"PhysicsManager", "m_SolverIterationCount", "m_DefaultSolverIterations"},
    {"PhysicsManager", "m_SolverVelocityIterationCount", "m_DefaultSolverVelocityIterations"},
    {"PhysicsManager", "m_SolverVelocityIterations", "m_DefaultSolverVelocityIterations"},
    {"GUISkin", "customStyles", "m_CustomStyles"},
    {"MonoBehaviour", "m_EditorClassIdentifier", "m_ScriptingClassIdentifier"},
    {"ParticleSystem", "speed", "simulationSpeed"},
    {"AnimationClip", "m_UseCompression", "m_Compressed"},
    {"AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings"},
    {"AvatarConstant", "m_Skeleton", "m_AvatarSkeleton"},
    {"AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose"},
    {"ControllerConstant", "m_HumanLayerCount", "m_LayerCount"},
    {"ControllerConstant", "m_HumanLayerArray", "m_LayerArray"},
    {"StateConstant", "m_ID", "m_PathID"},
    {"CharacterInfo", "width", "advance"},
};

RenameTable& Renames()
{
    if (s_Renames == nullptr)
    {
        s_Renames = OrvixNew<RenameTable>(kMemSerialization);
        for (const auto& r : kBuiltinRenames)
            RegisterRenamedField(r[0], r[1], r[2]);
    }
    return *s_Renames;
}

void DestroyConverterTables(void*)
{
    OrvixDelete(s_Renames, kMemSerialization);
    s_Renames = nullptr;
    OrvixDelete(s_Conversions, kMemSerialization);
    s_Conversions = nullptr;
}

void CreateConverterTables(void*)
{
    Renames();
    Conversions();
}

RuntimeInitializeAndCleanupRegistrar s_ConverterTablesRegistrar(&CreateConverterTables, &DestroyConverterTables);
}

void RegisterConversion(const char* storedType, const char* expectedType, ConversionFunction function)
{
    if (!s_ConversionsFilling)
        Conversions();
    dynamic_array<ConversionEntry>& entries = s_Conversions->entries;
    size_t at = 0;
    while (at < entries.size() && CompareNames(entries[at].stored.c_str(), entries[at].expected.c_str(), storedType, expectedType) < 0)
        ++at;
    if (at < entries.size() && entries[at].stored == storedType && entries[at].expected == expectedType)
    {
        entries[at].function = function;
        return;
    }
    entries.insert(entries.begin() + at, ConversionEntry{CoreString(storedType, kMemSerialization), CoreString(expectedType, kMemSerialization), function});
}

ConversionFunction FindConversion(const char* storedType, const char* expectedType)
{
    const dynamic_array<ConversionEntry>& entries = Conversions().entries;
    size_t lo = 0, hi = entries.size();
    while (lo < hi)
    {
        const size_t mid = (lo + hi) / 2;
        const int c = CompareNames(entries[mid].stored.c_str(), entries[mid].expected.c_str(), storedType, expectedType);
        if (c == 0)
            return entries[mid].function;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

void RegisterRenamedField(const char* typeName, const char* oldName, const char* newName)
{
    RenameTable& table = s_Renames ? *s_Renames : Renames();
    dynamic_array<RenameEntry>& entries = table.entries;
    size_t at = 0;
    for (; at < entries.size(); ++at)
    {
        const RenameEntry& e = entries[at];
        int c = CompareNames(e.typeName.c_str(), e.newName.c_str(), typeName, newName);
        if (c == 0)
            c = strcmp(e.oldName.c_str(), oldName);
        if (c == 0)
            return;
        if (c > 0)
            break;
    }
    entries.insert(entries.begin() + at,
        RenameEntry{CoreString(typeName, kMemSerialization), CoreString(newName, kMemSerialization), CoreString(oldName, kMemSerialization)});
    table.oldNames.clear();
    for (const RenameEntry& e : entries)
        table.oldNames.push_back(e.oldName.c_str());
}

const char* const* GetOldFieldNames(const char* typeName, const char* newName, uint32_t& count)
{
    count = 0;
    if (typeName == nullptr || newName == nullptr)
        return nullptr;
    const RenameTable& table = Renames();
    const dynamic_array<RenameEntry>& entries = table.entries;
    size_t lo = 0, hi = entries.size();
    while (lo < hi)
    {
        const size_t mid = (lo + hi) / 2;
        if (CompareNames(entries[mid].typeName.c_str(), entries[mid].newName.c_str(), typeName, newName) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    size_t end = lo;
    while (end < entries.size() && entries[end].typeName == typeName && entries[end].newName == newName)
        ++end;
    count = static_cast<uint32_t>(end - lo);
    return count ? table.oldNames.data() + lo : nullptr;
}
