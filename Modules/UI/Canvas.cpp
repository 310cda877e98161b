#include "Modules/UI/Canvas.h"

#include <algorithm>
#include <cmath>

#include "Modules/UI/CanvasGroup.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/StandaloneRender.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ScreenManager.h"

MessageIdentifier kCanvasHierarchyChangedMessage("OnCanvasHierarchyChanged", kMessageScriptsReceive);
MessageIdentifier kCanvasGroupChangedMessage("OnCanvasGroupChanged", kMessageScriptsReceive);

namespace
{
const float kMinScaleFactor = 1e-4f;

// Change systems of canvas transforms: moved (position, rotation, scale), moved among their siblings, and
// re-parented (called back at once).
int32_t s_CanvasMovedSystem = -1;
int32_t s_CanvasSiblingSystem = -1;
int32_t s_CanvasHierarchySystem = -1;

Canvas* CanvasOf(const TransformAccess& access)
{
    if (!access.hierarchy || access.index < 0)
        return nullptr;
    Transform* transform = access.hierarchy->transforms[access.index];
    GameObject* go = transform ? transform->GetGameObjectPtr() : nullptr;
    return go ? go->QueryComponent<Canvas>() : nullptr;
}

template<class F>
bool ForChangedCanvases(int32_t system, F&& f)
{
    if (system < 0 || !GetTransformChangeDispatch())
        return false;
    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    TransformChangeDispatchGetChangedForSystem(system, changed);
    for (const TransformAccess& access : changed)
        if (Canvas* canvas = CanvasOf(access); canvas && canvas->IsAddedToManager())
            f(*canvas);
    return true;
}

// A nested canvas's place in its parent is a marker entry made from its transform.
void MarkParentWalk(Canvas& canvas)
{
    Canvas* parent = canvas.GetParentCanvas();
    if (!parent || canvas.GetOverrideSorting())
        return;
    parent->MarkDirty(kCanvasHierarchyChanged);
}

void ReparentedCanvases(const TransformAccess* nodes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* transform = nodes[i].hierarchy ? nodes[i].hierarchy->transforms[nodes[i].index] : nullptr;
        GameObject* go = transform ? transform->GetGameObjectPtr() : nullptr;
        if (!go)
            continue;
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            if (Canvas* canvas = dynamic_object_cast<Canvas>(go->GetComponentAtIndex(c)); canvas && canvas->IsAddedToManager())
            {
                canvas->UpdateParentCanvas();
                canvas->RefreshRootWorldToLocal();
                canvas->MarkDirty();
            }
    }
}

int32_t SortingLayerValueOf(int32_t id)
{
    TagManager* tags = GetTagManagerPtr();
    return tags ? tags->SortingLayerValueFromID(id) : 0;
}

bool Differs(const Vector3f& a, const Vector3f& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }
bool Differs(const Quaternionf& a, const Quaternionf& b) { return a.x != b.x || a.y != b.y || a.z != b.z || a.w != b.w; }

// Any canvas of a tree may have gained or lost renderers, the nested ones included.
void MarkTreeHierarchyChanged(Canvas& canvas)
{
    canvas.MarkDirty(kCanvasHierarchyChanged);
    for (Canvas* nested : canvas.GetNestedCanvases())
        MarkTreeHierarchyChanged(*nested);
}

void CanvasHierarchyChanged(Component* receiver, int32_t, MessageData&)
{
    Canvas& canvas = *static_cast<Canvas*>(receiver);
    if (CanvasManager* manager = GetCanvasManagerPtr())
        for (Canvas* root : manager->GetRootCanvases())
            MarkTreeHierarchyChanged(*root);
    if (!canvas.IsAddedToManager())
        return;
    canvas.UpdateParentCanvas();
    canvas.RefreshRootWorldToLocal();
    canvas.MarkDirty();
}

void CanvasTransformChanged(Component* receiver, int32_t, MessageData& data)
{
    Canvas& canvas = *static_cast<Canvas*>(receiver);
    if ((uint32_t(data.payload) & kSiblingOrderChanged) && canvas.IsAddedToManager() && canvas.GetParentCanvas())
        canvas.GetParentCanvas()->MarkDirty(kCanvasHierarchyChanged);
}

