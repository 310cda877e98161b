// Skinned renderers whose Animator has no transform hierarchy skin against the avatar's skeleton: their bone
// name hashes are mapped onto its nodes, and their skin matrices come from the Animator's pose.
#include "Modules/Animation/AnimationModule.h"

#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorHumanoid.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

// On false, out is not a usable mapping. It is untouched when the object or its avatar fails the
// first checks, but an unknown hash stops the loop midway: with three hashes and the second
// unknown, out[0] holds a node, out[1] holds -1 and out[2] was never written.
bool AnimatorBindSkinnedMeshBones(Object& object, const uint32_t* hashes, int32_t count, int16_t* out)
{
    Animator* animator = dynamic_object_cast<Animator>(&object);
    if (animator == nullptr || animator->GetHasTransformHierarchy())
        return false;
    Avatar* avatar = animator->GetAvatar();
    const kinetra::AvatarConstant* constant = avatar ? avatar->GetConstant() : nullptr;
    const kinetra::Skeleton* skeleton = constant ? constant->m_AvatarSkeleton.Get() : nullptr;
    if (skeleton == nullptr)
        return false;
    // An empty bone list succeeds, but only after the checks above, so an Animator without an
    // avatar skeleton still gives false.
    if (count <= 0)
        return true;
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t node = kinetra::FindNodeById(*skeleton, hashes[i]);
        out[i] = static_cast<int16_t>(node);
        if (node == -1)
        {
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, avatar->GetInstanceID(),
                "The input bones do not match the skeleton of the Avatar(%s).\nPlease check if the Avatar is generated in optimized mode, or if the "
                "Avatar is valid for the attached SkinnedMeshRenderer.",
                avatar->GetName());
            return false;
        }
    }
    return true;
}

namespace
{
// The first three columns carry the axes with their scale and shear, the fourth the position: c3 =
// (1, 2, 3) fills row 0 to 2 of column 3. The bottom row becomes 0 0 0 1.
Matrix4x4f PoseMatrix(const kinetra::AffineX& x)
{
    Matrix4x4f m;
    const kinetra::float4* columns[4] = {&x.c0, &x.c1, &x.c2, &x.c3};
    for (int k = 0; k < 4; ++k)
    {
        m.Get(0, k) = columns[k]->x;
        m.Get(1, k) = columns[k]->y;
        m.Get(2, k) = columns[k]->z;
        m.Get(3, k) = k == 3 ? 1.0f : 0.0f;
    }
    return m;
}
} // namespace

void ComputeAnimatorSkinMatrices(SkinPoseJob* job)
{
    if (job == nullptr)
        return;
    Animator* animator = dynamic_object_cast<Animator>(job->animator);
    const TransformAccess& access = job->animatorTransform;
    // The job's transform access comes first; the Animator's own GameObject is asked only when
    // that gives no transform.
    Transform* transform = access.hierarchy != nullptr ? access.hierarchy->transforms[access.index] : nullptr;
    if (transform == nullptr && animator != nullptr && animator->GetGameObjectPtr() != nullptr)
        transform = animator->GetGameObject().QueryComponent<Transform>();
    // Receives a pose made just for this call, which pose may then point at, so it must outlive
    // the last read of pose.
    kinetra::AffinePose* release = nullptr;
    kinetra::float4 rootRotation = kinetra::IdentityQuaternion();
    const kinetra::AffinePose* pose = animator != nullptr && transform != nullptr
        ? AnimatorGetGlobalSkeletonPose(animator->GetSkeletonPose(), *transform, job->rootSkeletonIndex, rootRotation, release)
        : nullptr;
    if (pose == nullptr)
    {
        ReportLogMessage("no animated pose. thread failure.", 0, __FILE__, __LINE__, kLogModeError, 0);
        // Every output entry is still written, so the matrices are defined even without a pose.
        for (int32_t i = 0; i < job->matrixCount; ++i)
            job->output[i] = Matrix4x4f::identity;
    }
    else
    {
        // Bone index to node matrix. With the mapping {4, -1}, bone 0 reads node 4 and bone 1 gets
        // identity; the range check keeps such entries from indexing outside m_X.
        auto node = [&](int32_t i) -> const kinetra::AffineX& {
            const int32_t n = job->skeletonMapping != nullptr ? job->skeletonMapping[i] : i;
            static const kinetra::AffineX identity;
            return n >= 0 && static_cast<uint32_t>(n) < pose->m_Count ? pose->m_X[n] : identity;
        };
        // A nonzero value asks for the plain world matrices: neither the root nor the bind poses
        // are applied.
        if (job->value != 0)
            for (int32_t i = 0; i < job->matrixCount; ++i)
                job->output[i] = PoseMatrix(node(i));
        else
        {
            // Relative to the root node: its inverse world rotation applied to the pose less the root's position.
            const int32_t root = job->rootSkeletonIndex >= 0 && static_cast<uint32_t>(job->rootSkeletonIndex) < pose->m_Count ? job->rootSkeletonIndex : 0;
            const kinetra::float4& p = pose->m_X[root].c3;
            const kinetra::float4& r = rootRotation;
            Matrix4x4f toRoot;
            // For a unit quaternion the conjugate is the inverse. Only rotation and position are
            // undone, so the root's scale stays in the result.
            QuaternionToMatrix(Quaternionf(-r.x, -r.y, -r.z, r.w), toRoot);
            // The position is turned too: with the root at (5, 0, 0) rotated 90 degrees about z, t
            // is (0, 5, 0), and a node at (5, 2, 0) lands at (2, 0, 0).
            const Vector3f t = toRoot.MultiplyVector3(Vector3f(-p.x, -p.y, -p.z));
            toRoot.Get(0, 3) = t.x;
            toRoot.Get(1, 3) = t.y;
            toRoot.Get(2, 3) = t.z;
            const SharedMeshData* mesh = job->sharedMesh;
            // All or nothing: 30 matrices with 29 bind poses use none of them.
            const bool bindPoses = mesh != nullptr && mesh->bindPoses.size() >= static_cast<size_t>(job->matrixCount);
            for (int32_t i = 0; i < job->matrixCount; ++i)
            {
                Matrix4x4f m;
                MultiplyAffineMatrices(toRoot, PoseMatrix(node(i)), m);
                // The bind pose stands on the right, so it acts on a vertex before the node's pose
                // and the root's inverse.
                if (bindPoses)
                    MultiplyAffineMatrices(m, mesh->bindPoses[size_t(i)], m);
                m.Get(3, 0) = m.Get(3, 1) = m.Get(3, 2) = 0.0f;
                m.Get(3, 3) = 1.0f;
                job->output[i] = m;
            }
        }
    }
    AnimatorReleaseGlobalSkeletonPose(release);
    // With a zero flag the job and its mesh reference stay with the caller; otherwise both end
    // here, the mesh first because its pointer is read from the job.
    if (job->flag == 0)
        return;
    if (job->sharedMesh)
        MeshSharedDataRelease(job->sharedMesh);
    FreeWithLabel(job, kMemTempJobAlloc);
}
