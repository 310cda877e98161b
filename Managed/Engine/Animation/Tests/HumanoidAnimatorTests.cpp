// A human avatar: the clip's muscles pose the avatar's skeleton in the hierarchy, the bones' own transform
// bindings give way to the skeleton, and each layer with its IK pass on sends "OnAnimatorIK" to the scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Managed/Engine/Animation/Tests/AnimationAssemblySupport.h"
#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/AnimationPlayableOutput.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/AnimatorHumanoid.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/HumanValueNames.h"
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

namespace HumanoidScripts
{
class IKListener : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(IKListener, OrvixEngine::MonoBehaviour)
    static inline std::vector<int32_t> s_Layers;
    // A transform another Animator animates, and its scale at each message.
    static inline Transform* s_Watched = nullptr;
    static inline std::vector<float> s_WatchedScales;
    // A transform the script moves in its message.
    static inline Transform* s_Moved = nullptr;
    // Animators whose bindings the second message of the frame clears.
    static inline std::vector<Animator*> s_Cleared;
    // An Animator whose avatar memory's first-frame flag each message records.
    static inline const Animator* s_FirstFrameOf = nullptr;
    static inline std::vector<bool> s_FirstFrames;
    // An Animator whose workspace flags (IK pass requested, retarget and IK enabled) each message records.
    static inline const Animator* s_WorkspaceOf = nullptr;
    static inline std::vector<std::pair<bool, bool>> s_WorkspaceFlags;
    void OnAnimatorIK(int32_t layer)
    {
        s_Layers.push_back(layer);
        if (s_Layers.size() == 2)
            for (Animator* animator : s_Cleared)
                animator->ClearBindings();
        if (s_Moved != nullptr)
            TransformSetLocalScale(*s_Moved, Vector3f(5, 5, 5));
        if (s_Watched != nullptr)
            s_WatchedScales.push_back(TransformGetLocalScale(*s_Watched).x);
        if (s_FirstFrameOf != nullptr && s_FirstFrameOf->GetHumanBindings() != nullptr)
            s_FirstFrames.push_back(s_FirstFrameOf->GetHumanBindings()->memory->m_FirstEval);
        if (s_WorkspaceOf != nullptr && s_WorkspaceOf->GetAvatarRecords().workspace != nullptr)
        {
            const kinetra::AvatarWorkspace& w = *s_WorkspaceOf->GetAvatarRecords().workspace;
            s_WorkspaceFlags.emplace_back(w.m_IKPassRequested, w.m_RetargetAndIK);
        }
    }
};
MR_DESCRIBE(IKListener, "TestScripts.dll", "HumanoidScripts")
{
    MR_CTOR();
    MR_METHOD(OnAnimatorIK);
}
} // namespace HumanoidScripts

namespace
{
float Angle(const Quaternionf& a, const Quaternionf& b)
{
    const float dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0f * std::acos(std::min(dot, 1.0f));
}

void Frame(float delta)
{
    DirectorManager& director = GetDirectorManager();
    director.FrameStart(1.0f, delta, delta);
    director.RunStage(3);
    director.RunStage(4);
}
class HumanoidAnimatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MonoManager* manager = GetMonoManagerPtr();
        ASSERT_NE(manager, nullptr);
        EnsureAnimationAssemblyLoaded(*manager);
        InitializeAnimationModule();
        InitializeJobSystem();
        SetWorldPlayingFlag(true);

        // The avatar's nodes are the transforms "N1", "N2", ... under the Animator, each named by its path.
        kinetra::humanoid_test::SkeletonFixture& body = fixture.avatarBody;
        const char* const classes[] = {"Transform", nullptr};
        root = CreateGameObjectWithComponents("Body", classes);
        nodes = {root->QueryComponent<Transform>()};
        paths = {""};
        std::map<uint32_t, std::string> names;
        body.ids[0] = 0;
        for (size_t n = 1; n < body.nodes.size(); ++n)
        {
            const std::string name = "N" + std::to_string(n);
            GameObject* go = CreateGameObjectWithComponents(name.c_str(), classes);
            const int32_t parent = body.nodes[n].m_ParentId;
            TransformSetParent(*go->QueryComponent<Transform>(), nodes[size_t(parent)], 0);
            const kinetra::xform& x = body.local[n];
            TransformSetLocalPosition(*go->QueryComponent<Transform>(), Vector3f(x.t.x, x.t.y, x.t.z));
            nodes.push_back(go->QueryComponent<Transform>());
            paths.push_back(parent == 0 ? name : paths[size_t(parent)] + "/" + name);
            body.ids[n] = CRC32Compute(paths[n].data(), paths[n].size());
            names[body.ids[n]] = paths[n];
        }
        // Node n is also named "Nn", for a model that keeps only some of them as flat children.
        nameIds.assign(body.nodes.size(), 0);
        for (size_t n = 1; n < nameIds.size(); ++n)
        {
            const std::string name = "N" + std::to_string(n);
            nameIds[n] = CRC32Compute(name.data(), name.size());
        }
        fixture.avatar.m_SkeletonNameIDCount = static_cast<uint32_t>(nameIds.size());
        fixture.avatar.m_SkeletonNameIDArray.Set(nameIds.data());
        avatar = ObjectProduce<Avatar>();
        ASSERT_TRUE(avatar->SetConstant(fixture.avatar, names));
        ASSERT_TRUE(avatar->IsHuman());

