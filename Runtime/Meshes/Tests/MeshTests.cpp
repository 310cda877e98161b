/*
 * Checks a mesh's vertex layouts, resizing, shared geometry, bounds, draw ranges, listeners, and
 * the collision meshes it asks for on awakening. Most tests build a small mesh with the support
 * helpers, change it through its own methods or its shared data, and compare the result with
 * numbers worked out by hand. The tests share no mesh; the collision test also swaps the global
 * physics interface for a recorder while it runs.
 */
#include <memory>
#include <string>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
// Meshes belong to the object model, so the pointer ends them through DestroyObjectAndFree instead
// of a plain delete.
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;

TEST(MeshTest, NewMeshHasOneEmptyTriangleSubMeshAndPendingUpload)
{
    MeshPtr mesh(ObjectProduce<Mesh>());
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 0u);
    EXPECT_EQ(mesh->GetSubMesh(0).topology, kMeshTopologyTriangles);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(mesh->GetStateBits(), kMeshVerticesChanged | kMeshIndicesChanged);
    EXPECT_TRUE(mesh->IsReadable());
    EXPECT_TRUE(mesh->IsWithoutReferenceScan());
    EXPECT_EQ(mesh->GetLocalAABB().m_Extent.x, 0.0f);
}

TEST(MeshTest, DefaultLayoutInterleavesEveryChannelInStreamZero)
{
    // The four channels take 12, 12, 4 and 8 bytes, so they start at 0, 12, 24 and 28 and one
    // vertex is 36 bytes.
    MeshPtr mesh(MakeMesh(5, 0x0F));
    const VertexData& vd = mesh->GetVertexData();
    EXPECT_EQ(vd.GetChannel(0).offset, 0);
    EXPECT_EQ(vd.GetChannel(1).offset, 12);
    EXPECT_EQ(vd.GetChannel(2).offset, 24);
    EXPECT_EQ(vd.GetChannel(3).offset, 28);
    EXPECT_EQ(vd.GetStream(0).stride, 36);
    EXPECT_EQ(vd.GetDataSize(), 36u * 5);
    EXPECT_TRUE(vd.IsFloatLayout());
}

TEST(MeshTest, BoneWeightsSplitSkinnedChannelsIntoStreamZero)
{
    // The mesh starts without channels so that the bone weights are in place before the layout is
    // chosen. The resize to 0x0F then splits it: channels 0 and 1 (12 + 12 bytes) go to stream 0,
    // channels 2 and 3 (4 + 8 bytes) to stream 1.
    MeshPtr mesh(MakeMesh(5, 0));
    mesh->GetSharedData().boneWeights.resize(5, BoneWeights4{});
    mesh->ResizeVerticesDefault(5, 0x0F);
    const VertexData& vd = mesh->GetVertexData();
    EXPECT_EQ(vd.GetStream(0).channelMask, 0x03u);
    EXPECT_EQ(vd.GetStream(0).stride, 24);
    EXPECT_EQ(vd.GetChannel(2).stream, 1);
    EXPECT_EQ(vd.GetChannel(3).offset, 4);
    EXPECT_EQ(vd.GetStream(1).stride, 12);
    EXPECT_EQ(vd.GetStream(1).offset, 128u); // 24 x 5 rounded up to 16
    EXPECT_EQ(vd.GetDataSize(), 128u + 12 * 5);

    // Growing the vertices must grow the bone weights with them; the added entries, such as number
    // 7, hold zero weights.
    mesh->ResizeVerticesDefault(8, 0x0F);
    ASSERT_EQ(mesh->GetSharedData().boneWeights.size(), 8u);
    EXPECT_EQ(mesh->GetSharedData().boneWeights[7].weight[0], 0.0f);
}

TEST(MeshTest, ResizeWithSameCountAndMaskChangesNothing)
{
    MeshPtr mesh(MakeMesh(3, 0x01));
    // A new mesh already has its change bits set, so they are cleared first; a bit seen later
    // comes from the resize under test.
    mesh->SetStateBits(0);
    mesh->ResizeVerticesDefault(3, 0x01);
    EXPECT_EQ(mesh->GetStateBits(), 0);
    mesh->ResizeVerticesDefault(4, 0x01);
    EXPECT_EQ(mesh->GetStateBits(), kMeshVerticesChanged);
}

