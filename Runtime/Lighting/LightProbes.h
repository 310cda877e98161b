#pragma once
// A scene's baked light probes: positions, SH L2 coefficients and occlusion per probe, and a
// tetrahedralization of the positions whose outer cells reach to infinity along the hull rays. A point is
// located by walking from the tetrahedron found for it last time; the four weights blend four probes.
#include <cstdint>
#include <utility>

#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Objects/Transform/Transform.h"

// Up to four items with their count; a stored list of more keeps the first four.
template<class T>
struct ProbeStaticVector
{
    T items[4];
    int32_t count = 0;
};

template<class T>
struct SerializeTraits<ProbeStaticVector<T>>
{
    static const char* GetTypeString(const ProbeStaticVector<T>*) { return "staticvector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(ProbeStaticVector<T>& data, TransferFunction& transfer)
    {
        // Read through a full list so the stored items past the fourth are consumed, then clamp.
        dynamic_array<T> all(kMemTempAlloc);
        for (int32_t i = 0; i < data.count && i < 4; ++i)
            all.push_back(data.items[i]);
        transfer.TransferSTLStyleArray(all);
        if constexpr (TransferFunction::IsReading())
        {
            data.count = static_cast<int32_t>(all.size() < 4 ? all.size() : 4);
            for (int32_t i = 0; i < data.count; ++i)
                data.items[i] = all[static_cast<size_t>(i)];
        }
    }
};

struct LightProbeOcclusion
{
    ORVIX_DECLARE_SERIALIZE(LightProbeOcclusion)
    ProbeStaticVector<int32_t> m_ProbeOcclusionLightIndex;
    ProbeStaticVector<float> m_Occlusion;
    ProbeStaticVector<int8_t> m_OcclusionMaskChannel;

    LightProbeOcclusion();
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ProbeOcclusionLightIndex, "m_ProbeOcclusionLightIndex");
        transfer.Transfer(m_Occlusion, "m_Occlusion");
        transfer.Transfer(m_OcclusionMaskChannel, "m_OcclusionMaskChannel");
    }
};

struct Tetrahedron
{
    ORVIX_DECLARE_SERIALIZE(Tetrahedron)
    int32_t indices[4] = {0, 0, 0, 0};
    int32_t neighbors[4] = {-1, -1, -1, -1};
    // 3 x 4, column by column: element (r, c) at [c * 3 + r].
    float matrix[12] = {};

    float E(int row, int column) const { return matrix[column * 3 + row]; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kIndices[4] = {"indices[0]", "indices[1]", "indices[2]", "indices[3]"};
        static const char* const kNeighbors[4] = {"neighbors[0]", "neighbors[1]", "neighbors[2]", "neighbors[3]"};
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(indices[i], kIndices[i]);
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(neighbors[i], kNeighbors[i]);
        transfer.Transfer(*reinterpret_cast<StoredMatrix3x4f*>(matrix), "matrix");
    }

    struct StoredMatrix3x4f
    {
        ORVIX_DECLARE_SERIALIZE(Matrix3x4f)
        float data[12];
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            static const char* const kNames[3][4] = {{"e00", "e01", "e02", "e03"}, {"e10", "e11", "e12", "e13"}, {"e20", "e21", "e22", "e23"}};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    transfer.Transfer(data[c * 3 + r], kNames[r][c]);
        }
    };
};

struct ProbeSetIndex
{
    ORVIX_DECLARE_SERIALIZE(ProbeSetIndex)
    Hash128Value m_Hash;
    int32_t m_Offset = 0;
    int32_t m_Size = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Hash, "m_Hash");
        transfer.Transfer(m_Offset, "m_Offset");
        transfer.Transfer(m_Size, "m_Size");
    }
};

// A map stored as its pairs.
struct ProbeSetIndexMap
{
    dynamic_array<std::pair<Hash128Value, int32_t>> pairs{kMemGI};
};

template<>
struct SerializeTraits<ProbeSetIndexMap>
{
    static const char* GetTypeString(const ProbeSetIndexMap*) { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(ProbeSetIndexMap& data, TransferFunction& transfer) { transfer.TransferSTLStyleArray(data.pairs); }
};

struct ProbeSetTetrahedralization
{
    ORVIX_DECLARE_SERIALIZE(ProbeSetTetrahedralization)
    dynamic_array<Tetrahedron> m_Tetrahedra{kMemDynamicArray};
    dynamic_array<StoredVector3f> m_HullRays{kMemDynamicArray};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Tetrahedra, "m_Tetrahedra");
        transfer.Align();
        transfer.Transfer(m_HullRays, "m_HullRays");
        transfer.Align();
    }
};

