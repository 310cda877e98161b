// The internal calls of the managed canvas classes, and the vertex-stream, hit-test and pixel-snapping
// helpers of the managed UI. An instance call's object is required (a missing one raises
// NullReferenceException with an empty message); object arguments may be null.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/UI/UIBindings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Host/ManagedRuntime/Class.h"
#include "Modules/Text/UIVertex.h"
#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasGroup.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture.h"

// Vertices cross between managed arrays and native code as raw bytes, so the native struct must
// have exactly the managed size. The 76 bytes are the sum of the eight streams: position 12,
// normal 12, colour 4, four UV sets of 8 and tangent 16. SplitUIVertexStreams,
// CreateUIVertexStream and the list writes all rely on this stride; a padded or extended struct
// would shift every vertex after the first, so the build stops here instead.
static_assert(sizeof(UIVertex) == 76, "the managed UI vertex is 76 bytes");

// Resolves the list's private fields once and keeps pointers into the list object itself, so later
// reads and writes act on the live list. Every early return leaves the pointers at their null
// defaults, which makes IsValid() false, Count() 0 and Write() fail, so callers can pass a null or
// foreign object and test afterwards.
ManagedListAccess::ManagedListAccess(ScriptingObjectPtr managedList) : list(managedList)
{
    if (!list)
        return;
    ScriptingClassPtr klass = ScriptingObjectGetClass(list);
    ScriptingFieldPtr itemsField = klass ? GetListItemsField(klass) : nullptr;
    ScriptingFieldPtr sizeField = klass ? ScriptingClassGetFieldByName(klass, "_size") : nullptr;
    ScriptingFieldPtr versionField = klass ? ScriptingClassGetFieldByName(klass, "_version") : nullptr;
    // All three fields are needed before any pointer is set, so a partly recognised object never
    // ends up with some pointers usable and others null.
    if (!itemsField || !sizeField || !versionField)
        return;
    // The address of the field is kept, not the array it holds. When Write() stores a new backing
    // array, Count() and Element() on the same accessor see it without resolving anything again.
    items = reinterpret_cast<ScriptingArrayPtr*>(reinterpret_cast<char*>(list) + ScriptingFieldGetOffset(itemsField));
    size = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(list) + ScriptingFieldGetOffset(sizeField));
    version = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(list) + ScriptingFieldGetOffset(versionField));
    // The element type comes from the backing array's own class. A list whose array reference is
    // null therefore has no element class and counts as invalid, while an ordinary empty list,
    // which holds a zero-length array, is valid and can be written to.
    elementClass = *items ? ScriptingObjectGetClass(reinterpret_cast<ScriptingObjectPtr>(*items))->elementClass : nullptr;
    // This is the stride between elements in a one-dimensional array of the type, which is what
    // Element() and the copy in Write() step by. It stays 0 when the element class is unknown, so
    // it matches none of the sizes callers expect.
    elementSize = elementClass ? ScriptingClassGetArrayElementSize(ScriptingArrayClassOf(elementClass, 1)) : 0;
}

// The count is read afresh on each call, so it follows changes made to the list after the accessor
// was built.
int32_t ManagedListAccess::Count() const
{
    if (!size || !items || !*items)
        return 0;
    // The stored count is bounded by the real array length, so a loop up to Count() stays inside
    // the array. With an array of length 3, a stored 5 gives 3 and a stored -1 gives 0.
    return std::clamp(*size, 0, ScriptingArrayLength(*items));
}

// No bounds check is made: the index must be at least 0 and below Count(), which callers ensure by
// looping to Count() or by checking indices first. The result points into the current backing
// array, so read it before a Write() can replace that array.
const void* ManagedListAccess::Element(int32_t index) const { return ScriptingArrayElementPtr(*items, index, elementSize); }

