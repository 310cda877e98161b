#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Meshes/LODGroup.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/MeshTransfer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Meshes/RendererWorldBounds.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Runtime/Meshes/TrailRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
// The renderer scene's calls, recorded.
struct RecordingScene final : RendererScene
{
    std::vector<std::string> calls;
    int32_t Add(BaseRenderer* renderer) override
    {
        calls.push_back("add");
        return RendererScene::Add(renderer);
    }
    BaseRenderer* Remove(int32_t handle) override
    {
        calls.push_back("remove " + std::to_string(handle));
        return RendererScene::Remove(handle);
    }
};

class RendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetRendererScene(&scene);
    }
    void TearDown() override
    {
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        SetRendererScene(nullptr);
    }
    GameObject* Make(const char* name)
    {
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        return go;
    }
    static MeshRenderer& R(GameObject* go) { return *go->QueryComponent<MeshRenderer>(); }
    static MeshFilter& F(GameObject* go) { return *go->QueryComponent<MeshFilter>(); }

    RecordingScene scene;
    std::vector<GameObject*> made;
};

TEST_F(RendererTest, ARendererIsInTheSceneOnlyWhileEveryConditionHolds)
{
    GameObject* go = Make("Ring");
    MeshRenderer& r = R(go);
    ASSERT_TRUE(r.IsInScene());
    r.SetEnabled(false);
    EXPECT_FALSE(r.IsInScene());
    r.SetOwnerActive(false);
    r.SetEnabled(true);
    EXPECT_FALSE(r.IsInScene()); // the owner switch alone keeps it out
    r.SetOwnerActive(true);
    EXPECT_TRUE(r.IsInScene());
    go->Deactivate();
    EXPECT_FALSE(r.IsInScene());
    go->Activate();
    EXPECT_TRUE(r.IsInScene());
}

TEST_F(RendererTest, RemovingTheLastButOneNodeMovesTheLastIntoItsPlace)
{
    MeshRenderer& a = R(Make("a"));
    MeshRenderer& b = R(Make("b"));
    MeshRenderer& c = R(Make("c"));
    ASSERT_EQ(a.GetSceneHandle(), 0);
    ASSERT_EQ(c.GetSceneHandle(), 2);
    b.SetEnabled(false);
    EXPECT_EQ(c.GetSceneHandle(), 1);
    EXPECT_EQ(scene.GetNode(1).renderer, static_cast<BaseRenderer*>(&c));
    EXPECT_EQ(scene.GetNodeCount(), 2);
}

TEST_F(RendererTest, AdditionsDuringCullingWaitForItsEnd)
{
    scene.BeginCulling();
    MeshRenderer& r = R(Make("late"));
    EXPECT_FALSE(r.IsInScene());
    scene.EndCulling();
    EXPECT_TRUE(r.IsInScene());

    scene.BeginCulling();
    r.SetEnabled(false);
    EXPECT_FALSE(r.IsInScene());
    EXPECT_EQ(scene.GetNodeCount(), 1); // the node stays until culling ends
    scene.EndCulling();
    EXPECT_EQ(scene.GetNodeCount(), 0);
}

// When culling ends, renderers that joined meanwhile get their nodes before the removals swap the last
// nodes into the freed places; a renderer whose own node was among the removals comes back after them. A
// handle removed twice is removed once.
TEST_F(RendererTest, ChangesWhileCullingApplyAddsThenRemovalsThenReturningRenderers)
{
    MeshRenderer& a = R(Make("a"));
    MeshRenderer& b = R(Make("b"));
    MeshRenderer& c = R(Make("c"));
    scene.BeginCulling();
    b.SetEnabled(false);
    b.SetEnabled(true);
    MeshRenderer& e = R(Make("e"));
    scene.EndCulling();
    EXPECT_EQ(a.GetSceneHandle(), 0);
    EXPECT_EQ(e.GetSceneHandle(), 1);
    EXPECT_EQ(c.GetSceneHandle(), 2);
    EXPECT_EQ(b.GetSceneHandle(), 3);
    for (const MeshRenderer* r : {&a, &b, &c, &e})
        EXPECT_EQ(scene.GetNode(r->GetSceneHandle()).renderer, static_cast<const BaseRenderer*>(r));

    scene.BeginCulling();
    a.SetEnabled(false);
    EXPECT_EQ(scene.Remove(0), nullptr) << "the node no longer names its renderer";
    scene.EndCulling();
    EXPECT_EQ(scene.GetNodeCount(), 3);
    for (const MeshRenderer* r : {&b, &c, &e})
        EXPECT_EQ(scene.GetNode(r->GetSceneHandle()).renderer, static_cast<const BaseRenderer*>(r));
}

// A handle outside the nodes is refused with an error, held or not, and leaves every node and every
// pending change as it was.
TEST_F(RendererTest, AHandleOutsideTheNodesIsRefusedAndChangesNothing)
{
    MeshRenderer& a = R(Make("a"));
    MeshRenderer& b = R(Make("b"));
    for (const bool held : {false, true})
        for (const int32_t handle : {-1, 2, 3, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()})
        {
            LogCapture log;
            if (held)
                scene.BeginCulling();
            EXPECT_EQ(scene.Remove(handle), nullptr) << handle;
            ASSERT_EQ(log.Count("Invalid SceneHandle"), 1u) << handle;
            EXPECT_EQ(log.Messages()[0].type, kLogTypeError);
            if (held)
            {
                EXPECT_EQ(scene.GetNode(0).flags & kSceneNodePendingRemoval, 0u);
                EXPECT_EQ(scene.GetNode(1).flags & kSceneNodePendingRemoval, 0u);
                scene.EndCulling();
            }
            ASSERT_EQ(scene.GetNodeCount(), 2) << handle;
            EXPECT_EQ(scene.GetNode(a.GetSceneHandle()).renderer, static_cast<BaseRenderer*>(&a));
            EXPECT_EQ(scene.GetNode(b.GetSceneHandle()).renderer, static_cast<BaseRenderer*>(&b));
        }
}

// A renderer that left the scene while it was held keeps its node for the culling lists, but is not told
// it came into view: it was told it left, and may be gone already. The others in the same list are told.
TEST_F(RendererTest, ARendererThatLeftWhileHeldIsNotToldItCameIntoView)
{
    MeshRenderer& gone = R(Make("gone"));
    MeshRenderer& stays = R(Make("stays"));
    std::vector<std::string>& heard = ReceivedVisibilityMessages();
    heard.clear();
    const int32_t handles[] = {gone.GetSceneHandle(), stays.GetSceneHandle()};
    scene.BeginCulling();
    gone.SetEnabled(false);
    ASSERT_EQ(scene.GetNodeCount(), 2);
    scene.NotifyVisible(handles, 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"OnBecameVisible"}));
    EXPECT_FALSE(gone.GetRendererFlags().visible);
    EXPECT_TRUE(stays.GetRendererFlags().visible);
    scene.EndCulling();
    ASSERT_EQ(scene.GetNodeCount(), 1);
    EXPECT_EQ(stays.GetSceneHandle(), 0);
    scene.EndFrameVisibility();
    scene.EndFrameVisibility();
    EXPECT_EQ(heard, (std::vector<std::string>{"OnBecameVisible", "OnBecameInvisible"})) << "only the renderer that stayed hears it left";
    heard.clear();
}

