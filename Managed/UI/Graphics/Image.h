#pragma once
// The sprite graphic: a source sprite (or a substitute while one is set) drawn whole, nine-sliced, repeated
// or part-filled into the rect, with the material and alpha texture its sprite needs, its native size, the
// layout sizes it reports and a hit filter on the sprite's alpha.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Managed/UI/Graphics/ImageGeometry.h"
#include "Managed/UI/Layout/LayoutInterfaces.h"
#include "Managed/UI/Masking/MaskableGraphic.h"

namespace OrvixEngine::UI
{
class Image : public MaskableGraphic, public ISerializationCallbackReceiver, public ILayoutElement, public ICanvasHitFilter
{
    MR_CLASS(Image, MaskableGraphic)
    Ref<Sprite> m_SourceSprite;
    Ref<Sprite> m_SubstituteSprite;
    ImageDrawMode m_DrawMode;
    bool m_KeepAspect;
    bool m_DrawCenter;
    ImageFillKind m_FillKind;
    float m_FillFraction;
    bool m_ArcClockwise;
    int32_t m_FillStart;
    float m_AlphaHitThreshold;

    static inline Ref<Material> s_DefaultEtc1Material;
    // Scratch of the mesh builders, shared by every image: the nine-slice grid and the fill quadrangle.
    static inline Ref<System::Array<Vector2>> s_SliceCorners;
    static inline Ref<System::Array<Vector2>> s_SliceUVs;
    static inline Ref<System::Array<Vector3>> s_FillCorners;
    static inline Ref<System::Array<Vector3>> s_FillUVs;

    static void cctor();
    void ctor();

    Ref<Sprite> get_sourceSprite() { return m_SourceSprite; }
    void set_sourceSprite(Ref<Sprite> value);
    Ref<Sprite> get_substituteSprite() { return get_shownSprite(); }
    void set_substituteSprite(Ref<Sprite> value);
    Ref<Sprite> get_shownSprite() { return Exists(m_SubstituteSprite) ? m_SubstituteSprite : m_SourceSprite; }
    ImageDrawMode get_drawMode() { return m_DrawMode; }
    void set_drawMode(ImageDrawMode value) { SetGeometryValue(m_DrawMode, value); }
    bool get_keepAspect() { return m_KeepAspect; }
    void set_keepAspect(bool value) { SetGeometryValue(m_KeepAspect, value); }
    bool get_drawCenter() { return m_DrawCenter; }
    void set_drawCenter(bool value) { SetGeometryValue(m_DrawCenter, value); }
    ImageFillKind get_fillKind() { return m_FillKind; }
    void set_fillKind(ImageFillKind value);
    float get_fillFraction() { return m_FillFraction; }
    void set_fillFraction(float value) { SetGeometryValue(m_FillFraction, Mathf::Clamp01(value)); }
    bool get_arcClockwise() { return m_ArcClockwise; }
    void set_arcClockwise(bool value) { SetGeometryValue(m_ArcClockwise, value); }
    int32_t get_fillStart() { return m_FillStart; }
    void set_fillStart(int32_t value) { SetGeometryValue(m_FillStart, value); }
    float get_alphaHitTestMinimumThreshold() { return m_AlphaHitThreshold; }
    void set_alphaHitTestMinimumThreshold(float value) { m_AlphaHitThreshold = value; }
    float get_eventAlphaThreshold() { return 1.0f - m_AlphaHitThreshold; }
    void set_eventAlphaThreshold(float value) { m_AlphaHitThreshold = 1.0f - value; }
    bool get_hasSliceBorder();
    // Sprite pixels per rect unit: the sprite's pixels per unit over the canvas's reference (100 each
    // without a sprite or canvas).
    float get_pixelsPerUnitRatio();
    static Ref<Material> get_defaultEtc1Material();

    Ref<Material> get_effectiveMaterial() override;
    void set_effectiveMaterial(Ref<Material> value) override { Graphic::set_effectiveMaterial(value); }
    Ref<Texture> get_drawTexture() override;
    void ApplyMaterial() override;
    void FitToNativeSize() override;
    void OnPopulateMesh(Ref<VertexHelper> toFill) override;
    using Graphic::OnPopulateMesh;

    void OnBeforeSerialize() override {}
    void OnAfterDeserialize() override;

    void CalculateLayoutInputHorizontal() override {}
    void CalculateLayoutInputVertical() override {}
    float get_minWidth() override { return 0.0f; }
    float get_preferredWidth() override { return PreferredSize(0); }
    float get_flexibleWidth() override { return -1.0f; }
    float get_minHeight() override { return 0.0f; }
    float get_preferredHeight() override { return PreferredSize(1); }
    float get_flexibleHeight() override { return -1.0f; }
    int32_t get_layoutPriority() override { return 0; }

    bool AcceptsScreenPoint(Vector2 screenPoint, Ref<Camera> eventCamera) override;

    // What one mesh build reads of the image, its sprite and its rect.
    ImageShape MakeShape();

private:
    template<class T>
    void SetGeometryValue(T& field, T value)
    {
        if (field == value)
            return;
        field = value;
        MarkGeometryDirty();
    }
    float PreferredSize(int32_t axis);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ImageDrawMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ImageFillKind)
