#pragma once
// The raycaster of one canvas: the graphics under a pointer that accept raycasts and pass their own hit
// test, front first, optionally behind none of the physics objects in front of the canvas.
#include "Managed/UI/EventSystem/Raycaster.h"
#include "Managed/UI/Graphics/Graphic.h"

namespace OrvixEngine::UI
{
enum class BlockerKinds : int32_t
{
    NoBlockers = 0,
    Blockers2D = 1,
    Blockers3D = 2,
    AllBlockers = 3,
};

class GraphicRaycaster : public RaycasterBase
{
    MR_CLASS(GraphicRaycaster, RaycasterBase)
    typedef System::Collections::Generic::List<Graphic> GraphicList;
    typedef System::Comparison<Graphic> GraphicComparison;

    bool m_IgnoreReversed;
    BlockerKinds m_BlockerKinds;
    LayerMask m_BlockingLayers;
    Ref<Canvas> m_CachedCanvas;
    Ref<GraphicList> m_HitGraphics;
    // Corner bounds (min x, min y, max x, max y) of each candidate, in candidate order, for casts without a
    // camera; they hold while the candidate list and the geometry change count are the ones recorded here.
    Ref<System::Array<Vector4>> m_CandidateBounds;
    Ref<CanvasGraphicRegistry::GraphicSet> m_BoundsCandidates;
    int32_t m_BoundsVersion;
    int32_t m_BoundsCount;
    int64_t m_BoundsGeometry;

    static inline Ref<GraphicList> s_SortScratch;
    static inline Ref<GraphicComparison> s_ByDepthDescending;
    static void cctor();
    void ctor();

    bool get_ignoreReversedGraphics() { return m_IgnoreReversed; }
    void set_ignoreReversedGraphics(bool value) { m_IgnoreReversed = value; }
    BlockerKinds get_blockingObjects() { return m_BlockerKinds; }
    void set_blockingObjects(BlockerKinds value) { m_BlockerKinds = value; }
    Ref<Canvas> get_targetCanvas();
    int32_t get_sortOrderPriority() override;
    int32_t get_renderOrderPriority() override;
    Ref<Camera> get_castCamera() override;
    void AppendHits(Ref<PointerEventRecord> record, Ref<ResultList> results) override;
    static void CollectHitGraphics(Ref<Camera> eventCamera, Vector2 point, Ref<CanvasGraphicRegistry::GraphicSet> candidates, Ref<GraphicList> results);
    // CollectHitGraphics without a camera, skipping the candidates whose corner bounds leave the point out.
    void CollectHitGraphicsByBounds(Vector2 point, Ref<CanvasGraphicRegistry::GraphicSet> candidates, Ref<GraphicList> results);
    static bool IsHit(Ref<Graphic> graphic, Vector2 point, Ref<Camera> eventCamera);
    static void SortHitsInto(Ref<GraphicList> results);
    // How far blockers in front of the canvas allow hits: the nearer of the blocking distances found.
    float BlockingDistance(Ref<Camera> camera, Ray ray);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::BlockerKinds)
