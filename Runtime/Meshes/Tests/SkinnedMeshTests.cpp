#include <gtest/gtest.h>

#include <cstdint>

#include "Runtime/Meshes/Mesh.h"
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
    EXPECT_EQ(info->skinned, 0);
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
    EXPECT_EQ(info->skinned, 1);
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

    Matrix4x4f out[4];
    EXPECT_FALSE(ComputeBoneMatrices(renderer, out, 4)); // more than the renderer's bones
    DestroyObjectAndFree(mesh);
}

struct AnimatorDouble
{
    static inline int unbinds = 0;
    static inline bool found = true;
    static Object* Find(GameObject& owner) { return found ? owner.QueryComponent<Transform>() : nullptr; }
    static bool Index(Object&, uint32_t hash, int16_t& index)
    {
        index = static_cast<int16_t>(hash - 100);
        return hash >= 100;
    }
    static void Pose(SkinPoseJob* job)
    {
        for (int32_t i = 0; i < job->matrixCount; ++i)
        {
            job->output[i] = Matrix4x4f::identity;
            Matrix4x4SetTranslate(job->output[i], Vector3f(0, 0, static_cast<float>(job->skeletonMapping[i])));
        }
        FreeWithLabel(job, kMemTempJobAlloc);
    }
    static void Listen(Object&, SkinnedMeshRenderer&) {}
    static void Unlisten(Object&, SkinnedMeshRenderer&) { ++unbinds; }
};

TEST(SkinnedMesh, BindingThroughTheAnimationRuntime)
{
    const SkinningAnimationOps ops = {&AnimatorDouble::Find, &AnimatorDouble::Index, &AnimatorDouble::Pose, &AnimatorDouble::Listen,
        &AnimatorDouble::Unlisten, nullptr};
    SetSkinningAnimationOps(&ops);
    AnimatorDouble::unbinds = 0;
    Bones owner(1);
    Mesh* mesh = MakeSkinnedMesh(3);
    SkinnedMeshRenderer renderer;
    renderer.gameObject = owner.objects[0];
    renderer.mesh = mesh;

    // Bones without transforms are posed by the animator, through the renderer's skeleton mapping.
    alignas(64) Matrix4x4f out[3];
    EXPECT_TRUE(ComputeBoneMatrices(renderer, out, 3));
    ASSERT_EQ(renderer.skeletonMapping.size(), 3u);
    EXPECT_EQ(out[2].MultiplyPoint3(Vector3f::zero).z, 2.0f);

    // A misaligned output is refused rather than written through.
    LogCapture log;
    Matrix4x4f* misaligned = reinterpret_cast<Matrix4x4f*>(reinterpret_cast<char*>(out) + 4);
    EXPECT_EQ(CreateSkinPoseJob(renderer, misaligned, 1, false, 0), nullptr);
    EXPECT_EQ(log.Count("Skin matrices must be 16-byte aligned"), 1u);

    SkinnedMeshUnbindBones(renderer);
    EXPECT_EQ(AnimatorDouble::unbinds, 1);
    EXPECT_TRUE(renderer.skeletonMapping.empty());
    EXPECT_EQ(renderer.animator, nullptr);

    // Three bind poses and two bone names: nothing is bound.
    mesh->GetBoneNameHashes().pop_back();
    log.Clear();
    SkinnedMeshBindBones(renderer);
    EXPECT_EQ(log.Count("Bones do not match bindpose."), 1u);
    EXPECT_EQ(renderer.animator, nullptr);
    EXPECT_FALSE(ComputeBoneMatrices(renderer, out, 3));
    SetSkinningAnimationOps(nullptr);
    DestroyObjectAndFree(mesh);
}
} // namespace