TEST(MeshTest, ResizeKeepsValuesOfKeptVertices)
{
    MeshPtr mesh(MakeMesh(2, 0x01));
    SetPositions(*mesh, {Vector3f(1, 2, 3), Vector3f(4, 5, 6)});
    // Adds a vertex and channel 3 at once. The wider vertex changes the stride, so the old
    // positions have to be copied element by element; a block copy would put vertex 1 in the wrong
    // place.
    mesh->ResizeVerticesDefault(3, 0x09);
    StrideIterator p = mesh->GetChannel(kShaderChannelVertex, kVertexFormatFloat32, 3);
    ASSERT_NE(p.pointer, nullptr);
    // Three floats per vertex: entries 3 to 5 are vertex 1, which is kept, and entry 6 is the x of
    // the added vertex 2, which must be zero.
    float values[9];
    for (int v = 0; v < 3; ++v)
        std::memcpy(values + 3 * v, p.pointer + v * p.stride, 12);
    EXPECT_EQ(values[3], 4.0f);
    EXPECT_EQ(values[5], 6.0f);
    EXPECT_EQ(values[6], 0.0f);
}

TEST(MeshTest, AnotherHolderKeepsTheOldGeometryAfterAnEdit)
{
    MeshPtr mesh(MakeMesh(2, 0x01));
    SetPositions(*mesh, {Vector3f(1, 2, 3), Vector3f(4, 5, 6)});
    // The extra reference makes the geometry shared, so the resize has to move the mesh to data of
    // its own and leave the held block with its two vertices.
    SharedMeshData* held = mesh->AcquireSharedData();
    mesh->ResizeVerticesDefault(1, 0x01);
    EXPECT_NE(&mesh->GetSharedData(), held);
    EXPECT_EQ(held->vertexData.GetVertexCount(), 2u);
    EXPECT_EQ(mesh->GetVertexCount(), 1u);
    float x;
    // The iterator starts at vertex 1, whose x is 4.
    std::memcpy(&x, held->vertexData.GetChannelIterator(0, 1).pointer, 4);
    EXPECT_EQ(x, 4.0f);
    // Gives back the reference taken by AcquireSharedData, the last one once the mesh has moved
    // on.
    MeshSharedDataRelease(held);
}

TEST(MeshTest, BoundsCoverPositionsAndEmptySubMeshesGetZeroBoxes)
{
    MeshPtr mesh(MakeMesh(3, 0x01));
    // Over all three vertices x runs from -1 to 3 (centre 1) and z from 0 to 4 (extent 2). The
    // sub-mesh indexes only vertices 0 and 1, so its y centre is 1 and its z extent 0.
    SetPositions(*mesh, {Vector3f(-1, 0, 0), Vector3f(3, 2, 0), Vector3f(0, 0, 4)});
    SetIndices(*mesh, {0, 1}, kMeshTopologyLines);
    mesh->GetSharedData().subMeshes.push_back(SubMesh());
    // A box that is plainly not zero, to show that the recalculation overwrites an empty
    // sub-mesh's box and does not skip it.
    mesh->GetSharedData().subMeshes[1].localAABB = AABB(Vector3f(9, 9, 9), Vector3f(1, 1, 1));
    mesh->RecalculateBounds();
    EXPECT_EQ(mesh->GetLocalAABB().m_Center.x, 1.0f);
    EXPECT_EQ(mesh->GetLocalAABB().m_Extent.z, 2.0f);
    EXPECT_EQ(mesh->GetSubMesh(0).localAABB.m_Center.y, 1.0f);
    EXPECT_EQ(mesh->GetSubMesh(0).localAABB.m_Extent.z, 0.0f);
    EXPECT_EQ(mesh->GetSubMesh(1).localAABB.m_Center.x, 0.0f);
    EXPECT_EQ(mesh->GetSubMesh(1).localAABB.m_Extent.x, 0.0f);

    // Each blend-shape offset widens the mesh's box on its own, at full weight; the sub-mesh boxes stay.
    BlendShapeVertex lifted = {};
    lifted.vertex = Vector3f(0, 0, 10);
    lifted.index = 1;
    mesh->GetBlendShapeData().vertices.push_back(lifted);
    lifted.vertex = Vector3f(-5, 0, 0);
    lifted.index = 2;
    mesh->GetBlendShapeData().vertices.push_back(lifted);
    mesh->RecalculateBounds();
    // Vertex 1 moves from (3, 2, 0) to (3, 2, 10) and vertex 2 from (0, 0, 4) to (-5, 0, 4).
    // Together with the unmoved positions this gives the minimum (-5, 0, 0) and the maximum (3, 2,
    // 10).
    EXPECT_EQ(mesh->GetLocalAABB().GetMin(), Vector3f(-5, 0, 0));
    EXPECT_EQ(mesh->GetLocalAABB().GetMax(), Vector3f(3, 2, 10));
    EXPECT_EQ(mesh->GetSubMesh(0).localAABB.GetMax(), Vector3f(3, 2, 0));

    // Without float positions no vertex widens either box: both are zero, whatever they held.
    MeshPtr unplaced(MakeMesh(3, 0x02));
    SetIndices(*unplaced, {0, 1, 2}, kMeshTopologyTriangles);
    unplaced->GetSharedData().subMeshes[0].localAABB = AABB(Vector3f(9, 9, 9), Vector3f(1, 1, 1));
    unplaced->RecalculateBounds();
    EXPECT_EQ(unplaced->GetLocalAABB().m_Extent.x, 0.0f);
    EXPECT_EQ(unplaced->GetSubMesh(0).localAABB.m_Center.x, 0.0f);
    EXPECT_EQ(unplaced->GetSubMesh(0).localAABB.m_Extent.x, 0.0f);
}

