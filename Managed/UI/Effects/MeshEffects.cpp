/*
 * Rewrites a graphic's triangles after they are built, to add shadows, outlines or extra texture
 * coordinates. Effects work on a VertexHelper; the mesh form wraps a mesh in one, runs the same
 * virtual method and writes the result back. A changed setting does not touch the mesh itself: it
 * marks the host graphic's geometry dirty, and the effect is applied again at the rebuild. Shadow
 * and outline share one routine, which recolours a range of the vertex list in place and appends
 * the untouched vertices behind it.
 */
#include "Managed/UI/Effects/MeshEffects.h"

#include <algorithm>

#include "Managed/UI/EventSystem/LoadedValues.h"
#include "Managed/UI/Graphics/FormerNames.h"

namespace OrvixEngine::UI
{
Ref<Graphic> BaseMeshEffect::get_hostGraphic()
{
    // The lookup is repeated whenever the cached graphic is missing or destroyed. It may still
    // find nothing, so callers test the result with Exists.
    if (!Exists(m_HostGraphic))
        m_HostGraphic = GetComponentOf<Graphic>();
    return m_HostGraphic;
}

void BaseMeshEffect::DirtyHost()
{
    if (Ref<Graphic> graphic = get_hostGraphic(); Exists(graphic))
        graphic->MarkGeometryDirty();
}

void BaseMeshEffect::OnEnable() { DirtyHost(); }
// Switching off needs a rebuild as well: the current mesh already contains the effect, and only
// fresh geometry drops it.
void BaseMeshEffect::OnDisable() { DirtyHost(); }
void BaseMeshEffect::OnDidApplyAnimationProperties() { DirtyHost(); }

void BaseMeshEffect::ModifyMesh(Ref<Mesh> mesh)
{
    Ref<VertexHelper> vh = mr::New<VertexHelper>(mesh);
    struct DisposeOnExit
    {
        Ref<VertexHelper> helper;
        ~DisposeOnExit() { helper->Dispose(); }
    } guard{vh};
    // Calls the derived class's overload. If it throws, FillMesh is skipped and the guard still
    // disposes the helper. On the normal path the mesh is filled first, since the guard acts only
    // at the end of the scope.
    ModifyMesh(vh);
    vh->FillMesh(mesh);
}

void Shadow::ctor()
{
    m_EffectColor = Color{0.0f, 0.0f, 0.0f, 0.5f};
    // OnAfterDeserialize falls back to this same distance, so the two places should change
    // together.
    m_EffectDistance = Vector2{1.0f, -1.0f};
    m_UseGraphicAlpha = true;
    Super::ctor();
}

void Shadow::DirtyGraphicVertices()
{
    if (Ref<Graphic> graphic = get_hostGraphic(); Exists(graphic))
        graphic->MarkGeometryDirty();
}

void Shadow::set_effectColor(Color value)
{
    m_EffectColor = value;
    DirtyGraphicVertices();
}

void Shadow::set_effectDistance(Vector2 value)
{
    // Clamping comes before the comparison so that out-of-range requests settle. With 600 stored,
    // a request for 900 becomes 600, equals the stored value and causes no rebuild; comparing
    // first would dirty the graphic on each such call.
    value.x = std::clamp(value.x, -kMaxEffectDistance, kMaxEffectDistance);
    value.y = std::clamp(value.y, -kMaxEffectDistance, kMaxEffectDistance);
    if (m_EffectDistance.x == value.x && m_EffectDistance.y == value.y)
        return;
    m_EffectDistance = value;
    DirtyGraphicVertices();
}

void Shadow::set_useGraphicAlpha(bool value)
{
    m_UseGraphicAlpha = value;
    DirtyGraphicVertices();
}

void Shadow::ApplyShadowZeroAlloc(Ref<VertexList> verts, Color32 color, int32_t start, int32_t end, float x, float y)
{
    // Room for one extra vertex per vertex in the range: 6 in the list and a range of 0 to 6 give
    // 12. Reserving it first keeps Add from growing the list inside the loop.
    const int32_t needed = verts->get_Count() + end - start;
    if (verts->get_Capacity() < needed)
        verts->set_Capacity(needed);
    for (int32_t i = start; i < end; ++i)
    {
        // Works on a local copy: the unmoved vertex is appended first, then the copy is shifted,
        // recoloured and written back to slot i. With six vertices, slots 0 to 5 become the shadow
        // and 6 to 11 the original, which draws later and so on top. The end index is fixed, so
        // appended vertices are not visited.
        UIVertex v = verts->get_Item(i);
        verts->Add(v);
        v.position.x += x;
        v.position.y += y;
        Color32 shadow = color;
        // Reads the vertex's own alpha, so it must come before the colour is replaced below. Two
        // alphas of 128 give 128 * 128 / 255 = 64, and the result cannot exceed 255.
        if (m_UseGraphicAlpha)
            shadow.a = uint8_t(int32_t(shadow.a) * int32_t(v.color.a) / 255);
        v.color = shadow;
        verts->set_Item(i, v);
    }
}

void Shadow::ModifyMesh(Ref<VertexHelper> vh)
{
    // Returning before anything is read leaves the helper's geometry as it was built.
    if (!IsActiveComponent())
        return;
    PooledList<UIVertex> output;
    vh->GetUIVertexStream(output.Get());
    ApplyShadow(output.Get(), Color32::op_Implicit(m_EffectColor), 0, output->get_Count(), m_EffectDistance.x, m_EffectDistance.y);
    // The stream already contains the original triangles behind the shadow, so without this clear
    // they would be in the mesh twice.
    vh->Clear();
    vh->AddUIVertexTriangleStream(output.Get());
}

void Outline::ModifyMesh(Ref<VertexHelper> vh)
{
    if (!IsActiveComponent())
        return;
    PooledList<UIVertex> verts;
    vh->GetUIVertexStream(verts.Get());
    const int32_t n = verts->get_Count();
    // The original plus four copies: 6 vertices need 30 slots. Reserving them once spares each
    // pass its own growth.
    if (verts->get_Capacity() < n * 5)
        verts->set_Capacity(n * 5);
    const Color32 c = Color32::op_Implicit(get_effectColor());
    const Vector2 d = get_effectDistance();
    // The four diagonals. A distance of (1, -1) gives (1, -1), (1, 1), (-1, -1) and (-1, 1).
    const float offsets[4][2] = {{d.x, d.y}, {d.x, -d.y}, {-d.x, d.y}, {-d.x, -d.y}};
    // Each pass recolours the plain copy that the pass before it appended. With n = 6 the passes
    // cover 0 to 6, 6 to 12, 12 to 18 and 18 to 24, and the original ends up in 24 to 30, on top.
    // Alpha is therefore scaled from the original vertex each time and not compounded. This
    // depends on every pass appending exactly n vertices.
    for (int32_t k = 0; k < 4; ++k)
        ApplyShadowZeroAlloc(verts.Get(), c, k * n, (k + 1) * n, offsets[k][0], offsets[k][1]);
    vh->Clear();
    vh->AddUIVertexTriangleStream(verts.Get());
}

void PositionAsUV1::ModifyMesh(Ref<VertexHelper> vh)
{
    UIVertex vert{};
    for (int32_t i = 0; i < vh->get_currentVertCount(); ++i)
    {
        // Loads the whole vertex before one field is changed, so the other attributes survive the
        // write back.
        vh->PopulateUIVertex(vert, i);
        vert.uv1 = Vector2{vert.position.x, vert.position.y};
        vh->SetUIVertex(vert, i);
    }
}

MR_DESCRIBE(IMeshModifier, kUIImage, kUINamespace)
{
    const uint16_t abstract = mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract;
    b.template Method<static_cast<void (IMeshModifier::*)(Ref<Mesh>)>(&IMeshModifier::ModifyMesh)>("ModifyMesh", abstract)
        .template Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
            a->_message = mr::Lit<"Use ModifyMesh(VertexHelper) instead">();
        });
    b.template Method<static_cast<void (IMeshModifier::*)(Ref<VertexHelper>)>(&IMeshModifier::ModifyMesh)>("ModifyMesh", abstract);
}
MR_DESCRIBE(BaseVertexEffect, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrAbstract);
    b.Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) { a->_message = mr::Lit<"Use BaseMeshEffect instead">(); });
    b.template Method<&BaseVertexEffect::ModifyVertices>("ModifyVertices", mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
MR_DESCRIBE(BaseMeshEffect, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrAbstract);
    b.Implements<IMeshModifier>();
    // Only a cache, found again on demand by get_hostGraphic, so it is kept out of saved data.
    MR_FIELD(m_HostGraphic, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_METHOD(get_hostGraphic);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnDidApplyAnimationProperties);
    b.template Method<static_cast<void (BaseMeshEffect::*)(Ref<Mesh>)>(&BaseMeshEffect::ModifyMesh)>("ModifyMesh", mr::kMethodPublic | mr::kMethodVirtual);
    b.template Method<static_cast<void (BaseMeshEffect::*)(Ref<VertexHelper>)>(&BaseMeshEffect::ModifyMesh)>("ModifyMesh",
        mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
void Shadow::OnAfterDeserialize()
{
    // Loaded data reaches the field without passing the setter, so its limits are applied here.
    // The finite check must come first: clamping would let a NaN through and turn an infinity into
    // 600 instead of refusing it.
    RefuseNonFinite(m_EffectDistance, Vector2{1.0f, -1.0f}, "effect distance", this);
    m_EffectDistance.x = std::clamp(m_EffectDistance.x, -kMaxEffectDistance, kMaxEffectDistance);
    m_EffectDistance.y = std::clamp(m_EffectDistance.y, -kMaxEffectDistance, kMaxEffectDistance);
}

MR_DESCRIBE(Shadow, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Effects/Shadow", 14);
    b.Implements<ISerializationCallbackReceiver>();
    MR_FIELD(m_EffectColor, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_EffectDistance, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_UseGraphicAlpha, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_effectColor);
    MR_METHOD(set_effectColor);
    MR_METHOD(get_effectDistance);
    MR_METHOD(set_effectDistance);
    MR_METHOD(get_useGraphicAlpha);
    MR_METHOD(set_useGraphicAlpha);
    MR_METHOD(ApplyShadowZeroAlloc);
    MR_METHOD(ApplyShadow);
    b.template Method<static_cast<void (Shadow::*)(Ref<VertexHelper>)>(&Shadow::ModifyMesh)>("ModifyMesh", mr::kMethodPublic | mr::kMethodVirtual);
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
// Adds no fields of its own; colour, distance and the alpha switch come from Shadow.
MR_DESCRIBE(Outline, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Effects/Outline", 15);
    MR_CTOR();
    b.template Method<static_cast<void (Outline::*)(Ref<VertexHelper>)>(&Outline::ModifyMesh)>("ModifyMesh", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE(PositionAsUV1, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Effects/Position As UV1", 16);
    MR_CTOR();
    b.template Method<static_cast<void (PositionAsUV1::*)(Ref<VertexHelper>)>(&PositionAsUV1::ModifyMesh)>(
        "ModifyMesh", mr::kMethodPublic | mr::kMethodVirtual);
}
} // namespace OrvixEngine::UI
