/*
 * Gives a drawable UI component its mesh, material, texture, hit test and colour fade. Changes do
 * not redraw at once: the Mark methods set a stale flag and queue the graphic with
 * CanvasRebuildRegistry, which later calls PerformRebuild to do the flagged work. Meshes are built
 * through one vertex helper and one mesh shared by all graphics, so each build must clear and
 * refill them before handing the result to its renderer. The enable, disable and hierarchy
 * callbacks keep the cached canvas and CanvasGraphicRegistry, a map from canvas to its graphics,
 * in step.
 */
#include "Managed/UI/Graphics/Graphic.h"

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/UI/Graphics/ComponentQueries.h"
#include "Managed/UI/Graphics/FormerNames.h"
#include "Managed/UI/Layout/LayoutRebuilder.h"

namespace OrvixEngine::UI
{
namespace
{
// Value equality of four channels in which two NaN channels count as equal.
bool SameChannel(float a, float b) { return a == b || (a != a && b != b); }
// Lets FadeColorTo treat a NaN channel as already reached. With plain equality NaN differs from
// itself, and a fade to such a colour would be started again on each call.
bool SameColorOrBothNaN(const Color& a, const Color& b)
{
    return SameChannel(a.r, b.r) && SameChannel(a.g, b.g) && SameChannel(a.b, b.b) && SameChannel(a.a, b.a);
}

// No pixel snapping for a missing, world-space, unscaled or not pixel-perfect canvas.
bool SnapsToPixels(const Ref<Canvas>& canvas)
{
    // Exists comes first because the other tests call into the canvas.
    return Exists(canvas) && canvas->get_renderMode() != RenderMode::WorldSpace && canvas->get_scaleFactor() != 0.0f && canvas->get_pixelPerfect();
}
} // namespace

void Graphic::cctor()
{
    s_SharedDefaultMaterial = nullptr;
    s_FallbackTexture = nullptr;
    // One helper serves every graphic, so its content is valid only until the next graphic is
    // built.
    s_ScratchVertexHelper = mr::New<VertexHelper>();
}

void Graphic::ctor()
{
    // Derived constructors run their own class's static constructor, not this one's.
    MR_STATICS();
    m_TintColor = Color::get_white();
    m_AcceptsRaycasts = true;
    Super::ctor();
    // A driver that is already present is kept and just bound to this component.
    if (!m_ColorFadeDriver)
        m_ColorFadeDriver = mr::New<TweenDriver<ColorTween>>();
    m_ColorFadeDriver->Bind(this);
    // New graphics build through BuildMeshDirect until this flag is turned off.
    m_LegacyMeshBuild = true;
}

// Exists, unlike a null test, also notices a destroyed material, which is then fetched again.
Ref<Material> Graphic::get_sharedDefaultMaterial()
{
    MR_STATICS();
    if (!Exists(s_SharedDefaultMaterial))
        s_SharedDefaultMaterial = Canvas::GetDefaultCanvasMaterial();
    return s_SharedDefaultMaterial;
}

Ref<RectTransform> Graphic::get_ownRect()
{
    // A plain null test: a destroyed rect transform is not looked up again.
    if (!m_CachedRect)
        m_CachedRect = GetComponentOf<RectTransform>();
    return m_CachedRect;
}

// Looks the canvas up on first use and again after the cached one was destroyed. The result can
// still be null when no canvas is found above the object.
Ref<Canvas> Graphic::get_owningCanvas()
{
    if (!Exists(m_CachedCanvas))
        FindOwningCanvas();
    return m_CachedCanvas;
}

Ref<CanvasRenderer> Graphic::get_ownCanvasRenderer()
{
    if (!Exists(m_CachedRenderer))
        m_CachedRenderer = GetComponentOf<CanvasRenderer>();
    return m_CachedRenderer;
}

// Delegate::Combine accepts null on either side and returns the base delegate type, hence the
// cast. Removing the last listener yields null, which is why the Mark methods test the listeners
// before invoking them.
Ref<Graphic::DirtyCallback> Graphic::Combined(Ref<DirtyCallback> a, Ref<DirtyCallback> b)
{
    return mr::Cast<DirtyCallback>(System::Delegate::Combine(a, b));
}

Ref<Graphic::DirtyCallback> Graphic::Reduced(Ref<DirtyCallback> a, Ref<DirtyCallback> b)
{
    return mr::Cast<DirtyCallback>(System::Delegate::Remove(a, b));
}

// The query lists the nearest canvas first and the first active and enabled one wins: with a
// disabled canvas on the parent and an enabled one on the grandparent, the grandparent's is taken.
void Graphic::FindOwningCanvas()
{
    PooledList<Component> canvases;
    GetComponentsInParents<Canvas>(get_gameObject(), canvases.Get());
    if (canvases->get_Count() == 0)
    {
        m_CachedCanvas = nullptr;
        return;
    }
    // When none is active and enabled, the canvas found before is kept.
    for (int32_t i = 0; i < canvases->get_Count(); ++i)
    {
        Ref<Canvas> canvas = mr::As<Canvas>(canvases->get_Item(i));
        if (canvas && canvas->get_isActiveAndEnabled())
        {
            m_CachedCanvas = canvas;
            break;
        }
    }
}

// Returns whether the value was replaced, so that setters can skip the rebuild for an equal one. A
// NaN channel never compares equal, so such a colour counts as a change each time.
bool SetColorIfChanged(Color& stored, Color value)
{
    if (stored.r == value.r && stored.g == value.g && stored.b == value.b && stored.a == value.a)
        return false;
    stored = value;
    return true;
}

// The tint is written into the vertices by OnPopulateMesh, so a change makes the geometry stale
// and not the material.
void Graphic::set_tintColor(Color value)
{
    if (SetColorIfChanged(m_TintColor, value))
        MarkGeometryDirty();
}

void Graphic::MarkAllDirty()
{
    MarkLayoutDirty();
    MarkGeometryDirty();
    MarkMaterialDirty();
}

// Layout has no stale flag here: the request goes through LayoutRebuilder with the rect transform.
// An inactive graphic asks for nothing, and OnEnable marks everything later.
void Graphic::MarkLayoutDirty()
{
    if (!IsActiveComponent())
        return;
    LayoutRebuilder::MarkLayoutForRebuild(get_ownRect());
    if (m_LayoutDirtyListeners)
        m_LayoutDirtyListeners->Invoke();
}

// The flag tells PerformRebuild what to do, the registration makes sure it is called. Further
// marks before the rebuild find the graphic already queued.
void Graphic::MarkGeometryDirty()
{
    if (!IsActiveComponent())
        return;
    m_GeometryStale = true;
    CanvasRebuildRegistry::RegisterForGraphicRebuild(this);
    if (m_GeometryDirtyListeners)
        m_GeometryDirtyListeners->Invoke();
}

// Shares the graphic queue with the geometry mark, so a graphic marked for both has one entry and
// does both in the same rebuild.
void Graphic::MarkMaterialDirty()
{
    if (!IsActiveComponent())
        return;
    m_MaterialStale = true;
    CanvasRebuildRegistry::RegisterForGraphicRebuild(this);
    if (m_MaterialDirtyListeners)
        m_MaterialDirtyListeners->Invoke();
}

Ref<Material> Graphic::get_effectiveMaterial() { return Exists(m_ExplicitMaterial) ? m_ExplicitMaterial : get_fallbackMaterial(); }

// Compares with the assigned material, not the effective one: assigning the fallback material
// explicitly to a graphic that has none still counts as a change.
void Graphic::set_effectiveMaterial(Ref<Material> value)
{
    if (OrvixEngine::Object::op_Equality(m_ExplicitMaterial, value))
        return;
    m_ExplicitMaterial = value;
    MarkMaterialDirty();
}

// Passes the effective material through each filter on this object in component order, each
// receiving the previous one's result. Without filters the effective material comes back as it is.
// The result is not stored, so the filters run on each call.
Ref<Material> Graphic::get_renderMaterial()
{
    PooledList<Component> filters;
    GetOwnComponents<IMaterialFilter>(this, filters.Get());
    Ref<Material> material = get_effectiveMaterial();
    for (int32_t i = 0; i < filters->get_Count(); ++i)
        material = mr::Cast<IMaterialFilter>(filters->get_Item(i))->FilterMaterial(material);
    return material;
}

void Graphic::PerformRebuild(RebuildPhase phase)
{
    // A culled graphic keeps its stale flags although the registry clears its queue entry, so the
    // pending work is done by the first rebuild after it is queued again without being culled.
    if (get_ownCanvasRenderer()->get_cull())
        return;
    // The registry offers several phases, but the work belongs to one; the others must not repeat
    // it.
    if (phase != RebuildPhase::PrepareRender)
        return;
    if (m_GeometryStale)
    {
        ApplyGeometry();
        // Cleared after the work, so an exception in the build leaves the geometry marked as
        // stale.
        m_GeometryStale = false;
    }
    if (m_MaterialStale)
    {
        ApplyMaterial();
        m_MaterialStale = false;
    }
}

void Graphic::ApplyMaterial()
{
    // Skipped work is not lost for an inactive graphic: enabling it marks the material again.
    if (!IsActiveComponent())
        return;
    Ref<CanvasRenderer> renderer = get_ownCanvasRenderer();
    // The slot must exist before material 0 is assigned.
    renderer->set_materialCount(1);
    renderer->SetMaterial(get_renderMaterial(), 0);
    renderer->SetTexture(get_drawTexture());
}

void Graphic::ApplyGeometry()
{
    if (m_LegacyMeshBuild)
        BuildMeshDirect();
    else
        BuildMeshWithHelper();
}

// Created on first use and again if the mesh was destroyed. The next graphic overwrites its
// content, so callers must not hold on to it as their own.
Ref<Mesh> Graphic::get_scratchMesh()
{
    if (!Exists(s_ScratchMesh))
    {
        s_ScratchMesh = mr::New<Mesh>();
        s_ScratchMesh->set_name(mr::Lit<"Shared UI Mesh">());
        s_ScratchMesh->set_hideFlags(HideFlags(61));
    }
    return s_ScratchMesh;
}

void Graphic::BuildMeshWithHelper()
{
    // The shared helper is a class static: an object made without running a constructor reaches here first.
    MR_STATICS();
    Ref<RectTransform> rect = get_ownRect();
    Ref<VertexHelper> helper = s_ScratchVertexHelper;
    // A negative width or height gives an empty mesh, while a size of exactly 0 is still
    // populated. The mesh modifiers below run in both cases and may add vertices to an empty
    // helper.
    if (Exists(rect) && rect->get_rect().m_Width >= 0.0f && rect->get_rect().m_Height >= 0.0f)
        OnPopulateMesh(helper);
    else
        helper->Clear();
    {
        PooledList<Component> modifiers;
        GetOwnComponents<IMeshModifier>(this, modifiers.Get());
        for (int32_t i = 0; i < modifiers->get_Count(); ++i)
            mr::Cast<IMeshModifier>(modifiers->get_Item(i))->ModifyMesh(helper);
    }
    // The helper is written to the mesh after the modifiers, since they edit the helper on this
    // route.
    helper->FillMesh(get_scratchMesh());
    get_ownCanvasRenderer()->SetMesh(get_scratchMesh());
}

// Here the mesh is filled first and the modifiers receive the mesh itself, so a modifier has to
// support the overload belonging to the route in use.
void Graphic::BuildMeshDirect()
{
    Ref<RectTransform> rect = get_ownRect();
    Ref<Mesh> mesh = get_scratchMesh();
    if (Exists(rect) && rect->get_rect().m_Width >= 0.0f && rect->get_rect().m_Height >= 0.0f)
        OnPopulateMesh(mesh);
    else
        mesh->Clear();
    {
        PooledList<Component> modifiers;
        GetOwnComponents<IMeshModifier>(this, modifiers.Get());
        for (int32_t i = 0; i < modifiers->get_Count(); ++i)
            mr::Cast<IMeshModifier>(modifiers->get_Item(i))->ModifyMesh(mesh);
    }
    get_ownCanvasRenderer()->SetMesh(mesh);
}

// Bridges to the vertex helper overload, so a class that overrides just that one draws on both
// build routes.
void Graphic::OnPopulateMesh(Ref<Mesh> m)
{
    MR_STATICS();
    OnPopulateMesh(s_ScratchVertexHelper);
    s_ScratchVertexHelper->FillMesh(m);
}

// Draws the rectangle as one quad. For a minimum of (-50, -20) and a size of 100 by 40 the corners
// are (-50, -20), (-50, 20), (50, 20) and (50, -20), with texture coordinates from 0 to 1. The two
// triangles share the diagonal between vertices 0 and 2.
void Graphic::OnPopulateMesh(Ref<VertexHelper> vh)
{
    const Rect r = GetPixelAlignedRect();
    const float x0 = r.m_XMin, y0 = r.m_YMin, x1 = r.m_XMin + r.m_Width, y1 = r.m_YMin + r.m_Height;
    const Color32 c = Color32::op_Implicit(get_tintColor());
    // The shared helper still holds the previous graphic's vertices, and the triangle indices
    // below count from 0.
    vh->Clear();
    vh->AddVert(Vector3{x0, y0, 0.0f}, c, Vector2{0.0f, 0.0f});
    vh->AddVert(Vector3{x0, y1, 0.0f}, c, Vector2{0.0f, 1.0f});
    vh->AddVert(Vector3{x1, y1, 0.0f}, c, Vector2{1.0f, 1.0f});
    vh->AddVert(Vector3{x1, y0, 0.0f}, c, Vector2{1.0f, 0.0f});
    vh->AddTriangle(0, 1, 2);
    vh->AddTriangle(2, 3, 0);
}

// Climbs from this object towards the root and asks each hit filter on the way; the first refusal
// ends the test, and no filters at all means a hit. The graphic's own rectangle is not tested
// here, so the caller has to do that.
bool Graphic::HitTest(Vector2 sp, Ref<Camera> eventCamera)
{
    if (!get_isActiveAndEnabled())
        return false;
    PooledList<Component> components;
    bool skipGroups = false;
    bool climb = true;
    for (Ref<Transform> t = get_transform(); Exists(t);)
    {
        t->GetComponentsForListInternal(TypeObjectOf<Component>(), components.Get());
        for (int32_t i = 0; i < components->get_Count(); ++i)
        {
            Ref<Component> component = components->get_Item(i);
            Ref<Canvas> canvas = mr::As<Canvas>(component);
            // A canvas with its own sorting ends the climb, but the remaining components of the
            // same object are still asked.
            if (Exists(canvas) && canvas->get_overrideSorting())
                climb = false;
            // The class's interface table answers most components (transforms, renderers) without a C++ cast.
            if (!component || !component->GetClass()->Implements(mr::ClassOf<ICanvasHitFilter>::Get()))
                continue;
            Ref<ICanvasHitFilter> filter = mr::As<ICanvasHitFilter>(component);
            if (!filter)
                continue;
            Ref<CanvasGroup> group = mr::As<CanvasGroup>(component);
            if (Exists(group))
            {
                // Once a group that ignores its parents has been met, further groups are passed
                // over while other filters still count. That group itself is asked: if it accepts
                // the point, a refusing group on the parent no longer matters.
                if (skipGroups)
                    continue;
                skipGroups = group->get_ignoreParentGroups();
            }
            if (!filter->AcceptsScreenPoint(sp, eventCamera))
                return false;
        }
        t = climb ? t->get_parent() : nullptr;
    }
    return true;
}

// Fades the renderer's colour and leaves the tint alone, so no mesh is rebuilt during the fade.
// With neither colour nor alpha selected there is nothing to do.
void Graphic::FadeColorTo(Color targetColor, float duration, bool ignoreTimeScale, bool useAlpha, bool useRGB)
{
    Ref<CanvasRenderer> renderer = get_ownCanvasRenderer();
    if (!Exists(renderer) || (!useRGB && !useAlpha))
        return;
    if (SameColorOrBothNaN(renderer->GetColor(), targetColor))
    {
        // The target is already showing, but an earlier fade may still be running and would move
        // the colour away from it.
        m_ColorFadeDriver->Stop();
        return;
    }
    ColorTweenChannels channels = useRGB && useAlpha ? ColorTweenChannels::AllChannels : (useRGB ? ColorTweenChannels::ColorOnly : ColorTweenChannels::AlphaOnly);
    ColorTween tween{};
    // Starts from the colour shown now, so a fade that interrupts another continues without a
    // jump.
    tween.m_FromColor = renderer->GetColor();
    tween.m_ToColor = targetColor;
    tween.m_Duration = duration;
    tween.m_UseUnscaledTime = ignoreTimeScale;
    tween.m_Channels = channels;
    tween.AddValueListener(Events::OrvixAction<Color>::Create(renderer, &CanvasRenderer::SetColor));
    m_ColorFadeDriver->Play(tween);
}

Vector2 Graphic::AlignPointToPixels(Vector2 point)
{
    Ref<Canvas> canvas = get_owningCanvas();
    if (!SnapsToPixels(canvas))
        return point;
    return RectTransformUtility::PixelAdjustPoint(point, get_transform(), canvas);
}

// Supplies the rectangle OnPopulateMesh draws. Without pixel snapping it is the plain local
// rectangle.
Rect Graphic::GetPixelAlignedRect()
{
    Ref<Canvas> canvas = get_owningCanvas();
    if (!SnapsToPixels(canvas))
        return get_ownRect()->get_rect();
    return RectTransformUtility::PixelAdjustRect(get_ownRect(), canvas);
}

// The canvas is looked up afresh before registering, because a cached one may date from before the
// object was disabled.
void Graphic::OnEnable()
{
    FindOwningCanvas();
    CanvasGraphicRegistry::AddGraphic(get_owningCanvas(), this);
    if (!Exists(s_FallbackTexture))
        s_FallbackTexture = Texture2D::get_whiteTexture();
    MarkAllDirty();
}

void Graphic::OnDisable()
{
    CanvasGraphicRegistry::RemoveGraphic(get_owningCanvas(), this);
    // Takes the graphic out of both rebuild queues, unless a stage is running, in which case the
    // registry logs an error and keeps it for that side.
    CanvasRebuildRegistry::UnregisterFromRebuild(this);
    if (Ref<CanvasRenderer> renderer = get_ownCanvasRenderer(); Exists(renderer))
        renderer->Clear();
    // Calls LayoutRebuilder directly because MarkLayoutDirty returns early for an inactive
    // component, and the surrounding layout still has to close the gap.
    LayoutRebuilder::MarkLayoutForRebuild(get_ownRect());
}

void Graphic::OnRectTransformDimensionsChange()
{
    if (!get_gameObject()->get_activeInHierarchy())
        return;
    // During the layout stage the size change needs new geometry but must not request another
    // layout.
    if (CanvasRebuildRegistry::IsRebuildingLayout())
        MarkGeometryDirty();
    else
    {
        MarkGeometryDirty();
        MarkLayoutDirty();
    }
}

// Runs while the cached canvas is still the old one, which is the key the graphic was registered
// under.
void Graphic::OnBeforeTransformParentChanged()
{
    CanvasGraphicRegistry::RemoveGraphic(get_owningCanvas(), this);
    LayoutRebuilder::MarkLayoutForRebuild(get_ownRect());
}

void Graphic::OnTransformParentChanged()
{
    // Cleared first because FindOwningCanvas keeps the cached canvas when it finds canvases but
    // none is enabled, and one from the former parents must not survive the move.
    m_CachedCanvas = nullptr;
    if (!IsActiveComponent())
        return;
    FindOwningCanvas();
    CanvasGraphicRegistry::AddGraphic(get_owningCanvas(), this);
    MarkAllDirty();
}

void Graphic::OnCanvasHierarchyChanged()
{
    // Remembered so that the graphic can be taken out of the old canvas's set after the lookup.
    // When the lookup gives the same canvas, the registration stays as it is.
    Ref<Canvas> previous = m_CachedCanvas;
    m_CachedCanvas = nullptr;
    if (!IsActiveComponent())
        return;
    FindOwningCanvas();
    if (OrvixEngine::Object::op_Inequality(m_CachedCanvas, previous))
    {
        CanvasGraphicRegistry::RemoveGraphic(previous, this);
        if (IsActiveComponent())
            CanvasGraphicRegistry::AddGraphic(get_owningCanvas(), this);
    }
}

Ref<String> Graphic::ToString() { return UIComponent::ToString(); }

// The canvas graphic registry.
void CanvasGraphicRegistry::cctor() { s_EmptyList = mr::New<GraphicSet>(); }

void CanvasGraphicRegistry::ctor()
{
    Super::ctor();
    m_Graphics = mr::New<Map>();
}

Ref<CanvasGraphicRegistry> CanvasGraphicRegistry::get_instance()
{
    MR_STATICS();
    if (!s_Instance)
        s_Instance = mr::New<CanvasGraphicRegistry>();
    return s_Instance;
}

// The first graphic of a canvas creates its set, and a plain Add suffices there because the set is
// new. Registering the same graphic again changes nothing.
void CanvasGraphicRegistry::AddGraphic(Ref<Canvas> c, Ref<Graphic> graphic)
{
    if (!Exists(c))
        return;
    Ref<Map> map = get_instance()->m_Graphics;
    Ref<GraphicSet> set;
    if (map->TryGetValue(c, set))
    {
        set->AddIfAbsent(graphic);
        return;
    }
    set = mr::New<GraphicSet>();
    set->Add(graphic);
    map->Add(c, set);
}

void CanvasGraphicRegistry::RemoveGraphic(Ref<Canvas> c, Ref<Graphic> graphic)
{
    if (!Exists(c))
        return;
    Ref<Map> map = get_instance()->m_Graphics;
    Ref<GraphicSet> set;
    if (!map->TryGetValue(c, set))
        return;
    set->Remove(graphic);
    // An empty set is dropped with its key, so the map does not hold on to canvases that have no
    // graphics left.
    if (set->get_Count() == 0)
        map->Remove(c);
}

// Returns the registered set itself, not a copy, so it changes as graphics come and go. The empty
// list is shared between callers and must not be modified. Fetching the instance first also runs
// the static constructor that creates that list.
Ref<CanvasGraphicRegistry::GraphicSet> CanvasGraphicRegistry::GraphicsOf(Ref<Canvas> canvas)
{
    Ref<Map> map = get_instance()->m_Graphics;
    // No reference has a set of its own; the map would refuse it as a key.
    Ref<GraphicSet> set;
    if (canvas && map->TryGetValue(canvas, set))
        return set;
    return s_EmptyList;
}

MR_DESCRIBE(IMaterialFilter, kUIImage, kUINamespace)
{
    MR_METHOD(FilterMaterial, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}

namespace
{
// Adding a graphic adds what it draws through and is placed by.
void RequireRendererAndRect(RequiresComponents* a)
{
    a->m_Type0 = CanvasRenderer::StaticClass()->GetTypeObject();
    a->m_Type1 = RectTransform::StaticClass()->GetTypeObject();
}
} // namespace

// Material, tint and the raycast switch are the serialised state. The caches, stale flags,
// listeners and fade driver are marked as not serialised and are set up again at run time.
MR_DESCRIBE(Graphic, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrAbstract);
    b.Attr<RequiresComponents>(&RequireRendererAndRect);
    b.Implements<ICanvasRebuildable>();
    MR_FIELD(m_ExplicitMaterial, mr::kFieldFamily).Attr<SerializeField>().MR_FORMERLY("m_Mat");
    MR_FIELD(m_TintColor, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_AcceptsRaycasts, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CachedRect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_CachedRenderer, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_CachedCanvas, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_GeometryStale, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_MaterialStale, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_LayoutDirtyListeners, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_GeometryDirtyListeners, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_MaterialDirtyListeners, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_ColorFadeDriver, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_LegacyMeshBuild, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_STATIC_FIELD(s_SharedDefaultMaterial, mr::kFieldFamily | mr::kFieldStatic);
    MR_STATIC_FIELD(s_FallbackTexture, mr::kFieldFamily | mr::kFieldStatic);
    MR_STATIC_FIELD(s_ScratchMesh, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_ScratchVertexHelper, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(get_sharedDefaultMaterial);
    MR_METHOD(get_drawDepth);
    MR_METHOD(get_ownRect);
    MR_METHOD(get_owningCanvas);
    MR_METHOD(get_ownCanvasRenderer);
    MR_METHOD(get_legacyMeshBuild, mr::kMethodPublic);
    MR_METHOD(set_legacyMeshBuild, mr::kMethodPublic);
    MR_METHOD(AddLayoutDirtyListener);
    MR_METHOD(RemoveLayoutDirtyListener);
    MR_METHOD(AddGeometryDirtyListener);
    MR_METHOD(RemoveGeometryDirtyListener);
    MR_METHOD(AddMaterialDirtyListener);
    MR_METHOD(RemoveMaterialDirtyListener);
    MR_METHOD(AlignPointToPixels);
    MR_METHOD(GetPixelAlignedRect);
    MR_METHOD(get_scratchMesh, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildMeshWithHelper, mr::kMethodPrivate);
    MR_METHOD(BuildMeshDirect, mr::kMethodPrivate);
    MR_METHOD(BlackWithAlpha, mr::kMethodPrivate | mr::kMethodStatic);
    MR_VIRTUAL(get_tintColor);
    MR_VIRTUAL(set_tintColor);
    MR_VIRTUAL(get_acceptsRaycasts);
    MR_VIRTUAL(set_acceptsRaycasts);
    MR_VIRTUAL(MarkAllDirty);
    MR_VIRTUAL(MarkLayoutDirty);
    MR_VIRTUAL(MarkGeometryDirty);
    MR_VIRTUAL(MarkMaterialDirty);
    MR_VIRTUAL(get_fallbackMaterial);
    MR_VIRTUAL(get_effectiveMaterial);
    MR_VIRTUAL(set_effectiveMaterial);
    MR_VIRTUAL(get_renderMaterial);
    MR_VIRTUAL(get_drawTexture);
    MR_VIRTUAL(PerformRebuild);
    MR_VIRTUAL(NotifyLayoutDone);
    MR_VIRTUAL(NotifyGraphicDone);
    MR_VIRTUAL(ApplyMaterial);
    MR_VIRTUAL(ApplyGeometry);
    MR_VIRTUAL(FillVertexList).Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) { a->_message = mr::Lit<"Use OnPopulateMesh instead.">(); });
    // The overloads share one name, so a cast picks the member function meant; the same is done
    // for FadeColorTo below.
    b.template Method<static_cast<void (Graphic::*)(Ref<Mesh>)>(&Graphic::OnPopulateMesh)>("OnPopulateMesh", mr::kMethodPublic | mr::kMethodVirtual)
        .template Attr<System::ObsoleteAttribute>(
            [](System::ObsoleteAttribute* a) { a->_message = mr::Lit<"Use OnPopulateMesh(VertexHelper vh) instead.">(); });
    b.template Method<static_cast<void (Graphic::*)(Ref<VertexHelper>)>(&Graphic::OnPopulateMesh)>(
        "OnPopulateMesh", mr::kMethodPublic | mr::kMethodVirtual);
    MR_VIRTUAL(FitToNativeSize);
    MR_VIRTUAL(HitTest);
    b.template Method<static_cast<void (Graphic::*)(Color, float, bool, bool)>(&Graphic::FadeColorTo)>("FadeColorTo", mr::kMethodPublic | mr::kMethodVirtual);
    b.template Method<static_cast<void (Graphic::*)(Color, float, bool, bool, bool)>(&Graphic::FadeColorTo)>(
        "FadeColorTo", mr::kMethodPublic | mr::kMethodVirtual);
    MR_VIRTUAL(FadeAlphaTo);
    MR_VIRTUAL(get_transform);
    MR_VIRTUAL(HasBeenDestroyed);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnRectTransformDimensionsChange);
    MR_VIRTUAL(OnBeforeTransformParentChanged);
    MR_VIRTUAL(OnTransformParentChanged);
    MR_VIRTUAL(OnDidApplyAnimationProperties);
    MR_VIRTUAL(OnCanvasHierarchyChanged);
    MR_VIRTUAL(ToString);
}

MR_DESCRIBE(CanvasGraphicRegistry, kUIImage, kUINamespace)
{
    MR_FIELD(m_Graphics, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_STATIC_FIELD(s_Instance, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_EmptyList, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(get_instance);
    MR_METHOD(AddGraphic);
    MR_METHOD(RemoveGraphic);
    MR_METHOD(GraphicsOf);
}
} // namespace OrvixEngine::UI
