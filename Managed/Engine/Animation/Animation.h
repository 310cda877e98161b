#pragma once
// The managed face of the animator: play states by name or hash and set or reset triggers by name; the
// state machine behaviour base that controllers instantiate per Animator, the attribute that makes one
// instance serve every Animator, the records of a state and a playing clip as the engine fills them, and
// the typed views of the animation nodes and outputs of a playable graph.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Meshes/Playables.h"

namespace OrvixEngine
{
extern const char kAnimationModule[];

class Animator : public Behaviour
{
    MR_CLASS(Animator, Behaviour)

    void SetTrigger(Ref<String> name) { SetTriggerString(name); }
    void ResetTrigger(Ref<String> name) { ResetTriggerString(name); }
    void Play(Ref<String> stateName, int32_t layer, float normalizedTime) { Play(StringToHash(stateName), layer, normalizedTime); }
    void Play(int32_t stateNameHash, int32_t layer, float normalizedTime)
    {
        MR_INTERNAL_CALL_OVERLOAD(PlayByHash, Play, this, stateNameHash, layer, normalizedTime);
    }
    bool get_hasBoundPlayables() { MR_INTERNAL_CALL(get_hasBoundPlayables, this); }
    static int32_t StringToHash(Ref<String> name) { MR_INTERNAL_CALL(StringToHash, name); }

    void SetTriggerString(Ref<String> name) { MR_INTERNAL_CALL(SetTriggerString, this, name); }
    void ResetTriggerString(Ref<String> name) { MR_INTERNAL_CALL(ResetTriggerString, this, name); }

private:
    typedef void (Animator::*PlayByHash)(int32_t, int32_t, float);
};

// Script classes deriving from it receive the state and state machine messages of the states they sit on.
class StateMachineBehaviour : public ScriptableObject
{
    MR_CLASS(StateMachineBehaviour, ScriptableObject)
};

// On a state machine behaviour class: one instance serves every Animator of the controller.
class SharedBetweenAnimatorsAttribute : public System::Attribute
{
    MR_CLASS(SharedBetweenAnimatorsAttribute, System::Attribute)
};

// Nine words, as the engine writes a state's information.
struct AnimatorStateInfo
{
    typedef AnimatorStateInfo Self;
    int32_t m_Name;
    int32_t m_Path;
    int32_t m_FullPath;
    float m_NormalizedTime;
    float m_Length;
    float m_Speed;
    float m_SpeedMultiplier;
    int32_t m_Tag;
    int32_t m_Loop;

    int32_t get_shortNameHash() { return m_Path; }
    int32_t get_fullPathHash() { return m_FullPath; }
    float get_normalizedTime() { return m_NormalizedTime; }
    float get_length() { return m_Length; }
    bool get_loop() { return m_Loop != 0; }
    bool IsName(Ref<String> name)
    {
        const int32_t hash = Animator::StringToHash(name);
        return hash == m_FullPath || hash == m_Name || hash == m_Path;
    }
};
static_assert(sizeof(AnimatorStateInfo) == 36, "the engine writes nine words");

// A clip playing in a state: the clip's instance identifier and its weight.
struct AnimatorClipInfo
{
    typedef AnimatorClipInfo Self;
    int32_t m_ClipInstanceID;
    float m_Weight;