namespace
{
std::vector<int32_t> s_VisibilityEvents;
void RecordVisibilityEvent(void*, Object*, int32_t code)
{
    s_VisibilityEvents.push_back(code);
    ReceivedVisibilityMessages().push_back("event " + std::to_string(code));
}
} // namespace

TEST_F(RendererTest, LeavingWhileVisibleReportsInvisibility)
{
    MeshRenderer& r = R(Make("seen"));
    s_VisibilityEvents.clear();
    std::vector<std::string>& heard = ReceivedVisibilityMessages();
    heard.clear();
    ObjectEventListAdd(r.GetEventListHead(), &RecordVisibilityEvent, nullptr);
    r.BecameVisible();
    EXPECT_EQ(s_VisibilityEvents, (std::vector<int32_t>{kRendererBecameVisibleEvent})) << "listeners hear of it";
    EXPECT_TRUE(r.IsVisibleInScene());
    r.SetEnabled(false);
    EXPECT_FALSE(r.GetRendererFlags().visible);
    EXPECT_EQ(s_VisibilityEvents, (std::vector<int32_t>{kRendererBecameVisibleEvent, kRendererBecameInvisibleEvent}));
    // Listeners hear first of the renderer coming into view and last of it leaving.
    EXPECT_EQ(heard, (std::vector<std::string>{"event 0", "OnBecameVisible", "OnBecameInvisible", "event 1"}));
    ObjectEventListRemove(r.GetEventListHead(), &RecordVisibilityEvent, nullptr);
    const size_t before = scene.calls.size();
    r.SetEnabled(true);
    r.SetEnabled(false);
    EXPECT_EQ(scene.calls.size(), before + 2);
    EXPECT_EQ(heard.size(), 4u) << "an invisible renderer leaves without a word";
    heard.clear();
}

// Every live scene hears the engine's after-culling list and marks only the lists culled from its own
// nodes; a scene that is gone is no longer called.
TEST_F(RendererTest, TheAfterCullingListMarksTheSceneTheListsWereCulledFrom)
{
    MeshRenderer& r = R(Make("seen"));
    const uint32_t entriesBefore = GetEngineCallbacks().afterCulling.GetCount();
    {
        RendererScene other;
        ASSERT_EQ(other.Add(&r), 0);
        int32_t handles[] = {r.GetSceneHandle()};
        VisibleIndexList lists[5];
        lists[1] = {handles, 1, 1};
        CullingListSource sources[5];
        sources[1] = {scene.GetBoundsArray(), &scene.GetNode(0), static_cast<uint32_t>(scene.GetNodeCount())};
        GetEngineCallbacks().afterCulling.Invoke(lists, sources);
        EXPECT_EQ(scene.GetVisibility(r.GetSceneHandle()), 5) << "visible, and told so";
        EXPECT_EQ(other.GetVisibility(0), 0) << "culled from another scene's nodes";
        EXPECT_TRUE(r.IsVisibleInScene());
    }
    EXPECT_EQ(GetEngineCallbacks().afterCulling.GetCount(), entriesBefore);
    scene.EndFrameVisibility();
    scene.EndFrameVisibility();
    EXPECT_FALSE(r.IsVisibleInScene());
}

TEST_F(RendererTest, LevelOfDetailMembershipReachesTheNodeAndEndsWithTheRenderer)
{
    GameObject* go = Make("detailed");
    MeshRenderer& r = R(go);
    LODGroupData group;
    group.recordIndex = 9;
    group.levels.resize(3);
    group.levels[0].renderers.push_back(&r);
    group.levels[2].renderers.push_back(&r);
    r.SetLODGroup(&group);
    r.SetEnabled(false);
    r.SetEnabled(true);
    const SceneNode& node = scene.GetNode(r.GetSceneHandle());
    EXPECT_EQ(node.lodMask, 0x5);
    EXPECT_EQ(node.flags & kSceneNodeLODIndexMask, 9u);

    DestroyGameObjectHierarchy(*go);
    made.clear();
    EXPECT_TRUE(group.levels[0].renderers.empty());
    EXPECT_TRUE(group.levels[2].renderers.empty());
}

TEST_F(RendererTest, SortKeyOrdersByLayerThenOrder)
{
    MeshRenderer& r = R(Make("sorted"));
    struct
    {
        int16_t layer, order;
        uint32_t key;
    } cases[] = {{0, 0, 0x80008000u}, {0, -1, 0x80007FFFu}, {-1, 0, 0x7FFF8000u}, {2, 5, 0x80028005u}};
    for (const auto& c : cases)
    {
        r.SetSortingLayer(c.layer, 0);
        r.SetSortingOrder(c.order);
        EXPECT_EQ(r.GetSortKey(), c.key) << c.layer << " " << c.order;
    }
}

TEST_F(RendererTest, MaterialSlotsAndSubMeshesForMaterials)
{
    MeshRenderer& r = R(Make("materials"));
    r.SetMaterialCount(4);
    EXPECT_EQ(r.GetMaterialCount(), 4);
    EXPECT_EQ(r.GetMaterialInstanceID(3), 0);
    r.SetStaticBatchInfo(5, 3);
    EXPECT_EQ(r.GetSubMeshIndexForMaterial(1), 6);
    EXPECT_EQ(r.GetSubMeshIndexForMaterial(7), 7);
    r.SetMaterialCount(2);
    EXPECT_EQ(r.GetStaticBatchInfo().subMeshCount, 2);
    r.SetStaticBatchInfo(0, 0);
    EXPECT_EQ(r.GetSubMeshIndexForMaterial(3), 3);
}

TEST_F(RendererTest, TheFilterGivesItsMeshAndTheRendererFollowsIt)
{
    GameObject* go = Make("ring");
    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh(3, 0x01));
    SetPositions(*mesh, {Vector3f(-1, 0, 0), Vector3f(1, 2, 0), Vector3f(0, 0, 2)});
    SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
    mesh->RecalculateBounds();
    F(go).SetSharedMesh(mesh->GetInstanceID());
    MeshRenderer& r = R(go);
    EXPECT_EQ(r.GetMesh(), mesh.get());
    // A new user is linked right after the list's head, before the older ones.
    MeshUserNode older, newer;
    mesh->AddUser(older, nullptr);
    mesh->AddUser(newer, nullptr);
    EXPECT_EQ(newer.next, &older);
    EXPECT_EQ(older.prev, &newer);
    newer.Unlink();
    older.Unlink();
    TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(10, 0, 0));
    EXPECT_FLOAT_EQ(r.GetWorldAABB().m_Center.x, 10.0f);
    EXPECT_FLOAT_EQ(r.GetWorldAABB().m_Extent.y, 1.0f);
    EXPECT_FLOAT_EQ(scene.GetBounds(r.GetSceneHandle()).m_Center.x, 10.0f);

    // Bounds follow the mesh's edits.
    SetPositions(*mesh, {Vector3f(-4, 0, 0), Vector3f(1, 2, 0), Vector3f(0, 0, 2)});
    mesh->RecalculateBounds();
    EXPECT_FLOAT_EQ(r.m_LocalAABB.m_Extent.x, 2.5f);

    MeshRenderData data;
    ASSERT_TRUE(r.PrepareRenderData(data));
    EXPECT_EQ(data.sharedData, &mesh->GetSharedData());
    EXPECT_EQ(mesh->GetSharedData().refCount.load(), 2);
    data.Release();

    mesh.reset();
    EXPECT_EQ(r.GetMesh(), nullptr);
    EXPECT_EQ(r.m_LocalAABB.m_Extent.x, 0.0f);
}

