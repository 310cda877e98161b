// The controller constant's stored form: layout, round trips, older versions and damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/ControllerConstantTransfer.h"
#include "Modules/Animation/Kinetra/Controller.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestSupport.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/LogCapture.h"

namespace kinetra
{
namespace
{
using orvix::animation::BuildControllerConstant;
using orvix::animation::ControllerDesc;
using orvix::animation::ControllerLayerDesc;
using orvix::animation::ControllerParameterDesc;
using orvix::animation::ControllerStateDesc;
using orvix::animation::ControllerTransitionDesc;
using orvix::animation::TransferBlobRecordArray;

// Parameter order matters to the tests that read the built constant: the trigger and the bool
// share the bool values, so "Bounce" lands in bool slot 0 and "On" in slot 1, while "Count" is the
// sole int, in int slot 0. The name "Bounce" is used for both a state and a trigger, so both have
// the same name key.
ControllerDesc TwoStateDesc()
{
    ControllerDesc desc;
    const char* names[] = {"Bounce", "Speed", "Count", "On"};
    const uint32_t types[] = {kTriggerType, kFloatType, kIntType, kBoolType};
    for (int i = 0; i < 4; ++i)
    {
        ControllerParameterDesc p;
        p.name = names[i];
        p.type = types[i];
        desc.parameters.push_back(p);
    }
    // The indices follow the names array above: 1 is "Speed", 2 is "Count", 3 is "On". The trigger
    // at 0 is given no default. Reordering the names means moving these lines too.
    desc.parameters[1].defaultFloat = 0.5f;
    desc.parameters[2].defaultInt = 3;
    desc.parameters[3].defaultBool = true;
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    ControllerStateDesc idle;
    idle.name = "Idle";
    idle.clip = 0;
    idle.loop = true;
    ControllerTransitionDesc toBounce;
    toBounce.destination = 1;
    toBounce.conditions = {{kConditionModeIf, "Bounce"}};
    idle.transitions = {toBounce};
    ControllerStateDesc bounce;
    bounce.name = "Bounce";
    bounce.clip = 1;
    ControllerTransitionDesc back;
    // The way back has no condition, so exit time is what triggers it. That gives the constant one
    // transition of each kind.
    back.hasExitTime = true;
    back.exitTime = 1.0f;
    back.duration = 0.1f;
    bounce.transitions = {back};
    layer.states = {idle, bounce};
    desc.layers = {layer};
    return desc;
}

// Takes a non-const reference because writing can change the value: where a record pointer is
// null, the writer creates an empty record and leaves it there. A value with such nulls is written
// inside a BlobAllocatorScope, which supplies the memory. The check is an EXPECT because gtest's
// ASSERT macros need a function returning void.
template<class T>
std::vector<uint8_t> Write(T& value)
{
    dynamic_array<uint8_t> bytes;
    EXPECT_TRUE(WriteValueToMemory(value, bytes));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Reads into a value whose arrays and records come from the given allocator, so the allocator has
// to outlive any use of the value. Success needs both conditions: the reader got through the
// bytes, and no allocation failed inside the scope.
template<class T>
bool Read(T& value, const std::vector<uint8_t>& bytes, memory::Allocator& allocator)
{
    BlobAllocatorScope scope(allocator);
    const bool complete = ReadValueFromMemory(value, bytes.data(), bytes.size());
    return complete && !scope.Failed();
}

// Returns the index of the first node that matches both strings, or -1. The name alone is not
// enough, since array elements of many types are all called "data". Callers check for -1 before
// casting the result to unsigned, where it would become a huge index.
int32_t FindNode(const TypeTree& tree, const char* name, const char* type)
{
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (std::strcmp(it.Name(), name) == 0 && std::strcmp(it.Type(), type) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Copies the four bytes out instead of casting the pointer, so the offset need not be aligned.
// There is no bounds check: the caller must know that offset + 4 fits, which is why the layout
// test asserts the size first.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}
} // namespace

TEST(ControllerConstantTransfer, BuiltControllerRoundTripsAndValidates)
{
    test::TrackingAllocator allocator;
    std::map<uint32_t, std::string> tos;
    ControllerConstant* built = BuildControllerConstant(TwoStateDesc(), allocator, tos);
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(ValidateControllerConstant(*built));
    // at() throws when the key is absent, so a builder that forgets to record a state's name fails
    // here as well.
    EXPECT_EQ(tos.at(ComputeNameKey("Idle")), "Idle");

    const std::vector<uint8_t> bytes = Write(*built);
    ControllerConstant read;
    ASSERT_TRUE(Read(read, bytes, allocator));
    EXPECT_TRUE(ValidateControllerConstant(read));
    // A stored motion-set count beyond the layers would size that many blend-tree workspaces.
    StateMachineConstant& stored = *read.m_StateMachineArray[0];
    // The constant has one layer, so any count above 1 breaks the rule. The value is changed in
    // memory after the read, which leaves the stored bytes as they were for the comparison at the
    // end.
    stored.m_MotionSetCount = 1000000;
    {
        LogCapture log;
        EXPECT_FALSE(ValidateControllerConstant(read));
        EXPECT_TRUE(log.Has("The animator controller is invalid and is not played: a state machine has more motion sets than the controller "
                            "has layers, state machine 0."));
    }
    // Put back to the value that was stored. Without this the final write would differ from the
    // first one in this field.
    stored.m_MotionSetCount = 1;
    ASSERT_EQ(read.m_LayerCount, 1u);
    const StateMachineConstant& machine = *read.m_StateMachineArray[0];
    ASSERT_EQ(machine.m_StateConstantCount, 2u);
    // States keep the order of the description, so index 1 is "Bounce" with clip 1. A clip other
    // than 0 shows that the value was really carried through and is not just a zeroed field.
    const StateConstant& bounce = *machine.m_StateConstantArray[1];
    EXPECT_EQ(bounce.m_NameID, ComputeNameKey("Bounce"));
    EXPECT_EQ(bounce.m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_ClipID, 1u);
    const TransitionConstant& back = *bounce.m_TransitionConstantArray[0];
    EXPECT_TRUE(back.m_HasExitTime);
    EXPECT_FLOAT_EQ(back.m_TransitionDuration, 0.1f);
    // The condition holds the key of the trigger's name. It equals the state's m_NameID checked
    // above because both are named "Bounce".
    EXPECT_EQ(machine.m_StateConstantArray[0]->m_TransitionConstantArray[0]->m_ConditionConstantArray[0]->m_EventID,
              ComputeNameKey("Bounce"));
    // Values are indexed within their own type, not by parameter number: "Count" is parameter 2
    // but int 0, and "On" is parameter 3 but bool 1, after the trigger.
    EXPECT_EQ(read.m_DefaultValues->m_IntValues[0], 3);
    EXPECT_TRUE(read.m_DefaultValues->m_BoolValues[1]);
    // A second write of what was read is the same bytes.
    EXPECT_EQ(Write(read), bytes);
}

TEST(ControllerConstantTransfer, StoredLayoutOfTheTopLevelRecords)
{
    test::TrackingAllocator allocator;
    // An empty constant: two counts of 0, an empty parameter list and six empty value arrays.
    ControllerConstant empty;
    {
        // The empty constant has null record pointers. The writer creates records for them, and
        // this scope is where their memory comes from. The size adds up as 2 * 4 + 4 + 6 * 4 = 36.
        BlobAllocatorScope scope(allocator);
        EXPECT_EQ(Write(empty).size(), 36u);
    }
    EXPECT_FALSE(empty.m_Values.IsNull()); // the writer keeps the records it created

    // A layer with a two-element mask: 4 + 4 + 12, the mask in place, 4 + 4 + 4, two flags, two padding.
    LayerConstant layer;
    SkeletonMask* mask = allocator.Construct<SkeletonMask>();
    mask->m_Data.Set(allocator.ConstructArray<SkeletonMaskElement>(2));
    // Set stores a pointer without a length, so the count is a separate field that has to match
    // the array built above.
    mask->m_Count = 2;
    // Marking the second element rather than the first lets the test check the element stride as
    // well as the start of the array.
    mask->m_Data[1].m_PathHash = 0xABCDu;
    layer.m_SkeletonMask.Set(mask);
    layer.m_LayerBlendingMode = 1;
    layer.m_SyncedLayerAffectsTiming = true;
    const std::vector<uint8_t> bytes = Write(layer);
    // Offsets that follow from this sum: the mask's count at 20, its two 8-byte elements at 24 and
    // 32, three words at 40, 44 and 48, the flags at 52 and 53, then padding up to 56.
    ASSERT_EQ(bytes.size(), 20u + 4u + 16u + 12u + 4u);
    EXPECT_EQ(U32At(bytes, 20), 2u);
    // Element 1 starts at 24 + 8 = 32, and the path hash is the first word of an element.
    EXPECT_EQ(U32At(bytes, 32), 0xABCDu);
    EXPECT_EQ(U32At(bytes, 44), 1u);
    EXPECT_EQ(bytes[52], 1); // m_IKPass defaults true
    EXPECT_EQ(bytes[53], 1);

    // A null mask is written empty and left in the record.
    LayerConstant bare;
    {
        BlobAllocatorScope scope(allocator);
        // The same layout as above with no mask elements: just the mask's zero count remains, 40
        // bytes in total.
        EXPECT_EQ(Write(bare).size(), 20u + 4u + 12u + 4u);
    }
    ASSERT_FALSE(bare.m_SkeletonMask.IsNull());
    EXPECT_EQ(bare.m_SkeletonMask->m_Count, 0u);

    // Three bools are followed by one padding byte; float3 values read back with a zero fourth lane.
    ValueArray values;
    values.m_BoolValues.Set(allocator.ConstructArray<bool>(3));
    values.m_BoolCount = 3;
    values.m_ScaleValues.Set(allocator.ConstructArray<float3>(1));
    values.m_ScaleCount = 1;
    // The fourth lane is set to 9 on purpose. It is not part of the stored form, so reading back 0
    // shows that the lane was neither written nor left with stray memory.
    values.m_ScaleValues[0] = MakeFloat3(1, 2, 3, 9);
    std::vector<uint8_t> valueBytes = Write(values);
    // Five counts of the arrays other than the bools, 12 bytes for the one scale, then the bool
    // count, three bools and one byte of padding: 40 bytes.
    EXPECT_EQ(valueBytes.size(), 5u * 4u + 12u + 4u + 3u + 1u);
    ValueArray readValues;
    ASSERT_TRUE(Read(readValues, valueBytes, allocator));
    EXPECT_EQ(readValues.m_ScaleValues[0].z, 3.0f);
    EXPECT_EQ(readValues.m_ScaleValues[0].w, 0.0f);
    // In memory a float3 takes four lanes and needs 16-byte alignment, although its stored form is
    // a packed 12 bytes. The reader therefore has to allocate for the memory type, not for the
    // stored size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(readValues.m_ScaleValues.Get()) % 16, 0u);

    // A transition: its conditions, seven words, two flags and padding, the interruption source, two flags
    // and padding; a direct blend: its identifiers, the flag and three bytes of padding.
    TransitionConstant transition;
    EXPECT_FLOAT_EQ(transition.m_ExitTime, 0.9f);
    // The first 4 is the count of an empty condition list. Each pair of flags takes 4 bytes with
    // its padding, so the total is 44.
    EXPECT_EQ(Write(transition).size(), 4u + 28u + 4u + 4u + 4u);
    BlendDirectDataConstant direct;
    direct.m_ChildBlendEventIDArray.Set(allocator.ConstructArray<uint32_t>(2));
    direct.m_ChildCount = 2;
    EXPECT_EQ(Write(direct).size(), 4u + 8u + 4u);
}

TEST(ControllerConstantTransfer, VectorArraysReadBackAsBlocks)
{
    test::TrackingAllocator allocator;
    ValueArray values;
    values.m_QuaternionValues.Set(allocator.ConstructArray<float4>(2));
    values.m_QuaternionCount = 2;
    values.m_QuaternionValues[0] = MakeFloat4(1, 2, 3, 4);
    // Eight different numbers over the two quaternions, so a swapped lane or a wrong stride shows
    // up in the checks below.
    values.m_QuaternionValues[1] = MakeFloat4(5, 6, 7, 8);
    // The int comes after the quaternion block in the stored order. If the block read consumed too
    // many or too few bytes, this count and value would come out wrong.
    values.m_IntValues.Set(allocator.ConstructArray<int32_t>(1));
    values.m_IntCount = 1;
    values.m_IntValues[0] = -9;
    Blend2dDataConstant blend;
    blend.m_ChildPositionArray.Set(allocator.ConstructArray<Vector2f>(3));
    blend.m_ChildCount = 3;
    blend.m_ChildPositionArray[2] = Vector2f(0.5f, -1.5f);
    blend.m_ChildMagnitudeArray.Set(allocator.ConstructArray<float>(1));
    // The magnitudes have a count of their own, here 1 against 3 positions, so the reader must not
    // reuse the child count for them.
    blend.m_ChildMagnitudeCount = 1;
    blend.m_ChildMagnitudeArray[0] = 2.5f;
    const std::vector<uint8_t> valueBytes = Write(values), blendBytes = Write(blend);
    // Six array counts at 4 bytes are 24, two float4 are 32 and one int is 4: 60 bytes.
    EXPECT_EQ(valueBytes.size(), 4u + 4u + 32u + 4u + 4u + 4u + 4u + 4u);

    for (bool engineReader : {true, false})
    {
        SCOPED_TRACE(engineReader);
        ValueArray readValues;
        Blend2dDataConstant readBlend;
        // The runtime's own stream reader serves the records with routines of their own, as the value array.
        if (engineReader)
            ASSERT_TRUE(Read(readValues, valueBytes, allocator));
        else
            ASSERT_TRUE(BlobStreamRead(readValues, valueBytes.data(), valueBytes.size(), allocator));
        // The blend data goes through the same reader on both passes; the value array is the one
        // that changes reader.
        ASSERT_TRUE(Read(readBlend, blendBytes, allocator));
        ASSERT_EQ(readValues.m_QuaternionCount, 2u);
        EXPECT_EQ(readValues.m_QuaternionValues[1].x, 5.0f);
        EXPECT_EQ(readValues.m_QuaternionValues[1].w, 8.0f);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(readValues.m_QuaternionValues.Get()) % 16, 0u);
        ASSERT_EQ(readValues.m_IntCount, 1u); // the field after the block lies where it should
        EXPECT_EQ(readValues.m_IntValues[0], -9);
        ASSERT_EQ(readBlend.m_ChildCount, 3u);
        // The last of the three positions is checked, since it is right only if the whole block
        // was copied with the correct stride. The values are exact in binary, so EXPECT_EQ is
        // enough.
        EXPECT_EQ(readBlend.m_ChildPositionArray[2].x, 0.5f);
        EXPECT_EQ(readBlend.m_ChildPositionArray[2].y, -1.5f);
        ASSERT_EQ(readBlend.m_ChildMagnitudeCount, 1u);
        EXPECT_EQ(readBlend.m_ChildMagnitudeArray[0], 2.5f);
    }
}

TEST(ControllerConstantTransfer, TypeTreeDescribesDefaultsWhateverTheContent)
{
    test::TrackingAllocator allocator;
    std::map<uint32_t, std::string> tos;
    ControllerConstant* built = BuildControllerConstant(TwoStateDesc(), allocator, tos);
    ASSERT_NE(built, nullptr);
    TypeTree full, empty;
    // One tree is built from a filled constant and one from a constant whose pointers are all
    // null. They must be equal because a type tree describes the types: array lengths and null
    // records in the value may not show in it.
    BuildTypeTree(*built, "ControllerConstant", full, 0);
    ControllerConstant none;
    BuildTypeTree(none, "ControllerConstant", empty, 0);
    EXPECT_TRUE(TypeTreeEqual(full.Root(), empty.Root()));

    struct Case
    {
        // Both strings are passed to FindNode, which takes the first match, so a row checks one
        // occurrence of a field. Rows for array elements use the name "data" and are told apart by
        // type.
        const char* name;
        const char* type;
        int16_t version;
        // Set on the last flag of a group, where padding follows. In a layer, m_IKPass and
        // m_SyncedLayerAffectsTiming are stored side by side and the two padding bytes come after
        // the second one.
        bool alignAfter;
        bool vectorFlag;
    } cases[] = {
        {"data", "StateConstant", 3, false, false},
        {"data", "BlendTreeNodeConstant", 2, false, false},
        {"data", "TransitionConstant", 1, false, false},
        {"m_Mirror", "bool", 1, true, false},
        {"m_SyncedLayerAffectsTiming", "bool", 1, true, false},
        {"m_HasFixedDuration", "bool", 1, true, false},
        {"m_CanTransitionToSelf", "bool", 1, true, false},
        {"(int&)m_LayerBlendingMode", "int", 1, false, false},
        {"m_InterruptionSource", "int", 1, false, false},
        {"m_SkeletonMask", "OffsetPtr", 1, false, false},
        {"m_IsEntry", "bool", 1, true, false},
        {"m_BoolValues", "vector", 1, true, false},
        {"data", "float3", 1, false, true},
        {"data", "float4", 1, false, true},
        {"data", "Vector2f", 1, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + c.type);
        const int32_t node = FindNode(full, c.name, c.type);
        ASSERT_GE(node, 0);
        TypeTreeIterator it(&full, static_cast<uint32_t>(node));
        EXPECT_EQ(it.Version(), c.version);
        // Comparing against the expected bool tests the absent flags too: a stray align flag would
        // move every field stored after it.
        EXPECT_EQ((it.MetaFlags() & kAlignBytesFlag) != 0, c.alignAfter);
        EXPECT_EQ((it.MetaFlags() & kVectorMetaFlag) != 0, c.vectorFlag);
    }
    // The value array aligns after its bool values: their array node carries the flag too.
    const int32_t boolValues = FindNode(full, "m_BoolValues", "vector");
    ASSERT_GE(boolValues, 0);
    EXPECT_NE(TypeTreeIterator(&full, static_cast<uint32_t>(boolValues)).FirstChild().MetaFlags() & kAlignBytesFlag, 0u);
}

namespace
{
// Older stored forms, written under the current type names.
struct StateV2
{
    // The declared name is the current type's, so a converting read sees stored data of the same
    // type and has to go by the version to tell the forms apart.
    ORVIX_DECLARE_SERIALIZE(StateConstant)
    int16_t version = 2;
    uint32_t treeCount = 0;
    OffsetPtr<OffsetPtr<BlendTreeConstant>> trees;
    uint32_t leafCount = 0;
    OffsetPtr<LeafInfoConstant> leaves;
    // Differs from 0, so the version 1 case can show that the stored offset was dropped and not
    // merely missing.
    float cycleOffset = 0.75f;
    template<class F>
    void Transfer(F& t)
    {
        // The version is a member, so this one struct can stand in for versions 1, 2 and 3 with
        // identical fields. Differences in what is read then come from the version alone.
        t.SetVersion(version);
        TransferBlobRecordArray(t, trees, treeCount, "m_BlendTreeConstantArray");
        kinetra::TransferBlobArray(t, leaves, leafCount, "m_LeafInfoArray");
        t.Transfer(cycleOffset, "m_CycleOffset");
    }
};

// Here the thresholds sit directly in the node. The current form keeps them in a separate blend
// record, which the conversion has to create.
struct NodeV1
{
    ORVIX_DECLARE_SERIALIZE(BlendTreeNodeConstant)
    uint32_t count = 0;
    OffsetPtr<float> thresholds;
    uint32_t clip = 4;
    template<class F>
    void Transfer(F& t)
    {
        t.SetVersion(1);
        kinetra::TransferBlobArray(t, thresholds, count, "m_ChildThresholdArray");
        t.Transfer(clip, "m_ClipID");
    }
};

// Builds a type tree from the old struct and writes the old value, so the tree describes exactly
// those bytes. The new value is then filled by matching stored fields against its own. As in Read,
// a failed allocation counts as a failure even when the conversion itself reports success.
template<class Old, class New>
bool Convert(Old& old, New& value, memory::Allocator& allocator)
{
    TypeTree tree;
    BuildTypeTree(old, Old::GetTypeString(), tree, 0);
    const std::vector<uint8_t> bytes = Write(old);
    BlobAllocatorScope scope(allocator);
    return ConvertValueFromMemory(value, tree.Root(), bytes.data(), bytes.size()) && !scope.Failed();
}
} // namespace

TEST(ControllerConstantTransfer, OlderStoredVersionsConvert)
{
    test::TrackingAllocator allocator;
    // A version 2 state remaps its leaves through the leaf-info entries; version 1 also drops its cycle offset.
    struct Case
    {
        // Worked through: 77 is at position 1 of the entry with offset 10, giving 11. 5 is at
        // position 0 of both entries, giving 10 and then 20, and the later one stays. Version 3
        // does no lookup, so 77 comes back although an entry names it.
        int16_t version;
        uint32_t clipAsStored;
        uint32_t clipRead;
        float cycleOffset;
    } cases[] = {
        {2, 77, 11, 0.75f}, // [5, 77] at offset 10: position 1
        {2, 9, 9, 0.75f},   // no entry names it
        {1, 5, 20, 0.0f},   // matches both entries: the last wins
        {3, 77, 77, 0.75f}, // current data is read as it is
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        StateV2 old;
        old.version = c.version;
        BlendTreeConstant* tree = allocator.Construct<BlendTreeConstant>();
        // A record array is an array of pointers, so each element needs its own record: first the
        // pointer array, then the node it points to.
        OffsetPtr<BlendTreeNodeConstant>* nodes = allocator.ConstructArray<OffsetPtr<BlendTreeNodeConstant>>(1);
        nodes[0].Set(allocator.Construct<BlendTreeNodeConstant>());
        nodes[0]->m_ClipID = c.clipAsStored;
        tree->m_NodeArray.Set(nodes);
        tree->m_NodeCount = 1;
        OffsetPtr<BlendTreeConstant>* trees = allocator.ConstructArray<OffsetPtr<BlendTreeConstant>>(1);
        trees[0].Set(tree);
        old.trees.Set(trees);
        old.treeCount = 1;
        LeafInfoConstant* leaves = allocator.ConstructArray<LeafInfoConstant>(2);
        const uint32_t ids0[] = {5, 77}, ids1[] = {5};
        leaves[0].m_IDArray.Set(allocator.ConstructArray<uint32_t>(2));
        // Copies the whole C array by its byte size, so the constructed array must have at least
        // as many elements as the list: 2 for ids0, 1 for ids1.
        std::memcpy(leaves[0].m_IDArray.Get(), ids0, sizeof ids0);
        leaves[0].m_Count = 2;
        leaves[0].m_IndexOffset = 10;
        leaves[1].m_IDArray.Set(allocator.ConstructArray<uint32_t>(1));
        std::memcpy(leaves[1].m_IDArray.Get(), ids1, sizeof ids1);
        leaves[1].m_Count = 1;
        leaves[1].m_IndexOffset = 20;
        old.leaves.Set(leaves);
        old.leafCount = 2;
        StateConstant state;
        ASSERT_TRUE(Convert(old, state, allocator));
        ASSERT_EQ(state.m_BlendTreeCount, 1u);
        EXPECT_EQ(state.m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_ClipID, c.clipRead);
        EXPECT_EQ(state.m_CycleOffset, c.cycleOffset);
        EXPECT_EQ(state.m_Speed, 1.0f); // absent fields keep their defaults
    }

    // A first-version node's thresholds move into its one-dimensional blend data.
    NodeV1 oldNode;
    const float thresholds[] = {0.0f, 0.5f, 1.0f};
    oldNode.thresholds.Set(allocator.ConstructArray<float>(3));
    std::memcpy(oldNode.thresholds.Get(), thresholds, sizeof thresholds);
    // Set after the copy, but before Convert writes the node. With a count of 0 the thresholds
    // would not be stored at all.
    oldNode.count = 3;
    BlendTreeNodeConstant node;
    ASSERT_TRUE(Convert(oldNode, node, allocator));
    ASSERT_FALSE(node.m_Blend1dData.IsNull());
    ASSERT_EQ(node.m_Blend1dData->m_ChildCount, 3u);
    EXPECT_EQ(node.m_Blend1dData->m_ChildThresholdArray[1], 0.5f);
    // The one-dimensional record is created for the thresholds; the other blend data has no stored
    // counterpart and must stay null.
    EXPECT_TRUE(node.m_Blend2dData.IsNull());
    EXPECT_EQ(node.m_ClipID, 4u);
    // The old form has no such field, so the fresh node's default must survive the conversion.
    EXPECT_EQ(node.m_BlendEventID, 0xFFFFFFFFu);
}

namespace
{
// Records stored under type names other than the current ones: a converting read finds each by its field
// name and reads the fields it has.
struct RenamedMask
{
    ORVIX_DECLARE_SERIALIZE(BodyMaskV0)
    uint32_t word1 = 0x00F0u;
    template<class F>
    void Transfer(F& t) { t.Transfer(word1, "word1"); }
};

struct RenamedLayer
{
    // The type name is unlike the current one, but the field names in Transfer are the current
    // ones. Matching by field name is what the test relies on.
    ORVIX_DECLARE_SERIALIZE(AnimatorLayerV0)
    RenamedMask mask;
    float weight = 0.25f;
    template<class F>
    void Transfer(F& t)
    {
        t.Transfer(mask, "m_BodyMask");
        t.Transfer(weight, "m_DefaultWeight");
    }
};

struct RenamedValues
{
    ORVIX_DECLARE_SERIALIZE(ParameterDefaultsV0)
    uint32_t count = 0;
    OffsetPtr<int32_t> ints;
    template<class F>
    void Transfer(F& t) { kinetra::TransferBlobArray(t, ints, count, "m_IntValues"); }
};

struct RenamedController
{
    // The root keeps the current type name while the records below it do not, so the differing
    // names are met in nested records.
    ORVIX_DECLARE_SERIALIZE(ControllerConstant)
    uint32_t layerCount = 0;
    OffsetPtr<OffsetPtr<RenamedLayer>> layers;
    OffsetPtr<RenamedValues> defaults;
    template<class F>
    void Transfer(F& t)
    {
        // The stored form has layers and defaults but no parameter list. That is why the test
        // expects m_Values to stay null afterwards.
        TransferBlobRecordArray(t, layers, layerCount, "m_LayerArray");
        kinetra::TransferBlobPtr(t, defaults, "m_DefaultValues");
    }
};
} // namespace

TEST(ControllerConstantTransfer, RecordsStoredUnderOtherTypeNamesReadByFieldName)
{
    test::TrackingAllocator allocator;
    RenamedController old;
    OffsetPtr<RenamedLayer>* layers = allocator.ConstructArray<OffsetPtr<RenamedLayer>>(1);
    layers[0].Set(allocator.Construct<RenamedLayer>());
    old.layers.Set(layers);
    old.layerCount = 1;
    RenamedValues* defaults = allocator.Construct<RenamedValues>();
    defaults->ints.Set(allocator.ConstructArray<int32_t>(2));
    // The value goes in the second slot, so finding it again needs both the count and the element
    // stride to be right.
    defaults->ints[1] = 42;
    defaults->count = 2;
    old.defaults.Set(defaults);

    ControllerConstant read;
    ASSERT_TRUE(Convert(old, read, allocator));
    ASSERT_EQ(read.m_LayerCount, 1u);
    const LayerConstant& layer = *read.m_LayerArray[0];
    EXPECT_EQ(layer.m_DefaultWeight, 0.25f);
    EXPECT_EQ(layer.m_BodyMask.word1, 0x00F0u);
    EXPECT_TRUE(layer.m_IKPass); // absent fields keep the fresh record's defaults
    ASSERT_FALSE(read.m_DefaultValues.IsNull());
    ASSERT_EQ(read.m_DefaultValues->m_IntCount, 2u);
    EXPECT_EQ(read.m_DefaultValues->m_IntValues[1], 42);
    EXPECT_TRUE(read.m_Values.IsNull()); // absent from the stored data
}

namespace
{
// A controller stored before its layers lost their old name.
struct HumanLayerController
{
    ORVIX_DECLARE_SERIALIZE(ControllerConstant)
    uint32_t layerCount = 0;
    OffsetPtr<OffsetPtr<RenamedLayer>> layers;
    // The same layer records as in RenamedController, with the array under a different field name.
    // Matching by name alone cannot find m_LayerArray here; the registered rename has to map it.
    template<class F>
    void Transfer(F& t) { TransferBlobRecordArray(t, layers, layerCount, "m_HumanLayerArray"); }
};
} // namespace

TEST(ControllerConstantTransfer, OldLayerNamesReadAsTheLayers)
{
    // Must come before Convert, which depends on the registered names to recognise
    // m_HumanLayerArray.
    kinetra::RegisterControllerConstantRenames();
    test::TrackingAllocator allocator;
    HumanLayerController old;
    OffsetPtr<RenamedLayer>* layers = allocator.ConstructArray<OffsetPtr<RenamedLayer>>(2);
    for (int i = 0; i < 2; ++i)
        layers[i].Set(allocator.Construct<RenamedLayer>());
    // The first layer keeps the struct's 0.25, so the two weights also show that the order of the
    // layers is preserved.
    layers[1]->weight = 0.5f;
    old.layers.Set(layers);
    old.layerCount = 2;
    ControllerConstant read;
    ASSERT_TRUE(Convert(old, read, allocator));
    ASSERT_EQ(read.m_LayerCount, 2u);
    EXPECT_EQ(read.m_LayerArray[0]->m_DefaultWeight, 0.25f);
    EXPECT_EQ(read.m_LayerArray[1]->m_DefaultWeight, 0.5f);
}

TEST(ControllerConstantTransfer, DamagedDataReadsBoundedAndNeverCrashes)
{
    test::TrackingAllocator allocator;
    std::map<uint32_t, std::string> tos;
    ControllerConstant* built = BuildControllerConstant(TwoStateDesc(), allocator, tos);
    ASSERT_NE(built, nullptr);
    const std::vector<uint8_t> bytes = Write(*built);
    std::vector<std::vector<uint8_t>> damaged;
    // All bytes set: any count read from this is 0xFFFFFFFF, far more elements than the data could
    // hold. The reader has to refuse it before allocating for that many.
    damaged.emplace_back(bytes.size(), 0xFF);
    // Three cuts: shorter than a single 4-byte count, in the middle of the records, and one byte
    // short of complete.
    for (size_t cut : {size_t(3), bytes.size() / 2, bytes.size() - 1})
        damaged.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const std::vector<uint8_t>& data : damaged)
    {
        SCOPED_TRACE(data.size());
        LogCapture log;
        // The allocator already holds the built constant and pieces from earlier rounds, so the
        // growth during this read is what gets measured.
        const size_t before = allocator.PieceCount();
        ControllerConstant read;
        EXPECT_FALSE(Read(read, data, allocator));
        // Nothing beyond what the bytes could describe is allocated.
        EXPECT_LE(allocator.PieceCount() - before, data.size());
    }
    // An allocator that runs dry part way fails the read (its owner then drops the constant), without a crash.
    for (int pieces : {0, 3, 12})
    {
        SCOPED_TRACE(pieces);
        test::TrackingAllocator dry;
        dry.FailAfter(pieces);
        LogCapture log;
        ControllerConstant read;
        EXPECT_FALSE(Read(read, bytes, dry));
    }
}
} // namespace kinetra
