#pragma once
// The UI's mesh-building buffer: a graphic writes its vertices and triangles here, mesh modifiers rewrite
// them, and the graphic copies the result into an engine mesh. One pooled list per vertex channel, so a
// mesh can be rebuilt every frame without allocating; disposing gives every list back.
#include "Host/ManagedRuntime/Enumerator.h"
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/Text/Text.h"
#include "Managed/UI/EventSystem/Pools.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
class VertexHelper : public System::Object, public System::IDisposable
{
    MR_CLASS(VertexHelper, System::Object)
    template<class T>
    using ListOf = System::Collections::Generic::List<T>;
    typedef ListOf<UIVertex> VertexList;

    // The canvas renderer's stream conversion splits at most this many vertices into one mesh.
    static constexpr int32_t kMaxVertices = 65000;

    Ref<ListOf<Vector3>> m_Positions;
    Ref<ListOf<Color32>> m_Colors;
    Ref<ListOf<Vector2>> m_Uv0;
    Ref<ListOf<Vector2>> m_Uv1;
    Ref<ListOf<Vector2>> m_Uv2;
    Ref<ListOf<Vector2>> m_Uv3;
    Ref<ListOf<Vector3>> m_Normals;
    Ref<ListOf<Vector4>> m_Tangents;
    Ref<ListOf<int32_t>> m_Indices;

    static inline Vector4 s_DefaultTangent;
    static inline Vector3 s_DefaultNormal;
    static void cctor();

    void ctor();
    // Starts from the mesh's channels and the indices of its sub-mesh 0.
    void ctor(Ref<Mesh> m);

    void Clear();
    int32_t get_currentVertCount() { return m_Positions->get_Count(); }
    int32_t get_currentIndexCount() { return m_Indices->get_Count(); }
    void PopulateUIVertex(UIVertex& vertex, int32_t i);
    void SetUIVertex(UIVertex vertex, int32_t i);
    // Clears the mesh first; 65000 vertices or more raise ArgumentException and leave it empty.
    void FillMesh(Ref<Mesh> mesh);
    void Dispose() override;

    void AddVert(Vector3 position, Color32 color, Vector2 uv0, Vector2 uv1, Vector3 normal, Vector4 tangent);
    void AddVert(Vector3 position, Color32 color, Vector2 uv0) { AddVert(position, color, uv0, Vector2::get_zero(), s_DefaultNormal, s_DefaultTangent); }
    // uv2 and uv3 of the record are not kept.
    void AddVert(UIVertex v) { AddVert(v.position, v.color, v.uv0, v.uv1, v.normal, v.tangent); }
    void AddTriangle(int32_t idx0, int32_t idx1, int32_t idx2);
    void AddUIVertexQuad(Ref<System::Array<UIVertex>> verts);
    void AddUIVertexStream(Ref<VertexList> verts, Ref<ListOf<int32_t>> indices);
    void AddUIVertexTriangleStream(Ref<VertexList> verts);
    // One record per index of the triangle list, in index order.
    void GetUIVertexStream(Ref<VertexList> stream);

private:
    void TakeLists();
};
} // namespace OrvixEngine::UI