// A mesh emptied for broken bounds when it is first drawn tells its renderers, whose bounds would otherwise
// keep the broken box.
TEST_F(RendererTest, ARendererHearsOfItsMeshEmptiedForBrokenBounds)
{
    GameObject* go = Make("ring");
    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh(3, 0x01));
    SetPositions(*mesh, {Vector3f(-1, 0, 0), Vector3f(1, 2, 0), Vector3f(0, 0, 2)});
    SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
    mesh->SetLocalAABB(AABB(Vector3f(0, std::numeric_limits<float>::infinity(), 0), Vector3f(1, 1, 1)));
    F(go).SetSharedMesh(mesh->GetInstanceID());
    MeshRenderer& r = R(go);
    ASSERT_EQ(r.GetMesh(), mesh.get());
    ASSERT_FALSE(std::isfinite(r.m_LocalAABB.m_Center.y));

    LogCapture log;
    MeshRenderData data;
    ASSERT_TRUE(r.PrepareRenderData(data));
    data.Release();
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(r.m_LocalAABB.m_Center, Vector3f::zero);
    EXPECT_EQ(r.m_LocalAABB.m_Extent, Vector3f::zero);
}

// A renderer uploads only the edits its mesh can upload: render jobs prepare renderers whose mesh released its
// CPU copy without handing them back to the main thread, so such a mesh must not upload while prepared.
TEST_F(RendererTest, ARendererUploadsOnlyTheEditsItsMeshKeepsACopyOf)
{
    struct TracedDevice : DrawingTraceDevice
    {
        TracedDevice() { SetGfxDevice(this); }
        ~TracedDevice() { SetGfxDevice(nullptr); }
    } device;
    const struct
    {
        const char* name;
        bool readable, keepVertices, uploads;
    } cases[] = {
        {"readable", true, false, true},
        {"keeps its vertices", false, true, true},
        {"released its copy", false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* go = Make("ring");
        std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh(3, 0x01));
        SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
        mesh->SetIsReadable(c.readable);
        mesh->SetKeepVertices(c.keepVertices);
        mesh->SetStateBits(mesh->GetStateBits() | kMeshVerticesChanged | kMeshIndicesChanged);
        F(go).SetSharedMesh(mesh->GetInstanceID());
        device.ClearLog();
        MeshRenderData data;
        ASSERT_TRUE(R(go).PrepareRenderData(data));
        data.Release();
        EXPECT_EQ(device.GetLog().find("CreateBuffer") != std::string::npos, c.uploads) << device.GetLog();
        EXPECT_EQ((mesh->GetStateBits() & kMeshVerticesChanged) == 0, c.uploads);
    }
}

// The filter's own mesh: a new empty one named after the game object when it has none; a copy of the
// shared one otherwise, which keeps the renderer's static-batch range. Outside play mode each new instance
// is reported against the filter.
TEST_F(RendererTest, AFiltersInstanceMeshIsMadeOnceAndKeepsTheBatchRange)
{
    LogCapture log;
    GameObject* empty = Make("Ring");
    Mesh* instance = F(empty).GetInstanceMesh();
    ASSERT_NE(instance, nullptr);
    std::unique_ptr<Mesh, MeshDeleter> own(instance);
    EXPECT_STREQ(instance->GetName(), "Ring");
    EXPECT_EQ(instance->GetOwnerFilterID(), F(empty).GetInstanceID());
    EXPECT_EQ(F(empty).GetSharedMeshID(), instance->GetInstanceID());
    EXPECT_NE(instance->GetMeshID(), 0u) << "awoken";
    EXPECT_EQ(F(empty).GetInstanceMesh(), instance);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Entries()[0].message,
        "Instantiating mesh due to calling MeshFilter.mesh during edit mode. This will leak meshes. Please use MeshFilter.sharedMesh instead.");
    EXPECT_EQ(log.Entries()[0].instanceID, F(empty).GetInstanceID());
    EXPECT_EQ(log.Entries()[0].mode & kLogModeError, 0u) << "informational";

    GameObject* batched = Make("Batched");
    std::unique_ptr<Mesh, MeshDeleter> shared(MakeMesh(3, 0x01));
    F(batched).SetSharedMesh(shared->GetInstanceID());
    R(batched).SetMaterialCount(4);
    R(batched).SetStaticBatchInfo(2, 3);
    std::unique_ptr<Mesh, MeshDeleter> copy(F(batched).GetInstanceMesh());
    ASSERT_NE(copy.get(), shared.get());
    EXPECT_EQ(R(batched).GetMesh(), copy.get());
    EXPECT_EQ(R(batched).GetStaticBatchInfo().firstSubMesh, 2);
    EXPECT_EQ(R(batched).GetStaticBatchInfo().subMeshCount, 3);
    for (GameObject* go : made)
        DestroyGameObjectHierarchy(*go);
    made.clear();
}

TEST_F(RendererTest, WorldBoundsOfAGameObjectComeFromItsRenderer)
{
    AABB box(Vector3f(1, 1, 1), Vector3f(1, 1, 1));
    GameObject* go = Make("bounds");
    EXPECT_FALSE(GetRendererWorldBounds(*go, box)) << "no mesh: empty local bounds";
    EXPECT_EQ(box.m_Extent.x, 0.0f);

    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh(3, 0x01));
    SetPositions(*mesh, {Vector3f(-1, 0, 0), Vector3f(1, 2, 0), Vector3f(0, 0, 2)});
    SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
    mesh->RecalculateBounds();
    F(go).SetSharedMesh(mesh->GetInstanceID());
    Transform& t = *go->QueryComponent<Transform>();
    TransformSetWorldPosition(t, Vector3f(10, 0, 0));
    ASSERT_TRUE(GetRendererWorldBounds(*go, box));
    EXPECT_FLOAT_EQ(box.m_Center.x, 10.0f) << "moved once, not twice";
    EXPECT_FLOAT_EQ(box.m_Center.y, 1.0f);
    EXPECT_FLOAT_EQ(box.m_Extent.x, 1.0f);

    const char* const bare[] = {"Transform", nullptr};
    GameObject* plain = CreateGameObjectWithComponents("plain", bare);
    made.push_back(plain);
    EXPECT_FALSE(GetRendererWorldBounds(*plain, box));
    EXPECT_EQ(box.m_Center.x, 0.0f);
}

TEST_F(RendererTest, StaticBatchRangeBoundsEncloseItsSubMeshes)
{
    GameObject* go = Make("batched");
    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh(1, 0x01));
    SharedMeshData& data = mesh->GetSharedData();
    data.subMeshes.resize(5);
    data.subMeshes[2].localAABB = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    data.subMeshes[3].localAABB = AABB(Vector3f(4, 0, 0), Vector3f(1, 1, 1));
    data.subMeshes[4].localAABB = AABB(Vector3f(0, -4, 0), Vector3f(1, 1, 1));
    F(go).SetSharedMesh(mesh->GetInstanceID());
    R(go).SetStaticBatchInfo(2, 3);
    const AABB box = R(go).ComputeLocalAABB();
    EXPECT_FLOAT_EQ(box.m_Center.x, 2.0f);
    EXPECT_FLOAT_EQ(box.m_Extent.x, 3.0f);
    EXPECT_FLOAT_EQ(box.m_Center.y, -2.0f);
    // A range of one sub-mesh takes that sub-mesh's box exactly, even where its corners would round.
    data.subMeshes[1].localAABB = AABB(Vector3f(0.1f, 0, 0), Vector3f(1e8f, 1, 1));
    R(go).SetStaticBatchInfo(1, 1);
    EXPECT_EQ(R(go).ComputeLocalAABB().m_Center.x, 0.1f);
}

