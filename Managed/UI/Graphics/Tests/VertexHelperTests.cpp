// The vertex stream builder: quads and triangle streams, the interleaved records, the mesh it fills.
#include <gtest/gtest.h>

#include <cstring>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/UI/Graphics/VertexHelper.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Testing/LogCapture.h"

namespace
{
using mr::Ref;
using namespace OrvixEngine;
using namespace OrvixEngine::UI;
typedef System::Collections::Generic::List<UIVertex> VertexList;

// Each vertex carries values that tell the channels apart: uv0 is a tenth of the position, so
// Vertex(10, 0) has uv0 (1, 0), while colour, uv1 to uv3, normal and tangent are the same for
// every vertex.
UIVertex Vertex(float x, float y)
{
    UIVertex v{};
    v.position = Vector3{x, y, 0};
    v.color = Color32{10, 20, 30, 40};
    v.uv0 = Vector2{x / 10, y / 10};
    v.uv1 = Vector2{1, 2};
    v.uv2 = Vector2{3, 4};
    v.uv3 = Vector2{5, 6};
    v.normal = Vector3{0, 0, -1};
    v.tangent = Vector4{1, 0, 0, -1};
    return v;
}

// The corners run from (0, 0) up to (0, 10), across to (10, 10) and down to (10, 0), so index 2 is
// the far corner and index 3 is the one on the x axis. The caller disposes the helper.
Ref<VertexHelper> Quad()
{
    Ref<VertexHelper> vh = mr::New<VertexHelper>();
    Ref<System::Array<UIVertex>> quad = mr::NewArray<UIVertex>(4);
    (*quad)[0] = Vertex(0, 0);
    (*quad)[1] = Vertex(0, 10);
    (*quad)[2] = Vertex(10, 10);
    (*quad)[3] = Vertex(10, 0);
    vh->AddUIVertexQuad(quad);
    return vh;
}

// Effects and scripts reach the channel lists by these names, in this order.
TEST(VertexHelper, DeclaresOneListPerChannelThenTheIndices)
{
    std::vector<std::string> names;
    // The two static defaults are described on the class as well; skipping them leaves the lists,
    // in the order the class describes them.
    for (const mr::Field& f : mr::ClassOf<VertexHelper>::Get()->fields)
        if (!f.IsStatic())
            names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"m_Positions", "m_Colors", "m_Uv0", "m_Uv1", "m_Uv2", "m_Uv3", "m_Normals", "m_Tangents", "m_Indices"}));
}

TEST(VertexHelper, AQuadGivesTwoTrianglesAndItsStreamOneRecordPerIndex)
{
    Ref<VertexHelper> vh = Quad();
    ASSERT_EQ(vh->get_currentVertCount(), 4);
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < vh->get_currentIndexCount(); ++i)
        indices.push_back(vh->m_Indices->get_Item(i));
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, 2, 3, 0}));

    // A record keeps position, colour, uv0, uv1, normal and tangent; its uv2 and uv3 are dropped.
    UIVertex back{};
    // Vertex 2 is the corner at (10, 10). Vertex() gave it uv2 (3, 4) and uv3 (5, 6), so the zeros
    // read below show that adding it wrote zeros there.
    vh->PopulateUIVertex(back, 2);
    EXPECT_EQ(back.position.x, 10.0f);
    EXPECT_EQ(back.color.a, 40);
    EXPECT_EQ(back.uv1.y, 2.0f);
    EXPECT_EQ(back.uv2.x, 0.0f);
    EXPECT_EQ(back.uv3.y, 0.0f);

    Ref<VertexList> stream = mr::New<VertexList>();
    vh->GetUIVertexStream(stream);
    ASSERT_EQ(stream->get_Count(), 6);
    // Record 4 follows index 4 of {0, 1, 2, 2, 3, 0}, which is vertex 3 at (10, 0).
    EXPECT_EQ(stream->get_Item(4).position.x, 10.0f);
    EXPECT_EQ(stream->get_Item(4).position.y, 0.0f);

    // Back as a triangle stream: six vertices, indices counting up.
    vh->Clear();
    EXPECT_EQ(vh->get_currentVertCount(), 0);
    vh->AddUIVertexTriangleStream(stream);
    EXPECT_EQ(vh->get_currentVertCount(), 6);
    EXPECT_EQ(vh->get_currentIndexCount(), 6);
    EXPECT_EQ(vh->m_Indices->get_Item(5), 5);
    // A null stream is ignored in both directions, so the count stays at six.
    vh->AddUIVertexTriangleStream(nullptr);
    vh->GetUIVertexStream(nullptr);
    EXPECT_EQ(vh->get_currentVertCount(), 6);
    vh->Dispose();
}