    float get_weight() { return m_Weight; }
};
static_assert(sizeof(AnimatorClipInfo) == 8, "the engine writes an identifier and a weight");

// Records that exist only to cross to native code by platform invocation: a bone of a human description
// with its limits, a bone of a skeleton with its rest pose, and a transition in progress. The engine
// neither fills nor reads them.
struct HumanBone
{
    typedef HumanBone Self;
    Ref<String> m_BoneName;
    Ref<String> m_HumanName;
    Vector3 m_LimitMin;
    Vector3 m_LimitMax;
    Vector3 m_LimitCenter;
    float m_LimitAxisLength;
    int32_t m_LimitUseDefaultValues;
};

struct SkeletonBone
{
    typedef SkeletonBone Self;
    Ref<String> m_Name;
    Ref<String> m_ParentName;
    Vector3 m_Position;
    Quaternion m_Rotation;
    Vector3 m_Scale;
};

struct AnimatorTransitionInfo
{
    typedef AnimatorTransitionInfo Self;
    int32_t m_FullPath;
    int32_t m_UserName;
    int32_t m_Name;
    bool m_HasFixedDuration;
    float m_Duration;
    float m_NormalizedTime;
    bool m_AnyState;
    int32_t m_TransitionType;
};

// An animation event as a method that takes one receives it: made by its constructor, then filled by the
// engine in this field order (one hundred bytes after the object header).
class AnimationEvent : public System::Object
{
    MR_CLASS(AnimationEvent, System::Object)
    float m_Time;
    Ref<String> m_FunctionName;
    Ref<String> m_StringParameter;
    Ref<Object> m_ObjectReferenceParameter;
    float m_FloatParameter;
    int32_t m_IntParameter;
    int32_t m_MessageOptions;
    // 1 sent by a legacy animation state, 2 by an Animator, 0 not sent.
    int32_t m_Source;
    Ref<System::Object> m_StateSender;
    AnimatorStateInfo m_AnimatorStateInfo;
    AnimatorClipInfo m_AnimatorClipInfo;

    void ctor()
    {
        m_Time = 0.0f;
        m_FunctionName = m_StringParameter = String::GetEmpty();
        m_ObjectReferenceParameter = nullptr;
        m_FloatParameter = 0.0f;
        m_IntParameter = m_MessageOptions = m_Source = 0;
        m_StateSender = nullptr;
    }
    float get_time() { return m_Time; }
    Ref<String> get_functionName() { return m_FunctionName; }
    Ref<String> get_stringParameter() { return m_StringParameter; }
    Ref<Object> get_objectReferenceParameter() { return m_ObjectReferenceParameter; }
    float get_floatParameter() { return m_FloatParameter; }
    int32_t get_intParameter() { return m_IntParameter; }
    bool get_isFiredByAnimator() { return m_Source == 2; }
    AnimatorStateInfo get_animatorStateInfo() { return m_AnimatorStateInfo; }
    AnimatorClipInfo get_animatorClipInfo() { return m_AnimatorClipInfo; }
};
} // namespace OrvixEngine

namespace OrvixEngine::Animations
{
// The construction rule of the typed views: an invalid handle is kept as it is; a valid one must name a
// node that scripts see as of the view's class (InvalidCastException otherwise).
Playables::PlayableHandle CheckedPlayableHandle(Playables::PlayableHandle handle, mr::Class* kind);

// Typed views of animation nodes: one handle each, compared by node and version.
struct AnimationClipPlayable
{
    typedef AnimationClipPlayable Self;
    Playables::PlayableHandle m_Handle;
    static AnimationClipPlayable m_NullPlayable;

    void ctor(Playables::PlayableHandle handle) { m_Handle = CheckedPlayableHandle(handle, mr::ClassOf<Self>::Get()); }
    static void cctor() { m_NullPlayable.ctor(Playables::PlayableHandle::get_Null()); }
    static AnimationClipPlayable get_Null();
    Playables::PlayableHandle GetHandle() const { return m_Handle; }
    bool Equals(AnimationClipPlayable other) const { return Playables::PlayableHandle::op_Equality(m_Handle, other.m_Handle); }
};

struct AnimationMixerPlayable
{
    typedef AnimationMixerPlayable Self;
    Playables::PlayableHandle m_Handle;
    static AnimationMixerPlayable m_NullPlayable;

    void ctor(Playables::PlayableHandle handle) { m_Handle = CheckedPlayableHandle(handle, mr::ClassOf<Self>::Get()); }
    static void cctor() { m_NullPlayable.ctor(Playables::PlayableHandle::get_Null()); }
    static AnimationMixerPlayable get_Null();
    Playables::PlayableHandle GetHandle() const { return m_Handle; }
    bool Equals(AnimationMixerPlayable other) const { return Playables::PlayableHandle::op_Equality(m_Handle, other.m_Handle); }
};

struct AnimationLayerMixerPlayable
{
    typedef AnimationLayerMixerPlayable Self;
    Playables::PlayableHandle m_Handle;
    static AnimationLayerMixerPlayable m_NullPlayable;

