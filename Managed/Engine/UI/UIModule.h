/*
 * Exposes the native canvas system to managed code as classes whose methods are mostly one-line
 * bound calls into the engine. Canvas holds the static will-render event that starts the UI's
 * rebuilds, CanvasRenderer receives the colour, materials, textures, mesh and clip rectangle of
 * one element, and RectTransformUtility with the hit filters answers questions about screen
 * points. Colours, points and rects cross to the engine by reference through static INTERNAL_CALL_
 * forms, usually behind a method that takes them by value. The only state kept on this side is
 * static: the event's handler and one array of corners.
 */
#pragma once
// The managed faces of the native canvas: canvases and the will-render notification that drives the UI's
// rebuilds, canvas groups, canvas renderers (what one UI element hands to the batcher) and the screen-space
// helpers of rect transforms. Nearly everything is a bound call; the rest is composed here.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/Engine/Text/Text.h"

namespace OrvixEngine
{
// The managed assembly name for the classes in this header. Being inline, it is one definition
// shared by each source file that includes the header.
inline constexpr const char kUIModule[] = "OrvixEngine.UIModule.dll";

// The mode crosses the bound call as a 32-bit integer, so both sides have to agree on the numbers
// and not on the names or their order. If WorldSpace became 1, a canvas the engine reports as 1
// would be read as the wrong mode.
enum class RenderMode : int32_t
{
    ScreenSpaceOverlay = 0,
    ScreenSpaceCamera = 1,
    WorldSpace = 2,
};

class Canvas : public Behaviour
{
    // The second argument repeats the C++ base class, so a change of base has to be made in both
    // places.
    MR_CLASS(Canvas, Behaviour)
    class CanvasWillRenderHandler : public mr::DelegateOf<CanvasWillRenderHandler, void>
    {
        // The signature is void with no parameters: a subscriber learns that canvases are about to
        // render, but not which one, and has to keep its own list of what needs rebuilding.
        MR_CLASS(CanvasWillRenderHandler, System::MulticastDelegate)
    };
    // Static, so one handler chain serves all canvases, and a subscription outlives any single
    // canvas until it is removed. Change it through the add and remove methods below: a plain
    // assignment could overwrite a subscription that another thread has just made.
    static inline Ref<CanvasWillRenderHandler> CanvasWillRender;

    // The macro supplies the return as well as the call, which is why the getters have no return
    // statement. Numbers, booleans, enums and object references are passed to it directly; structs
    // such as Color and Rect take the by-reference forms further down.
    RenderMode get_renderMode() { MR_INTERNAL_CALL(get_renderMode, this); }
    bool get_isRootCanvas() { MR_INTERNAL_CALL(get_isRootCanvas, this); }
    Ref<Camera> get_worldCamera() { MR_INTERNAL_CALL(get_worldCamera, this); }
    float get_scaleFactor() { MR_INTERNAL_CALL(get_scaleFactor, this); }
    void set_scaleFactor(float value) { MR_INTERNAL_CALL(set_scaleFactor, this, value); }
    float get_referencePixelsPerUnit() { MR_INTERNAL_CALL(get_referencePixelsPerUnit, this); }
    void set_referencePixelsPerUnit(float value) { MR_INTERNAL_CALL(set_referencePixelsPerUnit, this, value); }
    bool get_pixelPerfect() { MR_INTERNAL_CALL(get_pixelPerfect, this); }
    int32_t get_renderOrder() { MR_INTERNAL_CALL(get_renderOrder, this); }
    bool get_overrideSorting() { MR_INTERNAL_CALL(get_overrideSorting, this); }
    void set_overrideSorting(bool value) { MR_INTERNAL_CALL(set_overrideSorting, this, value); }
    int32_t get_sortingOrder() { MR_INTERNAL_CALL(get_sortingOrder, this); }
    void set_sortingOrder(int32_t value) { MR_INTERNAL_CALL(set_sortingOrder, this, value); }
    int32_t get_targetDisplay() { MR_INTERNAL_CALL(get_targetDisplay, this); }
    int32_t get_sortingLayerID() { MR_INTERNAL_CALL(get_sortingLayerID, this); }
    void set_sortingLayerID(int32_t value) { MR_INTERNAL_CALL(set_sortingLayerID, this, value); }
    Ref<Canvas> get_rootCanvas() { MR_INTERNAL_CALL(get_rootCanvas, this); }
    // Static, so the macro is given only the method's name and no object; the material belongs to
    // no particular canvas.
    static Ref<Material> GetDefaultCanvasMaterial() { MR_INTERNAL_CALL(GetDefaultCanvasMaterial); }
    static Ref<Material> GetETC1SupportedCanvasMaterial() { MR_INTERNAL_CALL(GetETC1SupportedCanvasMaterial); }

