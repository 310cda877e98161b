#pragma once
// The graphic that takes part in masking: under active stencil masks it draws with a stencil-testing
// copy of its material; under a rect mask it registers there, gets the clip rectangle, switches its
// renderer's rectangle clipping and culls itself when outside; it raises an event when its culled state
// changes. Images, texts and raw images derive from it.
#include "Managed/UI/Graphics/Graphic.h"
#include "Managed/UI/Masking/ClippingInterfaces.h"
#include "Managed/UI/Masking/RectMask2D.h"

namespace OrvixEngine::UI
{
class MaskableGraphic : public Graphic, public IClippable, public IMaskable, public IMaterialFilter
{
    MR_CLASS(MaskableGraphic, Graphic)
    class CullStateChangedEvent : public Events::OrvixEvent<bool>
    {
        MR_CLASS(CullStateChangedEvent, Events::OrvixEvent<bool>)
    };

    bool m_StencilDirty;
    Ref<Material> m_StencilMaterial;
    Ref<RectMask2D> m_ClipParent;
    bool m_Maskable;
    Ref<CullStateChangedEvent> m_OnCullStateChanged;
    int32_t m_StencilDepth;
    Ref<System::Array<Vector3>> m_Corners;

    void ctor();

    bool get_maskable() { return m_Maskable; }
    void set_maskable(bool value);
    Ref<CullStateChangedEvent> get_onCullStateChanged() { return m_OnCullStateChanged; }
    void set_onCullStateChanged(Ref<CullStateChangedEvent> value) { m_OnCullStateChanged = value; }
    int32_t get_stencilDepth() { return m_StencilDepth; }
    Ref<RectMask2D> get_clipParent() { return m_ClipParent; }

    virtual Ref<Material> FilterMaterial(Ref<Material> baseMaterial) override;
    virtual void Cull(Rect clipRect, bool validRect) override;
    virtual void SetClipRect(Rect clipRect, bool validRect) override;
    virtual void RecalculateClipping() override { UpdateClipParent(); }
    virtual void RecalculateMasking() override;
    Ref<GameObject> get_gameObject() override { return Component::get_gameObject(); }
    Ref<RectTransform> get_rectTransform() override { return get_ownRect(); }

    void OnEnable() override;
    void OnDisable() override;
    void OnTransformParentChanged() override;
    void OnCanvasHierarchyChanged() override;

private:
    Rect get_rootCanvasRect();
    void UpdateCull(bool cull);
    void UpdateClipParent();
};
} // namespace OrvixEngine::UI
