// The controller asset: its stored fields, the constant's life in the controller's allocator, the table of
// strings, and damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/LogCapture.h"

namespace
{
using orvix::animation::ControllerDesc;
using orvix::animation::ControllerLayerDesc;
using orvix::animation::ControllerParameterDesc;
using orvix::animation::ControllerStateDesc;
using orvix::animation::ControllerTransitionDesc;
using orvix::animation::BuildControllerConstant;

// Shared by the controller and avatar tests. Objects a test creates through Make belong to the
// fixture and live until TearDown, so a test may hold plain pointers to them for its whole body
// but must not destroy them itself.
class AnimatorControllerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Runs after a failed ASSERT too, since that only leaves the test body, so objects are
        // freed on every path. They go in the order they were made.
        for (Object* object : made)
            DestroyObjectAndFree(object);
    }
    // Produces an object and records it for TearDown in one step; an object produced any other way
    // would not be freed by the fixture.
    template<class T>
    T* Make()
    {
        T* object = ObjectProduce<T>();
        made.push_back(object);
        return object;
    }
    // Builds a one-layer controller with states Idle and Bounce and a transition from the first to
    // the second, taken on the trigger "Bounce". The tests use it wherever they need a constant
    // and a table of strings with real content.
    AnimatorController* MakeTwoStates()
    {
        ControllerDesc desc;
        ControllerParameterDesc trigger;
        trigger.name = "Bounce";
        trigger.type = kinetra::kTriggerType;
        desc.parameters = {trigger};
        ControllerLayerDesc layer;
        layer.name = "Base Layer";
        ControllerStateDesc idle, bounce;
        idle.name = "Idle";
        idle.clip = 0;
        bounce.name = "Bounce";
        bounce.clip = 1;
        ControllerTransitionDesc go;
        // An index into layer.states, set below as {idle, bounce}, so 1 means Bounce. Reordering
        // that list would change the target.
        go.destination = 1;
        go.conditions = {{kinetra::kConditionModeIf, "Bounce", 0.0f}};
        // The transition has to be in idle before the next line, because the initializer list
        // copies both states.
        idle.transitions = {go};
        layer.states = {idle, bounce};
        desc.layers = {layer};
        kinetra::memory::KinetraAllocator heap(kMemAnimation);
        // The built constant lives in this local allocator and is gone when the function returns.
        // Callers read the controller's constant later, so the controller has to hold a copy of
        // its own.
        kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
        std::map<uint32_t, std::string> tos;
        const kinetra::ControllerConstant* constant = BuildControllerConstant(desc, scratch, tos);
        AnimatorController* controller = Make<AnimatorController>();
        // The && keeps a null constant from being dereferenced. EXPECT is used because ASSERT
        // needs a function returning void, so after a failure the caller still gets a controller,
        // but one whose constant was not set.
        EXPECT_TRUE(constant && controller->SetControllerConstant(*constant, tos));
        return controller;
    }
    std::vector<Object*> made;
};

// Writes an object and returns its record as a std::vector, which EXPECT_EQ can compare whole.
// Writing is not free of effects: an object without a constant holds a default one afterwards,
// which two tests below rely on.
std::vector<uint8_t> Bytes(Object& object)
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    WriteObjectToMemory(object, out, 0);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The way back from Bytes: copies a record into the array type that ReadObjectFromMemory takes, so
// the same vector can be read again or compared later.
dynamic_array<uint8_t> ToArray(const std::vector<uint8_t>& bytes)
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    out.assign(bytes.begin(), bytes.end());
    return out;
}

// Copies four bytes out in the machine's own byte order; memcpy makes any offset valid, aligned or
// not. Nothing checks the range, so the caller must make sure that offset + 4 fits in bytes.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Stores the table as a plain list of pairs under the type name "map". Unlike a std::map it can
// hold a key twice and in any order, which the duplicate and ordering checks need.
struct StoredTable
{
    ORVIX_DECLARE_SERIALIZE(StoredTable)
    dynamic_array<std::pair<uint32_t, CoreString>> pairs{kMemTempAlloc};
    template<class F>
    void Transfer(F& t) { t.TransferWithTypeString(pairs, "m_TOS", "map"); }
};

