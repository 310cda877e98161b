/*
 * Keeps the root canvases in order, rebuilds their draw batches and outputs them, either drawn
 * directly as overlays or handed to a camera as intermediate renderers. A rebuild goes from
 * hierarchy walk to entries to scheduled batch jobs, with a parent handled before its nested
 * canvases. Both output paths wait for those jobs before they read the batches. A marker batch
 * means that the next canvas in the nested list is output at that point, so markers and nested
 * canvases pair up by position, not by identity. Dirty renderers are collected per canvas until
 * its rebuild syncs them.
 */
#include "Modules/UI/CanvasManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceScreenParams.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"

namespace
{
CanvasManager* s_Manager = nullptr;
// The made default materials by instance id: a material destroyed since is made again, never touched.
int32_t s_DefaultMaterial = 0;
int32_t s_ETC1Material = 0;

// Groups by render mode first. Camera canvases go from far to near, so plane distance 100 comes
// before 10; overlays go from low to high sorting order. The instance ID settles ties, which keeps
// the order the same from one sort to the next.
bool RootLess(const Canvas* a, const Canvas* b)
{
    const int32_t ma = a->GetEffectiveRenderMode(), mb = b->GetEffectiveRenderMode();
    if (ma != mb)
        return ma < mb;
    if (ma == kCanvasRenderModeCamera && a->GetPlaneDistance() != b->GetPlaneDistance())
        return a->GetPlaneDistance() > b->GetPlaneDistance();
    if (ma == kCanvasRenderModeOverlay && a->GetEffectiveSortingOrder() != b->GetEffectiveSortingOrder())
        return a->GetEffectiveSortingOrder() < b->GetEffectiveSortingOrder();
    return a->GetInstanceID() < b->GetInstanceID();
}

// Overlay canvases skip the sorting layer and start at the sorting order. The hierarchy order
// decides last, so it only matters between canvases with equal explicit sorting.
bool NestedLess(const Canvas* a, const Canvas* b)
{
    if (a->GetEffectiveRenderMode() != kCanvasRenderModeOverlay)
    {
        const int16_t la = int16_t(a->GetSortingLayerValue()), lb = int16_t(b->GetSortingLayerValue());
        if (la != lb)
            return la < lb;
    }
    if (a->GetEffectiveSortingOrder() != b->GetEffectiveSortingOrder())
        return a->GetEffectiveSortingOrder() < b->GetEffectiveSortingOrder();
    const float ha = a->GetHierarchyOrder(), hb = b->GetHierarchyOrder();
    // -1 means the walk has not placed the canvas; such canvases go behind the placed ones instead
    // of in front, where a plain comparison would put them.
    if ((ha == -1.0f) != (hb == -1.0f))
        return hb == -1.0f;
    return ha < hb;
}

// One state is passed by reference through the whole recursion, so the counter numbers nested
// canvases in the order the walk meets them, starting at 0 and never colliding with the -1 for
// unplaced.
struct WalkState
{
    Canvas* canvas;
    float counter = 0.0f;
};

// Visits the hierarchy depth first: a renderer's main entry goes in before its children and its
// pop entry after them, so the pair encloses whatever the children add. An inactive object adds no
// entry of its own, but its children are still visited.
void Walk(WalkState& state, Transform& t)
{
    GameObject* go = t.GetGameObjectPtr();
    CanvasRenderer* renderer = go ? go->QueryComponent<CanvasRenderer>() : nullptr;
    bool ownRenderer = false;
    if (renderer && go->IsActive())
    {
        Canvas* owner = nullptr;
        // The nearest Canvas upwards owns the renderer, and the search starts at the renderer's
        // own object.
        for (Transform* up = &t; up && !owner; up = up->GetParent())
            if (GameObject* g = up->GetGameObjectPtr())
                owner = g->QueryComponent<Canvas>();
        if (owner == state.canvas)
        {
            renderer->AttachMain(*state.canvas);
            ownRenderer = true;
        }
        else
        {
            // A nested canvas: its place in this walk is a marker entry; its own renderers are its own.
            Canvas* nested = owner;
            // Climbs to the canvas directly below the walked one. With canvases A > B > C, a
            // renderer of C met while walking A stands for B, since C gets its marker in B's own
            // walk.
            while (nested && nested->GetParentCanvas() != state.canvas)
                nested = nested->GetParentCanvas();
            // The first renderer found below a nested canvas adds the marker and gives the canvas
            // its order; later ones see an order other than -1 and add nothing. This relies on
            // WalkRenderers resetting the orders before the walk.
            if (nested && nested->GetHierarchyOrder() == -1.0f
                && std::find(state.canvas->GetNestedCanvases().begin(), state.canvas->GetNestedCanvases().end(), nested)
                    != state.canvas->GetNestedCanvases().end())
            {
                CanvasRendererList& list = state.canvas->GetRendererList();
                CanvasRenderEntry marker;
                marker.entryIndex = int32_t(list.entries.size());
                marker.nestedMarker = true;
                Transform* nestedTransform = nested->GetTransform();
                marker.matrix = nested->GetRendererList().rootWorldToLocal;
                if (nestedTransform)
                    Matrix4x4MultiplyInPlace(marker.matrix, TransformGetLocalToWorldMatrix(*nestedTransform));
                // The marker covers the nested canvas's whole rectangle, whatever its elements
                // occupy. Without a RectTransform the local box stays empty.
                if (RectTransform* rect = nested->GetRectTransform())
                {
                    const Rectf r = rect->GetRect();
                    marker.localBox = CanvasBox{Vector3f(r.x, r.y, 0), Vector3f(r.x + r.width, r.y + r.height, 0)};
                }
                const CanvasBox box = TransformCanvasBox(marker.matrix, marker.localBox);
                // Same packing as in ordinary entries. The negated sides let one four-component
                // comparison of one box's overlapMin with another's overlapMax decide 2D overlap:
                // x 0..100, y 0..50 packs to (0, 0, -100, -50) and (100, 50, 0, 0).
                marker.overlapMin = Vector4f(box.min.x, box.min.y, -box.max.x, -box.max.y);
                marker.overlapMax = Vector4f(box.max.x, box.max.y, -box.min.x, -box.min.y);
                list.entries.push_back(marker);
                nested->SetHierarchyOrder(state.counter);
                state.counter += 1.0f;
            }
            // Stops the descent here: what lies below belongs to the nested canvas and is
            // collected when that canvas is walked itself.
            return;
        }
    }
    for (size_t i = 0; i < t.GetChildCount(); ++i)
        if (Transform* child = t.GetChild(i))
            Walk(state, *child);
    if (ownRenderer && renderer->HasPopInstruction() && go->IsActive())
        renderer->AttachPop(*state.canvas);
}

// Gives each handle its depth across a whole tree of canvases. Markers have an entry but no
// handle, so they show up as gaps in the entry indices. With handles at entries 0, 1 and 3 and a
// nested canvas of four handles, the first two get depths 0 and 1, the nested ones 2 to 5 and the
// last one 6.
void NumberDepths(Canvas& canvas, int32_t& counter)
{
    CanvasRendererList& list = canvas.GetRendererList();
    dynamic_array<Canvas*>& nested = canvas.GetNestedCanvases();
    size_t cursor = 0;
    int32_t expected = 0;
    for (CanvasEntryHandle* handle : list.handles)
    {
        // An empty handle slot still counts as one entry; without this step the next handle would
        // look like it followed a marker.
        if (!handle)
        {
            ++expected;
            continue;
        }
        while (handle->entryIndex > expected)
        {
            // The gap is a nested-canvas marker: that canvas's elements come at this point.
            if (cursor < nested.size())
                NumberDepths(*nested[cursor++], counter);
            ++expected;
        }
        handle->absoluteDepth = counter++;
        ++expected;
    }
    // Covers nested canvases whose markers come after the last handle, and those that got no
    // marker; they are numbered last.
    for (; cursor < nested.size(); ++cursor)
        NumberDepths(*nested[cursor], counter);
}

const ShaderPropertyName& ZTestModeName()
{
    static ShaderPropertyName name = [] {
        ShaderPropertyName n = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(n, "orvix_GUIZTestMode");
        return n;
    }();
    return name;
}

// The draw's values: the material's own, then what the sub-batch sets.
void MergeSheet(ShaderPropertySheet& values, const ShaderPropertySheet& sub)
{
    // Values of the sub-batch replace the material's values of the same name. Only floats, vectors
    // and textures are carried over; other kinds in the sub-batch sheet are ignored.
    for (int32_t i = 0; i < sub.GetCount(); ++i)
    {
        const ShaderPropertyName name = sub.GetName(i);
        switch (sub.GetKind(i))
        {
        case kShaderPropFloat: values.SetFloat(name, 0, sub.GetFloat(i)); break;
        case kShaderPropVector: values.SetVector(name, sub.GetVector(i), 0); break;
        case kShaderPropTexture: values.CopyTextureFrom(sub, name); break;
        default: break;
        }
    }
}

bool SheetClips(const ShaderPropertySheet& sheet)
{
    static ShaderPropertyName name = [] {
        ShaderPropertyName n = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(n, "_UseClipRect");
        return n;
    }();
    const int32_t index = sheet.Find(name, kShaderPropFloat);
    // A sheet without the property counts as not clipping.
    return index >= 0 && sheet.GetFloat(index) != 0.0f;
}

// One clipping sub-batch is enough to turn clipping on for the whole batch, because the keyword is
// set per material and not per draw.
bool BatchClips(const CanvasBatchData& data, const CanvasBatch& batch)
{
    for (int32_t s = 0; s < batch.subBatchCount; ++s)
        if (const ShaderPropertySheet* sheet = data.subBatches[size_t(batch.firstSubBatch + s)].sheet; sheet && SheetClips(*sheet))
            return true;
    return false;
}

void DrawBatch(GfxDevice& device, CanvasBatchData& data, const CanvasBatch& batch)
{
    // Batches hold the material by instance ID, so one destroyed since the build is simply not
    // found and its batch is skipped.
    Material* material = dynamic_object_cast<Material>(FindRegisteredObject(batch.materialID));
    if (!material)
        return;
    // The material keeps its keyword between draws, so the off case has to be set too: an earlier
    // batch with the same material may have turned it on.
    if (BatchClips(data, batch))
        MaterialEnableKeyword(*material, "ORVIX_UI_CLIP_RECT");
    else
        MaterialDisableKeyword(*material, "ORVIX_UI_CLIP_RECT");
    SharedMaterialData* shared = MaterialGetSharedData(*material);
    if (!shared)
        return;
    Shader* shader = MaterialGetShader(*material);
    RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    const int32_t passes = form && form->GetSubShaderCount() ? form->GetActiveSubShader().GetPassCount() : 0;
    ShaderPassContext& context = GetDefaultPassContext();
    const VertexStreamSource stream{data.vertexBuffer, data.stride, 0};
    for (int32_t p = 0; p < passes; ++p)
    {
        RoziroVerPass* pass = form->GetActiveSubShader().GetPass(p);
        if (!pass)
            continue;
        // Passes form the outer loop: the first pass draws all sub-batches before the second pass
        // starts.
        for (int32_t s = 0; s < batch.subBatchCount; ++s)
        {
            const CanvasSubBatch& sub = data.subBatches[size_t(batch.firstSubBatch + s)];
            // A fresh copy for each draw keeps one sub-batch's values from leaking into the next
            // or into the material.
            ShaderPropertySheet values(kMemTempAlloc, shared->properties);
            MergeSheet(values, *sub.sheet);
            if (ApplyPassWithValues(*pass, p, *shared, shader, values, context) == -1)
                continue;
            device.DrawBuffers(data.indexBuffer, &stream, 1, &sub.range, 1, data.declaration, data.channelMask);
        }
    }
    // Gives back the reference taken by MaterialGetSharedData; any new early exit after that call
    // has to do the same.
    shared->Release();
}

void WarnOversizedElements(Canvas& canvas);

void DrawOverlayCanvas(GfxDevice& device, Canvas& canvas)
{
    CanvasBatchData& data = canvas.GetBatchData();
    // Ends the build jobs before anything in the batch data is read, the oversized entries
    // included.
    EndCanvasGeometry(data);
    WarnOversizedElements(canvas);
    dynamic_array<Canvas*>& nested = canvas.GetNestedCanvases();
    // With no batches there are no markers either, so the nested canvases are drawn here in list
    // order.
    if (data.batches.empty())
    {
        for (Canvas* child : nested)
            DrawOverlayCanvas(device, *child);
        return;
    }
    size_t cursor = 0;
    for (const CanvasBatch& batch : data.batches)
    {
        if (batch.kind == kCanvasBatchNestedMarker)
        {
            // Drawing the nested canvas in the middle of this loop puts it above the batches
            // before the marker and below those after it.
            if (cursor < nested.size())
                DrawOverlayCanvas(device, *nested[cursor++]);
            continue;
        }
        float w = 0, h = 0;
        Canvas::GetDisplaySize(canvas.GetTargetDisplay(), w, h);
        Matrix4x4f& projection = canvas.GetOverlayProjection();
        // The root's transform is folded into the projection, which is why the view and world
        // matrices stay identity. All three are set again for each batch, since a nested canvas
        // drawn at a marker leaves its own on the device.
        Matrix4x4SetOrtho(projection, 0, w, 0, h, -1000.0f, 1000.0f);
        const Transform* root = canvas.GetRootCanvas()->GetTransform();
        if (root)
            Matrix4x4MultiplyInPlace(projection, TransformGetLocalToWorldMatrix(*root));
        device.SetProjectionMatrix(projection);
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetWorldMatrix(Matrix4x4f::identity);
        if (data.vertexBuffer && data.indexBuffer)
            DrawBatch(device, data, batch);
    }
}

// Rectangle bucket size of a canvas: a tenth (or the chosen fraction) of its larger side.
int32_t RectBucketSize(Canvas& canvas, float normalized)
{
    RectTransform* rect = canvas.GetRectTransform();
    if (!rect)
        return 120;
    const Rectf& r = rect->GetRect();
    float size = std::max(std::fabs(r.width), std::fabs(r.height)) * normalized;
    // 2147483520 is the largest float below 2^31; converting anything larger to int32_t is
    // undefined. The negated test also catches NaN, which becomes 0.
    if (!(size < 2147483520.0f))
        size = std::isnan(size) ? 0.0f : 2147483520.0f;
    const int32_t value = int32_t(size);
    // A 1920 x 1080 canvas at 0.1 gives 192. Tiny or empty rectangles give 1, so the bucket size
    // is never 0.
    return value < 2 ? 1 : value;
}
} // namespace