// Re-parenting does not go through the canvas's own fields: the new place is found again. The hierarchy
// system does it when the dispatcher runs; the message is the way without one.
void CanvasParentChanged(Component* receiver, int32_t, MessageData&)
{
    Canvas& canvas = *static_cast<Canvas*>(receiver);
    if (!canvas.IsAddedToManager() || s_CanvasHierarchySystem >= 0)
        return;
    canvas.UpdateParentCanvas();
    canvas.RefreshRootWorldToLocal();
    canvas.MarkDirty();
}

// The device's resources go (a reset, a lost context): every canvas drops its buffers and rebuilds.
void ReleaseAllCanvasGeometry()
{
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->ReleaseCanvasGeometry();
}

// A camera rendered by a script gets the batches of the canvases it draws just before it renders.
void EmitForRenderingCamera(Camera& camera)
{
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->EmitForCamera(camera);
}
} // namespace

Canvas::Canvas(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Canvas::~Canvas()
{
    if (m_BatchRenderers)
        OrvixDelete(m_BatchRenderers, kMemRenderer);
}

CanvasBatchRendererLinks& Canvas::GetBatchRenderers()
{
    if (!m_BatchRenderers)
        m_BatchRenderers = OrvixNew<CanvasBatchRendererLinks>(kMemRenderer);
    return *m_BatchRenderers;
}

void Canvas::ReleaseBatchRenderers()
{
    if (m_BatchRenderers)
        m_BatchRenderers->ReleaseAll();
}

void Canvas::InitializeClass()
{
    MessageHandler& handler = GetMessageHandler();
    handler.RegisterCallback(TypeOf(Canvas), kCanvasHierarchyChangedMessage, &CanvasHierarchyChanged, nullptr);
    handler.RegisterCallback(TypeOf(Canvas), kTransformChanged, &CanvasTransformChanged, nullptr);
    handler.RegisterCallback(TypeOf(Canvas), kTransformParentChanged, &CanvasParentChanged, nullptr);
    if (GetTransformChangeDispatch())
    {
        s_CanvasMovedSystem = TransformChangeDispatchRegisterSystem(kTransformKindsTRS);
        s_CanvasSiblingSystem = TransformChangeDispatchRegisterSystem(kTransformKindsSiblingOrder);
    }
    // Kind 4 also matches a move into another block (5).
    s_CanvasHierarchySystem = TransformHierarchyChangeDispatchRegisterSystem(kHierarchyReparentedInBlock, &ReparentedCanvases);
    CreateCanvasManager();
    GetGfxResourceReleaseCallbacks().Register(&ReleaseAllCanvasGeometry);
    GetBeforeCameraRenderCallbacks().Register(&EmitForRenderingCamera);
}

void Canvas::CleanupClass()
{
    if (GetTransformChangeDispatch())
        for (int32_t* system : {&s_CanvasMovedSystem, &s_CanvasSiblingSystem})
            if (*system >= 0)
                TransformChangeDispatchUnregisterSystem(*system);
    s_CanvasMovedSystem = s_CanvasSiblingSystem = -1;
    if (s_CanvasHierarchySystem >= 0)
        TransformHierarchyChangeDispatchUnregisterSystem(s_CanvasHierarchySystem);
    s_CanvasHierarchySystem = -1;
    GetGfxResourceReleaseCallbacks().Unregister(&ReleaseAllCanvasGeometry);
    GetBeforeCameraRenderCallbacks().Unregister(&EmitForRenderingCamera);
    DestroyCanvasManager();
}

void Canvas::SetTransformInterest(bool interested)
{
    Transform* transform = GetTransform();
    if (!transform || !GetTransformChangeDispatch())
        return;
    const TransformAccess access = TransformGetHierarchyAccess(*transform);
    if (!access.hierarchy)
        return;
    for (int32_t system : {s_CanvasMovedSystem, s_CanvasSiblingSystem})
        if (system >= 0)
            TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, interested);
    if (s_CanvasHierarchySystem >= 0)
        TransformHierarchyChangeDispatchSetInterested(*access.hierarchy, access.index, s_CanvasHierarchySystem, interested);
}

bool Canvas::ProcessMovedCanvases()
{
    // A moved canvas expresses its entries in its root's space again; a moved nested one also moves its
    // marker in the parent's list.
    return ForChangedCanvases(s_CanvasMovedSystem, [](Canvas& canvas) {
        canvas.RefreshRootWorldToLocal();
        canvas.MarkDirty();
        MarkParentWalk(canvas);
    });
}

