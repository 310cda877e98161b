// The Animator's stored form, its graph and controller playable, and its parameter and state requests.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Tests/ControllerTestSupport.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/LogCapture.h"

namespace
{
using orvix::animation::ControllerDesc;
using orvix::animation::ControllerLayerDesc;
using orvix::animation::test::MakeController;
using orvix::animation::test::Parameter;
using orvix::animation::test::State;
using kinetra::ComputeNameKey;

// Builds a description with one layer, two states, one trigger and one int parameter. Only the
// trigger's name varies, so two controllers made with different names each reject the other's
// trigger. "Level" is there as a parameter that exists but is not a trigger.
ControllerDesc BallDesc(const char* trigger)
{
    ControllerDesc desc;
    desc.parameters = {Parameter(trigger, kinetra::kTriggerType), Parameter("Level", kinetra::kIntType)};
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State("Idle", -1), State("Bounce", -1)};
    desc.layers = {layer};
    return desc;
}

// An Animator record as an older version stored it: the update mode said "animate physics".
struct AnimatorV2
{
    ORVIX_DECLARE_SERIALIZE(Animator)
    int16_t version = 2;
    uint8_t enabled = 1;
    int32_t updateMode = 0;
    bool animatePhysics = false;
    // A cleared store flag leaves its field out of Transfer altogether. The type tree and the
    // bytes both come from that same Transfer, so they stay in step and the reader sees a field
    // that is absent, not one that is false.
    bool storeAnimatePhysics = true;
    bool storeHierarchy = true;
    template<class F>
    void Transfer(F& t)
    {
        t.SetVersion(version);
        t.Transfer(enabled, "m_Enabled");
        // One byte was written before this, so the padding puts the following int32 on a four-byte
        // boundary.
        t.Align();
        t.Transfer(updateMode, "m_UpdateMode");
        if (storeAnimatePhysics)
            t.Transfer(animatePhysics, "m_AnimatePhysics");
        if (storeHierarchy)
        {
            // Written as false on purpose: a fresh Animator has this flag true, so false after
            // reading shows the stored value arrived, and true shows the field was absent and the
            // default was kept.
            bool hierarchy = false;
            t.Transfer(hierarchy, "m_HasTransformHierarchy");
        }
        t.Align();
    }
};

// The fixture keeps every game object and asset made through its helpers and destroys them after
// each test. An asset that a test produces itself must be pushed onto the asset list by hand to be
// freed as well.
class AnimatorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Game objects go before assets, so that an Animator is destroyed while the avatar and
        // controllers it may still refer to exist.
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        for (Object* object : assets)
            DestroyObjectAndFree(object);
    }
    Animator& Make(const char* name = "Ball")
    {
        // The class list ends at the null entry, which has to stay last.
        const char* const classes[] = {"Transform", "Animator", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        return *go->QueryComponent<Animator>();
    }
    // Each call makes a separate controller, even for a trigger name used before, so tests can
    // tell controllers apart by pointer.
    AnimatorController* Controller(const char* trigger = "Bounce")
    {
        AnimatorController* controller = MakeController(BallDesc(trigger));
        assets.push_back(controller);
        return controller;
    }
    std::vector<GameObject*> made;
    std::vector<Object*> assets;
};

// Serializes the object with no flags and copies the result out of temporary memory into a plain
// vector, which tests can keep and patch byte by byte.
std::vector<uint8_t> AnimatorBytes(Object& object)
{
    dynamic_array<uint8_t> out(kMemTempAlloc);
    WriteObjectToMemory(object, out, 0);
    return std::vector<uint8_t>(out.begin(), out.end());
}
} // namespace