TEST(MeshTest, PrimitiveCountsAndDrawRangesFollowTopology)
{
    MeshPtr mesh(MakeMesh(8, 0x01));
    SetIndices(*mesh, {0, 1, 2, 3, 4, 5, 6, 7}, kMeshTopologyQuadList);
    // Quads count as two triangles each: 8 indices make 2 quads, hence 4.
    EXPECT_EQ(mesh->GetPrimitiveCount(), 4u);
    SubMesh& s = mesh->GetSharedData().subMeshes[0];
    // Sets the range of a triangle copy by hand: it would follow the 8 two-byte indices at byte 16
    // and hold 2 x 6 indices. The index buffer is not extended, since only the ranges are read
    // here.
    s.triangulatedFirstByte = 16;
    s.triangulatedIndexCount = 12;
    const MeshDrawRange quads = mesh->GetSubMeshDrawRange(0, false);
    EXPECT_EQ(quads.topology, kMeshTopologyTriangles);
    EXPECT_EQ(quads.firstByte, 16u);
    EXPECT_EQ(quads.indexCount, 12u);
    s.topology = kMeshTopologyTriangleStrip;
    EXPECT_EQ(mesh->GetSubMeshDrawRange(0, false).topology, kMeshTopologyTriangleStrip);
    EXPECT_EQ(mesh->GetSubMeshDrawRange(0, true).indexCount, 12u);
    // A strip of n indices has n - 2 triangles, so 8 give 6.
    EXPECT_EQ(mesh->GetPrimitiveCount(), 6u);

    // A sub-mesh the mesh lacks draws nothing rather than reading past the list.
    const MeshDrawRange missing = mesh->GetSubMeshDrawRange(1, false);
    EXPECT_EQ(missing.topology, kMeshTopologyTriangles);
    EXPECT_EQ(missing.firstByte, 0u);
    EXPECT_EQ(missing.indexCount, 0u);
    EXPECT_EQ(missing.vertexCount, 0u);
}

// Records which listener heard what, in order; one may leave the list (or drop another) when told.
struct RecordingListener : MeshListener
{
    RecordingListener(std::string& log, char name) : log(log), name(name) {}
    void OnMeshDeleted() override { log += std::string(1, name) + "-deleted "; }
    void OnMeshBoundsChanged() override
    {
        log += std::string(1, name) + "-bounds ";
        if (drop)
            drop->Unlink();
    }
    std::string& log;
    char name;
    // When set, this listener is unlinked during the bounds callback, which changes the list while
    // the mesh is still walking it.
    MeshListener* drop = nullptr;
};

TEST(MeshTest, ListenersThatLeaveAreNotToldAndTheOthersStillAre)
{
    MeshPtr mesh(MakeMesh(3, 0x01));
    std::string log;
    RecordingListener a(log, 'a'), b(log, 'b'), c(log, 'c');
    mesh->AddListener(a);
    mesh->AddListener(b);
    mesh->AddListener(c);

    mesh->ComputeBounds();
    EXPECT_EQ(log, "") << "computing bounds tells no one";
    mesh->RecalculateBounds();
    EXPECT_EQ(log, "a-bounds b-bounds c-bounds ");

    // The first listener leaves on its own: the others are still told, it is not.
    log.clear();
    a.Unlink();
    // Recalculating a single sub-mesh's box tells the listeners too.
    mesh->RecalculateSubMeshBounds(0);
    EXPECT_EQ(log, "b-bounds c-bounds ");

    // One that is dropped while another is told is not told after it.
    log.clear();
    b.drop = &c;
    mesh->RecalculateBounds();
    EXPECT_EQ(log, "b-bounds ");
    // Linked again after being dropped, c comes after b in the order of telling.
    mesh->AddListener(c);
    {
        // A listener destroyed while the mesh lives leaves no trace in its list.
        RecordingListener gone(log, 'g');
        mesh->AddListener(gone);
    }
    // Without this b would unlink c again and the log would end after b.
    b.drop = nullptr;
    log.clear();
    mesh->RecalculateBounds();
    EXPECT_EQ(log, "b-bounds c-bounds ");

    log.clear();
    // Destroyed here by hand, while the listeners and the log they write to still exist. The
    // deletion call must also leave each remaining listener unlinked, as the checks below show.
    mesh.reset();
    EXPECT_EQ(log, "b-deleted c-deleted ");
    EXPECT_FALSE(a.IsLinked());
    EXPECT_FALSE(b.IsLinked());
    EXPECT_FALSE(c.IsLinked());
}

