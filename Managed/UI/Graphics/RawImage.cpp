/*
 * Chooses the texture to draw, turns it into a four-vertex mesh and marks that mesh stale when a
 * setter changes something. get_drawTexture feeds both SetNativeSize and OnPopulateMesh, so the
 * size and the mesh are worked out from the same choice. The UV rectangle is the other shared
 * state: it picks the part of the texture shown and scales the native size.
 */
#include "Managed/UI/Graphics/RawImage.h"

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/EventSystem/LoadedValues.h"
#include "Managed/UI/Graphics/FormerNames.h"

namespace OrvixEngine::UI
{
void RawImage::ctor()
{
    // Set ahead of the base constructor, so code run from there already finds the full-texture
    // rectangle.
    m_UVRect = Rect{0.0f, 0.0f, 1.0f, 1.0f};
    Super::ctor();
    set_legacyMeshBuild(false);
}

Ref<Texture> RawImage::get_drawTexture()
{
    if (Exists(m_Texture))
        return m_Texture;
    Ref<Material> material = get_effectiveMaterial();
    if (Exists(material))
    {
        Ref<Texture> texture = mr::As<Texture>(material->get_mainTexture());
        if (Exists(texture))
            return texture;
    }
    return s_FallbackTexture;
}

void RawImage::set_texture(Ref<Texture> value)
{
    if (Object::op_Equality(m_Texture, value))
        return;
    m_Texture = value;
    // The vertices depend on the texture too, because its size and texel size scale the UVs.
    MarkGeometryDirty();
    MarkMaterialDirty();
}

void RawImage::set_uvRect(Rect value)
{
    if (m_UVRect == value)
        return;
    m_UVRect = value;
    MarkGeometryDirty();
}

void RawImage::SetNativeSize()
{
    Ref<Texture> texture = get_drawTexture();
    if (!Exists(texture))
        return;
    // A 256-pixel-wide texture with a UV width of 0.5 gives a width of 128.
    const int32_t width = Mathf::RoundToInt(static_cast<float>(texture->get_width()) * m_UVRect.get_width());
    const int32_t height = Mathf::RoundToInt(static_cast<float>(texture->get_height()) * m_UVRect.get_height());
    Ref<RectTransform> rect = get_ownRect();
    // With both anchors at one point, sizeDelta is the size itself and no longer relative to the
    // parent's.
    rect->set_anchorMax(rect->get_anchorMin());
    rect->set_sizeDelta(Vector2{static_cast<float>(width), static_cast<float>(height)});
}

void RawImage::OnPopulateMesh(Ref<VertexHelper> toFill)
{
    Ref<Texture> texture = get_drawTexture();
    // Cleared before the texture test, so without a texture the mesh ends up empty.
    toFill->Clear();
    if (!Exists(texture))
        return;
    const Rect r = GetPixelAlignedRect();
    const float x0 = r.get_x(), y0 = r.get_y(), x1 = r.get_x() + r.get_width(), y1 = r.get_y() + r.get_height();
    const Vector2 texel = texture->get_texelSize();
    // This is 1 when the texel size is the reciprocal of the width; the UVs then pass unscaled.
    const float sx = static_cast<float>(texture->get_width()) * texel.x;
    const float sy = static_cast<float>(texture->get_height()) * texel.y;
    const Color32 color = Color32::op_Implicit(get_tintColor());
    const Rect uv = m_UVRect;
    toFill->AddVert(Vector3{x0, y0, 0.0f}, color, Vector2{uv.get_xMin() * sx, uv.get_yMin() * sy});
    toFill->AddVert(Vector3{x0, y1, 0.0f}, color, Vector2{uv.get_xMin() * sx, uv.get_yMax() * sy});
    toFill->AddVert(Vector3{x1, y1, 0.0f}, color, Vector2{uv.get_xMax() * sx, uv.get_yMax() * sy});
    toFill->AddVert(Vector3{x1, y0, 0.0f}, color, Vector2{uv.get_xMax() * sx, uv.get_yMin() * sy});
    toFill->AddTriangle(0, 1, 2);
    toFill->AddTriangle(2, 3, 0);
}

void RawImage::OnAfterDeserialize() { RefuseNonFinite(m_UVRect, Rect{0.0f, 0.0f, 1.0f, 1.0f}, "UV rectangle", this); }

MR_DESCRIBE(RawImage, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Raw Image", 12);
    b.Implements<ISerializationCallbackReceiver>();
    MR_FIELD(m_Texture, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("m_Tex");
    MR_FIELD(m_UVRect, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_VIRTUAL(get_drawTexture);
    MR_METHOD(get_texture);
    MR_METHOD(set_texture);
    MR_METHOD(get_uvRect);
    MR_METHOD(set_uvRect);
    MR_METHOD(SetNativeSize);
    // The cast picks the VertexHelper overload, as the header's using declaration makes the bare
    // name ambiguous.
    b.template Method<static_cast<void (RawImage::*)(Ref<VertexHelper>)>(&RawImage::OnPopulateMesh)>("OnPopulateMesh", mr::kMethodPublic | mr::kMethodVirtual);
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
} // namespace OrvixEngine::UI
