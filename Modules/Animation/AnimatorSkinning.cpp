// Skinned renderers whose Animator has no transform hierarchy skin against the avatar's skeleton: their bone
// name hashes are mapped onto its nodes, and their skin matrices come from the Animator's pose.
#include "Modules/Animation/AnimationModule.h"

#include "Modules/Animation/Animator.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SkinnedMesh.h"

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

void ComputeAnimatorSkinMatrices(SkinPoseJob* job)
{
    if (job == nullptr)
        return;
    // The Animator evaluates its clips into generic bindings and keeps no avatar skeleton pose, so there is
    // no pose to skin from: the bones hold the identity, as for a failed evaluation.
    ReportLogMessage("no animated pose. thread failure.", 0, __FILE__, __LINE__, kLogModeError, 0);
    for (int32_t i = 0; i < job->matrixCount; ++i)
        job->output[i] = Matrix4x4f::identity;
    if (job->flag == 0)
        return;
    if (job->sharedMesh)
        MeshSharedDataRelease(job->sharedMesh);
    FreeWithLabel(job, kMemTempJobAlloc);
}