TEST_F(AnimatorTest, StoredFormHasItsLayoutAndRoundTrips)
{
    Animator& animator = Make();
    // The values set here are checked twice: at their raw offsets in the record, and again after
    // the bytes are read into a second Animator.
    animator.SetCullingMode(2);
    animator.SetUpdateMode(1);
    animator.SetApplyRootMotion(true);
    const std::vector<uint8_t> bytes = AnimatorBytes(animator);
    // After the behaviour part (the game object reference and the enabled byte, padded): 40 bytes.
    ASSERT_GE(bytes.size(), 40u);
    // Counting back from the end keeps the offsets below independent of the size of the behaviour
    // part. The first 24 of the 40 bytes hold two references of 12 bytes each, so culling mode
    // sits at 24 and update mode at 28.
    const size_t start = bytes.size() - 40;
    int32_t culling = 0, update = 0;
    std::memcpy(&culling, bytes.data() + start + 24, 4);
    std::memcpy(&update, bytes.data() + start + 28, 4);
    EXPECT_EQ(culling, 2);
    EXPECT_EQ(update, 1);
    EXPECT_EQ(bytes[start + 32], 1);
    EXPECT_EQ(bytes[start + 33], 0);
    // Bytes 34 and 35 pad the first pair of flags to a four-byte boundary, and 38 and 39 do the
    // same for the second pair. They must be zero so that equal objects give equal records.
    for (size_t pad : {34, 35, 38, 39})
        EXPECT_EQ(bytes[start + pad], 0) << pad;
    EXPECT_EQ(bytes[start + 36], 1); // has transform hierarchy
    EXPECT_EQ(bytes[start + 37], 1); // constant clip sampling allowed

    // A second Animator that had none of the setters called on it, so matching values can only
    // have come from the bytes.
    Animator& read = Make("Copy");
    dynamic_array<uint8_t> data(kMemTempAlloc);
    data.assign(bytes.begin(), bytes.end());
    ReadObjectFromMemory(read, data, 0);
    EXPECT_EQ(read.GetCullingMode(), 2);
    EXPECT_EQ(read.GetUpdateMode(), 1);
    EXPECT_TRUE(read.GetApplyRootMotion());

    TypeTree tree;
    BuildObjectTypeTree(animator, tree, 0);
    // The current version is 3. The test of older records relies on this: a version 2 record is
    // converted, a version 3 record is taken as it stands.
    EXPECT_EQ(tree.Root().Version(), 3);
    EXPECT_STREQ(tree.Root().Type(), "Animator");
}

TEST_F(AnimatorTest, OlderRecordsTakeTheirUpdateModeFromAnimatePhysics)
{
    // The first five fields describe the stored record, and the last two the update mode and
    // hierarchy flag expected after reading. In the first row version 2 stores mode 0 with animate
    // physics true, and the Animator ends with mode 1.
    struct Case
    {
        int16_t version;
        int32_t storedMode;
        bool animatePhysics;
        bool storeAnimatePhysics;
        bool storeHierarchy;
        int32_t mode;
        bool hierarchy;
    } cases[] = {
        {2, 0, true, true, true, 1, false},
        {2, 2, false, false, true, 0, false}, // absent counts as false, whatever the mode said
        {3, 2, true, true, true, 2, false},   // current records ignore it
        {3, 1, false, false, false, 1, true}, // a missing hierarchy flag stays true
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        AnimatorV2 old;
        old.version = c.version;
        old.updateMode = c.storedMode;
        old.animatePhysics = c.animatePhysics;
        old.storeAnimatePhysics = c.storeAnimatePhysics;
        old.storeHierarchy = c.storeHierarchy;
        TypeTree tree;
        // The tree is built from this very record, after its store flags are set, so it lists
        // exactly the fields the bytes contain. A tree made from another case would misplace the
        // fields that follow a skipped one.
        BuildTypeTree(old, "Animator", tree, 0);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(old, bytes));
        // A new Animator for each case, since a field missing from the record keeps what the
        // object already holds; reusing one would let a hierarchy flag read as false in an earlier
        // row leak into the last.
        Animator& animator = Make();
        MemoryCacheReader cache(bytes.data(), bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        // The converting read goes by the stored tree and not by the Animator's present layout, so
        // the reader needs both the bytes and this root before the transfer starts.
        reader.SetOldBaseType(tree.Root());
        TransferObjectConvertingRead(animator, reader);
        EXPECT_EQ(animator.GetUpdateMode(), c.mode);
        EXPECT_EQ(animator.GetHasTransformHierarchy(), c.hierarchy);
    }
}

