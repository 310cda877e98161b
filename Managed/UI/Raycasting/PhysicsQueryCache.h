#pragma once
// The physics queries the UI raycasters may use, bound once to the physics modules that are present. A
// query is absent when its module is; callers test before calling.
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
class PhysicsQueryCache : public System::Object
{
    MR_CLASS(PhysicsQueryCache, System::Object)
    // The distance of the first hit along the ray within the reach, on the masked layers; false for no hit.
    typedef bool (*FirstHitDistance)(Ray ray, float reach, int32_t layerMask, float& distance);

    static inline Ref<PhysicsQueryCache> s_Instance;
    FirstHitDistance raycast3D;
    FirstHitDistance raycast2D;

    static Ref<PhysicsQueryCache> get_instance();
};
} // namespace OrvixEngine::UI
