/*
 * Drives the mesh, renderer, filter and text asset bindings from the managed side and checks the
 * native objects behind them. The mesh tests write through managed lists and arrays, then read
 * back through managed properties and the native mesh reached from the wrapper. Refused calls are
 * judged by counting captured log lines and by showing that the mesh kept its data. Calls on
 * destroyed objects are judged by the type of the managed exception. A shared bridge environment
 * is registered for the whole program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/Meshes/Playables.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

using OrvixEngine::Color32;
using OrvixEngine::ManagedList;
using OrvixEngine::Vector2;
using OrvixEngine::Vector3;
using mr::Ref;
typedef OrvixEngine::Mesh ManagedMesh;
typedef ManagedMesh::InternalShaderChannel Channel;
typedef ManagedMesh::InternalVertexChannelType ChannelType;

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment(true));

// Elements are added one at a time, so the list's backing array can end up longer than its count,
// and the bindings have to go by the count.
template<class T>
Ref<ManagedList<T>> ListOf(std::initializer_list<T> items)
{
    Ref<ManagedList<T>> list = mr::New<ManagedList<T>>();
    for (const T& item : items)
        list->Add(item);
    return list;
}

// Keeps a reference to each mesh it makes and destroys them after each test, so a failed assertion
// does not leave native meshes behind.
class MeshBindingsTest : public ::testing::Test
{
protected:
    Ref<ManagedMesh> NewMesh(const char* name)
    {
        Ref<ManagedMesh> mesh = mr::New<ManagedMesh>();
        mesh->set_name(mr::Str(name));
        made.push_back(mesh);
        return mesh;
    }
    // Follows the wrapper's cached pointer to the native mesh. It is dereferenced unchecked, so
    // the mesh must not have been destroyed yet.
    static Mesh& Native(const Ref<ManagedMesh>& mesh) { return *static_cast<Mesh*>(ScriptingObjectCachedPtr(mesh.Get())); }
    void TearDown() override
    {
        for (Ref<ManagedMesh>& mesh : made)
            OrvixEngine::Object::DestroyImmediate(mesh);
    }
    std::vector<Ref<ManagedMesh>> made;
};

TEST_F(MeshBindingsTest, ScriptsBuildAMeshFromListsAndReadItBack)
{
    Ref<ManagedMesh> mesh = NewMesh("Built");
    ASSERT_TRUE(OrvixEngine::Object::HasLiveNativeObject(mesh));
    EXPECT_TRUE(mesh->get_isReadable());
    mesh->SetVertices(ListOf<Vector3>({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}}));
    mesh->SetColors(ListOf<Color32>({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}));
    mesh->SetUVs(1, ListOf<Vector2>({{0.5f, 1}, {1, 1}, {0, 0}, {1, 0}}));
    EXPECT_EQ(Native(mesh).GetVertexCount(), 4u);

    LogCapture log;
    // The bounded overload needs a sub-mesh; the index -1 path gives the new mesh its first.
    mesh->SetTrianglesImpl(-1, mr::NewArray<int32_t>({0, 1, 2, 0, 2, 3}), 6, true);
    EXPECT_EQ(mesh->get_subMeshCount(), 1);
    // Replaces the six indices set before, so reading sub-mesh 0 gives three, starting with 2.
    mesh->SetTriangles(ListOf<int32_t>({2, 1, 0}), 0);
    Ref<System::Array<int32_t>> indices = mesh->GetIndices(0);
    ASSERT_EQ(indices->get_Length(), 3);
    EXPECT_EQ((*indices)[0], 2);
    // The y values run from 0 to 2, and the extent is half of that.
    EXPECT_EQ(Native(mesh).GetLocalAABB().m_Extent.y, 1.0f);

    Ref<System::Array<Vector3>> positions = mesh->get_vertices();
    ASSERT_EQ(positions->get_Length(), 4);
    EXPECT_EQ((*positions)[3].z, 3.0f);
    Ref<System::Array<Color32>> colors = mesh->get_colors32();
    ASSERT_EQ(colors->get_Length(), 4);
    EXPECT_EQ((*colors)[1].g, 6);
    // Set 1 is the property uv2, because the sets count from 0. Set 0 was never filled, so uv
    // comes back empty.
    EXPECT_EQ((*mesh->get_uv2())[0].x, 0.5f);
    EXPECT_EQ(mesh->get_uv()->get_Length(), 0);
    EXPECT_EQ(mesh->get_normals()->get_Length(), 0); // absent, and not an error
    EXPECT_EQ(log.Count(), 0u);

    // Colours as floats when asked with the float type; dimension 1 of a coordinate set has no array type.
    Ref<System::Array<void>> floats = mesh->GetAllocArrayFromChannelImpl(Channel::Color, ChannelType::Float, 4);
    ASSERT_TRUE(floats);
    EXPECT_EQ(floats->klass, mr::ClassOf<System::Array<OrvixEngine::Color>>::Get());
    // The first colour's alpha byte is 4, which reads as 4 / 255 when floats are asked for.
    EXPECT_NEAR(static_cast<OrvixEngine::Color*>(floats->GetElementsAddress())[0].a, 4.0f / 255.0f, 1e-6f);
    EXPECT_FALSE(mesh->GetAllocArrayFromChannelImpl(Channel::TexCoord1, ChannelType::Float, 1));
    // A negative channel must be turned away before it is used as an index.
    EXPECT_FALSE(mesh->HasChannel(static_cast<Channel>(-1)));
    EXPECT_TRUE(mesh->HasChannel(Channel::TexCoord1));

    mesh->Clear();
    EXPECT_EQ(Native(mesh).GetVertexCount(), 0u);
}

// Works on a triangle mesh with known positions. Each refused call offers values of 5 or a wrong
// count, so a write that slipped through would show in the checks that follow.
TEST_F(MeshBindingsTest, RefusalsLogAndLeaveTheMeshAlone)
{
    Ref<ManagedMesh> mesh = NewMesh("Ring");
    mesh->SetVertices(ListOf<Vector3>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    // Gives the mesh its only sub-mesh, so index 1 is the first one out of range.
    mesh->SetTrianglesImpl(-1, mr::NewArray<int32_t>({0, 1, 2}), 3, true);
    LogCapture log;

    // Sub-mesh bounds, for indices and for triangles.
    EXPECT_EQ(mesh->GetIndices(-1)->get_Length(), 0);
    // One message for -1 and one for 1, which makes two; the direct call after this adds a third.
    EXPECT_EQ(mesh->GetIndices(1)->get_Length(), 0);
    EXPECT_EQ(log.Count("Failed getting indices. Submesh index is out of bounds."), 2u);
    // The bound call itself leaves the range to the mesh, which reports a negative index as well.
    EXPECT_EQ(mesh->GetIndicesImpl(-1)->get_Length(), 0);
    EXPECT_EQ(log.Count("Failed getting indices. Submesh index is out of bounds."), 3u);
    mesh->SetTriangles(ListOf<int32_t>({0, 1, 2}), 1);
    EXPECT_EQ(log.Count("Failed getting triangles. Submesh index is out of bounds."), 1u);

    // A fifth coordinate set is no channel.
    log.Clear();
    mesh->SetUVs(4, ListOf<Vector2>({{1, 1}, {1, 1}, {1, 1}}));
    EXPECT_EQ(log.Count(), 1u);
    // Bit 0 stands for positions, so masking it out leaves nothing if no other channel was added.
    EXPECT_EQ(Native(mesh).GetChannelMask() & ~1u, 0u);

    // Counts and element types that do not fit the array are never read.
    log.Clear();
    // Five refusals, each with one message: three elements asked of an array of one, 8-byte
    // elements where 12 are needed, two components for normals, three indices asked of an array of
    // two, and a count of -1 with no array.
    mesh->SetArrayForChannelImpl(Channel::Vertex, ChannelType::Float, 3, mr::NewArray<Vector3>({{5, 5, 5}}), 3);
    mesh->SetArrayForChannelImpl(Channel::Vertex, ChannelType::Float, 3, mr::NewArray<Vector2>({{5, 5}, {5, 5}, {5, 5}}), 3);
    mesh->SetArrayForChannelImpl(Channel::Normal, ChannelType::Float, 2, mr::NewArray<Vector2>({{5, 5}, {5, 5}, {5, 5}}), 3);
    mesh->SetTrianglesImpl(0, mr::NewArray<int32_t>({0, 1}), 3, true);
    mesh->SetArrayForChannelImpl(Channel::Vertex, ChannelType::Float, 3, nullptr, -1);
    EXPECT_EQ(log.Count(), 5u);
    EXPECT_EQ(log.Count("Failed setting vertices on mesh 'Ring': 3 elements were asked for from an array of 1."), 1u);
    EXPECT_EQ(log.Count("Failed setting triangles on mesh 'Ring': 3 elements were asked for from an array of 2."), 1u);
    // A coordinate set of one component, and a channel past the last, set nothing and say nothing.
    log.Clear();
    mesh->SetArrayForChannelImpl(Channel::TexCoord0, ChannelType::Float, 1, mr::NewArray<float>({5, 5, 5}), 3);
    // Channel 8 is one past the last, as the channels are numbered 0 to 7.
    mesh->SetArrayForChannelImpl(static_cast<Channel>(8), ChannelType::Float, 3, mr::NewArray<Vector3>({{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}), 3);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(Native(mesh).GetChannelMask() & (1u << kShaderChannelTexCoord0), 0u) << "one component is no coordinate set";
    EXPECT_EQ(Native(mesh).GetVertexCount(), 3u);
    EXPECT_EQ(Native(mesh).GetIndexCount(), 3u);
    // The second vertex still has x = 1, not the 5 that the refused arrays carried.
    EXPECT_EQ((*mesh->get_vertices())[1].x, 1.0f);

    // A null list sets no triangles.
    mesh->SetTriangles(nullptr, 0);
    // The sub-mesh itself remains and is merely emptied, so asking for its indices is no error.
    EXPECT_EQ(mesh->GetIndices(0)->get_Length(), 0);

    // An unreadable mesh logs the channel's name and gives empty arrays.
    log.Clear();
    Native(mesh).SetIsReadable(false);
    EXPECT_EQ(mesh->get_vertices()->get_Length(), 0);
    EXPECT_TRUE(log.Has("Not allowed to access vertices on mesh 'Ring' (isReadable is false; Read/Write must be enabled in import settings)"));
    mesh->SetNormals(ListOf<Vector3>({{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}));
    EXPECT_TRUE(log.Has("Not allowed to access normals on mesh 'Ring' (isReadable is false; Read/Write must be enabled in import settings)"));
    EXPECT_EQ(mesh->GetIndices(0)->get_Length(), 0);
    // One message each for the vertices, the normals and the indices.
    EXPECT_EQ(log.Count(), 3u);
    EXPECT_FALSE(Native(mesh).GetVertexData().GetChannel(kShaderChannelNormal).dimension);
}

// Starts from three sub-meshes to show that -1 does more than create a first one: the mesh ends
// with exactly one, holding the new triangle. Four vertices are needed because the triangle uses
// index 3.
TEST_F(MeshBindingsTest, SubMeshMinusOneLeavesOneSubMesh)
{
    Ref<ManagedMesh> mesh = NewMesh("Three");
    mesh->SetVertices(ListOf<Vector3>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    MeshSetSubMeshCount(Native(mesh), 3, false);
    mesh->SetTrianglesImpl(-1, mr::NewArray<int32_t>({3, 2, 1}), 3, true);
    EXPECT_EQ(mesh->get_subMeshCount(), 1);
    EXPECT_EQ((*mesh->GetIndices(0))[0], 3);
}

TEST(ManagedChannels, DimensionsAndSetNumbers)
{
    EXPECT_EQ(ManagedMesh::DefaultDimensionForChannel(Channel::Normal), 3);
    EXPECT_EQ(ManagedMesh::DefaultDimensionForChannel(Channel::Tangent), 4);
    EXPECT_EQ(ManagedMesh::DefaultDimensionForChannel(Channel::TexCoord3), 2);
    EXPECT_EQ(ManagedMesh::GetUVChannel(2), Channel::TexCoord2);
    // The sets run from 0 to 3 and the channels from 0 to 7, so 4 and 8 are the first numbers
    // refused.
    EXPECT_EQ(RaisedBy([] { ManagedMesh::GetUVChannel(4); }).type, "System.ArgumentException");
    EXPECT_EQ(RaisedBy([] { ManagedMesh::DefaultDimensionForChannel(static_cast<Channel>(8)); }).type, "System.ArgumentException");
    // A destroyed mesh: argument-null in the newer natives, null reference in the older.
    const std::function<void(ManagedMesh&)> newerCalls[] = {
        [](ManagedMesh& m) { m.get_canAccess(); },
        [](ManagedMesh& m) { m.get_subMeshCount(); },
        [](ManagedMesh& m) { m.ClearImpl(true); },
        [](ManagedMesh& m) { m.RecalculateBoundsImpl(); },
        [](ManagedMesh& m) { m.PrintErrorCantAccessChannel(Channel::Normal); },
    };
    for (size_t i = 0; i < std::size(newerCalls); ++i)
    {
        // Destroying the mesh leaves the managed wrapper alive with no native object behind it,
        // which is the state these natives must detect.
        Ref<ManagedMesh> none = mr::New<ManagedMesh>();
        OrvixEngine::Object::DestroyImmediate(none);
        const RaisedException raised = RaisedBy([&] { newerCalls[i](*none); });
        // The index printed on failure tells which entry of the table raised something else.
        EXPECT_EQ(raised.type, "System.ArgumentNullException") << i;
        EXPECT_NE(raised.message.find("_orvix_self"), std::string::npos) << i << ": " << raised.message;
    }
    EXPECT_EQ(RaisedBy([] { Ref<ManagedMesh> none = mr::New<ManagedMesh>(); OrvixEngine::Object::DestroyImmediate(none); none->get_vertices(); }).type,
        "System.ArgumentNullException");
    // HasChannel reaches its mesh through NativeSelf, so it gives the null-reference form where
    // the five calls above give argument-null.
    EXPECT_EQ(RaisedBy([] { Ref<ManagedMesh> none = mr::New<ManagedMesh>(); OrvixEngine::Object::DestroyImmediate(none); none->HasChannel(Channel::Vertex); }).type,
        "System.NullReferenceException");
}

// Covers two things a renderer binding must keep: setting the material touches only the first
// slot, and the sorting layer id is worked out from the stored layer value.
TEST(RendererBindings, MaterialSlotAndSortingValues)
{
    const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Painted", classes);
    MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
    Ref<OrvixEngine::Renderer> managed = mr::Cast<OrvixEngine::Renderer>(Ref<System::Object>(ScriptingObjectForNative(&renderer)));
    ASSERT_TRUE(managed);

    // With no slots at all, setting even a null material must create one.
    renderer.SetMaterialCount(0);
    managed->set_material(nullptr);
    EXPECT_EQ(renderer.GetMaterialCount(), 1);
    renderer.SetMaterialCount(3);
    renderer.SetMaterial(0, PPtr<Material>(77));
    renderer.SetMaterial(2, PPtr<Material>(78));
    managed->set_material(nullptr);
    // Three slots stay three. Slot 0 goes from 77 to 0, while slot 2 keeps 78.
    EXPECT_EQ(renderer.GetMaterialCount(), 3);
    EXPECT_EQ(renderer.GetMaterialInstanceID(0), 0);
    EXPECT_EQ(renderer.GetMaterialInstanceID(2), 78);

    renderer.SetSortingOrder(-3);
    EXPECT_EQ(managed->get_sortingOrder(), -3);
    // The unique id is the tag manager's for the stored layer value, not the stored id.
    Object* previous = GetGameManagerByIndex(kTagManagerSlot);
    // A freshly reset tag manager takes the slot, so the expected layers do not depend on what
    // other tests left there.
    TagManager* tags = ObjectProduce<TagManager>();
    tags->Reset();
    SetGameManager(kTagManagerSlot, tags);
    renderer.SetSortingLayer(0, 4242);
    // The stored id 4242 is ignored: layer value 0 leads to unique id 0.
    EXPECT_EQ(managed->get_sortingLayerID(), 0);
    renderer.SetSortingLayer(5, 77);
    EXPECT_EQ(managed->get_sortingLayerID(), 0) << "no layer has the value 5";
    // The earlier manager goes back before the temporary one is destroyed, so the slot does not
    // point to a freed object.
    SetGameManager(kTagManagerSlot, previous);
    DestroyObjectAndFree(tags);
    EXPECT_EQ(OrvixEngine::SortingLayer::GetLayerValueFromID(12345), 0);
    DestroyGameObjectHierarchy(*go);
}

// A script asking for the filter's mesh gets a private copy of the shared one, the same copy every time,
// and the renderer draws it.
TEST(MeshFilterBindings, TheFiltersMeshIsItsOwnCopyOfTheSharedMesh)
{
    // The list of component names ends with a null entry, as its length is not passed.
    const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Crate", classes);
    MeshFilter& filter = *go->QueryComponent<MeshFilter>();
    Mesh* shared = ObjectProduce<Mesh>();
    shared->SetName("Box");
    // Three vertices are enough to tell later that the copy took the contents as well as the name.
    shared->ResizeVerticesDefault(3, 1u << kShaderChannelVertex);
    filter.SetSharedMesh(shared->GetInstanceID());
    Ref<OrvixEngine::MeshFilter> managed = mr::Cast<OrvixEngine::MeshFilter>(Ref<System::Object>(ScriptingObjectForNative(&filter)));
    ASSERT_TRUE(managed);

    LogCapture log; // outside play mode the copy is reported as a leak
    Ref<ManagedMesh> first = managed->get_mesh();
    ASSERT_TRUE(first);
    Mesh& copy = *static_cast<Mesh*>(ScriptingObjectCachedPtr(first.Get()));
    EXPECT_NE(&copy, shared);
    EXPECT_STREQ(copy.GetName(), "Box Instance");
    EXPECT_EQ(copy.GetVertexCount(), 3u);
    // The copy records which filter it belongs to, and both the filter and the renderer now refer
    // to the copy instead of the shared mesh.
    EXPECT_EQ(copy.GetOwnerFilterID(), filter.GetInstanceID());
    EXPECT_EQ(filter.GetSharedMeshID(), copy.GetInstanceID());
    EXPECT_EQ(go->QueryComponent<MeshRenderer>()->GetMeshID(), copy.GetInstanceID());
    // A second read must not make another copy; the same managed wrapper comes back.
    EXPECT_EQ(managed->get_mesh().Get(), first.Get());
    // Destroying the game object does not take the meshes with it, so the copy and the shared mesh
    // are destroyed one by one, after the components that refer to them.
    DestroyGameObjectHierarchy(*go);
    DestroyObjectAndFree(&copy);
    DestroyObjectAndFree(shared);
}

TEST(TextAssetBindings, TextEndsAtTheFirstZeroByte)
{
    TextAsset* asset = ObjectProduce<TextAsset>();
    asset->SetText("");
    // The length 9 is given explicitly, being 4 letters, a zero byte and 4 more letters. Without
    // it the assignment would stop at the zero and the test would prove nothing.
    const_cast<CoreString&>(asset->GetText()).assign("ring\0data", 9);
    Ref<OrvixEngine::TextAsset> managed = mr::Cast<OrvixEngine::TextAsset>(Ref<System::Object>(ScriptingObjectForNative(asset)));
    EXPECT_EQ(managed->get_text()->ToUtf8(), "ring");
    DestroyObjectAndFree(asset);
}
} // namespace