TEST_F(AnimatorTest, ARecordOfTheOtherByteOrderReadsBackTheSameIntegers)
{
    Animator& animator = Make();
    // Four different bytes make a missed swap visible: read in the wrong order, this value would
    // come back as 0x04030201.
    animator.SetCullingMode(0x01020304);
    animator.SetUpdateMode(2);
    animator.SetApplyRootMotion(true);
    std::vector<uint8_t> bytes = AnimatorBytes(animator);
    // The behaviour part (reference and enabled byte, padded) takes 16 bytes, the Animator's own 40.
    ASSERT_EQ(bytes.size(), 56u);
    // Reverses one field in place. Each field has to be swapped by itself at its own width,
    // because reversing a larger range would also move the fields.
    auto swap = [&](size_t offset, size_t size) { std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)); };
    // The four-byte fields: the first part of each of the three references at 0, 16 and 28, then
    // culling mode at 40 and update mode at 44. The enabled byte at 12 and the flags from 48 on
    // are single bytes and need no swap.
    for (size_t offset : {0, 16, 28, 40, 44})
        swap(offset, 4);
    // The eight-byte second part of each reference, straight after its four-byte part: 0 + 4, 16 +
    // 4 and 28 + 4.
    for (size_t offset : {4, 20, 32})
        swap(offset, 8);
    TypeTree tree;
    BuildObjectTypeTree(animator, tree, 0);
    Animator& read = Make("Swapped");
    MemoryCacheReader cache(bytes.data(), bytes.size());
    // The tree is in native form; only the data bytes were reversed, and this flag tells the
    // reader to turn them back.
    ConvertingReader reader(kSwapEndianess);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    TransferObjectConvertingRead(read, reader);
    EXPECT_EQ(read.GetCullingMode(), 0x01020304);
    EXPECT_EQ(read.GetUpdateMode(), 2);
    EXPECT_TRUE(read.GetApplyRootMotion());
    EXPECT_TRUE(read.GetHasTransformHierarchy());
}

TEST_F(AnimatorTest, TheRemapperSeesTheAvatarThenTheControllerAfterTheGameObject)
{
    // Records every reference it is handed and drops the controller.
    struct Recorder : GenerateIDFunctor
    {
        int32_t dropped = 0;
        std::vector<int32_t> seen;
        // Returning 0 stands for a null reference, and returning the id unchanged keeps the
        // reference. The id is recorded first, so a dropped reference still appears in the order
        // seen.
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override
        {
            seen.push_back(id);
            return id == dropped ? 0 : id;
        }
    };
    Avatar* avatar = ObjectProduce<Avatar>();
    assets.push_back(avatar);
    AnimatorController* controller = Controller();
    for (bool writeBack : {false, true})
    {
        SCOPED_TRACE(writeBack);
        // Each pass needs its own Animator, because the write-back pass takes the controller away
        // from the one it walks.
        Animator& animator = Make();
        animator.SetAvatar(avatar);
        animator.SetController(controller);
        const std::vector<int32_t> order = {animator.GetGameObject().GetInstanceID(), avatar->GetInstanceID(), controller->GetInstanceID()};
        Recorder recorder;
        recorder.dropped = controller->GetInstanceID();
        PPtrRemapper remapper(0, writeBack);
        remapper.SetGenerateIDFunctor(&recorder);
        TransferObjectRemapPPtrs(animator, remapper);
        // The whole list is compared, so an extra, missing or repeated reference fails as well as
        // a wrong order. The order is the same whether or not the walk writes back.
        EXPECT_EQ(recorder.seen, order);
        // Only a write-back walk replaces a reference.
        EXPECT_EQ(animator.GetController() == controller, !writeBack);
        EXPECT_EQ(animator.GetAvatar(), avatar);
        animator.SetAvatar(nullptr);
    }
}

TEST_F(AnimatorTest, StringToHashIsTheStandardCrc)
{
    for (const char* text : {"abc", "Base Layer.Bounce", "Bounce"})
    {
        // The expected value comes from zlib, not from the engine's own hash code. The length
        // leaves out the terminating zero, which must not be hashed.
        const uint32_t oracle = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text))));
        EXPECT_EQ(static_cast<uint32_t>(Animator::StringToHash(text)), oracle) << text;
    }
    EXPECT_EQ(Animator::StringToHash(""), 0);
    // A null string is accepted and hashes to 0 without being read.
    EXPECT_EQ(Animator::StringToHash(nullptr), 0);
}

