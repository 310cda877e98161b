/*
 * Decides whether two character controllers may collide and gathers the hits a moving controller
 * reports. The filter first tests the game objects' layers, then the layers and ignore sets read
 * from the filter data of each controller's first shape. Both hit callbacks end in one function
 * that appends a record to an array, which stays there for the caller to read and empty. The
 * controllers' user data must hold their owning component, since the way back to a game object
 * runs through it.
 */
#include "Modules/Physics/ControllerCallbacks.h"

#include "Modules/Physics/Collider.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

// Not tracked in the supported-message masks; the argument is a managed object.
MessageIdentifier kControllerColliderHit("OnControllerColliderHit", kMessageScriptsReceive, &g_NonObjectTypeRecord_MonoObject, "ControllerColliderHit");

namespace
{
GameObject* OwnerObject(const PxController& controller)
{
    Component* owner = static_cast<Component*>(controller.getUserData());
    return owner ? owner->GetGameObjectPtr() : nullptr;
}

// The actor's first shape stands for the whole controller. Without an actor or shape the result is
// a default PxFilterData, whose words are all zero.
PxFilterData FirstShapeQueryData(const PxController& controller)
{
    PxShape* shape = nullptr;
    if (PxRigidDynamic* actor = controller.getActor())
        actor->getShapes(&shape, 1, 0);
    return shape ? shape->getQueryFilterData() : PxFilterData();
}
} // namespace

bool ControllerFilterCallback::filter(const PxController& a, const PxController& b)
{
    GameObject* goA = OwnerObject(a);
    GameObject* goB = OwnerObject(b);
    // With an owner or the manager gone there is no layer to test, so the pair is let through.
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (!goA || !goB || !manager)
        return true;
    // Only A's word is read, as in the pair filter.
    if ((manager->GetLayerCollisionMatrix()[goA->GetLayer() & 31] & (1u << (goB->GetLayer() & 31))) == 0)
        return false;
    // The shapes carry their own copy of the layer in the low eight bits of word 0, so this second
    // test follows what the shapes hold, not what the game objects say now.
    const PxFilterData dataA = FirstShapeQueryData(a);
    const PxFilterData dataB = FirstShapeQueryData(b);
    const bool layersIgnored = manager->IgnoresLayerCollision(static_cast<int32_t>(dataA.word0 & 0xff), static_cast<int32_t>(dataB.word0 & 0xff));
    Collider* colliderA = ColliderFromFilterData(dataA);
    Collider* colliderB = ColliderFromFilterData(dataB);
    const bool pairIgnored = colliderA && colliderB && colliderA->IgnoresCollider(colliderB);
    return !layersIgnored && !pairIgnored;
}

void ControllerHitReport::onShapeHit(const PxControllerShapeHit& hit) { Record(hit, hit.shape ? static_cast<Object*>(hit.shape->userData) : nullptr); }

void ControllerHitReport::onControllerHit(const PxControllersHit& hit)
{
    Record(hit, hit.other ? static_cast<Object*>(hit.other->getUserData()) : nullptr);
}

void ControllerHitReport::Record(const PxControllerHit& hit, Object* other)
{
    // A hit is dropped here unless the moving controller's object handles the message, so the
    // array does not grow for objects that would ignore it. The position is narrowed from double
    // to float.
    GameObject* go = hit.controller ? OwnerObject(*hit.controller) : nullptr;
    if (!go || !GameObjectWillHandleMessage(go, kControllerColliderHit))
        return;
    m_Records.push_back(ControllerHitRecord{other,
        Vector3f(static_cast<float>(hit.worldPos.x), static_cast<float>(hit.worldPos.y), static_cast<float>(hit.worldPos.z)),
        Vector3f(hit.worldNormal.x, hit.worldNormal.y, hit.worldNormal.z), Vector3f(hit.dir.x, hit.dir.y, hit.dir.z), hit.length});
}

namespace
{
// One of each for the process, built at start-up; the report's array is freed at exit.
ControllerFilterCallback s_ControllerFilter;
ControllerHitReport s_ControllerHitReport;
} // namespace

ControllerFilterCallback& GetControllerFilterCallback() { return s_ControllerFilter; }

ControllerHitReport& GetControllerHitReport() { return s_ControllerHitReport; }
