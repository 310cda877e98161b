#pragma once
// The component that turns a RectTransform subtree into one drawable user interface. A root canvas sits
// in the canvas manager's drawing order; a nested one (below another active canvas) is drawn at its
// marker in the parent's batches, unless it overrides sorting. A root overlay or camera canvas drives
// its own RectTransform so that it covers the screen.
#include <cstdint>

#include "Modules/UI/CanvasBatching.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

class Camera;
class CanvasRenderer;
struct CanvasBatchRendererLinks;
class RectTransform;
class Transform;

enum CanvasRenderMode : int32_t
{
    kCanvasRenderModeOverlay = 0,
    kCanvasRenderModeCamera = 1,
    kCanvasRenderModeWorld = 2,
};

enum : uint16_t
{
    kCanvasEntriesChanged = 2,
    kCanvasHierarchyChanged = 4,
    kCanvasDirty = kCanvasEntriesChanged | kCanvasHierarchyChanged,
};

struct CanvasRendererList;

// Where a renderer's entry lives in its canvas's list; detached: null list and -1 in the integers.
struct CanvasEntryHandle
{
    CanvasRendererList* list = nullptr;
    int32_t entryIndex = -1;
    int32_t handleIndex = -1;
    int32_t absoluteDepth = -1;
    CanvasRenderer* owner = nullptr;
    bool pop = false;

    bool IsAttached() const { return list != nullptr; }
};

struct CanvasRendererList
{
    Matrix4x4f rootWorldToLocal = Matrix4x4f::identity;
    dynamic_array<CanvasEntryHandle*> handles{kMemRenderer}; // a removed renderer leaves a null hole
    dynamic_array<CanvasRenderEntry> entries{kMemRenderer};
    uint32_t vertexTotal = 0;
    uint32_t indexTotal = 0;
    uint16_t flags = kCanvasDirty;
};

extern MessageIdentifier kCanvasHierarchyChangedMessage;
extern MessageIdentifier kCanvasGroupChangedMessage;

inline constexpr char kCameraReferenceType[] = "PPtr<Camera>";

class Canvas : public Behaviour
{
    ORVIX_DECLARE_OBJECT(Canvas, Behaviour)
    ~Canvas() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void WillDestroyComponent() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    // Drops the geometry and dirties the canvas; every canvas gets it when the device is reset.
    void ReleaseCanvasGeometry();

    static void InitializeClass();
    static void CleanupClass();
    // The rebuild's queries of the canvas transform systems: moved canvases refresh their root matrix and
    // are dirtied (false when there is no change dispatcher to ask); canvases moved among their siblings
    // make their parent walk its renderers again.
    static bool ProcessMovedCanvases();
    static void ProcessReorderedCanvases();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    Canvas* GetRootCanvas();
    const Canvas* GetRootCanvas() const;
    bool IsRootCanvas() const { return m_ParentCanvas == nullptr; }
    Canvas* GetParentCanvas() const { return m_ParentCanvas; }
    // The first canvas on the way up, this one included, that overrides sorting or is the root.
    const Canvas* GetSortingCanvas() const;
    int32_t GetEffectiveRenderMode() const;
    float GetScaleFactor() const;
    float GetReferencePixelsPerUnit() const;
    int32_t GetTargetDisplay() const;
    Camera* GetCamera() const;
    bool GetEffectivePixelPerfect() const;
    int32_t GetEffectiveSortingOrder() const;
    int32_t GetEffectiveSortingLayerID() const;
    int32_t GetSortingLayerValue() const { return m_SortingLayerValue; }
    bool GetOverrideSorting() const { return m_OverrideSorting; }
    int32_t GetRenderMode() const { return m_RenderMode; }
    float GetPlaneDistance() const { return m_PlaneDistance; }
    int32_t GetOwnSortingOrder() const { return m_SortingOrder; }
    uint32_t GetAdditionalShaderChannels() const { return uint32_t(m_AdditionalShaderChannelsFlag); }
    float GetSortingBucketNormalizedSize() const { return m_SortingBucketNormalizedSize; }
    bool IsBeingDestroyed() const { return m_BeingDestroyed; }

    void SetRenderMode(int32_t mode);
    void SetCameraInstanceID(int32_t id) { m_Camera = id; }
    void SetScaleFactor(float value);
    void SetReferencePixelsPerUnit(float value);
    void SetOverrideSorting(bool value);
    void SetSortingOrder(int32_t value);
    // The sorting a scene file stores, for writers of canvases not yet in a hierarchy (the setters above
    // ignore a canvas that counts as a root until it is awake).
    void SetStoredSorting(bool overrideSorting, int32_t order)
    {
        m_OverrideSorting = overrideSorting;
        m_SortingOrder = static_cast<int16_t>(order);
    }
    void SetSortingLayerID(int32_t value);
    void SetPlaneDistance(float value);
    void SetPixelPerfect(bool value);
    void SetTargetDisplay(int32_t display) { m_TargetDisplay = static_cast<int8_t>(display); }
    void SetAdditionalShaderChannels(uint32_t bits) { m_AdditionalShaderChannelsFlag = static_cast<int32_t>(bits); }

