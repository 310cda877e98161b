#pragma once
// Skin matrices for a skinned renderer record: bone transforms (or an animator's skeleton) times the mesh's
// bind poses, carried with the active blend-shape weights to whoever deforms the vertices. An animator's
// skeleton is reached through the animation module's interface; without the module bones come from their
// transforms.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Objects/Transform/TransformHierarchy.h"

class GameObject;
class Mesh;
class Object;
class Transform;
struct BlendShapeData;
struct SharedMeshData;

// Not a registered component class: the record the particle system, the device and the animation module
// are handed.
struct SkinnedMeshRenderer
{
    GameObject* gameObject = nullptr;
    Transform* renderTransform = nullptr;
    JobCompletionFence fence = {};
    Mesh* mesh = nullptr;
    dynamic_array<int32_t> bones;          // transform instance identifiers
    dynamic_array<int16_t> skeletonMapping; // one skeleton index per bone-name hash of the mesh
    int16_t rootSkeletonIndex = 0;
    Object* animator = nullptr;
    dynamic_array<float> blendShapeWeights;
    int32_t blendShapeCount = 0;
    int32_t quality = 0;
    int32_t poseRegistryIndex = -1;
    int32_t rootBone = 0;
};

struct SkinMeshInfo
{
    std::atomic<int32_t> refCount{1};
    int32_t boneCount = 0;
    int32_t blendShapeCount = 0;
    int32_t vertexCount = 0;
    int32_t bonesPerVertex = 0;
    const void* boneWeights = nullptr;
    Matrix4x4f* skinMatrices = nullptr;
    float* blendShapeWeights = nullptr;
    const BlendShapeData* blendShapes = nullptr;
    JobCompletionFence* fence = nullptr;
    SharedMeshData* sharedMesh = nullptr;
    uint8_t created = 1;
    // Cleared at creation; whether the record skins shows in its influence count and bone weights.
    uint8_t reserved = 0;
};

struct SkinPoseJob
{
    Object* animator;
    const int16_t* skeletonMapping;
    int32_t rootSkeletonIndex;
    int32_t matrixCount;
    SharedMeshData* sharedMesh;
    int32_t value;
    // Where the animator's transform sits in its hierarchy; a null hierarchy when the animator has none.
    TransformAccess animatorTransform;
    int32_t flag;
    Matrix4x4f* output;
};

// Poses a renderer whose bones are an animator's skeleton nodes: fills the job's matrices, then releases the
// job when it says so. Installed by the animation module while it runs; empty otherwise, and such renderers
// then get no animated pose.
using SkinnedMeshSkinningHook = void (*)(SkinPoseJob* job);
void SetSkinnedMeshSkinningHook(SkinnedMeshSkinningHook hook);
SkinnedMeshSkinningHook GetSkinnedMeshSkinningHook();

// Bones per vertex of renderers whose own quality is 0; the quality settings push their current level's
// value here, 4 until they do.
void SetSkinningQualityBlendWeights(int32_t bonesPerVertex);
int32_t GetSkinningQualityBlendWeights();

SkinMeshInfo* CreateSkinMeshInfo(SkinnedMeshRenderer& renderer, const Matrix4x4f& rootMatrix);
void SkinMeshInfoRelease(SkinMeshInfo* info);
bool ComputeSkinMatrices(SkinnedMeshRenderer& renderer, const Matrix4x4f& rootMatrix, const Matrix4x4f* bindPoses, Matrix4x4f* out, int32_t count);
bool ComputeBoneMatrices(SkinnedMeshRenderer& renderer, Matrix4x4f* out, int32_t count);
void SkinnedMeshBindBones(SkinnedMeshRenderer& renderer);
void SkinnedMeshUnbindBones(SkinnedMeshRenderer& renderer);
// Null when no pose can be asked for. An output that is not 16-byte aligned is reported and used.
SkinPoseJob* CreateSkinPoseJob(SkinnedMeshRenderer& renderer, Matrix4x4f* out, int32_t count, bool takeMeshReference, int32_t value);
Transform* SkinnedMeshGetRootTransform(const SkinnedMeshRenderer& renderer);