// Passes a std::map through TransferNameTable under the same type and field name as StoredTable,
// so either one can read what the other wrote. The map is borrowed and must outlive this object.
struct TableReader
{
    ORVIX_DECLARE_SERIALIZE(StoredTable)
    std::map<uint32_t, CoreString>* table;
    template<class F>
    void Transfer(F& t) { TransferNameTable(t, *table, "m_TOS"); }
};

// A stored controller with only its name and size.
struct SparseController
{
    ORVIX_DECLARE_SERIALIZE(AnimatorController)
    CoreString name{"Sparse"};
    // Not zero, so a test can tell a size that was read from one that was left at its default.
    uint32_t size = 64;
    template<class F>
    void Transfer(F& t)
    {
        t.Transfer(name, "m_Name");
        t.Align();
        t.Transfer(size, "m_ControllerSize");
    }
};
// A stored behaviour description whose two lists carry other type names than this one's.
struct RenamedDescription
{
    ORVIX_DECLARE_SERIALIZE(StateMachineBehaviourVectorDescription)
    dynamic_array<std::pair<StateKey, StateRange>> ranges{kMemTempAlloc};
    dynamic_array<uint32_t> indices{kMemTempAlloc};
    template<class F>
    void Transfer(F& t)
    {
        t.TransferWithTypeString(ranges, "m_StateMachineBehaviourRanges", "vector");
        // "IndexList" is a type name the real list does not use; only the field name can lead the
        // reader to it.
        t.TransferWithTypeString(indices, "m_StateMachineBehaviourIndices", "IndexList");
        t.Align();
    }
};
// A stored controller whose table of strings, clip list and behaviour description lists carry other type
// names than this one's.
struct RenamedTypesController
{
    ORVIX_DECLARE_SERIALIZE(AnimatorController)
    CoreString name{"Renamed"};
    uint32_t size = 0;
    dynamic_array<std::pair<uint32_t, CoreString>> tos{kMemTempAlloc};
    dynamic_array<PPtr<AnimationClip>> clips{kMemTempAlloc};
    // Nested by value, so the record has the same depth as a real controller and the two renamed
    // lists sit one level below the root.
    RenamedDescription description;
    template<class F>
    void Transfer(F& t)
    {
        // The constant, the behaviour list and the flag are not written at all, so a reader has to
        // cope with absent fields as well as with renamed types.
        t.Transfer(name, "m_Name");
        t.Align();
        t.Transfer(size, "m_ControllerSize");
        t.TransferWithTypeString(tos, "m_TOS", "vector");
        t.TransferWithTypeString(clips, "m_AnimationClips", "ClipList");
        t.Align();
        t.Transfer(description, "m_StateMachineBehaviourVectorDescription");
    }
};

// A stored avatar without its size: the name, then a default constant.
struct AvatarWithoutSize
{
    ORVIX_DECLARE_SERIALIZE(Avatar)
    CoreString name{"Bare"};
    kinetra::AvatarConstant constant;
    template<class F>
    void Transfer(F& t)
    {
        t.Transfer(name, "m_Name");
        t.Transfer(constant, "m_Avatar");
    }
};

// A stored avatar with its name alone: no size, no constant.
struct AvatarNameOnly
{
    ORVIX_DECLARE_SERIALIZE(Avatar)
    CoreString name{"Nameless"};
    template<class F>
    void Transfer(F& t) { t.Transfer(name, "m_Name"); }
};

// Writes a stand-alone record together with the type tree that describes it, then reads it into
// avatar by way of that tree. Reading through the tree is what allows the record to lack fields
// that Avatar has.
template<class Stored>
void ConvertStoredAvatar(Stored& stored, Avatar& avatar)
{
    TypeTree tree;
    BuildTypeTree(stored, "Avatar", tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // A failure here returns from this helper only; the calling test goes on with an avatar that
    // was never read.
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    // Reads straight from bytes, which therefore stays in scope until the transfer below is done.
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    TransferObjectConvertingRead(avatar, reader);
}

// Looks at direct children only, by exact name. Without a match it returns an empty iterator,
// which tests as false, so callers can ASSERT on the result before using it.
TypeTreeIterator FindChild(TypeTreeIterator parent, const char* name)
{
    for (TypeTreeIterator child = parent.FirstChild(); child; child = child.Next())
        if (std::strcmp(child.Name(), name) == 0)
            return child;
    return TypeTreeIterator();
}
} // namespace

