#include <gtest/gtest.h>

#include <cstdint>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
// A mesh of four vertices skinned to `bones` bones, each bind pose a translation by -i on x.
Mesh* MakeSkinnedMesh(uint32_t bones)
{
    Mesh* mesh = MakeMesh(4, 1u << kShaderChannelVertex);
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

struct Bones
{
    std::vector<GameObject*> objects;
    explicit Bones(int count)
    {
        const char* const classes[] = {"Transform", nullptr};
        for (int i = 0; i < count; ++i)
        {
            objects.push_back(CreateGameObjectWithComponents("bone", classes));
            TransformSetLocalPosition(*objects.back()->QueryComponent<Transform>(), Vector3f(10.0f * static_cast<float>(i + 1), 0, 0));
        }
    }
    ~Bones()
    {
        for (GameObject* go : objects)
            if (go)
                DestroyGameObjectHierarchy(*go);
    }
    int32_t ID(int i) const { return objects[static_cast<size_t>(i)]->QueryComponent<Transform>()->GetInstanceID(); }
};

TEST(SkinnedMesh, TrailingNearZeroBlendWeightsAreDropped)
{
    Mesh* mesh = MakeMesh(4, 1u << kShaderChannelVertex);
    SkinnedMeshRenderer renderer;
    renderer.mesh = mesh;
    for (float w : {0.5f, 0.0f, 0.00005f})
        renderer.blendShapeWeights.push_back(w);
    renderer.blendShapeCount = 3;
    SkinMeshInfo* info = CreateSkinMeshInfo(renderer, Matrix4x4f::identity);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->blendShapeCount, 1);
    EXPECT_EQ(info->blendShapeWeights[0], 0.5f);
    EXPECT_EQ(info->bonesPerVertex, 0);
    EXPECT_EQ(info->boneWeights, nullptr);
    EXPECT_EQ(info->blendShapes, &mesh->GetBlendShapeData());
    SkinMeshInfoRelease(info);
    renderer.mesh = nullptr;
    EXPECT_EQ(CreateSkinMeshInfo(renderer, Matrix4x4f::identity), nullptr);
    DestroyObjectAndFree(mesh);
}

TEST(SkinnedMesh, SkinMatricesComeFromBoneTransformsAndBindPoses)
{
    Mesh* mesh = MakeSkinnedMesh(3);
    Bones bones(3);
    SkinnedMeshRenderer renderer;
    renderer.mesh = mesh;
    for (int i = 0; i < 3; ++i)
        renderer.bones.push_back(bones.ID(i));
    DestroyGameObjectHierarchy(*bones.objects[1]);
    bones.objects[1] = nullptr; // a missing bone counts as the identity
    Matrix4x4f root = Matrix4x4f::identity;
    Matrix4x4SetTranslate(root, Vector3f(0, 5, 0));

    SkinMeshInfo* info = CreateSkinMeshInfo(renderer, root);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info->skinMatrices) % 64, 0u);
    EXPECT_EQ(info->created, 1);
    EXPECT_EQ(info->reserved, 0);
    EXPECT_EQ(info->boneCount, 3);
    EXPECT_EQ(info->bonesPerVertex, 4);
    EXPECT_NE(info->boneWeights, nullptr);
    // root × bone × bind pose: 5 up, bone i at 10(i+1) on x, bind pose -i.
    const float expected[] = {10.0f, -1.0f, 28.0f};
    for (int i = 0; i < 3; ++i)
    {
        const Vector3f p = info->skinMatrices[i].MultiplyPoint3(Vector3f::zero);
        EXPECT_FLOAT_EQ(p.x, expected[i]) << i;
        EXPECT_FLOAT_EQ(p.y, 5.0f) << i;
    }
    SkinMeshInfoRelease(info);

    // A renderer's own bone influences win over the quality level's, which apply when it asks for none.
    const int32_t qualityWeights = GetSkinningQualityBlendWeights();
    SetSkinningQualityBlendWeights(2);
    const struct
    {
        int32_t rendererQuality, bonesPerVertex;
    } cases[] = {{0, 2}, {1, 1}};
    for (const auto& c : cases)
    {
        renderer.quality = c.rendererQuality;
        info = CreateSkinMeshInfo(renderer, root);
        EXPECT_EQ(info->bonesPerVertex, c.bonesPerVertex) << c.rendererQuality;
        SkinMeshInfoRelease(info);
    }
    SetSkinningQualityBlendWeights(qualityWeights);

    Matrix4x4f out[4];
    EXPECT_FALSE(ComputeBoneMatrices(renderer, out, 4)); // more than the renderer's bones
    DestroyObjectAndFree(mesh);
}

// An animation module whose animator is the owner's Transform (or a component of the class asked for) and
// whose skeleton index of a bone hash is the hash less 100.
class AnimationDouble final : public IAnimation
{
public:
    const Type* animatorType = TypeOf(Transform);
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
    const Type* GetAnimatorType() override { return animatorType; }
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
    Bones owner(1);
    Mesh* mesh = MakeSkinnedMesh(3);
    SkinnedMeshRenderer renderer;
    renderer.gameObject = owner.objects[0];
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
    const TransformAccess access = TransformGetHierarchyAccess(*owner.objects[0]->QueryComponent<Transform>());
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
    ASSERT_EQ(animator, owner.objects[0]->QueryComponent<Transform>());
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
    DestroyObjectAndFree(mesh);
}
TEST(SkinnedMesh, ARendererBelowItsAnimatorTakesItsRootFromTheRootBoneOrItsPath)
{
    IAnimation* installed = GetAnimationInterface();
    AnimationDouble animation;
    animation.animatorType = TypeOf(MeshFilter);
    SetAnimationInterface(&animation);
    const char* const animatorClasses[] = {"Transform", "MeshFilter", nullptr};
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
        EXPECT_EQ(renderer.animator, model->QueryComponent<MeshFilter>()) << c.rootBoneHash;
        EXPECT_EQ(renderer.rootSkeletonIndex, c.rootIndex) << c.rootBoneHash;
        EXPECT_EQ(renderer.skeletonMapping.size(), 2u) << c.rootBoneHash;
    }

    // A root bone the skeleton lacks leaves the renderer unbound, holding no animator it does not listen to.
    mesh->SetRootBoneNameHash(7);
    SkinnedMeshBindBones(renderer);
    EXPECT_EQ(renderer.animator, nullptr);
    EXPECT_TRUE(renderer.skeletonMapping.empty());
    EXPECT_EQ(model->QueryComponent<MeshFilter>()->GetEventListHead(), nullptr);
    SkinnedMeshUnbindBones(renderer);
    SetAnimationInterface(installed);
    DestroyGameObjectHierarchy(*model);
    DestroyObjectAndFree(mesh);
}
} // namespace
