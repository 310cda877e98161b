/*
 * Collects vertices as parallel lists, one for each channel, plus a list of triangle indices, and
 * writes them to a mesh. Entry i of every channel list belongs to vertex i, so code that adds a
 * vertex has to extend all of them. The lists are taken from shared pools in the constructors and
 * go back in Dispose, after which the helper can no longer be used. Between the two, a caller adds
 * vertices and triangles, may change them in place, and calls FillMesh; Clear makes the helper
 * ready for the next shape.
 */
#include "Managed/UI/Graphics/VertexHelper.h"

#include "Managed/Engine/UI/UIModule.h"

namespace OrvixEngine::UI
{
namespace
{
// Setting the reference to null lets Dispose run twice without releasing the same list to the pool
// a second time.
template<class T>
void GiveBack(Ref<System::Collections::Generic::List<T>>& list)
{
    if (list)
        UIListPool<T>::Release(list);
    list = nullptr;
}

// A null array adds nothing, which leaves that channel's list empty.
template<class T>
void Append(const Ref<System::Collections::Generic::List<T>>& list, const Ref<System::Array<T>>& values)
{
    if (values)
        list->AddRange(values);
}
} // namespace

void VertexHelper::cctor()
{
    s_DefaultTangent = Vector4{1.0f, 0.0f, 0.0f, -1.0f};
    s_DefaultNormal = Vector3::get_back();
}

void VertexHelper::TakeLists()
{
    m_Positions = UIListPool<Vector3>::Take();
    m_Colors = UIListPool<Color32>::Take();
    m_Uv0 = UIListPool<Vector2>::Take();
    m_Uv1 = UIListPool<Vector2>::Take();
    m_Uv2 = UIListPool<Vector2>::Take();
    m_Uv3 = UIListPool<Vector2>::Take();
    m_Normals = UIListPool<Vector3>::Take();
    m_Tangents = UIListPool<Vector4>::Take();
    m_Indices = UIListPool<int32_t>::Take();
}

void VertexHelper::ctor()
{
    Super::ctor();
    TakeLists();
}

// Copies the mesh's data into the helper's own lists, so later edits here reach the mesh only
// through FillMesh. The mesh numbers its channels from one, so uv2 goes to m_Uv1 and uv4 to m_Uv3.
// Only the indices of submesh 0 are taken.
void VertexHelper::ctor(Ref<Mesh> m)
{
    Super::ctor();
    TakeLists();
    Append(m_Positions, m->get_vertices());
    Append(m_Colors, m->get_colors32());
    Append(m_Uv0, m->get_uv());
    Append(m_Uv1, m->get_uv2());
    Append(m_Uv2, m->get_uv3());
    Append(m_Uv3, m->get_uv4());
    Append(m_Normals, m->get_normals());
    Append(m_Tangents, m->get_tangents());
    Append(m_Indices, m->GetIndices(0));
}

// Empties the lists but keeps them, so the helper can be filled again without going back to the
// pool.
void VertexHelper::Clear()
{
    m_Positions->Clear();
    m_Colors->Clear();
    m_Uv0->Clear();
    m_Uv1->Clear();
    m_Uv2->Clear();
    m_Uv3->Clear();
    m_Normals->Clear();
    m_Tangents->Clear();
    m_Indices->Clear();
}

// Reads all eight channel lists at i, so each of them has to reach that far. For a helper made
// from a mesh, this means that the mesh had every channel.
void VertexHelper::PopulateUIVertex(UIVertex& vertex, int32_t i)
{
    vertex.position = m_Positions->get_Item(i);
    vertex.color = m_Colors->get_Item(i);
    vertex.uv0 = m_Uv0->get_Item(i);
    vertex.uv1 = m_Uv1->get_Item(i);
    vertex.uv2 = m_Uv2->get_Item(i);
    vertex.uv3 = m_Uv3->get_Item(i);
    vertex.normal = m_Normals->get_Item(i);
    vertex.tangent = m_Tangents->get_Item(i);
}

// Replaces an existing vertex and does not append. Unlike AddVert it stores uv2 and uv3, so it is
// the way to give a vertex values there.
void VertexHelper::SetUIVertex(UIVertex vertex, int32_t i)
{
    m_Positions->set_Item(i, vertex.position);
    m_Colors->set_Item(i, vertex.color);
    m_Uv0->set_Item(i, vertex.uv0);
    m_Uv1->set_Item(i, vertex.uv1);
    m_Uv2->set_Item(i, vertex.uv2);
    m_Uv3->set_Item(i, vertex.uv3);
    m_Normals->set_Item(i, vertex.normal);
    m_Tangents->set_Item(i, vertex.tangent);
}

void VertexHelper::FillMesh(Ref<Mesh> mesh)
{
    // One crossing lays the mesh out once and writes every channel; a mesh or lists it does not take go channel
    // by channel, with each setter's own checks.
    const int32_t set = mesh->SetGeometryFromListsImpl(m_Positions, m_Normals, m_Colors, m_Uv0, m_Uv1, m_Uv2, m_Uv3, m_Tangents, m_Indices, kMaxVertices);
    if (set == Mesh::kGeometryTooLarge)
        mr::ThrowArgument("Mesh can not have more than 65000 vertices");
    if (set == Mesh::kGeometrySet)
        return;
    // Cleared before the count is checked, so a helper with too many vertices leaves the mesh
    // empty and not with its old shape.
    mesh->Clear();
    // The limit itself is refused: 64999 vertices pass and 65000 throw.
    if (m_Positions->get_Count() >= kMaxVertices)
        mr::ThrowArgument("Mesh can not have more than 65000 vertices");
    // Positions go first because they set the vertex count that the other channels must match, and
    // the triangles go last because their indices refer to those vertices.
    mesh->SetVertices(m_Positions);
    mesh->SetColors(m_Colors);
    mesh->SetUVs(0, m_Uv0);
    mesh->SetUVs(1, m_Uv1);
    mesh->SetUVs(2, m_Uv2);
    mesh->SetUVs(3, m_Uv3);
    mesh->SetNormals(m_Normals);
    mesh->SetTangents(m_Tangents);
    mesh->SetTriangles(m_Indices, 0);
    mesh->RecalculateBounds();
}

void VertexHelper::Dispose()
{
    GiveBack(m_Positions);
    GiveBack(m_Colors);
    GiveBack(m_Uv0);
    GiveBack(m_Uv1);
    GiveBack(m_Uv2);
    GiveBack(m_Uv3);
    GiveBack(m_Normals);
    GiveBack(m_Tangents);
    GiveBack(m_Indices);
}

// Adds one entry to each of the eight channel lists, which keeps them the same length. There is no
// argument for uv2 and uv3, so they get zeros.
void VertexHelper::AddVert(Vector3 position, Color32 color, Vector2 uv0, Vector2 uv1, Vector3 normal, Vector4 tangent)
{
    m_Positions->Add(position);
    m_Colors->Add(color);
    m_Uv0->Add(uv0);
    m_Uv1->Add(uv1);
    m_Uv2->Add(Vector2::get_zero());
    m_Uv3->Add(Vector2::get_zero());
    m_Normals->Add(normal);
    m_Tangents->Add(tangent);
}

// The indices are stored as given and not checked against the vertices, which may be added
// afterwards.
void VertexHelper::AddTriangle(int32_t idx0, int32_t idx1, int32_t idx2)
{
    m_Indices->Add(idx0);
    m_Indices->Add(idx1);
    m_Indices->Add(idx2);
}

void VertexHelper::AddUIVertexQuad(Ref<System::Array<UIVertex>> verts)
{
    // Read before the vertices are added, so it is the index of the quad's first corner. In a
    // helper that already holds 4 vertices, the triangles are (4, 5, 6) and (6, 7, 4), which share
    // the diagonal from the first corner to the third.
    const int32_t start = get_currentVertCount();
    for (int32_t i = 0; i < 4; ++i)
        AddVert((*verts)[i]);
    AddTriangle(start, start + 1, start + 2);
    AddTriangle(start + 2, start + 3, start);
}

void VertexHelper::AddUIVertexStream(Ref<VertexList> verts, Ref<ListOf<int32_t>> indices)
{
    if (verts)
        CanvasRenderer::AddUIVertexStream(verts, m_Positions, m_Colors, m_Uv0, m_Uv1, m_Uv2, m_Uv3, m_Normals, m_Tangents);
    // The indices are appended unchanged. If the helper already held 4 vertices, an index meant
    // for the first new one has to be 4, not 0.
    if (indices)
        m_Indices->AddRange(indices);
}

void VertexHelper::AddUIVertexTriangleStream(Ref<VertexList> verts)
{
    if (!verts)
        return;
    CanvasRenderer::SplitUIVertexStreams(verts, m_Positions, m_Colors, m_Uv0, m_Uv1, m_Uv2, m_Uv3, m_Normals, m_Tangents, m_Indices);
}

// The reverse of AddUIVertexTriangleStream: it writes one whole vertex for each index, so a quad
// with 4 vertices and 6 indices gives 6 records, with the shared corners repeated.
void VertexHelper::GetUIVertexStream(Ref<VertexList> stream)
{
    if (!stream)
        return;
    CanvasRenderer::CreateUIVertexStream(stream, m_Positions, m_Colors, m_Uv0, m_Uv1, m_Uv2, m_Uv3, m_Normals, m_Tangents, m_Indices);
}

MR_DESCRIBE(VertexHelper, kUIImage, kUINamespace)
{
    b.Implements<System::IDisposable>();
    // The order and the names of these entries are what a lookup through the runtime sees, and the
    // test compares both.
    MR_FIELD(m_Positions, mr::kFieldPrivate);
    MR_FIELD(m_Colors, mr::kFieldPrivate);
    MR_FIELD(m_Uv0, mr::kFieldPrivate);
    MR_FIELD(m_Uv1, mr::kFieldPrivate);
    MR_FIELD(m_Uv2, mr::kFieldPrivate);
    MR_FIELD(m_Uv3, mr::kFieldPrivate);
    MR_FIELD(m_Normals, mr::kFieldPrivate);
    MR_FIELD(m_Tangents, mr::kFieldPrivate);
    MR_FIELD(m_Indices, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_DefaultTangent, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_DefaultNormal, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR_OVERLOAD();
    MR_CTOR_OVERLOAD(Ref<Mesh>);
    MR_METHOD(Clear);
    MR_METHOD(get_currentVertCount);
    MR_METHOD(get_currentIndexCount);
    MR_METHOD(PopulateUIVertex);
    MR_METHOD(SetUIVertex);
    MR_METHOD(FillMesh);
    MR_VIRTUAL(Dispose);
    // AddVert is overloaded, so each entry spells out the signature it stands for.
    MR_OVERLOAD(AddVert, void(Vector3, Color32, Vector2, Vector2, Vector3, Vector4));
    MR_OVERLOAD(AddVert, void(Vector3, Color32, Vector2));
    MR_OVERLOAD(AddVert, void(UIVertex));
    MR_METHOD(AddTriangle);
    MR_METHOD(AddUIVertexQuad);
    MR_METHOD(AddUIVertexStream);
    MR_METHOD(AddUIVertexTriangleStream);
    MR_METHOD(GetUIVertexStream);
}
} // namespace OrvixEngine::UI
