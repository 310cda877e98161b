// The controller playable's parameters, layer checks, state queries and state requests.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/AnimationPlayableCreation.h"
#include "Modules/Animation/AnimationStateMachineMixerPlayable.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Tests/ControllerTestSupport.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Testing/LogCapture.h"

namespace
{
using orvix::animation::ControllerDesc;
using orvix::animation::ControllerLayerDesc;
using orvix::animation::ControllerParameterDesc;
using orvix::animation::ControllerStateDesc;
using orvix::animation::ControllerTransitionDesc;
using orvix::animation::BuildControllerConstant;
using orvix::animation::test::MakeController;
using orvix::animation::test::Parameter;
using orvix::animation::test::State;
using kinetra::ComputeNameKey;

// Base layer: Idle, Bounce; layer 1 synchronised to it; layer 2 with its own Pop state.
ControllerDesc LayeredDesc()
{
    ControllerDesc desc;
    desc.parameters = {Parameter("Speed", kinetra::kFloatType), Parameter("Count", kinetra::kIntType), Parameter("On", kinetra::kBoolType),
                       Parameter("Hit", kinetra::kTriggerType)};
    ControllerLayerDesc base, own;
    base.name = "Base Layer";
    base.states = {State("Idle", 0), State("Bounce", 1)};
    own.name = "Extra";
    own.states = {State("Pop", 0)};
    desc.layers = {base, base, own};
    return desc;
}

class ControllerPlayableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        controller = MakeController(LayeredDesc());
        // Layer 1 plays the base layer's state machine as its second motion set.
        auto* constant = const_cast<kinetra::ControllerConstant*>(controller->GetControllerConstant(true));
        constant->m_LayerArray[1]->m_StateMachineIndex = 0;
        constant->m_LayerArray[1]->m_StateMachineMotionSetIndex = 1;
        constant->m_StateMachineArray[0]->m_MotionSetCount = 2;
        playable.SetController(controller);
    }
    void TearDown() override
    {
        playable.Cleanup();
        DestroyObjectAndFree(controller);
    }
    AnimatorController* controller = nullptr;
    AnimatorControllerPlayable playable;
};
} // namespace

TEST_F(ControllerPlayableTest, ParameterOperationsAnswerWithTheirCodes)
{
    ASSERT_TRUE(playable.IsValid());
    const int32_t curveMap[] = {-1, -1, 0, -1};
    struct Case
    {
        const char* what;
        int32_t (*op)(AnimatorControllerPlayable&);
        int32_t expected;
    } cases[] = {
        {"set float", [](AnimatorControllerPlayable& p) { return p.SetFloat(ComputeNameKey("Speed"), 2.5f); }, kParameterDone},
        {"float on int", [](AnimatorControllerPlayable& p) { return p.SetFloat(ComputeNameKey("Count"), 1.0f); }, kParameterTypeMismatch},
        {"set int", [](AnimatorControllerPlayable& p) { return p.SetInteger(ComputeNameKey("Count"), 7); }, kParameterDone},
        {"bool on trigger", [](AnimatorControllerPlayable& p) { return p.SetBool(ComputeNameKey("Hit"), true); }, kParameterDone},
        {"trigger on bool", [](AnimatorControllerPlayable& p) { return p.SetTrigger(ComputeNameKey("On")); }, kParameterDone},
        {"unknown", [](AnimatorControllerPlayable& p) { return p.SetTrigger(ComputeNameKey("Nope")); }, kParameterDoesNotExist},
        {"int on bool", [](AnimatorControllerPlayable& p) { return p.SetInteger(ComputeNameKey("On"), 1); }, kParameterTypeMismatch},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.op(playable), c.expected) << c.what;
    float f = 0;
    int32_t i = 0;
    bool b = false;
    EXPECT_EQ(playable.GetFloat(ComputeNameKey("Speed"), f), kParameterDone);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(playable.GetInteger(ComputeNameKey("Count"), i), kParameterDone);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(playable.GetBool(ComputeNameKey("On"), b), kParameterDone);
    EXPECT_TRUE(b);
    EXPECT_EQ(playable.GetFloat(ComputeNameKey("On"), f), kParameterTypeMismatch);
    EXPECT_EQ(f, 0.0f);
    // A curve-driven parameter refuses sets before its type is looked at; gets still answer.
    playable.SetParameterCurveMap(curveMap);
    EXPECT_EQ(playable.SetFloat(ComputeNameKey("On"), 1.0f), kParameterDrivenByCurve);
    EXPECT_EQ(playable.GetBool(ComputeNameKey("On"), b), kParameterDone);
    playable.SetParameterCurveMap(nullptr);

    // Without a constant nothing is ready and gets write 0.
    AnimatorController* empty = ObjectProduce<AnimatorController>();
    empty->SetName("Empty");
    AnimatorControllerPlayable invalid;
    {
        LogCapture log;
        invalid.SetController(empty);
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0].message, "The Animator Controller (Empty) you have used is not valid. Animations will not play");
    }
    f = 3.0f;
    EXPECT_EQ(invalid.GetFloat(ComputeNameKey("Speed"), f), kParameterControllerNotReady);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(invalid.SetTrigger(ComputeNameKey("Hit")), kParameterControllerNotReady);
    EXPECT_EQ(invalid.GetLayerCount(), 0);
    invalid.Cleanup();
    DestroyObjectAndFree(empty);
}

