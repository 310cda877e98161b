/*
 * Fits a graphic's material, clip rectangle and culled state to the masks above it. Changes in the
 * hierarchy mark the stencil depth stale, and FilterMaterial counts it again when the material is
 * next requested. For rect masks, UpdateClipParent moves the element from one RectMask2D to
 * another, and that mask then calls SetClipRect and Cull on it. The stencil material and the
 * registration with the mask are both given up on disabling.
 */
#include "Managed/UI/Masking/MaskableGraphic.h"

#include "Managed/UI/Graphics/FormerNames.h"
#include "Managed/UI/Masking/Mask.h"
#include "Managed/UI/Masking/MaskUtilities.h"
#include "Managed/UI/Masking/StencilMaterial.h"

namespace OrvixEngine::UI
{
void MaskableGraphic::ctor()
{
    // Starts stale so that the first FilterMaterial call counts the depth.
    m_StencilDirty = true;
    m_Maskable = true;
    m_OnCullStateChanged = mr::New<CullStateChangedEvent>();
    m_StencilDepth = 0;
    m_Corners = mr::NewArray<Vector3>(4);
    Super::ctor();
}

void MaskableGraphic::set_maskable(bool value)
{
    if (value == m_Maskable)
        return;
    m_Maskable = value;
    m_StencilDirty = true;
    MarkMaterialDirty();
}

Ref<Material> MaskableGraphic::FilterMaterial(Ref<Material> baseMaterial)
{
    if (m_StencilDirty)
    {
        Ref<Transform> stop = MaskUtilities::FindRootSortOverrideCanvas(get_transform());
        // An element that opts out of masking is treated as lying under no mask.
        m_StencilDepth = m_Maskable ? MaskUtilities::GetStencilDepth(get_transform(), stop) : 0;
        m_StencilDirty = false;
    }
    Ref<Mask> ownMask = GetComponentOf<Mask>();
    if (m_StencilDepth <= 0)
        return baseMaterial;
    // An element that is a mask gets its material from the mask's own filter.
    if (Exists(ownMask) && ownMask->IsActiveComponent())
        return baseMaterial;
    // At depth 3 this gives 7, the value three nested masks leave behind (1, then 3, then 7). The
    // element draws where all three bits are set; Keep and write mask 0 leave the stencil as it
    // was for the siblings that follow.
    const int32_t depthBits = int32_t((1u << (uint32_t(m_StencilDepth) % 32u)) - 1u);
    Ref<Material> variant = StencilMaterial::Add(baseMaterial, depthBits, StencilOp::Keep, CompareFunction::Equal, ColorWriteMask::All, depthBits, 0);
    // Given back after the new one is taken, so an unchanged variant is not dropped in between.
    StencilMaterial::Remove(m_StencilMaterial);
    m_StencilMaterial = variant;
    return m_StencilMaterial;
}

Rect MaskableGraphic::get_rootCanvasRect()
{
    get_ownRect()->GetWorldCorners(m_Corners);
    if (Ref<Canvas> canvas = get_owningCanvas(); Exists(canvas))
    {
        // The root canvas's space is also the one RectMask2D measures in, so Cull compares like
        // with like. Without a canvas the corners stay in world space.
        Ref<Transform> root = canvas->get_rootCanvas()->get_transform();
        for (int32_t i = 0; i < 4; ++i)
            (*m_Corners)[i] = root->InverseTransformPoint((*m_Corners)[i]);
    }
    // Corners 0 and 2 are opposite: (10, 20) and (110, 70) give a rectangle at (10, 20) sized 100
    // by 50.
    const Vector3 a = (*m_Corners)[0], b = (*m_Corners)[2];
    return Rect{a.x, a.y, b.x - a.x, b.y - a.y};
}

void MaskableGraphic::Cull(Rect clipRect, bool validRect)
{
    // An invalid rectangle means the masks leave nothing visible, so the element is culled. The
    // flag true lets Overlaps handle negative sizes, which a mirrored element produces.
    const bool cull = !validRect || !clipRect.Overlaps(get_rootCanvasRect(), true);
    UpdateCull(cull);
}

void MaskableGraphic::UpdateCull(bool cull)
{
    Ref<CanvasRenderer> renderer = get_ownCanvasRenderer();
    // Read before the setter overwrites it; listeners hear of real changes only.
    const bool changed = renderer->get_cull() != cull;
    renderer->set_cull(cull);
    if (!changed)
        return;
    UISystemProfilerApi::AddMarker(mr::Lit<"MaskableGraphic.cullingChanged">(), this);
    m_OnCullStateChanged->Invoke(cull);
    MarkGeometryDirty();
}

void MaskableGraphic::SetClipRect(Rect clipRect, bool validRect)
{
    if (validRect)
        get_ownCanvasRenderer()->EnableRectClipping(clipRect);
    else
        get_ownCanvasRenderer()->DisableRectClipping();
}

void MaskableGraphic::RecalculateMasking()
{
    m_StencilDirty = true;
    MarkMaterialDirty();
}

void MaskableGraphic::UpdateClipParent()
{
    // Null when the element opts out or is inactive, which is how OnDisable leaves its mask
    // through this same method.
    Ref<RectMask2D> next = m_Maskable && IsActiveComponent() ? MaskUtilities::GetRectMaskForClippable(this) : nullptr;
    if (m_ClipParent && (next != m_ClipParent || !Exists(next) || !next->IsActiveComponent()))
    {
        m_ClipParent->RemoveClippable(this);
        // RemoveClippable switches off the clip rectangle but not the culled state; without this
        // an element culled by the old mask would stay hidden.
        UpdateCull(false);
    }
    if (Exists(next) && next->IsActiveComponent())
        next->AddClippable(this);
    m_ClipParent = next;
}

void MaskableGraphic::OnEnable()
{
    Graphic::OnEnable();
    m_StencilDirty = true;
    UpdateClipParent();
    MarkMaterialDirty();
    // A mask counts only while its graphic is active, so elements below must count again when this
    // graphic comes on.
    if (Exists(GetComponentOf<Mask>()))
        MaskUtilities::NotifyStencilStateChanged(this);
}

void MaskableGraphic::OnDisable()
{
    Graphic::OnDisable();
    m_StencilDirty = true;
    MarkMaterialDirty();
    UpdateClipParent();
    StencilMaterial::Remove(m_StencilMaterial);
    m_StencilMaterial = nullptr;
    if (Exists(GetComponentOf<Mask>()))
        MaskUtilities::NotifyStencilStateChanged(this);
}

void MaskableGraphic::OnTransformParentChanged()
{
    Graphic::OnTransformParentChanged();
    // An inactive element can skip this, as OnEnable does the same work later.
    if (!get_isActiveAndEnabled())
        return;
    m_StencilDirty = true;
    UpdateClipParent();
    MarkMaterialDirty();
}

void MaskableGraphic::OnCanvasHierarchyChanged()
{
    Graphic::OnCanvasHierarchyChanged();
    if (!get_isActiveAndEnabled())
        return;
    m_StencilDirty = true;
    UpdateClipParent();
    MarkMaterialDirty();
}

MR_DESCRIBE(MaskableGraphic, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrAbstract);
    b.Implements<IClippable>();
    b.Implements<IMaskable>();
    b.Implements<IMaterialFilter>();
    MR_FIELD(m_StencilDirty, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_StencilMaterial, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_ClipParent, mr::kFieldPrivate | mr::kFieldNotSerialized);
    // This and the event below are serialized; the remaining fields are run-time state.
    MR_FIELD(m_Maskable, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_OnCullStateChanged, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_StencilDepth, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_Corners, mr::kFieldPrivate | mr::kFieldInitOnly | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(get_maskable);
    MR_METHOD(set_maskable);
    MR_METHOD(get_onCullStateChanged);
    MR_METHOD(set_onCullStateChanged);
    MR_VIRTUAL(FilterMaterial);
    MR_VIRTUAL(Cull);
    MR_VIRTUAL(SetClipRect);
    MR_VIRTUAL(RecalculateClipping);
    MR_VIRTUAL(RecalculateMasking);
    MR_VIRTUAL(get_gameObject);
    MR_VIRTUAL(get_rectTransform);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnTransformParentChanged);
    MR_VIRTUAL(OnCanvasHierarchyChanged);
}
MR_DESCRIBE_NESTED(MaskableGraphic::CullStateChangedEvent, MaskableGraphic) { MR_CTOR(); }
} // namespace OrvixEngine::UI