// Alignment is part of the stored layout. For the lists it must sit on the inner "Array" node or
// nowhere, and never on the list field itself, so both nodes are checked.
TEST_F(AnimatorControllerTest, TypeTreeAlignsAfterTheListsArraysAndNamesBehaviourReferences)
{
    TypeTree tree;
    BuildObjectTypeTree(*Make<AnimatorController>(), tree, 0);
    const TypeTreeIterator root = tree.Root();
    const TypeTreeIterator description = FindChild(root, "m_StateMachineBehaviourVectorDescription");
    ASSERT_TRUE(description);
    struct Case
    {
        TypeTreeIterator field;
        const char* name;
        bool arrayAligns;
    };
    // The two lists of pairs, m_TOS and the ranges, are the ones whose arrays carry no alignment;
    // the lists of references and of plain indices do.
    const Case lists[] = {
        {FindChild(root, "m_AnimationClips"), "m_AnimationClips", true},
        {FindChild(description, "m_StateMachineBehaviourIndices"), "m_StateMachineBehaviourIndices", true},
        {FindChild(root, "m_StateMachineBehaviours"), "m_StateMachineBehaviours", true},
        {FindChild(root, "m_TOS"), "m_TOS", false},
        {FindChild(description, "m_StateMachineBehaviourRanges"), "m_StateMachineBehaviourRanges", false},
    };
    for (const Case& c : lists)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.field);
        const TypeTreeIterator array = FindChild(c.field, "Array");
        ASSERT_TRUE(array);
        EXPECT_EQ(c.field.MetaFlags() & kAlignBytesFlag, 0u);
        EXPECT_EQ((array.MetaFlags() & kAlignBytesFlag) != 0, c.arrayAligns);
    }
    // The flag takes one byte, so the alignment pads it to four; the byte counts in the tests
    // below include that padding.
    EXPECT_NE(FindChild(root, "m_MultiThreadedStateMachine").MetaFlags() & kAlignBytesFlag, 0u);
    EXPECT_STREQ(FindChild(FindChild(FindChild(root, "m_StateMachineBehaviours"), "Array"), "data").Type(), "PPtr<MonoBehaviour>");
}