TEST_F(ControllerPlayableTest, BehaviourListIsAComponentArray)
{
    // The instance list is sized per playable like the Animator's own arrays, and reported with them.
    EXPECT_EQ(playable.GetStateMachineBehaviours().get_label(), kMemDynamicArray);
}

TEST_F(ControllerPlayableTest, StateRequestsResolveTheirLayer)
{
    struct Case
    {
        int32_t layer;
        const char* state;
        bool accepted;
        int32_t requestLayer;
        std::vector<std::string> warnings;
    } cases[] = {
        {-1, "Pop", true, 2, {}},
        {-1, "Extra.Pop", true, 2, {}},
        {-1, nullptr, true, 0, {}},
        {0, "Bounce", true, 0, {}},
        {-1, "Missing", false, -1, {"Animator.GotoState: State could not be found", "Invalid Layer Index '-1'"}},
        {1, "Bounce", false, -1, {"Calling Animator.GotoState on Synchronize layer"}},
        {5, "Bounce", false, -1, {"Invalid Layer Index '5'"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state ? c.state : "0");
        AnimatorControllerPlayable fresh;
        fresh.SetController(controller);
        LogCapture log;
        const uint32_t id = c.state ? ComputeNameKey(c.state) : 0;
        EXPECT_EQ(fresh.Play(c.layer, id, 0.25f), c.accepted);
        std::vector<std::string> warnings;
        for (const auto& m : log.Messages())
        {
            warnings.push_back(m.message);
            // The layer check names the controller; the state request's own warnings name no object.
            const bool layerCheck = m.message.rfind("Invalid Layer Index", 0) == 0;
            EXPECT_EQ(m.instanceID, layerCheck ? controller->GetInstanceID() : 0) << m.message;
            EXPECT_EQ(m.mode, kLogModeWarning) << m.message;
        }
        EXPECT_EQ(warnings, c.warnings);
        if (c.accepted)
        {
            const kinetra::GotoStateInfo* request = fresh.GetGotoRequest(c.requestLayer);
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->m_StateID, id);
            EXPECT_EQ(request->m_NormalizedTime, 0.25f);
            EXPECT_TRUE(fresh.GetLayerStateMachineMemory(c.requestLayer)->m_ActiveGotoState);
        }
        fresh.Cleanup();
    }

    // A request for the playing state without a time changes nothing; with a time it restarts the state.
    ASSERT_TRUE(playable.Play(0, ComputeNameKey("Idle"), kNoRequestTime));
    EXPECT_FALSE(playable.GetLayerStateMachineMemory(0)->m_ActiveGotoState);
    ASSERT_TRUE(playable.Play(0, ComputeNameKey("Idle"), 0.0f));
    EXPECT_TRUE(playable.GetLayerStateMachineMemory(0)->m_ActiveGotoState);
    // A fixed-time request carries its time in the fixed field.
    ASSERT_TRUE(playable.GotoState(0, ComputeNameKey("Bounce"), true, 0.4f, 0.1f, 0.0f));
    EXPECT_EQ(playable.GetGotoRequest(0)->m_FixedTime, 0.4f);
    EXPECT_EQ(playable.GetGotoRequest(0)->m_NormalizedTime, 0.0f);
}

