#pragma once
// The hit record of a raycast, the base of raycasters and the registry enabled raycasters enlist in.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine
{
class Camera;
}

namespace OrvixEngine::UI
{
class RaycasterBase;
class PointerEventRecord;

// Copied on assignment. All zeros (a zero normal included) is what the modules store for no hit.
struct RaycastResult
{
    Ref<GameObject> m_GameObject;
    Ref<RaycasterBase> raycaster;
    float hitDistance;
    float appendIndex;
    int32_t graphicDepth;
    int32_t sortLayerId;
    int32_t orderInLayer;
    Vector3 worldPosition;
    Vector3 worldNormal;
    Vector2 pointerScreenPosition;

    Ref<GameObject> get_gameObject() const { return m_GameObject; }
    void set_gameObject(Ref<GameObject> value) { m_GameObject = value; }
    bool IsValidHit() const;
    void ClearHit();
    Ref<String> ToString() const;
};

class RaycasterBase : public UIComponent
{
    MR_CLASS(RaycasterBase, UIComponent)
    typedef System::Collections::Generic::List<RaycastResult> ResultList;

    virtual void AppendHits(Ref<PointerEventRecord> record, Ref<ResultList> results) = 0;
    virtual Ref<Camera> get_castCamera() = 0;
    // Kept for scripts that read it; the ranking uses the sort-order and render-order priorities.
    virtual int32_t get_legacyPriority() { return 0; }
    virtual int32_t get_sortOrderPriority() { return INT32_MIN; }
    virtual int32_t get_renderOrderPriority() { return INT32_MIN; }

    void OnEnable() override;
    void OnDisable() override;
    Ref<String> ToString() override;
};

// Enabled raycasters in enlistment order.
class RaycasterRegistry : public System::Object
{
    MR_CLASS(RaycasterRegistry, System::Object)
    typedef System::Collections::Generic::List<RaycasterBase> RaycasterList;
    static inline Ref<RaycasterList> s_Raycasters;

    static void cctor();
    static void Register(Ref<RaycasterBase> raycaster);
    static void Unregister(Ref<RaycasterBase> raycaster);
    // The live list: callers skip entries that were destroyed.
    static Ref<RaycasterList> All();
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::RaycastResult)
