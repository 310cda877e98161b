#include "Managed/UI/Raycasting/PhysicsQueryCache.h"

#include "Host/ManagedRuntime/Type.h"

namespace OrvixEngine::UI
{
namespace
{
// The public static method of that name and exact parameter list, bound as a D; null when the class or the
// method is not in the build.
template<class D>
Ref<D> BindStatic(Ref<System::Type> owner, const char* name, std::initializer_list<Ref<System::Type>> parameters)
{
    if (!owner)
        return nullptr;
    Ref<System::Array<System::Type>> types = mr::NewArray<System::Type>(parameters);
    Ref<System::Reflection::MethodInfo> method = owner->GetMethod(mr::Str(name),
        System::Reflection::BindingFlags::Public | System::Reflection::BindingFlags::Static, nullptr, types, nullptr);
    return method ? mr::CreateDelegate<D>(method) : nullptr;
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
    raycast3D = BindStatic<RaycastSingleCallback>(physics, "Raycast", {ray, TypeObjectOf<RaycastHit>()->MakeByRefType(), distance, mask});
    raycast2D = BindStatic<Raycast2DCallback>(physics2D, "Raycast", {vector2, vector2, distance, mask});
    raycast3DAll = BindStatic<RaycastAllCallback>(physics, "RaycastAll", {ray, distance, mask});
    getRayIntersectionAll = BindStatic<RayIntersectionAllCallback>(physics2D, "GetRayIntersectionAll", {ray, distance, mask});
    getRayIntersectionAllNonAlloc =
        BindStatic<RayIntersectionNonAllocCallback>(physics2D, "GetRayIntersectionNonAlloc", {ray, TypeObjectOf<Hits2D>(), distance, mask});
    getRaycastNonAlloc = BindStatic<RaycastNonAllocCallback>(physics, "RaycastNonAlloc", {ray, TypeObjectOf<Hits3D>(), distance, mask});
}

Ref<PhysicsQueryCache> PhysicsQueryCache::get_Singleton()
{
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
#define MR_QUERY_DELEGATE(D) \
    MR_DESCRIBE_NESTED(PhysicsQueryCache::D, PhysicsQueryCache) { b.template Method<&D::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual); }
MR_QUERY_DELEGATE(RaycastSingleCallback)
MR_QUERY_DELEGATE(RaycastAllCallback)
MR_QUERY_DELEGATE(Raycast2DCallback)
MR_QUERY_DELEGATE(RayIntersectionAllCallback)
MR_QUERY_DELEGATE(RayIntersectionNonAllocCallback)
MR_QUERY_DELEGATE(RaycastNonAllocCallback)
#undef MR_QUERY_DELEGATE
} // namespace OrvixEngine::UI