    void ctor(Playables::PlayableHandle handle) { m_Handle = CheckedPlayableHandle(handle, mr::ClassOf<Self>::Get()); }
    static void cctor() { m_NullPlayable.ctor(Playables::PlayableHandle::get_Null()); }
    static AnimationLayerMixerPlayable get_Null();
    Playables::PlayableHandle GetHandle() const { return m_Handle; }
    bool Equals(AnimationLayerMixerPlayable other) const { return Playables::PlayableHandle::op_Equality(m_Handle, other.m_Handle); }
};

// No engine node presents this class: only invalid handles make one.
struct AnimationOffsetPlayable
{
    typedef AnimationOffsetPlayable Self;
    Playables::PlayableHandle m_Handle;
    static AnimationOffsetPlayable m_NullPlayable;

    void ctor(Playables::PlayableHandle handle) { m_Handle = CheckedPlayableHandle(handle, mr::ClassOf<Self>::Get()); }
    static void cctor() { m_NullPlayable.ctor(Playables::PlayableHandle::get_Null()); }
    static AnimationOffsetPlayable get_Null();
    Playables::PlayableHandle GetHandle() const { return m_Handle; }
    bool Equals(AnimationOffsetPlayable other) const { return Playables::PlayableHandle::op_Equality(m_Handle, other.m_Handle); }
};

// What a state machine behaviour's message overloads receive as their last argument.
struct AnimatorControllerPlayable
{
    typedef AnimatorControllerPlayable Self;
    Playables::PlayableHandle m_Handle;
    static AnimatorControllerPlayable m_NullPlayable;

    void ctor(Playables::PlayableHandle handle)
    {
        m_Handle = Playables::PlayableHandle::get_Null();
        SetHandle(handle);
    }
    static void cctor() { m_NullPlayable.ctor(Playables::PlayableHandle::get_Null()); }
    static AnimatorControllerPlayable get_Null();
    Playables::PlayableHandle GetHandle() const { return m_Handle; }
    // Once: a view that already names a live controller playable keeps it.
    void SetHandle(Playables::PlayableHandle handle);
    bool Equals(AnimatorControllerPlayable other) const { return Playables::PlayableHandle::op_Equality(m_Handle, other.m_Handle); }
};

// The view of the output through which an Animator receives its animation.
struct AnimationPlayableOutput
{
    typedef AnimationPlayableOutput Self;
    Playables::PlayableOutputHandle m_Handle;
    static AnimationPlayableOutput m_NullPlayableOutput;

    static void cctor() { m_NullPlayableOutput.m_Handle = Playables::PlayableOutputHandle::get_Null(); }
    static AnimationPlayableOutput get_Null();
    Playables::PlayableOutputHandle GetHandle() const { return m_Handle; }
    bool Equals(AnimationPlayableOutput other) const { return Playables::PlayableOutputHandle::op_Equality(m_Handle, other.m_Handle); }
};
static_assert(sizeof(AnimatorControllerPlayable) == sizeof(Playables::PlayableHandle), "the engine passes a controller playable's handle as the view");
} // namespace OrvixEngine::Animations

MR_DECLARE_VALUE_TYPE(OrvixEngine::AnimatorStateInfo)
MR_DECLARE_VALUE_TYPE(OrvixEngine::AnimatorClipInfo)
MR_DECLARE_VALUE_TYPE(OrvixEngine::HumanBone)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SkeletonBone)
MR_DECLARE_VALUE_TYPE(OrvixEngine::AnimatorTransitionInfo)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Animations::AnimationClipPlayable)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Animations::AnimationMixerPlayable)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Animations::AnimationLayerMixerPlayable)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Animations::AnimationOffsetPlayable)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Animations::AnimatorControllerPlayable)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Animations::AnimationPlayableOutput)
