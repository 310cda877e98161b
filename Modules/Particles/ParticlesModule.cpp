/*
 * Builds and tears down the particle interface object and starts systems by walking the transform
 * tree. The engine callbacks drive creation and destruction, and both look at the registered
 * interface pointer first to decide whether there is work. A managed Play syncs the system, finds
 * its transform and enters the recursive walk, which shares one list across the whole tree.
 */
#include "Modules/Particles/ParticlesModule.h"

#include <algorithm>
#include <new>

#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemTransforms.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
class ParticlesModule : public IParticleSystem
{
public:
    void SyncAll() override
    {
        if (ParticleUpdateManager* manager = GetParticleUpdateManagerPtr())
            manager->SyncAll();
    }
};

void NoParticleModuleWork() {}

// Depth first, parent before children. `visited` holds the sub-emitters of the systems met so far,
// not the systems played, so a sub-emitter reached before the system that lists it still gets
// Play.
void PlayHierarchy(Transform& transform, bool withChildren, dynamic_array<ParticleSystem*>& visited)
{
    if (transform.GetGameObjectPtr() != nullptr)
        if (ParticleSystem* system = transform.GetGameObject().QueryComponent<ParticleSystem>())
        {
            // Added before the search below, so a system that lists itself is not played either.
            dynamic_array<ParticleSystem*> subs(kMemTempAlloc);
            CollectParticleSubEmitters(*system, subs);
            for (ParticleSystem* s : subs)
                visited.push_back(s);
            if (std::find(visited.begin(), visited.end(), system) != visited.end())
            {
                ParticleSystemUpdateCachedTransforms(*system, transform, false);
                ParticleSystemSetTransformInterest(*system, true);
            }
            else
                system->Play(true);
        }
    if (!withChildren)
        return;
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            PlayHierarchy(*child, true, visited);
}
} // namespace

void RegisterParticleSystemModuleInterface(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&CreateParticleSystemModuleInterface);
    callbacks.perModuleHook.Register(&NoParticleModuleWork);
    callbacks.cleanup.Register(&DestroyParticleSystemModuleInterface);
}

void CreateParticleSystemModuleInterface()
{
    if (GetParticleSystemInterface() != nullptr)
        return;
    // Raw labelled memory plus placement new, so destruction must pair an explicit destructor call
    // with FreeWithLabel under the same label. If allocation fails, the interface stays null.
    void* memory = AllocateWithLabel(sizeof(ParticlesModule), 16, kMemParticles, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory != nullptr)
        SetParticleSystemInterface(new (memory) ParticlesModule());
}

void DestroyParticleSystemModuleInterface()
{
    IParticleSystem* module = GetParticleSystemInterface();
    if (module == nullptr)
        return;
    module->~IParticleSystem();
    FreeWithLabel(module, kMemParticles);
    // Clearing the pointer makes a second destroy return early and lets a later create build a new
    // object.
    SetParticleSystemInterface(nullptr);
}

void ParticleSystemPlayHierarchy(Transform& transform, bool withChildren)
{
    dynamic_array<ParticleSystem*> visited(kMemTempAlloc);
    // A starting capacity, not a limit.
    visited.reserve(32);
    PlayHierarchy(transform, withChildren, visited);
}

void ParticleSystemPlayFromScript(ParticleSystem& system, bool withChildren)
{
    ParticleSystemSyncJob(system, true);
    if (system.GetGameObjectPtr() == nullptr)
        return;
    if (Transform* transform = system.GetGameObject().QueryComponent<Transform>())
        ParticleSystemPlayHierarchy(*transform, withChildren);
}