void Canvas::ProcessReorderedCanvases() { ForChangedCanvases(s_CanvasSiblingSystem, [](Canvas& canvas) { MarkParentWalk(canvas); }); }

void Canvas::ReleaseEntries()
{
    WaitForJobs();
    // A renderer that moved on may have attached to another canvas since: that attachment stays.
    for (CanvasEntryHandle* handle : m_RendererList.handles)
        if (handle && handle->owner && handle->list == &m_RendererList)
        {
            CanvasRenderer* owner = handle->owner;
            if (handle->pop)
                owner->GetPopHandle() = CanvasEntryHandle();
            else
                owner->GetMainHandle() = CanvasEntryHandle();
        }
    for (CanvasRenderEntry& entry : m_RendererList.entries)
        entry.ReleaseGeometry();
    m_RendererList.handles.clear();
    m_RendererList.entries.clear();
    m_RendererList.vertexTotal = m_RendererList.indexTotal = 0;
    MarkDirty();
}

void Canvas::ReleaseBeforeDestroy()
{
    ReleaseEntries();
    ReleaseBatchRenderers();
    ReleaseCanvasBatchData(m_BatchData);
    Super::ReleaseBeforeDestroy();
}

void Canvas::ReleaseCanvasGeometry()
{
    ReleaseBatchRenderers();
    ReleaseCanvasBatchData(m_BatchData);
    MarkDirty();
}

void Canvas::WillDestroyComponent()
{
    m_BeingDestroyed = true;
    SendToSubtree(kCanvasHierarchyChangedMessage);
}

RectTransform* Canvas::GetRectTransform() const
{
    GameObject* go = GetGameObjectPtr();
    return go ? go->QueryComponent<RectTransform>() : nullptr;
}

Transform* Canvas::GetTransform() const
{
    GameObject* go = GetGameObjectPtr();
    return go ? go->QueryComponent<Transform>() : nullptr;
}

void Canvas::SendToSubtree(const MessageIdentifier& message)
{
    if (RectTransform* rect = GetRectTransform())
    {
        MessageData data;
        TransformBroadcastMessage(*rect, message, data);
    }
}

void Canvas::AddToManager()
{
    SetTransformInterest(true);
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->InsertRootCanvas(this);
    m_BeingDestroyed = false;
    SendToSubtree(kCanvasHierarchyChangedMessage);
    RefreshRootWorldToLocal();
    MarkDirty();
    if (m_ParentCanvas)
        m_ParentCanvas->MarkDirty();
}

void Canvas::RemoveFromManager()
{
    for (CanvasEntryHandle* handle : m_RendererList.handles)
        if (handle && handle->owner && !handle->pop)
            handle->owner->LeaveIfMovedFrom(*this);
    Unlink();
    SendToSubtree(kCanvasHierarchyChangedMessage);
    m_ParentCanvas = nullptr;
    ReleaseEntries();
    // A canvas out of the managers is drawn by nobody: its buffers go until it comes back and rebuilds.
    ReleaseBatchRenderers();
    ReleaseCanvasBatchData(m_BatchData);
    SetTransformInterest(false);
}

void Canvas::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    MarkDirty();
    const int32_t m = int32_t(mode);
    if ((m & (kDidLoadFromDisk | kAwakeFromLoadQueue)) && IsAddedToManager())
    {
        UpdateRootRectTransform(true);
        SendToSubtree(kRectTransformDimensionsChange);
    }
    if (m & (kDidLoadFromDisk | kAwakeFromLoadQueue | kActivateAwakeFromLoad))
        m_SortingLayerValue = SortingLayerValueOf(m_SortingLayerID);
    if (m & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad))
    {
        m_CachedPlaneDistance = m_PlaneDistance;
        m_CachedPixelPerfect = m_PixelPerfect;
        m_CachedOverrideSorting = m_OverrideSorting;
        m_CachedBucketSize = m_SortingBucketNormalizedSize;
    }
    if (!(m_ScaleFactor >= kMinScaleFactor))
        m_ScaleFactor = 1.0f;
    if (!std::isfinite(m_PlaneDistance))
        m_PlaneDistance = m_CachedPlaneDistance = 100.0f;
    m_SortingBucketNormalizedSize = std::isfinite(m_SortingBucketNormalizedSize) ? std::clamp(m_SortingBucketNormalizedSize, 0.0f, 1.0f) : 0.0f;
    if (m & kFieldsChangedAwakeFromLoad)
        ApplyChangedFields();
}

