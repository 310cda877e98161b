/*
 * Builds a small controller constant in an arena and checks the memory, workspace and input
 * records that are created from it, along with validation, release and blob copying. Runtime
 * records come from a counting allocator, and the tests give back what they create so that
 * teardown finds nothing live. Two tests wrap that allocator to observe the size or order of its
 * requests. The last test follows a trigger through a frame: evaluating the state machine reads
 * the values in the memory and marks the used trigger in the workspace's mask, and a separate
 * reset then clears both.
 */
#include <cstddef>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/Controller.h"
#include "Modules/Animation/Kinetra/ControllerMemoryCopy.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Kinetra/Tests/FakeAnimator.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestRecords.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestSupport.h"
#include "Testing/LogCapture.h"

using namespace kinetra;
using namespace kinetra::test;

namespace
{
// Three layers (default weights 1, 0.5, 0) over two state machines: a two-state machine whose blend trees
// have three nodes at most, and one without states.
class KinetraController : public testing::Test
{
protected:
    void SetUp() override
    {
        // Values are stored by type, and triggers share the boolean array: Go takes boolean slot 0
        // and On slot 1, while Speed is float 0 and N is integer 0. The slot numbers in the tests
        // below rest on this order.
        defaults.Build(arena, {{"Go", kTriggerType, 1}, {"Speed", kFloatType, 0.5f}, {"On", kBoolType, 1}, {"N", kIntType, 4}});
        // State A blends two leaves over Speed with thresholds 0 and 1; the default of 0.5 lies
        // midway, so each leaf gets half the weight. Its one transition leads to state 1, which is
        // B, once Go is set.
        StateConstant* a = State(arena, "A", Tree(arena, {Node1d(arena, "Speed", {0, 1}, {1, 2}), Leaf(arena, 0), Leaf(arena, 1)}),
                                 {Transition(arena, 1, {Condition(arena, kConditionModeIf, "Go")})});
        StateConstant* b = State(arena, "B", Tree(arena, {Leaf(arena, 1)}), {});
        StateMachineConstant* full = arena.Make<StateMachineConstant>();
        arena.SetTable(full->m_StateConstantArray, full->m_StateConstantCount, {a, b});
        // Each motion set of this machine needs its own entry in a state's tree index array, so
        // the count of 2 goes with the two entries given to A below; both name tree 0.
        full->m_MotionSetCount = 2;
        a->m_BlendTreeConstantIndexCount = 2;
        a->m_BlendTreeConstantIndexArray.Set(arena.Copy<int32_t>({0, 0}));
        // A machine without states still has one motion set, because the third layer refers to set
        // 0 of it.
        StateMachineConstant* empty = arena.Make<StateMachineConstant>();
        empty->m_MotionSetCount = 1;
        LayerConstant* layers[3];
        const float weights[] = {1.0f, 0.5f, 0.0f};
        for (int i = 0; i < 3; ++i)
        {
            layers[i] = arena.Make<LayerConstant>();
            layers[i]->m_DefaultWeight = weights[i];
            // Layers 0 and 1 use motion sets 0 and 1 of the same machine, while layer 2 uses set 0
            // of the empty one. Both indices have to stay below the matching counts, or validation
            // rejects the controller.
            layers[i]->m_StateMachineIndex = i == 2 ? 1 : 0;
            layers[i]->m_StateMachineMotionSetIndex = i == 1 ? 1 : 0;
        }
        controller = arena.Make<ControllerConstant>();
        arena.SetTable(controller->m_LayerArray, controller->m_LayerCount, {layers[0], layers[1], layers[2]});
        arena.SetTable(controller->m_StateMachineArray, controller->m_StateMachineCount, {full, empty});
        controller->m_Values.Set(defaults.constant);
        controller->m_DefaultValues.Set(defaults.values);
    }
    // Runs after each test, so a record left undestroyed fails the test that made it. The
    // constants live in the arena and are not part of this count.
    void TearDown() override { EXPECT_EQ(heap.live, 0); }