TEST_F(AnimatorTest, TriggersAnswerOverTheControllerPlayables)
{
    Animator& bare = Make("Bare");
    EXPECT_FALSE(bare.HasBoundPlayables());
    // Having nothing bound gives a code of its own, distinct from the one for a controller that
    // lacks the parameter.
    EXPECT_EQ(bare.SetTrigger(ComputeNameKey("Bounce")), kAnimatorNoOutputBindings);
    bare.Play(0, ComputeNameKey("Bounce"), 0.0f); // no controller: nothing happens

    Animator& animator = Make();
    animator.SetController(Controller());
    ASSERT_NE(animator.GetControllerPlayable(), nullptr);
    EXPECT_TRUE(animator.HasBoundPlayables());
    ASSERT_EQ(animator.GetControllerPlayables().size(), 1u);
    EXPECT_EQ(animator.SetTrigger(ComputeNameKey("Bounce")), kParameterDone);
    bool set = false;
    // A trigger is read back through the bool getter, which shows it as true while it is set.
    animator.GetControllerPlayable()->GetBool(ComputeNameKey("Bounce"), set);
    EXPECT_TRUE(set);
    EXPECT_EQ(animator.ResetTrigger(ComputeNameKey("Bounce")), kParameterDone);
    EXPECT_EQ(animator.SetTrigger(ComputeNameKey("Missing")), kParameterDoesNotExist);
    // The parameter exists but is an int, so the answer is a type mismatch and not a missing
    // parameter.
    EXPECT_EQ(animator.SetTrigger(ComputeNameKey("Level")), kParameterTypeMismatch);

    // A second output of another graph, whose controller knows another trigger: the codes combine.
    PlayableGraph* other = PlayableGraph::Create();
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *other);
    other->AddOutput(output);
    AnimatorControllerPlayable* second = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
    other->AddPlayable(second);
    second->SetController(Controller("Pop"));
    output->SetSourcePlayable(second);
    // The target is set last, when the output already has its source playable, because the
    // Animator collects controller playables from the tree the output plays.
    output->SetTarget(&animator);
    ASSERT_EQ(animator.GetControllerPlayables().size(), 2u);
    // The request goes to both controllers and their codes are joined with a bitwise or. The
    // Animator's own controller knows only "Bounce" and reports a missing parameter, while the
    // second reports success, so a caller must test bits and not compare with one code.
    EXPECT_EQ(animator.SetTrigger(ComputeNameKey("Pop")), kParameterDone | kParameterDoesNotExist);
    second->GetBool(ComputeNameKey("Pop"), set);
    EXPECT_TRUE(set);
    // Unbinds the output from the Animator before its graph is destroyed, which also takes that
    // output's controller playable off the list.
    output->TargetDestroyed(&animator);
    EXPECT_EQ(animator.GetControllerPlayables().size(), 1u);
    other->Destroy();
    GetDirectorManager().FlushAndProcess();
}

