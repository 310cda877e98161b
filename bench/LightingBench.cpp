// Lighting's hot loops against plain code doing the same work, measured in the same run:
// - per-renderer light lists, 2000 renderers x 16 point lights, against a nested loop over the same
//   renderers and lights with the same reach tests, weights and sort, on one thread
//   (lists_vs_nested_loop >= 0.8);
// - light-probe lookup of 10 000 slowly moving objects over about 1000 tetrahedra, each walk starting
//   from the object's last cell, against a barycentric test of every tetrahedron (walk_vs_brute_force
//   >= 20);
// - the GI kit's memory over 1000 solver passes of a registered system (gi_allocations_growth == 0);
// - shadow caster culling of 10 000 casters for the sun against a loop testing the same boxes against the
//   light's caster planes, on one thread (culling_vs_plane_loop >= 0.9).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "Host/GI/GI.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/RendererLightLists.h"
#include "Runtime/Lighting/SceneCullingFilters.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Scene data shared by both sides of the list benchmark: 16 real point lights and 2000 render
// nodes filled in by hand. It owns the light objects and a list whose records point at those
// lights' data, so the objects have to outlive the list's contents.
struct LightListBench
{
    std::vector<GameObject*> objects;
    ActiveLightList list;
    std::vector<LightListRenderNode> nodes;

    LightListBench()
    {
        EnsureBenchObjectModel();
        const char* const classes[] = {"Transform", "Light", nullptr};
        for (int i = 0; i < 16; ++i)
        {
            GameObject* go = CreateGameObjectWithComponents("L", classes);
            TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(static_cast<float>(i % 4) * 12.0f, 1, static_cast<float>(i / 4) * 12.0f));
            Light& light = *go->QueryComponent<Light>();
            light.SetLightType(kLightPoint);
            light.SetRange(9.0f);
            objects.push_back(go);
            const SharedLightData& d = light.GetLightData();
            // The reference stays valid until the next emplace_back, which may move the records.
            // The bounds are written after FillActiveLightRecord, from the light's world position
            // and range.
            ActiveLight& a = list.lights.emplace_back();
            FillActiveLightRecord(d, a);
            const Vector3f p = d.m_LightToWorld.GetPosition();
            a.boundingSphere = Vector4f(p.x, p.y, p.z, d.m_Range);
            a.bounds = AABB(p, Vector3f(d.m_Range, d.m_Range, d.m_Range));
        }
        // Has to match the number of point lights added above, as the list is put together by hand
        // here.
        list.onScreenPointCount = 16;
        for (int i = 0; i < 2000; ++i)
        {
            LightListRenderNode node;
            // Fifty nodes to a row along x, rows 1.2 apart: node 1234 lands at x = 34, z = 24 *
            // 1.2 = 28.8. The lights stand 12 apart from 0 to 36 with a range of 9, so some nodes
            // are reached by several lights and those near x = 49 by none.
            const Vector3f c(static_cast<float>(i % 50), 0, static_cast<float>(i / 50) * 1.2f);
            node.worldBounds = AABB(c, Vector3f(0.5f, 0.5f, 0.5f));
            // Both boxes must describe the same volume. The matrix is a pure translation, so the
            // world box is this one moved by c.
            node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
            Matrix4x4SetTranslate(node.localToWorld, c);
            nodes.push_back(node);
        }
    }
    ~LightListBench()
    {
        // The records go first, while the lights whose data they point at still exist.
        ClearActiveLightList(list);
        for (GameObject* go : objects)
            DestroyGameObjectHierarchy(*go);
    }
};

