#include "Managed/UI/Raycasting/PhysicsQueryCache.h"

namespace OrvixEngine::UI
{
Ref<PhysicsQueryCache> PhysicsQueryCache::get_instance()
{
    // Neither physics module offers a ray query to managed code yet, so both stay absent until one does.
    if (!s_Instance)
        s_Instance = mr::New<PhysicsQueryCache>();
    return s_Instance;
}

MR_DESCRIBE(PhysicsQueryCache, kUIImage, kUINamespace)
{
    MR_STATIC_FIELD(s_Instance, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CTOR();
    MR_METHOD(get_instance, mr::kMethodPublic | mr::kMethodStatic);
}
} // namespace OrvixEngine::UI
