#pragma once
// Raycasters that let pointer events reach scene objects: a physics ray through the pointer from the
// object's camera, each collider hit reported like a UI element for the event system to rank.
#include "Managed/UI/EventSystem/Raycaster.h"
#include "Managed/UI/Raycasting/PhysicsQueryCache.h"

namespace OrvixEngine::UI
{
class PhysicsRaycaster : public RaycasterBase
{
    MR_CLASS(PhysicsRaycaster, RaycasterBase)
    static constexpr int32_t NoMaskSet = -1;
    // What an object without a camera reports as its depth, below any real camera.
    static constexpr int32_t kNoCameraDepth = 0xFFFFFF;

    Ref<Camera> m_CastCamera;
    LayerMask m_LayerMask;
    int32_t m_HitCapacity;
    int32_t m_AllocatedHitCapacity;
    Ref<PhysicsQueryCache::Hits3D> m_HitBuffer;

    void ctor();
    Ref<Camera> get_castCamera() override;
    int32_t get_cameraDepth();
    int32_t get_effectiveMask();
    LayerMask get_layerMask() { return m_LayerMask; }
    void set_layerMask(LayerMask value) { m_LayerMask = value; }
    int32_t get_hitCapacity() { return m_HitCapacity; }
    void set_hitCapacity(int32_t value) { m_HitCapacity = value; }
    // The ray through the pointer and how far along it the camera sees.
    void BuildPointerRay(Ref<PointerEventRecord> record, Ray& ray, float& distance);
    void AppendHits(Ref<PointerEventRecord> record, Ref<ResultList> results) override;
};

class Physics2DRaycaster : public PhysicsRaycaster
{
    MR_CLASS(Physics2DRaycaster, PhysicsRaycaster)
    Ref<PhysicsQueryCache::Hits2D> m_HitBuffer2D;

    void AppendHits(Ref<PointerEventRecord> record, Ref<ResultList> results) override;
};
} // namespace OrvixEngine::UI