    Arena arena;
    Parameters defaults;
    ControllerConstant* controller = nullptr;
    CountingAllocator heap;
};

// Creates all three records from a valid constant and checks that defaults are copied, that table
// sizes follow the constant, and which pointers are shared.
TEST_F(KinetraController, RecordsStartFromTheConstant)
{
    ASSERT_TRUE(ValidateControllerConstant(*controller));
    ControllerInput* input = CreateControllerInput(*controller, heap);
    ControllerMemory* memory = CreateControllerMemory(*controller, heap);
    ControllerWorkspace* workspace = CreateControllerWorkspace(*controller, heap);
    ASSERT_TRUE(input && memory && workspace);

    EXPECT_FLOAT_EQ(input->m_Float, 1.0f);
    EXPECT_FLOAT_EQ(input->m_LayerInputs[2].m_Values[5], 0.0f);
    EXPECT_EQ(memory->m_LayerCount, 3u);
    // The weights come from each layer's m_DefaultWeight, in layer order.
    EXPECT_EQ(std::vector<float>(memory->m_LayerWeights.Get(), memory->m_LayerWeights.Get() + 3),
              std::vector<float>({1.0f, 0.5f, 0.0f}));
    ASSERT_EQ(memory->m_StateMachineCount, 2u);
    EXPECT_EQ(memory->m_StateMachineMemory[0]->m_MotionSetCount, 2u);
    // Index 0 is a real transition, so "no transition" has to be -1, even in a machine that has no
    // states.
    EXPECT_EQ(memory->m_StateMachineMemory[1]->m_TransitionIndex, -1);
    const ValueArray& values = *memory->m_Values;
    ASSERT_EQ(values.m_BoolCount, 2u);
    EXPECT_TRUE(values.m_BoolValues[0] && values.m_BoolValues[1]); // booleans and triggers copied too
    EXPECT_FLOAT_EQ(values.m_FloatValues[0], 0.5f);
    EXPECT_EQ(values.m_IntValues[0], 4);
    EXPECT_EQ(memory->m_FirstEval, 0);

    EXPECT_EQ(workspace->m_StateMachineCount, 2u);
    // One mask byte for each boolean slot, so Go and On make two, although only Go is a trigger.
    EXPECT_EQ(workspace->m_TriggerResetMaskCount, 2u);
    ASSERT_NE(workspace->m_MotionSetScratch, nullptr);
    const StateMachineWorkspace& smw = *workspace->m_StateMachineWorkspace[0];
    // Capacity follows the largest tree of the machine, A's with three nodes, so the same
    // workspace serves B's single leaf as well.
    EXPECT_EQ(smw.m_LeafCapacity, 3u); // the largest node count
    EXPECT_EQ(smw.m_BlendTrees->m_MotionSetCount, 2u);
    EXPECT_EQ(smw.m_BlendTrees->m_Workspaces[0]->m_Count, 3u);
    // The state machine workspace refers to the controller's own value constant and mask instead
    // of copying them; both must therefore outlive its use.
    EXPECT_EQ(smw.m_Values, defaults.constant);
    EXPECT_EQ(smw.m_TriggerResetMask, workspace->m_TriggerResetMask);
    EXPECT_EQ(workspace->m_StateMachineOutput[1]->m_NextStateMask, uint32_t(kMessageNone));

    DestroyControllerInput(input, heap);
    DestroyControllerMemory(memory, heap);
    DestroyControllerWorkspace(workspace, heap);
}

// Empty tables must come back as null pointers, not as zero-length blocks, and the destroy
// functions have to accept records that contain them. A float parameter alone gives no boolean
// slots, hence no reset mask.
TEST_F(KinetraController, WithoutStateMachinesOrBooleans)
{
    ControllerConstant bare;
    Parameters floats;
    floats.Build(arena, {{"Speed", kFloatType, 1.0f}});
    bare.m_Values.Set(floats.constant);
    bare.m_DefaultValues.Set(floats.values);
    ControllerMemory* memory = CreateControllerMemory(bare, heap);
    ControllerWorkspace* workspace = CreateControllerWorkspace(bare, heap);
    ASSERT_TRUE(memory && workspace);
    EXPECT_TRUE(memory->m_StateMachineMemory.IsNull());
    EXPECT_EQ(workspace->m_StateMachineWorkspace, nullptr);
    EXPECT_EQ(workspace->m_TriggerResetMask, nullptr);
    EXPECT_EQ(workspace->m_MotionSetScratch, nullptr);
    DestroyControllerMemory(memory, heap);
    DestroyControllerWorkspace(workspace, heap);
}

// Each evaluation memory asks for its own size and alignment: the records are 8-aligned (a state machine's
// memory 120 bytes), the weight arrays 4-aligned and the value array one 64-aligned block.
TEST_F(KinetraController, MemoryRecordsTakeTheirOwnSizesAndAlignments)
{
    struct Request
    {
        size_t size, alignment;
        bool operator==(const Request& other) const { return size == other.size && alignment == other.alignment; }
    };
    // Passes requests on to the fixture's heap, so the live count checked at teardown still covers
    // the records made through it.
    struct Recording final : memory::Allocator
    {
        explicit Recording(memory::Allocator& to) : heap(to) {}
        void* Allocate(size_t size, size_t alignment) override
        {
            requests.push_back({size, alignment});
            return heap.Allocate(size, alignment);
        }
        void Deallocate(void* p) override { heap.Deallocate(p); }
        memory::Allocator& heap;
        std::vector<Request> requests;
    } recording(heap);
    ControllerMemory* memory = CreateControllerMemory(*controller, recording);
    ASSERT_NE(memory, nullptr);
    // The value block is computed from the parameter counts instead of written as a number, so
    // adding a default parameter in SetUp does not break this expectation.
    const size_t valueBlock = ValueArrayBlockSize(CountValues(*defaults.constant));
    // Listed in the order of allocation. The float arrays take four bytes an element: 12 for three
    // layers, then 8 and 4 for the two machines' motion sets.
    const std::vector<Request> expected = {
        {48, 8},          // the controller's memory
        {16, 8},          // two state machine pointers
        {12, 4},          // three layer weights
        {valueBlock, 64}, // the value array and its arrays
        {120, 8}, {8, 4}, // the first state machine and its two motion-set weights
        {120, 8}, {4, 4}, // the second and its one
    };
    // Stops the test on a different number of requests, since the loop below indexes both lists
    // with the same i.
    ASSERT_EQ(recording.requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(recording.requests[i] == expected[i])
            << i << ": " << recording.requests[i].size << " bytes at " << recording.requests[i].alignment;
    DestroyControllerMemory(memory, recording);
}

// A blob copy of the memory the runtime makes reads back field for field through the records themselves.
TEST_F(KinetraController, CopiedMemoryReadsBackAsTheRuntimeMadeIt)
{
    // The fields changed below differ from what a fresh record holds, so a copy that merely
    // constructed new records would not match.
    ControllerMemory* memory = CreateControllerMemory(*controller, heap);
    ASSERT_NE(memory, nullptr);
    StateMachineMemory& first = *memory->m_StateMachineMemory[0];
    first.m_MotionSetAutoWeightArray[1] = 0.25f;
    first.m_NextStateIndex = 1;
    first.m_TransitionTime = 0.5f;
    first.m_InTransition = true;
    // Setting the last field makes a copy that stops short of the record's end show up in the byte
    // comparison below.
    memory->m_StateMachineMemory[1]->m_ResetPlayableGraph = true; // the last field of the record
    memory->m_InPlayback = true;

    TrackingAllocator destination;
    uint64_t size = 0;
    const ControllerMemory* copy = CopyAnimationMemory(*memory, destination, size);
    ASSERT_NE(copy, nullptr);
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(copy);
    // Requires both ends of a range to lie in the image. A pointer still aimed at the source would
    // yield equal values, so comparing contents alone would miss it.
    auto inside = [&](const void* p, size_t bytes) {
        return static_cast<const uint8_t*>(p) >= begin && static_cast<const uint8_t*>(p) + bytes <= begin + size;
    };
    EXPECT_EQ(copy->m_LayerCount, 3u);
    EXPECT_EQ(std::vector<float>(copy->m_LayerWeights.Get(), copy->m_LayerWeights.Get() + 3),
              std::vector<float>(memory->m_LayerWeights.Get(), memory->m_LayerWeights.Get() + 3));
    EXPECT_EQ(copy->m_FirstEval, memory->m_FirstEval);
    EXPECT_TRUE(copy->m_InPlayback);
    ASSERT_EQ(copy->m_StateMachineCount, 2u);
    // Everything after the count and the weight pointer is plain values.
    constexpr size_t kValuesFrom = offsetof(StateMachineMemory, m_CurrentStateIndex);
    // The leading count and weight pointer are left out of the byte comparison: a relative pointer
    // may hold different bytes in source and copy and still be right. The count is compared on its
    // own, and the array by its contents.
    for (uint32_t i = 0; i < 2; ++i)
    {
        const StateMachineMemory& source = *memory->m_StateMachineMemory[i];
        const StateMachineMemory* copied = copy->m_StateMachineMemory[i].Get();
        ASSERT_TRUE(inside(copied, sizeof(StateMachineMemory))) << i;
        EXPECT_EQ(copied->m_MotionSetCount, source.m_MotionSetCount) << i;
        EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(copied) + kValuesFrom, reinterpret_cast<const uint8_t*>(&source) + kValuesFrom,
                         sizeof(StateMachineMemory) - kValuesFrom),
                  0)
            << i;
        // Four bytes a weight: 8 for the first machine's two motion sets and 4 for the second's
        // one.
        ASSERT_TRUE(inside(copied->m_MotionSetAutoWeightArray.Get(), 4 * source.m_MotionSetCount)) << i;
        EXPECT_EQ(memcmp(copied->m_MotionSetAutoWeightArray.Get(), source.m_MotionSetAutoWeightArray.Get(), 4 * source.m_MotionSetCount), 0) << i;
    }
    const ValueArray& values = *memory->m_Values;
    const ValueArray& copiedValues = *copy->m_Values;
    ASSERT_TRUE(inside(&copiedValues, sizeof(ValueArray)));
    // The counts must agree before the arrays are compared, because they set the lengths of the
    // memcmp calls below.
    ASSERT_EQ(copiedValues.m_FloatCount, values.m_FloatCount);
    ASSERT_EQ(copiedValues.m_IntCount, values.m_IntCount);
    ASSERT_EQ(copiedValues.m_BoolCount, values.m_BoolCount);
    // The default parameters contain no positions, quaternions or scales, so these three counts
    // stay zero in the copy.
    EXPECT_EQ(copiedValues.m_PositionCount + copiedValues.m_QuaternionCount + copiedValues.m_ScaleCount, 0u);
    EXPECT_EQ(memcmp(copiedValues.m_FloatValues.Get(), values.m_FloatValues.Get(), 4 * values.m_FloatCount), 0);
    EXPECT_EQ(memcmp(copiedValues.m_IntValues.Get(), values.m_IntValues.Get(), 4 * values.m_IntCount), 0);
    EXPECT_EQ(memcmp(copiedValues.m_BoolValues.Get(), values.m_BoolValues.Get(), values.m_BoolCount), 0);
    EXPECT_TRUE(inside(copiedValues.m_BoolValues.Get(), values.m_BoolCount));
    DestroyControllerMemory(memory, heap);
}

