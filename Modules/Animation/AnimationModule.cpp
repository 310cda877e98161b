/*
 * Brings the animation system up and takes it down again, and adapts the engine's IAnimation
 * interface to the module's free functions. RegisterAnimationModule hands the two entry points to
 * the engine's callback lists. Between them s_Interface holds the one adapter object and doubles
 * as the mark that the module is running, so a repeated start or stop does nothing.
 */
#include "Modules/Animation/AnimationModule.h"

#include <new>

#include "Modules/Animation/AnimatedPropertyEvaluator.h"
#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationPlayableOutput.h"
#include "Modules/Animation/Kinetra/HumanValueNames.h"
#include "Modules/Animation/StateMachineBehaviours.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"

namespace
{
class KinetraAnimation final : public IAnimation
{
public:
    bool BindSkinnedMeshBonesToAvatar(Object& animator, const uint32_t* hashes, int32_t count, int16_t* out) override
    {
        return AnimatorBindSkinnedMeshBones(animator, hashes, count, out);
    }
    void RegisterCustomBinding(const Type* type, int32_t bindingKind, const IAnimationBinding* binding) override
    {
        // A binding registered while no cache exists is dropped silently, so the cache has to be
        // created before the interface is installed.
        if (AnimationBindingCache* cache = GetAnimationBindingCache())
            cache->RegisterCustomBinding(type, bindingKind, binding);
    }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList* curves, System::Object* target) override
    {
        // The leading :: picks the free function; without it the name would resolve to this
        // method, which would call itself without end.
        return ::CreateAnimatedPropertyEvaluator(curves, target);
    }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { ::DestroyAnimatedPropertyEvaluator(evaluator); }
};
static_assert(alignof(KinetraAnimation) <= 16, "the interface object is placed in a 16-byte aligned block");

KinetraAnimation* s_Interface = nullptr;
} // namespace

void InitializeAnimationModule()
{
    if (s_Interface)
        return;
    kinetra::InitializeHumanValueNames();
    CreateAnimationBindingCache();
    SetSkinnedMeshSkinningHook(&ComputeAnimatorSkinMatrices);
    // Allocated and later deleted under the same label, kMemAnimation; changing one side means
    // changing the other.
    s_Interface = new (AllocateWithLabel(sizeof(KinetraAnimation), 16, kMemAnimation, kAllocateOptionNone, __FILE__, __LINE__)) KinetraAnimation();
    SetAnimationInterface(s_Interface);
    RegisterScriptCacheCreatedCallback(&UpdateScriptClassAnimationFlags);
    GetEngineCallbacks().managedAssembliesLoaded.Register(&AnimatorRebindAll);
}

void CleanupAnimationModule()
{
    if (!s_Interface)
        return;
    // Unregistering names the same functions as start-up did, so a callback added there needs its
    // counterpart here.
    UnregisterScriptCacheCreatedCallback(&UpdateScriptClassAnimationFlags);
    GetEngineCallbacks().managedAssembliesLoaded.Unregister(&AnimatorRebindAll);
    SetSkinnedMeshSkinningHook(nullptr);
    // The module's own object: a test may have installed another in its place meanwhile.
    OrvixDelete(s_Interface, kMemAnimation);
    // Null again, so that a later InitializeAnimationModule runs in full instead of returning at
    // once.
    s_Interface = nullptr;
    SetAnimationInterface(nullptr);
    DestroyAnimationBindingCache();
    kinetra::ClearHumanValueNames();
    AnimatorFrameReleaseJobs();
}

namespace
{
// The per-module hook every module registers; nothing runs it.
void NoAnimationModuleWork() {}
} // namespace

void RegisterAnimationModule(GlobalCallbacks& callbacks)
{
    callbacks.perModuleHook.Register(&NoAnimationModuleWork);
    callbacks.initialize.Register(&InitializeAnimationModule);
    callbacks.cleanup.Register(&CleanupAnimationModule);
}