    // Lock-free: a subscription racing another is retried, never lost.
    static void add_CanvasWillRender(Ref<CanvasWillRenderHandler> value);
    static void remove_CanvasWillRender(Ref<CanvasWillRenderHandler> value);
    // The canvas manager calls this by name at the start of its frame work, before it updates the canvases.
    static void SendWillRenderCanvases();
    // Raises the same event as the frame does, at once and on the calling thread, so a caller can
    // read up-to-date layout when this returns instead of waiting for the next frame. It needs no
    // canvas and covers every subscriber.
    static void ForceUpdateCanvases() { SendWillRenderCanvases(); }
};

// A component that may veto a graphic's hit: the graphic asks every filter on its object and above.
class ICanvasHitFilter : public mr::Interface
{
    MR_INTERFACE(ICanvasHitFilter, mr::Interface)
    virtual bool AcceptsScreenPoint(Vector2 screenPoint, Ref<Camera> eventCamera) = 0;
};

// Takes part in hit testing through the interface, while its settings stay in the engine: nothing
// is cached here, so a change made on the native side shows at the next query.
class CanvasGroup : public Behaviour, public ICanvasHitFilter
{
    MR_CLASS(CanvasGroup, Behaviour)
    float get_alpha() { MR_INTERNAL_CALL(get_alpha, this); }
    void set_alpha(float value) { MR_INTERNAL_CALL(set_alpha, this, value); }
    bool get_interactable() { MR_INTERNAL_CALL(get_interactable, this); }
    // This flag alone decides the answer of AcceptsScreenPoint below, which ignores both the point
    // and the camera. With the flag false the group refuses a hit at (10, 20) just as at any other
    // point; with it true it refuses none.
    bool get_blocksRaycasts() { MR_INTERNAL_CALL(get_blocksRaycasts, this); }
    bool get_ignoreParentGroups() { MR_INTERNAL_CALL(get_ignoreParentGroups, this); }
    // Whether raycasts may hit what is under the group.
    bool AcceptsScreenPoint(Vector2, Ref<Camera>) override { return get_blocksRaycasts(); }
};

class CanvasRenderer : public Component
{
    MR_CLASS(CanvasRenderer, Component)
    typedef System::Collections::Generic::List<UIVertex> VertexList;
    // Streams with the same element type share a typedef: positions and normals are both
    // Vector3List, and the four uv sets are all Vector2List. The compiler therefore cannot tell
    // two such arguments apart if they are swapped.
    typedef System::Collections::Generic::List<Vector3> Vector3List;
    typedef System::Collections::Generic::List<Color32> Color32List;
    typedef System::Collections::Generic::List<Vector2> Vector2List;
    typedef System::Collections::Generic::List<Vector4> Vector4List;
    typedef System::Collections::Generic::List<int32_t> IndexList;

    // The parameter is this method's own copy, so it can bind to the non-const reference that the
    // bound form takes, and a write through that reference would not reach the caller.
    void SetColor(Color color) { INTERNAL_CALL_SetColor(this, color); }
    Color GetColor()
    {
        // The engine writes its answer into this local through the reference. It is zeroed first
        // so that it never holds indeterminate values.
        Color color{};
        INTERNAL_CALL_GetColor(this, color);
        return color;
    }
    void EnableRectClipping(Rect rect) { INTERNAL_CALL_EnableRectClipping(this, rect); }
    void DisableRectClipping() { MR_INTERNAL_CALL(DisableRectClipping, this); }
    void set_hasPopInstruction(bool value) { MR_INTERNAL_CALL(set_hasPopInstruction, this, value); }
    int32_t get_materialCount() { MR_INTERNAL_CALL(get_materialCount, this); }
    // Slots are sized here and then filled by index through SetMaterial. With a count of 2 the
    // indices to fill are 0 and 1.
    void set_materialCount(int32_t value) { MR_INTERNAL_CALL(set_materialCount, this, value); }
    // Pop materials are counted apart from the ordinary ones, so setting one count does not stand
    // in for the other; SetPopMaterial fills these slots.
    void set_popMaterialCount(int32_t value) { MR_INTERNAL_CALL(set_popMaterialCount, this, value); }
    bool get_cull() { MR_INTERNAL_CALL(get_cull, this); }
    void set_cull(bool value) { MR_INTERNAL_CALL(set_cull, this, value); }
    int32_t get_absoluteDepth() { MR_INTERNAL_CALL(get_absoluteDepth, this); }
    bool get_hasMoved() { MR_INTERNAL_CALL(get_hasMoved, this); }
    // SetMaterial has two overloads, so its bare name does not say which one is meant. This
    // pointer type picks the form with a slot index as the bound one; it has to follow any change
    // to that method's signature.
    typedef void (CanvasRenderer::*SlotSetter)(Ref<Material>, int32_t);
    void SetMaterial(Ref<Material> material, int32_t index) { MR_INTERNAL_CALL_OVERLOAD(SlotSetter, SetMaterial, this, material, index); }
    // The one-material form: at least one slot, the material in slot 0, then the texture.
    void SetMaterial(Ref<Material> material, Ref<Texture> texture);
    void SetPopMaterial(Ref<Material> material, int32_t index) { MR_INTERNAL_CALL(SetPopMaterial, this, material, index); }
    void SetTexture(Ref<Texture> texture) { MR_INTERNAL_CALL(SetTexture, this, texture); }
    void SetAlphaTexture(Ref<Texture> texture) { MR_INTERNAL_CALL(SetAlphaTexture, this, texture); }
    void SetMesh(Ref<Mesh> mesh) { MR_INTERNAL_CALL(SetMesh, this, mesh); }
    void Clear() { MR_INTERNAL_CALL(Clear, this); }