struct LightProbeData
{
    ORVIX_DECLARE_SERIALIZE(LightProbeData)
    ProbeSetTetrahedralization m_Tetrahedralization;
    dynamic_array<ProbeSetIndex> m_ProbeSets{kMemGI};
    dynamic_array<StoredVector3f> m_Positions{kMemGI};
    ProbeSetIndexMap m_NonTetrahedralizedProbeSetIndexMap;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Tetrahedralization, "m_Tetrahedralization");
        transfer.Transfer(m_ProbeSets, "m_ProbeSets");
        transfer.Align();
        transfer.Transfer(m_Positions, "m_Positions");
        transfer.Align();
        transfer.Transfer(m_NonTetrahedralizedProbeSetIndexMap, "m_NonTetrahedralizedProbeSetIndexMap");
    }
};

// Where a point lies: four weights, the outer cell's t (or the hull plane value), the tetrahedron.
struct LightProbeCoordinates
{
    float weights[4] = {0, 0, 0, 0};
    float t = 0.0f;
    int32_t tetrahedron = -1;
};

// Realtime coefficients from the realtime GI runtime, one set per probe.
struct LightProbeRealtimeSource
{
    const SphericalHarmonicsL2* coefficients;
    int32_t count;
};

class LightProbes : public NamedObject
{
    ORVIX_DECLARE_OBJECT(LightProbes, NamedObject)
    ~LightProbes() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Writable access may change what render loops read: their records are made again.
    LightProbeData& GetData()
    {
        m_RenderRecordsDirty = true;
        return m_Data;
    }
    const LightProbeData& GetData() const { return m_Data; }
    int32_t GetProbeCount() const { return static_cast<int32_t>(m_Data.m_Positions.size()); }
    dynamic_array<StoredSphericalHarmonicsL2>& GetBakedCoefficients() { return m_BakedCoefficients; }
    const dynamic_array<LightProbeOcclusion>& GetBakedLightOcclusion() const { return m_BakedLightOcclusion; }
    dynamic_array<LightProbeOcclusion>& GetBakedLightOcclusion()
    {
        m_RenderRecordsDirty = true;
        return m_BakedLightOcclusion;
    }
    // The probe data as a render loop's snapshot points at it (main thread).
    void FillSnapshotSource(LightProbeSnapshotSource& out);
    // The realtime coefficients when a source is set, else the baked ones.
    const SphericalHarmonicsL2& GetCoefficients(int32_t probe) const;
    // Ignored unless the source has one set per probe (or is null on an asset without probes).
    bool SetRealtimeCoefficients(const LightProbeRealtimeSource* source);
    // The four probes' coefficients blended at a point; zero where the walk finds no cell.
    void InterpolateAt(const Vector3f& point, int32_t& tetrahedron, SphericalHarmonicsL2& out) const;

private:
    LightProbeData m_Data;
    dynamic_array<StoredSphericalHarmonicsL2> m_BakedCoefficients{kMemDynamicArray};
    dynamic_array<LightProbeOcclusion> m_BakedLightOcclusion{kMemDynamicArray};
    const LightProbeRealtimeSource* m_Realtime = nullptr;
    // The cells' probe indices and the occlusion lists as fixed records, for the snapshot.
    void RebuildRenderRecords();
    dynamic_array<ProbeTetrahedron> m_RenderCells{kMemDynamicArray};
    dynamic_array<ProbeOcclusionRecord> m_RenderOcclusion{kMemDynamicArray};
    bool m_RenderRecordsDirty = true;
};

// The engine's light-probes-changed list.
FixedCallbackList<void()>& GetLightProbesChangedCallbacks();
void InvokeLightProbesChanged();
// The lightmap settings' probe set, or null.
LightProbes* GetCurrentLightProbes();
// What render loops snapshot: the scene's ambient and its current probe set (main thread).
void FillCurrentLightProbeSnapshotSource(LightProbeSnapshotSource& out);

// The walk from start (reset to 0 when out of range). False when a probe or neighbour index of the stored
// data is out of range: the walk stops with zero weights and no tetrahedron.
bool FindTetrahedron(const LightProbeData& data, const Vector3f& point, int32_t& start, LightProbeCoordinates& out);

// Probe sets by hash, for the realtime GI runtime.
struct ProbeSetMapEntry
{
    Hash128Value key;
    ProbeSetIndex value;
};
void BuildProbeSetMap(const LightProbes& probes, dynamic_array<ProbeSetMapEntry>& map);
int32_t FindProbeSetOffset(const dynamic_array<ProbeSetMapEntry>& map, const Hash128Value& hash);

template<class TransferFunction>
void LightProbes::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Data, "m_Data");
    transfer.Transfer(m_BakedCoefficients, "m_BakedCoefficients");
    transfer.Align();
    transfer.Transfer(m_BakedLightOcclusion, "m_BakedLightOcclusion");
    transfer.Align();
    m_RenderRecordsDirty = true;
    InvokeLightProbesChanged();
}
