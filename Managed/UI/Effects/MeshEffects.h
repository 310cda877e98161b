#pragma once
// Mesh effects: components beside a graphic that rewrite its mesh after it was built. The base finds the
// graphic and makes it rebuild whenever the effect is switched or animated; the shadow draws an offset,
// recoloured copy of every triangle beneath the original, the outline four of them, and position-as-UV1
// copies each vertex's position into its second texture coordinates.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Effects/MeshModifier.h"
#include "Managed/UI/Graphics/Graphic.h"

namespace OrvixEngine::UI
{
class BaseMeshEffect : public UIComponent, public IMeshModifier
{
    MR_CLASS(BaseMeshEffect, UIComponent)
    Ref<Graphic> m_HostGraphic;

    Ref<Graphic> get_hostGraphic();
    void OnEnable() override;
    void OnDisable() override;
    void OnDidApplyAnimationProperties() override;
    // The legacy form: through a helper made from the mesh, written back, disposed on every way out.
    void ModifyMesh(Ref<Mesh> mesh) override;
    void ModifyMesh(Ref<VertexHelper> vh) override = 0;

private:
    void DirtyHost();
};

class Shadow : public BaseMeshEffect, public ISerializationCallbackReceiver
{
    MR_CLASS(Shadow, BaseMeshEffect)
    void OnBeforeSerialize() override {}
    // A distance that is not finite is refused; one past the limit is clamped, as the setter does.
    void OnAfterDeserialize() override;
    typedef System::Collections::Generic::List<UIVertex> VertexList;
    static constexpr float kMaxEffectDistance = 600.0f;

    Color m_EffectColor;
    Vector2 m_EffectDistance;
    bool m_UseGraphicAlpha;

    void ctor();
    Color get_effectColor() { return m_EffectColor; }
    void set_effectColor(Color value);
    Vector2 get_effectDistance() { return m_EffectDistance; }
    void set_effectDistance(Vector2 value);
    bool get_useGraphicAlpha() { return m_UseGraphicAlpha; }
    void set_useGraphicAlpha(bool value);
    // Turns the range into the shadow and appends the unmoved copy after the list's end.
    void ApplyShadowZeroAlloc(Ref<VertexList> verts, Color32 color, int32_t start, int32_t end, float x, float y);
    void ApplyShadow(Ref<VertexList> verts, Color32 color, int32_t start, int32_t end, float x, float y)
    {
        ApplyShadowZeroAlloc(verts, color, start, end, x, y);
    }
    using BaseMeshEffect::ModifyMesh;
    void ModifyMesh(Ref<VertexHelper> vh) override;

private:
    void DirtyGraphicVertices();
};

class Outline : public Shadow
{
    MR_CLASS(Outline, Shadow)
    using Shadow::ModifyMesh;
    void ModifyMesh(Ref<VertexHelper> vh) override;
};

class PositionAsUV1 : public BaseMeshEffect
{
    MR_CLASS(PositionAsUV1, BaseMeshEffect)
    using BaseMeshEffect::ModifyMesh;
    void ModifyMesh(Ref<VertexHelper> vh) override;
};
} // namespace OrvixEngine::UI