    // Takes the same ten lists as CreateUIVertexStream, but the bound side offers two calls for
    // the work: one for the eight attribute streams and one for the indices.
    static void SplitUIVertexStreams(Ref<VertexList> verts, Ref<Vector3List> positions, Ref<Color32List> colors, Ref<Vector2List> uv0S,
        Ref<Vector2List> uv1S, Ref<Vector2List> uv2S, Ref<Vector2List> uv3S, Ref<Vector3List> normals, Ref<Vector4List> tangents,
        Ref<IndexList> indices);
    // Has no index list, unlike the split and create forms, so the indices are left to the caller.
    static void AddUIVertexStream(Ref<VertexList> verts, Ref<Vector3List> positions, Ref<Color32List> colors, Ref<Vector2List> uv0S,
        Ref<Vector2List> uv1S, Ref<Vector2List> uv2S, Ref<Vector2List> uv3S, Ref<Vector3List> normals, Ref<Vector4List> tangents);
    static void CreateUIVertexStream(Ref<VertexList> verts, Ref<Vector3List> positions, Ref<Color32List> colors, Ref<Vector2List> uv0S,
        Ref<Vector2List> uv1S, Ref<Vector2List> uv2S, Ref<Vector2List> uv3S, Ref<Vector3List> normals, Ref<Vector4List> tangents,
        Ref<IndexList> indices);

    // Bound calls.
    static void INTERNAL_CALL_SetColor(Ref<CanvasRenderer> self, Color& color) { MR_INTERNAL_CALL(INTERNAL_CALL_SetColor, self, color); }
    // Static, with the renderer as an explicit first argument, where the other bound methods pass
    // this. The second parameter is an output.
    static void INTERNAL_CALL_GetColor(Ref<CanvasRenderer> self, Color& value) { MR_INTERNAL_CALL(INTERNAL_CALL_GetColor, self, value); }
    static void INTERNAL_CALL_EnableRectClipping(Ref<CanvasRenderer> self, Rect& rect)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_EnableRectClipping, self, rect);
    }
    // The lists arrive as plain objects, so their element types are no longer checked by the
    // compiler. Call this through the typed method above, which fixes the type of each list, and
    // keep the argument order exactly as it is here.
    static void SplitUIVertexStreamsInternal(Ref<System::Object> verts, Ref<System::Object> positions, Ref<System::Object> colors,
        Ref<System::Object> uv0S, Ref<System::Object> uv1S, Ref<System::Object> uv2S, Ref<System::Object> uv3S, Ref<System::Object> normals,
        Ref<System::Object> tangents)
    {
        MR_INTERNAL_CALL(SplitUIVertexStreamsInternal, verts, positions, colors, uv0S, uv1S, uv2S, uv3S, normals, tangents);
    }
    static void SplitIndicesStreamsInternal(Ref<System::Object> verts, Ref<System::Object> indices)
    {
        MR_INTERNAL_CALL(SplitIndicesStreamsInternal, verts, indices);
    }
    // One call covers all ten lists, indices included, where splitting needs a second call for
    // them.
    static void CreateUIVertexStreamInternal(Ref<System::Object> verts, Ref<System::Object> positions, Ref<System::Object> colors,
        Ref<System::Object> uv0S, Ref<System::Object> uv1S, Ref<System::Object> uv2S, Ref<System::Object> uv3S, Ref<System::Object> normals,
        Ref<System::Object> tangents, Ref<System::Object> indices)
    {
        MR_INTERNAL_CALL(CreateUIVertexStreamInternal, verts, positions, colors, uv0S, uv1S, uv2S, uv3S, normals, tangents, indices);
    }
};

