#include "Modules/Animation/AnimationPlayable.h"
#include "Modules/Animation/Kinetra/MotionOutput.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

namespace
{
// A pass without a human mask takes every body part.
const HumanMask& HumanMaskOf(const PlayableEvalInput& input)
{
    static const HumanMask full = kinetra::FullHumanPoseMask();
    return input.humanMask ? *input.humanMask : full;
}
} // namespace

AnimationPosePlayable::~AnimationPosePlayable()
{
    AnimationPosePlayable::DeallocateBindings();
}

void AnimationPosePlayable::AllocateBindings(const PlayableEvalConstant& constant)
{
    if (!m_BindingsAllocated)
    {
        m_Humanoid = constant.isHumanoid;
        m_Workspace = CreateNodeOutput(constant, LayoutCounts(constant), m_Allocator);
    }
    AnimationPlayable::AllocateBindings(constant);
}

void AnimationPosePlayable::DeallocateBindings()
{
    if (m_BindingsAllocated)
    {
        kinetra::DestroyAnimationNodeOutput(m_Workspace, m_Allocator);
        m_Workspace = nullptr;
    }
    AnimationPlayable::DeallocateBindings();
}

void AnimationPosePlayable::ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    AnimationWorkspace* out = output.workspace;
    if (!out || !m_Workspace)
        return;
    if (m_Workspace->rootMotion && out->rootMotion)
        kinetra::CopyMotionOutput(*out->rootMotion, *m_Workspace->rootMotion, constant.hasGenericRootMotion, constant.isHumanoid,
            HumanMaskOf(input));
    if (constant.hasRootValues && m_Workspace->values && out->values)
    {
        const kinetra::TransformTriple root = RootTransformTriple(constant);
        kinetra::CopyTransformMask(root, *m_Workspace->mask, *out->mask);
        kinetra::CopyTransformValues(root, *m_Workspace->values, *out->values);
    }
    if (input.gravityWeightActive && m_Workspace->values && out->values)
    {
        kinetra::OrValueArrayMaskFloats(*m_Workspace->mask, *out->mask);
        kinetra::CopyValueArrayFloatsMasked(*m_Workspace->values, *out->values, *m_Workspace->mask);
    }
    out->rootMotionValid = constant.hasGenericRootMotion;
}

void AnimationPosePlayable::ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    AnimationWorkspace* out = output.workspace;
    if (!out || !m_Workspace)
        return;
    if (m_Workspace->values && out->values)
    {
        kinetra::OrValueArrayMask(*m_Workspace->mask, *out->mask);
        if (constant.hasRootValues)
            kinetra::ClearTransformMask(RootTransformTriple(constant), *out->mask);
        kinetra::CopyValueArrayMasked(*m_Workspace->values, *out->values, *out->mask);
    }
    if (constant.isHumanoid)
    {
        const HumanMask& mask = HumanMaskOf(input);
        kinetra::CopyNodeHumanPoses(*m_Workspace, *out, mask);
        out->humanPoseValid = true;
        output.footIK = m_CaptureFootIK;
    }
}

void AnimationPosePlayable::CapturePoses(const PlayableEvalConstant& constant, const AnimationWorkspace* source)
{
    if (m_CaptureRequested && source && m_Workspace)
    {
        if (source->values && m_Workspace->values)
        {
            kinetra::CopyValueArray(*source->values, *m_Workspace->values);
            kinetra::CopyValueArrayMask(*source->mask, *m_Workspace->mask);
        }
        if (source->rootMotion && m_Workspace->rootMotion)
            *m_Workspace->rootMotion = *source->rootMotion;
        if (m_Humanoid)
        {
            if (source->humanPose && m_Workspace->humanPose)
                *m_Workspace->humanPose = *source->humanPose;
            if (source->secondHumanPose && m_Workspace->secondHumanPose)
                *m_Workspace->secondHumanPose = *source->secondHumanPose;
        }
        m_CaptureRequested = false;
    }
    AnimationPlayable::CapturePoses(constant, source);
}
