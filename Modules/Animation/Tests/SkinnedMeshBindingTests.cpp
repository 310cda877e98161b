// A skinned renderer binds to the Animator on its object or an ancestor; the bone lookup is the animation
// interface's, here a stand-in whose answers the tests know.
#include <gtest/gtest.h>

#include <cstdint>

#include "Modules/Animation/Animator.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
// A mesh of four vertices skinned to `bones` bones, each bind pose a translation by -i on x.
Mesh* MakeSkinnedMesh(uint32_t bones)
{
    Mesh* mesh = ObjectProduce<Mesh>();
    mesh->ResizeVerticesDefault(4, 1u << kShaderChannelVertex);
    SharedMeshData& shared = mesh->GetSharedData();
    for (uint32_t i = 0; i < bones; ++i)
    {
        Matrix4x4f pose = Matrix4x4f::identity;
        Matrix4x4SetTranslate(pose, Vector3f(-static_cast<float>(i), 0, 0));
        shared.bindPoses.push_back(pose);
        mesh->GetBoneNameHashes().push_back(100 + i);
    }
    shared.boneWeights.resize(4, BoneWeights4{{1, 0, 0, 0}, {0, 0, 0, 0}});
    return mesh;
}

// An animation module whose skeleton index of a bone hash is the hash less 100.
class AnimationDouble final : public IAnimation
{
public:
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t* hashes, int32_t count, int16_t* out) override
    {
        for (int32_t i = 0; i < count; ++i)
        {
            if (hashes[i] < 100)
                return false;
            out[i] = static_cast<int16_t>(hashes[i] - 100);
        }
        return true;
    }
    void RegisterCustomBinding(const Type*, int32_t, const IAnimationBinding*) override {}
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override { return nullptr; }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { evaluator = nullptr; }
};

// Its skinning hook: each bone at its skeleton index on z.
void PoseBonesAtTheirSkeletonIndex(SkinPoseJob* job)
{
    for (int32_t i = 0; i < job->matrixCount; ++i)
    {
        job->output[i] = Matrix4x4f::identity;
        Matrix4x4SetTranslate(job->output[i], Vector3f(0, 0, static_cast<float>(job->skeletonMapping[i])));
    }
    FreeWithLabel(job, kMemTempJobAlloc);
}

TEST(SkinnedMesh, BindingThroughTheAnimationRuntime)
{
    IAnimation* installed = GetAnimationInterface();
    const SkinnedMeshSkinningHook installedHook = GetSkinnedMeshSkinningHook();
    AnimationDouble animation;
    SetAnimationInterface(&animation);
    const char* const ownerClasses[] = {"Transform", "Animator", nullptr};
    GameObject* owner = CreateGameObjectWithComponents("Owner", ownerClasses);
    Mesh* mesh = MakeSkinnedMesh(3);
    SkinnedMeshRenderer renderer;
    renderer.gameObject = owner;
    renderer.mesh = mesh;

    // Bones without transforms are posed by the animator through the skinning hook, and get no pose
    // without one.
    alignas(64) Matrix4x4f out[3];
    SetSkinnedMeshSkinningHook(nullptr);
    EXPECT_FALSE(ComputeBoneMatrices(renderer, out, 3));
    SetSkinnedMeshSkinningHook(&PoseBonesAtTheirSkeletonIndex);
    EXPECT_TRUE(ComputeBoneMatrices(renderer, out, 3));
    ASSERT_EQ(renderer.skeletonMapping.size(), 3u);
    EXPECT_EQ(out[2].MultiplyPoint3(Vector3f::zero).z, 2.0f);

    // The job carries the animator's transform; a misaligned output is reported and still written through.
    LogCapture log;
    SkinPoseJob* job = CreateSkinPoseJob(renderer, out, 1, false, 0);
    ASSERT_NE(job, nullptr);
    const TransformAccess access = TransformGetHierarchyAccess(*owner->QueryComponent<Transform>());
    EXPECT_EQ(job->animatorTransform.hierarchy, access.hierarchy);
    EXPECT_EQ(job->animatorTransform.index, access.index);
    FreeWithLabel(job, kMemTempJobAlloc);
    EXPECT_EQ(log.Count(), 0u);
    Matrix4x4f* misaligned = reinterpret_cast<Matrix4x4f*>(reinterpret_cast<char*>(out) + 4);
    job = CreateSkinPoseJob(renderer, misaligned, 1, false, 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->output, misaligned);
    EXPECT_EQ(log.Count("Skin matrices must be 16-byte aligned"), 1u);
    FreeWithLabel(job, kMemTempJobAlloc);

    // The animator's event 3 unbinds the renderer, which then stops listening.
    Object* animator = renderer.animator;
    ASSERT_EQ(animator, owner->QueryComponent<Animator>());
    ObjectInvokeEvent(animator, kAnimatorEvent);
    EXPECT_TRUE(renderer.skeletonMapping.empty());
    EXPECT_EQ(renderer.animator, nullptr);
    EXPECT_EQ(animator->GetEventListHead(), nullptr);

    // A bone the skeleton lacks leaves the animator bound without a mapping.
    mesh->GetBoneNameHashes()[1] = 7;
    SkinnedMeshBindBones(renderer);
    EXPECT_EQ(renderer.animator, animator);
    EXPECT_TRUE(renderer.skeletonMapping.empty());
    mesh->GetBoneNameHashes()[1] = 101;

    // Three bind poses and two bone names: nothing is bound.
    mesh->GetBoneNameHashes().pop_back();
    log.Clear();
    SkinnedMeshBindBones(renderer);
    EXPECT_EQ(log.Count("Bones do not match bindpose."), 1u);
    EXPECT_EQ(renderer.animator, nullptr);
    EXPECT_FALSE(ComputeBoneMatrices(renderer, out, 3));
    SetSkinnedMeshSkinningHook(installedHook);
    SetAnimationInterface(installed);
    DestroyGameObjectHierarchy(*owner);
    DestroyObjectAndFree(mesh);
}