TEST_F(ControllerPlayableTest, StateInfoReadsTheStateAndItsProgress)
{
    kinetra::StateMachineMemory* memory = playable.GetLayerStateMachineMemory(0);
    ASSERT_NE(memory, nullptr);
    memory->m_CurrentStateIndex = 1;
    memory->m_CurrentStatePreviousTime = 0.5f;
    memory->m_CurrentStateDuration = 2.0f;
    memory->m_CurrentStateSpeedModifier = 1.5f;
    AnimatorStateInfo info;
    ASSERT_TRUE(playable.GetStateInfo(0, kCurrentState, info));
    EXPECT_EQ(info.nameHash, ComputeNameKey("Bounce"));
    EXPECT_EQ(info.fullPathHash, ComputeNameKey("Base Layer.Bounce"));
    EXPECT_EQ(info.normalizedTime, 0.5f);
    EXPECT_EQ(info.length, 2.0f);
    EXPECT_EQ(info.speed, 1.0f);
    EXPECT_EQ(info.speedMultiplier, 1.5f);
    EXPECT_EQ(info.loop, 0);
    // The next state exists only during a transition; unknown slots and out-of-range states answer false.
    EXPECT_FALSE(playable.GetStateInfo(0, kNextState, info));
    memory->m_InTransition = true;
    memory->m_NextStateIndex = 0;
    EXPECT_TRUE(playable.GetStateInfo(0, kNextState, info));
    EXPECT_EQ(info.nameHash, ComputeNameKey("Idle"));
    EXPECT_FALSE(playable.GetStateInfo(0, 7, info));
    memory->m_ExitStateIndex = 9;
    EXPECT_FALSE(playable.GetStateInfo(0, kExitState, info));
    EXPECT_TRUE(playable.IsInTransition(0));
}

