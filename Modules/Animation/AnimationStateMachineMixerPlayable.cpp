#include "Modules/Animation/AnimationStateMachineMixerPlayable.h"

#include "Modules/Animation/AnimationClipPlayable.h"
#include "Runtime/Meshes/PlayableGraph.h"

Playable* AnimationStateMachineMixerPlayable::Source(int32_t input) const
{
    if (input < 0 || input >= GetInputCount())
        return nullptr;
    Playable* source = GetInput(input).connection;
    return source == kPlayableConnectionMarker ? nullptr : source;
}

AnimationPlayable* AnimationStateMachineMixerPlayable::GetStateMixer(int32_t i) const
{
    return AsAnimationPlayable(Source(i ^ 1));
}

AnimationPosePlayable* AnimationStateMachineMixerPlayable::GetPoseInput() const
{
    return AsPosePlayable(Source(static_cast<int32_t>(m_PoseInputIndex)));
}

void AnimationStateMachineMixerPlayable::EndTransition()
{
    if (m_PoseInputIndex != 0)
    {
        AnimationPlayable* a = AsAnimationPlayable(Source(0));
        AnimationPlayable* b = AsAnimationPlayable(Source(1));
        AnimationPlayableDisconnect(*this, 0);
        AnimationPlayableDisconnect(*this, 1);
        AnimationPlayableConnect(b, this, 0, 0);
        AnimationPlayableConnect(a, this, 0, 1);
        if (a)
        {
            // The former current state's mixer becomes the empty next-state mixer; its last input is the pose.
            for (int32_t i = 0; i + 1 < a->GetInputCount(); ++i)
            {
                a->SetInputWeight(i, 0.0f);
                if (AnimationClipPlayable* clip = AsClipPlayable(GetAnimationInput(a, i)))
                    clip->SetControllerClip(nullptr);
            }
        }
    }
    else
    {
        AnimationPlayable* p = AsAnimationPlayable(Source(0));
        AnimationPlayable* b = AsAnimationPlayable(Source(1));
        AnimationPlayable* a = AsAnimationPlayable(Source(2));
        for (int32_t i = 0; i < 3; ++i)
            AnimationPlayableDisconnect(*this, i);
        AnimationPlayableConnect(b, this, 0, 0);
        AnimationPlayableConnect(a, this, 0, 1);
        AnimationPlayableConnect(p, this, 0, 2);
        m_PoseInputIndex = 2;
        if (AnimationPosePlayable* pose = AsPosePlayable(p))
            pose->m_CaptureFootIK = false;
    }
    SetInputWeight(1, 0.0f);
    SetInputWeight(2, 0.0f);
}

void AnimationStateMachineMixerPlayable::BeginInterruption(bool footIK)
{
    AnimationPlayable* p = AsAnimationPlayable(Source(static_cast<int32_t>(m_PoseInputIndex)));
    AnimationPlayable* a = AsAnimationPlayable(Source(0));
    if (AnimationPosePlayable* pose = AsPosePlayable(p))
        pose->m_CaptureFootIK = footIK;
    AnimationPlayableDisconnect(*this, 0);
    AnimationPlayableDisconnect(*this, static_cast<int32_t>(m_PoseInputIndex));
    AnimationPlayableConnect(p, this, 0, 0);
    AnimationPlayableConnect(a, this, 0, 2);
    SetInputWeight(2, 0.0f);
    m_PoseInputIndex = 0;
}