// Fields written in place are compared with the values last applied; only what differs takes effect.
void Canvas::ApplyChangedFields()
{
    if (m_PlaneDistance != m_CachedPlaneDistance)
    {
        m_CachedPlaneDistance = m_PlaneDistance;
        // Camera canvases draw in plane-distance order.
        if (IsRootCanvas())
            if (CanvasManager* manager = GetCanvasManagerPtr())
                manager->SortRootCanvases();
        MarkDirty();
    }
    if (m_PixelPerfect != m_CachedPixelPerfect)
    {
        m_CachedPixelPerfect = m_PixelPerfect;
        SendToSubtree(kRectTransformDimensionsChange);
    }
    if (m_OverrideSorting != m_CachedOverrideSorting)
    {
        m_CachedOverrideSorting = m_OverrideSorting;
        ApplyOverrideSortingChange();
    }
    if (m_SortingBucketNormalizedSize != m_CachedBucketSize)
    {
        m_CachedBucketSize = m_SortingBucketNormalizedSize;
        MarkDirty();
    }
}

void Canvas::CheckConsistency()
{
    Super::CheckConsistency();
    if (!(m_ScaleFactor >= 0.001f))
        m_ScaleFactor = 0.001f;
    CanvasManager* manager = GetCanvasManagerPtr();
    if (m_ParentCanvas && manager)
    {
        dynamic_array<Canvas*>& nested = m_ParentCanvas->m_NestedCanvases;
        const bool inParent = std::find(nested.begin(), nested.end(), this) != nested.end();
        if (m_OverrideSorting && inParent)
        {
            nested.erase(std::find(nested.begin(), nested.end(), this));
            manager->InsertRootCanvas(this);
        }
        else if (!m_OverrideSorting && !inParent)
        {
            manager->RemoveRootCanvas(this);
            nested.push_back(this);
        }
    }
    if (GetEffectiveRenderMode() == kCanvasRenderModeOverlay && manager)
        manager->SortRootCanvases();
    GameObject* go = GetGameObjectPtr();
    if (go && !go->QueryComponent<RectTransform>())
        AddComponentByName(*go, "RectTransform", nullptr);
    MarkDirty();
}

Canvas* Canvas::GetRootCanvas()
{
    Canvas* c = this;
    while (c->m_ParentCanvas)
        c = c->m_ParentCanvas;
    return c;
}

const Canvas* Canvas::GetRootCanvas() const { return const_cast<Canvas*>(this)->GetRootCanvas(); }

const Canvas* Canvas::GetSortingCanvas() const
{
    const Canvas* c = this;
    while (c->m_ParentCanvas && !c->m_OverrideSorting)
        c = c->m_ParentCanvas;
    return c;
}

int32_t Canvas::GetEffectiveRenderMode() const
{
    const Canvas* root = GetRootCanvas();
    if (root->m_RenderMode == kCanvasRenderModeCamera && root->GetCamera() == nullptr)
        return kCanvasRenderModeOverlay;
    return root->m_RenderMode;
}

float Canvas::GetScaleFactor() const { return GetRootCanvas()->m_ScaleFactor; }
float Canvas::GetReferencePixelsPerUnit() const { return GetRootCanvas()->m_ReferencePixelsPerUnit; }
int32_t Canvas::GetTargetDisplay() const { return GetRootCanvas()->m_TargetDisplay; }

Camera* Canvas::GetCamera() const
{
    const int32_t id = GetRootCanvas()->m_Camera;
    return id != 0 ? dynamic_object_cast<Camera>(FindRegisteredObject(id)) : nullptr;
}

bool Canvas::GetEffectivePixelPerfect() const
{
    const Canvas* c = this;
    while (c->m_ParentCanvas && !c->m_OverridePixelPerfect)
        c = c->m_ParentCanvas;
    return c->m_PixelPerfect;
}

int32_t Canvas::GetEffectiveSortingOrder() const { return GetSortingCanvas()->m_SortingOrder; }
int32_t Canvas::GetEffectiveSortingLayerID() const { return GetSortingCanvas()->m_SortingLayerID; }

void Canvas::SetRenderMode(int32_t mode)
{
    if (mode < kCanvasRenderModeOverlay || mode > kCanvasRenderModeWorld || mode == m_RenderMode)
        return;
    m_RenderMode = mode;
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->SortRootCanvases();
    MarkDirty();
}