TEST(ControllerPlayableGraph, LayersGetStateMachineMixersWithTheirStatesClips)
{
    OwnedObject<::AnimationClip> idle, bounce;
    AnimatorController* controller = MakeController(LayeredDesc());
    auto* constant = const_cast<kinetra::ControllerConstant*>(controller->GetControllerConstant(true));
    constant->m_LayerArray[1]->m_StateMachineIndex = 0;
    constant->m_LayerArray[1]->m_StateMachineMotionSetIndex = 1;
    constant->m_StateMachineArray[0]->m_MotionSetCount = 2;
    controller->AnimationClips().push_back(PPtr<::AnimationClip>(idle.object));
    controller->AnimationClips().push_back(PPtr<::AnimationClip>(bounce.object));
    controller->AwakeFromLoad(kDidLoadFromDisk);

    PlayableGraph* graph = PlayableGraph::Create();
    AnimatorControllerPlayable* playable = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
    graph->AddPlayable(playable);
    playable->SetController(controller);

    AnimationLayerMixerPlayable* layerMixer = playable->GetLayerMixer();
    ASSERT_NE(layerMixer, nullptr);
    ASSERT_EQ(playable->GetInputCount(), 1);
    EXPECT_EQ(playable->GetInput(0).connection, layerMixer);
    ASSERT_EQ(layerMixer->GetInputCount(), 3);
    // Layer l is input l; the synchronised layer's mixer is the base state machine's second motion set; a
    // state machine no layer plays gets none.
    const AnimationStateMachineMixerPlayable* perLayer[] = {playable->GetStateMachineMixer(0, 0), playable->GetStateMachineMixer(0, 1),
                                                            playable->GetStateMachineMixer(2, 0)};
    EXPECT_EQ(playable->GetStateMachineMixer(1, 0), nullptr);
    EXPECT_EQ(playable->GetStateMachineMixer(0, 2), nullptr);
    EXPECT_FLOAT_EQ(layerMixer->GetInputWeight(0), 1.0f);
    struct Expect
    {
        ::AnimationClip* currentClip;
    } expected[] = {{idle.object}, {nullptr}, {idle.object}};
    for (int32_t l = 0; l < 3; ++l)
    {
        SCOPED_TRACE(l);
        const AnimationStateMachineMixerPlayable* mixer = perLayer[l];
        ASSERT_NE(mixer, nullptr);
        EXPECT_EQ(layerMixer->GetInput(l).connection, mixer);
        ASSERT_EQ(mixer->GetInputCount(), 3);
        EXPECT_EQ(mixer->m_PoseInputIndex, 2u);
        EXPECT_NE(mixer->GetPoseInput(), nullptr);
        EXPECT_FLOAT_EQ(mixer->GetInputWeight(0), 1.0f);
        EXPECT_FLOAT_EQ(mixer->GetInputWeight(1), 0.0f);
        for (int32_t side = 0; side < 2; ++side)
        {
            // One clip playable per blend tree node, then the pose playable.
            const AnimationPlayable* state = mixer->GetStateMixer(side);
            ASSERT_NE(state, nullptr);
            ASSERT_EQ(state->GetInputCount(), 2);
            EXPECT_NE(dynamic_cast<AnimationClipPlayable*>(state->GetInput(0).connection), nullptr);
            EXPECT_NE(dynamic_cast<AnimationPosePlayable*>(state->GetInput(1).connection), nullptr);
        }
        const auto* current = dynamic_cast<AnimationClipPlayable*>(mixer->GetStateMixer(1)->GetInput(0).connection);
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->GetClip(), expected[l].currentClip);
    }

    // The controller walks in mode 3 and every node it made in mode 7.
    EXPECT_EQ(playable->GetTraversalMode(), 3);
    int32_t walked = 0;
    auto walk = [&](auto& self, const Playable& node) -> void {
        ++walked;
        EXPECT_EQ(node.GetTraversalMode(), 7);
        for (int32_t i = 0; i < node.GetInputCount(); ++i)
            if (const Playable* input = node.GetInput(i).connection)
                self(self, *input);
    };
    walk(walk, *layerMixer);
    EXPECT_EQ(walked, graph->GetPlayableCount() - 1);

    // The same controller again keeps the graph; unbinding tears it down.
    const int32_t playables = graph->GetPlayableCount();
    playable->SetController(controller);
    EXPECT_EQ(playable->GetLayerMixer(), layerMixer);
    playable->SetController(nullptr);
    EXPECT_EQ(playable->GetLayerMixer(), nullptr);
    EXPECT_EQ(playable->GetStateMachineCount(), 0u);
    EXPECT_EQ(playable->GetInput(0).connection, nullptr);
    graph->FlushDestroyedPlayables();
    EXPECT_LT(graph->GetPlayableCount(), playables);
    EXPECT_EQ(graph->GetPlayableCount(), 1);

    // Every node is an allocation of its own (16-aligned, so a memory report counts one per node) and holds
    // the one block of Animation memory where the runtime records, tables and the room of the Animator's
    // avatar records sit.
    playable->SetController(nullptr);
    controller->GetRuntimeMemorySizes().playable = 4096;
    controller->GetRuntimeMemorySizes().avatarBindings[0] = 256;
    playable->SetController(controller);
    ASSERT_NE(playable->GetLayerMixer(), nullptr);
    PlayableBlock* lent = nullptr;
    ASSERT_NE(playable->LendAnimatorBindingRegion(64, lent), nullptr);
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(lent->label, kMemAnimation);
    const uint8_t* records = reinterpret_cast<const uint8_t*>(playable->GetMemory().controllerMemory);
    EXPECT_TRUE(records >= PlayableBlockStorage(lent) && records < PlayableBlockStorage(lent) + 8192) << "the records sit in the data block";
    int32_t nodes = 0;
    auto own = [&](auto& self, const Playable& node) -> void {
        ++nodes;
        EXPECT_NE(GetAllocatorContainingPtr(&node), nullptr) << "node " << nodes << " is not an allocation of its own";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&node) % 16, 0u);
        EXPECT_EQ(node.m_HeldBlock, lent);
        for (int32_t i = 0; i < node.GetInputCount(); ++i)
            if (const Playable* input = node.GetInput(i).connection)
                self(self, *input);
    };
    own(own, *playable->GetLayerMixer());
    EXPECT_EQ(nodes, graph->GetPlayableCount() - 1);
    EXPECT_EQ(lent->live, nodes + 3) << "each node, the controller playable's bindings and records and the Animator's region hold the block";
    --lent->live;
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(controller);
}