// The workspace is made in its steps' order: the record and its tables, the motion-set scratch, each state
// machine's records, and last the boolean and trigger bytes, which every state machine then shares.
TEST_F(KinetraController, WorkspaceTakesTheBooleanBytesLast)
{
    // Keeps the returned addresses in request order, so that each block can be matched with the
    // workspace pointer that holds it.
    struct Recording final : memory::Allocator
    {
        explicit Recording(memory::Allocator& to) : heap(to) {}
        void* Allocate(size_t size, size_t alignment) override
        {
            void* p = heap.Allocate(size, alignment);
            blocks.push_back(p);
            return p;
        }
        void Deallocate(void* p) override { heap.Deallocate(p); }
        memory::Allocator& heap;
        std::vector<void*> blocks;
    } recording(heap);
    ControllerWorkspace* workspace = CreateControllerWorkspace(*controller, recording);
    ASSERT_NE(workspace, nullptr);
    // Guards the indexing below: block 0 is the workspace, 1 and 2 fall to its tables, 3 is the
    // motion-set scratch, and at least one more must follow for the mask to be last.
    ASSERT_GE(recording.blocks.size(), 5u);
    EXPECT_EQ(recording.blocks[0], workspace);
    EXPECT_EQ(recording.blocks[3], workspace->m_MotionSetScratch);
    EXPECT_EQ(recording.blocks.back(), workspace->m_TriggerResetMask);
    // As the mask is allocated after the state machine records, its address has to be handed to
    // every one of them afterwards; a machine left out would still hold another pointer.
    for (uint32_t i = 0; i < workspace->m_StateMachineCount; ++i)
        EXPECT_EQ(workspace->m_StateMachineWorkspace[i]->m_TriggerResetMask, workspace->m_TriggerResetMask) << i;
    DestroyControllerWorkspace(workspace, recording);
}

