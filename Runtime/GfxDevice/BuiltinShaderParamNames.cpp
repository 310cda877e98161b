/*
 * Maps shader parameter names to fixed indices and back, with a separate index space for per-draw
 * matrices, vectors, matrices and textures. Index to name reads the constant arrays directly; name
 * to index goes through sorted copies of them that also hold aliases and bare array names. Those
 * copies are built once, on the first call that needs them, published through one atomic pointer
 * and then only read, so lookups take no lock. After a clean-up the next lookup builds them again.
 * An index means something only together with its kind: orvix_MatrixV is 2 among the per-draw
 * matrices and 1 among the matrices.
 */
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"


namespace
{
// Serves both as a row of the alias lists and as an entry of the sorted tables. The name is a
// borrowed pointer, so it must outlive the table; here each one is a string literal.
struct NameIndex
{
    const char* name;
    int32_t index;
};
// Describes consecutive indices that can also be found under one bare name. The elements must
// stand next to each other in the name list, because only the first index and the length are kept.
struct NameArray
{
    const char* name;
    int32_t first;
    uint16_t size;
};

// The tables, by index.
const char* const kPerDrawNames[] = {
    "orvix_ObjectToWorld", "orvix_WorldToObject", "orvix_MatrixV", "orvix_MatrixInvV", "glstate_matrix_projection",
    "orvix_MatrixVP",
};
// Aliases work in one direction: looking up _Object2World gives 0, but the name of index 0 is
// orvix_ObjectToWorld.
const NameIndex kPerDrawAliases[] = {
    {"_Object2World", 0}, {"_World2Object", 1},
};
const char* const kVectorNames[] = {
    "orvix_LightColor0", "orvix_LightColor1", "orvix_LightColor2", "orvix_LightColor3", "orvix_LightColor4",
    "orvix_LightColor5", "orvix_LightColor6", "orvix_LightColor7", "orvix_LightPosition0", "orvix_LightPosition1",
    "orvix_LightPosition2", "orvix_LightPosition3", "orvix_LightPosition4", "orvix_LightPosition5",
    "orvix_LightPosition6", "orvix_LightPosition7", "orvix_SpotDirection0", "orvix_SpotDirection1",
    "orvix_SpotDirection2", "orvix_SpotDirection3", "orvix_SpotDirection4", "orvix_SpotDirection5",
    "orvix_SpotDirection6", "orvix_SpotDirection7", "orvix_LightAtten0", "orvix_LightAtten1", "orvix_LightAtten2",
    "orvix_LightAtten3", "orvix_LightAtten4", "orvix_LightAtten5", "orvix_LightAtten6", "orvix_LightAtten7",
    "orvix_VertexLightParams", "glstate_lightmodel_ambient", "_WorldSpaceLightPos0", "_LightColor0",
    "_WorldSpaceCameraPos", "orvix_WorldTransformParams", "_ProjectionParams", "_ScreenParams", "_ZBufferParams",
    "orvix_OrthoParams", "_LightPositionRange", "orvix_Ambient", "orvix_LightmapFade", "orvix_OcclusionMaskSelector",
    "orvix_ProbesOcclusion", "_ShadowOffsets0", "_ShadowOffsets1", "_ShadowOffsets2", "_ShadowOffsets3",
    "_LightShadowData", "orvix_LightShadowBias", "_LightSplitsNear", "_LightSplitsFar", "orvix_ShadowSplitSpheres0",
    "orvix_ShadowSplitSpheres1", "orvix_ShadowSplitSpheres2", "orvix_ShadowSplitSpheres3", "orvix_ShadowSplitSqRadii",
    "orvix_ShadowCascadeScales", "orvix_ShadowFadeCenterAndType", "orvix_ShadowColor", "orvix_LODFade",
    "orvix_LightmapST", "orvix_DynamicLightmapST", "orvix_SHAr", "orvix_SHAg", "orvix_SHAb", "orvix_SHBr",
    "orvix_SHBg", "orvix_SHBb", "orvix_SHC", "_Time", "_SinTime", "_CosTime", "_PiTime", "orvix_DeltaTime",
    "orvix_4LightPosX0", "orvix_4LightPosY0", "orvix_4LightPosZ0", "orvix_4LightAtten0", "orvix_FogStart",
    "orvix_FogEnd", "orvix_FogDensity", "orvix_FogColor", "orvix_FogParams", "orvix_CameraWorldClipPlanes0",
    "orvix_CameraWorldClipPlanes1", "orvix_CameraWorldClipPlanes2", "orvix_CameraWorldClipPlanes3",
    "orvix_CameraWorldClipPlanes4", "orvix_CameraWorldClipPlanes5", "orvix_AmbientSky", "orvix_AmbientEquator",
    "orvix_AmbientGround", "orvix_IndirectSpecColor", "orvix_SpecCube0_HDR", "orvix_SpecCube0_BoxMax",
    "orvix_SpecCube0_BoxMin", "orvix_SpecCube0_ProbePosition", "orvix_SpecCube1_HDR", "orvix_SpecCube1_BoxMax",
    "orvix_SpecCube1_BoxMin", "orvix_SpecCube1_ProbePosition", "orvix_BillboardNormal", "orvix_BillboardTangent",
    "orvix_BillboardCameraParams", "orvix_ProbeVolumeMin", "orvix_ProbeVolumeSizeInv", "orvix_ProbeVolumeParams",
    "orvix_StereoEyeIndex", "orvix_LightIndicesOffsetAndCount", "orvix_MotionVectorsParams",
};
// The numbers are positions in kVectorNames written out by hand, so inserting or moving a name
// there means renumbering these rows and those of kVectorArrays.
const NameIndex kVectorAliases[] = {
    {"glstate_light0_diffuse", 0}, {"glstate_light1_diffuse", 1}, {"glstate_light2_diffuse", 2},
    {"glstate_light3_diffuse", 3}, {"glstate_light0_position", 8}, {"glstate_light1_position", 9},
    {"glstate_light2_position", 10}, {"glstate_light3_position", 11}, {"glstate_light0_spotDirection", 16},
    {"glstate_light1_spotDirection", 17}, {"glstate_light2_spotDirection", 18}, {"glstate_light3_spotDirection", 19},
    {"glstate_light0_attenuation", 24}, {"glstate_light1_attenuation", 25}, {"glstate_light2_attenuation", 26},
    {"glstate_light3_attenuation", 27},
};
// {"_ShadowOffsets", 47, 4} covers indices 47 to 50, which are _ShadowOffsets0 to _ShadowOffsets3.
const NameArray kVectorArrays[] = {
    {"orvix_LightColor", 0, 8},
    {"orvix_LightPosition", 8, 8},
    {"orvix_SpotDirection", 16, 8},
    {"orvix_LightAtten", 24, 8},
    {"_ShadowOffsets", 47, 4},
    {"orvix_ShadowSplitSpheres", 55, 4},
    {"orvix_CameraWorldClipPlanes", 87, 6},
};
const char* const kMatrixNames[] = {
    "glstate_matrix_projection", "orvix_MatrixV", "orvix_MatrixInvV", "orvix_MatrixVP", "orvix_WorldToCamera",
    "orvix_CameraToWorld", "orvix_WorldToShadow0", "orvix_WorldToShadow1", "orvix_WorldToShadow2",
    "orvix_WorldToShadow3", "orvix_LightmapMatrix", "orvix_Projector", "orvix_ProjectorDistance",
    "orvix_ProjectorClip", "orvix_GUIClipTextureMatrix", "orvix_WorldToLight", "orvix_CameraProjection",
    "orvix_CameraInvProjection", "orvix_ProbeVolumeWorldToObject", "orvix_MatrixPreviousM", "orvix_MatrixPreviousVP",
    "orvix_MatrixNonJitteredVP",
};
// The forms without a digit, such as _World2Shadow, lead to index 6, the first shadow matrix, just
// as the array name orvix_WorldToShadow does.
const NameIndex kMatrixAliases[] = {
    {"_World2Shadow", 6}, {"orvix_World2Shadow", 6}, {"_World2Shadow0", 6}, {"_World2Shadow1", 7},
    {"_World2Shadow2", 8}, {"_World2Shadow3", 9}, {"orvix_World2Shadow0", 6}, {"orvix_World2Shadow1", 7},
    {"orvix_World2Shadow2", 8}, {"orvix_World2Shadow3", 9}, {"_WorldToCamera", 4}, {"_CameraToWorld", 5},
    {"_GUIClipTextureMatrix", 14}, {"_LightMatrix0", 15}, {"_Projector", 11}, {"_ProjectorDistance", 12},
    {"_ProjectorClip", 13},
};
const NameArray kMatrixArrays[] = {
    {"orvix_WorldToShadow", 6, 4},
};
const char* const kTextureNames[] = {
    "white", "black", "red", "gray", "grey", "grayscaleRamp", "greyscaleRamp", "bump", "blackCube", "lightmap",
    "orvix_Lightmap", "orvix_LightmapInd", "orvix_ShadowMask", "orvix_DynamicLightmap", "orvix_DynamicDirectionality",
    "orvix_DynamicNormal", "_DitherMaskLOD", "_DitherMaskLOD2D", "orvix_RandomRotation16", "orvix_NHxRoughness",
    "orvix_SpecCube0", "orvix_SpecCube1", "orvix_ProbeVolumeSH",
};

// These catch an added or dropped name at compile time, but not two names that changed places,
// which would silently shift what the aliases and arrays point at.
static_assert(sizeof(kVectorNames) / sizeof(kVectorNames[0]) == 114, "114 built-in vectors");
static_assert(sizeof(kMatrixNames) / sizeof(kMatrixNames[0]) == 22, "22 built-in matrices");
static_assert(sizeof(kTextureNames) / sizeof(kTextureNames[0]) == 23, "23 built-in textures");

// Compares bytes, so case matters and '_' sorts before the lower-case letters. Sorting and
// searching must share this order or the binary search misses entries.
bool NameLess(const NameIndex& a, const NameIndex& b) { return strcmp(a.name, b.name) < 0; }

// A sorted table of (name, index); aliases and array names share an index with another name.
template<size_t N>
struct SortedTable
{
    // Left unset until Add fills it; only the first count entries may be read.
    NameIndex entries[N];
    size_t count = 0;
    // Does no bounds check: N has to be the exact sum of the lists added, which BuiltinNameTables
    // spells out in its member types.
    void Add(const char* name, int32_t index) { entries[count++] = NameIndex{name, index}; }
    // Has to run after the last Add and before the first Find. Names must be unique within a
    // table, since the sort gives equal names no fixed order.
    void Sort() { std::sort(entries, entries + count, NameLess); }
    bool Find(const char* name, int32_t* index) const
    {
        if (name == nullptr)
            return false;
        const NameIndex key{name, 0};
        // Gives the first entry not less than the name, which need not be a match: "orvix_Matrix"
        // in the per-draw table lands on orvix_MatrixInvV, and the strcmp below turns it down.
        const NameIndex* at = std::lower_bound(entries, entries + count, key, NameLess);
        if (at == entries + count || strcmp(at->name, name) != 0)
            return false;
        // The index is optional for callers that only ask whether the name exists; on a miss it is
        // left untouched.
        if (index)
            *index = at->index;
        return true;
    }
};

template<class T, size_t N>
constexpr size_t CountOf(const T (&)[N])
{
    return N;
}

struct BuiltinNameTables
{
    SortedTable<CountOf(kPerDrawNames) + CountOf(kPerDrawAliases)> perDraw;
    SortedTable<CountOf(kVectorNames) + CountOf(kVectorAliases) + CountOf(kVectorArrays)> vectors;
    SortedTable<CountOf(kMatrixNames) + CountOf(kMatrixAliases) + CountOf(kMatrixArrays)> matrices;
    SortedTable<CountOf(kTextureNames)> textures;
    // Indexed like kVectorNames: the array length at an array's first element, 1 everywhere else.
    uint16_t vectorArraySizes[CountOf(kVectorNames)];
    uint16_t matrixArraySizes[CountOf(kMatrixNames)];
};

// The position in the list becomes the index, so the order of the name arrays is what defines the
// numbering.
template<class Table, size_t N, size_t A>
void Fill(Table& table, const char* const (&names)[N], const NameIndex (&aliases)[A])
{
    for (size_t i = 0; i < N; ++i)
        table.Add(names[i], static_cast<int32_t>(i));
    for (const NameIndex& alias : aliases)
        table.Add(alias.name, alias.index);
}

template<size_t N>
const char* NameAt(const char* const (&names)[N], int32_t index)
{
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends:
    // -1 becomes 4294967295.
    return static_cast<uint32_t>(index) < N ? names[index] : kShaderPropertyNoName;
}

BuiltinNameTables BuildTables()
{
    BuiltinNameTables t;
    Fill(t.perDraw, kPerDrawNames, kPerDrawAliases);
    Fill(t.vectors, kVectorNames, kVectorAliases);
    Fill(t.matrices, kMatrixNames, kMatrixAliases);
    // Textures have no alias list, and an empty array could not be passed to Fill, so they are
    // added directly.
    for (size_t i = 0; i < CountOf(kTextureNames); ++i)
        t.textures.Add(kTextureNames[i], static_cast<int32_t>(i));
    std::fill(std::begin(t.vectorArraySizes), std::end(t.vectorArraySizes), uint16_t(1));
    std::fill(std::begin(t.matrixArraySizes), std::end(t.matrixArraySizes), uint16_t(1));
    for (const NameArray& a : kVectorArrays)
    {
        t.vectors.Add(a.name, a.first);
        // Only the first element gets the length: index 47 reports 4 while 48 to 50 stay at 1. The
        // length belongs to the index, so _ShadowOffsets0 reports 4 as well as _ShadowOffsets.
        t.vectorArraySizes[a.first] = a.size;
    }
    for (const NameArray& a : kMatrixArrays)
    {
        t.matrices.Add(a.name, a.first);
        t.matrixArraySizes[a.first] = a.size;
    }
    t.perDraw.Sort();
    t.vectors.Sort();
    t.matrices.Sort();
    t.textures.Sort();
    return t;
}

// Made on first use and freed by the runtime's static clean-up; read-only in between. Two threads that
// both make it on first use keep the first one published.
std::atomic<BuiltinNameTables*> s_Tables{nullptr};

const BuiltinNameTables& Tables()
{
    // The acquire pairs with the release in the exchange below, so a thread that sees the pointer
    // also sees the filled and sorted tables.
    if (const BuiltinNameTables* tables = s_Tables.load(std::memory_order_acquire))
        return *tables;
    BuiltinNameTables* made = OrvixNew<BuiltinNameTables>(kMemShader, BuildTables());
    BuiltinNameTables* expected = nullptr;
    if (s_Tables.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
        return *made;
    // Another thread published first. Its pointer was loaded into expected by the failed exchange,
    // and this copy, which no one else has seen, can be deleted.
    OrvixDelete(made, kMemShader);
    return *expected;
}

void InitializeBuiltinNames(void*) { Tables(); }
void CleanupBuiltinNames(void*) { CleanupBuiltinShaderParamNames(); }
// Before the property-name registry, which consults the tables, and cleaned up after it.
RuntimeInitializeAndCleanupRegistrar s_TablesRegistrar(&InitializeBuiltinNames, &CleanupBuiltinNames, -1);
} // namespace

void InitializeBuiltinShaderParamNames() { Tables(); }
// The exchange detaches the tables before they are deleted, so a second call cannot delete them
// again. No lookup may be running at this point, because Tables hands out plain references that
// hold nothing alive.
void CleanupBuiltinShaderParamNames() { OrvixDelete(s_Tables.exchange(nullptr, std::memory_order_acq_rel), kMemShader); }

bool FindBuiltinPerDrawMatrix(const char* name, int32_t* index) { return Tables().perDraw.Find(name, index); }
bool FindBuiltinVector(const char* name, int32_t* index) { return Tables().vectors.Find(name, index); }
bool FindBuiltinMatrix(const char* name, int32_t* index) { return Tables().matrices.Find(name, index); }
bool FindBuiltinTexture(const char* name, int32_t* index) { return Tables().textures.Find(name, index); }

// The name getters never touch the sorted tables, so they work before start-up and after clean-up
// without building anything, and the pointers to listed names stay valid throughout.
const char* GetBuiltinVectorName(int32_t index) { return NameAt(kVectorNames, index); }
const char* GetBuiltinMatrixName(int32_t index) { return NameAt(kMatrixNames, index); }
const char* GetBuiltinTextureName(int32_t index) { return NameAt(kTextureNames, index); }
const char* GetBuiltinPerDrawMatrixName(int32_t index) { return NameAt(kPerDrawNames, index); }

uint16_t GetBuiltinVectorArraySize(int32_t index)
{
    // 0 means there is no such index, while a vector that is not an array gives 1. The range is
    // tested first, so a bad index does not build the tables.
    return static_cast<uint32_t>(index) < CountOf(kVectorNames) ? Tables().vectorArraySizes[index] : uint16_t(0);
}
uint16_t GetBuiltinMatrixArraySize(int32_t index)
{
    return static_cast<uint32_t>(index) < CountOf(kMatrixNames) ? Tables().matrixArraySizes[index] : uint16_t(0);
}