        // "Spine Front-Back" goes from 0 to 1 in a second; the spine's own scale track is the skeleton's now.
        spine = fixture.h.bone[kinetra::human::kSpine] + 1;
        clip = ObjectProduce<AnimationClip>();
        const char* muscle = kinetra::HumanMuscleName(0);
        orvix::animation::test::ScaleTrack bend{"", 0.0f, 1.0f, 95, CRC32Compute(muscle, std::strlen(muscle))};
        // The body's root goes forward by 1 a second ("RootT.z").
        orvix::animation::test::ScaleTrack forward{"", 0.0f, 1.0f, 95, CRC32Compute("RootT.z", 7)};
        ASSERT_TRUE(orvix::animation::test::MakeDenseScaleClip(*clip, {bend, {paths[size_t(spine)], 1.0f, 2.0f}, forward}, 1.0f, 11));
        clip->m_MuscleClip->m_IndexArray[kinetra::kHumanValueMuscleFirst] = 0;
        clip->m_MuscleClip->m_IndexArray[9] = 4;

        orvix::animation::ControllerDesc desc;
        orvix::animation::ControllerLayerDesc base, upper;
        base.name = "Base Layer";
        upper.name = "Upper";
        orvix::animation::ControllerStateDesc bendState;
        bendState.name = "Bend";
        bendState.clip = 0;
        base.states = {bendState};
        upper.states = {bendState};
        desc.layers = {base, upper};
        std::map<uint32_t, std::string> tos;
        const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
        ASSERT_NE(constant, nullptr);
        controller = ObjectProduce<AnimatorController>();
        ASSERT_TRUE(controller->SetControllerConstant(*constant, tos));
        // The second layer takes no IK pass.
        const_cast<kinetra::ControllerConstant*>(controller->GetControllerConstant(true))->m_LayerArray[1]->m_IKPass = false;
        controller->AnimationClips().push_back(PPtr<AnimationClip>(clip));
        controller->AwakeFromLoad(kDefaultAwakeFromLoad);

        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        root->AddComponentInternal(script);
        MonoBehaviourSetScriptClass(*script, HumanoidScripts::IKListener::StaticClass());
        animator = static_cast<Animator*>(AddComponentByName(*root, "Animator", nullptr));
        animator->SetAvatar(avatar);
        animator->SetController(controller);
    }
    void TearDown() override
    {
        if (root != nullptr)
            DestroyGameObjectHierarchy(*root);
        DestroyObjectAndFree(controller);
        DestroyObjectAndFree(clip);
        DestroyObjectAndFree(avatar);
        SetWorldPlayingFlag(false);
    }

    kinetra::humanoid_test::AvatarFixture fixture;
    kinetra::memory::ChainedAllocator scratch{4096, kMemAnimation};
    GameObject* root = nullptr;
    std::vector<Transform*> nodes;
    std::vector<std::string> paths;
    std::vector<uint32_t> nameIds;
    Avatar* avatar = nullptr;
    int32_t spine = 0;
    AnimationClip* clip = nullptr;
    AnimatorController* controller = nullptr;
    Animator* animator = nullptr;
};

bool InChain(const kinetra::memory::ChainedAllocator& allocator, const void* memory, size_t bytes)
{
    const uint8_t* begin = static_cast<const uint8_t*>(memory);
    for (const auto* block = allocator.GetFirstBlock(); block != nullptr; block = block->next)
        if (begin >= block->data && begin + bytes <= block->data + block->capacity)
            return true;
    return false;
}
} // namespace

TEST_F(HumanoidAnimatorTest, TheAvatarRecordsAreAnimationMemoryAndTheGenericOnesTheAnimators)
{
    Frame(0.0f);
    ASSERT_TRUE(animator->IsBound());
    const AnimatorHumanBindings* human = animator->GetHumanBindings();
    ASSERT_NE(human, nullptr);
    const kinetra::memory::ChainedAllocator& avatar = animator->GetAvatarAllocator();
    EXPECT_EQ(avatar.GetLabel(), kMemAnimation);
    EXPECT_EQ(animator->GetBindingAllocator().GetLabel(), animator->GetMemoryLabel());
    EXPECT_NE(animator->GetMemoryLabel(), kMemAnimation);
    const void* records[] = {human->input, human->memory, human->workspace, human->output, human->boundPose, animator->GetPose()};
    for (const void* record : records)
        EXPECT_TRUE(InChain(avatar, record, 1)) << record;
    EXPECT_TRUE(InChain(animator->GetBindingAllocator(), animator->GetGenericBindings(), sizeof(AnimatorGenericBindings)));
}

namespace
{
// Hands out heap pieces and notes each piece it gives and each it takes back, in order.
class RecordingAllocator final : public kinetra::memory::Allocator
{
public:
    void* Allocate(size_t size, size_t alignment) override
    {
        void* piece = m_Heap.Allocate(size, alignment);
        allocated.push_back(piece);
        return piece;
    }
    void Deallocate(void* pointer) override
    {
        if (pointer != nullptr)
            freed.push_back(pointer);
        m_Heap.Deallocate(pointer);
    }
    ptrdiff_t AllocatedAt(const void* piece) const { return std::find(allocated.begin(), allocated.end(), piece) - allocated.begin(); }
    ptrdiff_t FreedAt(const void* piece) const { return std::find(freed.begin(), freed.end(), piece) - freed.begin(); }
    std::vector<void*> allocated;
    std::vector<void*> freed;

private:
    kinetra::memory::KinetraAllocator m_Heap{kMemAnimation};
};
} // namespace