// The renderer half answers with the mesh of a statically batched renderer, and only then.
TEST_F(RendererTest, StaticBatchDataNamesTheMeshOfABatchedRendererOnly)
{
    GameObject* go = Make("batched");
    const BaseRenderer& half = R(go);
    R(go).SetStaticBatchInfo(0, 1);
    EXPECT_EQ(half.GetStaticBatchData(), 0) << "no mesh";
    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh(1, 0x01));
    F(go).SetSharedMesh(mesh->GetInstanceID());
    EXPECT_EQ(half.GetStaticBatchData(), mesh->GetInstanceID());
    R(go).SetStaticBatchInfo(0, 0);
    EXPECT_EQ(half.GetStaticBatchData(), 0) << "not batched";
}

TEST_F(RendererTest, StoredFieldsTakeTheirPackedWidths)
{
    MeshRenderer& r = R(Make("stored"));
    r.SetMaterialCount(2);
    r.SetMaterial(1, PPtr<Material>(1234));
    r.SetSortingOrder(-3);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(r, bytes));
    // Component's reference (12 bytes), 120 bytes of renderer fields, the additional streams reference.
    EXPECT_EQ(bytes.size(), 12u + 120u + 12u);
    bytes[12 + 1] = 6; // cast shadows: two bits
    bytes[12 + 2] = 2; // receive shadows: one bit
    MeshRenderer& back = R(Make("back"));
    ASSERT_TRUE(ReadValueFromMemory(back, bytes.data(), bytes.size()));
    EXPECT_EQ(back.GetRendererFlags().castShadows, 2u);
    EXPECT_EQ(back.GetRendererFlags().receiveShadows, 0u);
    EXPECT_EQ(back.GetMaterialInstanceID(1), 1234);
    EXPECT_EQ(back.GetSortingOrder(), -3);
}

// The type tree of the renderer's fields, in the stored order, with each node's type, size and meta flags
// (the align flag on the nodes an alignment follows).
TEST_F(RendererTest, TheTypeTreeListsTheStoredFieldsWithTheirFlags)
{
    TypeTree tree;
    BuildTypeTree(R(Make("tree")), "MeshRenderer", tree, 0);
    const uint32_t align = kAlignBytesFlag;
    const struct
    {
        const char* name;
        const char* type;
        int32_t byteSize; // 0: not checked
        uint32_t flags;
    } fields[] = {
        {"m_Enabled", "bool", 1, 1},
        {"m_CastShadows", "UInt8", 1, 0},
        {"m_ReceiveShadows", "UInt8", 1, 0x100},
        {"m_DynamicOccludee", "UInt8", 1, 0x100},
        {"m_MotionVectors", "UInt8", 1, 0},
        {"m_LightProbeUsage", "UInt8", 1, 0},
        {"m_ReflectionProbeUsage", "UInt8", 1, align},
        {"m_LightmapIndex", "UInt16", 2, 0x800001},
        {"m_LightmapIndexDynamic", "UInt16", 2, 0x800001},
        {"m_LightmapTilingOffset", "Vector4f", 16, 0x800001 | 0x200000},
        {"m_LightmapTilingOffsetDynamic", "Vector4f", 16, 0x800001 | 0x200000},
        {"m_Materials", "vector", 0, align},
        {"m_StaticBatchInfo", "StaticBatchInfo", 4, 1},
        {"m_StaticBatchRoot", "PPtr<Transform>", 12, 1},
        {"m_ProbeAnchor", "PPtr<Transform>", 12, 0},
        {"m_LightProbeVolumeOverride", "PPtr<GameObject>", 12, align},
        {"m_SortingLayerID", "int", 4, 0x800001},
        {"m_SortingLayer", "SInt16", 2, 1},
        {"m_SortingOrder", "SInt16", 2, 1 | align},
    };
    TypeTreeIterator node = tree.Root().FirstChild();
    ASSERT_STREQ(node.Name(), "m_GameObject");
    for (const auto& f : fields)
    {
        node = node.Next();
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(node.IsNull());
        EXPECT_STREQ(node.Name(), f.name);
        EXPECT_STREQ(node.Type(), f.type);
        if (f.byteSize != 0)
        {
            EXPECT_EQ(node.ByteSize(), f.byteSize);
        }
        EXPECT_EQ(node.MetaFlags(), f.flags) << std::hex << node.MetaFlags();
        if (std::string(f.type).rfind("PPtr<", 0) == 0)
        {
            const TypeTreeIterator file = node.FirstChild(), path = file.Next();
            EXPECT_STREQ(file.Name(), "m_FileID");
            EXPECT_EQ(file.ByteSize(), 4);
            EXPECT_STREQ(path.Name(), "m_PathID");
            EXPECT_STREQ(path.Type(), "SInt64");
            EXPECT_EQ(path.ByteSize(), 8);
        }
        if (std::string(f.type) == "StaticBatchInfo")
        {
            // The node's flag 1 does not reach its counts.
            const TypeTreeIterator first = node.FirstChild(), count = first.Next();
            EXPECT_STREQ(first.Name(), "firstSubMesh");
            EXPECT_STREQ(count.Name(), "subMeshCount");
            for (const TypeTreeIterator& child : {first, count})
            {
                EXPECT_STREQ(child.Type(), "UInt16");
                EXPECT_EQ(child.ByteSize(), 2);
                EXPECT_EQ(child.MetaFlags(), 0u);
            }
        }
    }
}

// An older stored renderer: no occludee byte and no sorting layer, the sorting order as an "int". Its
// references are in the in-memory form.
struct FormerRendererRecord
{
    ORVIX_DECLARE_SERIALIZE(MeshRenderer)
    uint8_t castShadows = 6;
    dynamic_array<StoredReference<kMaterialReferenceType>> materials{kMemTempAlloc};
    StoredReference<kTransformReferenceType> root{31}, anchor{32};
    StoredReference<kGameObjectReferenceType> volume{33};
    int32_t sortingOrder = -300;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(castShadows, "m_CastShadows");
        transfer.Transfer(materials, "m_Materials");
        transfer.Align();
        transfer.Transfer(root, "m_StaticBatchRoot");
        transfer.Transfer(anchor, "m_ProbeAnchor");
        transfer.Transfer(volume, "m_LightProbeVolumeOverride");
        transfer.Transfer(sortingOrder, "m_SortingOrder");
    }
};

