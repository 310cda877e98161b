/*
 * Builds small meshes and game objects in memory and checks the SkinMeshInfo that
 * CreateSkinMeshInfo derives from a SkinnedMeshRenderer and a root matrix. The renderer names its
 * bones by Transform instance ID, so the tests can destroy a bone after listing it and see how the
 * gap is filled. Each info that is created goes back through SkinMeshInfoRelease before its mesh
 * is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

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
    // One entry for each of the four vertices, with the full weight in the first slot. Having
    // weights at all is what gives the info a non-null boneWeights.
    shared.boneWeights.resize(4, BoneWeights4{{1, 0, 0, 0}, {0, 0, 0, 0}});
    return mesh;
}

// Owns the bone game objects and destroys those still listed when it goes out of scope. A test
// that destroys a bone itself must null its entry, or the destructor would destroy it a second
// time.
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
    // Gives the ID of the Transform, not of the game object. The entry must not have been nulled.
    int32_t ID(int i) const { return objects[static_cast<size_t>(i)]->QueryComponent<Transform>()->GetInstanceID(); }
};

TEST(SkinnedMesh, TrailingNearZeroBlendWeightsAreDropped)
{
    Mesh* mesh = MakeMesh(4, 1u << kShaderChannelVertex);
    SkinnedMeshRenderer renderer;
    renderer.mesh = mesh;
    // Trimming runs from the end: 0.00005 counts as zero, then the real 0 goes too, and 0.5 stops
    // it, leaving a count of 1.
    for (float w : {0.5f, 0.0f, 0.00005f})
        renderer.blendShapeWeights.push_back(w);
    renderer.blendShapeCount = 3;
    SkinMeshInfo* info = CreateSkinMeshInfo(renderer, Matrix4x4f::identity);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->blendShapeCount, 1);
    EXPECT_EQ(info->blendShapeWeights[0], 0.5f);
    EXPECT_EQ(info->bonesPerVertex, 0);
    EXPECT_EQ(info->boneWeights, nullptr);
    // The info points at the mesh's own blend shape data, so the mesh has to outlive it.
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
    // The ID is already in the renderer's list, so the list still has three entries and the middle
    // one no longer finds a Transform.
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
        // Transforming the origin leaves just the translation: 10 - 0 = 10 for bone 0, 0 - 1 = -1
        // for the missing bone 1, and 30 - 2 = 28 for bone 2.
        const Vector3f p = info->skinMatrices[i].MultiplyPoint3(Vector3f::zero);
        EXPECT_FLOAT_EQ(p.x, expected[i]) << i;
        EXPECT_FLOAT_EQ(p.y, 5.0f) << i;
    }
    SkinMeshInfoRelease(info);

    // A renderer's own bone influences win over the quality level's, which apply when it asks for none.
    const int32_t qualityWeights = GetSkinningQualityBlendWeights();
    // The quality level is shared by the whole process, hence the value saved before and put back
    // after the loop.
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
} // namespace
