#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/StateMachine.h"
#include "Modules/Animation/Kinetra/StateMachineEvaluationImpl.h"
#include "Modules/Animation/Kinetra/Tests/FakeAnimator.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestRecords.h"
#include "Testing/LogCapture.h"

using namespace kinetra;
using namespace kinetra::test;

namespace
{
class FakeSender final : public StateMachineSender
{
public:
    bool IsAlive() override { return alive; }
    bool AcceptsStateMachineMessages() override { return accepts; }
    void SendStateMachineMessage(uint32_t fullPathID, bool isEntry, int layer, uint32_t mask) override
    {
        messages.push_back(std::to_string(fullPathID) + (isEntry ? " entry" : " exit") + " layer " + std::to_string(layer) +
                           " mask " + std::to_string(mask));
        if (dieOnMessage)
            alive = false;
    }
    bool alive = true;
    bool accepts = true;
    bool dieOnMessage = false;
    std::vector<std::string> messages;
};

// The recording fake behind a services type of its own, for which the evaluation takes no shortcut.
class GeneralSteps final : public AnimatorServices
{
public:
    explicit GeneralSteps(FakeAnimator& a) : animator(a) {}
    const ClipMuscleConstant* ClipMuscle(AnimationClip* clip) override { return animator.ClipMuscle(clip); }
    InputWeights Weights(Playable* p) override { return animator.Weights(p); }
    Playable* Input(Playable* p, int i) override { return animator.Input(p, i); }
    ClipPlayableFields* ClipFields(Playable* p) override { return animator.ClipFields(p); }
    AnimationClip* GetClip(Playable* p) override { return animator.GetClip(p); }
    void SetClip(Playable* p, AnimationClip* clip) override { animator.SetClip(p, clip); }
    void SetTime(Playable* p, double seconds) override { animator.SetTime(p, seconds); }
    float ClipLength(Playable* p) override { return animator.ClipLength(p); }
    void SetDefaultPoseActive(Playable* p) override { animator.SetDefaultPoseActive(p); }
    Playable* StateMachineMixerSide(Playable* m, StateSide side) override { return animator.StateMachineMixerSide(m, side); }
    int StateMachineMixerInterruptedIndex(Playable* m) override { return animator.StateMachineMixerInterruptedIndex(m); }
    void StateMachineMixerFreezeInterrupted(Playable* m, bool ik) override { animator.StateMachineMixerFreezeInterrupted(m, ik); }
    Playable* StateMachineMixerInterruptedInput(Playable* m) override { return animator.StateMachineMixerInterruptedInput(m); }
    void SetFrozen(Playable* p) override { animator.SetFrozen(p); }
    void StateMachineMixerReleaseTransition(Playable* m) override { animator.StateMachineMixerReleaseTransition(m); }

private:
    FakeAnimator& animator;
};
} // namespace

template<>
inline constexpr bool kinetra::evaluation::kStateShortcuts<GeneralSteps> = false;

namespace
{
// One layer played against the recording fake: idle (clip 0, 1 s) and jump (clip 1, 0.5 s); a trigger takes
// idle to jump over a quarter of idle's cycle, and jump leaves for idle at 0.9 of its cycle over 0.1 s.
class KinetraStateMachine : public testing::Test
{
public:
    void SetUp() override
    {
        params.Build(arena, {{"Jump", kTriggerType, 0}, {"Run", kBoolType, 0}, {"Count", kIntType, 0}, {"Time", kFloatType, 0.3f},
                             {"Speed", kFloatType, 1.0f}});
        clips = {animator.MakeClip(1.0f), animator.MakeClip(0.5f)};
        clipList = {clips.data(), uint32_t(clips.size())};
        toJump = Transition(arena, 1, {Condition(arena, kConditionModeIf, "Jump")});
        toIdle = Transition(arena, 0, {}, 0.1f);
        toIdle->m_HasExitTime = true;
        toIdle->m_ExitTime = 0.9f;
        toIdle->m_HasFixedDuration = true;
        idle = State(arena, "Idle", Tree(arena, {Leaf(arena, 0)}), {toJump});
        jump = State(arena, "Jump", Tree(arena, {Leaf(arena, 1)}), {toIdle});
        sm = arena.Make<StateMachineConstant>();
        arena.SetTable(sm->m_StateConstantArray, sm->m_StateConstantCount, {idle, jump});
        sm->m_MotionSetCount = 1;
    }
    void Bind()
    {
        ASSERT_TRUE(ValidateStateMachine(*sm));
        memory = NewStateMachineMemory(*sm, heap);
        output = NewStateMachineOutput(*sm, StateMachineLeafCapacity(*sm), heap);
        workspace = NewStateMachineWorkspace(*sm, StateMachineLeafCapacity(*sm), heap);
        ASSERT_TRUE(memory && output && workspace);
        mixer = animator.MakeStateMachineMixer(2);
        output->m_Mixers = &mixer;
        workspace->m_Values = params.constant;
        workspace->m_TriggerResetMask = resetMask;
        workspace->m_TriggerResetMaskCount = 2;
        input.m_DeltaTime = 0.1f;
        input.m_Clips = &clipList;
        input.m_Values = params.values;
        input.m_MotionSetWeights = &motionSetWeight;
        input.m_GotoState = &request;
        input.m_Sender = &sender;
        input.m_Services = &animator;
        input.m_FirstEval = 1;
    }
    void TearDown() override
    {
        FreeStateMachineMemory(memory, heap);
        FreeStateMachineOutput(output, heap);
        FreeStateMachineWorkspace(workspace, heap);
        EXPECT_EQ(heap.live, 0);
    }
    void Frame()
    {
        if (everyStep)
        {
            input.m_Services = &general;
            evaluation::EvaluateStateMachine<GeneralSteps>(*sm, input, *output, *memory, *workspace);
            input.m_Services = &animator;
        }
        else
            EvaluateStateMachine(*sm, input, *output, *memory, *workspace);
        input.m_FirstEval = 0;
        // The controller resets consumed triggers once all layers are evaluated.
        for (int i = 0; i < 2; ++i)
            if (resetMask[i])
            {
                params.values->m_BoolValues[i] = false;
                resetMask[i] = 0;
            }
    }
    Playable* Side(StateSide side) { return mixer->inputs[side]; }
    float Weight(StateSide side) { return mixer->weights[side]; }
    // Plays the frames with the shortcuts and then with the general steps only; beforeFrame(n) sets frame n up.
    void ExpectShortcutsMatchTheGeneralSteps(int frameCount, const std::function<void(int)>& beforeFrame);