// Runs PrepareRendererLightLists and then the nested loop on the same nodes and lights, sums the
// two times separately over the iterations and reports the ratio of the sums. Above 1 the prepared
// lists were faster; 0.8 lets them take 1.25 times as long as the loop.
void BM_RendererLightListsVsNestedLoop(benchmark::State& state)
{
    LightListBench bench;
    RendererLightLists out;
    // Declared outside the loop because clear() keeps the capacity, so later iterations don't pay
    // for growing the vectors again.
    std::vector<RendererLightPair> pairs;
    std::vector<uint32_t> offsets;
    double oursSeconds = 0, referenceSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        JobCompletionFence fence = {};
        PrepareRendererLightLists(0, bench.nodes.data(), static_cast<int32_t>(bench.nodes.size()), bench.list, 8, out, fence);
        // The wait belongs inside the measured span: the work counts as done, and out may be read,
        // after the fence is synced.
        SyncFence(fence);
        auto t1 = Clock::now();
        pairs.clear();
        offsets.clear();
        for (const LightListRenderNode& node : bench.nodes)
        {
            // Start of this node's run in pairs. A node that no light reaches shares its offset
            // with the node after it.
            offsets.push_back(static_cast<uint32_t>(pairs.size()));
            const size_t begin = pairs.size();
            for (int32_t i = 0; i < static_cast<int32_t>(bench.list.lights.size()); ++i)
            {
                const ActiveLight& l = bench.list.lights[static_cast<size_t>(i)];
                // The layer is used as a bit index, so it has to stay below 32 for the shift to be
                // defined.
                if ((l.cullingMask & (1u << node.layer)) == 0)
                    continue;
                const Vector3f c(l.boundingSphere.x, l.boundingSphere.y, l.boundingSphere.z);
                const float r = l.boundingSphere.w;
                // The world box test short-circuits, so the transformed local box is tested just
                // for spheres that pass the first test.
                if (!SphereOverlapsAABB(node.worldBounds, Sphere{c, r}) || !SphereOverlapsTransformedAABB(node.localBounds, node.localToWorld, kMatrixNonUniformScale, Sphere{c, r}))
                    continue;
                const float d2 = SqrMagnitude(node.worldBounds.m_Center - c);
                // The weight falls from the full intensity at the light to 1/26 of it at distance
                // r. Node 3 at (3, 0, 0) and the light at (0, 1, 0) give d2 = 10 and r * r = 81,
                // so the intensity is divided by 1 + 250 / 81, about 4.09. A box can touch the
                // sphere with its centre outside, which gives weights below 1/26.
                pairs.push_back(RendererLightPair{i, l.lightData->m_Intensity / (1.0f + 25.0f * d2 / (r * r))});
            }
            // Sorts this node's run alone, strongest light first. std::sort is not stable, so
            // lights of equal weight may come out in either order.
            std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(begin), pairs.end(),
                [](const RendererLightPair& a, const RendererLightPair& b) { return a.weight > b.weight; });
        }
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(pairs.data());
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    state.counters["pairs"] = static_cast<double>(out.pairs.size());
    state.counters["reference_pairs"] = static_cast<double>(pairs.size());
    state.counters["lists_vs_nested_loop"] = referenceSeconds / oursSeconds;
}
BENCHMARK(BM_RendererLightListsVsNestedLoop)->Unit(benchmark::kMicrosecond);

