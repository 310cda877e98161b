/*
 * Builds the data that deforms a skinned mesh: one matrix per bone plus the leading blend-shape
 * weights, packed in a single reference-counted block. CreateSkinMeshInfo drives the path: it
 * binds the renderer to an animator's skeleton when there are no bones of its own, then has
 * ComputeSkinMatrices fill the matrices. Bone matrices come either from bone transforms or from a
 * pose job handed to the installed hook. Binding state lives in the renderer record, and its fence
 * is waited on before the skeleton mapping changes, because pose jobs hold a raw pointer into that
 * mapping.
 */
#include "Runtime/Meshes/SkinnedMesh.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/utilities/VertexKernels.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshSkin.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// Shared by every renderer and read when a record is created, so a new value does not reach
// records that already exist.
int32_t s_QualityBlendWeights = 4;
SkinnedMeshSkinningHook s_SkinningHook = nullptr;

// The header is padded so the matrices after it start 64-byte aligned.
constexpr size_t kSkinInfoHeaderSize = (sizeof(SkinMeshInfo) + 63) & ~size_t(63);

Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b)
{
    // Works on a copy, so the result may be assigned over either operand, as ComputeSkinMatrices
    // does with its output entries.
    Matrix4x4f m = a;
    Matrix4x4MultiplyInPlace(m, b);
    return m;
}

// CRC-32 of the transform path from below the animator's object down to the renderer's.
uint32_t TransformPathHash(GameObject* animatorObject, GameObject* rendererObject)
{
    Transform* top = animatorObject ? animatorObject->QueryComponent<Transform>() : nullptr;
    Transform* t = rendererObject->QueryComponent<Transform>();
    // Zero means no usable path; SkinnedMeshBindBones gives up on binding when it gets it.
    if (t == nullptr)
        return 0;
    const CoreString path = TransformGetPath(*t, top);
    return CRC32Compute(path.c_str(), path.size());
}

// Scans from the end and returns the last index whose weight exceeds 1e-4, plus one. Weights {0,
// 0.5, 0, 0} give 2: the idle first shape stays, because weights are matched to shapes by
// position, and the trailing ones are dropped.
int32_t ActiveBlendShapeCount(const SkinnedMeshRenderer& renderer)
{
    const int32_t scanned = std::min(static_cast<int32_t>(renderer.blendShapeWeights.size()), renderer.blendShapeCount);
    for (int32_t i = scanned - 1; i >= 0; --i)
        if (renderer.blendShapeWeights[static_cast<size_t>(i)] > 1e-4f)
            return i + 1;
    return 0;
}

// The animator's event 3 says its skeleton is going away.
void OnAnimatorEvent(void* userData, Object*, int32_t eventCode)
{
    if (eventCode == kAnimatorEvent)
        SkinnedMeshUnbindBones(*static_cast<SkinnedMeshRenderer*>(userData));
}
} // namespace

void SetSkinnedMeshSkinningHook(SkinnedMeshSkinningHook hook) { s_SkinningHook = hook; }
SkinnedMeshSkinningHook GetSkinnedMeshSkinningHook() { return s_SkinningHook; }

void SetSkinningQualityBlendWeights(int32_t bonesPerVertex) { s_QualityBlendWeights = bonesPerVertex; }
int32_t GetSkinningQualityBlendWeights() { return s_QualityBlendWeights; }