// Nodes made for a graph join it; one that cannot be evaluated off the main thread takes the graph off the
// workers at once, and a playing graph checks its nodes again at the next command processing.
TEST(ControllerPlayableGraph, ANodeBoundToTheMainThreadKeepsItsGraphThere)
{
    struct MainThreadOnly : AnimationMixerPlayable
    {
        bool CanRunOnWorker() const override { return false; }
    };
    PlayableGraph* graph = PlayableGraph::Create();
    ASSERT_NE(graph->GetFlags() & kPlayableGraphWorkerEligible, 0);
    AnimationClipPlayable* clip = NewAnimationPlayable<AnimationClipPlayable>(*graph);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetGraph(), graph);
    EXPECT_EQ(graph->GetPlayableCount(), 1);
    EXPECT_NE(graph->GetFlags() & kPlayableGraphWorkerEligible, 0) << "a clip node runs anywhere";

    graph->Play();
    GetDirectorManager().FlushAndProcess();
    AddAnimationPlayableToGraph(*graph, *OrvixNew<MainThreadOnly>(kMemDirector));
    EXPECT_EQ(graph->GetFlags() & kPlayableGraphWorkerEligible, 0);
    GetDirectorManager().FlushAndProcess();
    EXPECT_EQ(graph->GetFlags() & kPlayableGraphWorkerEligible, 0) << "the check finds the node again";
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

