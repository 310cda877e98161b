#pragma once
// The managed classes and methods the physics and animation modules need from native code, looked up by
// name once and kept until managed code is torn down.
#include <cstdint>

#include "Runtime/Foundation/Modules/ScriptingHandles.h"

// What the scripting layer offers these caches; installed by the scripting bridge. Without it every
// entry stays null.
struct ScriptingLookupOps
{
    // Null when absent; no message.
    ScriptingClassPtr (*findClass)(const char* assembly, const char* nameSpace, const char* name);
    // Null when absent, after the layer reported it.
    ScriptingMethodPtr (*findMethod)(const char* assembly, const char* nameSpace, const char* className, const char* method);
    // Adds each function, at most once, to the set-up and the tear-down list of managed code.
    void (*registerCallbackPair)(void (*setUp)(), void (*tearDown)());
};
void SetScriptingLookupOps(const ScriptingLookupOps* ops);

struct PhysicsModuleScriptingClasses
{
    ScriptingClassPtr boxCollider;
    ScriptingClassPtr capsuleCollider;
    ScriptingClassPtr collider;
    ScriptingClassPtr collision;
    ScriptingClassPtr contactPoint;
    ScriptingClassPtr controllerColliderHit;
    ScriptingClassPtr meshCollider;
    ScriptingMethodPtr physicsRaycast;
    ScriptingMethodPtr physicsRaycastAll;
    ScriptingClassPtr raycastHit;
    ScriptingClassPtr sphereCollider;
};

struct AnimationModuleScriptingClasses
{
    ScriptingClassPtr animationEvent;
    ScriptingClassPtr animationClipPlayable;
    ScriptingClassPtr animationLayerMixerPlayable;
    ScriptingClassPtr animationMixerPlayable;
    ScriptingClassPtr animationOffsetPlayable;
    ScriptingClassPtr animationPlayableOutput;
    ScriptingClassPtr animatorControllerPlayable;
    ScriptingClassPtr animationState;
    ScriptingClassPtr animator;
    ScriptingClassPtr animatorClipInfo;
    ScriptingClassPtr animatorControllerParameter;
    ScriptingClassPtr animatorStateInfo;
    ScriptingClassPtr animatorTransitionInfo;
    ScriptingClassPtr humanBone;
    ScriptingClassPtr sharedBetweenAnimatorsAttribute;
    ScriptingClassPtr skeletonBone;
    ScriptingClassPtr stateMachineBehaviour;
};

// Built on first call; rebuilt after managed code was torn down and set up again.
const PhysicsModuleScriptingClasses& GetPhysicsModuleScriptingClasses();
const AnimationModuleScriptingClasses& GetAnimationModuleScriptingClasses();
// The tear-down half (also registered with the scripting layer): frees the record.
void ReleasePhysicsModuleScriptingClasses();
void ReleaseAnimationModuleScriptingClasses();
