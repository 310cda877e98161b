#pragma once
// The base of every drawable UI element. It ties one game object to the native canvas: it finds the canvas
// it draws under and registers there for raycasting, keeps its layout, geometry and material dirty states
// and turns them into rebuild requests, and in the render-preparation phase hands a mesh, a material and a
// texture to its canvas renderer. It also answers the raycaster's hit test and snaps to the pixel grid.
#include "Managed/Engine/Textures/Textures.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Effects/MeshModifier.h"
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"
#include "Managed/UI/Graphics/Tweens.h"
#include "Managed/UI/Graphics/VertexHelper.h"

namespace OrvixEngine::UI
{
// A component that substitutes the material a graphic on its object draws with.
class IMaterialFilter : public mr::Interface
{
    MR_INTERFACE(IMaterialFilter, mr::Interface)
    virtual Ref<Material> FilterMaterial(Ref<Material> baseMaterial) = 0;
};

// The setter step the drawables share for a colour: stores `value` only when one of its four channels
// differs exactly from `stored`, and says whether it did.
bool SetColorIfChanged(Color& stored, Color value);

class Graphic : public UIComponent, public ICanvasRebuildable
{
    MR_CLASS(Graphic, UIComponent)
    typedef Events::OrvixAction<> DirtyCallback;
    typedef System::Collections::Generic::List<UIVertex> VertexList;

    Ref<Material> m_ExplicitMaterial;
    Color m_TintColor;
    bool m_AcceptsRaycasts;
    Ref<RectTransform> m_CachedRect;
    Ref<CanvasRenderer> m_CachedRenderer;
    Ref<Canvas> m_CachedCanvas;
    bool m_GeometryStale;
    bool m_MaterialStale;
    Ref<DirtyCallback> m_LayoutDirtyListeners;
    Ref<DirtyCallback> m_GeometryDirtyListeners;
    Ref<DirtyCallback> m_MaterialDirtyListeners;
    Ref<TweenDriver<ColorTween>> m_ColorFadeDriver;
    bool m_LegacyMeshBuild;

    static inline Ref<Material> s_SharedDefaultMaterial;
    static inline Ref<Texture2D> s_FallbackTexture;
    static inline Ref<Mesh> s_ScratchMesh;
    static inline Ref<VertexHelper> s_ScratchVertexHelper;
    static void cctor();

    void ctor();

    static Ref<Material> get_sharedDefaultMaterial();
    int32_t get_drawDepth() { return get_ownCanvasRenderer()->get_absoluteDepth(); }
    Ref<RectTransform> get_ownRect();
    Ref<Canvas> get_owningCanvas();
    Ref<CanvasRenderer> get_ownCanvasRenderer();
    bool get_legacyMeshBuild() { return m_LegacyMeshBuild; }
    void set_legacyMeshBuild(bool value) { m_LegacyMeshBuild = value; }
    bool get_geometryStale() { return m_GeometryStale; }
    bool get_materialStale() { return m_MaterialStale; }

    void AddLayoutDirtyListener(Ref<DirtyCallback> action) { m_LayoutDirtyListeners = Combined(m_LayoutDirtyListeners, action); }
    void RemoveLayoutDirtyListener(Ref<DirtyCallback> action) { m_LayoutDirtyListeners = Reduced(m_LayoutDirtyListeners, action); }
    void AddGeometryDirtyListener(Ref<DirtyCallback> action) { m_GeometryDirtyListeners = Combined(m_GeometryDirtyListeners, action); }
    void RemoveGeometryDirtyListener(Ref<DirtyCallback> action) { m_GeometryDirtyListeners = Reduced(m_GeometryDirtyListeners, action); }
    void AddMaterialDirtyListener(Ref<DirtyCallback> action) { m_MaterialDirtyListeners = Combined(m_MaterialDirtyListeners, action); }
    void RemoveMaterialDirtyListener(Ref<DirtyCallback> action) { m_MaterialDirtyListeners = Reduced(m_MaterialDirtyListeners, action); }

    Vector2 AlignPointToPixels(Vector2 point);
    Rect GetPixelAlignedRect();
    static Ref<Mesh> get_scratchMesh();