// A node whose construction throws leaves neither its memory nor a graph entry behind, and the exception
// reaches the caller.
TEST(ControllerPlayableGraph, ANodeThatFailsToConstructLeavesNothingBehind)
{
    struct Refused : std::runtime_error
    {
        Refused() : std::runtime_error("refused") {}
    };
    struct Refusing : AnimationMixerPlayable
    {
        Refusing() { throw Refused(); }
    };
    PlayableGraph* graph = PlayableGraph::Create();
    BaseAllocator* director = GetAllocatorForLabel(kMemDirector);
    ASSERT_NE(director, nullptr);
    const int32_t allocations = director->GetNumberOfAllocations();
    EXPECT_THROW(NewAnimationPlayable<Refusing>(*graph), Refused);
    EXPECT_EQ(director->GetNumberOfAllocations(), allocations);
    EXPECT_EQ(graph->GetPlayableCount(), 0);
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

namespace
{
struct HeardMessages
{
    std::vector<std::string> names;
};
void RecordMessage(ObjectUserList& receiver, const MessageIdentifier& message)
{
    static_cast<HeardMessages*>(receiver.GetContext())->names.push_back(message.name);
}
} // namespace

// A controller's clip links follow its clip list exactly, and its users hear of its end before they are
// unlinked.
TEST(RuntimeAnimatorControllerLinks, ClipLinksFollowTheClipsAndUsersHearTheEnd)
{
    OwnedObject<::AnimationClip> walk, run;
    AnimatorController* controller = MakeController(LayeredDesc());
    controller->AnimationClips().push_back(PPtr<::AnimationClip>(walk.object));
    controller->AnimationClips().push_back(PPtr<::AnimationClip>(0x7ffffff0)); // nothing by that identifier
    controller->AnimationClips().push_back(PPtr<::AnimationClip>(run.object));
    controller->RefreshClipDependencies();
    controller->RefreshClipDependencies();
    EXPECT_EQ(controller->GetClipDependencies().size(), 2u) << "one link per clip found, however often refreshed";
    EXPECT_EQ(walk->GetUsers().size(), 1u);
    EXPECT_EQ(run->GetUsers().size(), 1u);

    HeardMessages first, second;
    ObjectUserList a(nullptr, &RecordMessage, &first), b(nullptr, &RecordMessage, &second);
    controller->GetUsers().AddUser(a);
    controller->GetUsers().AddUser(b);
    DestroyObjectAndFree(controller);
    for (const HeardMessages* heard : {&first, &second})
        EXPECT_EQ(heard->names, std::vector<std::string>{"OnDidModifyAnimatorController"});
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(walk->GetUsers().empty());
    EXPECT_TRUE(run->GetUsers().empty());
}

// The behaviours of a state are found by a halving search over the stored map, which is ordered by state
// id as unsigned and then by layer as signed: ids with the top bit set come last, layer -1 before layer 0.
TEST(StateMachineBehaviourDescription, RangesAreFoundByStateAndLayerInTheStoredOrder)
{
    const struct
    {
        uint32_t state;
        int32_t layer;
    } stored[] = {{5, -1}, {5, 0}, {5, 2}, {0x7FFFFFFFu, 0}, {0x80000001u, 0}, {0xFFFFFFF0u, 1}};
    StateMachineBehaviourVectorDescription description;
    for (uint32_t i = 0; i < sizeof(stored) / sizeof(stored[0]); ++i)
    {
        StateKey key;
        key.m_StateID = stored[i].state;
        key.m_LayerIndex = stored[i].layer;
        StateRange range;
        range.m_StartIndex = i;
        range.m_Count = 1;
        description.m_StateMachineBehaviourRanges.push_back({key, range});
    }
    for (uint32_t i = 0; i < sizeof(stored) / sizeof(stored[0]); ++i)
    {
        const StateRange* range = description.Find(stored[i].state, stored[i].layer);
        ASSERT_NE(range, nullptr) << stored[i].state << " " << stored[i].layer;
        EXPECT_EQ(range->m_StartIndex, i);
    }
    const struct
    {
        uint32_t state;
        int32_t layer;
    } absent[] = {{5, 1}, {4, 0}, {5, -2}, {0x80000001u, 1}, {0xFFFFFFFFu, 0}, {0, 0}};
    for (const auto& key : absent)
        EXPECT_EQ(description.Find(key.state, key.layer), nullptr) << key.state << " " << key.layer;
    EXPECT_EQ(StateMachineBehaviourVectorDescription().Find(5, 0), nullptr);
}

// After an update the layer mixer follows the memory's layer weights: the base layer always weighs 1 whatever
// is stored, a synchronised layer's input weighs its weight times the automatic weight its motion set has in
// the state machine it follows, and a layer that blends additively is marked so.
TEST(ControllerPlayableGraph, AnUpdateGivesTheLayerMixerTheLayersWeights)
{
    AnimatorController* controller = MakeController(LayeredDesc());
    auto* constant = const_cast<kinetra::ControllerConstant*>(controller->GetControllerConstant(true));
    constant->m_LayerArray[1]->m_StateMachineIndex = 0;
    constant->m_LayerArray[1]->m_StateMachineMotionSetIndex = 1;
    constant->m_StateMachineArray[0]->m_MotionSetCount = 2;
    constant->m_LayerArray[2]->m_LayerBlendingMode = 1;
    controller->AwakeFromLoad(kDidLoadFromDisk);

    PlayableGraph* graph = PlayableGraph::Create();
    AnimatorControllerPlayable* playable = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
    graph->AddPlayable(playable);
    playable->SetController(controller);
    ASSERT_TRUE(playable->IsValid());
    AnimationLayerMixerPlayable* layerMixer = playable->GetLayerMixer();
    ASSERT_NE(layerMixer, nullptr);
    ASSERT_EQ(layerMixer->GetInputCount(), 3);

    kinetra::ControllerMemory& memory = *playable->GetMemory().controllerMemory;
    const float stored[] = {0.25f, 0.5f, 0.4f};
    for (int32_t l = 0; l < 3; ++l)
        memory.m_LayerWeights[l] = stored[l];
    playable->UpdateStateMachines(0.1f);

    const float automatic[] = {1.0f, memory.m_StateMachineMemory[0]->m_MotionSetAutoWeightArray[1],
                               memory.m_StateMachineMemory[2]->m_MotionSetAutoWeightArray[0]};
    const struct
    {
        float input, layer;
        bool additive;
    } expected[] = {{1.0f, 1.0f, false}, {0.5f * automatic[1], 0.5f, false}, {0.4f * automatic[2], 0.4f, true}};
    for (int32_t l = 0; l < 3; ++l)
    {
        SCOPED_TRACE(l);
        EXPECT_FLOAT_EQ(layerMixer->GetInputWeight(l), expected[l].input);
        EXPECT_FLOAT_EQ(layerMixer->GetLayerWeight(l), expected[l].layer);
        EXPECT_EQ(layerMixer->GetLayer(l).additive, expected[l].additive);
    }
    EXPECT_EQ(automatic[2], 1.0f) << "a playing state weighs its motion set fully";
    // The synchronised layer's state has no motion of its motion set here: its automatic weight, as the
    // state machine would give it otherwise, scales the layer's input only.
    memory.m_StateMachineMemory[0]->m_MotionSetAutoWeightArray[1] = 0.8f;
    playable->UpdateLayerWeights();
    EXPECT_FLOAT_EQ(layerMixer->GetInputWeight(1), 0.4f);
    EXPECT_FLOAT_EQ(layerMixer->GetLayerWeight(1), 0.5f);

    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(controller);
}

// A sub-graph connected back into itself (the layer mixer fed to one of its own state-machine mixers):
// the controller's frames still end, the state machines advancing as before, once the frame's memory is
// gathered for the held shape (from the second frame on).
TEST(ControllerPlayableGraph, FramesOverASubGraphLoopedBackIntoItselfEnd)
{
    AnimatorController* controller = MakeController(LayeredDesc());
    PlayableGraph* graph = PlayableGraph::Create();
    AnimatorControllerPlayable* playable = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
    graph->AddPlayable(playable);
    playable->SetController(controller);
    ASSERT_TRUE(playable->IsValid());
    AnimationLayerMixerPlayable* layerMixer = playable->GetLayerMixer();
    ASSERT_NE(layerMixer, nullptr);
    Playable* machineMixer = layerMixer->GetInput(0).connection;
    ASSERT_NE(machineMixer, nullptr);
    const int32_t back = machineMixer->GetInputCount();
    ASSERT_TRUE(machineMixer->SetInputCount(back + 1));
    ASSERT_TRUE(layerMixer->SetOutputCount(layerMixer->GetOutputCount() + 1));
    ASSERT_TRUE(PlayableConnect(layerMixer, machineMixer, back, layerMixer->GetOutputCount() - 1));

    const kinetra::StateMachineMemory& memory = *playable->GetMemory().controllerMemory->m_StateMachineMemory[0];
    PlayableFrameInfo info;
    info.deltaTime = 0.1;
    float previous = memory.m_CurrentStatePreviousTime;
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        playable->PrepareFrame(info);
        EXPECT_GT(memory.m_CurrentStatePreviousTime, previous);
        previous = memory.m_CurrentStatePreviousTime;
    }

    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(controller);
}