// A grid of probes cut into cubes, each cube into six tetrahedra around its diagonal; cells meet face to
// face, so the walk can cross from any cell to any other.
struct ProbeGrid
{
    LightProbeData data;
    // Works in three passes whose order matters: positions first, because SetMatrix reads them,
    // then the cells with their matrices, then the neighbour links, which need the complete cell
    // array.
    ProbeGrid(int nx, int ny, int nz)
    {
        // Index of a grid point, x running fastest, which must match the push order below. With nx
        // = ny = 6, point (1, 2, 3) is (3 * 7 + 2) * 7 + 1 = 162.
        auto id = [&](int x, int y, int z) { return (z * (ny + 1) + y) * (nx + 1) + x; };
        for (int z = 0; z <= nz; ++z)
            for (int y = 0; y <= ny; ++y)
                for (int x = 0; x <= nx; ++x)
                {
                    StoredVector3f p;
                    p.x = static_cast<float>(x), p.y = static_cast<float>(y), p.z = static_cast<float>(z);
                    data.m_Positions.push_back(p);
                }
        // The six orders in which the axes can be stepped from a cube's low corner to its high
        // corner; the four points passed are one tetrahedron. Order {1, 0, 2} in the first cube
        // visits (0,0,0), (0,1,0), (1,1,0), (1,1,1). Each cube uses the same diagonal direction,
        // so the triangles on a side shared by two cubes match.
        static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        // Maps a face, as its three sorted vertex indices, to the cell that showed it first and
        // the face's number in that cell.
        std::map<std::array<int, 3>, std::pair<int, int>> faces;
        auto& cells = data.m_Tetrahedralization.m_Tetrahedra;
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    for (const auto& order : kOrders)
                    {
                        int c[3] = {x, y, z};
                        Tetrahedron t;
                        t.indices[0] = id(c[0], c[1], c[2]);
                        for (int k = 0; k < 3; ++k)
                        {
                            ++c[order[k]];
                            t.indices[k + 1] = id(c[0], c[1], c[2]);
                        }
                        // Faces on the outside of the grid are never matched below, so they keep
                        // -1 as the sign that no cell lies beyond.
                        for (int& n : t.neighbors)
                            n = -1;
                        SetMatrix(t);
                        cells.push_back(t);
                    }
        for (size_t ti = 0; ti < cells.size(); ++ti)
            for (int k = 0; k < 4; ++k)
            {
                std::array<int, 3> f;
                // Face k is the one opposite vertex k: j visits the four vertices, and n advances
                // just for the three that are kept.
                for (int j = 0, n = 0; j < 4; ++j)
                    if (j != k)
                        f[static_cast<size_t>(n++)] = cells[ti].indices[j];
                // Two cells can list a shared face in different orders; sorting gives both the
                // same key.
                std::sort(f.begin(), f.end());
                auto it = faces.find(f);
                if (it == faces.end())
                    faces[f] = {static_cast<int>(ti), k};
                else
                {
                    // The second cell to show a face links both sides. In the 6 x 6 x 5 grid, cell
                    // 0 (0, 1, 8, 57) and cell 2 (0, 7, 8, 57) share face 0, 8, 57, opposite
                    // vertex 1 in each, so each becomes the other's neighbors[1].
                    cells[ti].neighbors[k] = it->second.first;
                    cells[static_cast<size_t>(it->second.first)].neighbors[it->second.second] = static_cast<int>(ti);
                }
            }
    }
    Vector3f P(int i) const
    {
        const StoredVector3f& p = data.m_Positions[static_cast<size_t>(i)];
        return Vector3f(p.x, p.y, p.z);
    }
    // The inverse of the edge matrix towards vertex 3: barycentric weights from p - v3.
    void SetMatrix(Tetrahedron& t) const
    {
        const Vector3f a = P(t.indices[0]) - P(t.indices[3]), b = P(t.indices[1]) - P(t.indices[3]), c = P(t.indices[2]) - P(t.indices[3]);
        // Six times the signed volume. The sign differs between axis orders but cancels in the
        // divisions below; a flat cell would make it zero, which these cube cells cannot be.
        const float det = Dot(a, Cross(b, c));
        const Vector3f r0 = Cross(b, c) / det, r1 = Cross(c, a) / det, r2 = Cross(a, b) / det;
        const Vector3f rows[3] = {r0, r1, r2};
        for (int r = 0; r < 3; ++r)
        {
            // Stored column by column: element (r, c) sits at c * 3 + r, so row 1's z is at index
            // 7. Row r times (p - v3) gives the weight of vertex r, and the fourth weight is one
            // minus the other three.
            t.matrix[0 * 3 + r] = rows[r].x;
            t.matrix[1 * 3 + r] = rows[r].y;
            t.matrix[2 * 3 + r] = rows[r].z;
            t.matrix[3 * 3 + r] = 0.0f;
        }
    }
};

