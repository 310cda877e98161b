// Skinned renderers whose Animator has no transform hierarchy skin against the avatar's skeleton: their bone
// name hashes are mapped onto its nodes here.
#include "Modules/Animation/AnimationModule.h"

#include "Modules/Animation/Animator.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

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