// The avatar's records are made memory, input, workspace, output, and given back input, output, memory,
// workspace, every piece to the allocator it came from.
TEST_F(HumanoidAnimatorTest, TheAvatarRecordsAreMadeAndReleasedInTheirOrder)
{
    RecordingAllocator allocator;
    auto none = [](const void*, uint32_t) -> Transform* { return nullptr; };
    AnimatorHumanBindings* b = CreateAnimatorHumanBindings(fixture.avatar, +none, nullptr, allocator);
    ASSERT_NE(b, nullptr);
    const void* records[] = {b->memory, b->input, b->workspace, b->output};
    for (size_t i = 1; i < std::size(records); ++i)
        EXPECT_LT(allocator.AllocatedAt(records[i - 1]), allocator.AllocatedAt(records[i])) << i;
    DestroyAnimatorHumanBindings(b, allocator);
    const void* released[] = {records[1], records[3], records[0], records[2]};
    for (size_t i = 0; i < std::size(released); ++i)
        ASSERT_LT(allocator.FreedAt(released[i]), static_cast<ptrdiff_t>(allocator.freed.size())) << i;
    for (size_t i = 1; i < std::size(released); ++i)
        EXPECT_LT(allocator.FreedAt(released[i - 1]), allocator.FreedAt(released[i])) << i;
    std::vector<void*> given = allocator.allocated, taken = allocator.freed;
    std::sort(given.begin(), given.end());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(given, taken) << "every piece goes back";
}

// Every Animator's records, over a human avatar or the empty constant of an Animator without one: made
// memory, input, workspace, output, given back input, output, memory, workspace; the output holds the
// skeleton's and human poses only where the avatar has them.
TEST_F(HumanoidAnimatorTest, EveryAvatarsRecordsAreMadeAndReleasedInTheirOrder)
{
    kinetra::memory::KinetraAllocator heap(kMemAnimation);
    kinetra::AvatarConstant* empty = kinetra::CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, kinetra::xform(), heap);
    ASSERT_NE(empty, nullptr);
    const struct
    {
        const kinetra::AvatarConstant* avatar;
        bool reduced;
        bool localPose, globalPose, humanPoses;
    } cases[] = {
        {&fixture.avatar, false, true, true, true},
        {&fixture.avatar, true, true, false, true},
        {empty, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        RecordingAllocator allocator;
        AnimatorAvatarRecords r;
        ASSERT_TRUE(CreateAnimatorAvatarRecords(*c.avatar, c.reduced, allocator, r));
        const void* records[] = {r.memory, r.input, r.workspace, r.output};
        for (size_t i = 1; i < std::size(records); ++i)
            EXPECT_LT(allocator.AllocatedAt(records[i - 1]), allocator.AllocatedAt(records[i])) << i;
        EXPECT_EQ(r.input->m_TargetIndex, -1);
        EXPECT_EQ(r.memory->m_PivotWeight, 0.5f);
        EXPECT_EQ(r.output->m_LocalPose != nullptr, c.localPose);
        EXPECT_EQ(r.output->m_GlobalPose != nullptr, c.globalPose);
        EXPECT_EQ(r.output->m_HumanPose != nullptr && r.output->m_BaseHumanPose != nullptr, c.humanPoses);
        EXPECT_EQ(r.workspace->m_BodySkeletonPoseWs != nullptr, c.humanPoses);
        DestroyAnimatorAvatarRecords(r, allocator);
        EXPECT_EQ(r.input, nullptr);
        const void* released[] = {records[1], records[3], records[0], records[2]};
        for (size_t i = 1; i < std::size(released); ++i)
            EXPECT_LT(allocator.FreedAt(released[i - 1]), allocator.FreedAt(released[i])) << i;
        std::vector<void*> given = allocator.allocated, taken = allocator.freed;
        std::sort(given.begin(), given.end());
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(given, taken) << "every piece goes back";
    }
    kinetra::DestroyAvatarConstant(empty, heap);
}

// The Animator's human bindings work on its own records. The frame's first pass enables the retarget and
// IK steps in the workspace and requests the IK pass (its goal hints) only when an IK layer follows; that
// layer's pass runs the stage again without the request.
TEST_F(HumanoidAnimatorTest, TheHumanStagesRunOnTheAnimatorsRecordsAsItsWorkspaceSays)
{
    kinetra::ControllerConstant& constant = *const_cast<kinetra::ControllerConstant*>(controller->GetControllerConstant(true));
    HumanoidScripts::IKListener::s_WorkspaceOf = animator;
    for (bool ikLayer : {true, false})
    {
        constant.m_LayerArray[0]->m_IKPass = ikLayer;
        HumanoidScripts::IKListener::s_WorkspaceFlags.clear();
        Frame(0.0f);
        Frame(0.1f);
        ASSERT_TRUE(animator->IsBound());
        const AnimatorHumanBindings& human = *animator->GetHumanBindings();
        const AnimatorAvatarRecords& records = animator->GetAvatarRecords();
        EXPECT_EQ(human.input, records.input);
        EXPECT_EQ(human.memory, records.memory);
        EXPECT_EQ(human.workspace, records.workspace);
        EXPECT_EQ(human.output, records.output);
        EXPECT_FLOAT_EQ(records.input->m_DeltaTime, 0.1f);
        const std::vector<std::pair<bool, bool>> during = ikLayer ? std::vector<std::pair<bool, bool>>(2, {true, true})
                                                                  : std::vector<std::pair<bool, bool>>();
        EXPECT_EQ(HumanoidScripts::IKListener::s_WorkspaceFlags, during) << ikLayer;
        EXPECT_FALSE(records.workspace->m_IKPassRequested) << ikLayer;
        EXPECT_TRUE(records.workspace->m_RetargetAndIK) << ikLayer;
    }
    constant.m_LayerArray[0]->m_IKPass = true;
    HumanoidScripts::IKListener::s_WorkspaceOf = nullptr;
    HumanoidScripts::IKListener::s_WorkspaceFlags.clear();
}

