#pragma once
// The renderer that leaves a ribbon behind its moving game object. Each recorded world position lives for
// m_Time seconds; every camera that sees the trail turns the live points and the current position into a
// strip (Runtime/Meshes/Trails). The point ring and the line parameters are shared by reference with the
// geometry jobs of a frame and copied before the renderer writes them.
#include <atomic>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Meshes/LineParameters.h"
#include "Runtime/Meshes/Renderer.h"

class RendererScene;
class Transform;

struct TrailPoint
{
    Vector3f position;
    float time;
};

struct TrailPointList
{
    MemoryLabel label;
    std::atomic<uint32_t> refCount{1};
    dynamic_array<TrailPoint> points;
    explicit TrailPointList(MemoryLabel memoryLabel) : label(memoryLabel), points(memoryLabel) {}
};
void TrailPointListAddRef(TrailPointList& list);
void TrailPointListRelease(TrailPointList* list);

// Five packed colours of the oldest stored trails.
struct StoredLegacyColors
{
    ORVIX_DECLARE_SERIALIZE(DeprecatedColors)
    StoredPackedColor colors[5];
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[5] = {"m_Color[0]", "m_Color[1]", "m_Color[2]", "m_Color[3]", "m_Color[4]"};
        for (int32_t i = 0; i < 5; ++i)
            transfer.Transfer(colors[i], kNames[i]);
    }
};

class TrailRenderer : public Renderer
{
    ORVIX_DECLARE_OBJECT(TrailRenderer, Renderer)
public:
    ~TrailRenderer() override;
    // Trails take their bounds in their own transform update.
    static void InitializeClass();
    static void CleanupClass();
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    // Recording happens in the per-frame transform update: a transform that moved, turned or scaled since
    // the trail point system last looked records its position and expires old points before the bounds
    // are taken.
    AABB ComputeLocalAABB() override;
    // A changed transform's position: recorded, old points expired, the point bounds widened.
    void RecordPosition(const Vector3f& position);
    // Writes the world bounds (the points, the position and half the width multiplier around them), the
    // local bounds, the transform type and the world matrices.
    void ApplyTransformChange(RendererJobData& data, const Transform& transform, const Matrix4x4f& world);
    // While in the scene the trail's transform reports its changes to the trail point system.
    void OnAddedToScene() override;
    void OnRemovedFromScene() override;
    // The trail point system's handle (-1 while it is not registered).
    static int32_t GetTrailPointSystem();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void AddPoint(const Vector3f& position);
    // Mode 1 (a camera prepares the trail) may destroy an autodestructing game object whose trail faded.
    void RemoveExpiredPoints(int32_t mode);

    int32_t GetPointCount() const { return m_PointCount; }
    int32_t GetOldestIndex() const { return m_OldestIndex; }
    int32_t GetNewestIndex() const { return m_NewestIndex; }
    TrailPointList& GetPointList() const { return *m_Points; }
    // The ring's live point k, oldest first.
    const TrailPoint& GetPoint(int32_t k) const;
    LineParameters& GetParameters() const { return *m_Parameters; }
    // Before writing the parameters.
    LineParameters& GetWritableParameters();
    bool HasPointBounds() const;
    const Vector3f& GetPointBoundsMin() const { return m_BoundsMin; }
    const Vector3f& GetPointBoundsMax() const { return m_BoundsMax; }
    bool HadLivePoints() const { return m_HadLivePoints; }

    float m_Time = 0.0f;
    float m_MinVertexDistance = 0.0f;
    bool m_Autodestruct = false;

    // Where the current camera's geometry job wrote this trail's vertices.
    DynamicVBOChunkHandle m_Chunk;
    uint32_t m_FirstVertexByte = 0;
    bool m_HasLightingData = false;

private:
    void MakePointsUnique();
    void ComputeBounds(const Matrix4x4f& world, AABB& worldBounds, AABB& localBounds) const;
    void UpdatePointBounds(const Vector3f& position);
    void ClearPoints();

    bool m_BoundsDirty = true;
    bool m_HadLivePoints = false;
    TrailPointList* m_Points = nullptr;
    int32_t m_NewestIndex = 0;
    int32_t m_OldestIndex = 0;
    int32_t m_PointCount = 0;
    Vector3f m_BoundsMin, m_BoundsMax;
    LineParameters* m_Parameters = nullptr;
    int32_t m_InterestedTransform = 0; // the transform that reports to the trail point system
};

template<class TransferFunction>
void TrailRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Time, "m_Time");
        if constexpr (TransferFunction::IsReading())
            LineParametersMakeUnique(m_Parameters);
        transfer.Transfer(*m_Parameters, "m_Parameters");
        transfer.Transfer(m_MinVertexDistance, "m_MinVertexDistance");
        transfer.Transfer(m_Autodestruct, "m_Autodestruct");
        if (transfer.IsOldVersion(1))
        {
            float startWidth = 0.0f, endWidth = 0.0f;
            transfer.Transfer(startWidth, "m_StartWidth");
            transfer.Transfer(endWidth, "m_EndWidth");
            LineParametersSetLegacyWidths(*m_Parameters, startWidth, endWidth);
            StoredLegacyColors legacy;
            transfer.Transfer(legacy, "m_Colors");
            GradientColorKey colorKeys[5];
            GradientAlphaKey alphaKeys[5];
            for (int32_t i = 0; i < 5; ++i)
            {
                const ColorRGBA c = ColorFromPacked32(legacy.colors[i].rgba);
                colorKeys[i] = GradientColorKey{c, static_cast<float>(i) * 0.25f};
                alphaKeys[i] = GradientAlphaKey{c.a, static_cast<float>(i) * 0.25f};
            }
            GradientSetColorKeys(m_Parameters->colorGradient, colorKeys, 5);
            GradientSetAlphaKeys(m_Parameters->colorGradient, alphaKeys, 5);
        }
        if constexpr (TransferFunction::IsReading())
            if (!m_Autodestruct)
                m_HadLivePoints = false;
    }
}

// The transform-change handler of trail renderers (renderer type 6).
void TrailRendererUpdateTransformInfo(RendererJobData& data, const TransformAccess* nodes, const uint64_t* bits, uint32_t count);

class GenericPropertyBinding;
class IAnimation;
class IAnimationBinding;
// The animatable "m_Parameters.widthMultiplier" of trail renderers.
void AddTrailRendererGenericProperties(GenericPropertyBinding& binding);
constexpr int32_t kTrailRendererBindingKind = 30;
// Gives the animation module the trails' binding (nothing without a module); null before the class starts.
void RegisterTrailRendererAnimationBinding(IAnimation* animation);
const IAnimationBinding* GetTrailRendererAnimationBinding();