TEST(SkinnedMesh, ARendererBelowItsAnimatorTakesItsRootFromTheRootBoneOrItsPath)
{
    IAnimation* installed = GetAnimationInterface();
    AnimationDouble animation;
    SetAnimationInterface(&animation);
    const char* const animatorClasses[] = {"Transform", "Animator", nullptr};
    const char* const classes[] = {"Transform", nullptr};
    GameObject* model = CreateGameObjectWithComponents("Model", animatorClasses);
    GameObject* arm = CreateGameObjectWithComponents("Arm", classes);
    GameObject* hand = CreateGameObjectWithComponents("Hand", classes);
    TransformSetParent(*arm->QueryComponent<Transform>(), model->QueryComponent<Transform>(), 0);
    TransformSetParent(*hand->QueryComponent<Transform>(), arm->QueryComponent<Transform>(), 0);
    Mesh* mesh = MakeSkinnedMesh(2);
    SkinnedMeshRenderer renderer;
    renderer.gameObject = hand;
    renderer.mesh = mesh;

    // Without a root bone name the root is named by the path from below the animator: CRC-32 of "Arm/Hand"
    // is 0xAA0D4AE4.
    const struct
    {
        uint32_t rootBoneHash;
        int16_t rootIndex;
    } cases[] = {{105, 5}, {0, static_cast<int16_t>(0xAA0D4AE4u - 100u)}};
    for (const auto& c : cases)
    {
        mesh->SetRootBoneNameHash(c.rootBoneHash);
        SkinnedMeshBindBones(renderer);
        EXPECT_EQ(renderer.animator, model->QueryComponent<Animator>()) << c.rootBoneHash;
        EXPECT_EQ(renderer.rootSkeletonIndex, c.rootIndex) << c.rootBoneHash;
        EXPECT_EQ(renderer.skeletonMapping.size(), 2u) << c.rootBoneHash;
    }

    // A root bone the skeleton lacks leaves the renderer unbound, holding no animator it does not listen to.
    mesh->SetRootBoneNameHash(7);
    SkinnedMeshBindBones(renderer);
    EXPECT_EQ(renderer.animator, nullptr);
    EXPECT_TRUE(renderer.skeletonMapping.empty());
    EXPECT_EQ(model->QueryComponent<Animator>()->GetEventListHead(), nullptr);
    SkinnedMeshUnbindBones(renderer);
    SetAnimationInterface(installed);
    DestroyGameObjectHierarchy(*model);
    DestroyObjectAndFree(mesh);
}
} // namespace