TEST_F(HumanoidAnimatorTest, TheClipsMusclesPoseTheSkeletonAndEachIKLayerReachesTheScripts)
{
    HumanoidScripts::IKListener::s_Layers.clear();
    Frame(0.0f);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_NE(animator->GetHumanBindings(), nullptr);
    EXPECT_TRUE(animator->GetEvalConstant().isHumanoid);
    EXPECT_FALSE(animator->GetEvalConstant().hasGenericRootMotion);
    for (const AnimatorTransformBinding& b : animator->GetGenericBindings()->transforms)
        EXPECT_NE(b.transform, nodes[size_t(spine)]) << "a human bone's transform binding gives way to the skeleton";
    EXPECT_EQ(HumanoidScripts::IKListener::s_Layers, std::vector<int32_t>{0}) << "one message for the one IK layer";
    const Quaternionf straight = TransformGetLocalRotation(*nodes[size_t(spine)]);

    Frame(0.6f);
    const Quaternionf bent = TransformGetLocalRotation(*nodes[size_t(spine)]);
    EXPECT_GT(Angle(straight, bent), 0.05f) << "the spine muscle turns the spine";
    EXPECT_FLOAT_EQ(TransformGetLocalScale(*nodes[size_t(spine)]).x, 1.0f) << "its scale track is not written";
    EXPECT_EQ(HumanoidScripts::IKListener::s_Layers.size(), 2u);

    // Without root motion applied the body stays; with it the root's motion moves the Animator's transform.
    Transform& walker = *nodes[0];
    EXPECT_EQ(TransformGetLocalPosition(walker), Vector3f(0, 0, 0));
    EXPECT_GT(animator->GetDeltaPosition().z, 0.0f) << "the root-motion pass reports the human root's motion";
    animator->SetApplyRootMotion(true);
    Frame(0.2f);
    const float h = fixture.avatar.m_Human->m_Scale;
    EXPECT_NEAR(animator->GetDeltaPosition().z, 0.2f * h, 0.02f * h);
    EXPECT_NEAR(TransformGetLocalPosition(walker).z, animator->GetDeltaPosition().z, 1e-5f);
    EXPECT_NEAR(animator->GetVelocity().z, h, 0.1f * h);
    animator->SetApplyRootMotion(false);
    EXPECT_EQ(HumanoidScripts::IKListener::s_Layers.size(), 3u);

    // A generic avatar drives nothing through the skeleton.
    animator->SetAvatar(nullptr);
    Frame(0.1f);
    EXPECT_EQ(animator->GetHumanBindings(), nullptr);
    EXPECT_EQ(HumanoidScripts::IKListener::s_Layers.size(), 3u);
}