class RectTransformUtility : public System::Object
{
    MR_CLASS(RectTransformUtility, System::Object)
    static inline Ref<System::Array<Vector3>> s_Corners;
    static void cctor();

    // Passes a null camera on to the longer form, so both overloads end in the same bound call.
    static bool RectangleContainsScreenPoint(Ref<RectTransform> rect, Vector2 screenPoint) { return RectangleContainsScreenPoint(rect, screenPoint, nullptr); }
    static bool RectangleContainsScreenPoint(Ref<RectTransform> rect, Vector2 screenPoint, Ref<Camera> cam)
    {
        return INTERNAL_CALL_RectangleContainsScreenPoint(rect, screenPoint, cam);
    }
    static Vector2 PixelAdjustPoint(Vector2 point, Ref<Transform> elementTransform, Ref<Canvas> canvas)
    {
        // The result comes back through the last argument. The point itself is also passed by
        // reference, but it is this method's copy, so the caller's variable stays as it was.
        Vector2 value{0, 0};
        INTERNAL_CALL_PixelAdjustPoint(point, elementTransform, canvas, value);
        return value;
    }
    static Rect PixelAdjustRect(Ref<RectTransform> rectTransform, Ref<Canvas> canvas)
    {
        Rect value{};
        INTERNAL_CALL_PixelAdjustRect(rectTransform, canvas, value);
        return value;
    }
    static Ray ScreenPointToRay(Ref<Camera> cam, Vector2 screenPos);
    static bool ScreenPointToWorldPointInRectangle(Ref<RectTransform> rect, Vector2 screenPoint, Ref<Camera> cam, Vector3& worldPoint);
    static bool ScreenPointToLocalPointInRectangle(Ref<RectTransform> rect, Vector2 screenPoint, Ref<Camera> cam, Vector2& localPoint);
    static void FlipLayoutOnAxis(Ref<RectTransform> rect, int32_t axis, bool keepPositioning, bool recursive);
    static void FlipLayoutAxes(Ref<RectTransform> rect, bool keepPositioning, bool recursive);
    // Swaps the two components: (3, 7) becomes (7, 3), and a second call restores the first value.
    static Vector2 GetTransposed(Vector2 input) { return Vector2{input.y, input.x}; }

    // The point is a non-const reference, so a temporary cannot be passed; the by-value overloads
    // above provide a named variable for it.
    static bool INTERNAL_CALL_RectangleContainsScreenPoint(Ref<RectTransform> rect, Vector2& screenPoint, Ref<Camera> cam)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_RectangleContainsScreenPoint, rect, screenPoint, cam);
    }
    static void INTERNAL_CALL_PixelAdjustPoint(Vector2& point, Ref<Transform> elementTransform, Ref<Canvas> canvas, Vector2& value)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_PixelAdjustPoint, point, elementTransform, canvas, value);
    }
    static void INTERNAL_CALL_PixelAdjustRect(Ref<RectTransform> rectTransform, Ref<Canvas> canvas, Rect& value)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_PixelAdjustRect, rectTransform, canvas, value);
    }
    // The raycaster's per-canvas bounds table: the corner bounds of a rect and the count that dates them.
    static bool INTERNAL_CALL_GetKeptCornerBounds(Ref<RectTransform> rect, Vector4& bounds)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_GetKeptCornerBounds, rect, bounds);
    }
    // Takes no rect, so the count is not kept per rect: a caller cannot tell from it which rect
    // has changed.
    static int64_t INTERNAL_GetGeometryChangeCount() { MR_INTERNAL_CALL(INTERNAL_GetGeometryChangeCount); }
};

class UISystemProfilerApi : public System::Object
{
    MR_CLASS(UISystemProfilerApi, System::Object)
    enum class SampleType : int32_t
    {
        Layout = 0,
        Render = 1,
    };
    static void BeginSample(SampleType type) { MR_INTERNAL_CALL(BeginSample, type); }
    // The type is given again at the end, so each EndSample should name the same type as the
    // BeginSample it closes; Layout and Render samples are told apart by this argument alone.
    static void EndSample(SampleType type) { MR_INTERNAL_CALL(EndSample, type); }
    static void AddMarker(Ref<String> name, Ref<OrvixEngine::Object> obj) { MR_INTERNAL_CALL(AddMarker, name, obj); }
};
} // namespace OrvixEngine

// These lines stand outside the namespace, so the enum names are written out in full, including
// the class that SampleType is nested in.
MR_DECLARE_VALUE_TYPE(OrvixEngine::RenderMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UISystemProfilerApi::SampleType)