// Replaces the whole contents of the list. The checks and the allocation come before the first
// change, so each false return leaves the list as it was.
bool ManagedListAccess::Write(const void* elements, int32_t count, int32_t expectedElementSize)
{
    if (!IsValid() || elementSize != expectedElementSize)
        return false;
    // A long enough array is reused: writing 3 elements into an array of 8 keeps the array and
    // leaves slots 3 to 7 with their old values, hidden by the new count. Writing 10 into it
    // allocates an array of 10, and the old elements are not carried over because all of them are
    // being replaced.
    if (!*items || ScriptingArrayLength(*items) < count)
    {
        ScriptingArrayPtr fresh = ScriptingArrayCreate(elementClass, elementSize, count);
        if (!fresh)
            return false;
        *items = fresh;
    }
    // With no elements there is no slot 0 to address, and the data pointer of an empty vector may
    // be null, which memcpy does not accept even for zero bytes. The byte count is multiplied as
    // size_t because it can pass the 32-bit limit: 30,000,000 vertices of 76 bytes are
    // 2,280,000,000 bytes.
    if (count > 0)
        std::memcpy(ScriptingArrayElementPtr(*items, 0, elementSize), elements, size_t(count) * size_t(elementSize));
    *size = count;
    // Managed enumerators compare this number with the one they started from, so the change makes
    // a running foreach over the list throw instead of continuing over replaced contents. It is
    // bumped for an empty write too.
    ++*version;
    return true;
}

namespace
{
// Canvas.
int32_t Canvas_get_renderMode(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).GetEffectiveRenderMode(); }
bool Canvas_get_isRootCanvas(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).IsRootCanvas(); }
// A canvas without a camera yields managed null, so ScriptingObjectForNative is reached only with
// a real camera.
ScriptingObjectPtr Canvas_get_worldCamera(ScriptingObjectPtr self)
{
    Camera* camera = NativeSelf<Canvas>(self).GetCamera();
    return camera ? ScriptingObjectForNative(camera) : nullptr;
}
float Canvas_get_scaleFactor(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).GetScaleFactor(); }
void Canvas_set_scaleFactor(ScriptingObjectPtr self, float value) { NativeSelf<Canvas>(self).SetScaleFactor(value); }
float Canvas_get_referencePixelsPerUnit(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).GetReferencePixelsPerUnit(); }
void Canvas_set_referencePixelsPerUnit(ScriptingObjectPtr self, float value) { NativeSelf<Canvas>(self).SetReferencePixelsPerUnit(value); }
bool Canvas_get_pixelPerfect(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).GetEffectivePixelPerfect(); }
// The order is held by the canvas manager rather than the canvas, and reads as 0 when no manager
// exists.
int32_t Canvas_get_renderOrder(ScriptingObjectPtr self)
{
    Canvas& canvas = NativeSelf<Canvas>(self);
    CanvasManager* manager = GetCanvasManagerPtr();
    return manager ? manager->GetRenderOrder(&canvas) : 0;
}
bool Canvas_get_overrideSorting(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).GetOverrideSorting(); }
void Canvas_set_overrideSorting(ScriptingObjectPtr self, bool value) { NativeSelf<Canvas>(self).SetOverrideSorting(value); }
// Reads the effective value while the setter below stores the canvas's own, so the two are not a
// plain pair: a value just set need not be the one read back. The sorting layer accessors are
// split the same way, and the render mode and pixel-perfect getters also return effective values.
int32_t Canvas_get_sortingOrder(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).GetEffectiveSortingOrder(); }
// The order is stored in 16 bits, so values from -32768 to 32767 pass unchanged.
void Canvas_set_sortingOrder(ScriptingObjectPtr self, int32_t value) { NativeSelf<Canvas>(self).SetSortingOrder(int16_t(value)); }
int32_t Canvas_get_targetDisplay(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).GetTargetDisplay(); }
int32_t Canvas_get_sortingLayerID(ScriptingObjectPtr self) { return NativeSelf<Canvas>(self).GetEffectiveSortingLayerID(); }
void Canvas_set_sortingLayerID(ScriptingObjectPtr self, int32_t value) { NativeSelf<Canvas>(self).SetSortingLayerID(value); }
ScriptingObjectPtr Canvas_get_rootCanvas(ScriptingObjectPtr self) { return ScriptingObjectForNative(NativeSelf<Canvas>(self).GetRootCanvas()); }
ScriptingObjectPtr Canvas_GetDefaultCanvasMaterial()
{
    Material* material = GetDefaultCanvasMaterial();
    return material ? ScriptingObjectForNative(material) : nullptr;
}
ScriptingObjectPtr Canvas_GetETC1SupportedCanvasMaterial()
{
    Material* material = GetETC1SupportedCanvasMaterial();
    return material ? ScriptingObjectForNative(material) : nullptr;
}