// The converting read takes each field by name: absent ones keep their values, packed ones keep their low
// bits, a wider stored integer converts. Remapping then visits the materials, the batch root, the probe
// anchor and the probe volume, in that order, and keeps what the remapper writes back.
TEST_F(RendererTest, AnOlderStoredRendererConvertsAndItsReferencesRemapInOrder)
{
    FormerRendererRecord former;
    former.materials.push_back({21});
    former.materials.push_back({22});
    const StoredRecord stored = StoreRecord(former, "MeshRenderer");
    GameObject* go = Make("former");
    MeshRenderer& r = R(go);
    r.SetSortingLayer(1, 77);
    ASSERT_TRUE(ConvertRecord(r, "MeshRenderer", stored));
    EXPECT_EQ(r.GetRendererFlags().castShadows, 2u);
    EXPECT_EQ(r.GetRendererFlags().dynamicOccludee, 1u);
    EXPECT_EQ(r.GetSortingLayerID(), 77);
    EXPECT_EQ(r.GetSortingOrder(), -300);
    ASSERT_EQ(r.GetMaterialCount(), 2);
    EXPECT_EQ(r.GetMaterialInstanceID(1), 22);

    RecordingRemapper remapper;
    remapper.table = {{22, 42}, {31, 51}};
    r.Transfer(remapper);
    EXPECT_EQ(remapper.visited, (std::vector<int32_t>{go->GetInstanceID(), 21, 22, 31, 32, 33, 0}));
    EXPECT_EQ(r.GetMaterialInstanceID(1), 42);
    remapper.visited.clear();
    r.Transfer(remapper);
    EXPECT_EQ(remapper.visited[3], 51) << "the batch root keeps the remapped reference";
}

// Older data stored the filter's mesh as "m_LodMesh".
TEST(MeshFilterStoredFormTest, AHandSpelledRecordWithTheOlderMeshNameKeepsItsMesh)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "MeshFilterLodMesh.hex"), stored));
    std::unique_ptr<MeshFilter, void (*)(MeshFilter*)> filter(ObjectProduce<MeshFilter>(), [](MeshFilter* f) { DestroyObjectAndFree(f); });
    ASSERT_TRUE(ConvertRecord(*filter, "MeshFilter", stored));
    EXPECT_EQ(filter->GetSharedMeshID(), 5678);
}

// A record spelled from the format tables reads field by field as spelled and writes back the same bytes.
TEST_F(RendererTest, AHandSpelledMeshRendererRecordReadsAndWritesBackByteForByte)
{
    const std::vector<uint8_t> spelled = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "MeshRendererRecord.hex"));
    ASSERT_EQ(spelled.size(), 144u);
    std::unique_ptr<MeshRenderer, void (*)(MeshRenderer*)> r(ObjectProduce<MeshRenderer>(), [](MeshRenderer* m) { DestroyObjectAndFree(m); });
    ASSERT_TRUE(ReadValueFromMemory(*r, spelled.data(), spelled.size()));
    EXPECT_TRUE(r->GetEnabled());
    const RendererFlags& flags = r->GetRendererFlags();
    EXPECT_EQ(flags.castShadows, 2u);
    EXPECT_EQ(flags.receiveShadows, 1u);
    EXPECT_EQ(flags.dynamicOccludee, 0u);
    EXPECT_EQ(flags.motionVectors, 1u);
    EXPECT_EQ(flags.lightProbeUsage, 0u);
    EXPECT_EQ(flags.reflectionProbeUsage, 3u);
    ASSERT_EQ(r->GetMaterialCount(), 2);
    EXPECT_EQ(r->GetMaterialInstanceID(0), 0);
    EXPECT_EQ(r->GetMaterialInstanceID(1), 1234);
    EXPECT_EQ(r->GetStaticBatchInfo().firstSubMesh, 1);
    EXPECT_EQ(r->GetStaticBatchInfo().subMeshCount, 2);
    EXPECT_EQ(r->GetSortingLayerID(), 7);
    EXPECT_EQ(r->GetSortingLayer(), 1);
    EXPECT_EQ(r->GetSortingOrder(), -3);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*r, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), spelled);
}
} // namespace

// A game object's transform hears of reparenting while one of its renderers is in the scene; a renderer
// moved in the hierarchy leaves its sort group to be found again. Many objects keep their counts apart.
TEST_F(RendererTest, RenderersPerObjectAreCountedAndReparentingResetsTheirSortGroups)
{
    const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", "TrailRenderer", nullptr};
    GameObject* both = CreateGameObjectWithComponents("both", classes);
    made.push_back(both);
    MeshRenderer& mesh = R(both);
    Renderer& trail = *both->QueryComponent<TrailRenderer>();
    const int32_t id = both->GetInstanceID();
    EXPECT_EQ(GetSceneRendererCount(id), 2);
    trail.SetEnabled(false);
    EXPECT_EQ(GetSceneRendererCount(id), 1);

    GameObject* parent = Make("parent");
    mesh.SetSortGroupIndex(4);
    TransformSetParent(*both->QueryComponent<Transform>(), parent->QueryComponent<Transform>(), 0);
    EXPECT_EQ(mesh.GetSortGroupIndex(), kSortGroupNone);
    mesh.SetEnabled(false);
    EXPECT_EQ(GetSceneRendererCount(id), 0);
    mesh.SetSortGroupIndex(4);
    TransformSetParent(*both->QueryComponent<Transform>(), nullptr, 0);
    EXPECT_EQ(mesh.GetSortGroupIndex(), 4u) << "out of the scene: no longer told";

    std::vector<GameObject*> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(Make("many"));
    for (GameObject* go : many)
        EXPECT_EQ(GetSceneRendererCount(go->GetInstanceID()), 1);
    for (size_t i = 0; i < many.size(); i += 2)
        R(many[i]).SetEnabled(false);
    for (size_t i = 0; i < many.size(); ++i)
        EXPECT_EQ(GetSceneRendererCount(many[i]->GetInstanceID()), i % 2 ? 1 : 0);
    Make("after erasures");
    EXPECT_EQ(GetSceneRendererCount(many[1]->GetInstanceID()), 1);
}

namespace
{
std::vector<Renderer*> s_SortKeyChanges;
void RecordSortKeyChange(Renderer& renderer) { s_SortKeyChanges.push_back(&renderer); }
} // namespace

TEST_F(RendererTest, AGroupedRendererTellsItsSortGroupOfANewSortKey)
{
    MeshRenderer& r = R(Make("grouped"));
    s_SortKeyChanges.clear();
    SetRendererSortKeyChangedFunction(&RecordSortKeyChange);
    r.SetSortingOrder(3);
    EXPECT_TRUE(s_SortKeyChanges.empty()) << "in no group";
    r.SetSortGroupIndex(2);
    r.SetSortingOrder(4);
    r.SetSortingLayer(1, 77);
    SetRendererSortKeyChangedFunction(nullptr);
    EXPECT_EQ(s_SortKeyChanges, (std::vector<Renderer*>{&r, &r}));
}

