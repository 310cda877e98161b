#include "Managed/Engine/Animation/Animation.h"

#include <cstddef>

namespace OrvixEngine
{
const char kAnimationModule[] = "OrvixEngine.AnimationModule.dll";

MR_DESCRIBE(Animator, kAnimationModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(SetTrigger);
    MR_METHOD(ResetTrigger);
    MR_OVERLOAD(Play, void(Ref<String>, int32_t, float));
    MR_OVERLOAD(Play, void(int32_t, int32_t, float));
    MR_METHOD(get_hasBoundPlayables);
    MR_METHOD(StringToHash);
    MR_METHOD(SetTriggerString);
    MR_METHOD(ResetTriggerString);
}
MR_DESCRIBE(StateMachineBehaviour, kAnimationModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(AnimationEvent, kAnimationModule, "OrvixEngine")
{
    MR_CTOR();
    MR_FIELD(m_Time, mr::kFieldPrivate);
    MR_FIELD(m_FunctionName, mr::kFieldPrivate);
    MR_FIELD(m_StringParameter, mr::kFieldPrivate);
    MR_FIELD(m_ObjectReferenceParameter, mr::kFieldPrivate);
    MR_FIELD(m_FloatParameter, mr::kFieldPrivate);
    MR_FIELD(m_IntParameter, mr::kFieldPrivate);
    MR_FIELD(m_MessageOptions, mr::kFieldPrivate);
    MR_FIELD(m_Source, mr::kFieldPrivate);
    MR_FIELD(m_StateSender, mr::kFieldPrivate);
    MR_FIELD(m_AnimatorStateInfo, mr::kFieldPrivate);
    MR_FIELD(m_AnimatorClipInfo, mr::kFieldPrivate);
    MR_METHOD(get_time);
    MR_METHOD(get_functionName);
    MR_METHOD(get_stringParameter);
    MR_METHOD(get_objectReferenceParameter);
    MR_METHOD(get_floatParameter);
    MR_METHOD(get_intParameter);
    MR_METHOD(get_isFiredByAnimator);
    MR_METHOD(get_animatorStateInfo);
    MR_METHOD(get_animatorClipInfo);
}
MR_DESCRIBE(SharedBetweenAnimatorsAttribute, kAnimationModule, "OrvixEngine") { MR_CTOR(); }
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::AnimatorStateInfo, OrvixEngine::kAnimationModule, "OrvixEngine")
{
    MR_FIELD(m_Name, mr::kFieldPrivate);
    MR_FIELD(m_Path, mr::kFieldPrivate);
    MR_FIELD(m_FullPath, mr::kFieldPrivate);
    MR_FIELD(m_NormalizedTime, mr::kFieldPrivate);
    MR_FIELD(m_Length, mr::kFieldPrivate);
    MR_FIELD(m_Speed, mr::kFieldPrivate);
    MR_FIELD(m_SpeedMultiplier, mr::kFieldPrivate);
    MR_FIELD(m_Tag, mr::kFieldPrivate);
    MR_FIELD(m_Loop, mr::kFieldPrivate);
    MR_METHOD(get_shortNameHash);
    MR_METHOD(get_fullPathHash);
    MR_METHOD(get_normalizedTime);
    MR_METHOD(get_length);
    MR_METHOD(get_loop);
    MR_METHOD(IsName);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::AnimatorClipInfo, OrvixEngine::kAnimationModule, "OrvixEngine")
{
    MR_FIELD(m_ClipInstanceID, mr::kFieldPrivate);
    MR_FIELD(m_Weight, mr::kFieldPrivate);
    MR_METHOD(get_weight);
}

// The engine writes the event's fields at these places after the object header.
static_assert(offsetof(OrvixEngine::AnimationEvent, m_FunctionName) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 8);
static_assert(offsetof(OrvixEngine::AnimationEvent, m_FloatParameter) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 32);
static_assert(offsetof(OrvixEngine::AnimationEvent, m_StateSender) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 48);
static_assert(offsetof(OrvixEngine::AnimationEvent, m_AnimatorStateInfo) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 56);
static_assert(offsetof(OrvixEngine::AnimationEvent, m_AnimatorClipInfo) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 92);
static_assert(offsetof(OrvixEngine::AnimationEvent, m_AnimatorClipInfo) + sizeof(OrvixEngine::AnimatorClipInfo) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 100);