CanvasManager* GetCanvasManagerPtr() { return s_Manager; }

// Calling it again keeps the existing manager and only registers it once more.
void CreateCanvasManager()
{
    if (!s_Manager)
        s_Manager = OrvixNew<CanvasManager>(kMemRenderer);
    SetUISystemInterface(s_Manager);
}

void DestroyCanvasManager()
{
    // Unregistered before deletion, so that no call through the interface reaches a deleted
    // manager.
    SetUISystemInterface(nullptr);
    if (s_Manager)
        OrvixDelete(s_Manager, kMemRenderer);
    s_Manager = nullptr;
    s_DefaultMaterial = s_ETC1Material = 0;
}

void CanvasManager::InsertRootCanvas(Canvas* canvas)
{
    if (!canvas || std::find(m_RootCanvases.begin(), m_RootCanvases.end(), canvas) != m_RootCanvases.end())
        return;
    if (canvas->GetEffectiveRenderMode() == kCanvasRenderModeOverlay)
    {
        const int32_t order = canvas->GetEffectiveSortingOrder();
        // Goes behind overlays of equal order, so the earlier one stays first: 5 inserted into 0,
        // 5, 9 lands just before the 9. Canvases of other modes are appended, and only
        // SortRootCanvases establishes the full order across modes.
        auto at = std::find_if(m_RootCanvases.begin(), m_RootCanvases.end(),
            [&](const Canvas* other) { return other->GetEffectiveSortingOrder() > order; });
        m_RootCanvases.insert(at, canvas);
    }
    else
        m_RootCanvases.push_back(canvas);
}