void Canvas::SetScaleFactor(float value)
{
    Canvas* root = GetRootCanvas();
    // NaN changes nothing, silently, like an unchanged value.
    if (std::isnan(value))
        return;
    value = std::max(value, kMinScaleFactor);
    if (value == root->m_ScaleFactor)
        return;
    root->m_ScaleFactor = value;
    root->UpdateRootRectTransform(true);
    root->SendToSubtree(kRectTransformDimensionsChange);
}

void Canvas::SetReferencePixelsPerUnit(float value)
{
    Canvas* root = GetRootCanvas();
    // NaN changes nothing, silently, like an unchanged value.
    if (std::isnan(value))
        return;
    value = std::max(value, kMinScaleFactor);
    if (value == root->m_ReferencePixelsPerUnit)
        return;
    root->m_ReferencePixelsPerUnit = value;
    root->SendToSubtree(kRectTransformDimensionsChange);
}

void Canvas::ApplyOverrideSortingChange()
{
    CanvasManager* manager = GetCanvasManagerPtr();
    if (m_ParentCanvas && manager)
    {
        dynamic_array<Canvas*>& nested = m_ParentCanvas->m_NestedCanvases;
        auto found = std::find(nested.begin(), nested.end(), this);
        if (m_OverrideSorting)
        {
            if (found != nested.end())
                nested.erase(found);
            m_ParentCanvas->MarkDirty(kCanvasHierarchyChanged);
            manager->InsertRootCanvas(this);
        }
        else
        {
            manager->RemoveRootCanvas(this);
            if (found == nested.end())
                nested.push_back(this);
            m_ParentCanvas->MarkDirty(kCanvasHierarchyChanged);
        }
    }
    SendToSubtree(kCanvasHierarchyChangedMessage);
    RefreshRootWorldToLocal();
    MarkDirty();
}

void Canvas::SetOverrideSorting(bool value)
{
    if (IsRootCanvas() || value == m_OverrideSorting)
        return;
    m_OverrideSorting = value;
    AwakeFromLoad(kFieldsChangedAwakeFromLoad);
}

void Canvas::SetSortingOrder(int32_t value)
{
    if (!IsRootCanvas() && !m_OverrideSorting)
        return;
    m_SortingOrder = static_cast<int16_t>(value);
    if (GetEffectiveRenderMode() == kCanvasRenderModeOverlay)
        if (CanvasManager* manager = GetCanvasManagerPtr())
            manager->SortRootCanvases();
    MarkDirty();
}

void Canvas::SetSortingLayerID(int32_t value)
{
    if (GetEffectiveRenderMode() == kCanvasRenderModeOverlay || (!IsRootCanvas() && !m_OverrideSorting))
        return;
    TagManager* tags = GetTagManagerPtr();
    if (!tags || !tags->IsSortingLayerIDValid(value))
        value = 0;
    if (value == m_SortingLayerID)
        return;
    m_SortingLayerID = value;
    m_SortingLayerValue = SortingLayerValueOf(value);
    MarkDirty();
}

void Canvas::SetPlaneDistance(float value)
{
    if (!std::isfinite(value))
    {
        ErrorStringObject("Canvas.planeDistance must be a finite number; the value is ignored.", GetInstanceID());
        return;
    }
    m_PlaneDistance = value;
    AwakeFromLoad(kFieldsChangedAwakeFromLoad);
}

void Canvas::SetPixelPerfect(bool value)
{
    if (value == m_PixelPerfect)
        return;
    m_PixelPerfect = value;
    AwakeFromLoad(kFieldsChangedAwakeFromLoad);
}

void Canvas::GetDisplaySize(int32_t display, float& width, float& height)
{
    ScreenManager* screen = GetScreenManagerPtr();
    if (display > 0 && display < EngineDisplayCount() && screen)
    {
        const ScreenRect rect = screen->GetDisplayRect(display);
        width = rect.width;
        height = rect.height;
        return;
    }
    width = screen ? float(screen->GetWidth()) : 0.0f;
    height = screen ? float(screen->GetHeight()) : 0.0f;
}