// A constant built at run time gives back its two tables and itself, and nothing it only points to; null
// blocks are accepted.
TEST_F(KinetraController, ReleasingABuiltConstantFreesItsTablesAndItself)
{
    // The layer lives on the stack and is only pointed to by the table, so a release that followed
    // the table's entries would hand the heap a block it never gave out.
    LayerConstant layer;
    ControllerConstant* built = heap.Construct<ControllerConstant>();
    OffsetPtr<LayerConstant>* layers = heap.ConstructArray<OffsetPtr<LayerConstant>>(1);
    layers[0].Set(&layer);
    built->m_LayerArray.Set(layers);
    built->m_LayerCount = 1;
    // The state machine table is released without its two entries ever being set, so the release
    // must not depend on what they point to.
    built->m_StateMachineArray.Set(heap.ConstructArray<OffsetPtr<StateMachineConstant>>(2));
    built->m_StateMachineCount = 2;
    // Three blocks are live: the constant itself and its two tables.
    ASSERT_EQ(heap.live, 3);
    ReleaseControllerConstantArrays(built, heap);
    EXPECT_EQ(heap.live, 0);
    ReleaseControllerConstantArrays(nullptr, heap);
    ReleaseIfPresent(nullptr, heap);
    // The fresh block goes straight to the release, so a live count of zero afterwards shows that
    // a non-null block is freed, while the call above shows that null is skipped.
    ReleaseIfPresent(heap.Allocate(8, 8), heap);
    EXPECT_EQ(heap.live, 0);
}