    Arena arena;
    Parameters params;
    FakeAnimator animator;
    GeneralSteps general{animator};
    FakeSender sender;
    CountingAllocator heap;
    std::vector<AnimationClip*> clips;
    ControllerClipList clipList;
    TransitionConstant* toJump = nullptr;
    TransitionConstant* toIdle = nullptr;
    StateConstant* idle = nullptr;
    StateConstant* jump = nullptr;
    StateMachineConstant* sm = nullptr;
    StateMachineMemory* memory = nullptr;
    StateMachineOutput* output = nullptr;
    StateMachineWorkspace* workspace = nullptr;
    Playable* mixer = nullptr;
    StateMachineInput input;
    GotoStateInfo request;
    float motionSetWeight = 1.0f;
    uint8_t resetMask[2] = {0, 0};
    bool everyStep = false; // the general steps even where a shortcut applies
};

// Frame by frame: the trigger starts the cross-fade, which completes over a quarter of idle's cycle; jump
// leaves on its exit time with the overshoot carried into the fixed 0.1 s transition.
TEST_F(KinetraStateMachine, TriggerAndExitTimeFrames)
{
    Bind();
    struct Expected
    {
        bool trigger;
        uint32_t current, next;
        bool inTransition;
        float transitionTime;
        float wCurrent, wNext;
        float currentTime;
        bool stateChanged;
    };
    const Expected frames[] = {
        {false, 0, 0, false, 0.0f, 1.0f, 0.0f, 0.1f, false},
        {true, 0, 1, true, 0.0f, 1.0f, 0.0f, 0.2f, false}, // started: no progress in its first frame
        {false, 0, 1, true, 0.4f, 0.6f, 0.4f, 0.3f, false},
        {false, 0, 1, true, 0.8f, 0.2f, 0.8f, 0.4f, false},
        {false, 1, 1, false, 0.0f, 0.0f, 1.0f, 0.6f, true}, // complete: jump is current, at 3 x 0.2
        {false, 1, 1, false, 0.0f, 1.0f, 0.0f, 0.8f, false}, // the mixer released the old inputs
        {false, 1, 0, true, 0.5f, 0.5f, 0.5f, 1.0f, false},  // 0.9 crossed by 0.1 cycle = 0.05 s of 0.1 s
        {false, 0, 0, false, 0.0f, 0.0f, 1.0f, 0.15f, true}, // idle started at 0.05 and moved 0.1
    };
    int n = 0;
    for (const Expected& f : frames)
    {
        SCOPED_TRACE(testing::Message() << "frame " << n++);
        if (f.trigger)
            params.SetBool("Jump", true);
        Frame();
        EXPECT_EQ(memory->m_CurrentStateIndex, f.current);
        if (f.inTransition)
        {
            EXPECT_EQ(memory->m_NextStateIndex, f.next);
        }
        EXPECT_EQ(memory->m_InTransition, f.inTransition);
        EXPECT_NEAR(memory->m_TransitionTime, f.transitionTime, 1e-5f);
        EXPECT_NEAR(Weight(kCurrentSide), f.wCurrent, 1e-5f);
        EXPECT_NEAR(Weight(kNextSide), f.wNext, 1e-5f);
        EXPECT_NEAR(memory->m_CurrentStatePreviousTime, f.currentTime, 1e-5f);
        EXPECT_EQ(output->m_StateChanged, f.stateChanged);
    }
    EXPECT_FALSE(params.Bool("Jump")); // consumed by the transition that used it
    // Idle's clip is still on the playable that the release moved to the next side.
    EXPECT_EQ(animator.TakeTrace(), (std::vector<std::string>{"clip cur.clip0 set", "clip next.clip0 set", "release"}));
    Frame();
    EXPECT_EQ(animator.TakeTrace(), (std::vector<std::string>{"release"}));
}

// The clip playables follow the state: time in seconds, the state's names and masks.
TEST_F(KinetraStateMachine, ClipPlayablesGetStateFields)
{
    Bind();
    Frame();
    Playable* clip = Side(kCurrentSide)->inputs[0];
    EXPECT_EQ(clip->clip, clips[0]);
    EXPECT_NEAR(clip->time, 0.1, 1e-6);
    EXPECT_EQ(clip->fields.stateNameID, Key("Idle"));
    EXPECT_EQ(clip->fields.stateFullPathID, Key("Base.Idle"));
    EXPECT_EQ(clip->fields.messageMask, uint32_t(kMessageEnterMoveIK)); // first evaluation
    EXPECT_EQ(clip->fields.memory, memory);
    EXPECT_FLOAT_EQ(clip->fields.stateDuration, 1.0f);
    EXPECT_FLOAT_EQ(clip->fields.timeParameterHistory[0], -1.0f);
    EXPECT_EQ(output->m_CurrentStateMask, uint32_t(kMessageEnterMoveIK));
    Frame();
    EXPECT_EQ(clip->fields.messageMask, uint32_t(kMessageUpdateMoveIK));
    EXPECT_EQ(Side(kCurrentSide)->weights, (std::vector<float>{1.0f, 0.0f, 0.0f})); // leaf, spare input, default pose
}

// A state of one leaf lasts its clip's length times the leaf's duration and plays its clip at the inverse;
// a leaf of duration 0 plays at speed 1 over a one-second cycle.
TEST_F(KinetraStateMachine, OneLeafStateFollowsTheLeafDuration)
{
    struct Case
    {
        float leafDuration, stateDuration, clipSpeed;
    };
    BlendTreeNodeConstant& leaf = *idle->m_BlendTreeConstantArray[0]->m_NodeArray[0];
    for (const Case& c : {Case{2.0f, 2.0f, 0.5f}, Case{0.5f, 0.5f, 2.0f}, Case{0.0f, 1.0f, 1.0f}})
    {
        leaf.m_Duration = c.leafDuration;
        Bind();
        Frame();
        Playable* clip = Side(kCurrentSide)->inputs[0];
        EXPECT_FLOAT_EQ(memory->m_CurrentStateDuration, c.stateDuration) << c.leafDuration;
        EXPECT_FLOAT_EQ(clip->fields.stateDuration, c.stateDuration) << c.leafDuration;
        EXPECT_FLOAT_EQ(clip->fields.speed, c.clipSpeed) << c.leafDuration;
        EXPECT_NEAR(clip->time, 0.1 / c.stateDuration, 1e-6) << c.leafDuration; // one 0.1 s frame, a 1 s clip
        FreeStateMachineMemory(memory, heap);
        FreeStateMachineOutput(output, heap);
        FreeStateMachineWorkspace(workspace, heap);
        memory = nullptr;
        output = nullptr;
        workspace = nullptr;
    }
}

TEST_F(KinetraStateMachine, TimeParameterDrivesClips)
{
    idle->m_TimeParamID = Key("Time");
    Bind();
    Frame();
    Frame();
    Playable* clip = Side(kCurrentSide)->inputs[0];
    EXPECT_NEAR(clip->time, 0.3, 1e-6); // the parameter, not the advancing 0.2
    EXPECT_FLOAT_EQ(clip->fields.timeParameterHistory[1], 0.3f);
}

TEST_F(KinetraStateMachine, SpeedParameterAndZeroSpeed)
{
    idle->m_SpeedParamID = Key("Speed");
    Bind();
    params.SetFloat("Speed", 2.0f);
    Frame();
    EXPECT_NEAR(memory->m_CurrentStatePreviousTime, 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(memory->m_CurrentStateSpeedModifier, 2.0f);
    params.SetFloat("Speed", 0.0f);
    Frame();
    EXPECT_TRUE(std::isinf(memory->m_CurrentStateDuration));
    EXPECT_NEAR(memory->m_CurrentStatePreviousTime, 0.2f, 1e-6f); // a stopped state does not advance
}

// No weighted leaf and write-defaults off: the default-pose input takes the state.
TEST_F(KinetraStateMachine, DefaultPoseWithoutMotion)
{
    StateConstant* empty = State(arena, "Empty", nullptr, {});
    empty->m_WriteDefaultValues = false;
    arena.SetTable(sm->m_StateConstantArray, sm->m_StateConstantCount, {empty});
    Bind();
    Frame();
    EXPECT_FLOAT_EQ(Side(kCurrentSide)->weights.back(), 1.0f);
    EXPECT_TRUE(Side(kCurrentSide)->inputs.back()->defaultPoseActive);
    EXPECT_TRUE(output->m_DefaultPoseActive);
    EXPECT_FLOAT_EQ(memory->m_MotionSetAutoWeightArray[0], 1.0f); // the default pose counts as weighted
}

TEST_F(KinetraStateMachine, PlayRequests)
{
    Bind();
    Frame();
    // An identifier of no state stays pending.
    memory->m_ActiveGotoState = true;
    request = {Key("Nowhere"), 0.0f, 0.0f, 0.0f, 0.0f, false};
    Frame();
    EXPECT_TRUE(memory->m_ActiveGotoState);
    EXPECT_FALSE(memory->m_InTransition);
    // The state already playing restarts at the requested time as a dynamic transition.
    request = {Key("Idle"), 0.5f, 0.0f, 0.2f, 0.0f, false};
    Frame();
    EXPECT_FALSE(memory->m_ActiveGotoState);
    EXPECT_TRUE(memory->m_InTransition);
    EXPECT_TRUE(memory->m_InDynamicTransition);
    EXPECT_EQ(memory->m_NextStateIndex, 0u);
    EXPECT_EQ(memory->m_TransitionIndex, -1);
    EXPECT_NEAR(memory->m_NextStatePreviousTime, 0.5f, 1e-6f);
    EXPECT_NEAR(memory->m_TransitionTime, 0.1f / 0.2f, 1e-6f);
    EXPECT_EQ(output->m_NextStateMask, uint32_t(kMessageEnterMoveIK));
    // A trigger does not interrupt a play request's transition.
    params.SetBool("Jump", true);
    Frame();
    EXPECT_TRUE(params.Bool("Jump"));
    EXPECT_FALSE(memory->m_InTransition); // completed at 1.0
    EXPECT_NEAR(memory->m_CurrentStatePreviousTime, 0.6f, 1e-6f);
}

TEST_F(KinetraStateMachine, WithoutSenderNoTransitionIsTested)
{
    Bind();
    input.m_Sender = nullptr;
    params.SetBool("Jump", true);
    Frame();
    Frame();
    EXPECT_FALSE(memory->m_InTransition);
    EXPECT_TRUE(params.Bool("Jump"));
}

TEST_F(KinetraStateMachine, SelfTransitionOnlyWhenAllowedOrPlaying)
{
    TransitionConstant* self = Transition(arena, 0, {Condition(arena, kConditionModeIf, "Run")});
    arena.SetTable(idle->m_TransitionConstantArray, idle->m_TransitionConstantCount, {self});
    Bind();
    params.SetBool("Run", true);
    Frame();
    EXPECT_FALSE(memory->m_InTransition);
    self->m_CanTransitionToSelf = true;
    Frame();
    EXPECT_TRUE(memory->m_InTransition);
}

// Interruption by the source state's transitions, and the frozen input of the interrupted blend.
TEST_F(KinetraStateMachine, InterruptionFreezesTheBlend)
{
    StateConstant* land = State(arena, "Land", Tree(arena, {Leaf(arena, 0)}), {});
    TransitionConstant* toLand = Transition(arena, 2, {Condition(arena, kConditionModeIf, "Run")});
    // Ordered interruption: only the source's transitions before the playing one may interrupt it.
    arena.SetTable(idle->m_TransitionConstantArray, idle->m_TransitionConstantCount, {toLand, toJump});
    arena.SetTable(sm->m_StateConstantArray, sm->m_StateConstantCount, {idle, jump, land});
    toJump->m_InterruptionSource = kInterruptionSourceSource;
    Bind();
    Frame();
    params.SetBool("Jump", true);
    Frame();
    Frame();
    params.SetBool("Run", true);
    Frame();
    EXPECT_TRUE(output->m_Interrupted);
    EXPECT_TRUE(memory->m_InInterruptedTransition);
    EXPECT_EQ(memory->m_NextStateIndex, 2u);
    EXPECT_EQ(memory->m_InterruptedStateIndex, 1u);
    EXPECT_EQ(output->m_InterruptedStateMask, uint32_t(kMessageExitMoveIK));
    EXPECT_TRUE(mixer->inputs[0]->frozen);
    EXPECT_EQ(animator.TakeTrace(), (std::vector<std::string>{"clip cur.clip0 set", "clip next.clip0 set", "freeze ik 1",
                                                              "clip next.clip0 set"}));
}

TEST_F(KinetraStateMachine, OrderedInterruptionSkipsLaterTransitions)
{
    TransitionConstant* toIdleAgain = Transition(arena, 0, {Condition(arena, kConditionModeIf, "Run")});
    toIdleAgain->m_CanTransitionToSelf = true;
    arena.SetTable(idle->m_TransitionConstantArray, idle->m_TransitionConstantCount, {toJump, toIdleAgain});
    toJump->m_InterruptionSource = kInterruptionSourceSource;
    Bind();
    params.SetBool("Jump", true);
    Frame();
    params.SetBool("Run", true);
    Frame();
    EXPECT_FALSE(output->m_Interrupted);
    EXPECT_EQ(memory->m_NextStateIndex, 1u);
    toJump->m_OrderedInterruption = false;
    Frame();
    EXPECT_TRUE(output->m_Interrupted);
    EXPECT_EQ(memory->m_NextStateIndex, 0u);
    EXPECT_EQ(memory->m_TransitionIndex, 1);
}

TEST(KinetraTransitions, ExitTimeCrossings)
{
    Arena arena;
    TransitionConstant* t = Transition(arena, 1, {});
    t->m_HasExitTime = true;
    const struct
    {
        float exit, previous, current;
        bool passed;
        float overshoot;
    } cases[] = {
        {0.75f, 0.7f, 0.8f, true, 0.05f},  {0.75f, 1.7f, 2.1f, true, 0.35f}, {0.75f, 1.8f, 2.8f, true, 0.05f},
        {0.75f, 2.05f, 2.5f, false, 0.0f}, {1.5f, 1.4f, 1.6f, true, 0.1f},   {1.5f, 2.4f, 2.6f, false, 0.0f},
        {0.0f, 0.9f, 1.1f, true, 0.1f},    {0.75f, 0.75f, 0.8f, false, 0.0f},
    };
    for (const auto& c : cases)
    {
        t->m_ExitTime = c.exit;
        TransitionTimeInfo info{nullptr, c.current, c.previous};
        TransitionCheck check;
        CheckTransition(*t, info, check, nullptr);
        EXPECT_EQ(check.m_Passed, c.passed) << c.exit << " " << c.previous << " " << c.current;
        EXPECT_NEAR(check.m_ExitOvershoot, c.overshoot, 1e-5f) << c.exit << " " << c.previous << " " << c.current;
    }
    // Neither exit time nor conditions: never.
    t->m_HasExitTime = false;
    TransitionCheck check;
    CheckTransition(*t, TransitionTimeInfo{nullptr, 0.9f, 0.1f}, check, nullptr);
    EXPECT_FALSE(check.m_Passed);
}

TEST(KinetraTransitions, ConditionsAgainstParameters)
{
    Arena arena;
    Parameters params;
    params.Build(arena, {{"Count", kIntType, 3}, {"Go", kTriggerType, 1}, {"F", kFloatType, 0.5f}});
    const struct
    {
        uint32_t mode;
        const char* name;
        float threshold;
        bool passes;
    } cases[] = {
        {kConditionModeEquals, "Count", 3.0f, true}, {kConditionModeEquals, "Count", 3.2f, false},
        {kConditionModeGreater, "Count", 2.5f, true}, {kConditionModeIf, "Go", 0, true},
        {kConditionModeLess, "F", 1.0f, true},        {kConditionModeIf, "Missing", 0, false},
        {5, "Count", 3.0f, false},                    {kConditionModeIf, "F", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EvaluateCondition(*Condition(arena, c.mode, c.name, c.threshold), params.constant, params.values), c.passes)
            << c.mode << " " << c.name;
    // An entry whose index lies outside its array reads as missing.
    params.constant->m_ValueArray[0].m_Index = 40;
    EXPECT_FALSE(EvaluateCondition(*Condition(arena, kConditionModeEquals, "Count", 3.0f), params.constant, params.values));
}

TEST(KinetraTransitions, InterruptionRanks)
{
    const struct
    {
        int32_t source, origin, rank;
    } cases[] = {{0, 0, 0}, {3, 0, 0}, {1, 1, 1}, {1, 2, -1}, {2, 2, 1}, {2, 1, -1}, {3, 1, 1},
                 {3, 2, 2}, {4, 2, 1}, {4, 1, 2}, {0, 1, -1}, {5, 1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(InterruptionRank(c.source, c.origin), c.rank) << c.source << " " << c.origin;
}

// Selector routing: entry node to exit node to a state, messages on the way, and a ring that ends.
TEST_F(KinetraStateMachine, SelectorsResolveWithinABound)
{
    SelectorTransitionConstant* toExit = arena.Make<SelectorTransitionConstant>();
    toExit->m_Destination = kSelectorStateEncoding + 1;
    SelectorTransitionConstant* toJumpState = arena.Make<SelectorTransitionConstant>();
    toJumpState->m_Destination = 1;
    arena.SetTable(toJumpState->m_ConditionConstantArray, toJumpState->m_ConditionConstantCount,
                   {Condition(arena, kConditionModeIf, "Jump")});
    SelectorStateConstant* entry = arena.Make<SelectorStateConstant>();
    entry->m_IsEntry = true;
    entry->m_FullPathID = 7;
    arena.SetTable(entry->m_TransitionConstantArray, entry->m_TransitionConstantCount, {toExit});
    SelectorStateConstant* exit = arena.Make<SelectorStateConstant>();
    exit->m_FullPathID = 8;
    arena.SetTable(exit->m_TransitionConstantArray, exit->m_TransitionConstantCount, {toJumpState});
    arena.SetTable(sm->m_SelectorStateConstantArray, sm->m_SelectorStateConstantCount, {entry, exit});
    Bind();

    params.SetBool("Jump", true);
    memory->m_TransitionType = kTransitionTypeNormal;
    EXPECT_EQ(ResolveDestination(*sm, kSelectorStateEncoding, input, *memory, *workspace), 1u);
    EXPECT_EQ(memory->m_TransitionType, uint32_t(kTransitionTypeNormal | kTransitionTypeEntry | kTransitionTypeExit));
    EXPECT_EQ(sender.messages, (std::vector<std::string>{"7 entry layer 0 mask 32", "8 exit layer 0 mask 64"}));
    EXPECT_EQ(resetMask[0], 1);

    // No passing selector transition: state 0.
    params.SetBool("Jump", false);
    EXPECT_EQ(ResolveDestination(*sm, kSelectorStateEncoding, input, *memory, *workspace), 0u);

    // Two selectors routing into each other: the walk stops after two steps.
    toJumpState->m_Destination = kSelectorStateEncoding;
    toJumpState->m_ConditionConstantCount = 0;
    sender.messages.clear();
    EXPECT_EQ(ResolveDestination(*sm, kSelectorStateEncoding, input, *memory, *workspace), 0u);
    EXPECT_EQ(sender.messages.size(), 2u);

    // A sender that dies on a message ends the walk.
    sender.dieOnMessage = true;
    EXPECT_EQ(ResolveDestination(*sm, kSelectorStateEncoding + 1, input, *memory, *workspace), 0u);
    EXPECT_EQ(sender.messages.size(), 3u);
    EXPECT_TRUE(IsEvaluationAborted(input));
}

// A behaviour that releases the animator while a transition starts (here on the entry message of the selector
// the transition leads through) stops the frame there: the transition neither progresses nor reaches the next
// side.
TEST_F(KinetraStateMachine, SenderDyingAsATransitionStartsStopsTheFrame)
{
    SelectorTransitionConstant* toJumpState = arena.Make<SelectorTransitionConstant>();
    toJumpState->m_Destination = 1;
    SelectorStateConstant* entry = arena.Make<SelectorStateConstant>();
    entry->m_IsEntry = true;
    entry->m_FullPathID = 7;
    arena.SetTable(entry->m_TransitionConstantArray, entry->m_TransitionConstantCount, {toJumpState});
    arena.SetTable(sm->m_SelectorStateConstantArray, sm->m_SelectorStateConstantCount, {entry});
    toJump->m_DestinationState = kSelectorStateEncoding;
    Bind();
    Frame();
    Frame();
    params.SetBool("Jump", true);
    sender.dieOnMessage = true;
    Frame();
    EXPECT_EQ(sender.messages, (std::vector<std::string>{"7 entry layer 0 mask 32"}));
    EXPECT_EQ(memory->m_TransitionIndex, -1);
    EXPECT_EQ(memory->m_TransitionTime, 0.0f);
    for (float w : Side(kNextSide)->weights)
        EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(Weight(kNextSide), 0.0f);
}

// Everything a frame leaves behind below one mixer, and in the layer's memory and output, floats to the bit.
std::string FrameState(const Playable* p, const std::vector<AnimationClip*>& clips)
{
    std::ostringstream out;
    out << std::hexfloat << p->name << " w";
    for (float w : p->weights)
        out << ' ' << w;
    const ClipPlayableFields& f = p->fields;
    out << " clip " << (p->clip == nullptr ? -1 : p->clip == clips[0] ? 0 : 1) << " t " << p->time << ' ' << p->frozen << ' '
        << p->defaultPoseActive << ' ' << p->interruptedIndex << " | " << f.speed << ' ' << f.mirror << ' ' << f.cycleOffset << ' '
        << f.stateNameID << ' ' << f.statePathID << ' ' << f.stateFullPathID << ' ' << f.stateTagID << ' ' << f.loop << ' '
        << f.ikOnFeet << ' ' << f.writeDefaultValues << ' ' << f.stateTime << ' ' << f.stateDuration << ' ' << f.stateSpeed << ' '
        << f.speedModifier << ' ' << (f.memory != nullptr) << ' ' << f.firstEvaluation << ' ' << f.timeParameterHistory[0] << ' '
        << f.timeParameterHistory[1] << ' ' << f.previousTimeSeconds << ' ' << f.messageMask << ' ' << f.eventFlags << '\n';
    for (const Playable* in : p->inputs)
        out << FrameState(in, clips);
    return out.str();
}

std::string LayerState(const StateMachineMemory& m, const StateMachineOutput& o)
{
    std::ostringstream out;
    out << std::hexfloat << m.m_MotionSetAutoWeightArray[0] << ' ' << m.m_CurrentStateIndex << ' ' << m.m_NextStateIndex << ' '
        << m.m_ExitStateIndex << ' ' << m.m_InterruptedStateIndex << ' ' << m.m_TransitionIndex << ' ' << m.m_TransitionSourceStateIndex
        << ' ' << m.m_CurrentStatePreviousTime << ' ' << m.m_NextStatePreviousTime << ' ' << m.m_InterruptedStatePreviousTime << ' '
        << m.m_ExitStatePreviousTime << ' ' << m.m_CurrentStateDuration << ' ' << m.m_NextStateDuration << ' '
        << m.m_NextStateBaseDuration << ' ' << m.m_ExitStateDuration << ' ' << m.m_InterruptedStateDuration << ' '
        << m.m_CurrentStateSpeedModifier << ' ' << m.m_NextStateSpeedModifier << ' ' << m.m_ExitStateSpeedModifier << ' '
        << m.m_InterruptedStateSpeedModifier << ' ' << m.m_TransitionStartTime << ' ' << m.m_TransitionTime << ' '
        << m.m_TransitionDuration << ' ' << m.m_TransitionOffset << ' ' << m.m_InInterruptedTransition << m.m_InTransition
        << m.m_InDynamicTransition << m.m_ActiveGotoState << m.m_FixedTransition << m.m_CleanAfterTransition
        << m.m_ResetPlayableGraph << " | " << o.m_CurrentStateMask << ' ' << o.m_NextStateMask << ' ' << o.m_InterruptedStateMask
        << ' ' << o.m_IKOnFeet << o.m_DefaultPoseActive << o.m_Interrupted << o.m_StateChanged;
    return out.str();
}

void KinetraStateMachine::ExpectShortcutsMatchTheGeneralSteps(int frameCount,
                                                              const std::function<void(int)>& beforeFrame)
{
    auto play = [&](bool general) {
        everyStep = general;
        Bind();
        for (const char* name : {"Jump", "Run"})
            params.SetBool(name, false);
        params.SetInt("Count", 0);
        request = GotoStateInfo{};
        std::vector<std::string> frames;
        for (int n = 0; n < frameCount; ++n)
        {
            beforeFrame(n);
            output->m_IKOnFeet = false; // so that each frame's own answer shows
            Frame();
            std::ostringstream pending;
            pending << std::hexfloat << ' ' << request.m_FixedTime << ' ' << request.m_NormalizedTime;
            frames.push_back(FrameState(mixer, clips) + LayerState(*memory, *output) + pending.str());
        }
        for (const std::string& t : animator.TakeTrace())
            frames.push_back(t);
        frames.insert(frames.end(), sender.messages.begin(), sender.messages.end());
        sender.messages.clear();
        clips[1]->hasMuscle = true;
        FreeStateMachineMemory(memory, heap);
        FreeStateMachineOutput(output, heap);
        FreeStateMachineWorkspace(workspace, heap);
        memory = nullptr;
        output = nullptr;
        workspace = nullptr;
        return frames;
    };
    const std::vector<std::string> shortcut = play(false);
    const std::vector<std::string> general = play(true);
    ASSERT_EQ(shortcut.size(), general.size());
    for (size_t i = 0; i < shortcut.size(); ++i)
        EXPECT_EQ(shortcut[i], general[i]) << "frame " << i;
}

// Steady frames, transitions that nothing can interrupt and single-leaf states take shortcuts; played the same
// way, the general steps must leave every playable, the layer's memory and output, the pending request, the
// trace and the messages exactly as the shortcuts do, frame by frame: through first evaluations, triggers, an
// any-state transition, a self-transition refused, exit times, a dead sender, play requests, a stopped
// animator, a motion set weight of 0, a leaf of no duration, a clip without muscle data, a weighted input
// without a clip, a state of no transitions and write-defaults on and off.
TEST_F(KinetraStateMachine, SteadyFramesMatchTheGeneralSteps)
{
    StateConstant* rest = State(arena, "Rest", Tree(arena, {Leaf(arena, 1, 0.0f)}), {});
    rest->m_WriteDefaultValues = false;
    rest->m_IKOnFeet = true;
    rest->m_CycleOffset = 1.5f;
    rest->m_Mirror = true;
    TransitionConstant* anyToJump = Transition(arena, 1, {Condition(arena, kConditionModeIf, "Run")}, 0.2f);
    TransitionConstant* toRest = Transition(arena, 2, {Condition(arena, kConditionModeGreater, "Count", 0.5f)}, 0.0f);
    arena.SetTable(sm->m_AnyStateTransitionConstantArray, sm->m_AnyStateTransitionConstantCount, {anyToJump});
    arena.SetTable(idle->m_TransitionConstantArray, idle->m_TransitionConstantCount, {toJump, toRest});
    arena.SetTable(sm->m_StateConstantArray, sm->m_StateConstantCount, {idle, jump, rest});
    idle->m_Speed = -1.0f;
    idle->m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_Duration = 2.0f;
    jump->m_Loop = true;

    const auto beforeFrame = [&](int n) {
        if (n == 3 || n == 21)
            params.SetBool("Jump", true);
        params.SetBool("Run", n >= 9 && n < 12);
        sender.alive = n != 15;
        input.m_Speed = n == 17 ? 0.0f : 1.0f;
        motionSetWeight = n == 18 ? 0.0f : 1.0f;
        if (n == 26)
            params.SetInt("Count", 1);
        if (n == 30)
            clips[1]->hasMuscle = false;
        clipList.count = n >= 24 && n < 32 ? 1 : 2; // states connected meanwhile weight an input without a clip
        if (n == 33 || n == 37)
        {
            memory->m_ActiveGotoState = true;
            request = n == 33 ? GotoStateInfo{Key("Jump"), 0.25f, 0.1f, 0.2f, 0.0f, false}
                              : GotoStateInfo{Key("Rest"), 0.1f, 0.05f, 0.1f, 0.0f, true};
        }
        if (n % 7 == 6)
            input.m_FirstEval = 1; // as a rebound controller's first frame, on a connected layer
    };
    ExpectShortcutsMatchTheGeneralSteps(44, beforeFrame);
}

// A transition that nothing can interrupt, with frames the shortcut must leave to the general steps: no
// sender (the transition waits), a graph to reconnect, and a play request arriving meanwhile; then the same
// in a steady state.
TEST_F(KinetraStateMachine, UninterruptibleTransitionFramesMatchTheGeneralSteps)
{
    toJump->m_TransitionDuration = 0.6f;
    const auto beforeFrame = [&](int n) {
        if (n == 2 || n == 14)
            params.SetBool("Jump", true);
        input.m_Sender = n == 4 || n == 16 ? nullptr : &sender;
        memory->m_ResetPlayableGraph = n == 5 || n == 12 || n == 17;
        if (memory->m_ResetPlayableGraph) // a rebuilt graph, whose clip playables hold no clip yet
            for (Playable* side : mixer->inputs)
                for (Playable* in : side->inputs)
                    in->clip = nullptr;
        if (n == 6)
        {
            memory->m_ActiveGotoState = true;
            request = GotoStateInfo{Key("Jump"), 0.25f, 0.1f, 0.3f, 0.0f, false};
        }
    };
    ExpectShortcutsMatchTheGeneralSteps(24, beforeFrame);
}

TEST_F(KinetraStateMachine, DeadSenderStopsTheFrame)
{
    Bind();
    Frame();
    params.SetBool("Jump", true);
    sender.alive = false;
    Frame();
    EXPECT_FALSE(memory->m_InTransition);
    EXPECT_TRUE(params.Bool("Jump"));
}

// A transition that can be interrupted has its sets tested every frame; when the sender is dead by then, the
// frame stops there even though nothing would interrupt: the transition neither progresses nor moves its
// destination on.
TEST_F(KinetraStateMachine, DeadSenderStopsAnInterruptibleTransition)
{
    toJump->m_InterruptionSource = kInterruptionSourceSource;
    Bind();
    params.SetBool("Jump", true);
    Frame();
    ASSERT_TRUE(memory->m_InTransition);
    const float transitionTime = memory->m_TransitionTime;
    const float nextTime = memory->m_NextStatePreviousTime;
    const float nextWeight = Weight(kNextSide);
    sender.alive = false;
    Frame();
    EXPECT_TRUE(memory->m_InTransition);
    EXPECT_EQ(memory->m_TransitionTime, transitionTime);
    EXPECT_EQ(memory->m_NextStatePreviousTime, nextTime);
    EXPECT_EQ(Weight(kNextSide), 0.0f) << "was " << nextWeight;
}

TEST_F(KinetraStateMachine, ValidationRejectsBrokenMachines)
{
    struct Case
    {
        const char* what;
        void (*breakIt)(KinetraStateMachine&);
    };
    const Case cases[] = {
        {"destination past the states", [](KinetraStateMachine& f) { f.toJump->m_DestinationState = 5; }},
        {"selector that does not exist", [](KinetraStateMachine& f) { f.toJump->m_DestinationState = kSelectorStateEncoding + 3; }},
        {"default state outside", [](KinetraStateMachine& f) { f.sm->m_DefaultState = 2; }},
        {"missing condition", [](KinetraStateMachine& f) { f.toJump->m_ConditionConstantArray[0].Set(nullptr); }},
        {"invalid blend tree",
         [](KinetraStateMachine& f) {
             f.idle->m_BlendTreeConstantArray[0].Set(Tree(f.arena, {Node1d(f.arena, "Speed", {0.0f, 1.0f}, {0, 1}), Leaf(f.arena, 0)}));
         }},
    };
    for (const Case& c : cases)
    {
        SetUp();
        c.breakIt(*this);
        LogCapture log;
        EXPECT_FALSE(ValidateStateMachine(*sm)) << c.what;
        EXPECT_GE(log.Count(), 1u) << c.what;
    }
}

TEST_F(KinetraStateMachine, RecordsAndFindState)
{
    Bind();
    EXPECT_EQ(memory->m_CurrentStateIndex, 0u);
    EXPECT_EQ(memory->m_TransitionIndex, -1);
    EXPECT_EQ(memory->m_TransitionType, 1u);
    EXPECT_EQ(memory->m_MotionSetCount, 1u);
    EXPECT_EQ(output->m_CurrentStateMask, uint32_t(kMessageNone));
    EXPECT_EQ(FindStateById(*sm, Key("Jump")), 1);
    EXPECT_EQ(FindStateById(*sm, Key("Base.Idle")), 0);
    EXPECT_EQ(FindStateById(*sm, 12345), -1);
    for (int failAfter = 0; failAfter < 12; ++failAfter)
    {
        heap.failAfter = failAfter;
        FreeStateMachineMemory(NewStateMachineMemory(*sm, heap), heap);
        FreeStateMachineWorkspace(NewStateMachineWorkspace(*sm, 1, heap), heap);
    }
    heap.failAfter = -1;
}
} // namespace