// Binding a controller evaluates each layer's current state once at rest, so the sub-graph carries the
// state's leaf weights, clip fields and motion set weights before its first frame. A state without motion
// that writes no defaults plays the default pose, which weighs its motion set fully.
TEST(ControllerPlayableGraph, BindingEvaluatesTheCurrentStatesAtRest)
{
    OwnedObject<::AnimationClip> idle;
    ControllerDesc desc;
    ControllerLayerDesc base, extra;
    base.name = "Base Layer";
    base.states = {State("Idle", 0)};
    extra.name = "Extra";
    extra.states = {State("Empty", -1)};
    desc.layers = {base, extra};
    AnimatorController* controller = MakeController(desc);
    auto* constant = const_cast<kinetra::ControllerConstant*>(controller->GetControllerConstant(true));
    ASSERT_NE(constant, nullptr);
    const kinetra::StateConstant& idleState = *constant->m_StateMachineArray[0]->m_StateConstantArray[0];
    constant->m_StateMachineArray[1]->m_StateConstantArray[0]->m_WriteDefaultValues = false;
    controller->AnimationClips().push_back(PPtr<::AnimationClip>(idle.object));
    controller->AwakeFromLoad(kDidLoadFromDisk);

    PlayableGraph* graph = PlayableGraph::Create();
    AnimatorControllerPlayable* playable = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
    graph->AddPlayable(playable);
    playable->SetController(controller);
    ASSERT_TRUE(playable->IsValid());
    const kinetra::ControllerMemory& memory = *playable->GetMemory().controllerMemory;

    // The current side is the state-machine mixer's input 0.
    AnimationPlayable* idleMixer = playable->GetStateMachineMixer(0, 0)->GetStateMixer(1);
    ASSERT_EQ(idleMixer->GetInputCount(), 2);
    EXPECT_FLOAT_EQ(idleMixer->GetInputWeight(0), 1.0f);
    EXPECT_FLOAT_EQ(idleMixer->GetInputWeight(1), 0.0f) << "the default pose is off while a leaf plays";
    auto* clip = dynamic_cast<AnimationClipPlayable*>(idleMixer->GetInput(0).connection);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetClip(), idle.object);
    EXPECT_EQ(clip->m_StateFields.stateNameID, idleState.m_NameID);
    EXPECT_EQ(clip->m_StateFields.memory, memory.m_StateMachineMemory[0].Get());
    // A clip without length gives the state a base duration of 1 at speed 1.
    EXPECT_FLOAT_EQ(memory.m_StateMachineMemory[0]->m_CurrentStateDuration, 1.0f);
    EXPECT_FLOAT_EQ(memory.m_StateMachineMemory[0]->m_CurrentStatePreviousTime, 0.0f) << "no time passes";
    EXPECT_FLOAT_EQ(memory.m_StateMachineMemory[0]->m_MotionSetAutoWeightArray[0], 1.0f);

    AnimationPlayable* emptyMixer = playable->GetStateMachineMixer(1, 0)->GetStateMixer(1);
    ASSERT_EQ(emptyMixer->GetInputCount(), 1);
    EXPECT_FLOAT_EQ(emptyMixer->GetInputWeight(0), 1.0f);
    EXPECT_FLOAT_EQ(memory.m_StateMachineMemory[1]->m_MotionSetAutoWeightArray[0], 1.0f);

    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(controller);
}