void CanvasManager::RemoveRootCanvas(Canvas* canvas)
{
    auto found = std::find(m_RootCanvases.begin(), m_RootCanvases.end(), canvas);
    if (found != m_RootCanvases.end())
        m_RootCanvases.erase(found);
    // Runs even if the canvas was not in the list, so the map keeps no entry under its pointer.
    DropDirtyRenderers(canvas);
}

void CanvasManager::SortRootCanvases() { std::stable_sort(m_RootCanvases.begin(), m_RootCanvases.end(), &RootLess); }

int32_t CanvasManager::GetRenderOrder(const Canvas* canvas) const
{
    auto found = std::find(m_RootCanvases.begin(), m_RootCanvases.end(), canvas);
    // A canvas that is not in the list gets the list size, one past the last valid position.
    return int32_t(found - m_RootCanvases.begin());
}

void CanvasManager::AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer)
{
    if (!canvas || !canvas->GetGameObjectPtr() || !canvas->GetGameObjectPtr()->IsActive())
        return;
    // The first dirty renderer of a canvas creates its set; marking a renderer twice has no
    // further effect.
    m_DirtyRenderers[canvas].insert(renderer);
}

void CanvasManager::RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer)
{
    auto found = m_DirtyRenderers.find(canvas);
    if (found != m_DirtyRenderers.end())
        found->second.erase(renderer);
}

