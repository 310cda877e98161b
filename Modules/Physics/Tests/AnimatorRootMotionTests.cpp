// An Animator that applies root motion over a game object whose animation carries none: the built-in move
// still goes out each frame with where the root stands, and a physics body takes it.
#include <cmath>
#include <map>
#include <ostream>
#include <string>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"
#include "Modules/Physics/Tests/PhysicsTestSupport.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"

namespace
{
using namespace orvix::animation;
using orvix::animation::test::MakeDenseScaleClip;
using orvix::animation::test::ScaleTrack;

struct MoveCase
{
    const char* name;
    // Applying root motion from the start gives the pose a root-motion record; switched on once bound, the
    // pose has none.
    bool applyAtBinding;
    // A curve drives a parameter, so the root job runs; otherwise it would only sample and is left out.
    bool drivesParameter;
    // A generic avatar without a root-motion node keeps gravity by the record's rule; without a record none.
    float gravityWeight;
};

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

const MoveCase kMoveCases[] = {
    {"RecordFromBinding", true, false, 1.0f},
    {"NoRecordOnlySamples", false, false, 0.0f},
    {"NoRecordDrivesAParameter", false, true, 0.0f},
};

class AnimatorRootMotionTest : public PhysicsTest, public ::testing::WithParamInterface<MoveCase>
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        InitializeJobSystem();
        MakeController(GetParam().drivesParameter);
    }
    void TearDown() override
    {
        PhysicsTest::TearDown();
        GetDirectorManager().FlushAndProcess();
        if (controller != nullptr)
            DestroyObjectAndFree(controller);
        if (clip != nullptr)
            DestroyObjectAndFree(clip);
        ShutdownJobSystem();
    }
    // A one-state controller whose clip shrinks the "Visual" child and may also drive the "Squeeze" parameter.
    void MakeController(bool drivesParameter)
    {
        clip = ObjectProduce<AnimationClip>();
        std::vector<ScaleTrack> tracks = {{"Visual", 1.0f, 0.5f}};
        ControllerDesc desc;
        if (drivesParameter)
        {
            ScaleTrack squeeze{"", 0.0f, 1.0f};
            squeeze.typeID = 95;
            squeeze.attribute = kinetra::ComputeNameKey("Squeeze");
            tracks.push_back(squeeze);
            ControllerParameterDesc parameter;
            parameter.name = "Squeeze";
            parameter.type = kinetra::kFloatType;
            desc.parameters = {parameter};
        }
        ASSERT_TRUE(MakeDenseScaleClip(*clip, tracks, 1.0f, 11, true));
        ControllerStateDesc state;
        state.name = "Idle";
        state.clip = 0;
        state.loop = true;
        ControllerLayerDesc layer;
        layer.name = "Base Layer";
        layer.states = {state};
        desc.layers = {layer};
        kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
        std::map<uint32_t, std::string> tos;
        const kinetra::ControllerConstant* constant = BuildControllerConstant(desc, scratch, tos);
        ASSERT_NE(constant, nullptr);
        controller = ObjectProduce<AnimatorController>();
        ASSERT_TRUE(controller->SetControllerConstant(*constant, tos));
        controller->AnimationClips().push_back(PPtr<AnimationClip>(clip));
        controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    // A walker with a child visual under the given parent, its Animator bound and applying root motion.
    Animator& MakeWalker(Transform* parent)
    {
        GameObject* walker = Make("Walker", parent);
        Make("Visual", &T(walker));
        Animator* animator = static_cast<Animator*>(AddComponentByName(*walker, "Animator", nullptr));
        animator->SetApplyRootMotion(GetParam().applyAtBinding);
        animator->SetController(controller);
        EXPECT_TRUE(animator->EnsureBound());
        EXPECT_EQ(animator->GetPose()->rootMotion != nullptr, GetParam().applyAtBinding);
        animator->SetApplyRootMotion(true);
        return *animator;
    }
    static void Frame(float delta)
    {
        DirectorManager& director = GetDirectorManager();
        director.FrameStart(1.0f, delta, delta);
        director.RunStage(3);
        director.RunStage(4);
    }

    AnimatorController* controller = nullptr;
    AnimationClip* clip = nullptr;
};