// Going away, a mesh unlinks its users before its listeners hear of it, and a holder of its geometry keeps
// what it holds.
TEST(MeshTest, ReleaseUnlinksUsersThenTellsListenersAndLeavesHeldGeometry)
{
    MeshPtr mesh(MakeMesh(2, 0x01));
    SetPositions(*mesh, {Vector3f(1, 2, 3), Vector3f(4, 5, 6)});
    MeshUserNode user;
    mesh->AddUser(user, nullptr);
    struct UserWatcher : MeshListener
    {
        explicit UserWatcher(const MeshUserNode& user) : user(user) {}
        void OnMeshDeleted() override { userLinked = user.IsLinked() ? 1 : 0; }
        void OnMeshBoundsChanged() override {}
        const MeshUserNode& user;
        // Stays -1 if the deletion is never reported, so a missing call cannot pass for an
        // unlinked user (0).
        int userLinked = -1;
    } watcher(user);
    mesh->AddListener(watcher);
    // Both references are taken before the mesh goes, so its geometry and buffers must outlive it.
    SharedMeshData* held = mesh->AcquireSharedData();
    MeshBuffers* heldBuffers = mesh->AcquireBuffers();

    mesh.reset();
    EXPECT_EQ(watcher.userLinked, 0);
    EXPECT_FALSE(user.IsLinked());
    EXPECT_FALSE(watcher.IsLinked());
    ASSERT_EQ(held->vertexData.GetVertexCount(), 2u);
    float y;
    // Four bytes into vertex 1 skips its x and reads its y, which is 5.
    std::memcpy(&y, held->vertexData.GetChannelIterator(kShaderChannelVertex, 1).pointer + 4, 4);
    EXPECT_EQ(y, 5.0f);
    // The mesh has dropped its own reference to each block, leaving the one held here; the
    // releases below give those back.
    EXPECT_EQ(held->refCount.load(), 1);
    EXPECT_EQ(heldBuffers->refCount.load(), 1);
    MeshSharedDataRelease(held);
    MeshBuffersRelease(heldBuffers);
}

TEST(MeshTest, SubMeshVertexRangeSpansItsIndices)
{
    MeshPtr mesh(MakeMesh(10, 0x01));
    SetIndices(*mesh, {7, 3, 5}, kMeshTopologyTriangles);
    // The range covers the lowest to the highest index, 3 to 7, so it counts 7 - 3 + 1 = 5
    // vertices, including 4 and 6, which no index names.
    mesh->RecomputeSubMeshVertexRange(0);
    EXPECT_EQ(mesh->GetSubMesh(0).firstVertex, 3u);
    EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 5u);
}

TEST(MeshTest, StripsAndQuadsGainTriangleListCopies)
{
    dynamic_array<SubMesh> subMeshes(kMemTempAlloc);
    SubMesh strip;
    strip.indexCount = 5;
    strip.topology = kMeshTopologyTriangleStrip;
    SubMesh quads;
    quads.firstByte = 10;
    quads.indexCount = 4;
    quads.topology = kMeshTopologyQuadList;
    subMeshes.push_back(strip);
    subMeshes.push_back(quads);
    dynamic_array<uint16_t> indices{{0, 1, 2, 2, 3, 4, 5, 6, 7}, kMemTempAlloc};
    // The copies are appended after the 9 source indices. The strip 0 1 2 2 3 yields only 0 1 2,
    // because its other two triangles repeat vertex 2 and are dropped. The quad 4 5 6 7 becomes 4
    // 5 6 and 4 6 7.
    ConvertSubMeshesToTriangles(subMeshes, indices);
    ASSERT_EQ(indices.size(), 9u + 3 + 6);
    const uint16_t expected[] = {0, 1, 2, 4, 5, 6, 4, 6, 7};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(indices[9 + i], expected[i]) << i;
    // The 9 source indices take 18 bytes, so the strip's copy starts at 18; its 3 indices take 6
    // more, which puts the quad's copy at 24.
    EXPECT_EQ(subMeshes[0].triangulatedFirstByte, 18u);
    EXPECT_EQ(subMeshes[0].triangulatedIndexCount, 3u);
    EXPECT_EQ(subMeshes[1].triangulatedFirstByte, 24u);
    EXPECT_EQ(subMeshes[1].triangulatedIndexCount, 6u);
}