    // (width, height) of the display, or the screen's when the index names no other display.
    static void GetDisplaySize(int32_t display, float& width, float& height);
    void UpdateRootRectTransform(bool placeInFrontOfCamera);
    void PlaceInFrontOfCamera();
    float GetInheritedGroupAlpha() const;
    const CanvasBox& ComputeBounds();

    // Parent resolution; run when the hierarchy above changes and on "OnCanvasHierarchyChanged".
    void UpdateParentCanvas();
    void RefreshRootWorldToLocal();
    void MarkDirty(uint16_t flags = kCanvasDirty) { m_RendererList.flags |= flags; }
    void MarkBoundsDirtyUpwards();
    void SendToSubtree(const MessageIdentifier& message);

    CanvasRendererList& GetRendererList() { return m_RendererList; }
    CanvasBatchData& GetBatchData() { return m_BatchData; }
    dynamic_array<Canvas*>& GetNestedCanvases() { return m_NestedCanvases; }
    float GetHierarchyOrder() const { return m_HierarchyOrder; }
    void SetHierarchyOrder(float order) { m_HierarchyOrder = order; }
    // Waits on the rebuild jobs; every change to the entries or batches comes after it.
    void WaitForJobs() { EndCanvasGeometry(m_BatchData); }
    // Detaches every renderer entry (the renderers keep their state and attach again at the next walk).
    void ReleaseEntries();
    // The camera batch renderers made from this canvas's batches; they borrow its buffers.
    CanvasBatchRendererLinks& GetBatchRenderers();
    // Takes the buffers back from every batch renderer: called before the buffers are rebuilt or freed.
    void ReleaseBatchRenderers();
    RectTransform* GetRectTransform() const;
    Transform* GetTransform() const;
    // Where the overlay draw builds this canvas's projection; it holds the last one drawn.
    Matrix4x4f& GetOverlayProjection() { return m_OverlayProjection; }

private:
    void SetTransformInterest(bool interested);
    void Unlink();
    void Link();
    void ApplyOverrideSortingChange();
    void ApplyChangedFields();
    // Placement in front of the camera without delivering; returns the transform change bits it caused.
    uint32_t MoveInFrontOfCamera();

    int32_t m_RenderMode = kCanvasRenderModeWorld;
    int32_t m_Camera = 0;
    Matrix4x4f m_OverlayProjection = Matrix4x4f::identity;
    CanvasRendererList m_RendererList;
    CanvasBatchData m_BatchData;
    Canvas* m_ParentCanvas = nullptr;
    float m_HierarchyOrder = 0.0f;
    float m_ScaleFactor = 1.0f;
    float m_ReferencePixelsPerUnit = 100.0f;
    bool m_PixelPerfect = false;
    bool m_OverridePixelPerfect = false;
    bool m_ReceivesEvents = true;
    float m_PlaneDistance = 100.0f;
    int32_t m_SortingLayerID = 0;
    int16_t m_SortingOrder = 0;
    int8_t m_TargetDisplay = 0;
    bool m_OverrideSorting = false;
    CanvasBox m_Bounds = CanvasBox::Empty();
    bool m_BoundsDirty = true;
    float m_SortingBucketNormalizedSize = 0.0f;
    bool m_BeingDestroyed = false;
    int32_t m_AdditionalShaderChannelsFlag = 0;
    float m_CachedPlaneDistance = 100.0f;
    bool m_CachedPixelPerfect = false;
    bool m_CachedOverrideSorting = false;
    float m_CachedBucketSize = 0.0f;
    int32_t m_SortingLayerValue = 0;
    dynamic_array<Canvas*> m_NestedCanvases{kMemRenderer};
    CanvasBatchRendererLinks* m_BatchRenderers = nullptr;
};

template<class TransferFunction>
void Canvas::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    StoredReference<kCameraReferenceType> camera{m_Camera};
    if constexpr (TransferIsRemapping<TransferFunction>())
    {
        transfer.Transfer(camera, "m_Camera");
        m_Camera = camera.instanceID;
        return;
    }
    else
    {
        transfer.Transfer(m_RenderMode, "m_RenderMode");
        transfer.Transfer(camera, "m_Camera");
        m_Camera = camera.instanceID;
        transfer.Transfer(m_PlaneDistance, "m_PlaneDistance");
        transfer.Transfer(m_PixelPerfect, "m_PixelPerfect");
        transfer.Transfer(m_ReceivesEvents, "m_ReceivesEvents");
        transfer.Transfer(m_OverrideSorting, "m_OverrideSorting");
        transfer.Transfer(m_OverridePixelPerfect, "m_OverridePixelPerfect");
        transfer.Transfer(m_SortingBucketNormalizedSize, "m_SortingBucketNormalizedSize");
        transfer.Transfer(m_AdditionalShaderChannelsFlag, "m_AdditionalShaderChannelsFlag");
        transfer.Align();
        transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", 1);
        transfer.Transfer(m_SortingOrder, "m_SortingOrder", 1);
        transfer.Transfer(m_TargetDisplay, "m_TargetDisplay", 1);
        // Older data had no channel choice: the text and lighting channels were always there.
        if (transfer.IsVersionSmallerOrEqual(2))
            m_AdditionalShaderChannelsFlag = 25;
    }
}
