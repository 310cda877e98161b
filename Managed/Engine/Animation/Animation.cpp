/*
 * Describes the animation classes and value types to the managed runtime, member by member, under
 * one shared module name. It also implements the handle rules of the playable views: a view
 * accepts an invalid handle or one of exactly its own playable type, and a controller view can be
 * given a valid handle once. The shared null view of each type is a static that its class
 * initialisation fills, so the getters run that initialisation before they read it. The closing
 * assertions tie the layout of AnimationEvent to the offsets at which the engine writes.
 */
#include "Managed/Engine/Animation/Animation.h"

#include <cstddef>

namespace OrvixEngine
{
// Every description below passes this same array, including those outside the namespace, which
// have to qualify it.
const char kAnimationModule[] = "OrvixEngine.AnimationModule.dll";

// Members are registered under the names they have in C++, so renaming one in the header changes
// the name the runtime sees.
MR_DESCRIBE(Animator, kAnimationModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(SetTrigger);
    MR_METHOD(ResetTrigger);
    // The name Play alone is ambiguous, so each overload is picked by its full signature: one
    // takes the state as a string, the other as an integer.
    MR_OVERLOAD(Play, void(Ref<String>, int32_t, float));
    MR_OVERLOAD(Play, void(int32_t, int32_t, float));
    MR_METHOD(get_hasBoundPlayables);
    MR_METHOD(StringToHash);
    MR_METHOD(SetTriggerString);
    MR_METHOD(ResetTriggerString);
}
MR_DESCRIBE(StateMachineBehaviour, kAnimationModule, "OrvixEngine") { MR_CTOR(); }
// The engine writes these fields directly, so the order and size of their declarations are fixed
// by the assertions at the end. A new field placed among them would shift the later ones and stop
// the build.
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
    // The field is named by a string, which the compiler does not check. It has to be changed by
    // hand together with the field.
    b.MarshalRefusedAt("m_StateSender");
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

// Embedded by value in AnimationEvent, where it takes the 36 bytes from offset 56 to 92. Adding a
// field here moves the clip info behind it and breaks the assertions below.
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
// Also embedded in AnimationEvent, as its last 8 bytes: an identifier and a weight.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::AnimatorClipInfo, OrvixEngine::kAnimationModule, "OrvixEngine")
{
    MR_FIELD(m_ClipInstanceID, mr::kFieldPrivate);
    MR_FIELD(m_Weight, mr::kFieldPrivate);
    MR_METHOD(get_weight);
}
// Plain data: like SkeletonBone and AnimatorTransitionInfo below, it is described by its fields
// alone and registers no methods.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::HumanBone, OrvixEngine::kAnimationModule, "OrvixEngine")
{
    MR_FIELD(m_BoneName, mr::kFieldPrivate);
    MR_FIELD(m_HumanName, mr::kFieldPrivate);
    MR_FIELD(m_LimitMin, mr::kFieldPrivate);
    MR_FIELD(m_LimitMax, mr::kFieldPrivate);
    MR_FIELD(m_LimitCenter, mr::kFieldPrivate);
    MR_FIELD(m_LimitAxisLength, mr::kFieldPrivate);
    MR_FIELD(m_LimitUseDefaultValues, mr::kFieldPrivate);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SkeletonBone, OrvixEngine::kAnimationModule, "OrvixEngine")
{
    MR_FIELD(m_Name, mr::kFieldPrivate);
    MR_FIELD(m_ParentName, mr::kFieldPrivate);
    MR_FIELD(m_Position, mr::kFieldPrivate);
    MR_FIELD(m_Rotation, mr::kFieldPrivate);
    MR_FIELD(m_Scale, mr::kFieldPrivate);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::AnimatorTransitionInfo, OrvixEngine::kAnimationModule, "OrvixEngine")
{
    MR_FIELD(m_FullPath, mr::kFieldPrivate);
    MR_FIELD(m_UserName, mr::kFieldPrivate);
    MR_FIELD(m_Name, mr::kFieldPrivate);
    MR_FIELD(m_HasFixedDuration, mr::kFieldPrivate);
    MR_FIELD(m_Duration, mr::kFieldPrivate);
    MR_FIELD(m_NormalizedTime, mr::kFieldPrivate);
    MR_FIELD(m_AnyState, mr::kFieldPrivate);
    MR_FIELD(m_TransitionType, mr::kFieldPrivate);
}

namespace OrvixEngine::Animations
{
using Playables::PlayableHandle;

// Hands the handle back unchanged so that it can be used inside an assignment. When the type is
// wrong it raises before anything is stored.
PlayableHandle CheckedPlayableHandle(PlayableHandle handle, mr::Class* kind)
{
    // An invalid handle passes unchecked and is never asked for its type, since the test stops at
    // the first condition. For a valid one the type objects must be identical, so a playable of a
    // derived or related type is refused as well.
    if (handle.IsValid() && handle.GetPlayableType().Get() != kind->GetTypeObject())
        mr::Throw<System::InvalidCastException>("Can't set handle: the playable is not of the correct type.");
    return handle;
}

// The current handle is checked first, so a view that is already bound raises
// InvalidOperationException even when the new handle has the wrong type. Storing an invalid handle
// is allowed and leaves the view open for a later call.
void AnimatorControllerPlayable::SetHandle(PlayableHandle handle)
{
    if (m_Handle.IsValid())
        mr::Throw<System::InvalidOperationException>("Cannot call SetHandle on a controller playable that already has a valid handle.");
    // The check is evaluated before the assignment, so a refused handle leaves the old value in
    // place.
    m_Handle = CheckedPlayableHandle(handle, mr::ClassOf<Self>::Get());
}

// Storage for the static null views. Read them through get_Null, since they hold their proper
// value only after the class initialisation has run.
AnimationClipPlayable AnimationClipPlayable::m_NullPlayable;
AnimationMixerPlayable AnimationMixerPlayable::m_NullPlayable;
AnimationLayerMixerPlayable AnimationLayerMixerPlayable::m_NullPlayable;
AnimationOffsetPlayable AnimationOffsetPlayable::m_NullPlayable;
AnimatorControllerPlayable AnimatorControllerPlayable::m_NullPlayable;
AnimationPlayableOutput AnimationPlayableOutput::m_NullPlayableOutput;

// Each null view is made by its class's initialisation, run before first use.
template<class T>
const T& InitializedNull(const T& null)
{
    // The argument is a reference, so its value is read only after this line. Taking it by value
    // would copy the static before the initialisation had filled it.
    mr::ClassOf<T>::Get()->EnsureInitialized();
    return null;
}
// Each getter returns a copy, so a caller that changes its view does not alter the shared null.
AnimationClipPlayable AnimationClipPlayable::get_Null() { return InitializedNull(m_NullPlayable); }
AnimationMixerPlayable AnimationMixerPlayable::get_Null() { return InitializedNull(m_NullPlayable); }
AnimationLayerMixerPlayable AnimationLayerMixerPlayable::get_Null() { return InitializedNull(m_NullPlayable); }
AnimationOffsetPlayable AnimationOffsetPlayable::get_Null() { return InitializedNull(m_NullPlayable); }
AnimatorControllerPlayable AnimatorControllerPlayable::get_Null() { return InitializedNull(m_NullPlayable); }
AnimationPlayableOutput AnimationPlayableOutput::get_Null() { return InitializedNull(m_NullPlayableOutput); }
} // namespace OrvixEngine::Animations

// Covers the playable views that register the same set of members. The type initialiser listed
// here is what InitializedNull triggers, so it belongs with the null field. A view with a further
// member needs its own description, as the controller playable has.
#define ORVIX_DESCRIBE_PLAYABLE_VIEW(Type) \
    MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Animations::Type, OrvixEngine::kAnimationModule, "OrvixEngine.Animations") \
    { \
        MR_FIELD(m_Handle, mr::kFieldPrivate); \
        MR_STATIC_FIELD(m_NullPlayable, mr::kFieldPrivate | mr::kFieldStatic); \
        MR_CTOR_OVERLOAD(OrvixEngine::Playables::PlayableHandle); \
        MR_CCTOR(); \
        MR_METHOD(get_Null); \
        MR_METHOD(GetHandle); \
        MR_METHOD(Equals); \
    }
