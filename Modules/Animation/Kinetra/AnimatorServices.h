#pragma once
// What the runtime asks of the animator's objects while it evaluates state machines and blend trees: the
// playables that mix the clips, the clip objects, and the behaviour sender of a controller playable. The
// runtime sees them only as opaque pointers; the animator implements this one interface and hands it over
// in every StateMachineInput (tests hand over a recording fake).
#include <cstdint>

namespace kinetra
{
struct ClipMuscleConstant;
struct StateMachineMemory;

// Opaque objects of the animator.
struct Playable;
struct AnimationClip;

// Behaviour-message masks of a clip playable: one bit per message, 128 for none.
enum BehaviourMessageMask : uint32_t
{
    kMessageStateEnter = 1,
    kMessageStateExit = 2,
    kMessageStateUpdate = 4,
    kMessageStateMove = 8,
    kMessageStateIK = 16,
    kMessageStateMachineEnter = 32,
    kMessageStateMachineExit = 64,
    kMessageNone = 128,
    kMessageEnterMoveIK = 25,
    kMessageExitMoveIK = 26,
    kMessageUpdateMoveIK = 28,
};

// The two state mixers below a state-machine mixer.
enum StateSide : int
{
    kCurrentSide = 0,
    kNextSide = 1,
};

// Event flags of a clip playable's update: events exactly at the start included (the state was entered), and
// events stopped at the end of the transition out of the state; 128 while none were chosen.
enum ClipEventFlag : uint32_t
{
    kClipEventIncludeStart = 1,
    kClipEventStopAtTransitionEnd = 2,
    kClipEventNoFlags = 128,
};

// The plain fields of a clip playable that the state machine writes every frame and the clip playable reads
// when it samples its clip. The animator's clip playable keeps one of these.
struct ClipPlayableFields
{
    float speed = 1.0f;
    bool mirror = false;
    float cycleOffset = 0.0f;
    uint32_t stateNameID = 0;
    uint32_t statePathID = 0;
    uint32_t stateFullPathID = 0;
    uint32_t stateTagID = 0;
    bool loop = false;
    bool ikOnFeet = false;
    bool writeDefaultValues = false;
    float stateTime = 0.0f;
    float stateDuration = 0.0f;
    float stateSpeed = 1.0f;
    float speedModifier = 1.0f;
    StateMachineMemory* memory = nullptr;
    int32_t firstEvaluation = 0;
    // Last two values of the state's time parameter; the first is -1 while the state follows its own time.
    float timeParameterHistory[2] = {0.0f, 0.0f};
    float previousTimeSeconds = 0.0f;
    uint32_t messageMask = kMessageNone;
    uint32_t eventFlags = kClipEventNoFlags;
};

// The controller's clips, indexed by a blend-tree leaf's clip identifier; an entry may be null.
struct ControllerClipList
{
    AnimationClip* const* clips = nullptr;
    uint32_t count = 0;

    AnimationClip* At(uint32_t clipID) const { return clipID < count ? clips[clipID] : nullptr; }
};

// A playable's input weights in place: input j's weight is weights[j * stride]. Weights read 0 beyond the
// input count; setting one out of range or negative is ignored.
struct InputWeights
{
    float* weights = nullptr;
    int stride = 1;
    int count = 0;

    float Get(int index) const { return index >= 0 && index < count ? weights[index * stride] : 0.0f; }
    void Set(int index, float weight) const
    {
        if (index >= 0 && index < count && weight >= 0.0f)
            weights[index * stride] = weight;
    }
};

class AnimatorServices
{
public:
    virtual ~AnimatorServices() = default;

    // Clips.
    // The clip's muscle constant, or null when the clip has no muscle clip data.
    virtual const ClipMuscleConstant* ClipMuscle(AnimationClip* clip) = 0;

    // Playable inputs. The weights are handed over where the animator keeps them, so that the evaluation's
    // loops over a mixer's inputs cost one call per mixer.
    virtual InputWeights Weights(Playable* playable) = 0;
    virtual Playable* Input(Playable* playable, int index) = 0;

    // Clip playables. ClipFields is null when the playable is not a clip playable.
    virtual ClipPlayableFields* ClipFields(Playable* playable) = 0;
    virtual AnimationClip* GetClip(Playable* clipPlayable) = 0;
    // Stores the clip when it differs and marks the playable and its graph root for rebuilding.
    virtual void SetClip(Playable* clipPlayable, AnimationClip* clip) = 0;
    virtual void SetTime(Playable* clipPlayable, double seconds) = 0;
    virtual float ClipLength(Playable* clipPlayable) = 0;

    // State mixers: the last input is the default-pose playable.
    virtual void SetDefaultPoseActive(Playable* stateMixer) = 0;

    // State-machine mixers: input 0 is the current side, input 1 the next, and the input at the interrupted
    // index (0 or 2) is the state frozen by an interruption.
    virtual Playable* StateMachineMixerSide(Playable* stateMachineMixer, StateSide side) = 0;
    virtual int StateMachineMixerInterruptedIndex(Playable* stateMachineMixer) = 0;
    virtual void StateMachineMixerFreezeInterrupted(Playable* stateMachineMixer, bool ikOnFeet) = 0;
    virtual Playable* StateMachineMixerInterruptedInput(Playable* stateMachineMixer) = 0;
    virtual void SetFrozen(Playable* playable) = 0;
    virtual void StateMachineMixerReleaseTransition(Playable* stateMachineMixer) = 0;
};

// The behaviour sender of a controller playable. Every callback may end the graph's life: after one the
// evaluation asks IsAlive and stops at once when it is false.
class StateMachineSender
{
public:
    virtual ~StateMachineSender() = default;
    virtual bool IsAlive() = 0;
    // True when the layer has state-machine behaviours and the controller playable allows messages.
    virtual bool AcceptsStateMachineMessages() = 0;
    // mask is kMessageStateMachineEnter or kMessageStateMachineExit.
    virtual void SendStateMachineMessage(uint32_t fullPathID, bool isEntry, int layerIndex, uint32_t mask) = 0;
};
} // namespace kinetra
