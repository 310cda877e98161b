#include "Managed/Engine/Animation/Animation.h"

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