// Moves the failing allocation one step further on each pass. The controller's memory alone takes
// eight requests, so the 40 passes go well beyond it, and wherever creation breaks off, the blocks
// already taken must have been given back.
TEST_F(KinetraController, AllocationFailuresLeaveNothing)
{
    for (int failAfter = 0; failAfter < 40; ++failAfter)
    {
        heap.failAfter = failAfter;
        LogCapture log;
        // The result goes directly to the destroy function, whether creation succeeded or gave
        // null, so one line covers both outcomes; the live count is checked after all three pairs.
        DestroyControllerMemory(CreateControllerMemory(*controller, heap), heap);
        DestroyControllerWorkspace(CreateControllerWorkspace(*controller, heap), heap);
        DestroyControllerInput(CreateControllerInput(*controller, heap), heap);
        EXPECT_EQ(heap.live, 0) << failAfter;
    }
    heap.failAfter = -1;
}

// Breaks one thing at a time and restores it before the next, so each rejection has a single
// cause.
TEST_F(KinetraController, ValidationRejectsBrokenControllers)
{
    // There are two state machines, so 2 is the first index out of range.
    controller->m_LayerArray[1]->m_StateMachineIndex = 2;
    LogCapture log;
    EXPECT_FALSE(ValidateControllerConstant(*controller));
    controller->m_LayerArray[1]->m_StateMachineIndex = 0;
    // State machine 0 has two motion sets, which makes 2 the first invalid set for this layer.
    controller->m_LayerArray[1]->m_StateMachineMotionSetIndex = 2;
    EXPECT_FALSE(ValidateControllerConstant(*controller));
    controller->m_LayerArray[1]->m_StateMachineMotionSetIndex = 0;
    // The constant declares one float, so default values that claim three no longer match it.
    // Nothing is restored afterwards, as every test gets a fresh fixture.
    defaults.values->m_FloatCount = 3;
    EXPECT_FALSE(ValidateControllerConstant(*controller));
    // Each of the three rejections logs exactly one message.
    EXPECT_EQ(log.Count(), 3u);
}