// Which copy of a sub-mesh's indices a draw takes: quads as triangles, except as patches for a tessellation
// stage, which takes a strip's triangle copy instead.
TEST(MeshTest, DrawRangesTakeTheCopyTheStagesCanDraw)
{
    struct Case
    {
        int32_t topology;
        bool tessellating;
        int32_t drawnAs;
        uint32_t firstByte, indexCount;
    };
    const Case cases[] = {
        {kMeshTopologyQuadList, false, kMeshTopologyTriangles, 24, 6},
        {kMeshTopologyQuadList, true, kMeshTopologyQuadList, 10, 4},
        {kMeshTopologyTriangleStrip, false, kMeshTopologyTriangleStrip, 10, 4},
        {kMeshTopologyTriangleStrip, true, kMeshTopologyTriangles, 24, 6},
        {kMeshTopologyTriangles, true, kMeshTopologyTriangles, 10, 4},
    };
    for (const Case& c : cases)
    {
        // The two copies get different numbers, so the range shows which was taken: byte 10 with 4
        // indices is the source, byte 24 with 6 is the triangle copy. A triangle list gets no
        // copy, as it is drawn from its source in either case.
        SubMesh sub;
        sub.topology = c.topology;
        sub.firstByte = 10;
        sub.indexCount = 4;
        if (c.topology != kMeshTopologyTriangles)
        {
            sub.triangulatedFirstByte = 24;
            sub.triangulatedIndexCount = 6;
        }
        DrawBuffersRange range;
        MeshSubMeshDrawRange(sub, range, c.tessellating);
        EXPECT_EQ(range.topology, c.drawnAs) << c.topology << (c.tessellating ? " tessellating" : "");
        EXPECT_EQ(range.firstIndexByte, c.firstByte) << c.topology << (c.tessellating ? " tessellating" : "");
        EXPECT_EQ(range.indexCount, c.indexCount) << c.topology << (c.tessellating ? " tessellating" : "");
    }
}
} // namespace


// An awake mesh hands the collision meshes made from its baked bytes to the physics module's cache first
// (convex, then triangles), then asks for those its usage flags name (triangles, then convex), each once.
TEST(MeshTest, AwakeHandsOverBakedThenFlaggedCollisionMeshesInTheirOrder)
{
    CollisionMeshRecorder physics;
    // Declared after the recorder, so it is destroyed first and puts the former interface back
    // while the recorder still exists.
    ScopedPhysicsInterface installed(&physics);
    // In the expected string c is a convex request and t a triangle one. With both flags and only
    // convex bytes baked, the baked pass asks for c, and the flag pass then adds t without
    // repeating c.
    const struct
    {
        int32_t flags;
        bool bakedConvex, bakedTriangles;
        const char* asked;
    } cases[] = {
        {0, false, false, ""},
        {kMeshUsageConvexCollision | kMeshUsageTriangleCollision, false, false, "tc"},
        {kMeshUsageConvexCollision, false, false, "c"},
        {kMeshUsageConvexCollision | kMeshUsageTriangleCollision, true, false, "ct"},
        {kMeshUsageTriangleCollision, true, true, "ct"},
        {0, false, true, "t"},
    };
    // The recorder refuses bytes that start with 0, so a non-zero byte is needed for a baked mesh
    // to be made at all.
    const dynamic_array<uint8_t> bytes(1, 7, kMemTempAlloc);
    for (const auto& c : cases)
    {
        MeshPtr mesh(MakeMesh(3, 1u << kShaderChannelVertex));
        mesh->SetMeshUsageFlags(c.flags);
        if (c.bakedConvex)
            mesh->KeepBakedCollisionMesh(true, bytes);
        if (c.bakedTriangles)
            mesh->KeepBakedCollisionMesh(false, bytes);
        // Drops what earlier cases recorded, so the string holds just the requests of this
        // awakening.
        physics.asked.clear();
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(physics.asked, c.asked) << c.flags << " " << c.bakedConvex << c.bakedTriangles;
    }
}