    // Added virtual operations, in their slot order.
    virtual Color get_tintColor() { return m_TintColor; }
    virtual void set_tintColor(Color value);
    virtual bool get_acceptsRaycasts() { return m_AcceptsRaycasts; }
    virtual void set_acceptsRaycasts(bool value) { m_AcceptsRaycasts = value; }
    virtual void MarkAllDirty();
    virtual void MarkLayoutDirty();
    virtual void MarkGeometryDirty();
    virtual void MarkMaterialDirty();
    virtual Ref<Material> get_fallbackMaterial() { return get_sharedDefaultMaterial(); }
    virtual Ref<Material> get_effectiveMaterial();
    virtual void set_effectiveMaterial(Ref<Material> value);
    virtual Ref<Material> get_renderMaterial();
    virtual Ref<Texture> get_drawTexture() { return s_FallbackTexture; }
    void PerformRebuild(RebuildPhase phase) override;
    void NotifyLayoutDone() override {}
    void NotifyGraphicDone() override {}
    virtual void ApplyMaterial();
    virtual void ApplyGeometry();
    // Obsolete: never called.
    virtual void FillVertexList(Ref<VertexList>) {}
    // Obsolete: routes through the helper overload and fills the mesh from the helper.
    virtual void OnPopulateMesh(Ref<Mesh> m);
    virtual void OnPopulateMesh(Ref<VertexHelper> vh);
    virtual void FitToNativeSize() {}
    virtual bool HitTest(Vector2 sp, Ref<Camera> eventCamera);
    virtual void FadeColorTo(Color targetColor, float duration, bool ignoreTimeScale, bool useAlpha)
    {
        FadeColorTo(targetColor, duration, ignoreTimeScale, useAlpha, true);
    }
    virtual void FadeColorTo(Color targetColor, float duration, bool ignoreTimeScale, bool useAlpha, bool useRGB);
    virtual void FadeAlphaTo(float alpha, float duration, bool ignoreTimeScale)
    {
        FadeColorTo(BlackWithAlpha(alpha), duration, ignoreTimeScale, true, false);
    }

    // The rebuildable element's transform is the component's own.
    Ref<Transform> get_transform() override { return Component::get_transform(); }
    bool HasBeenDestroyed() override { return UIComponent::HasBeenDestroyed(); }

    void OnEnable() override;
    void OnDisable() override;
    void OnRectTransformDimensionsChange() override;
    void OnBeforeTransformParentChanged() override;
    void OnTransformParentChanged() override;
    void OnDidApplyAnimationProperties() override { MarkAllDirty(); }
    void OnCanvasHierarchyChanged() override;

    Ref<String> ToString() override;

private:
    void FindOwningCanvas();
    void BuildMeshWithHelper();
    void BuildMeshDirect();
    static Color BlackWithAlpha(float alpha) { return Color{0.0f, 0.0f, 0.0f, alpha}; }
    static Ref<DirtyCallback> Combined(Ref<DirtyCallback> a, Ref<DirtyCallback> b);
    static Ref<DirtyCallback> Reduced(Ref<DirtyCallback> a, Ref<DirtyCallback> b);
};

// For every canvas, the graphics that draw under it.
class CanvasGraphicRegistry : public System::Object
{
    MR_CLASS(CanvasGraphicRegistry, System::Object)
    typedef OrderedUniqueList<Graphic> GraphicSet;
    typedef System::Collections::Generic::Dictionary<Canvas, GraphicSet> Map;

    Ref<Map> m_Graphics;
    static inline Ref<CanvasGraphicRegistry> s_Instance;
    static inline Ref<GraphicSet> s_EmptyList;
    static void cctor();

    void ctor();
    static Ref<CanvasGraphicRegistry> get_instance();
    static void AddGraphic(Ref<Canvas> c, Ref<Graphic> graphic);
    static void RemoveGraphic(Ref<Canvas> c, Ref<Graphic> graphic);
    // The canvas's set, or the one shared empty set; callers walk it by index and never change it.
    static Ref<GraphicSet> GraphicsOf(Ref<Canvas> canvas);
};
} // namespace OrvixEngine::UI