// Both layers of the first state machine are evaluated; the trigger their transition used is reset once.
TEST_F(KinetraController, LayersConsumeTriggersOnce)
{
    // Layers 0 and 1 are the two motion sets of state machine 0, so the single evaluation below
    // serves both, and the trigger is consumed once for the machine, not once a layer.
    ControllerMemory* memory = CreateControllerMemory(*controller, heap);
    ControllerWorkspace* workspace = CreateControllerWorkspace(*controller, heap);
    FakeAnimator animator;
    // One mixer for each motion set, in the order of the sets.
    Playable* mixers[2] = {animator.MakeStateMachineMixer(2), animator.MakeStateMachineMixer(2)};
    AnimationClip* clips[2] = {animator.MakeClip(1.0f), animator.MakeClip(1.0f)};
    ControllerClipList clipList{clips, 2};
    const float motionSetWeights[2] = {1.0f, 1.0f};
    GotoStateInfo request;
    // Stands in for the receiver of state machine messages: it reports itself alive but declines
    // messages, so its send function has nothing to do.
    struct AlwaysAlive final : StateMachineSender
    {
        bool IsAlive() override { return true; }
        bool AcceptsStateMachineMessages() override { return false; }
        void SendStateMachineMessage(uint32_t, bool, int, uint32_t) override {}
    } sender;
    StateMachineInput input;
    input.m_DeltaTime = 0.1f;
    input.m_Clips = &clipList;
    // Evaluation reads the values in the memory itself, where Go starts as set by its default of
    // 1; no parameter has to be written for the transition to start.
    input.m_Values = memory->m_Values.Get();
    input.m_MotionSetWeights = motionSetWeights;
    input.m_GotoState = &request;
    input.m_Sender = &sender;
    input.m_Services = &animator;
    StateMachineOutput& output = *workspace->m_StateMachineOutput[0];
    output.m_Mixers = mixers;
    EvaluateStateMachine(*controller->m_StateMachineArray[0], input, output, *memory->m_StateMachineMemory[0],
                         *workspace->m_StateMachineWorkspace[0]);
    // Go is set by default, so the first evaluation already takes A's transition to B and marks
    // boolean slot 0 in the mask.
    EXPECT_TRUE(memory->m_StateMachineMemory[0]->m_InTransition);
    EXPECT_EQ(workspace->m_TriggerResetMask[0], 1);
    // Two motion sets weighted by the 1D node at 0.5: both leaves play on each set's current side.
    EXPECT_EQ(mixers[1]->inputs[0]->weights, (std::vector<float>{0.5f, 0.5f, 0.0f}));
    // Applies the marks to the values: slot 0 is marked, so Go is cleared, while On in slot 1 has
    // no mark and stays true. The mask is cleared too, so that a later reset does not clear a
    // trigger that was set again in between.
    ResetConsumedTriggers(*workspace, *memory->m_Values);
    EXPECT_FALSE(memory->m_Values->m_BoolValues[0]);
    EXPECT_TRUE(memory->m_Values->m_BoolValues[1]);
    EXPECT_EQ(workspace->m_TriggerResetMask[0], 0);
    DestroyControllerMemory(memory, heap);
    DestroyControllerWorkspace(workspace, heap);
}
} // namespace
