#pragma once
// The one object that knows every active canvas tree: the root canvases in drawing order, per canvas the
// renderers whose state changed, and the frame's canvas work (layout, the managed will-render send, the
// rebuild of dirty trees and the drawing of overlay canvases per display).
#include <cstdint>
#include <map>
#include <set>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

class Camera;
class Canvas;
class CanvasRenderer;
class Material;

class CanvasManager : public IUISystem
{
public:
    CanvasManager() = default;
    virtual ~CanvasManager() = default;
    CanvasManager(const CanvasManager&) = delete;
    CanvasManager& operator=(const CanvasManager&) = delete;

    void InsertRootCanvas(Canvas* canvas);
    void RemoveRootCanvas(Canvas* canvas);
    void SortRootCanvases();
    int32_t GetRenderOrder(const Canvas* canvas) const;
    const dynamic_array<Canvas*>& GetRootCanvases() const { return m_RootCanvases; }

    void AddDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
    void RemoveDirtyRenderer(Canvas* canvas, CanvasRenderer* renderer);
    void DropDirtyRenderers(Canvas* canvas);
    void FlushDirtyRenderers(Canvas* canvas);

    // The frame's steps.
    void UpdateRootLayouts();
    void PlaceCameraCanvases();
    void WillRenderCanvases();
    void RenderOverlays(int32_t display);
    // The batches of world canvases and of this camera's canvases become batch renderers in its list:
    // for a camera about to render on its own, registered or not.
    void EmitForCamera(Camera& camera);
    // The same for every registered camera of the list (ids) whose target display is the display (-1: any).
    void EmitForCameraLists(const dynamic_array<int32_t>& cameras, int32_t display);
    void ReleaseCanvasGeometry();

    // Algorithm steps, reachable for the tests.
    void RebuildCanvas(Canvas& canvas);
    void WalkRenderers(Canvas& canvas);
    static void NumberAbsoluteDepths(Canvas& sortingCanvas);

private:
    void EmitToCamera(Camera& camera, bool onlyRegistered);
    dynamic_array<Canvas*> m_RootCanvases{kMemRenderer};
    std::map<Canvas*, std::set<CanvasRenderer*>> m_DirtyRenderers;
};

// Low word of a camera batch's sorting value: the sorting layer's value above, the order (offset to be
// unsigned) below, the layer's sign bit flipped so that the words compare as the signed pairs do.
uint32_t CanvasBatchSortKey(int32_t sortingLayerValue, int16_t sortingOrder);

// Null before the Canvas class is initialised and after its clean-up.
CanvasManager* GetCanvasManagerPtr();
void CreateCanvasManager();
void DestroyCanvasManager();

// The material canvases draw with when an element names none ("UI/Default"), and the one for a separate
// alpha texture ("UI/DefaultETC1"); made on first use.
Material* GetDefaultCanvasMaterial();
Material* GetETC1SupportedCanvasMaterial();