// Every channel of every vertex, and the indices, read back through a helper made from the mesh.
void ExpectMeshHolds(const Ref<OrvixEngine::Mesh>& mesh, const Ref<VertexHelper>& vh)
{
    Ref<VertexHelper> copy = mr::New<VertexHelper>(mesh);
    // The counts are asserted first because the loops below index both helpers by the count of vh.
    ASSERT_EQ(copy->get_currentVertCount(), vh->get_currentVertCount());
    ASSERT_EQ(copy->get_currentIndexCount(), vh->get_currentIndexCount());
    for (int32_t i = 0; i < vh->get_currentVertCount(); ++i)
    {
        UIVertex a{}, b{};
        vh->PopulateUIVertex(a, i);
        copy->PopulateUIVertex(b, i);
        // The comparison is bit for bit, so it allows no rounding in any channel.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(UIVertex)), 0) << "vertex " << i;
    }
    for (int32_t i = 0; i < vh->get_currentIndexCount(); ++i)
        EXPECT_EQ(copy->m_Indices->get_Item(i), vh->m_Indices->get_Item(i));
    copy->Dispose();
}

TEST(VertexHelper, FillsAMeshUpToItsVertexLimit)
{
    Ref<OrvixEngine::Mesh> mesh = mr::New<OrvixEngine::Mesh>();
    Ref<VertexHelper> vh = Quad();
    // uv2 and uv3 reach the mesh too.
    for (int32_t i = 0; i < 4; ++i)
    {
        // The quad was added with uv2 and uv3 at zero, so they are set by reading each vertex,
        // changing it and writing it back. Vertex 3 ends with uv2 (3, 7) and uv3 (8, -3).
        UIVertex v{};
        vh->PopulateUIVertex(v, i);
        v.uv2 = Vector2{float(i), 7};
        v.uv3 = Vector2{8, float(-i)};
        vh->SetUIVertex(v, i);
    }
    vh->FillMesh(mesh);
    EXPECT_EQ(mesh->get_vertices()->get_Length(), 4);
    EXPECT_EQ(mesh->GetIndices(0)->get_Length(), 6);
    ExpectMeshHolds(mesh, vh);
    // The mesh counts its channels from one, so its uv4 is the helper's uv3.
    EXPECT_EQ(mesh->get_uv4()->Data()[3].y, -3.0f);

    // A mesh scripts may not read is filled channel by channel, each setter refusing with its own message.
    static_cast<::Mesh*>(ScriptingObjectCachedPtr(mesh.Get()))->SetIsReadable(false);
    {
        LogCapture log;
        vh->FillMesh(mesh);
        ASSERT_FALSE(log.Messages().empty());
        EXPECT_NE(log.Messages()[0].message.find("isReadable is false"), std::string::npos) << log.Messages()[0].message;
    }
    // Readable again, because the passes below fill this mesh and read it back.
    static_cast<::Mesh*>(ScriptingObjectCachedPtr(mesh.Get()))->SetIsReadable(true);

    // The limit is exclusive: 64999 vertices still fill the mesh and 65000 raise the exception.
    for (const int32_t count : {64999, 65000})
    {
        vh->Clear();
        for (int32_t i = 0; i < count; ++i)
            vh->AddVert(Vector3{float(i), 0, 0}, Color32{255, 255, 255, 255}, Vector2{0, 0});
        const RaisedException raised = RaisedBy([&] { vh->FillMesh(mesh); });
        if (count < VertexHelper::kMaxVertices)
        {
            EXPECT_EQ(raised.Text(), "");
            EXPECT_EQ(mesh->get_vertices()->get_Length(), count);
        }
        else
        {
            EXPECT_EQ(raised.type, "System.ArgumentException");
            // The pass before left 64999 vertices in the mesh, so a length of zero shows that the
            // refused fill emptied it.
            EXPECT_EQ(mesh->get_vertices()->get_Length(), 0) << "the mesh keeps no data";
        }
    }
    vh->Dispose();
}
} // namespace