// A level-of-detail group hands the manager its stored levels and tells its renderers' nodes which levels
// list them; deactivated, it takes both back.
TEST_F(RendererTest, ALODGroupRegistersItsLevelsWithTheManagerAndTheNodes)
{
    GameObject* fine = Make("fine");
    GameObject* coarse = Make("coarse");
    const char* const classes[] = {"Transform", "LODGroup", nullptr};
    GameObject* go = CreateGameObjectWithComponents("group", classes);
    made.push_back(go);
    LODGroup& group = *go->QueryComponent<LODGroup>();
    dynamic_array<LODGroup::StoredLOD> lods(kMemTempAlloc);
    lods.resize(2);
    lods[0].screenRelativeHeight = 0.6f;
    lods[0].renderers.push_back({R(fine).GetInstanceID()});
    lods[1].screenRelativeHeight = 0.3f;
    lods[1].fadeTransitionWidth = 0.5f;
    lods[1].renderers.push_back({R(coarse).GetInstanceID()});
    group.SetLODs(lods);
    group.SetSize(2.0f);
    group.SetFadeMode(kLODFadeModeCrossFade);
    group.AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_TRUE(group.IsRegistered());
    const uint32_t index = group.GetData().recordIndex;
    const LODGroupRecord& record = GetLODGroupManager().GetRecord(index);
    EXPECT_EQ(record.levelCount, 2u);
    EXPECT_NEAR(record.thresholds[1], 2.0f / 0.3f, 1e-4f);
    EXPECT_NE(record.fadeWords[1], 0u) << "a band";
    const SceneNode& node = scene.GetNode(R(coarse).GetSceneHandle());
    EXPECT_EQ(node.lodMask, 2u);
    EXPECT_EQ(node.flags & kSceneNodeLODIndexMask, index);
    EXPECT_EQ(scene.GetNode(R(fine).GetSceneHandle()).lodMask, 1u);

    // The record follows the group's transform when it moves or scales, at the next sync.
    Transform& transform = *go->QueryComponent<Transform>();
    TransformSetWorldPosition(transform, Vector3f(0, 0, 3));
    TransformSetLocalScale(transform, Vector3f(1, -2, 1));
    GetLODGroupManager().SyncTransforms();
    EXPECT_FLOAT_EQ(record.worldReferencePoint.z, 3.0f);
    EXPECT_FLOAT_EQ(record.worldSize, 4.0f);
    GetLODGroupManager().SyncTransforms();
    EXPECT_FLOAT_EQ(record.worldSize, 4.0f);

    group.Deactivate(0);
    EXPECT_FALSE(group.IsRegistered());
    EXPECT_EQ(R(coarse).GetLODGroup(), nullptr);
    EXPECT_EQ(scene.GetNode(R(coarse).GetSceneHandle()).lodMask, 0u);
}

TEST_F(RendererTest, TheFrameStepTakesOnlyRenderersWhoseTransformChanged)
{
    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh(3, 0x01));
    SetPositions(*mesh, {Vector3f(-1, 0, 0), Vector3f(1, 2, 0), Vector3f(0, 0, 2)});
    SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
    mesh->RecalculateBounds();
    GameObject* moved = Make("moved");
    GameObject* still = Make("still");
    GameObject* child = Make("child");
    for (GameObject* go : {moved, still, child})
        F(go).SetSharedMesh(mesh->GetInstanceID());
    Transform& childTransform = *child->QueryComponent<Transform>();
    TransformSetParent(childTransform, still->QueryComponent<Transform>(), kLocalPositionStays);
    made.pop_back(); // goes with its parent
    Renderer::UpdateSceneTransforms();
    const int32_t first = Renderer::GetFrameCounter();

    TransformSetWorldPosition(*moved->QueryComponent<Transform>(), Vector3f(5, 0, 0));
    Renderer::UpdateSceneTransforms();
    const int32_t second = Renderer::GetFrameCounter();
    EXPECT_EQ(R(moved).m_UpdateFrame, second);
    EXPECT_EQ(R(still).m_UpdateFrame, first) << "an unmoved renderer is not taken again";
    EXPECT_EQ(R(child).m_UpdateFrame, first);
    EXPECT_FLOAT_EQ(scene.GetBounds(R(moved).GetSceneHandle()).m_Center.x, 5.0f);
    EXPECT_FLOAT_EQ(R(moved).m_PreviousWorldMatrix.Get(0, 3), 0.0f) << "the frame's starting place, for motion vectors";
    EXPECT_FLOAT_EQ(R(moved).m_WorldMatrix.Get(0, 3), 5.0f);

    // A renderer that stops moving has its previous matrix catch up on the next step; a moved parent
    // reaches its child's renderer.
    TransformSetWorldPosition(*still->QueryComponent<Transform>(), Vector3f(0, 3, 0));
    Renderer::UpdateSceneTransforms();
    const int32_t third = Renderer::GetFrameCounter();
    EXPECT_EQ(R(moved).m_UpdateFrame, second);
    EXPECT_FLOAT_EQ(R(moved).m_PreviousWorldMatrix.Get(0, 3), 5.0f);
    EXPECT_EQ(R(child).m_UpdateFrame, third);
    EXPECT_FLOAT_EQ(scene.GetBounds(R(child).GetSceneHandle()).m_Center.y, 4.0f);

    // Asked between steps, an unmoved renderer keeps its data; a moved one brings it up to date.
    R(still).m_WorldAABB.m_Center.x = 99.0f;
    EXPECT_FLOAT_EQ(R(still).GetWorldAABB().m_Center.x, 99.0f);
    TransformSetWorldPosition(*still->QueryComponent<Transform>(), Vector3f(0, 0, 0));
    EXPECT_FLOAT_EQ(R(still).GetWorldAABB().m_Center.x, 0.0f);

    // The layer reaches the node without a transform change.
    still->SetLayer(9);
    EXPECT_EQ(scene.GetNode(R(still).GetSceneHandle()).layer, 9u);

    // The renderer that leaves the scene drops its interest; the one left on the object keeps its own.
    R(moved).SetEnabled(false);
    TransformSetWorldPosition(*moved->QueryComponent<Transform>(), Vector3f(7, 0, 0));
    Renderer::UpdateSceneTransforms();
    EXPECT_EQ(R(moved).m_UpdateFrame, second);
}

// A statically batched renderer is taken like any other, when its own transform changed, and then draws in
// its batch root's space.
TEST_F(RendererTest, AStaticallyBatchedRendererIsTakenWhenItsTransformChangesInItsRootsSpace)
{
    GameObject* root = Make("root");
    GameObject* batched = Make("batched");
    TransformSetWorldPosition(*root->QueryComponent<Transform>(), Vector3f(4, 0, 0));
    R(batched).SetStaticBatchRoot(root->QueryComponent<Transform>()->GetInstanceID());
    R(batched).SetStaticBatchInfo(0, 1);
    Renderer::UpdateSceneTransforms();
    const int32_t first = Renderer::GetFrameCounter();
    Renderer::UpdateSceneTransforms();
    EXPECT_EQ(R(batched).m_UpdateFrame, first) << "unmoved: not taken again";
    R(batched).m_WorldAABB.m_Center.x = 99.0f;
    EXPECT_FLOAT_EQ(R(batched).GetWorldAABB().m_Center.x, 99.0f) << "asked between steps, unmoved";

    TransformSetWorldPosition(*batched->QueryComponent<Transform>(), Vector3f(-2, 0, 0));
    Renderer::UpdateSceneTransforms();
    EXPECT_EQ(R(batched).m_UpdateFrame, Renderer::GetFrameCounter());
    EXPECT_FLOAT_EQ(R(batched).m_WorldMatrix.Get(0, 3), 4.0f) << "the root's matrix, not its own";
}

TEST_F(RendererTest, ShadowAndOcclusionSettingsReachTheNodeOfARendererAlreadyInTheScene)
{
    MeshRenderer& r = R(Make("Caster"));
    ASSERT_TRUE(r.IsInScene());
    const auto nodeMode = [&] { return (scene.GetNode(r.GetSceneHandle()).flags >> kSceneNodeCastShadowsShift) & 3u; };
    for (uint32_t mode : {0u, 2u, 3u, 1u})
    {
        r.SetCastShadows(mode);
        EXPECT_EQ(r.GetRendererFlags().castShadows, mode);
        EXPECT_EQ(nodeMode(), mode);
    }
    r.SetDynamicOccludee(false);
    EXPECT_FALSE(scene.GetNode(r.GetSceneHandle()).dynamicOccludee);
    // Out of the scene the renderer keeps the mode and its next node takes it.
    r.SetEnabled(false);
    r.SetCastShadows(2);
    r.SetEnabled(true);
    EXPECT_EQ(nodeMode(), 2u);
}