// The first output binding and controller playable sit in the Animator itself until others come: entries
// keep their order as outputs come and go, whichever leaves first, and an emptied list takes new ones again.
TEST_F(AnimatorTest, OutputBindingsAndControllerPlayablesKeepTheirOrderAsOutputsComeAndGo)
{
    Animator& animator = Make();
    animator.SetController(Controller());
    AnimatorControllerPlayable* own = animator.GetControllerPlayable();
    AnimationPlayableOutput* ownOutput = animator.GetOutput();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(ownOutput, nullptr);
    PlayableGraph* other = PlayableGraph::Create();
    // Adds an output with its own controller playable to the other graph and points it at the
    // Animator. The target comes last, so the playable is already in place when the Animator looks
    // for it.
    auto attach = [&](const char* controllerName) {
        AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *other);
        other->AddOutput(output);
        AnimatorControllerPlayable* playable = OrvixNew<AnimatorControllerPlayable>(kMemDirector);
        other->AddPlayable(playable);
        playable->SetController(Controller(controllerName));
        output->SetSourcePlayable(playable);
        output->SetTarget(&animator);
        return std::make_pair(output, playable);
    };
    // These helpers copy the current lists on every call, so each check sees the state after the
    // latest change and holds no iterator into storage that may have moved.
    auto outputs = [&] {
        std::vector<PlayableOutput*> list;
        for (const AnimatorOutputBinding& binding : animator.GetOutputBindings())
            list.push_back(binding.output.Get());
        return list;
    };
    auto controllers = [&] {
        return std::vector<AnimatorControllerPlayable*>(animator.GetControllerPlayables().begin(), animator.GetControllerPlayables().end());
    };
    const auto [a, aPlayable] = attach("A");
    const auto [b, bPlayable] = attach("B");
    EXPECT_EQ(outputs(), (std::vector<PlayableOutput*>{ownOutput, a, b}));
    EXPECT_EQ(controllers(), (std::vector<AnimatorControllerPlayable*>{own, aPlayable, bPlayable}));

    // Removes from the middle, then the front, then the last one left: own, A, B becomes own, B,
    // then B, then nothing. Both lists must shrink together and keep the order of what remains.
    a->TargetDestroyed(&animator);
    EXPECT_EQ(outputs(), (std::vector<PlayableOutput*>{ownOutput, b}));
    EXPECT_EQ(controllers(), (std::vector<AnimatorControllerPlayable*>{own, bPlayable}));
    ownOutput->TargetDestroyed(&animator);
    EXPECT_EQ(outputs(), (std::vector<PlayableOutput*>{b}));
    EXPECT_EQ(controllers(), (std::vector<AnimatorControllerPlayable*>{bPlayable}));
    // The Animator's own controller playable is null once its own output is unbound, although B's
    // playable is still in the list. The two are separate questions.
    EXPECT_EQ(animator.GetControllerPlayable(), nullptr);
    b->TargetDestroyed(&animator);
    EXPECT_FALSE(animator.HasBoundPlayables());
    EXPECT_TRUE(controllers().empty());

    // The output was only unbound, not destroyed, so it still has its source and can be bound
    // again. This also fills lists that have been emptied.
    ownOutput->SetTarget(&animator);
    EXPECT_EQ(outputs(), (std::vector<PlayableOutput*>{ownOutput}));
    EXPECT_EQ(controllers(), (std::vector<AnimatorControllerPlayable*>{own})) << "collected from the tree the output plays";
    b->SetTarget(&animator);
    EXPECT_EQ(outputs(), (std::vector<PlayableOutput*>{ownOutput, b}));
    EXPECT_EQ(controllers(), (std::vector<AnimatorControllerPlayable*>{own, bPlayable}));
    b->TargetDestroyed(&animator);
    EXPECT_EQ(outputs(), (std::vector<PlayableOutput*>{ownOutput}));
    other->Destroy();
    GetDirectorManager().FlushAndProcess();
}

TEST_F(AnimatorTest, PlayRequestsTheStateAndAChangedControllerRebuildsThePlayable)
{
    Animator& animator = Make();
    AnimatorController* controller = Controller();
    animator.SetController(controller);
    AnimatorControllerPlayable* playable = animator.GetControllerPlayable();
    ASSERT_NE(playable, nullptr);
    ASSERT_TRUE(playable->IsValid());
    // Layer -1 names no particular layer; the state is found in the only one, so the request shows
    // up on layer 0 with the normalized time passed in.
    animator.Play(-1, ComputeNameKey("Bounce"), 0.5f);
    ASSERT_NE(playable->GetGotoRequest(0), nullptr);
    EXPECT_EQ(playable->GetGotoRequest(0)->m_StateID, ComputeNameKey("Bounce"));
    EXPECT_EQ(playable->GetGotoRequest(0)->m_NormalizedTime, 0.5f);
    {
        // The capture lives in this inner scope, so only the messages of the failing request are
        // counted. One call for an unknown state logs two.
        LogCapture log;
        animator.Play(-1, ComputeNameKey("Nowhere"), 0.0f);
        EXPECT_EQ(log.Messages().size(), 2u);
    }

    // The controller tells its users it changed: the Animator drops its controller playable, and the next
    // frame's bind makes a new one.
    controller->NotifyUsers(kDidModifyAnimatorController);
    EXPECT_EQ(animator.GetControllerPlayable(), nullptr);
    // Binds as a frame would. The pointer fetched earlier must not be used from here on, since the
    // playable it named has been dropped.
    animator.EnsureBound();
    ASSERT_NE(animator.GetControllerPlayable(), nullptr);
    EXPECT_TRUE(animator.GetControllerPlayable()->IsValid());
    EXPECT_EQ(animator.GetControllerPlayable()->GetGotoRequest(0)->m_StateID, 0u); // fresh records, no request
    EXPECT_EQ(animator.GetControllerPlayables().size(), 1u);
}