void Canvas::UpdateRootRectTransform(bool placeInFrontOfCamera)
{
    RectTransform* rect = GetRectTransform();
    const int32_t mode = GetEffectiveRenderMode();
    if (mode != kCanvasRenderModeWorld && IsRootCanvas() && rect)
    {
        rect->SetAnchorMin(Vector2f(0, 0));
        rect->SetAnchorMax(Vector2f(0, 0));
        rect->SetPivot(Vector2f(0.5f, 0.5f));
        float w = 0, h = 0, f = m_ScaleFactor;
        Camera* camera = mode == kCanvasRenderModeCamera ? GetCamera() : nullptr;
        if (camera)
        {
            const Rectf pixels = camera->GetScreenViewportRect();
            w = pixels.width;
            h = pixels.height;
            float unit = 1.0f;
            if (h != 0.0f)
                unit = camera->GetOrthographic() ? camera->GetOrthographicSize() * 2.0f / h
                                                 : m_PlaneDistance * 2.0f * std::tan(camera->GetFieldOfView() * 0.5f * 0.017453292f) / h;
            f = unit * m_ScaleFactor;
        }
        else
            GetDisplaySize(m_TargetDisplay, w, h);
        const Vector2f size(w / m_ScaleFactor, h / m_ScaleFactor);
        if (rect->GetSizeDelta().x != size.x || rect->GetSizeDelta().y != size.y)
            rect->SetSizeDelta(size);
        uint32_t changes = 0;
        if (camera)
        {
            const Vector3f scale(f, f, f);
            if (Differs(TransformGetLocalScale(*rect), scale))
            {
                TransformSetLocalScaleAndNotify(*rect, scale, 0);
                changes |= kScaleChanged;
            }
            if (placeInFrontOfCamera)
                changes |= MoveInFrontOfCamera();
        }
        else
        {
            const Vector3f target(w * 0.5f, h * 0.5f, 0.0f);
            Transform* parent = rect->GetParent();
            const Vector3f local = parent ? TransformInverseTransformPoint(*parent, target) : target;
            const Vector2f anchored = rect->GetAnchoredPosition();
            const float dx = anchored.x - local.x, dy = anchored.y - local.y;
            if (dx * dx + dy * dy > 9.999999e-9f)
                rect->SetAnchoredPosition(Vector2f(w * 0.5f, h * 0.5f));
            const Quaternionf identity(0, 0, 0, 1);
            const Vector3f scale(f, f, f);
            if (Differs(TransformGetWorldPosition(*rect), target))
                changes |= kPositionChanged;
            if (Differs(TransformGetWorldRotation(*rect), identity))
                changes |= kRotationChanged;
            if (Differs(TransformGetLossyScale(*rect), scale))
                changes |= kScaleChanged;
            // Position, rotation and scale land together: observers never see a half-placed overlay.
            const TransformAccess access = TransformGetHierarchyAccess(*rect);
            if (changes && access.hierarchy)
            {
                Matrix3x3f rotationAndScale = Matrix3x3f::zero;
                rotationAndScale.Get(0, 0) = rotationAndScale.Get(1, 1) = rotationAndScale.Get(2, 2) = f;
                TransformSetWorldPositionRotationAndScale(*access.hierarchy, access.index, target, identity, rotationAndScale);
            }
        }
        if (changes)
            TransformSendTransformChanged(*rect, changes);
    }
    for (Canvas* nested : m_NestedCanvases)
        nested->UpdateRootRectTransform(true);
}

namespace
{
// The placement writes flag the tree's root node for the sibling-order systems as well, so those watching
// the whole tree learn that a canvas in it was moved.
void MarkHierarchyRootForSiblingSystems(Transform& transform)
{
    const TransformAccess access = TransformGetHierarchyAccess(transform);
    if (!access.hierarchy)
        return;
    TransformHierarchy& hierarchy = *access.hierarchy;
    const uint64_t hit = TransformChangeDispatchGetSystemsMask(kTransformKindsSiblingOrder) & hierarchy.interestedSystems[0];
    hierarchy.changedSystems[0] |= hit;
    hierarchy.changedSummary |= hit;
}
} // namespace