// Returns null without a mesh, otherwise a record with one reference that the caller gives back
// through SkinMeshInfoRelease. The matrix and weight pointers lead into the record's own block,
// while the blend-shape data stays in the mesh, which must outlive the record's use.
SkinMeshInfo* CreateSkinMeshInfo(SkinnedMeshRenderer& renderer, const Matrix4x4f& rootMatrix)
{
    Mesh* mesh = renderer.mesh;
    if (mesh == nullptr)
        return nullptr;
    const SharedMeshData& shared = mesh->GetSharedData();
    const int32_t bones = static_cast<int32_t>(shared.bindPoses.size());
    const int32_t active = ActiveBlendShapeCount(renderer);
    bool skinning = false;
    bool blendShapes = !renderer.blendShapeWeights.empty();
    if (bones > 0 && mesh->HasBoneWeights())
    {
        // Binding is tried on demand. If both lists are still empty afterwards, the record is made
        // without skinning: no influences and no bone weights.
        if (renderer.bones.empty() && renderer.skeletonMapping.empty())
            SkinnedMeshBindBones(renderer);
        if (!renderer.bones.empty() || !renderer.skeletonMapping.empty())
        {
            // A skinned record carries blend shapes only when one is active; an unskinned one gets
            // them whenever the renderer has a weight list at all.
            skinning = true;
            blendShapes = active > 0;
        }
    }

    // Room for at least one matrix is kept even for a mesh without bones. With 3 bones and 2
    // active shapes, the block is the header plus 3 x 64 + 2 x 4 = 200 bytes.
    const size_t matrices = static_cast<size_t>(std::max(bones, 1));
    const size_t size = kSkinInfoHeaderSize + matrices * sizeof(Matrix4x4f) + static_cast<size_t>(active) * sizeof(float);
    void* block = AllocateWithLabel(size, 64, kMemTempJobAlloc, 0, __FILE__, __LINE__);
    // Must come before the construction below, which sets the reference count to 1; clearing
    // afterwards would wipe it.
    std::memset(block, 0, size);
    SkinMeshInfo* info = new (block) SkinMeshInfo();
    info->boneCount = bones;
    info->blendShapeCount = active;
    info->vertexCount = static_cast<int32_t>(mesh->GetVertexCount());
    info->skinMatrices = reinterpret_cast<Matrix4x4f*>(static_cast<char*>(block) + kSkinInfoHeaderSize);
    info->blendShapeWeights = reinterpret_cast<float*>(info->skinMatrices + matrices);
    if (skinning)
    {
        int32_t influences = renderer.quality;
        if (influences == 0)
            influences = s_QualityBlendWeights;
        info->bonesPerVertex = influences;
        info->boneWeights = MeshGetBoneWeights(*mesh, influences);
        ComputeSkinMatrices(renderer, rootMatrix, bones > 0 ? shared.bindPoses.data() : nullptr, info->skinMatrices, bones);
    }
    if (blendShapes)
    {
        if (active > 0)
            std::memcpy(info->blendShapeWeights, renderer.blendShapeWeights.data(), static_cast<size_t>(active) * sizeof(float));
        info->blendShapes = &mesh->GetBlendShapeData();
    }
    return info;
}

void SkinMeshInfoRelease(SkinMeshInfo* info)
{
    // fetch_sub returns the count before the decrement, so 1 marks the last holder, and only that
    // one goes on to tear down.
    if (info == nullptr || info->refCount.fetch_sub(1) != 1)
        return;
    // Work behind the fence may still use the block, so it has to finish before anything is freed.
    if (info->fence)
        SyncFence(*info->fence);
    if (info->sharedMesh)
        MeshSharedDataRelease(info->sharedMesh);
    info->~SkinMeshInfo();
    // The matrices and weights share this allocation and go with it.
    FreeWithLabel(info, kMemTempJobAlloc);
}

bool ComputeBoneMatrices(SkinnedMeshRenderer& renderer, Matrix4x4f* out, int32_t count)
{
    // No skinned-pose registry is installed here, so bones come from an animator's pose or from their
    // transforms.
    const bool hasBindPoses = renderer.mesh && !renderer.mesh->GetSharedData().bindPoses.empty();
    if (renderer.bones.empty() && hasBindPoses)
    {
        SkinnedMeshSkinningHook hook = s_SkinningHook;
        // Checked before the job is created, since without a hook nobody would take it over and
        // release it.
        if (hook == nullptr)
            return false;
        SkinPoseJob* job = CreateSkinPoseJob(renderer, out, count, false, 1);
        if (job == nullptr)
            return false;
        // The job belongs to the hook from here on. ComputeSkinMatrices multiplies the output
        // straight after this returns, so the hook has to fill it before returning.
        hook(job);
        return true;
    }
    // Fewer matrices than bones is fine, more is refused with the output untouched: 4 bind poses
    // against 3 bones gives false.
    if (count <= 0 || static_cast<size_t>(count) > renderer.bones.size())
        return false;
    // One bone found is enough for true; each missing one gets the identity and so stays at the
    // root.
    bool resolved = false;
    for (int32_t i = 0; i < count; ++i)
    {
        Transform* bone = dynamic_object_cast<Transform>(PPtrGetObject(renderer.bones[static_cast<size_t>(i)]));
        if (bone)
        {
            TransformGetLocalToWorldMatrix(*bone, out[i]);
            resolved = true;
        }
        else
            out[i] = Matrix4x4f::identity;
    }
    return resolved;
}

bool ComputeSkinMatrices(SkinnedMeshRenderer& renderer, const Matrix4x4f& rootMatrix, const Matrix4x4f* bindPoses, Matrix4x4f* out, int32_t count)
{
    const bool result = ComputeBoneMatrices(renderer, out, count);
    // root x bone x bind pose, written over the bone matrices.
    if (bindPoses)
        MultiplyMatrixArrayWithBase(rootMatrix, out, bindPoses, out, count);
    else
        for (int32_t i = 0; i < count; ++i)
            out[i] = Multiply(rootMatrix, out[i]);
    return result;
}

void SkinnedMeshUnbindBones(SkinnedMeshRenderer& renderer)
{
    if (renderer.animator == nullptr)
        return;
    ObjectEventListRemove(renderer.animator->GetEventListHead(), &OnAnimatorEvent, &renderer);
    // Jobs read the mapping through a raw pointer, so they must end before it is cleared.
    SyncFence(renderer.fence);
    renderer.skeletonMapping.clear();
    renderer.animator = nullptr;
}