// CanvasGroup.
float CanvasGroup_get_alpha(ScriptingObjectPtr self) { return NativeSelf<CanvasGroup>(self).GetAlpha(); }
void CanvasGroup_set_alpha(ScriptingObjectPtr self, float value) { NativeSelf<CanvasGroup>(self).SetAlpha(value); }
bool CanvasGroup_get_interactable(ScriptingObjectPtr self) { return NativeSelf<CanvasGroup>(self).GetInteractable(); }
bool CanvasGroup_get_blocksRaycasts(ScriptingObjectPtr self) { return NativeSelf<CanvasGroup>(self).GetBlocksRaycasts(); }
bool CanvasGroup_get_ignoreParentGroups(ScriptingObjectPtr self) { return NativeSelf<CanvasGroup>(self).GetIgnoreParentGroups(); }

// CanvasRenderer.
void CanvasRenderer_SetColor(ScriptingObjectPtr self, const Vector4f* color) { NativeSelf<CanvasRenderer>(self).SetColor(*color); }
// Structs cross this boundary by pointer in both directions, so the colour is written through
// `out` instead of being returned. The rectangle, point and bounds calls follow the same
// convention.
void CanvasRenderer_GetColor(ScriptingObjectPtr self, Vector4f* out) { *out = NativeSelf<CanvasRenderer>(self).GetColor(); }
void CanvasRenderer_EnableRectClipping(ScriptingObjectPtr self, const Rectf* rect) { NativeSelf<CanvasRenderer>(self).EnableRectClipping(*rect); }
void CanvasRenderer_DisableRectClipping(ScriptingObjectPtr self) { NativeSelf<CanvasRenderer>(self).DisableRectClipping(); }
void CanvasRenderer_set_hasPopInstruction(ScriptingObjectPtr self, bool value) { NativeSelf<CanvasRenderer>(self).SetHasPopInstruction(value); }
int32_t CanvasRenderer_get_materialCount(ScriptingObjectPtr self) { return NativeSelf<CanvasRenderer>(self).GetMaterialCount(); }
void CanvasRenderer_set_materialCount(ScriptingObjectPtr self, int32_t count) { NativeSelf<CanvasRenderer>(self).SetMaterialCount(count); }
void CanvasRenderer_SetMaterial(ScriptingObjectPtr self, ScriptingObjectPtr material, int32_t index)
{
    NativeSelf<CanvasRenderer>(self).SetMaterial(NativeOrNull<Material>(material), index);
}
void CanvasRenderer_set_popMaterialCount(ScriptingObjectPtr self, int32_t count) { NativeSelf<CanvasRenderer>(self).SetPopMaterialCount(count); }
void CanvasRenderer_SetPopMaterial(ScriptingObjectPtr self, ScriptingObjectPtr material, int32_t index)
{
    NativeSelf<CanvasRenderer>(self).SetPopMaterial(NativeOrNull<Material>(material), index);
}
void CanvasRenderer_SetTexture(ScriptingObjectPtr self, ScriptingObjectPtr texture) { NativeSelf<CanvasRenderer>(self).SetTexture(NativeOrNull<Texture>(texture)); }
void CanvasRenderer_SetAlphaTexture(ScriptingObjectPtr self, ScriptingObjectPtr texture)
{
    NativeSelf<CanvasRenderer>(self).SetAlphaTexture(NativeOrNull<Texture>(texture));
}
void CanvasRenderer_SetMesh(ScriptingObjectPtr self, ScriptingObjectPtr mesh) { NativeSelf<CanvasRenderer>(self).SetMesh(NativeOrNull<Mesh>(mesh)); }
void CanvasRenderer_Clear(ScriptingObjectPtr self) { NativeSelf<CanvasRenderer>(self).Clear(); }
bool CanvasRenderer_get_cull(ScriptingObjectPtr self) { return NativeSelf<CanvasRenderer>(self).GetCull(); }
void CanvasRenderer_set_cull(ScriptingObjectPtr self, bool value) { NativeSelf<CanvasRenderer>(self).SetCull(value); }
int32_t CanvasRenderer_get_absoluteDepth(ScriptingObjectPtr self) { return NativeSelf<CanvasRenderer>(self).GetAbsoluteDepth(); }
bool CanvasRenderer_get_hasMoved(ScriptingObjectPtr self) { return NativeSelf<CanvasRenderer>(self).HasMoved(); }