TEST_F(HumanoidAnimatorTest, TheHumanPosesOfSeveralOutputsAreBlendedByTheirWeights)
{
    // A second graph plays the same clip into the Animator; each output at half weight.
    PlayableGraph* graph = PlayableGraph::Create();
    AnimationClipPlayable* playable = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(playable);
    playable->SetClip(clip);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(playable);
    output->SetTarget(animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    output->SetWeight(0.5f);
    Frame(0.0f);
    ASSERT_EQ(animator->GetOutputBindings().size(), 2u);
    animator->GetOutput()->SetWeight(0.5f);
    const Quaternionf straight = TransformGetLocalRotation(*nodes[size_t(spine)]);
    Frame(0.6f);
    ASSERT_TRUE(animator->IsBound());
    const AnimationWorkspace& pose = *animator->GetPose();
    ASSERT_NE(pose.humanPose, nullptr);
    EXPECT_TRUE(pose.humanPoseValid);
    // Each output's muscle of about 0.6 blends in by half onto the neutral pose, then onto the first.
    const float muscle = static_cast<float>(playable->GetTime());
    EXPECT_NEAR(pose.humanPose->m_DoFArray[0], 0.75f * muscle, 0.1f);
    EXPECT_GT(Angle(straight, TransformGetLocalRotation(*nodes[size_t(spine)])), 0.05f) << "the blended muscle turns the spine";
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

TEST_F(HumanoidAnimatorTest, AnOutputWhoseClipMovesNoMuscleBlendsNoHumanPose)
{
    // The second output's clip only scales a bone: its pass leaves no human pose, whatever the first left in
    // the workspace they share.
    AnimationClip* scaling = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(orvix::animation::test::MakeDenseScaleClip(*scaling, {{paths[1], 1.0f, 2.0f}}, 1.0f, 11));
    PlayableGraph* graph = PlayableGraph::Create();
    AnimationClipPlayable* playable = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(playable);
    playable->SetClip(scaling);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(playable);
    output->SetTarget(animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    output->SetWeight(0.5f);
    Frame(0.0f);
    ASSERT_EQ(animator->GetOutputBindings().size(), 2u);
    animator->GetOutput()->SetWeight(0.5f);
    Frame(0.6f);
    ASSERT_TRUE(animator->IsBound());
    const AnimationWorkspace& pose = *animator->GetPose();
    ASSERT_NE(pose.humanPose, nullptr);
    // Only the controller's muscle of about 0.6 blends in, by half, onto the neutral pose.
    const float muscle = static_cast<float>(playable->GetTime());
    EXPECT_NEAR(pose.humanPose->m_DoFArray[0], 0.5f * muscle, 0.05f);
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(scaling);
}

TEST_F(HumanoidAnimatorTest, ARebindPutsTheBonesBackAtThePoseTheyWereBoundIn)
{
    // The bones are bound at the next frame, where the set-up left them; the clip then bends the spine.
    Transform& bone = *nodes[size_t(spine)];
    const Vector3f restPosition = TransformGetLocalPosition(bone);
    const Quaternionf restRotation = TransformGetLocalRotation(bone);
    animator->SetController(nullptr);
    PlayableGraph* graph = animator->GetGraph();
    ASSERT_NE(graph, nullptr);
    AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    AnimationClipPlayable* bend = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(mixer);
    graph->AddPlayable(bend);
    bend->SetClip(clip);
    ASSERT_TRUE(PlayableConnect(bend, mixer, -1, -1));
    mixer->SetInputWeight(0, 1.0f);
    ASSERT_TRUE(animator->GetOutput()->SetSourcePlayable(mixer));
    graph->Play();
    Frame(0.0f);
    Frame(0.6f);
    ASSERT_NE(animator->GetHumanBindings(), nullptr);
    ASSERT_GT(Angle(restRotation, TransformGetLocalRotation(bone)), 0.05f);
    TransformSetLocalScale(bone, Vector3f(3, 3, 3));

    // A clip joins the tree: the bindings are made again, and first the bones stand where they were bound.
    AnimationClipPlayable* other = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(other);
    other->SetClip(clip);
    ASSERT_TRUE(PlayableConnect(other, mixer, -1, -1));
    animator->OnOutputSourceChanged(mixer, 0);
    EXPECT_LT(Angle(restRotation, TransformGetLocalRotation(bone)), 1e-4f);
    EXPECT_LT(Magnitude(TransformGetLocalPosition(bone) - restPosition), 1e-5f);
    EXPECT_EQ(TransformGetLocalScale(bone).x, 3.0f) << "the scale is not part of the bound pose";
}

TEST_F(HumanoidAnimatorTest, AHumanBonesConstantKeepsNoTransformBindingEvaluated)
{
    // The clip holds the spine's scale at 2 where the scene has 1, but the skeleton drives the spine: its
    // binding has no transform to compare with, so it is trimmed as one equal to the scene would be.
    AnimationClip* still = ObjectProduce<AnimationClip>();
    const char* muscle = kinetra::HumanMuscleName(0);
    const orvix::animation::test::ScaleTrack bend{"", 0.0f, 1.0f, 95, CRC32Compute(muscle, std::strlen(muscle))};
    ASSERT_TRUE(orvix::animation::test::MakeDenseScaleClip(*still, {bend}, 1.0f, 11, false, {{paths[size_t(spine)], 2.0f, 2.0f}}));
    still->m_MuscleClip->m_IndexArray[kinetra::kHumanValueMuscleFirst] = 0;
    animator->SetController(nullptr);
    PlayableGraph* graph = animator->GetGraph();
    ASSERT_NE(graph, nullptr);
    AnimationClipPlayable* playable = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(playable);
    playable->SetClip(still);
    ASSERT_TRUE(animator->GetOutput()->SetSourcePlayable(playable));
    graph->Play();
    Frame(0.0f);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_NE(animator->GetHumanBindings(), nullptr);
    EXPECT_EQ(animator->GetGenericBindings()->evaluatedTransforms, 0u);
    EXPECT_EQ(TransformGetLocalScale(*nodes[size_t(spine)]).x, 1.0f);
    DestroyGameObjectHierarchy(*root);
    root = nullptr;
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(still);
}

TEST_F(HumanoidAnimatorTest, ADestroyedBoneIsUnboundAndTheSkeletonWritesTheOthers)
{
    Frame(0.0f);
    const AnimatorHumanBindings* human = animator->GetHumanBindings();
    ASSERT_NE(human, nullptr);
    // The last bound bone: nothing hangs below it.
    size_t leaf = 0;
    for (size_t n = 1; n < human->nodeTransforms.size(); ++n)
        if (human->nodeTransforms[n] != nullptr && human->nodeTransforms[n]->GetChildCount() == 0)
            leaf = n;
    ASSERT_NE(leaf, 0u);
    ASSERT_NE(leaf, size_t(spine));
    ASSERT_EQ(human->nodeTransforms[leaf], nodes[leaf]);
    DestroyGameObjectHierarchy(nodes[leaf]->GetGameObject());
    EXPECT_EQ(human->nodeTransforms[leaf], nullptr) << "the skeleton binding lets go of the destroyed bone";
    const Quaternionf straight = TransformGetLocalRotation(*nodes[size_t(spine)]);
    Frame(0.6f);
    EXPECT_GT(Angle(straight, TransformGetLocalRotation(*nodes[size_t(spine)])), 0.05f) << "the other bones are still posed";
}

TEST_F(HumanoidAnimatorTest, WithoutItsHierarchyTheHumanPoseReachesTheExposedSpineAndTheSkin)
{
    // A flat model: the spine and the hand below it as direct children of the root.
    const int32_t hand = fixture.h.bone[kinetra::human::kLeftHand] + 1;
    const char* const classes[] = {"Transform", nullptr};
    GameObject* flat = CreateGameObjectWithComponents("Flat", classes);
    TransformSetLocalPosition(*flat->QueryComponent<Transform>(), Vector3f(0, 0, 3));
    std::map<int32_t, Transform*> exposed;
    for (int32_t node : {spine, hand})
    {
        const std::string name = "N" + std::to_string(node);
        GameObject* go = CreateGameObjectWithComponents(name.c_str(), classes);
        exposed[node] = go->QueryComponent<Transform>();
        TransformSetParent(*exposed[node], flat->QueryComponent<Transform>(), 0);
    }
    Animator* optimised = static_cast<Animator*>(AddComponentByName(*flat, "Animator", nullptr));
    optimised->SetHasTransformHierarchy(false);
    optimised->SetAvatar(avatar);
    optimised->SetController(controller);
    Frame(0.0f);
    ASSERT_TRUE(optimised->IsBound());
    ASSERT_NE(optimised->GetSkeletonPose(), nullptr);
    ASSERT_NE(optimised->GetHumanBindings(), nullptr);
    EXPECT_EQ(optimised->GetSkeletonPose()->exposed.size(), 2u);
    const Quaternionf straight = TransformGetLocalRotation(*exposed[spine]);
    const Vector3f handBefore = TransformGetLocalPosition(*exposed[hand]);
    Frame(0.6f);
    EXPECT_GT(Angle(straight, TransformGetLocalRotation(*exposed[spine])), 0.05f) << "the spine muscle turns the exposed spine";
    const Vector3f handAfter = TransformGetLocalPosition(*exposed[hand]);
    EXPECT_GT(Magnitude(handAfter - handBefore), 1e-3f) << "the hand follows the bent spine";

    // The skin of the hand bone in world space is where the exposed hand was put.
    alignas(16) Matrix4x4f out[1];
    const int16_t mapping[1] = {static_cast<int16_t>(hand)};
    SkinPoseJob* job = static_cast<SkinPoseJob*>(AllocateWithLabel(sizeof(SkinPoseJob), 16, kMemTempJobAlloc, 0, __FILE__, __LINE__));
    *job = SkinPoseJob{optimised, mapping, 0, 1, nullptr, 1, TransformAccess{}, 1, out};
    ComputeAnimatorSkinMatrices(job);
    Vector3f world;
    Quaternionf rotation;
    TransformGetPositionAndRotation(*exposed[hand], world, rotation);
    EXPECT_NEAR(out[0].Get(0, 3), world.x, 1e-4f);
    EXPECT_NEAR(out[0].Get(1, 3), world.y, 1e-4f);
    EXPECT_NEAR(out[0].Get(2, 3), world.z, 1e-4f);
    DestroyGameObjectHierarchy(*flat);
}

// A playable connected below the bound output changes what the tree animates: before binding again, the
// skeleton's transforms go back to the pose they had when they were bound.
TEST_F(HumanoidAnimatorTest, ATopologyChangeReturnsTheSkeletonToItsBoundPose)
{
    animator->SetController(nullptr);
    PlayableGraph& graph = *animator->GetGraph();
    AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    AnimationClipPlayable* first = OrvixNew<AnimationClipPlayable>(kMemDirector);
    AnimationClipPlayable* second = OrvixNew<AnimationClipPlayable>(kMemDirector);
    for (Playable* p : {static_cast<Playable*>(mixer), static_cast<Playable*>(first), static_cast<Playable*>(second)})
        graph.AddPlayable(p);
    first->SetClip(clip);
    second->SetClip(clip);
    ASSERT_TRUE(PlayableConnect(first, mixer, -1, -1));
    mixer->SetInputWeight(0, 1.0f);
    ASSERT_TRUE(animator->GetOutput()->SetSourcePlayable(mixer));
    graph.Play();
    const Quaternionf straight = TransformGetLocalRotation(*nodes[size_t(spine)]);
    Frame(0.0f);
    Frame(0.6f);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_GT(Angle(straight, TransformGetLocalRotation(*nodes[size_t(spine)])), 0.05f);

    // What the graph does for a changed output when its next frame starts.
    ASSERT_TRUE(PlayableConnect(second, mixer, -1, -1));
    animator->GetOutput()->OnConnectionsChanged();
    EXPECT_LT(Angle(straight, TransformGetLocalRotation(*nodes[size_t(spine)])), 1e-4f);
    EXPECT_TRUE(animator->IsBound());
}

// A destroyed bone leaves the skeleton's bindings; the frames go on posing the rest.
TEST_F(HumanoidAnimatorTest, ADestroyedBoneIsUnboundFromTheSkeleton)
{
    Frame(0.0f);
    ASSERT_TRUE(animator->IsBound());
    const AnimatorHumanBindings& human = *animator->GetHumanBindings();
    ASSERT_EQ(human.nodeTransforms[size_t(spine)], nodes[size_t(spine)]);
    DestroyGameObjectHierarchy(nodes[size_t(spine)]->GetGameObject());
    EXPECT_TRUE(std::find(human.nodeTransforms.begin(), human.nodeTransforms.end(), nodes[size_t(spine)]) == human.nodeTransforms.end());
    Frame(0.3f);
    Frame(0.3f);
    EXPECT_TRUE(animator->IsBound());
}

// The IK messages come before the poses of the Animators without a human avatar are written: a script there
// finds another Animator's transforms as the last frame left them.
TEST_F(HumanoidAnimatorTest, TheIKMessagesComeBeforeTheOtherAnimatorsWrites)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* ball = CreateGameObjectWithComponents("Ball", classes);
    GameObject* visual = CreateGameObjectWithComponents("Visual", classes);
    Transform& watched = *visual->QueryComponent<Transform>();
    TransformSetParent(watched, ball->QueryComponent<Transform>(), 0);
    AnimationClip* shrink = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(orvix::animation::test::MakeDenseScaleClip(*shrink, {{"Visual", 1.0f, 0.5f}}, 1.0f, 11));
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc state;
    state.name = "Shrink";
    state.clip = 0;
    layer.states = {state};
    desc.layers = {layer};
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    ASSERT_NE(constant, nullptr);
    AnimatorController* shrinking = ObjectProduce<AnimatorController>();
    ASSERT_TRUE(shrinking->SetControllerConstant(*constant, tos));
    shrinking->AnimationClips().push_back(PPtr<AnimationClip>(shrink));
    shrinking->AwakeFromLoad(kDefaultAwakeFromLoad);
    Animator* other = static_cast<Animator*>(AddComponentByName(*ball, "Animator", nullptr));
    other->SetController(shrinking);

    HumanoidScripts::IKListener::s_Watched = &watched;
    HumanoidScripts::IKListener::s_WatchedScales.clear();
    Frame(0.0f);
    Frame(0.4f);
    const float written = TransformGetLocalScale(watched).x;
    EXPECT_LT(written, 0.9f);
    ASSERT_EQ(HumanoidScripts::IKListener::s_WatchedScales.size(), 2u);
    EXPECT_FLOAT_EQ(HumanoidScripts::IKListener::s_WatchedScales[1], 1.0f) << "the message saw the last frame's scale";
    HumanoidScripts::IKListener::s_Watched = nullptr;
    DestroyGameObjectHierarchy(*ball);
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(shrinking);
    DestroyObjectAndFree(shrink);
}

// A script that clears another Animator's bindings from inside its IK message: the other one has had its own
// message already, and its IK stage and write must not run on the bindings that are gone.
TEST_F(HumanoidAnimatorTest, BindingsClearedByAnotherAnimatorsIKMessageStopItsIKStage)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* twin = CreateGameObjectWithComponents("Twin", classes);
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    twin->AddComponentInternal(script);
    MonoBehaviourSetScriptClass(*script, HumanoidScripts::IKListener::StaticClass());
    Animator* other = static_cast<Animator*>(AddComponentByName(*twin, "Animator", nullptr));
    other->SetAvatar(avatar);
    other->SetController(controller);
    Frame(0.0f);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_TRUE(other->IsBound());

    HumanoidScripts::IKListener::s_Layers.clear();
    HumanoidScripts::IKListener::s_Cleared = {animator, other};
    Frame(0.25f);
    HumanoidScripts::IKListener::s_Cleared.clear();
    EXPECT_EQ(HumanoidScripts::IKListener::s_Layers.size(), 2u) << "both Animators had their layer's message";
    EXPECT_FALSE(animator->IsBound());
    EXPECT_FALSE(other->IsBound());
    // Both bind again at the next frame and the IK layer reaches them both.
    HumanoidScripts::IKListener::s_Layers.clear();
    Frame(0.25f);
    EXPECT_TRUE(animator->IsBound());
    EXPECT_TRUE(other->IsBound());
    EXPECT_EQ(HumanoidScripts::IKListener::s_Layers.size(), 2u);
    DestroyGameObjectHierarchy(*twin);
    GetDirectorManager().FlushAndProcess();
}

// The state's foot IK reaches the human pose stage through the avatar input, frame by frame.
TEST_F(HumanoidAnimatorTest, TheStatesFootIKAsksTheHumanPoseStageForTheFeetGoals)
{
    kinetra::ControllerConstant& constant = *const_cast<kinetra::ControllerConstant*>(controller->GetControllerConstant(true));
    auto setFootIK = [&constant](bool on) {
        for (uint32_t m = 0; m < constant.m_StateMachineCount; ++m)
            for (uint32_t s = 0; s < constant.m_StateMachineArray[m]->m_StateConstantCount; ++s)
                constant.m_StateMachineArray[m]->m_StateConstantArray[s]->m_IKOnFeet = on;
    };
    const kinetra::AvatarInput* input = nullptr;
    for (bool on : {true, false, true})
    {
        setFootIK(on);
        Frame(0.1f);
        ASSERT_TRUE(animator->IsBound());
        input = animator->GetHumanBindings()->input;
        EXPECT_EQ(input->m_ComputeFeetGoals, on);
    }
    setFootIK(true);
}

// The human pose stage runs on the delta the prepare pass gave the avatar input: unscaled time in update
// mode 2, the graph's otherwise.
TEST_F(HumanoidAnimatorTest, TheHumanPoseStageTakesTheDeltaOfTheUpdateMode)
{
    Frame(0.0f);
    Frame(0.25f);
    ASSERT_TRUE(animator->IsBound());
    EXPECT_FLOAT_EQ(animator->GetHumanBindings()->input->m_DeltaTime, 0.25f);
    // The time manager's unscaled delta stays 0 here; the Animator's own graph advances by 0.25.
    TimeManager* time = ObjectProduce<TimeManager>();
    Object* previousTime = GetGameManagerByIndex(kTimeManagerSlot);
    SetGameManager(kTimeManagerSlot, time);
    animator->SetUpdateMode(2);
    Frame(0.25f);
    ASSERT_TRUE(animator->IsBound());
    EXPECT_FLOAT_EQ(animator->GetHumanBindings()->input->m_DeltaTime, time->GetUnscaledDeltaTime());
    EXPECT_NE(time->GetUnscaledDeltaTime(), 0.25f);
    animator->SetUpdateMode(0);
    SetGameManager(kTimeManagerSlot, previousTime);
    DestroyObjectAndFree(time);
}

// Each IK layer's write after its stage is the whole write of the Animator: a bound transform that a script
// moved in "OnAnimatorIK" takes its animated value again.
TEST_F(HumanoidAnimatorTest, TheWriteAfterAnIKLayerRewritesTheBoundTransforms)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* prop = CreateGameObjectWithComponents("Prop", classes);
    Transform& moved = *prop->QueryComponent<Transform>();
    TransformSetParent(moved, nodes[0], 0);
    AnimationClip* growing = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(orvix::animation::test::MakeDenseScaleClip(*growing, {{"Prop", 1.0f, 2.0f}}, 1.0f, 11));
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc state;
    state.name = "Grow";
    state.clip = 0;
    layer.states = {state};
    desc.layers = {layer};
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    ASSERT_NE(constant, nullptr);
    AnimatorController* grows = ObjectProduce<AnimatorController>();
    ASSERT_TRUE(grows->SetControllerConstant(*constant, tos));
    grows->AnimationClips().push_back(PPtr<AnimationClip>(growing));
    grows->AwakeFromLoad(kDefaultAwakeFromLoad);
    animator->SetController(grows);

    HumanoidScripts::IKListener::s_Layers.clear();
    HumanoidScripts::IKListener::s_Moved = &moved;
    Frame(0.0f);
    Frame(0.5f);
    HumanoidScripts::IKListener::s_Moved = nullptr;
    ASSERT_TRUE(animator->IsBound());
    EXPECT_EQ(HumanoidScripts::IKListener::s_Layers.size(), 2u);
    EXPECT_NEAR(TransformGetLocalScale(moved).x, 1.5f, 0.05f);

    animator->SetController(controller);
    DestroyGameObjectHierarchy(*prop);
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(grows);
    DestroyObjectAndFree(growing);
}