void SkinnedMeshBindBones(SkinnedMeshRenderer& renderer)
{
    // Dropping the old binding first keeps the renderer to one listener, however often it is
    // bound.
    SkinnedMeshUnbindBones(renderer);
    Mesh* mesh = renderer.mesh;
    if (mesh == nullptr)
        return;
    const dynamic_array<uint32_t>& hashes = mesh->GetBoneNameHashes();
    // The mapping has one entry per bone-name hash and is used per matrix, so both counts must
    // agree.
    if (hashes.size() != mesh->GetSharedData().bindPoses.size())
    {
        ErrorStringObject("Bones do not match bindpose.", mesh->GetInstanceID());
        return;
    }
    IAnimation* animation = GetAnimationInterface();
    if (animation == nullptr || renderer.gameObject == nullptr)
        return;
    // The class table holds the Animator's record whether or not the animation module is linked in.
    Component* animator = FindComponentInParents(*renderer.gameObject, TypeOf(Animator));
    if (animator == nullptr)
        return;
    renderer.animator = animator;
    // The unbind above returns early without waiting when no animator was set, so the wait is
    // needed here before the mapping is resized.
    SyncFence(renderer.fence);
    int16_t root = 0;
    GameObject* animatorObject = animator->GetGameObjectPtr();
    // A renderer on the animator's own object keeps root index 0; any other looks its root up by
    // hash, the mesh's own first and the transform path's second.
    if (animatorObject != renderer.gameObject)
    {
        uint32_t hash = mesh->GetRootBoneNameHash();
        if (hash == 0)
            hash = TransformPathHash(animatorObject, renderer.gameObject);
        // Unbound without a root: no listener is registered yet, so a kept animator could outlive its object.
        if (hash == 0 || !animation->BindSkinnedMeshBonesToAvatar(*animator, &hash, 1, &root))
        {
            renderer.animator = nullptr;
            return;
        }
    }
    renderer.rootSkeletonIndex = root;
    renderer.skeletonMapping.resize(hashes.size());
    const int32_t count = static_cast<int32_t>(hashes.size());
    // An empty mapping is how callers see that no pose is available, so a failed lookup must not
    // leave a half-filled one.
    if (!animation->BindSkinnedMeshBonesToAvatar(*animator, hashes.data(), count, renderer.skeletonMapping.data()))
        renderer.skeletonMapping.clear();
    ObjectEventListAdd(animator->GetEventListHead(), &OnAnimatorEvent, &renderer);
}

SkinPoseJob* CreateSkinPoseJob(SkinnedMeshRenderer& renderer, Matrix4x4f* out, int32_t count, bool takeMeshReference, int32_t value)
{
    if (renderer.skeletonMapping.empty())
        SkinnedMeshBindBones(renderer);
    if (renderer.skeletonMapping.empty() || GetAnimationInterface() == nullptr)
        return nullptr;
    // Reported, not refused: the pose callback writes through whatever pointer it is given.
    if ((reinterpret_cast<uintptr_t>(out) & 15u) != 0)
        ErrorString("Skin matrices must be 16-byte aligned");
    // Raw memory with no constructor run: each field is assigned by hand below, and a field added
    // to the struct needs its own assignment here.
    SkinPoseJob* job = static_cast<SkinPoseJob*>(AllocateWithLabel(sizeof(SkinPoseJob), 16, kMemTempJobAlloc, 0, __FILE__, __LINE__));
    job->animator = renderer.animator;
    // Points into the renderer's array, so the mapping must not be resized or cleared while the
    // job runs.
    job->skeletonMapping = renderer.skeletonMapping.data();
    job->rootSkeletonIndex = renderer.rootSkeletonIndex;
    job->matrixCount = count;
    job->sharedMesh = nullptr;
    if (takeMeshReference && renderer.mesh)
        job->sharedMesh = renderer.mesh->AcquireSharedData();
    job->value = value;
    const Component* animator = dynamic_object_cast<Component>(renderer.animator);
    Transform* animatorTransform = animator && animator->GetGameObjectPtr() ? animator->GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    job->animatorTransform = animatorTransform ? TransformGetHierarchyAccess(*animatorTransform) : TransformAccess{nullptr, -1};
    job->flag = 1;
    job->output = out;
    return job;
}

Transform* SkinnedMeshGetRootTransform(const SkinnedMeshRenderer& renderer)
{
    // An identifier that finds nothing, or an object that is not a Transform, falls back to the
    // renderer's own transform.
    if (Transform* root = dynamic_object_cast<Transform>(FindRegisteredObject(renderer.rootBone)))
        return root;
    return renderer.renderTransform;
}
