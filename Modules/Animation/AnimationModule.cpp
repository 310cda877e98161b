#include "Modules/Animation/AnimationModule.h"

#include "Modules/Animation/AnimatedPropertyEvaluator.h"
#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationPlayableOutput.h"
#include "Modules/Animation/Kinetra/HumanValueNames.h"
#include "Modules/Animation/StateMachineBehaviours.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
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
        if (AnimationBindingCache* cache = GetAnimationBindingCache())
            cache->RegisterCustomBinding(type, bindingKind, binding);
    }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList* curves, System::Object* target) override
    {
        return ::CreateAnimatedPropertyEvaluator(curves, target);
    }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { ::DestroyAnimatedPropertyEvaluator(evaluator); }
    const Type* GetAnimatorType() override { return TypeOf(Animator); }
    void ComputeSkinPose(SkinPoseJob* job) override { ComputeAnimatorSkinMatrices(job); }
};

KinetraAnimation* s_Interface = nullptr;
} // namespace

void InitializeAnimationModule()
{
    if (s_Interface)
        return;
    kinetra::InitializeHumanValueNames();
    CreateAnimationBindingCache();
    s_Interface = OrvixNew<KinetraAnimation>(kMemAnimation);
    SetAnimationInterface(s_Interface);
    RegisterScriptCacheCreatedCallback(&UpdateScriptClassAnimationFlags);
    GetEngineCallbacks().managedAssembliesLoaded.Register(&AnimatorRebindAll);
}

void CleanupAnimationModule()
{
    if (!s_Interface)
        return;
    UnregisterScriptCacheCreatedCallback(&UpdateScriptClassAnimationFlags);
    GetEngineCallbacks().managedAssembliesLoaded.Unregister(&AnimatorRebindAll);
    SetAnimationInterface(nullptr);
    OrvixDelete(s_Interface, kMemAnimation);
    s_Interface = nullptr;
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
