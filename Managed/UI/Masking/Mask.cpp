/*
 * Supplies a mask's graphic with two stencil materials, one that marks its shape and one that
 * takes the mark out again, and tells the elements below when the mask comes or goes. Enabling or
 * disabling the mask dirties the graphic's material; FilterMaterial then gets the nesting depth
 * from MaskUtilities and builds both materials from it. They are taken with StencilMaterial::Add
 * and given back with Remove, so the one held in a field goes back when it is replaced or when the
 * mask is disabled.
 */
#include "Managed/UI/Masking/Mask.h"

#include "Managed/Engine/Core/Debug.h"
#include "Managed/UI/Graphics/FormerNames.h"
#include "Managed/UI/Masking/MaskUtilities.h"
#include "Managed/UI/Masking/StencilMaterial.h"

namespace OrvixEngine::UI
{
Ref<RectTransform> Mask::get_rectTransform()
{
    if (!m_RectTransform)
        m_RectTransform = GetComponentOf<RectTransform>();
    return m_RectTransform;
}

Ref<Graphic> Mask::get_graphic()
{
    // A missing graphic is not remembered: each call looks again until one is found, so the result
    // can be null.
    if (!m_Graphic)
        m_Graphic = GetComponentOf<Graphic>();
    return m_Graphic;
}

void Mask::set_showMaskGraphic(bool value)
{
    if (m_ShowMaskGraphic == value)
        return;
    m_ShowMaskGraphic = value;
    // The flag works through the colour mask chosen in FilterMaterial, so the material has to be
    // built again.
    if (Exists(get_graphic()))
        get_graphic()->MarkMaterialDirty();
}

bool Mask::AcceptsScreenPoint(Vector2 sp, Ref<Camera> eventCamera)
{
    // A disabled mask turns no hit away.
    if (!get_isActiveAndEnabled())
        return true;
    return RectTransformUtility::RectangleContainsScreenPoint(get_rectTransform(), sp, eventCamera);
}

Ref<Material> Mask::FilterMaterial(Ref<Material> baseMaterial)
{
    if (!MaskEnabled())
        return baseMaterial;
    Ref<Transform> stop = MaskUtilities::FindRootSortOverrideCanvas(get_transform());
    const int32_t depth = MaskUtilities::GetStencilDepth(get_transform(), stop);
    // Depth 7 is the last that fits: its bit is 128, and with the lower bits added the reference
    // is 255, the largest 8-bit stencil value.
    if (depth >= 8)
    {
        Debug::LogError(
            mr::Lit<"Stencil masks nest at most 8 deep: this mask lies inside 8 or more others, so its graphic keeps its material.">(),
            get_gameObject());
        return baseMaterial;
    }
    const ColorWriteMask colorMask = m_ShowMaskGraphic ? ColorWriteMask::All : ColorWriteMask::None;
    const int32_t bit = int32_t(1u << (uint32_t(depth) % 32u));
    Ref<Material> unmask;
    if (depth == 0)
    {
        Ref<Material> mask = StencilMaterial::Add(baseMaterial, 1, StencilOp::Replace, CompareFunction::Always, colorMask);
        // The new variant is taken before the old one is given back, so if both are the same it
        // keeps a holder throughout.
        StencilMaterial::Remove(m_MaskMaterial);
        m_MaskMaterial = mask;
        unmask = StencilMaterial::Add(baseMaterial, 1, StencilOp::Zero, CompareFunction::Always, ColorWriteMask::None);
    }
    else
    {
        // At depth 2 the bit is 4: the draw compares under read mask 3, passes where the two outer
        // masks left 3, and writes 7. The pop material compares the same way and writes 3 under
        // write mask 7, which clears the 4 and keeps the outer bits.
        Ref<Material> mask = StencilMaterial::Add(baseMaterial, bit | (bit - 1), StencilOp::Replace, CompareFunction::Equal, colorMask, bit - 1, bit | (bit - 1));
        StencilMaterial::Remove(m_MaskMaterial);
        m_MaskMaterial = mask;
        get_graphic()->get_ownCanvasRenderer()->set_hasPopInstruction(true);
        unmask = StencilMaterial::Add(baseMaterial, bit - 1, StencilOp::Replace, CompareFunction::Equal, ColorWriteMask::None, bit - 1, bit | (bit - 1));
    }
    StencilMaterial::Remove(m_UnmaskMaterial);
    m_UnmaskMaterial = unmask;
    Ref<CanvasRenderer> renderer = get_graphic()->get_ownCanvasRenderer();
    renderer->set_popMaterialCount(1);
    renderer->SetPopMaterial(m_UnmaskMaterial, 0);
    return m_MaskMaterial;
}

void Mask::OnEnable()
{
    UIComponent::OnEnable();
    if (Exists(get_graphic()))
    {
        get_graphic()->get_ownCanvasRenderer()->set_hasPopInstruction(true);
        get_graphic()->MarkMaterialDirty();
    }
    MaskUtilities::NotifyStencilStateChanged(this);
}

void Mask::OnDisable()
{
    UIComponent::OnDisable();
    Ref<Graphic> graphic = get_graphic();
    if (Exists(graphic))
    {
        graphic->MarkMaterialDirty();
        graphic->get_ownCanvasRenderer()->set_hasPopInstruction(false);
        graphic->get_ownCanvasRenderer()->set_popMaterialCount(0);
    }
    StencilMaterial::Remove(m_MaskMaterial);
    // Nulled so that FilterMaterial, after the mask is enabled again, does not give the same
    // material back twice.
    m_MaskMaterial = nullptr;
    StencilMaterial::Remove(m_UnmaskMaterial);
    m_UnmaskMaterial = nullptr;
    // Elements below counted this mask in their stencil depth and must count again.
    MaskUtilities::NotifyStencilStateChanged(this);
}

MR_DESCRIBE(Mask, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Mask", 13);
    b.Implements<IMaterialFilter>();
    b.Implements<ICanvasHitFilter>();
    MR_FIELD(m_RectTransform, mr::kFieldPrivate | mr::kFieldNotSerialized);
    // The one serialized field; the others are lookups and materials obtained again at run time.
    MR_FIELD(m_ShowMaskGraphic, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("m_ShowGraphic");
    MR_FIELD(m_Graphic, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_MaskMaterial, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_UnmaskMaterial, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(get_rectTransform);
    MR_METHOD(get_graphic);
    MR_METHOD(get_showMaskGraphic);
    MR_METHOD(set_showMaskGraphic);
    MR_VIRTUAL(MaskEnabled);
    MR_METHOD(OnSiblingGraphicEnabledDisabled);
    MR_VIRTUAL(AcceptsScreenPoint);
    MR_VIRTUAL(FilterMaterial);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
}
} // namespace OrvixEngine::UI