void CanvasManager::DropDirtyRenderers(Canvas* canvas) { m_DirtyRenderers.erase(canvas); }

void CanvasManager::FlushDirtyRenderers(Canvas* canvas)
{
    auto found = m_DirtyRenderers.find(canvas);
    if (found == m_DirtyRenderers.end())
        return;
    std::set<CanvasRenderer*> renderers;
    // The set is emptied before the loop, so a renderer marked dirty during SyncToEntries goes
    // into the map for the next flush and does not disturb this iteration.
    renderers.swap(found->second);
    for (CanvasRenderer* renderer : renderers)
        renderer->SyncToEntries();
}

void CanvasManager::UpdateRootLayouts()
{
    for (Canvas* canvas : m_RootCanvases)
        canvas->UpdateRootRectTransform(false);
}

void CanvasManager::PlaceCameraCanvases()
{
    for (Canvas* canvas : m_RootCanvases)
        if (canvas->GetEffectiveRenderMode() == kCanvasRenderModeCamera)
            canvas->PlaceInFrontOfCamera();
}

// The managed callbacks come first, so that changes they make to the UI are part of the rebuild
// that follows.
void CanvasManager::WillRenderCanvases()
{
    if (ScriptingMethodPtr send = GetUIModuleScriptingClasses().canvasSendWillRenderCanvases)
    {
        // The rebuild callbacks run mid-rebuild: what they destroy must wait for the end of the frame.
        const uint32_t previousMode = SwapObjectModeFlags(GetObjectModeFlags() | kDisallowImmediateDestruction);
        ScriptCall call;
        ScriptCallInitWithMethod(call, send);
        ScriptCallInvoke(call, nullptr);
        // Restores the complete earlier flags instead of clearing the one bit, since the caller
        // may already have had it set.
        SwapObjectModeFlags(previousMode);
    }
    // The managed send may add or remove canvases: the list is walked by copy.
    dynamic_array<Canvas*> roots(m_RootCanvases);
    for (Canvas* canvas : roots)
        RebuildCanvas(*canvas);
}