// A renderer whose object is in no scene is culled by every camera once told that its scene changed.
TEST_F(RendererTest, ACullSceneChangeOutsideAnySceneOpensTheNodeToEveryCamera)
{
    GameObject* go = Make("Loose");
    MeshRenderer& r = R(go);
    ASSERT_TRUE(r.IsInScene());
    EXPECT_EQ(scene.GetNode(r.GetSceneHandle()).cullingMask, kSceneNodeDefaultSceneMask);
    MessageData data;
    GameObjectSendMessage(go, kCullSceneChanged, data);
    EXPECT_EQ(scene.GetNode(r.GetSceneHandle()).cullingMask, ~uint64_t(0));
}

// The type table has an entry for each renderer type with an object, 0 to 11, and none past them.
TEST(RendererTypeTableTest, OnlyTheTwelveComponentTypesTakeCallbacks)
{
    const RendererBeforeRenderCallback callback = [](BaseRenderer* const*, int32_t, const CameraRenderData&) {};
    const RendererTransformChangedCallback changed = [](RendererJobData&, const TransformAccess*, const uint64_t*, uint32_t) {};
    for (const uint32_t type : {11u, 12u, 15u})
    {
        SCOPED_TRACE(type);
        const bool inside = type < 12;
        EXPECT_EQ(RegisterRendererBeforeRender(type, callback), inside);
        EXPECT_EQ(HasRendererBeforeRender(type), inside);
        UnregisterRendererBeforeRender(type, callback);
        EXPECT_EQ(RendererSceneRegisterTypeCallbacks(type, changed, &RendererJobDataCreate, &RendererJobDataCreateForOne, &RendererJobDataRelease), inside);
        EXPECT_EQ(GetRendererTypeCallbacks(type) != nullptr, inside);
        EXPECT_EQ(GetRendererTypeTransformSystem(type) >= 0, inside) << "a system of its own";
        RendererSceneUnregisterTypeCallbacks(type);
        EXPECT_EQ(GetRendererTypeTransformSystem(type), -1);
    }
}

namespace
{
std::vector<std::string> s_TypeCalls;
void FirstBeforeRender(BaseRenderer* const*, int32_t count, const CameraRenderData&) { s_TypeCalls.push_back("first " + std::to_string(count)); }
void SecondBeforeRender(BaseRenderer* const*, int32_t count, const CameraRenderData&) { s_TypeCalls.push_back("second " + std::to_string(count)); }
} // namespace

// A type's will-render callbacks are a list: a second subsystem is heard beside the first, in the order they
// registered, each once however often it registered; one leaving keeps the other.
TEST(RendererTypeTableTest, ATypesWillRenderCallbacksAreAListRunInRegistrationOrder)
{
    const uint32_t type = 11;
    ASSERT_FALSE(HasRendererBeforeRender(type));
    s_TypeCalls.clear();
    EXPECT_TRUE(RegisterRendererBeforeRender(type, &FirstBeforeRender));
    EXPECT_TRUE(RegisterRendererBeforeRender(type, &SecondBeforeRender));
    EXPECT_TRUE(RegisterRendererBeforeRender(type, &FirstBeforeRender));
    BaseRenderer* const renderers[2] = {nullptr, nullptr};
    const CameraRenderData camera;
    InvokeRendererBeforeRender(type, renderers, 2, camera);
    EXPECT_EQ(s_TypeCalls, (std::vector<std::string>{"first 2", "second 2"}));
    UnregisterRendererBeforeRender(type, &FirstBeforeRender);
    EXPECT_TRUE(HasRendererBeforeRender(type));
    InvokeRendererBeforeRender(type, renderers, 1, camera);
    EXPECT_EQ(s_TypeCalls, (std::vector<std::string>{"first 2", "second 2", "second 1"}));
    UnregisterRendererBeforeRender(type, &SecondBeforeRender);
    EXPECT_FALSE(HasRendererBeforeRender(type));
}

namespace
{
void ChangedA(RendererJobData&, const TransformAccess*, const uint64_t*, uint32_t) {}
void ChangedB(RendererJobData&, const TransformAccess*, const uint64_t*, uint32_t) {}
RendererJobData* CreateOther(RendererScene& scene) { return RendererJobDataCreate(scene); }

struct TableCase
{
    const char* name;
    RendererTransformChangedCallback changed;
    RendererJobDataCreateFunction create;
    bool shares;
};
} // namespace

// Types with the same callback, create and release functions share one transform-change system, which the
// first of them owns; any other function gives a system of its own. Owned systems are the ones an owner mark
// reaches, and a shared system outlives its first owner.
TEST(RendererTypeTableTest, TypesWithTheSameFunctionsShareOneSystem)
{
    const TableCase cases[] = {
        {"same functions", &ChangedA, &RendererJobDataCreate, true},
        {"another callback", &ChangedB, &RendererJobDataCreate, false},
        {"another create function", &ChangedA, &CreateOther, false},
    };
    for (const TableCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RendererSceneRegisterTypeCallbacks(10, &ChangedA, &RendererJobDataCreate, &RendererJobDataCreateForOne, &RendererJobDataRelease));
        ASSERT_TRUE(RendererSceneRegisterTypeCallbacks(11, c.changed, c.create, &RendererJobDataCreateForOne, &RendererJobDataRelease));
        const RendererTypeCallbackEntry& first = *GetRendererTypeCallbacks(10);
        const RendererTypeCallbackEntry& second = *GetRendererTypeCallbacks(11);
        EXPECT_TRUE(first.ownsSystem);
        EXPECT_EQ(second.ownsSystem, !c.shares);
        EXPECT_EQ(second.system == first.system, c.shares);
        const uint64_t bits = (uint64_t(1) << first.system) | (uint64_t(1) << second.system);
        EXPECT_EQ(GetRendererSystemsUnionMask() & bits, bits);
        EXPECT_EQ(TransformChangeDispatchGetSystemsMask(kTransformKindsTRS | 8u) & bits, bits) << "moves, turns, scales and owner marks";

        const int32_t kept = second.system;
        RendererSceneUnregisterTypeCallbacks(10);
        EXPECT_TRUE(second.ownsSystem);
        EXPECT_EQ(second.system, kept);
        EXPECT_NE(GetRendererSystemsUnionMask() & (uint64_t(1) << kept), 0u);
        RendererSceneUnregisterTypeCallbacks(11);
        EXPECT_EQ(GetRendererSystemsUnionMask() & bits, 0u);
    }
}

namespace
{
struct ChangedCall
{
    AABB* bounds;
    int32_t frameCounter;
    Transform* transform;
    uint64_t bits;
};
std::vector<ChangedCall> s_ChangedCalls;
void RecordChanged(RendererJobData& data, const TransformAccess* nodes, const uint64_t* bits, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        s_ChangedCalls.push_back({data.bounds, data.frameCounter, nodes[i].hierarchy->transforms[nodes[i].index], bits[i]});
}
} // namespace