void BM_LightProbeWalkVsBruteForce(benchmark::State& state)
{
    EnsureBenchObjectModel();
    // 6 * 6 * 5 cubes of six cells make 1080 tetrahedra over 7 * 7 * 6 = 294 probes.
    const ProbeGrid grid(6, 6, 5);
    const auto& cells = grid.data.m_Tetrahedralization.m_Tetrahedra;
    std::vector<Vector3f> objects;
    std::vector<int32_t> starts;
    for (int i = 0; i < 10000; ++i)
    {
        // The positions span 0.3 to 5.58, 0.2 to 5.48 and 0.1 to 4.61. With the 0.05 sway added
        // they stay inside the grid, so each object has a cell to be found.
        objects.push_back(Vector3f(0.3f + static_cast<float>(i % 97) * 0.055f, 0.2f + static_cast<float>(i % 89) * 0.06f, 0.1f + static_cast<float>(i % 83) * 0.055f));
        // Cell 0 is in the grid's corner, so the first frame has the long walks; its cost is part
        // of the measured time.
        starts.push_back(0);
    }
    double oursSeconds = 0, referenceSeconds = 0;
    int64_t agree = 0;
    float step = 0.0f;
    for (auto _ : state)
    {
        // Each frame every object moves a little.
        step += 0.01f;
        // One offset shared by all objects, moving on a circle of radius 0.05. A step of 0.01
        // radians shifts it by about 0.0005 units, far less than a cell.
        const float dx = 0.05f * std::sin(step), dz = 0.05f * std::cos(step);
        auto t0 = Clock::now();
        int64_t found = 0;
        for (size_t i = 0; i < objects.size(); ++i)
        {
            LightProbeCoordinates c;
            FindTetrahedron(grid.data, objects[i] + Vector3f(dx, 0, dz), starts[i], c);
            // Summing the cell indices keeps the lookups from being optimised away and gives a
            // checksum to compare with the brute-force loop.
            found += c.tetrahedron;
        }
        auto t1 = Clock::now();
        int64_t reference = 0;
        for (const Vector3f& o : objects)
        {
            const Vector3f p = o + Vector3f(dx, 0, dz);
            for (size_t t = 0; t < cells.size(); ++t)
            {
                const Tetrahedron& cell = cells[t];
                const Vector3f d = p - grid.P(cell.indices[3]);
                const float w0 = cell.E(0, 0) * d.x + cell.E(0, 1) * d.y + cell.E(0, 2) * d.z;
                const float w1 = cell.E(1, 0) * d.x + cell.E(1, 1) * d.y + cell.E(1, 2) * d.z;
                const float w2 = cell.E(2, 0) * d.x + cell.E(2, 1) * d.y + cell.E(2, 2) * d.z;
                // Inside means all four weights are at least zero. In cell 0, the point (0.7, 0.5,
                // 0.2) gives 0.3, 0.2 and 0.3, leaving 0.2 for vertex 3.
                if (w0 >= 0 && w1 >= 0 && w2 >= 0 && 1.0f - w0 - w1 - w2 >= 0)
                {
                    reference += static_cast<int64_t>(t);
                    // A point on a shared face passes in more than one cell; the lowest index wins
                    // here.
                    break;
                }
            }
        }
        auto t2 = Clock::now();
        // Compares the sums of a whole frame, not the cells object by object.
        agree += found == reference;
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    state.counters["tetrahedra"] = static_cast<double>(cells.size());
    state.counters["frames_agreeing"] = static_cast<double>(agree);
    state.counters["walk_vs_brute_force"] = referenceSeconds / oursSeconds;
}
BENCHMARK(BM_LightProbeWalkVsBruteForce)->Unit(benchmark::kMicrosecond);

// The null kit allocates nothing per pass once a system is registered: the blocks it holds before 1000
// passes are the blocks it holds after them.
void BM_GINullKitMemoryOverFrames(benchmark::State& state)
{
    EnsureBenchObjectModel();
    Geo::AnsiAllocator counting;
    Geo::IGeoMemoryAllocator& previous = Geo::GeoGetMemoryAllocator();
    // The counting allocator is a local, so the previous one has to be put back before this
    // function returns.
    Geo::GeoSetMemoryAllocator(&counting);
    int64_t growth = 0;
    for (auto _ : state)
    {
        void* groupMemory = ORVIX_MALLOC(kMemGI, sizeof(HLRTThreadGroup));
        Enlighten::UpdateManagerProperties properties;
        properties.threadGroup = new (groupMemory) HLRTThreadGroup(2);
        HLRTManager* manager = new (Geo::GeoAlloc(sizeof(HLRTManager), "bench")) HLRTManager(properties);
        Enlighten::RadSystemCore core;
        core.guid.a = 1;
        core.width = 16;
        core.height = 16;
        Enlighten::InputWorkspace input;
        // The workspace and the core carry the same guid, so the system and its solution space are
        // set up under one identity.
        input.guid = core.guid;
        AtlasedSystem* system = static_cast<AtlasedSystem*>(manager->AllocateSystem(&input, nullptr, 1));
        manager->AddSystem(system);
        // One 4-byte texel for each point of the 16 x 16 core. The buffer is handed on as a raw
        // pointer and lives until after the manager is released.
        std::vector<uint8_t> output(16 * 16 * 4);
        system->SetSolutionSpace(manager->AllocateSystemSolutionSpace(&core, CreateOrvixGPUTexture(0, output.data(), 16, core, 4), nullptr, 6));
        // One pass runs before the baseline is taken, so blocks allocated on first use don't count
        // as growth.
        manager->Update();
        const int64_t before = counting.GetLiveAllocations();
        for (int frame = 0; frame < 1000; ++frame)
            manager->Update();
        // Net change in live blocks: one that is allocated and freed within the passes leaves no
        // trace here.
        growth += counting.GetLiveAllocations() - before;
        manager->Release();
    }
    Geo::GeoSetMemoryAllocator(&previous);
    state.counters["gi_allocations_growth"] = static_cast<double>(growth);
}
BENCHMARK(BM_GINullKitMemoryOverFrames)->Unit(benchmark::kMillisecond);

// Minimal renderer whose overrides return constants or do nothing. The benchmark writes the flags
// and bounds that culling needs straight into the scene.
class BenchCaster : public BaseRenderer
{
public:
    BenchCaster() : BaseRenderer(kRendererMesh) {}
    void BecameVisible() override {}
    void BecameInvisible() override {}
    uint32_t GetLayer() const override { return 0; }
    int32_t GetMaterialCount() const override { return 1; }
    int32_t GetMaterialInstanceID(int32_t) const override { return 0; }
    int32_t GetSubMeshIndexForMaterial(int32_t) const override { return 0; }
    void RefreshSceneNode() override {}
    void SetSceneHandle(int32_t) override {}
};

// 10 000 casting boxes spread over a 100 x 100 grid under a camera looking across it, lit by a slanted sun.
void BM_ShadowCasterCullingVsPlaneLoop(benchmark::State& state)
{
    EnsureBenchObjectModel();
    RendererScene scene;
    // Sized once and not resized afterwards, because the scene is given pointers to the elements.
    std::vector<BenchCaster> casters(10000);
    for (int i = 0; i < 10000; ++i)
    {
        const int32_t h = scene.Add(&casters[static_cast<size_t>(i)]);
        scene.GetNode(h).flags = 1u << kSceneNodeCastShadowsShift;
        // The rows run from z = -20 to 178. The camera stands at z = -30 with its far plane at
        // 150, so the last rows lie beyond its view.
        scene.GetBounds(h) = AABB(Vector3f(static_cast<float>(i % 100) * 2.0f - 100.0f, 0.5f, static_cast<float>(i / 100) * 2.0f - 20.0f), Vector3f(0.5f, 0.5f, 0.5f));
    }
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = CreateGameObjectWithComponents("Camera", cameraClasses);
    TransformSetWorldPosition(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 10, -30));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetFarClipPlane(150.0f);
    const char* const lightClasses[] = {"Transform", "Light", nullptr};
    GameObject* lightObject = CreateGameObjectWithComponents("Sun", lightClasses);
    TransformSetPositionAndRotation(*lightObject->QueryComponent<Transform>(), Vector3f(0, 20, 0), Quaternionf(0.5f, 0.3f, 0.0f, 0.81f));
    Light& sun = *lightObject->QueryComponent<Light>();
    sun.SetLightType(kLightDirectional);
    ActiveLightList lights;
    FillActiveLightRecord(sun.GetLightData(), lights.lights.emplace_back());
    ShadowCullData cull;
    BuildShadowCullData(camera, 120.0f, false, cull);

    ShadowedLight reference;
    reference.activeLightIndex = 0;
    // The loop's planes are set up once, ahead of the timing, from the same light record and cull
    // data that ScheduleCasterCulling receives. The loop's time therefore holds just the flag,
    // mask and box tests.
    SetupShadowCasterCulling(lights.lights[0], cull, reference.params, reference);
    const SceneCullingParameters& p = reference.params;
    // One index slot per node, enough for the case where each node passes.
    std::vector<int32_t> plain, indices(static_cast<size_t>(scene.GetNodeCount()));
    size_t ours = 0;
    double oursSeconds = 0, referenceSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        uint32_t found = 0;
        // Node and bounds are passed as pointers to element 0, with one count for both arrays. The
        // list also points at found, which therefore has to live until the fence is synced and is
        // read after that.
        const CasterCullingList list{&scene.GetNode(0), &scene.GetBounds(0), scene.GetNodeCount(), indices.data(), &found};
        JobCompletionFence fence;
        ScheduleCasterCulling(lights.lights[0], cull, false, SceneCullingParameters(), &list, 1, fence);
        SyncFence(fence);
        ours = found;
        auto t1 = Clock::now();
        plain.clear();
        for (int32_t i = 0; i < scene.GetNodeCount(); ++i)
        {
            const SceneNode& node = scene.GetNode(i);
            if ((node.flags >> kSceneNodeCastShadowsShift) == 0 || ((1u << node.layer) & p.casterCullingMask) == 0)
                continue;
            if (AABBInsidePlanes(scene.GetBounds(i), p.planes, p.planeCount))
                plain.push_back(i);
        }
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(plain.data());
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    state.counters["casters"] = static_cast<double>(ours);
    state.counters["reference_casters"] = static_cast<double>(plain.size());
    state.counters["culling_vs_plane_loop"] = referenceSeconds / oursSeconds;
    // As in LightListBench, the light records are cleared before the light object is destroyed.
    ClearActiveLightList(lights);
    DestroyGameObjectHierarchy(*lightObject);
    DestroyGameObjectHierarchy(*cameraObject);
}
BENCHMARK(BM_ShadowCasterCullingVsPlaneLoop)->Unit(benchmark::kMicrosecond);
} // namespace