ORVIX_DESCRIBE_PLAYABLE_VIEW(AnimationClipPlayable)
ORVIX_DESCRIBE_PLAYABLE_VIEW(AnimationMixerPlayable)
ORVIX_DESCRIBE_PLAYABLE_VIEW(AnimationLayerMixerPlayable)
ORVIX_DESCRIBE_PLAYABLE_VIEW(AnimationOffsetPlayable)
#undef ORVIX_DESCRIBE_PLAYABLE_VIEW
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Animations::AnimatorControllerPlayable, OrvixEngine::kAnimationModule, "OrvixEngine.Animations")
{
    MR_FIELD(m_Handle, mr::kFieldPrivate);
    MR_STATIC_FIELD(m_NullPlayable, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CTOR_OVERLOAD(OrvixEngine::Playables::PlayableHandle);
    MR_CCTOR();
    MR_METHOD(get_Null);
    MR_METHOD(GetHandle);
    // The one member that the macro above lacks, and the reason this type is written out in full.
    MR_METHOD(SetHandle);
    MR_METHOD(Equals);
}
// Differs from the playable views in the name of its null field and in registering no constructor
// from a handle.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Animations::AnimationPlayableOutput, OrvixEngine::kAnimationModule, "OrvixEngine.Animations")
{
    MR_FIELD(m_Handle, mr::kFieldPrivate);
    MR_STATIC_FIELD(m_NullPlayableOutput, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(get_Null);
    MR_METHOD(GetHandle);
    MR_METHOD(Equals);
}

// The engine writes the event's fields at these places after the object header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(OrvixEngine::AnimationEvent, m_FunctionName) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 8);
// Offsets are measured from m_Time, so the size of the object header does not matter. Between 8
// and 32 lie three 8-byte references: function name, string parameter and object parameter. This
// holds for 64-bit pointers only.
static_assert(offsetof(OrvixEngine::AnimationEvent, m_FloatParameter) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 32);
// The 16 bytes from 32 to 48 hold the float, the integer, the message options and the source, at 4
// bytes each.
static_assert(offsetof(OrvixEngine::AnimationEvent, m_StateSender) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 48);
// One 8-byte reference further on, 48 + 8 = 56.
static_assert(offsetof(OrvixEngine::AnimationEvent, m_AnimatorStateInfo) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 56);
// The state info fills 36 bytes, 56 + 36 = 92. A changed size of that type shows up here rather
// than as misplaced data at run time.
static_assert(offsetof(OrvixEngine::AnimationEvent, m_AnimatorClipInfo) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 92);
// Fixes the size of the last member as well, 92 + 8 = 100, which no offset of a following field
// would reveal.
static_assert(offsetof(OrvixEngine::AnimationEvent, m_AnimatorClipInfo) + sizeof(OrvixEngine::AnimatorClipInfo) - offsetof(OrvixEngine::AnimationEvent, m_Time) == 100);
#pragma GCC diagnostic pop