// Collects the entries of one canvas anew. The steps depend on each other: orders are reset so
// that Walk can place each nested canvas once, the sort reads the orders Walk assigned, and the
// numbering takes the nested canvases in sorted sequence.
void CanvasManager::WalkRenderers(Canvas& canvas)
{
    canvas.ReleaseEntries();
    for (Canvas* nested : canvas.GetNestedCanvases())
        nested->SetHierarchyOrder(-1.0f);
    if (Transform* transform = canvas.GetTransform())
    {
        WalkState state{&canvas};
        Walk(state, *transform);
    }
    dynamic_array<Canvas*>& nested = canvas.GetNestedCanvases();
    std::stable_sort(nested.begin(), nested.end(), &NestedLess);
    // Numbering starts at the sorting canvas, not at this one, because depths run on through its
    // nested canvases and a change here shifts those that follow.
    NumberAbsoluteDepths(const_cast<Canvas&>(*canvas.GetSortingCanvas()));
    // A plain assignment on purpose: it drops the hierarchy flag that led here and leaves the
    // entries flag, which makes RebuildCanvas build new batches.
    canvas.GetRendererList().flags = kCanvasEntriesChanged;
}

void CanvasManager::NumberAbsoluteDepths(Canvas& sortingCanvas)
{
    int32_t counter = 0;
    NumberDepths(sortingCanvas, counter);
}

namespace
{
// An element too large for 16-bit indices is left out of every build; its renderer says so once.
void WarnOversizedElements(Canvas& canvas)
{
    CanvasBatchData& data = canvas.GetBatchData();
    CanvasRendererList& list = canvas.GetRendererList();
    // The build reports entry indices, which are matched to renderers through the current handles.
    // This has to happen before a walk renumbers the entries, or the warning would name the wrong
    // object.
    for (int32_t entry : data.oversizedEntries)
        for (CanvasEntryHandle* handle : list.handles)
            if (handle && handle->entryIndex == entry && handle->owner && !handle->owner->m_WarnedOversized)
            {
                handle->owner->m_WarnedOversized = true;
                WarningStringObject("A canvas element has more than 65535 vertices in one sub-mesh; it is not drawn.", handle->owner->GetInstanceID());
            }
    data.oversizedEntries.clear();
}
} // namespace

// Brings one canvas and then its nested ones up to date. Each stage feeds the next: transforms and
// reordering can raise flags, the hierarchy flag leads to a walk, and the entries flag leads to a
// new batch build.
void CanvasManager::RebuildCanvas(Canvas& canvas)
{
    // Jobs of the previous build may still be reading the entries, so nothing below may change
    // them before this wait.
    canvas.WaitForJobs();
    WarnOversizedElements(canvas);
    if (!Canvas::ProcessMovedCanvases())
    {
        // Without a change dispatcher a moved canvas shows in its root matrix.
        const Matrix4x4f before = canvas.GetRendererList().rootWorldToLocal;
        canvas.RefreshRootWorldToLocal();
        if (std::memcmp(&before, &canvas.GetRendererList().rootWorldToLocal, sizeof(before)) != 0)
            canvas.MarkDirty();
    }
    const float alpha = canvas.GetInheritedGroupAlpha();
    CanvasRendererRunTransformQueries();
    Canvas::ProcessReorderedCanvases();
    CanvasRendererList& list = canvas.GetRendererList();
    if (list.flags & kCanvasHierarchyChanged)
        WalkRenderers(canvas);
    // Comes after the walk, so that dirty renderers sync to the entries that the build will use
    // and not to ones the walk has just replaced.
    FlushDirtyRenderers(&canvas);
    if (list.flags & kCanvasEntriesChanged)
    {
        const Canvas* root = canvas.GetRootCanvas();
        CanvasBatchParams params;
        params.notWorld = canvas.GetEffectiveRenderMode() != kCanvasRenderModeWorld;
        // A normalized size of zero or less on the root falls back to 0.1.
        params.normalizedBucketSize = root->GetSortingBucketNormalizedSize() > 0.0f ? root->GetSortingBucketNormalizedSize() : 0.1f;
        params.rectBucketSize = RectBucketSize(canvas, params.normalizedBucketSize);
        params.channelBits = canvas.GetAdditionalShaderChannels();
        // The build replaces the buffers camera batch renderers may still point at.
        canvas.ReleaseBatchRenderers();
        // With a group alpha of 0 the entry count passed is 0, so an invisible canvas costs no
        // batching. The entries themselves stay in the list.
        BuildCanvasBatches(canvas.GetBatchData(), list.entries.data(), alpha > 0.0f ? int32_t(list.entries.size()) : 0, list.vertexTotal,
            list.indexTotal, alpha, params);
        // Clears only this bit; other flags raised in the meantime survive for the next rebuild.
        list.flags &= uint16_t(~kCanvasEntriesChanged);
        canvas.MarkBoundsDirtyUpwards();
    }
    // Nested canvases sit in their parent's list, so their rebuild follows the parent's.
    dynamic_array<Canvas*> nested(canvas.GetNestedCanvases());
    for (Canvas* child : nested)
        RebuildCanvas(*child);
}