TEST_F(AnimatorTest, SkinnedBonesMapOntoTheAvatarSkeletonOnlyWithoutATransformHierarchy)
{
    Animator& real = Make("Real");
    // Without a transform hierarchy, as optimised content stores it.
    Animator& optimised = Make("Optimised");
    std::vector<uint8_t> stored = AnimatorBytes(optimised);
    // Clears the hierarchy flag in the stored record: the Animator's part is the last 40 bytes and
    // the flag is byte 36 of it. Reading the record back gives an Animator without a transform
    // hierarchy.
    stored[stored.size() - 40 + 36] = 0;
    dynamic_array<uint8_t> data(kMemTempAlloc);
    data.assign(stored.begin(), stored.end());
    ReadObjectFromMemory(optimised, data, 0);
    ASSERT_FALSE(optimised.GetHasTransformHierarchy());

    // Remembered so that the module is shut down at the end only if this test was the one that
    // started it.
    const bool moduleWasUp = GetAnimationInterface() != nullptr;
    InitializeAnimationModule();
    IAnimation* animation = GetAnimationInterface();
    ASSERT_NE(animation, nullptr);
    const uint32_t hashes[] = {101, 102};
    int16_t out[3] = {77, 77, 77};
    EXPECT_FALSE(animation->BindSkinnedMeshBonesToAvatar(optimised, hashes, 2, out)); // no avatar, no skeleton

    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    kinetra::AvatarConstant constant;
    kinetra::Skeleton* skeleton = kinetra::NewSkeleton(3, 0, scratch);
    ASSERT_NE(skeleton, nullptr);
    // Bone ids are 100, 101 and 102 at indices 0, 1 and 2, so the expected index is the id minus
    // 100.
    for (uint32_t i = 0; i < 3; ++i)
        skeleton->m_ID[i] = 100 + i;
    constant.m_AvatarSkeleton.Set(skeleton);
    Avatar* avatar = ObjectProduce<Avatar>();
    assets.push_back(avatar);
    avatar->SetName("Rig");
    ASSERT_TRUE(avatar->SetConstant(constant, {}));
    real.SetAvatar(avatar);
    optimised.SetAvatar(avatar);

    // The value 77 marks a slot that was not written. For ids 102 and 100 the result is 2, 0 and
    // an untouched third slot. For 101, 999 and 100 the miss writes -1, and 100 is not looked up
    // although the skeleton has it.
    const struct
    {
        Animator* animator;
        std::vector<uint32_t> hashes;
        bool bound;
        std::vector<int16_t> indices;
        size_t errors;
    } cases[] = {
        {&real, {101}, false, {77, 77, 77}, 0},            // its bones are real transforms
        {&optimised, {}, true, {77, 77, 77}, 0},
        {&optimised, {102, 100}, true, {2, 0, 77}, 0},
        {&optimised, {101, 999, 100}, false, {1, -1, 77}, 1}, // stops at the first miss
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hashes.size());
        int16_t indices[3] = {77, 77, 77};
        LogCapture log;
        EXPECT_EQ(animation->BindSkinnedMeshBonesToAvatar(*c.animator, c.hashes.data(), static_cast<int32_t>(c.hashes.size()), indices), c.bound);
        // All three slots are compared, not just as many as there are hashes, so a write past the
        // given count would show.
        EXPECT_EQ(std::vector<int16_t>(indices, indices + 3), c.indices);
        ASSERT_EQ(log.Messages().size(), c.errors);
        if (c.errors)
        {
            EXPECT_EQ(log.Messages()[0].instanceID, avatar->GetInstanceID());
            EXPECT_NE(log.Messages()[0].message.find("skeleton of the Avatar(Rig).\nPlease check"), std::string::npos);
        }
    }
    optimised.SetAvatar(nullptr);
    real.SetAvatar(nullptr);
    if (!moduleWasUp)
        CleanupAnimationModule();
}