// The record's lists have other type names than the controller's own, so a reader that also
// matched on type would leave them empty.
TEST_F(AnimatorControllerTest, ConvertingReadFindsTheListsByNameWhateverTheirStoredType)
{
    RenamedTypesController stored;
    stored.tos.push_back(std::make_pair(7u, CoreString("seven")));
    // Null references are enough, since only the number of clips is checked.
    stored.clips.push_back(PPtr<AnimationClip>(0));
    stored.clips.push_back(PPtr<AnimationClip>(0));
    StateKey key;
    // State and layer differ, so mixing up the two halves of the key would make Find(77, 1) below
    // return null.
    key.m_StateID = 77;
    key.m_LayerIndex = 1;
    StateRange range;
    range.m_StartIndex = 1;
    range.m_Count = 2;
    stored.description.ranges.push_back(std::make_pair(key, range));
    stored.description.indices.push_back(4);
    stored.description.indices.push_back(5);
    stored.description.indices.push_back(6);
    TypeTree tree;
    BuildTypeTree(stored, "AnimatorController", tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    AnimatorController* controller = Make<AnimatorController>();
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    TransferObjectConvertingRead(*controller, reader);
    EXPECT_EQ(controller->GetTOSString(7), CoreString("seven"));
    EXPECT_EQ(controller->AnimationClips().size(), 2u);
    const StateMachineBehaviourVectorDescription& description = controller->Description();
    const StateRange* found = description.Find(77, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_StartIndex, 1u);
    EXPECT_EQ(found->m_Count, 2u);
    // Asserted before element 2 is read. With 4, 5, 6 stored, finding 6 at the end shows that the
    // whole list came through.
    ASSERT_EQ(description.m_StateMachineBehaviourIndices.size(), 3u);
    EXPECT_EQ(description.m_StateMachineBehaviourIndices[2], 6u);
}

// Checks the end of a record byte by byte, then that reading and writing it again gives the same
// bytes.
TEST_F(AnimatorControllerTest, StoredFieldsFollowTheConstantInOrder)
{
    AnimatorController* controller = MakeTwoStates();
    ASSERT_NE(controller->GetControllerConstant(true), nullptr);
    // 36 is the stored size of an empty constant, as counted in the test without a constant; one
    // with states cannot be smaller.
    EXPECT_GE(controller->GetControllerSize(), 36u);
    controller->AnimationClips().push_back(PPtr<AnimationClip>(0));
    controller->AnimationClips().push_back(PPtr<AnimationClip>(0));
    // The held list is handed out as is; a copy is the caller's own.
    EXPECT_EQ(&controller->GetAnimationClips(), &controller->AnimationClips());
    dynamic_array<PPtr<AnimationClip>> copy = controller->CopyAnimationClips();
    // Growing the copy to three must leave the held list at two.
    copy.push_back(PPtr<AnimationClip>(0));
    EXPECT_EQ(controller->GetAnimationClips().size(), 2u);
    const std::vector<uint8_t> bytes = Bytes(*controller);
    // The tail after the table of strings: 2 clips of 12 bytes, empty ranges, indices and behaviours, the
    // flag and its padding.
    ASSERT_GE(bytes.size(), 44u);
    // Counted from the end because the constant and the table before it vary in length: 4 for the
    // clip count, 2 * 12 for the clips, 3 * 4 for the empty lists and 4 for the padded flag make
    // 44.
    const size_t tail = bytes.size() - 44;
    EXPECT_EQ(U32At(bytes, tail), 2u);
    // 4 + 24 = 28 is where the count of ranges starts; the counts of indices and behaviours follow
    // at 32 and 36, and the flag at 40.
    EXPECT_EQ(U32At(bytes, tail + 28), 0u);
    EXPECT_EQ(U32At(bytes, tail + 32), 0u);
    EXPECT_EQ(U32At(bytes, tail + 36), 0u);
    EXPECT_EQ(bytes[tail + 40], 1);

    AnimatorController* read = Make<AnimatorController>();
    ReadObjectFromMemory(*read, ToArray(bytes), 0);
    ASSERT_NE(read->GetControllerConstant(true), nullptr);
    EXPECT_EQ(read->GetControllerConstant(true)->m_StateMachineArray[0]->m_StateConstantCount, 2u);
    EXPECT_EQ(read->GetAnimationClips().size(), 2u);
    EXPECT_EQ(read->GetTOSString(kinetra::ComputeNameKey("Idle")), CoreString("Idle"));
    // A key that is not in the table gives an empty string, not a failure.
    EXPECT_EQ(read->GetTOSString(0x12345u), CoreString(""));
    EXPECT_EQ(Bytes(*read), bytes);

    // Type trees do not depend on the content.
    TypeTree full, empty;
    BuildObjectTypeTree(*controller, full, 0);
    BuildObjectTypeTree(*Make<AnimatorController>(), empty, 0);
    EXPECT_TRUE(TypeTreeEqual(full.Root(), empty.Root()));
    // Pins the stored version, so a change of it shows up here and has to be deliberate.
    EXPECT_EQ(full.Root().Version(), 5);
}

TEST_F(AnimatorControllerTest, TheRemapperSeesTheClipsThenTheBehavioursAndLeavesTheConstant)
{
    // Records every reference it is handed and replaces clip 12 with nothing.
    struct Recorder : GenerateIDFunctor
    {
        std::vector<int32_t> seen;
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override
        {
            seen.push_back(id);
            // Returning 0 turns clip 12 into a null reference; the other ids come back unchanged.
            return id == 12 ? 0 : id;
        }
    };
    AnimatorController* controller = MakeTwoStates();
    // Kept to compare addresses after the remap: the constant must be the very same one, not an
    // equal rebuild.
    const kinetra::ControllerConstant* constant = controller->GetControllerConstant(true);
    controller->AnimationClips().push_back(PPtr<AnimationClip>(11));
    controller->AnimationClips().push_back(PPtr<AnimationClip>(12));
    controller->StateMachineBehaviourList().push_back(PPtr<MonoBehaviour>(13));
    Recorder recorder;
    PPtrRemapper remapper(0, true);
    remapper.SetGenerateIDFunctor(&recorder);
    TransferObjectRemapPPtrs(*controller, remapper);
    // Each reference is handed over once, clips first. Had the constant or the table offered any
    // ids, they would show up here as extra entries.
    EXPECT_EQ(recorder.seen, (std::vector<int32_t>{11, 12, 13}));
    // The functor's answer is written back into the list, and the slot stays, so the clips after
    // it would keep their indices.
    EXPECT_EQ(controller->GetAnimationClips()[1].GetInstanceID(), 0);
    EXPECT_EQ(controller->GetControllerConstant(true), constant);
    EXPECT_EQ(controller->GetTOSString(kinetra::ComputeNameKey("Idle")), CoreString("Idle"));
}

TEST_F(AnimatorControllerTest, TableOfStringsKeepsTheFirstOfAKeyAndWritesInKeyOrder)
{
    // Keys 9, 2, 7, 5, 7 (the second 7 differs) and one with the top bit set.
    StoredTable stored;
    const std::pair<uint32_t, const char*> entries[] = {{9, "nine"}, {2, "two"}, {7, "seven"}, {5, "five"}, {7, "other"}, {0x80000001u, "high"}};
    for (const auto& e : entries)
        stored.pairs.push_back(std::make_pair(e.first, CoreString(e.second)));
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    std::map<uint32_t, CoreString> table;
    TableReader reader{&table};
    ASSERT_TRUE(ReadValueFromMemory(reader, bytes.data(), bytes.size()));
    // Six entries with key 7 twice leave five. The entry read first wins, so 7 stays "seven" and
    // "other" is dropped.
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.at(7), CoreString("seven"));
    EXPECT_EQ(table.at(0x80000001u), CoreString("high"));
    dynamic_array<uint8_t> written(kMemTempAlloc);
    // The same reader now writes from the map, so the output is sorted and without duplicates
    // whatever the order of the input.
    ASSERT_TRUE(WriteValueToMemory(reader, written));
    StoredTable back;
    ASSERT_TRUE(ReadValueFromMemory(back, written.data(), written.size()));
    // Keys sort as unsigned numbers: 0x80000001 comes last, whereas a signed comparison would put
    // it first.
    const uint32_t order[] = {2, 5, 7, 9, 0x80000001u};
    ASSERT_EQ(back.pairs.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(back.pairs[i].first, order[i]);
}

TEST_F(AnimatorControllerTest, AControllerWithoutConstantWritesAnEmptyOneAndKeepsIt)
{
    AnimatorController* controller = Make<AnimatorController>();
    controller->SetName("Bare");
    EXPECT_EQ(controller->GetControllerConstant(true), nullptr);
    const std::vector<uint8_t> bytes = Bytes(*controller);
    // Name (4 + 4), the size, the 36-byte empty constant, then the empty table and lists and the flag.
    EXPECT_EQ(bytes.size(), 8u + 4u + 36u + 4u + 4u + 4u + 4u + 4u + 4u);
    // The constant was null before the write, so it was the write itself that gave the controller
    // this empty one.
    ASSERT_NE(controller->GetControllerConstant(true), nullptr);
    EXPECT_EQ(controller->GetControllerConstant(true)->m_LayerCount, 0u);
    // A constant without clips still gets bindings, built once.
    controller->AwakeFromLoad(kDidLoadFromDisk);
    const ClipSetBindings* bindings = controller->GetClipSetBindings();
    EXPECT_NE(bindings, nullptr);
    // A second wake must keep the bindings already built; the same address below shows that they
    // were not made anew.
    controller->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(controller->GetClipSetBindings(), bindings);

    // Release empties everything and the flag is true again.
    controller->SetMultiThreadedStateMachine(false);
    // The fixture still destroys this controller in TearDown, so a released controller must remain
    // valid to destroy.
    controller->ReleaseBeforeDestroy();
    EXPECT_EQ(controller->GetControllerConstant(true), nullptr);
    EXPECT_EQ(controller->GetClipSetBindings(), nullptr);
    EXPECT_TRUE(controller->IsMultiThreadedStateMachine());
}

TEST_F(AnimatorControllerTest, ConvertingReadKeepsWhatTheDataLacks)
{
    // A stored controller with only its name and size: no flag, no table, yet an empty constant.
    SparseController sparse;
    TypeTree tree;
    BuildTypeTree(sparse, "AnimatorController", tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(sparse, bytes));
    AnimatorController* controller = Make<AnimatorController>();
    controller->SetMultiThreadedStateMachine(true);
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    TransferObjectConvertingRead(*controller, reader);
    EXPECT_TRUE(controller->IsMultiThreadedStateMachine());
    // The size is kept as read, although the constant made in place of the absent one is empty.
    EXPECT_EQ(controller->GetControllerSize(), 64u);
    ASSERT_NE(controller->GetControllerConstant(true), nullptr);
    EXPECT_EQ(controller->GetControllerConstant(true)->m_LayerCount, 0u);
}

TEST_F(AnimatorControllerTest, DamagedOrInvalidRecordsLeaveNoConstant)
{
    const std::vector<uint8_t> good = Bytes(*MakeTwoStates());
    std::vector<std::vector<uint8_t>> damaged;
    // The first field is the name's length, which reads here as 0xFFFFFFFF, far more than the
    // record holds.
    damaged.emplace_back(good.size(), 0xFF);
    // Cut in half, so the data ends before all fields have been read.
    damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // A state machine whose default state is out of range.
    AnimatorController* bad = MakeTwoStates();
    // The machine has two states, so only 0 and 1 are valid. The held constant is changed in
    // place, and the next write stores a record that is well formed apart from this index.
    const_cast<kinetra::ControllerConstant*>(bad->GetControllerConstant(true))->m_StateMachineArray[0]->m_DefaultState = 7;
    const std::vector<uint8_t> badIndex = Bytes(*bad);
    damaged.push_back(badIndex);
    for (const std::vector<uint8_t>& data : damaged)
    {
        SCOPED_TRACE(data.size());
        AnimatorController* controller = Make<AnimatorController>();
        // Made anew for each record, so the message counted below comes from this read and not
        // from an earlier one.
        LogCapture log;
        ReadObjectFromMemory(*controller, ToArray(data), 0);
        EXPECT_EQ(controller->GetControllerConstant(true), nullptr);
        EXPECT_GE(log.Messages().size(), 1u);
        controller->AwakeFromLoad(kDidLoadFromDisk);
        // An empty constant gets bindings, but none at all means there is nothing to bind; waking
        // must cope with that and leave them null.
        EXPECT_EQ(controller->GetClipSetBindings(), nullptr);
    }
}

TEST_F(AnimatorControllerTest, AvatarWithoutConstantIsGenericAndStoresADefaultOne)
{
    Avatar* avatar = Make<Avatar>();
    EXPECT_EQ(avatar->GetConstant(), nullptr);
    EXPECT_FALSE(avatar->IsHuman());
    // Called while there is no constant yet, which it has to tolerate.
    avatar->CheckConsistency();
    const std::vector<uint8_t> bytes = Bytes(*avatar);
    ASSERT_NE(avatar->GetConstant(), nullptr);
    EXPECT_EQ(avatar->GetConstant()->m_RootMotionBoneIndex, -1);
    Avatar* read = Make<Avatar>();
    ReadObjectFromMemory(*read, ToArray(bytes), 0);
    ASSERT_NE(read->GetConstant(), nullptr);
    // The default root motion transform has an identity rotation, whose w is 1; a zero-filled
    // constant would fail here.
    EXPECT_EQ(read->GetConstant()->m_RootMotionBoneX.q.w, 1.0f);
    EXPECT_FALSE(read->IsHuman());
    EXPECT_EQ(Bytes(*read), bytes);

    LogCapture log;
    std::vector<uint8_t> junk(bytes.size(), 0xFF);
    Avatar* broken = Make<Avatar>();
    ReadObjectFromMemory(*broken, ToArray(junk), 0);
    EXPECT_EQ(broken->GetConstant(), nullptr);
}

using AvatarTest = AnimatorControllerTest;

// The map gives, for each human node, the index of the avatar node with the same id, or -1. Here
// 30 is found at index 2 and 99 nowhere, so the result is {2, -1}. A rebuild is due only when the
// map's length differs from the number of human nodes.
TEST_F(AvatarTest, ConsistencyRebuildsAHumanMapOfTheWrongLengthOnly)
{
    // The avatar skeleton holds nodes 10, 20, 30; the human's two nodes are 30 and 99.
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    kinetra::Skeleton* skeleton = kinetra::NewSkeleton(3, 0, scratch);
    kinetra::Skeleton* humanSkeleton = kinetra::NewSkeleton(2, 0, scratch);
    kinetra::Human* human = scratch.Construct<kinetra::Human>();
    ASSERT_TRUE(skeleton && humanSkeleton && human);
    const uint32_t ids[] = {10, 20, 30};
    for (uint32_t i = 0; i < 3; ++i)
        skeleton->m_ID[i] = ids[i];
    humanSkeleton->m_ID[0] = 30;
    humanSkeleton->m_ID[1] = 99;
    human->m_Skeleton.Set(humanSkeleton);
    struct Case
    {
        const char* name;
        bool withSkeleton;
        uint32_t storedCount;
        bool rebuilt;
        int32_t first, second;
    };
    const Case cases[] = {
        {"right length", true, 2, false, 2, -1},
        {"too short", true, 1, true, 2, -1},
        {"no avatar skeleton", false, 0, true, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kinetra::AvatarConstant* constant = kinetra::CreateAvatarConstant(c.withSkeleton ? skeleton : nullptr, nullptr, nullptr, human, nullptr, -1, kinetra::xform(), scratch);
        ASSERT_NE(constant, nullptr);
        // Changes the count alone and leaves the array as built. It must come before SetConstant,
        // which hands the constant to the avatar.
        constant->m_HumanSkeletonIndexCount = c.storedCount;
        Avatar* avatar = Make<Avatar>();
        ASSERT_TRUE(avatar->SetConstant(*constant, {}));
        ASSERT_TRUE(avatar->IsHuman());
        // Kept only to compare addresses. A rebuild may replace the array, so this pointer must
        // not be read after CheckConsistency.
        const int32_t* before = avatar->GetConstant()->m_HumanSkeletonIndexArray.Get();
        avatar->CheckConsistency();
        const kinetra::AvatarConstant& held = *avatar->GetConstant();
        ASSERT_EQ(held.m_HumanSkeletonIndexCount, 2u);
        EXPECT_EQ(held.m_HumanSkeletonIndexArray.Get() != before, c.rebuilt);
        EXPECT_EQ(held.m_HumanSkeletonIndexArray[0], c.first);
        EXPECT_EQ(held.m_HumanSkeletonIndexArray[1], c.second);
    }
}

TEST_F(AvatarTest, EveryWakeAndTheReleaseTellTheUsers)
{
    Avatar* avatar = Make<Avatar>();
    int heard = 0;
    // The callback captures nothing and reaches the counter through the context pointer, &heard.
    // Messages are told apart by address, so others sent to this user are not counted.
    ObjectUserList user(nullptr, [](ObjectUserList& receiver, const MessageIdentifier& message) {
        if (&message == &kDidModifyAvatar)
            ++*static_cast<int*>(receiver.GetContext());
    }, &heard);
    avatar->GetUsers().AddUser(user);
    avatar->AwakeFromLoad(kDidLoadFromDisk);
    avatar->AwakeFromLoad(kDidLoadFromDisk);
    // Both wakes count: a repeated wake is not skipped, since users may hold data taken from the
    // avatar before it.
    EXPECT_EQ(heard, 2);
    avatar->ReleaseBeforeDestroy();
    EXPECT_EQ(heard, 3);
    // Detaches the user while it and heard still exist; the avatar lives on until TearDown and
    // could otherwise call into a finished stack frame.
    user.Clear();
}

TEST_F(AvatarTest, AStoredAvatarWithoutItsSizeStillGetsADefaultConstant)
{
    // With its constant stored but not its size, and with neither: both read as a generic avatar holding a
    // default constant, whose skeleton is there (empty) for evaluation to read.
    AvatarWithoutSize withoutSize;
    AvatarNameOnly nameOnly;
    Avatar* avatars[] = {Make<Avatar>(), Make<Avatar>()};
    LogCapture log;
    ConvertStoredAvatar(withoutSize, *avatars[0]);
    ConvertStoredAvatar(nameOnly, *avatars[1]);
    for (Avatar* avatar : avatars)
    {
        SCOPED_TRACE(avatar->GetName());
        ASSERT_NE(avatar->GetConstant(), nullptr);
        EXPECT_EQ(avatar->GetConstant()->m_RootMotionBoneIndex, -1);
        EXPECT_FALSE(avatar->IsHuman());
        // Checked apart from the node count: evaluation follows this pointer without asking
        // whether the avatar is a default one.
        ASSERT_NE(avatar->GetConstant()->m_AvatarSkeleton.Get(), nullptr);
        EXPECT_EQ(avatar->GetConstant()->m_AvatarSkeleton->m_NodeCount, 0u);
    }
    // Absent fields are not damage, so neither read may log anything.
    EXPECT_TRUE(log.Messages().empty());
}
