#pragma once
// The mixer of one controller layer: the current state's mixer, the next state's mixer and a captured
// pose that stands in for an interrupted transition. The state machine runtime sets its weights and swaps
// its layout when a transition completes or is interrupted; it evaluates as a plain mixer.
#include <cstdint>

#include "Modules/Animation/AnimationMixerPlayable.h"

class PlayableGraph;
class AnimationPosePlayable;

class AnimationStateMachineMixerPlayable : public AnimationMixerPlayable
{
public:
    AnimationStateMachineMixerPlayable() { DeclarePlainFrameKind<AnimationStateMachineMixerPlayable>(); }

    // i = 0: the next state's mixer, i = 1: the current one.
    AnimationPlayable* GetStateMixer(int32_t i) const;
    AnimationPosePlayable* GetPoseInput() const;
    // The state being entered becomes the current one.
    void EndTransition();
    // The captured pose becomes the source of the new transition.
    void BeginInterruption(bool footIK);

    uint32_t m_PoseInputIndex = 2;

private:
    Playable* Source(int32_t input) const;
};