TEST_F(AnimatorTest, ASkinJobWithoutAnAnimatedPoseGetsIdentityMatricesAndOneErrorAndIsReleased)
{
    Animator& animator = Make();
    alignas(16) Matrix4x4f out[2];
    // Filled with a value that no identity matrix holds, so the final comparison proves that both
    // matrices were written.
    for (Matrix4x4f& m : out)
        for (float& f : m.m_Data)
            f = 3.0f;
    const int16_t mapping[2] = {0, 1};
    // The job has to come from this allocator and not from the stack, because the function that
    // runs it also frees it.
    SkinPoseJob* job = static_cast<SkinPoseJob*>(AllocateWithLabel(sizeof(SkinPoseJob), 16, kMemTempJobAlloc, 0, __FILE__, __LINE__));
    *job = SkinPoseJob{&animator, mapping, 0, 2, nullptr, 1, TransformAccess{}, 1, out};
    LogCapture log;
    ComputeAnimatorSkinMatrices(job); // frees the job
    // One error for the whole job, although two matrices were asked for.
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "no animated pose. thread failure.");
    for (const Matrix4x4f& m : out)
        EXPECT_EQ(std::memcmp(&m, &Matrix4x4f::identity, sizeof(m)), 0);
}

TEST_F(AnimatorTest, EveryClearOfTheBindingsTellsTheAnimatorsListeners)
{
    // Skinned renderers listen so: their bone mapping into the skeleton is dropped at every clear.
    Animator& animator = Make();
    AnimatorController* first = Controller();
    animator.SetController(first);
    int heard = 0;
    // Captures nothing and reaches its counter through the user pointer, so it can serve as a
    // plain callback. The same callback and pointer must be given again to remove it.
    auto listener = [](void* count, Object*, int32_t code) {
        if (code == kAnimatorEvent)
            ++*static_cast<int*>(count);
    };
    ObjectEventListAdd(animator.GetEventListHead(), listener, &heard);
    Avatar* avatar = ObjectProduce<Avatar>();
    assets.push_back(avatar);
    struct Case
    {
        const char* name;
        std::function<void()> act;
    };
    // The order matters: "avatar modified" needs the avatar linked by the row before it, and
    // "controller modified" acts on the controller set just above.
    const Case cases[] = {
        {"cleared", [&] { animator.ClearBindings(); }},
        {"avatar set", [&] { animator.SetAvatar(avatar); }},
        {"avatar modified", [&] { avatar->GetUsers().SendMessage(kDidModifyAvatar); }},
        {"controller set", [&] { animator.SetController(Controller("Pop")); }},
        {"controller modified", [&] { animator.GetController()->GetUsers().SendMessage(kDidModifyAnimatorController); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        heard = 0;
        c.act();
        // At least one, because a single change may clear the bindings more than once.
        EXPECT_GE(heard, 1);
    }
    // The counter is a local of this test, so the listener must go before the fixture destroys the
    // Animator; a later event would write to a variable that no longer exists.
    ObjectEventListRemove(animator.GetEventListHead(), listener, &heard);
    animator.SetAvatar(nullptr);
}

TEST_F(AnimatorTest, TheBehaviourListIsTheOwnControllerPlayablesOnly)
{
    Animator& animator = Make();
    EXPECT_EQ(animator.GetStateMachineBehaviours(), nullptr) << "no controller";
    animator.SetController(Controller());
    ASSERT_NE(animator.GetControllerPlayable(), nullptr);
    // Compares addresses: the Animator hands out the playable's own list, not a copy, so the
    // pointer is good only as long as that playable.
    EXPECT_EQ(animator.GetStateMachineBehaviours(), &animator.GetControllerPlayable()->GetStateMachineBehaviours());
    animator.SetController(nullptr);
    EXPECT_EQ(animator.GetStateMachineBehaviours(), nullptr);
}

TEST_F(AnimatorTest, TheAvatarStaysLinkedAcrossTheRebuildThatFollowsAClear)
{
    // A clear unlinks the avatar; the next frame's rebuild must link it again, once, or a later change or
    // destruction of the avatar would leave the Animator on a constant that is gone.
    Animator& animator = Make();
    animator.SetController(Controller());
    Avatar* avatar = ObjectProduce<Avatar>();
    assets.push_back(avatar);
    animator.SetAvatar(avatar);
    int heard = 0;
    auto listener = [](void* count, Object*, int32_t code) {
        if (code == kAnimatorEvent)
            ++*static_cast<int*>(count);
    };
    ObjectEventListAdd(animator.GetEventListHead(), listener, &heard);
    animator.EnsureBound(); // linked already by the rebind: not a second time
    heard = 0;
    avatar->GetUsers().SendMessage(kDidModifyAvatar);
    // Exactly one tells both failures apart: 0 would mean the avatar was not linked, and 2 that it
    // was linked twice.
    EXPECT_EQ(heard, 1);
    // The message just sent cleared the bindings, so each round starts with the avatar unlinked
    // and binds it again. The second round shows that links neither get lost nor pile up over
    // repeated rebuilds.
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        animator.EnsureBound();
        heard = 0;
        avatar->GetUsers().SendMessage(kDidModifyAvatar);
        EXPECT_EQ(heard, 1);
    }
    ObjectEventListRemove(animator.GetEventListHead(), listener, &heard);
    animator.SetAvatar(nullptr);
}

TEST_F(AnimatorTest, AnAnimationOutputIsMadeFirstInItsGraph)
{
    Animator& animator = Make();
    ASSERT_NE(animator.GetGraph(), nullptr);
    EXPECT_EQ(animator.GetGraph()->GetFirstOutput(), animator.GetOutput());
    const char* name = Animator::kOutputName;
    // The output's name hash is the plain CRC-32 of its name, the same function that the string
    // hash test checks.
    EXPECT_EQ(animator.GetOutput()->GetNameHash(), static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(name), static_cast<uInt>(std::strlen(name)))));

    PlayableGraph* graph = PlayableGraph::Create();
    // Added directly, this output goes to the end of the list, while the two created below each go
    // to the head. The list grows from appended to first, appended, and then to second, first,
    // appended.
    AnimationPlayableOutput* appended = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(appended);
    AnimationPlayableOutput* first = CreateAnimationPlayableOutput(*graph, "Pop");
    AnimationPlayableOutput* second = CreateAnimationPlayableOutput(*graph, "Squash");
    ASSERT_TRUE(first && second);
    const auto order = [&] {
        std::vector<PlayableOutput*> outputs;
        for (PlayableOutput* o = graph->GetFirstOutput(); o != nullptr; o = o->GetNextOutput())
            outputs.push_back(o);
        return outputs;
    };
    EXPECT_EQ(order(), (std::vector<PlayableOutput*>{second, first, appended}));
    EXPECT_EQ(first->GetNameHash(), static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("Pop"), 3)));
    // Put first again: taken from its place, not listed twice.
    graph->InsertOutputAtHead(appended);
    EXPECT_EQ(order(), (std::vector<PlayableOutput*>{appended, second, first}));
    // The last one and then the head itself; an output added after still goes last.
    graph->InsertOutputAtHead(first);
    // Moving the output that is already the head must change nothing; unlinking it carelessly
    // could lose the rest of the list or tie it to itself.
    graph->InsertOutputAtHead(first);
    // The output at the end was moved to the front above, leaving second as the end. Adding one
    // more checks that it is joined after second and not after the output that used to be last.
    AnimationPlayableOutput* last = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(last);
    EXPECT_EQ(order(), (std::vector<PlayableOutput*>{first, appended, second, last}));
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}