uint32_t Canvas::MoveInFrontOfCamera()
{
    Camera* camera = GetCamera();
    RectTransform* rect = GetRectTransform();
    if (!camera || !rect || !IsRootCanvas())
        return 0;
    Transform* cameraTransform = camera->GetGameObjectPtr() ? camera->GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    // A canvas never moves its own camera.
    if (!cameraTransform || TransformIsChildOf(*cameraTransform, *rect))
        return 0;
    const Quaternionf rotation = TransformGetWorldRotation(*cameraTransform);
    const Vector3f forward = TransformTransformDirection(*cameraTransform, Vector3f(0, 0, 1));
    const Vector3f target = TransformGetWorldPosition(*cameraTransform) + forward * m_PlaneDistance;
    uint32_t changes = 0;
    if (Differs(TransformGetWorldPosition(*rect), target))
    {
        MarkHierarchyRootForSiblingSystems(*rect);
        TransformSetWorldPositionSilently(*rect, target);
        changes |= kPositionChanged;
    }
    if (Differs(TransformGetWorldRotation(*rect), rotation))
    {
        MarkHierarchyRootForSiblingSystems(*rect);
        TransformSetWorldRotationSilently(*rect, rotation);
        changes |= kRotationChanged;
    }
    return changes;
}

void Canvas::PlaceInFrontOfCamera()
{
    if (const uint32_t changes = MoveInFrontOfCamera())
        TransformSendTransformChanged(*GetRectTransform(), changes);
}

float Canvas::GetInheritedGroupAlpha() const
{
    const Transform* transform = GetTransform();
    if (!m_ParentCanvas)
        return CanvasGroup::GetGroupAlphaBetween(transform, nullptr, 1.0f);
    return CanvasGroup::GetGroupAlphaBetween(transform, m_ParentCanvas->GetTransform(), m_ParentCanvas->GetInheritedGroupAlpha());
}

const CanvasBox& Canvas::ComputeBounds()
{
    if (m_BoundsDirty)
    {
        // The box is the build's result: a nested canvas's jobs may still be running.
        WaitForJobs();
        m_Bounds = m_BatchData.bounds;
        for (Canvas* nested : m_NestedCanvases)
            m_Bounds.Encapsulate(nested->ComputeBounds());
        m_BoundsDirty = false;
    }
    return m_Bounds;
}

void Canvas::MarkBoundsDirtyUpwards()
{
    for (Canvas* c = this; c; c = c->m_ParentCanvas)
        c->m_BoundsDirty = true;
}

void Canvas::RefreshRootWorldToLocal()
{
    const Canvas* root = GetRootCanvas();
    const Transform* transform = root->GetTransform();
    m_RendererList.rootWorldToLocal = transform ? TransformGetWorldToLocalMatrix(*transform) : Matrix4x4f::identity;
}

void Canvas::Unlink()
{
    CanvasManager* manager = GetCanvasManagerPtr();
    if (!m_ParentCanvas || m_OverrideSorting)
    {
        if (manager)
            manager->RemoveRootCanvas(this);
    }
    else
    {
        dynamic_array<Canvas*>& nested = m_ParentCanvas->m_NestedCanvases;
        auto found = std::find(nested.begin(), nested.end(), this);
        if (found != nested.end())
            nested.erase(found);
        m_ParentCanvas->MarkDirty(kCanvasHierarchyChanged);
    }
    if (manager)
        manager->DropDirtyRenderers(this);
}

void Canvas::Link()
{
    CanvasManager* manager = GetCanvasManagerPtr();
    if (!m_ParentCanvas || m_OverrideSorting)
    {
        if (manager)
            manager->InsertRootCanvas(this);
    }
    else
    {
        dynamic_array<Canvas*>& nested = m_ParentCanvas->m_NestedCanvases;
        if (std::find(nested.begin(), nested.end(), this) == nested.end())
            nested.push_back(this);
        m_ParentCanvas->MarkDirty(kCanvasHierarchyChanged);
    }
}

void Canvas::UpdateParentCanvas()
{
    Canvas* found = nullptr;
    const Transform* transform = GetTransform();
    for (const Transform* t = transform ? transform->GetParent() : nullptr; t && !found; t = t->GetParent())
    {
        GameObject* go = t->GetGameObjectPtr();
        Canvas* candidate = go ? go->QueryComponent<Canvas>() : nullptr;
        if (candidate && (go->IsActive() || candidate->IsAddedToManager()) && !candidate->m_BeingDestroyed)
            found = candidate;
    }
    if (found == m_ParentCanvas)
        return;
    MarkBoundsDirtyUpwards();
    if (found)
        found->MarkBoundsDirtyUpwards();
    Unlink();
    m_ParentCanvas = found;
    Link();
}

ORVIX_IMPLEMENT_CLASS_WITH(Canvas, &Canvas::InitializeClass, nullptr, &Canvas::CleanupClass, false)
