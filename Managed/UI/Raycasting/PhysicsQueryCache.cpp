/*
 * Looks up the physics queries by name at run time and keeps them as delegates, so that the UI
 * works in builds without the physics classes. The constructor resolves both classes and binds
 * each query through BindStatic, which leaves null for whatever is absent. Users reach the one
 * shared instance through get_Singleton and must test a delegate before invoking it.
 */
#include "Managed/UI/Raycasting/PhysicsQueryCache.h"

#include "Host/ManagedRuntime/Invoke.h"
#include "Host/ManagedRuntime/Type.h"

namespace OrvixEngine::UI
{
namespace
{
// The public static method of that name and exact parameter list, bound as a D; null when the class or the
// method is not in the build. When the method's own entry has the delegate's signature F the delegate calls it
// directly: the reflection invoker boxes every result, and the casts run each frame.
template<class D, class F>
Ref<D> BindStatic(Ref<System::Type> owner, const char* name, std::initializer_list<Ref<System::Type>> parameters)
{
    // The type is null when the lookup by name found no class; every query of that class then
    // stays null.
    if (!owner)
        return nullptr;
    Ref<System::Array<System::Type>> types = mr::NewArray<System::Type>(parameters);
    // The exact parameter list picks one overload, as several methods can share a name such as
    // Raycast.
    Ref<System::Reflection::MethodInfo> method = owner->GetMethod(mr::Str(name),
        System::Reflection::BindingFlags::Public | System::Reflection::BindingFlags::Static, nullptr, types, nullptr);
    if (!method)
        return nullptr;
    // Only the entry pointer is captured, so the delegate forwards its arguments without
    // reflection.
    if (F entry = mr::NativeEntry<F>(method->_method))
        return D::Create([entry](auto&&... args) { return entry(args...); });
    // Slower path for a method that has no direct entry of signature F.
    return mr::CreateDelegate<D>(method);
}
} // namespace

void PhysicsQueryCache::ctor()
{
    Super::ctor();
    using mr::TypeObjectOf;
    Ref<System::Type> physics = System::Type::GetType(mr::Str("OrvixEngine.Physics"));
    Ref<System::Type> physics2D = System::Type::GetType(mr::Str("OrvixEngine.Physics2D"));
    Ref<System::Type> ray = TypeObjectOf<Ray>();
    Ref<System::Type> distance = TypeObjectOf<float>();
    Ref<System::Type> mask = TypeObjectOf<int32_t>();
    Ref<System::Type> vector2 = TypeObjectOf<Vector2>();
    // The hit is passed by reference, so its by-reference type must be in the list; plain
    // RaycastHit would describe a different overload. F and the list have to change together.
    raycast3D = BindStatic<RaycastSingleCallback, bool (*)(Ray, RaycastHit&, float, int32_t)>(physics, "Raycast", {ray, TypeObjectOf<RaycastHit>()->MakeByRefType(), distance, mask});
    raycast2D = BindStatic<Raycast2DCallback, RaycastHit2D (*)(Vector2, Vector2, float, int32_t)>(physics2D, "Raycast", {vector2, vector2, distance, mask});
    raycast3DAll = BindStatic<RaycastAllCallback, Ref<Hits3D> (*)(Ray, float, int32_t)>(physics, "RaycastAll", {ray, distance, mask});
    getRayIntersectionAll = BindStatic<RayIntersectionAllCallback, Ref<Hits2D> (*)(Ray, float, int32_t)>(physics2D, "GetRayIntersectionAll", {ray, distance, mask});
    // The field name says AllNonAlloc, but the method looked up is GetRayIntersectionNonAlloc. The
    // result array is a parameter here, so its array type is listed.
    getRayIntersectionAllNonAlloc =
        BindStatic<RayIntersectionNonAllocCallback, int32_t (*)(Ray, Ref<Hits2D>, float, int32_t)>(physics2D, "GetRayIntersectionNonAlloc", {ray, TypeObjectOf<Hits2D>(), distance, mask});
    getRaycastNonAlloc = BindStatic<RaycastNonAllocCallback, int32_t (*)(Ray, Ref<Hits3D>, float, int32_t)>(physics, "RaycastNonAlloc", {ray, TypeObjectOf<Hits3D>(), distance, mask});
}

Ref<PhysicsQueryCache> PhysicsQueryCache::get_Singleton()
{
    // Created on first use and then kept, so a query that was not found at that time stays null.
    if (!s_PhysicsQueryCache)
        s_PhysicsQueryCache = mr::New<PhysicsQueryCache>();
    return s_PhysicsQueryCache;
}

MR_DESCRIBE(PhysicsQueryCache, kUIImage, kUINamespace)
{
    MR_STATIC_FIELD(s_PhysicsQueryCache, mr::kFieldPrivate | mr::kFieldStatic);
    MR_FIELD(raycast3D, mr::kFieldPublic);
    MR_FIELD(raycast3DAll, mr::kFieldPublic);
    MR_FIELD(raycast2D, mr::kFieldPublic);
    MR_FIELD(getRayIntersectionAll, mr::kFieldPublic);
    MR_FIELD(getRayIntersectionAllNonAlloc, mr::kFieldPublic);
    MR_FIELD(getRaycastNonAlloc, mr::kFieldPublic);
    MR_CTOR();
    MR_METHOD(get_Singleton, mr::kMethodPublic | mr::kMethodStatic);
}
// Describes one nested delegate type per use; a new delegate type needs its own line below.
#define MR_QUERY_DELEGATE(D) \
    MR_DESCRIBE_NESTED(PhysicsQueryCache::D, PhysicsQueryCache) { DescribeInvoke(b); }
MR_QUERY_DELEGATE(RaycastSingleCallback)
MR_QUERY_DELEGATE(RaycastAllCallback)
MR_QUERY_DELEGATE(Raycast2DCallback)
MR_QUERY_DELEGATE(RayIntersectionAllCallback)
MR_QUERY_DELEGATE(RayIntersectionNonAllocCallback)
MR_QUERY_DELEGATE(RaycastNonAllocCallback)
#undef MR_QUERY_DELEGATE
} // namespace OrvixEngine::UI