void CanvasManager::RenderOverlays(int32_t display)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return;
    // The setup waits for the first matching canvas, so a display without overlays keeps its
    // stencil, viewport and screen parameters. Only the stencil is cleared; the colour already
    // rendered stays below the UI.
    bool first = true;
    for (Canvas* canvas : m_RootCanvases)
    {
        if (canvas->GetRootCanvas()->GetTargetDisplay() != display || canvas->GetEffectiveRenderMode() != kCanvasRenderModeOverlay)
            continue;
        if (first)
        {
            first = false;
            device->Clear(kGfxClearStencil, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
            float w = 0, h = 0;
            Canvas::GetDisplaySize(display, w, h);
            device->SetViewport(RectInt{0, 0, int32_t(w), int32_t(h)});
            GfxDeviceSetScreenParams(*device, w, h);
            // The value is global, so overlay drawing and EmitToCamera each set their own before
            // they start.
            GetGlobalShaderProperties().SetFloat(ZTestModeName(), 0, 8.0f);
        }
        DrawOverlayCanvas(*device, *canvas);
    }
}

// Packs layer and order into one unsigned key whose plain comparison puts the layer first and
// handles negative values. Layer 0, order 0 gives 0x80008000; order -1 gives 0x80007FFF and layer
// -1, order 0 gives 0x7FFF8000, both smaller.
uint32_t CanvasBatchSortKey(int32_t sortingLayerValue, int16_t sortingOrder)
{
    return ((uint32_t(sortingLayerValue) << 16) ^ 0x80000000u) | (uint32_t(int32_t(sortingOrder) + 0x8000) & 0xFFFFu);
}

namespace
{
// UI geometry without extra channels: position, colour and the first texture coordinate.
StaticVertexFormat s_UIVertexFormat((1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));

// Camera batches draw through the shared vertex format of the canvas's channels (the UI slot for the
// plain ones), as the camera pipeline's other geometry does.
VertexDeclaration* CameraBatchDeclaration(const CanvasBatchData& data)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device || data.channelMask == 0)
        return data.declaration;
    MeshVertexFormat* format = data.channelMask == s_UIVertexFormat.GetChannelMask()
        ? s_UIVertexFormat.Get()
        : MeshVertexFormatManagerGetFormat(VertexChannelLayoutFromMask(data.channelMask));
    return format->GetVertexDeclaration(*device, data.channelMask, nullptr);
}

// The camera counterpart of DrawOverlayCanvas: the same traversal with markers, but each batch
// becomes a renderer queued for the camera. The running number is shared by reference over all
// canvases and keeps their sequence.
void EmitCanvas(Canvas& canvas, Camera& camera, bool onlyRegistered, int32_t& running)
{
    CanvasBatchData& data = canvas.GetBatchData();
    // Stands before the camera check, so the geometry job is ended even when nothing is emitted.
    EndCanvasGeometry(data);
    if (onlyRegistered && !camera.IsAddedToManager())
        return;
    dynamic_array<Canvas*>& nested = canvas.GetNestedCanvases();
    if (data.batches.empty())
    {
        for (Canvas* child : nested)
            EmitCanvas(*child, camera, onlyRegistered, running);
        return;
    }
    // Bounds and sort key come from the sorting canvas, so a nested canvas without sorting of its
    // own sorts together with the canvas it belongs to.
    Canvas& sorting = const_cast<Canvas&>(*canvas.GetSortingCanvas());
    const Transform* root = canvas.GetRootCanvas()->GetTransform();
    const Matrix4x4f matrix = root ? TransformGetLocalToWorldMatrix(*root) : Matrix4x4f::identity;
    GameObject* go = canvas.GetGameObjectPtr();
    // One box and one declaration serve every batch of the canvas.
    const CanvasBox box = sorting.ComputeBounds();
    VertexDeclaration* const declaration = CameraBatchDeclaration(data);
    size_t cursor = 0;
    for (const CanvasBatch& batch : data.batches)
    {
        if (batch.kind == kCanvasBatchNestedMarker)
        {
            if (cursor < nested.size())
                EmitCanvas(*nested[cursor++], camera, onlyRegistered, running);
            continue;
        }
        // Counted before the skip below, so a batch keeps its number whether or not others are
        // drawable. Two batches around a nested canvas with one batch get 1, 3 and 2 for the
        // nested one.
        ++running;
        if (box.IsEmpty() || !data.vertexBuffer || !data.indexBuffer)
            continue;
        CanvasBatchRendererDesc desc;
        desc.vertexBuffer = data.vertexHolder;
        desc.indexBuffer = data.indexHolder;
        desc.stride = data.stride;
        desc.declaration = declaration;
        desc.channelMask = data.channelMask;
        desc.matrix = matrix;
        desc.sortDepth = int16_t(running);
        // AABB takes centre and half size: 0..100 on an axis becomes centre 50 and extent 50.
        desc.localBounds = AABB((box.min + box.max) * 0.5f, (box.max - box.min) * 0.5f);
        desc.material = batch.materialID;
        desc.layer = go ? int32_t(go->GetLayer()) : 0;
        desc.clipRect = BatchClips(data, batch);
        // The renderers go into the canvas's own list, which RebuildCanvas releases before it
        // builds new buffers.
        CanvasBatchIntermediateRenderer* renderer = CreateCanvasBatchIntermediateRenderer(desc, canvas.GetBatchRenderers(), camera.GetInstanceID());
        renderer->m_SortKey = CanvasBatchSortKey(sorting.GetSortingLayerValue(), int16_t(sorting.GetOwnSortingOrder()));
        renderer->m_SortGroup = kDefaultGroupKey;
        for (int32_t s = 0; s < batch.subBatchCount; ++s)
        {
            const CanvasSubBatch& sub = data.subBatches[size_t(batch.firstSubBatch + s)];
            renderer->AddDrawRange(sub.range, sub.sheet);
        }
    }
}
} // namespace

