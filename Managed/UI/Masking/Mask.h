#pragma once
// Restricts the drawing of everything below it to the shape of its own graphic through the stencil buffer:
// the graphic draws with a material that writes the mask's bit, and the renderer's pop instruction draws
// it again to take the bit out. Up to 8 masks nest.
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Graphics/Graphic.h"

namespace OrvixEngine::UI
{
class Mask : public UIComponent, public IMaterialFilter, public ICanvasHitFilter
{
    MR_CLASS(Mask, UIComponent)
    Ref<RectTransform> m_RectTransform;
    bool m_ShowMaskGraphic;
    Ref<Graphic> m_Graphic;
    Ref<Material> m_MaskMaterial;
    Ref<Material> m_UnmaskMaterial;

    void ctor()
    {
        m_ShowMaskGraphic = true;
        Super::ctor();
    }
    Ref<RectTransform> get_rectTransform();
    Ref<Graphic> get_graphic();
    bool get_showMaskGraphic() { return m_ShowMaskGraphic; }
    void set_showMaskGraphic(bool value);
    virtual bool MaskEnabled() { return IsActiveComponent() && Exists(get_graphic()); }
    void OnSiblingGraphicEnabledDisabled() {}
    bool AcceptsScreenPoint(Vector2 sp, Ref<Camera> eventCamera) override;
    Ref<Material> FilterMaterial(Ref<Material> baseMaterial) override;
    void OnEnable() override;
    void OnDisable() override;
};
} // namespace OrvixEngine::UI