Quaternionf Yaw(float angle)
{
    return Quaternionf(0.0f, std::sin(0.5f * angle), 0.0f, std::cos(0.5f * angle));
}

float YawOf(const Quaternionf& q)
{
    return 2.0f * std::atan2(q.y, q.w);
}
} // namespace

// Each frame's move carries no movement, the root's world rotation as it stands that frame, no gravity
// weight and no handling; nobody takes it and nothing moves, so the transform stays where a script put it.
TEST_P(AnimatorRootMotionTest, TheMoveOfAnAnimatorWithoutRootMotionCarriesTheRootsCurrentWorldRotation)
{
    GameObject* world = Make("World");
    TransformSetLocalRotation(T(world), Yaw(0.5f));
    Animator& animator = MakeWalker(&T(world));
    Record(&animator.GetGameObject(), {});
    Transform& transform = *animator.GetGameObject().QueryComponent<Transform>();
    TransformSetLocalPosition(transform, Vector3f(1, 2, 3));
    Frame(0.02f);
    ASSERT_TRUE(animator.IsBound());
    g_RootMotions.clear();
    for (int frame = 1; frame <= 4; ++frame)
    {
        // The turn is made after binding, so a placement kept from then would be stale.
        TransformSetLocalRotation(transform, Yaw(0.3f * static_cast<float>(frame)));
        Frame(0.02f);
        ASSERT_EQ(g_RootMotions.size(), static_cast<size_t>(frame));
        const RootMotionData& move = g_RootMotions.back();
        EXPECT_EQ(move.deltaPosition, Vector3f(0, 0, 0));
        EXPECT_NEAR(YawOf(move.rotation), 0.5f + 0.3f * static_cast<float>(frame), 1e-5f);
        EXPECT_EQ(move.gravityWeight, GetParam().gravityWeight);
        EXPECT_FALSE(move.handled);
        EXPECT_EQ(TransformGetLocalPosition(transform), Vector3f(1, 2, 3));
        EXPECT_NEAR(YawOf(TransformGetLocalRotation(transform)), 0.3f * static_cast<float>(frame), 1e-5f);
    }
    // The clip went on meanwhile.
    EXPECT_LT(TransformGetLocalScale(*transform.GetChild(0)).x, 1.0f);
}

// A sliding, spinning body under such an Animator takes each frame's move: no animated movement, so it stops
// sliding; its vertical motion kept by the gravity weight (falling with a record, held without one); and it
// keeps the turn the simulation gives it rather than being snapped back to where it stood at binding.
TEST_P(AnimatorRootMotionTest, APhysicsBodyTakesTheMoveAndKeepsTurning)
{
    Animator& animator = MakeWalker(nullptr);
    GameObject* walker = &animator.GetGameObject();
    TransformSetWorldPosition(T(walker), Vector3f(0, 5, 0));
    TransformSetWorldRotation(T(walker), Yaw(1.0f));
    Box(walker, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(walker);
    body->SetAngularDrag(0.0f);
    body->SetVelocity(Vector3f(1, 0, 0));
    body->SetAngularVelocity(Vector3f(0, 2, 0));
    const int frames = 10;
    const float dt = 0.02f;
    for (int i = 0; i < frames; ++i)
    {
        Frame(dt);
        Step(1, dt);
    }
    ASSERT_TRUE(animator.IsBound());
    const float fallSpeed = GetParam().gravityWeight * 9.81f * dt * frames;
    EXPECT_NEAR(body->GetVelocity().x, 0.0f, 1e-4f);
    EXPECT_NEAR(body->GetVelocity().y, -fallSpeed, 1e-3f);
    EXPECT_NEAR(TransformGetWorldPosition(T(walker)).x, 0.0f, 1e-4f);
    if (GetParam().gravityWeight == 0.0f)
    {
        EXPECT_NEAR(TransformGetWorldPosition(T(walker)).y, 5.0f, 1e-4f);
    }
    EXPECT_NEAR(YawOf(TransformGetWorldRotation(T(walker))), 1.0f + 2.0f * dt * frames, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Moves, AnimatorRootMotionTest, ::testing::ValuesIn(kMoveCases),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });
