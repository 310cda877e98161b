/*
 * Finds the tetrahedral cell around a point and blends the spherical harmonics of the probes at
 * its corners. FindTetrahedron does the search for both InterpolateAt, which blends on the spot,
 * and SearchProbeCell, which a render loop's snapshot calls through a function pointer.
 * FillSnapshotSource gives that snapshot raw pointers into the LightProbes object, rebuilding its
 * flat records first when they are marked dirty. Realtime coefficients, once accepted, take the
 * place of the baked ones on both paths.
 */
#include "Runtime/Lighting/LightProbes.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Objects/Core/ClassTypes.h"

namespace
{
Vector3f V(const StoredVector3f& v) { return Vector3f(v.x, v.y, v.z); }

double CubeRoot(double v) { return v < 0.0 ? -std::cbrt(-v) : std::cbrt(v); }

// The root of the outer cell's polynomial that puts the point into the extruded triangle.
float OuterCellT(const Tetrahedron& cell, const Vector3f& p)
{
    // For an outer cell the matrix doesn't map to weights: each row, applied to the point with a 1
    // appended, gives one polynomial coefficient.
    const auto row = [&](int r) { return cell.E(r, 0) * p.x + cell.E(r, 1) * p.y + cell.E(r, 2) * p.z + cell.E(r, 3); };
    const float a = row(0), b = row(1), c = row(2);
    // An index of exactly -1 marks the cubic t^3 + a t^2 + b t + c = 0; another negative index
    // marks the quadratic a t^2 + b t + c = 0 solved further down.
    if (cell.indices[3] == -1)
    {
        // Substituting t = y - A removes the squared term and leaves y^3 + 3B y + 2D = 0. The sign
        // of delta then tells one real root (positive) from three.
        const double A = a / 3.0;
        const double B = b / 3.0 - A * A;
        const double D = A * A * A - A * b / 2.0 + c / 2.0;
        const double delta = B * B * B + D * D;
        if (delta > 0.0)
        {
            // For t^3 - 8 = 0, B is 0 and D is -4, so E is the cube root of 4 + 4, which gives t =
            // 2.
            double E = CubeRoot(std::sqrt(delta) - D);
            // The sum cancels to zero when B vanishes against D (t^3 + c = 0, c > 0): the other cube root of
            // the pair gives the same real root without dividing by zero.
            if (E == 0.0)
                E = CubeRoot(-std::sqrt(delta) - D);
            return static_cast<float>(E - A - B / E);
        }
        const double r = std::sqrt(-B * B * B);
        // A triple root (B = D = 0) has no angle: all three roots are -A.
        if (r == 0.0)
            return static_cast<float>(-A);
        // Rounding can push -D / r just past 1 in magnitude, where acos would return NaN, hence
        // the clamp.
        const double theta = std::acos(std::clamp(-D / r, -1.0, 1.0));
        const double m = CubeRoot(r);
        const double k = m - B / m;
        const double roots[3] = {k * std::cos(theta / 3.0) - A, k * std::cos((theta + 6.2831854820251465) / 3.0) - A,
            k * std::cos((theta + 12.566370964050293) / 3.0) - A};
        // The smallest root that is not negative wins, as the nearest shell outside the hull. For
        // t^3 - 7t + 6 = 0 the roots are 1, 2 and -3, and 1 is returned. With three negative roots
        // the largest is used.
        double best = -1.0, largest = roots[0];
        bool found = false;
        for (double x : roots)
        {
            largest = std::max(largest, x);
            if (x >= 0.0 && (!found || x < best))
            {
                best = x;
                found = true;
            }
        }
        return static_cast<float>(found ? best : largest);
    }
    // A vanishing leading coefficient would divide by zero below, so the equation is solved as b t
    // + c = 0, or gives 0 when b vanishes too.
    if (std::fabs(a) < 0.00001f)
        return std::fabs(b) > 0.00001f ? -c / b : 0.0f;
    const float delta = b * b - 4.0f * a * c;
    return delta < 0.0f ? 0.0f : (std::sqrt(delta) - b) * 0.5f / a;
}

// Matches the callback form the snapshot expects: data is the LightProbeData that
// FillSnapshotSource stored as searchData. An empty probe set is sound but has no cell, so it also
// returns false.
bool SearchProbeCell(const void* data, const Vector3f& position, int32_t& hint, ProbeInterpolation& out)
{
    LightProbeCoordinates c;
    const bool sound = FindTetrahedron(*static_cast<const LightProbeData*>(data), position, hint, c);
    for (int i = 0; i < 4; ++i)
        out.weights[i] = c.weights[i];
    out.t = c.t;
    out.tetrahedron = sound ? c.tetrahedron : -1;
    return out.tetrahedron >= 0;
}

void Stop(LightProbeCoordinates& out)
{
    out.weights[0] = out.weights[1] = out.weights[2] = out.weights[3] = 0.0f;
    out.t = 0.0f;
    out.tetrahedron = -1;
}
} // namespace

// Starts with full lists of neutral values, the same ones RebuildRenderRecords uses to pad short
// lists.
LightProbeOcclusion::LightProbeOcclusion()
{
    m_ProbeOcclusionLightIndex.count = m_Occlusion.count = m_OcclusionMaskChannel.count = 4;
    for (int i = 0; i < 4; ++i)
    {
        m_ProbeOcclusionLightIndex.items[i] = -1;
        m_Occlusion.items[i] = 1.0f;
        m_OcclusionMaskChannel.items[i] = -1;
    }
}

LightProbes::LightProbes(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
LightProbes::~LightProbes() = default;

const SphericalHarmonicsL2& LightProbes::GetCoefficients(int32_t probe) const
{
    // A probe the realtime source doesn't cover falls through to the baked list, which is indexed
    // unchecked, so the caller keeps the index in range.
    if (m_Realtime && probe < m_Realtime->count)
        return m_Realtime->coefficients[probe];
    return m_BakedCoefficients[static_cast<size_t>(probe)].value;
}

bool LightProbes::SetRealtimeCoefficients(const LightProbeRealtimeSource* source)
{
    // Null is accepted only while there are no probes, so a source can't be cleared from a set
    // that still has some.
    const bool fits = source ? source->count == GetProbeCount() : GetProbeCount() == 0;
    if (!fits)
        return false;
    // Render jobs in flight read the coefficients: they finish first.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->FlushPendingJobs();
    // Only the pointer is kept, so the source and its coefficients must outlive their use here.
    // Callbacks run after the swap and therefore see the new source.
    m_Realtime = source;
    InvokeLightProbesChanged();
    return true;
}

void LightProbes::RebuildRenderRecords()
{
    m_RenderRecordsDirty = false;
    const dynamic_array<Tetrahedron>& cells = m_Data.m_Tetrahedralization.m_Tetrahedra;
    // The resize leaves the entries unset, so the loops have to write each index and slot that is
    // read later.
    m_RenderCells.resize_uninitialized(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        for (int k = 0; k < 4; ++k)
            m_RenderCells[i].indices[k] = cells[i].indices[k];
    m_RenderOcclusion.resize_uninitialized(m_BakedLightOcclusion.size());
    for (size_t i = 0; i < m_BakedLightOcclusion.size(); ++i)
    {
        const LightProbeOcclusion& o = m_BakedLightOcclusion[i];
        ProbeOcclusionRecord& r = m_RenderOcclusion[i];
        // Slots past a list's count hold nothing: no light, full visibility, no channel.
        for (int32_t k = 0; k < 4; ++k)
        {
            // With a count of 2, slots 0 and 1 are copied while slots 2 and 3 get -1, 1.0 and -1.
            r.lightIds[k] = k < o.m_ProbeOcclusionLightIndex.count ? o.m_ProbeOcclusionLightIndex.items[k] : -1;
            r.occlusion[k] = k < o.m_Occlusion.count ? o.m_Occlusion.items[k] : 1.0f;
            r.channels[k] = k < o.m_OcclusionMaskChannel.count ? o.m_OcclusionMaskChannel.items[k] : static_cast<int8_t>(-1);
        }
    }
}

void LightProbes::FillSnapshotSource(LightProbeSnapshotSource& out)
{
    // The writable accessors and Transfer only set the flag; the cost of rebuilding is paid here,
    // once, before the record pointers are handed out.
    if (m_RenderRecordsDirty)
        RebuildRenderRecords();
    out.firstCount = GetProbeCount();
    out.secondCount = static_cast<int32_t>(m_BakedLightOcclusion.size());
    out.hasProbes = out.firstCount > 0;
    // Without probes only the two counts and the flag are written; the remaining fields keep what
    // the caller put there.
    if (!out.hasProbes)
        return;
    out.tetrahedra = m_RenderCells.data();
    out.tetrahedronCount = static_cast<int32_t>(m_RenderCells.size());
    // Realtime coefficients replace the baked ones rather than adding to them.
    static_assert(sizeof(StoredSphericalHarmonicsL2) == sizeof(SphericalHarmonicsL2), "stored SH are the SH themselves");
    if (m_Realtime)
    {
        out.probeSH = m_Realtime->coefficients;
        out.probeSHCount = m_Realtime->count;
    }
    else
    {
        out.probeSH = reinterpret_cast<const SphericalHarmonicsL2*>(m_BakedCoefficients.data());
        out.probeSHCount = static_cast<int32_t>(m_BakedCoefficients.size());
    }
    out.occlusion = m_RenderOcclusion.data();
    out.occlusionCount = static_cast<int32_t>(m_RenderOcclusion.size());
    // The function and its data belong together: SearchProbeCell casts searchData back to
    // LightProbeData. The pointers refer to this object's own arrays, so resizing those
    // invalidates them.
    out.findTetrahedron = &SearchProbeCell;
    out.searchData = &m_Data;
}

void LightProbes::InterpolateAt(const Vector3f& point, int32_t& tetrahedron, SphericalHarmonicsL2& out) const
{
    SHClear(out);
    LightProbeCoordinates c;
    // An empty set returns true with no cell, so the index needs its own test.
    if (!FindTetrahedron(m_Data, point, tetrahedron, c) || c.tetrahedron < 0)
        return;
    const Tetrahedron& t = m_Data.m_Tetrahedralization.m_Tetrahedra[static_cast<size_t>(c.tetrahedron)];
    // Taking the smaller count keeps GetCoefficients in range even when the baked list is shorter
    // than the positions. The negative fourth index of an outer cell is skipped by the loop's own
    // test.
    const int32_t probes = std::min(GetProbeCount(), static_cast<int32_t>(m_BakedCoefficients.size()));
    for (int i = 0; i < 4; ++i)
        if (c.weights[i] != 0.0f && t.indices[i] >= 0 && t.indices[i] < probes)
            SHAddWeighted(out, GetCoefficients(t.indices[i]), c.weights[i]);
}

EngineCallbackList& GetLightProbesChangedCallbacks() { return GetEngineCallbacks().lightProbesChanged; }
void InvokeLightProbesChanged() { GetLightProbesChangedCallbacks().Invoke(); }

void FillCurrentLightProbeSnapshotSource(LightProbeSnapshotSource& out)
{
    // Parts whose source object is absent are left untouched, so the caller passes in a struct
    // that already holds usable defaults.
    if (RenderSettings* settings = GetRenderSettingsPtr())
        out.ambientSH = settings->GetAmbientProbe().sh;
    if (LightProbes* probes = GetCurrentLightProbes())
        probes->FillSnapshotSource(out);
}

LightProbes* GetCurrentLightProbes()
{
    LightmapSettings* settings = GetLightmapSettings();
    return settings ? dynamic_object_cast<LightProbes>(PPtrGetObject(settings->GetLightProbesInstanceID())) : nullptr;
}

bool FindTetrahedron(const LightProbeData& data, const Vector3f& p, int32_t& start, LightProbeCoordinates& out)
{
    const dynamic_array<Tetrahedron>& cells = data.m_Tetrahedralization.m_Tetrahedra;
    const int32_t count = static_cast<int32_t>(cells.size());
    const int32_t probes = static_cast<int32_t>(data.m_Positions.size());
    // The hint may come from another probe set, so a value out of range restarts at cell 0.
    if (start < 0 || start >= count)
        start = 0;
    // Nothing is written to out here; callers rely on the defaults of LightProbeCoordinates, whose
    // cell is -1.
    if (count == 0)
        return true;
    int32_t s = start, previous = -1, beforePrevious = -1;
    // The step limit ends a walk that would otherwise circle through inconsistent neighbours.
    for (int32_t step = 0; step < count; ++step)
    {
        const Tetrahedron& t = cells[static_cast<size_t>(s)];
        const bool outer = t.indices[3] < 0;
        Vector3f v[4];
        // A stored index outside the probes or the cells stops the walk rather than reading past them.
        for (int i = 0; i < (outer ? 3 : 4); ++i)
        {
            if (t.indices[i] < 0 || t.indices[i] >= probes)
            {
                Stop(out);
                return false;
            }
            v[i] = V(data.m_Positions[static_cast<size_t>(t.indices[i])]);
        }
        float w[4];
        out.t = 0.0f;
        if (!outer)
        {
            // Inner cells use the matrix's first three columns, relative to the fourth corner; the
            // last weight is the remainder, so the four sum to 1. Weights 0.2, 0.3 and 0.1 leave
            // 0.4.
            const Vector3f d = p - v[3];
            w[0] = t.E(0, 0) * d.x + t.E(0, 1) * d.y + t.E(0, 2) * d.z;
            w[1] = t.E(1, 0) * d.x + t.E(1, 1) * d.y + t.E(1, 2) * d.z;
            w[2] = t.E(2, 0) * d.x + t.E(2, 1) * d.y + t.E(2, 2) * d.z;
            w[3] = 1.0f - w[0] - w[1] - w[2];
        }
        else
        {
            const dynamic_array<StoredVector3f>& rays = data.m_Tetrahedralization.m_HullRays;
            for (int i = 0; i < 3; ++i)
                if (t.indices[i] >= static_cast<int32_t>(rays.size()))
                {
                    Stop(out);
                    return false;
                }
            // The sign tells the side of the hull triangle; the size is scaled by the triangle's
            // area and is no true distance.
            const float h = Dot(p - v[0], Cross(v[2] - v[0], v[1] - v[0]));
            if (h < 0.0f)
            {
                // The point is on the inner side, and -1 as the lowest weight makes the selection
                // below take neighbour 3, back into the hull.
                w[0] = w[1] = w[2] = 0.0f;
                w[3] = -1.0f;
                out.t = h;
            }
            else
            {
                // Sliding the corners along their rays by this amount brings the triangle through
                // the point. A negative barycentric weight then leads sideways to another outer
                // cell.
                const float tt = OuterCellT(t, p);
                Vector3f q[3];
                for (int i = 0; i < 3; ++i)
                    q[i] = v[i] + V(rays[static_cast<size_t>(t.indices[i])]) * tt;
                const Vector3f b = TriangleBarycentricCoordinates(q[0], q[1], q[2], p);
                w[0] = b.x;
                w[1] = b.y;
                w[2] = b.z;
                w[3] = 0.0f;
                out.t = tt;
            }
        }
        for (int i = 0; i < 4; ++i)
            out.weights[i] = w[i];
        out.tetrahedron = s;
        if (w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f && w[3] >= 0.0f)
            break;
        // Rounding near a shared face can send the walk A, B, A. The second visit to A ends it,
        // and A's weights stand even if one is slightly negative.
        if (s == beforePrevious)
            break;
        int32_t next;
        // Steps across the face opposite the corner with the lowest weight; ties go to the later
        // index. Weights -0.2, 0.5, -0.6 and 1.3 lead to neighbour 2.
        if (w[0] < w[1] && w[0] < w[2] && w[0] < w[3])
            next = t.neighbors[0];
        else if (w[1] < w[2] && w[1] < w[3])
            next = t.neighbors[1];
        else if (w[2] < w[3])
            next = t.neighbors[2];
        else
            next = t.neighbors[3];
        if (next < 0 || next >= count)
        {
            Stop(out);
            return false;
        }
        beforePrevious = previous;
        previous = s;
        s = next;
    }
    // The cell becomes the next query's hint, which keeps walks short for points that move little.
    // Failed walks return earlier and don't store the cell they reached.
    start = s;
    return true;
}

void BuildProbeSetMap(const LightProbes& probes, dynamic_array<ProbeSetMapEntry>& map)
{
    map.clear();
    for (const ProbeSetIndex& set : probes.GetData().m_ProbeSets)
        map.push_back(ProbeSetMapEntry{set.m_Hash, set});
    // FindProbeSetOffset searches by bisection and needs this order. The stable sort keeps sets
    // with equal hashes in stored order, so the first one is found.
    std::stable_sort(map.begin(), map.end(), [](const ProbeSetMapEntry& a, const ProbeSetMapEntry& b) { return a.key < b.key; });
}

int32_t FindProbeSetOffset(const dynamic_array<ProbeSetMapEntry>& map, const Hash128Value& hash)
{
    const ProbeSetMapEntry* at = std::lower_bound(map.begin(), map.end(), hash, [](const ProbeSetMapEntry& e, const Hash128Value& h) { return e.key < h; });
    return at != map.end() && at->key == hash ? at->value.m_Offset : -1;
}

ORVIX_IMPLEMENT_CLASS(LightProbes, false)