// A state machine that no layer plays and that has no motion set gets no mixers: its frame touches none
// of another state machine's, nor reads past the table when it is the last.
TEST(ControllerPlayableGraph, AStateMachineWithoutMotionSetsDrivesNoMixers)
{
    ControllerDesc desc;
    ControllerLayerDesc base, unused;
    base.name = "Base Layer";
    base.states = {State("Idle", -1)};
    unused.name = "Unused";
    unused.states = {State("Pop", -1)};
    desc.layers = {base, base, unused};
    AnimatorController* controller = MakeController(desc);
    auto* constant = const_cast<kinetra::ControllerConstant*>(controller->GetControllerConstant(true));
    ASSERT_NE(constant, nullptr);
    // Layer 2 plays the base state machine's second motion set; state machine 2 is nobody's.
    constant->m_LayerArray[2]->m_StateMachineIndex = 0;
    constant->m_LayerArray[2]->m_StateMachineMotionSetIndex = 1;
    constant->m_StateMachineArray[0]->m_MotionSetCount = 2;
    constant->m_StateMachineArray[2]->m_MotionSetCount = 0;
    controller->AwakeFromLoad(kDidLoadFromDisk);

    PlayableGraph* graph = PlayableGraph::Create();
    AnimatorControllerPlayable* playable = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
    graph->AddPlayable(playable);
    playable->SetController(controller);
    ASSERT_TRUE(playable->IsValid());
    for (int frame = 0; frame < 3; ++frame)
        playable->UpdateStateMachines(0.1f);
    EXPECT_EQ(playable->GetMemory().workspace->m_StateMachineOutput[2]->m_Mixers, nullptr);

    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(controller);
}
