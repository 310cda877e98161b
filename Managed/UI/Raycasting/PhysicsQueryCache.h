/*
 * Keeps one delegate per ray query in a single shared object, so raycasters call physics through
 * typed fields instead of naming the physics classes. The nested delegate types fix the arguments
 * and result of each query, and the fields hold the bound delegates. Callers fetch the object
 * through get_Singleton and invoke the field they need.
 */
#pragma once
// The physics ray queries the UI raycasters use, bound once by reflection to the physics classes of the
// build. A query whose class or method is missing stays null; callers test before invoking.
#include "Host/ManagedRuntime/Delegate.h"
#include "Managed/Engine/Core/SmallModules.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Physics/Physics.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
class PhysicsQueryCache : public System::Object
{
    MR_CLASS(PhysicsQueryCache, System::Object)
    typedef System::Array<RaycastHit> Hits3D;
    typedef System::Array<RaycastHit2D> Hits2D;

    // The bool tells whether anything was struck; the hit itself comes back through the reference
    // argument.
    class RaycastSingleCallback : public mr::DelegateOf<RaycastSingleCallback, bool, Ray, RaycastHit&, float, int32_t>
    {
        MR_CLASS(RaycastSingleCallback, System::MulticastDelegate)
    };
    class RaycastAllCallback : public mr::DelegateOf<RaycastAllCallback, Ref<Hits3D>, Ray, float, int32_t>
    {
        MR_CLASS(RaycastAllCallback, System::MulticastDelegate)
    };
    class Raycast2DCallback : public mr::DelegateOf<Raycast2DCallback, RaycastHit2D, Vector2, Vector2, float, int32_t>
    {
        MR_CLASS(Raycast2DCallback, System::MulticastDelegate)
    };
    class RayIntersectionAllCallback : public mr::DelegateOf<RayIntersectionAllCallback, Ref<Hits2D>, Ray, float, int32_t>
    {
        MR_CLASS(RayIntersectionAllCallback, System::MulticastDelegate)
    };
    // The caller supplies the array and gets back how many hits belong to this cast. Slots from
    // that count on must not be read as results.
    class RayIntersectionNonAllocCallback : public mr::DelegateOf<RayIntersectionNonAllocCallback, int32_t, Ray, Ref<Hits2D>, float, int32_t>
    {
        MR_CLASS(RayIntersectionNonAllocCallback, System::MulticastDelegate)
    };
    class RaycastNonAllocCallback : public mr::DelegateOf<RaycastNonAllocCallback, int32_t, Ray, Ref<Hits3D>, float, int32_t>
    {
        MR_CLASS(RaycastNonAllocCallback, System::MulticastDelegate)
    };

    // Shared by every raycaster, so a field replaced here changes the casts of all of them.
    static inline Ref<PhysicsQueryCache> s_PhysicsQueryCache;
    Ref<RaycastSingleCallback> raycast3D;
    Ref<RaycastAllCallback> raycast3DAll;
    Ref<Raycast2DCallback> raycast2D;
    Ref<RayIntersectionAllCallback> getRayIntersectionAll;
    Ref<RayIntersectionNonAllocCallback> getRayIntersectionAllNonAlloc;
    Ref<RaycastNonAllocCallback> getRaycastNonAlloc;

    // May be called again on the live object to bind the queries anew, as test fixtures do after
    // fields were replaced.
    void ctor();
    static Ref<PhysicsQueryCache> get_Singleton();
};
} // namespace OrvixEngine::UI