// The frame's step hands each owned system's changed transforms to its callback with job data that holds the
// scene's bounds and the current frame counter; what did not change is not handed over again.
TEST_F(RendererTest, TheFrameStepGivesEachSystemsChangedTransformsToItsCallback)
{
    RendererJobData* plain = RendererJobDataCreate(scene);
    EXPECT_EQ(plain->frameCounter, -1);
    EXPECT_EQ(plain->bounds, scene.GetBoundsArray());
    EXPECT_EQ(&plain->BoundsOf(-1), &plain->scratch) << "a renderer outside the scene writes the scratch record";
    RendererJobDataRelease(plain);
    // Released job data is freed, not kept for later: more at once than a frame ever holds leaves nothing behind.
    BaseAllocator& allocator = *GetAllocatorForLabel(kMemRenderer);
    const int32_t allocationsBefore = allocator.GetNumberOfAllocations();
    RendererJobData* held[2 * kRendererTypeCount];
    for (RendererJobData*& data : held)
        data = RendererJobDataCreate(scene);
    for (RendererJobData* data : held)
        RendererJobDataRelease(data);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), allocationsBefore);

    ASSERT_TRUE(RendererSceneRegisterTypeCallbacks(11, &RecordChanged, &RendererJobDataCreate, &RendererJobDataCreateForOne, &RendererJobDataRelease));
    const int32_t system = GetRendererTypeTransformSystem(11);
    const char* const bare[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("watched", bare);
    made.push_back(go);
    Transform& transform = *go->QueryComponent<Transform>();
    const TransformAccess access = TransformGetHierarchyAccess(transform);
    TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, true);
    Make("drawn");
    s_ChangedCalls.clear();
    TransformSetWorldPosition(transform, Vector3f(1, 0, 0));
    Renderer::UpdateSceneTransforms();
    ASSERT_EQ(s_ChangedCalls.size(), 1u);
    EXPECT_EQ(s_ChangedCalls[0].transform, &transform);
    EXPECT_EQ(s_ChangedCalls[0].bits, uint64_t(1) << system);
    EXPECT_EQ(s_ChangedCalls[0].frameCounter, Renderer::GetFrameCounter());
    EXPECT_EQ(s_ChangedCalls[0].bounds, scene.GetBoundsArray());
    Renderer::UpdateSceneTransforms();
    EXPECT_EQ(s_ChangedCalls.size(), 1u);
    RendererSceneUnregisterTypeCallbacks(11);
    s_ChangedCalls.clear();
}

// A renderer marked changed (its geometry, its materials) is taken again by the next step, not at once; a
// renderer that joins the scene likewise.
TEST_F(RendererTest, AMarkedRendererIsTakenByTheNextStep)
{
    std::unique_ptr<Mesh, MeshDeleter> mesh(MakeMesh(3, 0x01));
    SetPositions(*mesh, {Vector3f(-1, 0, 0), Vector3f(1, 2, 0), Vector3f(0, 0, 2)});
    SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
    mesh->RecalculateBounds();
    GameObject* go = Make("marked");
    F(go).SetSharedMesh(mesh->GetInstanceID());
    TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(4, 0, 0));
    Renderer::UpdateSceneTransforms();
    MeshRenderer& r = R(go);
    const int32_t system = GetRendererTypeTransformSystem(kRendererMesh);
    ASSERT_GE(system, 0);
    const TransformAccess access = TransformGetHierarchyAccess(*go->QueryComponent<Transform>());
    const auto marked = [&] { return (access.hierarchy->changedSystems[access.index] >> system) & 1u; };
    const std::function<void()> marks[] = {
        [&] { r.MarkSceneDirty(); },
        [&] { r.SetMaterialCount(r.GetMaterialCount() + 1); },
        [&] { r.ClearStaticBatchInfo(); },
        [&] {
            r.SetEnabled(false);
            r.SetEnabled(true);
        },
    };
    for (size_t i = 0; i < std::size(marks); ++i)
    {
        SCOPED_TRACE(i);
        Renderer::UpdateSceneTransforms();
        EXPECT_EQ(marked(), 0u);
        scene.GetBounds(r.GetSceneHandle()).m_Center.x = 99.0f;
        marks[i]();
        EXPECT_EQ(marked(), 1u);
        EXPECT_NE(scene.GetBounds(r.GetSceneHandle()).m_Center.x, 4.0f) << "not taken at once";
        Renderer::RefreshSceneTransforms();
        EXPECT_FLOAT_EQ(scene.GetBounds(r.GetSceneHandle()).m_Center.x, 4.0f);
    }
}

// A statically batched renderer whose batch root is not loaded draws with the hidden identity transform.
TEST_F(RendererTest, ABatchedRendererWithoutItsRootDrawsWithTheIdentityTransform)
{
    Transform* identity = Renderer::GetIdentityTransform();
    ASSERT_NE(identity, nullptr);
    EXPECT_STREQ(identity->GetGameObject().GetName(), "InternalIdentityTransform");
    EXPECT_EQ(identity->GetGameObject().GetHideFlags(), 0x7Du);
    GameObject* go = Make("batched");
    TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(3, 0, 0));
    EXPECT_EQ(R(go).GetBatchTransform(), go->QueryComponent<Transform>());
    R(go).SetStaticBatchInfo(0, 1);
    R(go).SetStaticBatchRoot(0);
    EXPECT_EQ(R(go).GetBatchTransform(), identity);
    EXPECT_FLOAT_EQ(R(go).GetWorldMatrix().Get(0, 3), 0.0f);
}

// A root that enters a scene gives the renderers below it their scene's culling mask; a root in no scene
// leaves their nodes as they were.
TEST_F(RendererTest, ARootEnteringASceneGivesItsRenderersTheScenesCullingMask)
{
    GameObject* root = Make("root");
    GameObject* child = Make("child");
    made.pop_back(); // goes with its parent
    Transform& rootTransform = *root->QueryComponent<Transform>();
    TransformSetParent(*child->QueryComponent<Transform>(), &rootTransform, kLocalPositionStays);
    MessageData data;
    for (GameObject* go : {root, child})
        GameObjectSendMessage(go, kCullSceneChanged, data);
    const auto mask = [&](GameObject* go) { return scene.GetNode(R(go).GetSceneHandle()).cullingMask; };
    ASSERT_EQ(mask(child), ~uint64_t(0));
    GetSceneManagerCallbacks().gameObjectSceneChanged.Invoke(root);
    EXPECT_EQ(mask(root), ~uint64_t(0)) << "in no scene";
    EXPECT_EQ(mask(child), ~uint64_t(0));
    int stand_in = 0;
    rootTransform.SetSceneInternal(reinterpret_cast<RuntimeScene*>(&stand_in));
    GetSceneManagerCallbacks().gameObjectSceneChanged.Invoke(root);
    rootTransform.SetSceneInternal(nullptr);
    EXPECT_EQ(mask(root), root->GetCullSceneMask());
    EXPECT_EQ(mask(child), child->GetCullSceneMask());
}

// The process's scene is an allocation of the renderer label, not a static object.
TEST(RendererSceneLifetime, TheSceneLivesInTheRendererLabelsMemory)
{
    RendererScene& scene = GetRendererScene();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&scene) % 16, 0u);
    EXPECT_EQ(GetAllocatorContainingPtr(&scene), GetAllocatorForLabel(kMemRenderer));
}
