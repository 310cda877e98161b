#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
const ScriptingLookupOps* s_Ops = nullptr;
PhysicsModuleScriptingClasses* s_PhysicsClasses = nullptr;
AnimationModuleScriptingClasses* s_AnimationClasses = nullptr;
bool s_PhysicsPairRegistered = false;
bool s_AnimationPairRegistered = false;

const char kPhysicsAssembly[] = "OrvixEngine.PhysicsModule.dll";
const char kAnimationAssembly[] = "OrvixEngine.AnimationModule.dll";
const char kEngine[] = "OrvixEngine";
const char kAnimations[] = "OrvixEngine.Animations";

ScriptingClassPtr FindClass(const char* assembly, const char* nameSpace, const char* name, bool reportMissing)
{
    ScriptingClassPtr found = s_Ops && s_Ops->findClass ? s_Ops->findClass(assembly, nameSpace, name) : nullptr;
    if (!found && reportMissing)
        ErrorStringFormat("Unable to find type [%s]%s.%s", assembly, nameSpace, name);
    return found;
}

ScriptingMethodPtr FindMethod(const char* assembly, const char* className, const char* method)
{
    return s_Ops && s_Ops->findMethod ? s_Ops->findMethod(assembly, kEngine, className, method) : nullptr;
}

template<class T>
T* AllocateRecord()
{
    void* memory = AllocateWithLabel(sizeof(T), 16, kMemScriptManager, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory)
        memset(memory, 0, sizeof(T));
    return static_cast<T*>(memory);
}

// The set-up half rebuilds: a record made before the assemblies were open holds only nulls.
void BuildPhysics()
{
    ReleasePhysicsModuleScriptingClasses();
    GetPhysicsModuleScriptingClasses();
}
void BuildAnimation()
{
    ReleaseAnimationModuleScriptingClasses();
    GetAnimationModuleScriptingClasses();
}

const PhysicsModuleScriptingClasses kNoPhysicsClasses = {};
const AnimationModuleScriptingClasses kNoAnimationClasses = {};
} // namespace

void SetScriptingLookupOps(const ScriptingLookupOps* ops) { s_Ops = ops; }

const PhysicsModuleScriptingClasses& GetPhysicsModuleScriptingClasses()
{
    if (s_PhysicsClasses)
        return *s_PhysicsClasses;
    PhysicsModuleScriptingClasses* r = AllocateRecord<PhysicsModuleScriptingClasses>();
    if (!r)
        return kNoPhysicsClasses;
    s_PhysicsClasses = r;
    const char* a = kPhysicsAssembly;
    r->boxCollider = FindClass(a, kEngine, "BoxCollider", true);
    r->capsuleCollider = FindClass(a, kEngine, "CapsuleCollider", true);
    r->collider = FindClass(a, kEngine, "Collider", true);
    r->collision = FindClass(a, kEngine, "Collision", true);
    r->contactPoint = FindClass(a, kEngine, "ContactPoint", false);
    r->controllerColliderHit = FindClass(a, kEngine, "ControllerColliderHit", true);
    r->meshCollider = FindClass(a, kEngine, "MeshCollider", true);
    r->physicsRaycast = FindMethod(a, "Physics", "Raycast");
    r->physicsRaycastAll = FindMethod(a, "Physics", "RaycastAll");
    r->raycastHit = FindClass(a, kEngine, "RaycastHit", false);
    r->sphereCollider = FindClass(a, kEngine, "SphereCollider", true);
    if (!s_PhysicsPairRegistered && s_Ops && s_Ops->registerCallbackPair)
    {
        s_PhysicsPairRegistered = true;
        s_Ops->registerCallbackPair(&BuildPhysics, &ReleasePhysicsModuleScriptingClasses);
    }
    return *r;
}

const AnimationModuleScriptingClasses& GetAnimationModuleScriptingClasses()
{
    if (s_AnimationClasses)
        return *s_AnimationClasses;
    AnimationModuleScriptingClasses* r = AllocateRecord<AnimationModuleScriptingClasses>();
    if (!r)
        return kNoAnimationClasses;
    s_AnimationClasses = r;
    const char* a = kAnimationAssembly;
    r->animationEvent = FindClass(a, kEngine, "AnimationEvent", true);
    r->animationClipPlayable = FindClass(a, kAnimations, "AnimationClipPlayable", true);
    r->animationLayerMixerPlayable = FindClass(a, kAnimations, "AnimationLayerMixerPlayable", true);
    r->animationMixerPlayable = FindClass(a, kAnimations, "AnimationMixerPlayable", true);
    r->animationOffsetPlayable = FindClass(a, kAnimations, "AnimationOffsetPlayable", true);
    r->animationPlayableOutput = FindClass(a, kAnimations, "AnimationPlayableOutput", true);
    r->animatorControllerPlayable = FindClass(a, kAnimations, "AnimatorControllerPlayable", true);
    r->animationState = FindClass(a, kEngine, "AnimationState", false);
    r->animator = FindClass(a, kEngine, "Animator", false);
    r->animatorClipInfo = FindClass(a, kEngine, "AnimatorClipInfo", false);
    r->animatorControllerParameter = FindClass(a, kEngine, "AnimatorControllerParameter", false);
    r->animatorStateInfo = FindClass(a, kEngine, "AnimatorStateInfo", true);
    r->animatorTransitionInfo = FindClass(a, kEngine, "AnimatorTransitionInfo", true);
    r->humanBone = FindClass(a, kEngine, "HumanBone", true);
    r->sharedBetweenAnimatorsAttribute = FindClass(a, kEngine, "SharedBetweenAnimatorsAttribute", true);
    r->skeletonBone = FindClass(a, kEngine, "SkeletonBone", true);
    r->stateMachineBehaviour = FindClass(a, kEngine, "StateMachineBehaviour", true);
    if (!s_AnimationPairRegistered && s_Ops && s_Ops->registerCallbackPair)
    {
        s_AnimationPairRegistered = true;
        s_Ops->registerCallbackPair(&BuildAnimation, &ReleaseAnimationModuleScriptingClasses);
    }
    return *r;
}

void ReleasePhysicsModuleScriptingClasses()
{
    if (!s_PhysicsClasses)
        return;
    FreeWithLabel(s_PhysicsClasses, kMemScriptManager);
    s_PhysicsClasses = nullptr;
}

void ReleaseAnimationModuleScriptingClasses()
{
    if (!s_AnimationClasses)
        return;
    FreeWithLabel(s_AnimationClasses, kMemScriptManager);
    s_AnimationClasses = nullptr;
}