// The avatar memory's first-frame flag, which the human stages read (feet pivot, foot goals), is the one the
// culling keeps: a culled Animator's first frame ends with the first frame that advances, and it starts again
// when the Animator becomes visible, for the two passes that then run at once.
TEST_F(HumanoidAnimatorTest, TheAvatarMemorysFirstFrameFollowsTheAnimatorsVisibility)
{
    // A time manager whose frame delta is not 0, as becoming visible asks.
    static double s_Seconds = 0.0;
    SetTimeSinceStartupSource([](void*) { return s_Seconds; });
    Object* previousTime = GetGameManagerByIndex(kTimeManagerSlot);
    TimeManager* time = ObjectProduce<TimeManager>();
    SetGameManager(kTimeManagerSlot, time);
    time->ResetTime(true);
    time->Update();
    s_Seconds = 0.1;
    time->Update();
    ASSERT_GT(time->GetDeltaTime(), 0.0f);

    animator->SetCullingMode(1);
    animator->SetVisible(false);
    Frame(0.0f);
    ASSERT_TRUE(animator->IsBound());
    const kinetra::AvatarMemory& memory = *animator->GetHumanBindings()->memory;
    EXPECT_TRUE(memory.m_FirstEval);
    Frame(0.2f);
    EXPECT_FALSE(memory.m_FirstEval) << "the culled Animator's time moved";

    HumanoidScripts::IKListener::s_FirstFrameOf = animator;
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        HumanoidScripts::IKListener::s_FirstFrames.clear();
        animator->SetVisible(true);
        EXPECT_EQ(HumanoidScripts::IKListener::s_FirstFrames, std::vector<bool>{true}) << "the process pass run on becoming visible";
        EXPECT_FALSE(memory.m_FirstEval);
        Frame(0.2f);
        animator->SetVisible(false);
        Frame(0.2f);
    }
    HumanoidScripts::IKListener::s_FirstFrameOf = nullptr;
    animator->SetCullingMode(0);
    SetGameManager(kTimeManagerSlot, previousTime);
    DestroyObjectAndFree(time);
    SetTimeSinceStartupSource(nullptr);
}
