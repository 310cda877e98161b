#pragma once
// The leaf of every animation graph: plays one clip on its own local time, samples it and writes the
// samples into the caller's workspace (root values and root motion, then every animated value and the
// human pose), and hands event firing one sample of the clip times it passed each update.
#include <cstdint>

#include "Modules/Animation/AnimationPlayable.h"
#include "Modules/Animation/AnimationStateRecords.h"
#include "Modules/Animation/Kinetra/AnimatorServices.h"

namespace kinetra
{
struct ClipMemory;
struct ClipOutput;
struct ClipMuscleConstant;
struct ClipMuscleInput;
}
class ObjectUserList;
struct MessageIdentifier;

// The state machine's record of a state that a clip playable's events stop at the end of a transition in.
struct ClipStateMemory
{
    float transitionStart = 0.0f; // normalized
    float transitionDuration = 0.0f;
    bool durationInSeconds = false;
    float speedMultiplier = 1.0f;
};

enum ClipEventFlags : int32_t
{
    kClipEventsIncludeStart = kinetra::kClipEventIncludeStart,
    kClipEventsStopAtTransitionEnd = kinetra::kClipEventStopAtTransitionEnd,
    kClipEventsUnchosen = kinetra::kClipEventNoFlags,
};

class AnimationClipPlayable : public AnimationPlayable
{
public:
    AnimationClipPlayable();
    ~AnimationClipPlayable() override;
    AnimationClipPlayable(const AnimationClipPlayable&) = delete;
    AnimationClipPlayable& operator=(const AnimationClipPlayable&) = delete;

    void SetTime(double seconds) override;
    ScriptingClassPtr GetManagedClass() const override;
    void UpdateTime(double delta) override;
    void ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void SampleClips() override;
    void CollectAnimationClips(dynamic_array<AnimationClip*>& clips) override;
    void CollectEventInfos(dynamic_array<ClipEventSample>& samples, float weight) override;
    void CollectClipPlayables(dynamic_array<AnimationClipPlayable*>& playables) override;
    void AllocateBindings(const PlayableEvalConstant& constant) override;
    void DeallocateBindings() override;
    const Object* GetSourceAsset() const override;
    void SetEventFlags(uint32_t flags) override { m_EventFlags = static_cast<int32_t>(flags); }

    // Marks the bindings dirty when the clip changes. Main thread: the playable becomes a user of the clip,
    // so that a clip that changes drops the bindings into it and a clip that goes is no longer played.
    void SetClip(AnimationClip* clip);
    // The same for a state or blend-tree leaf of a controller, which the state machine sets on the thread
    // it evaluates on: the clip is the controller's, whose change reaches whoever runs the controller.
    void SetControllerClip(AnimationClip* clip);
    AnimationClip* GetClip() const { return m_Clip; }
    float GetClipLength() const;
    // Seconds of clip time of a normalized time, with the whole cycles passed.
    float ClipTimeFromNormalized(float normalized, int32_t* wholeCycles, bool forceLoop = false) const;

    // A controller's state machine writes its fields here and sets the time itself; the graph's time advance
    // then leaves the clip's time and event cycle alone. ApplyStateFields takes the fields over after each
    // update.
    void SetTimeFromStateMachine(bool value) { m_TimeFromStateMachine = value; }
    void ApplyStateFields();
    kinetra::ClipPlayableFields m_StateFields;

    // Bound evaluation memory.
    struct Memory
    {
        virtual ~Memory() = default;
        const kinetra::ClipMuscleConstant* clipConstant = nullptr;
        const PlayableEvalClipBinding* clipBinding = nullptr;
        kinetra::ClipMemory* clipMemory = nullptr;
        kinetra::ClipOutput* clipOutput = nullptr;
        RootMotionRecord* savedRootMotion = nullptr;
    };
    Memory m_Memory;
    float m_CycleFraction = 0.0f;
    float m_PreviousTime = 0.0f;
    float m_Speed = 1.0f;
    bool m_Mirror = false;
    float m_CycleOffset = 0.0f;
    bool m_WriteDefaults = true;
    float m_PreviousParameterTime = -1.0f;
    float m_ParameterTime = -1.0f;
    int32_t m_EventState = 0;
    int32_t m_EventFlags = kClipEventsUnchosen;
    const ClipStateMemory* m_StateMemory = nullptr;
    // What m_StateMemory points to while a state machine drives the playable.
    ClipStateMemory m_StateRecord;
    AnimatorStateInfo m_StateInfo;
    AnimationClip* m_Clip = nullptr;
    bool m_FootIK = true;
    bool m_SampleExtraFlag = false;
    bool m_AnimatesMuscles = false;
    bool m_AnimatesRootMotion = false;
    uint32_t m_ClipCurveCount = 0;
    bool m_TimeFromStateMachine = false;

private:
    static void OnClipMessage(ObjectUserList& link, const MessageIdentifier& message);
    void UnlinkClip();
    // Made by the first SetClip: a controller's leaves never need one.
    ObjectUserList* m_ClipLink = nullptr;
    bool Sample(float normalizedTime, kinetra::ClipOutput& output, float* cycleFraction);
    float NormalizedTime(double seconds) const;
    void FillSampleInput(const PlayableEvalConstant& constant, kinetra::ClipMuscleInput& input) const;
};

// The root motion a record carries moves the Animator's own transform, so an avatar's root-motion node is
// re-expressed under the motion's transform of the same time and does not move a second time: its global
// transform below the avatar root, as the skeleton composes it, becomes the motion's inverse times the old
// one. Only the node's own values change; without scratch memory they stay as they are.
void RemoveRootMotionFromNode(const PlayableEvalConstant& constant, int32_t node, const kinetra::xform& motion,
    kinetra::ValueArray& values, kinetra::memory::Allocator& allocator);