void CanvasManager::EmitToCamera(Camera& camera, bool onlyRegistered)
{
    GetGlobalShaderProperties().SetFloat(ZTestModeName(), 0, 4.0f);
    int32_t running = 0;
    for (Canvas* canvas : m_RootCanvases)
    {
        const int32_t mode = canvas->GetEffectiveRenderMode();
        // World canvases go to every camera, camera canvases only to the one they are assigned to,
        // and overlays to none.
        if (mode == kCanvasRenderModeWorld || (mode == kCanvasRenderModeCamera && canvas->GetCamera() == &camera))
            EmitCanvas(*canvas, camera, onlyRegistered, running);
    }
}

void CanvasManager::EmitForCamera(Camera& camera) { EmitToCamera(camera, false); }

void CanvasManager::EmitForCameraLists(const dynamic_array<int32_t>& cameras, int32_t display)
{
    for (int32_t id : cameras)
    {
        Camera* camera = dynamic_object_cast<Camera>(FindRegisteredObject(id));
        // A display of -1 accepts cameras of all displays. IDs whose camera no longer exists are
        // skipped.
        if (!camera || !camera->IsAddedToManager() || (display != -1 && camera->GetTargetDisplay() != display))
            continue;
        EmitToCamera(*camera, true);
    }
}

void CanvasManager::ReleaseCanvasGeometry()
{
    // Collects canvas objects by type instead of walking the root list, which holds no nested
    // canvases.
    dynamic_array<Object*> canvases(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Canvas), canvases, false);
    for (Object* object : canvases)
        static_cast<Canvas*>(object)->ReleaseCanvasGeometry();
}

namespace
{
Material* DefaultUIMaterial(int32_t kind, const char* shaderName, const char* materialName, int32_t& cache)
{
    // Asked on every call, so a material from the lookup wins even after a built-in one has been
    // made and cached.
    if (Material* pipeline = DefaultMaterialLookup(kind))
        return pipeline;
    if (Material* made = cache != 0 ? dynamic_object_cast<Material>(FindRegisteredObject(cache)) : nullptr)
        return made;
    Shader* shader = FindShaderByName(shaderName);
    // The error shader stands in for a missing one, and the material made with it is cached as
    // well: the shader is not looked up again while that material lives.
    if (!shader)
        shader = GetErrorShader();
    Material* material = MaterialCreate(shader, 61);
    // A failed creation leaves 0 in the cache, so the next call tries again.
    cache = material ? material->GetInstanceID() : 0;
    if (material)
        material->SetName(materialName);
    return material;
}
} // namespace

Material* GetDefaultCanvasMaterial() { return DefaultUIMaterial(kDefaultUIMaterial, "UI/Default", "Default UI Material", s_DefaultMaterial); }

Material* GetETC1SupportedCanvasMaterial()
{
    return DefaultUIMaterial(kDefaultUIETC1SupportedMaterial, "UI/DefaultETC1", "ETC1 Supported UI Material", s_ETC1Material);
}