// Splits a vertex list into eight parallel lists. The streams are gathered in native vectors first
// and written at the end, so the managed lists are not touched while the source is still being
// read.
void SplitUIVertexStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors, ScriptingObjectPtr uv0,
    ScriptingObjectPtr uv1, ScriptingObjectPtr uv2, ScriptingObjectPtr uv3, ScriptingObjectPtr normals, ScriptingObjectPtr tangents)
{
    UIVertexStreams streams;
    ManagedListAccess source(vertices);
    // The size test must come before the loop, which copies sizeof(UIVertex) bytes from each
    // element and would read past smaller ones. A null vertex list fails here as well.
    if (!source.IsValid() || source.ElementSize() != int32_t(sizeof(UIVertex)))
        RaiseArgumentException("The vertex list must be a list of UIVertex.");
    // Each vertex adds one entry to every stream, so the streams have equal lengths and vertex i
    // is at position i in all of them. An empty source list gives eight empty streams.
    for (int32_t i = 0; i < source.Count(); ++i)
    {
        UIVertex v;
        std::memcpy(&v, source.Element(i), sizeof(v));
        streams.Append(v);
    }
    // WriteTo takes normals second, whereas this call receives them after the UV sets. All the
    // arguments have the same type, so the compiler would not notice a swapped pair.
    streams.WriteTo(positions, normals, colors, uv0, uv1, uv2, uv3, tangents);
}

// Writes the identity sequence: 4 vertices give 0, 1, 2, 3. These indices fit the streams from
// SplitUIVertexStreams, where vertices are not merged, so passing both to CreateUIVertexStream
// gives the same vertices in the same order.
void SplitIndicesStreams(ScriptingObjectPtr vertices, ScriptingObjectPtr indices)
{
    // Only the count of the vertex list matters here. A null list counts as 0, and the index list
    // is then emptied.
    const int32_t count = ManagedListAccess(vertices).Count();
    std::vector<int32_t> values(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        values[size_t(i)] = i;
    ManagedListAccess out(indices);
    if (!out.Write(values.data(), count, 4))
        RaiseArgumentException("The index list must be a list of int.");
}

// The inverse of the split: one vertex is built per index, not per stream entry. Indices 0, 1, 2,
// 2, 3, 0 over streams of 4 entries give 6 vertices, with entries 0 and 2 appearing twice. An
// empty index list empties the vertex list.
void CreateUIVertexStream(ScriptingObjectPtr vertices, ScriptingObjectPtr positions, ScriptingObjectPtr colors, ScriptingObjectPtr uv0,
    ScriptingObjectPtr uv1, ScriptingObjectPtr uv2, ScriptingObjectPtr uv3, ScriptingObjectPtr normals, ScriptingObjectPtr tangents,
    ScriptingObjectPtr indices)
{
    std::vector<UIVertex> built;
    // Everything is checked and assembled in `built` before the output list is opened, so a bad
    // index or element type leaves the managed vertex list unchanged. All eight streams must cover
    // every index: with index 3, a UV list of 3 entries is rejected even if the positions have 4.
    const char* problem = BuildUIVertexStream(ManagedListAccess(positions), ManagedListAccess(normals), ManagedListAccess(colors),
        ManagedListAccess(uv0), ManagedListAccess(uv1), ManagedListAccess(uv2), ManagedListAccess(uv3), ManagedListAccess(tangents),
        ManagedListAccess(indices), built);
    // The message is passed as an argument to a fixed format, so a percent sign in it would be
    // printed rather than interpreted.
    if (problem)
        RaiseArgumentException("%s", problem);
    ManagedListAccess out(vertices);
    if (!out.Write(built.data(), int32_t(built.size()), int32_t(sizeof(UIVertex))))
        RaiseArgumentException("The vertex list must be a list of UIVertex.");
}

// RectTransformUtility.
bool RectangleContainsScreenPoint(ScriptingObjectPtr rectTransform, const Vector2f* point, ScriptingObjectPtr camera)
{
    return RectTransformContainsScreenPoint(NativeOrNull<RectTransform>(rectTransform), *point, NativeOrNull<Camera>(camera));
}

// The returned flag qualifies the bounds. When it is true, a caller may keep them for as long as
// GetGeometryChangeCount returns the same number; when it is false, an unchanged number does not
// prove they still hold.
bool GetKeptCornerBounds(ScriptingObjectPtr rectTransform, Vector4f* bounds)
{
    return RectTransformKeptCornerBounds(NativeOrNull<RectTransform>(rectTransform), *bounds);
}

// Meant to be compared for equality with an earlier reading, alongside bounds kept from
// GetKeptCornerBounds.
int64_t GetGeometryChangeCount() { return static_cast<int64_t>(TransformGeometryChangeCount()); }

void PixelAdjustPoint(const Vector2f* point, ScriptingObjectPtr transform, ScriptingObjectPtr canvas, Vector2f* out)
{
    *out = CanvasPixelAdjustPoint(*point, NativeOrNull<Transform>(transform), NativeOrNull<Canvas>(canvas));
}

void PixelAdjustRect(ScriptingObjectPtr rectTransform, ScriptingObjectPtr canvas, Rectf* out)
{
    *out = CanvasPixelAdjustRect(NativeOrNull<RectTransform>(rectTransform), NativeOrNull<Canvas>(canvas));
}

// The profiler markers of the managed UI have no native profiler to go to.
void UISystemProfiler_BeginSample(int32_t) {}
void UISystemProfiler_EndSample(int32_t) {}
// The empty markers are still listed in the table below, so the managed declarations have a native
// function to bind to.
void UISystemProfiler_AddMarker(ScriptingStringPtr, ScriptingObjectPtr) {}

// Ties each managed method name to its native function. A new call needs both a function above and
// an entry here, with parameters in the order of the managed declaration.
void RegisterUIBindings()
{
    // The strings are lookup keys and must match the managed names exactly. Calls that pass
    // structs by pointer are listed under an INTERNAL_CALL_ name, so a changed signature may mean
    // a changed key. The table is static and so outlives this function.
    static const InternalCallEntry kUICalls[] = {
        ORVIX_ICALL("OrvixEngine.Canvas::get_renderMode", Canvas_get_renderMode),
        ORVIX_ICALL("OrvixEngine.Canvas::get_isRootCanvas", Canvas_get_isRootCanvas),
        ORVIX_ICALL("OrvixEngine.Canvas::get_worldCamera", Canvas_get_worldCamera),
        ORVIX_ICALL("OrvixEngine.Canvas::get_scaleFactor", Canvas_get_scaleFactor),
        ORVIX_ICALL("OrvixEngine.Canvas::set_scaleFactor", Canvas_set_scaleFactor),
        ORVIX_ICALL("OrvixEngine.Canvas::get_referencePixelsPerUnit", Canvas_get_referencePixelsPerUnit),
        ORVIX_ICALL("OrvixEngine.Canvas::set_referencePixelsPerUnit", Canvas_set_referencePixelsPerUnit),
        ORVIX_ICALL("OrvixEngine.Canvas::get_pixelPerfect", Canvas_get_pixelPerfect),
        ORVIX_ICALL("OrvixEngine.Canvas::get_renderOrder", Canvas_get_renderOrder),
        ORVIX_ICALL("OrvixEngine.Canvas::get_overrideSorting", Canvas_get_overrideSorting),
        ORVIX_ICALL("OrvixEngine.Canvas::set_overrideSorting", Canvas_set_overrideSorting),
        ORVIX_ICALL("OrvixEngine.Canvas::get_sortingOrder", Canvas_get_sortingOrder),
        ORVIX_ICALL("OrvixEngine.Canvas::set_sortingOrder", Canvas_set_sortingOrder),
        ORVIX_ICALL("OrvixEngine.Canvas::get_targetDisplay", Canvas_get_targetDisplay),
        ORVIX_ICALL("OrvixEngine.Canvas::get_sortingLayerID", Canvas_get_sortingLayerID),
        ORVIX_ICALL("OrvixEngine.Canvas::set_sortingLayerID", Canvas_set_sortingLayerID),
        ORVIX_ICALL("OrvixEngine.Canvas::get_rootCanvas", Canvas_get_rootCanvas),
        ORVIX_ICALL("OrvixEngine.Canvas::GetDefaultCanvasMaterial", Canvas_GetDefaultCanvasMaterial),
        ORVIX_ICALL("OrvixEngine.Canvas::GetETC1SupportedCanvasMaterial", Canvas_GetETC1SupportedCanvasMaterial),
        ORVIX_ICALL("OrvixEngine.CanvasGroup::get_alpha", CanvasGroup_get_alpha),
        ORVIX_ICALL("OrvixEngine.CanvasGroup::set_alpha", CanvasGroup_set_alpha),
        ORVIX_ICALL("OrvixEngine.CanvasGroup::get_interactable", CanvasGroup_get_interactable),
        ORVIX_ICALL("OrvixEngine.CanvasGroup::get_blocksRaycasts", CanvasGroup_get_blocksRaycasts),
        ORVIX_ICALL("OrvixEngine.CanvasGroup::get_ignoreParentGroups", CanvasGroup_get_ignoreParentGroups),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::INTERNAL_CALL_SetColor", CanvasRenderer_SetColor),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::INTERNAL_CALL_GetColor", CanvasRenderer_GetColor),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::INTERNAL_CALL_EnableRectClipping", CanvasRenderer_EnableRectClipping),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::DisableRectClipping", CanvasRenderer_DisableRectClipping),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::set_hasPopInstruction", CanvasRenderer_set_hasPopInstruction),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::get_materialCount", CanvasRenderer_get_materialCount),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::set_materialCount", CanvasRenderer_set_materialCount),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::SetMaterial", CanvasRenderer_SetMaterial),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::set_popMaterialCount", CanvasRenderer_set_popMaterialCount),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::SetPopMaterial", CanvasRenderer_SetPopMaterial),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::SetTexture", CanvasRenderer_SetTexture),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::SetAlphaTexture", CanvasRenderer_SetAlphaTexture),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::SetMesh", CanvasRenderer_SetMesh),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::Clear", CanvasRenderer_Clear),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::get_cull", CanvasRenderer_get_cull),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::set_cull", CanvasRenderer_set_cull),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::get_absoluteDepth", CanvasRenderer_get_absoluteDepth),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::get_hasMoved", CanvasRenderer_get_hasMoved),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::SplitUIVertexStreamsInternal", SplitUIVertexStreams),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::SplitIndicesStreamsInternal", SplitIndicesStreams),
        ORVIX_ICALL("OrvixEngine.CanvasRenderer::CreateUIVertexStreamInternal", CreateUIVertexStream),
        ORVIX_ICALL("OrvixEngine.RectTransformUtility::INTERNAL_CALL_RectangleContainsScreenPoint", RectangleContainsScreenPoint),
        ORVIX_ICALL("OrvixEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustPoint", PixelAdjustPoint),
        ORVIX_ICALL("OrvixEngine.RectTransformUtility::INTERNAL_CALL_GetKeptCornerBounds", GetKeptCornerBounds),
        ORVIX_ICALL("OrvixEngine.RectTransformUtility::INTERNAL_GetGeometryChangeCount", GetGeometryChangeCount),
        ORVIX_ICALL("OrvixEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustRect", PixelAdjustRect),
        ORVIX_ICALL("OrvixEngine.UISystemProfilerApi::BeginSample", UISystemProfiler_BeginSample),
        ORVIX_ICALL("OrvixEngine.UISystemProfilerApi::EndSample", UISystemProfiler_EndSample),
        ORVIX_ICALL("OrvixEngine.UISystemProfilerApi::AddMarker", UISystemProfiler_AddMarker),
    };
    RegisterInternalCallTable(kUICalls);
}
// The function has internal linkage and nothing else in the file calls it, so without this line
// none of the entries would be registered.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterUIBindings)
} // namespace
